/*
 * Animates a node's position and rotation and turns them into its local matrix. Tweens, a Bezier
 * path and a keyed spline all end up in m_move, while m_rotate is driven by tweens alone. update()
 * only advances these values; transformSelf() reads them later to build the matrix. The two kinds
 * of path exclude each other: beginning one ends the other.
 */
#include "scene/SQNull3D.h"

#include <algorithm>

#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

// The inherited scale stretches the node's offset but is not put into the matrix: a position of
// (2, 0, 0) under a scale of 3 lands at (6, 0, 0). localMatrix has to be ready before the base
// call.
bool SQNull3D::transformSelf()
{
    const Zelta::Vector3D rotation = m_rotate.now;
    const Zelta::Vector3D p = m_move.now * takeInheritedScale();
    localMatrix = Zelta::Matrix4x4::GetRotationZXY(rotation.x, rotation.y, rotation.z) *
                  Zelta::Matrix4x4::GetTranslation(p.x, p.y, p.z);
    return CFrame::transformSelf();
}

int SQNull3D::update()
{
    m_move.update();
    m_rotate.update();
    // Runs after the tween, and the spline after it, so a path with a new value wins over move().
    if (m_bezier.update()) setValue(m_move, m_bezier.current);
    if (m_spline.update()) setValue(m_move, m_spline.current);
    return 0;
}

int SQNull3D::create()
{
    // The owner task becomes the parent; link() can attach the node by name instead.
    setParent(getOwnerTask());
    return 0;
}

void SQNull3D::link(const char* name)
{
    linkFrame(*this, getOwnerTask(), name);
}

void SQNull3D::move(float x, float y, float z, int frames, int tempo)
{
    tweenTo(m_move, Zelta::Vector3D(x, y, z), frames, tempo);
}

void SQNull3D::rotate(float x, float y, float z, int frames, int tempo)
{
    tweenTo(m_rotate, Zelta::Vector3D(x, y, z), frames, tempo);
}

void SQNull3D::resetSpline() { m_spline.reset(); }

void SQNull3D::setSpline(float x, float y, float z, int time, float param)
{
    m_spline.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(time), param);
}

// Ends the Bezier path so that only the spline goes on writing m_move.
void SQNull3D::beginSpline(int frames, int tempo)
{
    m_spline.begin(static_cast<unsigned>(frames), tempo);
    m_bezier.points.clear();
    m_bezier.timeline.finish();
}

void SQNull3D::setTimeScale(float scale)
{
    // Remembered because beginBezier() applies it again to the path it starts.
    m_timeScale = scale;
    m_move.timeScale = m_rotate.timeScale = scale;
    m_spline.timeline.timeScale = m_bezier.timeline.timeScale = scale;
}

void SQNull3D::getMove() { returnVector(m_move.now); }
void SQNull3D::getRotate() { returnVector(m_rotate.now); }

int SQNull3D::isMoving() { return m_move.active || m_bezier.timeline.active || m_spline.timeline.active ? 1 : 0; }

void SQNull3D::resetBezier()
{
    m_bezier.points.clear();
    m_bezier.timeline.finish();
}

void SQNull3D::setBezier3D(float x, float y, float z) { m_bezier.addPoint(Zelta::Vector3D(x, y, z)); }

void SQNull3D::beginBezier(int frames, int tempo)
{
    // If the path cannot begin, the method leaves early and a running spline carries on.
    if (m_bezier.begin(static_cast<unsigned>(frames), tempo) < 0) return;
    m_bezier.timeline.timeScale = m_timeScale;
    m_spline.reset();
}

// Without segments there is nothing to seek. Otherwise the position is updated at once, without
// waiting for update().
void SQNull3D::setSplineTimer(float t)
{
    if (m_spline.segments.empty()) return;
    m_spline.setTimer(std::clamp(t, 0.0f, std::max(m_spline.timeline.actionTime, 0.0f)));
    setValue(m_move, m_spline.current);
}

void SQNull3D::setBezierTimer(float t)
{
    CAction<float>& timeline = m_bezier.timeline;
    // Clamped to the path's length: with 60, a t of 90 becomes 60 and -5 becomes 0.
    timeline.timer = std::clamp(t, 0.0f, std::max(timeline.actionTime, 0.0f));
    // A path that has a length is made active again, so a script can seek back into one that has
    // finished. The clock must be set before reevaluate(), and that must come before evaluate(),
    // which finds the point.
    if (timeline.actionTime > 0.0f) timeline.active = 1;
    if (timeline.active) timeline.reevaluate();
    m_bezier.evaluate();
    setValue(m_move, m_bezier.current);
}

// position() is not bound: it serves C++ callers, while scripts use getMove().
void SQNull3D::registerClass()
{
    SqPlus::SQClassDef<SQNull3D> definition("SQNull3D");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &SQNull3D::create, "create");
    SqPlus::RegisterMethod(v, c, &SQNull3D::link, "link");
    SqPlus::RegisterMethod(v, c, &SQNull3D::move, "move");
    SqPlus::RegisterMethod(v, c, &SQNull3D::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &SQNull3D::resetSpline, "resetSpline");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setSpline, "setSpline");
    SqPlus::RegisterMethod(v, c, &SQNull3D::beginSpline, "beginSpline");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getMove, "getMove");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &SQNull3D::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &SQNull3D::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &SQNull3D::resetBezier, "resetBezier");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setBezier3D, "setBezier3D");
    SqPlus::RegisterMethod(v, c, &SQNull3D::beginBezier, "beginBezier");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getSplineTimer, "getSplineTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::getBezierTimer, "getBezierTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setSplineTimer, "setSplineTimer");
    SqPlus::RegisterMethod(v, c, &SQNull3D::setBezierTimer, "setBezierTimer");
}

}  // namespace Ostrel::Squirrel
