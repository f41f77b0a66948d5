// quillmere_Trial on a real display (scripts/test runs it under Xvfb) while
// a message box is open: a close signal closes the box as its close button
// does and the program goes on to close; a second one ends it at once; and
// nothing of the program outlives it to hold the instance lock.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Ostrel/ProgramRunner.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

namespace {

const std::string kKey = QUILLMERE_TEST_KEY;

using OstrelTest::Program;

constexpr long long kAnswerSeconds = ZeltaTest::kAnswerBound.count();
constexpr int kAnswerMs = static_cast<int>(kAnswerSeconds * 1000);
// A whole short run: the program starts, then ends by itself.
constexpr int kRunMs = static_cast<int>((ZeltaTest::kShowBound + ZeltaTest::kAnswerBound).count() * 1000);

TEST(ProgramBoxWindowTest, CloseSignalsCloseTheOpenBoxAndTheProgram)
{
    struct Case {
        const char* name;
        std::string script;
        std::map<std::string, std::string> env;
        const char* box;  // the box's caption
        size_t shown;     // windows of that name once the box is shown
        std::vector<int> signals;  // the second once the box is gone
        int status;
        const char* said;  // in the output
    };
    const std::vector<Case> cases = {
        {"the script error box",
         "throw \"failed\"\n",
         {},
         "アプリケーションエラー",
         1,
         {SIGTERM},
         Ostrel::kExitScriptFailed,
         "エラーの詳細：failed"},
        {"the start-up box of a sound system that cannot start",
         "while (true) Suspend()\n",
         {{"SDL_AUDIODRIVER", "none-such"}},
         "Signal Game",  // the box is titled as the game's window is
         2,
         {SIGINT},
         Ostrel::kExitNoSound,
         "the audio system could not start"},
        // The box answers as its close button does (Cancel); the request
        // stays, so the window closes at the next frame, before the error
        // box that the script's throw would bring.
        {"a script's box, then the window",
         "local app = SQApp(\"a\")\n"
         "local answer = app.showMessageBox(\"Signal box\", \"終了しますか\", 1)\n"
         "throw \"answer \" + answer\n",
         {},
         "Signal box",
         1,
         {SIGTERM},
         0,
         "エラーの詳細：answer 2"},
        {"a second signal while the program is stuck",
         "local app = SQApp(\"a\")\n"
         "app.showMessageBox(\"Signal box\", \"終了しますか\", 0)\n"
         "while (true) {}\n",
         {},
         "Signal box",
         1,
         {SIGINT, SIGINT},
         128 + SIGINT,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = ZeltaTest::MakeTempDir("game");
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/system.qvt",
                                          {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                                           "WINDOW_NAME=\"Signal Game\"\nCODE_PAGE=\"UTF8\"\n"
                                                           "[App]\nSAVE_PATH=\"save\"\n"}},
                                          kKey));
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", c.script}}, kKey));
        std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
        for (const auto& [name, value] : c.env) env[name] = value;
        Program program(game, env);
        ASSERT_EQ(ZeltaTest::WaitForWindows(c.box, c.shown, program.exitFd()).size(), c.shown)
            << "the box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        program.signal(c.signals[0]);
        if (c.signals.size() > 1) {
            ASSERT_TRUE(ZeltaTest::WaitForWindowGone(c.box))
                << "the box stayed open " << kAnswerSeconds << " s after the first signal";
            program.signal(c.signals[1]);
        }
        const int status = program.wait(kAnswerMs);
        ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of its last signal";
        EXPECT_EQ(status, c.status) << program.output;
        EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
        // Nothing the program started still holds its lock.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Ostrel::SingleInstanceLock next;
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(next.held());
    }
}

// Where no font can write the launcher's text, the program says why on
// standard error and starts the game with the stored settings, as "--nodlg"
// does, instead of showing a launcher whose buttons and lists are blank.
TEST(ProgramBoxWindowTest, WithoutAFontTheGameStartsWithTheStoredSettings)
{
    const std::string game = ZeltaTest::MakeTempDir("game");
    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    ASSERT_TRUE(OstrelTest::packFiles(game + "/system.qvt",
                                      {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                                       "WINDOW_NAME=\"Fontless Game\"\nCODE_PAGE=\"UTF8\"\n"
                                                       "[App]\nSAVE_PATH=\"file:///save\"\n"}},
                                      kKey));
    OstrelTest::writeFile(game + "/save/.keep", "");
    // A configuration that names no font at all.
    const std::string fonts = game + "/fonts.conf";
    OstrelTest::writeFile(fonts, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};

    // A first run stores a size other than the settings' own.
    ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                      {{"media/script/main.nut", "local app = SQApp(\"a\")\n"
                                                                 "app.setConfig_ScreenSize(640, 360)\n"
                                                                 "if (app.saveSystemConfig() == 0) app.exit()\n"}},
                                      kKey));
    {
        Program storing(game, env);
        const int stored = storing.wait(kRunMs);
        ASSERT_NE(stored, -1) << "the run that stores the settings did not end within " << kRunMs / 1000 << " s";
        ASSERT_EQ(stored, 0) << storing.output;
    }

    ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", "while (true) Suspend()\n"}},
                                      kKey));
    std::map<std::string, std::string> fontless = env;
    fontless["FONTCONFIG_FILE"] = fonts;
    Program program(game, fontless, {});
    const std::string launcher = "Quillmere 体験版 起動設定";
    std::vector<unsigned long> windows;
    ZeltaTest::WaitUntil(
        [&] {
            windows = ZeltaTest::ShownWindows(launcher);
            if (windows.empty()) windows = ZeltaTest::ShownWindows("Fontless Game");
            return !windows.empty();
        },
        program.exitFd());
    ASSERT_FALSE(windows.empty()) << "neither the launcher nor the game showed: "
                                  << (program.wait(0) >= 0 ? program.output : "");
    EXPECT_NE(ZeltaTest::WindowName(windows.front()), launcher) << "the launcher showed with no font to write it";
    int place[4] = {};
    ASSERT_TRUE(ZeltaTest::WindowPlace(windows.front(), place));
    EXPECT_EQ(place[2], 640);
    EXPECT_EQ(place[3], 360);

    program.signal(SIGTERM);
    const int status = program.wait(kAnswerMs);
    ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of SIGTERM";
    EXPECT_EQ(status, 0) << program.output;
    EXPECT_NE(program.output.find("the launcher cannot be shown"), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("no font"), std::string::npos) << program.output;
}

}  // namespace
