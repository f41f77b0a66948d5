// The application object over the fake engine: start-up and its failures,
// the frame loop, frame timing, rendering, reset, the task stack and the
// system configuration file.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "AppFixture.h"
#include "FakeEngine.h"
#include "FakeScriptHost.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "app/Task.h"
#include "support/FileSizeLimit.h"
#include "support/MalloptRecorder.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"
#include "text/Font.h"

namespace {

using namespace OstrelTest;
using Ostrel::CApp;

// Counts the entries that start with the prefix, so a call can be matched without its arguments:
// "SetScreen" counts both "SetScreenSize 640x360" and "SetScreenMode 640x360 0 1". An entry
// shorter than the prefix simply does not match.
size_t countCalls(const std::vector<std::string>& calls, const std::string& prefix)
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const std::string& c) {
        return c.compare(0, prefix.size(), prefix) == 0;
    }));
}

// Runs the real start-up through createApplication, where AppFixture goes round it. A test may
// leave its application installed for TearDown or release it itself and start again.
class AppStartTest : public testing::Test {
protected:
    // The save root is a global. With it empty there is no settings file to read, so the size
    // passed to start() is the one used.
    void SetUp() override { Ostrel::savePathRoot.clear(); }

    // A start that fails still leaves CApp::instance set. Whoever calls this twice in one test
    // must finalize and release the instance in between.
    int start(int width = 640, int height = 360)
    {
        return Ostrel::createApplication(width, height, "Game", nullptr, nullptr);
    }

    // A test that released its application left the pointer null, and the first step is then
    // skipped. The reference counts are read after the release, while the fake core is still
    // alive: gtest calls TearDown before it destroys the fixture's members.
    void TearDown() override
    {
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        Ostrel::pendingMounts.clear();
        Ostrel::savePathRoot.clear();
        // Every reference the application took was given back.
        EXPECT_EQ(core.files.refs, 0);
        EXPECT_EQ(core.fonts.refs, 0);
        EXPECT_EQ(core.graphics.refs, 0);
        EXPECT_EQ(core.input.refs, 0);
        EXPECT_EQ(core.input.mouse.refs, 0);
        EXPECT_EQ(core.input.keyboard.refs, 0);
        EXPECT_EQ(core.input.gamepad.refs, 0);
        EXPECT_EQ(core.input.touch.refs, 0);
        EXPECT_EQ(core.sound.refs, 0);
        // The textures are looked at after their last release, which works because the fake still
        // lists them in "made".
        for (FakeTexture* texture : core.graphics.made) EXPECT_EQ(texture->refs, 0);
    }

    // Declared before the scope that refers to it, so it is built first and destroyed last.
    FakeCore core;
    FakeEngineScope engine{core};
};

TEST_F(AppStartTest, EveryStartupFailureHasItsCodeOrText)
{
    // One way to break the start. "arrange" spoils one thing in the fake core, "text" is a part of
    // the message expected on stderr, and the defaults let a row give no more than differs from a
    // plain failure at 640x360.
    struct Case {
        const char* name;
        std::function<void(FakeCore&)> arrange;
        const char* text;
        int result = Ostrel::kStartFailed;
        int width = 640, height = 360;  // the size the settings give
    };
    const auto nothing = [](FakeCore&) {};
    // Shared by the missing graphics object and by the impossible sizes: both are reported with
    // the same message.
    const char* device = "Direct3Dデバイスを作成できません。";
    const std::vector<Case> cases = {
        {"file manager", [](FakeCore& c) { c.missing.insert("files"); }, "エラーコード：127"},
        {"font manager", [](FakeCore& c) { c.missing.insert("fonts"); }, "エラーコード：128"},
        {"engine", [](FakeCore& c) { c.initializeResult = -1; }, "エラーコード：144"},
        {"graphics", [](FakeCore& c) { c.missing.insert("graphics"); }, device},
        {"input", [](FakeCore& c) { c.missing.insert("input"); }, "エラーコード：174"},
        {"mouse", [](FakeCore& c) { c.input.missing.insert("mouse"); }, "エラーコード：175"},
        {"keyboard", [](FakeCore& c) { c.input.missing.insert("keyboard"); }, "エラーコード：176"},
        {"gamepad", [](FakeCore& c) { c.input.missing.insert("gamepad"); }, "エラーコード：177"},
        {"touch", [](FakeCore& c) { c.input.missing.insert("touch"); }, "エラーコード：178"},
        {"sound", [](FakeCore& c) { c.missing.insert("sound"); }, "サウンドデバイスが正常に接続されていない",
         Ostrel::kStartNoSound},
        {"back buffer", [](FakeCore& c) { c.graphics.failRenderTarget = true; }, "エラーコード：242"},
        // A size no window can take never reaches the engine.
        {"a negative width", nothing, device, Ostrel::kStartFailed, -1, 360},
        {"a zero height", nothing, device, Ostrel::kStartFailed, 640, 0},
        {"a width past the largest", nothing, device, Ostrel::kStartFailed, 16385, 360},
        {"a height past the largest", nothing, device, Ostrel::kStartFailed, 640, 16385},
    };
    // The cases share one fake core, so the faults of the case before are taken back first.
    // Otherwise an earlier fault would stop the start before the one under test is reached.
    for (const Case& c : cases) {
        core.missing.clear();
        core.input.missing.clear();
        core.initializeResult = 0;
        core.graphics.failRenderTarget = false;
        core.calls.clear();
        c.arrange(core);
        testing::internal::CaptureStderr();
        EXPECT_EQ(start(c.width, c.height), c.result) << c.name;
        // True for the four size rows: -1, 0 and 16385 are refused, 16385 both as width and as
        // height. Clearing the call log above is what lets a count of zero speak for this case
        // alone.
        if (!Ostrel::isScreenSize(c.width, c.height)) {
            EXPECT_EQ(countCalls(core.calls, "SetScreen"), 0u) << c.name << ": the engine was given the size";
            EXPECT_EQ(countCalls(core.calls, "Initialize"), 0u) << c.name << ": the engine opened its window";
        }
        const std::string box = testing::internal::GetCapturedStderr();
        EXPECT_NE(box.find(c.text), std::string::npos) << c.name << ": " << box;
        EXPECT_NE(box.find("Game"), std::string::npos) << c.name << ": the caption is the application's name";
        // No null check is needed, as the instance exists after a failed start too. It has to go
        // before the next case installs its own.
        CApp::instance->finalize();
        Ostrel::releaseAndClear(CApp::instance);
    }
}

// The program, not the engine, decides how much freed heap the process
// keeps: enough for a software rasteriser's per-frame command memory, and
// the C library's own policy on anything else.
TEST_F(AppStartTest, FreedHeapIsKeptOnlyOnASoftwareRasteriser)
{
    // "expected" holds every mallopt call the start should make; an empty list means the allocator
    // is left alone.
    struct Case {
        const char* renderer;
        std::vector<ZeltaTest::MalloptCall> expected;
    };
    // 64 << 20 is 67108864 bytes, or 64 MiB. The trim threshold is the amount of free memory at
    // the top of the heap above which free() gives it back to the system.
    const std::vector<ZeltaTest::MalloptCall> kept = {{M_TRIM_THRESHOLD, 64 << 20}};
    const std::vector<Case> cases = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", kept},
        {"softpipe", kept},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.renderer);
        // Has to be set before start(), since the choice is made from this name while the
        // application starts.
        core.displayDevice = c.renderer;
        // Throws away what was recorded so far, so that the comparison below sees the calls of
        // this start and no earlier ones.
        ZeltaTest::TakeMalloptCalls();
        ASSERT_EQ(start(), 0);
        EXPECT_EQ(ZeltaTest::TakeMalloptCalls(), c.expected);
        CApp::instance->finalize();
        Ostrel::releaseAndClear(CApp::instance);
    }
}

TEST_F(AppStartTest, WithoutAPlaybackDeviceTheStartOnlyWarns)
{
    // The sound object can still be had here, but it has no device to play on. That differs from
    // the "sound" row above, where the object itself is missing and the start ends with
    // kStartNoSound.
    core.sound.deviceAvailable = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(start(), 0);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("有効な再生デバイスが存在しない"), std::string::npos) << box;
    EXPECT_TRUE(CApp::instance->sound);
}

// The modules know the application only through its services: they appear
// when the application is installed and are gone once it is released, so a
// module never reaches a dead application.
TEST_F(AppStartTest, ModulesReachTheInstalledApplicationThroughItsServices)
{
    // Before the start the accessors answer with null or 0 instead of failing, so modules may ask
    // at any time.
    EXPECT_EQ(Ostrel::appServices(), nullptr);
    EXPECT_EQ(Ostrel::appGraphics(), nullptr);
    EXPECT_EQ(Ostrel::appScreenWidth(), 0);
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    ASSERT_EQ(Ostrel::appServices(), static_cast<Ostrel::IAppServices*>(app));
    EXPECT_EQ(Ostrel::appCore(), app->core);
    EXPECT_EQ(Ostrel::appGraphics(), app->graphics.Get());
    EXPECT_EQ(Ostrel::appSound(), app->sound.Get());
    EXPECT_EQ(Ostrel::appScreenWidth(), 640);
    EXPECT_EQ(Ostrel::appScreenHeight(), 360);
    EXPECT_NE(Ostrel::appFontPool(), nullptr);
    EXPECT_EQ(Ostrel::appFontPool(), app->fontPool);
    EXPECT_EQ(Ostrel::appSoundGroups(), app->soundGroups);
    EXPECT_EQ(Ostrel::appTextureWatcher(), app->textureWatcher);
    const Ostrel::SInputDevices live = Ostrel::appServices()->inputDevices(true);
    EXPECT_EQ(live.mouse, app->mouse.Get());
    EXPECT_EQ(live.keyboard, app->keyboard.Get());
    const Ostrel::SInputDevices below = Ostrel::appServices()->inputDevices(false);
    EXPECT_NE(below.mouse, live.mouse) << "a task below the top reads the stand-ins";
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    ASSERT_EQ(Ostrel::appTopTask(), app->topTask());
    ASSERT_NE(Ostrel::appTopTask(), nullptr);
    EXPECT_NE(Ostrel::appTopTask()->getBackBuffer(), nullptr) << "the task's back buffer comes from the application";
    // Finalize comes before the release, as in TearDown. The null left in CApp::instance then
    // tells TearDown that nothing remains to be done.
    app->finalize();
    Ostrel::releaseAndClear(CApp::instance);
    EXPECT_EQ(Ostrel::appServices(), nullptr);
    EXPECT_EQ(Ostrel::appTopTask(), nullptr);
}

TEST_F(AppStartTest, StartsTheEngineAndMountsTheQueuedPackagesInOrder)
{
    const unsigned keyLength = 32;
    const std::vector<uint8_t> key(32, 7);
    Ostrel::queueMount("script.qvt", key.data(), &keyLength);
    Ostrel::queueMount("patch/a.qvt", key.data(), &keyLength);
    // A null key is allowed even when a length is given; the fake notes such a mount as "(no
    // key)".
    Ostrel::queueMount("loose.qvt", nullptr, &keyLength);
    // The package in the middle is refused. The start must still return 0, go on to "loose.qvt"
    // and leave the queue empty; the fake's list shows the refused attempt as well.
    core.files.refuse.insert("patch/a.qvt");
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(core.files.mounts, (std::vector<std::string>{"script.qvt", "patch/a.qvt", "loose.qvt (no key)"}));
    EXPECT_TRUE(Ostrel::pendingMounts.empty());

    // The window is set up before the engine starts, with the settings size
    // since there is no system.dat.
    const auto& calls = core.calls;
    // Gives the position of a call in the log. A call that was never made gets the position past
    // the end, so a missing set-up call cannot pass as coming before "Initialize".
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("SetTitle Game"), at("Initialize"));
    EXPECT_LT(at("SetScreenSize 640x360"), at("Initialize"));
    EXPECT_LT(at("SetScreenMode 640x360 0 1"), at("Initialize"));
    // The back buffer is created at the size of the window.
    EXPECT_NE(std::find(core.graphics.calls.begin(), core.graphics.calls.end(), "CreateRenderTarget 640x360 2"),
              core.graphics.calls.end());
    EXPECT_TRUE(CApp::instance->isRegistered("MAIN"));
}

// Of the four updates three are due. One of those goes to the display change and the other two are
// drawn, which gives two BeginScene calls and one ChangeScreenMode.
TEST_F(AppStartTest, FrameLoopRunsDueFramesAndGivesADisplayChangeAFrameOfItsOwn)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    // due, not due, due (display change asked for), due, then quit
    core.updates = {0, 1, 0, 0};
    // Called by the fake on each update, counted from 0. Frame 2 is therefore the third entry of
    // the list, the one at which the display change is asked for.
    core.onUpdate = [&](int frame) {
        core.frameTime += 16;
        if (frame == 2) app->systemState->applyRequested = 1;
    };
    // Drops the calls made by the start, so the count of ChangeScreenMode below covers the loop
    // alone.
    core.calls.clear();
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(countCalls(core.graphics.calls, "BeginScene"), 2u);
    EXPECT_EQ(app->systemState->applyRequested, 0);
    EXPECT_EQ(countCalls(core.calls, "ChangeScreenMode"), 1u);
    // The test pushed no task: run() put the first one on the stack itself.
    EXPECT_EQ(app->topTask()->getName(), "MAIN");
}

TEST_F(AppStartTest, RunEndsWithMinusOneWhenTheFirstTaskIsMissing)
{
    ASSERT_EQ(start(), 0);
    CApp::instance->firstTaskName = "NOWHERE";
    testing::internal::CaptureStderr();
    EXPECT_EQ(CApp::instance->run(), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("NOWHERE"), std::string::npos);
    // Looked up with count(), because operator[] would add the very entry whose absence is
    // checked.
    EXPECT_FALSE(CApp::instance->taskMap.count("NOWHERE"));
}

TEST_F(AppStartTest, FrameTimeIsClampedToFiveFramesAndOneTwelfthSecond)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    struct Case {
        unsigned last, now;
        float speed, step;
    };
    // The speed is the elapsed time in frames of 1/60 second: 16 ms * 0.06 = 0.96. After 200 ms it
    // would be 12 and is held at 5, while the step is held at 1000 / 12 = 83.33 ms. In the wrapped
    // row the unsigned difference 0x10 - 0xFFFFFFF0 is 32, which gives 1.92.
    const std::vector<Case> cases = {
        {1000, 1000, 0.0f, 0.0f},
        {1000, 1016, 0.96f, 16.0f},
        {1000, 1050, 3.0f, 50.0f},
        {1000, 1200, 5.0f, 83.333336f},
        {0xFFFFFFF0u, 0x10u, 1.92f, 32.0f},  // the clock wrapped
    };
    for (const Case& c : cases) {
        app->lastFrameTime = c.last;
        core.frameTime = c.now;
        app->updateFrameTime();
        EXPECT_FLOAT_EQ(app->frameSpeed, c.speed) << c.now - c.last;
        EXPECT_FLOAT_EQ(app->maxFrameStep, c.step) << c.now - c.last;
        EXPECT_EQ(app->lastFrameTime, c.now);
    }
    // At speed 1 a frame lasts 1000 / 60 = 16.67 ms. The full step is cut to the limit of 10,
    // whereas 0.3 of it is 5 ms and stays below the limit.
    app->frameSpeed = 1.0f;
    app->maxFrameStep = 10.0f;
    EXPECT_FLOAT_EQ(app->frameStep(), 10.0f);
    EXPECT_FLOAT_EQ(app->frameStep(0.3f), 5.0f);
}

TEST_F(AppStartTest, RenderDrawsOnlyWhenTheSceneBeginsAndCapturesForTheFade)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    core.graphics.calls.clear();
    // When the scene cannot begin, nothing may be drawn and EndScene must not be called either, so
    // BeginScene stands alone in the log.
    core.graphics.beginResult = -1;
    app->render();
    EXPECT_EQ(core.graphics.calls, std::vector<std::string>{"BeginScene"});

    core.graphics.calls.clear();
    core.graphics.beginResult = 0;
    // The fade asks for a picture of the screen. The next render has to copy it before Clear,
    // which would wipe the old image, and then drops the request so that later frames do not copy
    // again.
    app->fadeout(500, 0, nullptr, 1);
    app->render();
    EXPECT_EQ(core.graphics.calls, (std::vector<std::string>{"BeginScene", "DrawTextureToTarget screen -> texture",
                                                             "Clear 1 000000ff", "EndScene"}));
    EXPECT_EQ(app->captureRequested, 0);
}

TEST_F(AppStartTest, CursorRequestLastsOneFrame)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    // An update posts the kind asked for since the last one and then puts the default back. The
    // first update therefore posts the hand, and the second, with no new request, the arrow.
    app->cursorKind = Ostrel::kCursorHand;
    app->update();
    EXPECT_EQ(CApp::postedCursorKind(), Ostrel::kCursorHand);
    app->update();
    EXPECT_EQ(CApp::postedCursorKind(), Ostrel::kCursorArrow);

    // Focus lost: no cursor is asked for while the window is not active.
    EXPECT_EQ(Ostrel::appWindowProcHook(nullptr, Zelta::WM_KILLFOCUS, 0, 0), 0);
    EXPECT_EQ(app->hasFocus, 0);
    // Two updates are needed: the first sets the request to 0 because the window has no focus, and
    // the second posts that 0.
    app->update();
    EXPECT_EQ(app->cursorKind, 0);
    app->update();
    EXPECT_EQ(CApp::postedCursorKind(), 0);
}

TEST_F(AppStartTest, WindowHookSwallowsMouseMessagesAndHandsTheRestToTheTopTask)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    // Counts how often the close message gets through to the top task.
    struct Callback : Ostrel::ITaskCallback {
        int calls = 0;
        void call() override { ++calls; }
    };
    auto* callback = new Callback();
    app->topTask()->setCloseCallback(callback);
    // The hook returns 0 for these and for WM_CLOSE alike, so the result alone does not tell them
    // apart. The callback's counter does.
    for (Zelta::UINT message : {Zelta::WM_MOUSEMOVE, Zelta::WM_LBUTTONDOWN, Zelta::WM_RBUTTONUP, Zelta::WM_SYSKEYDOWN,
                                Zelta::WM_SETCURSOR})
        EXPECT_EQ(Ostrel::appWindowProcHook(nullptr, message, 2, 0), 0) << message;
    EXPECT_EQ(callback->calls, 0);
    EXPECT_EQ(Ostrel::appWindowProcHook(nullptr, Zelta::WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(callback->calls, 1);
    // The task lets go of the callback before the test gives up its own reference, so the task is
    // not left with a pointer to a freed object.
    app->topTask()->setCloseCallback(nullptr);
    callback->release();
}

TEST_F(AppStartTest, ResetRestartsScriptsEndsEveryTaskAndBeginsTheTopAgain)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    auto* host = new FakeScriptHost();
    // The application owns the host from here on; the raw pointer is kept to look at it.
    app->squirrel.reset(host);
    std::vector<std::string> log;
    // SUB is pushed over MAIN below, so the reset finds one task on top and one covered.
    app->registerTask(new PlainTask("SUB", &log));
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    ASSERT_EQ(app->pushTask("SUB"), 0);
    app->systemState->resetRequested = 1;
    Ostrel::SSystemFontDesc font;
    font.name = "loadedBeforeReset";
    app->fontPool->loadSystemFont(font);
    ASSERT_NE(app->fontPool->find("loadedBeforeReset"), nullptr);
    // Forgets the "SUB begin" of the push, so the log shows what reset() did and in which order.
    log.clear();
    // MAIN does not write to the log. An emptied script name shows instead whether it was begun
    // again.
    host->mainScript.clear();
    core.graphics.calls.clear();
    app->reset();
    EXPECT_EQ(host->restarts, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"SUB end", "SUB reset", "SUB begin"}));
    // Shaders are reloaded ahead of every other graphics call of the reset.
    EXPECT_EQ(core.graphics.calls.front(), "ReloadShaders");
    EXPECT_EQ(app->systemState->resetRequested, 0);
    ASSERT_NE(app->fontPool, nullptr);
    EXPECT_EQ(app->fontPool->find("loadedBeforeReset"), nullptr) << "the fonts start again from an empty pool";
    EXPECT_EQ(host->mainScript, "");  // "MAIN" is below: it was not begun again
}

TEST_F(AppStartTest, F2RestartsOnlyAScriptThatEnded)
{
    ASSERT_EQ(start(), 0);
    CApp* app = CApp::instance;
    auto* host = new FakeScriptHost();
    app->squirrel.reset(host);
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    // The key stays released through all four rounds, so the script's state is the one thing that
    // changes.
    core.input.keyboard.released = {60};
    for (int state : {Ostrel::kScriptSuspended, Ostrel::kScriptRunning, Ostrel::kScriptError, Ostrel::kScriptEnded}) {
        const int before = host->restarts;
        // Set anew in each round, so that a restart in an earlier round has no influence.
        // Suspended and running scripts must be left alone; error counts as ended.
        host->state = state;
        Ostrel::appFrameHook();
        const bool ended = state == Ostrel::kScriptError || state == Ostrel::kScriptEnded;
        EXPECT_EQ(host->restarts - before, ended ? 1 : 0) << state;
    }
}

// Starts each test with MAIN begun on the stack and SUB registered but not pushed. Clearing the
// log drops "MAIN begin", so a test sees its own events and nothing else.
class TaskStackTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        pushNew(new PlainTask("MAIN", &log));
        app->registerTask(new PlainTask("SUB", &log));
        log.clear();
    }
    // The tasks write here through a pointer. TearDown ends the application while this member
    // still exists, so tasks that end there can still log.
    std::vector<std::string> log;
};

TEST_F(TaskStackTest, SwitchesHappenAtFrameBoundariesByName)
{
    // callTask with the top task's name: nothing happens.
    app->nextTaskName = "MAIN";
    EXPECT_EQ(app->switchTask(), 0);
    EXPECT_TRUE(log.empty());

    // Two requests in one frame: only the last counts.
    app->nextTaskName = "NOWHERE";
    // The request is one name, not a queue, so this overwrites the unknown name before
    // switchTask() can complain about it.
    app->nextTaskName = "SUB";
    EXPECT_EQ(app->switchTask(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"SUB begin"});
    EXPECT_EQ(app->cursorKind, 0);

    // The top asks to end: it is ended and "MAIN" is on top again, not
    // begun a second time.
    log.clear();
    // Only marks the task; it stays on the stack until switchTask() ends it.
    app->topTask()->requestEnd();
    EXPECT_EQ(app->switchTask(), 0);
    EXPECT_EQ(log, std::vector<std::string>{"SUB end"});
    EXPECT_EQ(app->topTask()->getName(), "MAIN");
    EXPECT_EQ(app->taskStack.size(), 1u);
}

// The two ways in answer differently. switchTask() reports the name on stderr and returns 0, so
// the frame goes on with the old top, while pushTask() returns -1. Neither may leave an empty
// entry in the map.
TEST_F(TaskStackTest, AnUnregisteredNameIsRefusedWithoutAnEntryOrAnEnd)
{
    app->nextTaskName = "TYPO";
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->switchTask(), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TYPO"), std::string::npos);
    EXPECT_EQ(app->topTask()->getName(), "MAIN");
    EXPECT_FALSE(app->taskMap.count("TYPO"));
    EXPECT_EQ(app->pushTask("TYPO"), -1);
    EXPECT_FALSE(app->taskMap.count("TYPO"));
}

TEST_F(TaskStackTest, RegisteringATakenNameKeepsTheFirstTask)
{
    auto* second = new PlainTask("SUB");
    // registerTask() takes over one reference even when it refuses the task. The extra one keeps
    // the object alive for the check: 1 + 1 - 1 leaves 1, which the test releases.
    second->addRef();
    EXPECT_EQ(app->registerTask(second), 0);
    EXPECT_NE(app->taskMap["SUB"], second);
    EXPECT_EQ(second->getRefCount(), 1);
    second->release();
}

class SystemConfigTest : public AppFixture {};

// Without a root there is no path to build, and both directions say so with -2.
TEST_F(SystemConfigTest, NoSaveRootMeansNoFile)
{
    Ostrel::savePathRoot.clear();
    EXPECT_EQ(app->saveSystemConfig(), -2);
    EXPECT_EQ(app->loadSystemConfig(), -2);
}

TEST_F(SystemConfigTest, SavedConfigurationReadsBackWhole)
{
    const std::string root = ZeltaTest::MakeTempDir("system_config");
    Ostrel::setSavePathRoot(root.c_str());
    auto* ext = new CVorhalExConfigSerializer();
    ext->ecoMode = 1;
    ext->updateCheck = 0;
    app->extConfig = ext;
    app->systemState->width = 1920;
    app->systemState->height = 1080;
    app->systemState->applyPreset(0);
    app->systemState->FullScreen = 1;
    ASSERT_EQ(app->saveSystemConfig(), 0);
    const std::string bytes = ZeltaTest::ReadWholeFile(root + "/system.dat");
    // The extension's block starts at byte 91. Its tag takes 9 bytes with the closing zero, which
    // leaves 8 bytes of content: 91 + 9 + 8 = 108. A change to either block moves these numbers.
    ASSERT_EQ(bytes.size(), 108u);
    // The explicit length keeps the zero byte in the string; built from the literal alone it would
    // stop before it.
    EXPECT_EQ(bytes.compare(0, 7, std::string("OSTREL\0", 7)), 0);
    EXPECT_EQ(bytes.compare(91, 9, std::string("MORVIKEX\0", 9)), 0);

    // Whatever the preset chose is remembered, then every value set above is changed, so that what
    // is read below must have come from the file.
    const int savedAntiAlias = app->systemState->AntiAliasType;
    app->systemState->setDefaults();
    app->systemState->width = app->systemState->height = 0;
    ext->ecoMode = 0;
    ext->updateCheck = 1;
    ASSERT_EQ(app->loadSystemConfig(), 0);
    const Ostrel::CAppSystemState& read = *app->systemState;
    EXPECT_EQ(read.exists, 1);
    EXPECT_EQ(read.width, 1920);
    EXPECT_EQ(read.height, 1080);
    EXPECT_EQ(read.FullScreen, 1);
    EXPECT_EQ(read.AntiAliasType, savedAntiAlias);
    EXPECT_EQ(read.PointLightNum, 16);
    EXPECT_EQ(read.ShadowQuality, 3);
    EXPECT_EQ(read.reserved2, 4.0f);
    EXPECT_EQ(ext->ecoMode, 1);
    EXPECT_EQ(ext->updateCheck, 0);
    // The root is a global and would otherwise still point at this folder in the next test.
    Ostrel::savePathRoot.clear();
}

// The player's settings survive a save that fails: the old file stays whole
// and nothing is left beside it.
TEST_F(SystemConfigTest, AFailedSaveKeepsTheOldSettings)
{
    const std::string root = ZeltaTest::MakeTempDir("system_config_kept");
    const std::string file = root + "/system.dat";
    Ostrel::setSavePathRoot(root.c_str());
    app->extConfig = new CVorhalExConfigSerializer();
    app->systemState->width = 1920;
    ASSERT_EQ(app->saveSystemConfig(), 0);
    const std::string saved = ZeltaTest::ReadWholeFile(file);
    ASSERT_EQ(saved.size(), 108u);

    struct Case {
        const char* name;
        std::function<int()> save;
    };
    const Case cases[] = {
        {"the disk refuses past 40 bytes",
         [&] {
             // 40 bytes is less than the 108 of a whole file, so the write breaks off part of the
             // way. The limit lasts as long as this object, that is, until the lambda returns.
             ZeltaTest::FileSizeLimit full(40);
             return app->saveSystemConfig();
         }},
        {"the old file cannot be replaced",
         [&] {
             // A folder under the file's name makes the final replacement fail, although the new
             // data could be written. The old file is put back before returning, so the checks
             // below find it under its own name.
             std::filesystem::rename(file, file + ".kept");
             std::filesystem::create_directory(file);
             const int result = app->saveSystemConfig();
             std::filesystem::remove(file);
             std::filesystem::rename(file + ".kept", file);
             return result;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from the saved 1920, so a save that went through would change the bytes.
        app->systemState->width = 640;
        EXPECT_LT(c.save(), 0);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(file), saved);
        EXPECT_EQ(ZeltaTest::FolderEntries(root), std::vector<std::string>{"system.dat"});
    }
    // Cleared so that the 1920 below can come from nowhere but the old file, which must still load
    // as well as compare equal.
    app->systemState->width = 0;
    ASSERT_EQ(app->loadSystemConfig(), 0);
    EXPECT_EQ(app->systemState->width, 1920);
    Ostrel::savePathRoot.clear();
}

// On a real disk that fills: a full one refuses the new settings (the old
// stay, alone), one with a page left takes them.
TEST_F(SystemConfigTest, ASaveOnAFullDiskFailsAndOnANearlyFullOneLands)
{
    app->extConfig = new CVorhalExConfigSerializer();
    // Pairs the bytes left free with the expected outcome: 0 free must fail, 4096 is room enough
    // for the 108 bytes.
    for (const auto& [free, result] : {std::pair<size_t, int>{0, -1}, {4096, 0}}) {
        SCOPED_TRACE(free);
        // Made anew in each round, so the filler of one round takes no space from the next.
        ZeltaTest::SmallFileSystem small(64 * 1024);
        ASSERT_FALSE(small.path().empty()) << small.error();
        Ostrel::setSavePathRoot(small.path().c_str());
        const std::string file = small.path() + "/system.dat";
        app->systemState->width = 1920;
        // The first save is made while there is room; it is the old file that the second save must
        // keep or replace.
        ASSERT_EQ(app->saveSystemConfig(), 0);
        const std::string saved = ZeltaTest::ReadWholeFile(file);
        ASSERT_TRUE(small.fillLeaving(free));
        app->systemState->width = 640;
        // Any negative code counts as failure and is folded to -1 to match the table.
        EXPECT_EQ(app->saveSystemConfig() < 0 ? -1 : 0, result);
        // The file must be unchanged exactly when the save failed: a success that left the old
        // bytes is as wrong as a failure that altered them.
        EXPECT_EQ(ZeltaTest::ReadWholeFile(file) == saved, result != 0);
        EXPECT_EQ(ZeltaTest::FolderEntries(small.path()), (std::vector<std::string>{"filler", "system.dat"}));
    }
    Ostrel::savePathRoot.clear();
}

}  // namespace
