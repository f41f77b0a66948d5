#pragma once

// The heap the process holds in use now: the sanitizers' allocator counts
// it when the program runs under them, the C library otherwise. Both count
// the GL driver's allocations with the engine's; neither counts mappings
// the program makes itself. Resident memory counts those too, and what the
// system backs them with: a page touched anywhere in a range advised for
// large pages may cost 2 MiB.

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace ZeltaTest {

inline size_t HeapInUse()
{
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of the process's memory resident now.
inline size_t ResidentBytes()
{
    size_t pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Bytes of anonymous memory the process holds in large pages now; 0 where
// the system gives none (or does not say).
inline size_t AnonymousLargePageBytes()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    for (std::string key; rollup >> key;) {
        size_t kilobytes = 0;
        if (key == "AnonHugePages:" && rollup >> kilobytes) return kilobytes << 10;
        rollup.ignore(1 << 10, '\n');
    }
    return 0;
}

}  // namespace ZeltaTest
