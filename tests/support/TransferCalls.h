// The reads and writes this process has asked of the system, as the system
// counts them (/proc/self/io: read, pread, readv and the like; write,
// pwrite, writev and the like), over all its threads. What a piece of code
// costs in calls is the difference around it; taking a count reads once.

#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ZeltaTest {

struct TransferCalls {
    uint64_t reads = 0;
    uint64_t writes = 0;
};

inline TransferCalls CountTransferCalls()
{
    TransferCalls calls;
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return calls;
    char text[1024] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return calls;
    if (const char* at = std::strstr(text, "syscr: ")) calls.reads = std::strtoull(at + 7, nullptr, 10);
    if (const char* at = std::strstr(text, "syscw: ")) calls.writes = std::strtoull(at + 7, nullptr, 10);
    return calls;
}

}  // namespace ZeltaTest
