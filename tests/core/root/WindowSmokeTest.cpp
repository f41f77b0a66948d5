// Opens a real window on the display (an X server; CI runs it under Xvfb),
// runs frames and closes it the way the player would.
#include "core/root/RootTestSupport.h"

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

}  // namespace
