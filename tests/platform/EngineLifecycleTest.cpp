// The engine as the game program drives it: through the shared library's
// public interfaces only, with the real window system and GL device.
#include <gtest/gtest.h>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Window.h"

namespace {

bool g_destroySeen = false;

Zelta::LRESULT GameHook(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam)
{
    if (message == Zelta::WM_DESTROY) {
        g_destroySeen = true;
        Zelta::PostQuitMessage(0);
        return 0;
    }
    return Zelta::DefWindowProc(window, message, wParam, lParam);
}

// A close destroys the window before the game finalises the engine; the
// renderer must still be able to release its GL objects afterwards.
TEST(EngineLifecycle, CloseDestroysTheWindowAndFinalizeStillReleasesTheRenderer)
{
    Zelta::ICore* core = Zelta::CreateZelta();
    ASSERT_NE(nullptr, core);
    core->SetWindowProcHook(GameHook);
    core->SetScreenSize(320, 180);
    core->SetScreenMode(320, 180, 0, 1);
    ASSERT_EQ(0, core->Initialize());
    Zelta::IGraphics* graphics = core->GetGraphics();
    ASSERT_NE(nullptr, graphics);

    int result = 0;
    for (int frame = 0; frame < 100 && result != -65535; ++frame) {
        result = core->Update();
        if (result == 0) {
            graphics->BeginScene();
            graphics->EndScene();
        }
        if (frame == 2) core->Quit();
    }
    EXPECT_EQ(-65535, result);
    EXPECT_TRUE(g_destroySeen);

    graphics->Release();
    core->Finalize();
    Zelta::ReleaseZelta();
}

}  // namespace
