// "SQApp" on the real engine, offscreen: key and mouse messages posted to
// the engine's window reach the script through the owner task's devices,
// and exit ends the frame loop although a close callback is set.

#include <gtest/gtest.h>

#include <string>

#include "MemoryFiles.h"
#include "Squirrel.h"
#include "SquirrelObject.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/Task.h"
#include "Zelta/Core.h"
#include "Zelta/Window.h"

namespace {

using Ostrel::CApp;

constexpr Zelta::WPARAM kVirtualKeyA = 0x41;  // scan code 30 to the script
int g_frame = 0;

// Presses A and the right Windows key at frame 3 and releases A at frame 6,
// moves the mouse at frame 3; after 200 frames the test gives up and quits.
int inputFrameHook()
{
    ++g_frame;
    Zelta::HWND window = CApp::instance->core->GetWindowHandle();
    if (g_frame == 3) {
        Zelta::PostMessage(window, Zelta::WM_KEYDOWN, kVirtualKeyA, 1);
        Zelta::PostMessage(window, Zelta::WM_KEYDOWN, Zelta::VK_RWIN, 1);
        Zelta::PostMessage(window, Zelta::WM_MOUSEMOVE, 0, Zelta::MAKELPARAM(40, 50));
    }
    if (g_frame == 6) Zelta::PostMessage(window, Zelta::WM_KEYUP, kVirtualKeyA, static_cast<Zelta::LPARAM>(0xC0000001u));
    if (g_frame > 200) Zelta::PostQuitMessage(0);
    return 0;
}

TEST(SQAppEngine, InjectedInputReachesTheScriptAndExitEndsTheLoop)
{
    g_frame = 0;
    ASSERT_EQ(Ostrel::createApplication(320, 180, "SQApp Engine", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    OstrelTest::MemoryFiles files;
    Ostrel::ScriptServices services = Ostrel::applicationScriptServices();
    services.files = &files;
    auto* host = new Ostrel::CSquirrel(services);
    app->squirrel.reset(host);
    // The script logs the key's state each frame, the mouse's moves until
    // the press (the mouse was not touched: each reads 0,0), keeps the first
    // mouse move from the press on, and ends the game once the key has been
    // released; the close callback does not hold exit back. The engine's
    // message pump has a time budget, so on a busy machine messages posted in
    // one frame may reach the devices frames apart and the loop may run a
    // frame past exit: nothing here depends on the frame a message lands in.
    files.files["media/script/main.nut"] =
        "local app = SQApp(\"a\")\n"
        "app.setCloseCallback(function() { ::refused <- 1 })\n"
        "::log <- \"\"\n::move <- \"\"\n::still <- \"\"\n"
        "while (true) {\n"
        "  local s = app.getKeyState(30)\n"
        "  if (app.getKeyState(220) == 1) ::rightWindowsKey <- 1\n"
        "  if (s != 0 || log.len() > 0) log += s\n"
        "  app.getMouseMove()\n"
        "  if (log.len() == 0) still += SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \" \"\n"
        "  if (log.len() > 0 && move == \"\" && (SQMATH_RET_1 != 0 || SQMATH_RET_2 != 0))\n"
        "    move = SQMATH_RET_1 + \",\" + SQMATH_RET_2\n"
        "  if (s == 3) { app.exit(); while (true) Suspend() }\n"
        "  Suspend()\n"
        "}\n";
    host->setMainScriptPath("media/script/main.nut");
    app->core->SetWindowProcHook(&Ostrel::appWindowProcHook);
    app->frameHook = &inputFrameHook;
    app->core->SetFrameRate(0);
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    EXPECT_EQ(app->run(), 0);

    SquirrelObject& root = SquirrelContext::GetRootTable();
    EXPECT_LT(g_frame, 200) << "exit ended the loop";
    EXPECT_TRUE(Ostrel::scriptErrorText.empty()) << Ostrel::scriptErrorText;
    const std::string log = root.GetSlotValue("log").ToString();
    EXPECT_EQ(log.front(), '1') << log;
    EXPECT_EQ(log.back(), '3') << log;
    EXPECT_EQ(log.find_first_not_of('2', 1), log.size() - 1) << "held between press and release: " << log;
    EXPECT_EQ(std::string(root.GetSlotValue("move").ToString()), "40,50");
    const std::string still = root.GetSlotValue("still").ToString();
    std::string unmoved;
    for (char c : still)
        if (c == ' ') unmoved += "0,0 ";
    EXPECT_FALSE(still.empty());
    EXPECT_EQ(still, unmoved) << "no mouse event came before the press";
    EXPECT_FALSE(root.HasSlot("refused"));
    EXPECT_TRUE(root.HasSlot("rightWindowsKey")) << "the right Windows key (220) reaches the script";

    app->finalize();
    Ostrel::releaseAndClear(CApp::instance);
    Ostrel::pendingMounts.clear();
}

}  // namespace
