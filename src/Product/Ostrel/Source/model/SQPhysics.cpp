/*
 * Lets scripts work with a physics world, rigid bodies and joints through three classes. SQPhysics
 * holds a world fetched by id, SQRigidBody holds a body it builds from script tables, and SQJoint
 * holds a joint found by name on such a body. Objects refer to each other by name, looked up among
 * the objects of the owner task, so both must belong to the same task. A world needs init and a
 * body or joint needs a create call first; until then setters do nothing and getters return zeros.
 * Reading a table can run script code, so members are checked again after such a read.
 */
#include "model/SQPhysics.h"

#include <cstdint>
#include <optional>

#include "app/AppServices.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "app/script/TableReaders.h"
#include "model/Model.h"
#include "model/Physics.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

namespace {

// A table argument {x, y, z}: all three keys, read as floats.
bool tableVector(const SquirrelObject& table, Zelta::Vector3D& out)
{
    std::optional<float> x, y, z;
    // Stops at the first key that is missing and writes the output only once all three are there.
    // A table with just x and y gives false and leaves the caller's vector as it was.
    if (!(x = tableFloat(table, "x")) || !(y = tableFloat(table, "y")) || !(z = tableFloat(table, "z"))) return false;
    out = Zelta::Vector3D(*x, *y, *z);
    return true;
}

SquirrelObject vectorTable(const Zelta::Vector3D& v)
{
    // A new table is made on each call, so the normal and position of one hit are separate tables
    // a script may change independently.
    SquirrelObject table = SquirrelContext::CreateTable();
    table.SetSlotFloat("x", v.x);
    table.SetSlotFloat("y", v.y);
    table.SetSlotFloat("z", v.z);
    return table;
}

// A hit named through its body's rigid body, or null when nothing owns it.
SquirrelObject hitTable(const Zelta::PhysicsHit& hit, bool withDistance)
{
    // The user object is an untyped pointer, and this cast does not check it. It holds only as
    // long as whatever sets a user object on an engine body sets a CRigidBody.
    auto* owner = hit.body ? static_cast<CRigidBody*>(hit.body->GetUserObject()) : nullptr;
    if (!owner) return SquirrelObject();
    SquirrelObject table = SquirrelContext::CreateTable();
    table.SetSlotString("name", owner->getName().c_str());
    table.SetSlotObject("normal", vectorTable(hit.normal));
    table.SetSlotObject("position", vectorTable(hit.position));
    // Only sweeps ask for the distance, so a ray hit's table has no such key.
    if (withDistance) table.SetSlotFloat("distance", hit.distance);
    return table;
}

// The physics component reads 16 filter bits.
int filterBits(int filter) { return static_cast<int>(static_cast<uint16_t>(filter)); }

}  // namespace

// Looks the name up in the task that owns the caller. The result is null for a caller without a
// task, an empty name, an unknown name, an object of another class, or an SQRigidBody that has no
// body yet. No reference is added, so the pointer is good only while that script object keeps its
// body, and callers should use it at once.
CRigidBody* findRigidBody(CTaskObject* self, const char* name)
{
    CTask* owner = self->getOwnerTask();
    if (!owner || isEmpty(name)) return nullptr;
    auto* object = dynamic_cast<SQRigidBody*>(owner->findObject(name));
    return object ? object->rigidBody() : nullptr;
}

// --- SQPhysics ---------------------------------------------------------------

SQPhysics::SQPhysics(const char* name) : SQObject(name ? name : "") {}

SQPhysics::~SQPhysics() { Zelta::ReleaseAndForget(m_world); }

int SQPhysics::init(int id)
{
    // The old world is given up before the new one is asked for, so a failed init leaves the
    // object without a world and returns 0.
    Zelta::ReleaseAndForget(m_world);
    // The pointer kept here is released by the destructor or the next init, so this object counts
    // as holding a reference to the world.
    m_world = appServices() ? appServices()->getPhysicsWorld(id) : nullptr;
    return m_world ? 1 : 0;
}

void SQPhysics::setGravity(float x, float y, float z)
{
    if (m_world) m_world->SetGravity(Zelta::Vector3D(x, y, z));
}

// The vector reaches the script through returnVector and not as a C++ return value, hence the void
// type. Without a world the script gets zeros.
void SQPhysics::getGravity() { returnVector(m_world ? m_world->GetGravity() : Zelta::Vector3D(0.0f, 0.0f, 0.0f)); }

void SQPhysics::setActive(int active)
{
    if (m_world) m_world->SetActive(active);
}

int SQPhysics::isActive() { return m_world ? m_world->IsActive() : 0; }

// The script gets null in three cases it cannot tell apart: no world, no hit, and a hit on a body
// that no rigid body owns.
SquirrelObject SQPhysics::rayTest(float x1, float y1, float z1, float x2, float y2, float z2, int filter)
{
    if (!m_world) return SquirrelObject();
    Zelta::PhysicsHit hit;
    // filterBits keeps the low 16 bits, so -1 becomes 65535, all bits set, and 65537 becomes 1.
    if (!m_world->RayTest(Zelta::Vector3D(x1, y1, z1), Zelta::Vector3D(x2, y2, z2), hit, filterBits(filter)))
        return SquirrelObject();
    return hitTable(hit, false);
}

// Moves the named body's shape through the world and reports what it meets. The world is checked
// first, so without one the result is null even when the name is unknown too.
SquirrelObject SQPhysics::sweepTest(const char* bodyName, float x, float y, float z, float value, int filter)
{
    if (!m_world) return SquirrelObject();
    CRigidBody* body = findRigidBody(this, bodyName);
    // An unknown body gives the integer -1, which a script can tell from the null of a sweep that
    // met nothing.
    if (!body) return SquirrelObject().AssignInteger(-1);
    // A rigid body without an engine body has nothing to sweep.
    Zelta::PhysicsHit hit;
    // The engine body is tested first, and the || stops there if it is null, so SweepTest is not
    // called with a null body.
    if (!body->body || !m_world->SweepTest(body->body, Zelta::Vector3D(x, y, z), value, hit, filterBits(filter)))
        return SquirrelObject();
    return hitTable(hit, true);
}

void SQPhysics::registerClass()
{
    using T = SQPhysics;
    SqPlus::SQClassDef<T> definition("SQPhysics");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &T::init, "init");
    SqPlus::RegisterMethod(v, c, &T::setGravity, "setGravity");
    SqPlus::RegisterMethod(v, c, &T::getGravity, "getGravity");
    SqPlus::RegisterMethod(v, c, &T::setActive, "setActive");
    SqPlus::RegisterMethod(v, c, &T::isActive, "isActive");
    SqPlus::RegisterMethod(v, c, &T::rayTest, "rayTest");
    SqPlus::RegisterMethod(v, c, &T::sweepTest, "sweepTest");
}

// --- SQRigidBody -------------------------------------------------------------

SQRigidBody::SQRigidBody(const char* name) : SQRenderingObject(name ? name : "") {}

SQRigidBody::~SQRigidBody() { releaseAndClear(m_body); }

// Steps the held body. This matters for move and rotate, which only hand their request to the
// body. The result is -1 as long as no body has been created.
int SQRigidBody::update()
{
    if (!m_body) return -1;
    m_body->update();
    return 0;
}

void SQRigidBody::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQRigidBody::getPriority() { return renderPriority(*this); }

// Null both when there is no rigid body and when there is one without an engine body, so the
// setters below need just this one test. The pointer is borrowed: no reference is added.
Zelta::IRigidBody* SQRigidBody::engineBody() const { return m_body ? m_body->body : nullptr; }

// Drops the current body and starts an empty one under this object's name. The caller still has to
// give it a shape. Pointers to the former body must not be used after this call.
CRigidBody* SQRigidBody::replaceBody()
{
    releaseAndClear(m_body);
    m_body = new CRigidBody(getName());
    return m_body;
}

int SQRigidBody::create(const char* name)
{
    CTask* owner = getOwnerTask();
    if (!isEmpty(name) && owner && owner->findObject(name)) replaceBody();
    return -1;
}

// Both tables are read before the old body is replaced, so a bad table returns -1 and leaves the
// current body in place. Once replaceBody has run the old body is gone, whatever the creation then
// returns. The other shape methods below keep the same order.
int SQRigidBody::createPlane(SquirrelObject position, SquirrelObject normal, int worldId)
{
    Zelta::Vector3D p, n;
    if (!tableVector(position, p) || !tableVector(normal, n)) return -1;
    return replaceBody()->createPlane(p, n, worldId);
}

int SQRigidBody::createSphere(float mass, SquirrelObject position, float radius, int worldId)
{
    Zelta::Vector3D p;
    if (!tableVector(position, p)) return -1;
    // Scripts pass mass, position, radius and world; the body takes position, world, mass and
    // radius. Mass and radius are both floats, so swapping them would still compile.
    return replaceBody()->createSphere(p, worldId, mass, radius);
}

int SQRigidBody::createBox(float mass, SquirrelObject position, SquirrelObject size, int worldId)
{
    Zelta::Vector3D p, s;
    // Size is a table with x, y and z like the position, so a box with any of its six numbers
    // missing is refused.
    if (!tableVector(position, p) || !tableVector(size, s)) return -1;
    return replaceBody()->createBox(p, worldId, mass, s);
}

int SQRigidBody::createCylinder(float mass, SquirrelObject position, float radius, float height, int worldId)
{
    Zelta::Vector3D p;
    if (!tableVector(position, p)) return -1;
    // Radius comes before height here and in createCapsule, and as both are floats the compiler
    // would not notice a swap.
    return replaceBody()->createCylinder(p, worldId, mass, radius, height);
}

int SQRigidBody::createCapsule(float mass, SquirrelObject position, float radius, float height, int worldId)
{
    Zelta::Vector3D p;
    if (!tableVector(position, p)) return -1;
    return replaceBody()->createCapsule(p, worldId, mass, radius, height);
}

int SQRigidBody::attachWithBallJoint(const char* jointName, const char* bodyName, SquirrelObject pivot, int flag)
{
    Zelta::Vector3D at;
    // Both bodies are found after the read: its script may replace or drop
    // either of them.
    if (!m_body || !tableVector(pivot, at)) return -1;
    CRigidBody* other = findRigidBody(this, bodyName);
    // The body is tested a second time because the table read in between can run script that
    // replaces or drops it. A missing partner gives the same -1.
    if (!m_body || !other) return -1;
    // A null joint name is passed as an empty string, and any nonzero flag becomes 1, so 5 and -1
    // mean the same.
    m_body->attachWithBallJoint(textOrEmpty(jointName), other, at, flag != 0 ? 1 : 0);
    return 0;
}

int SQRigidBody::attachWith6DOFJoint(const char* jointName, const char* bodyName, SquirrelObject position,
                                     SquirrelObject rotation, int flag)
{
    Zelta::Vector3D at, degrees;
    // Both tables are read before the other body is looked up. A pointer found earlier could be
    // stale by the time the second read ends.
    if (!m_body || !tableVector(position, at) || !tableVector(rotation, degrees)) return -1;
    CRigidBody* other = findRigidBody(this, bodyName);
    if (!m_body || !other) return -1;
    m_body->attachWith6DOFJoint(textOrEmpty(jointName), other, at, degrees, flag != 0 ? 1 : 0);
    return 0;
}

// A result of 0 says only that there is a body to ask, not that a joint of this name was found.
int SQRigidBody::releaseJoint(const char* jointName)
{
    if (!m_body) return -1;
    m_body->releaseJoint(textOrEmpty(jointName));
    return 0;
}

// Any nonzero argument is passed as 1, here and in the three switches that follow. The call has no
// effect before a body exists and is not remembered, so scripts must create the body first.
void SQRigidBody::setEnableDynamics(int enabled)
{
    if (auto* body = engineBody()) body->SetDynamicsEnabled(enabled != 0 ? 1 : 0);
}

void SQRigidBody::setEnableCollision(int enabled)
{
    if (auto* body = engineBody()) body->SetCollisionEnabled(enabled != 0 ? 1 : 0);
}

void SQRigidBody::setEnableGravity(int enabled)
{
    if (auto* body = engineBody()) body->SetGravityEnabled(enabled != 0 ? 1 : 0);
}

void SQRigidBody::setEnableControler(int enabled)
{
    if (auto* body = engineBody()) body->SetControllerEnabled(enabled != 0 ? 1 : 0);
}

void SQRigidBody::reset()
{
    if (auto* body = engineBody()) body->Reset();
}

void SQRigidBody::setFrictionalCoefficient(float value)
{
    if (auto* body = engineBody()) body->SetFriction(value);
}

// Zero also stands for a missing body, so a script cannot tell that case from a friction of 0. The
// restitution getter does the same.
float SQRigidBody::getFrictionalCoefficient() { return engineBody() ? engineBody()->GetFriction() : 0.0f; }

void SQRigidBody::setRestitutionCoefficient(float value)
{
    if (auto* body = engineBody()) body->SetRestitution(value);
}

float SQRigidBody::getRestitutionCoefficient() { return engineBody() ? engineBody()->GetRestitution() : 0.0f; }

void SQRigidBody::setLinearDamping(float value)
{
    if (auto* body = engineBody()) body->SetLinearDamping(value);
}

void SQRigidBody::setAngularDamping(float value)
{
    if (auto* body = engineBody()) body->SetAngularDamping(value);
}

void SQRigidBody::setLinearFactor(float x, float y, float z)
{
    if (auto* body = engineBody()) body->SetLinearFactor(Zelta::Vector3D(x, y, z));
}

void SQRigidBody::setAngularFactor(float x, float y, float z)
{
    if (auto* body = engineBody()) body->SetAngularFactor(Zelta::Vector3D(x, y, z));
}

// Without an engine body the table is not read at all, so none of its script code runs. A table
// that lacks a key leaves the velocity unchanged.
void SQRigidBody::setLinearVelocity(SquirrelObject velocity)
{
    Zelta::Vector3D v;
    // The body is taken after the read, which may have replaced it.
    if (!engineBody() || !tableVector(velocity, v)) return;
    if (auto* body = engineBody()) body->SetLinearVelocity(v);
}

void SQRigidBody::setAngularVelocity(SquirrelObject velocity)
{
    Zelta::Vector3D v;
    // The body is taken after the read, which may have replaced it.
    if (!engineBody() || !tableVector(velocity, v)) return;
    if (auto* body = engineBody()) body->SetAngularVelocity(v);
}

void SQRigidBody::getLinearVelocity()
{
    // Asked of the rigid body, whereas the setter writes to the engine body directly. Only a
    // missing rigid body is handled here.
    returnVector(m_body ? m_body->getLinearVelocity() : Zelta::Vector3D(0.0f, 0.0f, 0.0f));
}

void SQRigidBody::getAngularVelocity()
{
    returnVector(m_body ? m_body->getAngularVelocity() : Zelta::Vector3D(0.0f, 0.0f, 0.0f));
}

void SQRigidBody::move(float x, float y, float z, int frames, int curve)
{
    // The frame count is cast to unsigned, so a negative one turns into a very large number: -1
    // becomes 4294967295 with 32 bits. rotate does the same.
    if (m_body) m_body->move(Zelta::Vector3D(x, y, z), static_cast<unsigned>(frames), curve);
}

void SQRigidBody::rotate(float x, float y, float z, int frames, int curve)
{
    if (m_body) m_body->rotate(Zelta::Vector3D(x, y, z), static_cast<unsigned>(frames), curve);
}

void SQRigidBody::getPosition() { returnVector(m_body ? m_body->getPosition() : Zelta::Vector3D(0.0f, 0.0f, 0.0f)); }

void SQRigidBody::getRotate() { returnVector(m_body ? m_body->getRotate() : Zelta::Vector3D(0.0f, 0.0f, 0.0f)); }

// Reads the active flag of the body's own move action. It says nothing about motion that comes
// from velocity or gravity, and is 0 without a body.
int SQRigidBody::isMoving() { return m_body && m_body->moveAction.active ? 1 : 0; }

int SQRigidBody::isRotating() { return m_body && m_body->rotateAction.active ? 1 : 0; }

void SQRigidBody::registerClass()
{
    using T = SQRigidBody;
    SqPlus::SQClassDef<T> definition("SQRigidBody");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Adds the methods shared by rendering objects before the class's own ones.
    registerRenderingMethods<T>(v, c);
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    SqPlus::RegisterMethod(v, c, &T::createPlane, "createPlane");
    SqPlus::RegisterMethod(v, c, &T::createSphere, "createSphere");
    SqPlus::RegisterMethod(v, c, &T::createBox, "createBox");
    SqPlus::RegisterMethod(v, c, &T::createCylinder, "createCylinder");
    SqPlus::RegisterMethod(v, c, &T::createCapsule, "createCapsule");
    SqPlus::RegisterMethod(v, c, &T::attachWithBallJoint, "attachWithBallJoint");
    SqPlus::RegisterMethod(v, c, &T::attachWith6DOFJoint, "attachWith6DOFJoint");
    SqPlus::RegisterMethod(v, c, &T::releaseJoint, "releaseJoint");
    SqPlus::RegisterMethod(v, c, &T::setEnableDynamics, "setEnableDynamics");
    SqPlus::RegisterMethod(v, c, &T::setEnableCollision, "setEnableCollision");
    SqPlus::RegisterMethod(v, c, &T::setEnableGravity, "setEnableGravity");
    SqPlus::RegisterMethod(v, c, &T::setEnableControler, "setEnableControler");
    SqPlus::RegisterMethod(v, c, &T::reset, "reset");
    SqPlus::RegisterMethod(v, c, &T::setFrictionalCoefficient, "setFrictionalCoefficient");
    SqPlus::RegisterMethod(v, c, &T::getFrictionalCoefficient, "getFrictionalCoefficient");
    SqPlus::RegisterMethod(v, c, &T::setRestitutionCoefficient, "setRestitutionCoefficient");
    SqPlus::RegisterMethod(v, c, &T::getRestitutionCoefficient, "getRestitutionCoefficient");
    SqPlus::RegisterMethod(v, c, &T::setLinearDamping, "setLinearDamping");
    SqPlus::RegisterMethod(v, c, &T::setAngularDamping, "setAngularDamping");
    SqPlus::RegisterMethod(v, c, &T::setLinearFactor, "setLinearFactor");
    SqPlus::RegisterMethod(v, c, &T::setAngularFactor, "setAngularFactor");
    SqPlus::RegisterMethod(v, c, &T::setLinearVelocity, "setLinearVelocity");
    SqPlus::RegisterMethod(v, c, &T::setAngularVelocity, "setAngularVelocity");
    SqPlus::RegisterMethod(v, c, &T::getLinearVelocity, "getLinearVelocity");
    SqPlus::RegisterMethod(v, c, &T::getAngularVelocity, "getAngularVelocity");
    SqPlus::RegisterMethod(v, c, &T::move, "move");
    SqPlus::RegisterMethod(v, c, &T::rotate, "rotate");
    // One getter under two script names, so a change to getPosition shows under both.
    SqPlus::RegisterMethod(v, c, &T::getPosition, "getMove");
    SqPlus::RegisterMethod(v, c, &T::getPosition, "getPosition");
    SqPlus::RegisterMethod(v, c, &T::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &T::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &T::isRotating, "isRotating");
    SqPlus::RegisterMethod(v, c, &T::addForce, "addForce");
    SqPlus::RegisterMethod(v, c, &T::addTorque, "addTorque");
    SqPlus::RegisterMethod(v, c, &T::addForceAt, "addForceAt");
}

// --- SQJoint -----------------------------------------------------------------

namespace {

// An engine joint setter and the group of the joint's parameter block that
// keeps a copy for the physics-setting export.
template <class V>
void applyGroup(CJoint* joint, void (Zelta::IJoint::*set)(V, V, V), V (SJointParameters::*group)[3], V x, V y,
                V z)
{
    // Without an engine joint nothing is stored either, so the copy does not hold values that the
    // engine never received.
    if (!joint || !joint->joint) return;
    (joint->joint->*set)(x, y, z);
    // The member pointer picks one three-element array of the parameter block. For
    // setLinearUpperLimit(1, 2, 3) the engine setter gets 1, 2, 3 and parameters.linearUpper ends
    // up as {1, 2, 3}.
    V* kept = joint->parameters.*group;
    kept[0] = x;
    kept[1] = y;
    kept[2] = z;
}

}  // namespace

SQJoint::SQJoint(const char* name) : SQRenderingObject(name ? name : "") {}

SQJoint::~SQJoint() { releaseAndClear(m_joint); }

void SQJoint::setPriority(int priority) { setRenderPriority(*this, priority); }
int SQJoint::getPriority() { return renderPriority(*this); }

Zelta::IJoint* SQJoint::engineJoint() const { return m_joint ? m_joint->joint : nullptr; }

// Finds a joint that the named body already has; it does not build one. The body's attach calls
// must therefore come first.
int SQJoint::create(const char* bodyName, const char* jointName)
{
    if (isEmpty(bodyName) || isEmpty(jointName)) return -1;
    CRigidBody* body = findRigidBody(this, bodyName);
    if (!body) return -1;
    // Looked up while the old joint is still held. The result is stored and later released by this
    // object, so it counts as a reference that this object owns.
    CJoint* found = body->findJoint(jointName);
    // From here on the old joint is gone: an unknown joint name leaves the object empty and
    // returns -1. The returns above differ, as an empty name or unknown body keeps the old joint.
    releaseAndClear(m_joint);
    m_joint = found;
    return found ? 0 : -1;
}

// Setter and parameter group are template arguments, so each pair yields its own member function
// taking three values, a form RegisterMethod can bind. No handwritten method is needed per limit
// or spring setting.
template <auto Set, auto Group, class V>
void SQJoint::setGroup(V x, V y, V z)
{
    applyGroup(m_joint, Set, Group, x, y, z);
}

// Goes to the engine joint alone. Unlike the groups above, this value and the two set below are
// not copied to the parameter block here.
void SQJoint::setERP(float value)
{
    if (auto* joint = engineJoint()) joint->SetERP(value);
}

void SQJoint::setCFM(float value)
{
    if (auto* joint = engineJoint()) joint->SetCFM(value);
}

void SQJoint::setBreakingImpulseThreshold(float value)
{
    if (auto* joint = engineJoint()) joint->SetBreakingImpulseThreshold(value);
}

// These three getters ask the engine joint and give 0 when there is none, which looks the same as
// a stored 0.
float SQJoint::getERP() { return engineJoint() ? engineJoint()->GetERP() : 0.0f; }
float SQJoint::getCFM() { return engineJoint() ? engineJoint()->GetCFM() : 0.0f; }
float SQJoint::getBreakingImpulseThreshold()
{
    return engineJoint() ? engineJoint()->GetBreakingImpulseThreshold() : 0.0f;
}

void SQJoint::registerClass()
{
    using T = SQJoint;
    SqPlus::SQClassDef<T> definition("SQJoint");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    registerRenderingMethods<T>(v, c);
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    using J = Zelta::IJoint;
    using P = SJointParameters;
    // Each line ties together an engine setter, the group that mirrors it and a script name. The
    // compiler checks only the types, so a wrong group of the same type would build and quietly
    // store the values in the wrong place.
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetAngularUpperLimit, &P::angularUpper, float>, "setAngularUpperLimit");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetAngularLowerLimit, &P::angularLower, float>, "setAngularLowerLimit");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetAngularSpringStiffness, &P::angularStiffness, float>,
                           "setAngularSpringStiffness");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetAngularSpringDamping, &P::angularDamping, float>,
                           "setAngularSpringDamping");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetLinearUpperLimit, &P::linearUpper, float>, "setLinearUpperLimit");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetLinearLowerLimit, &P::linearLower, float>, "setLinearLowerLimit");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetLinearSpringStiffness, &P::linearStiffness, float>,
                           "setLinearSpringStiffness");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetLinearSpringDamping, &P::linearDamping, float>,
                           "setLinearSpringDamping");
    // The spring switches are int32_t and not float. The type must fit both the engine setter and
    // the array, or the template does not compile.
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetAngularEnableSpring, &P::angularSpring, int32_t>,
                           "setAngularEnableSpring");
    SqPlus::RegisterMethod(v, c, &T::setGroup<&J::SetLinearEnableSpring, &P::linearSpring, int32_t>,
                           "setLinearEnableSpring");
    SqPlus::RegisterMethod(v, c, &T::setERP, "setERP");
    SqPlus::RegisterMethod(v, c, &T::setCFM, "setCFM");
    SqPlus::RegisterMethod(v, c, &T::setBreakingImpulseThreshold, "setBreakingImpulseThreshold");
    SqPlus::RegisterMethod(v, c, &T::getERP, "getERP");
    SqPlus::RegisterMethod(v, c, &T::getCFM, "getCFM");
    SqPlus::RegisterMethod(v, c, &T::getBreakingImpulseThreshold, "getBreakingImpulseThreshold");
}

}  // namespace Ostrel::Squirrel
