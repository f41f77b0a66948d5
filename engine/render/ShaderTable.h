#pragma once

// The built-in shader set: vertex-format flags, input layouts, strides and
// the table of 79 numbered groups with the shader files of every entry.

#include <string>
#include <vector>

#include "render/GpuObjects.h"

namespace Zelta {

enum VertexFormat : int {
    Primitive2D = 0x2,
    Sprite2D = 0x4,
    PositionColor = 0x8,
    TexCoord = 0x10,
    Normal = 0x20,
    TangentBinormal = 0x40,
    Skin = 0x80,
    Morph = 0x100,
    ScreenQuad = 0x2000,
    Extra16 = 0x4000,
    StreamOut = 0x8000,
};

constexpr int kShaderGroupCount = 79;

struct ShaderTableEntry {
    int group;
    int index;
    int flags;
    std::string vertexShader;
    // Pixel shader, or the geometry shader of a stream-output set.
    std::string secondShader;
    bool streamOutput;
};

// Every built-in entry, in the order the manager creates them.
const std::vector<ShaderTableEntry>& GetBuiltInShaderTable();

// Number of entries of a group (0 for empty groups and numbers outside 0..78).
int GetShaderGroupSize(int group);

// Input elements for a vertex format, by the precedence ScreenQuad,
// Primitive2D, Sprite2D, PositionColor (with its optional streams), StreamOut.
std::vector<InputElement> GetInputElements(int flags);

int GetVertexStride(int flags);
int GetBlendModeShaderGroup(int blendMode);

// Outputs captured by the stream-output geometry shader, in buffer order.
const std::vector<std::string>& GetStreamOutVaryings();

}  // namespace Zelta
