#pragma once
// Records every call the process makes to the C library's mallopt and passes
// it on, so a test sees which allocator policy was set and by whom. Link
// MalloptRecorder.cpp into the test program itself: its mallopt stands in
// front of the C library's.

#include <ostream>
#include <vector>

namespace ZeltaTest {

struct MalloptCall {
    int parameter;
    int value;
    bool operator==(const MalloptCall&) const = default;
};

inline void PrintTo(const MalloptCall& call, std::ostream* out)
{
    *out << "mallopt(" << call.parameter << ", " << call.value << ")";
}

// The calls since the last take, oldest first.
std::vector<MalloptCall> TakeMalloptCalls();

}  // namespace ZeltaTest
