#pragma once

// The one walk every pixel copier shares: the clip rectangle intersected with
// the image, each visited source pixel written at its place relative to the
// clip origin. Pixels outside the image are left as the caller had them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/image/ImageCodecs.h"

namespace Zelta {

// The part of the clip inside the image, in image coordinates: rows y0..y1
// and columns x0..x1, ends excluded.
struct ClippedSpan {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};

// The checks both walks make: -2 for a layout other than 2, -1 for a pitch
// too small for the clip width or no destination, else the span and 0.
inline int ClipToImage(int layout, int pitch, const void* destination, const ImageClip& clip, int imageWidth,
                       int imageHeight, ClippedSpan& span)
{
    if (layout != kImageLayoutRGBA8) return -2;
    if (clip.width < 0 || pitch < 4LL * clip.width) return -1;
    if (!destination) return -1;
    span.y0 = std::max(clip.y, 0);
    span.y1 = static_cast<int>(std::min<long long>(imageHeight, static_cast<long long>(clip.y) + clip.height));
    span.x0 = std::max(clip.x, 0);
    span.x1 = static_cast<int>(std::min<long long>(imageWidth, static_cast<long long>(clip.x) + clip.width));
    return 0;
}

// Returns -2 for a layout other than 2, -1 for a pitch too small for the
// clip width, else runs convert(sourceX, sourceY, destinationPixel) and 0.
template <class Convert>
int CopyClipped(int layout, int pitch, void* destination, const ImageClip& clip, int imageWidth,
                int imageHeight, Convert&& convert)
{
    ClippedSpan span;
    if (const int result = ClipToImage(layout, pitch, destination, clip, imageWidth, imageHeight, span))
        return result;
    auto* base = static_cast<uint8_t*>(destination);
    for (int y = span.y0; y < span.y1; ++y) {
        uint8_t* row = base + static_cast<ptrdiff_t>(y - clip.y) * pitch;
        for (int x = span.x0; x < span.x1; ++x) convert(x, y, row + static_cast<ptrdiff_t>(x - clip.x) * 4);
    }
    return 0;
}

// The same walk for sources already in layout 2: one copy per row.
// rowAt(y) gives the start of source row y.
template <class RowAt>
int CopyClippedRows(int layout, int pitch, void* destination, const ImageClip& clip, int imageWidth,
                    int imageHeight, RowAt&& rowAt)
{
    ClippedSpan span;
    if (const int result = ClipToImage(layout, pitch, destination, clip, imageWidth, imageHeight, span))
        return result;
    if (span.x1 <= span.x0) return 0;
    auto* base = static_cast<uint8_t*>(destination);
    for (int y = span.y0; y < span.y1; ++y)
        std::memcpy(base + static_cast<ptrdiff_t>(y - clip.y) * pitch + static_cast<ptrdiff_t>(span.x0 - clip.x) * 4,
                    rowAt(y) + static_cast<size_t>(span.x0) * 4, static_cast<size_t>(span.x1 - span.x0) * 4);
    return 0;
}

// True when the clip is the whole picture and its rows fit the pitch: a
// decoder whose rows are already in layout 2 may then write them straight
// into the destination.
inline bool ClipIsWholePicture(const ImageClip& clip, int imageWidth, int imageHeight, int pitch,
                               const void* destination)
{
    return destination && clip.x == 0 && clip.y == 0 && clip.width == imageWidth && clip.height == imageHeight &&
           imageWidth > 0 && imageHeight > 0 && pitch >= 4LL * imageWidth;
}

// The slow way of DecodeInto: the clip rectangle zeroed, then the copier
// writes what of it lies inside the picture. Returns the copier's result.
template <class Copy>
int ClearAndCopyClip(int pitch, void* destination, const ImageClip& clip, Copy&& copy)
{
    if (!destination || clip.width < 0 || clip.height < 0 || pitch < 4LL * clip.width) return -1;
    auto* base = static_cast<uint8_t*>(destination);
    for (int y = 0; y < clip.height; ++y)
        std::memset(base + static_cast<ptrdiff_t>(y) * pitch, 0, static_cast<size_t>(clip.width) * 4);
    return copy();
}

inline void PutRGBA(uint8_t* out, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
}

}  // namespace Zelta
