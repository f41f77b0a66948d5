#include "program/HeapPolicy.h"

#include <malloc.h>

namespace Ostrel {

namespace {

// A software GL driver allocates its command memory for each frame anew and
// frees it when the frame is drawn: some 64 KB per draw that changes a
// texture. With the allocator's default the heap is cut back after every
// frame and those pages fault in again during the next (about 9,000 faults
// a frame at a thousand such draws, most of the frame's processor time).
// 64 MB keeps them at a thousand and at three thousand draws; 32 MB does not.
constexpr int kSoftwareRasteriserKeptHeap = 64 << 20;

}  // namespace

std::optional<int> keptFreeHeapFor(std::string_view renderer)
{
    for (std::string_view software : {"llvmpipe", "softpipe"})
        if (renderer.find(software) != std::string_view::npos) return kSoftwareRasteriserKeptHeap;
    return std::nullopt;
}

bool keepFreedHeapFor(std::string_view renderer)
{
    const std::optional<int> kept = keptFreeHeapFor(renderer);
    return kept && mallopt(M_TRIM_THRESHOLD, *kept) == 1;
}

}  // namespace Ostrel
