#include <webp/decode.h>

#include <cstring>

#include "Zelta/Allocation.h"
#include "render/image/ImageCodecs.h"
#include "render/image/ImageCopy.h"

namespace Zelta {

int CWebPLoader::IsWebP(const void* data, const unsigned* length)
{
    if (!data || !length || *length < 12) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WEBP", 4) == 0;
}

int CWebPLoader::ReadHeader(const void* data, const int* length)
{
    if (!data || !length || *length <= 0) return -1;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(static_cast<const uint8_t*>(data), static_cast<size_t>(*length), &features) != VP8_STATUS_OK)
        return -1;
    m_width = features.width;
    m_height = features.height;
    if (features.width <= 0 || features.height <= 0 || features.width > kMaxImageSide ||
        features.height > kMaxImageSide)
        return -1;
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
    m_pixels = {};
    if (!data || !length || *length <= 0) return -1;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return -1;
    const auto* bytes = static_cast<const uint8_t*>(data);
    const size_t size = static_cast<size_t>(*length);
    if (WebPGetFeatures(bytes, size, &config.input) != VP8_STATUS_OK) return -1;
    // The whole file may describe another size than the header bytes did;
    // the buffer follows the file.
    if (config.input.width <= 0 || config.input.height <= 0 || config.input.width > kMaxImageSide ||
        config.input.height > kMaxImageSide)
        return -1;
    m_width = config.input.width;
    m_height = config.input.height;
    const bool direct = ClipIsWholePicture(m_clip, m_width, m_height, pitch, destination);
    uint8_t* rows = static_cast<uint8_t*>(destination);
    size_t rowsSize = static_cast<size_t>(pitch) * static_cast<size_t>(m_height - 1) + static_cast<size_t>(m_width) * 4;
    if (!direct) {
        m_stride = m_width * 4;
        if (!TryAllocate([&] { m_pixels.resize(static_cast<size_t>(m_stride) * m_height); })) return -1;
        rows = m_pixels.data();
        rowsSize = m_pixels.size();
        pitch = m_stride;
    }
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rows;
    config.output.u.RGBA.stride = pitch;
    config.output.u.RGBA.size = rowsSize;
    VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        m_pixels = {};
        return -1;
    }
    return direct ? 1 : 0;
}

int CWebPLoader::DecodeInto(const void* data, const int* length, int pitch, void* destination)
{
    const int result = DecodeTo(data, length, pitch, destination);
    if (result != 0) return result < 0 ? -1 : 0;
    return ClearAndCopyClip(pitch, destination, m_clip, [&] {
        const int layout = kImageLayoutRGBA8;
        return CopyPixels(&layout, &pitch, destination);
    });
}

int CWebPLoader::CopyPixels(const int* layout, const int* pitch, void* destination) const
{
    const bool ready = !m_pixels.empty();
    const uint8_t* pixels = m_pixels.data();
    const int stride = m_stride;
    return CopyClippedRows(*layout, *pitch, destination, m_clip, ready ? m_width : 0, ready ? m_height : 0,
                           [&](int y) { return pixels + static_cast<size_t>(y) * stride; });
}

}  // namespace Zelta
