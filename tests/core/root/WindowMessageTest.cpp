/*
 * Follows input from SDL events and sent messages through the window procedure to the game's hook
 * and to the keyboard and mouse. Pushed events wait in SDL's queue until Update reads them, while
 * SendMessage gets its answer at once. Open discards the start-up messages, so the hook's record
 * holds what a test caused. Device states move on with Update, which makes the number of Update
 * calls part of what is checked. The last tests cover the title, cursor and monitor services.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include "Zelta/Input.h"
#include "core/input/KeyCodes.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

TEST(KeyCodes, VirtualKeysMapToScanCodeNumbers)
{
    struct Case {
        unsigned vk;
        int code;
    };
    // The codes follow no single formula: F1 to F10 run from 59 to 68, but F11 is 87, not 69, and
    // '0' comes after '9' at 11. Keys without a code give 0. So must 0x12345, which cut to its low
    // byte would be 0x45, the letter E.
    const Case cases[] = {
        {VK_ESCAPE, 1},   {'1', 2},        {'0', 11},        {'A', 30},         {'Z', 44},
        {VK_F1, 59},      {VK_F1 + 1, 60}, {VK_F10, 68},     {VK_F11, 87},      {VK_F12, 88},
        {VK_SHIFT, 42},   {VK_CONTROL, 29}, {VK_MENU, 184},  {VK_RETURN, 28},   {VK_SPACE, 57},
        {VK_LEFT, 203},   {VK_DOWN, 208},  {VK_PRINT, 183},  {VK_NUMPAD0, 82},  {VK_NUMPAD9, 73},
        {VK_DIVIDE, 181}, {VK_SEPARATOR, 156}, {VK_LWIN, 219}, {VK_RWIN, 220},  {VK_PAUSE, 197},
        {VK_OEM_1, 0},    {0x07, 0},       {0xFF, 0},        {0x12345, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.code, EngineKeyFromVirtualKey(c.vk)) << "virtual key " << c.vk;
}

TEST_F(RootTest, MessagesBeforeTheInputHubReachTheHookUntouched)
{
    Open(640, 360);
    PushKey(SDL_SCANCODE_F2, true);
    core->Update();
    // Stops here if no key arrived, since back() on an empty list is undefined.
    ASSERT_EQ((std::vector<UINT>{WM_KEYDOWN}), Seen({WM_KEYDOWN}));
    EXPECT_EQ(VK_F1 + 1, messages().back().wParam);
}

TEST_F(RootTest, KeysReachTheKeyboardUnderTheirEngineCodes)
{
    Open(640, 360);
    IInput* input = core->GetInput();
    Ref<IKeyboard> keyboard = Ref<IKeyboard>::Adopt(input->GetKeyboard());
    PushKey(SDL_SCANCODE_F2, true);
    PushKey(SDL_SCANCODE_RALT, true);
    core->Update();
    // A key reads 1 in the Update that saw it pressed, 2 while held and 3 in the Update that saw
    // it released.
    EXPECT_EQ(1, keyboard->GetKeyState(60));
    EXPECT_EQ(1, keyboard->IsKeyDown(56, 1));  // either alt key answers for 56
    EXPECT_EQ(0, keyboard->GetKeyState(56));   // right alt is recorded as 184
    EXPECT_EQ(1, keyboard->GetKeyState(184));
    core->Update();
    EXPECT_EQ(2, keyboard->GetKeyState(60));
    PushKey(SDL_SCANCODE_F2, false);
    core->Update();
    EXPECT_EQ(3, keyboard->GetKeyState(60));
    EXPECT_EQ(1, keyboard->IsKeyUp(60));
    // The hook sees the key messages too.
    EXPECT_EQ((std::vector<UINT>{WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP}), Seen({WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP}));
    // GetInput's reference is given back by hand; the keyboard's Ref lets go later, at the end of
    // the scope.
    input->Release();
}

TEST_F(RootTest, LosingFocusReleasesHeldInput)
{
    Open(640, 360);
    IInput* input = core->GetInput();
    Ref<IKeyboard> keyboard = Ref<IKeyboard>::Adopt(input->GetKeyboard());
    Ref<IMouse> mouse = Ref<IMouse>::Adopt(input->GetMouse());
    PushKey(SDL_SCANCODE_A, true);
    SendMessage(core->GetWindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    core->Update();
    // The second Update brings no new press, so both inputs pass from pressed to held.
    core->Update();
    EXPECT_EQ(2, keyboard->GetKeyState(30));
    // Mouse buttons number their states differently from keys: here 3 is held and 1 is released,
    // where a key has 2 and 3.
    EXPECT_EQ(3, mouse->GetLeftButtonState());
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    core->Update();
    EXPECT_EQ(3, keyboard->GetKeyState(30));
    EXPECT_EQ(1, mouse->GetLeftButtonState());
    EXPECT_EQ((std::vector<UINT>{WM_ACTIVATE, WM_KILLFOCUS}), Seen({WM_ACTIVATE, WM_KILLFOCUS}));
    input->Release();
}

TEST_F(RootTest, EngineMarkedMovesAreConsumedRealMovesPassOn)
{
    Open(640, 360);
    IInput* input = core->GetInput();
    HWND window = core->GetWindowHandle();
    // The top bit of wParam marks the engine's own move. It is answered with 1 and kept from the
    // hook, so one of the two moves sent is recorded.
    EXPECT_EQ(1, SendMessage(window, WM_MOUSEMOVE, 0x80000000u, MAKELPARAM(5, 5)));
    EXPECT_EQ(0, SendMessage(window, WM_MOUSEMOVE, 0, MAKELPARAM(6, 6)));
    EXPECT_EQ(1u, Seen({WM_MOUSEMOVE}).size());
    // The wheel distance is the signed high word: 0xFF88 is 65416, and 65416 - 65536 = -120.
    EXPECT_EQ(1, SendMessage(window, WM_MOUSEWHEEL, static_cast<WPARAM>(0xFF88) << 16, 0));  // -120
    EXPECT_TRUE(Seen({WM_MOUSEWHEEL}).empty());
    input->Release();
}

TEST_F(RootTest, WheelStepsTurnIntoWheelStates)
{
    Open(640, 360);
    IInput* input = core->GetInput();
    Ref<IMouse> mouse = Ref<IMouse>::Adopt(input->GetMouse());
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = WindowId();
    e.wheel.y = -1;
    SDL_PushEvent(&e);
    core->Update();
    // One step of -1 shows as 5 for a single Update, then falls back to 4 when no further step
    // comes.
    EXPECT_EQ(5, mouse->GetWheelState());
    core->Update();
    EXPECT_EQ(4, mouse->GetWheelState());
    input->Release();
}

TEST_F(RootTest, TitleChangesOnTheLiveWindow)
{
    Open(640, 360);
    EXPECT_EQ(0, core->SetWindowTitle("renamed"));
    // Read back from SDL, so a title merely stored in the core would fail.
    EXPECT_STREQ("renamed", SDL_GetWindowTitle(Platform::GetSdlWindow(core->GetWindowHandle())));
    EXPECT_STREQ("Windows", core->GetPlatformName());
}

}  // namespace

namespace {

using WindowLayerTest = ZeltaTest::RootTest;

TEST_F(WindowLayerTest, CursorServicesOfTheWindowLayer)
{
    Open(320, 180);
    // The shapes a game posts: arrow and hand; any other kind is refused.
    // The offscreen driver has no cursors to show and says so.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // getenv gives null when the variable is unset, which std::string must not be built from.
    const int shapes = driver && std::string(driver) == "offscreen" ? -1 : 0;
    EXPECT_EQ(shapes, Zelta::SetCursorShape(Zelta::CURSOR_ARROW));
    EXPECT_EQ(shapes, Zelta::SetCursorShape(Zelta::CURSOR_HAND));
    EXPECT_EQ(-1, Zelta::SetCursorShape(3));
    // The display count goes up and down one step per call.
    const int shown = Zelta::ShowCursor(1);
    // Compared with the first answer because the starting count is not known; the two calls cancel
    // out.
    EXPECT_EQ(shown - 1, Zelta::ShowCursor(0));
    // Without focus on an offscreen window there is no active window of ours
    // or it is the game window; never another handle.
    const Zelta::HWND active = Zelta::GetActiveWindow();
    EXPECT_TRUE(active == nullptr || active == core->GetWindowHandle());
}

TEST_F(WindowLayerTest, MonitorOfTheWindowHasTheDisplaysSize)
{
    Open(320, 180);
    Zelta::RECT monitor{};
    ASSERT_EQ(0, Zelta::GetWindowMonitorRect(core->GetWindowHandle(), &monitor));
    // The display differs between machines, so the size need only be positive. A monitor's corner
    // need not be at 0, hence the differences.
    EXPECT_GT(monitor.right - monitor.left, 0);
    EXPECT_GT(monitor.bottom - monitor.top, 0);
    EXPECT_EQ(-1, Zelta::GetWindowMonitorRect(nullptr, &monitor));
}

}  // namespace
