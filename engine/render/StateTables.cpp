/*
 * Turns small integer settings into the typed values of a GPU pipeline and assembles them into
 * sampler, blend, depth-stencil and rasterizer descriptions. The index functions share one
 * bounds-checked lookup into constant tables, so the order of a table is the meaning of its
 * indices. The Build functions combine those lookups with plain flags and leave the fields they do
 * not set at the defaults of the description type. Nothing here keeps state between calls, so they
 * may come in any order.
 */
#include "render/StateTables.h"

#include <iterator>

namespace Zelta {

namespace {

// The wide signed index takes int and unsigned arguments without changing their value, so -1 stays
// negative and fails the first test instead of becoming a huge position. With the five entries of
// kOps, index 4 gives Max, while 5 and -1 give Add.
template <class T, size_t N>
T Pick(const T (&table)[N], long long index)
{
    return (index >= 0 && static_cast<size_t>(index) < N) ? table[index] : table[0];
}

// In this and the following tables the position is the engine's index: inserting or reordering
// entries changes what existing callers get, and the first entry doubles as the fallback.
constexpr AddressMode kAddress[] = {AddressMode::Wrap, AddressMode::Clamp, AddressMode::Mirror, AddressMode::Border,
                                    AddressMode::MirrorOnce};
constexpr BlendFactor kFactors[] = {
    BlendFactor::Zero,      BlendFactor::One,         BlendFactor::SrcColor,  BlendFactor::InvSrcColor,
    BlendFactor::SrcAlpha,  BlendFactor::InvSrcAlpha, BlendFactor::DestAlpha, BlendFactor::InvDestAlpha,
    BlendFactor::DestColor, BlendFactor::InvDestColor};
constexpr BlendOp kOps[] = {BlendOp::Add, BlendOp::Subtract, BlendOp::RevSubtract, BlendOp::Min, BlendOp::Max};
constexpr Comparison kComparisons[] = {Comparison::Never,   Comparison::Less,     Comparison::Equal,
                                       Comparison::LessEqual, Comparison::Greater, Comparison::NotEqual,
                                       Comparison::GreaterEqual, Comparison::Always};
constexpr StencilOp kStencilOps[] = {StencilOp::Keep,    StencilOp::Zero,    StencilOp::Replace, StencilOp::IncrSat,
                                     StencilOp::DecrSat, StencilOp::Invert, StencilOp::Incr,    StencilOp::Decr};
constexpr CullMode kCull[] = {CullMode::Back, CullMode::Front, CullMode::None};
// Indices 1 and 2 both select wireframe; without the third entry, 2 would fall back to Solid.
constexpr FillMode kFill[] = {FillMode::Solid, FillMode::Wireframe, FillMode::Wireframe};

}  // namespace

// Converts a number of primitives to the elements they consume: two triangles take 6 as a list but
// 4 as a strip, where each one after the first adds a single element. Strips add their lead-in
// even for a count of 0, and an unknown kind gives 0.
unsigned PrimitiveElementCount(int kind, unsigned count)
{
    switch (kind) {
    case kPointList: return count;
    case kLineList: return 2 * count;
    case kLineStrip: return count + 1;
    case kTriangleList: return 3 * count;
    case kTriangleStrip: return count + 2;
    default: return 0;
    }
}

// mipLinear matters for kind 2 alone; kinds 0, 1 and unknown ones get point sampling.
Filter FilterFromKind(int kind, bool mipLinear)
{
    switch (kind) {
    case 2: return mipLinear ? Filter::MinMagMipLinear : Filter::MinMagLinearMipPoint;
    case 3: return Filter::Anisotropic;
    default: return Filter::MinMagMipPoint;
    }
}

AddressMode AddressFromKind(unsigned kind) { return Pick(kAddress, kind); }
BlendFactor BlendFactorFromIndex(int index) { return Pick(kFactors, index); }
BlendOp BlendOpFromIndex(int index) { return Pick(kOps, index); }
Comparison ComparisonFromIndex(int index) { return Pick(kComparisons, index); }
StencilOp StencilOpFromIndex(int index) { return Pick(kStencilOps, index); }
CullMode CullFromIndex(int index) { return Pick(kCull, index); }
FillMode FillFromIndex(int index) { return Pick(kFill, index); }

uint8_t WriteMaskFromFlags(int alpha, int red, int green, int blue)
{
    return static_cast<uint8_t>((alpha ? kWriteAlpha : 0) | (red ? kWriteRed : 0) | (green ? kWriteGreen : 0) |
                                (blue ? kWriteBlue : 0));
}

int BuildSamplerDesc(int filterKind, unsigned addressKind, const float borderColour[4], bool mipLinear,
                     SamplerDesc& out)
{
    // Checked before the lookups, because those would quietly turn a bad kind into a valid value
    // and the caller would never learn of it.
    if (filterKind < 0 || filterKind > 3 || addressKind > 4) return -2;
    SamplerDesc desc;
    desc.filter = FilterFromKind(filterKind, mipLinear);
    desc.addressU = desc.addressV = AddressFromKind(addressKind);
    // addressKind governs U and V only; W is clamped whatever the kind.
    desc.addressW = AddressMode::Clamp;
    for (int i = 0; i < 4; ++i) desc.borderColour[i] = borderColour ? borderColour[i] : 0.0f;
    out = desc;
    return 0;
}

// Blends alpha independently of op, src and dest: it is fixed at One, One and Add, which sums
// source and destination alpha.
BlendDesc BuildBlendDesc(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB)
{
    BlendDesc desc;
    auto& t = desc.target0;
    t.enable = enable != 0;
    t.src = BlendFactorFromIndex(src);
    t.dest = BlendFactorFromIndex(dest);
    t.op = BlendOpFromIndex(op);
    t.srcAlpha = BlendFactor::One;
    t.destAlpha = BlendFactor::One;
    t.opAlpha = BlendOp::Add;
    t.writeMask = WriteMaskFromFlags(writeA, writeR, writeG, writeB);
    return desc;
}

BlendDesc BuildBlendSeparateDesc(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest,
                                 int writeA, int writeR, int writeG, int writeB)
{
    // The overrides must follow this call, since it fills in the fixed alpha factors and operation
    // that they replace.
    BlendDesc desc = BuildBlendDesc(enable, op, src, dest, writeA, writeR, writeG, writeB);
    desc.target0.srcAlpha = BlendFactorFromIndex(alphaSrc);
    desc.target0.destAlpha = BlendFactorFromIndex(alphaDest);
    desc.target0.opAlpha = BlendOpFromIndex(alphaOp);
    return desc;
}

BlendDesc BuildBlendDisabledDesc(int writeA, int writeR, int writeG, int writeB)
{
    BlendDesc desc;
    desc.target0.writeMask = WriteMaskFromFlags(writeA, writeR, writeG, writeB);
    return desc;
}

// The write mask comes before the read mask and passOp before failOp; as all are plain ints,
// swapped arguments still compile.
DepthStencilDesc BuildDepthStencilDesc(int depthEnable, int depthWrite, int depthComparison, int stencilEnable,
                                       int stencilWriteMask, int stencilReadMask, int stencilComparison, int passOp,
                                       int failOp)
{
    DepthStencilDesc desc;
    desc.depthEnable = depthEnable != 0;
    desc.depthWrite = depthWrite != 0;
    desc.depthFunc = ComparisonFromIndex(depthComparison);
    desc.stencilEnable = stencilEnable != 0;
    // The casts keep the low 8 bits, so -1 and 0x1FF both become 0xFF.
    desc.stencilReadMask = static_cast<uint8_t>(stencilReadMask);
    desc.stencilWriteMask = static_cast<uint8_t>(stencilWriteMask);
    StencilFace face;
    face.failOp = StencilOpFromIndex(failOp);
    // No argument controls this case: a pixel that passes the stencil test but fails the depth
    // test leaves the stencil value as it was.
    face.depthFailOp = StencilOp::Keep;
    face.passOp = StencilOpFromIndex(passOp);
    face.func = ComparisonFromIndex(stencilComparison);
    desc.front = desc.back = face;
    return desc;
}

DepthStencilDesc BuildDepthOnlyDesc(int depthEnable, int depthWrite, int depthComparison)
{
    DepthStencilDesc desc;
    desc.depthEnable = depthEnable != 0;
    desc.depthWrite = depthWrite != 0;
    desc.depthFunc = ComparisonFromIndex(depthComparison);
    return desc;
}

DepthStencilDesc BuildDepthDisabledDesc()
{
    DepthStencilDesc desc;
    desc.depthEnable = false;
    desc.depthWrite = false;
    desc.depthFunc = Comparison::Less;
    return desc;
}

RasterizerDesc BuildRasterizerDesc(int cull, int fill)
{
    RasterizerDesc desc;
    desc.fill = FillFromIndex(fill);
    desc.cull = CullFromIndex(cull);
    return desc;
}

}  // namespace Zelta
