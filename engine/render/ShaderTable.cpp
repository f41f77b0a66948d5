/*
 * Lists the built-in shader sets and describes the vertex data their flags stand for. BuildTable
 * puts the list together once from the post-effect, sprite, particle and scene tables, naming each
 * set by group and index along with its flags and two shader files. GetShaderGroupSize is derived
 * from that list, so it follows any change to the tables. GetInputElements and GetVertexStride
 * read the same flags, and their byte counts have to agree.
 */
#include "render/ShaderTable.h"

#include <algorithm>

namespace Zelta {

namespace {

// Indexed by shader group. Groups 0, 3 and 4 are null because they have no sprite shaders, and
// AddSpriteGroup must not be called for them.
const char* const kModeWords[] = {
    nullptr, "WriteAlpha", "Blend", nullptr, nullptr, "Mul", "Screen", "Overlay", "ColorDodge", "LinearDodge",
    "ColorBurn", "LinearBurn", "SoftLight", "HardLight", "VividLight", "LinearLight", "PinLight", "HardMix",
    "Darken", "Lighten", "Difference", "Exclusion"};

// The order is part of the index: a particle set's index is row * 3 + column, so inserting a row
// renumbers all the sets after it.
const char* const kParticleRows[] = {
    "Blend",     "Add",       "Mul",        "Screen",      "Overlay",  "ColorDodge", "LinearDodge",
    "ColorBurn", "LinearBurn", "SoftLight", "HardLight",   "VividLight", "LinearLight", "PinLight",
    "HardMix",   "Darken",    "Lighten",    "Difference", "Exclusion"};
const char* const kParticleColumns[] = {"Add", "Sub", "Mul"};

// A shader's place in the list is its index within the group.
struct PostGroup {
    int group;
    std::vector<const char*> shaders;
};

const std::vector<PostGroup>& PostGroups()
{
    // Add new shaders at the end of a list, since one put in the middle shifts the indices after
    // it. In group 26, psGaussianFilter is index 0 and psGaussianFilter_ProjectionShadow index 1.
    static const std::vector<PostGroup> groups = {
        {22, {"psSimple"}},
        {23, {"psSimpleAlphaBlend"}},
        {24, {"psBrightPassFilter"}},
        {25, {"psDownSample_4x4", "psDownSample_2x2"}},
        {26, {"psGaussianFilter", "psGaussianFilter_ProjectionShadow"}},
        {27, {"psGaussianBlur_X", "psGaussianBlur_Y", "psGaussianBlur_XY", "psGaussianBlur_X_WithMask",
              "psGaussianBlur_Y_WithMask", "psGaussianBlur_XY_WithMask"}},
        {28, {"psDOFFilter", "psDOFFilter_X", "psDOFFilter_Y"}},
        {29, {"psBloom"}},
        {30, {"psToneMapping_Log", "psToneMapping_DownScale", "psToneMapping_Exp", "psToneMapping_Adapted",
              "psToneMapping_Final"}},
        {31, {"psHSV"}},
        {32, {"psNegaPosi"}},
        {33, {"psRadialBlur"}},
        {34, {"psMultipleGaussianBlurCommit", "psMultipleGaussianBlurCommit_WithMask"}},
        {35, {"psColorLevel"}},
        {36, {"psUpdateTransitionRule", "psUpdateTransitionRule_Rate0"}},
        {37, {"psDirectionalBlur"}},
        {38, {"psRipple"}},
        {39, {"psRaster"}},
        {40, {"psLens"}},
        {41, {"psMonochrome"}},
        {42, {"psSepia"}},
        {43, {"psPage_Normal", "psPage_Roll"}},
        {73, {"psCreateAOBuffer"}},
        {74, {"psBlurAOBuffer"}},
        {77, {"psDeferredLighting_01", "psDeferredLighting_02"}},
        {78, {"psBlurSSSBuffer"}},
    };
    return groups;
}

// Here the index is written out, so the order of rows does not matter. The second file is a pixel
// shader, except in group 72, where it is a geometry shader.
struct SceneEntry {
    int group;
    int index;
    const char* vertexShader;
    int flags;
    const char* second;
};

// Rows that share a vertex shader also share its flags, as the shader manager keeps one input
// layout per vertex shader file. Keep to this when adding rows.
const SceneEntry kScene[] = {
    {44, 0, "vsPrimitive", PositionColor, "psSimple_Primitive"},
    {44, 1, "vsSprite", PositionColor | TexCoord, "psSimple_Sprite"},
    {45, 0, "vsBasic", StreamOut, "psNoLighting"},
    {45, 1, "vsUpdateGBuffer_Mesh", StreamOut, "psNoLighting_GBuffer"},
    {46, 0, "vsBasic", StreamOut, "psBasic"},
    {46, 1, "vsUpdateGBuffer_Mesh", StreamOut, "psBasic_GBuffer"},
    {47, 0, "vsBasic", StreamOut, "psHair"},
    {50, 0, "vsBasic", StreamOut, "psToon"},
    {50, 1, "vsUpdateGBuffer_Mesh", StreamOut, "psToon_GBuffer"},
    {72, 0, "vsModelStreamOut_Mesh", 0x78, "gsModelStreamOut_Mesh"},
    {72, 1, "vsModelStreamOut_SkinMesh", 0xF8, "gsModelStreamOut_Mesh"},
    {72, 2, "vsModelStreamOut_SkinMeshMorph", 0x1F8, "gsModelStreamOut_Mesh"},
    {48, 0, "vsShadowMap", StreamOut, "psShadowMap"},
    {48, 1, "vsShadowMap", StreamOut, "psShadowMap_VSM"},
    {48, 2, "vsShadowMap", StreamOut, "psShadowMap_MSM"},
    {56, 0, "vsShadow", StreamOut, "psShadow"},
    {56, 1, "vsShadow", StreamOut, "psShadow_VSM"},
    {56, 2, "vsShadow", StreamOut, "psShadow_MSM"},
    {49, 0, "vsShadowMap_CSM", StreamOut, "psShadowMap_CSM"},
    {57, 0, "vsShadow_CSM", StreamOut, "psShadow_CSM"},
};

std::string Scene(const char* name) { return std::string("shader/Scene/") + name + ".cso"; }

void AddSpriteGroup(std::vector<ShaderTableEntry>& table, int group)
{
    static const char* const kVariants[] = {
        "Primitive_MODE_Normal", "Sprite_MODE_Normal", "Primitive_MODE_Mask", "Sprite_MODE_Mask",
        "Primitive_MODE_Transition", "Sprite_MODE_Transition", "Primitive_MODE_MaskTransition",
        "Sprite_MODE_MaskTransition", "Sprite_MODE_DisplacementMap", "Sprite_MODE_DisplacementMapMask",
        "Sprite_MODE_DisplacementMapTransition", "Sprite_MODE_DisplacementMapMaskTransition"};
    // Only the order in which entries join the table, primitives first; each entry keeps its
    // position in kVariants as its index.
    static const int kOrder[] = {0, 2, 4, 6, 1, 3, 5, 7, 8, 9, 10, 11};
    for (int index : kOrder) {
        std::string variant = kVariants[index];
        // Group 5 with index 3 turns "Sprite_MODE_Mask" into "Sprite_Mul_Mask", and so into
        // "shader/sprite/psSprite_Mul_Mask.cso".
        variant.replace(variant.find("MODE"), 4, kModeWords[group]);
        // Primitive and sprite variants alternate only in the first eight; from index 8 on all are
        // sprites, hence the bound beside the parity test.
        const bool primitive = index < 8 && index % 2 == 0;
        table.push_back({group, index, primitive ? Primitive2D : Sprite2D,
                         primitive ? "shader/sprite/vsPrimitive.cso" : "shader/sprite/vsSprite.cso",
                         "shader/sprite/ps" + variant + ".cso", false});
    }
}

void AddPostGroup(std::vector<ShaderTableEntry>& table, int group)
{
    for (const auto& post : PostGroups()) {
        // A group without a list adds nothing.
        if (post.group != group) continue;
        for (size_t i = 0; i < post.shaders.size(); ++i)
            table.push_back({group, static_cast<int>(i), ScreenQuad, "shader/PostEffect/vsPostEffect.cso",
                             std::string("shader/PostEffect/") + post.shaders[i] + ".cso", false});
    }
}

void AddSceneGroup(std::vector<ShaderTableEntry>& table, int group)
{
    // Group 72 alone is marked as stream output, which sends its sets down the geometry shader
    // path when they are made.
    for (const auto& entry : kScene)
        if (entry.group == group)
            table.push_back({group, entry.index, entry.flags, Scene(entry.vertexShader), Scene(entry.second),
                             group == 72});
}

std::vector<ShaderTableEntry> BuildTable()
{
    std::vector<ShaderTableEntry> table;
    for (int group = 22; group <= 40; ++group) AddPostGroup(table, group);
    for (int group : {77, 73, 78, 74, 41, 42, 43}) AddPostGroup(table, group);
    AddSpriteGroup(table, 2);
    AddSpriteGroup(table, 1);
    for (int group = 5; group <= 21; ++group) AddSpriteGroup(table, group);
    // 19 rows by 3 columns make 57 sets; the limit must change with those arrays. For i = 7, row 2
    // and column 1 give "psParticle_Mul_Sub".
    for (int i = 0; i < 57; ++i)
        table.push_back({54, i, PositionColor | TexCoord, "shader/Particle/vsParticle.cso",
                         std::string("shader/Particle/psParticle_") + kParticleRows[i / 3] + "_" +
                             kParticleColumns[i % 3] + ".cso",
                         false});
    // Follows directly on the grid, so it too must move if the grid grows. It brings group 54 to
    // 58 sets.
    table.push_back({54, 57, PositionColor | TexCoord, "shader/Particle/vsParticle.cso",
                     "shader/Particle/psParticle_Depth.cso", false});
    for (int group : {44, 45, 46, 47, 50, 72, 48, 56, 49, 57}) AddSceneGroup(table, group);
    return table;
}

}  // namespace

const std::vector<ShaderTableEntry>& GetBuiltInShaderTable()
{
    // Never changed after it is built, so pointers to its entries, such as those in the shader
    // manager's slots, stay valid.
    static const std::vector<ShaderTableEntry> table = BuildTable();
    return table;
}

// Highest index plus one, not a count of entries, so a list with gaps still gets room for its last
// set. Groups with no entries, and numbers out of range, give 0. The counts are indexed by group
// unchecked, so kShaderGroupCount must exceed every group in the table.
int GetShaderGroupSize(int group)
{
    if (group < 0 || group >= kShaderGroupCount) return 0;
    static const std::vector<int> sizes = [] {
        std::vector<int> counts(kShaderGroupCount, 0);
        for (const auto& entry : GetBuiltInShaderTable())
            counts[static_cast<size_t>(entry.group)] = std::max(counts[static_cast<size_t>(entry.group)], entry.index + 1);
        return counts;
    }();
    return sizes[static_cast<size_t>(group)];
}

// Each element gives name, semantic index, format, byte offset and vertex buffer slot. The first
// matching kind wins, in the order tested here, and flags with none of these kinds give an empty
// list.
std::vector<InputElement> GetInputElements(int flags)
{
    if (flags & ScreenQuad)
        return {{"POSITION", 0, kFormatR32G32B32A32Float, 0, 0}, {"TEXCOORD", 0, kFormatR32G32B32A32Float, 16, 0}};
    if (flags & Primitive2D)
        return {{"POSITION", 0, kFormatR32G32B32A32Float, 0, 0}, {"COLOR", 0, kFormatR8G8B8A8Unorm, 16, 0}};
    // Position takes 16 bytes and the packed colour 4, so the texture coordinate starts at 20 and
    // the vertex ends at 28, as GetVertexStride has it.
    if (flags & Sprite2D)
        return {{"POSITION", 0, kFormatR32G32B32A32Float, 0, 0},
                {"COLOR", 0, kFormatR8G8B8A8Unorm, 16, 0},
                {"TEXCOORD", 0, kFormatR32G32Float, 20, 0}};
    // Here each optional part lives in a buffer of its own, and its slot number stays the same
    // whichever other parts are present: normals are in slot 2 even without texture coordinates.
    if (flags & PositionColor) {
        std::vector<InputElement> elements = {{"POSITION", 0, kFormatR32G32B32Float, 0, 0},
                                              {"COLOR", 0, kFormatR8G8B8A8Unorm, 12, 0}};
        if (flags & TexCoord) elements.push_back({"TEXCOORD", 0, kFormatR32G32Float, 0, 1});
        if (flags & Normal) elements.push_back({"NORMAL", 0, kFormatR32G32B32Float, 0, 2});
        // Both vectors share slot 3, 12 bytes apart.
        if (flags & TangentBinormal) {
            elements.push_back({"TANGENT", 0, kFormatR32G32B32Float, 0, 3});
            elements.push_back({"BINORMAL", 0, kFormatR32G32B32Float, 12, 3});
        }
        if (flags & Skin) {
            elements.push_back({"BLENDWEIGHT", 0, kFormatR32G32B32A32Float, 0, 4});
            elements.push_back({"BLENDINDICES", 0, kFormatR8G8B8A8Uint, 16, 4});
        }
        // Semantic index 1 keeps these apart from the base position and normal, which use index 0.
        if (flags & Morph) {
            elements.push_back({"POSITION", 1, kFormatR32G32B32Float, 0, 5});
            elements.push_back({"NORMAL", 1, kFormatR32G32B32Float, 12, 5});
        }
        return elements;
    }
    if (flags & StreamOut) {
        const char* names[] = {"POSITION", "COLOR", "TEXCOORD", "NORMAL", "TANGENT", "BINORMAL"};
        std::vector<InputElement> elements;
        // Three floats are read from each 16-byte step, leaving the last 4 bytes unread. The
        // offsets run from 0 to 80, so one vertex spans 96 bytes.
        for (unsigned i = 0; i < 6; ++i) elements.push_back({names[i], 0, kFormatR32G32B32Float, i * 16, 0});
        return elements;
    }
    return {};
}

// Adds up the parts over all buffers, not per slot: PositionColor with TexCoord and Normal gives
// 16 + 8 + 12 = 36. Bits missing from the list, StreamOut among them, add nothing.
int GetVertexStride(int flags)
{
    static const struct {
        int bit;
        int bytes;
    } sizes[] = {{Primitive2D, 20}, {Sprite2D, 28}, {PositionColor, 16}, {TexCoord, 8}, {Normal, 12},
                 {TangentBinormal, 24}, {Skin, 20}, {Morph, 24}, {ScreenQuad, 32}, {Extra16, 16}};
    int stride = 0;
    for (const auto& size : sizes)
        if (flags & size.bit) stride += size.bytes;
    return stride;
}

// Modes 4 to 20 map to groups 5 to 21, so 4 gives the "Mul" group and 20 "Exclusion". Any other
// mode, negative ones included, falls back to group 2, "Blend".
int GetBlendModeShaderGroup(int blendMode) { return (blendMode >= 4 && blendMode <= 20) ? blendMode + 1 : 2; }

const std::vector<std::string>& GetStreamOutVaryings()
{
    // Six outputs, as many as the elements in the StreamOut input layout. The names must match the
    // geometry shader's output variables exactly for them to be captured.
    static const std::vector<std::string> names = {"so_Position", "so_Color",     "so_TexCoord0",
                                                   "so_TexCoord1", "so_TexCoord2", "so_TexCoord3"};
    return names;
}

}  // namespace Zelta
