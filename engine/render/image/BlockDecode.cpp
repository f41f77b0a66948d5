// CPU decoding of the block-compressed formats, for GL drivers that do not
// sample them natively.

#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

namespace {

// Scales each field to the full byte range, so 31 (or 63 for green) becomes 255 exactly; the
// division rounds down, so a 5-bit 16 gives 131.
void Expand565(unsigned v, uint8_t out[3])
{
    out[0] = static_cast<uint8_t>(((v >> 11) & 31) * 255 / 31);
    out[1] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
    out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
}

// Colour part of a block: 16 RGBA texels. The three-colour mode with
// transparent black exists only for BC1 on its own.
void DecodeColourBlock(const uint8_t* block, bool allowThreeColour, uint8_t texels[16][4])
{
    const unsigned c0 = block[0] | block[1] << 8;
    const unsigned c1 = block[2] | block[3] << 8;
    uint8_t palette[4][4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    // The order of the two raw 16-bit colours selects the mode, so they are compared before
    // expansion counts. BC2 and BC3 carry their own alpha and use four colours whatever the order.
    if (c0 > c1 || !allowThreeColour) {
        for (int i = 0; i < 3; ++i) {
            palette[2][i] = static_cast<uint8_t>((2 * palette[0][i] + palette[1][i]) / 3);
            palette[3][i] = static_cast<uint8_t>((palette[0][i] + 2 * palette[1][i]) / 3);
        }
        palette[2][3] = palette[3][3] = 255;
    } else {
        for (int i = 0; i < 3; ++i) palette[2][i] = static_cast<uint8_t>((palette[0][i] + palette[1][i]) / 2);
        palette[2][3] = 255;
        std::memset(palette[3], 0, 4);
    }
    // Two bits per texel, the first texel lowest. The last byte is widened first because shifting
    // an int by 24 could reach its sign bit.
    const uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | static_cast<uint32_t>(block[7]) << 24;
    for (int i = 0; i < 16; ++i) std::memcpy(texels[i], palette[(indices >> (2 * i)) & 3], 4);
}

// Four bits per texel, low nibble first; times 17 maps 15 to 255. Only the alpha byte is written,
// so the colour part, which sets all four bytes, must be decoded before.
void DecodeExplicitAlpha(const uint8_t* block, uint8_t texels[16][4])
{
    for (int i = 0; i < 16; ++i) {
        int nibble = (block[i / 2] >> ((i & 1) * 4)) & 15;
        texels[i][3] = static_cast<uint8_t>(nibble * 17);
    }
}

void DecodeInterpolatedAlpha(const uint8_t* block, uint8_t texels[16][4])
{
    int a[8];
    a[0] = block[0];
    a[1] = block[1];
    // The order of the end values selects the ramp. With 200 and 60, entry 2 is (6 * 200 + 60) / 7
    // = 180; with 60 and 200 it is (4 * 60 + 200) / 5 = 88, and the last two entries are fixed at
    // 0 and 255.
    if (a[0] > a[1]) {
        for (int i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a[0] + i * a[1]) / 7;
    } else {
        for (int i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a[0] + i * a[1]) / 5;
        a[6] = 0;
        a[7] = 255;
    }
    // The 3-bit indices cross byte borders (the third takes bits 6 to 8), so all 48 bits are
    // gathered first.
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) texels[i][3] = static_cast<uint8_t>(a[(bits >> (3 * i)) & 7]);
}

}  // namespace

// Answers -2 for a format it does not decode and -1 for bad sizes, short data or no memory.
int DecodeBlockCompressed(int dxgiFormat, const uint8_t* data, size_t size, int width, int height,
                          std::vector<uint8_t>& out)
{
    int blockBytes;
    switch (dxgiFormat) {
    case kDxgiBC1Unorm: blockBytes = 8; break;
    case kDxgiBC2Unorm:
    case kDxgiBC3Unorm: blockBytes = 16; break;
    default: return -2;
    }
    if (width <= 0 || height <= 0 || !data) return -1;
    // A partly covered block is stored whole, so counts round up: a width of 5 needs 2 blocks.
    const size_t across = (static_cast<size_t>(width) + 3) / 4;
    const size_t down = (static_cast<size_t>(height) + 3) / 4;
    if (size < across * down * blockBytes) return -1;
    if (!TryAllocate([&] { out.assign(static_cast<size_t>(width) * height * 4, 0); })) return -1;
    uint8_t texels[16][4];
    for (size_t by = 0; by < down; ++by) {
        for (size_t bx = 0; bx < across; ++bx) {
            const uint8_t* block = data + (by * across + bx) * blockBytes;
            if (dxgiFormat == kDxgiBC1Unorm) {
                DecodeColourBlock(block, true, texels);
            } else {
                // In the 16-byte blocks the alpha half comes first and the colour half second.
                DecodeColourBlock(block + 8, false, texels);
                if (dxgiFormat == kDxgiBC2Unorm)
                    DecodeExplicitAlpha(block, texels);
                else
                    DecodeInterpolatedAlpha(block, texels);
            }
            for (int i = 0; i < 16; ++i) {
                const size_t x = bx * 4 + (i & 3);
                const size_t y = by * 4 + (i >> 2);
                // Texels of an edge block that lie outside the picture are dropped; at width 5 the
                // second block gives only its first column.
                if (x < static_cast<size_t>(width) && y < static_cast<size_t>(height))
                    std::memcpy(&out[(y * width + x) * 4], texels[i], 4);
            }
        }
    }
    return 0;
}

}  // namespace Zelta
