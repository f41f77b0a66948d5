/*
 * Replaces the global operator new and delete so a test can make chosen allocations fail and count
 * those attempted. Each new form goes through Allocate or AllocateOrThrow, which first ask
 * HeapRefuses and then take the block from Obtain. The refusal settings and tallies are
 * process-wide, so an object made on one thread affects them all, and its destructor turns heap
 * refusal off rather than restoring an earlier setting. The allocation counts are per thread.
 */
#include "support/RefusedAllocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "support/RefusedMappings.h"

namespace ZeltaTest {
namespace {

std::atomic<size_t> g_heapFrom{0};
std::atomic<size_t> g_heapFromNth{1};
std::atomic<size_t> g_heapAsked{0};
std::atomic<size_t> g_heapRefused{0};
// Plain counters, read by their own thread only: nothing to construct
// before the first operator new of a thread.
thread_local size_t t_count = 0;
thread_local size_t t_bytes = 0;

// Zero in g_heapFrom turns refusal off. Only requests of at least that size advance g_heapAsked:
// with a threshold of 1000 and g_heapFromNth at 3, a request of 999 is ignored, the first two of
// 1000 pass, and the third and later ones fail.
bool HeapRefuses(size_t size)
{
    const size_t from = g_heapFrom;
    if (!from || size < from) return false;
    if (++g_heapAsked < g_heapFromNth) return false;
    ++g_heapRefused;
    return true;
}

// Every form comes from malloc and goes back to free, so the sanitizer
// still checks each block and no form is freed through another allocator.
void* Obtain(size_t size, size_t alignment) noexcept
{
    // malloc(0) may return null, which the callers would take for exhaustion.
    if (size == 0) size = 1;
    // Counted before the attempt, so a retry after the new handler counts again; refused requests
    // never get here.
    ++t_count;
    t_bytes += size;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* memory = nullptr;
    return posix_memalign(&memory, alignment, size) == 0 ? memory : nullptr;
}

void* Allocate(size_t size, size_t alignment) noexcept
{
    return HeapRefuses(size) ? nullptr : Obtain(size, alignment);
}

void* AllocateOrThrow(size_t size, size_t alignment)
{
    // A refusal bypasses the new handler: retrying one that persists could loop without end.
    if (HeapRefuses(size)) throw std::bad_alloc();
    for (;;) {
        if (void* memory = Obtain(size, alignment)) return memory;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

RefusedAllocations::RefusedAllocations(Refusal refusal)
    : m_heapBefore(g_heapRefused), m_mappingsBefore(RefusedMappings())
{
    g_heapAsked = 0;
    g_heapFromNth = refusal.heapFromNth;
    // Set after the tally and the ordinal, since a nonzero threshold is what arms HeapRefuses.
    g_heapFrom = refusal.heapBytes;
    RefuseMappingsFrom(refusal.mappingBytes, refusal.mappingFromNth);
    if (refusal.threads) m_threads = std::make_unique<RefusedThreads>();
}

RefusedAllocations::~RefusedAllocations()
{
    g_heapFrom = 0;
    g_heapFromNth = 1;
    RefuseMappingsFrom(0);
}

size_t RefusedAllocations::Refused() const
{
    // The tallies run on from object to object, so the baselines taken at construction are
    // subtracted.
    return g_heapRefused - m_heapBefore + RefusedMappings() - m_mappingsBefore;
}

// Read it on the thread that made it: baseline and later value must come from the same thread's
// counters.
ThreadAllocations::ThreadAllocations() : m_countBefore(t_count), m_bytesBefore(t_bytes) {}

size_t ThreadAllocations::Count() const { return t_count - m_countBefore; }

size_t ThreadAllocations::Bytes() const { return t_bytes - m_bytesBefore; }

}  // namespace ZeltaTest

using ZeltaTest::Allocate;
using ZeltaTest::AllocateOrThrow;
constexpr size_t kPlain = alignof(std::max_align_t);

void* operator new(size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new[](size_t size) { return AllocateOrThrow(size, kPlain); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain); }
void* operator new(size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment)
{
    return AllocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Allocate(size, static_cast<size_t>(alignment));
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
// The alignment is not needed here: free takes blocks from malloc and posix_memalign alike.
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept { std::free(memory); }
