#include "sprite/SpriteHit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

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

bool hitMaskCovers(const SHitMask& mask, const Zelta::Vector2D& uv, uint8_t threshold)
{
    if (mask.sourceWidth <= 0 || mask.sourceHeight <= 0 || mask.width <= 0 || mask.height <= 0 ||
        mask.alpha.size() < static_cast<size_t>(mask.width) * static_cast<size_t>(mask.height))
        return false;
    // In double: a rectangle 2^31 - 1 wide is past float's exact integers.
    const double px = std::clamp(static_cast<double>(mask.sourceWidth) * uv.x, 0.0, mask.sourceWidth - 1.0);
    const double py = std::clamp(static_cast<double>(mask.sourceHeight) * uv.y, 0.0, mask.sourceHeight - 1.0);
    const int64_t column = static_cast<int64_t>(px) - mask.left, row = static_cast<int64_t>(py) - mask.top;
    if (column < 0 || row < 0 || column >= mask.width || row >= mask.height) return false;
    return mask.alpha[static_cast<size_t>(column) + static_cast<size_t>(mask.width) * static_cast<size_t>(row)] >
           threshold;
}

bool buildHitMask(Zelta::ITexture& texture, const int sourceRect[4], SHitMask& mask)
{
    if (texture.GetFormat() != kFormatRGBA8 || texture.Lock(kLockRead, 0) < 0) return false;
    const int* size = texture.GetTextureSize();
    const int64_t textureWidth = size ? std::max(size[0], 0) : 0, textureHeight = size ? std::max(size[1], 0) : 0;
    const int64_t x = sourceRect[0], y = sourceRect[1];
    const int64_t w = std::max(sourceRect[2], 0), h = std::max(sourceRect[3], 0);
    // The rectangle's part on the texture, in 64 bits: x + w passes int.
    const int64_t x0 = std::clamp<int64_t>(x, 0, textureWidth), x1 = std::clamp<int64_t>(x + w, 0, textureWidth);
    const int64_t y0 = std::clamp<int64_t>(y, 0, textureHeight), y1 = std::clamp<int64_t>(y + h, 0, textureHeight);
    const auto* pixels = static_cast<const uint8_t*>(texture.GetPixels());
    const size_t pitch = static_cast<size_t>(std::max(texture.GetPitch(), 0));
    SHitMask built;
    built.sourceWidth = static_cast<int>(w);
    built.sourceHeight = static_cast<int>(h);
    if (pixels && x1 > x0 && y1 > y0) {
        built.left = static_cast<int>(x0 - x);
        built.top = static_cast<int>(y0 - y);
        built.width = static_cast<int>(x1 - x0);
        built.height = static_cast<int>(y1 - y0);
        built.alpha.resize(static_cast<size_t>(built.width) * static_cast<size_t>(built.height));
        for (int64_t ty = y0; ty < y1; ++ty) {
            const uint8_t* row = pixels + static_cast<size_t>(ty) * pitch;
            uint8_t* out = built.alpha.data() + static_cast<size_t>(ty - y0) * static_cast<size_t>(built.width);
            for (int64_t tx = x0; tx < x1; ++tx) out[tx - x0] = row[static_cast<size_t>(tx) * 4 + 3];
        }
    }
    texture.Unlock();
    mask = std::move(built);
    return true;
}

}  // namespace Ostrel
