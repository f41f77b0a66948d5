/*
 * Lets scripts create a surface, use it as a picture and choose whether it keeps rendering or
 * stands still. The object begins with a counted reference to the back buffer's surface, and
 * create exchanges that for one of its own. Play, pause and capture calls only change flags; the
 * next update saves the frozen picture as a snapshot, and later updates restore it if something
 * alters it. Draw first carries out a requested clear, then copies from another surface's texture
 * if one is set, and finally draws the surface. Delayed surfaces are rendered through capture
 * instead, at most once per frame.
 */
#include "sprite/SQSpriteRenderTarget.h"

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "app/TaskMain.h"
#include "app/script/ScriptMath.h"
#include "sprite/SpriteMethodTable.h"

namespace Ostrel::Squirrel {

SQSpriteRenderTarget::SQSpriteRenderTarget(const char* name) : SQSpriteObject(name ? name : "")
{
    if (CTask* owner = getOwnerTask()) m_surface = CSpriteRenderTarget::of(owner->getBackBuffer());
    // The back buffer's surface is shared, so the object takes its own reference, which
    // dropSurface gives back later. Without an owner task or a back buffer surface there is
    // nothing to count.
    if (m_surface) m_surface->addRef();
}

SQSpriteRenderTarget::~SQSpriteRenderTarget()
{
    dropSurface();
    // The copy source is a texture reference separate from the surface and has to be released on
    // its own.
    if (m_copySource) m_copySource->Release();
}

void SQSpriteRenderTarget::dropSurface() { releaseAndClear(m_surface); }

Zelta::ITexture* SQSpriteRenderTarget::surfaceTexture() { return m_surface ? m_surface->getTexture() : nullptr; }

// The third argument is ignored. On failure the object returns to the back buffer's surface, with
// a fresh reference because the old one has been dropped, and answers -1. Without an owner task it
// is left with no surface at all.
int SQSpriteRenderTarget::create(int width, int height, int /*unused*/)
{
    dropSurface();
    CTask* owner = getOwnerTask();
    CSpriteRenderTarget* made = owner ? owner->createRenderTargetSprite(1, getName(), width, height) : nullptr;
    if (!made) {
        if (owner) m_surface = CSpriteRenderTarget::of(owner->getBackBuffer());
        if (m_surface) m_surface->addRef();
        return -1;
    }
    // The reference that came with the new surface is taken over as it is, so there is no addRef
    // here, unlike in the fallback above.
    m_surface = made;
    m_live = 1;
    handOver(*m_surface);
    // A copy source set earlier survives create, so the new surface must be told again whether to
    // render for itself.
    followCopySource();
    return 0;
}

// Its own name changes nothing but the mark; another name starts from the
// back buffer and takes that object's surface when it has one.
void SQSpriteRenderTarget::setSurface(const char* name)
{
    if (m_surface) m_surface->markGeometryDirty();
    // The own-name test applies only to a non-empty name; a null or empty one always goes on to
    // findSurface.
    if (name && *name && getName() == name) return;
    CSpriteRenderTarget* target = findSurface(name);
    setRenderTarget(target);
    // The target is set twice, on this object and on the surface it holds.
    if (m_surface) m_surface->setRenderTarget(target);
}

void SQSpriteRenderTarget::getSizeVector()
{
    CSpriteRenderTarget* surface = getSurface();
    Zelta::ITexture* texture = surface ? surface->getTexture() : nullptr;
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    // A 640 by 360 texture gives (640, 360, 0, 0); without a surface, texture or size the result
    // is four zeros. The script receives it through putScriptMathResult, not as a return value.
    const float values[4] = {size ? static_cast<float>(size[0]) : 0.0f, size ? static_cast<float>(size[1]) : 0.0f,
                             0.0f, 0.0f};
    putScriptMathResult(values, 4);
}

// ---- live rendering ----

void SQSpriteRenderTarget::releaseSnapshot()
{
    if (Zelta::ITexture* texture = surfaceTexture()) texture->ReleaseSnapshot();
}

void SQSpriteRenderTarget::followCopySource()
{
    // With a copy source the picture arrives by texture copy in draw, so the surface's own
    // rendering is switched off.
    if (m_surface) m_surface->setRenderingOff(m_copySource != nullptr);
}

// The way back from a frozen picture: the snapshot is given up, and rendering resumes unless a
// copy source supplies the picture.
void SQSpriteRenderTarget::goLive()
{
    releaseSnapshot();
    m_live = 1;
    followCopySource();
}

void SQSpriteRenderTarget::setCapture(int on)
{
    if (on == 0) {
        stop();
        return;
    }
    goLive();
    // goLive sets the flag to 1, and this line then keeps the script's own value: setCapture(2)
    // leaves 2. Tests elsewhere only ask whether it is zero.
    m_live = on;
}

void SQSpriteRenderTarget::play(int /*loop*/) { goLive(); }

void SQSpriteRenderTarget::stop()
{
    // A snapshot is requested only on the change from live to frozen, so stopping twice does not
    // ask for a second one. The saving itself waits for update.
    if (m_live) m_snapshotPending = 1;
    m_live = 0;
    if (m_surface) m_surface->setRenderingOff(true);
}

void SQSpriteRenderTarget::pause()
{
    if (m_live) stop();
}

void SQSpriteRenderTarget::onResume()
{
    // Only m_live is consulted, so this also restarts a surface halted by stop, not just by pause.
    // A live one keeps its state and any capture value.
    if (!m_live) goLive();
}

void SQSpriteRenderTarget::setCopyTarget(const char* name)
{
    if (m_copySource) m_copySource->Release();
    m_copySource = nullptr;
    // Rendering is switched back on before the early return, so that an empty name ends the
    // copying and the surface draws for itself again.
    if (m_surface) m_surface->setRenderingOff(false);
    if (!name || !*name) return;
    if (CSpriteRenderTarget* source = findSurface(name)) m_copySource = source->getTexture();
    // The texture is held by its own reference, independent of the surface it came from. If the
    // name has no surface, the source stays null and followCopySource leaves rendering on.
    if (m_copySource) m_copySource->AddRef();
    followCopySource();
}

void SQSpriteRenderTarget::setCaptureTarget(const char* name)
{
    m_captureTarget.clear();
    // The target is kept by name, and only if such an object exists at the time of the call;
    // otherwise the name stays empty.
    if (findNamed(name)) m_captureTarget = name;
}

void SQSpriteRenderTarget::setDelayRendering(int on)
{
    if (CSpriteRenderTarget* surface = getSurface()) surface->setDelayRendering(on != 0);
}

int SQSpriteRenderTarget::isDelayedRendering()
{
    CSpriteRenderTarget* surface = getSurface();
    return surface && surface->isDelayedRendering() ? 1 : 0;
}

// No custom effect is ever attached to a surface.
int SQSpriteRenderTarget::createCustomEffect(const char* /*shader*/, SquirrelObject /*parameters*/) { return -1; }
int SQSpriteRenderTarget::setCustomEffectParameter(SquirrelObject /*parameters*/) { return -1; }

// ---- frame hooks ----

int SQSpriteRenderTarget::update()
{
    Zelta::ITexture* texture = surfaceTexture();
    if (m_snapshotPending) {
        // The request is used up even when there is no texture. In the update that saves,
        // TakeChanged is not asked, so the picture is stored before any change to it can be
        // undone.
        m_snapshotPending = 0;
        if (texture) texture->SaveSnapshot(0);
    } else if (const int clear = 1; texture && texture->TakeChanged(&clear)) {
        // A paused picture changed behind the surface's back: undone.
        texture->RestoreSnapshot(0);
    }
    CSpriteRenderTarget* surface = getSurface();
    return surface ? surface->update() : 0;
}

int SQSpriteRenderTarget::draw()
{
    // Leaving here keeps a pending clear request, which is carried out at the first draw after the
    // object is no longer erased.
    if (getErase()) return 0;
    if (m_clearRequested && m_surface) {
        // The clear must come before the copy below, or it would wipe the picture just copied.
        m_surface->clear();
        m_clearRequested = 0;
    }
    Zelta::ITexture* texture = surfaceTexture();
    Zelta::IGraphics* graphics = appGraphics();
    // A frozen object skips the copy, so its picture stays as it was while the source goes on
    // changing.
    if (m_copySource && m_live && texture && graphics) {
        const int* from = m_copySource->GetTextureSize();
        const int* to = texture->GetTextureSize();
        // Both dimensions must match for mode 0: 1280x720 into 1280x720 uses 0, into 640x360 uses
        // 2. A size that cannot be read counts as different.
        const bool same = from && to && from[0] == to[0] && from[1] == to[1];
        graphics->CopyTexture(m_copySource, texture, same ? 0 : 2);
    }
    CSpriteRenderTarget* surface = getSurface();
    return surface ? surface->draw() : 0;
}

int SQSpriteRenderTarget::prepareDraw()
{
    CSpriteRenderTarget* surface = getSurface();
    return surface ? surface->prepareDraw() : 0;
}

bool SQSpriteRenderTarget::isOnCamera(void* camera)
{
    if (getErase() || !m_surface) return false;
    return m_surface->isOnCamera(camera);
}

// Reports the delayed rendering flag, not m_live, so a surface can be live and still answer 0
// here.
int SQSpriteRenderTarget::isCapturing()
{
    if (getErase()) return 0;
    return isDelayedRendering();
}

// Delayed rendering: the surface is rendered at this point of the back
// buffer's drawing, once per frame.
int SQSpriteRenderTarget::capture()
{
    CSpriteRenderTarget* surface = getSurface();
    if (getErase() || !surface || surface->getRenderCount() != 0) return 0;
    // The engine sprite is invalidated before the rendering, and only if this call is really going
    // to render.
    if (Zelta::ISprite2D* engineSprite = surface->getEngineSprite()) engineSprite->Invalidate();
    renderOnce(surface);
    return 0;
}

void SQSpriteRenderTarget::renderOnce(CSpriteRenderTarget* surface)
{
    // The count is tested again because this method guards itself, whatever its caller has
    // checked. If the owner is not a CTaskMain, nothing is rendered.
    if (!surface || surface->getRenderCount() != 0) return;
    if (auto* owner = dynamic_cast<CTaskMain*>(getOwnerTask())) owner->renderTarget(surface);
}

// ---- saved state ----

int SQSpriteRenderTarget::serialize(const char* fileObjectName)
{
    // The picture is supplied for saving only when the surface is frozen; a live one hands over
    // null because it will render its content anew.
    return writeSpriteBlock(fileObjectName, &m_live, [this] { return m_live ? nullptr : surfaceTexture(); });
}

// A surface loaded paused shows the picture it was saved with: frozen, and
// that picture is its snapshot from the next update on.
int SQSpriteRenderTarget::deserialize(const char* fileObjectName)
{
    const int result =
        readSpriteBlock(fileObjectName, &m_live, [this](int32_t live) { return live ? nullptr : surfaceTexture(); });
    if (result && m_surface) {
        // Rendering is off for either of two reasons: loaded live with no copy source it is on,
        // loaded live with a source it is off, and loaded paused it is off in both cases. A zero
        // result leaves all of this untouched.
        m_surface->setRenderingOff(!m_live || m_copySource != nullptr);
        if (!m_live) m_snapshotPending = 1;
    }
    return result;
}

// ---- registration ----

void SQSpriteRenderTarget::registerClass()
{
    using T = SQSpriteRenderTarget;
    SqPlus::SQClassDef<T> definition("SQSpriteRenderTarget");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    // The script name play is bound to playLive, so that entry is written out in full instead of
    // using the macro.
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_METHOD(SQSpriteRenderTarget, create),
        OSTREL_METHOD(SQSpriteRenderTarget, setCapture),
        OSTREL_METHOD(SQSpriteRenderTarget, setCopyTarget),
        OSTREL_METHOD(SQSpriteRenderTarget, setCaptureTarget),
        OSTREL_METHOD(SQSpriteRenderTarget, setDelayRendering),
        OSTREL_METHOD(SQSpriteRenderTarget, isDelayedRendering),
        OSTREL_METHOD(SQSpriteRenderTarget, clear),
        MethodEntry{"play", &bindEntry<T, &SQSpriteRenderTarget::playLive>},
        OSTREL_METHOD(SQSpriteRenderTarget, createCustomEffect),
        OSTREL_METHOD(SQSpriteRenderTarget, setCustomEffectParameter),
    });
    registerRenderingMethods<T>(definition.VM(), c);
    // Unlike the mask class, this list has no createMovie, volume, loop or seek names.
    std::vector<std::string> order = methodNames(
        "create link fade move move3D moveVertex scale rotate transition "
        "shake randomShake scroll setMask setSurface setDisplacementMap setDither setCamera setBlendMode setCenter "
        "setPivot getSize getFade getMove getVertexMove getScale getRotate getScroll getTransitionFilename "
        "resetBezier setBezier beginBezier resetSpline setSpline beginSpline setBlur setBlurMode setColor "
        "setColorBalance setColorHue setColorSaturation setColorBrightness setColorGlow setTimeScale "
        "setActionCompatibleMode getColor getColorBalance getColorHue getColorSaturation getColorBrightness "
        "getColorGlow setNegaposiPower setMonochromePower setSepiaPower setShadingParameter setShadingPower "
        "getNegaposiPower getMonochromePower getMonochromeCb getMonochromeCr getSepiaPower getShadingPower "
        "getShadingLevel getShadingDensity setColorLevel getColorLevelMin getColorLevelMax getColorLevelPower "
        "setTextureFiltering setCapture setCopyTarget setCaptureTarget setDelayRendering isDelayedRendering "
        "isFading isMoving isScaling isRotating isTransitioning isShaking isCaptureEnabled isPaused setRadialBlur "
        "getRadialBlurPower getRadialBlurCenter setDirectionalBlur getDirectionalBlurPower "
        "getDirectionalBlurDirection setRipple getRippleCenter getRipplePower getRippleFrequency getRippleSpeed "
        "getRipplePhase setRipplePhase setRaster getRasterRotate getRasterPower getRasterFrequency getRasterSpeed "
        "getRasterPhase setRasterPhase setLens getLensCenter getLensPower getLensRadius splitFace "
        "clearSplitAction pushSplitAction beginSplitAction setPageAction setPageDirection setPageRadius "
        "setPageBackColor setPageBackAlpha beginPageAction getPageDirection getPageMove getPageRadius "
        "getPageBackColor getPageBackAlpha setUVOffset getUVOffset clear play stop pause onResume "
        "isDeletedTexture createCustomEffect setCustomEffectParameter saveImage");
    // Getter timer names are added before setter ones, and serialize and deserialize come last.
    for (const char* prefix : {"get", "set"})
        for (std::string& name : timerMethodNames(prefix)) order.push_back(std::move(name));
    order.push_back("serialize");
    order.push_back("deserialize");
    bindMethods(definition.VM(), c, order, own, sharedSpriteMethods<T>());
}

}  // namespace Ostrel::Squirrel
