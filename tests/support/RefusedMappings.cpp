#include "support/RefusedMappings.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

namespace ZeltaTest {
namespace {

std::atomic<size_t> g_refusedFrom{0};
std::atomic<size_t> g_refusedFromNth{1};
std::atomic<size_t> g_asked{0};
std::atomic<size_t> g_refused{0};

bool Refuses(size_t length)
{
    const size_t from = g_refusedFrom;
    if (!from || length < from) return false;
    if (++g_asked < g_refusedFromNth) return false;
    ++g_refused;
    return true;
}

// A preloaded copy takes its size from the environment before the program
// runs; a linked one finds the variable unset.
__attribute__((constructor)) void ReadRefusedSize()
{
    if (const char* bytes = std::getenv("ZELTA_REFUSED_MAPPING_BYTES"))
        g_refusedFrom = static_cast<size_t>(std::strtoull(bytes, nullptr, 10));
}

}  // namespace

void RefuseMappingsFrom(size_t bytes, size_t fromNth)
{
    g_asked = 0;
    g_refusedFromNth = fromNth;
    g_refusedFrom = bytes;
}

size_t RefusedMappings() { return g_refused; }

}  // namespace ZeltaTest

// The system call itself makes the mappings let through: no lookup of the
// next definition, which could map memory on its first use.
extern "C" void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) noexcept
{
    if ((flags & MAP_ANONYMOUS) && ZeltaTest::Refuses(length)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}

// A mapping grown to that size is refused as a new one would be.
extern "C" void* mremap(void* address, size_t oldLength, size_t newLength, int flags, ...) noexcept
{
    void* newAddress = nullptr;
    if (flags & MREMAP_FIXED) {
        va_list rest;
        va_start(rest, flags);
        newAddress = va_arg(rest, void*);
        va_end(rest);
    }
    if (newLength > oldLength && ZeltaTest::Refuses(newLength)) {
        errno = ENOMEM;
        return MAP_FAILED;
    }
    return reinterpret_cast<void*>(syscall(SYS_mremap, address, oldLength, newLength, flags, newAddress));
}
