/*
 * Turns 32-bit pixels, red first, into a 24-bit BMP in memory and passes the bytes to a
 * replaceable sink. Write encodes before it calls the sink, so a picture that EncodeBmp refuses
 * never reaches the file. The sink is one pointer shared by all writers; it starts as the plain
 * file writer, and setting null brings that back, so WriteImageFile can call it unchecked.
 */
#include <cstring>

#include "Zelta/Allocation.h"
#include "Zelta/FileReplace.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

int WritePlainImageFile(const char* fileName, const void* bytes, size_t size)
{
    if (!fileName || !*fileName) return -1;
    // A picture written over another keeps the old one until it is whole.
    return ReplaceFileContent(fileName, bytes, size);
}

namespace {

ImageFileSink g_sink = WritePlainImageFile;

void PutU16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void SetImageFileSink(ImageFileSink sink) { g_sink = sink ? sink : WritePlainImageFile; }

int WriteImageFile(const char* fileName, const void* bytes, size_t size) { return g_sink(fileName, bytes, size); }

int EncodeBmp(int pitch, int width, int height, const void* pixels, int flip, std::vector<uint8_t>& out)
{
    out.clear();
    if (!pixels || width <= 0 || height <= 0 || pitch < 4LL * width) return -1;
    // BMP rows end on a multiple of 4 bytes, and width % 4 is exactly the padding needed: a width
    // of 5 gives 15 + 1 = 16.
    const size_t rowSize = static_cast<size_t>(width) * 3 + static_cast<size_t>(width % 4);
    const size_t imageSize = rowSize * static_cast<size_t>(height);
    if (imageSize + 54 > 0xFFFFFFFFu) return -1;
    if (!TryAllocate([&] { out.assign(54 + imageSize, 0); })) return -1;
    uint8_t* h = out.data();
    h[0] = 'B';
    h[1] = 'M';
    PutU32(h + 2, static_cast<uint32_t>(54 + imageSize));
    PutU32(h + 10, 54);
    PutU32(h + 14, 40);
    PutU32(h + 18, static_cast<uint32_t>(width));
    PutU32(h + 22, static_cast<uint32_t>(height));
    PutU16(h + 26, 1);
    PutU16(h + 28, 24);
    PutU32(h + 34, static_cast<uint32_t>(imageSize));
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (int i = 0; i < height; ++i) {
        // A BMP of positive height stores its bottom row first. Without flip the source is
        // therefore read from its last row up; with flip its rows go out in the order they lie in
        // memory.
        const int sourceRow = flip ? i : height - 1 - i;
        const uint8_t* s = source + static_cast<size_t>(sourceRow) * pitch;
        uint8_t* d = h + 54 + static_cast<size_t>(i) * rowSize;
        for (int x = 0; x < width; ++x) {
            d[x * 3 + 0] = s[x * 4 + 2];
            d[x * 3 + 1] = s[x * 4 + 1];
            d[x * 3 + 2] = s[x * 4 + 0];
        }
    }
    return 0;
}

int CBitmapWriter::Write(const char* fileName, int pitch, int width, int height, const void* pixels, int flip)
{
    std::vector<uint8_t> bytes;
    if (EncodeBmp(pitch, width, height, pixels, flip, bytes) != 0) return -1;
    return WriteImageFile(fileName, bytes.data(), bytes.size());
}

}  // namespace Zelta
