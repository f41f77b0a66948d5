#pragma once

// Engine indices for pipeline settings and the descriptions they build.
// Callers keep to the documented ranges; an index outside a table picks the
// table's first entry instead of reading past it.

#include "render/DeviceTypes.h"

namespace Zelta {

Filter FilterFromKind(int kind, bool mipLinear);
AddressMode AddressFromKind(unsigned kind);
BlendFactor BlendFactorFromIndex(int index);
BlendOp BlendOpFromIndex(int index);
Comparison ComparisonFromIndex(int index);
StencilOp StencilOpFromIndex(int index);
CullMode CullFromIndex(int index);
FillMode FillFromIndex(int index);
// Flags in the order alpha, red, green, blue.
uint8_t WriteMaskFromFlags(int alpha, int red, int green, int blue);

// 0, or -2 (description untouched) for a filter kind above 3 or an address
// kind above 4.
int BuildSamplerDesc(int filterKind, unsigned addressKind, const float borderColour[4], bool mipLinear,
                     SamplerDesc& out);

BlendDesc BuildBlendDesc(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB);
BlendDesc BuildBlendSeparateDesc(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest,
                                 int writeA, int writeR, int writeG, int writeB);
BlendDesc BuildBlendDisabledDesc(int writeA, int writeR, int writeG, int writeB);

DepthStencilDesc BuildDepthStencilDesc(int depthEnable, int depthWrite, int depthComparison, int stencilEnable,
                                       int stencilWriteMask, int stencilReadMask, int stencilComparison, int passOp,
                                       int failOp);
DepthStencilDesc BuildDepthOnlyDesc(int depthEnable, int depthWrite, int depthComparison);
DepthStencilDesc BuildDepthDisabledDesc();

RasterizerDesc BuildRasterizerDesc(int cull, int fill);

}  // namespace Zelta
