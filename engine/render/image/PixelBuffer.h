#pragma once

// Storage for decoded pictures, and for rooms a writer fills from the
// start. Two costs of fresh memory are avoided: growing the buffer does not
// zero it (a decoder writes every byte it hands out, and zeroing a
// full-size picture first costs about as much as decoding it), and a
// picture of a few megabytes is mapped in 2 MiB pages where the system
// allows it, so touching it for the first time takes a few page faults
// instead of thousands. On a virtual machine those faults cost more than
// the decode; with several workers each faulting in its own picture they
// were most of a parallel load's time.
//
// A room sized for the most it may ever hold (a batch's vertices) is
// mostly never touched: there a 2 MiB page would make the first few
// kilobytes written cost 2 MiB each, so such storage keeps small pages and
// costs what is written.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace Zelta {

// Dense: every byte is written soon (a picture), large pages are welcome.
// Sparse: written from the start up to a part of it, small pages only.
enum class PageUse { Dense, Sparse };

// Raw storage for bytes bytes; throws std::bad_alloc when there is none.
// Free with the same byte count.
void* AllocatePixelMemory(size_t bytes, PageUse use = PageUse::Dense);
void FreePixelMemory(void* memory, size_t bytes) noexcept;

// Filling calls (assign with a value, a value given to resize) still fill;
// only default growth leaves the bytes as they come.
template <class T, PageUse Use = PageUse::Dense>
struct PixelAllocator {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = PixelAllocator<U, Use>;
    };

    PixelAllocator() = default;
    template <class U>
    PixelAllocator(const PixelAllocator<U, Use>&) noexcept
    {
    }

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(AllocatePixelMemory(count * sizeof(T), Use));
    }
    void deallocate(T* memory, size_t count) noexcept { FreePixelMemory(memory, count * sizeof(T)); }

    template <class U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Arguments>
    void construct(U* place, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }

    template <class U>
    bool operator==(const PixelAllocator<U, Use>&) const noexcept
    {
        return true;
    }
};

using PixelBuffer = std::vector<uint8_t, PixelAllocator<uint8_t>>;
using RoomBuffer = std::vector<uint8_t, PixelAllocator<uint8_t, PageUse::Sparse>>;

}  // namespace Zelta
