#pragma once

// The physics script classes: "SQPhysics" stands for one physics world of
// the application (by id), "SQRigidBody" for one rigid body with its joints,
// "SQJoint" for one joint of a rigid body, found by the names of the body's
// script object and of the joint. The engine of this build makes no world,
// so the classes answer from their no-world paths; with a world they pass
// every call on to it.

#include "Zelta/Physics.h"
#include "app/Object.h"
#include "app/script/SquirrelObject.h"

namespace Ostrel {
class CRigidBody;
class CJoint;
}  // namespace Ostrel

namespace Ostrel::Squirrel {

class SQPhysics : public SQObject {
public:
    explicit SQPhysics(const char* name);
    ~SQPhysics() override;

    static void registerClass();

    int init(int id);
    void setGravity(float x, float y, float z);
    void getGravity();
    void setActive(int active);
    int isActive();
    SquirrelObject rayTest(float x1, float y1, float z1, float x2, float y2, float z2, int filter);
    SquirrelObject sweepTest(const char* bodyName, float x, float y, float z, float value, int filter);

    Zelta::IPhysicsWorld* world() const { return m_world; }

private:
    Zelta::IPhysicsWorld* m_world = nullptr;
};

class SQRigidBody : public SQRenderingObject {
public:
    explicit SQRigidBody(const char* name);
    ~SQRigidBody() override;

    static void registerClass();

    int update() override;

    void setPriority(int priority);
    int getPriority();

    int create(const char* name);
    int createPlane(SquirrelObject position, SquirrelObject normal, int worldId);
    int createSphere(float mass, SquirrelObject position, float radius, int worldId);
    int createBox(float mass, SquirrelObject position, SquirrelObject size, int worldId);
    int createCylinder(float mass, SquirrelObject position, float radius, float height, int worldId);
    int createCapsule(float mass, SquirrelObject position, float radius, float height, int worldId);

    int attachWithBallJoint(const char* jointName, const char* bodyName, SquirrelObject pivot, int flag);
    int attachWith6DOFJoint(const char* jointName, const char* bodyName, SquirrelObject position,
                            SquirrelObject rotation, int flag);
    int releaseJoint(const char* jointName);

    void setEnableDynamics(int enabled);
    void setEnableCollision(int enabled);
    void setEnableGravity(int enabled);
    void setEnableControler(int enabled);
    void reset();
    void setFrictionalCoefficient(float value);
    float getFrictionalCoefficient();
    void setRestitutionCoefficient(float value);
    float getRestitutionCoefficient();
    void setLinearDamping(float value);
    void setAngularDamping(float value);
    void setLinearFactor(float x, float y, float z);
    void setAngularFactor(float x, float y, float z);
    void setLinearVelocity(SquirrelObject velocity);
    void setAngularVelocity(SquirrelObject velocity);
    void getLinearVelocity();
    void getAngularVelocity();

    void move(float x, float y, float z, int frames, int curve);
    void rotate(float x, float y, float z, int frames, int curve);
    void getPosition();
    void getRotate();
    int isMoving();
    int isRotating();

    // Accepted and ignored: forces belong to the physics component.
    void addForce(SquirrelObject, int, int) {}
    void addTorque(SquirrelObject, int, int) {}
    void addForceAt(SquirrelObject, SquirrelObject, int, int) {}

    CRigidBody* rigidBody() const { return m_body; }

private:
    // The engine body behind the held rigid body, or null.
    Zelta::IRigidBody* engineBody() const;
    // A new rigid body named like this object in place of the held one.
    CRigidBody* replaceBody();

    CRigidBody* m_body = nullptr;
};

class SQJoint : public SQRenderingObject {
public:
    explicit SQJoint(const char* name);
    ~SQJoint() override;

    static void registerClass();

    void setPriority(int priority);
    int getPriority();

    int create(const char* bodyName, const char* jointName);
    // A limit or spring setter of the engine joint (x, y, z), whose values
    // the joint's parameter block keeps for the physics-setting export.
    template <auto Set, auto Group, class V>
    void setGroup(V x, V y, V z);
    void setERP(float value);
    void setCFM(float value);
    void setBreakingImpulseThreshold(float value);
    float getERP();
    float getCFM();
    float getBreakingImpulseThreshold();

    CJoint* joint() const { return m_joint; }

private:
    // The engine joint behind the held joint, or null.
    Zelta::IJoint* engineJoint() const;

    CJoint* m_joint = nullptr;
};

// The rigid body of the owner task's "SQRigidBody" object of that name; null
// for an empty or unknown name, an object of another kind, or one that holds
// no rigid body.
CRigidBody* findRigidBody(CTaskObject* self, const char* name);

}  // namespace Ostrel::Squirrel
