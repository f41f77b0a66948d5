// quillmere_Trial end to end: packages made at test time by the package
// tool, the program started in a temporary game folder offscreen.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Ostrel/ProgramRunner.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = QUILLMERE_TEST_KEY;

using OstrelTest::Program;
using OstrelTest::writeFile;

class ProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        game = ZeltaTest::MakeTempDir("game");
        runtime = ZeltaTest::MakeTempDir("runtime");
        env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
    }

    // Packs folder content into game/NAME with the key.
    void pack(const std::string& name, const std::map<std::string, std::string>& files, const std::string& key = kKey)
    {
        ASSERT_TRUE(OstrelTest::packFiles(game + "/" + name, files, key));
    }

    void makeGame()
    {
        pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                            "WINDOW_NAME=\"Test Game\"\n[App]\nSAVE_PATH=\"save\"\n"}});
        pack("script.qvt", {{"media/script/main.nut", "while (true) {\n    Suspend()\n}\n"}});
    }

    // Skips when the engine gives no font manager: the start-up stops with
    // code 128 before any frame.
    bool engineLacksFonts(const Program& program) { return program.stoppedWithoutFonts(); }

    std::string game;
    std::string runtime;
    std::map<std::string, std::string> env;
};

TEST_F(ProgramTest, StartupErrorsShowTheirBoxAndEndTheProgram)
{
    struct Case {
        const char* name;
        bool withGame;
        std::map<std::string, std::string> env;
        const char* text;
    };
    const std::string zeros(64, '0');
    const std::vector<Case> cases = {
        {"no system.qvt", false, {}, "起動エラー: システム情報の読み込みに失敗しました"},
        {"wrong key", true, {{"QUILLMERE_PACKAGE_KEY", zeros}}, "起動エラー: システム情報の読み込みに失敗しました"},
        {"malformed key", true, {{"QUILLMERE_PACKAGE_KEY", "12ab"}}, "QUILLMERE_PACKAGE_KEY is not 64 hexadecimal"},
    };
    makeGame();
    for (const Case& c : cases) {
        if (!c.withGame) fs::remove(game + "/system.qvt");
        std::map<std::string, std::string> runEnv = env;
        for (const auto& [k, v] : c.env) runEnv[k] = v;
        Program program(game, runEnv);
        EXPECT_EQ(program.wait(), 0) << c.name;
        EXPECT_NE(program.output.find(c.text), std::string::npos) << c.name << ": " << program.output;
        if (!c.withGame) makeGame();
    }
}

TEST_F(ProgramTest, ASecondInstanceEndsAtOnceAndSilently)
{
    makeGame();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Ostrel::SingleInstanceLock first;
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(first.held());
    Program second(game, env);
    EXPECT_EQ(second.wait(), 255);
    EXPECT_EQ(second.output, "");
}

TEST_F(ProgramTest, RunsFramesUntilATermSignalClosesItsWindow)
{
    makeGame();
    writeFile(game + "/patch/Extra.QVT", "not a package");  // refused quietly
    fs::create_directories(game + "/patch/dir.qvt");
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("running")) << program.output;
    EXPECT_NE(program.output.find("\"Test Game\" 320x180"), std::string::npos);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

// The game ends because its script failed: a save the error cut short, and
// one the script still had open, leave the last good ones; a save the script
// completed before the failure is in place.
TEST_F(ProgramTest, AScriptErrorKeepsTheSavesItCutShort)
{
    pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                        "WINDOW_NAME=\"Test Game\"\n[App]\nSAVE_PATH=\"file:///save\"\n"}});
    pack("script.qvt", {{"media/script/main.nut", R"(
function halfSave(p) {
    local s = SQFile("half");
    s.open(p, 1, 0);
    s.writeInteger(1);
    throw "stop";
}
try { halfSave(GetSavePathRoot() + "half.sav"); } catch (e) {}
local done = SQFile("done");
done.open(GetSavePathRoot() + "done.sav", 1, 0);
done.writeInteger(7);
done = null;
::open <- SQFile("open");
open.open(GetSavePathRoot() + "open.sav", 1, 0);
open.writeInteger(1);
::none.x <- 1;
)"}});
    for (const char* name : {"half.sav", "done.sav", "open.sav"}) writeFile(game + "/save/" + name, "good");
    Program program(game, env);
    EXPECT_EQ(program.wait(), 0) << program.output;
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_NE(program.output.find("the index 'none' does not exist"), std::string::npos) << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/half.sav"), "good");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/open.sav"), "good");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/done.sav"), std::string("\x07\0\0\0", 4));
    EXPECT_EQ(ZeltaTest::FolderEntries(game + "/save"), (std::vector<std::string>{"done.sav", "half.sav", "open.sav"}));
}

}  // namespace
