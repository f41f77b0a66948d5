// The markup tokenizer: input bytes to lines of tokens, and what a tag
// means to the layouts and the typesetter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/TextTokenizer.h"

namespace {

using Ostrel::CTextTokenizer;
using Ostrel::STextToken;
using Lines = std::vector<std::vector<STextToken>>;

// A run of text is a token with an empty tag name; this is how it is told from a tag.
STextToken TextRun(std::string text) { return {"", {}, std::move(text)}; }
// The value after the tag's own equals sign goes into the token's text field, so <size=24> carries
// "24" where a run carries its characters.
STextToken Tag(std::string tag, std::vector<std::pair<std::string, std::string>> attributes = {},
               std::string value = "")
{
    return {std::move(tag), std::move(attributes), std::move(value)};
}

// Turns lines into one string, so that a failed comparison prints both sides readably. The tag
// SIZE with a colour and the value 24 becomes {SIZE COLOR=dark red|24}, and each line gets its own
// brackets, so a token on the wrong line shows as well.
std::string Describe(const Lines& lines)
{
    std::string out;
    for (const auto& line : lines) {
        out += "[";
        for (const auto& token : line) {
            out += "{" + token.tag;
            for (const auto& [name, value] : token.attributes) out += " " + name + "=" + value;
            out += "|" + token.text + "}";
        }
        out += "]\n";
    }
    return out;
}

// With stripEscapes 0 the & stays in the text, but it still protects the character after it:
// "&<I&>" opens no tag in either mode.
struct TokenCase {
    const char* name;
    std::string input;
    int stripEscapes;
    Lines expected;
};

class Tokenize : public testing::TestWithParam<TokenCase> {};

TEST_P(Tokenize, GivesTheseLines)
{
    const TokenCase& c = GetParam();
    CTextTokenizer tokenizer;
    // A tokenizer that reports failure has no lines worth comparing.
    ASSERT_TRUE(tokenizer.tokenize(c.input, c.stripEscapes));
    EXPECT_EQ(Describe(tokenizer.lines), Describe(c.expected));
}

// A comment also swallows its line feed, while a run keeps its own. Short ruby is expanded before
// comments are cut, so one inside a comment vanishes with it. A closing bracket outside a tag ends
// the run and is dropped, which splits "a>b" in two. In "\xC3<I>" the lead byte claims the "<" as
// its second byte, so no tag opens. A bracket inside a tag loses the whole line if a line feed
// follows, but on the last line the tokens already finished are kept.
const TokenCase kTokenCases[] = {
    {"ShortRubyIsARubyElement", "#{かん}漢#字", 1, {{Tag("RUBY", {{"TEXT", "かん"}}), TextRun("漢"), Tag("/RUBY"), TextRun("字")}}},
    {"LongRubyGivesTheSameTokens", "<ruby Text='かん'>漢</ruby>字", 1,
     {{Tag("RUBY", {{"TEXT", "かん"}}), TextRun("漢"), Tag("/RUBY"), TextRun("字")}}},
    {"ShortRubyMayBeEmpty", "#{}#x", 1, {{Tag("RUBY", {{"TEXT", ""}}), Tag("/RUBY"), TextRun("x")}}},
    {"ShortRubyIsExpandedInsideAComment", "a//#{r}b#\nc", 1, {{TextRun("a")}, {TextRun("c")}}},
    {"RunsEndWithTheirLineFeed", "ab\ncd\n", 1, {{TextRun("ab\n")}, {TextRun("cd\n")}}},
    {"CommentEndsTheLineWithoutItsLineFeed", "ab//cd\nef", 1, {{TextRun("ab")}, {TextRun("ef")}}},
    {"UrlIsCutAtItsTwoSlashes", "see http://x.jp\nz", 1, {{TextRun("see http:")}, {TextRun("z")}}},
    {"EscapedSlashIsLiteral", "a/&/b", 1, {{TextRun("a//b")}}},
    {"EscapedSlashKeepsTheEscape", "a/&/b", 0, {{TextRun("a/&/b")}}},
    {"EscapedBracketsStayText", "&<I&>", 1, {{TextRun("<I>")}}},
    {"EscapedBracketsKeepTheirEscapes", "&<I&>", 0, {{TextRun("&<I&>")}}},
    {"FinalEscapeIsAnOrdinaryByte", "a&", 0, {{TextRun("a&")}}},
    {"TabIsDroppedSpaceStays", "a\tb c", 1, {{TextRun("ab c")}}},
    {"FinalTabSpaceAndQuoteStay", "a \t", 1, {{TextRun("a \t")}}},
    {"SpaceAfterTagNameStaysInRunningText", "<CENTER >x", 1, {{Tag("CENTER"), TextRun("x")}}},
    {"TagValueAndQuotedAttribute", "<size=24 color='dark red'>x", 1,
     {{Tag("SIZE", {{"COLOR", "dark red"}}, "24"), TextRun("x")}}},
    {"DuplicateAttributesAreKept", "<X a=1 a=2>", 1, {{Tag("X", {{"A", "1"}, {"A", "2"}})}}},
    {"CommentInsideAQuotedValueEndsTheAttributes", "<RUBY text='a b//c'>x", 1, {{Tag("RUBY")}}},
    {"LineOfOnlyACommentIsNotEmitted", "// note\nab", 1, {{TextRun("ab")}}},
    {"CarriageReturnsAreDropped", "a\r\nb\r\n", 1, {{TextRun("a\n")}, {TextRun("b\n")}}},
    {"ClosingBracketInRunningTextStaysInText", "a>b<I>c", 1, {{TextRun("a"), TextRun("b"), Tag("I"), TextRun("c")}}},
    {"StrayClosingTagIsJustATag", "</RUBY>a", 1, {{Tag("/RUBY"), TextRun("a")}}},
    {"BadBracketDropsItsLine", "x<A<B>y\nz", 1, {{TextRun("z")}}},
    {"BadBracketOnTheLastLineKeepsEarlierTokens", "x<A<B>y", 1, {{TextRun("x")}}},
    {"MultiByteSequenceSwallowsMarkupBytes", "\xC3<I>", 1, {{TextRun("\xC3<I")}}},
    {"CutSequenceAtTheEndIsKept", "a\xE3\x81", 1, {{TextRun("a\xE3\x81")}}},
};

// The case name becomes part of the test name, so each has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Markup, Tokenize, testing::ValuesIn(kTokenCases),
                         [](const testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST(TextTokenizer, BrokenShortRubyFailsAndAppendsNothing)
{
    // The inputs lack the closing brace, the closing # and, on a second line, the closing # again.
    // The last one shows that a sound first line is not appended either when a later one is
    // broken.
    for (const char* input : {"a#{b", "a#{b}c", "ok\n#{r}b"}) {
        CTextTokenizer tokenizer;
        // Puts a line there first, so the test also sees whether a failure disturbs what earlier
        // calls left.
        ASSERT_TRUE(tokenizer.tokenize("kept", 1));
        EXPECT_FALSE(tokenizer.tokenize(input, 1)) << input;
        EXPECT_EQ(Describe(tokenizer.lines), Describe({{TextRun("kept")}})) << input;
    }
}

TEST(TextTokenizer, SecondTextAppendsAfterTheFirst)
{
    CTextTokenizer tokenizer;
    // Lines pile up over calls, so a caller who wants only the new text needs a fresh tokenizer or
    // has to clear the lines first.
    ASSERT_TRUE(tokenizer.tokenize("a\n", 1));
    ASSERT_TRUE(tokenizer.tokenize("<I>b", 1));
    EXPECT_EQ(Describe(tokenizer.lines), Describe({{TextRun("a\n")}, {Tag("I"), TextRun("b")}}));
}

TEST(TextTokenizer, UpperCasingLeavesMultiByteSequencesWhole)
{
    // A lead byte sets how many bytes are passed over unchanged, whatever they are: 0xE3 takes
    // three, so in "a\xE3\x81b" the b belongs to it and stays small. The literals are split
    // because a hex escape runs on through every hex digit, and would take the following a or b as
    // part of the number.
    struct {
        std::string in, out;
    } cases[] = {
        {"ruby/i", "RUBY/I"},
        {"a\xC3\xA9z", "A\xC3\xA9Z"},        // é stays é
        {"a\xE3\x81" "b", "A\xE3\x81" "b"},  // a lead byte takes its whole length
        {"ab\xE3", "AB\xE3"},              // a cut sequence ends the conversion
        {"\xFE" "a", "\xFE" "A"},            // 0xFE starts nothing
    };
    for (auto& c : cases) {
        // The conversion works in place, so a copy is changed and the original remains for the
        // message.
        std::string bytes = c.in;
        Ostrel::upperCaseAscii(bytes);
        EXPECT_EQ(bytes, c.out) << c.in;
    }
}

// Each tag through the tokenizer, so that the names are the ones markup
// really produces (upper-cased, closers with their slash).
TEST(TextTokenizer, TagsMeanTheSameToEveryUser)
{
    using Ostrel::ETextTag;
    // Of several TEXT attributes the first counts, giving "one". An empty TEXT is a reading of no
    // characters, which differs from having none. A value after the tag name, as in <RUBY=かん>, is
    // no reading, and neither is a TEXT on another tag. Names must match entirely: CENTRE and I2
    // are Other.
    struct {
        const char* markup;
        ETextTag kind;
        const char* reading;  // null: the tag has no reading
    } cases[] = {
        {"x", ETextTag::None, nullptr},
        {"<ruby text='かん'>", ETextTag::Ruby, "かん"},
        {"<RUBY a=1 TEXT='one' text='two'>", ETextTag::Ruby, "one"},
        {"<RUBY text=''>", ETextTag::Ruby, ""},
        {"<RUBY>", ETextTag::Ruby, nullptr},
        {"<RUBY=かん>", ETextTag::Ruby, nullptr},
        {"</ruby>", ETextTag::RubyEnd, nullptr},
        {"<i>", ETextTag::Italic, nullptr},
        {"</I>", ETextTag::ItalicEnd, nullptr},
        {"<Center>", ETextTag::Centre, nullptr},
        {"</CENTER>", ETextTag::CentreEnd, nullptr},
        {"<small>", ETextTag::Small, nullptr},
        {"</SMALL>", ETextTag::SmallEnd, nullptr},
        {"<CENTRE>", ETextTag::Other, nullptr},
        {"<I2>", ETextTag::Other, nullptr},
        {"<B text='x'>", ETextTag::Other, nullptr},
    };
    for (const auto& c : cases) {
        CTextTokenizer tokenizer;
        ASSERT_TRUE(tokenizer.tokenize(c.markup, 1)) << c.markup;
        // Both this and the next assertion guard the access to the first token of the first line.
        ASSERT_EQ(tokenizer.lines.size(), 1u) << c.markup;
        ASSERT_FALSE(tokenizer.lines[0].empty()) << c.markup;
        // The reading comes back as a pointer, and the tokenizer with its tokens remains in scope
        // until the last check on it.
        const Ostrel::STextTag tag = Ostrel::readTextTag(tokenizer.lines[0][0]);
        EXPECT_EQ(tag.kind, c.kind) << c.markup;
        // Null and empty are tested apart, because an empty reading must still give a pointer.
        if (c.reading) {
            ASSERT_NE(tag.reading, nullptr) << c.markup;
            EXPECT_EQ(*tag.reading, c.reading) << c.markup;
        } else {
            EXPECT_EQ(tag.reading, nullptr) << c.markup;
        }
    }
}

}  // namespace
