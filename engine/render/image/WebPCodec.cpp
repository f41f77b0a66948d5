/*
 * Reads still WebP pictures over libwebp. The header bytes give the size and reset the clip, then
 * the whole file is decoded to RGBA. The pixels land either straight in the caller's memory or in
 * m_pixels, from which the clip is copied out. The file's bytes are passed to each call rather
 * than kept, so the caller hands them over again for decoding. A failed header read or decode
 * returns -1 and leaves its reason in m_fault.
 */
#include <webp/decode.h>

#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"
#include "render/image/ImageCopy.h"

namespace Zelta {

namespace {

// Libwebp answers a status, not words: these are ours.
void SetStatusFault(ImageFault& fault, VP8StatusCode status, const WebPBitstreamFeatures& features)
{
    // The features are read only for the out-of-memory and unsupported-feature cases, so a caller
    // that has parsed nothing may pass zeroed ones with any other status.
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: fault.Set("it is a damaged WebP: the file ends before the picture does"); break;
    case VP8_STATUS_BITSTREAM_ERROR: fault.Set("it is a damaged WebP: its bitstream does not decode"); break;
    case VP8_STATUS_OUT_OF_MEMORY: fault.SetNoMemory(features.width, features.height); break;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
        if (features.has_animation)
            fault.Set("it is an animated WebP, and WebPs are shown as still pictures");
        else
            fault.Set("it is a WebP the reader refuses: it uses a feature the reader lacks");
        break;
    // Whole-file decoding stops here where the coded picture runs out: a
    // partition the frame header promises is missing or cut.
    case VP8_STATUS_SUSPENDED: fault.Set("it is a damaged WebP: its coded picture ends before the picture does"); break;
    case VP8_STATUS_INVALID_PARAM:
        fault.Set("it is a WebP the reader refuses: its decoder was asked for an output it does not make");
        break;
    default: fault.Set("it is a WebP the reader refuses: its decoder stopped without saying why"); break;
    }
}

}  // namespace

int CWebPLoader::IsWebP(const void* data, const unsigned* length)
{
    // Twelve bytes cover both tags: RIFF in bytes 0 to 3 and WEBP in bytes 8 to 11. The four
    // between them hold a length, which is not checked here.
    if (!data || !length || *length < 12) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

int CWebPLoader::ReadHeader(const void* data, const int* length)
{
    m_fault.Clear();
    WebPBitstreamFeatures features{};
    if (!data || !length || *length <= 0) {
        SetStatusFault(m_fault, VP8_STATUS_NOT_ENOUGH_DATA, features);
        return -1;
    }
    // The features stand at the front of the file, so the start of it is enough here; decoding
    // needs all of it.
    const VP8StatusCode status =
        WebPGetFeatures(static_cast<const uint8_t*>(data), static_cast<size_t>(*length), &features);
    if (status != VP8_STATUS_OK) {
        SetStatusFault(m_fault, status, features);
        return -1;
    }
    // Stored before the limit check, so a refused picture still leaves its size here, while the
    // clip keeps its former value.
    m_width = features.width;
    m_height = features.height;
    if (features.width <= 0 || features.height <= 0 || features.width > kMaxImageSide ||
        features.height > kMaxImageSide) {
        m_fault.SetPastSideLimit(features.width, features.height);
        return -1;
    }
    // Every successful header read widens the clip to the whole picture, so a narrower one has to
    // be set afterwards.
    m_clip = {0, 0, m_width, m_height};
    return 0;
}

int CWebPLoader::Decode(const void* data, const int* length, int)
{
    return DecodeTo(data, length, 0, nullptr);
}

// Without a destination the picture goes into the loader's own buffer; with
// one, straight there when the clip is the whole picture the file describes.
// 1 when the pixels went to the destination, 0 when to the loader's buffer,
// -1 when the data does not decode.
int CWebPLoader::DecodeTo(const void* data, const int* length, int pitch, void* destination)
{
    // Dropped before anything can fail: after an error or a direct decode the buffer is empty,
    // which CopyPixels takes as no picture.
    m_pixels = {};
    m_fault.Clear();
    WebPDecoderConfig config;
    if (!data || !length || *length <= 0) {
        SetStatusFault(m_fault, VP8_STATUS_NOT_ENOUGH_DATA, WebPBitstreamFeatures{});
        return -1;
    }
    if (!WebPInitDecoderConfig(&config)) {
        m_fault.Set("it is a WebP the reader refuses: the libwebp it runs with is of another version");
        return -1;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t size = static_cast<size_t>(*length);
    // Read into the config itself, so the fault of a later failed decode can name the size or the
    // animation.
    const VP8StatusCode read = WebPGetFeatures(bytes, size, &config.input);
    if (read != VP8_STATUS_OK) {
        SetStatusFault(m_fault, read, config.input);
        return -1;
    }
    // The whole file may describe another size than the header bytes did;
    // the buffer follows the file.
    if (config.input.width <= 0 || config.input.height <= 0 || config.input.width > kMaxImageSide ||
        config.input.height > kMaxImageSide) {
        m_fault.SetPastSideLimit(config.input.width, config.input.height);
        return -1;
    }
    m_width = config.input.width;
    m_height = config.input.height;
    const bool direct = ClipIsWholePicture(m_clip, m_width, m_height, pitch, destination);
    uint8_t* rows = static_cast<uint8_t*>(destination);
    // The last row needs only its pixels, not a full pitch: 100x50 at pitch 512 gives 512 * 49 +
    // 400 = 25488 bytes. This holds for the direct case; the loader's own buffer replaces it
    // below.
    size_t rowsSize = static_cast<size_t>(pitch) * static_cast<size_t>(m_height - 1) + static_cast<size_t>(m_width) * 4;
    if (!direct) {
        m_stride = m_width * 4;
        if (!TryAllocate([&] { m_pixels.resize(static_cast<size_t>(m_stride) * m_height); })) {
            m_fault.SetNoMemory(m_width, m_height);
            return -1;
        }
        // Taken after the resize, which gives the buffer its memory.
        rows = m_pixels.data();
        rowsSize = m_pixels.size();
        pitch = m_stride;
    }
    config.output.colorspace = MODE_RGBA;
    // Libwebp writes into the rows given here instead of allocating its own, and refuses the
    // output if stride and size do not hold the picture.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rows;
    config.output.u.RGBA.stride = pitch;
    config.output.u.RGBA.size = rowsSize;
    VP8StatusCode status = WebPDecode(bytes, size, &config);
    // Frees only what libwebp allocated, never the external rows, and runs before the status check
    // so that a failure passes through it too.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        SetStatusFault(m_fault, status, config.input);
        // A decode that fails midway may have written some rows. The loader's own are discarded; a
        // direct destination keeps what reached it.
        m_pixels = {};
        return -1;
    }
    return direct ? 1 : 0;
}

int CWebPLoader::DecodeInto(const void* data, const int* length, int pitch, void* destination)
{
    const int result = DecodeTo(data, length, pitch, destination);
    // A 1 means the pixels are already in place, which callers see as 0. Only a 0 from DecodeTo
    // goes on to the copy, and m_pixels stays filled after it.
    if (result != 0) return result < 0 ? -1 : 0;
    return ClearAndCopyClip(pitch, destination, m_clip, [&] {
        const int layout = kImageLayoutRGBA8;
        return CopyPixels(&layout, &pitch, destination);
    });
}

int CWebPLoader::CopyPixels(const int* layout, const int* pitch, void* destination) const
{
    // With no decoded pixels the source is given as 0x0, so no row of the empty buffer lies inside
    // it.
    const bool ready = !m_pixels.empty();
    const uint8_t* pixels = m_pixels.data();
    const int stride = m_stride;
    return CopyClippedRows(*layout, *pitch, destination, m_clip, ready ? m_width : 0, ready ? m_height : 0,
                           [&](int y) { return pixels + static_cast<size_t>(y) * stride; });
}

}  // namespace Zelta
