#pragma once

// The game program's rigid bodies and joints over the engine's physics
// world, and the records of the physics-setting file that describes the
// bodies hanging on a model's bones and the joints between them. With no
// world (the engine of this build makes none) creation fails cleanly and the
// bodies answer from their own tweens.

#include <cstdint>
#include <map>
#include <string>

#include "Zelta/Physics.h"
#include "animation/Action.h"
#include "app/Object.h"

namespace Ostrel {

class CModelFrame;
class CJoint;

// One rigid body of a physics-setting file: 376 bytes, little-endian.
struct SPhysicsBodyRecord {
    char name[128];
    char boneName[128];
    float boneMatrix[16];
    float mass;
    float friction;
    float restitution;
    float linearDamping;
    float angularDamping;
    int32_t gravity;
    int32_t physicsValues[3];
    int32_t bodyFlags;
    uint32_t shapeType;
    float size[3];
};
static_assert(sizeof(SPhysicsBodyRecord) == 376);

// Limits and springs of a joint, in file order.
struct SJointParameters {
    float angularLower[3];
    float angularUpper[3];
    int32_t angularSpring[3];
    float angularStiffness[3];
    float angularDamping[3];
    float linearLower[3];
    float linearUpper[3];
    int32_t linearSpring[3];
    float linearStiffness[3];
    float linearDamping[3];
};
static_assert(sizeof(SJointParameters) == 120);

// One joint of a physics-setting file: 652 bytes.
struct SPhysicsJointRecord {
    char name[128];
    char bodyA[128];
    char bodyB[128];
    float frameA[16];
    float frameB[16];
    int32_t linkFlag;
    float erp;
    float cfm;
    float breakingThreshold;
    int32_t jointType;
    SJointParameters parameters;
};
static_assert(sizeof(SPhysicsJointRecord) == 652);

// A name field read to its terminator or to the end of the field, whichever
// comes first (a file may fill the field without one).
std::string recordName(const char (&field)[128]);

class CJoint : public CObject {
public:
    explicit CJoint(const std::string& name);
    ~CJoint() override;
    virtual int unused() { return 0; }

    int init(Zelta::IPhysicsWorld* world);
    int setupSixDof(Zelta::IRigidBody* a, Zelta::IRigidBody* b, const Zelta::Vector3D& position,
                    const Zelta::Vector3D& rotation, int flag);
    int exportSetting(const Zelta::Vector3D& scale, SPhysicsJointRecord& record);

    int jointType = 0;
    SJointParameters parameters{};
    int linkFlag = 0;
    Zelta::IJoint* joint = nullptr;
    Zelta::IPhysicsWorld* world = nullptr;
};

class CRigidBody : public CObject {
public:
    enum { kSphere = 0, kBox = 1, kCylinder = 2, kCapsule = 3, kPlane = 4 };

    explicit CRigidBody(const std::string& name);
    ~CRigidBody() override;
    virtual int update();
    virtual int unused() { return 0; }

    int createPlane(const Zelta::Vector3D& position, const Zelta::Vector3D& normal, int worldId);
    int createSphere(const Zelta::Vector3D& position, int worldId, float mass, float radius);
    int createBox(const Zelta::Vector3D& position, int worldId, float mass, const Zelta::Vector3D& size);
    int createCylinder(const Zelta::Vector3D& position, int worldId, float mass, float radius, float height);
    int createCapsule(const Zelta::Vector3D& position, int worldId, float mass, float radius, float height);
    int createFromSetting(const Zelta::Vector3D& scale, const SPhysicsBodyRecord& record, int worldId);

    void move(const Zelta::Vector3D& target, unsigned frames, int curve);
    void rotate(const Zelta::Vector3D& target, unsigned frames, int curve);
    Zelta::Vector3D getPosition();
    Zelta::Vector3D getRotate();
    Zelta::Vector3D getLinearVelocity();
    Zelta::Vector3D getAngularVelocity();

    void attachWithBallJoint(const std::string& name, CRigidBody* other, const Zelta::Vector3D& pivot, int flag);
    void attachWith6DOFJoint(const std::string& name, CRigidBody* other, const Zelta::Vector3D& position,
                             const Zelta::Vector3D& rotation, int flag);
    void attachJointFromSetting(CRigidBody* other, const Zelta::Vector3D& scale, const SPhysicsJointRecord& record);
    CJoint* findJoint(const std::string& name);
    void releaseJoint(const std::string& name);
    int exportSetting(const CModelFrame& bone, const Zelta::Vector3D& scale, SPhysicsBodyRecord& record);

    CAction<Zelta::Vector3D> rotateAction;
    CAction<Zelta::Vector3D> moveAction;
    int pending = 0;
    std::string groupName;
    std::map<std::string, CJoint*> joints;
    int shapeType = 0;
    float shapeSize[3] = {0, 0, 0};
    Zelta::IPhysicsWorld* world = nullptr;
    Zelta::IRigidBody* body = nullptr;

private:
    // Steps 1 and 2 of every creator: the world by id (-1 without one).
    int takeWorld(int worldId);
    // Cylinders and capsules share radius and height.
    int createRound(int type, const Zelta::Vector3D& position, int worldId, float mass, float radius, float height);
    int adoptBody(Zelta::IRigidBody* created, const Zelta::Vector3D& position);
    // Lets go of the engine body, which the world may keep alive a while
    // (joints, contacts): its user object no longer names this body.
    void dropBody();
    // A new joint of that name under this body's world; null when the world
    // makes none (a joint of that name held before is gone either way).
    CJoint* newJoint(const std::string& name);
};

} // namespace Ostrel
