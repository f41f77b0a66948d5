/*
 * Backs the script's sprite object, which holds one sprite in m_sprite and may also be a surface.
 * A create clears the surface flags and builds a new sprite; a surface create then marks isScreen
 * or isScene and turns captureEnabled on. Playback calls go to the base class unless the object is
 * a surface without a movie, where they switch capture instead. Freezing just raises
 * snapshotPending, and the next update saves the picture. captureEnabled also steers capture, draw
 * and the choice of pixels for a save.
 */
#include "sprite/SQSprite.h"

#include <string>

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "sprite/SpriteMethodTable.h"
#include "sprite/TextureWacher.h"

namespace Ostrel::Squirrel {

namespace {


}  // namespace

SQSprite::SQSprite(const char* name) : SQSpriteObject(name ? name : "") {}

SQSprite::~SQSprite()
{
    // A surface going away tells every sprite that draws from it.
    std::string surface;
    // The name is read before releaseSprite, because afterwards there is no texture to ask. The
    // watcher is told last, once this object has let go of its sprite.
    if (isSurface() && m_sprite && m_sprite->getTexture()) {
        char buffer[512] = {};
        m_sprite->getTexture()->GetName(buffer, sizeof(buffer));
        // Ends the string even if GetName filled the whole buffer, so at most 511 characters of a
        // name are used.
        buffer[sizeof(buffer) - 1] = '\0';
        surface = buffer;
    }
    releaseSprite();
    if (CTextureWacher* watcher = appTextureWatcher(); watcher && !surface.empty()) watcher->deleteTexture(surface);
}

// ---- create variants ----

void SQSprite::forgetSurface()
{
    // Without this, a picture made after a surface would still answer isSurface, and play would go
    // live instead of reaching the base class. A snapshot asked for but not yet taken is dropped
    // too, or it would be taken from the next surface.
    isScreen = isScene = 0;
    captureEnabled = snapshotPending = 0;
}

int SQSprite::create(const char* name, int x, int y, int w, int h)
{
    releaseSprite();
    forgetSurface();
    const int rect[4] = {x, y, w, h};
    // spriteFromName gets the name as it came, null included; the empty string replaces null just
    // for the report.
    return sayIfNotFound(adoptSprite(spriteFromName(name, rect, nullptr)), "picture", name ? name : "");
}

int SQSprite::createSubresource(const char* name, int a, int b, int c, int d)
{
    releaseSprite();
    forgetSurface();
    // The script's four values travel as the block and the rectangle is fixed, while create passes
    // a rectangle and no block.
    const int block[4] = {a, b, c, d};
    const int whole[4] = {-1, 0, 0, 0};
    return sayIfNotFound(adoptSprite(spriteFromName(name, whole, block)), "picture", name ? name : "");
}

int SQSprite::createColor(int w, int h, float r, float g, float b)
{
    releaseSprite();
    forgetSurface();
    adoptSprite(colorSprite(w, h, r, g, b));
    // The result of adoptSprite is not passed on: the script gets 0 whatever came of it.
    return 0;
}

int SQSprite::createMovie(const char* name, int flag)
{
    // Clears the flags but does not call releaseSprite as the other creates do; the held sprite is
    // left to the base method.
    forgetSurface();
    return SQSpriteObject::createMovie(name, flag);
}

// kind refers to isScreen or isScene, as the caller chose. It is set once a sprite exists, so
// after a failure both flags are still 0 and the object does not count as a surface.
int SQSprite::createSurface(int x, int y, int w, int h, int32_t& kind)
{
    releaseSprite();
    forgetSurface();
    Zelta::IGraphics* device = appGraphics();
    if (!device) return -1;
    const std::string surface = "suf://" + getName();
    // The target takes the screen's size whatever w and h are; the script's rectangle goes to
    // spriteOver alone.
    Zelta::ITexture* texture =
        device->GetNamedRenderTarget(surface.c_str(), appScreenWidth(), appScreenHeight(), 2, 0, 1, 0);
    if (CTextureWacher* watcher = appTextureWatcher()) watcher->addTexture(surface);
    const int rect[4] = {x, y, w, h};
    HeldSprite* sprite = spriteOver(texture, rect);
    // Gives back the reference obtained above, whether or not a sprite came of it.
    if (texture) texture->Release();
    if (!sprite) return -1;
    kind = 1;
    captureEnabled = 1;
    return adoptSprite(sprite);
}

int SQSprite::createScreen(int x, int y, int w, int h) { return createSurface(x, y, w, h, isScreen); }
int SQSprite::createScene(int x, int y, int w, int h) { return createSurface(x, y, w, h, isScene); }

// ---- capture of surface sprites ----

Zelta::ITexture* SQSprite::surfaceTexture() { return m_sprite ? m_sprite->getTexture() : nullptr; }

// Capture off: the next update sets the last picture aside.
void SQSprite::freeze()
{
    // A snapshot is asked for just on the step from live to frozen. A second freeze finds
    // captureEnabled at 0 and asks for nothing, so the picture already set aside stays.
    if (captureEnabled) snapshotPending = 1;
    captureEnabled = 0;
}

void SQSprite::goLive()
{
    // Gives up the picture that update set aside before the surface is marked live again.
    if (Zelta::ITexture* texture = surfaceTexture()) texture->ReleaseSnapshot();
    captureEnabled = 1;
}

void SQSprite::setCapture(int flag)
{
    if (!isSurface()) return;
    if (flag == 0) {
        freeze();
        return;
    }
    goLive();
    // goLive has just written 1, so the script's own value goes in after it: setCapture(2) makes
    // isCaptureEnabled return 2.
    captureEnabled = flag;
}

// A movie drives these five whatever the object made before; surfaces turn
// capture on and off; other sprites have nothing to play.
void SQSprite::play(int loop)
{
    // For a surface the loop count has no meaning and is dropped.
    if (playsMovie() || !isSurface()) SQSpriteObject::play(loop);
    else goLive();
}

void SQSprite::stop()
{
    if (playsMovie() || !isSurface()) SQSpriteObject::stop();
    else freeze();
}

void SQSprite::pause()
{
    if (playsMovie() || !isSurface()) SQSpriteObject::pause();
    else freeze();
}

void SQSprite::onResume()
{
    // A surface that is already live is left alone, so resuming releases the snapshot of frozen
    // ones only.
    if (playsMovie() || !isSurface()) SQSpriteObject::onResume();
    else if (!captureEnabled) goLive();
}

int SQSprite::isPaused()
{
    if (playsMovie() || !isSurface()) return SQSpriteObject::isPaused();
    return captureEnabled ? 0 : 1;
}

// The pixel test needs a texture to read.
void SQSprite::setClickable(int clickable, int pixelTest)
{
    // The setting goes straight to the held sprite and is not stored here, so a call made before a
    // create has no effect.
    if (m_sprite) m_sprite->setClickable(clickable, m_sprite->getTexture() ? pixelTest : 0);
}

void SQSprite::setChangeCursor(int flag)
{
    if (m_sprite) m_sprite->setChangeCursor(flag);
}

int SQSprite::isOver() { return m_sprite && m_sprite->isOver() ? 1 : 0; }

// ---- frame hooks ----

CFrame* SQSprite::getFrame() { return m_sprite; }

int SQSprite::update()
{
    // Lowering the flag first makes this happen once per freeze; the request is used up even if
    // there is no texture to save.
    if (isSurface() && snapshotPending) {
        snapshotPending = 0;
        if (Zelta::ITexture* texture = surfaceTexture()) texture->SaveSnapshot(0);
    }
    return m_sprite ? m_sprite->update() : 0;
}

// An erased sprite still answers isOver where it stands, and its movie keeps
// decoding without a picture to show.
int SQSprite::prepareDraw()
{
    if (!m_sprite) return 0;
    if (!getErase()) return m_sprite->prepareDraw();
    if (m_sprite->isClickable()) m_sprite->updateGeometry();
    if (Zelta::IMovie* movie = m_sprite->getMovie()) movie->UpdateTexture(nullptr);
    return 0;
}

// A live scene surface shows what was drawn into it since the last frame.
int SQSprite::draw()
{
    if (!m_sprite) return 0;
    Zelta::ISprite2D* engineSprite = m_sprite->getEngineSprite();
    // This comes before the erase test, so an erased live scene sprite still has its engine sprite
    // invalidated although nothing is drawn.
    if (isScene && captureEnabled && surfaceTexture() && engineSprite) engineSprite->Invalidate();
    if (getErase()) return 0;
    return m_sprite->draw();
}

bool SQSprite::isOnCamera(void* camera)
{
    if (getErase() || !m_sprite) return false;
    return m_sprite->isOnCamera(camera);
}

float SQSprite::getCameraDepth(void* camera) { return m_sprite ? m_sprite->getCameraDepth(camera) : -1.0f; }

// Scene surfaces answer 0 even while live, because others draw into them and there is nothing to
// copy.
int SQSprite::isCapturing() { return isScreen && captureEnabled ? 1 : 0; }

int SQSprite::capture()
{
    if (getErase() || !isScreen || !captureEnabled) return 0;
    Zelta::ITexture* texture = surfaceTexture();
    Zelta::IGraphics* device = appGraphics();
    if (!texture || !device) return 0;
    device->DrawTextureToTarget(nullptr, texture, 0);
    // m_sprite needs no test of its own here: surfaceTexture returned a texture, which it can do
    // only through a held sprite.
    if (Zelta::ISprite2D* engineSprite = m_sprite->getEngineSprite()) engineSprite->Invalidate();
    return 0;
}

// ---- saved state ----

int SQSprite::serialize(const char* fileObjectName)
{
    // A live surface yields null here, so its pixels are not offered for saving; with
    // captureEnabled at 0 the surface's texture is handed over.
    return writeSpriteBlock(fileObjectName, &captureEnabled, [this] { return frozenSurface(captureEnabled); });
}

int SQSprite::deserialize(const char* fileObjectName)
{
    // The callback goes by the value it is given rather than the member, so its answer does not
    // depend on when captureEnabled is overwritten. Whether the object is a surface is still read
    // from its own flags.
    return readSpriteBlock(fileObjectName, &captureEnabled,
                           [this](int32_t capturing) { return frozenSurface(capturing); });
}

// ---- registration ----

void SQSprite::registerClass()
{
    using T = SQSprite;
    SqPlus::SQClassDef<T> definition("SQSprite");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    // Entries special to this class, under their script names. getColorBalance is bound to
    // getOpaqueColorBalance, so scripts get 1.0 as the fourth value.
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_METHOD(SQSprite, create),
        OSTREL_METHOD(SQSprite, createSubresource),
        OSTREL_METHOD(SQSprite, createColor),
        OSTREL_METHOD(SQSprite, createScreen),
        OSTREL_METHOD(SQSprite, createScene),
        OSTREL_METHOD(SQSprite, setCapture),
        OSTREL_METHOD(SQSprite, setClickable),
        OSTREL_METHOD(SQSprite, setChangeCursor),
        MethodEntry{"getColorBalance", &bindEntry<T, &SQSprite::getOpaqueColorBalance>},
        OSTREL_METHOD(SQSprite, isOver),
        OSTREL_TIMER(getVolumeTimer, Tween::Volume),
        MethodEntry{"setVolumeTimer", &bindEntry<T, &SQSpriteObject::setVolumeTimer>},
    });
    registerRenderingMethods<T>(definition.VM(), c);
    // The names in the order they are handed to bindMethods. Many, such as play and createMovie,
    // have no entry in own and rely on the shared table passed beside it.
    std::vector<std::string> order = methodNames(
        "create createSubresource createColor createScreen createScene "
        "createMovie link fade move move3D moveVertex scale rotate transition shake randomShake scroll setMask "
        "setSurface setDisplacementMap setDither setCamera setCapture setBlendMode setCenter setPivot getSize "
        "getFade getMove getVertexMove getScale getRotate getScroll getVolume play stop pause onResume setVolume "
        "setLoop seek resetBezier setBezier beginBezier resetSpline setSpline beginSpline setBlur setBlurMode "
        "setColor setColorBalance setColorHue setColorSaturation setColorBrightness setColorGlow getColor "
        "getColorBalance getColorHue getColorSaturation getColorBrightness getColorGlow setTimeScale "
        "setActionCompatibleMode setNegaposiPower setMonochromePower setSepiaPower setShadingParameter "
        "setShadingPower setColorLevel getColorLevelMin getColorLevelMax getColorLevelPower getNegaposiPower "
        "getMonochromePower getMonochromeCb getMonochromeCr getSepiaPower getShadingPower getShadingLevel "
        "getShadingDensity getRadialBlurPower getRadialBlurCenter getDirectionalBlurPower "
        "getDirectionalBlurDirection getDurationTime getRemainTime getTotalTime setTextureFiltering setClickable "
        "setChangeCursor isFading isMoving isScaling isRotating isTransitioning isShaking isPlaying isPaused isOver "
        "isCaptureEnabled getTransitionFilename setRadialBlur setDirectionalBlur setRipple getRippleCenter "
        "getRipplePower getRippleFrequency getRippleSpeed getRipplePhase setRipplePhase setRaster getRasterRotate "
        "getRasterPower getRasterFrequency getRasterSpeed getRasterPhase setRasterPhase setLens getLensCenter "
        "getLensPower getLensRadius splitFace clearSplitAction pushSplitAction beginSplitAction setPageAction "
        "setPageDirection setPageRadius setPageBackColor setPageBackAlpha beginPageAction getPageDirection "
        "getPageMove getPageRadius getPageBackColor getPageBackAlpha setUVOffset getUVOffset");
    // The volume timer names are generated, with the get group ahead of the set group.
    for (const char* prefix : {"get", "set"})
        for (std::string& name : timerMethodNames(prefix, "Volume")) order.push_back(std::move(name));
    for (std::string& name : methodNames("addSoundGroup setVolumeControlFadeTime isDeletedTexture serialize "
                                         "deserialize saveImage"))
        order.push_back(std::move(name));
    bindMethods(definition.VM(), c, order, own, sharedSpriteMethods<T>());
}

}  // namespace Ostrel::Squirrel
