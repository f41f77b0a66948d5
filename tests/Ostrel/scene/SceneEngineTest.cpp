// The default pipeline on the real engine, offscreen on llvmpipe: every
// pass and effect is made from the engine's shaders, and a frame runs
// through all of them into a target, ending in the edge-smoothing copy.

#include <gtest/gtest.h>

#include <array>

#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "app/App.h"
#include "app/Startup.h"
#include "scene/Scene.h"

namespace {

using Ostrel::CApp;
using Ostrel::CScene;

class SceneEngineTest : public testing::Test {
protected:
    void TearDown() override
    {
        CScene::defaultPipelineSwitch = 0;
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
    }
};

std::array<int, 4> pixelAt(Zelta::ITexture* texture, int x, int y)
{
    std::array<int, 4> out{-1, -1, -1, -1};
    if (texture->Lock(0, 0) != 0) return out;
    const auto* row = static_cast<const uint8_t*>(texture->GetPixels()) + y * texture->GetPitch();
    for (int i = 0; i < 4; ++i) out[i] = row[x * 4 + i];
    texture->Unlock();
    return out;
}

TEST_F(SceneEngineTest, TheDefaultPipelineRendersAFrameThroughEveryPass)
{
    ASSERT_EQ(Ostrel::createApplication(64, 48, "Scene", nullptr, nullptr), 0);
    Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
    ASSERT_NE(graphics, nullptr);
    CScene::defaultPipelineSwitch = 1;
    CScene scene(graphics);
    scene.initialize(0, 0, 64, 48);
    scene.buildDefaultPipeline();
    std::vector<int> priorities;
    for (auto& [priority, pass] : scene.passes()) priorities.push_back(priority);
    EXPECT_EQ(priorities, (std::vector<int>{0, 0x2000, 0x3000, 0x3001, 0x3100, 0x3200, 0x3300, 0x3400, 0x4000,
                                            0x5F00, 0x6000, 0x7000, 0x8000, 0x9000, 0xB001, 0xB002}))
        << "an effect pass whose shader was not made is missing";
    ASSERT_NE(scene.colorTarget(), nullptr);

    Zelta::Ref<Zelta::ITexture> target =
        Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(64, 48, 2, 0, 0, 0));
    Zelta::Ref<Zelta::IDeviceState> state = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics->CreateDeviceState());
    ASSERT_EQ(state->SetShader(44, 0), 0);
    // A 3D-sprite entry that paints the scene colour target.
    int drawn = 0;
    scene.addRenderEntry(reinterpret_cast<Zelta::ISprite3D*>(state.Get()), state.Get(), nullptr, nullptr, nullptr,
                         [&drawn, graphics](CScene& s) {
                             const float colour[4] = {0.8f, 0.2f, 0.1f, 1.0f};
                             graphics->ClearRenderTarget(s.colorTarget(), colour);
                             ++drawn;
                         },
                         nullptr);
    ASSERT_EQ(graphics->BeginScene(), 0);
    scene.render(target.Get());
    graphics->EndScene();
    EXPECT_EQ(drawn, 1);
    EXPECT_TRUE(scene.entries().empty());
    const std::array<int, 4> centre = pixelAt(target.Get(), 32, 24);
    EXPECT_NEAR(centre[0], 204, 2);
    EXPECT_NEAR(centre[1], 51, 2);
    EXPECT_NEAR(centre[2], 26, 2);
}

}  // namespace
