/*
 * Draws the steps of a scene frame: it clears targets, draws the scene entries that suit each
 * pass, and runs chains of full-screen effects. Model passes share one loop over the entries and
 * differ in the filter and two flags given to their base. Effect chains work in two phases: setup
 * fills the effect and temporary lists in a fixed order and loads the fixed constants, then render
 * draws by position in those lists, with camera constants written by bindTargets where needed. A
 * failed effect keeps its slot as null, so positions hold and the chain draws nothing.
 */
#include "scene/ScenePasses.h"

#include <cmath>

#include "Zelta/CustomEffect.h"
#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"

namespace Ostrel {

namespace {

using Flags = CScene::SPassFlags;

bool inGeometryBuffer(const Flags& f) { return !f.hidden && f.geometryBuffer; }
// The two shadow-map filters ignore the hidden flag, so a hidden model can still cast a shadow,
// whereas the geometry, receiver and forward filters all reject it.
bool inSelfShadowMap(const Flags& f) { return !f.outsideSelfShadow && f.selfShadowCaster; }
bool inDropShadowMap(const Flags& f) { return !f.outsideDropShadow && f.dropShadowCaster; }
bool receivesSelfShadow(const Flags& f) { return !f.hidden && f.selfShadowReceiver; }
bool receivesDropShadow(const Flags& f) { return !f.hidden && f.dropShadowReceiver; }
// Forward models are split by blendMode alone, so a visible one passes exactly one of isForward
// and isTranslucent and is not drawn by both passes.
bool isForward(const Flags& f) { return f.forward && !f.hidden && !f.blendMode; }
bool isTranslucent(const Flags& f) { return f.forward && !f.hidden && f.blendMode; }

// Yields null for a null effect, a missing buffer set or a missing buffer 0, which lets
// writeRegisters accept the null slots of a chain.
Zelta::IConstantBuffer* effectBuffer(Zelta::ICustomEffect* effect)
{
    Zelta::IConstantBufferSet* set = effect ? effect->GetConstantBufferSet() : nullptr;
    return set ? set->GetPSBuffer(0) : nullptr;
}

// The register counts in steps of 16 bytes, four floats each, so a 4x4 matrix written at 0 fills 0
// to 3 and the next free one is 4. Without a buffer the data is dropped silently.
void writeRegisters(Zelta::ICustomEffect* effect, int reg, const void* data, int bytes)
{
    if (Zelta::IConstantBuffer* buffer = effectBuffer(effect)) buffer->SetData(reg, 0, data, bytes);
}

// Sampler 0 linear, sampler 1 point (when asked), both clamped; depth off.
void commonSetup(Zelta::ICustomEffect* effect, bool pointSampler, int bufferBytes)
{
    effect->SetSampler(0, 2, 1);
    if (pointSampler) effect->SetSampler(1, 1, 1);
    if (Zelta::IDeviceState* state = effect->GetDeviceState()) state->SetDepthDisabled();
    // The buffer has to exist before the first writeRegisters call on this effect, as a write that
    // finds none is lost. bufferBytes must cover the highest register the pass writes.
    if (Zelta::IConstantBufferSet* set = effect->GetConstantBufferSet()) set->CreatePSBuffer(0, bufferBytes);
}

// The depth-stencil state the occlusion effects share: no depth, stencil
// test against reference 0 with nothing written.
void occlusionDepthStencil(Zelta::ICustomEffect* effect)
{
    // Callers run this after commonSetup, so these depth and stencil settings are the last ones
    // applied to the effect.
    Zelta::IDeviceState* state = effect->GetDeviceState();
    if (!state) return;
    state->SetDepthStencil(0, 0, 7, 1, 255, 0, 5, 0, 0);
    state->SetStencilRef(0);
}

}  // namespace

// Samples a Gaussian at the odd distances 1, 3, 5 up to 15, one side of a symmetric blur. The raw
// values run from exp(-0.02) = 0.980 down to exp(-4.5) = 0.011.
std::array<float, 8> shadowBlurWeights()
{
    std::array<float, 8> w{};
    float sum = 0.0f;
    for (int k = 0; k < 8; ++k) {
        const float t = static_cast<float>(2 * k + 1);
        w[k] = std::exp(-0.02f * t * t);
        sum += w[k];
    }
    // Dividing by twice the sum makes the eight weights add up to 0.5, so that using each one on
    // both sides gives a total of 1. The raw sum is about 3.129, which makes the first weight
    // about 0.157.
    for (float& v : w) v /= 2.0f * sum;
    return w;
}

std::array<std::array<float, 4>, 25> subsurfaceKernel()
{
    float offsets[25];
    for (int i = 0; i < 25; ++i) {
        // o runs evenly from -3 to 3 and is 0 at i = 12. Squaring it while keeping the sign crowds
        // the samples round the centre: i = 13 gives 0.0625 / 3 = 0.021, while i = 23 gives 2.521
        // and i = 24 gives 3.
        const float o = 0.25f * static_cast<float>(i) - 3.0f;
        offsets[i] = (o < 0.0f ? -1.0f : 1.0f) * 3.0f * o * o / 9.0f;
    }
    std::array<std::array<float, 4>, 25> samples{};
    for (int i = 0; i < 25; ++i) {
        // Each weight is half the distance to the neighbours on both sides, the width of the span
        // the sample stands for. The end samples have one neighbour: sample 0 gets (3 - 2.521) / 2
        // = 0.24, the centre 0.021. Together the weights make up the whole span of 6.
        float w = 0.0f;
        if (i > 0) w += std::fabs(offsets[i] - offsets[i - 1]);
        if (i < 24) w += std::fabs(offsets[i] - offsets[i + 1]);
        w *= 0.5f;
        samples[i] = {w, w, w, offsets[i]};
    }
    // The centre sample first; the ones before it move up by one.
    const std::array<float, 4> centre = samples[12];
    // Runs downwards so that each sample is read before it is overwritten. Old samples 0 to 11
    // land in 1 to 12, and 13 to 24 stay where they are.
    for (int i = 12; i > 0; --i) samples[i] = samples[i - 1];
    samples[0] = centre;
    return samples;
}

// ---------------------------------------------------------------- clear

CPass_ClearTarget::~CPass_ClearTarget()
{
    // Gives back the references taken in addColorClear and addDepthClear, one for each stored
    // texture, so a texture added twice is released twice.
    for (auto& [texture, colour] : m_colorClears)
        if (texture) texture->Release();
    for (Zelta::ITexture* texture : m_depthClears)
        if (texture) texture->Release();
}

void CPass_ClearTarget::addColorClear(Zelta::ITexture* texture, const float colour[4])
{
    // The pass holds its own reference, so the caller may release the texture before the pass
    // runs. A null texture is stored too and skipped by render and the destructor.
    if (texture) texture->AddRef();
    m_colorClears.push_back({texture, {colour[0], colour[1], colour[2], colour[3]}});
}

void CPass_ClearTarget::addDepthClear(Zelta::ITexture* texture)
{
    if (texture) texture->AddRef();
    m_depthClears.push_back(texture);
}

int CPass_ClearTarget::render(CScene& scene)
{
    Zelta::IGraphics* graphics = scene.graphics();
    if (!graphics) return -1;
    for (Zelta::ITexture* texture : m_depthClears)
        if (texture) graphics->ClearDepthStencil(texture);
    for (auto& [texture, colour] : m_colorClears)
        if (texture) graphics->ClearRenderTarget(texture, colour.data());
    return 0;
}

// ---------------------------------------------------------------- models

void CModelPass::drawModels(CScene& scene)
{
    // Entries without a mesh or flags are passed over before the filter runs, since the filter
    // reads the flags through a reference.
    for (CScene::SRenderEntry& entry : scene.entries()) {
        if (!entry.mesh || !entry.flags || !m_filter(*entry.flags)) continue;
        // drawEntry stands first in the condition so that it runs for passes that count nothing
        // too. A material is counted only when its entry was really drawn.
        if (scene.drawEntry(entry, m_sceneConstants) && m_countsMaterials) scene.countMaterial(entry.flags->materialKind);
    }
}

int CModelPass::render(CScene& scene)
{
    drawModels(scene);
    return 0;
}

// The two flags after the filter say whether entries are drawn with the scene constants and
// whether their materials are counted. Shadow passes do not count, so a model that also casts or
// receives shadows is not counted again there.
CPass_GBuffer::CPass_GBuffer() : CModelPass(&inGeometryBuffer, false, true) {}
CPass_SelfShadowMap::CPass_SelfShadowMap() : CModelPass(&inSelfShadowMap, true, false) {}
CPass_DropShadowMap::CPass_DropShadowMap() : CModelPass(&inDropShadowMap, true, false) {}
CPass_SelfShadow::CPass_SelfShadow() : CModelPass(&receivesSelfShadow, true, false) {}
CPass_DropShadow::CPass_DropShadow() : CModelPass(&receivesDropShadow, true, false) {}
CPass_ForwardRendering::CPass_ForwardRendering() : CModelPass(&isForward, true, true) {}
CPass_AlphaModel::CPass_AlphaModel() : CModelPass(&isTranslucent, true, true) {}

// Binds targets inside the loop, because each cascade needs its own pair; with three cascades in
// use the depth ids are 1 to 3 and the render-target ids 10 to 12. The last pair is still bound on
// return.
int CPass_DropShadowMap::render(CScene& scene)
{
    Zelta::IGraphics* graphics = scene.graphics();
    if (!graphics) return -1;
    Zelta::IConstantBufferSet* constants = scene.constantBufferSet();
    for (int i = 0; i < scene.dropShadow().getUsedCascadeCount(); ++i) {
        graphics->SetDepthStencilTarget(scene.getDepthTarget(i + 1));
        Zelta::ITexture* target = scene.getRenderTarget(i + 10);
        graphics->SetRenderTargets(&target, 1);
        if (constants) {
            if (Zelta::IConstantBuffer* vs = constants->GetVSBuffer(1)) {
                // The vertex shader picks its cascade by this index, sent as a 32-bit integer and
                // not as a float. UpdateAll has to follow the write and precede drawModels, or the
                // models would be drawn with the previous cascade's index.
                const int32_t cascade = i;
                vs->SetData(20, 0, &cascade, sizeof cascade);
            }
            constants->UpdateAll();
        }
        drawModels(scene);
    }
    return 0;
}

// ---------------------------------------------------------------- sprites, particles

int CPass_Sprite3D::render(CScene& scene)
{
    // An entry qualifies through its sprite or either spare object, and is handed to drawEntry
    // once however many of them it has.
    for (CScene::SRenderEntry& entry : scene.entries())
        if (entry.sprite || entry.spareObjects[0] || entry.spareObjects[1]) scene.drawEntry(entry, false);
    return 0;
}

int CPass_Particle::render(CScene& scene)
{
    for (CScene::SRenderEntry& entry : scene.entries())
        if (entry.particle) scene.drawEntry(entry, false);
    return 0;
}

// ---------------------------------------------------------------- effect chains

CEffectChainPass::~CEffectChainPass()
{
    for (Zelta::ICustomEffect* effect : m_effects)
        if (effect) effect->Release();
    for (Zelta::ITexture* texture : m_temporaries)
        if (texture) texture->Release();
}

bool CEffectChainPass::ready(CScene& scene)
{
    // The hook is asked first and returning 0 switches the pass off for this frame; an unset hook
    // means enabled. One null effect is enough to stop the whole chain, since a later step would
    // read a target nobody had filled.
    if (enableHook && enableHook(scene) == 0) return false;
    if (m_effects.empty() || !scene.graphics()) return false;
    for (Zelta::ICustomEffect* effect : m_effects)
        if (!effect) return false;
    return true;
}

void CEffectChainPass::drawInto(CScene& scene, Zelta::ITexture* target, Zelta::ICustomEffect* effect)
{
    scene.graphics()->SetRenderTargets(&target, 1);
    effect->Reserved();
    effect->DrawFullTarget();
}

void CEffectChainPass::drawIntoOwnTargets(CScene& scene, Zelta::ICustomEffect* effect)
{
    bindResolvedTargets(scene);
    effect->Reserved();
    effect->DrawFullTarget();
}

Zelta::ICustomEffect* CEffectChainPass::makeEffect(CScene& scene, const char* file)
{
    Zelta::ICustomEffect* effect = scene.graphics() ? scene.graphics()->CreateCustomEffect(file) : nullptr;
    // A failed creation is stored as null as well, so that the second effect is always at index 1
    // and ready can detect the gap. The list owns the reference, and the returned pointer is only
    // for configuring the effect.
    m_effects.push_back(effect);
    return effect;
}

Zelta::ITexture* CEffectChainPass::temporaryTarget(CScene& scene, unsigned index, int width, int height, int format)
{
    Zelta::IGraphics* graphics = scene.graphics();
    Zelta::ITexture* texture =
        graphics ? graphics->GetTemporaryRenderTarget(index, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                                     format, 0, 0, 0)
                 : nullptr;
    m_temporaries.push_back(texture);
    return texture;
}

int CTwoStepBlurPass::render(CScene& scene)
{
    // The counts are checked before ready, so the hook is not called for a chain that was never
    // set up. Running setup twice would leave four effects here and the pass would stop drawing.
    if (m_effects.size() != 2 || m_temporaries.empty() || !ready(scene)) return 0;
    drawInto(scene, m_temporaries[0], m_effects[0]);
    drawIntoOwnTargets(scene, m_effects[1]);
    return 0;
}

// Builds a separable blur: the first effect reads the source and works along x, the second reads
// the temporary and works along y. If one effect fails the other is still made, but the result
// stays -1.
int CScenePass_BlurMSM::setup(CScene& scene, const int rect[4], Zelta::ITexture* source)
{
    const int width = rect[2], height = rect[3];
    const std::array<float, 8> weights = shadowBlurWeights();
    Zelta::ITexture* temporary = temporaryTarget(scene, 0, width, height, 6);
    const char* files[2] = {"shader/PostEffect/psGaussianBlur_X.cso", "shader/PostEffect/psGaussianBlur_Y.cso"};
    int result = 0;
    for (int pass = 0; pass < 2; ++pass) {
        Zelta::ICustomEffect* effect = makeEffect(scene, files[pass]);
        if (!effect) {
            result = -1;
            continue;
        }
        effect->SetTexture(0, pass == 0 ? source : temporary);
        commonSetup(effect, false, 256);
        if (Zelta::IDeviceState* state = effect->GetDeviceState()) state->SetBlendDisabled(1, 1, 1, 1);
        writeRegisters(effect, 0, weights.data(), sizeof weights);
        float near[16], far[16];
        const float size = static_cast<float>(pass == 0 ? width : height);
        for (int k = 0; k < 8; ++k) {
            // Offsets are in texels divided by the size along the blur direction. Over k, a goes
            // from 0 to -5.6 texels and b from 6.4 down to 0.8, always 6.4 apart. At k = 3 and a
            // width of 1024, a is -2.4 / 1024 = -0.0023 and b is 4 / 1024 = 0.0039.
            const float a = -0.8f * static_cast<float>(k) / size;
            const float b = (6.4f - 0.8f * static_cast<float>(k)) / size;
            near[k * 2] = pass == 0 ? a : 0.0f;
            near[k * 2 + 1] = pass == 0 ? 0.0f : a;
            far[k * 2] = pass == 0 ? b : 0.0f;
            far[k * 2 + 1] = pass == 0 ? 0.0f : b;
        }
        // Eight offset pairs fill four registers, so near takes 6 to 9 and far 10 to 13; the
        // weights above take 0 and 1.
        writeRegisters(effect, 6, near, sizeof near);
        writeRegisters(effect, 10, far, sizeof far);
    }
    return result;
}

int CScenePass_SSSSS::setup(CScene& scene, const int rect[4], Zelta::ITexture* a, Zelta::ITexture* b,
                            Zelta::ITexture* c, Zelta::ITexture* d)
{
    const auto kernel = subsurfaceKernel();
    Zelta::ITexture* temporary = temporaryTarget(scene, 0, rect[2], rect[3], 2);
    int result = 0;
    // Both passes use the same shader. They differ in the texture in slot 3, the blend call and
    // the direction that bindTargets writes to register 0.
    for (int pass = 0; pass < 2; ++pass) {
        Zelta::ICustomEffect* effect = makeEffect(scene, "shader/Scene/psBlurSSSBuffer.cso");
        if (!effect) {
            result = -1;
            continue;
        }
        effect->SetTexture(0, a);
        effect->SetTexture(1, b);
        effect->SetTexture(2, c);
        effect->SetTexture(3, pass == 0 ? d : temporary);
        // 432 bytes are exactly 27 registers: two for the direction and depth constants from
        // bindTargets, then 25 for the kernel from register 2 on.
        commonSetup(effect, true, 432);
        if (Zelta::IDeviceState* state = effect->GetDeviceState()) state->SetBlendDisabled(pass == 0 ? 1 : 0, 1, 1, 1);
        writeRegisters(effect, 2, kernel.data(), sizeof kernel);
    }
    return result;
}

int CScenePass_SSSSS::bindTargets(CScene& scene)
{
    Zelta::ICamera* camera = scene.getCamera();
    // Without a camera the constants keep the values of the last successful call.
    if (!camera || m_effects.size() != 2) return 0;
    const float nearZ = *camera->GetNear(), farZ = *camera->GetFar(), fov = camera->GetFovDegrees();
    const float depth[4] = {nearZ, farZ, farZ - nearZ, 0.0f};
    const float width = static_cast<float>(scene.viewport()[2]), height = static_cast<float>(scene.viewport()[3]);
    // The horizontal step is scaled by the aspect ratio so that both directions cover the same
    // distance in pixels. At 1920 by 1080 it is 0.5625, and 0.5625 of the width is 1080 pixels,
    // the same as 1 of the height.
    const float across[4] = {height / width, 0.0f, 0.0f, fov};
    const float down[4] = {0.0f, 1.0f, 0.0f, fov};
    for (int pass = 0; pass < 2; ++pass) {
        writeRegisters(m_effects[pass], 1, depth, sizeof depth);
        writeRegisters(m_effects[pass], 0, pass == 0 ? across : down, sizeof across);
    }
    return 0;
}

// Makes three effects in the order render needs: occlusion, blur along x, blur along y. The
// occlusion result goes to the first temporary, the x blur reads that and fills the second, and
// the y blur reads the second.
int CScenePass_HBAO::setup(CScene& scene, const int rect[4], Zelta::ITexture* a, Zelta::ITexture* b)
{
    const int width = rect[2], height = rect[3];
    Zelta::ITexture* first = temporaryTarget(scene, 0, width, height, 2);
    Zelta::ITexture* second = temporaryTarget(scene, 1, width, height, 2);
    int result = 0;
    if (Zelta::ICustomEffect* occlusion = makeEffect(scene, "shader/Scene/psCreateAOBuffer.cso")) {
        occlusion->SetTexture(0, a);
        occlusion->SetTexture(1, b);
        commonSetup(occlusion, true, 256);
        occlusionDepthStencil(occlusion);
        occlusion->GetDeviceState()->SetBlendDisabled(1, 1, 1, 1);
    } else {
        result = -1;
    }
    for (int pass = 0; pass < 2; ++pass) {
        Zelta::ICustomEffect* blur = makeEffect(scene, "shader/Scene/psBlurAOBuffer.cso");
        if (!blur) {
            result = -1;
            continue;
        }
        blur->SetTexture(0, pass == 0 ? first : second);
        commonSetup(blur, true, 256);
        occlusionDepthStencil(blur);
        // The x blur overwrites its temporary, while the last step is blended into what the pass's
        // own targets already hold.
        if (pass == 0)
            blur->GetDeviceState()->SetBlendDisabled(1, 1, 1, 1);
        else
            blur->GetDeviceState()->SetBlend(1, 0, 8, 0, 1, 1, 1, 1);
        // One texel along the blur direction and 0 along the other: at 1920 by 1080 the steps are
        // 0.00052 in x and then 0.00093 in y.
        const float step[4] = {pass == 0 ? 1.0f / static_cast<float>(width) : 0.0f,
                               pass == 0 ? 0.0f : 1.0f / static_cast<float>(height), 0.0f, 1.0f};
        writeRegisters(blur, 0, step, sizeof step);
    }
    return result;
}

int CScenePass_HBAO::bindTargets(CScene& scene)
{
    // Bound even when there is no camera, because the stencil test of all three effects reads this
    // target.
    if (Zelta::IGraphics* graphics = scene.graphics()) graphics->SetDepthStencilTarget(getDepthTarget());
    Zelta::ICamera* camera = scene.getCamera();
    if (!camera || m_effects.empty() || !m_effects[0]) return 0;
    Zelta::ICustomEffect* occlusion = m_effects[0];
    const float w = static_cast<float>(scene.viewport()[2]), h = static_cast<float>(scene.viewport()[3]);
    const float nearZ = *camera->GetNear(), farZ = *camera->GetFar(), fov = camera->GetFovDegrees();
    const float size[4] = {w, h, 0.5f, 0.25f};
    writeRegisters(occlusion, 8, size, sizeof size);
    const float params[4] = {0.02f, std::fabs(h / (-2.0f * std::tan(fov / 2.0f))), 0.1f, 0.0f};
    writeRegisters(occlusion, 9, params, sizeof params);

    // Texture coordinates and linear depth back to view space.
    Zelta::Matrix4x4 toTexture = Zelta::Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) *
                                 Zelta::Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f);
    // Applied left to right to a row vector: texture (0, 0) becomes (-1, 1) and (0.5, 0.5) becomes
    // (0, 0), then depth is stretched to the camera's range. With near 1 and far 101 a depth of
    // 0.5 becomes 0.5 * 100 + 1 = 51.
    Zelta::Matrix4x4 textureToView = toTexture.GetInverse() * Zelta::Matrix4x4::GetScaling(1.0f, 1.0f, farZ - nearZ) *
                                     Zelta::Matrix4x4::GetTranslation(0.0f, 0.0f, nearZ);
    // Matrices are transposed before upload because HLSL reads constant matrices by columns unless
    // told otherwise.
    textureToView.Transpose();
    writeRegisters(occlusion, 0, &textureToView, sizeof textureToView);
    Zelta::Matrix4x4 projection = *camera->GetProjectionMatrix();
    if (!camera->IsOrthographic()) {
        // Gives a perspective matrix linear depth, (z - near) / (far - near), in place of its own
        // depth terms: near 1, far 101 and z = 51 give 0.5. Only the local copy changes, so the
        // camera keeps its projection.
        projection.m[2][2] = 1.0f / (farZ - nearZ);
        projection.m[3][2] = nearZ / (nearZ - farZ);
    }
    Zelta::Matrix4x4 inverseProjection = projection.GetInverse();
    inverseProjection.Transpose();
    writeRegisters(occlusion, 4, &inverseProjection, sizeof inverseProjection);
    return 0;
}

int CScenePass_HBAO::render(CScene& scene)
{
    // All three effects and both temporaries must be in place, since each step reads what the one
    // before it drew.
    if (m_effects.size() != 3 || m_temporaries.size() != 2 || !ready(scene)) return 0;
    drawInto(scene, m_temporaries[0], m_effects[0]);
    drawInto(scene, m_temporaries[1], m_effects[1]);
    drawIntoOwnTargets(scene, m_effects[2]);
    return 0;
}

// ---------------------------------------------------------------- effect

CScenePass_Effect::~CScenePass_Effect()
{
    Zelta::ReleaseAndForget(m_effect);
}

bool CScenePass_Effect::create(CScene& scene, const char* file)
{
    // Calling create again replaces the effect, so a pointer obtained earlier from effect() must
    // not be used afterwards.
    Zelta::ReleaseAndForget(m_effect);
    if (scene.graphics()) m_effect = scene.graphics()->CreateCustomEffect(file);
    return m_effect != nullptr;
}

int CScenePass_Effect::render(CScene& scene)
{
    if (enableHook && enableHook(scene) == 0) return 0;
    if (!m_effect) return 0;
    // Runs just before the draw and only when the pass is enabled and has an effect, so the hook
    // can rely on a non-null effect and its values apply to this frame.
    if (parameterHook) parameterHook(scene, m_effect);
    m_effect->Reserved();
    m_effect->DrawFullTarget();
    return 0;
}

}  // namespace Ostrel
