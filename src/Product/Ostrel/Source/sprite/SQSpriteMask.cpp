/*
 * Gives scripts a mask picture that holds one sprite and can take its image from a named picture,
 * a plain colour or a movie. Each creation call drops the old sprite, asks the owner task for a
 * new one and adopts the result, so a failed call leaves no earlier picture behind. The frame
 * hooks then pass update, preparation and drawing on to the held sprite. Render order is part of
 * its behaviour: it starts at a very low priority and moves when it is told to follow another
 * mask. Calls made while no sprite is held do nothing or return a neutral value.
 */
#include "sprite/SQSpriteMask.h"

#include <climits>

#include "Zelta/Sprite2D.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteMethodTable.h"

namespace Ostrel::Squirrel {

SQSpriteMask::SQSpriteMask(const char* name) : SQSpriteObject(name ? name : "")
{
    setPriority(kInitialPriority);
}

int SQSpriteMask::create(const char* name, int x, int y, int w, int h)
{
    // The old sprite goes before the new one is requested, and a missing owner task is treated
    // like a failed creation: adoptSprite gets null and sayIfNotFound handles the outcome.
    releaseSprite();
    const int rect[4] = {x, y, w, h};
    CTask* owner = getOwnerTask();
    return sayIfNotFound(adoptSprite(owner ? owner->createSpriteMask(name ? name : "", rect) : nullptr), "picture",
                         name ? name : "");
}

// All four corners take the colour at once.
int SQSpriteMask::createColor(int w, int h, float r, float g, float b)
{
    releaseSprite();
    CTask* owner = getOwnerTask();
    // m_sprite is dereferenced only after adoptSprite answers 0. Any other answer skips the
    // colouring, and the script still receives 0, so the return value does not tell whether a mask
    // exists.
    if (adoptSprite(owner ? owner->createColorSpriteMask(w, h) : nullptr) == 0) m_sprite->setColor(-1, r, g, b, 0, 0);
    return 0;
}

int SQSpriteMask::createMovie(const char* name, int flag)
{
    releaseSprite();
    CTask* owner = getOwnerTask();
    return sayIfNotFound(
        adoptSprite(owner ? owner->createMovieSpriteMask(name ? name : "", flag, Zelta::Vector2D(0.0f, 0.0f))
                          : nullptr),
        "movie", name ? name : "");
}

namespace {

// dynamic_cast turns both a null sprite and a sprite of another kind into null, so the two setters
// below need only this one test before they reach the engine mask.
Zelta::ISpriteMask* engineMaskOf(HeldSprite* sprite)
{
    auto* mask = dynamic_cast<CSpriteMask*>(sprite);
    return mask ? mask->getEngineMask() : nullptr;
}

}  // namespace

void SQSpriteMask::setDiffuseOnly(int on)
{
    if (Zelta::ISpriteMask* mask = engineMaskOf(m_sprite)) mask->SetDiffuseOnly(on);
}

void SQSpriteMask::setInverseAlpha(int on)
{
    if (Zelta::ISpriteMask* mask = engineMaskOf(m_sprite)) mask->SetInverseAlpha(on);
}

// Its own name keeps the mask it has. Another mask object's name puts this
// one directly behind it; an object without a render entry answers the
// largest priority, and one past it stays the largest.
void SQSpriteMask::setMask(const char* name)
{
    // The test comes before any priority is read. Without it, an object that found itself would be
    // placed one past its own priority, moving from -65536 to -65535 and one further on every
    // repeat.
    if (name && getName() == name) return;
    SQSpriteObject::setMask(name);
    CTask* owner = getOwnerTask();
    CTaskObject* named = findNamed(name);
    if (!owner || !named) return;
    auto* drawn = dynamic_cast<CRenderingTaskObject*>(named);
    const int priority = drawn ? owner->getPriority(drawn) : INT_MAX;
    // A mask named at -65536 puts this one at -65535. INT_MAX is kept as it is because adding one
    // would overflow a signed int. The priority is read once, at this call; a later change to the
    // named mask does not move this one.
    setPriority(priority == INT_MAX ? INT_MAX : priority + 1);
}

// Update runs even while the object is erased, whereas prepareDraw and draw stop on the erase
// flag.
int SQSpriteMask::update() { return m_sprite ? m_sprite->update() : 0; }

int SQSpriteMask::prepareDraw() { return m_sprite && !getErase() ? m_sprite->prepareDraw() : 0; }

// The mask sprite renders into its engine mask, not onto the target.
int SQSpriteMask::draw() { return m_sprite && !getErase() ? m_sprite->draw() : 0; }

// Only the presence of a sprite is tested here; the erase flag is left to the drawing hooks.
bool SQSpriteMask::isOnCamera(void* camera) { return m_sprite && m_sprite->isOnCamera(camera); }

// With no sprite the depth is -1.
float SQSpriteMask::getCameraDepth(void* camera) { return m_sprite ? m_sprite->getCameraDepth(camera) : -1.0f; }

void SQSpriteMask::registerClass()
{
    using T = SQSpriteMask;
    SqPlus::SQClassDef<T> definition("SQSpriteMask");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    // Holds the methods this class adds itself. The overrides createMovie and setMask are absent
    // here although the order list names them. Being a static local, the table is built on the
    // first call.
    static const auto own = std::to_array<MethodEntry>({
        OSTREL_METHOD(SQSpriteMask, create),
        OSTREL_METHOD(SQSpriteMask, createColor),
        OSTREL_METHOD(SQSpriteMask, setDiffuseOnly),
        OSTREL_METHOD(SQSpriteMask, setInverseAlpha),
    });
    registerRenderingMethods<T>(definition.VM(), c);
    std::vector<std::string> order = methodNames(
        "create createColor createMovie link fade move move3D moveVertex "
        "scale rotate transition shake randomShake scroll setMask setSurface setDisplacementMap setDither setCamera "
        "setBlendMode setCenter setPivot getSize getFade getMove getVertexMove getScale getRotate getScroll "
        "getVolume play stop pause onResume setVolume setLoop seek resetBezier setBezier beginBezier resetSpline "
        "setSpline beginSpline setBlur setBlurMode setDiffuseOnly setInverseAlpha setColor setColorBalance "
        "setColorHue setColorSaturation setColorBrightness setColorGlow setTimeScale setActionCompatibleMode "
        "getColor getColorBalance getColorHue getColorSaturation getColorBrightness getColorGlow setNegaposiPower "
        "setMonochromePower setSepiaPower setShadingParameter setShadingPower getNegaposiPower getMonochromePower "
        "getMonochromeCb getMonochromeCr getSepiaPower getShadingPower getShadingLevel getShadingDensity "
        "setColorLevel getColorLevelMin getColorLevelMax getColorLevelPower getDurationTime getRemainTime "
        "getTotalTime setTextureFiltering isFading isMoving isScaling isRotating isTransitioning isShaking "
        "isPlaying isPaused isCaptureEnabled getTransitionFilename setRadialBlur getRadialBlurPower "
        "getRadialBlurCenter setDirectionalBlur getDirectionalBlurPower getDirectionalBlurDirection setRipple "
        "getRippleCenter getRipplePower getRippleFrequency getRippleSpeed getRipplePhase setRipplePhase setRaster "
        "getRasterRotate getRasterPower getRasterFrequency getRasterSpeed getRasterPhase setRasterPhase setLens "
        "getLensCenter getLensPower getLensRadius splitFace clearSplitAction pushSplitAction beginSplitAction "
        "setPageAction setPageDirection setPageRadius setPageBackColor setPageBackAlpha beginPageAction "
        "getPageDirection getPageMove getPageRadius getPageBackColor getPageBackAlpha setUVOffset getUVOffset "
        "saveImage addSoundGroup setVolumeControlFadeTime isDeletedTexture");
    // The timer names follow the written list, all getters first and then all setters, and the two
    // saved-state methods close the order.
    for (const char* prefix : {"get", "set"})
        for (std::string& name : timerMethodNames(prefix)) order.push_back(std::move(name));
    order.push_back("serialize");
    order.push_back("deserialize");
    bindMethods(definition.VM(), c, order, own, sharedSpriteMethods<T>());
}

}  // namespace Ostrel::Squirrel
