/*
 * Lets scripts drive one sprite. A factory's sprite goes through adoptSprite() and handOver(),
 * which give it this object's time scale, owner task and render target; afterwards script methods
 * ask heldSprite() for it, which classes holding another kind of sprite override, and do nothing
 * or answer a neutral value when there is none. Vectors and colours are answered through the
 * script's math result, not as return values. Saving writes the base object's part and then a
 * tagged block that loading reads in the same order, and the tables at the end tie script names to
 * handlers.
 */
#include "sprite/SQRenderObject.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "app/script/ScriptMath.h"
#include "app/File.h"
#include "Zelta/Sound.h"
#include "sprite/SplitActionTable.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteSave.h"

namespace Ostrel::Squirrel {

namespace {

// Script durations are ints taken as unsigned milliseconds.
unsigned duration(int ms) { return static_cast<unsigned>(ms); }

// Scripts receive four values whatever the caller has, with 0 for those not given: a scale of 2 by
// 3 arrives as 2, 3, 0, 0. Getters that find no sprite do not call this, so the earlier result is
// left alone.
void putVector(float x, float y, float z = 0.0f, float w = 0.0f)
{
    const float values[4] = {x, y, z, w};
    putScriptMathResult(values, 4);
}

// A sprite is a quad with corners 0 to 3. Getters and seeks check script indices here before they
// reach a corner's tween.
bool isCorner(int index) { return index >= 0 && index < 4; }

}  // namespace

SQSpriteObject::SQSpriteObject(const std::string& name) : SQRenderingObject(name) {}

SQSpriteObject::~SQSpriteObject() { releaseSprite(); }

// Takes over the sprite, or answers -1 for a null one and leaves the held sprite as it was. A
// sprite already held is overwritten, not released, so callers release first, as createMovie()
// does.
int SQSpriteObject::adoptSprite(HeldSprite* sprite)
{
    if (!sprite) return -1;
    m_sprite = sprite;
    handOver(*sprite);
    return 0;
}

// Passes on what was set on this object, perhaps before a sprite existed, such as the time scale,
// so a replacement sprite starts with the same scale, owner and target as the one before it.
void SQSpriteObject::handOver(HeldSprite& sprite)
{
    sprite.setTimeScale(timeScale);
    sprite.setParent(getOwnerTask());
    // The factory laid the sprite out against the screen.
    sprite.setRenderTarget(heldRenderTarget());
    // The layout depends on the target just set and has to be computed again.
    sprite.markGeometryDirty();
    // The sprite now hangs on the owner task, and the object's own parent link is dropped.
    if (getParent()) setParent(nullptr);
}

// Null stands for no such object. Callers such as setMask() use that to clear: they drop what they
// have, then find nothing to put in its place.
CTaskObject* SQSpriteObject::findNamed(const char* name)
{
    CTask* owner = getOwnerTask();
    if (!owner || !name || !*name) return nullptr;
    return owner->findObject(name);
}

// Null, for an unknown name or a missing owner, sends the drawing to the screen when it is used as
// a render target.
CSpriteRenderTarget* SQSpriteObject::findSurface(const char* name)
{
    CTask* owner = getOwnerTask();
    return owner ? owner->findDriven<CSpriteRenderTarget>(name) : nullptr;
}

// A missing owner or texture gives null, which adoptSprite() turns into -1, so the two can be
// chained without a test between.
HeldSprite* SQSpriteObject::spriteOver(Zelta::ITexture* texture, const int sourceRect[4])
{
    CTask* owner = getOwnerTask();
    return owner && texture ? owner->createSpriteFromTexture(texture, sourceRect) : nullptr;
}

// A parameter block picks the subresource path and the source rectangle is then ignored; without
// one the rectangle is used.
HeldSprite* SQSpriteObject::spriteFromName(const char* name, const int sourceRect[4], const int* parameterBlock)
{
    CTask* owner = getOwnerTask();
    if (!owner) return nullptr;
    // A std::string must not be built from a null pointer, so a null name becomes an empty one.
    const std::string textureName = name ? name : "";
    return parameterBlock ? owner->createSubresourceSprite(textureName, parameterBlock)
                          : owner->createSprite(textureName, sourceRect);
}

// Needs no owner task, unlike the texture factories. The new sprite belongs to the caller until
// adoptSprite() takes it.
HeldSprite* SQSpriteObject::colorSprite(int w, int h, float r, float g, float b)
{
    const int rect[4] = {0, 0, w, h};
    auto* sprite = new HeldSprite(Zelta::Vector2D(0.0f, 0.0f), rect);
    sprite->createColor(r, g, b, 1.0f);
    return sprite;
}

// ---- object and linkage ----

void SQSpriteObject::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQSpriteObject::getPriority() { return renderPriority(*this); }

void SQSpriteObject::link(const char* name)
{
    if (HeldSprite* sprite = heldSprite()) linkFrame(*sprite, getOwnerTask(), name);
}

// Stored as well as forwarded: a scale set before there is a sprite reaches it in handOver().
void SQSpriteObject::setTimeScale(float scale)
{
    timeScale = scale;
    if (HeldSprite* sprite = heldSprite()) sprite->setTimeScale(scale);
}

void SQSpriteObject::setActionCompatibleMode(int mode)
{
    if (HeldSprite* sprite = heldSprite()) {
        sprite->setActionCompatibleMode(mode);
        sprite->markGeometryDirty();
    }
}

// ---- placement and motion ----

void SQSpriteObject::move(float x, float y, int ms, int curve)
{
    // duration() does not clamp: an ms of -1 becomes 4294967295, not an immediate move, where the
    // sound fades take it as 0.
    if (HeldSprite* sprite = heldSprite()) sprite->move(x, y, duration(ms), curve);
}

void SQSpriteObject::move3D(float x, float y, float z, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->move3D(x, y, z, duration(ms), curve);
}

void SQSpriteObject::moveVertex(int index, float x, float y, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->moveVertex(index, x, y, duration(ms), curve);
}

void SQSpriteObject::scale(float x, float y, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->scale(x, y, duration(ms), curve);
}

void SQSpriteObject::rotate(float x, float y, float z, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->rotate(x, y, z, duration(ms), curve);
}

void SQSpriteObject::scroll(float u, float v, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->scroll(u, v, duration(ms), curve);
}

void SQSpriteObject::setCenter(float x, float y)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setCenter(Zelta::Vector2D(x, y));
}

void SQSpriteObject::setPivot(int x, int y)
{
    if (HeldSprite* sprite = heldSprite())
        sprite->setPivot(Zelta::Vector2D(static_cast<float>(x), static_cast<float>(y)));
}

void SQSpriteObject::setUVOffset(float u, float v)
{
    if (HeldSprite* sprite = heldSprite()) {
        sprite->setScrollOffset(Zelta::Vector2D(u, v));
        // The offset is set outright, so no running tween will bring the geometry up to date; it
        // has to be marked by hand.
        sprite->markGeometryDirty();
    }
}

void SQSpriteObject::getSizeVector()
{
    if (HeldSprite* sprite = heldSprite()) {
        // Elements 2 and 3 are width and height, as colorSprite() builds them. The scale is not
        // applied: a 640 by 480 source answers 640, 480 even when drawn at half size.
        const int* rect = sprite->getSourceRect();
        putVector(static_cast<float>(rect[2]), static_cast<float>(rect[3]));
    }
}

void SQSpriteObject::getMove()
{
    // Answers the position reached so far, not the target: halfway through a linear move from 0 to
    // 100, x is 50.
    if (HeldSprite* sprite = heldSprite()) {
        const Zelta::Vector3D& p = sprite->moveAction().now;
        putVector(p.x, p.y, p.z);
    }
}

void SQSpriteObject::getVertexMove(int index)
{
    HeldSprite* sprite = heldSprite();
    // A bad index leaves the script's last result untouched, as a missing sprite does.
    if (!sprite || !isCorner(index)) return;
    const Zelta::Vector2D& p = sprite->vertexMoveAction(index).now;
    putVector(p.x, p.y);
}

void SQSpriteObject::getScaleVector()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->scaleAction().now.x, sprite->scaleAction().now.y);
}

void SQSpriteObject::getRotate()
{
    if (HeldSprite* sprite = heldSprite()) {
        const Zelta::Vector3D& r = sprite->rotateAction().now;
        putVector(r.x, r.y, r.z);
    }
}

void SQSpriteObject::getScroll()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->scrollAction().now.x, sprite->scrollAction().now.y);
}

void SQSpriteObject::getUVOffset()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->getScrollOffset().x, sprite->getScrollOffset().y);
}

int SQSpriteObject::isMoving()
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return 0;
    // Three things can carry the sprite along: a plain move, a Bezier path and a spline. A shake
    // is not counted; isShaking() answers for it.
    return (sprite->moveAction().active || sprite->getBezier().timeline.active || sprite->getSpline().timeline.active)
               ? 1
               : 0;
}

int SQSpriteObject::isScaling()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->scaleAction().active ? 1 : 0;
}

int SQSpriteObject::isRotating()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->rotateAction().active ? 1 : 0;
}

void SQSpriteObject::resetBezier()
{
    if (HeldSprite* sprite = heldSprite()) sprite->resetBezier();
}

void SQSpriteObject::setBezier(float x, float y, float z)
{
    // Scripts reset the path, add one point per call here, then begin it; the duration given to
    // beginBezier() is for the whole path.
    if (HeldSprite* sprite = heldSprite()) sprite->getBezier().addPoint(Zelta::Vector3D(x, y, z));
}

void SQSpriteObject::beginBezier(int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->beginBezier(duration(ms), curve);
}

void SQSpriteObject::resetSpline()
{
    if (HeldSprite* sprite = heldSprite()) sprite->resetSpline();
}

void SQSpriteObject::setSpline(float x, float y, float z, int time, float k)
{
    // Unlike a Bezier point, a spline key carries its own time, in milliseconds turned into a
    // float.
    if (HeldSprite* sprite = heldSprite())
        sprite->getSpline().addKey(Zelta::Vector3D(x, y, z), static_cast<float>(duration(time)), k);
}

void SQSpriteObject::beginSpline(int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->beginSpline(duration(ms), curve);
}

void SQSpriteObject::shake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int ms, int curve,
                           int swingCurve)
{
    if (HeldSprite* sprite = heldSprite())
        sprite->shake(&from, &to, duration(period), flag, duration(ms), curve, swingCurve);
}

void SQSpriteObject::randomShake(Zelta::Vector3D& from, Zelta::Vector3D& to, int period, int flag, int ms, int curve,
                                 int swingCurve)
{
    if (HeldSprite* sprite = heldSprite())
        sprite->randomShake(&from, &to, duration(period), flag, duration(ms), curve, swingCurve);
}

int SQSpriteObject::isShaking()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->getShake() && sprite->getShake()->isActive() ? 1 : 0;
}

// ---- colour ----

void SQSpriteObject::fade(float alpha, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->fade(alpha, duration(ms), curve);
}

float SQSpriteObject::getFade()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->fadeAction().now : 0.0f;
}

int SQSpriteObject::isFading()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->fadeAction().active ? 1 : 0;
}

void SQSpriteObject::setColor(int index, float r, float g, float b, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setColor(index, r, g, b, duration(ms), curve);
}

// Corners past the fourth have no record: they answer nothing.
void SQSpriteObject::getColor(int index)
{
    HeldSprite* sprite = heldSprite();
    // Only the upper end is refused; a negative index means all four corners.
    if (!sprite || index > 3) return;
    float values[16];
    // For -1 this gives first 0 and count 4, so 16 floats; for 2 it gives first 2 and count 1, so
    // 4 floats.
    const int first = index < 0 ? 0 : index;
    const int count = index < 0 ? 4 : 1;
    for (int i = 0; i < count; ++i) {
        const Zelta::Vector4D c = sprite->getColor(first + i);
        // Filled from the front by i, not by corner, so a single corner's colour lands in the
        // first four places whichever corner it is.
        values[i * 4 + 0] = c.x;
        values[i * 4 + 1] = c.y;
        values[i * 4 + 2] = c.z;
        values[i * 4 + 3] = c.w;
    }
    putScriptMathResult(values, count * 4);
}

// ---- drawing set-up ----

void SQSpriteObject::setBlendMode(int mode)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setBlendMode(mode);
}

void SQSpriteObject::setTextureFiltering(int mode)
{
    if (HeldSprite* sprite = heldSprite()) {
        sprite->setTextureFiltering(mode);
        sprite->markGeometryDirty();
    }
}

void SQSpriteObject::setSurface(const char* name)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return;
    CSpriteRenderTarget* target = findSurface(name);
    // Recorded on the object too: handOver() gives it to the next sprite through
    // heldRenderTarget().
    setRenderTarget(target);
    sprite->setRenderTarget(target);
    sprite->markGeometryDirty();
}

// The mask goes first; a named mask object's mask sprite takes its place.
void SQSpriteObject::setMask(const char* name)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return;
    // Cleared first, so an unknown name, an object of another class or one whose sprite is no mask
    // leaves the sprite unmasked.
    sprite->setMask(nullptr);
    if (auto* named = dynamic_cast<SQSpriteObject*>(findNamed(name)))
        if (auto* mask = dynamic_cast<CSpriteMask*>(named->heldSprite())) sprite->setMask(mask);
}

// Both drop what the sprite had, then take what the named object holds,
// when it holds that kind of thing.
void SQSpriteObject::setDisplacementMap(const char* name)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return;
    // An SQDisplacementMap answers getFrame() with its map, which is null before its create(). The
    // cast then gives null and the sprite stays without a map.
    sprite->setDisplacementMap(nullptr);
    if (CTaskObject* named = findNamed(name))
        if (auto* map = dynamic_cast<CSpriteDisplacementMap*>(named->getFrame())) sprite->setDisplacementMap(map);
}

void SQSpriteObject::setCamera(const char* name, float distance, float fov)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return;
    // The camera is dropped first, so a name that is not found, or an object without a camera,
    // leaves the sprite with none.
    sprite->setCamera(nullptr, -1.0f, -1.0f);
    // getCamera() is cast without a run-time check, so an object that overrides it must answer a
    // Zelta::ICamera or null.
    if (CTaskObject* named = findNamed(name))
        if (auto* camera = static_cast<Zelta::ICamera*>(named->getCamera())) sprite->setCamera(camera, distance, fov);
}

int SQSpriteObject::createMovie(const char* name, int flag)
{
    // Released before the factory runs, because adoptSprite() only overwrites. If the movie cannot
    // be made, the object is left without a sprite and the -1 goes to sayIfNotFound() with the
    // name.
    releaseSprite();
    CTask* owner = getOwnerTask();
    return sayIfNotFound(
        adoptSprite(owner ? owner->createMovieSprite(name ? name : "", flag, Zelta::Vector2D(0.0f, 0.0f)) : nullptr),
        "movie", name ? name : "");
}

void SQSpriteObject::play(int loop)
{
    if (HeldSprite* sprite = heldSprite()) sprite->play(loop);
}

void SQSpriteObject::stop()
{
    if (HeldSprite* sprite = heldSprite()) sprite->stop();
}

void SQSpriteObject::pause()
{
    if (HeldSprite* sprite = heldSprite()) sprite->pause();
}

void SQSpriteObject::onResume()
{
    if (HeldSprite* sprite = heldSprite()) sprite->resume();
}

namespace {

// Null both without a sprite and for a sprite that has no movie, so the queries below answer 0 in
// either case.
Zelta::IMovie* movieOf(HeldSprite* sprite) { return sprite ? sprite->getMovie() : nullptr; }

}  // namespace

int SQSpriteObject::isPaused()
{
    Zelta::IMovie* movie = movieOf(heldSprite());
    return movie ? movie->IsPaused() : 0;
}

int SQSpriteObject::isPlaying()
{
    Zelta::IMovie* movie = movieOf(heldSprite());
    return movie ? movie->IsPlaying() : 0;
}

void SQSpriteObject::setVolume(float volume, int ms, int curve)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setVolume(volume, duration(ms), curve);
}

void SQSpriteObject::setVolumeTimer(float t)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setVolumeTimer(t);
}

// A loop count of 1 plays without end.
void SQSpriteObject::setLoop(int count)
{
    if (Zelta::IMovie* movie = movieOf(heldSprite())) movie->SetLoop(count == 1 ? -1 : count);
}

void SQSpriteObject::seek(int ms)
{
    if (Zelta::IMovie* movie = movieOf(heldSprite())) movie->Seek(ms);
}

int SQSpriteObject::getTotalTime()
{
    Zelta::IMovie* movie = movieOf(heldSprite());
    return movie ? movie->GetTotalTime() : 0;
}

int SQSpriteObject::getRemainTime()
{
    Zelta::IMovie* movie = movieOf(heldSprite());
    if (!movie) return 0;
    const int total = movie->GetTotalTime();
    return total - movie->GetCurrentTime();
}

int SQSpriteObject::isDeletedTexture()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->isTextureDeleted() ? 1 : 0;
}

int SQSpriteObject::saveImage(const char* file, int width, int height, int format)
{
    HeldSprite* sprite = heldSprite();
    // Without a sprite the answer is -1, not the 0 that the int queries use.
    return sprite ? sprite->saveImage(file ? file : "", width, height, format) : -1;
}

void SQSpriteObject::pushSplitAction(SquirrelObject params)
{
    // Taken from the application's clock, so the same table pushed at another time is read with
    // another seed.
    const int32_t seed = static_cast<int32_t>(appTime());
    CSplitFaces::SplitActionDesc desc;
    // A table that cannot be read pushes nothing; it is read whether or not a sprite is held.
    if (!readSplitAction(params, seed, desc)) return;
    if (HeldSprite* sprite = heldSprite()) sprite->pushSplitAction(desc);
}

// ---- timers ----

namespace {

// Takes the accessor itself, so one body serves tweens of different value types: the compiler
// works out Tween from the accessor's return type.
template <class Tween>
float timerOf(HeldSprite* sprite, Tween& (HeldSprite::*tween)())
{
    return sprite ? (sprite->*tween)().timer : 0.0f;
}

}  // namespace

float SQSpriteObject::getFadeTimer() { return timerOf(heldSprite(), &HeldSprite::fadeAction); }
float SQSpriteObject::getMoveTimer() { return timerOf(heldSprite(), &HeldSprite::moveAction); }
float SQSpriteObject::getScaleTimer() { return timerOf(heldSprite(), &HeldSprite::scaleAction); }
float SQSpriteObject::getRotateTimer() { return timerOf(heldSprite(), &HeldSprite::rotateAction); }
float SQSpriteObject::getScrollTimer() { return timerOf(heldSprite(), &HeldSprite::scrollAction); }

float SQSpriteObject::getMoveVertexTimer(int index)
{
    HeldSprite* sprite = heldSprite();
    return sprite && isCorner(index) ? sprite->vertexMoveAction(index).timer : 0.0f;
}

float SQSpriteObject::getColorTimer(int index)
{
    HeldSprite* sprite = heldSprite();
    // A negative index, which means all corners in getColor(), reads corner 0's timer; an index
    // above 3 answers 0.
    if (!sprite || index > 3) return 0.0f;
    return sprite->colorAction(index < 0 ? 0 : index).timer;
}

float SQSpriteObject::getShakeTimer()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->getShake() ? sprite->getShake()->getTimer() : 0.0f;
}

float SQSpriteObject::getSplineTimer()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getSpline().timeline.timer : 0.0f;
}

float SQSpriteObject::getBezierTimer()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getBezier().timeline.timer : 0.0f;
}

// The seek rule: the timer clamped to the duration, the tween running again
// and evaluated there; the geometry follows at the next frame.
namespace {

template <class Tween>
void seekTween(HeldSprite* sprite, Tween& (HeldSprite::*tween)(), float t)
{
    if (!sprite) return;
    (sprite->*tween)().setTimer(t);
    // The timer is set on the tween alone, so the sprite has to be told that its geometry is out
    // of date.
    sprite->markGeometryDirty();
}

}  // namespace

void SQSpriteObject::setMoveTimer(float t) { seekTween(heldSprite(), &HeldSprite::moveAction, t); }
void SQSpriteObject::setScaleTimer(float t) { seekTween(heldSprite(), &HeldSprite::scaleAction, t); }
void SQSpriteObject::setRotateTimer(float t) { seekTween(heldSprite(), &HeldSprite::rotateAction, t); }
void SQSpriteObject::setScrollTimer(float t) { seekTween(heldSprite(), &HeldSprite::scrollAction, t); }

void SQSpriteObject::setMoveVertexTimer(int index, float t)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite || !isCorner(index)) return;
    // Written out because vertexMoveAction() takes an index and so does not fit the accessor type
    // of seekTween().
    sprite->vertexMoveAction(index).setTimer(t);
    sprite->markGeometryDirty();
}

void SQSpriteObject::setShakeTimer(float t)
{
    HeldSprite* sprite = heldSprite();
    CEffectShake* shake = sprite ? sprite->getShake() : nullptr;
    if (!shake) return;
    // The inner max keeps the upper bound from falling below 0, where std::clamp is undefined.
    // With an action time of 500, a t of 800 becomes 500 and -20 becomes 0; with an action time of
    // -1 the only result is 0.
    shake->setTimer(std::clamp(t, 0.0f, std::max(0.0f, shake->getActionTime())));
}

// The sprite's own setters: the seeked colours, and the position a seeked
// path gives, reach the next draw.
void SQSpriteObject::setFadeTimer(float t)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setFadeTimer(t);
}

void SQSpriteObject::setColorTimer(int index, float t)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setColorTimer(index, t);
}

void SQSpriteObject::setSplineTimer(float t)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setSplineTimer(t);
}

void SQSpriteObject::setBezierTimer(float t)
{
    if (HeldSprite* sprite = heldSprite()) sprite->setBezierTimer(t);
}

// ---- picture effects, transitions, split faces and page turns ----

#define OSTREL_FORWARD(body)                               \
    do {                                                   \
        if (HeldSprite* sprite = heldSprite()) sprite->body; \
    } while (0)

// OSTREL_FORWARD pastes its argument behind sprite->, so the name in it is HeldSprite's method,
// while the arguments are read in this scope. Without a sprite the arguments are not evaluated
// either.
void SQSpriteObject::setColorBalance(float r, float g, float b, int ms, int curve)
{
    OSTREL_FORWARD(setColorBalance(r, g, b, duration(ms), curve));
}
void SQSpriteObject::setColorHue(float v, int ms, int curve) { OSTREL_FORWARD(setColorHue(v, duration(ms), curve)); }
void SQSpriteObject::setColorSaturation(float v, int ms, int curve)
{
    OSTREL_FORWARD(setColorSaturation(v, duration(ms), curve));
}
void SQSpriteObject::setColorBrightness(float v, int ms, int curve)
{
    OSTREL_FORWARD(setColorBrightness(v, duration(ms), curve));
}
void SQSpriteObject::setColorGlow(float v, int ms, int curve) { OSTREL_FORWARD(setColorGlow(v, duration(ms), curve)); }
void SQSpriteObject::setNegaposiPower(float v, int ms, int curve)
{
    OSTREL_FORWARD(setNegaposiPower(v, duration(ms), curve));
}
void SQSpriteObject::setMonochromePower(float power, float cb, float cr, int ms, int curve)
{
    // HeldSprite calls this setMonochrome, and its seek setMonochromeTimer, while the script names
    // keep Power.
    OSTREL_FORWARD(setMonochrome(power, cb, cr, duration(ms), curve));
}
void SQSpriteObject::setSepiaPower(float v, int ms, int curve) {
    OSTREL_FORWARD(setSepiaPower(v, duration(ms), curve));
}
void SQSpriteObject::setShadingParameter(int level, float density) {
    OSTREL_FORWARD(setShadingParameter(level, density));
}
void SQSpriteObject::setShadingPower(float v, int ms, int curve)
{
    OSTREL_FORWARD(setShadingPower(v, duration(ms), curve));
}
float SQSpriteObject::getShadingPower()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getShadingPower() : 0.0f;
}
int SQSpriteObject::getShadingLevel()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getShadingLevel() : 0;
}
float SQSpriteObject::getShadingDensity()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getShadingDensity() : 0.0f;
}
void SQSpriteObject::setColorLevel(float minimum, float maximum, float power, int ms, int curve)
{
    OSTREL_FORWARD(setColorLevel(minimum, maximum, power, duration(ms), curve));
}
void SQSpriteObject::setBlur(int on, int count, float alpha, int interval, int firstFlag, int secondFlag)
{
    OSTREL_FORWARD(setBlur(on, count, alpha, interval, firstFlag, secondFlag));
}
void SQSpriteObject::setBlurMode(int mode) { OSTREL_FORWARD(setBlurMode(mode)); }
void SQSpriteObject::setDither(int on, int x, int y, const char* texture)
{
    OSTREL_FORWARD(setDither(on, x, y, texture ? texture : ""));
}
void SQSpriteObject::transition(float from, float to, float vague, const char* mask, int ms, int curve)
{
    HeldSprite* sprite = heldSprite();
    if (!sprite) return;
    // The order matters: the mask of this call is in place before the transition starts, not the
    // one left by an earlier call.
    sprite->loadTransitionMask(mask ? mask : "");
    sprite->transition(from, to, vague, duration(ms), curve);
}
const char* SQSpriteObject::getTransitionName()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getTransitionMaskName().c_str() : "";
}
void SQSpriteObject::setRadialBlur(float cx, float cy, float from, float to, int ms, int curve)
{
    OSTREL_FORWARD(setRadialBlur(cx, cy, from, to, duration(ms), curve));
}
void SQSpriteObject::setDirectionalBlur(float dx, float dy, float from, float to, int ms, int curve)
{
    OSTREL_FORWARD(setDirectionalBlur(dx, dy, from, to, duration(ms), curve));
}
void SQSpriteObject::setRipple(float cx, float cy, float power, float frequency, float speed, int ms, int curve)
{
    OSTREL_FORWARD(setRipple(cx, cy, power, frequency, speed, duration(ms), curve));
}
void SQSpriteObject::setRaster(float rotate, float power, float frequency, float speed, int ms, int curve)
{
    OSTREL_FORWARD(setRaster(rotate, power, frequency, speed, duration(ms), curve));
}
void SQSpriteObject::setLens(float cx, float cy, float power, float radius, int ms, int curve)
{
    OSTREL_FORWARD(setLens(cx, cy, power, radius, duration(ms), curve));
}
void SQSpriteObject::getRadialBlurCenter()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->getRadialBlurCenter().x, sprite->getRadialBlurCenter().y);
}
void SQSpriteObject::getDirectionalBlurDirection()
{
    if (HeldSprite* sprite = heldSprite())
        putVector(sprite->getDirectionalBlurDirection().x, sprite->getDirectionalBlurDirection().y);
}
void SQSpriteObject::getRippleCenter()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->getRippleCenter().x, sprite->getRippleCenter().y);
}
void SQSpriteObject::getLensCenter()
{
    if (HeldSprite* sprite = heldSprite()) putVector(sprite->getLensCenter().x, sprite->getLensCenter().y);
}
float SQSpriteObject::getRipplePhase()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getRipplePhase() : 0.0f;
}
float SQSpriteObject::getRasterPhase()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getRasterPhase() : 0.0f;
}
void SQSpriteObject::splitFace(int rows, int columns, float mergeRatio, int seed, int regular)
{
    OSTREL_FORWARD(splitFace(rows, columns, mergeRatio, seed, regular));
}
void SQSpriteObject::clearSplitAction() { OSTREL_FORWARD(clearSplitAction()); }
void SQSpriteObject::beginSplitAction(float from, float to, int ms, int curve, int cont)
{
    OSTREL_FORWARD(beginSplitAction(from, to, duration(ms), curve, cont));
}
void SQSpriteObject::setPageAction(const char* texture, int mode) {
    OSTREL_FORWARD(setPageAction(texture ? texture : "", mode));
}
void SQSpriteObject::setPageDirection(float v, int ms, int curve) {
    OSTREL_FORWARD(setPageDirection(v, duration(ms), curve));
}
void SQSpriteObject::setPageRadius(float v, int ms, int curve) {
    OSTREL_FORWARD(setPageRadius(v, duration(ms), curve));
}
void SQSpriteObject::setPageBackColor(float r, float g, float b, int ms, int curve) {
    OSTREL_FORWARD(setPageBackColor(r, g, b, duration(ms), curve));
}
void SQSpriteObject::setPageBackAlpha(float v, int ms, int curve) {
    OSTREL_FORWARD(setPageBackAlpha(v, duration(ms), curve));
}
void SQSpriteObject::beginPageAction(float from, float to, int ms, int curve)
{
    OSTREL_FORWARD(beginPageAction(from, to, duration(ms), curve));
}
void SQSpriteObject::getPageBackColor()
{
    if (HeldSprite* sprite = heldSprite()) {
        const Zelta::Vector4D c = sprite->getPageBackColor();
        putVector(c.x, c.y, c.z, c.w);
    }
}
void SQSpriteObject::setRipplePhase(float phase) { OSTREL_FORWARD(setRipplePhase(phase)); }
void SQSpriteObject::setRasterPhase(float phase) { OSTREL_FORWARD(setRasterPhase(phase)); }
// The balance has three components; the caller chooses what goes in the fourth place of the
// result.
void SQSpriteObject::putColorBalance(float w)
{
    if (HeldSprite* sprite = heldSprite()) {
        const Zelta::Vector3D& c = sprite->getColorBalance();
        putVector(c.x, c.y, c.z, w);
    }
}
int SQSpriteObject::isTransitioning()
{
    HeldSprite* sprite = heldSprite();
    return sprite && sprite->tween(HeldSprite::Tween::Transition).active ? 1 : 0;
}
float SQSpriteObject::getShadingPowerTimer()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getShadingPowerTimer() : 0.0f;
}
float SQSpriteObject::getSplitActionTimer()
{
    HeldSprite* sprite = heldSprite();
    return sprite ? sprite->getSplitActionTimer() : 0.0f;
}
void SQSpriteObject::addSoundGroup(const char* group, int priority, float level)
{
    // The script passes priority then level, the sprite takes level then priority. Both are
    // numbers, so leaving them unswapped would compile and silently trade the two.
    OSTREL_FORWARD(addSoundGroup(group ? group : "", level, priority));
}
void SQSpriteObject::setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve)
{
    OSTREL_FORWARD(setVolumeControlFadeTime(upTime, upCurve, downTime, downCurve));
}
// The seeks from here on go to the sprite's own setters and mark nothing themselves, unlike
// seekTween(); what has to be refreshed is up to HeldSprite.
void SQSpriteObject::setMonochromePowerTimer(float t) { OSTREL_FORWARD(setMonochromeTimer(t)); }
void SQSpriteObject::setColorBalanceTimer(float t) { OSTREL_FORWARD(setColorBalanceTimer(t)); }
void SQSpriteObject::setColorLevelTimer(float t) { OSTREL_FORWARD(setColorLevelTimer(t)); }
void SQSpriteObject::setPageBackColorTimer(float t) { OSTREL_FORWARD(setPageBackColorTimer(t)); }
void SQSpriteObject::setTransitionTimer(float t) { OSTREL_FORWARD(setTransitionTimer(t)); }
void SQSpriteObject::setColorHueTimer(float t) { OSTREL_FORWARD(setColorHueTimer(t)); }
void SQSpriteObject::setColorSaturationTimer(float t) { OSTREL_FORWARD(setColorSaturationTimer(t)); }
void SQSpriteObject::setColorBrightnessTimer(float t) { OSTREL_FORWARD(setColorBrightnessTimer(t)); }
void SQSpriteObject::setColorGlowTimer(float t) { OSTREL_FORWARD(setColorGlowTimer(t)); }
void SQSpriteObject::setNegaposiPowerTimer(float t) { OSTREL_FORWARD(setNegaposiPowerTimer(t)); }
void SQSpriteObject::setSepiaPowerTimer(float t) { OSTREL_FORWARD(setSepiaPowerTimer(t)); }
void SQSpriteObject::setShadingPowerTimer(float t) { OSTREL_FORWARD(setShadingPowerTimer(t)); }
void SQSpriteObject::setRadialBlurTimer(float t) { OSTREL_FORWARD(setRadialBlurTimer(t)); }
void SQSpriteObject::setDirectionalBlurTimer(float t) { OSTREL_FORWARD(setDirectionalBlurTimer(t)); }
void SQSpriteObject::setRippleTimer(float t) { OSTREL_FORWARD(setRippleTimer(t)); }
void SQSpriteObject::setRasterTimer(float t) { OSTREL_FORWARD(setRasterTimer(t)); }
void SQSpriteObject::setLensTimer(float t) { OSTREL_FORWARD(setLensTimer(t)); }
void SQSpriteObject::setSplitActionTimer(float t) { OSTREL_FORWARD(setSplitActionTimer(t)); }
void SQSpriteObject::setPageDirectionTimer(float t) { OSTREL_FORWARD(setPageDirectionTimer(t)); }
void SQSpriteObject::setPageRadiusTimer(float t) { OSTREL_FORWARD(setPageRadiusTimer(t)); }
void SQSpriteObject::setPageBackAlphaTimer(float t) { OSTREL_FORWARD(setPageBackAlphaTimer(t)); }
void SQSpriteObject::setPageActionTimer(float t) { OSTREL_FORWARD(setPageActionTimer(t)); }

#undef OSTREL_FORWARD

// ---- saved state ----

int SQSpriteObject::saveHeldSprite(CFile& stream)
{
    HeldSprite* sprite = heldSprite();
    // The 0 without a sprite makes writeSpriteBlock() report failure.
    return sprite ? sprite->save(stream) : 0;
}

namespace {

// The locked texture's rows: height as allocated x pitch bytes.
uint32_t lockedBytes(Zelta::ITexture& texture)
{
    const int* size = texture.GetTextureSize();
    const int pitch = texture.GetPitch();
    // Tested while still signed: a negative height or pitch cast to unsigned would give a huge
    // count. 0 stands for no pixels.
    if (!size || size[1] <= 0 || pitch <= 0) return 0;
    // 256 rows at a pitch of 1024 give 262144 bytes. The pitch can include padding at the end of a
    // row, so this may exceed width times pixel size.
    return static_cast<uint32_t>(size[1]) * static_cast<uint32_t>(pitch);
}

}  // namespace

// The base object's part goes out first, then a tagged block with the sprite's state and, when
// flag is given, the flag, a byte count and that many pixel bytes. readSpriteBlock() follows the
// same order, so a change here needs one there, and both have to be called alike, with or without
// a flag.
int SQSpriteObject::writeSpriteBlock(const char* fileObjectName, const int32_t* flag,
                                     const std::function<Zelta::ITexture*()>& pixelSource)
{
    CFile* stream = findStream(getOwnerTask(), fileObjectName);
    if (!stream || !SQRenderingObject::serialize(fileObjectName)) return 0;
    SaveBlockWriter block(*stream);
    bool ok = block.writeTag() && saveHeldSprite(*stream);
    if (ok && flag) ok = block.writeTagged(flag, 4);
    if (ok && flag) {
        Zelta::ITexture* texture = pixelSource ? pixelSource() : nullptr;
        // Remembered apart from ok: the texture is unlocked below only if this lock took hold, and
        // also when a later write fails.
        const bool locked = texture && texture->Lock(6, 0) >= 0;
        const void* pixels = locked ? texture->GetPixels() : nullptr;
        // Stays 0 when there is no texture, lock or pixel pointer; the count is written all the
        // same, so the reader knows that no pixels follow.
        const uint32_t count = pixels ? lockedBytes(*texture) : 0;
        ok = block.writeTagged(&count, 4);
        // Every byte counts: a save that lost pixels is no save.
        if (ok && count) ok = stream->write(pixels, count) == count;
        if (locked) texture->Unlock();
    }
    return ok ? 1 : 0;
}

// The base object's part is read ahead of the block, so a block that then fails does not undo it;
// the sprite state, flag and pixels are held back until the block is complete.
int SQSpriteObject::readSpriteBlock(const char* fileObjectName, int32_t* flag,
                                    const std::function<Zelta::ITexture*(int32_t flag)>& pixelTarget)
{
    CFile* stream = findStream(getOwnerTask(), fileObjectName);
    if (!stream || !SQRenderingObject::deserialize(fileObjectName)) return 0;
    // Without a sprite the block is still passed, so the next one is read
    // from its start.
    SaveBlockReader block(*stream);
    HeldSprite* sprite = heldSprite();
    SSpriteState state;
    int32_t readFlag = 0;
    uint32_t count = 0;
    // A failed step only clears ok, and the && skips the later reads. finish() below stands left
    // of its && so that it runs even then and the rest of the block is passed; swapped, it would
    // be skipped.
    bool ok = sprite && block.ok() && block.readTag() && block.require(readSpriteState(*stream, state) == 1);
    if (ok && flag) ok = block.readTagged(&readFlag, 4) && block.readTag() && block.readCount(count, 1);
    // The flag just read is passed on so that the caller can choose a surface by it. This happens
    // before finish() has confirmed the block, so a texture may be asked for although the load
    // then fails.
    Zelta::ITexture* texture = ok && flag && count && pixelTarget ? pixelTarget(readFlag) : nullptr;
    const bool locked = texture && texture->Lock(6, 0) >= 0;
    void* pixels = locked ? texture->GetPixels() : nullptr;
    // A surface of another size keeps its picture; the bytes are passed.
    std::vector<uint8_t> picture;
    if (pixels && count == lockedBytes(*texture)) {
        // Staged in memory, since the locked surface would be left half overwritten if the read
        // broke off.
        picture.resize(count);
        ok = block.read(picture.data(), count);
    }
    // Nothing changes before the whole block has been read.
    ok = block.finish() && ok;
    if (ok) {
        sprite->restoreState(state);
        if (flag) *flag = readFlag;
        if (!picture.empty()) std::memcpy(pixels, picture.data(), picture.size());
    }
    if (locked) texture->Unlock();
    return ok ? 1 : 0;
}

// ---- names and binding ----

std::vector<std::string> methodNames(const char* words)
{
    std::vector<std::string> names;
    std::istringstream in(words);
    // Splits at white space and keeps the order. Lists joined from several literals need a blank
    // at each seam, or the two names there become one.
    for (std::string word; in >> word;) names.push_back(word);
    return names;
}

// Builds names as prefix, property, Timer: get and Fade make getFadeTimer. The 32 properties give
// 32 names, or 33 with extra, which goes in right after Spline.
std::vector<std::string> timerMethodNames(const char* prefix, const char* extra)
{
    static const char* const kProperties[] = {
        "Fade",           "Move",           "MoveVertex",      "Scale",          "Rotate",
        "Transition",     "Shake",          "Scroll",          "Color",          "ColorBalance",
        "ColorHue",       "ColorSaturation", "ColorBrightness", "ColorGlow",     "NegaposiPower",
        "MonochromePower", "SepiaPower",    "ShadingPower",    "RadialBlur",     "DirectionalBlur",
        "Spline",         "Bezier",         "ColorLevel",      "Ripple",         "Raster",
        "Lens",           "SplitAction",    "PageDirection",   "PageRadius",     "PageBackColor",
        "PageBackAlpha",  "PageAction",
    };
    std::vector<std::string> names;
    for (const char* property : kProperties) {
        names.push_back(std::string(prefix) + property + "Timer");
        if (extra && std::strcmp(property, "Spline") == 0) names.push_back(std::string(prefix) + extra + "Timer");
    }
    return names;
}

// Binds the names in the given order, looking in the class's own table before the shared one, so a
// class can replace a shared handler by listing the same name. A table entry whose name is not in
// order is not bound.
void bindMethods(HSQUIRRELVM v, const SquirrelObject& classHandle, const std::vector<std::string>& order,
                 std::span<const MethodEntry> own, std::span<const MethodEntry> shared)
{
    auto find = [](std::span<const MethodEntry> table, const std::string& name) -> const MethodEntry* {
        for (const MethodEntry& entry : table)
            if (name == entry.name) return &entry;
        return nullptr;
    };
    for (const std::string& name : order) {
        const MethodEntry* entry = find(own, name);
        if (!entry) entry = find(shared, name);
        // A misspelt or missing handler stops the registration here instead of surfacing when a
        // script first calls the name. The names before it are already bound by then.
        if (!entry) throw std::logic_error("no handler for the script method " + name);
        entry->bind(v, classHandle, entry->name);
    }
}

}  // namespace Ostrel::Squirrel
