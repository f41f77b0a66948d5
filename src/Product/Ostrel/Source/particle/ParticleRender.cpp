// The drawing side of a particle system: one batch, device state and
// constant-buffer set per texture, the pixel scale that makes script
// positions screen pixels, the mask, the once-per-frame vertex upload, and
// the two ways to the screen: directly with the system's camera (or the
// default one), or through the scene of the render target.

#include <cmath>

#include "Zelta/DeviceState.h"
#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/MathConstants.h"
#include "app/TextEncoding.h"
#include "particle/Particle.h"
#include "particle/ParticleObject.h"
#include "scene/Scene.h"
#include "text/Font.h"

namespace Ostrel {

namespace {

// The height the default camera sees at 512 units: 1024 tan(pi / 8).
const float kDefaultViewHeight = std::tan(kPi / 8.0f) * 512.0f * 2.0f;


// What a record's colour, cull and blend numbers turn into. loadTexture skips the batch setters
// for -1, while the device state is always given a cull mode and a shader index, so those members
// need usable defaults.
struct DrawModes {
    int colourMode = -1;  // the batch keeps its own when -1
    int colourVariant = 0;
    int batchCull = -1;
    int stateCull = 2;
    int blendGroup = 0;
};

// Values outside the listed cases aren't rejected; they keep the DrawModes defaults.
DrawModes drawModes(const SParticleParameter& p)
{
    DrawModes m;
    switch (p.sprite.color.culc_mode) {
    case 0:
        m.colourMode = 4;
        m.colourVariant = 2;
        break;
    case 1:
        m.colourMode = 2;
        m.colourVariant = 0;
        break;
    case 2:
        m.colourMode = 3;
        m.colourVariant = 1;
        break;
    default:
        break;
    }
    // The record counts the cull modes the other way round: 0 becomes 2, 1 stays 1, 2 becomes 0.
    // For other values the batch keeps its own mode and the state gets 2.
    if (p.sprite.culling_aspect >= 0 && p.sprite.culling_aspect <= 2) m.batchCull = m.stateCull = 2 - p.sprite.culling_aspect;
    const int blend = p.sprite.blend_mode;
    // Groups number the shader families without gaps: 0, 1 and 3 share group 0, 2 has group 1, and
    // 4 to 20 become 2 to 18.
    if (blend == 2) m.blendGroup = 1;
    else if (blend >= 4 && blend <= 20) m.blendGroup = blend - 2;
    return m;
}

// Colour operation, source and destination of each blend mode, in the
// device state's indices; alpha always adds ONE and ONE.
void applyBlend(Zelta::IDeviceState& state, int blendMode)
{
    // These defaults serve mode 1 and modes 6 to 20. The cases below change just what differs, so
    // mode 3 still has source 4.
    int enable = 1, op = 0, src = 4, dst = 5;
    switch (blendMode) {
    case 0:
        enable = 0;
        src = 1;
        dst = 0;
        break;
    case 2:
        dst = 1;
        break;
    case 3:
        op = 2;
        dst = 1;
        break;
    case 4:
        src = 8;
        dst = 0;
        break;
    case 5:
        src = 9;
        dst = 1;
        break;
    default:
        if (blendMode < 0 || blendMode > 20) return;  // the state's default
        break;
    }
    state.SetBlendSeparate(enable, op, src, dst, 0, 1, 1, 1, 1, 1, 1);
}

}  // namespace

// Builds everything one texture slot needs in local references and stores it at the very end,
// returning 0. Any failure returns -1. Only the lengths of the two texture lists are checked, so
// batches, states, constantSets and sourceRects must be at least as long as textures.
int CParticle::loadTexture(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= textures.size() ||
        static_cast<size_t>(index) >= definition.textures.size())
        return -1;
    const std::string& name = definition.textures[index];
    // The old contents go before the new texture is looked up, so a later failure doesn't bring
    // them back.
    releaseTexture(index);
    Zelta::IGraphics* device = appGraphics();
    if (name.empty() || !device) return -1;
    const SParticleParameter& p = definition.parameter;

    Zelta::Ref<Zelta::ITexture> texture;
    std::array<int32_t, 4> rect{0, 0, 0, 0};
    if (isGlyphTextureName(name)) {
        // A glyph of the system's font: the sixth UTF-16 unit of the name.
        WideString wide;
        utf8ToWide(name, wide);
        CFont* glyphFont = appFontPool() ? appFontPool()->find(fontKey()) : nullptr;
        if (wide.size() < 6 || !glyphFont) return -1;
        const SFontGlyph glyph = glyphFont->getGlyph(wide[5], 0);
        if (!glyph.texture) return -1;
        texture = Zelta::Ref<Zelta::ITexture>::Share(glyph.texture);
        // Glyphs share a texture, so the source rectangle is the glyph's own area, not the whole
        // picture as below.
        rect = {glyph.x, glyph.y, glyph.width, glyph.height};
    } else {
        texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 0, nullptr));
        // The system is drawn with an empty picture instead; the file is named.
        if (!texture) sayIfNotFound(-1, "picture", name);
        if (!texture) texture = Zelta::Ref<Zelta::ITexture>::Adopt(device->CreateTexture(0, 0));
        if (!texture) return -1;
        const int* size = texture->GetTextureSize();
        if (size) rect = {0, 0, size[0], size[1]};
    }

    int64_t quads = capacity();
    // A trail takes two quads per point for each particle: a capacity of 100 with 8 trail points
    // needs 1,600 quads.
    if (trailPoints > 0) quads = quads * trailPoints * 2;
    Zelta::Ref<Zelta::IParticle3D> batch =
        Zelta::Ref<Zelta::IParticle3D>::Adopt(device->CreateParticle3D(static_cast<int>(quads), texture.Get()));
    if (!batch) return -1;

    const DrawModes modes = drawModes(p);
    const int blend = p.sprite.blend_mode;
    batch->SetBlendMode(&blend);
    if (modes.colourMode >= 0) batch->SetColorBlendMode(&modes.colourMode);
    if (modes.batchCull >= 0) batch->SetCullMode(&modes.batchCull);

    Zelta::Ref<Zelta::IConstantBufferSet> constants =
        Zelta::Ref<Zelta::IConstantBufferSet>::Adopt(device->CreateConstantBufferSet());
    Zelta::Ref<Zelta::IDeviceState> state = Zelta::Ref<Zelta::IDeviceState>::Adopt(device->CreateDeviceState());
    if (!constants || !state) return -1;
    // Room for three 64-byte matrices at registers 0, 4 and 8. addToScene fills the first two for
    // each view; the third never changes and is written below.
    constants->CreateVSBuffer(0, 192);
    constants->CreatePSBuffer(0, 32);
    // Clip space to texture space, for the shaders that read the target.
    Zelta::Matrix4x4 textureSpace = Zelta::Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) *
                                    Zelta::Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f);
    // Matrices here are built for row vectors and transposed before they go to a shader, as in
    // addToScene. This one takes clip corner (-1, 1) to (0, 0) and (1, -1) to (1, 1).
    textureSpace.Transpose();
    if (Zelta::IConstantBuffer* vs = constants->GetVSBuffer(0)) vs->SetData(8, 0, &textureSpace, 64);

    // Each blend group has three shaders, one per colour variant: blend mode 4 is group 2, so with
    // variant 1 the index is 3 * 2 + 1 = 7.
    state->SetShader(54, static_cast<unsigned>(3 * modes.blendGroup + modes.colourVariant));
    state->SetConstantBufferSet(constants.Get());
    state->SetCullMode(modes.stateCull);
    state->SetDepth(p.sprite.use_z_buffer != 0, 0, 3);
    state->SetTexture(0, texture.Get());
    // Slot 0 samples the picture, slot 5 the mask bound by setMask, and slot 7 the target bound by
    // addToScene.
    const float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    state->SetSampler(0, 2, 1, border);
    state->SetSampler(7, 1, 1, border);
    state->SetSampler(6, 2, 1, border);
    state->SetSampler(5, 1, 0, border);
    applyBlend(*state, blend);

    // Nothing can fail from here on, so the slot never receives half a set.
    textures[index] = std::move(texture);
    batches[index] = std::move(batch);
    states[index] = std::move(state);
    constantSets[index] = std::move(constants);
    sourceRects[index] = rect;
    return 0;
}

// Works out how many world units one pixel covers, from the height of the render target or else
// the screen at the time of the call. An orthographic camera, no camera or a distance of 0 or less
// falls back to the default view height and a ratio of 1.
void CParticle::setCamera(Zelta::ICamera* newCamera, float distance, float angle)
{
    m_camera = Zelta::Ref<Zelta::ICamera>::Share(newCamera);
    m_cameraRatio = Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    float height = static_cast<float>(appScreenHeight());
    if (IRenderTarget* target = getRenderTarget()) {
        if (Zelta::ITexture* texture = target->getTexture()) {
            if (const int* size = texture->GetTextureSize()) height = static_cast<float>(size[1]);
        }
    }
    float seen = kDefaultViewHeight;
    if (newCamera && distance > 0.0f && !newCamera->IsOrthographic()) {
        const float theta = angle > 0.0f ? angle : newCamera->GetFovDegrees();
        // The angle is in degrees and pi / 360 also halves it. A 45 degree camera at distance 1024
        // sees twice the default height, so the ratio is 2.
        seen = std::tan(theta * kPi / 360.0f) * distance * 2.0f;
        const float r = seen / kDefaultViewHeight;
        m_cameraRatio = Zelta::Vector3D(r, r, r);
    }
    // Without a size to map onto, positions stay in world units.
    const float s = height > 0.0f ? seen / height : 1.0f;
    // With the default height of about 424 units and 1,080 pixels, one pixel is about 0.39 units.
    m_pixelScale = Zelta::Vector3D(s, s, s);
    for (CParticle* child : children) child->setCamera(newCamera, distance, angle);
}

// Keeps the settings and applies them to the slots that exist now. loadTexture binds no mask, so a
// slot loaded afterwards needs this call again. Disabling runs the same path with an empty
// reference, which unbinds the mask and clears the flag.
void CParticle::setMask(int enable, int width, int height, const std::string& name)
{
    m_maskEnable = enable;
    m_maskWidth = width;
    m_maskHeight = height;
    m_maskTexture = name;
    Zelta::Ref<Zelta::ITexture> mask;
    if (Zelta::IGraphics* device = appGraphics(); device && enable) {
        // An empty name, or a picture that can't be had, falls back to the device's dither
        // texture.
        if (!name.empty()) mask = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetTexture(name.c_str(), 0, nullptr));
        if (!mask) mask = Zelta::Ref<Zelta::ITexture>::Adopt(device->GetDitherTexture());
    }
    const float size[2] = {static_cast<float>(width), static_cast<float>(height)};
    const int32_t flag = mask ? 1 : 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        if (batches[i]) batches[i]->SetDither(mask.Get(), size);
        if (states[i]) states[i]->SetTexture(5, mask.Get());
        if (constantSets[i])
            if (Zelta::IConstantBuffer* ps = constantSets[i]->GetPSBuffer(0)) ps->SetData(0, 3, &flag, 4);
    }
    for (CParticle* child : children) child->setMask(enable, width, height, name);
}

// Fills the batches that draw and addToScene later submit, so it has to run before either.
// Children are prepared even when this system is inactive or not yet started.
int CParticle::prepareDraw()
{
    for (size_t i = 0; i < children.size(); ++i) children[i]->prepareDraw();
    if (!(active && started)) return 0;
    const int reset = 1;
    // All batches in use are opened before the first particle renders and closed after the last
    // one.
    for (int t : inUseTextures)
        if (static_cast<size_t>(t) < batches.size() && batches[t]) batches[t]->Begin(&reset, &reset);
    for (Particle::CParticleObject* particle : particles) particle->render();
    for (int t : inUseTextures)
        if (static_cast<size_t>(t) < batches.size() && batches[t]) batches[t]->End();
    // draw and addToScene go through all batches, not just those in use, so an empty Begin and End
    // keeps the retired one from showing its last particles again.
    if (retiredTexture >= 0 && static_cast<size_t>(retiredTexture) < batches.size() && batches[retiredTexture]) {
        batches[retiredTexture]->Begin(&reset, &reset);
        batches[retiredTexture]->End();
    }
    return 0;
}

// Depends on the view, so draw and addToScene each refresh it for their own camera.
void CParticle::updateBillboard(Zelta::ICamera* view)
{
    billboardMatrix.Identity();
    if (!definition.parameter.sprite.use_billboard) return;
    Zelta::Matrix4x4 b;
    if (view) {
        if (const Zelta::Matrix4x4* inverse = view->GetInverseViewMatrix()) b = *inverse;
        b.SetPosition(Zelta::Vector3D(0.0f, 0.0f, 0.0f));
    }
    // Cancel the rotation of the frames above the system.
    const Zelta::Matrix4x4 parent = getParentWorldMatrix();
    Zelta::Matrix4x4 r = parent * parent.GetScale().GetInverse();
    r.SetPosition(Zelta::Vector3D(0.0f, 0.0f, 0.0f));
    // The parent's rotation is applied after this matrix, so its inverse comes last here and the
    // two cancel, leaving the camera's orientation.
    billboardMatrix = b * r.GetInverse();
}

// Draws at once with the system's own camera. Children come first and don't depend on this
// system's active flag or alpha; the negated comparison also stops a NaN alpha.
int CParticle::draw()
{
    for (size_t i = 0; i < children.size(); ++i) children[i]->draw();
    if (!active || !(alpha > 0.0f)) return 0;
    float w = appServices() ? static_cast<float>(appScreenWidth()) : 1.0f;
    float h = appServices() ? static_cast<float>(appScreenHeight()) : 1.0f;
    if (IRenderTarget* target = getRenderTarget()) {
        if (Zelta::ITexture* texture = target->getTexture()) {
            if (const int* size = texture->GetTextureSize()) {
                w = static_cast<float>(size[0]);
                h = static_cast<float>(size[1]);
            }
        }
    }
    updateBillboard(m_camera.Get());
    Zelta::Matrix4x4 viewProjection;
    if (m_camera && m_camera->GetViewProjectionMatrix()) {
        viewProjection = *m_camera->GetViewProjectionMatrix();
    } else {
        Zelta::Matrix4x4 view, projection;
        // This eye distance of 512 and the 45 degree angle below are what kDefaultViewHeight is
        // computed from. Change them together, or setCamera's pixel scale no longer matches the
        // picture.
        view.LookAt(Zelta::Vector3D(0.0f, 0.0f, -512.0f), Zelta::Vector3D(0.0f, 0.0f, 0.0f),
                    Zelta::Vector3D(0.0f, 1.0f, 0.0f));
        projection.Perspective(kPi / 4.0f, 10.0f, 1.0e7f, h > 0.0f ? w / h : 1.0f);
        viewProjection = view * projection;
    }
    const Zelta::Matrix4x4 m = worldMatrix * viewProjection;
    for (auto& batch : batches)
        if (batch) batch->Draw(&m);
    return 0;
}

// Queues one entry per complete slot for the scene to draw later, with the scene's camera instead
// of the system's own. Children are queued first, whatever this system's state.
int CParticle::addToScene(CScene* scene)
{
    for (size_t i = 0; i < children.size(); ++i) children[i]->addToScene(scene);
    if (!active || !(alpha > 0.0f) || !scene) return 0;
    Zelta::ICamera* view = scene->getCamera();
    updateBillboard(view);
    if (!view) return 0;
    const Zelta::Matrix4x4* v = view->GetViewMatrix();
    const Zelta::Matrix4x4* proj = view->GetProjectionMatrix();
    if (!v || !proj) return 0;
    Zelta::Matrix4x4 linear = *proj;
    if (!view->IsOrthographic()) {
        // Depth linear in the view distance.
        const float nearZ = *view->GetNear(), farZ = *view->GetFar();
        // Makes z come out as (z - near) / (far - near) before any division by w: with near 10 and
        // far 110, a distance of 60 gives 0.5. Near and far must differ.
        linear.m[2][2] = 1.0f / (farZ - nearZ);
        linear.m[3][2] = nearZ / (nearZ - farZ);
    }
    Zelta::Matrix4x4 wvp = worldMatrix * *v * *proj;
    Zelta::Matrix4x4 wvl = worldMatrix * *v * linear;
    wvp.Transpose();
    wvl.Transpose();
    const int blend = definition.parameter.sprite.blend_mode;
    // Blend modes from 6 up read the picture drawn so far.
    const bool readsTarget = blend >= 6;
    for (size_t i = 0; i < batches.size(); ++i) {
        if (!batches[i] || !states[i] || !constantSets[i]) continue;
        if (Zelta::IConstantBuffer* vs = constantSets[i]->GetVSBuffer(0)) {
            vs->SetData(0, 0, &wvp, 64);
            vs->SetData(4, 0, &wvl, 64);
        }
        // Has to follow the SetData calls above, so that this view's matrices are part of the
        // update.
        constantSets[i]->UpdateAll();
        Zelta::IParticle3D* batch = batches[i].Get();
        scene->addRenderEntry(
            batch, states[i].Get(), constantSets[i].Get(), nullptr,
            [readsTarget](CScene& s, Zelta::IDeviceState* state) {
                // A target can't be sampled while it is being drawn to, so its read copy is
                // refreshed just before this entry and bound to slot 7.
                Zelta::ITexture* target = readsTarget ? s.currentTarget() : nullptr;
                if (!target) return;
                target->UpdateReadCopy(0);
                state->SetTexture(7, target);
            },
            [readsTarget, batch](CScene& s) {
                // The callback holds a bare pointer, so the batch must stay alive until the scene
                // has run the entry. The target goes back to its live view only after the geometry
                // has been drawn.
                batch->DrawGeometry();
                if (Zelta::ITexture* target = readsTarget ? s.currentTarget() : nullptr) target->UseLiveView(0);
            },
            nullptr);
    }
    return 0;
}

}  // namespace Ostrel
