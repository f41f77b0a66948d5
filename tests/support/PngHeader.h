#pragma once
// Rewrites a PNG's header as a forged file would have it, for tests of what
// a loader does with a picture size it is told.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ZeltaTest {

// The CRC-32 a PNG chunk ends with.
inline uint32_t PngChunkCrc(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// The PNG with its header saying width × height (the header's checksum made
// again); its picture data stays.
inline std::vector<uint8_t> WithPngSize(std::vector<uint8_t> png, uint32_t width, uint32_t height)
{
    auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    put(16, width);  // the header chunk's data starts after the signature, length and type
    put(20, height);
    put(29, PngChunkCrc(png.data() + 12, 17));
    return png;
}

}  // namespace ZeltaTest
