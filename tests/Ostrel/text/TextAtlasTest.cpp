// The glyph atlas packer: cell order and placement, shared cells, sizes.

#include <gtest/gtest.h>

#include <string>

#include "text/TextAtlas.h"

namespace {

using Ostrel::STextCharacter;

STextCharacter Glyph(int32_t code, int32_t w, int32_t h, int ruby = 0, int italic = 0)
{
    STextCharacter r;
    r.code = code;
    r.width = w;
    r.height = h;
    r.isRuby = ruby;
    r.italic = italic;
    return r;
}

std::string Cells(const std::deque<STextCharacter>& records)
{
    std::string out;
    for (const auto& r : records) {
        if (!out.empty()) out += " ";
        out += std::to_string(r.atlasX) + "," + std::to_string(r.atlasY);
    }
    return out;
}

TEST(TextAtlas, PacksLargestFirstIntoColumnsRowsAndFreeSpace)
{
    struct {
        const char* name;
        std::deque<STextCharacter> records;
        const char* cells;  // atlas corner of each record's glyph, in record order
        int32_t usedWidth, usedHeight;
        int characters, rubies;
    } cases[] = {
        {"ColumnColumnRowThenTheFreeCorner",
         {Glyph('a', 20, 20), Glyph('b', 20, 20), Glyph('c', 20, 20), Glyph('d', 20, 20)},
         "2,2 26,2 2,26 26,26", 48, 48, 4, 0},
        {"EqualGlyphsShareACell", {Glyph('a', 20, 20), Glyph('a', 20, 20), Glyph('b', 20, 20)}, "2,2 2,2 26,2", 48, 24,
         3, 0},
        {"RubyAndItalicHaveTheirOwnCells", {Glyph('a', 20, 20), Glyph('a', 20, 20, 1), Glyph('a', 20, 20, 0, 1)},
         "2,2 26,2 2,26", 48, 48, 2, 1},
        {"LargerCellsArePlacedFirst", {Glyph('s', 6, 6), Glyph('L', 36, 36)}, "42,2 2,2", 50, 40, 2, 0},
        {"SmallCellFillsTheRestOfARow",
         {Glyph('A', 36, 36), Glyph('B', 36, 36), Glyph('C', 36, 36), Glyph('s', 6, 6)}, "2,2 42,2 2,42 42,42", 80,
         80, 4, 0},
    };
    for (auto& c : cases) {
        std::unordered_map<uint32_t, Ostrel::SGlyphCell> cells;
        cells[0x1234] = {};  // left over from an earlier packing
        const Ostrel::SAtlasPacking packed = Ostrel::packGlyphAtlas(c.records, cells);
        EXPECT_EQ(Cells(c.records), c.cells) << c.name;
        EXPECT_EQ(packed.usedWidth, c.usedWidth) << c.name;
        EXPECT_EQ(packed.usedHeight, c.usedHeight) << c.name;
        EXPECT_EQ(packed.characterCount, c.characters) << c.name;
        EXPECT_EQ(packed.rubyCount, c.rubies) << c.name;
        EXPECT_EQ(cells.count(0x1234), 0u) << c.name;
    }
}

TEST(TextAtlas, SizeIsRoundedUpTo512)
{
    std::deque<STextCharacter> records = {Glyph('w', 509, 96)};
    std::unordered_map<uint32_t, Ostrel::SGlyphCell> cells;
    const Ostrel::SAtlasPacking packed = Ostrel::packGlyphAtlas(records, cells);
    ASSERT_EQ(packed.usedWidth, 513);
    ASSERT_EQ(packed.usedHeight, 100);
    EXPECT_EQ(Ostrel::atlasExtent(packed.usedWidth), 1024);
    EXPECT_EQ(Ostrel::atlasExtent(packed.usedHeight), 512);
    EXPECT_EQ(Ostrel::atlasExtent(512), 512);
    EXPECT_EQ(Ostrel::atlasExtent(0), 0);
}

}  // namespace
