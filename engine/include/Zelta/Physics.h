/*
 * Sets out, as pure virtual calls, how game code drives rigid bodies and joints. A world is the
 * source of both: it makes bodies by shape, and joints empty, to be given their two bodies by a
 * later Setup call. Time enters through StepSimulation; results are read back from the bodies'
 * transforms and velocities, or from the world's ray and sweep queries, whose hits lead to game
 * objects through the body.
 */
#pragma once

// The rigid-body simulation behind three counted interfaces. This build has
// no simulation: ICore::CreatePhysicsWorld answers null and every caller
// takes its no-world path. The interfaces stay so that the game program's
// bodies and joints are written against the calls a world would receive.

#include "Zelta/Interface.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Zelta {

// Declared ahead because the hit record and the world name these types only through pointers;
// calling into them needs the full classes below.
class IRigidBody;
class IJoint;

// What a ray or sweep touched; the body names its owner through its user
// object.
struct PhysicsHit {
    Vector3D unused;
    Vector3D position;
    Vector3D normal;
    // Null until a query fills it. This is a plain pointer, so dropping a PhysicsHit releases
    // nothing. Go by the query's return value rather than this field, since a reused record can
    // still carry an earlier hit.
    IRigidBody* body = nullptr;
    float distance = 0.0f;
};

class IPhysicsWorld : public IInterface {
public:
    virtual void SetGravity(const Vector3D& gravity) = 0;
    virtual Vector3D GetGravity() = 0;
    virtual void StepSimulation(float seconds) = 0;
    // Creators hand out a new reference, or null.
    virtual IRigidBody* CreatePlaneBody(const Vector3D& position, const Vector3D& normal) = 0;
    virtual IRigidBody* CreateSphereBody(float mass, const Vector3D& position, float radius,
                                         const Matrix4x4& rotation) = 0;
    virtual IRigidBody* CreateBoxBody(float mass, const Vector3D& position, const Vector3D& size,
                                      const Matrix4x4& rotation) = 0;
    // Radius comes before height, here and for the capsule. Both are floats, so swapped arguments
    // compile without a warning.
    virtual IRigidBody* CreateCylinderBody(float mass, const Vector3D& position, float radius, float height,
                                           const Matrix4x4& rotation) = 0;
    virtual IRigidBody* CreateCapsuleBody(float mass, const Vector3D& position, float radius, float height,
                                          const Matrix4x4& rotation) = 0;
    virtual IJoint* CreateJoint() = 0;
    // Nonzero on a hit.
    virtual int RayTest(const Vector3D& from, const Vector3D& to, PhysicsHit& hit, int filter) = 0;
    // Takes no start point, unlike RayTest: only the body and its target are passed.
    virtual int SweepTest(IRigidBody* body, const Vector3D& target, float margin, PhysicsHit& hit,
                          int filter) = 0;
    virtual void SetActive(int active) = 0;
    virtual int IsActive() = 0;
    virtual void SetWorldParameter(float value) = 0;

protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile; a
    // holder gives up its counted reference instead. The body and joint interfaces do the same.
    ~IPhysicsWorld() = default;
};

class IRigidBody : public IInterface {
public:
    virtual void SetFriction(float value) = 0;
    virtual float GetFriction() = 0;
    virtual void SetRestitution(float value) = 0;
    virtual float GetRestitution() = 0;
    virtual void SetPosition(const Vector3D& position) = 0;
    virtual void SetRotation(const Matrix4x4& rotation) = 0;
    // One matrix carries both parts, with the translation in row 3 as Matrix4x4 lays it out.
    virtual void SetTransform(const Matrix4x4& transform) = 0;
    virtual void SetGravityEnabled(int enabled) = 0;
    virtual int IsGravityEnabled() = 0;
    virtual void GetPosition(Vector3D& out) = 0;
    virtual void GetTransform(Matrix4x4& out) = 0;
    virtual float GetMass() = 0;
    virtual void SetDynamicsEnabled(int enabled) = 0;
    virtual void SetCollisionEnabled(int enabled) = 0;
    virtual void SetControllerEnabled(int enabled) = 0;
    virtual int GetBodyFlags() = 0;
    virtual void SetLinearVelocity(const Vector3D& v) = 0;
    virtual void SetAngularVelocity(const Vector3D& v) = 0;
    virtual void GetLinearVelocity(Vector3D& out) = 0;
    virtual void GetAngularVelocity(Vector3D& out) = 0;
    virtual void SetLinearDamping(float value) = 0;
    virtual void SetAngularDamping(float value) = 0;
    virtual float GetLinearDamping() = 0;
    virtual float GetAngularDamping() = 0;
    virtual void SetLinearFactor(const Vector3D& v) = 0;
    virtual void SetAngularFactor(const Vector3D& v) = 0;
    virtual void Reset() = 0;
    // The game program's own object behind this body; not counted.
    virtual void SetUserObject(void* object) = 0;
    // The pointer comes back untyped. Cast it to exactly the type that was passed to
    // SetUserObject, because a different base class may sit at another address within the object.
    virtual void* GetUserObject() = 0;

protected:
    ~IRigidBody() = default;
};

class IJoint : public IInterface {
public:
    // One transform serves both bodies here, while the next call takes a separate frame for each.
    virtual void SetupSixDofFromTransform(IRigidBody* a, IRigidBody* b, const Matrix4x4& transform, int flag) = 0;
    virtual void SetupSixDofFromFrames(IRigidBody* a, IRigidBody* b, const Matrix4x4& frameA,
                                       const Matrix4x4& frameB, int flag) = 0;
    virtual void SetupBall(IRigidBody* a, IRigidBody* b, const Vector3D& pivot, int flag) = 0;
    // May come more than once before the joint is released.
    virtual void Detach() = 0;
    virtual void SetAngularUpperLimit(float x, float y, float z) = 0;
    // Upper and lower bounds arrive in separate calls, so a joint briefly holds one new and one
    // old. Moving an axis from 0 .. 10 to 20 .. 30, lower first passes through 20 .. 10, upper
    // first through 0 .. 30.
    virtual void SetAngularLowerLimit(float x, float y, float z) = 0;
    virtual void SetLinearUpperLimit(float x, float y, float z) = 0;
    virtual void SetLinearLowerLimit(float x, float y, float z) = 0;
    virtual void SetAngularEnableSpring(int x, int y, int z) = 0;
    virtual void SetAngularSpringStiffness(float x, float y, float z) = 0;
    virtual void SetAngularSpringDamping(float x, float y, float z) = 0;
    virtual void SetLinearEnableSpring(int x, int y, int z) = 0;
    virtual void SetLinearSpringStiffness(float x, float y, float z) = 0;
    virtual void SetLinearSpringDamping(float x, float y, float z) = 0;
    virtual void GetFrameA(Matrix4x4& out) = 0;
    virtual void GetFrameB(Matrix4x4& out) = 0;
    // Hand out a new reference.
    virtual IRigidBody* GetBodyA() = 0;
    virtual IRigidBody* GetBodyB() = 0;
    virtual void SetERP(float value) = 0;
    virtual float GetERP() = 0;
    virtual void SetCFM(float value) = 0;
    virtual float GetCFM() = 0;
    virtual void SetBreakingImpulseThreshold(float value) = 0;
    virtual float GetBreakingImpulseThreshold() = 0;

protected:
    ~IJoint() = default;
};

} // namespace Zelta
