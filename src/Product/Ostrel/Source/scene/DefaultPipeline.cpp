// The standard pipeline of a scene: sixteen passes over a geometry buffer,
// a self-shadow map, up to four drop-shadow cascades, an accumulation
// target and the scene colour target, ending in a full-screen copy into
// the current target (anti-aliased unless the space key is held).

#include "Zelta/CustomEffect.h"
#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Input.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "scene/Scene.h"
#include "scene/ScenePasses.h"

namespace Ostrel {

namespace {

// Builds the whole pass list of a scene in one call. The targets are created first, then the
// passes go in at rising priorities, so that a pass finds what earlier ones drew: cleared targets,
// geometry buffer, shadow maps, accumulation, scene colour, full-screen effects. Last, the targets
// are entered under numeric ids and the local references are dropped, which must come after the
// scene and its passes have been given them. The space key is read by hooks of the two final
// passes, not at build time.
constexpr int kSpaceKey = 57;

// Gives 0 when there are no services or no keyboard, so the anti-aliased copy is then used.
int spaceHeld()
{
    Zelta::IKeyboard* keyboard = appServices() ? appServices()->inputDevices(true).keyboard : nullptr;
    return keyboard ? keyboard->IsKeyDown(kSpaceKey, 0) : 0;
}

// Puts a pass into the scene at a priority; the scene keeps the reference.
template <class Pass>
Pass* place(CScene& scene, int priority, Pass* pass)
{
    scene.setPass(priority, pass);
    // Drops the reference that came with new; the returned pointer is borrowed and stays valid
    // only while the scene holds the pass.
    pass->release();
    return pass;
}

void setEffectTextures(Zelta::ICustomEffect* effect, std::initializer_list<Zelta::ITexture*> textures)
{
    int index = 0;
    for (Zelta::ITexture* texture : textures) effect->SetTexture(index++, texture);
}

}  // namespace

// May run again: the old passes, colour target and constant set are dropped before new ones are
// made. With the switch off or no graphics device it returns at once and leaves the previous
// passes and m_pipelineBuilt as they were.
void CScene::buildDefaultPipeline()
{
    if (!defaultPipelineSwitch || !m_graphics) return;
    Zelta::IGraphics* g = m_graphics;
    const int w = m_viewport[2], h = m_viewport[3];
    const int rect[4] = {0, 0, w, h};
    clearPasses();

    // Targets. The scene keeps its own reference of each; the local ones go
    // at the end.
    Zelta::ReleaseAndForget(m_colorTarget);
    // The creation reference stays in the member, so this target is left out of the release list
    // at the end.
    m_colorTarget = g->CreateRenderTarget(w, h, 2, 0, 0, 0);
    Zelta::ITexture* depth = g->CreateDepthTexture(w, h, 0);
    const int gFormats[6] = {2, 6, 4, 2, 2, 2};
    Zelta::ITexture* gBuffer[6];
    for (int i = 0; i < 6; ++i) gBuffer[i] = g->CreateRenderTarget(w, h, gFormats[i], 0, 0, 0);

    m_selfShadow.setShadowMapSize(512, 512, 0);
    Zelta::ITexture* selfDepth = g->CreateDepthTexture(512, 512, 0);
    Zelta::ITexture* selfMap = g->CreateRenderTarget(512, 512, 6, 0, 0, 0);

    m_dropShadow.setShadowMapSize(1024, 1024, 4);
    std::vector<Zelta::ITexture*> cascadeDepths, cascadeMaps;
    // Cascades count from 1 because depth id 0 is the main depth and render ids up to 9 belong to
    // other targets: cascade 1 gets depth id 1 and render id 10, cascade 4 gets 4 and 13. The size
    // list counts from 0, hence i - 1.
    for (int i = 1; i <= m_dropShadow.getCascadeCount(); ++i) {
        const auto& size = m_dropShadow.getCascadeSizes()[static_cast<size_t>(i - 1)];
        cascadeDepths.push_back(g->CreateDepthTexture(size.width, size.height, 0));
        cascadeMaps.push_back(g->CreateRenderTarget(size.width, size.height, 2, 0, 0, 0));
        setDepthTarget(i, cascadeDepths.back());
        setRenderTarget(i + 9, cascadeMaps.back());
    }
    Zelta::ITexture* accumulation = g->CreateRenderTarget(w, h, 4, 0, 0, 0);
    Zelta::ITexture* colour = m_colorTarget;

    // Passes.
    auto* clear = new CPass_ClearTarget();
    const float black[4] = {0, 0, 0, 0}, white[4] = {1, 1, 1, 1};
    clear->addDepthClear(depth);
    clear->addDepthClear(selfDepth);
    for (Zelta::ITexture* t : cascadeDepths) clear->addDepthClear(t);
    for (Zelta::ITexture* t : gBuffer) clear->addColorClear(t, black);
    // Accumulation and the shadow maps start at 1, so a pixel that no later pass touches stays
    // white; the geometry buffer starts at 0.
    clear->addColorClear(accumulation, white);
    clear->addColorClear(selfMap, white);
    for (Zelta::ITexture* t : cascadeMaps) clear->addColorClear(t, white);
    place(*this, 0, clear);

    auto* geometry = place(*this, 0x2000, new CPass_GBuffer());
    for (Zelta::ITexture* t : gBuffer) geometry->addRenderTarget(t);
    geometry->setDepthTarget(depth);

    auto* selfMapPass = place(*this, 0x3000, new CPass_SelfShadowMap());
    selfMapPass->addRenderTarget(selfMap);
    selfMapPass->setDepthTarget(selfDepth);
    place(*this, 0x3001, new CPass_DropShadowMap());

    // The self-shadow map is both source and target here, so this pass sits after the one that
    // fills the map and before the shadow pass at 0x3200.
    auto* blur = place(*this, 0x3100, new CScenePass_BlurMSM());
    blur->addRenderTarget(selfMap);
    const int shadowRect[4] = {0, 0, 512, 512};
    blur->setup(*this, shadowRect, selfMap);

    auto* selfShadowPass = place(*this, 0x3200, new CPass_SelfShadow());
    selfShadowPass->addRenderTarget(accumulation);
    selfShadowPass->setDepthTarget(depth);
    auto* dropShadowPass = place(*this, 0x3300, new CPass_DropShadow());
    dropShadowPass->addRenderTarget(accumulation);
    dropShadowPass->setDepthTarget(depth);

    auto* occlusion = place(*this, 0x3400, new CScenePass_HBAO());
    occlusion->addRenderTarget(accumulation);
    occlusion->setDepthTarget(depth);
    occlusion->setup(*this, rect, gBuffer[1], gBuffer[2]);

    auto* forward = place(*this, 0x4000, new CPass_ForwardRendering());
    forward->addRenderTarget(colour);
    forward->setDepthTarget(depth);

    auto* scattering = place(*this, 0x5F00, new CScenePass_SSSSS());
    scattering->addRenderTarget(colour);
    scattering->setDepthTarget(depth);
    scattering->setup(*this, rect, gBuffer[0], gBuffer[2], gBuffer[5], colour);

    // Colour is added first, in the place gBuffer[0] has in the geometry pass; the other five
    // buffers keep their positions.
    auto* translucent = place(*this, 0x6000, new CPass_AlphaModel());
    translucent->addRenderTarget(colour);
    for (int i = 1; i < 6; ++i) translucent->addRenderTarget(gBuffer[i]);
    translucent->setDepthTarget(depth);

    for (auto [priority, pass] : {std::pair<int, CScene::CPass*>{0x7000, new CPass_Sprite3D()},
                                  std::pair<int, CScene::CPass*>{0x8000, new CPass_Particle()}}) {
        pass->addRenderTarget(colour);
        pass->setDepthTarget(depth);
        place(*this, priority, pass);
    }

    // Full-screen effects; one whose shader cannot be made stays out.
    auto addEffect = [&](int priority, const char* file, Zelta::ITexture* target, Zelta::ITexture* depthTarget,
                         auto configure) {
        auto* pass = new CScenePass_Effect();
        if (!pass->create(*this, file)) {
            // The pass was not placed yet, so the reference from new has to be dropped here.
            pass->release();
            return;
        }
        pass->addRenderTarget(target);
        pass->setDepthTarget(depthTarget);
        // The configure lambdas capture locals by reference, which holds because they run here,
        // before the function returns. The hooks they store run later, so those capture nothing
        // and get the scene as an argument.
        configure(*pass, pass->effect());
        place(*this, priority, pass);
    };
    addEffect(0x9000, "shader/Scene/psLine.cso", colour, depth, [&](CScenePass_Effect& pass, Zelta::ICustomEffect* e) {
        setEffectTextures(e, {gBuffer[2], gBuffer[1], gBuffer[3], gBuffer[4]});
        e->SetSampler(0, 2, 1);
        e->SetSampler(1, 1, 1);
        e->GetDeviceState()->SetBlendSeparate(1, 0, 4, 5, 0, 1, 1, 1, 1, 1, 1);
        e->GetDeviceState()->SetDepthDisabled();
        e->GetConstantBufferSet()->CreatePSBuffer(0, 128);
        // Eight neighbour offsets as x, y pairs. Even entries are divided by the width and odd
        // ones by the height: with w = 800 the first x becomes -1/800, one texel to the left.
        const float offsets[16] = {-1, -1, 0, -1, 1, -1, -1, 0, 1, 0, -1, 1, 0, 1, 1, 1};
        float scaled[16];
        for (int i = 0; i < 16; ++i) scaled[i] = offsets[i] / static_cast<float>(i % 2 == 0 ? w : h);
        e->GetConstantBufferSet()->GetPSBuffer(0)->SetData(0, 0, scaled, sizeof scaled);
        pass.enableHook = [](CScene& scene) { return scene.materialCount(4) > 0 ? 1 : 0; };
        pass.parameterHook = [](CScene& scene, Zelta::ICustomEffect* effect) {
            Zelta::ICamera* camera = scene.getCamera();
            Zelta::IConstantBuffer* buffer = effect->GetConstantBufferSet()->GetPSBuffer(0);
            if (!camera || !buffer) return;
            // Written again at each call of the hook, since the camera may have changed; without a
            // camera the buffer keeps its last value.
            const float range = *camera->GetFar() - *camera->GetNear();
            buffer->SetData(4, 0, &range, sizeof range);
        };
    });
    // This pass and the one at 0xB002 test the same key with opposite results, so one of them
    // makes the final copy.
    addEffect(0xB001, "shader/Scene/psFXAA.cso", nullptr, nullptr, [&](CScenePass_Effect& pass, Zelta::ICustomEffect* e) {
        e->SetTexture(0, colour);
        e->SetSampler(0, 2, 1);
        e->SetSampler(1, 1, 1);
        e->GetDeviceState()->SetDepthDisabled();
        e->GetDeviceState()->SetBlendDisabled(1, 1, 1, 1);
        e->GetConstantBufferSet()->CreatePSBuffer(0, 16);
        const float texel[4] = {1.0f / static_cast<float>(w), 1.0f / static_cast<float>(h), 0.0f, 1.0f};
        e->GetConstantBufferSet()->GetPSBuffer(0)->SetData(0, 0, texel, sizeof texel);
        pass.enableHook = [](CScene&) { return spaceHeld() ? 0 : 1; };
    });
    addEffect(0xB002, "shader/PostEffect/psSimple.cso", nullptr, depth,
              [&](CScenePass_Effect& pass, Zelta::ICustomEffect* e) {
                  e->SetTexture(0, colour);
                  e->SetSampler(0, 1, 1);
                  e->GetDeviceState()->SetDepthDisabled();
                  e->GetDeviceState()->SetBlendDisabled(0, 1, 1, 1);
                  pass.enableHook = [](CScene&) { return spaceHeld() ? 1 : 0; };
              });

    // The id maps; then the builder's own references go.
    setDepthTarget(0, depth);
    for (int i = 0; i < 6; ++i) setRenderTarget(i, gBuffer[i]);
    setRenderTarget(8, accumulation);
    setRenderTarget(9, selfMap);
    std::vector<Zelta::ITexture*> made = {depth, selfDepth, selfMap, accumulation};
    made.insert(made.end(), std::begin(gBuffer), std::end(gBuffer));
    made.insert(made.end(), cascadeDepths.begin(), cascadeDepths.end());
    made.insert(made.end(), cascadeMaps.begin(), cascadeMaps.end());
    // A target that could not be created is null in this list and is skipped.
    for (Zelta::ITexture* t : made)
        if (t) t->Release();

    Zelta::ReleaseAndForget(m_constants);
    m_constants = g->CreateConstantBufferSet();
    if (m_constants) m_constants->CreateVSBuffer(1, 1024);
    m_pipelineBuilt = 1;
}

}  // namespace Ostrel
