// The scene passes and the default pipeline over recording renderer
// objects: which entries each pass draws, the cascade loop, the effect
// chains, and the pipeline's sixteen passes with their switches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "AppFixture.h"
#include "SceneFakes.h"
#include "scene/ScenePasses.h"

using namespace OstrelTest;
using Ostrel::CScene;

namespace {

// One queued model: the tag is what its draw writes to the list. The queue is given the address of
// flags, so the tests keep the vector alive and unchanged until the frame has been rendered.
struct Model {
    const char* tag;
    CScene::SPassFlags flags;
};

// Builds flags from pointers to members, so a case lists just the switches it turns on. The
// material kind is separate because it is a number, not a switch.
CScene::SPassFlags flags(std::initializer_list<int32_t CScene::SPassFlags::*> on, int kind = 1)
{
    CScene::SPassFlags f;
    for (auto member : on) f.*member = 1;
    f.materialKind = static_cast<uint8_t>(kind);
    return f;
}

using F = CScene::SPassFlags;

// Queues one model entry per model, each logging its draw.
void queueModels(CScene& scene, Zelta::IDeviceState* state, std::vector<Model>& models, Log& drawn)
{
    // Not a real mesh: the pointer's type makes this a model entry, and the address must not be
    // dereferenced.
    static Zelta::IMesh* const mesh = reinterpret_cast<Zelta::IMesh*>(0x10);
    for (Model& m : models) {
        const char* tag = m.tag;
        // The tag is captured by value, because the loop variable is gone when the draw runs. The
        // drawn list is captured by reference and must outlive the render.
        scene.addRenderEntry(mesh, state, nullptr, nullptr, nullptr, [&drawn, tag](CScene&) { drawn.push_back(tag); },
                             &m.flags);
    }
}

// Runs the same five models through six passes, one pass per scene, and compares the tags drawn.
// The model outside the volumes has both caster flags yet is expected in no list, and the hidden
// one is expected in the self-shadow map alone.
TEST(ScenePasses, ModelPassesDrawTheEntriesTheirFiltersAdmit)
{
    std::vector<Model> models = {
        {"opaque", flags({&F::forward, &F::geometryBuffer}, 1)},
        {"translucent", flags({&F::forward, &F::blendMode}, 2)},
        // Hidden: out of every view pass, but still a shadow caster.
        {"hidden caster", flags({&F::forward, &F::blendMode, &F::hidden, &F::selfShadowCaster, &F::dropShadowCaster,
                                 &F::selfShadowReceiver, &F::geometryBuffer})},
        {"receiver", flags({&F::selfShadowReceiver, &F::dropShadowReceiver})},
        {"outside the volumes", flags({&F::selfShadowCaster, &F::dropShadowCaster, &F::outsideSelfShadow,
                                       &F::outsideDropShadow})},
    };
    const struct {
        const char* pass;
        // Plain function pointers, so each case makes its own pass. The lambdas spell out the base
        // return type, since a function returning a derived pointer does not convert to this type.
        Ostrel::CModelPass* (*make)();
        Log drawn;
        // The kind selects the counter: the opaque model has kind 1 and gives {0, 1, 0}, the
        // translucent one has kind 2 and gives {0, 0, 1}. The shadow passes expect zeros although
        // their models have a kind too.
        int counted[3];  // material counters 0, 1, 2
    } cases[] = {
        {"geometry buffer", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_GBuffer(); }, {"opaque"}, {0, 1, 0}},
        {"self-shadow map", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_SelfShadowMap(); }, {"hidden caster"},
         {0, 0, 0}},
        {"self shadow", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_SelfShadow(); }, {"receiver"}, {0, 0, 0}},
        {"drop shadow", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_DropShadow(); }, {"receiver"}, {0, 0, 0}},
        {"forward", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_ForwardRendering(); }, {"opaque"}, {0, 1, 0}},
        {"translucent", []() -> Ostrel::CModelPass* { return new Ostrel::CPass_AlphaModel(); }, {"translucent"},
         {0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass);
        SceneGraphics graphics;
        CScene scene(&graphics);
        FakeDeviceState state(nullptr, "s");
        Log drawn;
        auto* pass = c.make();
        scene.setPass(1, pass);
        // Gives back the reference from creation; the scene holds its own and uses the pass in the
        // render below.
        pass->release();
        queueModels(scene, &state, models, drawn);
        // A sprite and a particle entry are never model entries.
        scene.addRenderEntry(reinterpret_cast<Zelta::ISprite3D*>(0x20), &state, nullptr, nullptr, nullptr,
                             [&drawn](CScene&) { drawn.push_back("sprite"); }, nullptr);
        scene.render(nullptr);
        EXPECT_EQ(drawn, c.drawn);
        // Comparing exact counts also catches a model that was counted twice.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(scene.materialCount(k), c.counted[k]) << k;
    }
}

// Puts a sprite, a particle and a model in the same queue and expects each pass to pick just its
// own kind.
TEST(ScenePasses, SpriteAndParticlePassesDrawTheirOwnEntriesWithoutSceneConstants)
{
    for (bool sprites : {true, false}) {
        SceneGraphics graphics;
        CScene scene(&graphics);
        // This state writes to the graphics log, because the last check counts its
        // ApplyConstantBufferSet lines.
        FakeDeviceState state(&graphics.log, "s");
        // The casts give both branches the common base type, which the conditional operator needs.
        CScene::CPass* pass = sprites ? static_cast<CScene::CPass*>(new Ostrel::CPass_Sprite3D())
                                      : static_cast<CScene::CPass*>(new Ostrel::CPass_Particle());
        scene.setPass(1, pass);
        pass->release();
        Log drawn;
        scene.addRenderEntry(reinterpret_cast<Zelta::ISprite3D*>(0x20), &state, nullptr, nullptr, nullptr,
                             [&drawn](CScene&) { drawn.push_back("sprite"); }, nullptr);
        scene.addRenderEntry(reinterpret_cast<Zelta::IParticle3D*>(0x30), &state, nullptr, nullptr, nullptr,
                             [&drawn](CScene&) { drawn.push_back("particle"); }, nullptr);
        std::vector<Model> models = {{"model", flags({&F::forward})}};
        queueModels(scene, &state, models, drawn);
        scene.render(nullptr);
        EXPECT_EQ(drawn, Log{sprites ? "sprite" : "particle"});
        EXPECT_EQ(std::count(graphics.log.begin(), graphics.log.end(), "s.ApplyConstantBufferSet"), 0);
    }
}

// The single caster should be drawn as many times as there are cascades in use: three times for
// three, and not at all for zero even though its flag admits it.
TEST(ScenePasses, TheDropShadowMapPassDrawsOncePerUsedCascade)
{
    for (int cascades : {0, 2, 3}) {
        SCOPED_TRACE(cascades);
        SceneGraphics graphics;
        CScene scene(&graphics);
        scene.initialize(0, 0, 64, 64);
        // The scene's camera exists only after initialize, so it is fetched here and not earlier.
        FakeCamera& camera = *graphics.cameras[0];
        // The view is straight down, so the up vector points along z; an up vector along y would
        // be parallel to the view direction and leave the view undefined.
        const Zelta::Vector3D eye(0, 1000, 0), target(0, 0, 0), up(0, 0, 1);
        camera.SetLookAtVectors(&eye, &target, &up);
        camera.SetPerspectiveAspect(1.0f, 1.0f, 10.0f, 800.0f);
        // Needed after both setters, since the view and the combined matrix are built here.
        camera.Update();
        scene.dropShadow().setShadowMapSize(256, 256, cascades);
        scene.dropShadow().setLight(Zelta::Vector3D(0, 500, 0), target);
        Ostrel::CParallelLightShadow::SShape ground;
        // Large enough to surround the camera 1000 units up and its whole depth range of 10 to
        // 800, so no cascade is left without anything to shadow.
        ground.radius = 5000.0f;
        scene.dropShadow().addCaster(ground, camera.view, 1, 1, 0);
        scene.updateShadows();
        // Guards the setup: if fewer cascades were in use, the draw count below would fail for a
        // reason that has nothing to do with the pass.
        ASSERT_EQ(scene.dropShadow().getUsedCascadeCount(), cascades);

        auto* pass = new Ostrel::CPass_DropShadowMap();
        scene.setPass(1, pass);
        pass->release();
        std::vector<Model> models = {{"caster", flags({&F::dropShadowCaster})}};
        FakeDeviceState state(nullptr, "s");
        Log drawn;
        queueModels(scene, &state, models, drawn);
        scene.render(nullptr);
        EXPECT_EQ(drawn.size(), static_cast<size_t>(cascades));
    }
}

// Checks the constants of two filters by their properties rather than value by value.
TEST(ScenePasses, ShadowBlurWeightsAndTheScatteringKernelAreNormalisedHalves)
{
    float sum = 0.0f;
    for (float w : Ostrel::shadowBlurWeights()) sum += w;
    // One side sums to 0.5, so using the weights on both sides gives 1 and keeps the brightness.
    EXPECT_NEAR(sum, 0.5f, 1e-6f);
    const auto kernel = Ostrel::subsurfaceKernel();
    EXPECT_FLOAT_EQ(kernel[0][3], 0.0f);  // the centre first
    EXPECT_FLOAT_EQ(kernel[1][3], -3.0f);  // then the samples before it
    // Works out as 27 / 9 = 3, the mirror of the first offset of -3, so the kernel spans the same
    // distance on both sides.
    EXPECT_FLOAT_EQ(kernel[24][3], 3.0f * 3.0f * 3.0f / 9.0f);
    // The outermost samples have one neighbour only.
    EXPECT_FLOAT_EQ(kernel[1][0], std::fabs(kernel[1][3] - kernel[2][3]) * 0.5f);
}

// A chain that lacks one of its shaders must report failure and stay silent when rendered, even if
// its other effects could be made.
TEST(ScenePasses, AnEffectChainWithoutItsEffectsDrawsNothing)
{
    SceneGraphics graphics;
    graphics.refusedEffects.insert("shader/PostEffect/psGaussianBlur_Y.cso");
    CScene scene(&graphics);
    auto* blur = new Ostrel::CScenePass_BlurMSM();
    const int rect[4] = {0, 0, 32, 32};
    EXPECT_EQ(blur->setup(scene, rect, nullptr), -1);
    // The pass is installed although its setup failed, to show that rendering it is harmless and
    // not merely avoided.
    scene.setPass(1, blur);
    blur->release();
    FakeDeviceState state(nullptr, "s");
    scene.addRenderEntry(reinterpret_cast<Zelta::ISprite3D*>(0x20), &state, nullptr, nullptr, nullptr, nullptr,
                         nullptr);
    scene.render(nullptr);
    // Matches the ending that effects log when they draw. DrawTextureToTarget lines do not match,
    // as the search is case-sensitive and begins with a space.
    for (const std::string& line : graphics.log) EXPECT_EQ(line.find(" draw"), std::string::npos) << line;
}

// The pipeline over the fake engine's application, whose keyboard the test
// holds keys on.
struct DefaultPipeline : AppFixture {
    void SetUp() override
    {
        AppFixture::SetUp();
        // The switch is static and shared by all scenes, so TearDown sets it back to 0 to keep it
        // from leaking into later tests.
        CScene::defaultPipelineSwitch = 1;
    }
    void TearDown() override
    {
        CScene::defaultPipelineSwitch = 0;
        AppFixture::TearDown();
    }
    std::vector<int> priorities(CScene& scene)
    {
        std::vector<int> out;
        for (auto& [p, pass] : scene.passes()) out.push_back(p);
        return out;
    }
    // The effect files drawn in a frame, in order.
    Log frame(SceneGraphics& graphics, CScene& scene, int materialKind)
    {
        // Drops the lines from building the pipeline and from earlier frames, so the result covers
        // this frame alone.
        graphics.log.clear();
        // With both flags the model is admitted by the geometry-buffer pass as well as the forward
        // pass, and so its material kind is counted.
        std::vector<Model> models = {{"model", flags({&F::forward, &F::geometryBuffer}, materialKind)}};
        FakeDeviceState state(nullptr, "s");
        Log drawn;
        queueModels(scene, &state, models, drawn);
        scene.render(nullptr);
        Log effects;
        // Keeps lines like "shader/Scene/psLine.cso draw" and skips " prepare" ones. The size test
        // comes first because the subtraction would wrap around on a shorter line.
        for (const std::string& line : graphics.log)
            if (line.size() > 5 && line.compare(line.size() - 5, 5, " draw") == 0) effects.push_back(line);
        return effects;
    }
};

// Checks the passes and targets by the names the fake device gives them. The inner block ends the
// scene's life early, so the counts after it show whether everything was released.
TEST_F(DefaultPipeline, BuildsSixteenPassesWithTheirTargets)
{
    SceneGraphics graphics;
    {
        CScene scene(&graphics);
        scene.initialize(0, 0, 320, 240);
        scene.buildDefaultPipeline();
        EXPECT_TRUE(scene.isPipelineBuilt());
        EXPECT_EQ(priorities(scene), (std::vector<int>{0, 0x2000, 0x3000, 0x3001, 0x3100, 0x3200, 0x3300, 0x3400, 0x4000,
                                                       0x5F00, 0x6000, 0x7000, 0x8000, 0x9000, 0xB001, 0xB002}));
        EXPECT_EQ(graphics.nameOf(scene.getRenderTarget(1)), "rt320x240f6");
        EXPECT_EQ(graphics.nameOf(scene.getRenderTarget(2)), "rt320x240f4");
        EXPECT_EQ(graphics.nameOf(scene.getRenderTarget(8)), "rt320x240f4");
        EXPECT_EQ(graphics.nameOf(scene.getRenderTarget(9)), "rt512x512f6");
        // Each cascade pairs a colour target from 10 to 13 with a depth target from 1 to 4.
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(graphics.nameOf(scene.getRenderTarget(10 + i)), "rt1024x1024f2");
            EXPECT_EQ(graphics.nameOf(scene.getDepthTarget(1 + i)), "depth1024x1024");
        }
        EXPECT_EQ(graphics.nameOf(scene.getDepthTarget(0)), "depth320x240");
        EXPECT_EQ(graphics.nameOf(scene.colorTarget()), "rt320x240f2");
        ASSERT_EQ(graphics.sets.size(), 1u);
        ASSERT_NE(graphics.sets[0]->vsBuffer(1), nullptr);
        // 1024 bytes are 64 registers of 16 bytes; the view-projection takes registers 0 to 3 and
        // the four cascade matrices 4 to 19.
        EXPECT_EQ(graphics.sets[0]->vsBuffer(1)->bytes.size(), 1024u);
        EXPECT_EQ(scene.dropShadow().getCascadeCount(), 4);
        EXPECT_EQ(scene.selfShadow().getMapWidth(), 512);
    }
    // Every target, set, camera and effect was given back with the scene.
    for (FakeTexture* t : graphics.made) EXPECT_EQ(t->refs, 0) << graphics.nameOf(t);
    // The released effects can still be read because the graphics object, which outlives the
    // scene, deletes them.
    for (FakeEffect* e : graphics.effects) EXPECT_EQ(e->refs, 0) << e->file;
    EXPECT_EQ(graphics.sets[0]->refs, 0);
}

TEST_F(DefaultPipeline, AnEffectWhoseShaderIsMissingLeavesItsPriorityFree)
{
    SceneGraphics graphics;
    // Has to be refused before the pipeline is built, since that is when the effects are created.
    graphics.refusedEffects.insert("shader/Scene/psLine.cso");
    CScene scene(&graphics);
    scene.initialize(0, 0, 64, 64);
    scene.buildDefaultPipeline();
    const std::vector<int> built = priorities(scene);
    EXPECT_EQ(std::count(built.begin(), built.end(), 0x9000), 0);
    // One pass fewer than the full sixteen: the missing shader costs its own pass and leaves the
    // others in place.
    EXPECT_EQ(built.size(), 15u);
}

// Renders four frames with one scene, so the order of the cases matters: the last one shows that
// neither the line effect nor the space key's choice carries over from the frame before.
TEST_F(DefaultPipeline, TheLineEffectAndTheFinalCopyFollowTheFrame)
{
    SceneGraphics graphics;
    CScene scene(&graphics);
    scene.initialize(0, 0, 64, 64);
    scene.buildDefaultPipeline();
    const std::string line = "shader/Scene/psLine.cso draw", fxaa = "shader/Scene/psFXAA.cso draw",
                      copy = "shader/PostEffect/psSimple.cso draw";
    // Kind 4 turns on the line effect, and the space key swaps the edge-smoothing copy for the
    // plain one; the third case shows that the two work independently.
    const struct {
        const char* name;
        int kind;
        bool space;
        bool drawsLine;
        const std::string* finalCopy;
    } cases[] = {
        {"plain material", 1, false, false, &fxaa},
        {"line material", 4, false, true, &fxaa},
        {"space held", 4, true, true, &copy},
        {"space released again", 1, false, false, &fxaa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.space)
            core.input.keyboard.down.insert(57);
        else
            core.input.keyboard.down.clear();
        const Log effects = frame(graphics, scene, c.kind);
        EXPECT_EQ(std::count(effects.begin(), effects.end(), line), c.drawsLine ? 1 : 0);
        // Stops the test here if nothing was drawn, because calling back() on an empty list is
        // undefined.
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(effects.back(), *c.finalCopy);
        // The copy that was not chosen must be absent, so the frame is not copied twice with
        // different shaders.
        EXPECT_EQ(std::count(effects.begin(), effects.end(), c.finalCopy == &fxaa ? copy : fxaa), 0);
    }
}

// Reads back the bytes the frame wrote: matrices from vertex-shader buffer 1 and the cascade count
// from pixel-shader buffer 1.
TEST_F(DefaultPipeline, TheFrameUploadsTheViewProjectionAndTheCascades)
{
    SceneGraphics graphics;
    CScene scene(&graphics);
    scene.initialize(0, 0, 64, 64);
    scene.buildDefaultPipeline();
    // A scene script object adds the pixel-shader buffer that takes the
    // cascade count.
    scene.constantBufferSet()->CreatePSBuffer(1, 2048);
    scene.dropShadow().setLight(Zelta::Vector3D(0, 0, -500), Zelta::Vector3D(0, 0, 0));
    Ostrel::CParallelLightShadow::SShape ground;
    ground.radius = 5000.0f;
    scene.dropShadow().addCaster(ground, *scene.getCamera()->GetViewMatrix(), 1, 1, 0);
    // Fits the cascades to the caster and the light; the frame below uploads the matrices found
    // here.
    scene.updateShadows();
    const int used = scene.dropShadow().getUsedCascadeCount();
    ASSERT_GT(used, 0);
    frame(graphics, scene, 1);

    FakeConstantBufferSet& set = *graphics.sets[0];
    Zelta::Matrix4x4 expected = *scene.getCamera()->GetViewMatrix() * *scene.getCamera()->GetProjectionMatrix();
    // Matrices are uploaded transposed, so the expected one is transposed before the elements are
    // compared.
    expected.Transpose();
    const auto uploaded = set.vsBuffer(1)->read<Zelta::Matrix4x4>(0);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(uploaded.m[r][k], expected.m[r][k]);
    Zelta::Matrix4x4 first = scene.dropShadow().getCascadeMatrices()[0];
    first.Transpose();
    // Cascade 0 follows the view-projection at register 4, which is byte 64. One element is enough
    // to show that the right matrix sits there.
    EXPECT_FLOAT_EQ(set.vsBuffer(1)->read<Zelta::Matrix4x4>(4).m[0][0], first.m[0][0]);
    // Slots past the used cascades hold identities.
    if (used < 4) {
        // The fourth cascade starts at register 4 + 4 * 3 = 16, byte 256. It is checked only when
        // fewer than four cascades are in use, as it otherwise holds a real matrix.
        EXPECT_EQ(set.vsBuffer(1)->read<Zelta::Matrix4x4>(4 + 4 * 3).IsIdentity(), 1);
    }
    // The count is stored as an integer, not a float, in the first value of register 5, at byte
    // 80.
    EXPECT_EQ(set.psBuffer(1)->read<int32_t>(5), used);
}

}  // namespace
