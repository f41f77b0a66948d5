#pragma once

// Pipeline vocabulary of the renderer. The numbers are the classic desktop
// graphics API values the renderer's callers and data were written against;
// the GL backend translates them when it builds its objects.

#include <cstdint>

namespace Zelta {

enum class Filter : uint32_t {
    MinMagMipPoint = 0x0,
    MinMagLinearMipPoint = 0x14,
    MinMagMipLinear = 0x15,
    Anisotropic = 0x55,
};

enum class AddressMode : uint32_t { Wrap = 1, Mirror = 2, Clamp = 3, Border = 4, MirrorOnce = 5 };

enum class BlendFactor : uint32_t {
    Zero = 1, One = 2, SrcColor = 3, InvSrcColor = 4, SrcAlpha = 5, InvSrcAlpha = 6,
    DestAlpha = 7, InvDestAlpha = 8, DestColor = 9, InvDestColor = 10,
};

enum class BlendOp : uint32_t { Add = 1, Subtract = 2, RevSubtract = 3, Min = 4, Max = 5 };

enum class Comparison : uint32_t {
    Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8,
};

enum class StencilOp : uint32_t {
    Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8,
};

enum class CullMode : uint32_t { None = 1, Front = 2, Back = 3 };
enum class FillMode : uint32_t { Wireframe = 2, Solid = 3 };

// Colour write mask bits.
enum : uint8_t { kWriteRed = 1, kWriteGreen = 2, kWriteBlue = 4, kWriteAlpha = 8, kWriteAll = 15 };

struct SamplerDesc {
    Filter filter = Filter::MinMagMipPoint;
    AddressMode addressU = AddressMode::Clamp;
    AddressMode addressV = AddressMode::Clamp;
    AddressMode addressW = AddressMode::Clamp;
    float mipLodBias = 0.0f;
    unsigned maxAnisotropy = 16;
    Comparison comparison = Comparison::Never;
    float borderColour[4] = {0, 0, 0, 0};
    float minLod = 0.0f;
    float maxLod = 3.402823466e+38f;
};

struct RenderTargetBlend {
    bool enable = false;
    BlendFactor src = BlendFactor::One;
    BlendFactor dest = BlendFactor::Zero;
    BlendOp op = BlendOp::Add;
    BlendFactor srcAlpha = BlendFactor::One;
    BlendFactor destAlpha = BlendFactor::Zero;
    BlendOp opAlpha = BlendOp::Add;
    uint8_t writeMask = kWriteAll;
};

struct BlendDesc {
    bool alphaToCoverage = false;
    bool independentBlend = false;
    // Only target 0 is used while independent blending is off.
    RenderTargetBlend target0;
};

struct StencilFace {
    StencilOp failOp = StencilOp::Keep;
    StencilOp depthFailOp = StencilOp::Keep;
    StencilOp passOp = StencilOp::Keep;
    Comparison func = Comparison::Always;
};

struct DepthStencilDesc {
    bool depthEnable = true;
    bool depthWrite = true;
    Comparison depthFunc = Comparison::Less;
    bool stencilEnable = false;
    uint8_t stencilReadMask = 0xFF;
    uint8_t stencilWriteMask = 0xFF;
    StencilFace front;
    StencilFace back;
};

struct RasterizerDesc {
    FillMode fill = FillMode::Solid;
    CullMode cull = CullMode::Back;
    bool frontCounterClockwise = false;
    int depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    bool depthClip = true;
    bool scissor = false;
    bool multisample = false;
    bool antialiasedLine = false;
};

// Buffer bind flags.
enum : unsigned {
    kBindVertexBuffer = 0x1,
    kBindIndexBuffer = 0x2,
    kBindConstantBuffer = 0x4,
    kBindShaderResource = 0x8,
    kBindStreamOutput = 0x10,
    kBindRenderTarget = 0x20,
    kBindDepthStencil = 0x40,
};

struct BufferDesc {
    unsigned byteWidth = 0;
    unsigned usage = 0;  // default usage
    unsigned bindFlags = 0;
    unsigned cpuAccess = 0;
    unsigned miscFlags = 0;
    unsigned structureByteStride = 0;
};

// Primitive kinds the device draws: point list, line list, line strip,
// triangle list, triangle strip, none.
enum PrimitiveKind : int {
    kPointList = 0, kLineList = 1, kLineStrip = 2, kTriangleList = 3, kTriangleStrip = 4, kPrimitiveNone = 5,
};

// Vertices (or indices) drawn for count primitives of a kind; 0 draws nothing.
unsigned PrimitiveElementCount(int kind, unsigned count);

// Formats the device works with.
enum DeviceFormat : int {
    kFormatUnknown = 0,
    kFormatR32G32B32A32Float = 2,
    kFormatR32G32B32Float = 6,
    kFormatR16G16B16A16Float = 10,
    kFormatR16G16B16A16Unorm = 11,
    kFormatR16G16B16A16Snorm = 13,
    kFormatR32G32Float = 16,
    kFormatR8G8B8A8Unorm = 28,
    kFormatR8G8B8A8Uint = 30,
    kFormatR8G8B8A8Snorm = 31,
    kFormatR16G16Float = 34,
    kFormatR32Float = 41,
    kFormatR32Uint = 42,
    kFormatD24UnormS8Uint = 45,
    kFormatR16Float = 54,
    kFormatD16Unorm = 55,
    kFormatR16Uint = 57,
    kFormatBC1Unorm = 71,
    kFormatBC2Unorm = 74,
    kFormatBC3Unorm = 77,
    kFormatB5G5R5A1Unorm = 86,
};

}  // namespace Zelta
