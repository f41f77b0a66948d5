/*
 * Gives scripts an object that owns at most one particle system and steers it through timed
 * transitions of alpha, position, scale, rotation, colour and frequency. Script calls only set up
 * the transitions; update advances them and steps the system, and prepareDraw copies the current
 * values onto it before draw or addToScene shows it. Creation, from a named definition or a script
 * table, goes through createFrom, which replaces the system held before. Until a system exists the
 * transitions still run, while calls that need the system do nothing.
 */
#include "particle/SQParticle.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "Zelta/Matrix4x4.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "sprite/SQRenderObject.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/Task.h"
#include "app/script/ScriptMath.h"
#include "app/script/RenderingMethods.h"
#include "app/script/SqPlus.h"
#include "particle/Particle.h"
#include "particle/ParticleCache.h"
#include "particle/ParticleEmitter.h"

namespace Ostrel::Squirrel {

namespace {

// Vector results reach the script through putScriptMathResult, which is why the getters using this
// return void. The fourth value is a zero filler.
void putVector(const Zelta::Vector3D& v)
{
    const float values[4] = {v.x, v.y, v.z, 0.0f};
    putScriptMathResult(values, 4);
}

// Scripts may pass a negative count, which becomes 0 here; cast directly, -1 would turn into
// 4294967295 frames.
unsigned frames(int n) { return static_cast<unsigned>(std::max(n, 0)); }

}  // namespace

// Every transition starts at rest on its neutral value: 1 for alpha, scale, colour and frequency,
// 0 for position and rotation. A system created before any script transition is therefore shown
// unmoved, unscaled and at its normal speed.
SQParticle::SQParticle(const char* name) : SQRenderingObject(name ? name : "")
{
    m_fade.setAction(1.0f, 1.0f, 0, 0);
    m_move.setAction({}, {}, 0, 0);
    m_scale.setAction({1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0, 0);
    m_rotation.setAction({}, {}, 0, 0);
    m_colour.setAction({1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f}, 0, 0);
    m_frequency.setAction(1.0f, 1.0f, 0, 0);
}

SQParticle::~SQParticle() { releaseSystem(); }

// The system is taken out of its parent before this object lets go of it. Without a system the
// call does nothing, so creation paths may call it again after an earlier release.
void SQParticle::releaseSystem()
{
    if (!m_system) return;
    m_system->setParent(nullptr);
    releaseAndClear(m_system);
}

// The frame others see is the system's own, and null while there is no system.
CFrame* SQParticle::getFrame() { return m_system; }

// Copies the current transition values to the system. It runs from prepareDraw, begin and reset;
// between those calls the system keeps the values it was last given.
void SQParticle::applyToSystem()
{
    if (!m_system) return;
    m_system->setAlpha(m_fade.now);
    m_system->setColor(m_colour.now);
    const Zelta::Vector3D& r = m_rotation.now;
    const Zelta::Vector3D& s = m_scale.now;
    const Zelta::Vector3D& t = m_move.now;
    // The order of the factors matters, since matrix products don't commute: rotation, then
    // scaling, then translation.
    m_system->matrix = Zelta::Matrix4x4::GetRotationZXY(r.x, r.y, r.z) * Zelta::Matrix4x4::GetScaling(s.x, s.y, s.z) *
                       Zelta::Matrix4x4::GetTranslation(t.x, t.y, t.z);
}

// Transitions advance before the check for a system, so a script can start a fade or a move first
// and create the system later.
int SQParticle::update()
{
    m_fade.update();
    m_move.update();
    // The spline comes after the move so that its position wins while it runs. Both the plain
    // position and the one multiplied by power are replaced, which keeps the two in step.
    if (m_spline.update()) {
        m_move.nowNoPower = m_spline.current;
        m_move.now = m_spline.current * m_move.power;
    }
    m_scale.update();
    m_rotation.update();
    m_frequency.update();
    m_colour.update();
    if (!m_system) return 0;
    // The frame's step, clamped to [0, the frame's maximum step].
    const float step = frameClock().step(m_system->timeScale);
    // Frequency stretches only the system's time, not the transitions above: a step of 16 at
    // frequency 0.5 reaches the system as 8.
    return m_system->update(step * m_frequency.now);
}

// An erased object still hands its values to the system; only the system's own preparation is
// skipped.
int SQParticle::prepareDraw()
{
    if (!m_system) return 0;
    applyToSystem();
    if (!getErase()) m_system->prepareDraw();
    return 0;
}

// draw and addToScene exclude each other through m_sceneMode, so a system is shown by one path and
// never by both.
int SQParticle::draw()
{
    if (!m_system || m_sceneMode || getErase()) return 0;
    return m_system->draw();
}

int SQParticle::addToScene(CScene* scene)
{
    if (!m_system || !m_sceneMode || getErase()) return 0;
    return m_system->addToScene(scene);
}

void SQParticle::setPriority(int priority) { setRenderPriority(*this, priority); }

int SQParticle::getPriority() { return renderPriority(*this); }

// Makes the system first and changes this object only after that succeeded. On -1 the system, its
// mode and its links are as they were on entry, which setParameterTable relies on.
int SQParticle::createFrom(const SParticleDefinition& definition, int sceneMode, const std::string& source)
{
    // The top task is preferred as the maker; the owner stands in when there is none, and then the
    // new system's parent is null.
    CTask* top = appTopTask();
    CTask* factory = top ? top : getOwnerTask();
    if (!factory) return -1;
    CParticle* made = factory->createParticle(getName(), definition, source);
    if (!made) return -1;
    // The system it replaces, if any, goes only once the new one is made.
    releaseSystem();
    // The new system has to be told what this object remembers: scene mode, time scale and
    // surface. What setCamera and setDither gave the old system is not kept here, so a script sets
    // those again after a creation.
    m_system = made;
    m_sceneMode = sceneMode;
    m_system->setSceneMode(sceneMode);
    m_system->setTimeScale(m_timeScale);
    m_system->setParent(top);
    // A system made again draws into the surface the object names; in
    // scene mode the surface is the scene's business.
    if (!sceneMode) m_system->setRenderTarget(heldRenderTarget());
    // Linked objects follow the system; this object leaves the frame tree.
    setParent(nullptr);
    return 0;
}

// The old system goes before the definition is even looked up, so a failed create leaves the
// object empty. For the name "fire" the source text names "media/particle/fire.particle".
int SQParticle::create(const char* name, int sceneMode)
{
    releaseSystem();
    const std::string asked = name ? name : "";
    return createFrom(CParticle::findParameter(asked), sceneMode,
                      "the particle definition \"media/particle/" + asked + ".particle\" given to SQParticle \"" +
                          getName() + "\"");
}

// Like create, a refused table leaves the object without a system.
int SQParticle::createFromTable(SquirrelObject table, int sceneMode)
{
    return makeFromTable(table, sceneMode, false);
}

// Reads and checks the table, then hands over to createFrom. keepOnRefusal decides when the old
// system goes: if false, before the result is looked at; if true, only inside createFrom once the
// new one exists.
int SQParticle::makeFromTable(SquirrelObject table, int sceneMode, bool keepOnRefusal)
{
    SParticleDefinition definition;
    bool read = readParticleParameterTable(table, definition) >= 0;
    // A table is held to the bound a definition file is: a head start past
    // it would stall the first frame catching up.
    const std::string source = "the particle table given to SQParticle \"" + getName() + "\"";
    // The time check runs only on a table that was read; otherwise the fault stays empty and
    // nothing is printed. A fault is then treated like a failed read.
    if (std::string fault = read ? particleTimeFault(definition.parameter) : ""; !fault.empty()) {
        std::fprintf(stderr, "quillmere_Trial: %s cannot be used: %s\n", source.c_str(), fault.c_str());
        read = false;
    }
    // Reading runs script when the table has a delegate, and that script
    // may have given this object a system meanwhile: release only now.
    if (!keepOnRefusal) releaseSystem();
    if (!read) return -1;
    return createFrom(definition, sceneMode, source);
}

// A table refused (by its values or its counts) leaves the running system
// as it was.
int SQParticle::setParameterTable(SquirrelObject table)
{
    if (table.GetType() != OT_TABLE) return -1;
    // The present scene mode is passed on, so the replacement is shown by the same path as the
    // system it replaces.
    return makeFromTable(table, m_sceneMode, true);
}

// Builds a new table on each call. Changing it has no effect on the running system until the
// script passes it to setParameterTable. Without a system the result is a null object.
SquirrelObject SQParticle::getParameterTable()
{
    if (!m_system) return SquirrelObject();
    return makeParticleParameterTable(m_system->definition);
}

// Links to the system's frame, not to this object's, so a system has to be created first.
void SQParticle::link(const char* name)
{
    if (m_system) linkFrame(*m_system, getOwnerTask(), name);
}

// A system may have no emitter, so both pointers are checked.
void SQParticle::linkEmitter(const char* name)
{
    if (m_system && m_system->emitter) linkFrame(*m_system->emitter, getOwnerTask(), name);
}

// The transition values are applied before the reset; otherwise the system would restart with the
// place and colour of its last prepareDraw, or with none after a fresh creation.
void SQParticle::begin()
{
    if (!m_system) return;
    applyToSystem();
    m_system->reset();
    m_system->begin();
}

void SQParticle::end()
{
    if (m_system) m_system->end();
}

void SQParticle::reset()
{
    if (!m_system) return;
    applyToSystem();
    m_system->reset();
}

// Transitions start from the current value, so a new one can interrupt another without a jump: a
// fade from 1 to 0 interrupted at 0.4 goes on from 0.4. The same holds for move, scale, rotate,
// setFrequency and setColor.
void SQParticle::fade(float value, int n, int tempo) { m_fade.setAction(m_fade.now, value, frames(n), tempo); }

void SQParticle::move(float x, float y, float z, int n, int tempo)
{
    m_move.setAction(m_move.now, Zelta::Vector3D(x, y, z), frames(n), tempo);
}

void SQParticle::scale(float x, float y, float z, int n, int tempo)
{
    m_scale.setAction(m_scale.now, Zelta::Vector3D(x, y, z), frames(n), tempo);
}

void SQParticle::rotate(float x, float y, float z, int n, int tempo)
{
    m_rotation.setAction(m_rotation.now, Zelta::Vector3D(x, y, z), frames(n), tempo);
}

void SQParticle::resetSpline() { m_spline.reset(); }

// Adds one key per call; the script adds its keys before beginSpline and clears old ones with
// resetSpline.
void SQParticle::setSpline(float x, float y, float z, int time, float parameter)
{
    m_spline.addKey(Zelta::Vector3D(x, y, z), static_cast<float>(time), parameter);
}

// The position is taken over at once, so getMove and the next prepareDraw see the spline's start
// without waiting for an update.
void SQParticle::beginSpline(int n, int tempo)
{
    m_spline.begin(frames(n), tempo);
    m_move.nowNoPower = m_spline.current;
    m_move.now = m_spline.current * m_move.power;
}

// Takes over the position for the same reason as beginSpline, so a jump in the timer shows
// immediately.
void SQParticle::setSplineTimer(float t)
{
    m_spline.setTimer(t);
    m_move.nowNoPower = m_spline.current;
    m_move.now = m_spline.current * m_move.power;
}

void SQParticle::setFrequency(float value, int n, int tempo)
{
    m_frequency.setAction(m_frequency.now, value, frames(n), tempo);
}

void SQParticle::setColor(float r, float g, float b, int n, int tempo)
{
    m_colour.setAction(m_colour.now, Zelta::Vector3D(r, g, b), frames(n), tempo);
}

// The value is remembered even without a system, and createFrom passes it to one made later.
void SQParticle::setTimeScale(float t)
{
    m_timeScale = t;
    if (m_system) m_system->setTimeScale(t);
    m_fade.timeScale = t;
    m_move.timeScale = t;
    m_scale.timeScale = t;
    m_rotation.timeScale = t;
    m_spline.timeline.timeScale = t;
}

// The old surface is dropped before the lookup, so an empty or unknown name returns drawing to no
// named surface. The choice is kept on this object as well as on the system, which lets createFrom
// give it to a replacement.
void SQParticle::setSurface(const char* name)
{
    if (m_sceneMode) return;
    setRenderTarget(nullptr);
    if (m_system) m_system->setRenderTarget(nullptr);
    CTask* owner = getOwnerTask();
    if (!owner || !name || !*name) return;
    // Only an object that drives a render target gives a surface.
    CSpriteRenderTarget* surface = owner->findDriven<CSpriteRenderTarget>(name);
    if (!surface) return;
    setRenderTarget(surface);
    if (m_system) m_system->setRenderTarget(surface);
}

// The camera is first set back to none, so an empty or unknown name, or an object that is no
// camera, removes the previous one. This needs a system and is ignored in scene mode.
void SQParticle::setCamera(const char* name, float distance, float angle)
{
    if (m_sceneMode || !m_system) return;
    m_system->setCamera(nullptr, -1.0f, 40.0f);
    CTask* owner = getOwnerTask();
    CTaskObject* found = owner && name && *name ? owner->findObject(name) : nullptr;
    // isCamera has to be asked first, because the static_cast below checks nothing at run time.
    if (found && found->isCamera())
        m_system->setCamera(static_cast<Zelta::ICamera*>(found->getCamera()), distance, angle);
}

void SQParticle::setDither(int enable, int width, int height, const char* texture)
{
    if (m_system) m_system->setMask(enable, width, height, texture ? texture : "");
}

// Advances only the system, by the given time itself: frequency is not applied and this object's
// transitions stay where they are.
void SQParticle::seek(float ms)
{
    if (m_system) m_system->advance(ms);
}

void SQParticle::getMove() { putVector(m_move.now); }
void SQParticle::getScaleValue() { putVector(m_scale.now); }
void SQParticle::getRotate() { putVector(m_rotation.now); }
void SQParticle::getColor() { putVector(m_colour.now); }

// A system that is no longer active or started still counts as active while its children run, so a
// script waiting for 0 doesn't cut them off.
int SQParticle::isActive()
{
    if (!m_system) return 0;
    return (m_system->active && m_system->started) || m_system->childrenRunning ? 1 : 0;
}

// The stream callback writes the system's state and gives 0 without one; this object's transition
// values are not part of what it writes.
int SQParticle::serialize(const char* fileObjectName)
{
    return writeTaggedState(fileObjectName, [&](CFile& stream) { return m_system ? m_system->serialize(stream) : 0; });
}

// The system must exist before its state can be read back into it. CParticle::deserialize takes
// the state over only when all of it could be read, so a failed read leaves the running particles
// in place.
int SQParticle::deserialize(const char* fileObjectName)
{
    return readTaggedState(fileObjectName, [&](CFile& stream) { return m_system ? m_system->deserialize(stream) : 0; });
}

// Binds methods to the names scripts call them by. Those strings are the script interface:
// renaming a C++ method is harmless to scripts, changing its string is not.
void SQParticle::registerClass()
{
    using T = SQParticle;
    SqPlus::SQClassDef<T> definition("SQParticle");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    registerRenderingMethods<T>(v, c);
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    SqPlus::RegisterMethod(v, c, &T::createFromTable, "createFromTable");
    SqPlus::RegisterMethod(v, c, &T::link, "link");
    SqPlus::RegisterMethod(v, c, &T::linkEmitter, "linkEmitter");
    SqPlus::RegisterMethod(v, c, &T::begin, "begin");
    SqPlus::RegisterMethod(v, c, &T::end, "end");
    SqPlus::RegisterMethod(v, c, &T::reset, "reset");
    SqPlus::RegisterMethod(v, c, &T::fade, "fade");
    SqPlus::RegisterMethod(v, c, &T::move, "move");
    SqPlus::RegisterMethod(v, c, &T::scale, "scale");
    SqPlus::RegisterMethod(v, c, &T::rotate, "rotate");
    SqPlus::RegisterMethod(v, c, &T::resetSpline, "resetSpline");
    SqPlus::RegisterMethod(v, c, &T::setSpline, "setSpline");
    SqPlus::RegisterMethod(v, c, &T::beginSpline, "beginSpline");
    SqPlus::RegisterMethod(v, c, &T::setFrequency, "setFrequency");
    SqPlus::RegisterMethod(v, c, &T::setColor, "setColor");
    SqPlus::RegisterMethod(v, c, &T::setTimeScale, "setTimeScale");
    SqPlus::RegisterMethod(v, c, &T::setSurface, "setSurface");
    SqPlus::RegisterMethod(v, c, &T::setCamera, "setCamera");
    SqPlus::RegisterMethod(v, c, &T::setDither, "setDither");
    SqPlus::RegisterMethod(v, c, &T::seek, "seek");
    SqPlus::RegisterMethod(v, c, &T::isFading, "isFading");
    SqPlus::RegisterMethod(v, c, &T::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &T::isScaling, "isScaling");
    SqPlus::RegisterMethod(v, c, &T::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &T::getFade, "getFade");
    SqPlus::RegisterMethod(v, c, &T::getMove, "getMove");
    // The script name differs from the method name here.
    SqPlus::RegisterMethod(v, c, &T::getScaleValue, "getScale");
    SqPlus::RegisterMethod(v, c, &T::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &T::getFrequency, "getFrequency");
    SqPlus::RegisterMethod(v, c, &T::getColor, "getColor");
    SqPlus::RegisterMethod(v, c, &T::isActive, "isActivle");
    SqPlus::RegisterMethod(v, c, &T::getFadeTimer, "getFadeTimer");
    SqPlus::RegisterMethod(v, c, &T::getMoveTimer, "getMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::getScaleTimer, "getScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::getRotateTimer, "getRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::getSplineTimer, "getSplineTimer");
    SqPlus::RegisterMethod(v, c, &T::getFrequencyTimer, "getFrequencyTimer");
    SqPlus::RegisterMethod(v, c, &T::getColorTimer, "getColorTimer");
    SqPlus::RegisterMethod(v, c, &T::setFadeTimer, "setFadeTimer");
    SqPlus::RegisterMethod(v, c, &T::setMoveTimer, "setMoveTimer");
    SqPlus::RegisterMethod(v, c, &T::setScaleTimer, "setScaleTimer");
    SqPlus::RegisterMethod(v, c, &T::setRotateTimer, "setRotateTimer");
    SqPlus::RegisterMethod(v, c, &T::setSplineTimer, "setSplineTimer");
    SqPlus::RegisterMethod(v, c, &T::setFrequencyTimer, "setFrequencyTimer");
    SqPlus::RegisterMethod(v, c, &T::setColorTimer, "setColorTimer");
    SqPlus::RegisterMethod(v, c, &T::getParameterTable, "getParameterTable");
    SqPlus::RegisterMethod(v, c, &T::setParameterTable, "setParameterTable");
    // The script's serialize and deserialize go to serializeState and deserializeState, not
    // directly to the methods of those names above.
    SqPlus::RegisterMethod(v, c, &T::serializeState, "serialize");
    SqPlus::RegisterMethod(v, c, &T::deserializeState, "deserialize");
}

}  // namespace Ostrel::Squirrel
