#include "core/package/GrowingBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <utility>

namespace Zelta {

GrowingBytes::GrowingBytes(GrowingBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

GrowingBytes& GrowingBytes::operator=(GrowingBytes&& other) noexcept
{
    if (this != &other) {
        GrowingBytes old(std::move(*this));
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

GrowingBytes::~GrowingBytes()
{
    if (m_data) munmap(m_data, m_capacity);
}

bool GrowingBytes::Resize(size_t size)
{
    if (size <= m_capacity) {
        m_size = size;
        return true;
    }
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    if (size > SIZE_MAX - page) return false;
    const size_t capacity = (size + page - 1) / page * page;
    void* grown = m_data ? mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE)
                         : mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
    m_data = static_cast<uint8_t*>(grown);
    m_capacity = capacity;
    m_size = size;
    return true;
}

}  // namespace Zelta
