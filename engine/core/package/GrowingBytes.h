#pragma once

// Bytes whose memory grows in place: past a mebibyte a larger size remaps
// the pages already written instead of copying them into a new block, and
// the room it adds is neither written nor touched until the caller writes
// it. Decoding a block whose size is only claimed grows its room with what
// it gives, so every byte of a large block is written once, into pages
// touched once. Smaller sizes come from the heap, which reuses its pages
// for the next small block.

#include <cstddef>
#include <cstdint>

namespace Zelta {

class GrowingBytes {
public:
    GrowingBytes() = default;
    GrowingBytes(GrowingBytes&& other) noexcept;
    GrowingBytes& operator=(GrowingBytes&& other) noexcept;
    GrowingBytes(const GrowingBytes&) = delete;
    GrowingBytes& operator=(const GrowingBytes&) = delete;
    ~GrowingBytes();

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }

    // Makes the size `size`, keeping the bytes before it; bytes added are
    // unset. False, with nothing changed, when the memory is not there.
    [[nodiscard]] bool Resize(size_t size);
    // Size 0; the memory stays for the next use.
    void Clear() { m_size = 0; }

private:
    void Free();

    uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0;  // from a mebibyte on, whole pages of one anonymous mapping
};

}  // namespace Zelta
