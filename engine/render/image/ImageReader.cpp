/*
 * Serves a memory block through one position that never passes m_size, so the subtractions cannot
 * wrap.
 */
#include <cstring>

#include "render/image/ImageCodecs.h"

namespace Zelta {

size_t CMemoryImageReader::Read(void* destination, size_t size)
{
    size_t count = std::min(size, m_size - m_position);
    if (count) std::memcpy(destination, m_data + m_position, count);
    m_position += count;
    return count;
}

bool CMemoryImageReader::Skip(size_t count)
{
    if (count > m_size - m_position) {
        // The rest is used up, so the next Read returns 0.
        m_position = m_size;
        return false;
    }
    m_position += count;
    return true;
}

}  // namespace Zelta
