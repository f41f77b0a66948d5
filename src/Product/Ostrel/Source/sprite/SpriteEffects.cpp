// The sprite's picture effects: tweens advanced in update, their values
// handed to the engine sprite in prepareDraw, and the setters and timer
// setters the script classes call.

#include <cmath>

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/FrameClock.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"

namespace Ostrel {

namespace {

// Only ever raises the flag, so several tweens can share one; handOverEffects lowers it again.
void markIf(int active, int32_t& flag)
{
    if (active) flag = 1;
}

// phase += frame speed × speed × time scale while the effect moves, kept
// within (-1, 1).
bool advancePhase(float& phase, float power, float frequency, float speed, float timeScale)
{
    // With nothing to move, the phase stays where it is and continues from there later.
    if (power == 0.0f || frequency == 0.0f || speed == 0.0f) return false;
    phase += frameClock().frameSpeed * speed * timeScale;
    // Cuts the whole part and keeps the sign: 1.25 becomes 0.25 and -1.25 becomes -0.25.
    if (std::fabs(phase) >= 1.0f) phase -= std::trunc(phase);
    return true;
}

// The start is the tween's nowNoPower, not its now, so the setters that use this need only an end
// value.
template <class T>
void startFromCurrent(CAction<T>& tween, const T& to, uint32_t time, int curve)
{
    tween.setAction(tween.nowNoPower, to, time, curve);
}

// One time for several tweens: each later tween clamps the time again.
template <class... Tweens>
void setTimers(float time, Tweens&... tweens)
{
    ((tweens.setTimer(time), time = tweens.timer), ...);
}

}  // namespace

// Steps the tweens and raises dirty flags without calling the engine; handOverEffects does that
// later, and only for flagged groups.
void CSprite::advanceEffects()
{
    markIf(m_colourLevel.update(), m_colourLevelDirty);
    markIf(m_radialPower.update(), m_radialDirty);
    markIf(m_directionalPower.update(), m_directionalDirty);
    // The single | is deliberate in effect: || would skip the second update whenever the first
    // returned nonzero, and that tween would stand still.
    markIf(m_ripplePower.update() | m_rippleFrequency.update(), m_rippleDirty);
    // The speed is never sent to the engine, so it raises no flag; it acts only through the phase
    // below.
    m_rippleSpeed.update();
    // Uses the values just updated, so it has to follow them. With a frame speed of 1, a speed of
    // 0.02 and a time scale of 1, the phase grows by 0.02 a call and wraps after about 50 calls.
    if (advancePhase(m_ripplePhase, m_ripplePower.now, m_rippleFrequency.now, m_rippleSpeed.now, m_timeScale))
        m_rippleDirty = 1;
    markIf(m_rasterRotate.update() | m_rasterPower.update() | m_rasterFrequency.update(), m_rasterDirty);
    m_rasterSpeed.update();
    if (advancePhase(m_rasterPhase, m_rasterPower.now, m_rasterFrequency.now, m_rasterSpeed.now, m_timeScale))
        m_rasterDirty = 1;
    markIf(m_lensCentre.update() | m_lensRadius.update() | m_lensPower.update(), m_lensDirty);
    markIf(m_hue.update(), m_effectDirty[kHue]);
    markIf(m_saturation.update(), m_effectDirty[kSaturation]);
    markIf(m_brightness.update(), m_effectDirty[kBrightness]);
    markIf(m_glow.update(), m_effectDirty[kGlow]);
    markIf(m_negaposi.update(), m_effectDirty[kNegaposi]);
    markIf(m_monochrome.update(), m_effectDirty[kMonochrome]);
    markIf(m_sepia.update(), m_effectDirty[kSepia]);
    markIf(m_shading.update(), m_effectDirty[kShading]);
    // The corner tweens share one flag, which handOverEffects does not read.
    for (auto& colour : m_cornerColors) markIf(colour.update(), m_cornerColorDirty);
    markIf(m_colourBalance.update(), m_colourBalanceDirty);
    markIf(m_pageDirection.update() | m_pageMove.update() | m_pageRadius.update() | m_pageBackColour.update() |
               m_pageBackAlpha.update(),
           m_pageDirty);
}

// Sends the current value of each flagged group to the engine and clears its flag, so an unchanged
// effect costs no engine call. The transition comes before the test for an engine sprite because
// it goes to primitive().
void CSprite::handOverEffects()
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (m_transitionDirty) {
        if (Zelta::IPrimitive2D* target = primitive())
            target->SetTransition(m_transition.src, m_transition.dst, m_transition.now, m_transitionVague);
        m_transitionDirty = 0;
    }
    if (m_colourLevelDirty) {
        if (sprite) {
            const Zelta::Vector3D& v = m_colourLevel.now;
            sprite->SetColorLevel(&v.x, &v.y, &v.z);
            sprite->Invalidate();
        }
        m_colourLevelDirty = 0;
    }
    if (m_colourBalanceDirty) {
        if (sprite) {
            // The tween holds the colour as the script gave it; it is turned into factors only
            // here, so tweening runs on the raw values.
            const Zelta::Vector3D b = colourBalanceFactors(m_colourBalance.now);
            const float balance[4] = {b.x, b.y, b.z, 1.0f};
            sprite->SetColor(balance);
            sprite->Invalidate();
        }
        m_colourBalanceDirty = 0;
    }
    // Without an engine sprite these flags are dropped while the tweens keep their values. A
    // sprite that appears later receives them only once something raises the flag again.
    if (!sprite) {
        m_pageDirty = 0;
        for (int32_t& dirty : m_effectDirty) dirty = 0;
        return;
    }
    if (m_radialDirty) {
        sprite->SetRadialBlurPower(m_radialPower.now);
        sprite->Invalidate();
        m_radialDirty = 0;
    }
    if (m_directionalDirty) {
        sprite->SetDirectionalBlurPower(m_directionalPower.now);
        sprite->Invalidate();
        m_directionalDirty = 0;
    }
    if (m_rippleDirty) {
        sprite->SetRippleFrequency(m_rippleFrequency.now);
        sprite->SetRipplePower(m_ripplePower.now);
        // The centre is absent here because it is not tweened; setRipple sends it once.
        sprite->SetRipplePhase(m_ripplePhase);
        sprite->Invalidate();
        m_rippleDirty = 0;
    }
    if (m_rasterDirty) {
        sprite->SetRasterFrequency(m_rasterFrequency.now);
        sprite->SetRasterPower(m_rasterPower.now);
        sprite->SetRasterPhase(m_rasterPhase);
        sprite->SetRasterRotate(&m_rasterRotate.now);
        sprite->Invalidate();
        m_rasterDirty = 0;
    }
    if (m_lensDirty) {
        // Unlike the ripple centre, this one is tweened and has to be sent with every change.
        const float centre[2] = {m_lensCentre.now.x, m_lensCentre.now.y};
        sprite->SetLensCenter(centre);
        sprite->SetLensPower(m_lensPower.now);
        sprite->SetLensRadius(m_lensRadius.now);
        sprite->Invalidate();
        m_lensDirty = 0;
    }
    using Setter = void (Zelta::ISprite2D::*)(float);
    // The effects whose engine setter takes one plain float. Monochrome passes a vector and
    // shading needs a clamp, so both are handled after the loop.
    const struct {
        int index;
        Setter set;
        CAction<float>* tween;
    } plain[] = {{kHue, &Zelta::ISprite2D::SetColorHue, &m_hue},
                 {kSaturation, &Zelta::ISprite2D::SetColorSaturation, &m_saturation},
                 {kBrightness, &Zelta::ISprite2D::SetColorBrightness, &m_brightness},
                 {kGlow, &Zelta::ISprite2D::SetColorGlow, &m_glow},
                 {kNegaposi, &Zelta::ISprite2D::SetNegaposiPower, &m_negaposi},
                 {kSepia, &Zelta::ISprite2D::SetSepiaPower, &m_sepia}};
    for (const auto& effect : plain) {
        if (!m_effectDirty[effect.index]) continue;
        (sprite->*effect.set)(effect.tween->now);
        sprite->Invalidate();
        m_effectDirty[effect.index] = 0;
    }
    if (m_effectDirty[kMonochrome]) {
        sprite->SetMonochrome(&m_monochrome.now);
        sprite->Invalidate();
        m_effectDirty[kMonochrome] = 0;
    }
    if (m_effectDirty[kShading]) {
        // Clamped at this point too, because setShadingPower on a plain sprite accepts a power
        // outside 0 to 1.
        sprite->SetShadingPower(clamp01(m_shading.now));
        m_effectDirty[kShading] = 0;
    }
    if (m_pageDirty) {
        // The direction is the vector (0, 1) turned about Z by the negated angle, so an angle of 0
        // leaves it at (0, 1).
        Zelta::Vector3D d(0.0f, 1.0f, 0.0f);
        d.Transform(Zelta::Matrix4x4::GetRotationZ(-m_pageDirection.now));
        const Zelta::Vector2D direction(d.x, d.y);
        sprite->SetPageDirection(&direction);
        // The engine value runs the other way: a tween value of 0.25 is sent as 0.75.
        sprite->SetPageMove(1.0f - m_pageMove.now);
        sprite->SetPageRadius(m_pageRadius.now);
        const Zelta::Vector3D& back = m_pageBackColour.now;
        // The alpha is inverted as well, so 0.2 is sent as 0.8.
        sprite->SetPageBackColor(back.x, back.y, back.z, 1.0f - m_pageBackAlpha.now);
        m_pageDirty = 0;
    }
}

// Gives each channel's factor as its share of the normalised colour, less the share it has in
// grey, plus 1. Any positive grey gives 1, 1, 1, and brightness does not matter: (2, 2, 2) equals
// (1, 1, 1). Pure red (1, 0, 0) gives about 1.42, 0.42, 0.42, since each share in grey is about
// 0.58.
Zelta::Vector3D colourBalanceFactors(const Zelta::Vector3D& value)
{
    Zelta::Vector3D v = value;
    // A zero vector has no direction to normalise, so black counts as grey and leaves the colours
    // unchanged.
    if (v.Length() == 0.0f) v = Zelta::Vector3D(1.0f, 1.0f, 1.0f);
    Zelta::Vector3D unit(1.0f, 1.0f, 1.0f);
    v.Normalize();
    unit.Normalize();
    return Zelta::Vector3D(v.x - unit.x + 1.0f, v.y - unit.y + 1.0f, v.z - unit.z + 1.0f);
}

// Packs minimum, maximum and power into one vector so that they share a time and curve. No flag is
// raised here: a timed change is flagged by advanceEffects while the tween reports activity, and a
// change with time 0 is sent directly.
void CSprite::setColorLevel(float minimum, float maximum, float power, uint32_t time, int curve)
{
    startFromCurrent(m_colourLevel, Zelta::Vector3D(minimum, maximum, power), time, curve);
    if (time == 0 && m_engineSprite.Get()) {
        const Zelta::Vector3D& v = m_colourLevel.now;
        m_engineSprite->SetColorLevel(&v.x, &v.y, &v.z);
        m_engineSprite->Invalidate();
    }
}

// Needs no engine sprite, since it only stores the target colour; colourBalanceFactors is applied
// at hand-over.
void CSprite::setColorBalance(float r, float g, float b, uint32_t time, int curve)
{
    startFromCurrent(m_colourBalance, Zelta::Vector3D(r, g, b), time, curve);
    m_colourBalanceDirty = 1;
}

// Without an engine sprite the whole call is dropped, centre included. The centre takes effect at
// once, while the power runs between the two values given and does not start from its current one.
void CSprite::setRadialBlur(float cx, float cy, float from, float to, uint32_t time, int curve)
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    m_radialCentre = Zelta::Vector2D(cx, cy);
    const float centre[2] = {cx, cy};
    sprite->SetRadialBlurCenter(centre);
    m_radialPower.setAction(from, to, time, curve);
    m_radialDirty = 1;
    // Sent now so the engine has the starting power; the flag makes handOverEffects send it again
    // together with an Invalidate.
    sprite->SetRadialBlurPower(m_radialPower.now);
}

// Works as setRadialBlur does, with a fixed direction in place of the centre.
void CSprite::setDirectionalBlur(float dx, float dy, float from, float to, uint32_t time, int curve)
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    m_direction = Zelta::Vector2D(dx, dy);
    sprite->SetDirectionalBlurDirection(&m_direction);
    m_directionalPower.setAction(from, to, time, curve);
    m_directionalDirty = 1;
    sprite->SetDirectionalBlurPower(m_directionalPower.now);
}

// Power, frequency and speed glide from their present values, but the centre jumps at once. The
// phase is left alone, so changing a running ripple does not restart its wave.
void CSprite::setRipple(float cx, float cy, float power, float frequency, float speed, uint32_t time, int curve)
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    m_rippleCentre = Zelta::Vector2D(cx, cy);
    startFromCurrent(m_ripplePower, power, time, curve);
    startFromCurrent(m_rippleFrequency, frequency, time, curve);
    startFromCurrent(m_rippleSpeed, speed, time, curve);
    sprite->SetRippleFrequency(m_rippleFrequency.now);
    sprite->SetRipplePower(m_ripplePower.now);
    const float centre[2] = {cx, cy};
    sprite->SetRippleCenter(centre);
    m_rippleDirty = 1;
}

void CSprite::setRaster(float rotate, float power, float frequency, float speed, uint32_t time, int curve)
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    startFromCurrent(m_rasterRotate, rotate, time, curve);
    startFromCurrent(m_rasterPower, power, time, curve);
    startFromCurrent(m_rasterFrequency, frequency, time, curve);
    // Kept for advancePhase and not sent; the phase itself carries on from its present value.
    startFromCurrent(m_rasterSpeed, speed, time, curve);
    sprite->SetRasterFrequency(m_rasterFrequency.now);
    sprite->SetRasterPower(m_rasterPower.now);
    sprite->SetRasterRotate(&m_rasterRotate.now);
    m_rasterDirty = 1;
}

void CSprite::setLens(float cx, float cy, float power, float radius, uint32_t time, int curve)
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    startFromCurrent(m_lensCentre, Zelta::Vector2D(cx, cy), time, curve);
    startFromCurrent(m_lensPower, power, time, curve);
    startFromCurrent(m_lensRadius, radius, time, curve);
    // Reads the tween and not cx and cy: during a timed move the centre must start from its old
    // place.
    const float centre[2] = {m_lensCentre.now.x, m_lensCentre.now.y};
    sprite->SetLensCenter(centre);
    sprite->SetLensPower(m_lensPower.now);
    sprite->SetLensRadius(m_lensRadius.now);
    m_lensDirty = 1;
}

// Ignored without an engine sprite, as are saturation, brightness and glow below. With one, the
// value reaches the engine at the next hand-over, even when time is 0.
void CSprite::setColorHue(float value, uint32_t time, int curve)
{
    if (!m_engineSprite.Get()) return;
    startFromCurrent(m_hue, value, time, curve);
    m_effectDirty[kHue] = 1;
}

void CSprite::setColorSaturation(float value, uint32_t time, int curve)
{
    if (!m_engineSprite.Get()) return;
    startFromCurrent(m_saturation, value, time, curve);
    m_effectDirty[kSaturation] = 1;
}

void CSprite::setColorBrightness(float value, uint32_t time, int curve)
{
    if (!m_engineSprite.Get()) return;
    startFromCurrent(m_brightness, value, time, curve);
    m_effectDirty[kBrightness] = 1;
}

void CSprite::setColorGlow(float value, uint32_t time, int curve)
{
    if (!m_engineSprite.Get()) return;
    startFromCurrent(m_glow, value, time, curve);
    m_effectDirty[kGlow] = 1;
}

// Accepted without an engine sprite, unlike the hue: the tween is started in either case, although
// handOverEffects then drops the flag.
void CSprite::setNegaposiPower(float value, uint32_t time, int curve)
{
    startFromCurrent(m_negaposi, value, time, curve);
    m_effectDirty[kNegaposi] = 1;
}

// The three values travel as one vector, power in x, cb in y and cr in z, and so finish together.
void CSprite::setMonochrome(float power, float cb, float cr, uint32_t time, int curve)
{
    startFromCurrent(m_monochrome, Zelta::Vector3D(power, cb, cr), time, curve);
    m_effectDirty[kMonochrome] = 1;
}

void CSprite::setSepiaPower(float value, uint32_t time, int curve)
{
    startFromCurrent(m_sepia, value, time, curve);
    m_effectDirty[kSepia] = 1;
}

// Goes straight to the engine and is neither tweened nor stored here, so a call without an engine
// sprite is lost. The two getters below read the values back from the engine.
void CSprite::setShadingParameter(int level, float density)
{
    if (!m_engineSprite.Get()) return;
    m_engineSprite->SetShadingParameter(level, density);
    m_engineSprite->Invalidate();
}

// Not clamped on the way in; the limit of 0 to 1 is applied to the value when it is handed over.
void CSprite::setShadingPower(float power, uint32_t time, int curve)
{
    if (!m_engineSprite.Get()) return;
    startFromCurrent(m_shading, power, time, curve);
    m_effectDirty[kShading] = 1;
}

int CSprite::getShadingLevel() { return m_engineSprite.Get() ? m_engineSprite->GetShadingLevel() : 0; }

float CSprite::getShadingDensity() { return m_engineSprite.Get() ? m_engineSprite->GetShadingDensity() : 0.0f; }

// Sets up the back texture and mode at once, while the movement is started separately by
// beginPageAction. An empty name, or no graphics, passes a null texture on.
void CSprite::setPageAction(const std::string& backTexture, int mode)
{
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::Ref<Zelta::ITexture> back;
    if (!backTexture.empty() && graphics)
        back = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->GetTexture(backTexture.c_str(), 1, nullptr));
    if (m_engineSprite.Get()) {
        m_engineSprite->SetPageTexture(back.Get());
        m_engineSprite->SetPageMode(mode);
    }
    m_pageDirty = 1;
}

// Takes both ends from the caller. Because the hand-over inverts the value, a run from 0 to 1
// reaches the engine as 1 down to 0.
void CSprite::beginPageAction(float from, float to, uint32_t time, int curve)
{
    m_pageMove.setAction(from, to, time, curve);
    m_pageDirty = 1;
}

// Stores the angle only; the direction vector is worked out from it at hand-over, so a timed
// change turns through the angles between.
void CSprite::setPageDirection(float degrees, uint32_t time, int curve)
{
    startFromCurrent(m_pageDirection, degrees, time, curve);
    m_pageDirty = 1;
}

void CSprite::setPageRadius(float radius, uint32_t time, int curve)
{
    startFromCurrent(m_pageRadius, radius, time, curve);
    m_pageDirty = 1;
}

void CSprite::setPageBackColor(float r, float g, float b, uint32_t time, int curve)
{
    startFromCurrent(m_pageBackColour, Zelta::Vector3D(r, g, b), time, curve);
    m_pageDirty = 1;
}

// Kept as given and inverted at hand-over. It has its own tween, so it can run on a different time
// from the back colour.
void CSprite::setPageBackAlpha(float alpha, uint32_t time, int curve)
{
    startFromCurrent(m_pageBackAlpha, alpha, time, curve);
    m_pageDirty = 1;
}

// The fourth component is a constant 1; the alpha tween is not part of the answer and is read
// through tween().
Zelta::Vector4D CSprite::getPageBackColor() const
{
    const Zelta::Vector3D& c = m_pageBackColour.now;
    return Zelta::Vector4D(c.x, c.y, c.z, 1.0f);
}

// Swaps the mask texture and moves the watcher callback along with it: the old callback is removed
// first, then the texture is loaded and given to the primitive, and a new callback is registered
// under the new name.
void CSprite::loadTransitionMask(const std::string& name, int /*unused*/)
{
    // Asking for the current mask again costs nothing and keeps its callback.
    if (name == m_transitionMaskName) return;
    CTextureWacher* watcher = appWatcher();
    if (m_transitionCallback) {
        // The watcher has to let go of the callback before this sprite releases its own reference.
        if (watcher) watcher->removeCallback(m_transitionCallback);
        releaseAndClear(m_transitionCallback);
    }
    m_transitionMask.Reset();
    Zelta::IGraphics* graphics = appGraphics();
    if (!name.empty() && graphics) {
        m_transitionMask = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->GetTexture(name.c_str(), 1, nullptr));
        if (!m_transitionMask.Get()) sayIfNotFound(-1, "picture", name);
    }
    m_transitionDirty = 1;
    // A failed load stores an empty name, so asking for the same picture again retries it and is
    // not stopped by the test at the top.
    m_transitionMaskName = m_transitionMask.Get() ? name : std::string();
    if (Zelta::IPrimitive2D* target = primitive())
        if (target->SetTransitionTexture(m_transitionMask.Get()) < 0) return;
    if (!m_transitionMask.Get() || !watcher) return;
    m_transitionCallback = new CTransitionCallback(this);
    // If the watcher does not take the callback it is released at once, so a pointer left in
    // m_transitionCallback stands for a registered one.
    if (!watcher->addCallback(m_transitionMaskName, m_transitionCallback)) releaseAndClear(m_transitionCallback);
}

// Only the progress is tweened; vague applies in full from the next hand-over.
void CSprite::transition(float from, float to, float vague, uint32_t time, int curve)
{
    m_transition.setAction(from, to, time, curve);
    m_transitionVague = vague;
    m_transitionDirty = 1;
}

// Holds a counted reference to the mask and gives its engine mask to the primitive. The old mask
// is released first, so a sprite without a primitive ends up with none.
void CSprite::setMask(CSpriteMask* mask)
{
    releaseAndClear(m_mask);
    Zelta::IPrimitive2D* target = primitive();
    // Follows the masks of the new mask upwards; finding this sprite there would close a ring of
    // references that keep each other alive. If A is masked by B, giving B the mask A is refused
    // and B is left unmasked. A sprite given as its own mask is refused in the same way.
    if (!target) return;
    for (const CSprite* up = mask; up && mask; up = up->m_mask)
        if (up == this) mask = nullptr;
    if (!mask) {
        target->SetMask(nullptr);
        return;
    }
    mask->addRef();
    m_mask = mask;
    target->SetMask(mask->getEngineMask());
}

// Gives up the counted references to the mask and the displacement map, and tells the engine
// objects, by way of the normal setters.
void CSprite::dropRelations()
{
    CRenderingTaskObject::dropRelations();
    setMask(nullptr);
    setDisplacementMap(nullptr);
}

// The old map is released even when there is no engine sprite to tell. The new one is counted
// before it is stored, which keeps it alive for as long as this sprite refers to it.
void CSprite::setDisplacementMap(CSpriteDisplacementMap* map)
{
    releaseAndClear(m_displacementMap);
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return;
    if (!map) {
        sprite->SetDisplacementMap(nullptr);
        return;
    }
    map->addRef();
    m_displacementMap = map;
    sprite->SetDisplacementMap(map->getDisplacementMap());
}

// A named texture is tried first, and the engine's own dither texture stands in when the name is
// empty or the load gives nothing. With enable at 0 a null texture is passed on.
void CSprite::setDither(int enable, int x, int y, const std::string& name)
{
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::Ref<Zelta::ITexture> texture;
    if (enable && graphics) {
        if (!name.empty()) texture = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->GetTexture(name.c_str(), 1, nullptr));
        if (!texture.Get()) texture = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->GetDitherTexture());
    }
    const Zelta::Vector2D offset(static_cast<float>(x), static_cast<float>(y));
    // The colour primitive takes precedence; the engine sprite is used only when there is none.
    if (m_colorPrimitive.Get()) m_colorPrimitive->SetDither(texture.Get(), &offset);
    else if (m_engineSprite.Get()) m_engineSprite->SetDither(texture.Get(), &offset);
}

// Tests primitive() and not the engine sprite, as the transition is handed to the primitive.
void CSprite::setTransitionTimer(float time)
{
    if (!primitive()) return;
    m_transition.setTimer(time);
    m_transitionDirty = 1;
}

// Moves the tween to the given time and sends the resulting power at once; the raised flag repeats
// it at hand-over with an Invalidate.
void CSprite::setRadialBlurTimer(float time)
{
    if (!m_engineSprite.Get()) return;
    m_radialPower.setTimer(time);
    m_engineSprite->SetRadialBlurPower(m_radialPower.now);
    m_radialDirty = 1;
}

void CSprite::setDirectionalBlurTimer(float time)
{
    if (!m_engineSprite.Get()) return;
    m_directionalPower.setTimer(time);
    m_engineSprite->SetDirectionalBlurPower(m_directionalPower.now);
    m_directionalDirty = 1;
}

void CSprite::setRippleTimer(float time)
{
    if (!m_engineSprite.Get()) return;
    // The order matters, because each tween receives the time as the one before it left it. If
    // m_ripplePower cuts 800 to 500, the frequency and speed are set to 500.
    setTimers(time, m_ripplePower, m_rippleFrequency, m_rippleSpeed);
    m_rippleDirty = 1;
}

void CSprite::setRasterTimer(float time)
{
    if (!m_engineSprite.Get()) return;
    // The power tween sees the time first here and the rotation last.
    setTimers(time, m_rasterPower, m_rasterFrequency, m_rasterSpeed, m_rasterRotate);
    m_rasterDirty = 1;
}

void CSprite::setLensTimer(float time)
{
    if (!m_engineSprite.Get()) return;
    setTimers(time, m_lensPower, m_lensCentre, m_lensRadius);
    m_lensDirty = 1;
}

// Like setNegaposiPower, this works without an engine sprite: the tween moves and only the flag
// may be dropped.
void CSprite::setNegaposiPowerTimer(float time)
{
    m_negaposi.setTimer(time);
    m_effectDirty[kNegaposi] = 1;
}

void CSprite::setSepiaPowerTimer(float time)
{
    m_sepia.setTimer(time);
    m_effectDirty[kSepia] = 1;
}

void CSprite::setShadingPowerTimer(float time)
{
    m_shading.setTimer(time);
    m_effectDirty[kShading] = 1;
}

void CSprite::setMonochromeTimer(float time)
{
    m_monochrome.setTimer(time);
    m_effectDirty[kMonochrome] = 1;
}

// Moves the raw colour tween; the factors are recalculated from it at hand-over.
void CSprite::setColorBalanceTimer(float time)
{
    m_colourBalance.setTimer(time);
    m_colourBalanceDirty = 1;
}

void CSprite::setColorLevelTimer(float time)
{
    m_colourLevel.setTimer(time);
    m_colourLevelDirty = 1;
}

// Moves the colour alone; setPageBackAlphaTimer does the same for the alpha.
void CSprite::setPageBackColorTimer(float time)
{
    m_pageBackColour.setTimer(time);
    m_pageDirty = 1;
}

// Stored as given, without wrapping. A phase of 1.5 is brought back within range by advancePhase
// only if the ripple is moving, and otherwise goes to the engine as 1.5.
void CSprite::setRipplePhase(float phase)
{
    m_ripplePhase = phase;
    m_rippleDirty = 1;
}

void CSprite::setRasterPhase(float phase)
{
    m_rasterPhase = phase;
    m_rasterDirty = 1;
}

// Reads the engine and not the tween, so a change not yet handed over does not show. Without an
// engine sprite it answers minimum 0, maximum 1, power 1.
Zelta::Vector3D CSprite::getColorLevel() const
{
    Zelta::ISprite2D* sprite = m_engineSprite.Get();
    if (!sprite) return Zelta::Vector3D(0.0f, 1.0f, 1.0f);
    return Zelta::Vector3D(sprite->GetColorLevelMin(), sprite->GetColorLevelMax(), sprite->GetColorLevelPower());
}

// Returns a reference to the live member, not a copy: it follows later updates and must not
// outlive the sprite.
const CAction<float>& CSprite::tween(Tween which) const
{
    switch (which) {
    case Tween::Hue: return m_hue;
    case Tween::Saturation: return m_saturation;
    case Tween::Brightness: return m_brightness;
    case Tween::Glow: return m_glow;
    case Tween::Negaposi: return m_negaposi;
    case Tween::Sepia: return m_sepia;
    case Tween::RadialBlur: return m_radialPower;
    case Tween::DirectionalBlur: return m_directionalPower;
    case Tween::RipplePower: return m_ripplePower;
    case Tween::RippleFrequency: return m_rippleFrequency;
    case Tween::RippleSpeed: return m_rippleSpeed;
    case Tween::RasterRotate: return m_rasterRotate;
    case Tween::RasterPower: return m_rasterPower;
    case Tween::RasterFrequency: return m_rasterFrequency;
    case Tween::RasterSpeed: return m_rasterSpeed;
    case Tween::LensPower: return m_lensPower;
    case Tween::LensRadius: return m_lensRadius;
    case Tween::PageDirection: return m_pageDirection;
    case Tween::PageMove: return m_pageMove;
    case Tween::PageRadius: return m_pageRadius;
    case Tween::PageBackAlpha: return m_pageBackAlpha;
    case Tween::Transition: return m_transition;
    case Tween::Volume: return m_volume;
    }
    // Reached only by a value outside the listed cases; the hue tween is returned so that the
    // reference is still valid.
    return m_hue;
}

// A separate overload because these tweens hold three components; the lifetime rule is the same as
// for the float tweens.
const CAction<Zelta::Vector3D>& CSprite::tween(VectorTween which) const
{
    switch (which) {
    case VectorTween::ColourBalance: return m_colourBalance;
    case VectorTween::Monochrome: return m_monochrome;
    case VectorTween::ColourLevel: return m_colourLevel;
    case VectorTween::PageBackColour: return m_pageBackColour;
    }
    return m_colourBalance;
}

// Needs no engine sprite, unlike setColorHue, and the same holds for the timer setters from here
// on. The new value is not sent now but waits for handOverEffects.
void CSprite::setColorHueTimer(float time)
{
    m_hue.setTimer(time);
    m_effectDirty[kHue] = 1;
}

void CSprite::setColorSaturationTimer(float time)
{
    m_saturation.setTimer(time);
    m_effectDirty[kSaturation] = 1;
}

void CSprite::setColorBrightnessTimer(float time)
{
    m_brightness.setTimer(time);
    m_effectDirty[kBrightness] = 1;
}

void CSprite::setColorGlowTimer(float time)
{
    m_glow.setTimer(time);
    m_effectDirty[kGlow] = 1;
}

void CSprite::setPageDirectionTimer(float time)
{
    m_pageDirection.setTimer(time);
    m_pageDirty = 1;
}

void CSprite::setPageRadiusTimer(float time)
{
    m_pageRadius.setTimer(time);
    m_pageDirty = 1;
}

void CSprite::setPageBackAlphaTimer(float time)
{
    m_pageBackAlpha.setTimer(time);
    m_pageDirty = 1;
}

// Moves the tween started by beginPageAction; direction, radius and back colour keep their own
// times.
void CSprite::setPageActionTimer(float time)
{
    m_pageMove.setTimer(time);
    m_pageDirty = 1;
}

}  // namespace Ostrel
