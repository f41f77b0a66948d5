// The script globals of a freshly initialised host, through scripts.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HostScript.h"
#include "ScriptCase.h"
#include "MemoryFiles.h"
#include "Squirrel.h"

namespace {

using Ostrel::CSquirrel;

// Runs small scripts against a real host whose services are stubs, and compares the text each
// script leaves in its global out with an expected string. SetUp wires the stubs to fixture
// members, so a test can also check what a script did outside the VM. Run restarts the host for
// each script, so script globals do not carry over from one case to the next. The files, the save
// root, the line-break lists and the counter belong to the fixture and do carry over, and several
// tests build on what an earlier Run left there.
class Globals : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ostrel::ScriptServices services;
        services.files = &files;
        services.screenWidth = [] { return 1280; };
        services.screenHeight = [] { return 720; };
        services.leaveFullScreen = [this] { ++fullScreenExits; };
        // The host receives the address of the string, not a copy, so a script's SetSavePathRoot
        // can be read back from saveRoot after the run.
        services.savePathRoot = &saveRoot;
        services.noLineStart = &noLineStart;
        services.noLineEnd = &noLineEnd;
        // Appends without looking at what is there, so a second call would add a second 0x3002.
        // LineBreakCodesAreAddedOnce relies on this to see that a reset ran.
        services.initNGCodeTables = [this] { noLineEnd.push_back(0x3002); };
        services.tokenize = [](const std::string& text, int flag, auto& lines) {
            // A tiny markup: "[r:ruby]" is a RUBY tag with a TEXT attribute,
            // "\n" ends a line, "&x" keeps only x with flag 1, "!" fails.
            if (text.find('!') != std::string::npos) return false;
            // Starts with one empty line, so lines.back() is valid from the first character on and
            // an empty text gives one line without tokens.
            lines.assign(1, {});
            std::string run;
            for (size_t i = 0; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    if (!run.empty()) lines.back().push_back({"", {}, run, {}});
                    run.clear();
                    lines.emplace_back();
                } else if (text[i] == '[') {
                    size_t end = text.find(']', i);
                    if (!run.empty()) lines.back().push_back({"", {}, run, {}});
                    run.clear();
                    // The 3 skips "[r:". In "a[r:xyz]b" the bracket is at i = 1 and end is 7, so
                    // the reading is the 3 characters from index 4, "xyz".
                    const std::string reading = text.substr(i + 3, end - i - 3);
                    lines.back().push_back({"RUBY", {{"TEXT", reading}}, "", reading});
                    // Leaves i on the closing bracket; the loop's own increment then steps past
                    // it.
                    i = end;
                } else if (text[i] == '&' && flag && i + 1 < text.size()) {
                    // Takes the next character as plain text, so with flag 1 "&&" becomes "&".
                    // With flag 0, or for an "&" that ends the text, the branch below keeps the
                    // sign itself.
                    run += text[++i];
                } else {
                    run += text[i];
                }
            }
            // The last run has no line break after it to push it, so it is pushed here.
            if (!run.empty()) lines.back().push_back({"", {}, run, {}});
            return true;
        };
        host = std::make_unique<CSquirrel>(services);
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    int fullScreenExits = 0;
    std::string saveRoot = "dev/Save/";
    std::vector<uint32_t> noLineStart, noLineEnd;
};

using Case = OstrelTest::ScriptCase;

TEST_F(Globals, ArgumentsAreCheckedExactly)
{
    const char* bad = "error: Incorrect function argument";
    // Equal bounds leave RandomI only one possible result, 3, which makes a random function
    // testable by exact text. RandomF can only be checked against its range.
    const Case cases[] = {
        {"RandomF takes floats", "local r = RandomF(0.0, 1.0); out = (r >= 0.0 && r <= 1.0) + \"\"", "true"},
        {"RandomF refuses integers", "RandomF(0, 1)", bad},
        {"RandomI takes integers", "local r = RandomI(3, 3); out = r + \"\"", "3"},
        {"RandomI refuses floats", "RandomI(0.0, 1.0)", bad},
        {"FileCopy refuses a bool flag", "FileCopy(\"a\", \"b\", true)", bad},
        {"Import refuses a number", "Import(1)", bad},
        {"screen size", "out = GetScreenWidth() + \"x\" + GetScreenHeight()", "1280x720"},
        {"temporary root is empty", "out = \"[\" + GetTempPathRoot() + \"]\"", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

TEST_F(Globals, SavePathRootEndsInOneSlash)
{
    const Case cases[] = {
        {"slash added", "SetSavePathRoot(\"save/here\"); out = GetSavePathRoot()", "save/here/"},
        {"slash kept", "SetSavePathRoot(\"save/\"); out = GetSavePathRoot()", "save/"},
        {"empty path", "SetSavePathRoot(\"\"); out = GetSavePathRoot()", "/"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
    // The value of the last case is still in the fixture's string, because the host writes through
    // the pointer it was given.
    EXPECT_EQ(saveRoot, "/");
}

TEST_F(Globals, CompareSqObjectComparesValuesByType)
{
    // Results are integers joined as text, so "01" is two answers in a row. Tables compare by
    // identity, not by contents. In the NaN case 1.0e30 * 1.0e30 exceeds a 32-bit float, so inf is
    // infinite and inf - inf is NaN.
    const Case cases[] = {
        {"equal contents, different tables", "out = CompareSqObject({a = 1}, {a = 1}) + \"\"", "0"},
        {"same table", "local t = {}\nout = CompareSqObject(t, t) + \"\"", "1"},
        {"equal floats", "out = CompareSqObject(1.5, 1.5) + \"\"", "1"},
        {"null and null", "out = CompareSqObject(null, null) + \"\"", "1"},
        {"null and zero", "out = CompareSqObject(null, 0) + \"\"", "0"},
        {"equal strings", "out = CompareSqObject(\"ab\", \"a\" + \"b\") + \"\"", "1"},
        {"integers", "out = CompareSqObject(3, 4) + \"\" + CompareSqObject(4, 4)", "01"},
        // Floats compare as numbers, not as stored bits.
        {"NaN and itself", "local inf = 1.0e30 * 1.0e30\nlocal n = inf - inf\nout = CompareSqObject(n, n) + \"\"", "0"},
        {"negative and positive zero", "out = CompareSqObject(-0.0, 0.0) + \"\" + CompareSqObject(0.0, -0.0)", "11"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

TEST_F(Globals, FileGlobalsUseTheFileManager)
{
    files.files["save/a.dat"] = "A";
    EXPECT_EQ(Run("out = IsFileExist(\"save/a.dat\") + \"\" + IsFileExist(\"save/none\")"), "10");
    // The first copy creates b.dat. The second is refused because flag 1 does not overwrite an
    // existing target. The third succeeds because 256, whose low byte is zero, acts like flag 0.
    EXPECT_EQ(Run("out = FileCopy(\"save/a.dat\", \"save/b.dat\", 0) + \"\" + "
                  "FileCopy(\"save/a.dat\", \"save/b.dat\", 1) + FileCopy(\"save/a.dat\", \"save/b.dat\", 256)"),
              "101");
    // The two functions answer 0 for a move that worked and -1 for deleting a missing file, so the
    // text is "0-1". The source, b.dat, was left by the copies above.
    EXPECT_EQ(Run("out = FileMove(\"save/b.dat\", \"save/c.dat\") + \"\" + FileDelete(\"save/none\")"), "0-1");
    EXPECT_EQ(files.files.count("save/c.dat"), 1u);
}

TEST_F(Globals, SystemCallOpensItsTargetAsOneArgument)
{
    // The space and the semicolon would split the target if it went through a shell. The script
    // gets -1 although the target was opened, so the checks below look at the recorded URL
    // instead.
    EXPECT_EQ(Run("out = SystemCall(\"https://example.com/a b;ls\") + \"\""), "-1");
    ASSERT_EQ(files.openedURLs.size(), 1u);
    EXPECT_EQ(files.openedURLs[0], "https://example.com/a b;ls");
    EXPECT_EQ(fullScreenExits, 1);
}

TEST_F(Globals, LineBreakCodesAreAddedOnce)
{
    noLineEnd = {0x3001};
    // The bytes are UTF-8 for U+3001 followed by U+3002 twice. The first is already in the list
    // and the second is added once. Null and a number are ignored without an error, so out stays
    // empty.
    EXPECT_EQ(Run("AddNGCode_EndOfLine(\"\xE3\x80\x81\xE3\x80\x82\xE3\x80\x82\"); AddNGCode_EndOfLine(null); "
                  "AddNGCode_HeadOfLine(5)"),
              "");
    EXPECT_EQ(noLineEnd, (std::vector<uint32_t>{0x3001, 0x3002}));
    EXPECT_TRUE(noLineStart.empty());
    Run("ResetNGCode()");
    // The reset neither clears the list nor looks for duplicates: the stub's 0x3002 follows the
    // two entries already there.
    EXPECT_EQ(noLineEnd, (std::vector<uint32_t>{0x3001, 0x3002, 0x3002})) << "defaults are appended again";
}

TEST_F(Globals, TextMeasurementFollowsTheTokens)
{
    // Line breaks are not counted, and a ruby reading is counted apart from the text. Tokens are
    // indexed by line, then by position in the line. In the last case 12354 is U+3042, the decoded
    // three-byte character, and 98 is the letter b of the reading.
    const Case cases[] = {
        {"plain lines", "local r = CountTextLength(\"ab\\ncd\"); out = r.text + \",\" + r.ruby", "4,0"},
        {"ruby counts its text", "local r = CountTextLength(\"a[r:xyz]b\"); out = r.text + \",\" + r.ruby", "2,3"},
        {"escape with flag 1", "local r = CountTextLength(\"&&\"); out = r.text + \"\"", "1"},
        {"markup error", "out = (CountTextLength(\"!\") == null) + \"\"", "true"},
        {"tokens", "local t = TokenizeText(\"ab[r:x]\\nc\"); out = t.len() + \":\" + t[0][0].text + t[0][0].len + "
                   "\":\" + t[0][1].tag.name + t[0][1].tag.param.TEXT + \":\" + t[1][0].text",
         "2:ab2:RUBYx:c"},
        {"escape kept with flag 0", "out = TokenizeText(\"&&\")[0][0].text", "&&"},
        {"units", "local u = ConvertToUTF16(\"\xE3\x81\x82[r:b]\"); out = u.text[0] + \",\" + u.ruby[0]", "12354,98"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

TEST_F(Globals, PreCompileOnlyPreprocesses)
{
    // Each dot becomes one space and the comment stays. The result is only text: x is not defined
    // anywhere, so running it would fail the step.
    EXPECT_EQ(Run("out = PreCompile(\"x...// c\")"), "x   // c");
}

}  // namespace
