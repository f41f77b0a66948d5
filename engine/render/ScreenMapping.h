#pragma once

// The sizes that relate the window to the virtual screen: letterbox
// rectangle, client-to-virtual scale factors, the device capability record,
// the texture-size rule and the device format table. Pure arithmetic, shared
// by the device and its tests.

#include <array>
#include <vector>

namespace Zelta {

struct ScreenMapping {
    int fullScreen = 0;
    int windowWidth = 1280, windowHeight = 720;    // W × H
    int virtualWidth = 1280, virtualHeight = 720;  // RW × RH
    int aspectWidth = 1280, aspectHeight = 720;    // AW × AH
    int bufferWidth = 0, bufferHeight = 0;         // BW × BH
    float fullScale[2] = {1.0f, 1.0f};
    float windowScale[2] = {1.0f, 1.0f};
    int keepAspect = 0;
    int letterbox[4] = {0, 0, 0, 0};

    // outputRect is the desktop rectangle {left, top, width, height} of the
    // display holding the window, used in full-screen mode. Returns 1 when
    // the full-screen flag did not change, 0 when it did.
    int SetScreenMode(int width, int height, int fullScreenMode, int keepAspectMode, const int outputRect[4]);
    void ClientToVirtualScreen(int point[2]) const;
};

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
