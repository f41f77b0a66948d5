// "SQFile" driven from scripts: strings in lines or zero-terminated, code
// pages, words and floats, and what it answers without an open stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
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

// A save is decided where the code writing it is stopped for good: an error
// (before any handler runs), the game's end, a paused generator or thread
// dropped. A file object that code was still using is abandoned whenever it
// is let go of afterwards (the old save stays), unless code that goes on
// writes through it again; one whose writing was finished, or that the
// stopped code cannot reach, completes. Before each case the file holds the
// save "aa bb".
TEST_F(ScriptFile, ASaveIsDecidedWhereTheCodeWritingItIsStopped)
{
    struct Case {
        const char* name;
        std::string script;
        std::string left;              // at the first path once the game has ended
        std::string second = "";       // at the second path, when it matters
        const char* out = "end";       // what the script collected, or its error
    };
    auto words = [](std::initializer_list<int> values) {
        std::string bytes;
        for (int v : values) bytes += std::string{static_cast<char>(v), '\0', '\0', '\0'};
        return bytes;
    };
    const std::string old = words({0xaa, 0xbb});
    const std::string writeState =
        "function writeState(f) { f.writeInteger(0x11); local day = ::state.day; f.writeInteger(day); }\n";
    const std::string saveSys = "class SaveSys { f = null; constructor() { f = SQFile(\"save\"); }\n"
                                "  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(::state.day); } }\n";
    const std::string cycle = "function save(p, day) { local t = { f = SQFile(\"c\") }; t.me <- t; t.f.open(p, 1, 0);"
                              " t.f.writeInteger(0x11); t.f.writeInteger(day()); }\n";
    // A block's locals stay in their registers after it ends until something
    // else is put there: the pads keep the file object's register untouched.
    const Case cases[] = {
        // The commonest way: the caller opens, a helper writes, the caller catches.
        {"a helper's error caught by the caller that opened",
         writeState + "function saveGame(p) { local f = SQFile(\"s\"); f.open(p, 1, 0);"
                      " try { writeState(f); } catch (e) { out += \"failed\"; } }\nsaveGame(P);",
         old, "", "failedend"},
        {"the same, then a write after the catch takes the file back",
         writeState + "function saveGame(p) { local f = SQFile(\"s\"); f.open(p, 1, 0);"
                      " try { writeState(f); } catch (e) {} f.writeInteger(0x99); }\nsaveGame(P);",
         words({0x11, 0x99})},
        // Held where the error does not release it.
        {"a member reused by the next save", saveSys + "::sys <- SaveSys();\ntry { ::sys.save(P); } catch (e) {}\n"
                                                       "::state.day <- 5;\n::sys.save(Q);",
         old, words({0x11, 5})},
        {"a member save finished before an unrelated caught error",
         saveSys + "::sys <- SaveSys();\n::state.day <- 5;\n::sys.save(P);\ntry { ::none.x <- 1; } catch (e) {}",
         words({0x11, 5})},
        {"a global set to null later",
         "::F <- SQFile(\"g\");\nfunction save(p) { ::F.open(p, 1, 0); ::F.writeInteger(0x11); "
         "::F.writeInteger(::state.day); }\ntry { save(P); } catch (e) {}\n::F = null;\nout += \"on\";",
         old, "", "onend"},
        {"a class static", "class S { static f = SQFile(\"st\"); }\n"
                           "try { S.f.open(P, 1, 0); S.f.writeInteger(0x11); S.f.writeInteger(::state.day); } catch (e) {}",
         old},
        {"an outer of a closure kept in a global",
         "function makeSaver() { local f = SQFile(\"c\");\n"
         "  return function(p):(f) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(::state.day); }; }\n"
         "::saver <- makeSaver();\n"
         "try { ::saver(P); } catch (e) {}\n::saver = null;",
         old},
        {"a container in a global", "::slots <- [SQFile(\"a\")];\n"
                                    "try { ::slots[0].open(P, 1, 0); ::slots[0].writeInteger(0x11); ::none.x <- 1; } catch (e) {}",
         old},
        {"a paused generator held outside the try",
         "function gen(p) { local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1;"
         " f.writeInteger(0x22); yield 2; }\nlocal g = gen(P);\ntry { resume g; ::none.x <- 1; } catch (e) {}\ng = null;",
         old},
        {"a retry by a second file object gets the path",
         "::a <- SQFile(\"a\");\ntry { ::a.open(P, 1, 0); ::a.writeInteger(0x11); ::a.writeInteger(::state.day); }\n"
         "catch (e) { local b = SQFile(\"b\"); out += b.open(P, 1, 0); b.writeInteger(0x11); b.writeInteger(0x22); }",
         words({0x11, 0x22}), "", "0end"},
        // A cycle the error leaves unreachable waits for the collector.
        {"a cycle collected after the error", cycle + "try { save(P, function() { return ::state.day; }); } catch (e) {}\ncollectgarbage();",
         old},
        {"a cycle collected when the game ends", cycle + "try { save(P, function() { return ::state.day; }); } catch (e) {}", old},
        {"a paused generator in a cycle",
         "function gen(p) { local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1;"
         " f.writeInteger(0x22); yield 2; }\nlocal t = { g = gen(P) };\nt.me <- t;\n"
         "try { resume t.g; ::none.x <- 1; } catch (e) {}\nt = null;\ncollectgarbage();",
         old},
        {"a finished cycle, then an uncaught error", cycle + "save(P, function() { return 0x22; });\nthrow \"boom\";",
         words({0x11, 0x22}), "", "error: boom"},
        // The thrown value carries the file object; the catch ignores it.
        {"a table thrown", "function save(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);"
                           " throw { msg = \"no day\", file = f }; }\ntry { save(P); } catch (e) {}",
         old},
        {"an error class instance thrown",
         "class SaveError { file = null; constructor(f) { file = f; } }\n"
         "function save(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); throw SaveError(f); }\n"
         "try { save(P); } catch (e) { ::kept <- e; }\n::kept = null;",
         old},
        {"the file object thrown", "function save(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);"
                                   " throw f; }\ntry { save(P); } catch (e) {}",
         old},
        // The handler runs before anything is unwound.
        {"an error handler lets go of the file",
         "::W <- SQFile(\"w\");\n::W.open(P, 1, 0);\n::W.writeInteger(0x11);\n"
         "seterrorhandler(function(e) { ::W = null; });\n::W.writeInteger(::state.day);",
         old, "", ""},
        // The game's end, and paused code dropped.
        {"the game ends while a save waits a frame two calls down",
         "function save(p) { local h = SQFile(\"h\"); h.open(p, 1, 0); h.writeInteger(0x11); Suspend();"
         " h.writeInteger(0x22); }\nfunction menu(p) { save(p); }\nmenu(P);",
         old, "", ""},
        {"a paused generator still writing dropped",
         "function gen(p) { local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1;"
         " f.writeInteger(0x22); }\nlocal g = gen(P);\nresume g;\ng = null;\nout += \"on\";",
         old, "", "onend"},
        {"a suspended thread still writing dropped",
         "function th(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); ::suspend(1);"
         " f.writeInteger(0x22); }\nlocal t = ::newthread(th);\nt.call(P);\nt = null;\nout += \"on\";",
         old, "", "onend"},
        // A finished save in paused code is kept through an uncaught error.
        {"a finished block in a paused generator in a global, then an uncaught error",
         "function gen(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); }"
         " yield 1; }\n::g <- gen(P);\nresume ::g;\nthrow \"boom\";",
         words({0x11, 0x22}), "", "error: boom"},
        {"the same in a local", "function gen(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11);"
                                " f.writeInteger(0x22); } yield 1; }\nlocal g = gen(P);\nresume g;\nthrow \"boom\";",
         words({0x11, 0x22}), "", "error: boom"},
        {"a finished block in a suspended thread in a global, then an uncaught error",
         "function th(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); }"
         " ::suspend(1); }\n::t <- ::newthread(th);\n::t.call(P);\nthrow \"boom\";",
         words({0x11, 0x22}), "", "error: boom"},
    };
    const std::string second = path + ".2";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(old);
        std::ofstream(second, std::ios::binary | std::ios::trunc) << old;
        EXPECT_EQ(program.Run("::P <- \"" + path + "\";\n::Q <- \"" + second + "\";\n::state <- {};\n" + c.script +
                              "\nout += \"end\";"),
                  c.out);
        program.host->close();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), c.left);
        if (!c.second.empty()) {
            EXPECT_EQ(ZeltaTest::ReadWholeFile(second), c.second);
        }
    }
}

// A retry takes over the path of a save that stopped code left halfway
// however it spells the path, as one writer keeps every spelling of its file
// from another. The writer taken over writes nothing more (its words answer
// -1), so the retry's save stands. A save of another file leaves the halfway
// one to its writer, which completes it by writing again; a writer still
// writing keeps the path from a retry.
TEST_F(ScriptFile, ARetryTakesOverTheSameFileHoweverItIsSpelled)
{
    namespace fs = std::filesystem;
    const std::string folder = fs::path(path).parent_path().string();
    fs::create_directory(folder + "/sub");
    fs::create_directory_symlink(folder, folder + "/sub/linked");
    fs::create_symlink("file.bin", folder + "/alias.bin");
    const std::string other = folder + "/other.bin";
    auto words = [](std::initializer_list<int> values) {
        std::string bytes;
        for (int v : values) bytes += std::string{static_cast<char>(v), '\0', '\0', '\0'};
        return bytes;
    };
    const std::string old = words({0xaa, 0xbb});
    struct Case {
        const char* name;
        std::string retry;
        bool firstStopped;  // an error caught after its first word
        const char* out;    // the retry's open, then the first writer's next word
        std::string left;   // at the path
    };
    const std::string retried = words({0x22});
    const Case cases[] = {
        {"the same text", path, true, "0,-1", retried},
        {"with ./", folder + "/./file.bin", true, "0,-1", retried},
        {"with a doubled /", folder + "//file.bin", true, "0,-1", retried},
        {"with ..", folder + "/sub/../file.bin", true, "0,-1", retried},
        {"relative", fs::relative(path).string(), true, "0,-1", retried},
        {"through a link to its folder", folder + "/sub/linked/file.bin", true, "0,-1", retried},
        {"through a link to the file", folder + "/alias.bin", true, "0,-1", retried},
        {"another file", other, true, "0,0", words({0x11, 0x33})},
        {"a writer still writing", folder + "/./file.bin", false, "-1,0", words({0x11, 0x33})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(old);
        fs::remove(other);
        const std::string first = "::a.open(\"" + path + "\", 1, 0); ::a.writeInteger(0x11);";
        EXPECT_EQ(program.Run("::a <- SQFile(\"a\");\n" +
                              (c.firstStopped ? "try { " + first + " ::none.x <- 1; } catch (e) {}\n" : first + "\n") +
                              "local b = SQFile(\"b\");\nout += b.open(\"" + c.retry + "\", 1, 0) + \",\";\n"
                              "b.writeInteger(0x22);\nb = null;\nout += ::a.writeInteger(0x33);\n::a = null;"),
                  c.out);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), c.left);
        if (c.retry == other) {
            EXPECT_EQ(ZeltaTest::ReadWholeFile(other), retried);
        }
        EXPECT_TRUE(fs::is_symlink(folder + "/alias.bin"));
    }
}

}  // namespace
