// The launcher's real dialog on a real display (scripts/test runs it under
// Xvfb): the player's clicks and keys, injected as window-system events or
// played with xdotool, reach system.dat, the engine's output choice and the
// pages and folders the launcher opens.

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LauncherFakes.h"
#include "support/TestTimeLimit.h"
#include "support/XDisplay.h"

namespace {

struct Point {
    int x, y;
};

void pushClick(Point at)
{
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = at.x;
        event.button.y = at.y;
        SDL_PushEvent(&event);
    }
}

void pushKey(SDL_Keycode key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

Point centreOf(Zelta::IDialog& dialog, int id)
{
    int rect[4] = {};
    EXPECT_TRUE(dialog.GetControlRect(id, rect)) << id;
    return {rect[0] + rect[2] / 2, rect[1] + rect[3] / 2};
}

// Plays the player once the dialog is filled: full screen, 2560x1440 from
// the list (four down from the stored 1280x720), then start.
class Player : public Zelta::IDialogProcedure {
public:
    explicit Player(Zelta::IDialogProcedure& launcher) : m_launcher(launcher) {}
    void OnInitDialog(Zelta::IDialog& dialog) override
    {
        m_launcher.OnInitDialog(dialog);
        pushClick(centreOf(dialog, Ostrel::kLauncherFullScreen));
        pushClick(centreOf(dialog, Ostrel::kLauncherSizeList));
        for (int i = 0; i < 4; ++i) pushKey(SDLK_DOWN);
        pushKey(SDLK_RETURN);
        pushClick(centreOf(dialog, Ostrel::kLauncherStart));
    }
    int OnCommand(Zelta::IDialog& dialog, int id) override { return m_launcher.OnCommand(dialog, id); }

private:
    Zelta::IDialogProcedure& m_launcher;
};

int g_shown = -2;

int runPlayed(const Zelta::DialogTemplate& layout, Zelta::IDialogProcedure& launcher)
{
    Player player(launcher);
    g_shown = Zelta::RunModalDialog(layout, player);
    return g_shown;
}

class LauncherWindowTest : public OstrelTest::LauncherAppFixture {};

TEST_F(LauncherWindowTest, PlayerChoicesReachSystemDat)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();  // held to the end, see below
    const char* name = SDL_GetDisplayName(0);
    ASSERT_NE(name, nullptr);
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    core.outputs = {"elsewhere", name};

    store({1280, 720, 0, 1, 0});
    Ostrel::launcherDialogRunner = runPlayed;
    int result = -1;
    {
        // Should an event go astray, the dialog would wait for ever.
        const ZeltaTest::Deadline deadline("the launcher to take the player's start",
                                           ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
        result = launch();
    }

    ASSERT_EQ(g_shown, 1) << "the dialog did not show, or the player's start did not reach it";
    EXPECT_EQ(result, 1);
    const auto saved = readBack();
    EXPECT_EQ(saved->state.FullScreen, 1);
    // The screen under the dialog decides whether 2560x1440 fits.
    const bool fits = screen.w >= 2560 || screen.h >= 1440;
    EXPECT_EQ(saved->state.width, fits ? 2560 : 1280);
    EXPECT_EQ(saved->state.height, fits ? 1440 : 720);
    EXPECT_EQ(saved->state.AntiAliasType, 0);
    EXPECT_EQ(core.selectedOutput, 1);
    EXPECT_TRUE(core.iconsGiven);
    // The video service stays up to the end of the process: stopping it
    // unloads the X libraries, and the leak check could no longer tell their
    // own allocations (which it ignores) from ours.
}

// The player picks the last size of the list with the mouse: every row of
// the open list lies inside the dialog, where a click reaches it.
class MousePlayer : public Zelta::IDialogProcedure {
public:
    explicit MousePlayer(Zelta::IDialogProcedure& launcher) : m_launcher(launcher) {}
    void OnInitDialog(Zelta::IDialog& dialog) override
    {
        m_launcher.OnInitDialog(dialog);
        Places at{};
        EXPECT_TRUE(dialog.GetControlRect(Ostrel::kLauncherSizeList, at.box));
        EXPECT_TRUE(dialog.GetDroppedControlRect(Ostrel::kLauncherSizeList, at.list));
        EXPECT_TRUE(dialog.GetControlRect(Ostrel::kLauncherStart, at.start));
        placed.set_value(at);
    }
    int OnCommand(Zelta::IDialog& dialog, int id) override
    {
        if (id == Ostrel::kLauncherStart) chosen = dialog.GetSelection(Ostrel::kLauncherSizeList);
        return m_launcher.OnCommand(dialog, id);
    }

    struct Places {
        int box[4], list[4], start[4];
    };
    std::promise<Places> placed;
    int chosen = -1;

private:
    Zelta::IDialogProcedure& m_launcher;
};

int g_chosen = -1;

int runWithMouse(const Zelta::DialogTemplate& layout, Zelta::IDialogProcedure& launcher)
{
    MousePlayer player(launcher);
    std::thread playing([&player] {
        std::future<MousePlayer::Places> filled = player.placed.get_future();
        // The dialog fills itself before it shows; a dialog that never shows
        // never does.
        if (filled.wait_for(ZeltaTest::kShowBound) != std::future_status::ready) {
            ADD_FAILURE() << "the launcher was not filled within " << ZeltaTest::kShowBound.count() << " s";
            return;
        }
        const MousePlayer::Places at = filled.get();
        const unsigned long window = ZeltaTest::WaitForWindow("Quillmere 体験版 起動設定");
        ASSERT_NE(window, 0u);
        if (!ZeltaTest::InsideWindow(window, at.list)) {
            ADD_FAILURE() << "the open list reaches from " << at.list[1] << " to " << at.list[1] + at.list[3];
            ZeltaTest::PressKey(window, "Escape");
            return;
        }
        ZeltaTest::ClickInWindow(window, at.box[0] + at.box[2] / 2, at.box[1] + at.box[3] / 2);
        // Rows are as tall as the closed box; the last one is at the bottom.
        ZeltaTest::ClickInWindow(window, at.list[0] + at.list[2] / 3, at.list[1] + at.list[3] - at.box[3] / 2);
        ZeltaTest::ClickInWindow(window, at.start[0] + at.start[2] / 2, at.start[1] + at.start[3] / 2);
    });
    {
        const ZeltaTest::Deadline deadline("the launcher to take the player's clicks",
                                           ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
        g_shown = Zelta::RunModalDialog(layout, player);
    }
    playing.join();
    g_chosen = player.chosen;
    return g_shown;
}

TEST_F(LauncherWindowTest, TheLastSizeIsPickedWithTheMouse)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();  // held to the end, as above
    SDL_Rect screen;
    ASSERT_EQ(SDL_GetDisplayBounds(0, &screen), 0);
    store({640, 360, 0, 1, 0});
    Ostrel::launcherDialogRunner = runWithMouse;
    g_shown = -2;
    const int result = launch();

    ASSERT_EQ(g_shown, 1) << "the dialog did not show, or the player's start did not reach it";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_chosen, 11) << "the click did not land on the last row";
    const auto saved = readBack();
    // 3840x2160 is kept only on a screen that holds it.
    const bool fits = screen.w >= 3840 || screen.h >= 2160;
    EXPECT_EQ(saved->state.width, fits ? 3840 : 1280);
    EXPECT_EQ(saved->state.height, fits ? 2160 : 720);
}

// The player runs the launcher from the keyboard alone, the whole launcher
// on the screen whatever the screen's size: Tab and Shift+Tab
// reach every control in turn, the arrows move within the screen-mode group
// and the size list, Space and Enter press the focused button; Space on the
// size list does nothing (F4 and Alt+Down open it).
int runWithKeys(const Zelta::DialogTemplate& layout, Zelta::IDialogProcedure& launcher)
{
    std::thread playing([] {
        const unsigned long window = ZeltaTest::WaitForWindow("Quillmere 体験版 起動設定");
        ASSERT_NE(window, 0u) << "the launcher never showed";
        // All of it is on the screen, on a screen narrower than its own size
        // too: both edges, and the frame a window manager puts round it with
        // the close button in its title bar.
        int screen[2] = {}, place[4] = {}, frame[4] = {};
        EXPECT_TRUE(ZeltaTest::ScreenSize(screen) && ZeltaTest::WindowPlace(window, place) &&
                    ZeltaTest::FramePlace(window, frame));
        EXPECT_TRUE(frame[0] >= 0 && frame[1] >= 0 && frame[0] + frame[2] <= screen[0] &&
                    frame[1] + frame[3] <= screen[1])
            << "the launcher is " << place[2] << "x" << place[3] << " at " << place[0] << "," << place[1]
            << ", its frame " << frame[2] << "x" << frame[3] << " at " << frame[0] << "," << frame[1] << " on a "
            << screen[0] << "x" << screen[1] << " screen";
        // From the start button, where the focus begins: back round to the
        // save folder (opened); then on from the start button to the quit
        // button, the window radio (full screen by the arrow), the size list
        // (Space, then one down), the product page (opened), the information
        // box, the manual (opened by Enter), the support page (opened), past
        // the save folder and round to the start button.
        ZeltaTest::Xdotool({"windowfocus", "--sync", std::to_string(window), "key", "--delay", "20", "shift+Tab",
                            "space", "Tab", "Tab", "Tab", "Down", "Tab", "space", "Down", "Tab", "space", "Tab", "Tab",
                            "Return", "Tab", "space", "Tab", "Tab", "space"});
        if (!ZeltaTest::WaitForWindowGone("Quillmere 体験版 起動設定")) {
            ADD_FAILURE() << "the keys did not start the game";
            ZeltaTest::PressKey(window, "Escape");
        }
    });
    {
        const ZeltaTest::Deadline deadline("the launcher to take the player's keys",
                                           ZeltaTest::kShowBound + ZeltaTest::kAnswerBound);
        g_shown = Zelta::RunModalDialog(layout, launcher);
    }
    playing.join();
    return g_shown;
}

TEST_F(LauncherWindowTest, EveryControlIsReachedFromTheKeyboard)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();  // held to the end, as above
    store({1280, 720, 0, 1, 0});
    Ostrel::launcherDialogRunner = runWithKeys;
    g_shown = -2;
    const int result = launch();

    ASSERT_EQ(g_shown, 1) << "the dialog did not show, or the player's start did not reach it";
    EXPECT_EQ(result, 1);
    const std::vector<std::string> opened = {Ostrel::launchPage.saveFolder.Text(), Ostrel::launcherProductPage(),
                                             Ostrel::launchPage.programFolder.Text() + "/Readme.txt",
                                             Ostrel::launcherSupportPage()};
    EXPECT_EQ(files.opened, opened);
    const auto saved = readBack();
    EXPECT_EQ(saved->state.FullScreen, 1);
    EXPECT_EQ(saved->state.width, 1600);
    EXPECT_EQ(saved->state.height, 900);
}

}  // namespace
