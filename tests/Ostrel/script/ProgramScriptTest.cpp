// quillmere_Trial end to end with its script host: packaged main scripts
// that suspend, fail, import, come as images and call the file globals.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <cctype>
#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "Ostrel/FailingCloseGame.h"
#include "Ostrel/ProgramRunner.h"
#include "ScriptImage.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::Program;

const std::string kKey = QUILLMERE_TEST_KEY;
const std::string kErrorBox = "アプリケーションエラー: エラーが発生しました";
// The exit status of a game whose main script failed or ended, as the README
// lists it.
constexpr int kScriptFailedStatus = 6;

class ProgramScript : public testing::Test {
protected:
    void SetUp() override
    {
        game = ZeltaTest::MakeTempDir("game");
        runtime = ZeltaTest::MakeTempDir("runtime");
        env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
        ASSERT_TRUE(OstrelTest::packFiles(game + "/system.qvt",
                                          {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                                           "WINDOW_NAME=\"Script Game\"\nCODE_PAGE=\"UTF8\"\n"
                                                           "[App]\nSAVE_PATH=\"save\"\n"}},
                                          kKey));
    }
    // Packs the scripts and runs the program to its end (with
    // `addressSpaceMb`, mapping no more than that).
    void RunGame(const std::map<std::string, std::string>& scripts, unsigned addressSpaceMb = 0)
    {
        std::map<std::string, std::string> files;
        for (const auto& [name, bytes] : scripts) files["media/script/" + name] = bytes;
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", files, kKey));
        Program program(game, env, {"--nodlg"}, addressSpaceMb);
        status = program.wait();
        output = program.output;
        ASSERT_NE(output.find("\"Script Game\" 320x180, running"), std::string::npos) << output;
    }

    std::string game;
    std::string runtime;
    std::map<std::string, std::string> env;
    int status = -1;
    std::string output;
};

// Runs the game; the test stops when the program did not get to its frames.
#define RUN_GAME(...)                \
    do {                             \
        RunGame(__VA_ARGS__);        \
        if (HasFatalFailure()) return; \
    } while (0)

TEST_F(ProgramScript, ScriptThatSuspendsEachFrameThenReturnsEndsTheProgram)
{
    RUN_GAME({{"main.nut", "::n <- 0\nwhile (n < 5) { n++; Suspend() }\n"}});
    EXPECT_EQ(status, kScriptFailedStatus) << output;
    EXPECT_NE(output.find(kErrorBox), std::string::npos) << output;
    EXPECT_EQ(output.find("エラーの詳細"), std::string::npos) << "a script that ended has no report: " << output;
}

// An error inside a thread's wakeup() or a function's call()/acall() reaches
// the game's error handler before a try round the call catches it: the catch
// runs, the frame goes on, and its end shows the error box. Other calls hand
// their errors to the catch alone, and the game runs on to its exit.
TEST_F(ProgramScript, ErrorsCaughtRoundAWakeupOrACallStillEndTheGame)
{
    struct Row {
        const char* call;  // inside the try; fails() throws "boom"
        bool ends;
    } rows[] = {
        {"local t = newthread(function() { suspend(1); fails() }); t.call(); t.wakeup()", true},
        {"fails.call(this)", true},
        {"fails.acall([this])", true},
        {"newthread(fails).call()", false},
        {"local g = later(); resume g; resume g", false},
        {"fails.pcall(this)", false},
        {"fails()", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.call);
        RUN_GAME({{"main.nut", std::string("local app = SQApp(\"a\")\n"
                                           "function fails() { throw \"boom\" }\n"
                                           "function later() { yield 1; fails() }\n"
                                           "try { ") +
                                   row.call +
                                   " } catch (e) { app.showMessageBox(\"caught\", e, 0) }\n"
                                   "Suspend()\n"
                                   "app.exit()\n"
                                   "while (true) Suspend()\n"}});
        EXPECT_NE(output.find("caught: boom"), std::string::npos) << output;
        EXPECT_EQ(status, row.ends ? kScriptFailedStatus : 0) << output;
        EXPECT_EQ(output.find("エラーの詳細：boom") != std::string::npos, row.ends) << output;
    }
}

TEST_F(ProgramScript, RuntimeErrorOnALaterFrameShowsTheBoxAndEnds)
{
    RUN_GAME({{"main.nut", "local n = 0\nwhile (true) {\n  n++\n  if (n == 3) throw \"frame \" + n\n  "
                               "Suspend()\n}\n"}});
    EXPECT_EQ(status, kScriptFailedStatus) << output;
    EXPECT_NE(output.find("エラーの詳細：frame 3\nスクリプトファイル：media/script/main.nut\nfunction名：main 4行目\n"
                          "LOCALS\n[n] 3\n[this] TABLE"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(kErrorBox), std::string::npos) << output;
}

TEST_F(ProgramScript, ScriptOutOfMemoryShowsTheBoxAndEnds)
{
    // Memory is refused as the system refuses it: under the sanitizer its
    // allocator refuses any block past 128 MiB (it cannot run in a limited
    // address space); without it, the address space ends at 2 GiB. A table's
    // node array grows past either.
    if (ZeltaTest::kAddressSanitizer) env["ASAN_OPTIONS"] = ZeltaTest::SanitizerRefusingBlocksPast(128);
    RUN_GAME({{"main.nut", "local t = {}\nfor (local i = 0; ; i++) t[i] <- i\n"}},
             ZeltaTest::kAddressSanitizer ? 0 : 2048);
    EXPECT_EQ(status, kScriptFailedStatus) << output;
    EXPECT_NE(output.find("エラーの詳細：out of memory\nスクリプトファイル：media/script/main.nut\nfunction名：main 2行目"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(kErrorBox), std::string::npos) << output;
}

// A bound variable's record copied where it was not made (here a member's
// offset onto the root table, where a global's address is expected) is no
// wild pointer: the assignment is a script error like any other, shown in
// the error box, and the game ends as a failed script ends.
TEST_F(ProgramScript, ARecordCopiedOntoTheRootTableIsAScriptError)
{
    RUN_GAME({{"main.nut", "::_vy <- Vector3D._vy\n::y = 2.0\n"}});
    EXPECT_EQ(status, kScriptFailedStatus) << output;
    EXPECT_NE(output.find("エラーの詳細：the index 'y' does not exist\nスクリプトファイル：media/script/main.nut\n"
                          "function名：main 2行目"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(kErrorBox), std::string::npos) << output;
}

TEST_F(ProgramScript, CompileErrorShowsTheBoxAndEnds)
{
    RUN_GAME({{"main.nut", "local x = \n}\n"}});
    EXPECT_EQ(status, kScriptFailedStatus) << output;
    EXPECT_NE(output.find("スクリプトのコンパイルに失敗しました\nmedia/script/main.nut 2行、"), std::string::npos)
        << output;
    EXPECT_NE(output.find(kErrorBox), std::string::npos) << output;
}

TEST_F(ProgramScript, ImportsAndFileGlobalsReachThePackages)
{
    RUN_GAME({{"main.nut", "Import(\"lib.nut\")\nCCommand <- {}\nIncludeFile(\"cmd.nut\")\n"
                               "throw \"result \" + twice(2) + CCommand.hello() + IsFileExist(\"media/script/lib.nut\")"
                               " + IsFileExist(\"media/script/none.nut\") + Import(\"none.nut\")"},
                  {"lib.nut", "function twice(x) { return x * 2 }"},
                  {"cmd.nut", "function hello() { return \"hi\" }"}});
    EXPECT_NE(output.find("エラーの詳細：result 4hi10-1\n"), std::string::npos) << output;
}

TEST_F(ProgramScript, StartupGlobalsAnswerFromTheRunningProgram)
{
    RUN_GAME({{"main.nut", "local m = GetActiveMonitorInfo()\n"
                              "throw \"eco \" + IsEcoMode() + \" monitor \" + (m.width > 0 && m.height > 0) + "
                              "\" screen \" + GetScreenWidth() + \"x\" + GetScreenHeight()"}});
    EXPECT_NE(output.find("エラーの詳細：eco 0 monitor true screen 320x180\n"), std::string::npos) << output;
}

// The last callTask of a frame is the one the next frame's switch sees: an
// empty name withdraws the request, so no switch resets the cursor kind.
TEST_F(ProgramScript, AnEmptyCallTaskWithdrawsTheFramesEarlierOne)
{
    RUN_GAME({{"main.nut", "local app = SQApp(\"a\")\n"
                           "app.setCursor(1)\napp.callTask(\"MAIN\")\napp.callTask(\"\")\nSuspend()\n"
                           "local withdrawn = app.getCursor()\n"
                           "app.setCursor(1)\napp.callTask(\"MAIN\")\nSuspend()\n"
                           "throw \"cursor \" + withdrawn + \" \" + app.getCursor()"}});
    EXPECT_NE(output.find("エラーの詳細：cursor 1 0\n"), std::string::npos) << output;
}

// The program's start (the window centred, the screen reset, the pointer put
// where it is) is no movement of the mouse: the first frames read still.
TEST_F(ProgramScript, TheMouseReadsStillUntilItMoves)
{
    RUN_GAME({{"main.nut", "local app = SQApp(\"a\")\nlocal moves = \"\"\n"
                           "for (local i = 0; i < 3; i++) {\n"
                           "  app.getMouseMove()\n"
                           "  moves += SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \" \"\n"
                           "  Suspend()\n"
                           "}\n"
                           "throw \"moves \" + moves"}});
    EXPECT_NE(output.find("エラーの詳細：moves 0,0 0,0 0,0 \n"), std::string::npos) << output;
}

TEST_F(ProgramScript, ScriptImageRunsWithItsConstants)
{
    HSQUIRRELVM v = sq_open(1024);
    OstrelTest::ScriptImage image(v, "Suspend()\nthrow \"image \" + ANSWER + NAME");
    image.AddInteger("ANSWER", 42);
    image.AddString("NAME", "!");
    const std::string bytes = image.Bytes();
    sq_close(v);
    RUN_GAME({{"main.nut", bytes}});
    EXPECT_NE(output.find("エラーの詳細：image 42!\n"), std::string::npos) << output;
}

TEST_F(ProgramScript, SystemCallHandsItsTargetToTheOpenerAsOneArgument)
{
    // A stand-in for the desktop's opener, first on the PATH, writes what it
    // was given into a pipe the test reads.
    const std::string bin = ZeltaTest::MakeTempDir("bin");
    const std::string pipe = bin + "/opened";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    OstrelTest::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + pipe + "'\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    env["PATH"] = bin + ":" + std::getenv("PATH");
    const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);

    RUN_GAME({{"main.nut", "throw \"call \" + SystemCall(\"https://example.invalid/a b;touch x\")"}});
    EXPECT_NE(output.find("エラーの詳細：call -1\n"), std::string::npos) << output;
    pollfd p{fd, POLLIN, 0};
    std::string opened;
    while (poll(&p, 1, 30000) > 0) {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        opened.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(opened, "1|https://example.invalid/a b;touch x");
}

TEST_F(ProgramScript, ScriptMountsAPackageWithItsKeyAsUpperCaseHex)
{
    std::string upper = kKey;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string lower = upper;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string wrong = upper;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    ASSERT_NE(lower, upper) << "the key has letters";
    ASSERT_TRUE(OstrelTest::packFiles(game + "/extra.qvt", {{"media/extra.txt", "extra"}}, kKey));
    RUN_GAME({{"main.nut", "local app = SQApp(\"a\")\n"
                              "local r = app.mountFile(\"extra.qvt\", \"" + lower + "\") + \" \"\n"
                              "r += app.isMounted(\"extra.qvt\") + \" \"\n"
                              "r += (app.mountFile(\"extra.qvt\", \"" + wrong + "\") < 0) + \" \"\n"
                              "r += app.isMounted(\"extra.qvt\") + \" \" + IsFileExist(\"media/extra.txt\") + \" \"\n"
                              "r += app.mountFile(\"extra.qvt\", \"" + upper + "\") + \" \"\n"
                              "r += app.isMounted(\"extra.qvt\") + \" \" + IsFileExist(\"media/extra.txt\") + \" \"\n"
                              "r += app.unmountFile(\"extra.qvt\") + \" \" + app.isMounted(\"extra.qvt\")\n"
                              "throw \"mount \" + r\n"}});
    EXPECT_NE(output.find("エラーの詳細：mount -1 0 true 0 0 0 1 1 0 0\n"), std::string::npos) << output;
    // The key in lower case is refused in words, once.
    const size_t letter = lower.find_first_of("abcdef");
    EXPECT_NE(output.find("quillmere_Trial: mountFile answers -1: the package \"extra.qvt\" is not mounted: its key "
                          "holds \"" + lower.substr(letter, 1) + "\" at digit " + std::to_string(letter + 1) +
                          ", a lower-case digit, and mountFile takes hexadecimal digits in upper case only (0-9, "
                          "A-F)\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("mountFile answers"), output.rfind("mountFile answers")) << output;
}

// A screen size a script gives is the size of the window a switch to full
// screen and back makes: one no window can take is refused and said, and
// the switches run on the size held (the sanitizer build stops on the
// window's corners overflowing).
TEST_F(ProgramScript, AScreenSizeNoWindowCanTakeIsRefusedBeforeAFullScreenSwitch)
{
    const char* const sizes[] = {"10, 0x7fffffff", "0x7fffffff, 10", "-0x7fffffff - 1, 10", "16385, 16385"};
    std::string script = "local app = SQApp(\"a\")\n";
    for (const char* size : sizes)
        script += std::string("app.setConfig_ScreenSize(") + size +
                  ")\napp.setFullScreen(1)\n"
                  "for (local i = 0; i < 3; i++) Suspend()\n"
                  "app.setFullScreen(0)\n"
                  "for (local i = 0; i < 3; i++) Suspend()\n";
    script += "app.getConfig_ScreenSize()\nthrow \"size \" + SQMATH_RET_1 + \"x\" + SQMATH_RET_2\n";
    RUN_GAME({{"main.nut", script}});
    EXPECT_NE(output.find("エラーの詳細：size 320x180\n"), std::string::npos) << output;
    for (const char* size : {"10, 2147483647", "2147483647, 10", "-2147483648, 10", "16385, 16385"})
        EXPECT_NE(output.find(std::string("quillmere_Trial: setConfig_ScreenSize(") + size +
                              ") is refused: a window takes 1 to 16384 pixels a side; the screen size stays 320x180\n"),
                  std::string::npos)
            << size << ": " << output;
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

// Every package mountFile refuses is named on the standard error with why,
// once, and answers -1 as ever: a key of the wrong length (none at all too),
// a package that is not there or named with "file:///", a name that names
// no package, and one mounted already (system.qvt at the start, extra.qvt
// by the script). A package that is there and does not open is said by the
// engine with its reason, and not again.
TEST_F(ProgramScript, EveryPackageMountFileRefusesIsSaidWithWhy)
{
    std::string upper = kKey;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string wrong = upper;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    ASSERT_TRUE(OstrelTest::packFiles(game + "/extra.qvt", {{"media/extra.txt", "extra"}}, kKey));
    ASSERT_TRUE(OstrelTest::packFiles(game + "/other.qvt", {{"media/other.txt", "other"}}, kKey));
    OstrelTest::writeFile(game + "/notes.qvt", "not a package");
    // There, and taken for no package by their names.
    std::filesystem::create_directories(game + "/save");
    OstrelTest::writeFile(game + "/data.pak", "not a package");
    ASSERT_TRUE(OstrelTest::packFiles(game + "/DX.QVT", {{"media/dx.txt", "dx"}}, kKey));
    const std::string nameRule = "its name has no \".qvt\" in it (in lower case), which every package's name has";
    const std::string keyLength = " digits, and a package key has 64 hexadecimal digits";
    struct Case {
        std::string package;
        std::string key;
        std::string why;  // empty: mounted
    };
    const std::vector<Case> cases = {
        {"extra.qvt", upper.substr(0, 62), "its key has 62" + keyLength},
        {"extra.qvt", upper.substr(0, 63), "its key has 63" + keyLength},
        {"extra.qvt", upper + "AB", "its key has 66" + keyLength},
        {"extra.qvt", "", "its key is empty, and a package key is 64 hexadecimal digits"},
        {"missing.qvt", upper, "there is no such file in the game folder"},
        {"file:///extra.qvt", upper,
         "there is no such file: a package is named by its path from the game folder, without \"file:///\" "
         "(\"extra.qvt\")"},
        {"extra.txt", upper, nameRule},
        {"save", upper, "it is a folder"},
        {"data.pak", upper, "it is there, but " + nameRule},
        {"DX.QVT", upper, "it is there, but " + nameRule},
        {"system.qvt", upper, "it is mounted already (unmountFile lets it go)"},
        {"extra.qvt", upper, ""},
        {"extra.qvt", upper, "it is mounted already (unmountFile lets it go)"},
    };
    std::string script = "local app = SQApp(\"a\")\nlocal r = \"\"\n";
    std::string answers;
    for (const Case& c : cases) {
        script += "r += \" \" + app.mountFile(\"" + c.package + "\", \"" + c.key + "\")\n";
        answers += c.why.empty() ? " 0" : " -1";
    }
    script += "r += \" \" + app.mountFile(\"notes.qvt\", \"" + upper + "\")\n"
              "r += \" \" + app.mountFile(\"other.qvt\", \"" + wrong + "\")\n"
              "throw \"mount\" + r\n";
    answers += " -1 -1";
    RUN_GAME({{"main.nut", script}});
    EXPECT_NE(output.find("エラーの詳細：mount" + answers + "\n"), std::string::npos) << output;
    const std::string refused = "quillmere_Trial: mountFile answers -1: the package ";
    size_t said = 0;
    for (const Case& c : cases) {
        if (c.why.empty()) continue;
        ++said;
        EXPECT_NE(output.find(refused + "\"" + c.package + "\" is not mounted: " + c.why + "\n"), std::string::npos)
            << c.package << " " << c.key.size() << " digits: " << output;
    }
    EXPECT_NE(output.find("Zelta: the package \"notes.qvt\" cannot be opened: it is not a package\n"), std::string::npos)
        << output;
    size_t count = 0;
    for (size_t at = output.find(refused); at != std::string::npos; at = output.find(refused, at + 1)) ++count;
    EXPECT_NE(output.find("Zelta: the package \"other.qvt\" cannot be opened: the key does not open it, or it is "
                          "damaged\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(count, said) << "each once, and those the engine said not again: " << output;
}

// Patches are mounted under their lower-cased names whatever the case of
// their files, so the script finds, tests and unmounts them by those names.
TEST_F(ProgramScript, PatchesAreMountedUnderTheirLowerCasedNames)
{
    std::filesystem::create_directories(game + "/patch");
    ASSERT_TRUE(OstrelTest::packFiles(game + "/patch/C.QVT", {{"media/c.txt", "c"}}, kKey));
    ASSERT_TRUE(OstrelTest::packFiles(game + "/patch/Dd.qvt", {{"media/d.txt", "d"}}, kKey));
    ASSERT_TRUE(OstrelTest::packFiles(game + "/patch/PATCH01.QVT", {{"media/p.txt", "p"}}, kKey));
    RUN_GAME({{"main.nut", "local app = SQApp(\"a\")\nlocal r = \"\"\n"
                              "foreach (name in [\"c\", \"dd\", \"patch01\"]) r += app.isMounted(\"patch/\" + name + \".qvt\")\n"
                              "r += app.isMounted(\"patch/Dd.qvt\") + \" \"\n"
                              "foreach (name in [\"c\", \"d\", \"p\"]) r += IsFileExist(\"media/\" + name + \".txt\")\n"
                              "r += \" \" + app.unmountFile(\"patch/dd.qvt\") + app.isMounted(\"patch/dd.qvt\")\n"
                              "r += IsFileExist(\"media/d.txt\")\n"
                              "throw \"patches \" + r\n"}});
    EXPECT_NE(output.find("エラーの詳細：patches 1110 111 000\n"), std::string::npos) << output;
}

// Files of the packages and of the disk: text-texture sources (the text is
// the file's content; an empty or missing file makes nothing) and file times.
TEST_F(ProgramScript, FileTimeIsTheLastWriteInLocalTimeAndTextFilesFeedTextTextures)
{
    OstrelTest::writeFile(game + "/stamp.txt", "x");
    std::tm when{};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 31;
    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_sec = 58;
    const time_t stamp = timegm(&when);
    const utimbuf times{stamp, stamp};
    ASSERT_EQ(utime((game + "/stamp.txt").c_str(), &times), 0);
    env["TZ"] = "UTC";
    RUN_GAME({{"text.txt", "from a file"},
              {"empty.txt", ""},
              {"main.nut", "local app = SQApp(\"a\")\nlocal r = \"\"\n"
                              "foreach (name in [\"text.txt\", \"empty.txt\", \"none.txt\"])\n"
                              "  r += app.loadTextTexture(\"face\", {}, \"media/script/\" + name)\n"
                              "r += \" \"\n"
                              "foreach (name in [\"stamp.txt\", \"missing.txt\"]) {\n"
                              "  local t = app.getFileTime(name)\n"
                              "  foreach (k in [\"is_exist\", \"year\", \"month\", \"day\", \"weekday\", \"hour\","
                              " \"min\", \"sec\"]) r += t[k] + \",\"\n"
                              "  r += \" \"\n"
                              "}\n"
                              "throw \"time \" + r\n"}});
    EXPECT_NE(output.find("エラーの詳細：time 100 1,2025,12,31,3,23,59,58, 0,0,0,0,0,0,0,0, \n"), std::string::npos)
        << output;
}

// A close request runs the script's callback and the game goes on; exit
// ends it even with a callback set.
TEST_F(ProgramScript, CloseCallbackKeepsTheGameRunningUntilExit)
{
    std::map<std::string, std::string> files = {
        {"media/script/main.nut",
         "local app = SQApp(\"a\")\n"
         "app.setCloseCallback(function() { SQApp(\"c\").showMessageBox(\"close\", \"asked\", 0); ::asked <- 1 })\n"
         "app.showMessageBox(\"state\", \"running\", 0)\n"
         "while (!(\"asked\" in getroottable())) Suspend()\n"
         "app.showMessageBox(\"state\", \"exiting\", 0)\n"
         "app.exit()\n"
         "while (true) Suspend()\n"}};
    ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", files, kKey));
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("state: running")) << program.output;
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitFor("state: exiting")) << program.output;
    EXPECT_EQ(program.wait(), 0) << program.output;
    EXPECT_NE(program.output.find("close: asked"), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find(kErrorBox), std::string::npos) << program.output;
}


// A close callback that fails (a native method given no instance of its
// own) is a run of its own: its error cuts from its call, not the save the
// main script wrote whole in the frame before it, and the report gives the
// error's text. Each frame writes a whole save into one of two slots.
TEST_F(ProgramScript, AFailingNativeCloseCallbackCutsOnlyItsOwnCall)
{
    std::map<std::string, std::string> files = {
        {"media/script/main.nut",
         "local app = SQApp(\"a\")\n"
         "app.setCloseCallback(app.exit)\n"
         "local f = SQFile(\"f\")\n"
         "for (local n = 1; ; n++) {\n"
         "  f.open(\"file:///slot\" + n % 2 + \".dat\", 1, 0)\n"
         "  f.writeInteger(0x11)\n"
         "  f.writeInteger(n)\n"
         "  app.showMessageBox(\"wrote\", \"\" + n + \";\", 0)\n"
         "  Suspend()\n"
         "}\n"}};
    ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", files, kKey));
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("wrote: 3;")) << program.output;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), kScriptFailedStatus) << program.output;
    EXPECT_NE(program.output.find("エラーの詳細：Invalid Instance Type"), std::string::npos) << program.output;
    // The last save the script said it wrote, and the one before it.
    const size_t at = program.output.rfind("wrote: ");
    ASSERT_NE(at, std::string::npos);
    const int last = std::atoi(program.output.c_str() + at + 7);
    auto slot = [&](int n) {
        const std::string bytes = ZeltaTest::ReadWholeFile(game + "/slot" + std::to_string(n % 2) + ".dat");
        return bytes.size() == 8 && bytes[0] == 0x11 ? static_cast<int>(static_cast<unsigned char>(bytes[4])) |
                                                            static_cast<unsigned char>(bytes[5]) << 8
                                                      : -1;
    };
    EXPECT_EQ(slot(last), last) << program.output;
    EXPECT_EQ(slot(last - 1), last - 1) << program.output;
}

// A close callback (TERM, INT, HUP) that fails after it rewrote the save the
// main script rewrites every frame through the same object: no script runs
// after it, so nothing writes again what its error cut, and the save keeps
// the old file; the game ends with the error box, also when every frame
// imports a file (which would empty the report and let the game run on), and
// when the callback asked for a reset before it failed (which would start
// main.nut again). One that quit (SQApp's exit) before it failed ends the
// game as that quit does, with no box, but with its report.
TEST_F(ProgramScript, AnErrorInACloseCallbackEndsTheGameBeforeAnyScriptRuns)
{
    struct Row {
        const char* name;
        int signal;
        const char* failure;  // the callback's last words
        const char* said;     // in the report
        bool importEachFrame;
        int status;
    };
    const Row rows[] = {
        {"TERM, a throw", SIGTERM, "throw \"closing\"", "エラーの詳細：closing", false, kScriptFailedStatus},
        {"INT, a native's error", SIGINT, "local e = ::app.exit; e()", "エラーの詳細：Invalid Instance Type", false,
         kScriptFailedStatus},
        {"HUP, an import that does not compile", SIGHUP, "Import(\"broken.nut\")", "broken.nut 1", false,
         kScriptFailedStatus},
        {"TERM, a throw, each frame importing", SIGTERM, "throw \"closing\"", "エラーの詳細：closing", true,
         kScriptFailedStatus},
        {"INT, an import that does not compile, each frame importing", SIGINT, "Import(\"broken.nut\")",
         "broken.nut 1", true, kScriptFailedStatus},
        {"TERM, a reset, then a throw", SIGTERM, "SQDes(\"d\").reset(); throw \"closing\"",
         "エラーの詳細：closing", false, kScriptFailedStatus},
        {"HUP, a reset, then a throw, each frame importing", SIGHUP, "SQDes(\"d\").reset(); throw \"closing\"",
         "エラーの詳細：closing", true, kScriptFailedStatus},
        {"TERM, an exit, then a throw", SIGTERM, "::app.exit(); throw \"closing\"", "エラーの詳細：closing", false, 0},
        {"INT, an exit, then a throw", SIGINT, "::app.exit(); throw \"closing\"", "エラーの詳細：closing", false, 0},
        {"HUP, an exit, then a throw", SIGHUP, "::app.exit(); throw \"closing\"", "エラーの詳細：closing", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        OstrelTest::writeFile(game + "/slot.dat", "old");
        const std::map<std::string, std::string> files = OstrelTest::failingCloseGame(
            row.failure, row.importEachFrame, "app.showMessageBox(\"state\", \"running\", 0)",
            "app.showMessageBox(\"state\", \"ran on\", 0)");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", files, kKey));
        Program program(game, env);
        ASSERT_TRUE(program.waitFor("state: running")) << program.output;
        const size_t signalled = program.output.size();
        program.signal(row.signal);
        // Read until the program ends, or main.nut runs from its start again.
        if (program.waitFor("state: running", Program::kGenerousMs, signalled)) {
            ADD_FAILURE() << "main.nut ran again: " << program.output;
            continue;
        }
        EXPECT_EQ(program.wait(), row.status) << program.output;
        EXPECT_NE(program.output.find(row.said), std::string::npos) << program.output;
        EXPECT_EQ(program.output.find(kErrorBox) != std::string::npos, row.status == kScriptFailedStatus)
            << program.output;
        EXPECT_EQ(program.output.find("ran on"), std::string::npos) << program.output;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/slot.dat"), "old");
    }
}

// An imported file that does not compile passes every try and ends the
// game: it cuts what the main script wrote in its last frame, also what a
// generator or a thread that a nested script went on with holds from
// earlier in that frame, and nothing written before the frame.
TEST_F(ProgramScript, AnImportThatDoesNotCompileCutsTheWholeFrame)
{
    struct Row {
        const char* start;    // in the main script: the coroutine writes held.dat and pauses
        const char* goOn;     // in the nested script: it goes on, and imports the broken file
    } rows[] = {
        {"::co <- saver(); resume ::co", "try { resume ::co } catch (e) {}"},
        {"::co <- ::newthread(worker); ::co.call()", "try { ::co.wakeup() } catch (e) {}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        for (const char* name : {"before", "same", "held"}) OstrelTest::writeFile(game + "/" + name + ".dat", "old");
        RUN_GAME({{"main.nut", std::string("local f = SQFile(\"f\"); f.open(\"file:///before.dat\", 1, 0)\n"
                                           "f.writeInteger(1); f.writeInteger(2)\n"
                                           "Suspend()\n"
                                           "function saver() { local h = SQFile(\"h\"); h.open(\"file:///held.dat\", 1, 0)\n"
                                           "  h.writeInteger(5); yield 0; Import(\"bad.nut\") }\n"
                                           "function worker() { local h = SQFile(\"h\"); h.open(\"file:///held.dat\", 1, 0)\n"
                                           "  h.writeInteger(5); ::suspend(0); Import(\"bad.nut\") }\n") +
                                   row.start +
                                   "\n"
                                   "local g = SQFile(\"g\"); g.open(\"file:///same.dat\", 1, 0)\n"
                                   "g.writeInteger(3); g.writeInteger(4)\n"
                                   "try { Import(\"nested.nut\") } catch (e) {}\n"
                                   "::print(\"went on\")\n"
                                   "while (true) Suspend()\n"},
                  {"nested.nut", row.goOn},
                  {"bad.nut", "local x = = 1\n"}});
        EXPECT_EQ(status, kScriptFailedStatus) << output;
        EXPECT_NE(output.find("bad.nut 1"), std::string::npos) << output;
        EXPECT_EQ(output.find("went on"), std::string::npos) << output;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/before.dat"), std::string("\x01\0\0\0\x02\0\0\0", 8));
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/same.dat"), "old");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/held.dat"), "old");
    }
}

}  // namespace

namespace {

// A scene of script sprites drawn by the renderer (one of them into a
// render-target layer drawn over the rest): a screen sprite copies the screen
// into its surface, pauses on it and saves the frozen surface with its
// pixels, which this test reads back from the saved block's tail.
TEST_F(ProgramScript, ScriptSpritesDrawAndAScreenSpriteKeepsThePicture)
{
    const std::string saved = game + "/shot.bin";
    RUN_GAME({{"main.nut", "local back = SQSprite(\"back\"); back.createColor(320, 180, 1.0, 0.0, 0.0)\n"
                           "local box = SQSprite(\"box\"); box.createColor(40, 20, 0.0, 1.0, 0.0)\n"
                           "box.setCenter(0.0, 0.0); box.move(100.0, 50.0, 0, 0); box.setPriority(5)\n"
                           "local layer = SQSpriteRenderTarget(\"layer\"); layer.create(320, 180, 0)\n"
                           "layer.setPriority(10)\n"
                           "local dot = SQSprite(\"dot\"); dot.createColor(20, 20, 0.0, 0.0, 1.0)\n"
                           "dot.setCenter(0.0, 0.0); dot.move(200.0, 100.0, 0, 0); dot.setSurface(\"layer\")\n"
                           "local shot = SQSprite(\"shot\"); shot.createScreen(-1, 0, 0, 0)\n"
                           "shot.setPriority(100); shot.fade(0.0, 0, 0)\n"
                           "Suspend(); Suspend()\n"
                           "shot.pause(); Suspend()\n"
                           "local f = SQFile(\"f\"); if (f.open(\"file:///" + saved + "\", 1, 0) != 0) throw \"no file\"\n"
                           "if (shot.serialize(\"f\") != 1) throw \"the save failed\"\n"
                           "f = null\n"
                           "SQApp(\"app\").exit()\n"
                           "while (true) Suspend()\n"}});
    EXPECT_EQ(output.find("エラーの詳細"), std::string::npos) << output;
    std::ifstream in(saved, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t rows = 320u * 4u * 180u;
    ASSERT_GT(bytes.size(), rows) << "the frozen surface's pixels are in the block";
    const auto pixel = [&](int x, int y) {
        const size_t at = bytes.size() - rows + (static_cast<size_t>(y) * 320 + x) * 4;
        char text[16];
        std::snprintf(text, sizeof text, "%02x%02x%02x", static_cast<unsigned char>(bytes[at]),
                      static_cast<unsigned char>(bytes[at + 1]), static_cast<unsigned char>(bytes[at + 2]));
        return std::string(text);
    };
    EXPECT_EQ("ff0000", pixel(10, 10)) << "the red background";
    EXPECT_EQ("00ff00", pixel(110, 55)) << "the green box at (100, 50)";
    EXPECT_EQ("ff0000", pixel(145, 55)) << "right of the 40-pixel box";
    EXPECT_EQ("ff0000", pixel(110, 75)) << "below the 20-pixel box";
    EXPECT_EQ("0000ff", pixel(210, 110)) << "the blue square drawn into the layer's surface, the layer on screen";
    EXPECT_EQ("ff0000", pixel(230, 110)) << "the layer is transparent around it";
}

}  // namespace
