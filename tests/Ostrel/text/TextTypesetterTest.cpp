// The typesetter: where its line states put glyphs (line breaks with hanging
// and carried punctuation, word wrap, centring), ruby placement, and the
// pixels of the texture it makes (extent, margins, shadow, outline, columns).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "FontFakes.h"
#include "text/NGCode.h"
#include "text/TextTypesetter.h"
#include "support/RefusedThreads.h"

namespace {

using Ostrel::CTextTyping;
using OstrelTest::MemoryTexture;
using OstrelTest::TextureGraphics;

// Square cells of the font size, advancing by their width; drawing fills the
// cell (clipped to the buffer) with the colour.
class BoxRenderer final : public Zelta::IFontRenderer {
public:
    explicit BoxRenderer(int size) : m_size(size) {}
    int Release() override
    {
        if (--m_refs) return m_refs;
        delete this;
        return 0;
    }
    int AddRef() override { return ++m_refs; }
    int GetRefCount() override { return m_refs; }
    int* GetMetrics(int out[2]) override
    {
        out[0] = out[1] = m_size;
        return out;
    }
    Zelta::GlyphData* RenderGlyph(Zelta::GlyphData* out, unsigned code, int) override
    {
        *out = {};
        out->valid = 1;
        out->code = static_cast<int32_t>(code);
        out->cellWidth = out->cellHeight = m_size;
        return out;
    }
    Zelta::GlyphData* MeasureGlyph(Zelta::GlyphData* out, unsigned code, int oneBit) override
    {
        RenderGlyph(out, code, oneBit);
        out->valid = 0;
        return out;
    }
    void FreeGlyph(Zelta::GlyphData*) override {}
    int DrawGlyph(const Zelta::GlyphData*, uint32_t* pixels, int x, int y, unsigned pitch, int rows,
                  uint32_t colour) override
    {
        const int width = static_cast<int>(pitch / 4);
        for (int r = std::max(y, 0); r < std::min(y + m_size, rows); ++r)
            for (int c = std::max(x, 0); c < std::min(x + m_size, width); ++c) pixels[r * width + c] = colour;
        return 0;
    }

private:
    int m_size;
    int m_refs = 1;
};

class BoxFonts final : public OstrelTest::Counted<Zelta::IFontManager> {
public:
    int AddFontFile(const char*) override { return 0; }
    Zelta::IFontRenderer* CreateFontRenderer(const char*, int, int size, int, int, int, int) override
    {
        if (failAt >= 0 && made++ == failAt) return nullptr;
        return new BoxRenderer(size);
    }
    int GetFaceCount() override { return 0; }
    const char* GetFaceName(unsigned) override { return nullptr; }
    int failAt = -1;
    int made = 0;
};

struct TypingSetup {
    int type = 0;
    int area[4] = {0, 0, 100, 100};
    int width = 0, height = 0;
};

// Lays out text with 20-pixel body cells and 10-pixel ruby cells.
void typeset(CTextTyping& typing, const TypingSetup& s, const std::string& text, BoxFonts* fonts = nullptr)
{
    BoxFonts own;
    typing.initialize(s.type, s.width, s.height, s.area);
    typing.resetPen();
    typing.typeset(fonts ? fonts : &own, 20, 10, 400, 0, "face", text);
}

std::string positions(const std::vector<Ostrel::STypingGlyph>& glyphs)
{
    std::string out;
    for (const auto& g : glyphs) out += (out.empty() ? "" : " ") + std::to_string(g.x) + "," + std::to_string(g.y);
    return out;
}

TEST(TextTypesetter, LineStatesPlaceGlyphs)
{
    struct {
        const char* name;
        int type, width;
        const char* text;
        const char* expected;
    } cases[] = {
        {"SixthGlyphStartsANewLine", 0, 100, "AAAAAA", "0,0 20,0 40,0 60,0 80,0 0,20"},
        {"ClosingBracketHangs", 0, 100, "AAAAA\u300D", "0,0 20,0 40,0 60,0 80,0 100,0"},
        {"TwoHangButNotThree", 0, 100, "AAAAA\u300D\u3002\u300D", "0,0 20,0 40,0 60,0 80,0 100,0 120,0 0,20"},
        {"SmallKanaHangsOnlyAlone", 0, 100, "AAAAA\u300D\u3041", "0,0 20,0 40,0 60,0 80,0 100,0 0,20"},
        {"OpeningBracketGoesDownWithTheNext", 0, 100, "AAAA\u300CB", "0,0 20,0 40,0 60,0 0,20 20,20"},
        {"LineFeedEndsTheLine", 0, 100, "A\nA", "0,0 0,20"},
        {"WordThatDoesNotFitStartsTheNextLine", 1, 120, "ABC DEF", "0,0 20,0 40,0 60,0 0,20 20,20 40,20"},
        {"WordWiderThanTheAreaBreaksAtTheEdge", 1, 120, "ABCDEFGH", "0,0 20,0 40,0 60,0 80,0 100,0 0,20 20,20"},
        {"CentredLinesEachAndTextGoesOnAfter", 0, 120, "<CENTER>AB\nABCD</CENTER>X",
         "40,0 60,0 20,20 40,20 60,20 80,20 100,20"},
        {"CentreLeftOfThePenStartsANewLine", 0, 120, "ABCD<CENTER>AB</CENTER>", "0,0 20,0 40,0 60,0 40,20 60,20"},
        {"CentredGlyphWiderThanTheLineStandsAlone", 0, 10, "<CENTER>AB</CENTER>", "-5,0 -5,20"},
        {"CentredWordWrapBreaksAfterSpaces", 1, 100, "<CENTER>AB CD EF</CENTER>", "30,0 50,0 70,0 0,20 20,20 40,20 60,20 80,20"},
        {"StrayClosersAreIgnored", 0, 100, "A</CENTER></RUBY>B", "0,0 20,0"},
        {"UnknownTagIsIgnoredItsValueTyped", 0, 100, "<B=A>A<SMALL>A", "0,0 20,0 40,0"},
    };
    if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
    for (const auto& c : cases) {
        CTextTyping typing;
        TypingSetup s;
        s.type = c.type;
        s.area[2] = c.width;
        typeset(typing, s, c.text);
        EXPECT_EQ(positions(typing.glyphs), c.expected) << c.name;
    }
}

// A text long enough that its pens would pass the ends of an int at the
// largest spacings a table hands on (16384 between characters and rows)
// keeps every pen and glyph within reach of a texture and far from those
// ends, in each line state; the sanitized build stops at an overflow.
TEST(TextTypesetter, ALongTextAtTheLargestSpacingsNeverOverflows)
{
    if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
    const std::string many(140000, 'A');
    std::string words;
    for (int i = 0; i < 35000; ++i) words += "AAA ";
    const struct {
        const char* name;
        int type;
        std::string text;
    } cases[] = {
        {"lines", 0, many},
        {"words", 1, words},
        {"columns", 2, many},
        {"centred lines", 0, "<CENTER>" + many + "</CENTER>"},
        {"centred words", 1, "<CENTER>" + words + "</CENTER>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTextTyping typing;
        TypingSetup s;
        s.type = c.type;
        s.area[2] = s.area[3] = 16384;
        BoxFonts fonts;
        typing.initialize(s.type, s.width, s.height, s.area);
        typing.rowSpace = typing.pitchFull = typing.pitchHalf = 16384;
        typing.resetPen();
        typing.typeset(&fonts, 20, 10, 400, 0, "face", c.text);
        ASSERT_FALSE(typing.glyphs.empty());
        const int64_t reach = int64_t{1} << 29;
        for (const auto& g : typing.glyphs) {
            ASSERT_LE(std::abs(int64_t{g.x}), reach);
            ASSERT_LE(std::abs(int64_t{g.y}), reach);
        }
    }
}

TEST(TextTypesetter, VerticalColumnsRunLeftwards)
{
    if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
    CTextTyping typing;
    TypingSetup s;
    s.type = 2;
    s.area[3] = 40;
    typing.rowSpace = 4;
    typeset(typing, s, "ABC");
    // Columns are measured from the right edge: the second starts one
    // column width plus the row space further left.
    EXPECT_EQ(positions(typing.glyphs), "-24,0 -24,20 -48,0");

    // An opening bracket that would end a column goes into the next column
    // with the character after it.
    CTextTyping carried;
    s.area[3] = 100;
    typeset(carried, s, "AAAA\u300CB");
    EXPECT_EQ(positions(carried.glyphs), "-20,0 -20,20 -20,40 -20,60 -40,0 -40,20");
}

TEST(TextTypesetter, RubyStandsOverItsBase)
{
    struct {
        const char* name;
        const char* text;
        const char* expected;
    } cases[] = {
        {"OneOverEach", "<RUBY text='ab'>XY</RUBY>", "5,-4 25,-4"},
        {"ThreeOverOneStickOutBothSides", "<RUBY text='abc'>X</RUBY>", "-5,-5 5,-5 15,-5"},
        // A short reading over a long base: its one gap stops at half the base.
        {"ShortReadingOverALongBaseIsCapped", "<RUBY text='ab'>WXYZ</RUBY>", "10,-5 60,-5"},
        // Three characters: the cap of half the base is shared by the two gaps.
        {"ThreeOverALongBaseShareTheCap", "<RUBY text='abc'>WXYZ</RUBY>", "5,-5 35,-5 65,-5"},
        {"EmptyBaseAtTheEndIsDropped", "X<RUBY text='ab'></RUBY>", ""},
        // Unlike the layouts, a ruby tag without a reading leaves the open
        // ruby open over what follows.
        {"RubyTagWithoutReadingKeepsTheOpenRuby", "<RUBY text='ab'>X<RUBY>Y</RUBY>", "5,-4 25,-4"},
    };
    for (const auto& c : cases) {
        CTextTyping typing;
        typeset(typing, TypingSetup{}, c.text);
        std::vector<Ostrel::STypingGlyph> ruby;
        for (const auto& r : typing.rubies) ruby.insert(ruby.end(), r.glyphs.begin(), r.glyphs.end());
        EXPECT_EQ(positions(ruby), c.expected) << c.name;
    }
}

// The share of the base a spread reading leaves free. A reading of three
// over a base of four (80 pixels, the reading 30): at 0 its gaps stop at
// half the base, at 0.5 it spreads over 40 pixels, at 1 or more it stands
// close. A rate that is no number counts as 0 and an infinite one as the
// end it points to, in lines, columns and a run that wraps; the sanitized
// build stops at a pen converted while NaN.
TEST(TextTypesetter, RubyMarginRateTakesEveryFloat)
{
    if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    auto rubies = [](float rate, int type, int width, const char* text) {
        CTextTyping typing;
        TypingSetup s;
        s.type = type;
        s.area[2] = s.area[3] = width;
        BoxFonts fonts;
        typing.initialize(s.type, s.width, s.height, s.area);
        typing.rubyMarginRate = rate;
        typing.resetPen();
        typing.typeset(&fonts, 20, 10, 400, 0, "face", text);
        std::vector<Ostrel::STypingGlyph> ruby;
        for (const auto& r : typing.rubies) ruby.insert(ruby.end(), r.glyphs.begin(), r.glyphs.end());
        return positions(ruby);
    };
    const char* const kThreeOverFour = "<RUBY text='abc'>WXYZ</RUBY>";
    EXPECT_EQ(rubies(0.0f, 0, 100, kThreeOverFour), "5,-5 35,-5 65,-5");
    EXPECT_EQ(rubies(0.5f, 0, 100, kThreeOverFour), "20,-5 35,-5 50,-5");
    EXPECT_EQ(rubies(1.0f, 0, 100, kThreeOverFour), "25,-5 35,-5 45,-5");

    const struct {
        const char* name;
        int type, width;
        const char* text;
    } layouts[] = {
        {"line", 0, 100, kThreeOverFour},
        {"column", 2, 100, kThreeOverFour},
        {"run wrapped over two lines", 0, 100, "AAA<RUBY text='ab'>WXYZ</RUBY>"},
    };
    const struct {
        float rate, as;
    } rates[] = {{std::nanf(""), 0.0f},  {-kInfinity, 0.0f}, {-3.0e38f, 0.0f},
                 {kInfinity, 1.0f},      {3.0e38f, 1.0f}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::string atZero = rubies(0.0f, layout.type, layout.width, layout.text);
        const std::string atOne = rubies(1.0f, layout.type, layout.width, layout.text);
        ASSERT_NE(atZero, atOne) << "the rate moves this reading";
        for (const auto& r : rates)
            EXPECT_EQ(rubies(r.rate, layout.type, layout.width, layout.text), r.as == 0.0f ? atZero : atOne)
                << "rate " << r.rate;
    }
}

MemoryTexture* render(CTextTyping& typing, TextureGraphics& graphics)
{
    return static_cast<MemoryTexture*>(typing.createTexture(&graphics));
}

TEST(TextTypesetter, TextureHoldsTextShadowAndMargins)
{
    TextureGraphics graphics;
    {
        // Measured size: one line 100 x 20 plus margins on both sides.
        CTextTyping typing;
        TypingSetup s;
        s.area[0] = 10;
        s.area[1] = 5;
        s.area[2] = 512;
        typeset(typing, s, "ABCDE");
        typing.fontColor = 0x0000FF;
        typing.shadowColor = 0x00FF00;
        MemoryTexture* t = render(typing, graphics);
        EXPECT_EQ(t->size[0], 120);
        EXPECT_EQ(t->size[1], 30);
        EXPECT_EQ(t->at(10, 5), 0xFF0000FFu) << "glyph in the font colour";
        EXPECT_EQ(t->at(5, 2), 0x0000FF00u) << "clear pixels carry the shadow colour";
        t->Release();
    }
    {
        // Right and down by 3, at half power.
        CTextTyping typing;
        TypingSetup s;
        s.width = s.height = 30;
        typeset(typing, s, "A");
        typing.shadowType = 10;
        typing.shadowOffsetX = typing.shadowOffsetY = 3;
        typing.shadowAlpha = 127u << 24;
        MemoryTexture* t = render(typing, graphics);
        EXPECT_EQ(t->at(21, 21), 0x7F000000u) << "shadow beyond the glyph";
        EXPECT_EQ(t->at(19, 19), 0xFFFFFFFFu) << "text over its shadow";
        EXPECT_EQ(t->at(1, 21), 0u) << "nothing left of the shadow";
        t->Release();
    }
    {
        // Vertical text with a given width sits at the right edge.
        CTextTyping typing;
        TypingSetup s;
        s.type = 2;
        s.width = 50;
        s.height = 40;
        typeset(typing, s, "AB");
        MemoryTexture* t = render(typing, graphics);
        EXPECT_EQ(t->at(30, 0) >> 24, 0xFFu);
        EXPECT_EQ(t->at(49, 39) >> 24, 0xFFu);
        EXPECT_EQ(t->at(29, 0) >> 24, 0u);
        t->Release();
    }
    EXPECT_EQ(graphics.live, 0);
}

TEST(TextTypesetter, OutlineBlursWithinThreePixels)
{
    TextureGraphics graphics;
    CTextTyping typing;
    TypingSetup s;
    s.area[0] = s.area[1] = 10;
    typeset(typing, s, "A");
    typing.shadowType = 15;
    typing.shadowOffsetX = 5;  // radius capped at 3
    typing.shadowAlpha = 127u << 24;
    MemoryTexture* t = render(typing, graphics);
    ASSERT_EQ(t->size[0], 40);
    // Beside the glyph (x 10..29, row 20): one pixel out takes weights of
    // distance 1 to 3 inside; four pixels out nothing reaches.
    const uint32_t near = t->at(9, 20) >> 24, far = t->at(6, 20) >> 24;
    EXPECT_GT(near, 0u);
    EXPECT_LE(near, 127u);
    EXPECT_EQ(far, 0u);
    EXPECT_EQ(t->at(20, 20), 0xFFFFFFFFu);
    t->Release();
}

// The blur's bands run on threads of their own; a band the system refuses a
// thread for is made on the caller's, and the picture is the same. The
// refusal is said, once for the outline however many bands it refused.
TEST(TextTypesetter, AnOutlineBlurredWithoutThreadsIsTheSame)
{
    const int width = 37, rows = 29;
    std::vector<uint32_t> glyph(static_cast<size_t>(width) * rows, 0);
    for (int y = 9; y < 20; ++y)
        for (int x = 7; x < 30; x += (y % 3) + 1) glyph[static_cast<size_t>(y) * width + x] = 0xFFFFFFFFu;
    std::vector<uint32_t> threaded = glyph, refused = glyph;
    testing::internal::CaptureStderr();
    Ostrel::blurOutline(threaded.data(), width, rows, width, 3, 200);
    const std::string saidWithThreads = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    {
        ZeltaTest::RefusedThreads noThreads;
        Ostrel::blurOutline(refused.data(), width, rows, width, 3, 200);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(threaded, glyph);
    EXPECT_EQ(refused, threaded);
    EXPECT_EQ(saidWithThreads, "");
    EXPECT_EQ(said, "quillmere_Trial: a text's outline is blurred on the game's thread: no thread could be started "
                    "for it: Resource temporarily unavailable\n");
}

TEST(TextTypesetter, FailedRendererStillMakesATexture)
{
    TextureGraphics graphics;
    BoxFonts fonts;
    fonts.failAt = 2;  // the ruby renderer
    CTextTyping typing;
    TypingSetup s;
    s.width = s.height = 8;
    typing.initialize(0, 8, 8, s.area);
    typing.resetPen();
    EXPECT_EQ(typing.typeset(&fonts, 20, 10, 400, 0, "face", "AB"), -1);
    EXPECT_TRUE(typing.glyphs.empty());
    MemoryTexture* t = render(typing, graphics);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->at(0, 0), 0u);
    t->Release();
}

}  // namespace
