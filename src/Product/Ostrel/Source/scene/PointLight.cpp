/*
 * Holds a point light whose position, colour, power, rotation, size and range are tweened values,
 * and exposes it to Squirrel scripts. SQPointLight creates a CPointLight in its constructor and
 * turns script calls into tweens or spline keys on it; CPointLight::update then advances them. The
 * graphics light itself appears only in create, and update does nothing before that. Position has
 * two sources, its own tween and the spline path, and the path wins while it runs.
 */
#include "scene/PointLight.h"

#include <algorithm>

#include "Zelta/Graphics.h"
#include "Zelta/Scene3D.h"
#include "app/AppServices.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "scene/ScriptSupport.h"

namespace Ostrel {

CPointLight::CPointLight(const std::string& name) : CRenderingTaskObject(name)
{
    const Zelta::Vector3D zero;
    // Start and end are equal, so there is nothing to move between until a script sets a target.
    position.setAction(zero, zero, 0, 0);
    colour.setAction(zero, zero, 0, 0);
    power.setAction(0.0f, 0.0f, 0, 0);
    rotation.setAction(zero, zero, 0, 0);
    range.setAction(360.0f, 360.0f, 0, 0);
    size.setAction(0.0f, 0.0f, 0, 0);
}

CPointLight::~CPointLight()
{
    Zelta::ReleaseAndForget(m_light);
}

void CPointLight::create(const Zelta::Vector3D& at)
{
    // Releasing first lets create be called again without leaking the earlier light.
    Zelta::ReleaseAndForget(m_light);
    if (Zelta::IGraphics* graphics = appGraphics()) m_light = graphics->CreatePointLight();
    // Replaces a move started before create; the other tweens keep their state.
    position.setAction(at, at, 0, 0);
}

int CPointLight::update()
{
    // Without a graphics light the tweens stand still as well, and the caller gets -1.
    if (!m_light) return -1;
    position.update();
    // Must follow position.update(), or the tween would overwrite the point the path has just set.
    if (path.update()) Squirrel::setValue(position, path.current);
    colour.update();
    power.update();
    rotation.update();
    size.update();
    range.update();
    return 0;
}

namespace Squirrel {

// A null name becomes an empty string, because std::string cannot be built from null. getName() is
// usable for the light since the base class is constructed first.
SQPointLight::SQPointLight(const char* name) : SQRenderingObject(name ? name : ""), m_light(new CPointLight(getName()))
{
    setPriority(-1);
}

SQPointLight::~SQPointLight()
{
    // Gives up the light with release() rather than delete, in line with its creation by new in
    // the constructor.
    m_light->release();
}

int SQPointLight::prepareDraw()
{
    // An erased object skips the light's preparation, and the result is 0 either way.
    if (!getErase()) m_light->prepareDraw();
    return 0;
}

void SQPointLight::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQPointLight::getPriority() { return renderPriority(*this); }

// The last three numbers are accepted and ignored. The result is 0 even when no graphics light
// could be made.
int SQPointLight::create(float x, float y, float z, float, float, float)
{
    m_light->create(Zelta::Vector3D(x, y, z));
    return 0;
}

void SQPointLight::move(float x, float y, float z, int frames, int tempo)
{
    // While a spline runs, its point covers this tween at each update.
    tweenTo(m_light->position, Zelta::Vector3D(x, y, z), frames, tempo);
}

void SQPointLight::rotate(float x, float y, float z, int frames, int tempo)
{
    tweenTo(m_light->rotation, Zelta::Vector3D(x, y, z), frames, tempo);
}

void SQPointLight::setColor(float r, float g, float b, int frames, int tempo)
{
    tweenTo(m_light->colour, Zelta::Vector3D(r, g, b), frames, tempo);
}

void SQPointLight::setPower(float value, int frames, int tempo) { tweenTo(m_light->power, value, frames, tempo); }
void SQPointLight::setSize(float value, int frames, int tempo) { tweenTo(m_light->size, value, frames, tempo); }
void SQPointLight::setRange(float value, int frames, int tempo) { tweenTo(m_light->range, value, frames, tempo); }

void SQPointLight::setTimeScale(float scale)
{
    CPointLight& l = *m_light;
    // Covers each tween that CPointLight::update advances, plus the path's timeline, so they keep
    // the same pace. A newly added tween has to be listed here too.
    l.position.timeScale = l.rotation.timeScale = l.colour.timeScale = scale;
    l.power.timeScale = l.size.timeScale = l.range.timeScale = l.path.timeline.timeScale = scale;
}

// Keys are built up in order: reset the path, add points with setSpline, then start it with
// beginSpline.
void SQPointLight::resetSpline() { m_light->path.reset(); }

void SQPointLight::setSpline(float x, float y, float z, int time, float param)
{
    m_light->path.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(time), param);
}

void SQPointLight::beginSpline(int frames, int tempo)
{
    // frames should not be negative, since the unsigned cast would turn -1 into 4294967295.
    m_light->path.begin(static_cast<unsigned>(frames), tempo);
    // Position follows the path at once instead of waiting for the next update.
    setValue(m_light->position, m_light->path.current);
}

void SQPointLight::getMove() { returnVector(m_light->position.now); }
// The fourth component is a fixed 1, as the colour tween holds three values.
void SQPointLight::getColor() { returnVector(m_light->colour.now, 1.0f); }
// No target is stored for this light, so scripts receive four zeros.
void SQPointLight::getLookAt() { returnVector(0.0f, 0.0f, 0.0f, 0.0f); }
void SQPointLight::getRotate() { returnVector(m_light->rotation.now); }

void SQPointLight::setSplineTimer(float t)
{
    CTimedNouniformSpline<Zelta::Vector3D>& path = m_light->path;
    if (path.segments.empty()) return;
    // The inner max keeps the upper limit at 0 or above, as std::clamp needs ordered limits. With
    // an action time of 60, a t of 75 becomes 60 and -5 becomes 0.
    path.setTimer(std::clamp(t, 0.0f, std::max(path.timeline.actionTime, 0.0f)));
    // Moves the light straight away, so a script can place it on a path without running it.
    setValue(m_light->position, path.current);
}

void SQPointLight::registerClass()
{
    SqPlus::SQClassDef<SQPointLight> definition("SQPointLight");
    // c is a reference obtained from definition, which therefore stays in scope until the last
    // registration.
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Adds the methods shared by rendering objects; those of the point light follow. The quoted
    // names are what scripts call, so changing one breaks the scripts that use it.
    registerRenderingMethods<SQPointLight>(v, c);
    SqPlus::RegisterMethod(v, c, &SQPointLight::create, "create");
    SqPlus::RegisterMethod(v, c, &SQPointLight::move, "move");
    SqPlus::RegisterMethod(v, c, &SQPointLight::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setColor, "setColor");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setPower, "setPower");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setEnable, "setEnable");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setSize, "setSize");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setNearAttenuation, "setNearAttenuation");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setFarAttenuation, "setFarAttenuation");
    SqPlus::RegisterMethod(v, c, &SQPointLight::resetSpline, "resetSpline");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setSpline, "setSpline");
    SqPlus::RegisterMethod(v, c, &SQPointLight::beginSpline, "beginSpline");
    SqPlus::RegisterMethod(v, c, &SQPointLight::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &SQPointLight::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getEnable, "getEnable");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getMove, "getMove");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getSize, "getSize");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getColor, "getColor");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getPower, "getPower");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getNearAttenuation, "getNearAttenuation");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getFarAttenuation, "getFarAttenuation");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setRange, "setRange");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setLookAt, "setLookAt");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getLookAt, "getLookAt");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getRange, "getRange");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getColorTimer, "getColorTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getPowerTimer, "getPowerTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getSizeTimer, "getSizeTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getRangeTimer, "getRangeTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::getSplineTimer, "getSplineTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setColorTimer, "setColorTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setPowerTimer, "setPowerTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setSizeTimer, "setSizeTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setRangeTimer, "setRangeTimer");
    SqPlus::RegisterMethod(v, c, &SQPointLight::setSplineTimer, "setSplineTimer");
}

}  // namespace Squirrel
}  // namespace Ostrel
