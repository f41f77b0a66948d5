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

// The mask byte under uv (clamped to the last row and column) is above the
// threshold. The mask holds width × height bytes, row by row.
bool hitMaskCovers(const std::vector<uint8_t>& mask, int width, int height, const Zelta::Vector2D& uv,
                   uint8_t threshold);

// The alpha bytes of the source rectangle (x, y, w, h) of a four-byte texture;
// texels outside the texture read 0. False, mask untouched, when the texture
// has another format or cannot be locked for reading.
bool buildHitMask(Zelta::ITexture& texture, const int sourceRect[4], std::vector<uint8_t>& mask);

}  // namespace Ostrel
