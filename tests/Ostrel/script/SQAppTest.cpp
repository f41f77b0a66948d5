// "SQApp" from scripts, inside the application over the fake engine: the
// dispatch rules, input through the owner task, the configuration record,
// time and tasks, the close callback, packages, sound groups and textures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "HostScript.h"
#include "AppScriptFixture.h"
#include "MemoryFiles.h"
#include "Ostrel/app/AppFixture.h"
#include "Ostrel/app/FakeEngine.h"
#include "program/script/SQApp.h"
#include "Squirrel.h"
#include "animation/SoundGroups.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "sprite/Sprite.h"
#include "app/Task.h"
#include "app/TextEncoding.h"
#include "support/TestEnvironment.h"
#include "text/Font.h"
#include "Zelta/Window.h"

namespace {

using Ostrel::CApp;

// Puts the application, with its "MAIN" task on top, behind two ways of running a script. Eval
// runs one frame and returns the global "out"; Start followed by Frame calls runs a script across
// several frames, and Out reads "out" between them. The application, its settings and its tasks
// stay the same from one Eval to the next inside a test, so a setting made by one call is still
// there for the following one.
class SQAppScript : public OstrelTest::AppScriptFixture {
protected:
    // The base SetUp comes first because app is used right after it. The idle main script is in
    // place before "MAIN" is pushed. A failed push is a fatal failure here, so googletest skips
    // the test body instead of running it without a top task.
    void SetUp() override
    {
        AppScriptFixture::SetUp();
        // A second task besides "MAIN", so that tests can cover MAIN by pushing this one or by
        // naming it in callTask.
        app->registerTask(new OstrelTest::PlainTask("SUB"));
        files.files["media/script/main.nut"] = "Suspend()";
        ASSERT_EQ(app->pushTask("MAIN"), 0);
    }
    // Runs the source's first frame with "app" an SQApp made in it; the
    // global "out" or the error's first line.
    std::string Eval(const std::string& source)
    {
        // Cleared before each run, so an error text found afterwards belongs to this source or to
        // what the test did after it, not to an earlier Eval.
        Ostrel::scriptErrorText.clear();
        // "app" is a local of the main script here, so a function that outlives the frame has to
        // use globals such as ::closed. Start makes "app" a global instead.
        return OstrelTest::RunMainScript(*host, files, "local app = SQApp(\"app\")\n" + source);
    }
    // Starts a main script that keeps running frame by frame.
    void Start(const std::string& source)
    {
        // "out" begins as an empty string, so a script may append to it with += from its first
        // frame. Nothing of the source runs before the first Frame call.
        files.files["media/script/main.nut"] = "::out <- \"\"\n::app <- SQApp(\"app\")\n" + source;
        host->restart();
        host->setMainScriptPath("media/script/main.nut");
    }
    // One frame: the engine's frame time, the task's input bookkeeping and
    // the script step.
    void Frame(unsigned frameTime)
    {
        // The value is a point in time in milliseconds, not the length of a frame: tests pass
        // rising values such as 1000, 1200, 1400.
        core.frameTime = frameTime;
        // Comes before the script step, so the script sees key stamps already brought up to this
        // frame. The input goes to whichever task is on top, which need not be the task that owns
        // the script's SQApp object.
        app->topTask()->updateInput();
        // 2 is the answer of a script that suspended and can go on. The assertion leaves only this
        // helper; the test that called Frame carries on after a failure.
        ASSERT_EQ(host->run(), 2) << Ostrel::scriptErrorText;
    }
    std::string Out() { return SquirrelContext::GetRootTable().GetSlotValue("out").ToString(); }
};

// What a call answers: its type and value, or the error's first line.
TEST_F(SQAppScript, DispatchChecksTheInstanceAndEveryArgumentByExactType)
{
    struct Case {
        const char* call;
        const char* expected;
    };
    // The rows run in order on one application: getFrameRate answers 30 because the row before it
    // set 30, and its two extra arguments are ignored. An integer does not pass for a float, nor a
    // float for an integer: 33 is refused where 33.0 is taken. The physics row packs two answers
    // into one number, so 0 means that both calls answered 0.
    const Case cases[] = {
        {"SQApp()", "error: Incorrect function argument"},
        {"SQApp(1)", "error: Incorrect function argument"},
        {"SQApp.getCursor.call(SQDes(\"d\"))", "error: Invalid Instance Type"},
        {"app.setMaxFrameTime(33)", "error: Incorrect function argument"},
        {"app.setMaxFrameTime(33.0)", "null"},
        {"app.isKeyUp(1.0)", "error: Incorrect function argument"},
        {"app.isKeyUp(1)", "integer:0"},
        {"app.getGamepadTriggerValue(0, 1.0)", "error: Incorrect function argument"},
        {"app.getGamepadTriggerValue(0, 0x10000)", "float:0"},
        {"app.fadeoutColor(500, 1, 0.0, 0.0)", "error: Incorrect function argument"},
        {"app.setSoundGroupVolume(\"none\", 1.0, 0.0, 0)", "null"},
        {"app.getPlatformName()", "string:Windows"},
        {"app.getProductName()", "string:Game"},
        {"app.getKeyState(1)", "integer:0"},
        {"app.setFrameRate(30)", "integer:0"},
        {"app.getFrameRate(1, 2)", "integer:30"},
        {"app.loadSystemFont(5)", "integer:1"},  // every key absent: the defaults
        {"app.loadTextTexture(\"face\", 5, \"text://a\")", "integer:0"},
        {"app.loadTextTexture(\"face\", {text = \"hi\"}, \"text://a\")", "integer:1"},
        {"app.loadTextTexture(\"face\", {text = \"hi\"}, \"missing.txt\")", "integer:0"},
        {"app.loadTextTexture(1, {}, \"text://a\")", "error: Incorrect function argument"},
        {"app.loadParticle(\"p\")", "integer:-1"},
        {"app.unloadParticle(\"p\")", "integer:-1"},
        {"app.getParticleFileList().len()", "integer:0"},
        {"typeof app.getFileTime(\"nothing\")", "string:table"},
        {"app.setCloseCallback(5)", "null"},
        {"app.mountFile(\"x.qvt\", \"0a\")", "integer:-1"},
        {"app.createPhysicsWorld(1) * 10 + app.createPhysicsWorld(1)", "integer:0"},
        {"app.deletePhysicsWorld(1)", "integer:-1"},
        {"app.showMessageBox(\"Quit\", \"Quit the game?\", 4)", "integer:0"},  // no screen: nothing was shown
    };
    for (const Case& c : cases) {
        // The type is written beside the value so that integer:0 and float:0 stay apart; null is
        // spelled on its own.
        const std::string out =
            Eval(std::string("local r = ") + c.call + "\n::out = r == null ? \"null\" : typeof r + \":\" + r");
        EXPECT_EQ(out, c.expected) << c.call;
    }
}

TEST_F(SQAppScript, ClassHasItsHundredAndOneMethods)
{
    // Counts the class members whose type is "function", leaving the constructor out. Adding a
    // method to SQApp or removing one changes this number, so the expected count and the test's
    // name must follow.
    EXPECT_EQ(Eval("local n = 0\nforeach (k, v in SQApp) if (typeof v == \"function\" && k != \"constructor\") n++\n"
                   "::out = \"\" + n"),
              "101");
}

TEST_F(SQAppScript, TwoInstancesAnswerAlikeAndVectorsGoToTheResultVariables)
{
    // RET_3 and RET_4 are zeroed even when the method has nothing there.
    EXPECT_EQ(Eval("local b = SQApp(\"b\")\n"
                   "SQMATH_RET_3 = 7.0; SQMATH_RET_4 = 7.0\n"
                   "app.getCursorPosition()\n"
                   "local first = SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3 + \",\" + SQMATH_RET_4\n"
                   "b.getCursorPosition()\n"
                   "::out = first + \" \" + SQMATH_RET_1 + \",\" + SQMATH_RET_2"),
              "10,20,0,0 10,20");
    // RET_3 is 0 here too, although a size has only two parts.
    EXPECT_EQ(Eval("app.setConfig_ScreenSize(1920, 1080)\napp.getConfig_ScreenSize()\n"
                   "::out = SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3"),
              "1920,1080,0");
}

// A screen size no window can take is refused as Setting.ini's is, named
// with why, and the size held stays: full screen and back would make the
// window from it.
TEST_F(SQAppScript, AScreenSizeNoWindowCanTakeIsRefusedAndSaid)
{
    // "held" is the size read back after the call, and "said" tells whether a refusal must appear
    // on stderr.
    struct Case {
        const char* size;
        const char* held;
        bool said;
    };
    // Each row starts from 1920 x 1080, so a refused size reads back as that. The limits are tried
    // from both sides: 1 and 16384 are taken, 0 and 16385 are not. One bad side refuses the pair:
    // "1280, -1" does not leave a width of 1280. The smallest integer is written as -0x7fffffff -
    // 1, an expression that stays in range at every step.
    const Case cases[] = {
        {"10, 0x7fffffff", "1920,1080", true},
        {"0x7fffffff, 10", "1920,1080", true},
        {"-0x7fffffff - 1, 720", "1920,1080", true},
        {"0, 720", "1920,1080", true},
        {"1280, -1", "1920,1080", true},
        {"16385, 720", "1920,1080", true},
        {"16384, 16384", "16384,16384", false},
        {"1, 1", "1,1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // googletest allows one stderr capture at a time, so each row ends its own before the next
        // row begins another.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Eval(std::string("app.setConfig_ScreenSize(1920, 1080)\napp.setConfig_ScreenSize(") + c.size +
                       ")\napp.getConfig_ScreenSize()\n::out = SQMATH_RET_1 + \",\" + SQMATH_RET_2"),
                  c.held);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.said) {
            EXPECT_NE(said.find("setConfig_ScreenSize("), std::string::npos) << said;
            EXPECT_NE(said.find("is refused: a window takes 1 to 16384 pixels a side"), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("setConfig_ScreenSize"), std::string::npos) << said;
        }
    }
}

TEST_F(SQAppScript, AnObjectOfATaskThatIsNotOnTopReadsTheNullDevices)
{
    // The key stays down for the whole test, so a change in the answer can come only from the
    // change of the top task.
    core.input.keyboard.down = {30};
    // The object is made while "MAIN" is on top, which makes MAIN its owner. The same script goes
    // on running while "SUB" covers MAIN.
    Start("while (true) {\n"
          "  app.getCursorPosition()\n"
          "  ::out = SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \" \" + app.getMouseWheelState() + \" \" +"
          " app.isKeyDown(30, 0)\n"
          "  Suspend()\n"
          "}");
    Frame(1000);
    EXPECT_EQ(Out(), "10,20 4 1");
    ASSERT_EQ(app->pushTask("SUB"), 0);
    Frame(1100);
    // The cursor and the key come from the null devices now, but the wheel still reads 4: it does
    // not depend on which task is on top.
    EXPECT_EQ(Out(), "-1,-1 4 0");
    // Taken off the stack directly, so MAIN is on top again at once without a task switch in
    // between.
    app->taskStack.pop_back();
    Frame(1200);
    EXPECT_EQ(Out(), "10,20 4 1");
}

TEST_F(SQAppScript, KeyRepeatGuardAcceptsAHeldKeyOncePerDelay)
{
    core.input.keyboard.down = {30, 31};
    Start("while (true) { ::out += app.isKeyDown(30, 500) + \"\" + app.isKeyDown(31, 0) + \" \"; Suspend() }");
    // Seven frames, 200 ms apart. Key 31 has no delay and answers 1 in each of them, which shows
    // that the zeros of key 30 come from its 500 ms delay and not from the keyboard.
    for (unsigned t = 1000; t <= 2200; t += 200) Frame(t);
    // The accepted press is stamped at the next input update (1200), so the
    // key answers again once 500 ms of frame time have passed since (1800).
    EXPECT_EQ(Out(), "11 01 01 01 11 01 01 ");
}

// The task's key table ends at 219; the key state asks the keyboard for
// every engine key code (the right Windows key is 220) and no further.
TEST_F(SQAppScript, KeyCodesOutsideTheirTableAnswerZero)
{
    // Code 256 is put among the held keys on purpose: its 0 then proves the range check and not
    // merely a key that is up. Code 5 is the control for isKeyDown, and the state of a held key
    // reads 2.
    core.input.keyboard.down = {220, 5, 255, 256};
    EXPECT_EQ(Eval("::out = app.isKeyDown(220, 0) + \" \" + app.isKeyDown(-1, 0) + \" \" + app.isKeyUp(-5) + \" \" +"
                   " app.getKeyState(300) + \" \" + app.isKeyDown(5, 0) + \" \" + app.getKeyState(220) + \" \" +"
                   " app.getKeyState(255) + \" \" + app.getKeyState(256) + \" \" + app.getKeyState(-1)"),
              "0 0 0 0 1 2 2 0 0");
}

TEST_F(SQAppScript, ConfigurationSettersKeepTheirLimitsAndApplyOnlyWhenAsked)
{
    struct Case {
        const char* calls;
        const char* read;
        int expected;
    };
    // The setters treat a bad value differently. The anti-alias type keeps what it held, so 3
    // survives both 17 and -1, while 100 point lights give 16 although the row before had set 5.
    // Self shadow cannot be switched on while shadow is off. UseHDR takes 7 as it is, with no
    // reduction to 0 or 1.
    const Case cases[] = {
        {"app.setConfig_AntiAliasType(3); app.setConfig_AntiAliasType(17)", "getConfig_AntiAliasType", 3},
        {"app.setConfig_AntiAliasType(3); app.setConfig_AntiAliasType(-1)", "getConfig_AntiAliasType", 3},
        {"app.setConfig_AntiAliasType(16)", "getConfig_AntiAliasType", 16},
        {"app.setConfig_PointLightNum(-1)", "getConfig_PointLightNum", 16},
        {"app.setConfig_PointLightNum(5)", "getConfig_PointLightNum", 5},
        {"app.setConfig_PointLightNum(100)", "getConfig_PointLightNum", 16},
        {"app.setConfig_UseShadow(0); app.setConfig_UseSelfShadow(1)", "getConfig_UseSelfShadow", 0},
        {"app.setConfig_UseShadow(1); app.setConfig_UseSelfShadow(1)", "getConfig_UseSelfShadow", 1},
        {"app.setConfig_UseHDR(7)", "getConfig_UseHDR", 7},
        {"app.setConfig_FrameRate(30)", "getConfig_FrameRate", 30},
        {"app.setConfig_FullScreen(1)", "getConfig_FullScreen", 1},
    };
    for (const Case& c : cases) {
        // The flag stays up until a frame handles it, and no frame of the application loop runs
        // here, so each row lowers it first.
        app->systemState->applyRequested = 0;
        EXPECT_EQ(Eval(std::string(c.calls) + "\n::out = \"\" + app." + c.read + "()"), std::to_string(c.expected))
            << c.calls;
        EXPECT_EQ(app->systemState->applyRequested, 0) << c.calls << ": a field alone requests no apply";
    }
    // The last row above set the record's full-screen flag to 1, yet the answer is 0.
    EXPECT_EQ(Eval("::out = \"\" + app.isFullScreen()"), "0") << "the engine's state, not the record's";

    // Requests: a changed full-screen flag, a preset (even an unknown one),
    // and the explicit apply.
    struct Request {
        const char* calls;
        int requested;
    };
    // The first two rows set the record's flag to 0 beforehand, so setFullScreen(0) changes
    // nothing and requests nothing, while setFullScreen(1) is a change and requests an apply.
    const Request requests[] = {
        {"app.setConfig_FullScreen(0); ::out = \"\" + app.setFullScreen(0)", 0},
        {"app.setConfig_FullScreen(0); ::out = \"\" + app.setFullScreen(1)", 1},
        {"app.applyPresetConfig(7)", 1},
        {"app.applySystemConfig()", 1},
    };
    for (const Request& r : requests) {
        app->systemState->applyRequested = 0;
        // Kept for comparison: the unknown preset 7 still requests an apply but must leave the
        // fields of the record alone.
        const int hdr = app->systemState->UseHDR;
        Eval(r.calls);
        EXPECT_EQ(app->systemState->applyRequested, r.requested) << r.calls;
        EXPECT_EQ(app->systemState->UseHDR, hdr) << r.calls;
    }
}

TEST_F(SQAppScript, ConfigurationIsSavedAndLoadedUnderTheSaveRoot)
{
    EXPECT_EQ(Eval("::out = app.saveSystemConfig() + \" \" + app.loadSystemConfig()"), "-2 -2")
        << "no save root";
    // A new folder guarantees that there is no saved file yet, which the next check needs: it
    // expects the 24 just set to fall back to the default of 60.
    Ostrel::savePathRoot = ZeltaTest::MakeTempDir("sqapp-config");
    // No file yet: the record is reset to its defaults and applied.
    EXPECT_EQ(Eval("app.setConfig_FrameRate(24)\n::out = app.loadSystemConfig() + \" \" + app.getConfig_FrameRate() +"
                   " \" \" + app.isExistUserSetting()"),
              "0 60 0");
    EXPECT_EQ(Eval("app.setConfig_FrameRate(24); app.setConfig_FixedAspect(0)\n::out = \"\" + app.saveSystemConfig()"),
              "0");
    // Both fields are moved away from the saved values, so the 24 and 0 read back below can only
    // have come from the file.
    app->systemState->FrameRate = 60;
    app->systemState->FixedAspect = 1;
    // Emptied so that a "SetFrameRate 24" found afterwards must come from the load.
    core.calls.clear();
    EXPECT_EQ(Eval("::out = app.loadSystemConfig() + \" \" + app.getConfig_FrameRate() + \" \" +"
                   " app.getConfig_FixedAspect() + \" \" + app.isExistUserSetting()"),
              "0 24 0 1");
    EXPECT_NE(std::find(core.calls.begin(), core.calls.end(), "SetFrameRate 24"), core.calls.end())
        << "a load hands the record to the engine at once";
}

TEST_F(SQAppScript, AnApplyRequestReachesTheEngineOnTheNextDueFrame)
{
    // Clears the engine's call log, runs the application's loop with one queued update and counts
    // how often the rate of 30 was handed to the engine. The log is cleared inside, so each count
    // covers its own run alone.
    auto framesAt30 = [&] {
        core.calls.clear();
        core.updates = {0};
        app->run();
        return std::count(core.calls.begin(), core.calls.end(), "SetFrameRate 30");
    };
    Eval("app.setConfig_FrameRate(30)");
    EXPECT_EQ(framesAt30(), 0) << "a changed field alone does not reach the engine";
    Eval("app.applySystemConfig()");
    EXPECT_EQ(framesAt30(), 1);
    // The frame that applied the record also lowered the request, so later frames do not apply it
    // again.
    EXPECT_EQ(app->systemState->applyRequested, 0);
}

TEST_F(SQAppScript, MaxFrameTimeOnlyRaisesTheCapForTheFrame)
{
    struct Case {
        const char* calls;
        float cap;
    };
    // From a cap of 16, a value of 100 raises it and 10 leaves it alone. A negative value is taken
    // although it is smaller, and it then stays: 100 after -1 does not replace it.
    const Case cases[] = {
        {"app.setMaxFrameTime(100.0)", 100.0f},
        {"app.setMaxFrameTime(10.0)", 16.0f},
        {"app.setMaxFrameTime(-1.0)", -1.0f},
        {"app.setMaxFrameTime(-1.0); app.setMaxFrameTime(100.0)", -1.0f},
    };
    for (const Case& c : cases) {
        // The cap outlasts the Eval that changed it, so each row starts again from 16.
        app->maxFrameStep = 16.0f;
        Eval(c.calls);
        EXPECT_EQ(app->maxFrameStep, c.cap) << c.calls;
    }
}

TEST_F(SQAppScript, FadesStartOpaqueAndColourFillsTheFadeSprite)
{
    ASSERT_NE(app->screenSprite, nullptr);
    // Drops the calls made before this point, so the single "FillTexture" counted below belongs to
    // this fade.
    core.graphics.calls.clear();
    Eval("app.fadeoutColor(500, 1.0, 0.0, 0.0)");
    EXPECT_EQ(std::count(core.graphics.calls.begin(), core.graphics.calls.end(), "FillTexture"), 1);
    // A colour fade paints the sprite itself and needs no picture of the screen, unlike
    // fadeoutScreen below.
    EXPECT_EQ(app->captureRequested, 0);
    EXPECT_EQ(app->screenSprite->getFade(), 1.0f);

    Eval("app.fadeoutScreen(0)");
    EXPECT_EQ(app->captureRequested, 1) << "the next frame captures the last picture";
    // The fade value moves only in update, so the sprite has to be stepped once before the
    // zero-length fade shows its end.
    app->screenSprite->update();
    EXPECT_EQ(app->screenSprite->getFade(), 0.0f) << "a zero-length fade leaves nothing";
}

TEST_F(SQAppScript, CursorVisibilityNeverStacksAndTheKindIsReadBack)
{
    Eval("app.showCursor(0); app.showCursor(0); app.showCursor(0); app.showCursor(1)");
    // ShowCursor answers the new display count. The three hides count as one, 0 to -1, and the
    // show brings it back to 0, so this hide gives -1. Had the hides stacked, the count would be
    // -2 before it and the answer -3.
    EXPECT_EQ(Zelta::ShowCursor(0), -1) << "one show undid three hides";
    // Undoes the hide that was made only to read the count.
    Zelta::ShowCursor(1);
    EXPECT_EQ(Eval("app.setCursor(7)\n::out = \"\" + app.getCursor()"), "7");
}

// The last callTask of a frame names the next task whatever the name; the
// switch at the next frame's start pushes it, and a switch resets the cursor
// kind. "" asks for no switch at all, and a name no task has leaves the top.
TEST_F(SQAppScript, TheLastCallTaskOfAFrameDecidesTheNextTask)
{
    struct Case {
        const char* calls;
        const char* top;     // after the next frame's switch
        const char* cursor;  // getCursor in that frame, after setCursor(1)
    };
    // The cursor column separates two cases that both leave "MAIN" on top. With "" last no switch
    // is asked for and the kind stays 1; with "NOWHERE" last a switch is tried, finds no task and
    // still resets the kind to 0. The second and fifth rows show that an earlier name is forgotten
    // whether or not a task has it.
    const Case cases[] = {
        {"app.callTask(\"SUB\")", "SUB", "0"},
        {"app.callTask(\"NOWHERE\"); app.callTask(\"SUB\")", "SUB", "0"},
        {"app.callTask(\"MAIN\"); app.callTask(\"\")", "MAIN", "1"},
        {"app.callTask(\"SUB\"); app.callTask(\"\")", "MAIN", "1"},
        {"app.callTask(\"SUB\"); app.callTask(\"NOWHERE\")", "MAIN", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        // The script works in two steps. The first frame sets the cursor kind and makes the calls;
        // the second, after the switch, reads the kind back.
        Start(std::string("app.setCursor(1)\n::out = \"\" + ") + c.calls + "\nSuspend()\n::out = \"\" + app.getCursor()\n"
              "Suspend()");
        Frame(1000);
        EXPECT_EQ(Out(), "0") << "callTask answers 0";
        testing::internal::CaptureStderr();  // the unknown name is reported
        // Called by hand between the two frames, since Frame does not perform the task switch.
        ASSERT_EQ(app->switchTask(), 0);
        testing::internal::GetCapturedStderr();
        Frame(1016);
        EXPECT_EQ(app->topTask()->getName(), c.top);
        EXPECT_EQ(Out(), c.cursor);
        if (app->topTask()->getName() != "MAIN") {
            // Takes "SUB" off again so that the next row starts with "MAIN" on top. requestEnd
            // only marks the task; the switch that follows removes it.
            app->topTask()->requestEnd();
            ASSERT_EQ(app->switchTask(), 0);
        }
    }
}

TEST_F(SQAppScript, CloseCallbackRunsInsteadOfQuittingUntilExit)
{
    // The counter is a global because the callback runs later, from the window message, when the
    // script's first frame is over.
    Eval("::closed <- 0\napp.setCloseCallback(function() { ::closed++ })");
    Ostrel::CTask* top = app->topTask();
    ASSERT_NE(top->getCloseCallback(), nullptr);
    // Two messages in a row show that the callback stays set after it has run: the count reaches
    // 2, not 1.
    top->windowProc(nullptr, Zelta::WM_CLOSE, 0, 0);
    top->windowProc(nullptr, Zelta::WM_CLOSE, 0, 0);
    EXPECT_EQ(SquirrelContext::GetRootTable().GetSlotValue("closed").ToInteger(), 2);
    EXPECT_TRUE(Ostrel::scriptErrorText.empty()) << Ostrel::scriptErrorText;

    // A value that cannot be called fails inside the call; the failure goes
    // to the error report and the request is consumed all the same.
    Eval("app.setCloseCallback(5)");
    top->windowProc(nullptr, Zelta::WM_CLOSE, 0, 0);
    // Eval cleared the error text before its own run, and setting the value 5 is accepted without
    // complaint, so the text found here comes from the attempt to call it.
    EXPECT_FALSE(Ostrel::scriptErrorText.empty());

    // exit drops the callback that was just set, so nothing is left that could hold the end of the
    // program back. Setting null below clears it as well.
    Eval("app.setCloseCallback(function() {})\napp.exit()");
    EXPECT_EQ(top->getCloseCallback(), nullptr);
    Eval("app.setCloseCallback(function() {})\napp.setCloseCallback(null)");
    EXPECT_EQ(top->getCloseCallback(), nullptr);
}

TEST_F(SQAppScript, MountKeysAreUpperCaseHexTwoDigitsPerByte)
{
    // 64 digits make 32 bytes, the length a package key must have.
    const std::string key(64, 'A');
    std::string lower = key;
    // Index 10 counts from 0, while the message counts digits from 1 and therefore speaks of digit
    // 11.
    lower[10] = 'a';
    testing::internal::CaptureStderr();
    EXPECT_EQ(Eval("::out = app.mountFile(\"good.qvt\", \"" + key + "\") + \" \" + app.mountFile(\"lower.qvt\", \"" +
                   lower + "\") + \" \" + app.mountFile(\"empty.qvt\", \"\") + \" \" + app.mountFile(\"odd.qvt\", "
                   "\"ABC\") + \" \" + app.mountFile(\"other.qvt\", \"0g\")"),
              "0 -1 -1 -1 -1");
    // Each refused key is said once, with the package and why: a package key
    // is 64 digits, so none or an odd count is refused before the engine.
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string refused = "quillmere_Trial: mountFile answers -1: the package ";
    EXPECT_NE(said.find(refused + "\"lower.qvt\" is not mounted: its key holds \"a\" at digit 11, a lower-case "
                                  "digit, and mountFile takes hexadecimal digits in upper case only (0-9, A-F)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(refused + "\"other.qvt\" is not mounted: its key holds \"g\" at digit 2, which is not a "
                                  "hexadecimal digit (mountFile takes 0-9 and A-F)\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(refused + "\"empty.qvt\" is not mounted: its key is empty, and a package key is 64 "
                                  "hexadecimal digits\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(refused + "\"odd.qvt\" is not mounted: its key has 3 digits, and a package key has 64 "
                                  "hexadecimal digits\n"),
              std::string::npos)
        << said;
    // Counts the refusals by their common beginning. Four bad keys must give exactly four, so none
    // is reported twice and the good key is not reported at all.
    size_t count = 0;
    for (size_t at = said.find(refused); at != std::string::npos; at = said.find(refused, at + 1)) ++count;
    EXPECT_EQ(count, 4u) << said;
    // Only the good package got as far as the engine; the four others were turned away before it.
    EXPECT_EQ(core.files.mounts, (std::vector<std::string>{"good.qvt"}));

    std::string bytes;
    // parseHexKey takes six digits and gives three bytes, so it checks the digits but not the
    // length of 64. That rule is applied by mountFile on top of it.
    ASSERT_TRUE(Ostrel::Squirrel::parseHexKey("0A1BF0", bytes));
    EXPECT_EQ(bytes, std::string("\x0A\x1B\xF0", 3));
    EXPECT_FALSE(Ostrel::Squirrel::parseHexKey("0g", bytes));
}

TEST_F(SQAppScript, FontMethodsReachTheApplicationsFontPool)
{
    // The expected "10" is two answers side by side: 1 for the system font that was made and 0 for
    // the font file that could not be loaded.
    EXPECT_EQ(Eval("::out = \"\" + app.loadSystemFont({name = \"gothic\", system_font_name = \"Face\", size = 20})"
                   " + app.loadFont(\"missing\", \"fonts\")"),
              "10");
    Ostrel::CFontPool* pool = Ostrel::CApp::instance->fontPool;
    ASSERT_NE(pool->find("gothic"), nullptr);
    EXPECT_NE(pool->find("missing"), nullptr) << "a font that failed to load stays registered, empty";
    Eval("app.clearFontCache(\"gothic\"); app.unloadFont(\"gothic\"); app.unloadFont(\"nothing\"); ::out = \"\"");
    EXPECT_EQ(pool->find("gothic"), nullptr);
}

TEST_F(SQAppScript, MissingFileTimeIsAllZero)
{
    // The eight fields are joined without a separator, so the result is one 0 for each, is_exist
    // included.
    EXPECT_EQ(Eval("local t = app.getFileTime(\"missing\")\n::out = \"\"\n"
                   "foreach (k in [\"is_exist\", \"year\", \"month\", \"day\", \"weekday\", \"hour\", \"min\", \"sec\"])"
                   " out += t[k]"),
              "00000000");
}

TEST_F(SQAppScript, SoundGroupAndTypeFadesClampTheirTargets)
{
    // With a length of 0.0 the new volume holds at once, so it can be read back without running a
    // frame. 1.5 is cut to 1.0.
    Eval("app.defineSoundGroup(\"voice\")\n"
         "app.setSoundGroupVolume(\"voice\", 1.5, 0.0, 200)\n"
         "app.setSoundTypeVolume(7, 0.5, 0.0, 0)");
    Ostrel::SoundGroup* voice = app->soundGroups->findSoundGroup("voice");
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->volume.nowNoPower, 1.0f);
    EXPECT_EQ(voice->volume.tempo, 0) << "a tempo past the curves is the linear curve";
    // The count is checked first because operator[] on the map would itself add an entry for 7,
    // and the next line would then go through an entry the script never made.
    ASSERT_EQ(app->soundGroups->soundTypes.count(7), 1u);
    EXPECT_EQ(app->soundGroups->soundTypes[7].volume->nowNoPower, 0.5f);

    // A length of 1000 starts a real fade, so the cut target of 0.0 is found in dst and the group
    // is marked as fading. Tempo 3 lies within the curves and is kept, unlike 200 above.
    Eval("app.setSoundGroupVolume(\"voice\", -0.5, 1000.0, 3)");
    EXPECT_EQ(voice->volume.dst, 0.0f);
    EXPECT_EQ(voice->volume.actionTime, 1000.0f);
    EXPECT_EQ(voice->volume.tempo, 3);
    EXPECT_EQ(voice->isFading, 1);
}

// Script floats of any value become integers without undefined behaviour
// (the sanitized build stops at the first one that does not): NaN counts as
// 0 and a value past the range takes the nearest end before the call's own
// rule (low 32 bits of a time, low byte of a colour) applies.
TEST_F(SQAppScript, HostileNumbersBecomeIntegersSafely)
{
    // The product is too large for a script float and becomes infinity; infinity minus itself is
    // NaN.
    const std::string numbers = "local inf = 1.0e30 * 1.0e30\nlocal nan = inf - inf\n";
    struct TimeCase {
        const char* time;
        float duration;
    };
    // A time first becomes a wide integer and then keeps its low 32 bits. Infinity and 1.0e30 stop
    // at the largest value, whose low bits are all ones: 4294967295. Minus infinity stops at the
    // smallest, whose low bits are all zero. -1.0 is -1, again all ones, and 1000.5 loses its
    // fraction.
    const TimeCase times[] = {
        {"nan", 0.0f}, {"inf", 4294967295.0f}, {"-inf", 0.0f}, {"1.0e30", 4294967295.0f}, {"-1.0", 4294967295.0f},
        {"1000.5", 1000.0f},
    };
    Eval("app.defineSoundGroup(\"voice\")");
    for (const TimeCase& c : times) {
        // The script sets "done" only after both calls, so the comparison also proves that neither
        // of them raised an error.
        ASSERT_EQ(Eval(numbers + "app.setSoundTypeVolume(7, 0.5, " + c.time + ", 0)\n" +
                       "app.setSoundGroupVolume(\"voice\", 0.5, " + c.time + ", 0)\n::out = \"done\""),
                  "done")
            << c.time;
        EXPECT_EQ(app->soundGroups->soundTypes[7].volume->actionTime, c.duration) << c.time;
        EXPECT_EQ(app->soundGroups->findSoundGroup("voice")->volume.actionTime, c.duration) << c.time;
    }

    core.graphics.fills.clear();
    Eval(numbers + "app.fadeoutColor(500, nan, 2.0, 1.0e30)\n"
                   "SQDes(\"d\").drawDebugString(0, 0, nan, inf, -inf, \"x\")");
    ASSERT_EQ(core.graphics.fills.size(), 1u);
    // NaN gives 0. 2.0 times 255 is 510, whose low byte is 254. 1.0e30 stops at the largest
    // integer, whose low byte is 255. The last 255 is the alpha. The one fill belongs to the fade;
    // drawDebugString only has to get through its conversions.
    EXPECT_EQ(core.graphics.fills[0].second, (std::array<unsigned char, 4>{0, 254, 255, 255}));

    // The shared reader of integers in parameter tables (sizes are then
    // clipped to what a texture shows).
    Ostrel::Squirrel::TextTextureParams params;
    Eval(numbers + "::params <- {text_size = nan, ruby_size = -inf, weight = 1.0e30, alpha_bias = nan, row_space = "
                   "nan, pitch_full = -inf}");
    params.read(SquirrelContext::GetRootTable().GetSlotValue("params"));
    EXPECT_EQ(params.rowSpace, 0);
    // Minus infinity first becomes the smallest integer and is then clipped to the pixel limit.
    // The weight below is no size, so it keeps the largest integer unclipped.
    EXPECT_EQ(params.pitchFull, -16384);
    EXPECT_EQ(params.weight, std::numeric_limits<int>::max());
    EXPECT_EQ(params.alphaBias, 0u);
}

TEST_F(SQAppScript, TexturesEnterTheOwnerTasksCacheOnce)
{
    // Reads as three answers: 1 for the first load, 0 for the repeat, and 1 again once the texture
    // has been unloaded.
    EXPECT_EQ(Eval("::out = app.loadTexture(\"a.png\") + \"\" + app.loadTexture(\"a.png\")\n"
                   "app.unloadTexture(\"a.png\")\n::out += app.loadTexture(\"a.png\")"),
              "101");
    // The task itself refuses the same name, which shows that the script's load went into this
    // task's cache and not into one of its own.
    EXPECT_EQ(app->topTask()->preloadTexture("a.png"), -1);
}

// The text texture's parameter table, read from a script table.
TEST_F(SQAppScript, TextTextureParametersFollowTheirTableRules)
{
    using Ostrel::Squirrel::TextTextureParams;
    // The table is passed through the global "params", as the C++ side can reach it only by way of
    // the root table.
    auto read = [&](const std::string& table) {
        Eval("::params <- " + table);
        TextTextureParams params;
        params.read(SquirrelContext::GetRootTable().GetSlotValue("params"));
        return params;
    };
    // Directly in the table, x lands in the second element and y in the first; inside typing_area
    // they keep their usual order. Code that fills the area has to respect this difference.
    TextTextureParams swapped = read("{x = 10, y = 20}");
    EXPECT_EQ(swapped.area[0], 20);
    EXPECT_EQ(swapped.area[1], 10);
    TextTextureParams area = read("{typing_area = {x = 10, y = 20}}");
    EXPECT_EQ(area.area[0], 10);
    EXPECT_EQ(area.area[1], 20);
    EXPECT_EQ(area.area[2], 512);

    // The colour is packed as alpha, red, green, blue. A colour table without alpha gets 0 there,
    // but a missing blue gets FF; green is 0.5 times 255, cut to 7F. With no font_color key all
    // four are FF, while a value that is not a table loses the alpha.
    EXPECT_EQ(read("{font_color = {r = 1.0, g = 0.5}}").fontColor, 0x00FF7FFFu);
    EXPECT_EQ(read("{}").fontColor, 0xFFFFFFFFu);
    EXPECT_EQ(read("{font_color = 3}").fontColor, 0x00FFFFFFu);
    EXPECT_EQ(read("{shadow_color = 3}").shadowColor, 0u);
    // The shadow's strength is cut to 255, while a bias of 0.5 gives 127, with the fraction
    // dropped.
    EXPECT_EQ(read("{shadow_power = 2.0, alpha_bias = 0.5}").shadowAlpha, 255u);
    EXPECT_EQ(read("{alpha_bias = 0.5}").alphaBias, 127u);
    EXPECT_EQ(read("{text = 5}").text, "");

    struct Shadow {
        int type;
        int dx, dy;
    };
    // With an offset of 2, type 5 moves the shadow by -2 on both axes, type 10 by +2 on both, type
    // 15 along x alone, and type 0 not at all.
    for (const Shadow s : {Shadow{0, 0, 0}, Shadow{5, -2, -2}, Shadow{10, 2, 2}, Shadow{15, 2, 0}}) {
        TextTextureParams p;
        p.shadowType = s.type;
        p.shadowOffset = 2;
        // Neither starting value is a possible result, so a 9 left over would show that
        // shadowDelta did not write that variable. Type 0 must write its zeros too.
        int dx = 9, dy = 9;
        p.shadowDelta(dx, dy);
        EXPECT_EQ(dx, s.dx) << s.type;
        EXPECT_EQ(dy, s.dy) << s.type;
    }
}

// Every size the text texture's table hands on is clipped to what a texture
// shows, so that the typesetter's sums of them cannot overflow: a pixel
// length within ±16384, a font size within [1, 4096]. What was clipped is
// said once for the call, each key with what it asked; values inside the
// bounds pass as they are, said nowhere.
TEST_F(SQAppScript, TextTextureSizesAreClippedAndSaidOnce)
{
    using Ostrel::Squirrel::TextTextureParams;
    struct Case {
        const char* key;
        int TextTextureParams::*field;  // null: an element of the area
        int areaIndex;
    };
    // x is paired with element 1 and y with element 0, since these keys stand directly in the
    // table and not in typing_area.
    const Case cases[] = {
        {"row_space", &TextTextureParams::rowSpace, 0},     {"pitch_full", &TextTextureParams::pitchFull, 0},
        {"pitch_half", &TextTextureParams::pitchHalf, 0},   {"ruby_offset", &TextTextureParams::rubyOffset, 0},
        {"shadow_offset", &TextTextureParams::shadowOffset, 0}, {"width", &TextTextureParams::width, 0},
        {"height", &TextTextureParams::height, 0},          {"x", nullptr, 1},
        {"y", nullptr, 0},
    };
    // The capture starts after Eval, so "said" holds only what read itself reports.
    const auto read = [&](const std::string& table, std::string& said) {
        Eval("::params <- " + table);
        TextTextureParams params;
        testing::internal::CaptureStderr();
        params.read(SquirrelContext::GetRootTable().GetSlotValue("params"));
        said = testing::internal::GetCapturedStderr();
        return params;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // 1.0e30 is clipped twice, first to the largest integer and then to 16384. -300 lies
        // within the limits and must come through unchanged and unmentioned, which is why the
        // check below expects the key's name for every value but that one.
        for (const auto& [asked, kept] : {std::pair{"0x7fffffff", 16384}, std::pair{"(-0x7fffffff - 1)", -16384},
                                          std::pair{"1.0e30", 16384}, std::pair{"-300", -300}}) {
            std::string said;
            const TextTextureParams p = read(std::string("{") + c.key + " = " + asked + "}", said);
            EXPECT_EQ(c.field ? p.*(c.field) : p.area[c.areaIndex], kept) << asked;
            EXPECT_EQ(said.find(c.key) != std::string::npos, kept != -300) << said;
        }
    }
    std::string said;
    // Four values out of bounds and two within them in one table. The single line break counted
    // below proves that the four share one message.
    const TextTextureParams area =
        read("{typing_area = {x = 0x7fffffff, y = -5, w = 1.0e30, h = 20}, text_size = 0, ruby_size = 99999}", said);
    EXPECT_EQ(area.area[0], 16384);
    EXPECT_EQ(area.area[1], -5);
    EXPECT_EQ(area.area[2], 16384);
    EXPECT_EQ(area.area[3], 20);
    EXPECT_EQ(area.textSize, 1);
    EXPECT_EQ(area.rubySize, 4096);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << "said once: " << said;
    // The width was asked as 1.0e30 but is reported as 2147483647, since the message shows the
    // number after its conversion to an integer.
    for (const char* key : {"x 2147483647 to 16384", "w 2147483647 to 16384", "text_size 0 to 1", "ruby_size 99999 to 4096"})
        EXPECT_NE(said.find(key), std::string::npos) << key << " in " << said;
    // Keys a delegate answers are read as the table's own.
    testing::internal::CaptureStderr();
    // The delegate's _get answers the same number for every key the table lacks, so each size that
    // is looked up arrives at the limit at once. "text" is the table's own key and stays "ab".
    const std::string ran = Eval("local edge = function(base, value) { return delegate {_get = function(key) : (value) "
                                 "{ return value }} : clone base }\n"
                                 "app.loadTextTexture(\"face\", edge({text = \"ab\"}, 0x7fffffff), \"text://x\")");
    said = testing::internal::GetCapturedStderr();
    // The script never sets "out", so an empty answer means that it ran without an error.
    EXPECT_EQ(ran, "") << Ostrel::scriptErrorText;
    for (const char* key : {"row_space 2147483647 to 16384", "text_size 2147483647 to 4096"})
        EXPECT_NE(said.find(key), std::string::npos) << key << " in " << said;
}

// The demo game's scripts need the application: they mount a package
// through SQApp with the key the build writes into extra_key.nut.
TEST_F(SQAppScript, DemoGameScriptsRun)
{
    // They are UTF-8 without a mark, as the demo's settings declare.
    app->squirrel.reset();
    // The code page is part of the services a host is built with, so the demo needs a host of its
    // own in place of the fixture's. The application owns the new one, and "host" is pointed at it
    // because the old object is gone.
    Ostrel::ScriptServices services = Ostrel::applicationScriptServices();
    services.files = &files;
    services.codePage = Ostrel::kCodePageUtf8;
    host = new Ostrel::CSquirrel(services);
    app->squirrel.reset(host);
    const std::string scripts = ZeltaTest::DataDir() + "/../../demo/game/script/media/script/";
    for (const char* name : {"main.nut", "motion.nut", "progress.nut", "sprites.nut", "story.nut"})
        files.files[std::string("media/script/") + name] = ZeltaTest::ReadWholeFile(scripts + name);
    // Stops here if the demo's main script was not read, before an empty script could lead to
    // confusing failures further down.
    ASSERT_FALSE(files.files["media/script/main.nut"].empty());
    // Takes the place of the file the build writes. Any 64 upper-case digits will do, as the fake
    // engine only records the name of the package.
    files.files["media/script/extra_key.nut"] = "ExtraPackageKey <- \"" + std::string(64, 'A') + "\"\n";
    files.files["media/extra/greeting.txt"] = "hello";
    // The particle definition the script asks for, as a loose file of the
    // working folder (the fake engine mounts no package).
    const std::filesystem::path old = std::filesystem::current_path();
    const std::filesystem::path folder = ZeltaTest::MakeTempDir("demo_scripts");
    std::filesystem::create_directories(folder / "media/particle");
    std::filesystem::copy_file(scripts + "../../../particle/media/particle/sparks.particle",
                               folder / "media/particle/sparks.particle");
    std::filesystem::current_path(folder);
    // Returns to the old working folder when the test ends, also when one of the assertions below
    // leaves it early. Without this, later tests in the same process would resolve relative paths
    // in the temporary folder.
    struct Back {
        std::filesystem::path to;
        ~Back() { std::filesystem::current_path(to); }
    } back{old};
    // Set before the restart, so that the program's own script extensions can be registered before
    // the demo's scripts run.
    host->setRegistrationHook(&Ostrel::registerProgramScriptExtensions);
    host->setMainScriptPath("media/script/main.nut");
    host->restart();
    // The demo adds one to its frame counter in each run, so three runs must leave 3 in demoState.
    for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(host->run(), 2) << Ostrel::scriptErrorText;
    SquirrelObject state = SquirrelContext::GetRootTable().GetSlotValue("demoState");
    EXPECT_EQ(state.GetSlotValue("frame").ToInteger(), 3);
    EXPECT_NE(state.GetSlotValue("y").ToFloat(), 0.0f) << "the point turned";
    // One entry after three frames shows that the script does not mount the package again on each
    // frame.
    EXPECT_EQ(core.files.mounts, std::vector<std::string>{"extra.qvt"}) << "mounted once, with a 32-byte key";
}

}  // namespace
