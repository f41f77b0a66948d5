#pragma once

// The heap the process holds in use now: the sanitizers' allocator counts
// it when the program runs under them, the C library otherwise. Both count
// the GL driver's allocations with the engine's; neither counts mappings
// the program makes itself.

#include <malloc.h>

#include <cstddef>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace ZeltaTest {

inline size_t HeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace ZeltaTest
