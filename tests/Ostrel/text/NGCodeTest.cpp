// The line-break tables: defaults, and the script globals that extend them;
// the tokenizer behind the script's text globals.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "text/NGCode.h"

namespace {

using Ostrel::ngCodeEndOfLine;
using Ostrel::ngCodeHeadOfLine;
using Ostrel::ngCodeSmallKana;

// The tables are process-wide and never cleared by the program; each test
// starts from the state after start-up.
class NGCode : public testing::Test {
protected:
    void SetUp() override
    {
        ngCodeHeadOfLine.clear();
        ngCodeEndOfLine.clear();
        ngCodeSmallKana.clear();
        Ostrel::initNGCodeTables();
    }
};

TEST_F(NGCode, DefaultsAfterStartUp)
{
    EXPECT_EQ(ngCodeHeadOfLine.size(), 27u);
    EXPECT_EQ(ngCodeEndOfLine.size(), 13u);
    EXPECT_EQ(ngCodeSmallKana.size(), 21u);
    struct {
        const std::vector<uint32_t>* table;
        uint32_t code;
        bool member;
    } cases[] = {
        {&ngCodeHeadOfLine, 0x3001, true},   // 、
        {&ngCodeHeadOfLine, 0x30FC, true},   // ー
        {&ngCodeHeadOfLine, 0x309C, true},   // ゜
        {&ngCodeHeadOfLine, 0x007D, true},   // }
        {&ngCodeHeadOfLine, 0x300C, false},  // 「 opens
        {&ngCodeEndOfLine, 0x300C, true},    // 「
        {&ngCodeEndOfLine, 0x0028, true},    // (
        {&ngCodeEndOfLine, 0x300D, false},   // 」 closes
        {&ngCodeSmallKana, 0x30EE, true},    // ヮ
        {&ngCodeSmallKana, 0x308E, false},   // ゎ is not among them
        {&ngCodeSmallKana, 0x3063, true},    // っ
    };
    for (const auto& c : cases) EXPECT_EQ(Ostrel::isNGCode(*c.table, c.code), c.member) << std::hex << c.code;
}

// The application's own script services, files in memory.
class TextGlobals : public NGCode {
protected:
    void SetUp() override
    {
        NGCode::SetUp();
        Ostrel::ScriptServices services = Ostrel::applicationScriptServices();
        services.files = &files;
        host = std::make_unique<Ostrel::CSquirrel>(services);
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    OstrelTest::MemoryFiles files;
    std::unique_ptr<Ostrel::CSquirrel> host;
};

TEST_F(TextGlobals, AddedCodesAreAddedOnceAndSurviveAReset)
{
    ASSERT_EQ(Run("AddNGCode_HeadOfLine(\"」x」\");\n"
                  "AddNGCode_EndOfLine(\"\");\n"
                  "AddNGCode_EndOfLine(null);\n"
                  "ResetNGCode();\n"),
              "");
    // x once at the end of the defaults, then the defaults again.
    ASSERT_EQ(ngCodeHeadOfLine.size(), 27u + 1 + 27);
    EXPECT_EQ(ngCodeHeadOfLine[27], uint32_t('x'));
    EXPECT_EQ(std::count(ngCodeHeadOfLine.begin(), ngCodeHeadOfLine.end(), 0x300Du), 2);
    EXPECT_EQ(ngCodeEndOfLine.size(), 13u * 2);
    EXPECT_EQ(ngCodeSmallKana.size(), 21u * 2);
}

// The strings go in as UTF-16 units, one by one: a character outside the
// basic plane as its two surrogate units, each added once. Script source
// holds no such character (its loader keeps the basic plane only), so the
// strings are made from their bytes at run time, as text read from a file.
TEST_F(TextGlobals, CharactersOutsideTheBasicPlaneGoInAsTheirSurrogateUnits)
{
    const struct {
        const char* name;
        const char* bytes;  // script array of the string's bytes
        std::vector<uint32_t> added;
    } cases[] = {
        {"one character", "0xF0, 0xA0, 0xAE, 0xB7", {0xD842, 0xDFB7}},
        {"a shared high unit once", "0xF0, 0xA0, 0xAE, 0xB7, 0xF0, 0xA0, 0xAE, 0x9F", {0xD842, 0xDFB7, 0xDF9F}},
        {"between basic ones", "'a', 0xF0, 0x9F, 0x98, 0x80, 'b'", {'a', 0xD83D, 0xDE00, 'b'}},
        {"a sequence cut short", "'a', 0xF0, 0x9F, 0x98", {'a'}},
    };
    for (const auto& c : cases) {
        NGCode::SetUp();  // the tables as start-up leaves them
        ASSERT_EQ(Run(std::string("local s = \"\"; foreach (b in [") + c.bytes +
                      "]) s += b.tochar();\nAddNGCode_EndOfLine(s);\n"),
                  "")
            << c.name;
        const std::vector<uint32_t> added(ngCodeEndOfLine.begin() + 13, ngCodeEndOfLine.end());
        EXPECT_EQ(added, c.added) << c.name;
    }
}

TEST_F(TextGlobals, TextGlobalsReadTheMarkup)
{
    EXPECT_EQ(Run("local t = TokenizeText(\"#{かん}漢#&<\\n//c\\nb\");\n"
                  "out = t.len() + \":\" + t[0][0].tag.name + \"=\" + t[0][0].tag.param.TEXT + \",\" +\n"
                  "      t[0][1].text + \",\" + t[0][2].tag.name + \",\" + t[0][3].text + t[1][0].text;\n"),
              "2:RUBY=かん,漢,/RUBY,&<\nb");
    EXPECT_EQ(Run("local c = CountTextLength(\"#{かんじ}漢字#です&<\");\n"
                  "out = c.text + \",\" + c.ruby;\n"),
              "5,3");
    EXPECT_EQ(Run("local u = ConvertToUTF16(\"#{か}A#&#\");\n"
                  "out = u.text.len() + \":\" + u.text[0] + \",\" + u.text[1] + \",\" + u.ruby[0];\n"),
              "2:65,35,12363");
    EXPECT_EQ(Run("out = (TokenizeText(\"#{a\") == null) + \",\" + (CountTextLength(\"#{a}b\") == null);\n"),
              "true,true");
}

}  // namespace
