// The GL device behind the engine root's device seam.
#include <gtest/gtest.h>

#include "core/root/GraphicsDeviceHooks.h"
#include "render/GraphicsDevice.h"

using namespace Zelta;

TEST(GraphicsDeviceLink, RootGetsTheGLDevice)
{
    InstallGraphicsDevice();
    Ref<GraphicsDeviceHooks> hooks = Ref<GraphicsDeviceHooks>::Adopt(CreateGraphicsDevice());
    SetGraphicsDeviceFactory(nullptr);
    ASSERT_TRUE(hooks);
    CGraphicsDevice* device = GetLinkedGraphicsDevice(hooks.Get());
    ASSERT_NE(device, nullptr);

    // The root's sizes land in the device's mapping: a 1920 × 1200 window
    // around a 1280 × 720 screen with the aspect kept.
    hooks->SetVirtualScreenSize(1280, 720);
    hooks->SetReferenceSize(1280, 720);
    EXPECT_EQ(hooks->SetScreenMode(1920, 1200, 0, 1), 1);
    int box[4];
    hooks->GetLetterbox(box);
    EXPECT_EQ(box[1], 60);
    EXPECT_EQ(box[3], 1080);
    int point[2] = {960, 60};
    hooks->ClientToVirtualScreen(point);
    EXPECT_EQ(point[0], 640);
    EXPECT_EQ(point[1], 0);
    EXPECT_EQ(hooks->GetBackBufferWidth(), 1920);
    EXPECT_EQ(hooks->IsFullScreen(), 0);
    EXPECT_EQ(hooks->GetKeepAspect(), 1);
    // Nothing to initialise against: no window.
    EXPECT_EQ(hooks->Initialize(nullptr, nullptr), -1);
    EXPECT_EQ(hooks->SelectOutput(1000), -2);

    // Linking the renderer registers nothing by itself: with the factory
    // cleared the root gets the default device, and a factory of its own
    // wins over the GL device.
    Ref<GraphicsDeviceHooks> unregistered = Ref<GraphicsDeviceHooks>::Adopt(CreateGraphicsDevice());
    EXPECT_EQ(GetLinkedGraphicsDevice(unregistered.Get()), nullptr);
    EXPECT_NE(dynamic_cast<DefaultGraphicsDevice*>(unregistered.Get()), nullptr);
    InstallGraphicsDevice();
    SetGraphicsDeviceFactory([]() -> GraphicsDeviceHooks* { return new DefaultGraphicsDevice(); });
    Ref<GraphicsDeviceHooks> own = Ref<GraphicsDeviceHooks>::Adopt(CreateGraphicsDevice());
    SetGraphicsDeviceFactory(nullptr);
    EXPECT_EQ(GetLinkedGraphicsDevice(own.Get()), nullptr);
}
