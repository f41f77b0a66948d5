/*
 * Turns the renderer's formats, state values and vertex semantics into the OpenGL constants the
 * device passes on. These are plain lookups that call no GL function and change no shared state,
 * so they need no context and can run in any order. Unknown formats return false and unknown
 * semantics -1, for the caller to refuse or skip; unknown state values fall back to a usable GL
 * constant instead.
 */
#include "render/gl/GLObjects.h"

#include <cstring>

namespace Zelta::GL {

// Writes out only when it returns true. CreateTexture passes an uninitialised struct, so it must
// test the result before it reads a field.
bool TranslateTextureFormat(int format, TextureFormat& out)
{
    switch (format) {
    case kFormatR8G8B8A8Unorm: out = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false, false, false}; return true;
    case kFormatR8G8B8A8Snorm: out = {GL_RGBA8_SNORM, GL_RGBA, GL_BYTE, false, false, false}; return true;
    case kFormatR16G16B16A16Float: out = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, false, false, false}; return true;
    case kFormatR16G16B16A16Unorm: out = {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, false, false, false}; return true;
    case kFormatR16G16B16A16Snorm: out = {GL_RGBA16_SNORM, GL_RGBA, GL_SHORT, false, false, false}; return true;
    case kFormatR32G32B32A32Float: out = {GL_RGBA32F, GL_RGBA, GL_FLOAT, false, false, false}; return true;
    case kFormatR32Float: out = {GL_R32F, GL_RED, GL_FLOAT, false, false, false}; return true;
    case kFormatR16Float: out = {GL_R16F, GL_RED, GL_HALF_FLOAT, false, false, false}; return true;
    case kFormatR32G32Float: out = {GL_RG32F, GL_RG, GL_FLOAT, false, false, false}; return true;
    case kFormatR16G16Float: out = {GL_RG16F, GL_RG, GL_HALF_FLOAT, false, false, false}; return true;
    case kFormatB5G5R5A1Unorm:
        // With the REV type the first component sits in the low bits: blue in 0-4, green in 5-9,
        // red in 10-14, alpha in 15. So 0xFC00 is opaque red.
        out = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, false, false, false};
        return true;
    case kFormatD24UnormS8Uint:
        // BindTargets reads the stencil flag to choose the combined depth-stencil attachment point
        // over the depth-only one.
        out = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, false, true, true};
        return true;
    case kFormatD16Unorm: out = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false, true, false}; return true;
    // Block-compressed data has no per-pixel layout, so format and type stay 0; CreateTexture
    // turns these entries away by their compressed flag.
    case kFormatBC1Unorm: out = {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, true, false, false}; return true;
    case kFormatBC2Unorm: out = {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, true, false, false}; return true;
    case kFormatBC3Unorm: out = {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, true, false, false}; return true;
    default: return false;
    }
}

GLenum TranslateBlendFactor(BlendFactor factor)
{
    switch (factor) {
    case BlendFactor::Zero: return GL_ZERO;
    case BlendFactor::One: return GL_ONE;
    case BlendFactor::SrcColor: return GL_SRC_COLOR;
    case BlendFactor::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case BlendFactor::SrcAlpha: return GL_SRC_ALPHA;
    case BlendFactor::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case BlendFactor::DestAlpha: return GL_DST_ALPHA;
    case BlendFactor::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case BlendFactor::DestColor: return GL_DST_COLOR;
    case BlendFactor::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    }
    // Reached only by a value outside the cases above, such as a bad cast.
    return GL_ONE;
}

GLenum TranslateBlendOp(BlendOp op)
{
    switch (op) {
    case BlendOp::Add: return GL_FUNC_ADD;
    case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min: return GL_MIN;
    case BlendOp::Max: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

GLenum TranslateComparison(Comparison comparison)
{
    switch (comparison) {
    case Comparison::Never: return GL_NEVER;
    case Comparison::Less: return GL_LESS;
    case Comparison::Equal: return GL_EQUAL;
    case Comparison::LessEqual: return GL_LEQUAL;
    case Comparison::Greater: return GL_GREATER;
    case Comparison::NotEqual: return GL_NOTEQUAL;
    case Comparison::GreaterEqual: return GL_GEQUAL;
    case Comparison::Always: return GL_ALWAYS;
    }
    return GL_ALWAYS;
}

GLenum TranslateStencilOp(StencilOp op)
{
    switch (op) {
    case StencilOp::Keep: return GL_KEEP;
    case StencilOp::Zero: return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    // GL_INCR clamps and GL_INCR_WRAP wraps: at 255 in an 8-bit stencil, IncrSat stays at 255
    // while Incr goes to 0.
    case StencilOp::IncrSat: return GL_INCR;
    case StencilOp::DecrSat: return GL_DECR;
    case StencilOp::Invert: return GL_INVERT;
    case StencilOp::Incr: return GL_INCR_WRAP;
    case StencilOp::Decr: return GL_DECR_WRAP;
    }
    return GL_KEEP;
}

GLenum TranslateAddress(AddressMode mode)
{
    switch (mode) {
    case AddressMode::Wrap: return GL_REPEAT;
    case AddressMode::Mirror: return GL_MIRRORED_REPEAT;
    case AddressMode::Clamp: return GL_CLAMP_TO_EDGE;
    case AddressMode::Border: return GL_CLAMP_TO_BORDER;
    // Mirrored once needs GL 4.4; mirroring with clamping is the nearest.
    case AddressMode::MirrorOnce: return GL_MIRRORED_REPEAT;
    }
    return GL_CLAMP_TO_EDGE;
}

void TranslateFilter(Filter filter, GLenum& minFilter, GLenum& magFilter)
{
    switch (filter) {
    case Filter::MinMagMipPoint: minFilter = GL_NEAREST_MIPMAP_NEAREST; magFilter = GL_NEAREST; return;
    case Filter::MinMagLinearMipPoint: minFilter = GL_LINEAR_MIPMAP_NEAREST; magFilter = GL_LINEAR; return;
    case Filter::MinMagMipLinear:
    // Anisotropic is trilinear here; CreateSampler sets the degree of anisotropy separately, where
    // the extension exists. Magnification has no mipmap variants in GL.
    case Filter::Anisotropic: minFilter = GL_LINEAR_MIPMAP_LINEAR; magFilter = GL_LINEAR; return;
    }
    minFilter = GL_NEAREST;
    magFilter = GL_NEAREST;
}

// Name and index must both match, case included: POSITION 1 gives 8, while TEXCOORD 1 gives -1 and
// BindVertexInput skips that element.
int AttributeLocation(const char* semantic, unsigned semanticIndex)
{
    // Locations must stay below kVertexAttributes (10), or BindVertexInput drops them. RunCopyPass
    // fills 0 and 2 directly for position and texture coordinate, so those two cannot move alone.
    static const struct {
        const char* name;
        unsigned index;
        int location;
    } kLocations[] = {{"POSITION", 0, 0}, {"COLOR", 0, 1},       {"TEXCOORD", 0, 2},     {"NORMAL", 0, 3},
                      {"TANGENT", 0, 4},  {"BINORMAL", 0, 5},    {"BLENDWEIGHT", 0, 6}, {"BLENDINDICES", 0, 7},
                      {"POSITION", 1, 8}, {"NORMAL", 1, 9}};
    for (const auto& entry : kLocations)
        if (entry.index == semanticIndex && std::strcmp(entry.name, semantic) == 0) return entry.location;
    return -1;
}

bool TranslateVertexFormat(int format, VertexFormatInfo& out)
{
    switch (format) {
    case kFormatR32G32B32A32Float: out = {4, GL_FLOAT, GL_FALSE, false}; return true;
    case kFormatR32G32B32Float: out = {3, GL_FLOAT, GL_FALSE, false}; return true;
    case kFormatR32G32Float: out = {2, GL_FLOAT, GL_FALSE, false}; return true;
    case kFormatR32Float: out = {1, GL_FLOAT, GL_FALSE, false}; return true;
    case kFormatR8G8B8A8Unorm: out = {4, GL_UNSIGNED_BYTE, GL_TRUE, false}; return true;
    // Same bytes as the Unorm case, but a byte of 255 reaches the shader as integer 255, not 1.0.
    // The integer flag makes SetAttributes use glVertexAttribIPointer.
    case kFormatR8G8B8A8Uint: out = {4, GL_UNSIGNED_BYTE, GL_FALSE, true}; return true;
    default: return false;
    }
}

}  // namespace Zelta::GL
