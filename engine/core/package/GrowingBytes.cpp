/*
 * Keeps a byte buffer on the heap below one mebibyte and in an anonymous mapping from there on. No
 * flag records which: m_capacity alone tells Resize and Free how the block was obtained, so it
 * must stay below kMappedFrom for heap blocks and hold the exact mapped length otherwise.
 * Shrinking changes only m_size.
 */
#include "core/package/GrowingBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace Zelta {

namespace {

constexpr size_t kMappedFrom = size_t(1) << 20;

}  // namespace

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept
{
    if (this != &other) {
        // Takes the present block and frees it when this scope ends.
        GrowingBytes old(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

GrowingBytes::~GrowingBytes() { Free(); }

void GrowingBytes::Free()
{
    if (m_capacity >= kMappedFrom) munmap(m_data, m_capacity);
    else delete[] m_data;
}

bool GrowingBytes::Resize(size_t size)
{
    if (size <= m_capacity) {
        m_size = size;
        return true;
    }
    uint8_t* grown = nullptr;
    size_t capacity = size;
    if (size < kMappedFrom) {
        grown = new (std::nothrow) uint8_t[size];
        if (!grown) return false;
    } else {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        if (size > SIZE_MAX - page) return false;
        // Rounds up to whole pages: with 4096-byte pages, 1048577 bytes become 1052672. The check
        // above keeps the sum from overflowing.
        capacity = (size + page - 1) / page * page;
        void* mapped = m_capacity >= kMappedFrom
                           ? mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                           : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return false;
        grown = static_cast<uint8_t*>(mapped);
    }
    // Only a block that moved between the heap and a mapping, or within the
    // heap, is copied; a mapping's pages moved with it.
    if (grown != m_data && !(m_capacity >= kMappedFrom && capacity >= kMappedFrom)) {
        if (m_size) std::memcpy(grown, m_data, m_size);
        Free();
    }
    m_data = grown;
    m_capacity = capacity;
    m_size = size;
    return true;
}

}  // namespace Zelta
