#include <webp/decode.h>

#include <cstring>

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
    if (features.width <= 0 || features.height <= 0 || features.width > kMaxImageSide ||
        features.height > kMaxImageSide)
        return -1;
    m_width = features.width;
    m_height = features.height;
    m_clip = {0, 0, m_width, m_height};
    return 0;
}

int CWebPLoader::Decode(const void* data, const int* length, int)
{
    m_pixels.clear();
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
    m_stride = m_width * 4;
    m_pixels.assign(static_cast<size_t>(m_stride) * m_height, 0);
    config.output.colorspace = MODE_RGBA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = m_pixels.data();
    config.output.u.RGBA.stride = m_stride;
    config.output.u.RGBA.size = m_pixels.size();
    VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        m_pixels.clear();
        return -1;
    }
    return 0;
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
