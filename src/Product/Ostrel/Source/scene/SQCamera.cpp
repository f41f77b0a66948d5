/*
 * Turns script calls into animation state and folds that state into the engine camera's projection
 * and look-at vectors. All position sources meet in m_move and all rotation sources in m_rotate:
 * tweens run there, and the Bezier path and timelines write their current value over them.
 * update() advances the sources in a fixed order and then calls rebuild(), the one place that sets
 * the view. Setters that change the view call rebuild() as well, so it is current before the next
 * frame. Paths and timelines are used in the order reset, add points or keys, begin.
 */
#include "scene/SQCamera.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/MathConstants.h"
#include "app/RenderTarget.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "scene/Scene.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

namespace {

// Reads x, y and z separately, each falling back to 0 when the value is no table or instance or
// lacks the slot: {x=1, z=3} gives (1, 0, 3).
Zelta::Vector3D tableVector(const SquirrelObject& table)
{
    auto slot = [&](const char* key) {
        if (table.GetType() != OT_TABLE && table.GetType() != OT_INSTANCE) return 0.0f;
        if (!table.HasSlot(key)) return 0.0f;
        return table.GetSlotValue(key).ToFloat();
    };
    return Zelta::Vector3D(slot("x"), slot("y"), slot("z"));
}

// The inner max keeps the upper bound from falling below 0, since std::clamp is undefined when its
// bounds are reversed. With a duration of 10, t = 12 gives 10; with a duration of -1, the result
// is 0.
float clampTimer(float t, float duration) { return std::clamp(t, 0.0f, std::max(duration, 0.0f)); }

}  // namespace

SQCamera::SQCamera(const char* name) : SQRenderingObject(name ? name : "")
{
    // Without a graphics service m_camera stays null. The object still accepts and stores
    // settings, and code that needs the engine camera tests for it first.
    if (Zelta::IGraphics* graphics = appGraphics()) m_camera = graphics->CreateCamera();
}

SQCamera::~SQCamera()
{
    Zelta::ReleaseAndForget(m_camera);
    releaseAndClear(m_shake);
}

// The field of view is kept in degrees, as getFov() and the timeline use it, and is converted only
// when handed to the engine: 60 becomes about 1.047 radians. The values are stored because
// rebuild() applies the projection again each time.
int SQCamera::create(float fov, float aspect, float nearZ, float farZ)
{
    m_fov = fov;
    m_aspect = aspect;
    m_near = nearZ;
    m_far = farZ;
    m_ortho = 0;
    if (m_camera) m_camera->SetPerspectiveAspect(fov * kRadiansPerDegree, aspect, nearZ, farZ);
    return 0;
}

// Setting m_ortho makes rebuild() choose this projection from now on. The near and far planes are
// shared with create(), so the last call of either decides them; m_fov and m_aspect are left as
// they were.
int SQCamera::createOrtho(float width, float height, float nearZ, float farZ)
{
    m_orthoWidth = width;
    m_orthoHeight = height;
    m_near = nearZ;
    m_far = farZ;
    m_ortho = 1;
    if (m_camera) m_camera->SetOrthographic(width, height, nearZ, farZ);
    return 0;
}

// The point lasts only while the look-at is fixed. In free mode the rebuild below replaces it with
// a point straight ahead, so setFixedLookAt() has to come first.
void SQCamera::lookAt(float x, float y, float z)
{
    m_lookAt = Zelta::Vector3D(x, y, z);
    rebuild();
}

// Sets a lasting drift along the camera's own axes, not a single step. Each rebuild() in free mode
// adds half of it, including the one made here.
void SQCamera::moveDelta(float x, float y, float z)
{
    m_moveDelta = Zelta::Vector3D(x, y, z);
    rebuild();
}

void SQCamera::dropBezier()
{
    m_bezier.points.clear();
    m_bezier.timeline.finish();
}

// The position timeline and the Bezier path write m_move after the tween in update(), so either
// one left running would override the new move. Both are therefore ended here.
void SQCamera::move3D(float x, float y, float z, int frames, int tempo)
{
    tweenTo(m_move, Zelta::Vector3D(x, y, z), frames, tempo);
    m_positionTimeline.reset();
    dropBezier();
    rebuild();
}

// Only the rotation track is reset, for the same reason as in move3D(); the position and field of
// view tracks carry on.
void SQCamera::rotate(float x, float y, float z, int frames, int tempo)
{
    tweenTo(m_rotate, Zelta::Vector3D(x, y, z), frames, tempo);
    m_rotationTimeline.reset();
    rebuild();
}

// Takes ownership of the effect and releases the one before it, so at most one shake exists. A new
// effect knows nothing of the camera's time scale, so it is passed on here.
void SQCamera::startShake(CEffectShake* effect, int period, int flag, int frames, int tempo, int swingTempo)
{
    releaseAndClear(m_shake);
    m_shake = effect;
    const Zelta::Vector3D from = shakeVector(1), to = shakeVector(2);
    m_shake->start(&from, &to, static_cast<unsigned>(period), flag, static_cast<unsigned>(frames), tempo, swingTempo);
    m_shake->setTimeScale(m_timeScale);
}

void SQCamera::shake(int period, int flag, int frames, int tempo, int swingTempo)
{
    startShake(new CEffectShake(), period, flag, frames, tempo, swingTempo);
}

void SQCamera::randomShake(int period, int flag, int frames, int tempo, int swingTempo)
{
    startShake(new CEffectRandomShake(), period, flag, frames, tempo, swingTempo);
}

// Reaches every clock the camera has now. The scale is also stored, because a shake or Bezier path
// begun later has to pick it up.
void SQCamera::setTimeScale(float scale)
{
    m_timeScale = scale;
    m_move.timeScale = m_rotate.timeScale = scale;
    m_positionTimeline.timeline.timeScale = m_rotationTimeline.timeline.timeScale = scale;
    m_fovTimeline.timeline.timeScale = m_bezier.timeline.timeScale = scale;
    if (m_shake) m_shake->setTimeScale(scale);
}

// The vector getters return void in C++ because returnVector() hands the components over to the
// script.
void SQCamera::getMove() { returnVector(valueOf(m_move)); }
void SQCamera::getRotate() { returnVector(valueOf(m_rotate)); }
void SQCamera::getLookAt() { returnVector(m_lookAt); }

// Any of the three timed sources counts as moving. The drift set by moveDelta() does not.
int SQCamera::isMoving()
{
    return m_move.active || m_bezier.timeline.active || m_positionTimeline.timeline.active ? 1 : 0;
}

int SQCamera::isRotating() { return m_rotate.active || m_rotationTimeline.timeline.active ? 1 : 0; }

void SQCamera::setFixedLookAt(int flag)
{
    // While the look-at is fixed, the view direction comes from the target and not from m_rotate.
    // On leaving that mode the real orientation is read from the inverse view matrix, stripped of
    // its translation and stored as angles, with start and end equal, so the camera keeps facing
    // the same way. This must run before m_fixedLookAt is overwritten.
    if (m_fixedLookAt && flag == 0 && m_camera) {
        Zelta::Matrix4x4 orientation = *m_camera->GetInverseViewMatrix();
        orientation.SetPosition(Zelta::Vector3D(0.0f, 0.0f, 0.0f));
        m_rotate.setAction(eulerDegrees(orientation), eulerDegrees(orientation), 0, 0);
    }
    m_fixedLookAt = flag;
    rebuild();
}

// Does nothing without an engine camera, an owner task or a back buffer.
void SQCamera::setSceneCamera()
{
    if (!m_camera) return;
    CTask* owner = getOwnerTask();
    IRenderTarget* backBuffer = owner ? owner->getBackBuffer() : nullptr;
    if (backBuffer) backBuffer->getScene()->setCamera(m_camera);
}

void SQCamera::resetBezier()
{
    dropBezier();
    rebuild();
}

void SQCamera::setBezier3D(float x, float y, float z) { m_bezier.addPoint(Zelta::Vector3D(x, y, z)); }

void SQCamera::beginBezier(int frames, int tempo)
{
    // A negative result means the path did not begin; the time scale and the view are then left
    // alone.
    if (m_bezier.begin(static_cast<unsigned>(frames), tempo) < 0) return;
    m_bezier.timeline.timeScale = m_timeScale;
    rebuild();
}

// Clears the tracks only; the position, rotation and field of view they last wrote remain in
// force.
void SQCamera::resetTimeline()
{
    m_positionTimeline.reset();
    m_rotationTimeline.reset();
    m_fovTimeline.reset();
}

// Adds one key to all three tracks at the same time, which keeps them in step. Nothing plays until
// beginTimeline().
void SQCamera::setTimeline(SquirrelObject position, SquirrelObject rotation, float fov, int time, float param)
{
    const float at = static_cast<float>(time);
    m_positionTimeline.addKey(tableVector(position), at, param);
    m_rotationTimeline.addKey(tableVector(rotation), at, param);
    m_fovTimeline.addKey(fov, at, param);
}

// Drops the Bezier path, which would also write m_move. Each track's value is copied straight
// after its begin, so the last rebuild already shows the start of the timeline instead of waiting
// for update().
void SQCamera::beginTimeline(int frames, int tempo)
{
    dropBezier();
    rebuild();
    const unsigned duration = static_cast<unsigned>(frames);
    m_positionTimeline.begin(duration, tempo);
    setValue(m_move, m_positionTimeline.current);
    m_rotationTimeline.begin(duration, tempo);
    setValue(m_rotate, m_rotationTimeline.current);
    m_fovTimeline.begin(duration, tempo);
    m_fov = m_fovTimeline.current;
    rebuild();
}

void SQCamera::calcScreenSize(float distance)
{
    if (!m_camera) {
        returnVector(0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    // The constant is pi / 360, which turns the full angle in degrees into half of it in radians.
    // The visible height is 2 * distance * tan(half angle): at 90 degrees and distance 10 it is
    // 20, and an aspect of 1.5 makes the width 30.
    const float h = std::tan(m_camera->GetFovDegrees() * 0.008726646f) * distance * 2.0f;
    returnVector(h * *m_camera->GetAspect(), h, 0.0f, 0.0f);
}

float SQCamera::getShakeTimer() { return m_shake ? m_shake->getTimer() : 0.0f; }

void SQCamera::setMoveTimer(float t)
{
    m_move.setTimer(t);
    rebuild();
}

void SQCamera::setRotateTimer(float t)
{
    m_rotate.setTimer(t);
    rebuild();
}

// Seeks each track that has segments, clamped to that track's own length. A value is copied to the
// camera only if its track is active after the seek; otherwise the camera keeps what it had.
void SQCamera::setTimelineTimer(float t)
{
    if (!m_positionTimeline.segments.empty()) {
        m_positionTimeline.setTimer(clampTimer(t, m_positionTimeline.timeline.actionTime));
        if (m_positionTimeline.timeline.active) setValue(m_move, m_positionTimeline.current);
    }
    if (!m_rotationTimeline.segments.empty()) {
        m_rotationTimeline.setTimer(clampTimer(t, m_rotationTimeline.timeline.actionTime));
        if (m_rotationTimeline.timeline.active) setValue(m_rotate, m_rotationTimeline.current);
    }
    if (!m_fovTimeline.segments.empty()) {
        m_fovTimeline.setTimer(clampTimer(t, m_fovTimeline.timeline.actionTime));
        if (m_fovTimeline.timeline.active) m_fov = m_fovTimeline.current;
    }
    rebuild();
}

void SQCamera::setBezierTimer(float t)
{
    if (m_bezier.timeline.active) {
        m_bezier.timeline.setTimer(clampTimer(t, m_bezier.timeline.actionTime));
        // Moving the clock does not move the point, so the path is evaluated again before its
        // value is copied.
        m_bezier.evaluate();
        setValue(m_move, m_bezier.current);
    }
    rebuild();
}

void SQCamera::setShakeTimer(float t)
{
    if (!m_shake) return;
    m_shake->setTimer(clampTimer(t, m_shake->getActionTime()));
    rebuild();
}

int SQCamera::rebuild()
{
    if (!m_camera) return 0;
    if (m_ortho)
        m_camera->SetOrthographic(m_orthoWidth, m_orthoHeight, m_near, m_far);
    else
        m_camera->SetPerspectiveAspect(m_fov * kRadiansPerDegree, m_aspect, m_near, m_far);
    const Zelta::Vector3D rotation = valueOf(m_rotate);
    const Zelta::Matrix4x4 r = Zelta::Matrix4x4::GetRotationZXY(rotation.x, rotation.y, rotation.z);
    // Used in both modes: with a fixed look-at, m_rotate still decides which way is up.
    const Zelta::Vector3D up = Zelta::Vector3D(0.0f, 1.0f, 0.0f).TransformNormal(r);
    Zelta::Vector3D shakeOffset;
    // The offset is turned by the camera's rotation, so a shake runs along the camera's axes and
    // not the world's.
    if (m_shake && m_shake->isActive()) shakeOffset = Zelta::Vector3D(m_shake->getOffset()).TransformNormal(r);
    Zelta::Vector3D eye, target;
    if (m_fixedLookAt) {
        eye = valueOf(m_move) + shakeOffset;
        // Eye and target shift by the same amount, so a shake slides the view without turning it.
        target = m_lookAt + shakeOffset;
    } else {
        const Zelta::Vector3D right = Zelta::Vector3D(1.0f, 0.0f, 0.0f).TransformNormal(r);
        const Zelta::Vector3D forward = Zelta::Vector3D(0.0f, 0.0f, 1.0f).TransformNormal(r);
        // Half the drift is added per rebuild, so an update() and a prepareDraw() together add it
        // once: a z of 2 moves the camera 1 forward each time.
        const Zelta::Vector3D position = valueOf(m_move) + right * (m_moveDelta.x * 0.5f) +
                                         up * (m_moveDelta.y * 0.5f) + forward * (m_moveDelta.z * 0.5f);
        // Stored without the shake, so the drift builds up from one rebuild to the next while
        // shake offsets do not.
        setValue(m_move, position);
        eye = position + shakeOffset;
        target = eye + forward;
        // Keeps getLookAt() true in free mode and gives a later switch to a fixed look-at the
        // current target to start from.
        m_lookAt = target;
    }
    m_camera->SetLookAtVectors(&eye, &target, &up);
    m_camera->Update();
    return 0;
}

int SQCamera::update()
{
    // The order sets priority: tweens first, then the Bezier path, then the timeline, each
    // overwriting m_move if it has a new value.
    m_move.update();
    m_rotate.update();
    if (m_bezier.update()) setValue(m_move, m_bezier.current);
    if (m_positionTimeline.update()) setValue(m_move, m_positionTimeline.current);
    if (m_rotationTimeline.update()) setValue(m_rotate, m_rotationTimeline.current);
    if (m_fovTimeline.update()) m_fov = m_fovTimeline.current;
    // A shake that ends in this step is released on the next update(); until then rebuild() skips
    // it through isActive().
    if (m_shake) {
        if (m_shake->isActive())
            m_shake->update();
        else
            releaseAndClear(m_shake);
    }
    return rebuild();
}

int SQCamera::serialize(const char* fileObject)
{
    CFile* stream = findSaveStream(fileObject);
    if (!stream) return 0;
    SaveBlockWriter block(*stream);
    // The kind is written first and 0 stands for no shake, in which case the record ends there.
    // Otherwise a second tag and the effect's own data follow.
    const uint32_t kind = m_shake ? m_shake->kind : 0;
    if (!block.writeTagged(&kind, sizeof kind)) return 0;
    if (kind == 0) return 1;
    if (!block.writeTag()) return 0;
    return m_shake->serialize(*stream) ? 1 : 0;
}

int SQCamera::deserialize(const char* fileObject)
{
    CFile* stream = findSaveStream(fileObject);
    if (!stream) return 0;
    SaveBlockReader block(*stream);
    // The shake is loaded into a local, so a failed read leaves the camera's current one
    // untouched.
    CEffectShake* shake = nullptr;
    // Any kind but a shake's leaves the camera without one.
    const bool ok = block.ok() && readShakePart(*stream, block, shake);
    // finish() stands first in the test so that it runs even when the read has already failed.
    if (!block.finish() || !ok) {
        releaseAndClear(shake);
        return 0;
    }
    // After the swap the local holds the old shake, which the next line releases.
    std::swap(m_shake, shake);
    releaseAndClear(shake);
    return 1;
}

void SQCamera::registerClass()
{
    SqPlus::SQClassDef<SQCamera> definition("SQCamera");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // The strings are the names scripts call, so they must stay the same even if a C++ method is
    // renamed.
    SqPlus::RegisterMethod(v, c, &SQCamera::create, "create");
    SqPlus::RegisterMethod(v, c, &SQCamera::createOrtho, "createOrtho");
    SqPlus::RegisterMethod(v, c, &SQCamera::lookAt, "lookAt");
    SqPlus::RegisterMethod(v, c, &SQCamera::moveDelta, "moveDelta");
    SqPlus::RegisterMethod(v, c, &SQCamera::move3D, "move3D");
    SqPlus::RegisterMethod(v, c, &SQCamera::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &SQCamera::shake, "shake");
    SqPlus::RegisterMethod(v, c, &SQCamera::randomShake, "randomShake");
    SqPlus::RegisterMethod(v, c, &SQCamera::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &SQCamera::getMove, "getMove");
    SqPlus::RegisterMethod(v, c, &SQCamera::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &SQCamera::getLookAt, "getLookAt");
    SqPlus::RegisterMethod(v, c, &SQCamera::getFov, "getFov");
    SqPlus::RegisterMethod(v, c, &SQCamera::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &SQCamera::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &SQCamera::isFixedLookAt, "isFixedLookAt");
    SqPlus::RegisterMethod(v, c, &SQCamera::setFixedLookAt, "setFixedLookAt");
    SqPlus::RegisterMethod(v, c, &SQCamera::setSceneCamera, "setSceneCamera");
    SqPlus::RegisterMethod(v, c, &SQCamera::resetBezier, "resetBezier");
    SqPlus::RegisterMethod(v, c, &SQCamera::setBezier3D, "setBezier3D");
    SqPlus::RegisterMethod(v, c, &SQCamera::beginBezier, "beginBezier");
    SqPlus::RegisterMethod(v, c, &SQCamera::resetTimeline, "resetTimeline");
    SqPlus::RegisterMethod(v, c, &SQCamera::setTimeline, "setTimeline");
    SqPlus::RegisterMethod(v, c, &SQCamera::beginTimeline, "beginTimeline");
    SqPlus::RegisterMethod(v, c, &SQCamera::calcScreenSize, "calcScreenSize");
    SqPlus::RegisterMethod(v, c, &SQCamera::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::getTimelineTimer, "getTimelineTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::getBezierTimer, "getBezierTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::getShakeTimer, "getShakeTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::setTimelineTimer, "setTimelineTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::setBezierTimer, "setBezierTimer");
    SqPlus::RegisterMethod(v, c, &SQCamera::setShakeTimer, "setShakeTimer");
    // Typed pointers pin the exact signature that is bound for saving and loading.
    int (SQCamera::*save)(const char*) = &SQCamera::serialize;
    int (SQCamera::*load)(const char*) = &SQCamera::deserialize;
    SqPlus::RegisterMethod(v, c, save, "serialize");
    SqPlus::RegisterMethod(v, c, load, "deserialize");
}

}  // namespace Ostrel::Squirrel
