// Script files: the preprocessor, code pages, and "SCRP" images with their
// constant tables, well-formed and not.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "MemoryFiles.h"
#include "ScriptImage.h"
#include "Squirrel.h"

namespace {

using Ostrel::CSquirrel;
using Ostrel::scriptErrorText;

class ScriptFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ostrel::ScriptServices services;
        services.files = &files;
        host = std::make_unique<CSquirrel>(services);
    }
    std::string Preprocessed(std::string text, int flag = 0)
    {
        host->preprocess(text, flag);
        return text;
    }
    // Loads a file as `run` does and calls it; the load result.
    int LoadAndRun(const std::string& path)
    {
        SQInteger top = sq_gettop(host->vm());
        int result = host->loadScript(path, 0);
        if (result == 0) {
            sq_pushroottable(host->vm());
            sq_call(host->vm(), 1, SQFalse, SQTrue);
        }
        sq_settop(host->vm(), top);
        return result;
    }
    std::string Global(const char* name)
    {
        SquirrelObject value = SquirrelContext::GetRootTable().GetSlotValue(name);
        switch (value.GetType()) {
        case OT_STRING: return value.ToString();
        case OT_INTEGER: return std::to_string(value.ToInteger());
        case OT_FLOAT: return std::to_string(value.ToFloat());
        case OT_NULL: return "null";
        default: return "?";
        }
    }
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
};

TEST_F(ScriptFiles, DotsBeforeACommentBecomeBlanks)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a.//c", "a //c"},
        {"a...//c", "a   //c"},
        {"a......//c", "a      //c"},
        {"a........//c", "a..      //c"},
        {"x = 1.5 // c", "x = 1.5 // c"},
        {"a . //c", "a . //c"},
    };
    for (const auto& c : cases) EXPECT_EQ(Preprocessed(c.in), c.out) << c.in;
}

TEST_F(ScriptFiles, FunctionPrefixOnlyWithTheFlag)
{
    EXPECT_EQ(Preprocessed("function f() {}", 0), "function f() {}");
    EXPECT_EQ(Preprocessed("function f() {} function g() {}", 1),
              "function CCommand::f() {} function CCommand::g() {}");
    EXPECT_EQ(Preprocessed("local h = function() {}", 1), "local h = function() {}");
}

TEST_F(ScriptFiles, SourceReachesTheCompilerAsUtf8)
{
    // "あ" in the default code page (932) and with a UTF-8 mark.
    EXPECT_EQ(Preprocessed("s <- \"\x82\xA0\""), "s <- \"\xE3\x81\x82\"");
    EXPECT_EQ(Preprocessed("\xEF\xBB\xBFs <- \"\xE3\x81\x82\""), "s <- \"\xE3\x81\x82\"");
    // Text that is not valid in the code page is left as it was.
    EXPECT_EQ(Preprocessed("\xEF\xBB\xBF\xFF."), "\xEF\xBB\xBF\xFF.");

    files.files["media/script/sjis.nut"] = "::s <- \"\x82\xA0\"";
    ASSERT_EQ(LoadAndRun("sjis.nut"), 0);
    EXPECT_EQ(Global("s"), "\xE3\x81\x82");
}

// A script without a UTF-8 mark is read in the code page of the settings
// (CODE_PAGE="UTF8" or, by default, 932). Read as 932, a UTF-8 script is
// fine while it is ASCII; its Japanese text is garbled, and where a
// character's last byte is a 932 lead byte it takes the next byte with it:
// a closing quote, and the script does not compile, or the end of a
// comment's line, and the next line is part of the comment.
TEST_F(ScriptFiles, Utf8WithoutAMarkIsReadInTheCodePageOfTheSettings)
{
    const struct {
        const char* name;
        int codePage;
        const char* script;
        const char* value;  // of s; null: the script does not compile
    } cases[] = {
        {"ASCII in 932", 932, "::s <- \"hello\"\n", "hello"},
        {"five kana in 932", 932, "::s <- \"こんにちは\"\n", "縺薙ｓ縺ｫ縺｡縺ｯ"},
        {"three kanji in 932", 932, "::s <- \"日本語\"\n", nullptr},
        {"a comment ending in three kanji in 932", 932, "::s <- \"before\"\n// 日本語\n::s <- \"after\"\n", "before"},
        {"three kanji in UTF-8", 65001, "::s <- \"日本語\"\n", "日本語"},
        {"a comment ending in three kanji in UTF-8", 65001, "::s <- \"before\"\n// 日本語\n::s <- \"after\"\n",
         "after"},
    };
    for (const auto& c : cases) {
        host.reset();
        Ostrel::ScriptServices services;
        services.files = &files;
        services.codePage = c.codePage;
        host = std::make_unique<CSquirrel>(services);
        files.files["media/script/text.nut"] = c.script;
        std::string error;
        try {
            EXPECT_EQ(LoadAndRun("text.nut"), 0) << c.name;
        } catch (const SquirrelError& e) {
            error = e.desc;
        }
        if (c.value) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_EQ(Global("s"), c.value) << c.name;
        } else {
            EXPECT_NE(error.find("newline in a constant"), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST_F(ScriptFiles, PathsAndZeroBytes)
{
    files.files["media/script/a.nut"] = std::string("::a <- 1\0::a <- 2", 18);
    files.files["game/media2/b.nut"] = "::b <- 1";
    files.files["media/script/empty.nut"] = "";
    EXPECT_EQ(LoadAndRun("a.nut"), 0);
    EXPECT_EQ(Global("a"), "1") << "compiled only up to the zero byte";
    EXPECT_EQ(LoadAndRun("game/media2/b.nut"), 0) << "a path naming media anywhere is used unchanged";
    EXPECT_EQ(LoadAndRun("missing.nut"), -2) << "not found";
    EXPECT_EQ(LoadAndRun("empty.nut"), -1);
    EXPECT_TRUE(scriptErrorText.empty());
}

TEST_F(ScriptFiles, ImageRunsItsClosureAndCreatesItsConstants)
{
    OstrelTest::ScriptImage image(host->vm(), "::fromCode <- NAME + \"/\" + COUNT");
    image.AddInteger("COUNT", 42);
    image.AddString("NAME", "hello");
    image.AddFloat("RATE", 0.5f);
    image.AddNull("NOTHING");
    image.AddUnknownType("SKIPPED");
    files.files["media/script/image.nut"] = image.Bytes();
    ASSERT_EQ(LoadAndRun("image.nut"), 0);
    EXPECT_EQ(Global("fromCode"), "hello/42");
    EXPECT_EQ(Global("RATE"), "0.500000");
    EXPECT_EQ(Global("NOTHING"), "null");
    EXPECT_FALSE(SquirrelContext::GetRootTable().HasSlot("SKIPPED"));
}

TEST_F(ScriptFiles, ImageWithNoConstantsStillRuns)
{
    OstrelTest::ScriptImage image(host->vm(), "::ran <- 1");
    files.files["media/script/image.nut"] = image.Bytes();
    ASSERT_EQ(LoadAndRun("image.nut"), 0);
    EXPECT_EQ(Global("ran"), "1");
}

TEST_F(ScriptFiles, MalformedImagesAreRefused)
{
    OstrelTest::ScriptImage image(host->vm(), "::ran <- 1");
    image.AddInteger("FIRST", 1);
    image.AddString("SECOND", "two");
    const std::string good = image.Bytes();
    auto patched = [&](size_t at, uint32_t value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + at, &value, 4);
        return bytes;
    };
    uint32_t tableOffset;
    std::memcpy(&tableOffset, good.data() + 12, 4);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header cut short", good.substr(0, 10)},
        {"code beyond the end", patched(8, 0x7FFFFFF0)},
        {"code offset beyond the end", patched(4, static_cast<uint32_t>(good.size() + 1))},
        {"code range wraps around", patched(4, 0xFFFFFFF0)},
        {"table beyond the end", patched(12, static_cast<uint32_t>(good.size() + 1))},
        {"table cut inside an entry", good.substr(0, good.size() - 3)},
        {"empty name", patched(tableOffset + 4, 0)},
    };
    for (const auto& c : cases) {
        files.files["media/script/bad.nut"] = c.bytes;
        EXPECT_EQ(LoadAndRun("bad.nut"), -1) << c.name;
    }
    EXPECT_EQ(Global("ran"), "null");
}

TEST_F(ScriptFiles, ImageWithARefusedClosureLoadsNothingRunnable)
{
    OstrelTest::ScriptImage image(host->vm(), "::ran <- 1");
    std::string bytes = image.Bytes();
    bytes[16] = 'X';  // the closure stream's tag
    files.files["media/script/image.nut"] = bytes;
    host->setMainScriptPath("media/script/image.nut");
    EXPECT_EQ(host->run(), 0);
    EXPECT_EQ(Global("ran"), "null");
}

}  // namespace
