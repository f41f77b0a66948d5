// The default pipeline on the real engine, offscreen on llvmpipe: every
// pass and effect is made from the engine's shaders, and a frame runs
// through all of them into a target, ending in the edge-smoothing copy; a
// drop shadow falls where the light puts it.

#include <gtest/gtest.h>

#include <array>

#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "program/App.h"
#include "program/Startup.h"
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

// A flat square of the given half size at depth z, facing the camera, with
// every stream the model shaders read, run once through the stream-output
// pass so the scene passes can draw it.
Zelta::Ref<Zelta::IMesh> square(Zelta::IGraphics* graphics, float half, float z)
{
    struct Position {
        float x, y, z;
        uint32_t colour;
    };
    const Position corners[4] = {{-half, -half, z, 0xFFFFFFFFu}, {-half, half, z, 0xFFFFFFFFu},
                                 {half, half, z, 0xFFFFFFFFu}, {half, -half, z, 0xFFFFFFFFu}};
    const float normals[12] = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    const float tangents[24] = {1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0};
    const float uv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
    const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    Zelta::Ref<Zelta::IMesh> mesh = Zelta::Ref<Zelta::IMesh>::Adopt(graphics->CreateMesh());
    EXPECT_EQ(mesh->Create(4), 0);
    EXPECT_EQ(mesh->SetPositions(corners, 4), 0);
    EXPECT_EQ(mesh->SetNormals(normals, 4), 0);
    EXPECT_EQ(mesh->SetTangents(tangents, 4), 0);
    EXPECT_EQ(mesh->SetTexCoords(uv, 4), 0);
    EXPECT_EQ(mesh->CreateIndexBuffer(6), 0);
    EXPECT_EQ(mesh->SetIndices(indices, 6), 0);
    EXPECT_EQ(mesh->CreateInputLayout(), 0);
    Zelta::Ref<Zelta::IDeviceState> streamOut = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics->CreateDeviceState());
    EXPECT_EQ(streamOut->SetShader(72, 0), 0);
    EXPECT_GE(streamOut->Apply(), 0);
    streamOut->Commit();
    EXPECT_EQ(mesh->SetStreamOutputTarget(), 0);
    EXPECT_EQ(mesh->DrawToStreamOutput(0, 4), 0);
    return mesh;
}

// A model's draw of one square: its state (shader group), its own
// constants (world identity, white) and its pass flags.
struct ModelDraw {
    Zelta::Ref<Zelta::IDeviceState> state;
    Zelta::Ref<Zelta::IConstantBufferSet> constants;
    CScene::SPassFlags flags;

    ModelDraw(Zelta::IGraphics* graphics, CScene& scene, int group)
    {
        state = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics->CreateDeviceState());
        EXPECT_EQ(state->SetShader(group, 0), 0);
        constants = Zelta::Ref<Zelta::IConstantBufferSet>::Adopt(graphics->CreateConstantBufferSet());
        Zelta::IConstantBuffer* vs = constants->CreateVSBuffer(0, 272);
        const Zelta::Matrix4x4 identity;
        Zelta::Matrix4x4 wvp = *scene.getCamera()->GetViewMatrix() * *scene.getCamera()->GetProjectionMatrix();
        wvp.Transpose();
        vs->SetData(0, 0, &wvp, 64);
        vs->SetData(4, 0, &identity, 64);
        const float white[4] = {1, 1, 1, 1};
        vs->SetData(8, 0, white, 16);
        // Shadow receivers: bias and full darkness, blended over the
        // accumulation target.
        const float shadow[4] = {0.002f, 1.0f, 0.0f, 0.0f};
        constants->CreatePSBuffer(0, 16)->SetData(0, 0, shadow, 16);
        constants->UpdateAll();
        state->SetConstantBufferSet(constants.Get());
        const int noCulling = 2;
        state->SetCullMode(noCulling);
        const float border[4] = {1, 1, 1, 1};
        state->SetTexture(1, scene.getRenderTarget(10));
        state->SetSampler(1, 1, 1, border);
        state->SetBlend(1, 0, 4, 5, 1, 1, 1, 1);
    }
};

TEST_F(SceneEngineTest, ADropShadowDarkensTheReceiverBehindItsCaster)
{
    ASSERT_EQ(Ostrel::createApplication(64, 48, "Scene", nullptr, nullptr), 0);
    Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
    CScene::defaultPipelineSwitch = 1;
    CScene scene(graphics);
    scene.initialize(0, 0, 64, 48);
    scene.buildDefaultPipeline();
    ASSERT_NE(scene.getRenderTarget(10), nullptr);

    ASSERT_EQ(graphics->BeginScene(), 0);
    // The default camera looks from (0, 0, -512) at the origin; the light
    // shines nearly the same way, tilted down by about 19 degrees. A ground
    // square at z = 0 receives and casts; a small square between it and the
    // light casts, its shadow falling 68 units below its centre.
    Zelta::Ref<Zelta::IMesh> ground = square(graphics, 300.0f, 0.0f);
    Zelta::Ref<Zelta::IMesh> blocker = square(graphics, 40.0f, -200.0f);
    scene.dropShadow().setLight(Zelta::Vector3D(0, 340, -1000), Zelta::Vector3D(0, 0, 0));
    const Zelta::Matrix4x4& view = *scene.getCamera()->GetViewMatrix();
    Ostrel::CParallelLightShadow::SShape shape;
    shape.kind = 2;
    shape.axes[0] = Zelta::Vector3D(1, 0, 0);
    shape.axes[1] = Zelta::Vector3D(0, 1, 0);
    shape.axes[2] = Zelta::Vector3D(0, 0, 1);
    shape.halfLengths[0] = shape.halfLengths[1] = 300.0f;
    shape.halfLengths[2] = 1.0f;
    scene.dropShadow().addCaster(shape, view, 1, 1, 1);
    shape.centre = Zelta::Vector3D(0, 0, -200);
    shape.halfLengths[0] = shape.halfLengths[1] = 40.0f;
    scene.dropShadow().addCaster(shape, view, 0, 1, 1);
    scene.updateShadows();
    ASSERT_GT(scene.dropShadow().getUsedCascadeCount(), 0);

    ModelDraw groundMap(graphics, scene, 49), blockerMap(graphics, scene, 49), groundShadow(graphics, scene, 57);
    groundMap.flags.dropShadowCaster = 1;
    blockerMap.flags.dropShadowCaster = 1;
    groundShadow.flags.dropShadowReceiver = 1;
    auto queue = [&](ModelDraw& draw, Zelta::IMesh* mesh) {
        scene.addRenderEntry(mesh, draw.state.Get(), draw.constants.Get(), nullptr, nullptr,
                             [mesh](CScene&) { mesh->DrawFromStreamOutput(0, 2); }, &draw.flags);
    };
    queue(groundMap, ground.Get());
    queue(blockerMap, blocker.Get());
    queue(groundShadow, ground.Get());
    Zelta::Ref<Zelta::ITexture> target =
        Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(64, 48, 2, 0, 0, 0));
    scene.render(target.Get());

    // The accumulation target, copied into a target the test can read.
    Zelta::Ref<Zelta::ITexture> shadows =
        Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(64, 48, 2, 0, 0, 0));
    ASSERT_EQ(graphics->CopyTexture(scene.getRenderTarget(8), shadows.Get(), 0), 0);
    graphics->EndScene();
    // 68 units at the ground are about 7.7 pixels: the shadow lies below
    // the centre, and the place as far above it stays lit.
    const std::array<int, 4> inShadow = pixelAt(shadows.Get(), 32, 32);
    const std::array<int, 4> mirrored = pixelAt(shadows.Get(), 32, 16);
    const std::array<int, 4> corner = pixelAt(shadows.Get(), 6, 6);
    // The receiver pass reads cascade 0 after the scene's view-projection in
    // the frame constants: read from the wrong place, the shadow would sit
    // in the middle, where the camera sees the blocker.
    EXPECT_LT(inShadow[0] + 40, mirrored[0]);
    EXPECT_GT(mirrored[0], 200);
    EXPECT_GT(corner[0], 200);
}

}  // namespace
