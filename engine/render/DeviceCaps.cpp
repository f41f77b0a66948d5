/*
 * Turns a feature level into a capability record, fits texture sizes to such a record, and picks a
 * format for each table entry from what the device supports. The functions keep no state: the
 * record CapsForFeatureLevel returns is what FitTextureSize reads, while ChooseFormats works from
 * the format lists alone.
 */
#include "render/DeviceCaps.h"

#include <algorithm>

#include "render/DeviceTypes.h"

namespace Zelta {

// Matches the level exactly. One that is not in the table gets the record's defaults: flags and
// limits 0, so that FitTextureSize would cut every size to 0 at most.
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
        // With all flags set, FitTextureSize only clamps for a level in the table.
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
        // The bound on p stops the doubling before it overflows an int; 0 and negative sizes give
        // 1.
        auto raise = [](int v) {
            int p = 1;
            while (p < v && p < (1 << 30)) p *= 2;
            return p;
        };
        width = raise(width);
        height = raise(height);
    }
    // Squaring follows the raising: with flags 5 to 7 clear, 300 x 200 becomes 512 x 256, then 512
    // x 512. The clamp comes last, so the maximum wins.
    if (!caps.featureFlags[7]) width = height = std::max(width, height);
    width = std::min(width, caps.maxTextureWidth);
    height = std::min(height, caps.maxTextureHeight);
}

std::array<int, 10> ChooseFormats(const SupportedFormats& formats)
{
    // The order of preferences decides, not the order of the device's list. A render target list
    // of only R16Float and R32G32B32A32Float gives R16Float for entry 4 and the four-channel
    // format for entry 5.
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
