#pragma once

// Hit tests of a sprite's quad: a ray through the inverse of its screen
// matrix meets the quad's plane, so rotated, scaled and projected sprites are
// hit where they are drawn; an optional alpha mask refines the hit by texel.

#include <cstdint>
#include <vector>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel {

// True when the pixel lies on the quad (edges included); uv is then the hit
// point, (0, 0) the source rectangle's top-left and (1, 1) its bottom-right.
bool hitTestQuad(const Zelta::Matrix4x4& screenMatrix, const Zelta::Vector2D& pixel, Zelta::Vector2D& uv);

// The alpha of a sprite's source rectangle, kept only where the rectangle
// lies on its texture: a script may ask for a rectangle of 2^31 - 1 pixels a
// side over a small picture, and what lies off the texture is transparent
// anyway. (left, top) is where the kept part starts in the rectangle.
struct SHitMask {
    int sourceWidth = 0, sourceHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> alpha;  // width x height bytes, row by row
};

// The mask byte under uv (clamped to the rectangle's last row and column) is
// above the threshold; off the kept part it is not.
bool hitMaskCovers(const SHitMask& mask, const Zelta::Vector2D& uv, uint8_t threshold);

// The alpha bytes of the source rectangle (x, y, w, h) of a four-byte texture,
// clipped to the texture. False, mask untouched, when the texture has another
// format or cannot be locked for reading.
bool buildHitMask(Zelta::ITexture& texture, const int sourceRect[4], SHitMask& mask);

}  // namespace Ostrel
