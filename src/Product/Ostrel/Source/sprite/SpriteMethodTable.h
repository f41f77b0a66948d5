#pragma once

// The shared method table of the sprite-like script classes, bound on a
// concrete class T (included by the classes' own sources only).

#include <array>
#include <span>

#include "app/script/SqPlus.h"
#include "sprite/SQRenderObject.h"

namespace Ostrel::Squirrel {

// Binds a member of T or of a base of T as a method of T's script class.
template <class T, class B, class R, class... P>
void bindAs(HSQUIRRELVM v, const SquirrelObject& classHandle, R (B::*member)(P...), const char* name)
{
    SqPlus::RegisterMemberPointer<T, R (B::*)(P...), R, P...>(v, classHandle, member, name);
}

template <class T, auto Member>
void bindEntry(HSQUIRRELVM v, const SquirrelObject& classHandle, const char* name)
{
    bindAs<T>(v, classHandle, Member, name);
}

#define OSTREL_METHOD(Class, name) MethodEntry{#name, &bindEntry<T, &Class::name>}
#define OSTREL_SHARED(name) OSTREL_METHOD(SQSpriteObject, name)
// A method whose feature the held sprite lacks: exact argument types, the
// answer of a sprite that has no such effect.
#define OSTREL_ABSENT(name, ...) MethodEntry{#name, &bindEntry<T, &SQSpriteObject::absent<__VA_ARGS__>>}

template <class T>
std::span<const MethodEntry> sharedSpriteMethods()
{
    using F = float;
    static const auto table = std::to_array<MethodEntry>({
        OSTREL_SHARED(setPriority), OSTREL_SHARED(getPriority), OSTREL_METHOD(SQRenderingObject, setErase),
        OSTREL_METHOD(SQRenderingObject, getErase), OSTREL_SHARED(link), OSTREL_SHARED(setTimeScale),
        OSTREL_SHARED(setActionCompatibleMode), OSTREL_SHARED(createMovie),
        OSTREL_METHOD(SQRenderingObject, serialize), OSTREL_METHOD(SQRenderingObject, deserialize),
        // placement and motion
        OSTREL_SHARED(move), OSTREL_SHARED(move3D), OSTREL_SHARED(moveVertex), OSTREL_SHARED(scale),
        OSTREL_SHARED(rotate), OSTREL_SHARED(scroll), OSTREL_SHARED(setCenter), OSTREL_SHARED(setPivot),
        OSTREL_SHARED(setUVOffset), MethodEntry{"getSize", &bindEntry<T, &SQSpriteObject::getSizeVector>},
        OSTREL_SHARED(getMove), OSTREL_SHARED(getVertexMove),
        MethodEntry{"getScale", &bindEntry<T, &SQSpriteObject::getScaleVector>}, OSTREL_SHARED(getRotate),
        OSTREL_SHARED(getScroll), OSTREL_SHARED(getUVOffset),
        OSTREL_SHARED(isMoving), OSTREL_SHARED(isScaling), OSTREL_SHARED(isRotating), OSTREL_SHARED(resetBezier),
        OSTREL_SHARED(setBezier), OSTREL_SHARED(beginBezier), OSTREL_SHARED(resetSpline), OSTREL_SHARED(setSpline),
        OSTREL_SHARED(beginSpline), OSTREL_SHARED(shake), OSTREL_SHARED(randomShake), OSTREL_SHARED(isShaking),
        // colour and tone
        OSTREL_SHARED(fade), OSTREL_SHARED(getFade), OSTREL_SHARED(isFading), OSTREL_SHARED(setColor),
        OSTREL_SHARED(getColor), OSTREL_SHARED(setColorBalance),
        OSTREL_ABSENT(getColorBalance, void), OSTREL_SHARED(setColorHue),
        OSTREL_SHARED(setColorSaturation), OSTREL_SHARED(setColorBrightness),
        OSTREL_SHARED(setColorGlow), OSTREL_ABSENT(getColorHue, F),
        OSTREL_ABSENT(getColorSaturation, F), OSTREL_ABSENT(getColorBrightness, F), OSTREL_ABSENT(getColorGlow, F),
        OSTREL_SHARED(setNegaposiPower), OSTREL_SHARED(setMonochromePower),
        OSTREL_SHARED(setSepiaPower), OSTREL_SHARED(setShadingParameter),
        OSTREL_SHARED(setShadingPower), OSTREL_ABSENT(getNegaposiPower, F),
        OSTREL_ABSENT(getMonochromePower, F), OSTREL_ABSENT(getMonochromeCb, F), OSTREL_ABSENT(getMonochromeCr, F),
        OSTREL_ABSENT(getSepiaPower, F), OSTREL_SHARED(getShadingPower), OSTREL_SHARED(getShadingLevel),
        OSTREL_SHARED(getShadingDensity), OSTREL_SHARED(setColorLevel),
        OSTREL_ABSENT(getColorLevelMin, F), OSTREL_ABSENT(getColorLevelMax, F), OSTREL_ABSENT(getColorLevelPower, F),
        // drawing set-up, masks and transitions
        OSTREL_SHARED(setBlendMode), OSTREL_SHARED(setTextureFiltering),
        OSTREL_SHARED(setBlur), OSTREL_SHARED(setBlurMode),
        OSTREL_SHARED(setMask), OSTREL_SHARED(setSurface), OSTREL_ABSENT(setDisplacementMap, void, const char*),
        OSTREL_SHARED(setDither), OSTREL_ABSENT(setCamera, void, const char*, F, F),
        OSTREL_SHARED(transition), OSTREL_ABSENT(isTransitioning, int),
        MethodEntry{"getTransitionFilename", &bindEntry<T, &SQSpriteObject::getTransitionName>}, OSTREL_SHARED(isDeletedTexture), OSTREL_SHARED(isCaptureEnabled),
        OSTREL_SHARED(saveImage),
        // screen effects
        OSTREL_SHARED(setRadialBlur), OSTREL_ABSENT(getRadialBlurPower, F),
        OSTREL_SHARED(getRadialBlurCenter), OSTREL_SHARED(setDirectionalBlur),
        OSTREL_ABSENT(getDirectionalBlurPower, F), OSTREL_SHARED(getDirectionalBlurDirection),
        OSTREL_SHARED(setRipple), OSTREL_SHARED(getRippleCenter),
        OSTREL_ABSENT(getRipplePower, F), OSTREL_ABSENT(getRippleFrequency, F), OSTREL_ABSENT(getRippleSpeed, F),
        OSTREL_SHARED(getRipplePhase), OSTREL_ABSENT(setRipplePhase, void, F),
        OSTREL_SHARED(setRaster), OSTREL_ABSENT(getRasterRotate, F),
        OSTREL_ABSENT(getRasterPower, F), OSTREL_ABSENT(getRasterFrequency, F), OSTREL_ABSENT(getRasterSpeed, F),
        OSTREL_SHARED(getRasterPhase), OSTREL_ABSENT(setRasterPhase, void, F),
        OSTREL_SHARED(setLens), OSTREL_SHARED(getLensCenter),
        OSTREL_ABSENT(getLensPower, F), OSTREL_ABSENT(getLensRadius, F),
        // split faces and page turning
        OSTREL_SHARED(splitFace), OSTREL_SHARED(clearSplitAction),
        OSTREL_SHARED(pushSplitAction), OSTREL_SHARED(beginSplitAction),
        OSTREL_SHARED(setPageAction), OSTREL_SHARED(setPageDirection),
        OSTREL_SHARED(setPageRadius), OSTREL_SHARED(setPageBackColor),
        OSTREL_SHARED(setPageBackAlpha), OSTREL_SHARED(beginPageAction),
        OSTREL_ABSENT(getPageDirection, F), OSTREL_ABSENT(getPageMove, F), OSTREL_ABSENT(getPageRadius, F),
        OSTREL_ABSENT(getPageBackAlpha, F), OSTREL_SHARED(getPageBackColor),
        // movie and sound
        OSTREL_SHARED(play), OSTREL_SHARED(stop), OSTREL_SHARED(pause), OSTREL_SHARED(onResume),
        OSTREL_SHARED(isPaused), OSTREL_ABSENT(setVolume, void, F, int, int), OSTREL_ABSENT(getVolume, F),
        OSTREL_ABSENT(setLoop, void, int), OSTREL_ABSENT(seek, void, int), OSTREL_ABSENT(getDurationTime, int),
        OSTREL_ABSENT(getTotalTime, int), OSTREL_ABSENT(getRemainTime, int), OSTREL_ABSENT(isPlaying, int),
        OSTREL_ABSENT(addSoundGroup, void, const char*, int, F),
        OSTREL_ABSENT(setVolumeControlFadeTime, void, int, int, int, int),
        // timers
        OSTREL_SHARED(getFadeTimer), OSTREL_SHARED(getMoveTimer), OSTREL_SHARED(getMoveVertexTimer),
        OSTREL_SHARED(getScaleTimer), OSTREL_SHARED(getRotateTimer), OSTREL_ABSENT(getTransitionTimer, F),
        OSTREL_SHARED(getShakeTimer), OSTREL_SHARED(getScrollTimer), OSTREL_SHARED(getColorTimer),
        OSTREL_ABSENT(getColorBalanceTimer, F), OSTREL_ABSENT(getColorHueTimer, F),
        OSTREL_ABSENT(getColorSaturationTimer, F), OSTREL_ABSENT(getColorBrightnessTimer, F),
        OSTREL_ABSENT(getColorGlowTimer, F), OSTREL_ABSENT(getNegaposiPowerTimer, F),
        OSTREL_ABSENT(getMonochromePowerTimer, F), OSTREL_ABSENT(getSepiaPowerTimer, F),
        OSTREL_ABSENT(getShadingPowerTimer, F), OSTREL_ABSENT(getRadialBlurTimer, F),
        OSTREL_ABSENT(getDirectionalBlurTimer, F), OSTREL_SHARED(getSplineTimer), OSTREL_SHARED(getBezierTimer),
        OSTREL_ABSENT(getColorLevelTimer, F), OSTREL_ABSENT(getRippleTimer, F), OSTREL_ABSENT(getRasterTimer, F),
        OSTREL_ABSENT(getLensTimer, F), OSTREL_ABSENT(getSplitActionTimer, F),
        OSTREL_ABSENT(getPageDirectionTimer, F), OSTREL_ABSENT(getPageRadiusTimer, F),
        OSTREL_ABSENT(getPageBackColorTimer, F), OSTREL_ABSENT(getPageBackAlphaTimer, F),
        OSTREL_ABSENT(getPageActionTimer, F),
        OSTREL_SHARED(setFadeTimer), OSTREL_SHARED(setMoveTimer), OSTREL_SHARED(setMoveVertexTimer),
        OSTREL_SHARED(setScaleTimer), OSTREL_SHARED(setRotateTimer), OSTREL_SHARED(setTransitionTimer),
        OSTREL_SHARED(setShakeTimer), OSTREL_SHARED(setScrollTimer), OSTREL_SHARED(setColorTimer),
        OSTREL_ABSENT(setColorBalanceTimer, void, F), OSTREL_SHARED(setColorHueTimer),
        OSTREL_SHARED(setColorSaturationTimer), OSTREL_SHARED(setColorBrightnessTimer),
        OSTREL_SHARED(setColorGlowTimer), OSTREL_SHARED(setNegaposiPowerTimer),
        OSTREL_ABSENT(setMonochromePowerTimer, void, F), OSTREL_SHARED(setSepiaPowerTimer),
        OSTREL_SHARED(setShadingPowerTimer), OSTREL_SHARED(setRadialBlurTimer),
        OSTREL_SHARED(setDirectionalBlurTimer), OSTREL_SHARED(setSplineTimer),
        OSTREL_SHARED(setBezierTimer), OSTREL_ABSENT(setColorLevelTimer, void, F),
        OSTREL_SHARED(setRippleTimer), OSTREL_SHARED(setRasterTimer),
        OSTREL_SHARED(setLensTimer), OSTREL_SHARED(setSplitActionTimer),
        OSTREL_SHARED(setPageDirectionTimer), OSTREL_SHARED(setPageRadiusTimer),
        OSTREL_ABSENT(setPageBackColorTimer, void, F), OSTREL_SHARED(setPageBackAlphaTimer),
        OSTREL_SHARED(setPageActionTimer),
    });
    return table;
}

}  // namespace Ostrel::Squirrel
