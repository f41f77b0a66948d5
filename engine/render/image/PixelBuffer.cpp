#include "render/image/PixelBuffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace Zelta {

namespace {

constexpr size_t kLargePage = size_t{2} << 20;

size_t RoundToLargePages(size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }

}  // namespace

void* AllocatePixelMemory(size_t bytes, PageUse use)
{
    // Below one large page the ordinary heap serves as well and wastes less.
    if (bytes < kLargePage) return ::operator new(bytes == 0 ? 1 : bytes);
    const size_t size = RoundToLargePages(bytes);
    if (size < bytes || size + kLargePage < size) throw std::bad_alloc();
    // Mapped one large page longer, so an aligned start can be cut out of it.
    void* mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (start + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const uintptr_t end = start + size + kLargePage;
    if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Refused where large pages are switched off: the mapping then works
    // with small ones. Where the system gives them to every mapping, a
    // sparse one declines them.
    ::madvise(reinterpret_cast<void*>(aligned), size, use == PageUse::Dense ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreePixelMemory(void* memory, size_t bytes) noexcept
{
    if (!memory) return;
    if (bytes < kLargePage) {
        ::operator delete(memory);
        return;
    }
    ::munmap(memory, RoundToLargePages(bytes));
}

}  // namespace Zelta
