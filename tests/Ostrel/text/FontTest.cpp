// Fonts and the font pool over engine stand-ins: bitmap tables and pages,
// the system font's cache rows and flush, replacing and purging fonts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "FontFakes.h"
#include "MemoryFiles.h"
#include "text/Font.h"

namespace {

using namespace OstrelTest;
using Ostrel::CBitmapFont;
using Ostrel::CFontPool;
using Ostrel::CSystemFont;
using Ostrel::SFontGlyph;

std::string Record(uint16_t code, uint8_t w, uint8_t h, uint16_t x, uint16_t y, uint8_t page)
{
    const char bytes[9] = {char(code & 0xFF), char(code >> 8), char(w),     char(h),   char(x & 0xFF),
                           char(x >> 8),      char(y & 0xFF),  char(y >> 8), char(page)};
    return std::string(bytes, 9);
}

class Fonts : public testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(graphics.live, 0) << "a texture reference was not given back";
        EXPECT_EQ(FixedRenderer::bitmaps, 0) << "a glyph bitmap was not freed";
    }
    Ostrel::SFontServices services() { return {&files, &graphics, &fonts}; }
    std::string Text(const SFontGlyph& g)
    {
        auto* page = static_cast<MemoryTexture*>(g.texture);
        return (page ? page->name : std::string("null")) + " " + std::to_string(g.x) + "," + std::to_string(g.y) + " " +
               std::to_string(g.width) + "x" + std::to_string(g.height) + " " + std::to_string(g.overhang) + "/" +
               std::to_string(g.advanceAdjust);
    }

    MemoryFiles files;
    TextureGraphics graphics;
    FixedFonts fonts;
};

TEST_F(Fonts, BitmapFontReadsItsTableAndPages)
{
    files.files["fonts/A.bin"] = Record(u'あ', 20, 22, 30, 40, 0) + Record(u'あ', 1, 1, 0, 0, 2) +
                                 Record(u'い', 24, 18, 300, 0, 2) + std::string("\x42\x00\x05", 3);
    graphics.images = {"fonts/A0.png", "fonts/A1.png", "fonts/A2.png"};
    CBitmapFont font(0, services());
    ASSERT_EQ(font.load("A", "fonts"), 0);
    EXPECT_EQ(graphics.asked, (std::vector<std::string>{"fonts/A0.png", "fonts/A1.png", "fonts/A2.png"}));

    int32_t w = 0, h = 0;
    font.getCellSize(w, h);
    EXPECT_EQ(w, 24);
    EXPECT_EQ(h, 22);
    struct {
        uint32_t code;
        int italic;
        std::string glyph;
    } cases[] = {
        {u'あ', 0, "fonts/A0.png 30,40 20x22 0/0"},  // the first record of a code wins
        {u'い', 0, "fonts/A2.png 300,0 24x18 0/0"},
        {u'あ', 1, "null 0,0 24x22 0/0"},  // bitmap fonts have no italic glyphs
        {u'う', 0, "null 0,0 24x22 0/0"},  // no record: an empty cell of the font's size
        {0x42, 0, "null 0,0 24x22 0/0"},   // a partial trailing record is ignored
    };
    for (const auto& c : cases) EXPECT_EQ(Text(font.getGlyph(c.code, c.italic)), c.glyph) << c.code;

    font.unload();
    EXPECT_EQ(graphics.live, 0);
    EXPECT_EQ(font.getGlyph(u'い', 0).texture, nullptr);
}

// A table file may hand out a few bytes a read though more are there: it is
// read whole all the same.
TEST_F(Fonts, BitmapFontReadsItsTableFromAFileThatHandsOutAFewBytesARead)
{
    files.piece = 4;
    files.files["fonts/A.bin"] = Record(u'あ', 20, 22, 30, 40, 0) + Record(u'い', 24, 18, 300, 0, 1);
    graphics.images = {"fonts/A0.png", "fonts/A1.png"};
    CBitmapFont font(0, services());
    ASSERT_EQ(font.load("A", "fonts"), 0);
    EXPECT_EQ(Text(font.getGlyph(u'い', 0)), "fonts/A1.png 300,0 24x18 0/0");
    font.unload();
}

TEST_F(Fonts, BitmapFontFindsItsFilesAndFailsWithoutThem)
{
    const std::string onePage = Record('a', 8, 8, 0, 0, 0);
    const std::string pagesZeroAndTwo = onePage + Record('b', 8, 8, 8, 0, 2);
    struct {
        const char* directory;
        std::string path;              // where the table is stored
        std::string table;
        std::set<std::string> pages;   // page images that exist
        int result;
        std::vector<std::string> asked;  // page images asked for
    } cases[] = {
        {"", "media/font/F.bin", onePage, {"media/font/F0.png"}, 0, {"media/font/F0.png"}},
        {"fonts", "fonts/F.bin", onePage, {"fonts/F0.png"}, 0, {"fonts/F0.png"}},
        {"fonts/", "fonts/F.bin", onePage, {"fonts/F0.png"}, 0, {"fonts/F0.png"}},
        {"fonts", "media/font/F.bin", onePage, {"fonts/F0.png"}, -1, {}},  // no table where it is looked for
        {"fonts", "fonts/F.bin", pagesZeroAndTwo, {"fonts/F0.png", "fonts/F1.png", "fonts/F2.png"}, 0,
         {"fonts/F0.png", "fonts/F1.png", "fonts/F2.png"}},
        {"fonts", "fonts/F.bin", pagesZeroAndTwo, {"fonts/F0.png", "fonts/F2.png"}, -1,
         {"fonts/F0.png", "fonts/F1.png"}},  // a missing page in between fails the load
    };
    for (auto& c : cases) {
        files.files.clear();
        files.files[c.path] = c.table;
        graphics.images = c.pages;
        graphics.asked.clear();
        CBitmapFont font(0, services());
        EXPECT_EQ(font.load("F", c.directory), c.result) << c.directory << " " << c.path;
        EXPECT_EQ(graphics.asked, c.asked) << c.directory << " " << c.path;
        if (c.result < 0) {
            EXPECT_EQ(Text(font.getGlyph('a', 0)), "null 0,0 0x0 0/0");
        }
    }
}

TEST_F(Fonts, SystemFontFillsCacheRowsInOrder)
{
    fonts.cellWidth = 48;  // 1024 / (48 + 16): 16 cells per cache texture
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 30;
    desc.system_font_name = "VL Gothic";
    ASSERT_EQ(font.initialize(desc), 0);
    EXPECT_EQ(fonts.faces, (std::vector<std::string>{"VL Gothic", "VL Gothic"}));

    // 17 distinct glyphs: the 16th is the last cell of the first row, the
    // 17th opens a second texture at its first cell.
    std::vector<SFontGlyph> glyphs;
    for (uint32_t code = 0x3042; code < 0x3042 + 17; ++code) glyphs.push_back(font.getGlyph(code, 0));
    ASSERT_EQ(graphics.created.size(), 2u);
    EXPECT_EQ(graphics.created[0]->size[0], 1024);
    EXPECT_EQ(graphics.created[0]->size[1], 30 + 16);
    EXPECT_EQ(graphics.created[0]->locks, 0) << "a new cache texture is cleared where its glyphs are drawn";
    EXPECT_EQ(glyphs[0].texture, graphics.created[0]);
    EXPECT_EQ(Text(glyphs[0]), " 8,8 48x30 -1/-2");
    EXPECT_EQ(Text(glyphs[15]), " 968,8 48x30 -1/-2");
    EXPECT_EQ(glyphs[16].texture, graphics.created[1]);
    EXPECT_EQ(Text(glyphs[16]), " 8,8 48x30 -1/-2");

    // Asked again: the same cell, nothing rasterised. Italic: a cell of its own.
    const size_t rendered = fonts.log.size();
    EXPECT_EQ(Text(font.getGlyph(0x3042, 0)), Text(glyphs[0]));
    EXPECT_EQ(fonts.log.size(), rendered);
    SFontGlyph italic = font.getGlyph(0x3042, 1);
    EXPECT_EQ(Text(italic), " 72,8 48x30 -1/-2");
    EXPECT_EQ(fonts.log.back(), "render italic 12354");
}

// A face whose widest glyph is far wider than its characters (as CJK faces
// are) gave every glyph a slot of that width, a row of its own at large
// sizes. Rows are packed by each glyph's own cell.
TEST_F(Fonts, SystemFontPacksGlyphsByTheirOwnCells)
{
    fonts.cellWidth = 300;
    fonts.glyphWidth = 40;  // 1024 / (40 + 16): 18 glyphs a row
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 30;
    font.initialize(desc);
    std::vector<SFontGlyph> glyphs;
    for (uint32_t code = 1; code <= 19; ++code) glyphs.push_back(font.getGlyph(code, 0));
    EXPECT_EQ(Text(glyphs[17]), " 960,8 40x30 -1/-2");
    EXPECT_EQ(glyphs[17].texture, glyphs[0].texture);
    EXPECT_EQ(Text(glyphs[18]), " 8,8 40x30 -1/-2");
    EXPECT_EQ(font.cacheTextureCount(), 2u);
    EXPECT_EQ(font.cacheBytes(), 2u * 1024u * (30u + 16u) * 4u);
}

// The cache holds at most kCacheBytes of rows after a flush, letting the
// rows asked for least recently go; a row a text still holds stays valid
// for it, and a glyph let go is rasterised and drawn again when asked.
TEST_F(Fonts, SystemFontCacheIsBoundedAndDrawsAgainWhatItLetGo)
{
    fonts.cellWidth = 1000;  // rows of 1024 x 1016: 8 fit the bound
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 1000;
    font.initialize(desc);
    const size_t rowBytes = 1024u * 1016u * 4u;
    ASSERT_EQ(CSystemFont::kCacheBytes / rowBytes, 8u);

    // A text holds the first glyph's row, as its atlas cells do.
    Zelta::Ref<Zelta::ITexture> held = Zelta::Ref<Zelta::ITexture>::Share(font.getGlyph(1, 0).texture);
    font.flushGlyphs();
    // Frame by frame a new glyph, and glyph 2 asked again every frame.
    for (uint32_t code = 3; code < 43; ++code) {
        font.getGlyph(2, 0);
        font.getGlyph(code, 0);
        font.flushGlyphs();
        ASSERT_LE(font.cacheBytes(), CSystemFont::kCacheBytes) << code;
    }
    EXPECT_EQ(font.cacheTextureCount(), 8u);
    EXPECT_EQ(font.cachedGlyphCount(), 8u);
    EXPECT_EQ(graphics.live, 9) << "the rows let go are released, but for the one a text holds";
    EXPECT_EQ(static_cast<MemoryTexture*>(held.Get())->at(8, 8), 1u) << "the held row keeps its glyph";

    fonts.log.clear();
    font.getGlyph(2, 0);
    EXPECT_TRUE(fonts.log.empty()) << "a glyph asked every frame stays";
    const SFontGlyph again = font.getGlyph(1, 0);
    EXPECT_EQ(fonts.log, (std::vector<std::string>{"render 1"}));
    font.flushGlyphs();
    ASSERT_NE(again.texture, nullptr);
    EXPECT_NE(again.texture, held.Get());
    EXPECT_EQ(static_cast<MemoryTexture*>(again.texture)->at(again.x, again.y), 1u);

    // A frame that asks for more than the bound holds it for that frame.
    for (uint32_t code = 100; code < 112; ++code) font.getGlyph(code, 0);
    font.flushGlyphs();
    EXPECT_EQ(font.cacheTextureCount(), 12u);
    font.flushGlyphs();
    EXPECT_EQ(font.cacheTextureCount(), 8u);

    // Clearing draws what is pending into the rows texts hold, then lets
    // every row go.
    held = Zelta::Ref<Zelta::ITexture>::Share(font.getGlyph(7, 0).texture);
    font.clearCache();
    EXPECT_EQ(font.cacheTextureCount(), 0u);
    EXPECT_EQ(font.cacheBytes(), 0u);
    EXPECT_EQ(graphics.live, 1);
    EXPECT_EQ(static_cast<MemoryTexture*>(held.Get())->at(8, 8), 7u);
    held.Reset();
}

// Generated frames over the bounded cache: each frame asks again for the
// glyphs of the frame before, then for a random handful of glyphs of random
// widths (one of them every frame), and holds their rows as texts do until
// the frame's flush. After every flush the
// cache fits its bound unless the frame's own rows exceed it, every glyph
// asked shows its own code in a cell of its own inside its row, the
// textures alive are the cache's rows, and the glyph asked every frame was
// rasterised once. CI runs 300 frames; ZELTA_GLYPH_CACHE_FRAMES (and
// ZELTA_GLYPH_CACHE_SEED) run more by hand.
TEST_F(Fonts, SystemFontCacheKeepsItsRulesOverGeneratedFrames)
{
    fonts.widthOf = [](unsigned code) { return 8 + static_cast<int>(code * 7919u % 600u); };
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 100;
    font.initialize(desc);
    int frames = 300;
    uint32_t state = 20261217;
    if (const char* count = std::getenv("ZELTA_GLYPH_CACHE_FRAMES")) frames = std::atoi(count);
    if (const char* seed = std::getenv("ZELTA_GLYPH_CACHE_SEED")) state = static_cast<uint32_t>(std::atoll(seed));
    const auto next = [&](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    const uint32_t hot = 5000;
    std::vector<uint32_t> codes;
    for (int frame = 0; frame < frames; ++frame) {
        SCOPED_TRACE(frame);
        std::map<uint32_t, SFontGlyph> asked;
        std::vector<Zelta::Ref<Zelta::ITexture>> holds;
        // The last frame's glyphs again (a text laid out anew): all kept at
        // that flush, none rasterised again. Then new ones, now and then
        // more than the bound holds, and the one asked every frame.
        const size_t carried = codes.size();
        const uint32_t count = 1 + next(frame % 50 == 49 ? 300 : 16);
        for (uint32_t k = 0; k < count; ++k) codes.push_back(1 + next(3000));
        codes.push_back(hot);
        for (size_t k = 0; k < codes.size(); ++k) {
            const uint32_t code = codes[k];
            const size_t logged = fonts.log.size();
            const SFontGlyph glyph = font.getGlyph(code, 0);
            if (k < carried) {
                EXPECT_EQ(fonts.log.size(), logged) << "asked the frame before: " << code;
            }
            auto [entry, added] = asked.try_emplace(code, glyph);
            if (!added) {
                EXPECT_EQ(Text(entry->second), Text(glyph)) << "asked twice in a frame: the same cell";
                EXPECT_EQ(entry->second.texture, glyph.texture);
            }
            holds.push_back(Zelta::Ref<Zelta::ITexture>::Share(glyph.texture));
        }
        font.flushGlyphs();

        std::map<Zelta::ITexture*, std::vector<std::pair<int, int>>> spans;
        size_t frameBytes = 0;
        for (const auto& [code, glyph] : asked) {
            auto* row = static_cast<MemoryTexture*>(glyph.texture);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(glyph.width, fonts.widthOf(code));
            EXPECT_GE(glyph.x, 8);
            EXPECT_LE(glyph.x + glyph.width + 8, row->size[0]);
            EXPECT_EQ(glyph.y + glyph.height + 8, row->size[1]);
            EXPECT_EQ(row->at(glyph.x, glyph.y), code) << "the glyph drawn in its cell";
            if (spans[row].empty()) frameBytes += static_cast<size_t>(row->size[0]) * row->size[1] * 4;
            spans[row].emplace_back(glyph.x - 8, glyph.x + glyph.width + 8);
        }
        for (auto& [row, cells] : spans) {
            std::sort(cells.begin(), cells.end());
            for (size_t k = 1; k < cells.size(); ++k) EXPECT_LE(cells[k - 1].second, cells[k].first) << "cells overlap";
        }
        EXPECT_LE(font.cacheBytes(), std::max(CSystemFont::kCacheBytes, frameBytes));
        holds.clear();
        EXPECT_EQ(graphics.live, static_cast<int>(font.cacheTextureCount())) << "rows let go are released";
        codes.erase(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(carried));
    }
    EXPECT_EQ(std::count(fonts.log.begin(), fonts.log.end(), "render " + std::to_string(hot)), 1);
}

TEST_F(Fonts, SystemFontDrawsPendingGlyphsAtTheFlush)
{
    fonts.cellWidth = 48;
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 30;
    desc.noAA = 1;
    font.initialize(desc);
    for (uint32_t code = 1; code <= 17; ++code) font.getGlyph(code, 0);
    font.getGlyph('A', 1);
    fonts.log.clear();
    EXPECT_NE(graphics.created[0]->at(8, 8), 1u) << "the glyph shows only after the flush";

    font.flushGlyphs();
    EXPECT_EQ(graphics.created[0]->at(8, 8), 1u);
    EXPECT_EQ(graphics.created[0]->at(968, 8), 16u);
    EXPECT_EQ(graphics.created[1]->at(8, 8), 17u);
    EXPECT_EQ(graphics.created[1]->at(72, 8), 0x10000u | 'A') << "drawn by the italic renderer";
    EXPECT_EQ(fonts.log.front(), "draw 1 at 8,8 white");
    for (int x : {0, 7, 56, 1023}) EXPECT_EQ(graphics.created[1]->at(x, 0), 0u) << "the new row cleared, at " << x;
    EXPECT_EQ(graphics.created[1]->at(200, 20), 0u) << "where no glyph is";
    EXPECT_EQ(FixedRenderer::bitmaps, 0);

    fonts.log.clear();
    font.flushGlyphs();
    EXPECT_TRUE(fonts.log.empty()) << "nothing is pending twice";
}

// A flush locks, so sends, each row it draws into once, however the glyphs
// asked for went from row to row; a new row is sent first by that lock, clear
// where no glyph is.
TEST_F(Fonts, SystemFontSendsEachRowOnceAFlush)
{
    fonts.cellWidth = 48;
    fonts.widthOf = [](unsigned code) { return code >= 100 ? 400 : 48; };
    CSystemFont font(0, services());
    Ostrel::SSystemFontDesc desc;
    desc.size = 30;
    font.initialize(desc);
    // 15 narrow slots leave room for one more; wide ones open a second row.
    for (uint32_t code = 1; code <= 15; ++code) font.getGlyph(code, 0);
    const uint32_t asked[] = {100, 16, 101, 1};
    for (uint32_t code : asked) font.getGlyph(code, 0);
    ASSERT_EQ(graphics.created.size(), 2u);
    font.flushGlyphs();
    for (MemoryTexture* row : graphics.created) {
        EXPECT_EQ(row->locks, 1);
        EXPECT_EQ(row->sends, 1) << "a new row is sent once";
    }
    EXPECT_EQ(graphics.created[0]->at(968, 8), 16u);
    EXPECT_EQ(graphics.created[1]->at(8, 8), 100u);
    EXPECT_EQ(graphics.created[1]->at(424, 8), 101u);
    EXPECT_EQ(graphics.created[1]->at(0, 0), 0u);

    // Later glyphs in a row drawn before keep what it holds.
    font.getGlyph(17, 0);
    font.flushGlyphs();
    EXPECT_EQ(graphics.created[0]->sends, 1);
    EXPECT_EQ(graphics.created[1]->sends, 2);
    EXPECT_EQ(graphics.created[1]->at(8, 8), 100u);
}

TEST_F(Fonts, SystemFontSurvivesWhatItCannotDo)
{
    // A cell wider than a cache row: a row as wide as the cell for each glyph.
    fonts.cellWidth = 2000;
    CSystemFont wide(0, services());
    wide.initialize({});
    wide.getGlyph('a', 0);
    wide.getGlyph('b', 0);
    EXPECT_EQ(wide.cacheTextureCount(), 2u);
    EXPECT_EQ(Text(wide.getGlyph('b', 0)), " 8,8 2000x24 -1/-2");
    wide.clearCache();
    EXPECT_EQ(wide.cacheTextureCount(), 0u);
    EXPECT_EQ(FixedRenderer::bitmaps, 0) << "clearing frees pending bitmaps";

    // A texture that cannot be locked at the flush: its pending glyphs are dropped.
    fonts.cellWidth = 20;
    CSystemFont font(0, services());
    font.initialize({});
    font.getGlyph('a', 0);
    graphics.created.back()->failLock = true;
    fonts.log.clear();
    font.flushGlyphs();
    EXPECT_TRUE(fonts.log.empty());
    EXPECT_EQ(FixedRenderer::bitmaps, 0);

    // No font manager: every glyph is an empty cell.
    CSystemFont none(0, {&files, &graphics, nullptr});
    EXPECT_EQ(none.initialize({}), 0);
    EXPECT_EQ(Text(none.getGlyph('a', 0)), "null 0,0 0x0 0/0");
    none.flushGlyphs();
}

TEST_F(Fonts, PoolReplacesPurgesAndReleases)
{
    files.files["media/font/B.bin"] = Record('a', 8, 8, 0, 0, 0);
    graphics.images = {"media/font/B0.png"};
    auto* pool = new CFontPool(services());
    ASSERT_EQ(pool->loadBitmapFont("B", "", 0), 0);
    Ostrel::SSystemFontDesc desc;
    desc.name = "S";
    desc.autoRelease = 1;
    ASSERT_EQ(pool->loadSystemFont(desc), 0);
    EXPECT_EQ(pool->loadBitmapFont("Missing", "", 1), -1);
    ASSERT_NE(pool->find("Missing"), nullptr) << "a failed font stays registered, empty";
    EXPECT_EQ(pool->find("nothing"), nullptr);

    // Replacing unloads the old font even while a text still holds it.
    Ostrel::CFont* held = pool->find("B");
    held->addRef();
    ASSERT_EQ(pool->loadBitmapFont("B", "", 0), 0);
    EXPECT_NE(pool->find("B"), held);
    EXPECT_EQ(held->getGlyph('a', 0).texture, nullptr);
    held->release();

    // Purging drops auto-release fonts only the pool holds.
    Ostrel::CFont* system = pool->find("S");
    system->addRef();
    pool->purgeUnused();
    EXPECT_EQ(pool->find("S"), system) << "still used by a text";
    EXPECT_EQ(pool->find("Missing"), nullptr);
    EXPECT_NE(pool->find("B"), nullptr) << "not an auto-release font";
    system->release();
    pool->purgeUnused();
    EXPECT_EQ(pool->find("S"), nullptr);

    EXPECT_TRUE(pool->unloadFont("B"));
    EXPECT_FALSE(pool->unloadFont("B"));
    ASSERT_EQ(pool->loadBitmapFont("B", "", 0), 0);
    pool->release();  // destruction releases every font and so every texture
}

}  // namespace
