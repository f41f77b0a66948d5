/*
 * Builds, for a script class T, the list that pairs each shared script method name with a function
 * that binds it. The macros turn a name into a MethodEntry holding an instance of bindEntry; run
 * with a VM and a class handle, that instance goes through bindAs to SqPlus, which registers the
 * member on T. Nothing is bound while the list is built: that happens when a caller runs the
 * entries. Entries keep their written order in the span that sharedSpriteMethods() returns.
 */
#pragma once

// The shared method table of the sprite-like script classes, bound on a
// concrete class T (included by the classes' own sources only). The four
// methods every drawing class starts with come from
// registerRenderingMethods, before any name of a class's order.

#include <array>
#include <span>

#include "app/script/RenderingMethods.h"
#include "app/script/SqPlus.h"
#include "sprite/SQRenderObject.h"

namespace Ostrel::Squirrel {

// Binds a member of T or of a base of T as a method of T's script class.
template <class T, class B, class R, class... P>
void bindAs(HSQUIRRELVM v, const SquirrelObject& classHandle, R (B::*member)(P...), const char* name)
{
    // T has to be named, because the member pointer cannot supply it: the address of an inherited
    // method has the type of the base that declares it, so B may be a base while T stays the
    // script class. The parameter type R (B::*)(P...) matches non-const members, so a method made
    // const would no longer fit here.
    SqPlus::RegisterMethodAs<T>(v, classHandle, member, name);
}

// Member is a template argument rather than a run-time one, so each pair of T and Member becomes a
// plain function of its own, and all of these share one signature. That is what lets methods with
// different parameters and results sit in a single array of entries.
template <class T, auto Member>
void bindEntry(HSQUIRRELVM v, const SquirrelObject& classHandle, const char* name)
{
    // Only T is given; B, R and P are deduced from the type of Member.
    bindAs<T>(v, classHandle, Member, name);
}

// T is the template parameter of the function around the macro, so the macro works only inside
// such a template. The script name is the C++ name as spelt: OSTREL_METHOD(SQRenderingObject,
// serialize) pairs "serialize" with &SQRenderingObject::serialize. Renaming the member therefore
// renames the method for scripts too, and an overloaded member cannot be listed this way, since
// its address would be ambiguous.
#define OSTREL_METHOD(Class, name) MethodEntry{#name, &bindEntry<T, &Class::name>}
// OSTREL_SHARED(link) becomes MethodEntry{"link", &bindEntry<T, &SQSpriteObject::link>}. The
// member may also be one that SQSpriteObject inherits.
#define OSTREL_SHARED(name) OSTREL_METHOD(SQSpriteObject, name)
// An effect tween's current value, a component of a vector tween, a timer.
#define OSTREL_TWEEN(name, which) MethodEntry{#name, &bindEntry<T, &SQSpriteObject::tweenValue<CSprite::Tween::which>>}
// The index is fixed at compile time, so several script getters can read one tween:
// OSTREL_COMPONENT(getMonochromeCr, Monochrome, 2) binds "getMonochromeCr" to
// tweenComponent<CSprite::VectorTween::Monochrome, 2>, and its neighbours use 0 and 1.
#define OSTREL_COMPONENT(name, which, index) \
    MethodEntry{#name, &bindEntry<T, &SQSpriteObject::tweenComponent<CSprite::VectorTween::which, index>>}
// The second argument carries its enum's name here, unlike in the two macros above, so that one
// macro serves both kinds of tween: Tween::Hue becomes CSprite::Tween::Hue, and
// VectorTween::Monochrome becomes CSprite::VectorTween::Monochrome.
#define OSTREL_TIMER(name, which) MethodEntry{#name, &bindEntry<T, &SQSpriteObject::tweenTimer<CSprite::which>>}

// An entry is written out by hand where the script name differs from the member's, as getSize does
// from getSizeVector, or where the member is a template, as getColorLevel<0> is. getDurationTime
// and getTotalTime are two script names for one member. Where an effect has several tweens, its
// timer getter reads just one: getRippleTimer reads RipplePower, not the frequency or the speed.
// Timer setters have members of their own, so a new timed effect needs a setter written as well as
// a getter line.
template <class T>
std::span<const MethodEntry> sharedSpriteMethods()
{
    // A static in a function template exists once for each T. It is filled at the first call and
    // reused afterwards, and the language makes that first fill safe between threads.
    // std::to_array takes the length from the list, so a line can be added or removed without
    // keeping a count.
    static const auto table = std::to_array<MethodEntry>({
        OSTREL_SHARED(link),
        OSTREL_SHARED(setTimeScale),
        OSTREL_SHARED(setActionCompatibleMode),
        OSTREL_SHARED(createMovie),
        OSTREL_METHOD(SQRenderingObject, serialize),
        OSTREL_METHOD(SQRenderingObject, deserialize),
        // placement and motion
        OSTREL_SHARED(move),
        OSTREL_SHARED(move3D),
        OSTREL_SHARED(moveVertex),
        OSTREL_SHARED(scale),
        OSTREL_SHARED(rotate),
        OSTREL_SHARED(scroll),
        OSTREL_SHARED(setCenter),
        OSTREL_SHARED(setPivot),
        OSTREL_SHARED(setUVOffset),
        MethodEntry{"getSize", &bindEntry<T, &SQSpriteObject::getSizeVector>},
        OSTREL_SHARED(getMove),
        OSTREL_SHARED(getVertexMove),
        MethodEntry{"getScale", &bindEntry<T, &SQSpriteObject::getScaleVector>},
        OSTREL_SHARED(getRotate),
        OSTREL_SHARED(getScroll),
        OSTREL_SHARED(getUVOffset),
        OSTREL_SHARED(isMoving),
        OSTREL_SHARED(isScaling),
        OSTREL_SHARED(isRotating),
        OSTREL_SHARED(resetBezier),
        OSTREL_SHARED(setBezier),
        OSTREL_SHARED(beginBezier),
        OSTREL_SHARED(resetSpline),
        OSTREL_SHARED(setSpline),
        OSTREL_SHARED(beginSpline),
        OSTREL_SHARED(shake),
        OSTREL_SHARED(randomShake),
        OSTREL_SHARED(isShaking),
        // colour and tone
        OSTREL_SHARED(fade),
        OSTREL_SHARED(getFade),
        OSTREL_SHARED(isFading),
        OSTREL_SHARED(setColor),
        OSTREL_SHARED(getColor),
        OSTREL_SHARED(setColorBalance),
        OSTREL_SHARED(getColorBalance),
        OSTREL_SHARED(setColorHue),
        OSTREL_SHARED(setColorSaturation),
        OSTREL_SHARED(setColorBrightness),
        OSTREL_SHARED(setColorGlow),
        OSTREL_TWEEN(getColorHue, Hue),
        OSTREL_TWEEN(getColorSaturation, Saturation),
        OSTREL_TWEEN(getColorBrightness, Brightness),
        OSTREL_TWEEN(getColorGlow, Glow),
        OSTREL_SHARED(setNegaposiPower),
        OSTREL_SHARED(setMonochromePower),
        OSTREL_SHARED(setSepiaPower),
        OSTREL_SHARED(setShadingParameter),
        OSTREL_SHARED(setShadingPower),
        OSTREL_TWEEN(getNegaposiPower, Negaposi),
        OSTREL_COMPONENT(getMonochromePower, Monochrome, 0),
        OSTREL_COMPONENT(getMonochromeCb, Monochrome, 1),
        OSTREL_COMPONENT(getMonochromeCr, Monochrome, 2),
        OSTREL_TWEEN(getSepiaPower, Sepia),
        OSTREL_SHARED(getShadingPower),
        OSTREL_SHARED(getShadingLevel),
        OSTREL_SHARED(getShadingDensity),
        OSTREL_SHARED(setColorLevel),
        MethodEntry{"getColorLevelMin", &bindEntry<T, &SQSpriteObject::getColorLevel<0>>},
        MethodEntry{"getColorLevelMax", &bindEntry<T, &SQSpriteObject::getColorLevel<1>>},
        MethodEntry{"getColorLevelPower", &bindEntry<T, &SQSpriteObject::getColorLevel<2>>},
        // drawing set-up, masks and transitions
        OSTREL_SHARED(setBlendMode),
        OSTREL_SHARED(setTextureFiltering),
        OSTREL_SHARED(setBlur),
        OSTREL_SHARED(setBlurMode),
        OSTREL_SHARED(setMask),
        OSTREL_SHARED(setSurface),
        OSTREL_SHARED(setDisplacementMap),
        OSTREL_SHARED(setDither),
        OSTREL_SHARED(setCamera),
        OSTREL_SHARED(transition),
        OSTREL_SHARED(isTransitioning),
        MethodEntry{"getTransitionFilename", &bindEntry<T, &SQSpriteObject::getTransitionName>},
        OSTREL_SHARED(isDeletedTexture),
        OSTREL_SHARED(isCaptureEnabled),
        OSTREL_SHARED(saveImage),
        // screen effects
        OSTREL_SHARED(setRadialBlur),
        OSTREL_TWEEN(getRadialBlurPower, RadialBlur),
        OSTREL_SHARED(getRadialBlurCenter),
        OSTREL_SHARED(setDirectionalBlur),
        OSTREL_TWEEN(getDirectionalBlurPower, DirectionalBlur),
        OSTREL_SHARED(getDirectionalBlurDirection),
        OSTREL_SHARED(setRipple),
        OSTREL_SHARED(getRippleCenter),
        OSTREL_TWEEN(getRipplePower, RipplePower),
        OSTREL_TWEEN(getRippleFrequency, RippleFrequency),
        OSTREL_TWEEN(getRippleSpeed, RippleSpeed),
        OSTREL_SHARED(getRipplePhase),
        OSTREL_SHARED(setRipplePhase),
        OSTREL_SHARED(setRaster),
        OSTREL_TWEEN(getRasterRotate, RasterRotate),
        OSTREL_TWEEN(getRasterPower, RasterPower),
        OSTREL_TWEEN(getRasterFrequency, RasterFrequency),
        OSTREL_TWEEN(getRasterSpeed, RasterSpeed),
        OSTREL_SHARED(getRasterPhase),
        OSTREL_SHARED(setRasterPhase),
        OSTREL_SHARED(setLens),
        OSTREL_SHARED(getLensCenter),
        OSTREL_TWEEN(getLensPower, LensPower),
        OSTREL_TWEEN(getLensRadius, LensRadius),
        // split faces and page turning
        OSTREL_SHARED(splitFace),
        OSTREL_SHARED(clearSplitAction),
        OSTREL_SHARED(pushSplitAction),
        OSTREL_SHARED(beginSplitAction),
        OSTREL_SHARED(setPageAction),
        OSTREL_SHARED(setPageDirection),
        OSTREL_SHARED(setPageRadius),
        OSTREL_SHARED(setPageBackColor),
        OSTREL_SHARED(setPageBackAlpha),
        OSTREL_SHARED(beginPageAction),
        OSTREL_TWEEN(getPageDirection, PageDirection),
        OSTREL_TWEEN(getPageMove, PageMove),
        OSTREL_TWEEN(getPageRadius, PageRadius),
        OSTREL_TWEEN(getPageBackAlpha, PageBackAlpha),
        OSTREL_SHARED(getPageBackColor),
        // movie and sound
        OSTREL_SHARED(play),
        OSTREL_SHARED(stop),
        OSTREL_SHARED(pause),
        OSTREL_SHARED(onResume),
        OSTREL_SHARED(isPaused),
        OSTREL_SHARED(setVolume),
        OSTREL_TWEEN(getVolume, Volume),
        OSTREL_SHARED(setLoop),
        OSTREL_SHARED(seek),
        MethodEntry{"getDurationTime", &bindEntry<T, &SQSpriteObject::getTotalTime>},
        MethodEntry{"getTotalTime", &bindEntry<T, &SQSpriteObject::getTotalTime>},
        OSTREL_SHARED(getRemainTime),
        OSTREL_SHARED(isPlaying),
        OSTREL_SHARED(addSoundGroup),
        OSTREL_SHARED(setVolumeControlFadeTime),
        // timers
        OSTREL_SHARED(getFadeTimer),
        OSTREL_SHARED(getMoveTimer),
        OSTREL_SHARED(getMoveVertexTimer),
        OSTREL_SHARED(getScaleTimer),
        OSTREL_SHARED(getRotateTimer),
        OSTREL_TIMER(getTransitionTimer, Tween::Transition),
        OSTREL_SHARED(getShakeTimer),
        OSTREL_SHARED(getScrollTimer),
        OSTREL_SHARED(getColorTimer),
        OSTREL_TIMER(getColorBalanceTimer, VectorTween::ColourBalance),
        OSTREL_TIMER(getColorHueTimer, Tween::Hue),
        OSTREL_TIMER(getColorSaturationTimer, Tween::Saturation),
        OSTREL_TIMER(getColorBrightnessTimer, Tween::Brightness),
        OSTREL_TIMER(getColorGlowTimer, Tween::Glow),
        OSTREL_TIMER(getNegaposiPowerTimer, Tween::Negaposi),
        OSTREL_TIMER(getMonochromePowerTimer, VectorTween::Monochrome),
        OSTREL_TIMER(getSepiaPowerTimer, Tween::Sepia),
        OSTREL_SHARED(getShadingPowerTimer),
        OSTREL_TIMER(getRadialBlurTimer, Tween::RadialBlur),
        OSTREL_TIMER(getDirectionalBlurTimer, Tween::DirectionalBlur),
        OSTREL_SHARED(getSplineTimer),
        OSTREL_SHARED(getBezierTimer),
        OSTREL_TIMER(getColorLevelTimer, VectorTween::ColourLevel),
        OSTREL_TIMER(getRippleTimer, Tween::RipplePower),
        OSTREL_TIMER(getRasterTimer, Tween::RasterPower),
        OSTREL_TIMER(getLensTimer, Tween::LensPower),
        OSTREL_SHARED(getSplitActionTimer),
        OSTREL_TIMER(getPageDirectionTimer, Tween::PageDirection),
        OSTREL_TIMER(getPageRadiusTimer, Tween::PageRadius),
        OSTREL_TIMER(getPageBackColorTimer, VectorTween::PageBackColour),
        OSTREL_TIMER(getPageBackAlphaTimer, Tween::PageBackAlpha),
        OSTREL_TIMER(getPageActionTimer, Tween::PageMove),
        OSTREL_SHARED(setFadeTimer),
        OSTREL_SHARED(setMoveTimer),
        OSTREL_SHARED(setMoveVertexTimer),
        OSTREL_SHARED(setScaleTimer),
        OSTREL_SHARED(setRotateTimer),
        OSTREL_SHARED(setTransitionTimer),
        OSTREL_SHARED(setShakeTimer),
        OSTREL_SHARED(setScrollTimer),
        OSTREL_SHARED(setColorTimer),
        OSTREL_SHARED(setColorBalanceTimer),
        OSTREL_SHARED(setColorHueTimer),
        OSTREL_SHARED(setColorSaturationTimer),
        OSTREL_SHARED(setColorBrightnessTimer),
        OSTREL_SHARED(setColorGlowTimer),
        OSTREL_SHARED(setNegaposiPowerTimer),
        OSTREL_SHARED(setMonochromePowerTimer),
        OSTREL_SHARED(setSepiaPowerTimer),
        OSTREL_SHARED(setShadingPowerTimer),
        OSTREL_SHARED(setRadialBlurTimer),
        OSTREL_SHARED(setDirectionalBlurTimer),
        OSTREL_SHARED(setSplineTimer),
        OSTREL_SHARED(setBezierTimer),
        OSTREL_SHARED(setColorLevelTimer),
        OSTREL_SHARED(setRippleTimer),
        OSTREL_SHARED(setRasterTimer),
        OSTREL_SHARED(setLensTimer),
        OSTREL_SHARED(setSplitActionTimer),
        OSTREL_SHARED(setPageDirectionTimer),
        OSTREL_SHARED(setPageRadiusTimer),
        OSTREL_SHARED(setPageBackColorTimer),
        OSTREL_SHARED(setPageBackAlphaTimer),
        OSTREL_SHARED(setPageActionTimer),
    });
    // The span only refers to the array and copies nothing. It stays valid after the return
    // because the table is static; with an ordinary local it would point at storage that is gone.
    return table;
}

}  // namespace Ostrel::Squirrel
