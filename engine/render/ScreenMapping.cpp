/*
 * Relates window, back buffer and virtual screen to each other, and turns device capabilities into
 * texture sizes and formats. SetScreenMode derives the buffer size, letterbox and scale factors
 * from the virtual and aspect sizes already in the struct, and ClientToVirtualScreen then reads
 * those results, so a change of any of these sizes needs another SetScreenMode call. Separately,
 * CapsForFeatureLevel fills the record that FitTextureSize consults, and ChooseFormats works from
 * the device's format lists alone.
 */
#include "render/ScreenMapping.h"

#include <algorithm>

#include "render/DeviceTypes.h"

namespace Zelta {

int ScreenMapping::SetScreenMode(int width, int height, int fullScreenMode, int keepAspectMode,
                                 const int outputRect[4])
{
    windowWidth = width;
    windowHeight = height;
    // Virtual units per client pixel: a 1600-wide window on a 1280-wide virtual screen gives 0.8.
    // A zero size, as a minimised window may report, gives 1 instead of a division by zero.
    windowScale[0] = width ? static_cast<float>(virtualWidth) / static_cast<float>(width) : 1.0f;
    windowScale[1] = height ? static_cast<float>(virtualHeight) / static_cast<float>(height) : 1.0f;
    if (fullScreenMode) {
        bufferWidth = outputRect ? outputRect[2] : width;
        bufferHeight = outputRect ? outputRect[3] : height;
    } else {
        bufferWidth = width;
        bufferHeight = height;
    }
    // Compared before the member is overwritten just below; after that the old mode is lost. The
    // values are compared as they are, so going from 1 to 2 counts as a change.
    const int result = fullScreenMode == fullScreen ? 1 : 0;
    fullScreen = fullScreenMode;
    keepAspect = keepAspectMode;

    // The smaller ratio decides the picture size, so the whole aspect rectangle fits. A 1280x1024
    // buffer with a 1280x720 aspect gives rx = 1 and ry = 1.42, so the letterbox is 1280x720 with
    // its top at 512 - 360 = 152. It is worked out even when keepAspect is off.
    const float rx = aspectWidth ? static_cast<float>(bufferWidth) / static_cast<float>(aspectWidth) : 1.0f;
    const float ry = aspectHeight ? static_cast<float>(bufferHeight) / static_cast<float>(aspectHeight) : 1.0f;
    if (ry > rx) {
        letterbox[0] = 0;
        letterbox[2] = bufferWidth;
        letterbox[3] = static_cast<int>(static_cast<float>(aspectHeight) * rx);
        letterbox[1] = bufferHeight / 2 - letterbox[3] / 2;
    } else {
        letterbox[1] = 0;
        letterbox[3] = bufferHeight;
        letterbox[2] = static_cast<int>(static_cast<float>(aspectWidth) * ry);
        letterbox[0] = bufferWidth / 2 - letterbox[2] / 2;
    }

    auto ratio = [](int a, int b) { return b ? static_cast<float>(a) / static_cast<float>(b) : 1.0f; };
    // With keepAspect on in full screen, both scale pairs must agree, because
    // ClientToVirtualScreen scales the point with fullScale but the letterbox offset with
    // windowScale. Without keepAspect, windowScale keeps the value set at the top.
    if (fullScreen) {
        if (keepAspect) {
            fullScale[0] = windowScale[0] = ratio(virtualWidth, letterbox[2]);
            fullScale[1] = windowScale[1] = ratio(virtualHeight, letterbox[3]);
        } else {
            fullScale[0] = ratio(virtualWidth, bufferWidth);
            fullScale[1] = ratio(virtualHeight, bufferHeight);
        }
    } else if (keepAspect) {
        windowScale[0] = ratio(virtualWidth, letterbox[2]);
        windowScale[1] = ratio(virtualHeight, letterbox[3]);
    }
    return result;
}

// Scales the point, takes off the letterbox origin, then stretches about the virtual centre. In
// the 1280x1024 example with keepAspect on, client (640, 512) becomes (640, 360), the centre.
// Nothing is clamped: client y = 0 lies in the upper bar and comes out as -152.
void ScreenMapping::ClientToVirtualScreen(int point[2]) const
{
    const float* k = fullScreen ? fullScale : windowScale;
    int x = static_cast<int>(static_cast<float>(point[0]) * k[0] + 0.5f);
    int y = static_cast<int>(static_cast<float>(point[1]) * k[1] + 0.5f);
    if (keepAspect) {
        x -= static_cast<int>(static_cast<float>(letterbox[0]) * windowScale[0]);
        y -= static_cast<int>(static_cast<float>(letterbox[1]) * windowScale[1]);
    }
    x -= virtualWidth / 2;
    y -= virtualHeight / 2;
    // Applied to the distance from the centre, so the centre stays put when virtual and aspect
    // sizes differ.
    const float sx = aspectWidth ? static_cast<float>(virtualWidth) / static_cast<float>(aspectWidth) : 1.0f;
    const float sy = aspectHeight ? static_cast<float>(virtualHeight) / static_cast<float>(aspectHeight) : 1.0f;
    point[0] = static_cast<int>(static_cast<float>(x) * sx + static_cast<float>(virtualWidth / 2));
    point[1] = static_cast<int>(static_cast<float>(y) * sy + static_cast<float>(virtualHeight / 2));
}

// Levels are matched exactly. One that is not in the table returns the default record, with
// version 1 and every limit zero.
DeviceCaps CapsForFeatureLevel(unsigned level)
{
    DeviceCaps caps;
    struct Row {
        unsigned level;
        int separateAlpha, anisotropy, maxTexture, maxPrimitive;
        unsigned shaderModel;
        int targets;
    };
    static const Row rows[] = {
        {0x9100, 0, 2, 2048, 65535, 0x20000, 1},         {0x9200, 0, 16, 2048, 1048575, 0x20000, 1},
        {0x9300, 1, 16, 4096, 1048575, 0x30000, 4},      {0xa000, 1, 16, 8192, 2147483647, 0x40000, 8},
        {0xa100, 1, 16, 8192, 2147483647, 0x40000, 8},   {0xb000, 1, 16, 16384, 2147483647, 0x50000, 8},
    };
    for (const Row& row : rows) {
        if (row.level != level) continue;
        // Every listed level sets all flags, so FitTextureSize only clamps for them.
        std::fill(std::begin(caps.featureFlags), std::end(caps.featureFlags), 1);
        caps.separateAlphaBlend = row.separateAlpha;
        caps.maxAnisotropy = row.anisotropy;
        caps.maxTextureWidth = caps.maxTextureHeight = row.maxTexture;
        caps.maxPrimitiveCount = caps.maxIndex = row.maxPrimitive;
        caps.vertexShaderModel = caps.pixelShaderModel = row.shaderModel;
        caps.colourTargetCount = row.targets;
    }
    return caps;
}

void FitTextureSize(const DeviceCaps& caps, int& width, int& height)
{
    // The last three feature flags: any width, any height, non-square.
    if (!caps.featureFlags[5] && !caps.featureFlags[6]) {
        // Smallest power of two not below v, and 1 for zero or negative input. Stopping at 1 << 30
        // keeps the doubling from overflowing int.
        auto raise = [](int v) {
            int p = 1;
            while (p < v && p < (1 << 30)) p *= 2;
            return p;
        };
        width = raise(width);
        height = raise(height);
    }
    // Squaring comes after the rounding, so the result is still a power of two: 300x100 becomes
    // 512x128, then 512x512.
    if (!caps.featureFlags[7]) width = height = std::max(width, height);
    width = std::min(width, caps.maxTextureWidth);
    height = std::min(height, caps.maxTextureHeight);
}

std::array<int, 10> ChooseFormats(const SupportedFormats& formats)
{
    // The order of preferences decides, not the order of the device's list. A device offering only
    // R32G32B32A32Float and R16Float gets R16Float for entry 4.
    auto first = [](const std::vector<int>& list, std::initializer_list<int> preferences) {
        for (int format : preferences)
            if (std::find(list.begin(), list.end(), format) != list.end()) return format;
        return static_cast<int>(kFormatUnknown);
    };
    std::array<int, 10> table{};
    table[2] = first(formats.blendableRenderTarget, {kFormatR8G8B8A8Unorm});
    table[3] = first(formats.blendableRenderTarget, {kFormatR16G16B16A16Unorm});
    table[4] = first(formats.renderTarget,
                     {kFormatR32Float, kFormatR16Float, kFormatR32G32B32A32Float, kFormatR16G16B16A16Float});
    table[5] = first(formats.renderTarget,
                     {kFormatR32G32Float, kFormatR16G16Float, kFormatR32G32B32A32Float, kFormatR16G16B16A16Float});
    table[6] = first(formats.renderTarget, {kFormatR32G32B32A32Float, kFormatR16G16B16A16Float});
    table[7] = first(formats.blendableRenderTarget,
                     {kFormatR16G16B16A16Float, kFormatR32G32B32A32Float, kFormatR8G8B8A8Unorm});
    table[8] = first(formats.depthStencil, {kFormatD24UnormS8Uint, kFormatD16Unorm});
    table[9] = first(formats.depthStencil, {kFormatD24UnormS8Uint, kFormatD16Unorm});
    return table;
}

}  // namespace Zelta
