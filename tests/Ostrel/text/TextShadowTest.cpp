// Shadow copies (outline rings and direction offsets) and the batch key.

#include <gtest/gtest.h>

#include <cmath>

#include "text/TextShadow.h"

namespace {

using Ostrel::textShadowCopies;

TEST(TextShadow, OutlineIsARingOfCopiesSharingTheOpacity)
{
    // The radius is the size, at least 1, but no more than 15% of the cell height: size 10 in a
    // cell of 30 gives 4.5. Each whole pixel of radius brings eight copies, with a minimum of
    // eight, so 4.5 gives 32. The opacity is divided by the number of eights, here 1/4.
    struct {
        const char* name;
        int32_t size, cellHeight;
        size_t copies;
        float radius, alpha;
    } cases[] = {
        {"SizeWithinTheCell", 3, 40, 24, 3.0f, 1.0f / 3.0f},
        {"SizeCappedAt15PercentOfTheCell", 10, 30, 32, 4.5f, 0.25f},
        {"SizeBelowOneIsOne", 0, 30, 8, 1.0f, 1.0f},
        {"CellTooSmallForAPixelStillGetsOneRing", 3, 4, 8, 0.6f, 1.0f},
    };
    for (const auto& c : cases) {
        const auto copies = textShadowCopies(15, c.size, c.cellHeight, std::nullopt);
        // Must stop the case on a mismatch, since offsets[0] is read next.
        ASSERT_EQ(copies.offsets.size(), c.copies) << c.name;
        EXPECT_FLOAT_EQ(copies.alpha, c.alpha) << c.name;
        EXPECT_NEAR(copies.offsets[0].x, -c.radius, 1e-5) << c.name << ": starts on the left";
        EXPECT_NEAR(copies.offsets[0].y, 0.0f, 1e-5) << c.name;
        // Equal steps that go once round the whole ring.
        const double step = 360.0 / static_cast<double>(c.copies);
        for (size_t k = 0; k < copies.offsets.size(); ++k) {
            const auto& a = copies.offsets[k];
            // The remainder pairs the last copy with the first, so the closing step is measured
            // too.
            const auto& b = copies.offsets[(k + 1) % copies.offsets.size()];
            EXPECT_NEAR(std::hypot(a.x, a.y), c.radius, 1e-4) << c.name << " copy " << k;
            // The angle between neighbours from their cross and dot products; fabs makes the check
            // the same for either direction of turning.
            double turn = std::fabs(std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y)) * 180.0 / M_PI;
            EXPECT_NEAR(turn, step, 1e-3) << c.name << " copy " << k;
        }
        EXPECT_TRUE(copies.rubyOffsets.empty()) << c.name << ": no ruby font, no ruby ring";
        EXPECT_FLOAT_EQ(copies.rubyAlpha, 1.0f) << c.name;
    }
    const auto both = textShadowCopies(15, 3, 40, 10);  // ruby cell 10: radius 1.5, one ring
    EXPECT_EQ(both.rubyOffsets.size(), 8u);
    EXPECT_NEAR(both.rubyOffsets[0].x, -1.5f, 1e-5);
}

TEST(TextShadow, DirectionBitsGiveOneOffset)
{
    // Bit 1 is left, 2 right, 4 up and 8 down, with y growing downwards. Left wins over right (3
    // and 7) and up over down (12). The size counts without its sign: type 9 with -3 gives (-3,
    // 3). Types with none of these bits, such as 16, give no copy at all.
    struct {
        int32_t type, size;
        std::vector<Zelta::Vector2D> offsets;
    } cases[] = {
        {5, 2, {{-2, -2}}},  {6, 2, {{2, -2}}},  {7, 2, {{-2, -2}}}, {4, 2, {{0, -2}}},  {12, 2, {{0, -2}}},
        {9, -3, {{-3, 3}}},  {10, 1, {{1, 1}}},  {8, 1, {{0, 1}}},   {1, 2, {{-2, 0}}},  {3, 2, {{-2, 0}}},
        {2, 2, {{2, 0}}},    {16, 2, {}},        {0, 2, {}},
    };
    for (const auto& c : cases) {
        const auto copies = textShadowCopies(c.type, c.size, 40, 20);
        ASSERT_EQ(copies.offsets.size(), c.offsets.size()) << c.type;
        for (size_t k = 0; k < c.offsets.size(); ++k) {
            EXPECT_FLOAT_EQ(copies.offsets[k].x, c.offsets[k].x) << c.type;
            EXPECT_FLOAT_EQ(copies.offsets[k].y, c.offsets[k].y) << c.type;
        }
        EXPECT_EQ(copies.rubyOffsets.size(), copies.offsets.size()) << c.type << ": ruby copies the offsets";
        // A single copy has nobody to share with, so it keeps the full opacity.
        EXPECT_FLOAT_EQ(copies.alpha, 1.0f);
    }
}

TEST(TextShadow, BatchKeyHoldsTheSettingsThatMustMatch)
{
    // Floats appear with at most six significant digits, so 1234567 and 1234568 would give the
    // same key. The blend keeps its sign, and the colour is padded to eight upper-case hex digits.
    struct {
        float power;
        uint32_t level;
        float density;
        int32_t blend;
        uint32_t colour;
        const char* key;
    } cases[] = {
        {0.0f, 0, 0.0f, 1, 0xFF000000u, "CText:0_0_0_1_FF000000"},  // a new text
        {0.5f, 3, 2.0f, -1, 0x80402010u, "CText:0.5_3_2_-1_80402010"},
        {1234567.0f, 4294967295u, 0.125f, 2, 0x0000000Au, "CText:1.23457e+06_4294967295_0.125_2_0000000A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ostrel::textShadowBatchKey(c.power, c.level, c.density, c.blend, c.colour), c.key);
}

}  // namespace
