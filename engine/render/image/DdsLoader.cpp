// The engine's own DDS reader. Everything in the header is checked against
// the file before it is used: a package may carry a replaced file, and a
// level that points past the end is refused rather than read.

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

namespace {

constexpr uint32_t kFlagMipCount = 0x20000;
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelAlphaOnly = 0x2;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelRGB = 0x40;
constexpr uint32_t kPixelLuminance = 0x20000;
constexpr uint32_t kPixelBump = 0x80000;
constexpr uint32_t kCapsTexture = 0x1000;
constexpr uint32_t kCaps2Cube = 0x200;
constexpr uint32_t kCaps2AllFaces = 0x400 | 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000;
// Stands in for the format code when the extended header gives the DXGI number itself, so that the
// table lookup is skipped.
constexpr uint32_t kFormatDX10 = 0x7FFFFFFF;
constexpr int kMaxMipLevels = 32;

// The first character lands in the lowest byte, which matches what ReadU32 makes of the same four
// bytes in a file. The casts through uint8_t keep a negative char from spreading its sign over the
// upper bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Built byte by byte, so it works at any alignment and on any byte order of the host.
uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

struct FormatEntry {
    uint32_t code;
    int dxgi;
};

// Maps the header's format code to the DXGI format the pixels have once ReadData is done. Code 20
// is the 3-byte case: it is listed as a 4-byte format because ReadData widens it. DXT2 and DXT4
// share the entries of DXT3 and DXT5, since their blocks are laid out alike and differ only in
// whether colour is premultiplied by alpha.
constexpr FormatEntry kFormats[] = {
    {20, kDxgiB8G8R8X8Unorm},      {21, kDxgiB8G8R8A8Unorm},     {22, kDxgiB8G8R8X8Unorm},
    {23, kDxgiB5G6R5Unorm},        {25, kDxgiB5G5R5A1Unorm},     {28, kDxgiA8Unorm},
    {31, kDxgiR10G10B10A2Unorm},   {32, kDxgiR8G8B8A8Unorm},     {33, kDxgiR8G8B8A8Unorm},
    {34, kDxgiR16G16Unorm},        {36, kDxgiR16G16B16A16Unorm}, {50, kDxgiR8Unorm},
    {51, kDxgiR8G8Unorm},          {60, kDxgiR8G8Snorm},         {63, kDxgiR8G8B8A8Snorm},
    {64, kDxgiR16G16Snorm},        {111, kDxgiR16Float},         {112, kDxgiR16G16Float},
    {113, kDxgiR16G16B16A16Float}, {114, kDxgiR32Float},         {115, kDxgiR32G32Float},
    {116, kDxgiR32G32B32A32Float}, {FourCC('D', 'X', 'T', '1'), kDxgiBC1Unorm},
    {FourCC('D', 'X', 'T', '2'), kDxgiBC2Unorm}, {FourCC('D', 'X', 'T', '3'), kDxgiBC2Unorm},
    {FourCC('D', 'X', 'T', '4'), kDxgiBC3Unorm}, {FourCC('D', 'X', 'T', '5'), kDxgiBC3Unorm},
    {FourCC('G', 'R', 'G', 'B'), kDxgiR8G8B8G8Unorm}, {FourCC('R', 'G', 'B', 'G'), kDxgiG8R8G8B8Unorm},
};

// Bytes per 4 × 4 block, or 0 for formats stored pixel by pixel.
int BlockBytes(int dxgi)
{
    if (dxgi >= 70 && dxgi <= 72) return 8;    // BC1
    if (dxgi >= 73 && dxgi <= 78) return 16;   // BC2, BC3
    if (dxgi >= 79 && dxgi <= 81) return 8;    // BC4
    if (dxgi >= 82 && dxgi <= 84) return 16;   // BC5
    if (dxgi >= 94 && dxgi <= 99) return 16;   // BC6H, BC7
    return 0;
}

// Bytes per pixel of the uncompressed formats, for files that leave the
// header's bit count at 0 (typical for the DX10 extension).
int DxgiBytesPerPixel(int dxgi)
{
    if (dxgi >= 1 && dxgi <= 4) return 16;
    if (dxgi >= 5 && dxgi <= 8) return 12;
    if (dxgi >= 9 && dxgi <= 22) return 8;
    if (dxgi >= 23 && dxgi <= 47) return 4;
    if (dxgi >= 48 && dxgi <= 59) return 2;
    if (dxgi >= 60 && dxgi <= 65) return 1;
    if (dxgi == 68 || dxgi == 69) return 4;
    if (dxgi >= 85 && dxgi <= 86) return 2;
    if (dxgi >= 87 && dxgi <= 93) return 4;
    return 0;
}

}  // namespace

// Stores the reason in m_fault and answers -1, so that a failed check can be returned in one
// statement. The arguments must match the format as with printf.
int CDDSLoader::Refuse(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    m_fault.SetV(format, arguments);
    va_end(arguments);
    return -1;
}

// Must succeed before ReadData, which relies on the fields set here. They are stored together at
// the end, once every check has passed; the one exception is a picture past the side limit, whose
// size is kept although it is refused.
int CDDSLoader::ReadHeader(const void* data, const int* length)
{
    m_fault.Clear();
    // 128 bytes are the 4-byte magic and the 124-byte header. Offsets below count from the start
    // of the file, magic included.
    if (!data || !length || *length < 128) return Refuse("it is a damaged DDS: the file ends inside its header");
    const auto* p = static_cast<const uint8_t*>(data);
    if (std::memcmp(p, "DDS ", 4) != 0) return Refuse("it is not a DDS file");
    const uint32_t flags = ReadU32(p + 8);
    uint32_t height = ReadU32(p + 12);
    const uint32_t width = ReadU32(p + 16);
    const uint32_t mipCount = ReadU32(p + 28);
    const uint32_t pixelFlags = ReadU32(p + 80);
    const uint32_t fourCC = ReadU32(p + 84);
    const uint32_t bitCount = ReadU32(p + 88);
    const uint32_t redMask = ReadU32(p + 92);
    const uint32_t greenMask = ReadU32(p + 96);
    const uint32_t blueMask = ReadU32(p + 100);
    const uint32_t caps = ReadU32(p + 108);
    const uint32_t caps2 = ReadU32(p + 112);

    if (!(caps & kCapsTexture)) return Refuse("it is a damaged DDS: its header does not say it holds a texture");
    // A missing height is taken as a single row, while a missing width is refused.
    if (height == 0) height = 1;
    if (width == 0) return Refuse("it is a damaged DDS: its width is 0");
    if (width > static_cast<uint32_t>(kMaxImageSide) || height > static_cast<uint32_t>(kMaxImageSide)) {
        // The file's sizes are unsigned; the clamp keeps one such as 4000000000 from turning
        // negative as an int.
        m_width = static_cast<int>(std::min<uint32_t>(width, INT32_MAX));
        m_height = static_cast<int>(std::min<uint32_t>(height, INT32_MAX));
        m_fault.SetPastSideLimit(width, height);
        return -1;
    }
    const int cube = (caps2 & kCaps2Cube) ? 1 : 0;
    // ReadData walks six faces of one size in a row, so a cube map with fewer faces would be cut
    // up wrongly.
    if (cube && ((caps2 & kCaps2AllFaces) != kCaps2AllFaces || width != height))
        return Refuse("it is a damaged DDS: its cube map lacks faces or has unequal sides");

    uint32_t code = 0;
    int dataOffset = 128;
    int dxgi = kDxgiUnknown;
    if (pixelFlags & kPixelFourCC) {
        code = fourCC;
        if (code == FourCC('D', 'X', '1', '0')) {
            // The extension adds 20 bytes, 128 to 148, and the format number is its first field;
            // the length has to be checked before that is read.
            if (*length < 148) return Refuse("it is a damaged DDS: the file ends inside its header");
            code = kFormatDX10;
            dataOffset = 148;
            dxgi = static_cast<int>(ReadU32(p + 128));
            // A number too large for int turns negative in the cast, so the lower bound catches it
            // too.
            if (dxgi <= 0 || dxgi > 132)
                return Refuse("it is a damaged DDS: its format number %u names no format", ReadU32(p + 128));
        }
    } else {
        // Uncompressed pixels are read as RGB, with or without alpha, of 24
        // or 32 bits.
        if (!(pixelFlags & (kPixelAlpha | kPixelRGB)) ||
            (pixelFlags & (kPixelAlphaOnly | kPixelLuminance | kPixelBump)) || (bitCount != 24 && bitCount != 32) ||
            !redMask || !greenMask || !blueMask)
            return Refuse("it is a DDS of pixels the reader does not take (flags 0x%X, %u bits), and uncompressed "
                          "pixels are read as RGB or RGBA of 24 or 32 bits",
                          pixelFlags, bitCount);
        // The pixel is a little-endian number, so a red mask above the blue one means blue comes
        // first in memory. Masks 0xFF0000 and 0xFF with alpha give code 21, the BGRA format; the
        // reverse gives 32, RGBA.
        if (pixelFlags & kPixelAlpha)
            code = redMask > blueMask ? 21 : 32;
        else
            code = bitCount == 24 ? 20 : (redMask > blueMask ? 22 : 33);
    }
    if (code != kFormatDX10) {
        const FormatEntry* found = nullptr;
        for (const auto& entry : kFormats)
            if (entry.code == code) found = &entry;
        if (!found) {
            // The code is quoted as text only when all four bytes are printable. They have no
            // terminating zero, hence the %.4s.
            if (std::all_of(p + 84, p + 88, [](uint8_t c) { return c >= 0x20 && c < 0x7F; }))
                return Refuse("it is a DDS of format \"%.4s\", which the reader does not take",
                              reinterpret_cast<const char*>(p + 84));
            return Refuse("it is a DDS of format %u, which the reader does not take", code);
        }
        dxgi = found->dxgi;
    }

    int levels = 1;
    // The count matters only when its flag is set; without the flag, or with a count of 0, the
    // file is read as a single level.
    if ((flags & kFlagMipCount) && mipCount != 0) {
        if (mipCount > static_cast<uint32_t>(kMaxMipLevels))
            return Refuse("it is a damaged DDS: it names %u mip levels, and a picture has at most %d", mipCount,
                          kMaxMipLevels);
        levels = static_cast<int>(mipCount);
    }
    // 32 bits give 4 bytes. The clamp holds the result to 128, however large the field is, which
    // bounds the row sizes computed from it. For block formats the value plays no part in the
    // level sizes.
    int bytesPerPixel = static_cast<int>(std::min<uint32_t>(bitCount, 1024) / 8);
    if (bytesPerPixel == 0 && code == kFormatDX10) bytesPerPixel = DxgiBytesPerPixel(dxgi);

    m_sourceFormat = code;
    m_dxgiFormat = dxgi;
    m_width = static_cast<int>(width);
    m_height = static_cast<int>(height);
    m_mipCount = levels;
    m_bytesPerPixel = bytesPerPixel;
    m_cube = cube;
    // Marks the two codes that come without alpha of their own and for which ReadData has a step
    // that writes 255.
    m_convert = (code == 20 || code == 33) ? 1 : 0;
    m_dataOffset = dataOffset;
    // Pixels and levels of an earlier file no longer fit the new header, so they go as soon as it
    // is accepted.
    m_data.clear();
    m_faces.clear();
    return 0;
}

// Takes the same whole file that ReadHeader saw, copies everything after the header and then cuts
// the copy into levels. Widening 24-bit pixels also changes m_bytesPerPixel from 3 to 4, so
// ReadHeader has to run again before such a file is read a second time.
int CDDSLoader::ReadData(const void* data, const unsigned* length)
{
    m_data.clear();
    m_faces.clear();
    m_fault.Clear();
    // An accepted header has a width of at least 1, so 0 means that none was read.
    if (!data || !length || m_width == 0) return Refuse("its DDS header was not read");
    if (*length < static_cast<unsigned>(m_dataOffset))
        return Refuse("it is a damaged DDS: the file ends inside its header");
    const auto* p = static_cast<const uint8_t*>(data) + m_dataOffset;
    const size_t size = *length - static_cast<unsigned>(m_dataOffset);
    // Textures have no 3-byte pixel format in DXGI, so a fourth byte is added. Rows and levels are
    // packed without padding, which lets the whole payload be widened in one pass before it is
    // cut: a 2 × 2 level grows from 12 bytes to 16. One or two bytes left over at the end are
    // dropped.
    if (m_sourceFormat == 20 && m_bytesPerPixel == 3) {
        const size_t pixels = size / 3;
        if (!TryAllocate([&] { m_data.resize(pixels * 4); })) {
            m_fault.SetNoMemory(m_width, m_height);
            return -1;
        }
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(&m_data[i * 4], p + i * 3, 3);
            m_data[i * 4 + 3] = 255;
        }
        m_bytesPerPixel = 4;
    } else {
        if (!TryAllocate([&] { m_data.assign(p, p + size); })) {
            m_fault.SetNoMemory(m_width, m_height);
            return -1;
        }
        // Code 33 maps to a format that does have alpha, so its unused fourth byte would show as
        // transparency unless it is filled.
        if (m_sourceFormat == 33 && m_bytesPerPixel == 4)
            for (size_t i = 3; i < m_data.size(); i += 4) m_data[i] = 255;
    }

    const int faces = m_cube ? 6 : 1;
    const int block = BlockBytes(m_dxgiFormat);
    // Faces follow one another, each with its full chain of levels from the largest down, so one
    // offset runs on through all of them. The sums are 64-bit so that large sizes do not wrap
    // before they are compared with the data.
    uint64_t offset = 0;
    m_faces.resize(static_cast<size_t>(faces));
    for (int face = 0; face < faces; ++face) {
        uint64_t width = static_cast<uint64_t>(m_width);
        uint64_t height = static_cast<uint64_t>(m_height);
        for (int level = 0; level < m_mipCount; ++level) {
            uint64_t pitch, levelSize;
            // Even a 1 × 1 level takes a whole block. The pitch is that of a row of blocks, not of
            // pixels: BC1 at 5 × 5 has 2 × 2 blocks, a pitch of 16 and a size of 32.
            if (block) {
                const uint64_t across = std::max<uint64_t>(1, (width + 3) / 4);
                const uint64_t down = std::max<uint64_t>(1, (height + 3) / 4);
                pitch = across * static_cast<uint64_t>(block);
                levelSize = pitch * down;
            } else {
                pitch = static_cast<uint64_t>(m_bytesPerPixel) * width;
                levelSize = pitch * height;
            }
            // A level that reaches past the end of the file is refused.
            if (offset + levelSize > m_data.size()) {
                // Levels already recorded are dropped as well, so a refused file leaves nothing
                // for ConvertLevelToRGBA to find.
                m_faces.clear();
                m_data.clear();
                return Refuse("it is a damaged DDS: the file ends before its levels do");
            }
            Level record;
            record.size = static_cast<int>(levelSize);
            record.rowPitch = static_cast<int>(pitch);
            record.offset = static_cast<int>(offset);
            record.width = static_cast<int>(width);
            record.height = static_cast<int>(height);
            m_faces[static_cast<size_t>(face)].push_back(record);
            offset += levelSize;
            // Halves round down but stop at 1, so 5 × 2 is followed by 2 × 1 and then 1 × 1;
            // further levels the header names stay at 1 × 1.
            width = std::max<uint64_t>(1, width / 2);
            height = std::max<uint64_t>(1, height / 2);
        }
    }
    return 0;
}

// Expands one level to 4 bytes per pixel, red first. Answers -2 for a format it has no conversion
// for, and -1 for a face or level that does not exist, data that does not fit, or no memory. Until
// ReadData has succeeded there are no faces, so every call gives -1.
int CDDSLoader::ConvertLevelToRGBA(int face, int level, std::vector<uint8_t>& out) const
{
    if (face < 0 || face >= static_cast<int>(m_faces.size())) return -1;
    const auto& levels = m_faces[static_cast<size_t>(face)];
    if (level < 0 || level >= static_cast<int>(levels.size())) return -1;
    const Level& l = levels[static_cast<size_t>(level)];
    if (static_cast<size_t>(l.offset) + static_cast<size_t>(l.size) > m_data.size()) return -1;
    const uint8_t* src = m_data.data() + l.offset;
    const size_t count = static_cast<size_t>(l.width) * l.height;

    switch (m_dxgiFormat) {
    case kDxgiBC1Unorm:
    case kDxgiBC2Unorm:
    case kDxgiBC3Unorm:
        return DecodeBlockCompressed(m_dxgiFormat, src, static_cast<size_t>(l.size), l.width, l.height, out);
    default: break;
    }
    int bpp = 0;
    switch (m_dxgiFormat) {
    case kDxgiR8G8B8A8Unorm:
    case kDxgiB8G8R8A8Unorm:
    case kDxgiB8G8R8X8Unorm: bpp = 4; break;
    case kDxgiB5G6R5Unorm:
    case kDxgiB5G5R5A1Unorm:
    case kDxgiR8G8Unorm: bpp = 2; break;
    case kDxgiA8Unorm:
    case kDxgiR8Unorm: bpp = 1; break;
    default: return -2;
    }
    // The levels were cut by the header's bit count, which need not agree with the format: 8 bits
    // named for a 4-byte format would leave each level too short for the loop below.
    if (m_bytesPerPixel != bpp || static_cast<size_t>(l.size) < count * bpp) return -1;
    if (!TryAllocate([&] { out.resize(count * 4); })) return -1;
    uint8_t* dst = out.data();
    for (size_t i = 0; i < count; ++i, dst += 4) {
        const uint8_t* s = src + i * bpp;
        switch (m_dxgiFormat) {
        case kDxgiR8G8B8A8Unorm: std::memcpy(dst, s, 4); break;
        case kDxgiB8G8R8A8Unorm: dst[0] = s[2]; dst[1] = s[1]; dst[2] = s[0]; dst[3] = s[3]; break;
        case kDxgiB8G8R8X8Unorm: dst[0] = s[2]; dst[1] = s[1]; dst[2] = s[0]; dst[3] = 255; break;
        case kDxgiB5G6R5Unorm: {
            unsigned v = s[0] | s[1] << 8;
            dst[0] = static_cast<uint8_t>(((v >> 11) & 31) * 255 / 31);
            dst[1] = static_cast<uint8_t>(((v >> 5) & 63) * 255 / 63);
            dst[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            dst[3] = 255;
            break;
        }
        case kDxgiB5G5R5A1Unorm: {
            // Five bits each for red, green and blue from the top down, below a single alpha bit
            // that means either opaque or fully transparent.
            unsigned v = s[0] | s[1] << 8;
            dst[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
            dst[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
            dst[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            dst[3] = (v & 0x8000) ? 255 : 0;
            break;
        }
        case kDxgiR8G8Unorm: dst[0] = s[0]; dst[1] = s[1]; dst[2] = 0; dst[3] = 255; break;
        // The picture holds alpha alone, so its colour is given as black.
        case kDxgiA8Unorm: dst[0] = dst[1] = dst[2] = 0; dst[3] = s[0]; break;
        // Only the one-byte red format gets here, as the switch above has turned away whatever has
        // no case of its own.
        default: dst[0] = s[0]; dst[1] = 0; dst[2] = 0; dst[3] = 255; break;
        }
    }
    return 0;
}

}  // namespace Zelta
