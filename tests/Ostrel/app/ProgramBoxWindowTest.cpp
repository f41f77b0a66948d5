// quillmere_Trial on a real display (an Xvfb server of its own) while
// a message box is open: a close signal closes the box as its close button
// does and the program goes on to close; a second one ends it at once; and
// nothing of the program outlives it to hold the instance lock. The launcher
// and a script's box answer the keyboard alone, and a long box is all on the
// screen, bare and under a window manager. A close through the window
// manager whose callback fails ends the game with the error box.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Ostrel/FailingCloseGame.h"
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

// A game folder with a 320 x 180 window of that name, its settings saying
// where saves go; empty when its package cannot be written. Its script is
// packed by the test.
std::string MakeGame(const std::string& name, const std::string& savePath)
{
    const std::string game = ZeltaTest::MakeTempDir("game");
    const std::string settings = "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\nWINDOW_NAME=\"" + name +
                                 "\"\nCODE_PAGE=\"UTF8\"\n[App]\nSAVE_PATH=\"" + savePath + "\"\n";
    return OstrelTest::packFiles(game + "/system.qvt", {{"Setting.ini", settings}}, kKey) ? game : "";
}

// A script's save held open across a box "Lost box" (OK and Cancel): 1 is
// written before the box, the box's answer after it, and the save is let go
// of, so that it is completed.
const std::string kSaveAcrossABox =
        "::open <- SQFile(\"open\")\n"
        "open.open(GetSavePathRoot() + \"open.sav\", 1, 0)\n"
        "open.writeInteger(1)\n"
        "local answer = SQApp(\"a\").showMessageBox(\"Lost box\", \"続けますか\", 1)\n"
        "open.writeInteger(answer)\n"
        "::open = null\n";

// The program, which lost `what`, ends within kAnswerMs as the game's close
// ends it: with `status`, nothing crashed, Xlib did not end it; with
// `answeredSave`, the save the script wrote the box's close answer (2) into
// after 1 is completed, no temporary file left beside it; and the lock is
// free for the next start.
void ExpectClosedAfterLoss(Program& program, const std::string& runtime, const std::string& what,
                           const std::string& answeredSave = "", int status = 0)
{
    const int ended = program.wait(kAnswerMs);
    ASSERT_NE(ended, -1) << "the program did not end within " << kAnswerSeconds << " s of losing " << what << ": "
                         << program.output;
    EXPECT_EQ(ended, status) << program.output;
    for (const char* fault : {"AddressSanitizer", "runtime error", "XIO"})
        EXPECT_EQ(program.output.find(fault), std::string::npos) << program.output;
    if (!answeredSave.empty()) {
        EXPECT_EQ(std::string("\x01\0\0\0\x02\0\0\0", 8), ZeltaTest::ReadWholeFile(answeredSave))
            << "the save has the box's close answer and is completed";
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(answeredSave).parent_path()))
            EXPECT_NE(entry.path().extension(), ".tmp") << "a save's temporary file was left: " << entry.path();
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    {
        Ostrel::SingleInstanceLock next;
        EXPECT_TRUE(next.held()) << "the lock was left held";
    }
    unsetenv("XDG_RUNTIME_DIR");
}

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
        const std::string game = MakeGame("Signal Game", "save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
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
        ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of its last signal: "
                              << program.output;
        EXPECT_EQ(status, c.status) << program.output;
        EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
        // Nothing the program started still holds its lock.
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Ostrel::SingleInstanceLock next;
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(next.held());
    }
}

// The display going from under the launcher or an open box ends it as its
// close button does, and the program goes on to close as it does when the
// game's window goes: the program's connection closed by the server (xkill)
// or the X server gone, bare and under a window manager (twm too, for the
// game's window destroyed under a box). Xlib does not end
// the program; the save the script writes the box's answer into and lets
// go of is completed; the lock is free for the next start. The launcher's or
// a box's window destroyed by another program closes it as its close button
// does too: the launcher quits, the box answers its close answer and the
// game goes on until it is closed. The game's window destroyed by another
// program under a box ends the game as its close does, the box shut first.
TEST(ProgramBoxWindowTest, ALostDisplayEndsTheOpenLauncherOrBoxAsItsCloseDoes)
{
    const std::string launcher = "Quillmere 体験版 起動設定";
    enum class Way { KillClient, ServerGone, Destroy };
    struct Case {
        const char* name;
        std::string script;
        bool launcher;      // started with the launcher, lost while it is open
        std::string shown;  // the caption of the window open when it is lost
        Way way;
        // Destroyed in its stead (the game's window under the box); empty:
        // the window open.
        std::string destroyed;
        const char* said;       // in the output
        const char* open;       // what the save held open holds at the end; null: not checked
        int status;             // the program's exit status
        bool settled;           // lost only once the window has taken in its first events
    };
    const std::string holdingBox = kSaveAcrossABox + "while (true) Suspend()\n";
    // The game going on after the box: a second box.
    const std::string holdingBoxThenNext =
        holdingBox.substr(0, holdingBox.rfind("while")) +
        "SQApp(\"a\").showMessageBox(\"Next box\", \"次へ\", 0)\nwhile (true) Suspend()\n";
    // The box's close button answers Cancel, 2.
    const char* const answered = "\x01\0\0\0\x02\0\0\0";
    const std::vector<Case> cases = {
        {"the launcher's connection closed", "while (true) Suspend()\n", true, launcher, Way::KillClient, "", "",
         nullptr, 0, true},
        {"the X server gone under the launcher", "while (true) Suspend()\n", true, launcher, Way::ServerGone, "", "",
         nullptr, 0, true},
        {"a script's box's connection closed", holdingBox, false, "Lost box", Way::KillClient, "", "", answered, 0,
         true},
        {"the X server gone under a script's box", holdingBox, false, "Lost box", Way::ServerGone, "", "", answered, 0,
         true},
        {"the launcher's window destroyed", "while (true) Suspend()\n", true, launcher, Way::Destroy, "", "", nullptr,
         0, true},
        {"a script's box's window destroyed", holdingBoxThenNext, false, "Lost box", Way::Destroy, "", "", answered, 0,
         true},
        // The game's window destroyed ends the game as its close does, which
        // shuts the box over it first.
        {"the game's window destroyed under a script's box", holdingBox, false, "Lost box", Way::Destroy, "Lost Game",
         "was destroyed by another program", answered, 0, true},
        // The error box has one button: nothing the keyboard does shows.
        {"the error box's connection closed", "throw \"failed\"\n", false, "アプリケーションエラー", Way::KillClient,
         "", "エラーの詳細：failed", nullptr, Ostrel::kExitScriptFailed, false},
        {"the game's window destroyed under the error box", "throw \"failed\"\n", false, "アプリケーションエラー",
         Way::Destroy, "Lost Game", "エラーの詳細：failed", nullptr, Ostrel::kExitScriptFailed, false},
    };
    // twm reparents the game's window into a frame of its own: the window
    // destroyed under a box is the game's, not its frame.
    enum class Desktop { Bare, Openbox, Twm };
    for (const Desktop desktop : {Desktop::Bare, Desktop::Openbox, Desktop::Twm}) {
        std::optional<ZeltaTest::XServer> server;
        std::optional<ZeltaTest::Twm> twm;
        for (const Case& c : cases) {
            if (desktop == Desktop::Twm && c.destroyed.empty()) continue;
            SCOPED_TRACE(std::string(desktop == Desktop::Bare      ? "bare, "
                                     : desktop == Desktop::Openbox ? "with openbox, "
                                                                   : "with twm, ") +
                         c.name);
            if (!server) {
                server.emplace(1280, 1024, desktop == Desktop::Openbox);
                ASSERT_EQ("", server->failure());
                if (desktop == Desktop::Twm) {
                    twm.emplace();
                    ASSERT_EQ("", twm->failure());
                }
            }
            const std::string game = MakeGame("Lost Game", "file:///save");
            ASSERT_NE("", game);
            const std::string runtime = ZeltaTest::MakeTempDir("runtime");
            OstrelTest::writeFile(game + "/save/open.sav", "old");
            ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", c.script}}, kKey));
            const std::map<std::string, std::string> env = {
                {"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}};
            Program program(game, env, c.launcher ? std::vector<std::string>{} : std::vector<std::string>{"--nodlg"});
            const unsigned long window = ZeltaTest::WaitForWindow(c.shown, program.exitFd());
            ASSERT_NE(window, 0u) << "\"" << c.shown
                                  << "\" never showed: " << (program.wait(0) >= 0 ? program.output : "");
            if (c.settled) {
                // Lost once the program has taken in the window's first
                // events (the focus it gains as it shows), so that the loss
                // meets the dialog waiting in its own loop; the moments
                // around the first events are AnOpenBoxLosingItsDisplay's.
                // Tab moves the focus ring: the picture changes only once
                // every event before the key has been handled.
                const auto drawn = [&] {
                    const ZeltaTest::WindowImage image = ZeltaTest::GrabWindow(window);
                    return std::any_of(image.luminance.begin(), image.luminance.end(),
                                       [&](uint8_t v) { return v != image.luminance.front(); });
                };
                ASSERT_TRUE(ZeltaTest::WaitUntil(drawn, program.exitFd())) << "the window was never drawn";
                const std::vector<uint8_t> before = ZeltaTest::GrabWindow(window).luminance;
                ZeltaTest::PressKey(window, "Tab");
                ASSERT_TRUE(ZeltaTest::WaitUntil(
                    [&] { return ZeltaTest::GrabWindow(window).luminance != before; }, program.exitFd()))
                    << "Tab never moved the focus";
            }
            const unsigned long lost =
                c.destroyed.empty() ? window : ZeltaTest::WaitForWindow(c.destroyed, program.exitFd());
            ASSERT_NE(lost, 0u) << "\"" << c.destroyed << "\" never showed";
            if (c.way == Way::ServerGone) {
                server->stop();
            } else {
                int done = -1;
                ZeltaTest::Xdotool({c.way == Way::KillClient ? "windowkill" : "windowclose", std::to_string(lost)},
                                   &done);
                ASSERT_EQ(0, done);
            }
            if (c.way == Way::Destroy && !c.launcher && c.destroyed.empty()) {
                // The game goes on with the box's answer, as after its close
                // button, to its next box; it is closed as a player closes it.
                ASSERT_NE(0u, ZeltaTest::WaitForWindow("Next box", program.exitFd()))
                    << "the destroyed box never answered: " << (program.wait(0) >= 0 ? program.output : "");
                program.signal(SIGTERM);
            }
            const int status = program.wait(kAnswerMs);
            ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds
                                  << " s of losing its display: " << program.output;
            EXPECT_EQ(status, c.status) << program.output;
            EXPECT_EQ(program.output.find("XIO"), std::string::npos) << program.output;
            EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
            if (c.open) {
                EXPECT_EQ(std::string(c.open, 8), ZeltaTest::ReadWholeFile(game + "/save/open.sav"))
                    << "the save has the box's answer and is completed";
            }
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            {
                Ostrel::SingleInstanceLock next;
                EXPECT_TRUE(next.held()) << "the lock was left held";
            }
            unsetenv("XDG_RUNTIME_DIR");
            if (c.way == Way::ServerGone) server.reset();
        }
    }
}

// The launcher's or a script's box's window destroyed by another program
// as it is first shown, bare and under a window manager: at the very moment
// the program asks the server to show it (stopped there under the debugger
// until the window is gone), by a window manager that destroys it while it
// holds the request to show it, and at moments from its making on. Each
// closes as its close button does: the launcher quits the program, the box
// answers its close answer, which the script saves, and the game goes on to
// its next box until it is closed; the lock is free for the next start.
TEST(ProgramBoxWindowTest, ALauncherOrBoxDestroyedAsItFirstShowsClosesAsItsCloseDoes)
{
    const std::string launcher = "Quillmere 体験版 起動設定";
    const std::string box =
        kSaveAcrossABox + "SQApp(\"a\").showMessageBox(\"Next box\", \"次へ\", 0)\nwhile (true) Suspend()\n";
    enum class Moment { Asked, ManagerHolds, Swept };
    enum class Desktop { Bare, Openbox, DestroyingManager };
    struct Case {
        std::string name;
        bool launcher;  // else a script's box
        Desktop desktop;
        Moment moment;
        int after = 0;  // ms after the window was made
    };
    std::vector<Case> cases;
    for (const bool isLauncher : {true, false}) {
        const std::string what = isLauncher ? "the launcher, " : "a script's box, ";
        cases.push_back({what + "bare, as it is asked to show", isLauncher, Desktop::Bare, Moment::Asked});
        cases.push_back({what + "with openbox, as it is asked to show", isLauncher, Desktop::Openbox, Moment::Asked});
        cases.push_back({what + "by the manager asked to show it", isLauncher, Desktop::DestroyingManager,
                         Moment::ManagerHolds});
        for (const Desktop desktop : {Desktop::Bare, Desktop::Openbox})
            for (int after = 0; after <= 60; after += 20)
                cases.push_back({what + (desktop == Desktop::Bare ? "bare, " : "with openbox, ") +
                                     std::to_string(after) + " ms after it was made",
                                 isLauncher, desktop, Moment::Swept, after});
    }
    // The window is the second argument.
    const OstrelTest::DebuggerStop showing{"XMapRaised", "$_called_from(\"RunDialogWindow\")", "$rsi"};
    // One case; a failed assertion ends it, and the next goes on.
    const auto run = [&](const Case& c) {
        const std::string shown = c.launcher ? launcher : "Lost box";
        const ZeltaTest::XServer server(1280, 1024, c.desktop == Desktop::Openbox);
        ASSERT_EQ("", server.failure());
        std::optional<ZeltaTest::SilentWindowManager> manager;
        if (c.desktop == Desktop::DestroyingManager) {
            manager.emplace(std::nullopt, shown);
            ASSERT_EQ("", manager->failure());
        }
        const std::string game = MakeGame("Lost Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/save/open.sav", "old");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                          {{"media/script/main.nut", c.launcher ? "while (true) Suspend()\n" : box}},
                                          kKey));
        const std::map<std::string, std::string> env = {
            {"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}};
        const std::vector<std::string> args = c.launcher ? std::vector<std::string>{} : std::vector<std::string>{"--nodlg"};
        std::optional<Program> program;
        if (c.moment == Moment::Asked) program.emplace(game, env, args, std::vector<OstrelTest::DebuggerStop>{showing});
        else program.emplace(game, env, args);
        if (c.moment == Moment::Asked) {
            const std::optional<unsigned long> window = program->waitForStop();
            ASSERT_TRUE(window) << "\"" << shown << "\" was never asked to show: "
                                << (program->wait(0) >= 0 ? program->output : "");
            EXPECT_EQ(ZeltaTest::WindowName(*window), shown);
            ZeltaTest::Xdotool({"windowclose", std::to_string(*window)});
            program->resume();
        } else if (c.moment == Moment::Swept) {
            const unsigned long window = ZeltaTest::WaitForWindowMade(shown, program->exitFd());
            ASSERT_NE(window, 0u) << "\"" << shown << "\" was never made: "
                                  << (program->wait(0) >= 0 ? program->output : "");
            // The moment of the loss is what is tested, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(c.after));
            ZeltaTest::Xdotool({"windowclose", std::to_string(window)});
        }
        if (!c.launcher) {
            ASSERT_NE(0u, ZeltaTest::WaitForWindow("Next box", program->exitFd()))
                << "the destroyed box never answered: " << (program->wait(0) >= 0 ? program->output : "");
            program->signal(SIGTERM);
        }
        ExpectClosedAfterLoss(*program, runtime, "\"" + shown + "\"", c.launcher ? "" : game + "/save/open.sav");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

// A window manager that answers nothing as the program starts, as one that
// starts at the same moment may (held here from before the start): every
// window the program shows (the launcher, the game's own, a script's box)
// waits for it only for a while and goes on unshown; the game's script runs,
// and a close signal closes the program as its close does, the manager
// still held. Let go, the manager shows what was asked of it.
TEST(ProgramBoxWindowTest, AManagerThatAnswersNothingAsTheProgramStartsHoldsNoWindowForEver)
{
    struct Case {
        const char* name;
        bool launcher;
        const char* script;
        const char* window;  // the window shown last
        bool titled = false;  // the script names it "ready"
    };
    const Case cases[] = {
        {"the launcher", true, "while (true) Suspend()\n", "Quillmere 体験版 起動設定"},
        {"the game's window", false, "SQApp(\"a\").setWindowTitle(\"ready\")\nwhile (true) Suspend()\n",
         "Held Game", true},
        {"a script's box", false, "SQApp(\"a\").showMessageBox(\"Held box\", \"続けますか\", 1)\n", "Held box"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZeltaTest::XServer server(1280, 1024, true);
        ASSERT_EQ("", server.failure());
        server.holdManager(true);
        const std::string game = MakeGame("Held Game", "save");
        ASSERT_NE("", game);
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", c.script}}, kKey));
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}},
                        c.launcher ? std::vector<std::string>{} : std::vector<std::string>{"--nodlg"});
        const unsigned long window = ZeltaTest::WaitForWindowMade(c.window, program.exitFd());
        ASSERT_NE(window, 0u) << "\"" << c.window << "\" was never made: "
                              << (program.wait(0) >= 0 ? program.output : "");
        char named[64];
        std::snprintf(named, sizeof named, "window 0x%lx within", window);
        ASSERT_TRUE(program.waitFor(named, kAnswerMs)) << "the show waited on: " << program.output;
        if (c.titled) {
            ASSERT_TRUE(ZeltaTest::WaitUntil([&] { return ZeltaTest::WindowName(window) == "ready"; },
                                             program.exitFd()))
                << "the script did not run: " << program.output;
            server.holdManager(false);
            EXPECT_NE(0u, ZeltaTest::WaitForWindow("ready", program.exitFd())) << "the window never showed";
        }
        program.signal(SIGTERM);
        ExpectClosedAfterLoss(program, runtime, "a close signal");
    }
}

// The display lost while a script's box is open, at moments from 0 to 60 ms
// after it shows, while a property of the screen changes all the time (as a
// busy window manager changes them): the program's connection closed (xkill)
// or the X server gone, bare and under a window manager. The box closes as
// its close button does, the save the script writes its answer into is
// completed, and the program ends as the game's close ends it: nothing
// crashes, the lock is free.
TEST(ProgramBoxWindowTest, AnOpenBoxLosingItsDisplayAtAnyMomentClosesAsItsCloseDoes)
{
    const std::string script = kSaveAcrossABox + "while (true) Suspend()\n";
    enum class Way { KillClient, ServerGone };
    const auto run = [&](bool manager, Way way, int moment) {
        ZeltaTest::XServer server(1280, 1024, manager);
        ASSERT_EQ("", server.failure());
        ZeltaTest::ScreenPropertyChurn churn;
        ASSERT_EQ("", churn.failure());
        const std::string game = MakeGame("Lost Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/save/open.sav", "old");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", script}}, kKey));
        Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}});
        const unsigned long box = ZeltaTest::WaitForWindow("Lost box", program.exitFd());
        ASSERT_NE(box, 0u) << "the box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        // The moment of the loss is what is tested, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        if (way == Way::KillClient) {
            ZeltaTest::Xdotool({"windowkill", std::to_string(box)});
        } else {
            churn.stop();
            server.stop();
        }
        ExpectClosedAfterLoss(program, runtime, "its display", game + "/save/open.sav");
    };
    for (const bool manager : {false, true}) {
        for (const Way way : {Way::KillClient, Way::ServerGone}) {
            for (int moment = 0; moment <= 60; moment += 10) {
                SCOPED_TRACE(std::string(manager ? "with openbox, " : "bare, ") +
                             (way == Way::KillClient ? "the connection closed " : "the X server gone ") +
                             std::to_string(moment) + " ms after the box showed");
                run(manager, way, moment);
            }
        }
    }
}

// The X server gone while a box asks the window manager what its frame
// takes, a question asked on a connection of the program's own: as it asks,
// while a manager slow to answer keeps it waiting, and as it lets that
// connection go. It is the desktop lost like any other: the box closes as
// its close button does and the game as its close does, a script's box
// going on with its close answer, the error box ending the game with its
// status (not the 0 of a connection lost). The save the script holds across
// the box is completed, no temporary file left beside it; the lock is free
// for the next start.
TEST(ProgramBoxWindowTest, TheServerGoneAsABoxAsksAboutItsFrameEndsTheGameAsItsCloseDoes)
{
    const std::string asking = "$_called_from(\"AskX11FrameExtents\")";
    struct Moment {
        const char* name;
        std::vector<OstrelTest::DebuggerStop> stops;  // the server goes at the last
        bool slowManager;                             // held from the first stop on
    };
    const std::vector<Moment> moments = {
        {"as it asks", {{"XSendEvent", asking}}, false},
        {"while the manager has not answered", {{"XSendEvent", asking}, {"XPending", asking}}, true},
        {"as it lets its connection go", {{"XCloseDisplay", asking}}, false},
    };
    struct Box {
        const char* name;
        std::string script;
        int status;
        bool saves;  // holds kSaveAcrossABox's save
    };
    const std::vector<Box> boxes = {
        {"a script's box", kSaveAcrossABox + "while (true) Suspend()\n", 0, true},
        {"the error box", "throw \"failed\"\n", Ostrel::kExitScriptFailed, false},
    };
    const auto run = [&](const Moment& moment, const Box& box) {
        ZeltaTest::XServer server(1280, 1024, true);
        ASSERT_EQ("", server.failure());
        const std::string game = MakeGame("Lost Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/save/open.sav", "old");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", box.script}}, kKey));
        Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}},
                        {"--nodlg"}, moment.stops);
        for (std::size_t i = 0; i < moment.stops.size(); ++i) {
            ASSERT_TRUE(program.waitForStop())
                << "the box never asked about its frame: " << (program.wait(0) >= 0 ? program.output : "");
            if (i + 1 < moment.stops.size()) server.holdManager(moment.slowManager);
            else server.stop();
            program.resume();
        }
        ExpectClosedAfterLoss(program, runtime, "the X server", box.saves ? game + "/save/open.sav" : "", box.status);
    };
    for (const Moment& moment : moments) {
        for (const Box& box : boxes) {
            SCOPED_TRACE(std::string(box.name) + ", the X server gone " + moment.name);
            run(moment, box);
        }
    }
}

// A script's box with a long report (a call stack, say) and three buttons
// fills the screen; the whole box, with the frame a window manager puts
// round it, is on the screen, on screens of the sizes players have, bare and
// under a window manager, also one that never says what its frames take, and
// on one narrower than three buttons at their usual width.
TEST(ProgramBoxWindowTest, ALongBoxIsAllOnTheScreen)
{
    enum class Manager { None, Openbox, Silent };
    struct Desktop {
        int width, height;
        Manager manager;
    };
    const Desktop desktops[] = {{1920, 1080, Manager::Openbox},
                                {800, 600, Manager::Openbox},
                                {800, 600, Manager::None},
                                {800, 600, Manager::Silent},
                                {240, 180, Manager::None},
                                {240, 180, Manager::Openbox}};
    const char* const managerNames[] = {" bare", " with openbox", " with a manager that does not say its frames"};
    const std::string game = MakeGame("Long Report Game", "save");
    ASSERT_NE("", game);
    ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                      {{"media/script/main.nut", "local app = SQApp(\"a\")\n"
                                                                 "local report = \"\"\n"
                                                                 "for (local i = 1; i <= 300; i++)\n"
                                                                 "    report += \"line \" + i + \" of the report\\n\"\n"
                                                                 "app.showMessageBox(\"Long report\", report, 3)\n"}},
                                      kKey));
    for (const Desktop& d : desktops) {
        SCOPED_TRACE(std::to_string(d.width) + "x" + std::to_string(d.height) +
                     managerNames[static_cast<int>(d.manager)]);
        const ZeltaTest::XServer server(d.width, d.height, d.manager == Manager::Openbox);
        ASSERT_EQ("", server.failure());
        std::optional<ZeltaTest::SilentWindowManager> silent;
        if (d.manager == Manager::Silent) {
            silent.emplace();
            ASSERT_EQ("", silent->failure());
        }
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        Program program(game,
                        {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}});
        const unsigned long box = ZeltaTest::WaitForWindow("Long report", program.exitFd());
        ASSERT_NE(box, 0u) << "the box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        int frame[4] = {};
        ASSERT_TRUE(ZeltaTest::FramePlace(box, frame));
        EXPECT_TRUE(frame[0] >= 0 && frame[1] >= 0 && frame[0] + frame[2] <= d.width && frame[1] + frame[3] <= d.height)
            << "the box with its frame is " << frame[2] << "x" << frame[3] << " at " << frame[0] << "," << frame[1];
        // Tall enough that it could not be all on the screen by chance.
        EXPECT_GT(frame[3], d.height * 3 / 4);
        // The box showed although its question went unanswered.
        if (silent) {
            EXPECT_GT(silent->questions(), 0) << "the box did not ask what the manager's frames take";
        }
        program.signal(SIGTERM);
        const int status = program.wait(kAnswerMs);
        ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of SIGTERM: "
                              << program.output;
        EXPECT_EQ(status, 0) << program.output;
    }
}

// A window manager may answer the question about its frames with any
// numbers, 0x7fffffff pixels on every side too: taken as no more than a
// screen could hold, they leave the box shown, its corner on the screen.
TEST(ProgramBoxWindowTest, ABoxShowsWhateverFrameTheManagerClaims)
{
    const std::string game = MakeGame("Claimed Frame Game", "save");
    ASSERT_NE("", game);
    ASSERT_TRUE(OstrelTest::packFiles(
        game + "/script.qvt",
        {{"media/script/main.nut", "SQApp(\"a\").showMessageBox(\"Claimed frame\", \"続けますか\", 1)\n"}}, kKey));
    const ZeltaTest::XServer server(800, 600, false);
    ASSERT_EQ("", server.failure());
    ZeltaTest::SilentWindowManager manager(0x7fffffffL);
    ASSERT_EQ("", manager.failure());
    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}});
    const unsigned long box = ZeltaTest::WaitForWindow("Claimed frame", program.exitFd());
    ASSERT_NE(box, 0u) << "the box never showed: " << (program.wait(0) >= 0 ? program.output : "");
    EXPECT_GT(manager.questions(), 0) << "the box did not ask what the manager's frames take";
    int place[4] = {};
    ASSERT_TRUE(ZeltaTest::FramePlace(box, place));
    EXPECT_TRUE(place[0] >= 0 && place[1] >= 0 && place[0] < 800 && place[1] < 600)
        << "the box is at " << place[0] << "," << place[1];
    program.signal(SIGTERM);
    const int status = program.wait(kAnswerMs);
    ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of SIGTERM: " << program.output;
    EXPECT_EQ(status, 0) << program.output;
}

// Where no font can write the launcher's text, the program says why on
// standard error and starts the game with the stored settings, as "--nodlg"
// does, instead of showing a launcher whose buttons and lists are blank.
TEST(ProgramBoxWindowTest, WithoutAFontTheGameStartsWithTheStoredSettings)
{
    const std::string game = MakeGame("Fontless Game", "file:///save");
    ASSERT_NE("", game);
    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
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
        ASSERT_NE(stored, -1) << "the run that stores the settings did not end within " << kRunMs / 1000 << " s: "
                              << storing.output;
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
    ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of SIGTERM: " << program.output;
    EXPECT_EQ(status, 0) << program.output;
    EXPECT_NE(program.output.find("the launcher cannot be shown"), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("no font"), std::string::npos) << program.output;
}

// The player gets through the launcher and a script's box with the keyboard
// alone, on a bare X server and under a window manager: Tab and Shift+Tab
// move the focus, an arrow steps the size list, Space and Enter press the
// focused button, and the script gets the button pressed.
TEST(ProgramBoxWindowTest, TheLauncherAndAScriptsBoxAnswerTheKeyboard)
{
    const std::string launcher = "Quillmere 体験版 起動設定";
    const std::string script =
        "local app = SQApp(\"a\")\n"
        "local answer = app.showMessageBox(\"Keys box\", \"続けますか\", 0x136)\n"
        "throw \"answer \" + answer\n";
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "with openbox" : "bare");
        const ZeltaTest::XServer server(1280, 1024, manager);
        ASSERT_EQ("", server.failure());
        const std::string game = MakeGame("Keys Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/save/.keep", "");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", script}}, kKey));
        Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}}, {});

        const unsigned long dialog = ZeltaTest::WaitForWindow(launcher, program.exitFd());
        ASSERT_NE(dialog, 0u) << "the launcher never showed: " << (program.wait(0) >= 0 ? program.output : "");
        // From the start button: the quit button, the window radio, the size
        // list (1280x720, one up to 1024x576), and back to the start button.
        ZeltaTest::Xdotool({"windowfocus", "--sync", std::to_string(dialog), "key", "--delay", "20", "Tab", "Tab",
                            "Tab", "Up", "shift+Tab", "shift+Tab", "shift+Tab", "space"});
        // The box's default is its second button, Try Again; Tab moves on to
        // Continue.
        const unsigned long box = ZeltaTest::WaitForWindow("Keys box", program.exitFd());
        ASSERT_NE(box, 0u) << "the script's box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        const unsigned long gameWindow = ZeltaTest::WaitForWindow("Keys Game", program.exitFd());
        int place[4] = {};
        ASSERT_NE(gameWindow, 0u);
        ASSERT_TRUE(ZeltaTest::WindowPlace(gameWindow, place));
        EXPECT_EQ(place[2], 1024) << "the size the keys chose";
        EXPECT_EQ(place[3], 576);
        ZeltaTest::Xdotool({"windowfocus", "--sync", std::to_string(box), "key", "--delay", "20", "Tab", "Return"});
        const unsigned long report = ZeltaTest::WaitForWindow("アプリケーションエラー", program.exitFd());
        ASSERT_NE(report, 0u) << "the error box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        ZeltaTest::PressKey(report, "space");
        const int status = program.wait(kAnswerMs);
        ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of its last box: "
                              << program.output;
        // The script throws the answer it got: its error box ends the game.
        EXPECT_EQ(status, Ostrel::kExitScriptFailed) << program.output;
        EXPECT_NE(program.output.find("エラーの詳細：answer 11"), std::string::npos) << program.output;
    }
}

// The game's window closed by its window manager (Alt+F4 under openbox)
// while its close callback fails after it rewrote the save the main script
// rewrites every frame, which imports a file each time it goes on: no
// script runs after the error (main.nut does not start again when the
// callback asked for a reset before it failed), the save keeps the old
// file, and the game ends with the error box.
TEST(ProgramBoxWindowTest, AnErrorInTheCloseCallbackOfAClosedWindowEndsTheGameBeforeAnyScriptRuns)
{
    const ZeltaTest::XServer server(1280, 1024, true);
    ASSERT_EQ("", server.failure());
    struct Row {
        const char* name;
        const char* failure;  // the callback's last words
    };
    const Row rows[] = {
        {"a throw", "throw \"closing\""},
        {"a reset, then a throw", "SQDes(\"d\").reset(); throw \"closing\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string game = MakeGame("Closing Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/slot.dat", "old");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                          OstrelTest::failingCloseGame(row.failure, true,
                                                                       "app.setWindowTitle(\"Closing Game running\")",
                                                                       "app.setWindowTitle(\"ran on\")"),
                                          kKey));
        Program program(game,
                        {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}});
        const unsigned long window = ZeltaTest::WaitForWindow("Closing Game running", program.exitFd());
        ASSERT_NE(window, 0u) << "the game never ran: " << (program.wait(0) >= 0 ? program.output : "");
        ZeltaTest::PressKey(window, "alt+F4");
        const unsigned long report = ZeltaTest::WaitForWindow("アプリケーションエラー", program.exitFd());
        ASSERT_NE(report, 0u) << "the error box never showed: " << (program.wait(0) >= 0 ? program.output : "");
        ZeltaTest::PressKey(report, "space");
        const int status = program.wait(kAnswerMs);
        ASSERT_NE(status, -1) << "the program did not end within " << kAnswerSeconds << " s of its error box: "
                              << program.output;
        EXPECT_EQ(status, Ostrel::kExitScriptFailed) << program.output;
        EXPECT_NE(program.output.find("エラーの詳細：closing"), std::string::npos) << program.output;
        EXPECT_EQ("old", ZeltaTest::ReadWholeFile(game + "/slot.dat"));
    }
}

// A script that shows many boxes one after another, each answered at once:
// errors the server reports about box windows the program itself destroyed
// are about nothing that went wrong, and the program says nothing of them.
// Bare and under a window manager.
TEST(ProgramBoxWindowTest, ManyBoxesInARowSayNothingOfTheirOwnWindows)
{
    constexpr int kBoxes = 25;
    const std::string script = "for (local i = 0; i < " + std::to_string(kBoxes) +
                               "; i++) SQApp(\"a\").showMessageBox(\"Box \" + i, \"次へ\", 0)\n"
                               "while (true) Suspend()\n";
    for (const bool manager : {false, true}) {
        SCOPED_TRACE(manager ? "with openbox" : "bare");
        const ZeltaTest::XServer server(1280, 1024, manager);
        ASSERT_EQ("", server.failure());
        const std::string game = MakeGame("Boxes Game", "file:///save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        OstrelTest::writeFile(game + "/save/.keep", "");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", script}}, kKey));
        Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}});
        for (int i = 0; i < kBoxes; ++i) {
            const unsigned long box = ZeltaTest::WaitForWindow("Box " + std::to_string(i), program.exitFd());
            ASSERT_NE(box, 0u) << "box " << i << " never showed: " << (program.wait(0) >= 0 ? program.output : "");
            ZeltaTest::PressKey(box, "Return");
        }
        ASSERT_TRUE(ZeltaTest::WaitForWindowGone("Box " + std::to_string(kBoxes - 1)));
        program.signal(SIGTERM);
        EXPECT_EQ(0, program.wait(kAnswerMs)) << program.output;
        EXPECT_EQ(program.output.find("no longer knows window"), std::string::npos) << program.output;
    }
}

// Where a script's box cannot be shown, the script gets 0, which none of the
// box's buttons gives, and the box's text goes to standard error: with no
// font to write it on the display, and with no display at all.
TEST(ProgramBoxWindowTest, AScriptsBoxThatCannotBeShownAnswersZero)
{
    struct Case {
        const char* name;
        bool fontless;
        const char* videoDriver;  // null: the display's
    };
    const Case cases[] = {
        {"no font", true, nullptr},
        {"no display", false, "offscreen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string game = MakeGame("Unseen Game", "save");
        ASSERT_NE("", game);
        const std::string runtime = ZeltaTest::MakeTempDir("runtime");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                          {{"media/script/main.nut",
                                            "local answer = SQApp(\"a\").showMessageBox(\"Unseen box\", \"続けますか\", 0x23)\n"
                                            "throw \"answer \" + answer\n"}},
                                          kKey));
        const std::string fonts = game + "/fonts.conf";
        OstrelTest::writeFile(fonts, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
        std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
        if (c.fontless) env["FONTCONFIG_FILE"] = fonts;
        if (c.videoDriver) env["SDL_VIDEODRIVER"] = c.videoDriver;
        Program program(game, env);
        // The error box that follows cannot be shown either: the game ends
        // by itself.
        const int status = program.wait(kRunMs);
        ASSERT_NE(status, -1) << "the program did not end within " << kRunMs / 1000 << " s: " << program.output;
        EXPECT_EQ(status, Ostrel::kExitScriptFailed) << program.output;
        EXPECT_NE(program.output.find("エラーの詳細：answer 0"), std::string::npos) << program.output;
        EXPECT_NE(program.output.find("Unseen box: 続けますか"), std::string::npos) << program.output;
    }
}

}  // namespace
