// The text object over fixed fonts, with an application of 640 x 360 and no
// graphics device: its life (create, print, clear, re-lay), the typing over
// simulated frames, the per-record effects and colours as they reach the
// drawn quads and the screen rectangles, and the batch area.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "AppFixture.h"
#include "FixedFont.h"
#include "FontFakes.h"
#include "app/FrameClock.h"
#include "text/Font.h"
#include "text/Text.h"
#include "../sprite/FakeSprite2D.h"

namespace {

using Ostrel::CText;

class TextObject : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        OstrelTest::AddFixedFonts(pool, 16, 8);
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        now = 1000;
        Ostrel::frameClock().advanceTo(now);
        text = new CText("text", 640, 360);
        text->rubyFontName = "ruby";
        text->fontPool = &pool;
    }
    void TearDown() override
    {
        text->release();
        AppFixture::TearDown();
    }

    OstrelTest::FakeSprite2D shadowSprite;

    // One frame in the task's order: the clock moves by ms, the objects
    // update, then the next draw list is built.
    void frame(uint32_t ms = 16)
    {
        now += ms;
        Ostrel::frameClock().advanceTo(now);
        text->update();
        text->updateTransform();
        text->prepareDraw();
    }
    void firstFrame()
    {
        text->updateTransform();
        text->prepareDraw();
    }
    std::array<float, 4> rectOfCharacter(int index)
    {
        std::array<float, 4> out{};
        text->getCharacterRect(index, out.data());
        return out;
    }

    Ostrel::CFontPool pool{Ostrel::SFontServices{}};
    CText* text = nullptr;
    uint32_t now = 0;
};

// A long text with a long trail asks its batches for every quad of every
// afterimage; once the trail is off and the text short, a frame asks for and
// sends what the short text draws. (The character and ruby batches are one
// recording sprite here: each frame asks for the characters, then the ruby.)
TEST_F(TextObject, AShortTextAfterALongTrailedOneSendsWhatItDraws)
{
    OstrelTest::FakeSprite2D engineSprite;
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
    core.graphics.sprite2D = &engineSprite;
    CText* trailed = new CText("text", 640, 360);
    trailed->fontPool = &pool;
    trailed->rubyFontName = "ruby";
    trailed->setField(100000, 100000, 0);
    trailed->setTypingSpeed(0.0f);
    std::string page;
    for (int k = 0; k < 500; ++k) page += "字";
    ASSERT_EQ(trailed->create(page), 0);
    engineSprite.capacities.clear();
    trailed->setBlur(1, 1024, 0.5f, 16, 0, 0);
    const auto drawFrame = [&] {
        now += 16;
        Ostrel::frameClock().advanceTo(now);
        trailed->update();
        trailed->updateTransform();
        trailed->prepareDraw();
    };
    for (int k = 0; k < 4; ++k) drawFrame();
    EXPECT_EQ(engineSprite.capacities, (std::vector<unsigned>{1025u * 500u, 0u}));
    EXPECT_GT(engineSprite.quads.size(), 500u) << "the afterimages are drawn";

    engineSprite.capacities.clear();
    trailed->setBlur(0, 1024, 0.5f, 16, 0, 0);
    ASSERT_EQ(trailed->create("short"), 0);
    for (int k = 0; k < 3; ++k) {
        drawFrame();
        EXPECT_EQ(engineSprite.quads.size(), 5u);
    }
    ASSERT_FALSE(engineSprite.capacities.empty());
    EXPECT_EQ(*std::max_element(engineSprite.capacities.begin(), engineSprite.capacities.end()), 5u);
    trailed->release();
    core.graphics.sprite2D = nullptr;
    app->graphics.Reset();
}

// A page of new glyphs from a system font: the flush sends each cache row
// its glyphs fell in once, a new row too (not also as it is made), and the
// atlas copies each row's cells in one call, not a copy and a draw a glyph.
TEST_F(TextObject, APageOfNewGlyphsCostsAnUploadAndACopyPerRow)
{
    OstrelTest::TextureGraphics rows;
    OstrelTest::FixedFonts faces;
    faces.cellWidth = 48;  // 16 cells a row
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
    for (const size_t glyphs : {size_t{1}, size_t{16}, size_t{17}, size_t{100}}) {
        SCOPED_TRACE(glyphs);
        const std::string name = "system" + std::to_string(glyphs);
        auto* font = new Ostrel::CSystemFont(0, {nullptr, &rows, &faces});
        Ostrel::SSystemFontDesc desc;
        desc.size = 30;
        ASSERT_EQ(font->initialize(desc), 0);
        pool.setFont(name, font);
        font->release();
        CText* page = new CText(name, 640, 360);
        page->fontPool = &pool;
        page->rubyFontName = "ruby";
        page->setField(100000, 100000, 0);
        page->setTypingSpeed(0.0f);
        // Each character twice, the second time from the cache.
        std::string markup;
        for (int twice = 0; twice < 2; ++twice)
            for (size_t k = 0; k < glyphs; ++k) {
                const uint32_t c = 0x4E00 + static_cast<uint32_t>(k);
                markup += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
            }
        const size_t first = rows.created.size();
        ASSERT_EQ(page->create(markup), 0);
        ASSERT_EQ(page->records.size(), 2 * glyphs);
        const size_t rowCount = rows.created.size() - first;
        ASSERT_EQ(rowCount, (glyphs + 15) / 16);
        pool.flushGlyphs();
        for (size_t k = first; k < rows.created.size(); ++k)
            EXPECT_EQ(rows.created[k]->sends, 1) << "row " << k - first << " sent once";
        core.graphics.rectCopies.clear();
        page->updateTexture();
        EXPECT_EQ(core.graphics.rectCopies.size(), rowCount) << "one copy a row";
        size_t copied = 0;
        for (size_t n : core.graphics.rectCopies) copied += n;
        EXPECT_EQ(copied, glyphs) << "each distinct glyph once";
        page->release();
        pool.unloadFont(name);
    }
    app->graphics.Reset();
}

// UTF-8 of `count` CJK ideographs from `first` on, each once.
std::string Ideographs(size_t count, uint32_t first = 0x4E00)
{
    std::string markup;
    for (size_t k = 0; k < count; ++k) {
        const uint32_t c = first + static_cast<uint32_t>(k);
        markup += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return markup;
}

// A text whose glyphs no atlas can hold (600 ideographs of a 1,000-pixel
// system font: cells of 2,000 x 1,000) is refused before a glyph of it is
// rasterised: its cells are measured, no cache row is made, no record and
// no atlas. It is said once however often it is asked for; a print onto a
// shown text is refused the same way and leaves that text as it was.
TEST_F(TextObject, ATextWhoseAtlasCannotBeMadeIsRefusedBeforeItsGlyphs)
{
    OstrelTest::TextureGraphics rows;
    OstrelTest::FixedFonts faces;
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
    auto* font = new Ostrel::CSystemFont(0, {nullptr, &rows, &faces});
    Ostrel::SSystemFontDesc desc;
    desc.size = 1000;
    ASSERT_EQ(font->initialize(desc), 0);
    pool.setFont("large", font);
    font->release();
    CText* large = new CText("large", 640, 360);
    large->fontPool = &pool;
    large->rubyFontName = "ruby";
    const int measuredBefore = OstrelTest::FixedRenderer::measured;

    testing::internal::CaptureStderr();
    EXPECT_EQ(large->create(Ideographs(600)), -1);
    EXPECT_EQ(large->create(Ideographs(600)), -1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "quillmere_Trial: a text is not shown: the glyphs of its 600 new characters need a glyph atlas past the "
              "largest 16384x16384 texture\n");
    EXPECT_EQ(std::count_if(faces.log.begin(), faces.log.end(),
                            [](const std::string& line) { return line.rfind("render", 0) == 0; }),
              0)
        << "a glyph was rasterised";
    EXPECT_GT(OstrelTest::FixedRenderer::measured, measuredBefore);
    EXPECT_TRUE(rows.created.empty()) << "a cache row was made";
    EXPECT_TRUE(large->records.empty());
    EXPECT_TRUE(large->text.empty()) << "a later lay-out would draw the refused glyphs";
    large->setField(800, 600, 0);
    EXPECT_TRUE(faces.log.empty());

    // A shown text, then a print past what any atlas holds.
    ASSERT_EQ(large->create(Ideographs(3)), 0);
    const size_t rendered = faces.log.size();
    ASSERT_EQ(large->records.size(), 3u);
    EXPECT_EQ(large->print(Ideographs(600)), -1);
    EXPECT_EQ(large->records.size(), 3u);
    EXPECT_EQ(large->text, Ideographs(3));
    EXPECT_EQ(faces.log.size(), rendered);
    large->release();
    pool.unloadFont("large");
    app->graphics.Reset();
}

// Cells of 1,024 pixels with their border: 256 of them fill the largest
// atlas exactly, and that text is drawn; one more character is refused.
TEST_F(TextObject, ATextJustWithinTheLargestAtlasIsDrawn)
{
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
    auto* font = new OstrelTest::FixedFont(1020, 1020);
    pool.setFont("large", font);
    font->release();
    CText* large = new CText("large", 640, 360);
    large->fontPool = &pool;
    large->rubyFontName = "ruby";
    core.graphics.calls.clear();
    ASSERT_EQ(large->create(Ideographs(256)), 0);
    EXPECT_EQ(large->records.size(), 256u);
    EXPECT_NE(std::find(core.graphics.calls.begin(), core.graphics.calls.end(), "CreateRenderTarget 16384x16384 2"),
              core.graphics.calls.end());
    // A new text's atlas holds its own glyphs only, not the old text's.
    ASSERT_EQ(large->create(Ideographs(256, 0x5000)), 0);
    EXPECT_EQ(large->records.size(), 256u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(large->create(Ideographs(257)), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("257 new characters"), std::string::npos);
    EXPECT_TRUE(large->records.empty());
    large->release();
    pool.unloadFont("large");
    app->graphics.Reset();
}

TEST_F(TextObject, CreatePrintAndClear)
{
    // A missing font leaves nothing, not even the text.
    text->fontName = "absent";
    EXPECT_EQ(text->create("あい"), -1);
    EXPECT_TRUE(text->text.empty());
    EXPECT_TRUE(text->records.empty());
    text->setField(100, 100, 0);
    EXPECT_TRUE(text->records.empty());

    text->fontName = "text";
    EXPECT_EQ(text->create(""), -1);
    EXPECT_EQ(text->print(""), -1);
    // Bad markup stays stored, without records.
    EXPECT_EQ(text->create("a#{b}c"), -1);
    EXPECT_EQ(text->text, "a#{b}c");
    EXPECT_TRUE(text->records.empty());

    // print on an empty object is create.
    text->clear();
    ASSERT_EQ(text->print("ab"), 0);
    EXPECT_EQ(text->text, "ab");
    ASSERT_EQ(text->characters.size(), 2u);
    EXPECT_EQ(text->characters[1]->pos.x, 16.0f);

    // print in the middle of a line adds its pitch before the layout's own.
    text->setPitchSpace(0, 3);
    EXPECT_EQ(text->characters[1]->pos.x, 19.0f) << "re-laid with the new pitch";
    ASSERT_EQ(text->print("c"), 0);
    EXPECT_EQ(text->text, "abc");
    EXPECT_EQ(text->characters[2]->pos.x, 19.0f + 16.0f + 3.0f + 3.0f);

    // The first create after clear starts one pitch in; re-laying puts it at 0.
    text->clear();
    ASSERT_EQ(text->create("a"), 0);
    EXPECT_EQ(text->characters[0]->pos.x, 3.0f);
    text->setRowSpace(0);
    EXPECT_EQ(text->characters[0]->pos.x, 0.0f);

    for (int index : {-1, 1}) EXPECT_EQ(rectOfCharacter(index), (std::array<float, 4>{0, 0, 0, 0})) << index;
    text->clear();
    EXPECT_TRUE(text->text.empty());
    EXPECT_TRUE(text->records.empty());
    EXPECT_EQ(text->typingTween.active, 0);
}

// The typing alpha a record was last drawn with, at each frame.
TEST_F(TextObject, TypingRevealsCharactersOverTime)
{
    struct Case {
        const char* name;
        float speed;
        const char* text;
        uint32_t typedAt;  // first frame end (ms after create) at which the last record is fully typed
    };
    const Case cases[] = {
        {"OneCharacterAtTheDefaultSpeed", 0.29511747f, "a", 80},  // 72 ms, seen at the next 16-ms frame
        {"TenCharacters", 0.29511747f, "abcdefghij", 208},        // 194 ms
        {"SpeedZeroShowsAllAtOnce", 0.0f, "abc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        text->setTypingSpeed(c.speed);
        ASSERT_EQ(text->create(c.text), 0);
        firstFrame();
        uint32_t elapsed = 0;
        while (text->records.back().typedAlpha < 255.0f && elapsed < 2000) {
            frame();
            elapsed += 16;
        }
        EXPECT_EQ(elapsed, c.typedAt);
        EXPECT_EQ(text->allShown, 1) << "the build after the typing ends shows everything";
    }
}

TEST_F(TextObject, PrintAfterPushAllAndSpeedChangeMidway)
{
    ASSERT_EQ(text->create("ab"), 0);
    firstFrame();
    frame();
    text->pushAll();
    frame();
    ASSERT_EQ(text->print("cd"), 0);
    EXPECT_EQ(text->records[0].typingDelay, 255.0f) << "shown records stay shown";
    EXPECT_EQ(text->records[2].typingDelay, 0.0f) << "the first new character starts with the typing";
    EXPECT_EQ(text->records[3].typingDelay, -48.0f);
    EXPECT_EQ(text->typingTween.dst, 255.0f + 48.0f);
    firstFrame();
    EXPECT_EQ(text->records[0].typedAlpha, 255.0f);
    EXPECT_LT(text->records[2].typedAlpha, 255.0f);

    // Halfway through, a slower speed keeps the fraction reached.
    const float half = text->typingTween.actionTime / 2.0f;
    text->setTypingTimer(half);
    const float before = text->typingTween.now;
    text->setTypingSpeed(1.0f);
    EXPECT_EQ(text->typingTween.actionTime, static_cast<float>(static_cast<uint32_t>(16.0f / 5.3125f * 303.0f + 0.5f)));
    EXPECT_NEAR(text->typingTween.timer / text->typingTween.actionTime, 0.5f, 0.01f);
    EXPECT_NEAR(text->typingTween.now, before, 2.0f);
}

TEST_F(TextObject, RecordEffectsReachTheQuadsAndRectangles)
{
    text->setTypingSpeed(0.0f);
    ASSERT_EQ(text->create("abc"), 0);
    firstFrame();
    ASSERT_EQ(text->drawnCount, 3);
    EXPECT_EQ(text->characterRects[1], (std::array<float, 4>{16, 0, 16, 16}));
    EXPECT_EQ(std::vector<float>(text->bounds, text->bounds + 4), (std::vector<float>{0, 0, 48, 16}));

    struct Case {
        const char* name;
        void (*apply)(CText&);
        std::array<float, 4> drawn;  // screen rectangle of character 1
        std::array<float, 4> rect;   // getCharacterRect(1)
    };
    const Case cases[] = {
        {"Unchanged", [](CText&) {}, {16, 0, 16, 16}, {16, 0, 16, 16}},
        {"MoveRecord", [](CText& t) { t.moveRecord(false, 1, 10, 20, 0, 0); }, {26, 20, 16, 16}, {26, 20, 16, 16}},
        {"ScaleRecordAboutItsCentre", [](CText& t) { t.scaleRecord(false, 1, 2.0f, 2.0f, 0, 0); },
         {8, -8, 32, 32}, {16, 0, 32, 32}},
        {"MoveObject", [](CText& t) { t.moveTween.setAction({5, 7}, {5, 7}, 0, 0); }, {21, 7, 16, 16}, {21, 7, 16, 16}},
        {"IndexPastTheEndDoesNothing", [](CText& t) { t.moveRecord(false, 3, 10, 0, 0, 0); }, {16, 0, 16, 16},
         {16, 0, 16, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(text->create("abc"), 0);
        firstFrame();
        c.apply(*text);
        frame();
        ASSERT_EQ(text->drawnCount, 3);
        const auto& drawn = text->characterRects[1];
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(drawn[k], c.drawn[k], 0.01f) << k;
        EXPECT_EQ(rectOfCharacter(1), c.rect);
        text->moveTween.setAction({0, 0}, {0, 0}, 0, 0);
    }

    // A faded-out record is not drawn.
    ASSERT_EQ(text->create("abc"), 0);
    firstFrame();
    text->fadeRecord(false, 0, 0.0f, 0, 0);
    frame();
    EXPECT_EQ(text->drawnCount, 2);
    EXPECT_EQ(text->records[0].drawIndex, -1);
}

TEST_F(TextObject, ColoursOfRecordsAndOfTheText)
{
    text->setTypingSpeed(0.0f);
    ASSERT_EQ(text->create("abc"), 0);
    firstFrame();
    text->setRecordColor(false, 1, -1, 1.0f, 0.0f, 0.0f, 0, 0);
    text->setRecordColor(false, 2, 7, 1.0f, 0.0f, 0.0f, 0, 0);
    text->setFontColor(0, 0.0f, 1.0f, 0.0f, 0, 0);
    text->setFontColor(4, 0.0f, 0.0f, 1.0f, 0, 0);
    frame();
    EXPECT_EQ(text->records[0].quad.colors[0], 0xFF00FF00u) << "the text colour of the first corner";
    EXPECT_EQ(text->records[0].quad.colors[1], 0xFFFFFFFFu);
    for (uint32_t colour : text->records[1].quad.colors) EXPECT_EQ(colour, 0xFF0000FFu) << "red at once";
    EXPECT_EQ(text->records[2].ownColor, 1) << "corner 7 still switches to own colours";
    for (uint32_t colour : text->records[2].quad.colors) EXPECT_EQ(colour, 0xFFFFFFFFu);

    // A running shadow colour changes its bytes frame by frame.
    text->setShadowColor(-1, 1.0f, 1.0f, 1.0f, 500, 0);
    frame();
    const uint32_t early = text->shadowColors[0];
    frame(100);
    EXPECT_GT(text->shadowColors[0] & 0xFF, early & 0xFF);
    EXPECT_LT(text->shadowColors[0] & 0xFF, 0xFFu);
    EXPECT_EQ(text->getBatchKey().substr(0, 14), "CText:0_0_0_1_");
}

TEST_F(TextObject, BatchAreaIsTheUnionOfTheMembers)
{
    // The shadow's filter sprite, made when the text takes its target.
    app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
    core.graphics.sprite2D = &shadowSprite;
    text->setRenderTarget(nullptr);
    ASSERT_EQ(text->getShadowSprite(), &shadowSprite);
    CText* other = new CText("text", 640, 360);
    other->fontPool = &pool;
    other->rubyFontName = "ruby";
    EXPECT_EQ(text->isBatchable(), 0);
    EXPECT_EQ(text->getBatchKey(), "CText:0_0_0_1_FF000000");
    text->setShadow(9, -3, 0.5f, 1.0f);
    other->setShadow(2, 1, 0.5f, 1.0f);
    EXPECT_EQ(text->shadowOffsets, (std::vector<Zelta::Vector2D>{{-3.0f, 3.0f}}));
    EXPECT_EQ(text->isBatchable(), 1);

    std::vector<uint8_t> batch;
    text->beginBatch(batch);
    ASSERT_EQ(batch.size(), 16u);
    const auto area = [&] {
        std::array<float, 4> out{};
        std::memcpy(out.data(), batch.data(), 16);
        return out;
    };
    EXPECT_EQ(area(), (std::array<float, 4>{FLT_MAX, FLT_MAX, 0, 0}));
    text->flushBatch(batch);
    EXPECT_EQ(batch.size(), 16u) << "nothing added, nothing flushed";

    text->setTypingSpeed(0.0f);
    other->setTypingSpeed(0.0f);
    ASSERT_EQ(text->create("ab"), 0);
    ASSERT_EQ(other->create("abc"), 0);
    other->moveTween.setAction({100, 50}, {100, 50}, 0, 0);
    for (CText* t : {text, other}) {
        t->updateTransform();
        t->prepareDraw();
    }
    text->addToBatch(batch);
    other->addToBatch(batch);
    EXPECT_EQ(area(), (std::array<float, 4>{0, 0, 148, 66}));
    text->flushBatch(batch);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(shadowSprite.filterSourceRect, (std::array<float, 4>{-8, -8, 164, 82}))
        << "the shadow is filtered over the area and 8 pixels around it";
    other->release();
}

}  // namespace
