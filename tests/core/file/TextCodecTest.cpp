/*
 * Checks the text codecs against fixed tables of bytes and wide units: UTF-8 in both directions,
 * code page 932 in both directions, and the lead-byte test for double-byte pages. The
 * parameterised suites take one table row per test, while the plain tests loop over local tables
 * or make a few direct calls. Outputs are often filled with "stale" or "kept" beforehand, so a
 * test can tell a replaced output from one left alone. The two decoders differ on bad input: UTF-8
 * stops and reports failure, code page 932 substitutes a character and succeeds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zelta/TextCodec.h"

namespace {

struct DecodeCase {
    // Becomes part of the gtest name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    std::string name;
    std::string bytes;
    bool ok;
    std::wstring units;  // what out holds afterwards, also on failure
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

// Runs each row through Utf8ToUtf16 and again through MultiByteToWide with the UTF-8 page. Both
// must leave the same units, but the first reports success as true and the second as 0, with -1
// for failure.
TEST_P(Utf8Decode, GivesUnitsAndResult)
{
    const DecodeCase& c = GetParam();
    std::wstring out = L"stale";
    EXPECT_EQ(Zelta::Utf8ToUtf16(c.bytes, out), c.ok);
    EXPECT_EQ(out, c.units);

    int page = Zelta::CP_UTF8;
    std::wstring viaCodePage;
    EXPECT_EQ(Zelta::MultiByteToWide(&page, c.bytes, viaCodePage), c.ok ? 0 : -1);
    EXPECT_EQ(viaCodePage, c.units);
}

// Literals such as "\xEF\xBB\xBF" "A" are split because a hex escape swallows every hex digit
// after it. Anything beyond three bytes shrinks to one U+FF1F per sequence: the eleven bytes of
// the five- and six-byte forms give two units.
INSTANTIATE_TEST_SUITE_P(
    Codec, Utf8Decode,
    ::testing::Values(
        DecodeCase{"Empty", "", true, L""},
        DecodeCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBF" "A", true, L"A"},
        DecodeCase{"LoneByteOrderMarkPrefixIsData", "\xEF\xBB", false, L""},
        DecodeCase{"TwoByte", "\xC3\xA9", true, std::wstring(1, wchar_t(0xE9))},
        DecodeCase{"ThreeByteHiragana", "\xE3\x81\x82", true, std::wstring(1, wchar_t(0x3042))},
        DecodeCase{"FourByteBecomesFullwidthQuestion", "\xF0\x9F\x98\x80", true, std::wstring(1, wchar_t(0xFF1F))},
        DecodeCase{"FiveAndSixByteForms", "\xF8\x88\x80\x80\x80" "\xFC\x84\x80\x80\x80\x80", true,
                   std::wstring(2, wchar_t(0xFF1F))},
        DecodeCase{"LoneContinuationFails", "\x80", false, L""},
        DecodeCase{"KeepsWhatCameBeforeBadByte", "ab\xFE" "c", false, L"ab"},
        DecodeCase{"SequenceCutShortFails", "a\xE3\x81", false, L"a"},
        DecodeCase{"FourByteCutShortFails", "\xF0\x9F\x98", false, L""}),
    [](const auto& info) { return info.param.name; });

struct EncodeCase {
    std::string name;
    std::wstring units;
    std::string bytes;
};

class Utf8Encode : public ::testing::TestWithParam<EncodeCase> {};

// Encoding succeeds even for lone surrogate halves, since each unit is encoded by itself and
// halves are not joined into a four-byte sequence.
TEST_P(Utf8Encode, EncodesEachUnit)
{
    std::string out = "stale";
    EXPECT_TRUE(Zelta::Utf16ToUtf8(GetParam().units, out));
    EXPECT_EQ(out, GetParam().bytes);
}

// 0x7FF is the largest value that fits two bytes. The last row needs a wchar_t wider than 16 bits:
// 0x1F600 less 0x10000 is 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00, hence the
// same six bytes as the row before it.
INSTANTIATE_TEST_SUITE_P(
    Codec, Utf8Encode,
    ::testing::Values(
        EncodeCase{"Ascii", L"Az", "Az"},
        EncodeCase{"TwoByte", std::wstring(1, wchar_t(0x7FF)), "\xDF\xBF"},
        EncodeCase{"Hiragana", std::wstring(1, wchar_t(0x3042)), "\xE3\x81\x82"},
        EncodeCase{"SurrogateHalvesOneByOne", std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)},
                   "\xED\xA0\xBD\xED\xB8\x80"},
        EncodeCase{"WideValueSplitIntoHalves", std::wstring(1, wchar_t(0x1F600)), "\xED\xA0\xBD\xED\xB8\x80"}),
    [](const auto& info) { return info.param.name; });

// The loss happens while decoding: the four-byte sequence is already U+FF1F in wide, which encodes
// as EF BC 9F.
TEST(Codec, NonBasicPlaneRoundTripEndsAsFullwidthQuestion)
{
    std::wstring wide;
    std::string back;
    ASSERT_TRUE(Zelta::Utf8ToUtf16("x\xF0\x9F\x98\x80y", wide));
    ASSERT_TRUE(Zelta::Utf16ToUtf8(wide, back));
    EXPECT_EQ(back, "x\xEF\xBC\x9Fy");
}

// "日本語テキスト" and a half-width katakana, in code page 932 and as units.
const std::string kShiftJis = "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67\xB1";
// Seven double-byte characters and the single byte B1 make fifteen bytes but eight units.
const std::wstring kJapanese{0x65E5, 0x672C, 0x8A9E, 0x30C6, 0x30AD, 0x30B9, 0x30C8, 0xFF71};

TEST(Codec, CodePage932RoundTrips)
{
    const int page = Zelta::CP_SHIFT_JIS;
    std::wstring wide;
    ASSERT_EQ(Zelta::MultiByteToWide(&page, kShiftJis, wide), 0);
    EXPECT_EQ(wide, kJapanese);
    std::string back;
    ASSERT_EQ(Zelta::WideToMultiByte(&page, wide, back), 0);
    EXPECT_EQ(back, kShiftJis);
}

// A sequence code page 932 has no character for becomes U+30FB and the text
// goes on. A lead byte takes the byte after it into its sequence, whatever
// that byte is.
TEST(Codec, CodePage932ReplacesEachSequenceItCannotRead)
{
    constexpr wchar_t kDot = 0x30FB;
    struct Case {
        const char* name;
        std::string bytes;
        std::wstring units;
    };
    // In "\x85\x82\xA0" the 85 consumes 82, so A0 is left alone and gives a second dot; skipping
    // only 85 would have read 82 A0 as a hiragana. A terminating zero is the exception to what a
    // lead byte takes: after 93 it still ends the text, and the B behind it is dropped. That row
    // passes a length of 4 because the string would otherwise be cut at the zero.
    const Case cases[] = {
        {"a byte that starts nothing", "A\xA0" "B", {L'A', kDot, L'B'}},
        {"each such byte on its own", "\x80\xFD\xFE\xFF", std::wstring(4, kDot)},
        {"a lead byte takes a space after it", "A\x82\x20" "B", {L'A', kDot, L'B'}},
        {"a lead byte takes a line feed after it", "\x82\n" "B", {kDot, L'B'}},
        {"a lead byte and a byte no trail can be", "\x82\xFD" "B", {kDot, L'B'}},
        {"a lead byte takes a lead byte after it", "\x85\x82\xA0", {kDot, kDot}},
        {"a lead byte ending the text", "A\x93", {L'A', kDot}},
        {"a lead byte before the first zero", std::string("A\x93\0B", 4), {L'A', kDot}},
        {"a well-formed pair without a character", "\x85\x40" "B\xEB\x40", {kDot, L'B', kDot}},
        {"half-width katakana after a bad byte", "\xA0\xB1", {kDot, wchar_t(0xFF71)}},
    };
    const int page = Zelta::CP_SHIFT_JIS;
    for (const Case& c : cases) {
        std::wstring wide = L"stale";
        EXPECT_EQ(Zelta::MultiByteToWide(&page, c.bytes, wide), 0) << c.name;
        EXPECT_EQ(wide, c.units) << c.name;
    }
}

TEST(Codec, CodePage932WritesQuestionMarksForWhatItLacks)
{
    const int page = Zelta::CP_SHIFT_JIS;
    std::string narrow;
    // U+00E9 and an emoji have no code-page-932 form; nor have surrogate
    // halves standing alone.
    ASSERT_EQ(Zelta::WideToMultiByte(&page, std::wstring{L'a', wchar_t(0xE9), wchar_t(0xD83D), wchar_t(0xDE00), L'b'},
                                     narrow),
              0);
    // Three units lack a form but two question marks come out: U+00E9 gives one, and the adjacent
    // halves count as a single character.
    EXPECT_EQ(narrow, "a??b");
    ASSERT_EQ(Zelta::WideToMultiByte(&page, std::wstring{wchar_t(0xDE00), L'c', wchar_t(0x30FB), wchar_t(0xD83D)},
                                     narrow),
              0);
    // Here the halves are apart, so each gives its own question mark. U+30FB, the decoder's
    // replacement, does exist in the page and is written as 81 45.
    EXPECT_EQ(narrow, "?c\x81\x45?");
}

TEST(Codec, LeadBytesOfTheDoubleByteCodePages)
{
    struct Case {
        int page;
        unsigned char byte;
        bool lead;
    };
    // The 932 rows sit on the edges of its two lead ranges, 81 to 9F and E0 to FC. E3 starts a
    // three-byte UTF-8 sequence, yet is no lead byte for 65001, as the term covers double-byte
    // pages only.
    const Case cases[] = {
        {932, 0x81, true}, {932, 0x9F, true}, {932, 0xA0, false}, {932, 0xB1, false}, {932, 0xE0, true},
        {932, 0xFC, true}, {932, 0xFD, false}, {932, 0x40, false}, {0, 0x82, true}, {936, 0xFE, true},
        {949, 0x80, false}, {950, 0x81, true}, {1252, 0x81, false}, {65001, 0xE3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Zelta::IsLeadByte(c.page, c.byte), c.lead) << c.page << " " << int(c.byte);
}

TEST(Codec, StopsAtFirstZeroAndRejectsUnknownCodePages)
{
    const int page = Zelta::CP_SHIFT_JIS;
    std::wstring wide;
    ASSERT_EQ(Zelta::MultiByteToWide(&page, std::string("ab\0cd", 5), wide), 0);
    EXPECT_EQ(wide, L"ab");

    // An unknown page is rejected before the output is touched, unlike a failed UTF-8 decode,
    // which replaces the old contents with what it had read so far.
    const int unknown = 12345;
    wide = L"kept";
    EXPECT_EQ(Zelta::MultiByteToWide(&unknown, "abc", wide), -1);
    EXPECT_EQ(wide, L"kept");
    std::string narrow = "kept";
    EXPECT_EQ(Zelta::WideToMultiByte(&unknown, L"abc", narrow), -1);
    EXPECT_EQ(narrow, "kept");
}

}  // namespace
