#pragma once

#include <limits>
#include <type_traits>

// Numbers that come from scripts and files are floats of any value: NaN,
// infinities and magnitudes far past any integer type. Converting such a
// value with a plain cast is undefined, so every float that becomes an
// integer goes through this one conversion.

namespace Zelta {

// Truncated toward zero like a cast; values past the type's range give its
// nearest end, NaN gives 0.
template <class Int>
constexpr Int SaturatingCast(double value)
{
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    using Limits = std::numeric_limits<Int>;
    if (value != value) return 0;
    // max + 1 and min are powers of two, exact in a double for every width.
    constexpr double above = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
    constexpr double lowest = static_cast<double>(Limits::min());
    if (value >= above) return Limits::max();
    if (value <= lowest) return Limits::min();
    return static_cast<Int>(value);
}

}  // namespace Zelta
