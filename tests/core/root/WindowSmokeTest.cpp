// Opens a real window on the display (an X server; CI runs it under Xvfb),
// runs frames and closes it the way the player would.
#include "core/root/RootTestSupport.h"
#include "support/XDisplay.h"

// After everything else: the X headers define words such as None as macros.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

TEST_F(RootTest, RealWindowRunsFramesUntilClosed)
{
    Zelta::Platform::SetClock(nullptr);  // real time on a real window
    Open(640, 360);
    EXPECT_TRUE(IsWindow(core->GetWindowHandle()));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, core->Update());
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = core->Update();
    EXPECT_EQ(-65535, result);
    EXPECT_EQ((std::vector<UINT>{WM_CLOSE, WM_DESTROY}), Seen({WM_CLOSE, WM_DESTROY}));
}

// The X server may read a request after the window it names has gone (a
// message SDL sent on its second connection as a dialog closed, another
// client destroying the window); the error comes back at the next read of
// the connection and must not end the program. Here the window goes first,
// and every frame still asks the server about it.
TEST_F(RootTest, AnErrorAboutAWindowThatWentEndsNothing)
{
    Zelta::Platform::SetClock(nullptr);
    Open(640, 360);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(Zelta::Platform::GetSdlWindow(core->GetWindowHandle()), &info));
    if (info.subsystem != SDL_SYSWM_X11) GTEST_SKIP() << "needs an X display (SDL_VIDEODRIVER=x11)";
    {
        ZeltaTest::XLock x;
        XDestroyWindow(x.display(), info.info.x11.window);
        XSync(x.display(), False);
    }
    for (int i = 0; i < 5; ++i) core->Update();
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = core->Update();
    EXPECT_EQ(-65535, result);
}

}  // namespace
