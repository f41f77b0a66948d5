// Horizontal layout with fonts of fixed glyph sizes: text glyphs 20 x 20
// (italic ones advance 4 pixels less), ruby glyphs 10 x 10, no overhang.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "FixedFont.h"
#include "text/Font.h"
#include "text/NGCode.h"
#include "text/TextEnglish.h"
#include "text/TextLayout.h"
#include "text/TextVertical.h"

namespace {

using Ostrel::CTextLayout;

std::string Positions(const std::vector<Ostrel::STextCharacter*>& records)
{
    std::string out;
    for (const auto* r : records) {
        if (!out.empty()) out += " ";
        out += std::to_string(static_cast<int>(r->pos.x)) + "," + std::to_string(static_cast<int>(r->pos.y));
    }
    return out;
}

class Layout : public testing::Test {
protected:
    void SetUp() override
    {
        if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
        OstrelTest::AddFixedFonts(pool, 20, 10, -4);
        layout.fontPool = &pool;
        layout.fontName = "text";
        layout.rubyFontName = "ruby";
        layout.fieldWidth = 100;
        layout.fieldHeight = 200;
        layout.atLineStart = 1;
    }
    Ostrel::CFontPool pool{Ostrel::SFontServices{}};
    CTextLayout layout;
};

struct LayoutCase {
    const char* name;
    const char* text;
    int pitchWide, pitchNarrow, rowSpace, fieldType, fieldHeight;
    const char* characters;
    const char* rubies;
};

class LayoutCases : public Layout, public testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutCases, PlacesTheRecords)
{
    const LayoutCase& c = GetParam();
    layout.pitchWide = c.pitchWide;
    layout.pitchNarrow = c.pitchNarrow;
    layout.rowSpace = c.rowSpace;
    layout.fieldType = c.fieldType;
    layout.fieldHeight = c.fieldHeight;
    ASSERT_EQ(layout.layout(c.text), 0);
    EXPECT_EQ(Positions(layout.characters), c.characters);
    EXPECT_EQ(Positions(layout.rubies), c.rubies);
}

const LayoutCase kLayoutCases[] = {
    {"TwoClosersHangTheThirdBreaks", "あいうえお」。、", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0 80,0 100,0 120,0 0,20", ""},
    {"OpeningBracketIsCarriedWithItsSuccessor", "あいうえ「お", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0 0,20 20,20", ""},
    {"SmallKanaAfterAHangBreaks", "あいうえお」っ", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0 80,0 100,0 0,20", ""},
    {"SecondEqualSmallKanaBreaks", "あいうえおっっ", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0 80,0 100,0 0,20", ""},
    {"KanjiNeverHangs", "あいうえお漢", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0 80,0 0,20", ""},
    {"WidePitchOnlyBetweenWideCharacters", "あいaあ", 2, 1, 0, 0, 200, "0,0 22,0 43,0 64,0", ""},
    {"LineFeedStartsALine", "あ\nい", 0, 0, 5, 0, 200, "0,0 0,25", ""},
    {"TwoLineFeedsInOneRunGiveOneLine", "あ&\n\nい", 0, 0, 0, 0, 200, "0,0 0,20", ""},
    {"FieldTypeOneStartsAgainAtTheTop", "あ\nい\nう", 0, 0, 0, 1, 40, "0,0 0,20 0,0", ""},
    {"CenteredRun", "<CENTER>あい</CENTER>う", 0, 0, 0, 0, 200, "30,0 50,0 70,0", ""},
    {"CenteredRunThatCannotStayMovesToTheNextLine", "あいう<CENTER>えお</CENTER>", 0, 0, 0, 0, 200,
     "0,0 20,0 40,0 30,20 50,20", ""},
    {"RubyOneOverEach", "#{かな}仮名#", 0, 0, 0, 0, 200, "0,0 20,0", "5,-4 25,-4"},
    {"RubyThreeOverTwoSpreads", "#{かなめ}仮名#", 0, 0, 0, 0, 200, "0,0 20,0", "0,-4 15,-4 30,-4"},
    // A short reading over a long base: its one gap stops at half the base's length.
    {"RubySpreadIsCappedAtHalfTheBase", "#{かな}仮名漢字#", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0", "10,-4 60,-4"},
    // Three characters: each of the two gaps stops at a quarter of the base.
    {"RubySpreadCapIsSharedByTheGaps", "#{かなめ}仮名漢字#", 0, 0, 0, 0, 200, "0,0 20,0 40,0 60,0", "5,-4 35,-4 65,-4"},
    {"RubyWiderThanItsBaseIsCentred", "#{あいうえお}仮名#", 0, 0, 0, 0, 200, "0,0 20,0", "-5,-4 5,-4 15,-4 25,-4 35,-4"},
    {"RubySpreadOverABaseBrokenAcrossLines", "あいうえ#{ふりがなです}おか#", 0, 0, 0, 0, 200,
     "0,0 20,0 40,0 60,0 80,0 0,20", "70,-4 80,-4 90,-4 0,15 10,15 20,15"},
    {"UprightAfterItalicGetsTheLeanBack", "<I>あい</I>う", 0, 0, 0, 0, 200, "0,0 16,0 36,0", ""},
    {"RubyOneOverTwoIsCentred", "#{か}仮名#", 0, 0, 0, 0, 200, "0,0 20,0", "15,-4"},
    {"RubyWithoutBaseIsDropped", "#{か}#あ", 0, 0, 0, 0, 200, "0,0", ""},
    {"StrayClosingTagsAreIgnored", "</RUBY></CENTER>あ", 0, 0, 0, 0, 200, "0,0", ""},
    // Unlike the typesetter, a ruby tag without a reading ends the open one.
    {"RubyTagWithoutReadingDropsTheOpenReading", "<RUBY text='かな'>仮<RUBY>名</RUBY>", 0, 0, 0, 0, 200,
     "0,0 20,0", ""},
    {"UnknownTagIsIgnoredItsValueLaidOut", "<B=あ>い<SMALL>う", 0, 0, 0, 0, 200, "0,0 20,0 40,0", ""},
};

INSTANTIATE_TEST_SUITE_P(Horizontal, LayoutCases, testing::ValuesIn(kLayoutCases),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(Layout, TypingDelaysFollowTheTextAndTheRubyItsBase)
{
    ASSERT_EQ(layout.layout("あ#{か}仮名#"), 0);
    ASSERT_EQ(layout.characters.size(), 3u);
    EXPECT_FLOAT_EQ(layout.characters[0]->typedAlpha, 0.0f);
    EXPECT_FLOAT_EQ(layout.characters[2]->typingDelay, -96.0f);
    ASSERT_EQ(layout.rubies.size(), 1u);
    EXPECT_FLOAT_EQ(layout.rubies[0]->typedAlpha, -72.0f) << "halfway between its two base characters";
    EXPECT_EQ(layout.rubies[0]->isRuby, 1);
}

TEST_F(Layout, AppendingContinuesTheLineAndReLayingMovesOnly)
{
    ASSERT_EQ(layout.layout("あい"), 0);
    ASSERT_EQ(layout.layout("う"), 0);
    EXPECT_EQ(Positions(layout.characters), "0,0 20,0 40,0");
    layout.text = "あい\nう";
    layout.fieldWidth = 30;
    ASSERT_EQ(layout.layout(""), 0);
    EXPECT_EQ(layout.records.size(), 3u);
    EXPECT_EQ(Positions(layout.characters), "0,0 0,20 0,40");
    EXPECT_EQ(layout.lineCount, 3);
}

TEST_F(Layout, FailuresClearOrKeep)
{
    ASSERT_EQ(layout.layout("あい"), 0);
    EXPECT_EQ(layout.layout("#{broken"), -1);
    EXPECT_EQ(layout.characters.size(), 2u) << "a rejected text keeps the records made before";
    layout.rubyFontName = "missing";
    EXPECT_EQ(layout.layout("う"), -1);
    EXPECT_TRUE(layout.records.empty()) << "a missing font clears the text";
}

TEST_F(Layout, PositionFixRulesStretchTheFirstOfAPair)
{
    layout.addPositionFixRule(0x30FC, 0x30FC, 4.0f);
    ASSERT_EQ(layout.layout("ーーあ"), 0);
    // The field's centre is at (50, 100); y upward.
    const auto* first = layout.characters[0];
    EXPECT_FLOAT_EQ(first->corners[0].x, -50.0f);
    EXPECT_FLOAT_EQ(first->corners[1].x, -26.0f);
    EXPECT_FLOAT_EQ(first->corners[3].x, -26.0f);
    EXPECT_FLOAT_EQ(first->corners[3].y, 80.0f);
    EXPECT_FLOAT_EQ(layout.characters[1]->corners[1].x, -10.0f) << "ー before あ has no rule";
    EXPECT_FLOAT_EQ(first->center.x, -40.0f);
    EXPECT_FLOAT_EQ(first->center.y, -90.0f);

    layout.addPositionFixRule(0x30FC, 0x30FC, 0.0f);
    EXPECT_TRUE(layout.positionFixRules.empty());
    layout.computeCorners();
    EXPECT_FLOAT_EQ(first->corners[1].x, -30.0f);
}

// English text over fonts of 10 (text) and 5 (ruby) pixel cells in a field
// 40 wide: words wrap whole, trailing punctuation may hang, a word wider than
// the field is cut, "SMALL" takes the ruby font, ruby readings are not shown.
struct EnglishCase {
    const char* name;
    const char* text;
    int fieldWidth, fieldType;
    const char* characters;
};

class EnglishCases : public testing::TestWithParam<EnglishCase> {};

TEST_P(EnglishCases, PlacesTheWords)
{
    const EnglishCase& c = GetParam();
    Ostrel::CFontPool pool{Ostrel::SFontServices{}};
    OstrelTest::AddFixedFonts(pool, 10, 5);
    auto* text = new Ostrel::CTextEnglish("text", 640, 360);
    text->fontPool = &pool;
    text->rubyFontName = "ruby";
    text->setField(c.fieldWidth, 25, c.fieldType);
    ASSERT_EQ(text->create(c.text), 0);
    EXPECT_EQ(Positions(text->characters), c.characters);
    EXPECT_TRUE(text->rubies.empty());
    // Laying the same text out again moves nothing.
    text->setRowSpace(0);
    EXPECT_EQ(Positions(text->characters), c.characters);
    text->release();
}

const EnglishCase kEnglishCases[] = {
    {"SecondWordWrapsWithoutTheSpaceCounted", "ab cd", 40, 0, "0,0 10,0 20,0 0,10 10,10"},
    {"ASpaceMayStandPastTheEdge", "abc d", 30, 0, "0,0 10,0 20,0 30,0 0,10"},
    {"UpToTwoClosersMayStandPastTheEdge", "a.!) b", 30, 0, "0,0 10,0 20,0 30,0 40,0 0,10"},
    {"PunctuationAloneNeverWraps", "..... ab", 40, 0, "0,0 10,0 20,0 30,0 40,0 50,0 0,10 10,10"},
    {"LongWordIsCutOnANewLine", "abcdefg", 40, 0, "0,10 10,10 20,10 30,10 0,20 10,20 20,20"},
    {"CharacterWiderThanTheFieldStandsAlone", "ab", 5, 0, "0,10 0,30"},
    {"TwoLineFeedsGiveOneBreak", "a&\n\nb", 40, 0, "0,0 0,10"},
    {"TabIsDroppedPlainly", "a\tb", 40, 0, "0,0 10,0"},
    {"SmallTakesTheRubyFont", "a<SMALL>12</SMALL>b", 40, 0, "0,0 10,0 15,0 20,0"},
    {"RubyShowsTheBaseOnly", "#{xy}ab#c", 40, 0, "0,0 10,0 20,0"},
    {"UnknownTagIsIgnoredItsValueLaidOut", "<B=a>b", 40, 0, "0,0 10,0"},
    {"FieldTypeOneStartsAgainAtTheTop", "a\nb\nc", 40, 1, "0,0 0,10 0,0"},
};
INSTANTIATE_TEST_SUITE_P(English, EnglishCases, testing::ValuesIn(kEnglishCases),
                         [](const testing::TestParamInfo<EnglishCase>& info) { return info.param.name; });

TEST(EnglishText, SmallCharactersRiseByTheRubyOffsetAndPrintAddsAPitch)
{
    Ostrel::CFontPool pool{Ostrel::SFontServices{}};
    OstrelTest::AddFixedFonts(pool, 10, 5);
    auto* text = new Ostrel::CTextEnglish("text", 640, 360);
    text->fontPool = &pool;
    text->rubyFontName = "ruby";
    text->setRubyOffset(4);
    text->addPositionFixRule('a', '1', 3.0f);
    ASSERT_EQ(text->create("a<SMALL>1</SMALL>"), 0);
    ASSERT_EQ(text->characters.size(), 2u);
    EXPECT_EQ(text->characters[1]->small, 1);
    EXPECT_EQ(text->characters[1]->width, 5);
    for (const auto& offset : text->characters[1]->cornerOffsets) EXPECT_EQ(offset.y, 4.0f);
    for (const auto& offset : text->characters[0]->cornerOffsets) EXPECT_EQ(offset.x, 0.0f) << "no position fixes";
    // print adds one pitch between the old text and the new.
    text->setPitchSpace(0, 2);
    ASSERT_EQ(text->print("b"), 0);
    EXPECT_EQ(text->characters[2]->pos.x, 15.0f + 2.0f) << "one pitch after the small 1";
    text->release();
}

// The share of the base a spread reading leaves free, in lines and columns:
// three over a base of four (80 pixels, the reading 30) stops its gaps at
// half the base at 0, spreads over 40 pixels at 0.5 and stands close at 1
// or more. A rate that is no number counts as 0 and an infinite one as the
// end it points to, as in a text texture.
TEST_F(Layout, RubyMarginRateTakesEveryFloat)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    auto rubies = [this](float rate, bool vertical) {
        Ostrel::CText* text =
            vertical ? new Ostrel::CTextVertical("text", 640, 360) : new Ostrel::CText("text", 640, 360);
        text->fontPool = &pool;
        text->rubyFontName = "ruby";
        text->setField(100, 200, 0);
        text->setRubyMarginRate(rate);
        std::string placed = text->create("#{かなめ}仮名漢字#") == 0 ? Positions(text->rubies) : "refused";
        text->release();
        return placed;
    };
    EXPECT_EQ(rubies(0.0f, false), "5,-4 35,-4 65,-4");
    EXPECT_EQ(rubies(0.5f, false), "20,-4 35,-4 50,-4");
    EXPECT_EQ(rubies(1.0f, false), "25,-4 35,-4 45,-4");
    const struct {
        float rate, as;
    } rates[] = {{std::nanf(""), 0.0f}, {-kInfinity, 0.0f}, {-3.0e38f, 0.0f}, {kInfinity, 1.0f}, {3.0e38f, 1.0f}};
    for (const bool vertical : {false, true})
        for (const auto& r : rates) {
            SCOPED_TRACE(std::string(vertical ? "column" : "line") + ", rate " + std::to_string(r.rate));
            EXPECT_EQ(rubies(r.rate, vertical), rubies(r.as, vertical));
        }
    EXPECT_NE(rubies(0.0f, true), rubies(1.0f, true)) << "the rate moves a column's reading too";
}

// Vertical text over fonts of 20 (text) and 10 (ruby) pixel cells in a field
// 100 wide: columns run down from the right edge, ruby stands to the right
// of its column, the line-break rules work down the column.
struct VerticalCase {
    const char* name;
    const char* text;
    int pitchWide, pitchNarrow, rowSpace, fieldWidth, fieldHeight, fieldType;
    const char* characters;
    const char* rubies;
};

class VerticalCases : public Layout, public testing::WithParamInterface<VerticalCase> {};

TEST_P(VerticalCases, PlacesTheColumns)
{
    const VerticalCase& c = GetParam();
    auto* text = new Ostrel::CTextVertical("text", 640, 360);
    text->fontPool = &pool;
    text->rubyFontName = "ruby";
    text->setPitchSpace(c.pitchWide, c.pitchNarrow);
    text->setRowSpace(c.rowSpace);
    text->setField(c.fieldWidth, c.fieldHeight, c.fieldType);
    ASSERT_EQ(text->create(c.text), 0);
    EXPECT_EQ(Positions(text->characters), c.characters);
    EXPECT_EQ(Positions(text->rubies), c.rubies);
    // Laying the same text out again moves nothing.
    text->setRubyOffset(0);
    EXPECT_EQ(Positions(text->characters), c.characters);
    EXPECT_EQ(Positions(text->rubies), c.rubies);
    text->release();
}

const VerticalCase kVerticalCases[] = {
    {"FullColumnBreaksToTheLeft", "あいうえ", 0, 0, 0, 100, 60, 0, "80,0 80,20 80,40 60,0", ""},
    {"TwoClosersHangTheThirdBreaks", "あいう。、。", 0, 0, 0, 100, 60, 0, "80,0 80,20 80,40 80,60 80,80 60,0", ""},
    {"OpeningBracketIsCarriedWithItsSuccessor", "あい「う", 0, 0, 0, 100, 60, 0, "80,0 80,20 60,0 60,20", ""},
    {"NarrowThenWidePitches", "aあい", 3, 1, 0, 100, 200, 0, "80,0 80,21 80,44", ""},
    {"LineFeedStartsAColumnRowSpaceApart", "あ\nい", 0, 0, 5, 100, 200, 0, "80,0 55,0", ""},
    {"FieldTypeOneStartsAgainAtTheRight", "あ\nい\nう", 0, 0, 0, 40, 200, 1, "20,0 0,0 20,0", ""},
    {"RubyBesideEachBaseCharacter", "#{かな}仮名#", 0, 0, 0, 100, 200, 0, "80,0 80,20", "100,5 100,25"},
    {"OneRubyCentredOnTwoBases", "#{か}仮名#", 0, 0, 0, 100, 200, 0, "80,0 80,20", "100,15"},
    {"RubyWithoutBaseIsDropped", "#{か}#あ", 0, 0, 0, 100, 200, 0, "80,0", ""},
    {"StrayClosersAndSmallAreIgnored", "</RUBY></CENTER><SMALL>あ", 0, 0, 0, 100, 200, 0, "80,0", ""},
    {"RubyTagWithoutReadingDropsTheOpenReading", "<RUBY text='かな'>仮<RUBY>名</RUBY>", 0, 0, 0, 100, 200, 0,
     "80,0 80,20", ""},
};
INSTANTIATE_TEST_SUITE_P(Vertical, VerticalCases, testing::ValuesIn(kVerticalCases),
                         [](const testing::TestParamInfo<VerticalCase>& info) { return info.param.name; });

TEST_F(Layout, VerticalPrintPitchesDownTheColumnAndClearStartsAColumn)
{
    auto* text = new Ostrel::CTextVertical("text", 640, 360);
    text->fontPool = &pool;
    text->rubyFontName = "ruby";
    text->setPitchSpace(2, 2);
    ASSERT_EQ(text->create("あ"), 0);
    EXPECT_EQ(text->characters[0]->pos.y, 0.0f) << "after clear the first character has no pitch";
    ASSERT_EQ(text->print("い"), 0);
    EXPECT_EQ(text->characters[1]->pos.y, 20.0f + 2.0f + 2.0f) << "print's pitch goes down, then the layout's";
    text->release();
}

// A script's pitches, row space, ruby offset and field may be any int: the
// layout adds them without overflow (the sanitizer build stops on one), and
// a position past what an int holds stops at its end instead of wrapping
// round, so settings that only push text right and down never place it
// left of or above its start (a centred run longer than its field may stand
// before it). Every kind of text, every setting at its
// edges, on texts that wrap, centre, print and carry ruby.
TEST_F(Layout, EdgeSettingsLayOutWithoutOverflow)
{
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    struct Setting {
        const char* name;
        int32_t pitchWide, pitchNarrow, rowSpace, rubyOffset, fieldWidth, fieldHeight, fieldType;
        bool pushesOnward;  // nothing in it moves text left or up
    };
    const Setting settings[] = {
        {"wide pitch", kMax, 0, 0, 0, 300, 100, 0, true},
        {"narrow pitch", 0, kMax, 0, 0, 300, 100, 0, true},
        {"both pitches", kMax, kMax, kMax, kMax, 300, 100, 0, true},
        {"row space", 0, 0, kMax, 0, 300, 100, 0, true},
        {"row space in a page", 0, 0, kMax, 0, 300, 100, 1, true},
        {"widest field", kMax, kMax, kMax, 0, kMax, kMax, 0, true},
        {"narrow field", kMax, kMax, kMax, 0, 1, 1, 1, true},
        {"negative pitches", kMin, kMin, 0, 0, 300, 100, 0, false},
        {"negative row space", 0, 0, kMin, 0, 300, 100, 0, false},
        {"lowest ruby offset", 0, 0, 0, kMin, 300, 100, 0, false},
        {"highest ruby offset", 0, 0, 0, kMax, 300, 100, 0, false},
        {"everything lowest", kMin, kMin, kMin, kMin, kMin, kMin, 1, false},
        {"negative field", kMax, kMax, kMax, kMin, -1, -1, 0, false},
    };
    const char* const texts[] = {"ab #{xy}cd# ef", "あいう。、。「え\nお\nか", "<CENTER>ab cd</CENTER>\nef #{x}gh#",
                                 "<CENTER>#{かな}仮名#あい</CENTER><SMALL>x</SMALL> word words"};
    for (int kind = 0; kind < 3; ++kind) {
        for (const Setting& setting : settings) {
            for (const char* source : texts) {
                SCOPED_TRACE(std::string(kind == 0 ? "horizontal" : kind == 1 ? "vertical" : "English") + ", " +
                             setting.name + ", " + source);
                Ostrel::CText* text = nullptr;
                if (kind == 0) text = new Ostrel::CText("text", 640, 360);
                else if (kind == 1) text = new Ostrel::CTextVertical("text", 640, 360);
                else text = new Ostrel::CTextEnglish("text", 640, 360);
                text->fontPool = &pool;
                text->rubyFontName = "ruby";
                text->setPitchSpace(setting.pitchWide, setting.pitchNarrow);
                text->setRowSpace(setting.rowSpace);
                text->setRubyOffset(setting.rubyOffset);
                text->setField(setting.fieldWidth, setting.fieldHeight, setting.fieldType);
                ASSERT_EQ(text->create(source), 0);
                ASSERT_EQ(text->print(source), 0);
                text->setRubyOffset(setting.rubyOffset);  // laid out again
                for (const Ostrel::STextCharacter* r : text->characters) {
                    EXPECT_TRUE(std::isfinite(r->pos.x) && std::isfinite(r->pos.y));
                    // Vertical text mirrors x from the field's right edge.
                    const bool centred = std::string(source).find("<CENTER>") != std::string::npos;
                    if (setting.pushesOnward && kind != 1 && !centred) {
                        EXPECT_GE(r->pos.x, 0.0f) << r->code;
                    }
                    if (setting.pushesOnward && !centred) {
                        EXPECT_GE(r->pos.y, 0.0f) << r->code;
                    }
                }
                text->release();
            }
        }
    }
}

}  // namespace
