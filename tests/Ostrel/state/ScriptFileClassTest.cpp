// "SQFile" driven from scripts: strings in lines or zero-terminated, code
// pages, words and floats, and what it answers without an open stream.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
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

// An error cuts the stretch it interrupts (since the try that catches it
// began, or, uncaught, since the main script last went on): a save whose
// last write lies in it keeps the old file whenever it is let go of, unless
// the script writes through it again; every other save completes, however
// it is held, also when the game ends or a paused coroutine is dropped in
// the middle of it (as written). Before each case the file holds the save
// "aa bb".
TEST_F(ScriptFile, AnErrorCutsTheSaveWrittenInItsStretch)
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
        {"a write through another object on the path takes it back too",
         "::a <- SQFile(\"a\");\n::a.open(P, 1, 0);\n::a.writeInteger(0x11);\n::b <- SQFile(\"b\");\n::b.open(P, 2, 0);\n"
         "try { ::a.writeInteger(0x22); ::none.x <- 1; } catch (e) {}\n::b.seekEnd(0);\n::b.writeInteger(0x33);",
         words({0x11, 0x22, 0x33})},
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
         old, "", "error: boom"},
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
        // The game's end, and paused code dropped: what was written.
        {"the game ends while a save waits a frame two calls down",
         "function save(p) { local h = SQFile(\"h\"); h.open(p, 1, 0); h.writeInteger(0x11); Suspend();"
         " h.writeInteger(0x22); }\nfunction menu(p) { save(p); }\nmenu(P);",
         words({0x11}), "", ""},
        {"a paused generator still writing dropped",
         "function gen(p) { local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1;"
         " f.writeInteger(0x22); }\nlocal g = gen(P);\nresume g;\ng = null;\nout += \"on\";",
         words({0x11}), "", "onend"},
        {"a suspended thread still writing dropped",
         "function th(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); ::suspend(1);"
         " f.writeInteger(0x22); }\nlocal t = ::newthread(th);\nt.call(P);\nt = null;\nout += \"on\";",
         words({0x11}), "", "onend"},
        // A save finished in the stretch an uncaught error ends stays old.
        {"a finished block in a paused generator in a global, then an uncaught error",
         "function gen(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); }"
         " yield 1; }\n::g <- gen(P);\nresume ::g;\nthrow \"boom\";",
         old, "", "error: boom"},
        {"the same in a local", "function gen(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11);"
                                " f.writeInteger(0x22); } yield 1; }\nlocal g = gen(P);\nresume g;\nthrow \"boom\";",
         old, "", "error: boom"},
        {"a finished block in a suspended thread in a global, then an uncaught error",
         "function th(p) { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); }"
         " ::suspend(1); }\n::t <- ::newthread(th);\n::t.call(P);\nthrow \"boom\";",
         old, "", "error: boom"},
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

// A retry of a save that stopped code left halfway writes the path's one
// content however it spells the path, as every spelling of a file is one
// file: its opening empties the content, and the writer that was cut stays
// open and writes on at its own position, which takes the content back. A
// save of another file leaves the halfway one to its writer, which
// completes it by writing again.
TEST_F(ScriptFile, ARetryWritesTheSameFileHoweverItIsSpelled)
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
        const char* out;    // the retry's open, then the first writer's next word and whether it is open
        std::string left;   // at the path
    };
    const std::string retried = words({0x22});
    const std::string shared = words({0x22, 0x33});
    const Case cases[] = {
        {"the same text", path, true, "0,0,1", shared},
        {"with ./", folder + "/./file.bin", true, "0,0,1", shared},
        {"with a doubled /", folder + "//file.bin", true, "0,0,1", shared},
        {"with ..", folder + "/sub/../file.bin", true, "0,0,1", shared},
        {"relative", fs::relative(path).string(), true, "0,0,1", shared},
        {"through a link to its folder", folder + "/sub/linked/file.bin", true, "0,0,1", shared},
        {"through a link to the file", folder + "/alias.bin", true, "0,0,1", shared},
        {"another file", other, true, "0,0,1", words({0x11, 0x33})},
        {"a writer still writing", folder + "/./file.bin", false, "0,0,1", shared},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(old);
        fs::remove(other);
        const std::string first = "::a.open(\"" + path + "\", 1, 0); ::a.writeInteger(0x11);";
        EXPECT_EQ(program.Run("::a <- SQFile(\"a\");\n" +
                              (c.firstStopped ? "try { " + first + " ::none.x <- 1; } catch (e) {}\n" : first + "\n") +
                              "local b = SQFile(\"b\");\nout += b.open(\"" + c.retry + "\", 1, 0) + \",\";\n"
                              "b.writeInteger(0x22);\nb = null;\nout += ::a.writeInteger(0x33) + \",\" + ::a.isOpened();\n::a = null;"),
                  c.out);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), c.left);
        if (c.retry == other) {
            EXPECT_EQ(ZeltaTest::ReadWholeFile(other), retried);
        }
        EXPECT_TRUE(fs::is_symlink(folder + "/alias.bin"));
    }
}

// A save keeps the old file only where an error's stretch holds its last
// write; otherwise it completes as written. The game's end and a dropped
// paused generator or thread cut nothing: a save they end in the middle has
// what was written. An uncaught error cuts what was written since the main
// script last returned from Suspend() (with what the threads and generators
// it went on into wrote); a caught one, since its try; one a metamethod's
// operation drops, since the metamethod's call. Frames: the main script's
// returns from Suspend() before the game ends; "held": the callback the host
// holds is called first, as a close calls it.
TEST_F(ScriptFile, ASaveStaysOldOnlyWhereAnErrorsStretchHoldsItsLastWrite)
{
    struct Case {
        const char* name;
        std::string script;
        std::string left;  // at the path once the game has ended
        int frames = 0;
        bool held = false;
        const char* out = "";  // what the script collected by then, or its error
    };
    auto words = [](std::initializer_list<int> values) {
        std::string bytes;
        for (int v : values) bytes += std::string{static_cast<char>(v), '\0', '\0', '\0'};
        return bytes;
    };
    const std::string old = words({0xaa, 0xbb});
    const std::string whole = words({0x11, 0x22});
    const std::string saveSys = "class SaveSys { f = null; constructor() { f = SQFile(\"save\"); }\n"
                                "  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(::day); } }\n"
                                "::day <- 0x22;\n";
    // A file object with its first word written, handed on.
    const std::string half = "function half(p) { local f = SQFile(\"h\"); f.open(p, 1, 0); f.writeInteger(0x11); return f; }\n";
    const std::string wait = "while (true) Suspend();\n";
    const std::vector<Case> cases = {
        // The game's end: finished saves complete.
        {"a member save, the game ending in its frame", saveSys + "::sys <- SaveSys();\n::sys.save(P);\n" + wait, whole},
        {"a member save, the game ending 60 frames later", saveSys + "::sys <- SaveSys();\n::sys.save(P);\n" + wait, whole, 60},
        {"a save on quit through a member in the callback the host calls at the close",
         saveSys + "::sys <- SaveSys();\nHold(function() { ::sys.save(P); });\n" + wait, whole, 3, true},
        {"a main-script local written whole and never used again",
         "local f = SQFile(\"f\");\nf.open(P, 1, 0);\nf.writeInteger(0x11);\nf.writeInteger(0x22);\n" + wait, whole, 2},
        {"a main-script local the main loop opens again for its next save",
         "local f = SQFile(\"f\");\nf.open(P, 1, 0);\nf.writeInteger(0x11);\nf.writeInteger(0x22);\nlocal n = 0;\n"
         "while (true) { Suspend(); if (++n > 1000) { f.open(P, 1, 0); f.writeInteger(0x33); } }\n",
         whole, 2},
        {"a container the main script wrote whole and reads after the wait",
         "local t = { f = SQFile(\"f\") };\nt.f.open(P, 1, 0);\nt.f.writeInteger(0x11);\nt.f.writeInteger(0x22);\n"
         "while (true) { Suspend(); t.len(); }\n",
         whole, 2},
        {"a main loop in a method, after the save it called returned",
         saveSys + "class Game { sys = null; constructor() { sys = SaveSys(); }\n"
                   "  function run() { sys.save(P); while (true) Suspend(); } }\n::game <- Game();\n::game.run();",
         whole, 5},
        // The game's end: saves it ends in the middle have what was written.
        {"a main-script local written after the wait", "local f = SQFile(\"f\");\nf.open(P, 1, 0);\nf.writeInteger(0x11);\n"
                                                       "Suspend();\nf.writeInteger(0x22);\n" + wait, words({0x11})},
        {"this.f of a method waiting a frame for its thumbnail",
         "class Thumbs { f = null; constructor() { f = SQFile(\"t\"); }\n"
         "  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); Suspend(); f.writeInteger(0x22); } }\n"
         "::thumbs <- Thumbs();\n::thumbs.save(P);\n",
         words({0x11})},
        {"vargv of a function waiting a frame", half + "function save(...) { Suspend(); vargv[0].writeInteger(0x22); }\nsave(half(P));\n",
         words({0x11})},
        {"a paused generator in the middle of a save, held at the end",
         "function gen(p) { local f = SQFile(\"g\"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1; f.writeInteger(0x22); }\n"
         "::g <- gen(P);\nresume ::g;\n" + wait,
         words({0x11}), 2},
        {"a suspended thread in the middle of a save, held at the end",
         "function th(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); ::suspend(1); f.writeInteger(0x22); }\n"
         "::t <- ::newthread(th);\n::t.call(P);\n" + wait,
         words({0x11}), 2},
        // An uncaught error: the main script's run began at its last return
        // from Suspend().
        {"a save finished in a global, then an uncaught error 10 frames later",
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "for (local i = 0; i < 10; i++) Suspend();\n::none.x <- 1;\n",
         whole, 10, false, "error: the index 'none' does not exist"},
        {"a save finished in a member, then an uncaught error a frame later",
         saveSys + "::sys <- SaveSys();\n::sys.save(P);\nSuspend();\n::none.x <- 1;\n", whole, 1, false,
         "error: the index 'none' does not exist"},
        {"a save written since the last frame, then an uncaught error",
         "::F <- SQFile(\"g\");\nSuspend();\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::none.x <- 1;\n", old, 1,
         false, "error: the index 'none' does not exist"},
        {"an uncaught error in a thread after its wakeup, its save finished before",
         "function th() { ::F <- SQFile(\"t\"); ::F.open(P, 1, 0); ::F.writeInteger(0x11); ::F.writeInteger(0x22);\n"
         "  ::suspend(1); ::none.x <- 1; }\n::t <- ::newthread(th);\n::t.call();\nSuspend();\n::t.wakeup();\n",
         whole, 1, false, "error: the index 'none' does not exist"},
        {"an uncaught error in a generator resumed a frame after it finished its save",
         "function gen() { ::F <- SQFile(\"g\"); ::F.open(P, 1, 0); ::F.writeInteger(0x11); ::F.writeInteger(0x22);\n"
         "  yield 1; ::none.x <- 1; }\n::g <- gen();\nresume ::g;\nSuspend();\nresume ::g;\n",
         whole, 1, false, "error: the index 'none' does not exist"},
        // A thread's second call is a run of its own.
        {"a thread's first call finished a save, its second is dropped paused",
         "function th(p, pause) { if (pause) { ::suspend(1); return; }\n"
         "  ::F <- SQFile(\"t\"); ::F.open(p, 1, 0); ::F.writeInteger(0x11); ::F.writeInteger(0x22); }\n"
         "::t <- ::newthread(th);\n::t.call(P, false);\n::t.call(P, true);\n::t = null;\nout += \"dropped\";\n" + wait,
         whole, 0, false, "dropped"},
        // A caught error never reaches back before its try, whoever hears of it
        // first: an error handler hears of one a call's run does not catch.
        {"a global save finished before a try around ::bad.call, with an error handler",
         "seterrorhandler(function(e) {});\nfunction bad() { ::none.x <- 1; }\n"
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "try { ::bad.call(::getroottable()); } catch (e) { out += \"caught\"; }\n" + wait,
         whole, 0, false, "caught"},
        {"the same around ::bad.acall",
         "seterrorhandler(function(e) {});\nfunction bad() { ::none.x <- 1; }\n"
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "try { ::bad.acall([::getroottable()]); } catch (e) { out += \"caught\"; }\n" + wait,
         whole, 0, false, "caught"},
        {"a local save finished before a try around ::bad.call, with an error handler",
         "seterrorhandler(function(e) {});\nfunction bad() { ::none.x <- 1; }\n"
         "local f = SQFile(\"l\");\nf.open(P, 1, 0);\nf.writeInteger(0x11);\nf.writeInteger(0x22);\n"
         "try { ::bad.call(::getroottable()); } catch (e) { out += \"caught\"; }\n" + wait,
         whole, 0, false, "caught"},
        {"the same around ::bad.acall",
         "seterrorhandler(function(e) {});\nfunction bad() { ::none.x <- 1; }\n"
         "local f = SQFile(\"l\");\nf.open(P, 1, 0);\nf.writeInteger(0x11);\nf.writeInteger(0x22);\n"
         "try { ::bad.acall([::getroottable()]); } catch (e) { out += \"caught\"; }\n" + wait,
         whole, 0, false, "caught"},
        {"a thread woken in a try throws, and the error handler lets go of the half save the try wrote",
         "::W <- SQFile(\"w\");\nseterrorhandler(function(e) { ::W = null; });\n"
         "local t = ::newthread(function() { ::suspend(1); ::none.x <- 1; });\nt.call();\n"
         "try { ::W.open(P, 1, 0); ::W.writeInteger(0x11); t.wakeup(); ::W.writeInteger(0x22); } catch (e) { out += \"caught\"; }\n" +
             wait,
         old, 0, false, "caught"},
        // An error a metamethod's operation drops: nothing the script sees
        // stops, and the metamethod's own call is cut.
        {"the last word written by a _cmp that throws while sort orders",
         "class K { v = 0; constructor(x) { v = x; }\n"
         "  function _cmp(o) { if (!::done) { ::done = true; ::F.writeInteger(0x22); throw \"no order\"; }\n    return v - o.v; } }\n"
         "::done <- false;\n::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n"
         "local a = [K(2), K(1)];\na.sort();\nout += \"sorted\";\n" + wait,
         old, 0, false, "sorted"},
        {"the last word written by a _tostring that throws",
         "class K { function _tostring() { ::F.writeInteger(0x22); throw \"no text\"; } }\n"
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\nout += typeof (\"\" + K());\n" + wait,
         old, 0, false, "string"},
        {"the last word written by a sort's comparator that throws, caught around the sort",
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n"
         "try { [2, 1].sort(function(a, b) { ::F.writeInteger(0x22); throw \"no order\"; }); } catch (e) { out += \"caught\"; }\n" +
             wait,
         old, 0, false, "caught"},
        {"a save finished before a class whose base's _inherited throws",
         "class B { function _inherited(a) { throw \"refused\"; } }\n"
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "local C = class extends B { x = 1 };\nout += \"created \" + C.x;\n" + wait,
         whole, 0, false, "created 1"},
        {"the last word written by an _inherited that throws",
         "class B { function _inherited(a) { ::F.writeInteger(0x22); throw \"refused\"; } }\n"
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\nclass C extends B {}\nout += \"created\";\n" + wait,
         old, 0, false, "created"},
        {"a save finished before a blob's tostring, which the blob's native _get refuses first",
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "out += typeof blob(4).tostring();\n" + wait,
         whole, 0, false, "string"},
        // A built-in's own error is its first raise, whatever script it ran
        // raised and caught before.
        {"a save a sort's comparator wrote after catching an error, the sort then failing by itself",
         "::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n::A <- [2, 1];\n"
         "try { ::A.sort(function(x, y) { try { throw \"inner\"; } catch (e) {}\n"
         "  ::F.writeInteger(0x11); ::F.writeInteger(0x22); ::A.push(3); return 0; }); } catch (e) { out += e; }\n" + wait,
         old, 0, false, "array modified during sort"},
        // A native callback the host calls is a run of its own: its error
        // cuts from its call, and is reported with its text.
        {"a save finished in the frame before a native close callback that fails",
         "::F <- SQFile(\"g\");\nHold(::SQFile.open);\nSuspend();\n"
         "::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n" + wait,
         whole, 1, true, "error: Invalid Instance Type"},
        // What a native member accessor refuses is a script error like any.
        {"a save finished before a try around a member of an instance without its native part",
         "class V extends Vector2D { constructor() {} }\n::F <- SQFile(\"g\");\n::F.open(P, 1, 0);\n"
         "::F.writeInteger(0x11);\n::F.writeInteger(0x22);\ntry { V().x; } catch (e) { out += e; }\n" + wait,
         whole, 0, false, "the index 'x' does not exist"},
        {"a save written since the last frame, then the same error uncaught",
         "::F <- SQFile(\"g\");\nSuspend();\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::F.writeInteger(0x22);\n"
         "::x <- Vector2D.instance().x;\n" + wait,
         old, 1, false, "error: the index 'x' does not exist"},
        // The cut is decided before the error handler runs: its reopening of
        // the object for a log completes nothing the error cut.
        {"a half save, then an uncaught error whose handler logs through the same object",
         "::F <- SQFile(\"g\");\nseterrorhandler(function(e) { ::F.open(::P + \".log\", 1, 0); ::F.writeInteger(0x33); });\n"
         "Suspend();\n::F.open(P, 1, 0);\n::F.writeInteger(0x11);\n::none.x <- 1;\n",
         old, 1, false, ""},
        // Variable arguments hold what a named parameter holds.
        {"a half save only in vargv of the function that fails",
         half + "function consume(...) { local day = ::state.day; vargv[0].writeInteger(day); }\n"
                "try { consume(half(P)); } catch (e) { out += \"caught\"; }\n" + wait,
         old, 0, false, "caught"},
        {"the same in a named parameter", half + "function consume(f) { local day = ::state.day; f.writeInteger(day); }\n"
                                                  "try { consume(half(P)); } catch (e) { out += \"caught\"; }\n" + wait,
         old, 0, false, "caught"},
        {"a half save only in vargv of a paused thread dropped",
         half + "local t = ::newthread(function(...) { ::suspend(1); vargv[0].writeInteger(0x22); });\n"
                "t.call(half(P));\nt = null;\nout += \"dropped\";\n" + wait,
         words({0x11}), 0, false, "dropped"},
        {"a half save only in vargv of a paused generator dropped",
         half + "function gen(...) { yield 1; vargv[0].writeInteger(0x22); }\nlocal g = gen(half(P));\nresume g;\ng = null;\n"
                "out += \"dropped\";\n" + wait,
         words({0x11}), 0, false, "dropped"},
        // A thread at rest holds its function and what the function's outers hold.
        {"a half save in an outer of a thread never called, then an error in the try",
         "function helper(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);\n"
         "  ::t <- ::newthread(function():(f) { f.writeInteger(0x22); }); }\n"
         "try { helper(P); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n::t = null;\n" + wait,
         old, 0, false, "caught"},
        {"the same in a thread that has finished",
         "::go <- false;\nfunction helper(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);\n"
         "  ::t <- ::newthread(function():(f) { if (::go) f.writeInteger(0x22); }); ::t.call(); }\n"
         "try { helper(P); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n::t = null;\n" + wait,
         old, 0, false, "caught"},
        // The frame that catches can still name its locals from before the try.
        {"a local opened before the try of the function that catches, written inside it",
         "function save(p) { local f = SQFile(\"s\"); f.open(p, 1, 0);\n"
         "  try { f.writeInteger(0x11); ::none.x <- 1; f.writeInteger(0x22); } catch (e) { out += \"caught\"; } }\n"
         "save(P);\n" + wait,
         old, 0, false, "caught"},
        // A thread reached is seen through its handlers too.
        {"a half save held only by the error handler a thread set, then an error in the try",
         "function helper(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);\n"
         "  ::t <- ::newthread(function(h) { seterrorhandler(h); h = null; ::suspend(1); });\n"
         "  ::t.call(function(e):(f) {}); }\n"
         "try { helper(P); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n::t = null;\n" + wait,
         old, 0, false, "caught"},
        {"the same in its debug hook",
         "function helper(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11);\n"
         "  ::t <- ::newthread(function(h) { setdebughook(h); h = null; ::suspend(1); });\n"
         "  ::t.call(function(type, source, line, name):(f) {}); }\n"
         "try { helper(P); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n::t = null;\n" + wait,
         old, 0, false, "caught"},
        // What the host holds for the script is still reached.
        {"a half save in an outer of a callback only the host holds, then an error in the try",
         "function helper(p) { local f = SQFile(\"c\"); f.open(p, 1, 0); f.writeInteger(0x11);\n"
         "  Hold(function():(f) { f.writeInteger(0x22); }); }\n"
         "try { helper(P); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n" + wait,
         old, 0, false, "caught"},
    };
    program.AllowHolding();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(old);
        std::string out = program.Run("::P <- \"" + path + "\";\n::state <- {};\n" + c.script);
        if (c.frames > 0) out = program.Frames(c.frames);
        if (c.held) out = program.CallHeld();
        EXPECT_EQ(out, c.out);
        program.host->close();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), c.left);
    }
}

}  // namespace

namespace {

// A paused thread the script lets go of completes its save at once, whatever
// it touched: the accessors of the root table (a failed global lookup, a
// bound math variable) and of the math values leave the host on its own VM,
// holding no thread.
TEST_F(ScriptFile, APausedThreadLetGoOfCompletesItsSaveAtOnceWhateverItLookedUp)
{
    const struct {
        const char* name;
        const char* touch;
    } cases[] = {
        {"nothing looked up", ""},
        {"a failed global lookup", "try { ::none; } catch (e) {}"},
        {"a bound math variable", "local r = SQMATH_RET_1;"},
        {"a member of a math value", "local x = Vector2D().x;"},
    };
    const std::string whole("\x11\0\0\0\x22\0\0\0", 8);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(std::string("\xaa\0\0\0\xbb\0\0\0", 8));
        const std::string out = program.Run(
            "function th(p) { local f = SQFile(\"t\"); f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22);\n"
            "  " + std::string(c.touch) + "\n  ::suspend(1); }\n"
            "::t <- ::newthread(th);\n::t.call(\"" + path + "\");\n::t = null;\nout += \"dropped\";\n"
            "while (true) Suspend();\n");
        EXPECT_EQ(out, "dropped");
        EXPECT_EQ(program.Frames(1), "dropped");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), whole) << "before the game's end";
        program.host->close();
    }
}

// The shapes authors write, each a row: what the file holds once the game
// has ended, by the stretch rule alone. "whole": 11 22; "old": the last save
// aa bb; "header": 11, as written. Frames: the main script's returns from
// Suspend() before the game ends; "held": the host's callback is called
// first, as a task or a close calls it.
TEST_F(ScriptFile, TheShapesAuthorsWriteFollowTheStretchRule)
{
    struct Case {
        const char* name;
        std::string script;
        const char* left;
        int frames = 0;
        bool held = false;
    };
    const std::string saveSys =
        "class SaveSys { f = null; constructor() { f = SQFile(\"save\"); }\n"
        "  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22); } }\n";
    const std::string writeAll = "function writeAll(f) { f.writeInteger(0x11); f.writeInteger(0x22); }\n";
    const std::string wait = "while (true) Suspend();\n";
    const std::vector<Case> cases = {
        // Finished saves complete, every way the game ends.
        {"a manager writes a whole save through this.f, then waits 120 frames for its banner",
         "class Manager { f = null; constructor() { f = SQFile(\"m\"); }\n"
         "  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(0x22);"
         " for (local i = 0; i < 120; i++) Suspend(); } }\n::m <- Manager();\n::m.save(P);\n" + wait,
         "whole", 30},
        {"the main loop hands its file object to a save function each frame",
         writeAll + "function save(f) { f.open(P, 1, 0); writeAll(f); }\nlocal f = SQFile(\"f\");\nlocal n = 0;\n"
                    "while (true) { if (n++ == 2) save(f); Suspend(); }\n",
         "whole", 5},
        {"an autosave as a state machine in a main-script local",
         "local f = SQFile(\"f\");\nlocal saving = false;\nlocal due = 2;\n"
         "while (true) {\n  if (saving) { f.writeInteger(0x22); saving = false; }\n"
         "  else if (--due == 0) { f.open(P, 1, 0); f.writeInteger(0x11); saving = true; }\n  Suspend();\n}\n",
         "whole", 6},
        {"a generator paused at yield f that never reads f again",
         writeAll + "function gen() { local f = SQFile(\"g\"); f.open(P, 1, 0); writeAll(f); yield f; yield 0; }\n"
                    "::g <- gen();\nresume ::g;\n" + wait,
         "whole", 2},
        {"foreach over the files after the loop wrote",
         writeAll + "local files = [SQFile(\"a\")];\nforeach (f in files) { f.open(P, 1, 0); writeAll(f); }\n" + wait,
         "whole", 2},
        {"open of a slot a waiting function chose",
         writeAll + "function chooseSlot() { Suspend(); return P; }\nlocal f = SQFile(\"f\");\n"
                    "f.open(chooseSlot(), 1, 0);\nwriteAll(f);\n" + wait,
         "whole", 3},
        {"a scene generator's autosave frames before its error, caught around its resume",
         writeAll + "function scene() { local f = SQFile(\"g\"); f.open(P, 1, 0); writeAll(f); yield 1; ::none.x <- 1; }\n"
                    "::s <- scene();\nresume ::s;\nSuspend();\ntry { resume ::s; } catch (e) {}\n" + wait,
         "whole", 3},
        {"a thread's autosave frames before its error, not caught",
         writeAll + "function scene() { ::F <- SQFile(\"t\"); ::F.open(P, 1, 0); writeAll(::F); ::suspend(1); throw \"late\"; }\n"
                    "::t <- ::newthread(scene);\n::t.call();\nSuspend();\n::t.wakeup();\n",
         "whole", 2},
        {"a member save at frame 5, an error at frame 8 caught around the whole loop, the end at 18",
         saveSys + "::sys <- SaveSys();\ntry {\n  for (local n = 0; ; n++) {\n    if (n == 5) ::sys.save(P);\n"
                   "    if (n == 8) ::none.x <- 1;\n    Suspend();\n  }\n} catch (e) {}\n" + wait,
         "whole", 18},
        {"a save written before a try whose body fails",
         saveSys + "::sys <- SaveSys();\n::sys.save(P);\ntry { ::none.x <- 1; } catch (e) {}\n" + wait, "whole"},
        {"a retry through the same object after a cut",
         saveSys + "::sys <- SaveSys();\ntry { ::sys.f.open(P, 1, 0); ::sys.f.writeInteger(0x11); throw \"cut\"; }"
                   " catch (e) { ::sys.save(P); }\n" + wait,
         "whole"},
        {"a save finished in a frame before a task's uncaught error",
         saveSys + "::sys <- SaveSys();\n::sys.save(P);\nHold(function() { ::none.x <- 1; });\n" + wait, "whole", 2,
         true},
        {"a generator waits 600 frames with Suspend(), then catches: its autosave from frame 0 is whole",
         writeAll + "function scene() { try { local f = SQFile(\"g\"); f.open(P, 1, 0); writeAll(f);"
                    " for (local i = 0; i < 600; i++) Suspend(); ::none.x <- 1; } catch (e) {} yield 0; }\n"
                    "::s <- scene();\nresume ::s;\n" + wait,
         "whole", 602},
        {"the same code in a function",
         writeAll + "function scene() { try { local f = SQFile(\"g\"); f.open(P, 1, 0); writeAll(f);"
                    " for (local i = 0; i < 600; i++) Suspend(); ::none.x <- 1; } catch (e) {} }\nscene();\n" + wait,
         "whole", 602},
        {"an error handler's emergency save",
         "seterrorhandler(function(e) { local f = SQFile(\"e\"); f.open(P, 1, 0); f.writeInteger(0x11);"
         " f.writeInteger(0x22); });\nSuspend();\n::none.x <- 1;\n",
         "whole", 1},
        // A caught error inside the save keeps the old file.
        {"an error in a helper the save called",
         "function helper(f) { f.writeInteger(0x11); ::none.x <- 1; }\n"
         "function save() { local f = SQFile(\"s\"); f.open(P, 1, 0); helper(f); f.writeInteger(0x22); }\n"
         "try { save(); } catch (e) {}\n" + wait,
         "old"},
        // An opening for writing is a write: it empties the path.
        {"an open alone inside a try that fails",
         "::f <- SQFile(\"s\");\ntry { ::f.open(P, 1, 0); ::none.x <- 1; } catch (e) {}\n" + wait, "old"},
        {"a helper that already returned inside the same try",
         writeAll + "::f <- SQFile(\"s\");\ntry { ::f.open(P, 1, 0); writeAll(::f); ::none.x <- 1; } catch (e) {}\n" + wait,
         "old"},
        {"a catch that logs and rethrows, caught further out",
         writeAll + "function save() { local f = SQFile(\"s\"); f.open(P, 1, 0);"
                    " try { f.writeInteger(0x11); throw \"disk\"; } catch (e) { throw e; } }\n"
                    "try { save(); } catch (e) {}\n" + wait,
         "old"},
        {"a thrown value, an error handler present, through pcall",
         "seterrorhandler(function(e) {});\n::f <- SQFile(\"s\");\n"
         "function save() { ::f.open(P, 1, 0); ::f.writeInteger(0x11); throw { why = \"full\" }; }\n"
         "try { save.pcall(::getroottable()); } catch (e) {}\n" + wait,
         "old"},
        {"through acall", "::f <- SQFile(\"s\");\nfunction save() { ::f.open(P, 1, 0); ::f.writeInteger(0x11); ::none.x <- 1; }\n"
                          "try { save.acall([::getroottable()]); } catch (e) {}\n" + wait,
         "old"},
        {"an uncaught error in the run that was writing",
         "Suspend();\n::f <- SQFile(\"s\");\n::f.open(P, 1, 0);\n::f.writeInteger(0x11);\n::none.x <- 1;\n", "old", 1},
        // (The pads keep the block's register from the later code.)
        {"a save finished inside the same try as a later unrelated error, its block ended",
         writeAll + "try { { local a = 0, b = 0, c = 0, d = 0; local f = SQFile(\"s\"); f.open(P, 1, 0); writeAll(f); }"
                    " ::none.x <- 1; } catch (e) {}\n" + wait,
         "old"},
        {"the same, opened again as soon as it was written: complete",
         writeAll + "try { ::f <- SQFile(\"s\"); ::f.open(P, 1, 0); writeAll(::f); ::f.open(P, 0, 0); ::none.x <- 1; }"
                    " catch (e) {}\n" + wait,
         "whole"},
        // What was written, where nothing cut it.
        {"a header written, a wait, then the game ends", "::f <- SQFile(\"s\");\n::f.open(P, 1, 0);\n::f.writeInteger(0x11);\n" + wait,
         "header", 3},
        {"a header written, a wait, then a throw before the body",
         "::f <- SQFile(\"s\");\n::f.open(P, 1, 0);\n::f.writeInteger(0x11);\nSuspend();\nthrow \"no body\";\n", "header", 1},
        {"a paused generator dropped in the middle of its save",
         "function gen() { local f = SQFile(\"g\"); f.open(P, 1, 0); f.writeInteger(0x11); yield 0; f.writeInteger(0x22); }\n"
         "local g = gen();\nresume g;\ng = null;\n" + wait,
         "header"},
        {"an autosave one record a frame, the game ending between records",
         "::f <- SQFile(\"s\");\n::f.open(P, 1, 0);\nforeach (w in [0x11, 0x22, 0x33]) { ::f.writeInteger(w); Suspend(); }\n" + wait,
         "header"},
    };
    const std::map<std::string, std::string> left = {
        {"whole", std::string("\x11\0\0\0\x22\0\0\0", 8)}, {"old", std::string("\xaa\0\0\0\xbb\0\0\0", 8)},
        {"header", std::string("\x11\0\0\0", 4)}};
    program.AllowHolding();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put(left.at("old"));
        program.Run("::P <- \"" + path + "\";\n" + c.script);
        program.Frames(c.frames);
        if (c.held) program.CallHeld();
        program.host->close();
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path), left.at(c.left));
    }
}

}  // namespace
