#pragma once

// The draw record of one textured quad as sprites and text objects draw it,
// and as the afterimage trail stores and saves it, byte for byte.

#include <cstdint>
#include <type_traits>

#include "Zelta/Matrix4x4.h"

namespace Ostrel {

struct SDrawQuad {
    Zelta::Format_Matrix4x4 transform; // four rows of four floats
    uint32_t colors[4];                // corner colours, packed, alpha in the top byte
    struct {
        float x, y;
    } uv[4];                           // corner texture coordinates
};

static_assert(sizeof(SDrawQuad) == 112, "a draw quad is saved as 112 raw bytes");
static_assert(std::is_trivially_copyable_v<SDrawQuad>);

} // namespace Ostrel
