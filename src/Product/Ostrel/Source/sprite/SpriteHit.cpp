#include "sprite/SpriteHit.h"

#include <algorithm>
#include <cmath>

#include "Zelta/Geometry.h"
#include "Zelta/Texture.h"

namespace Ostrel {

namespace {

// Format index of the four-byte textures with alpha in the fourth byte, and
// the lock mode that maps one for reading.
constexpr int kFormatRGBA8 = 2;
constexpr int kLockRead = 6;
// How far past the unit square a point on the quad's edge may land: the
// inverse of the screen matrix and the two projected points carry a few
// float roundings of pixel-sized values, so an exact edge pixel comes back as
// 1.0000005 and not 1. A ten-thousandth of a pixel on a 20-pixel quad, far
// below anything a mouse can point at.
constexpr float kEdgeTolerance = 1e-5f;

}  // namespace

bool hitTestQuad(const Zelta::Matrix4x4& screenMatrix, const Zelta::Vector2D& pixel, Zelta::Vector2D& uv)
{
    const Zelta::Matrix4x4 inverse = screenMatrix.GetInverse();
    Zelta::Vector3D nearPoint(pixel.x, pixel.y, -1.0f), farPoint(pixel.x, pixel.y, 1.0f);
    nearPoint.TransformCoord(inverse);
    farPoint.TransformCoord(inverse);
    Zelta::Vector3D hit;
    if (!Zelta::Collision::Line_Plane(Zelta::CLine3D(nearPoint, farPoint), Zelta::CPlane(0.0f, 0.0f, -1.0f, 0.0f), hit)) return false;
    const float limit = 1.0f + kEdgeTolerance;
    if (!(std::fabs(hit.x) <= limit && std::fabs(hit.y) <= limit)) return false;
    const float ix = std::clamp(hit.x, -1.0f, 1.0f), iy = std::clamp(hit.y, -1.0f, 1.0f);
    uv = Zelta::Vector2D((ix + 1.0f) * 0.5f, (iy - 1.0f) * -0.5f);
    return true;
}

bool hitMaskCovers(const std::vector<uint8_t>& mask, int width, int height, const Zelta::Vector2D& uv,
                   uint8_t threshold)
{
    if (width <= 0 || height <= 0 || mask.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return false;
    const float px = std::clamp(static_cast<float>(width) * uv.x, 0.0f, static_cast<float>(width - 1));
    const float py = std::clamp(static_cast<float>(height) * uv.y, 0.0f, static_cast<float>(height - 1));
    return mask[static_cast<size_t>(px) + static_cast<size_t>(width) * static_cast<size_t>(py)] > threshold;
}

bool buildHitMask(Zelta::ITexture& texture, const int sourceRect[4], std::vector<uint8_t>& mask)
{
    if (texture.GetFormat() != kFormatRGBA8 || texture.Lock(kLockRead, 0) < 0) return false;
    const int* size = texture.GetTextureSize();
    const int textureWidth = size ? size[0] : 0, textureHeight = size ? size[1] : 0;
    const int x = sourceRect[0], y = sourceRect[1];
    const int w = std::max(sourceRect[2], 0), h = std::max(sourceRect[3], 0);
    const auto* pixels = static_cast<const uint8_t*>(texture.GetPixels());
    const int pitch = texture.GetPitch();
    mask.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int i = 0; pixels && i < h; ++i) {
        const int ty = y + i;
        if (ty < 0 || ty >= textureHeight) continue;
        for (int j = 0; j < w; ++j) {
            const int tx = x + j;
            if (tx < 0 || tx >= textureWidth) continue;
            mask[static_cast<size_t>(i) * w + j] = pixels[static_cast<size_t>(ty) * pitch + static_cast<size_t>(tx) * 4 + 3];
        }
    }
    texture.Unlock();
    return true;
}

}  // namespace Ostrel
