#pragma once

// Rectangle from its top-left corner and its size. Point tests treat it as
// covering x .. x + width; the pixel tests (rectangle overlap) as the
// inclusive pixel range x .. x + width - 1.

namespace Zelta {

template <class T>
struct Rect2D {
    T x{};
    T y{};
    T width{};
    T height{};

    Rect2D() = default;
    Rect2D(T x_, T y_, T width_, T height_) : x(x_), y(y_), width(width_), height(height_) {}
};

} // namespace Zelta
