// "SQFile" driven from scripts: strings in lines or zero-terminated, code
// pages, words and floats, and what it answers without an open stream.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "StateProgram.h"
#include "support/TestEnvironment.h"

namespace {

class ScriptFile : public ::testing::Test {
protected:
    void SetUp() override { path = ZeltaTest::MakeTempDir("sqfile") + "/file.bin"; }
    void Put(const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
    std::string Open(int mode) { return "::f <- SQFile(\"file\");\nf.open(\"" + path + "\", " + std::to_string(mode) + ", 0);\n"; }

    OstrelTest::StateProgram program;
    std::string path;
};

TEST_F(ScriptFile, ReadStringSplitsLinesAndStrings)
{
    struct Case {
        const char* name;
        std::string bytes;
        int codePage;
        int lineMode;
        int calls;
        std::string expected;  // each result and "|"; null as <null>
    };
    const std::string line2000 = std::string(2000, 'a');
    const std::string block = std::string(1024, 'b');
    const Case cases[] = {
        {"CR LF ends a line", "ab\r\ncd", 65001, 1, 3, "ab|cd|<null>|"},
        {"empty lines are passed over", "ab\r\n\r\ncd", 65001, 1, 3, "ab|cd|<null>|"},
        {"zero-terminated strings", std::string("ab\0cd\0", 6), 65001, 0, 3, "ab|cd|<null>|"},
        {"a zero byte in line mode is not consumed", std::string("ab\0cd\0", 6), 65001, 1, 3, "ab|||"},
        {"without line mode CR and LF are text", std::string("a\r\nb\0", 5), 65001, 0, 1, "a\r\nb|"},
        {"a line across two blocks", line2000 + "\nz", 65001, 1, 2, line2000 + "|z|"},
        {"a CR LF run across a block boundary", std::string(1023, 'a') + "\r\nz", 65001, 1, 3,
         std::string(1023, 'a') + "|z|<null>|"},
        // The run starts in one block and ends in the next: the line after
        // it starts the next string, not the rest of this one.
        {"a CR LF run ending at a block boundary", std::string(1022, 'a') + "\r\nz", 65001, 1, 3,
         std::string(1022, 'a') + "|z|<null>|"},
        {"empty lines across a block boundary", std::string(1022, 'a') + "\r\n\r\n\nz", 65001, 1, 3,
         std::string(1022, 'a') + "|z|<null>|"},
        {"line breaks ending the file on a block boundary", std::string(1022, 'a') + "\r\n", 65001, 1, 2,
         std::string(1022, 'a') + "|<null>|"},
        // A last line without a terminator answers its text whatever its
        // length, also when it fills its blocks exactly.
        {"text ending on a block boundary is kept", block, 65001, 1, 2, block + "|<null>|"},
        {"the same without line mode", block + block, 65001, 0, 2, block + block + "|<null>|"},
        {"a later line filling its own block", "x\n" + block, 65001, 1, 3, "x|" + block + "|<null>|"},
        {"Shift JIS: the second line starts with a two-byte character", "x\r\n\x82\xA0y", 932, 1, 2, "x|あy|"},
        // The character's second byte starts the next block and is itself a
        // lead byte: read as one, it would hide the line break after it.
        {"Shift JIS: a character across a block boundary", std::string(1023, 'a') + "\x93\xFA\nz", 932, 1, 3,
         std::string(1023, 'a') + "日|z|<null>|"},
        {"UTF-8 lead bytes cover the bytes of their character", "\xC3\nz\nA", 65001, 1, 2, "\xC3|A|"},
        // A pair without a character reads as the default character and the
        // line keeps the rest.
        {"Shift JIS: a pair without a character", "a\x82\x20" "b\r\nc", 932, 1, 2, "a\xE3\x83\xBB" "b|c|"},
        // The scan takes the line feed as the lead byte's second byte, so the
        // line runs on; its text still ends at the line feed, where the lead
        // byte stands alone.
        {"Shift JIS: a lead byte before a line feed", "a\x82\nb", 932, 1, 2, "a\xE3\x83\xBB|<null>|"},
    };
    for (const Case& c : cases) {
        Put(c.bytes);
        const std::string source = Open(0) + "f.setStringCodePage(" + std::to_string(c.codePage) + ");\n" +
                                   "for (local i = 0; i < " + std::to_string(c.calls) + "; i++) {\n" +
                                   "  local s = f.readString(" + std::to_string(c.lineMode) + ");\n" +
                                   "  out += (s == null ? \"<null>\" : s) + \"|\";\n}";
        EXPECT_EQ(program.Run(source), c.expected) << c.name;
    }
}

TEST_F(ScriptFile, WritesWordsFloatsAndStrings)
{
    EXPECT_EQ(program.Run(Open(1) + "out += f.writeString(\"abc\", 1) + \",\" + f.getFileSize() + \",\";\n" +
                          "out += f.writeString(\"abc\", 0) + \",\" + f.getFileSize() + \",\";\n" +
                          "out += f.writeFloat(1.0) + \",\" + f.writeInteger(-2) + \",\";\n" +
                          // 932 has no é: it is written as the page's default character.
                          "f.setStringCodePage(932);\nout += f.writeString(\"あé\", 0) + \",\" + f.getFilePosition();\n" +
                          // The written file takes the path's place once the script lets it go.
                          "::f = null;"),
              "0,4,0,7,0,0,0,18");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), std::string("abc\0abc\0\0\x80\x3F\xFE\xFF\xFF\xFF\x82\xA0?", 18));

    EXPECT_EQ(program.Run(Open(0) + "f.seekStart(7);\nout += f.readFloat() + \",\" + f.readInteger() + \",\";\n" +
                          "f.seekEnd(-3);\nf.setStringCodePage(932);\nout += f.readString(0) + \",\";\n" +
                          "local tail = f.readInteger();\nout += (tail == null ? \"null\" : \"word\");"),
              "1,-2,あ?,null");
}

TEST_F(ScriptFile, ArgumentsAreCheckedByExactType)
{
    struct Case {
        const char* call;
        const char* expected;
    };
    const Case cases[] = {
        {"f.writeFloat(1)", "error: Incorrect function argument"},
        {"f.readString(true)", "error: Incorrect function argument"},
        {"f.seekStart(1.5)", "error: Incorrect function argument"},
    };
    for (const Case& c : cases) {
        std::string out = program.Run(Open(1) + c.call + ";");
        EXPECT_EQ(out.substr(0, std::string(c.expected).size()), c.expected) << c.call;
    }
}

TEST_F(ScriptFile, WithoutAnOpenStreamItAnswersNeutrally)
{
    const std::string queries = "out += f.isOpened() + \",\" + (f.readInteger() == null) + \",\" + "
                                "(f.readString(1) == null) + \",\" + f.writeInteger(1) + \",\" + "
                                "f.writeString(\"a\", 1) + \",\" + f.getFileSize() + \",\" + f.seek(3);";
    EXPECT_EQ(program.Run("::f <- SQFile(\"file\");\n" + queries), "0,true,true,-1,-1,0,0");
    // A failed open leaves an unopened stream behind.
    EXPECT_EQ(program.Run("::f <- SQFile(\"file\");\nout += f.open(\"" + path + ".missing\", 0, 0) + \";\";\n" + queries),
              "-1;0,true,true,-1,-1,-1,0");
}

TEST_F(ScriptFile, ACloneSharesNoStream)
{
    // The clone has no native object of its own: it cannot reach (or later
    // destroy) the original's stream.
    EXPECT_EQ(program.Run(Open(1) + "local g = clone f;\n"
                          "try { g.writeInteger(1); } catch (e) { out += e + \",\"; }\n"
                          "g = null;\nout += f.writeInteger(7) + \",\" + f.getFileSize();"),
              "Invalid Instance Type,0,4");
}

}  // namespace
