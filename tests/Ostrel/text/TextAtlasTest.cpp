// The glyph atlas packer: cell order and placement, shared cells, sizes.

#include <gtest/gtest.h>

#include <string>

#include "FakeEngine.h"
#include "text/TextAtlas.h"

namespace {

using Ostrel::STextCharacter;

// Sets just the fields the packing cases vary; the rest keep the record's defaults, so two calls
// with equal arguments stand for the same glyph and may share a cell.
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

// Writes the atlas corners in record order, not packing order, so a case shows where each glyph
// went even when a later record was placed first.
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
    // A cell is the glyph plus 2 pixels on every side, while the corner is that of the glyph
    // itself. A 20 x 20 glyph takes 24 x 24: the first stands at 2,2, the next at 24 + 2 = 26, and
    // two by two use 48 x 48. The counts are of records, not cells: three records in two cells
    // still count as 3 characters, and an italic one counts as a character.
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
        Ostrel::SGlyphCells cells;
        // No record in the cases has this key, so it can only be gone afterwards if packing drops
        // the cells of earlier runs.
        const Ostrel::SGlyphCellKey leftOver{nullptr, 0, 0, 0, 0, 0x1234};
        cells[leftOver] = {};  // left over from an earlier packing
        const Ostrel::SAtlasPacking packed = Ostrel::packGlyphAtlas(c.records, cells);
        EXPECT_EQ(Cells(c.records), c.cells) << c.name;
        EXPECT_EQ(packed.usedWidth, c.usedWidth) << c.name;
        EXPECT_EQ(packed.usedHeight, c.usedHeight) << c.name;
        EXPECT_EQ(packed.characterCount, c.characters) << c.name;
        EXPECT_EQ(packed.rubyCount, c.rubies) << c.name;
        EXPECT_EQ(cells.count(leftOver), 0u) << c.name;
    }
}

// A character shares a cell only with the same glyph: the same character
// from another face (a font loaded again under its name at another size, or
// another font) gets a cell of its own size, whichever is packed first.
TEST(TextAtlas, TheSameCharacterOfAnotherFaceHasACellOfItsOwn)
{
    OstrelTest::FakeTexture large(256, 256), small(64, 64);
    auto from = [](Zelta::ITexture* texture, int32_t code, int32_t side, int32_t x) {
        STextCharacter r = Glyph(code, side, side);
        r.glyphTexture = texture;
        r.srcX = x;
        return r;
    };
    // Three distinct glyphs in four records: the second and third agree in texture, code, size and
    // source, the first differs by texture and size, the last by code and source.
    std::deque<STextCharacter> records = {from(&large, 0x6F22, 160, 8), from(&small, 0x6F22, 48, 8),
                                          from(&small, 0x6F22, 48, 8), from(&small, 0x5B57, 48, 72)};
    Ostrel::SGlyphCells cells;
    Ostrel::packGlyphAtlas(records, cells);
    EXPECT_EQ(cells.size(), 3u);
    EXPECT_EQ(records[0].atlasWidth, 160);
    EXPECT_EQ(records[1].atlasWidth, 48) << "not the larger face's cell";
    EXPECT_EQ(records[1].atlasX, records[2].atlasX) << "equal glyphs of one face share a cell";
    EXPECT_EQ(records[1].atlasY, records[2].atlasY);
    EXPECT_NE(records[1].atlasX, records[0].atlasX);
    for (const auto& [key, cell] : cells) EXPECT_EQ(cell.width, key.width);
    // The cells go before the counts are read, so a reference held through them would be released
    // by now. The records still point at the textures here, and those pointers must not count.
    cells.clear();
    EXPECT_EQ(large.refs, 0);
    EXPECT_EQ(small.refs, 0);
}

TEST(TextAtlas, SizeIsRoundedUpTo512)
{
    // With the 2-pixel border on both sides 509 becomes 513, one past 512, so the width goes up to
    // 1024, while 96 + 4 = 100 goes up to 512. An exact 512 stays and 0 stays 0.
    std::deque<STextCharacter> records = {Glyph('w', 509, 96)};
    Ostrel::SGlyphCells cells;
    const Ostrel::SAtlasPacking packed = Ostrel::packGlyphAtlas(records, cells);
    ASSERT_EQ(packed.usedWidth, 513);
    ASSERT_EQ(packed.usedHeight, 100);
    EXPECT_EQ(Ostrel::atlasExtent(packed.usedWidth), 1024);
    EXPECT_EQ(Ostrel::atlasExtent(packed.usedHeight), 512);
    EXPECT_EQ(Ostrel::atlasExtent(512), 512);
    EXPECT_EQ(Ostrel::atlasExtent(0), 0);
}

}  // namespace
