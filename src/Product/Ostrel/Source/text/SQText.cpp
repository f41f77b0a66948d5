/*
 * Turns script calls into operations on one owned text object, converting strings, durations and
 * units on the way in and handing multi-value results back through the script math result.
 * Whole-text animation writes the text's tweens and marks its quads for rebuilding, while
 * animation of single characters and rubies shares helpers that take a flag choosing the list.
 * initialize replaces the text object, so it carries over the time scale and render target kept on
 * this side; settings held only by the old text are not copied. Most methods expect a text to
 * exist, which the constructor arranges.
 */
#include "text/SQText.h"

#include <algorithm>

#include "app/AppServices.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/MathConstants.h"
#include "app/Task.h"
#include "app/TextEncoding.h"
#include "app/script/ScriptMath.h"
#include "app/script/RenderingMethods.h"
#include "app/script/SqPlus.h"
#include "Zelta/NumberCast.h"

namespace Ostrel::Squirrel {

namespace {

// Seconds per character and typing units per 16-ms frame convert into each
// other over one 60-Hz frame and the 255 units of one character.
float unitsPerFrame(float secondsPerCharacter) { return kFrameSeconds / secondsPerCharacter * 255.0f; }

// All four slots are written each time, so a two-value getter leaves zeros in the last two: a
// field of 640 by 480 gives 640, 480, 0, 0.
void putVector(float x, float y, float z = 0.0f, float w = 0.0f)
{
    const float values[4] = {x, y, z, w};
    putScriptMathResult(values, 4);
}

// A tween from its present value without power toward the target.
template <class T>
void retarget(CAction<T>& tween, const T& target, int duration, int curve)
{
    // Starting at nowNoPower lets a tween interrupted halfway go on from where it stands instead
    // of jumping back to its old start. The cast wraps a negative duration, so -1 becomes
    // 4294967295.
    tween.setAction(tween.nowNoPower, target, static_cast<unsigned>(duration), curve);
}

// Whole-text shakes and per-record shakes both build their parameters here, which keeps the field
// mapping in one place. The vectors are copied, and period and duration become unsigned.
STextShakeParameters shakeValues(const Zelta::Vector3D& from, const Zelta::Vector3D& to, int period, int flag,
                                 int duration, int curve, int swingCurve)
{
    STextShakeParameters p;
    p.from = from;
    p.to = to;
    p.period = static_cast<uint32_t>(period);
    p.flag = flag;
    p.duration = static_cast<uint32_t>(duration);
    p.curve = curve;
    p.swingCurve = swingCurve;
    return p;
}

// The first UTF-16 unit of a UTF-8 string, or nothing for an empty one.
bool firstUnit(const char* text, uint32_t& unit)
{
    // A null pointer, a failed conversion and an empty result all return false and leave unit
    // untouched. Only the first unit counts: "AB" gives 0x41, and a character stored as a
    // surrogate pair gives just its leading half.
    WideString wide;
    if (!text || multiByteToWide(kCodePageUtf8, text, wide) != 0 || wide.empty()) return false;
    unit = wide[0];
    return true;
}

}  // namespace

// A null name becomes an empty one for the base class. With an owner task the text comes from
// createText with type 0; without one a bare text is built. m_text is thus set on both paths, and
// the script methods can use it unchecked.
SQText::SQText(const char* name) : SQRenderingObject(name ? name : "")
{
    CTask* owner = getOwnerTask();
    m_text = owner ? owner->createText(0) : new CText(std::string(), 0, 0);
    // The script object stays out of the transform tree; its text takes part.
    setParent(nullptr);
}

SQText::~SQText()
{
    // The object owns its text, so it gives it up here, before the base class is torn down.
    releaseAndClear(m_text);
}

int SQText::serialize(const char* fileObjectName)
{
    // The stream is looked up first, so an unknown file object fails before the base class writes
    // its part. The base block has to precede the text block because deserialize reads them in
    // that order. The result is 1 only when both parts succeed.
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream || !SQRenderingObject::serialize(fileObjectName)) return 0;
    return m_text->serialize(*stream) ? 1 : 0;
}

int SQText::deserialize(const char* fileObjectName)
{
    // The present text object is kept and loads its state in place, so pointers to it stay good.
    // If the base block fails, the text is not touched.
    CFile* stream = findSaveStream(fileObjectName);
    if (!stream || !SQRenderingObject::deserialize(fileObjectName)) return 0;
    return m_text->deserialize(*stream) ? 1 : 0;
}

// Priority concerns this object's own place in the render order, so both accessors pass the script
// object and not its text.
void SQText::setPriority(int priority) { setRenderPriority(*this, priority); }

int SQText::getPriority() { return renderPriority(*this); }

int SQText::initialize(int type)
{
    // The old text is released before the new one is made, so a pointer taken earlier from getText
    // or getFrame must not be used after this call. The type reaches only createText; without an
    // owner task the text is built with zeros instead.
    releaseAndClear(m_text);
    CTask* owner = getOwnerTask();
    m_text = owner ? owner->createText(type) : new CText(std::string(), 0, 0);
    // The replacement knows nothing of a scale set earlier, so the copy kept in timeScale is
    // applied again: after setTimeScale(0.5) the new text also runs at 0.5.
    m_text->setTimeScale(timeScale);
    m_text->setParent(owner);
    // The new text draws into the surface the object names, as setSurface
    // left the old one.
    m_text->setRenderTarget(heldRenderTarget());
    // Both flags are raised last, so that nothing built before the parent and the target were set
    // is taken as current.
    m_text->recordsDirty = m_text->geometryDirty = 1;
    return 0;
}

int SQText::create(const char* text)
{
    // A null string counts as empty text, so the call still replaces the content.
    m_text->create(text ? text : "");
    return 0;
}

void SQText::addPositionFixRule(const char* first, const char* second, float offset)
{
    uint32_t a = 0, b = 0;
    // Both strings must yield a unit; otherwise no rule is added and the script gets no report.
    // Only the leading units form the pair, so "AV" and "To" register a rule for A and T.
    if (firstUnit(first, a) && firstUnit(second, b)) m_text->addPositionFixRule(a, b, offset);
}

void SQText::link(const char* name)
{
    // The frame handed over is the text's, since the script object itself stays outside the
    // transform tree.
    linkFrame(*m_text, getOwnerTask(), name);
}

void SQText::print(const char* text) { m_text->print(text ? text : ""); }
void SQText::clear() { m_text->clear(); }
void SQText::setField(int width, int height, int type) { m_text->setField(width, height, type); }

void SQText::getFieldSize()
{
    putVector(static_cast<float>(m_text->fieldWidth), static_cast<float>(m_text->fieldHeight));
}

void SQText::setPitchSpace(int wide, int narrow) { m_text->setPitchSpace(wide, narrow); }
void SQText::setRowSpace(int space) { m_text->setRowSpace(space); }
void SQText::setRubyOffset(int offset) { m_text->setRubyOffset(offset); }
void SQText::setRubyMarginRate(float rate) { m_text->setRubyMarginRate(rate); }
// Fonts are kept as plain names, a null one as an empty string. Storing a name requests no rebuild
// by itself.
void SQText::setFont(const char* name) { m_text->fontName = name ? name : ""; }
void SQText::setRubyFont(const char* name) { m_text->rubyFontName = name ? name : ""; }
void SQText::setShadow(int type, int size, float opacity, float scale) { m_text->setShadow(type, size, opacity, scale); }
void SQText::setShadowShadingParameter(int level, float density, float power)
{
    // The arguments change places: the script passes level, density, power, while setShading takes
    // power first.
    m_text->setShading(power, level, density);
}
// The pointer leads into the text's own string and stays good only until that string changes or
// initialize replaces the text.
const char* SQText::getString() { return m_text->text.c_str(); }

void SQText::getSize()
{
    const Zelta::Vector2D extent = m_text->getExtent();
    putVector(extent.x, extent.y);
}

void SQText::setTimeScale(float scale)
{
    timeScale = scale;
    m_text->setTimeScale(scale);
}

// Typing.

void SQText::beginType(int flag) { m_text->typingEnabled = flag; }

void SQText::resetType()
{
    // The content is copied first because create may replace the very string it would otherwise be
    // reading from. Creating the same text again is what starts the typing over.
    const std::string copy = m_text->text;
    m_text->create(copy);
}

void SQText::pushAll() { m_text->pushAll(); }
// Both conditions count: an active tween with typing switched off is reported as not typing.
int SQText::isTyping() { return m_text->typingEnabled && m_text->typingTween.active ? 1 : 0; }
int SQText::getBeginType() { return m_text->typingEnabled; }
void SQText::setTypingSpeed(float speed) { m_text->setTypingSpeed(speed); }
float SQText::getTypingSpeed() { return m_text->typingSpeed; }
// A short time per character means a high rate, so the minimum time sets the fast rate and the
// maximum time the slow one. With a frame of 0.016 s, 0.05 s per character gives 0.016 / 0.05 *
// 255 = 81.6 units a frame.
void SQText::setMinTypingTime(float seconds) { m_text->fastTypingRate = unitsPerFrame(seconds); }
void SQText::setMaxTypingTime(float seconds) { m_text->slowTypingRate = unitsPerFrame(seconds); }
// The same formula turns a rate back into seconds because it is its own inverse: 0.016 / 81.6 *
// 255 = 0.05. A time of zero is stored as an infinite rate and reads back as zero.
float SQText::getMinTypingTime() { return unitsPerFrame(m_text->fastTypingRate); }
float SQText::getMaxTypingTime() { return unitsPerFrame(m_text->slowTypingRate); }
// Scripts count in characters, so 1.0 becomes 255 units. The saturating cast holds products
// outside the int32 range at its limits, where a plain cast would be undefined.
void SQText::setTypingThreshold(float value) { m_text->typingThreshold = Zelta::SaturatingCast<int32_t>(value * 255.0f); }
// This reads the end value of the typing tween, not the threshold, and scales it back: 510 units
// give 2.0.
float SQText::getTypingAlphaRange() { return m_text->typingTween.dst / 255.0f; }
float SQText::getTotalTime() { return m_text->typingTween.actionTime; }
// With a total of 2.0 and a timer at 0.5, 1.5 remains.
float SQText::getRemainTime() { return m_text->typingTween.actionTime - m_text->typingTween.timer; }
float SQText::getTypingTimer() { return m_text->typingTween.timer; }
void SQText::setTypingTimer(float time) { m_text->setTypingTimer(time); }

// The whole text.

void SQText::fade(float alpha, int duration, int curve)
{
    // The tween only holds the value; recordsDirty is what has the quads rebuilt with it. move,
    // scale and rotate use the same two steps, and without the flag the old quads could stay in
    // use.
    retarget(m_text->fadeTween, alpha, duration, curve);
    m_text->recordsDirty = 1;
}

void SQText::move(float x, float y, int duration, int curve)
{
    retarget(m_text->moveTween, Zelta::Vector2D(x, y), duration, curve);
    m_text->recordsDirty = 1;
}

void SQText::scale(float x, float y, int duration, int curve)
{
    retarget(m_text->scaleTween, Zelta::Vector2D(x, y), duration, curve);
    m_text->recordsDirty = 1;
}

void SQText::rotate(float x, float y, float z, int duration, int curve)
{
    retarget(m_text->rotateTween, Zelta::Vector3D(x, y, z), duration, curve);
    m_text->recordsDirty = 1;
}

void SQText::transition(float from, float to, float vague, const char* mask, int duration, int curve)
{
    // The mask is loaded before the transition starts, so the run begins with its own mask and not
    // the previous one. A null name is passed on as an empty one.
    m_text->loadTransitionMask(mask ? mask : "", 0);
    m_text->transition(from, to, vague, static_cast<uint32_t>(duration), curve);
}

void SQText::shake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
                   int swingCurve)
{
    m_text->shake(shakeValues(from, to, period, flag, duration, curve, swingCurve));
}

void SQText::randomShake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int duration, int curve,
                         int swingCurve)
{
    m_text->randomShake(shakeValues(from, to, period, flag, duration, curve, swingCurve));
}

void SQText::setCenter(float x, float y) { m_text->center = Zelta::Vector2D(x, y); }
void SQText::setPivot(float x, float y) { m_text->pivot = Zelta::Vector2D(x, y); }
// The value getters read now, so during an animation they give the state reached so far and not
// the target.
float SQText::getFade() { return m_text->fadeTween.now; }
void SQText::getMove() { putVector(m_text->moveTween.now.x, m_text->moveTween.now.y); }
void SQText::getScaleValue() { putVector(m_text->scaleTween.now.x, m_text->scaleTween.now.y); }

void SQText::getRotate()
{
    const Zelta::Vector3D& r = m_text->rotateTween.now;
    putVector(r.x, r.y, r.z);
}

int SQText::isFading() { return m_text->fadeTween.active ? 1 : 0; }
// Either driver counts as movement, the plain tween or the Bezier timeline, so a script can wait
// on one call for both.
int SQText::isMoving() { return m_text->moveTween.active || m_text->bezier.timeline.active ? 1 : 0; }
int SQText::isScaling() { return m_text->scaleTween.active ? 1 : 0; }
int SQText::isRotating() { return m_text->rotateTween.active ? 1 : 0; }
// The shake effect may be absent, and then the answer is 0. The shake timer accessors guard the
// same pointer.
int SQText::isShaking() { return m_text->shakeEffect ? m_text->shakeEffect->isActive() : 0; }

void SQText::resetBezier()
{
    // The list is emptied so that later points do not join the old path, and the timeline is
    // finished so that it no longer runs over an empty one. A new path takes this call, one
    // setBezier for each point, then beginBezier.
    m_text->bezier.points.clear();
    m_text->bezier.timeline.finish();
}

void SQText::setBezier(float x, float y, float z) { m_text->bezier.addPoint(Zelta::Vector3D(x, y, z)); }

void SQText::beginBezier(int duration, int curve)
{
    // A result of 0 means the path has started. Only then does its timeline take the text's time
    // scale, so that the path follows the pace chosen with setTimeScale; a refused start leaves
    // the timeline's scale alone.
    if (m_text->bezier.begin(static_cast<unsigned>(duration), curve) == 0)
        m_text->bezier.timeline.timeScale = m_text->timeScale;
}

void SQText::resetSpline() { m_text->resetSpline(); }

void SQText::setSpline(float x, float y, float z, int time, float k)
{
    // The time goes through unsigned on its way to float, so a key never gets a negative time.
    // Keys are gathered here and set running by beginSpline.
    m_text->spline.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(static_cast<unsigned>(time)), k);
}

void SQText::beginSpline(int duration, int curve) { m_text->beginSpline(static_cast<uint32_t>(duration), curve); }

// Per record.

STextCharacter* SQText::recordAt(bool ruby, int index)
{
    // Each list has its own indices starting at 0, so the same number names a different record
    // depending on the flag.
    const auto& list = ruby ? m_text->rubies : m_text->characters;
    // The sign is tested before the cast, since -1 as size_t would be a huge index. A list of 5
    // accepts 0 to 4; an empty one accepts nothing. Callers must handle the null result.
    if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
    return list[static_cast<size_t>(index)];
}

void SQText::fadeRecord(bool ruby, int index, float alpha, int duration, int curve)
{
    m_text->fadeRecord(ruby, index, alpha, static_cast<uint32_t>(duration), curve);
}

void SQText::moveRecord(bool ruby, int index, int x, int y, int duration, int curve)
{
    // Coordinates are whole numbers here, unlike the floats of the whole-text move.
    m_text->moveRecord(ruby, index, x, y, static_cast<uint32_t>(duration), curve);
}

void SQText::scaleRecord(bool ruby, int index, float x, float y, int duration, int curve)
{
    m_text->scaleRecord(ruby, index, x, y, static_cast<uint32_t>(duration), curve);
}

void SQText::rotateRecord(bool ruby, int index, float x, float y, float z, int duration, int curve)
{
    m_text->rotateRecord(ruby, index, x, y, z, static_cast<uint32_t>(duration), curve);
}

void SQText::shakeRecord(bool ruby, int index, const Zelta::Vector3D& from, const Zelta::Vector3D& to, int period,
                         int flag, int duration, int curves)
{
    // Two curves packed in decimal: the shake's, then the swing's.
    const uint32_t packed = static_cast<uint32_t>(curves);
    // The remainder by 100 is the shake curve and the quotient the swing curve: 305 gives curve 5
    // and swing curve 3. The shake curve therefore has to lie between 0 and 99, or it would spill
    // into the swing curve.
    m_text->shakeRecord(ruby, index,
                        shakeValues(from, to, period, flag, duration, static_cast<int>(packed % 100),
                                    static_cast<int>(packed / 100)));
}

void SQText::randomShakeRecord(bool ruby, int index, const Zelta::Vector3D& from, const Zelta::Vector3D& to,
                               int period, int flag, int duration, int curves)
{
    // Three values packed in decimal: curve, swing curve, then the seed.
    const uint32_t packed = static_cast<uint32_t>(curves);
    // As an example, 420305 splits into curve 5 (420305 % 100), swing curve 3 (4203 % 100) and
    // seed 42 (420305 / 10000). The swing curve is limited to two digits here as well, because the
    // higher digits belong to the seed.
    m_text->randomShakeRecord(ruby, index,
                              shakeValues(from, to, period, flag, duration, static_cast<int>(packed % 100),
                                          static_cast<int>(packed / 100 % 100)),
                              packed / 10000);
}

void SQText::putRect(bool ruby, int index)
{
    // A rectangle uses all four result slots, in the order in which the text delivers them.
    float rect[4];
    if (ruby)
        m_text->getRubyRect(index, rect);
    else
        m_text->getCharacterRect(index, rect);
    putVector(rect[0], rect[1], rect[2], rect[3]);
}

float SQText::baseAlpha(bool ruby, int index)
{
    const STextCharacter* r = recordAt(ruby, index);
    // What scripts see as base alpha is the record's typingDelay divided by 255, so a delay of 255
    // reads as 1.0. An index outside the list reads as 0, which a script cannot tell from a real
    // zero.
    return r ? r->typingDelay / 255.0f : 0.0f;
}

void SQText::setBaseAlpha(bool ruby, int index, float alpha)
{
    // An index outside the list is ignored. The alpha is not limited to the range 0 to 1: 2.0
    // stores 510.
    if (STextCharacter* r = recordAt(ruby, index)) r->typingDelay = alpha * 255.0f;
}

// Colour, shadow, picture.

void SQText::setFontColor(int corner, float r, float g, float b, int duration, int curve)
{
    m_text->setFontColor(corner, r, g, b, static_cast<uint32_t>(duration), curve);
}

void SQText::getFontColor(int corner)
{
    // The setter takes three components, but the getter delivers all four of the stored vector.
    const Zelta::Vector4D c = m_text->getFontColor(corner);
    putVector(c.x, c.y, c.z, c.w);
}

void SQText::setShadowColor(int corner, float r, float g, float b, int duration, int curve)
{
    m_text->setShadowColor(corner, r, g, b, static_cast<uint32_t>(duration), curve);
}

void SQText::getShadowColor(int corner)
{
    const Zelta::Vector4D c = m_text->getShadowColor(corner);
    putVector(c.x, c.y, c.z, c.w);
}

void SQText::setCharacterColor(int index, int corner, float r, float g, float b, int duration, int curve)
{
    m_text->setRecordColor(false, index, corner, r, g, b, static_cast<uint32_t>(duration), curve);
}

void SQText::setRubyColor(int index, int corner, float r, float g, float b, int duration, int curve)
{
    m_text->setRecordColor(true, index, corner, r, g, b, static_cast<uint32_t>(duration), curve);
}

void SQText::setBlendMode(int mode) { m_text->setBlendMode(mode); }
void SQText::setTextureFiltering(int mode) { m_text->setTextureFiltering(mode); }

void SQText::setBlur(int enabled, int count, float alpha, int interval, int newestLast, int fadeAlong)
{
    m_text->setBlur(enabled, count, alpha, interval, newestLast, fadeAlong);
}

void SQText::setBlurMode(int mode)
{
    m_text->blurMode = mode;
    // The after-images of characters and rubies each keep a mode of their own. Both have to follow
    // blurMode, or the two kinds of record would blur in different ways.
    m_text->characterAfterImage.mode = m_text->rubyAfterImage.mode = static_cast<uint32_t>(mode);
}

void SQText::setDither(int enabled, int x, int y, const char* texture)
{
    m_text->setDither(enabled, x, y, texture ? texture : "");
}

// The text drops what it had, then takes the mask sprite (or displacement
// map) that the named object drives; an object of another kind gives none.
void SQText::setMask(const char* name)
{
    m_text->setMask(nullptr);
    // Without an owner task no name can be looked up, so the mask stays cleared.
    CTask* owner = getOwnerTask();
    if (CSpriteMask* mask = owner ? owner->findDriven<CSpriteMask>(name) : nullptr) m_text->setMask(mask);
}

void SQText::setDisplacementMap(const char* name)
{
    m_text->setDisplacementMap(nullptr);
    CTask* owner = getOwnerTask();
    if (auto* map = owner ? owner->findDriven<CSpriteDisplacementMap>(name) : nullptr) m_text->setDisplacementMap(map);
}

void SQText::setSurface(const char* name)
{
    // Both flags go up even when the name finds nothing, because losing a target changes the
    // surface too.
    m_text->recordsDirty = m_text->geometryDirty = 1;
    CTask* owner = getOwnerTask();
    CSpriteRenderTarget* target = owner ? owner->findDriven<CSpriteRenderTarget>(name) : nullptr;
    // The object keeps the target so that initialize can hand it to the next text, and the present
    // text draws with it; the two calls belong together. An unknown name, an object of another
    // kind or a missing owner task gives null, which takes the previous target away from both.
    setRenderTarget(target);
    m_text->setRenderTarget(target);
}

// Like getString, this lends a pointer into a string that the text owns.
const char* SQText::getTransitionFilename() { return m_text->transitionName.c_str(); }
int SQText::getFieldType() { return m_text->fieldType; }

// Timers.

float SQText::getFadeTimer() { return m_text->fadeTween.timer; }
float SQText::getMoveTimer() { return m_text->moveTween.timer; }
float SQText::getScaleTimer() { return m_text->scaleTween.timer; }
float SQText::getRotateTimer() { return m_text->rotateTween.timer; }
float SQText::getTransitionTimer() { return m_text->transitionTween.timer; }
float SQText::getSplineTimer() { return m_text->spline.timeline.timer; }
float SQText::getBezierTimer() { return m_text->bezier.timeline.timer; }
float SQText::getShakeTimer() { return m_text->shakeEffect ? m_text->shakeEffect->getTimer() : 0.0f; }

float SQText::getColorTimer(int corner)
{
    // Corners run from 0 to 3. A higher number returns 0, while a negative one is raised to 0, so
    // -1 reads the same timer as corner 0.
    if (corner >= 4) return 0.0f;
    return m_text->fontColorTweens[std::max(corner, 0)].timer;
}

namespace {

// Moves a whole-text tween to the time and has every quad rebuilt.
template <class T>
void moveTimer(CText& text, CAction<T>& tween, float time)
{
    // Setting the timer changes the tween's value without passing through fade, move, scale or
    // rotate, so the flag they would raise has to be raised here.
    tween.setTimer(time);
    text.recordsDirty = 1;
}

}  // namespace

void SQText::setFadeTimer(float time) { moveTimer(*m_text, m_text->fadeTween, time); }
void SQText::setMoveTimer(float time) { moveTimer(*m_text, m_text->moveTween, time); }
void SQText::setScaleTimer(float time) { moveTimer(*m_text, m_text->scaleTween, time); }
void SQText::setRotateTimer(float time) { moveTimer(*m_text, m_text->rotateTween, time); }

void SQText::setTransitionTimer(float time)
{
    m_text->transitionTween.setTimer(time);
    // The transition has a dirty flag of its own, so this setter does not use moveTimer, which
    // would mark the records instead.
    m_text->transitionDirty = 1;
}

void SQText::setShakeTimer(float time)
{
    if (!m_text->shakeEffect) return;
    // The time is held within the effect's run: with an action time of 2.0, 5.0 becomes 2.0 and
    // -1.0 becomes 0. std::clamp needs an action time that is not below zero.
    m_text->shakeEffect->setTimer(std::clamp(time, 0.0f, m_text->shakeEffect->getActionTime()));
}

// Colour, spline and Bezier timers go through methods of the text and not straight to a tween,
// which leaves any further bookkeeping to the text.
void SQText::setColorTimer(int corner, float time) { m_text->setColorTimer(corner, time); }
void SQText::setSplineTimer(float time) { m_text->setSplineTimer(time); }
void SQText::setBezierTimer(float time) { m_text->setBezierTimer(time); }

// Registration.

void SQText::registerClass()
{
    using T = SQText;
    // The quoted names are what scripts call, so a C++ method can be renamed freely, but changing
    // a string breaks the scripts that use it. The generic lambda deduces each signature from the
    // method pointer; an overloaded method would need a cast to pick one.
    SqPlus::SQClassDef<T> definition("SQText");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    const auto reg = [&](auto method, const char* name) { SqPlus::RegisterMethod(v, c, method, name); };
    // Object and content.
    registerRenderingMethods<T>(v, c);
    reg(&T::initialize, "initialize");
    reg(&T::create, "create");
    reg(&T::addPositionFixRule, "addPositionFixRule");
    reg(&T::link, "link");
    reg(&T::print, "print");
    reg(&T::clear, "clear");
    reg(&T::setField, "setField");
    reg(&T::getFieldSize, "getFieldSize");
    reg(&T::setPitchSpace, "setPitchSpace");
    reg(&T::setRowSpace, "setRowSpace");
    reg(&T::setRubyOffset, "setRubyOffset");
    reg(&T::setRubyMarginRate, "setRubyMarginRate");
    reg(&T::setFont, "setFont");
    reg(&T::setRubyFont, "setRubyFont");
    reg(&T::setShadow, "setShadow");
    reg(&T::setShadowShadingParameter, "setShadowShadingParameter");
    reg(&T::getString, "getString");
    reg(&T::getSize, "getSize");
    reg(&T::setTimeScale, "setTimeScale");
    // The two script names lead to thin forwarders, which call the virtual serialize and
    // deserialize.
    reg(&T::serializeTo, "serialize");
    reg(&T::deserializeFrom, "deserialize");
    // Typing.
    reg(&T::beginType, "beginType");
    reg(&T::resetType, "resetType");
    reg(&T::pushAll, "pushAll");
    reg(&T::isTyping, "isTyping");
    reg(&T::getBeginType, "getBeginType");
    reg(&T::setTypingSpeed, "setTypingSpeed");
    reg(&T::getTypingSpeed, "getTypingSpeed");
    reg(&T::setMinTypingTime, "setMinTypingTime");
    reg(&T::setMaxTypingTime, "setMaxTypingTime");
    reg(&T::getMinTypingTime, "getMinTypingTime");
    reg(&T::getMaxTypingTime, "getMaxTypingTime");
    reg(&T::setTypingThreshold, "setTypingThreshold");
    reg(&T::getTypingAlphaRange, "getTypingAlphaRange");
    reg(&T::getTotalTime, "getTotalTime");
    // A second script name for the same method, so both give the same value.
    reg(&T::getTotalTime, "getDurationTime");
    reg(&T::getRemainTime, "getRemainTime");
    reg(&T::getTypingTimer, "getTypingTimer");
    reg(&T::setTypingTimer, "setTypingTimer");
    // The whole text.
    reg(&T::fade, "fade");
    reg(&T::move, "move");
    reg(&T::scale, "scale");
    reg(&T::rotate, "rotate");
    reg(&T::transition, "transition");
    reg(&T::shake, "shake");
    reg(&T::randomShake, "randomShake");
    reg(&T::setCenter, "setCenter");
    reg(&T::setPivot, "setPivot");
    reg(&T::getFade, "getFade");
    reg(&T::getMove, "getMove");
    // The script name differs from the C++ name here: getScale reaches getScaleValue.
    reg(&T::getScaleValue, "getScale");
    reg(&T::getRotate, "getRotate");
    reg(&T::isFading, "isFading");
    reg(&T::isMoving, "isMoving");
    reg(&T::isScaling, "isScaling");
    reg(&T::isRotating, "isRotating");
    reg(&T::isShaking, "isShaking");
    reg(&T::resetBezier, "resetBezier");
    reg(&T::setBezier, "setBezier");
    reg(&T::beginBezier, "beginBezier");
    reg(&T::resetSpline, "resetSpline");
    reg(&T::setSpline, "setSpline");
    reg(&T::beginSpline, "beginSpline");
    // Per record.
    reg(&T::fadeCharacter, "fadeCharacter");
    // Characters and rubies get separate script names; the flag that tells them apart stays inside
    // C++.
    reg(&T::moveCharacter, "moveCharacter");
    reg(&T::scaleCharacter, "scaleCharacter");
    reg(&T::rotateCharacter, "rotateCharacter");
    reg(&T::shakeCharacter, "shakeCharacter");
    reg(&T::randomShakeCharacter, "randomShakeCharacter");
    reg(&T::fadeRuby, "fadeRuby");
    reg(&T::moveRuby, "moveRuby");
    reg(&T::scaleRuby, "scaleRuby");
    reg(&T::rotateRuby, "rotateRuby");
    reg(&T::shakeRuby, "shakeRuby");
    reg(&T::randomShakeRuby, "randomShakeRuby");
    reg(&T::getCharacterRect, "getCharacterRect");
    reg(&T::getRubyRect, "getRubyRect");
    reg(&T::getCharacterBaseAlpha, "getCharacterBaseAlpha");
    reg(&T::setCharacterBaseAlpha, "setCharacterBaseAlpha");
    reg(&T::getRubyBaseAlpha, "getRubyBaseAlpha");
    reg(&T::setRubyBaseAlpha, "setRubyBaseAlpha");
    // Colour, shadow, picture.
    reg(&T::setFontColor, "setFontColor");
    reg(&T::getFontColor, "getFontColor");
    reg(&T::setShadowColor, "setShadowColor");
    reg(&T::getShadowColor, "getShadowColor");
    reg(&T::setShadowColor, "setShadowColor");
    reg(&T::setCharacterColor, "setCharacterColor");
    reg(&T::setRubyColor, "setRubyColor");
    reg(&T::setBlendMode, "setBlendMode");
    reg(&T::setTextureFiltering, "setTextureFiltering");
    reg(&T::setBlur, "setBlur");
    reg(&T::setBlurMode, "setBlurMode");
    reg(&T::setDither, "setDither");
    reg(&T::setMask, "setMask");
    reg(&T::setSurface, "setSurface");
    reg(&T::setDisplacementMap, "setDisplacementMap");
    reg(&T::getTransitionFilename, "getTransitionFilename");
    reg(&T::getFieldType, "getFieldType");
    // Timers.
    reg(&T::getFadeTimer, "getFadeTimer");
    reg(&T::getMoveTimer, "getMoveTimer");
    reg(&T::getScaleTimer, "getScaleTimer");
    reg(&T::getRotateTimer, "getRotateTimer");
    reg(&T::getTransitionTimer, "getTransitionTimer");
    reg(&T::getSplineTimer, "getSplineTimer");
    reg(&T::getBezierTimer, "getBezierTimer");
    reg(&T::getShakeTimer, "getShakeTimer");
    reg(&T::getColorTimer, "getColorTimer");
    reg(&T::setFadeTimer, "setFadeTimer");
    reg(&T::setTransitionTimer, "setTransitionTimer");
    reg(&T::setMoveTimer, "setMoveTimer");
    reg(&T::setScaleTimer, "setScaleTimer");
    reg(&T::setRotateTimer, "setRotateTimer");
    reg(&T::setShakeTimer, "setShakeTimer");
    reg(&T::setColorTimer, "setColorTimer");
    reg(&T::setSplineTimer, "setSplineTimer");
    reg(&T::setBezierTimer, "setBezierTimer");
}

}  // namespace Ostrel::Squirrel
