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
         0,
         "エラーの詳細：failed"},
        {"the start-up box of a sound system that cannot start",
         "while (true) Suspend()\n",
         {{"SDL_AUDIODRIVER", "none-such"}},
         "Signal Game",  // the box is titled as the game's window is
         2,
         {SIGINT},
         0,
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
            EXPECT_TRUE(ZeltaTest::WaitForWindowGone(c.box)) << "the box stayed open";
            program.signal(c.signals[1]);
        }
        EXPECT_EQ(program.wait(), c.status) << program.output;
        EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
        // Nothing the program started still holds its lock.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Ostrel::SingleInstanceLock next;
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(next.held());
    }
}

}  // namespace
