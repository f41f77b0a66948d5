#pragma once

// Shadow copies of a text: the offsets at which its character and ruby
// quads are drawn into the shared work target, and the key that lets texts
// with equal shadow settings share one work target and one shadow draw.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Zelta/Vector.h"

namespace Ostrel {

struct STextShadowCopies {
    std::vector<Zelta::Vector2D> offsets;  // character copies, pixels, y downward
    float alpha = 1.0f;                    // opacity of each character copy
    std::vector<Zelta::Vector2D> rubyOffsets;
    float rubyAlpha = 1.0f;
};

// Type 15 is an outline ring per font (a font that is missing, given as
// no cell height, gets no ring); other types are direction bits 1 left,
// 2 right, 4 up, 8 down, up winning over down and left over right.
STextShadowCopies textShadowCopies(int32_t type, int32_t size, std::optional<int32_t> textCellHeight,
                                   std::optional<int32_t> rubyCellHeight);

// "CText:" power "_" level "_" density "_" blend mode "_" colour as
// AABBGGRR in upper-case hex; colour is the first shadow corner colour.
std::string textShadowBatchKey(float power, uint32_t level, float density, int32_t blendMode, uint32_t colour);

}  // namespace Ostrel
