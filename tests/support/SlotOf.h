#pragma once

// The virtual-table slot of an operation, for tests that pin the order in
// which the game program calls the engine's interfaces. On this ABI a
// pointer to a virtual member holds one more than the operation's byte
// offset in the table; -1 for an operation that is not virtual.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ZeltaTest {

template <class F>
std::ptrdiff_t SlotOf(F member)
{
    static_assert(sizeof(F) == 2 * sizeof(void*));
    std::uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof raw);
    if ((raw[0] & 1u) == 0) return -1;
    return static_cast<std::ptrdiff_t>((raw[0] - 1) / sizeof(void*));
}

}  // namespace ZeltaTest
