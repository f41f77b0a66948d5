#pragma once

// What the device can do: the capability record, the texture-size rule and
// the device format table. Pure logic, shared by the device and its tests.

#include <array>
#include <vector>

namespace Zelta {

// Capability record: what the device can do.
struct DeviceCaps {
    int apiKind = 0;
    int version = 1;
    int featureFlags[8] = {};
    int separateAlphaBlend = 0;
    int maxAnisotropy = 0;
    int maxTextureWidth = 0;
    int maxTextureHeight = 0;
    int maxPrimitiveCount = 0;
    int maxIndex = 0;
    unsigned vertexShaderModel = 0;
    unsigned pixelShaderModel = 0;
    int colourTargetCount = 0;
    int reserved[2] = {};
};

// Feature levels as 0xMMmm (9.1 = 0x9100, 11.0 = 0xb000).
DeviceCaps CapsForFeatureLevel(unsigned featureLevel);

// Texture-size rule: powers of two and square only where the device needs
// them, then clamped to the device's maximum.
void FitTextureSize(const DeviceCaps& caps, int& width, int& height);

// Formats the device can use, by purpose.
struct SupportedFormats {
    std::vector<int> texture;
    std::vector<int> depthStencil;
    std::vector<int> renderTarget;
    std::vector<int> blendableRenderTarget;
};

// Ten-entry format table; entries 0 and 1 stay unknown.
std::array<int, 10> ChooseFormats(const SupportedFormats& formats);

}  // namespace Zelta
