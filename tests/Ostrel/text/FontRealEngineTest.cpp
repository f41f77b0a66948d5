// Fonts on the real engine, offscreen: a bitmap font from a package made at
// test time, and a system font rasterised by the engine's font renderer
// from a font of the system's packages into its cache row.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "FakeScriptHost.h"
#include "Zelta/Texture.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "qvtpack/PackageWriter.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "sprite/SpriteRenderTarget.h"
#include "support/GLBufferTraffic.h"
#include "support/TestEnvironment.h"
#include "text/Font.h"
#include "text/SQText.h"
#include "text/Text.h"
#include "text/TextEnglish.h"
#include "text/TextVertical.h"
#include "Zelta/Graphics.h"
#include "text/TextTypesetter.h"

namespace {

using Ostrel::CApp;

class FontRealEngine : public testing::Test {
protected:
    // "VL Gothic" (Debian fonts-vlgothic) under each pool name at its size.
    static void LoadGothic(std::initializer_list<std::pair<const char*, int>> fonts)
    {
        for (auto [name, size] : fonts) {
            Ostrel::SSystemFontDesc desc;
            desc.name = name;
            desc.system_font_name = "VL Gothic";
            desc.size = size;
            desc.charset = 10;
            ASSERT_EQ(CApp::instance->fontPool->loadSystemFont(desc), 0) << name;
        }
    }
    // One frame of the text (batch and draw) into a blue render target of
    // the screen's size; its pixels, R, G, B, A rows.
    static std::vector<uint8_t> DrawOnBlue(Ostrel::CText& text, int width, int height)
    {
        Zelta::IGraphics* device = CApp::instance->graphics.Get();
        CApp::instance->fontPool->flushGlyphs();
        text.updateTransform();
        text.prepareDraw();
        Zelta::Ref<Zelta::ITexture> target =
            Zelta::Ref<Zelta::ITexture>::Adopt(device->CreateRenderTarget(width, height, 2, 0, 0, 0));
        std::vector<uint8_t> out;
        if (!target.Get()) return out;
        const unsigned char blue[4] = {0, 0, 255, 255};
        device->FillTexture(target.Get(), blue);
        Zelta::ITexture* screen = device->GetRenderTarget(0);
        device->SetRenderTarget(target.Get());
        std::vector<uint8_t> batch;
        text.beginBatch(batch);
        text.addToBatch(batch);
        text.flushBatch(batch);
        text.draw();
        device->SetRenderTarget(screen);
        if (target->Lock(6, 0) != 0) return out;
        const auto* pixels = static_cast<const uint8_t*>(target->GetPixels());
        for (int y = 0; y < height; ++y)
            out.insert(out.end(), pixels + y * target->GetPitch(), pixels + y * target->GetPitch() + width * 4);
        target->Unlock();
        return out;
    }

    // Script objects held as a script holds them, and let go before the
    // application ends.
    struct LetGo {
        void operator()(Ostrel::CObject* object) const { object->release(); }
    };
    template <class T>
    using Held = std::unique_ptr<T, LetGo>;

    // The application at 320x180 running its main task for a fake script
    // host, with "gothic" at 32 and "ruby" at 14.
    static void StartScriptApplication()
    {
        ASSERT_EQ(Ostrel::createApplication(320, 180, "Text", nullptr, nullptr), 0);
        CApp::instance->squirrel.reset(new OstrelTest::FakeScriptHost());
        ASSERT_EQ(CApp::instance->pushTask("MAIN"), 0);
        LoadGothic({{"gothic", 32}, {"ruby", 14}});
    }
    // A script text of the body's characters (four by default) in those
    // fonts, typed out at once; null when it could not be made.
    static Held<Ostrel::Squirrel::SQText> MakeScriptText(const char* name, const std::string& body = "漢字の本")
    {
        Held<Ostrel::Squirrel::SQText> text(new Ostrel::Squirrel::SQText(name));
        if (text->initialize(0) != 0) return nullptr;
        text->setFont("gothic");
        text->setRubyFont("ruby");
        text->getText()->setTypingSpeed(0.0f);
        const auto characters = static_cast<size_t>(
            std::count_if(body.begin(), body.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
        if (text->create(body.c_str()) != 0 || text->getText()->characters.size() != characters) return nullptr;
        return text;
    }

    void TearDown() override
    {
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        Ostrel::pendingMounts.clear();
    }
};

TEST_F(FontRealEngine, BitmapAndSystemFontsGiveDrawnGlyphs)
{
    std::ifstream in(TEST_PAGE_IMAGE, std::ios::binary);
    std::vector<uint8_t> page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty());
    const std::vector<uint8_t> table = {'a', 0, 4, 3, 1, 0, 2, 0, 0};
    const std::string folder = ZeltaTest::MakeTempDir("font_real");
    QvtPack::WriteOptions options;
    ASSERT_TRUE(QvtPack::ParseKey(std::string(64, 'e'), options.key));
    const std::string package = folder + "/fonts.qvt";
    ASSERT_TRUE(QvtPack::WritePackage(package, {{"fonts/F.bin", table, false}, {"fonts/F0.png", page, false}},
                                      options, nullptr));
    const unsigned keyLength = 32;
    Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Fonts", nullptr, nullptr), 0);
    Ostrel::CFontPool* pool = CApp::instance->fontPool;
    ASSERT_NE(pool, nullptr);

    ASSERT_EQ(pool->loadBitmapFont("F", "fonts", 0), 0);
    Ostrel::SFontGlyph bitmap = pool->find("F")->getGlyph('a', 0);
    EXPECT_NE(bitmap.texture, nullptr);
    EXPECT_EQ(bitmap.x, 1);
    EXPECT_EQ(bitmap.y, 2);
    EXPECT_EQ(bitmap.width, 4);
    EXPECT_EQ(bitmap.height, 3);
    EXPECT_EQ(pool->loadBitmapFont("G", "fonts", 0), -1);

    Ostrel::SSystemFontDesc desc;
    desc.name = "gothic";
    desc.system_font_name = "VL Gothic";
    desc.size = 24;
    desc.charset = 10;
    ASSERT_EQ(pool->loadSystemFont(desc), 0);
    Ostrel::CFont* font = pool->find("gothic");
    int32_t cellWidth = 0, cellHeight = 0;
    font->getCellSize(cellWidth, cellHeight);
    ASSERT_GT(cellWidth, 0);
    ASSERT_GT(cellHeight, 0);
    Ostrel::SFontGlyph glyph = font->getGlyph(0x6F22, 0);  // 漢
    ASSERT_NE(glyph.texture, nullptr);
    EXPECT_EQ(glyph.x, 8);
    EXPECT_EQ(glyph.y, 8);
    EXPECT_GT(glyph.width, 0);
    pool->flushGlyphs();

    // The glyph is white with coverage as alpha inside its cell; the
    // border around the cell stays clear.
    ASSERT_GE(glyph.texture->Lock(6, 0), 0);
    const auto* pixels = static_cast<const uint8_t*>(glyph.texture->GetPixels());
    ASSERT_NE(pixels, nullptr);
    const int pitch = glyph.texture->GetPitch();
    int covered = 0, border = 0;
    for (int y = 0; y < cellHeight + 16; ++y)
        for (int x = 0; x < glyph.x + glyph.width + 8; ++x) {
            const uint8_t* p = pixels + y * pitch + x * 4;
            const bool inside = x >= glyph.x && x < glyph.x + glyph.width && y >= 8 && y < 8 + cellHeight;
            if (p[3] == 0) continue;
            if (inside) {
                ++covered;
                EXPECT_EQ(p[0] & p[1] & p[2], 0xFF) << "glyphs are white";
            } else {
                ++border;
            }
        }
    glyph.texture->Unlock();
    EXPECT_GT(covered, cellHeight) << "the character was drawn";
    EXPECT_EQ(border, 0);
}

// Large glyphs of many distinct characters fill the system font's bounded
// cache: it lets the rows asked for least recently go. A text drawn before
// keeps the rows it copied from and redraws its atlas from them; a new text
// of the same characters has them rasterised again; both draw as before.
TEST_F(FontRealEngine, TextsDrawTheSameAfterTheGlyphCacheLetTheirRowsGo)
{
    ASSERT_EQ(Ostrel::createApplication(400, 420, "Text", nullptr, nullptr), 0);
    LoadGothic({{"large", 160}, {"ruby", 14}});
    auto* font = dynamic_cast<Ostrel::CSystemFont*>(CApp::instance->fontPool->find("large"));
    ASSERT_NE(font, nullptr);
    const auto make = [] {
        auto* text = new Ostrel::CText("large", 400, 420);
        text->rubyFontName = "ruby";
        text->setTypingSpeed(0.0f);
        text->setField(400, 420, 0);
        return text;
    };
    Ostrel::CText* first = make();
    ASSERT_EQ(first->create("漢字"), 0);
    const std::vector<uint8_t> before = DrawOnBlue(*first, 400, 420);
    ASSERT_EQ(before.size(), 400u * 420u * 4u);
    ASSERT_GT(std::count(before.begin(), before.end(), uint8_t{255}), 400 * 420 + 1000) << "white glyph pixels";

    // New glyphs, eight a frame, until the cache lets the text's go.
    uint32_t asked = 0;
    while (font->cachedGlyphCount() >= asked + 2 && asked < 4000) {
        for (int k = 0; k < 8; ++k) font->getGlyph(0x4E00 + asked++, 0);
        CApp::instance->fontPool->flushGlyphs();
        ASSERT_LE(font->cacheBytes(), Ostrel::CSystemFont::kCacheBytes);
    }
    ASSERT_LT(asked, 4000u) << "the cache never let a glyph go";

    first->atlasDirty = 1;
    EXPECT_EQ(DrawOnBlue(*first, 400, 420), before) << "the atlas redrawn from the rows the text holds";
    Ostrel::CText* second = make();
    ASSERT_EQ(second->create("漢字"), 0);
    EXPECT_EQ(DrawOnBlue(*second, 400, 420), before) << "the glyphs rasterised again";

    // Appending packs the old records again, whose rows only the text holds.
    ASSERT_EQ(first->print("字"), 0);
    first->pushAll();
    const std::vector<uint8_t> appended = DrawOnBlue(*first, 400, 420);
    EXPECT_GT(std::count(appended.begin(), appended.end(), uint8_t{255}),
              std::count(before.begin(), before.end(), uint8_t{255}) + 1000)
        << "the character appended";
    first->release();
    second->release();
}

// A font loaded again under its name at another size is a new face: what a
// text prints afterwards comes from the new face's glyphs, never from the
// cells the text made for the same characters of the old one. Each printed
// character matches, pixel for pixel, the same character of a fresh text
// in the new face.
TEST_F(FontRealEngine, CharactersPrintedAfterTheirFontIsLoadedAgainComeFromTheNewFace)
{
    ASSERT_EQ(Ostrel::createApplication(400, 420, "Text", nullptr, nullptr), 0);
    LoadGothic({{"a", 160}, {"ruby", 14}});
    const auto make = [] {
        auto* text = new Ostrel::CText("a", 400, 420);
        text->rubyFontName = "ruby";
        text->setTypingSpeed(0.0f);
        text->setField(400, 420, 0);
        return text;
    };
    Ostrel::CText* text = make();
    ASSERT_EQ(text->create("漢字"), 0);
    ASSERT_FALSE(DrawOnBlue(*text, 400, 420).empty());

    LoadGothic({{"a", 48}});
    ASSERT_EQ(text->print("漢字永"), 0);
    text->pushAll();
    ASSERT_EQ(text->characters.size(), 5u);
    const std::vector<uint8_t> printed = DrawOnBlue(*text, 400, 420);
    Ostrel::CText* fresh = make();
    ASSERT_EQ(fresh->create("漢字永"), 0);
    ASSERT_EQ(fresh->characters.size(), 3u);
    const std::vector<uint8_t> expected = DrawOnBlue(*fresh, 400, 420);
    ASSERT_EQ(printed.size(), 400u * 420u * 4u);
    ASSERT_EQ(expected.size(), printed.size());

    // The cell of each character, where each text placed it.
    const auto crop = [](const std::vector<uint8_t>& image, const Ostrel::STextCharacter& r) {
        std::vector<uint8_t> out;
        const int x0 = static_cast<int>(r.pos.x), y0 = static_cast<int>(r.pos.y);
        for (int y = y0; y < y0 + r.height; ++y)
            for (int x = x0; x < x0 + r.width; ++x)
                for (int c = 0; c < 4; ++c)
                    out.push_back(x >= 0 && y >= 0 && x < 400 && y < 420 ? image[(size_t(y) * 400 + x) * 4 + c] : 0);
        return out;
    };
    for (size_t k = 0; k < 3; ++k) {
        const Ostrel::STextCharacter& got = *text->characters[2 + k];
        const Ostrel::STextCharacter& want = *fresh->characters[k];
        SCOPED_TRACE(k);
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        const std::vector<uint8_t> a = crop(printed, got), b = crop(expected, want);
        int differing = 0, lit = 0;
        for (size_t i = 0; i < a.size(); i += 4) {
            differing += std::memcmp(&a[i], &b[i], 4) != 0;
            lit += b[i] > 200;
        }
        EXPECT_EQ(differing, 0) << "pixels of the printed character unlike the fresh text's";
        EXPECT_GT(lit, 50) << "the character is drawn";
    }
    text->release();
    fresh->release();
}

// A line of Japanese text with ruby and a drop shadow, drawn through the
// batch into a render target on llvmpipe: white glyph pixels on the base line
// and above it for the ruby, and the black shadow 3 pixels right and down.
TEST_F(FontRealEngine, TextWithRubyAndShadowDraws)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Text", nullptr, nullptr), 0);
    LoadGothic({{"gothic", 32}, {"ruby", 14}});
    auto* text = new Ostrel::CText("gothic", 320, 180);
    text->rubyFontName = "ruby";
    text->setTypingSpeed(0.0f);
    ASSERT_EQ(text->create("#{かんじ}漢字#の本"), 0);
    ASSERT_EQ(text->characters.size(), 4u);
    ASSERT_EQ(text->rubies.size(), 3u);
    text->moveTween.setAction({40.0f, 60.0f}, {40.0f, 60.0f}, 0, 0);
    text->setShadow(10, 3, 1.0f, 1.0f);
    const std::vector<uint8_t> image = DrawOnBlue(*text, 320, 180);
    ASSERT_EQ(image.size(), 320u * 180u * 4u);
    const auto at = [&](int x, int y) { return image.data() + (y * 320 + x) * 4; };
    const auto white = [&](int x, int y) { return at(x, y)[0] > 200 && at(x, y)[1] > 200 && at(x, y)[2] > 200; };
    const auto shadowed = [&](int x, int y) { return at(x, y)[2] < 128 && at(x, y)[0] < 64; };
    const float* rect = text->bounds;
    int base = 0, ruby = 0, shadow = 0, shadowBehindGlyph = 0, stray = 0;
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool inside = x >= rect[0] - 1 && x < rect[0] + rect[2] + 4 && y >= rect[1] - 1 && y < rect[1] + rect[3] + 4;
            if (!inside) {
                stray += at(x, y)[2] != 255 || at(x, y)[0] != 0;
                continue;
            }
            // The ruby overlaps the empty top rows of the base cells.
            if (white(x, y)) (y >= 64 ? base : ruby) += 1;
            if (shadowed(x, y)) {
                ++shadow;
                shadowBehindGlyph += x >= 3 && y >= 3 && white(x - 3, y - 3);
            }
        }
    EXPECT_GT(base, 200) << "the four characters";
    EXPECT_GT(ruby, 10) << "the reading above them (without it: none)";
    EXPECT_GT(shadow, 100);
    EXPECT_GT(shadowBehindGlyph, shadow / 2) << "the shadow lies 3 pixels right and down of the glyphs";
    EXPECT_EQ(stray, 0) << "nothing is drawn outside the text";
    text->release();
}

// Every text draws the same whatever its fonts drew before: each layout
// and style, drawn with fonts that drew the same letters in the other style
// first (upright before italic, italic before upright) and filled rows with
// other letters, matches pixel for pixel the same text drawn with fresh
// fonts of the same face and sizes.
TEST_F(FontRealEngine, TextsDrawTheSameWhateverTheirFontsDrewBefore)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Text", nullptr, nullptr), 0);
    const char* const upright = "#{ab}漢字#ab本";
    const char* const italic = "<I>#{ab}漢字#ab本</I>";
    const auto make = [](int type, const std::string& font) {
        Ostrel::CText* text = type == 1   ? new Ostrel::CTextEnglish("", 320, 180)
                              : type == 2 ? new Ostrel::CTextVertical("", 320, 180)
                                          : new Ostrel::CText("", 320, 180);
        text->fontName = font;
        text->rubyFontName = font + "-ruby";
        text->setTypingSpeed(0.0f);
        text->setField(200, 160, 0);
        text->moveTween.setAction({40.0f, 10.0f}, {40.0f, 10.0f}, 0, 0);
        return text;
    };
    int fonts = 0;
    for (int type = 0; type < 3; ++type) {
        for (const bool slanted : {false, true}) {
            SCOPED_TRACE("layout " + std::to_string(type) + (slanted ? " italic" : " upright"));
            const std::string used = "used" + std::to_string(fonts), fresh = "fresh" + std::to_string(fonts);
            ++fonts;
            LoadGothic({{used.c_str(), 24}, {(used + "-ruby").c_str(), 12},
                        {fresh.c_str(), 24}, {(fresh + "-ruby").c_str(), 12}});
            // The used fonts drew the text's letters in the other style, then
            // enough others to fill their rows: the text's own glyphs are
            // drawn into rows of their own.
            for (const std::string& name : {used, used + "-ruby"}) {
                Ostrel::CFont* font = CApp::instance->fontPool->find(name);
                ASSERT_NE(font, nullptr);
                for (uint32_t code : {uint32_t{'a'}, uint32_t{'b'}, uint32_t{0x6F22}, uint32_t{0x5B57}, uint32_t{0x672C}})
                    font->getGlyph(code, slanted ? 0 : 1);
                for (uint32_t code = 0x4E00; code < 0x4E00 + 80; ++code) font->getGlyph(code, slanted ? 0 : 1);
            }
            CApp::instance->fontPool->flushGlyphs();
            Ostrel::CText* warm = make(type, used);
            Ostrel::CText* cold = make(type, fresh);
            ASSERT_EQ(warm->create(slanted ? italic : upright), 0);
            ASSERT_EQ(cold->create(slanted ? italic : upright), 0);
            // The English layout draws no ruby.
            EXPECT_EQ(warm->rubies.empty(), type == 1);
            const std::vector<uint8_t> drawn = DrawOnBlue(*warm, 320, 180);
            const std::vector<uint8_t> wanted = DrawOnBlue(*cold, 320, 180);
            ASSERT_EQ(drawn.size(), wanted.size());
            ASSERT_GT(std::count(wanted.begin(), wanted.end(), uint8_t{255}), 320 * 180 * 2 + 200) << "glyphs drawn";
            size_t differ = 0;
            for (size_t i = 0; i < drawn.size(); i += 4) differ += std::memcmp(&drawn[i], &wanted[i], 4) != 0;
            EXPECT_EQ(differ, 0u) << "pixels that differ from the fresh fonts' text";
            for (Ostrel::CText* text : {warm, cold}) text->release();
        }
    }
}

// An English paragraph wraps between words inside its field; a vertical
// one starts its first column at the field's right edge and continues to
// its left. Drawn on llvmpipe, white glyph pixels fall inside the field.
TEST_F(FontRealEngine, EnglishAndVerticalParagraphsDraw)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Text", nullptr, nullptr), 0);
    LoadGothic({{"gothic", 20}, {"ruby", 10}});
    struct Case {
        int type;
        const char* text;
        int fieldWidth, fieldHeight;
    };
    const Case cases[] = {
        {1, "The lighthouse keeps its light on the water all night.", 200, 160},
        {2, "夜の港に古い灯台がひとつ立っていた。", 200, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Ostrel::CText* text = c.type == 1 ? static_cast<Ostrel::CText*>(new Ostrel::CTextEnglish("", 320, 180))
                                          : new Ostrel::CTextVertical("", 320, 180);
        text->fontName = "gothic";
        text->rubyFontName = "ruby";
        text->setTypingSpeed(0.0f);
        text->setField(c.fieldWidth, c.fieldHeight, 0);
        ASSERT_EQ(text->create(c.text), 0);
        EXPECT_GT(text->lineCount, 1) << "more than one line or column";
        const std::vector<uint8_t> image = DrawOnBlue(*text, 320, 180);
        ASSERT_EQ(image.size(), 320u * 180u * 4u);
        int inside = 0, outside = 0, nearRightEdge = 0;
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x) {
                const uint8_t* p = image.data() + (y * 320 + x) * 4;
                if (!(p[0] > 200 && p[1] > 200)) continue;
                // Closing marks may hang below the end of a column.
                const bool inField = x < c.fieldWidth + 2 && (c.type == 2 || y < c.fieldHeight + 2);
                (inField ? inside : outside) += 1;
                nearRightEdge += inField && x >= c.fieldWidth - 24;
            }
        EXPECT_GT(inside, 300);
        EXPECT_EQ(outside, 0) << "the lines stay inside the field";
        if (c.type == 2) {
            EXPECT_GT(nearRightEdge, 50) << "the first column stands at the right edge";
        }
        text->release();
    }
}

}  // namespace

// The typesetter on the engine's own renderers: a line of text with a drop
// shadow becomes a texture of its measured size plus margins, with opaque
// glyph pixels inside the margins and none in them, handed to the driver
// once.
TEST_F(FontRealEngine, TypesetTextureHoldsTheGlyphs)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Text", nullptr, nullptr), 0);
    Ostrel::CTextTyping typing;
    const int area[4] = {6, 6, 512, 512};
    typing.initialize(0, 0, 0, area);
    typing.resetPen();
    typing.shadowType = 10;
    typing.shadowOffsetX = typing.shadowOffsetY = 2;
    ASSERT_EQ(typing.typeset(CApp::instance->fontManager.Get(), 32, 14, 400, 0, "VL Gothic", "漢字の本"), 0);
    ASSERT_EQ(typing.glyphs.size(), 4u);
    const ZeltaTest::GLBufferTraffic traffic;
    const ZeltaTest::GLBufferTraffic::Counts before = ZeltaTest::GLBufferTraffic::Now();
    Zelta::Ref<Zelta::ITexture> texture =
        Zelta::Ref<Zelta::ITexture>::Adopt(typing.createTexture(CApp::instance->graphics.Get()));
    ASSERT_TRUE(texture.Get());
    const ZeltaTest::GLBufferTraffic::Counts sent = ZeltaTest::GLBufferTraffic::Now() - before;
    EXPECT_EQ(sent.pictures, 1u);
    EXPECT_EQ(sent.pictureBytes, 4ull * static_cast<unsigned>(texture->GetTextureSize()[0]) *
                                     static_cast<unsigned>(texture->GetTextureSize()[1]));
    const int w = typing.extentX, h = typing.extentY;
    EXPECT_GT(w, 4 * 24 + 12);
    EXPECT_GT(h, 32 + 12);
    ASSERT_EQ(texture->Lock(6, 0), 0);
    const auto* pixels = static_cast<const uint32_t*>(texture->GetPixels());
    ASSERT_TRUE(pixels);
    const int pitch = texture->GetPitch() / 4;
    int glyph = 0, shadow = 0, inMargin = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t px = pixels[y * pitch + x];
            if (px >> 24 == 0) continue;
            if (x < 6 || y < 6) ++inMargin;
            ((px & 0xFFFFFFu) == 0xFFFFFFu ? glyph : shadow) += 1;
        }
    texture->Unlock();
    EXPECT_GT(glyph, 200) << "white glyph pixels";
    EXPECT_GT(shadow, 50) << "the black shadow around them";
    EXPECT_EQ(inMargin, 0) << "nothing above or left of the margins";
}

namespace {

// Lit (non-black) pixels of a texture's top-left width x height, read back
// through a copy so that the screen target can be read as well.
int LitPixels(Zelta::IGraphics* device, Zelta::ITexture* texture, int width, int height)
{
    auto copy = Zelta::Ref<Zelta::ITexture>::Adopt(device->CreateRenderTarget(width, height, 2, 0, 0, 0));
    if (!copy || device->CopyTexture(texture, copy.Get(), 0) != 0 || copy->Lock(6, 0) != 0) return -1;
    int lit = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = static_cast<const uint8_t*>(copy->GetPixels()) + y * copy->GetPitch();
        for (int x = 0; x < width; ++x) lit += row[x * 4] > 128 || row[x * 4 + 1] > 128 || row[x * 4 + 2] > 128;
    }
    copy->Unlock();
    return lit;
}

// A script text set onto a render-target layer draws into the layer's
// surface in the task's pass over render targets, and not onto the screen:
// the layer is faded out, so nothing of the text may reach the screen.
TEST_F(FontRealEngine, ScriptTextSetOntoALayerDrawsIntoItsSurface)
{
    ASSERT_NO_FATAL_FAILURE(StartScriptApplication());
    CApp* app = CApp::instance;
    // The text is let go first.
    Held<Ostrel::Squirrel::SQSpriteRenderTarget> heldLayer(new Ostrel::Squirrel::SQSpriteRenderTarget("layer"));
    auto* layer = heldLayer.get();
    ASSERT_EQ(layer->create(320, 180, 0), 0);
    layer->fade(0.0f, 0, 0);
    Held<Ostrel::Squirrel::SQText> heldText = MakeScriptText("t");
    ASSERT_TRUE(heldText);
    auto* text = heldText.get();
    text->setSurface("layer");
    ASSERT_EQ(text->getRenderTarget(), layer->getSurface());

    // Two frames in the main loop's order: the glyphs the first one asks for
    // are in the cache for the second.
    for (int frame = 0; frame < 2; ++frame) {
        app->fontPool->flushGlyphs();
        app->render();
    }
    Zelta::IGraphics* device = app->graphics.Get();
    EXPECT_GT(LitPixels(device, layer->getSurface()->getTexture(), 320, 180), 200) << "the glyphs in the layer";
    EXPECT_EQ(LitPixels(device, device->GetScreenTarget(), 320, 180), 0) << "nothing on the screen";
}

// A script text that stands hands the driver nothing a frame once it is
// drawn, whatever its length: 600 and 2,000 characters, above the most a
// batch streams (585 quads).
TEST_F(FontRealEngine, AStandingScriptTextHandsTheDriverNothingAFrame)
{
    ASSERT_NO_FATAL_FAILURE(StartScriptApplication());
    CApp* app = CApp::instance;
    const ZeltaTest::GLBufferTraffic traffic;
    const auto frame = [app] {
        const ZeltaTest::GLBufferTraffic::Counts before = ZeltaTest::GLBufferTraffic::Now();
        app->fontPool->flushGlyphs();
        app->render();
        return ZeltaTest::GLBufferTraffic::Now() - before;
    };
    const char* const kCharacters[] = {"漢", "字", "の", "本", "あ"};
    for (const size_t length : {600u, 2000u}) {
        SCOPED_TRACE(length);
        std::string body;
        for (size_t i = 0; i < length; ++i) body += kCharacters[i % 5];
        Held<Ostrel::Squirrel::SQText> text = MakeScriptText("t", body);
        ASSERT_TRUE(text);
        // The first frames send the quads (a vertex holds at least a
        // position and a colour) and the glyphs.
        unsigned long long first = 0;
        for (int i = 0; i < 3; ++i) first += frame().sent;
        EXPECT_GE(first, length * 4 * 20);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(frame(), ZeltaTest::GLBufferTraffic::Counts{}) << "standing frame " << i;
    }
}

// A print of 100 new characters hands the driver, for texture pictures, one
// upload for each glyph row the characters open, the making of the rows
// and the frame that draws the text included: the bytes of those rows.
TEST_F(FontRealEngine, APrintThatOpensGlyphRowsSendsEachRowOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartScriptApplication());
    CApp* app = CApp::instance;
    const auto* font = dynamic_cast<const Ostrel::CSystemFont*>(app->fontPool->find("gothic"));
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->cacheTextureCount(), 0u);
    const ZeltaTest::GLBufferTraffic traffic;
    const ZeltaTest::GLBufferTraffic::Counts before = ZeltaTest::GLBufferTraffic::Now();
    std::string body;
    for (uint32_t c = 0x4E00; c < 0x4E00 + 100; ++c)
        body += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    Held<Ostrel::Squirrel::SQText> text = MakeScriptText("t", body);
    ASSERT_TRUE(text);
    app->fontPool->flushGlyphs();
    app->render();
    const ZeltaTest::GLBufferTraffic::Counts sent = ZeltaTest::GLBufferTraffic::Now() - before;
    ASSERT_GE(font->cacheTextureCount(), 3u);
    EXPECT_EQ(sent.pictures, font->cacheTextureCount());
    EXPECT_EQ(sent.pictureBytes, font->cacheBytes());
}

// Two shadowed texts that differ only in their shadow's opacity share one
// batch in the layer's pass: the shared shadow is drawn once, with the
// settings of the text that opened the batch (the first in render order).
TEST_F(FontRealEngine, ABatchOfShadowedTextsIsShadowedAsItsFirstText)
{
    ASSERT_NO_FATAL_FAILURE(StartScriptApplication());
    CApp* app = CApp::instance;
    Held<Ostrel::Squirrel::SQSpriteRenderTarget> heldLayer(new Ostrel::Squirrel::SQSpriteRenderTarget("layer"));
    ASSERT_EQ(heldLayer->create(320, 180, 0), 0);
    std::vector<Held<Ostrel::Squirrel::SQText>> texts;
    const float opacities[] = {1.0f, 0.25f};
    for (int i = 0; i < 2; ++i) {
        texts.push_back(MakeScriptText(i == 0 ? "t0" : "t1"));
        ASSERT_TRUE(texts.back());
        Ostrel::Squirrel::SQText* text = texts.back().get();
        const float y = 20.0f + 90.0f * static_cast<float>(i);
        text->getText()->moveTween.setAction({20.0f, y}, {20.0f, y}, 0, 0);
        text->setShadow(8, 4, opacities[i], 1.0f);
        text->setSurface("layer");
    }
    ASSERT_EQ(texts[0]->getText()->getBatchKey(), texts[1]->getText()->getBatchKey());
    for (int frame = 0; frame < 2; ++frame) {
        app->fontPool->flushGlyphs();
        app->render();
    }

    // The layer starts clear: the shadow is what is dark and not clear,
    // the first text's above row 90, the second's below.
    Zelta::IGraphics* device = app->graphics.Get();
    Zelta::ITexture* surface = heldLayer->getSurface()->getTexture();
    auto copy = Zelta::Ref<Zelta::ITexture>::Adopt(device->CreateRenderTarget(320, 180, 2, 0, 0, 0));
    ASSERT_TRUE(copy.Get());
    ASSERT_EQ(device->CopyTexture(surface, copy.Get(), 0), 0);
    ASSERT_EQ(copy->Lock(6, 0), 0);
    int shadowAlpha[2] = {0, 0};
    for (int y = 0; y < 180; ++y) {
        const auto* row = static_cast<const uint8_t*>(copy->GetPixels()) + y * copy->GetPitch();
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = row + x * 4;
            if (p[0] < 32 && p[1] < 32 && p[2] < 32) {
                int& most = shadowAlpha[y < 90 ? 0 : 1];
                most = std::max<int>(most, p[3]);
            }
        }
    }
    copy->Unlock();
    EXPECT_GE(shadowAlpha[0], 240) << "the first text's shadow, at its own opacity";
    EXPECT_GE(shadowAlpha[1], 240) << "the second text's, at the first one's opacity";
}

}  // namespace
