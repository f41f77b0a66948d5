/*
 * Turns a shadow type and size into the offsets at which a text is drawn again, with the opacity
 * of each copy, and builds the string under which texts with equal shadow settings are grouped; no
 * state is kept between calls.
 */
#include "text/TextShadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace Ostrel {

namespace {

// 8 n copies on a ring of radius d (at most 15 % of the cell height),
// starting on the left; each weighs 1 / n.
void outline(int32_t size, int32_t cellHeight, std::vector<Zelta::Vector2D>& offsets, float& alpha)
{
    const float d = static_cast<float>(size) < 1.0f
                        ? 1.0f
                        : std::min(static_cast<float>(size), static_cast<float>(cellHeight) * 0.15f);
    // A cell too small for a whole pixel still gets one ring.
    const int n = std::max(1, static_cast<int>(std::floor(d)));
    Zelta::Vector3D step(-d, 0.0f, 0.0f);
    // Size 3 with a 40 pixel cell: the limit is 6, so d and n are 3, giving 24 copies 15 degrees
    // apart, a full turn.
    const float degrees = 45.0f / static_cast<float>(n);
    for (int k = 0; k < 8 * n; ++k) {
        offsets.emplace_back(step.x, step.y);
        step.RotationZ(degrees);
    }
    alpha *= 1.0f / static_cast<float>(n);
}

}  // namespace

STextShadowCopies textShadowCopies(int32_t type, int32_t size, std::optional<int32_t> textCellHeight,
                                   std::optional<int32_t> rubyCellHeight)
{
    STextShadowCopies copies;
    // 15 is all four direction bits, so it must be taken out before they are read; otherwise it
    // would end as a single copy up and left.
    if (type == 15) {
        if (textCellHeight) outline(size, *textCellHeight, copies.offsets, copies.alpha);
        if (rubyCellHeight) outline(size, *rubyCellHeight, copies.rubyOffsets, copies.rubyAlpha);
        return copies;
    }
    // The bits alone give the direction, so a negative size shifts like a positive one.
    const float s = std::fabs(static_cast<float>(size));
    const bool left = type & 1, right = type & 2, up = type & 4, down = type & 8;
    const float x = left ? -s : right ? s : 0.0f;
    if (up)
        copies.offsets.emplace_back(x, -s);
    else if (down)
        copies.offsets.emplace_back(x, s);
    else if (left || right)
        copies.offsets.emplace_back(x, 0.0f);
    copies.rubyOffsets = copies.offsets;
    copies.rubyAlpha = copies.alpha;
    return copies;
}

std::string textShadowBatchKey(float power, uint32_t level, float density, int32_t blendMode, uint32_t colour)
{
    std::ostringstream key;
    // Eight digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", colour);
    key << "CText:" << power << "_" << level << "_" << density << "_" << blendMode << "_" << hex;
    return key.str();
}

}  // namespace Ostrel
