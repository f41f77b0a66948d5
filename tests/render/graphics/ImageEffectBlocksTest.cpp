// Constant blocks of the image post effects: the values each writes, and
// the floats it leaves alone.
#include "render/graphics/PostEffectTables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Zelta;

namespace {

// Fills every block before a writer runs, so a float still holding it afterwards was skipped. The
// value differs from all the expected results here; a new case must keep it that way or a skipped
// float could pass as written.
constexpr float kUntouched = -123.0f;

// The size counts floats, not bytes, and must cover the furthest float the writer touches, since
// the writer receives only a bare pointer.
std::vector<float> Block(size_t floats)
{
    return std::vector<float>(floats, kUntouched);
}

uint8_t* Bytes(std::vector<float>& block) { return reinterpret_cast<uint8_t*>(block.data()); }

TEST(ImageEffectBlocks, WavesAndLens)
{
    const float texture[2] = {512, 256}, center[2] = {0.25f, 0.75f};
    auto ripple = Block(8);
    WriteRippleBlock(Bytes(ripple), texture, 0.25f, 1.0f, 1.0f, center);
    // 512 / 256 gives the leading 2, and the 0.25 argument comes out as a quarter turn in radians,
    // 0.25 * 2π = 1.5707964.
    const float rippleWant[8] = {2.0f, 1.0f, 1.5707964f, 12.566371f, 0.5f, 0.25f, 0.75f, kUntouched};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(ripple[i], rippleWant[i], 1e-4f) << i;

    auto raster = Block(12);
    WriteRasterBlock(Bytes(raster), texture, 90.0f, 0.25f, 1.0f, 1.0f);
    // The 90 degree angle ends up as cos, sin, -sin, cos in floats 8 to 11, after a gap of three
    // untouched floats.
    const float rasterWant[12] = {2, 1, 1.5707964f, 12.566371f, 0.5f, kUntouched, kUntouched, kUntouched, 0, 1, -1, 0};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(raster[i], rasterWant[i], 1e-4f) << i;

    auto lens = Block(8);
    WriteLensBlock(Bytes(lens), texture, center, 0.3f, 0.7f);
    // The last two arguments land in reverse order: 0.7 before 0.3.
    const float lensWant[8] = {2, 1, 0.7f, 0.3f, 0.25f, 0.75f, kUntouched, kUntouched};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(lens[i], lensWant[i]) << i;
}

TEST(ImageEffectBlocks, PageBlurLevelsAndRule)
{
    const struct {
        // The expected span equals |dx| + |dy|, so -0.6 and 0.8 give 1.4. Zero and negative radii
        // are both stored as 0.0001.
        float dx, dy, radius, span, storedRadius;
    } pages[] = {{-0.6f, 0.8f, 0.2f, 1.4f, 0.2f}, {1, 0, 0, 1, 0.0001f}, {0, -1, -5, 1, 0.0001f}};
    for (const auto& p : pages) {
        auto page = Block(12);
        WritePageBlock(Bytes(page), p.dx, p.dy, 0.5f, p.radius, Float4{0.1f, 0.2f, 0.3f, 0.4f});
        EXPECT_FLOAT_EQ(page[0], 0.5f);
        for (int i = 1; i < 4; ++i) EXPECT_EQ(page[i], kUntouched);
        EXPECT_FLOAT_EQ(page[4], p.dx);
        EXPECT_FLOAT_EQ(page[5], p.dy);
        EXPECT_FLOAT_EQ(page[6], p.span);
        EXPECT_FLOAT_EQ(page[7], p.storedRadius);
        EXPECT_FLOAT_EQ(page[11], 0.4f);
    }

    const float texel[2] = {1.0f / 100, 1.0f / 50}, direction[2] = {3, 4};
    auto directional = Block(4);
    WriteDirectionalBlurBlock(Bytes(directional), direction, 2.0f, texel);
    // Direction (3, 4) is normalised to (0.6, 0.8), then scaled by the 2.0 and the texel size: 0.6
    // * 2 * 0.01 = 0.012.
    EXPECT_FLOAT_EQ(directional[0], 0.012f);
    EXPECT_FLOAT_EQ(directional[1], 0.032f);
    EXPECT_EQ(directional[2], kUntouched);
    const float still[2] = {0, 0};
    // Reuses the block, so the zero must overwrite the earlier 0.012.
    WriteDirectionalBlurBlock(Bytes(directional), still, 2.0f, texel);
    EXPECT_EQ(directional[0], 0.0f) << "no direction, no blur (and no division by zero)";

    auto radial = Block(8);
    const float center[2] = {0.5f, 0.25f};
    WriteRadialBlurBlock(Bytes(radial), center, 0.3f, texel);
    const float radialWant[8] = {0.5f, 0.25f, 0.3f, kUntouched, 0.01f, 0.02f, kUntouched, kUntouched};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(radial[i], radialWant[i]) << i;

    const struct {
        float power, stored;
    } levels[] = {{0.05f, 0.1f}, {20, 10}, {2, 2}, {0.1f, 0.1f}, {10, 10}};
    for (const auto& l : levels) {
        auto level = Block(4);
        WriteColorLevelBlock(Bytes(level), 0.1f, 0.9f, l.power);
        EXPECT_FLOAT_EQ(level[2], l.stored) << l.power;
        EXPECT_EQ(level[3], kUntouched);
    }

    auto rule = Block(4);
    WriteTransitionRuleBlock(Bytes(rule), 1, 2, 3, 0);
    EXPECT_EQ(rule, (std::vector<float>{3, 2, 1, 0})) << "c, b, a, rate";
}

}  // namespace
