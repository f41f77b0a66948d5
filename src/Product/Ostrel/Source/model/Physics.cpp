/*
 * Wraps the engine's rigid bodies and joints so that a body can be created from plain values or
 * from a file record, moved by tweens, and written back to a record. Creators go through
 * takeWorld, dropBody, an engine call and adoptBody, and note the shape and size that
 * exportSetting reads later. Joints are kept by name in the map of the body that made them. The
 * engine body's user object leads back to its CRigidBody, which is how a joint finds its owners'
 * names on export. The model's scale is multiplied in on loading and divided out on saving.
 */
#include "model/Physics.h"

#include <algorithm>
#include <cstring>

#include "app/AppServices.h"
#include "app/Maths.h"
#include "model/ModelData.h"

namespace Ostrel {

namespace {

Zelta::Matrix4x4 rotationOf(const Zelta::Vector3D& degrees)
{
    return Zelta::Matrix4x4::GetRotationZXY(degrees.x, degrees.y, degrees.z);
}

// The array reference keeps the length in the type, so sizeof(m) is 64 bytes; a pointer parameter
// would give the size of the pointer.
Zelta::Matrix4x4 matrixFrom(const float (&m)[16])
{
    Zelta::Matrix4x4 out;
    std::memcpy(out.m, m, sizeof(m));
    return out;
}

void matrixTo(const Zelta::Matrix4x4& m, float (&out)[16])
{
    std::memcpy(out, m.m, sizeof(out));
}

// The translation row multiplied (or divided) component-wise by s.
Zelta::Matrix4x4 scaledFrame(const float (&m)[16], const Zelta::Vector3D& s)
{
    // Row 3 holds the translation, so the offset follows the model's scale while the rotation rows
    // stay as they were. An x offset of 2 under a scale of 3 becomes 6, and unscaleFrame turns
    // that 6 back into 2.
    Zelta::Matrix4x4 out = matrixFrom(m);
    out.m[3][0] *= s.x;
    out.m[3][1] *= s.y;
    out.m[3][2] *= s.z;
    return out;
}

// A zero divisor answers 0 instead of infinity or NaN: divided(6, 3) is 2, divided(6, 0) is 0.
float divided(float value, float by)
{
    return by != 0.0f ? value / by : 0.0f;
}

void unscaleFrame(Zelta::Matrix4x4& m, const Zelta::Vector3D& s)
{
    m.m[3][0] = divided(m.m[3][0], s.x);
    m.m[3][1] = divided(m.m[3][1], s.y);
    m.m[3][2] = divided(m.m[3][2], s.z);
}

// Copies a name with its terminator when it fits in the field.
bool putName(char (&field)[128], const std::string& name)
{
    std::memset(field, 0, sizeof(field));
    // One byte must remain for the terminator, which the memset has already supplied: 127
    // characters fit, 128 are refused and the field stays all zero.
    if (name.size() >= sizeof(field)) return false;
    std::memcpy(field, name.data(), name.size());
    return true;
}

} // namespace

std::string recordName(const char (&field)[128])
{
    return std::string(field, strnlen(field, sizeof(field)));
}

CJoint::CJoint(const std::string& name) : CObject(name) {}

CJoint::~CJoint()
{
    // Detached explicitly, since another holder could keep the engine joint alive after this
    // reference goes.
    if (joint) joint->Detach();
    Zelta::ReleaseAndForget(joint);
    Zelta::ReleaseAndForget(world);
}

// The joint counts the world for itself, because the body that passes it in may let go of its own
// reference first. Without a world, or when the world makes no joint, the answer is -1.
int CJoint::init(Zelta::IPhysicsWorld* newWorld)
{
    Zelta::ReleaseAndForget(world);
    if (!newWorld) return -1;
    newWorld->AddRef();
    world = newWorld;
    Zelta::ReleaseAndForget(joint);
    joint = world->CreateJoint();
    return joint ? 0 : -1;
}

int CJoint::setupSixDof(Zelta::IRigidBody* a, Zelta::IRigidBody* b, const Zelta::Vector3D& position,
                        const Zelta::Vector3D& rotation, int flag)
{
    if (!joint) return -1;
    Zelta::Matrix4x4 m = rotationOf(rotation);
    m.SetPosition(position);
    joint->SetupSixDofFromTransform(a, b, m, flag);
    jointType = 1;
    // Limits and springs recorded for an earlier setup do not apply to the new constraint. Type 1
    // stands for six degrees of freedom here, where attachWithBallJoint sets 0.
    parameters = SJointParameters{};
    linkFlag = flag;
    return 0;
}

// Takes frames, ERP, CFM and breaking threshold from the live engine joint, and type, limits and
// springs from the copies kept here. On -1 the record may be partly filled, so the caller must not
// write it.
int CJoint::exportSetting(const Zelta::Vector3D& s, SPhysicsJointRecord& record)
{
    if (!joint) return -1;
    Zelta::IRigidBody* a = joint->GetBodyA();
    Zelta::IRigidBody* b = joint->GetBodyB();
    // The user object is set by adoptBody and cleared by dropBody, so a body already let go gives
    // null here and the export fails instead of following a stale pointer.
    auto* ownerA = a ? static_cast<CRigidBody*>(a->GetUserObject()) : nullptr;
    auto* ownerB = b ? static_cast<CRigidBody*>(b->GetUserObject()) : nullptr;
    Zelta::ReleaseAndForget(a);
    Zelta::ReleaseAndForget(b);
    if (!ownerA || !ownerB) return -1;
    record.jointType = jointType;
    record.parameters = parameters;
    record.linkFlag = linkFlag;
    record.erp = joint->GetERP();
    record.cfm = joint->GetCFM();
    record.breakingThreshold = joint->GetBreakingImpulseThreshold();
    Zelta::Matrix4x4 frame;
    joint->GetFrameA(frame);
    unscaleFrame(frame, s);
    matrixTo(frame, record.frameA);
    joint->GetFrameB(frame);
    unscaleFrame(frame, s);
    matrixTo(frame, record.frameB);
    const float axes[3] = {s.x, s.y, s.z};
    // Linear limits follow the scale, angular ones do not. This undoes the product in
    // attachJointFromSetting: a limit of 0.5 loaded at scale 4 is held as 2 and saved as 0.5
    // again.
    for (int i = 0; i < 3; ++i) {
        record.parameters.linearLower[i] = divided(record.parameters.linearLower[i], axes[i]);
        record.parameters.linearUpper[i] = divided(record.parameters.linearUpper[i], axes[i]);
    }
    if (!putName(record.name, getName()) || !putName(record.bodyA, ownerA->getName()) ||
        !putName(record.bodyB, ownerB->getName()))
        return -1;
    return 0;
}

CRigidBody::CRigidBody(const std::string& name) : CObject(name)
{
    const Zelta::Vector3D zero(0.0f, 0.0f, 0.0f);
    rotateAction.setAction(zero, zero, 0, 0);
    moveAction.setAction(zero, zero, 0, 0);
}

// Each joint is detached explicitly because a caller of findJoint may still own a reference;
// release alone would then leave the constraint in place.
CRigidBody::~CRigidBody()
{
    for (auto& [name, joint] : joints) {
        if (joint->joint) joint->joint->Detach();
        joint->release();
    }
    joints.clear();
    dropBody();
    Zelta::ReleaseAndForget(world);
}

// The reference obtained is kept without an AddRef and released later. On -1 the old world is
// already gone, but the creators return before dropBody, so the old body and shape remain.
int CRigidBody::takeWorld(int worldId)
{
    Zelta::ReleaseAndForget(world);
    world = appServices() ? appServices()->getPhysicsWorld(worldId) : nullptr;
    return world ? 0 : -1;
}

void CRigidBody::dropBody()
{
    // Cleared before the release, while the pointer is still ours to use; CJoint::exportSetting
    // casts this user object back to a CRigidBody.
    if (body) body->SetUserObject(nullptr);
    Zelta::ReleaseAndForget(body);
}

// Takes over the creator's reference, so the previous body must have been dropped first. A null
// result is accepted: the tween takes the position all the same, and getPosition answers from it.
int CRigidBody::adoptBody(Zelta::IRigidBody* created, const Zelta::Vector3D& position)
{
    body = created;
    if (body) body->SetUserObject(this);
    moveAction.setAction(position, position, 0, 0);
    return 0;
}

int CRigidBody::createPlane(const Zelta::Vector3D& position, const Zelta::Vector3D& normal, int worldId)
{
    if (takeWorld(worldId) < 0) return -1;
    dropBody();
    adoptBody(world->CreatePlaneBody(position, normal), position);
    shapeType = kPlane;
    // For a plane the three slots carry the normal, not a size, so scaling leaves them alone on
    // loading and saving.
    shapeSize[0] = normal.x;
    shapeSize[1] = normal.y;
    shapeSize[2] = normal.z;
    return 0;
}

int CRigidBody::createSphere(const Zelta::Vector3D& position, int worldId, float mass, float radius)
{
    if (takeWorld(worldId) < 0) return -1;
    dropBody();
    adoptBody(world->CreateSphereBody(mass, position, radius, Zelta::Matrix4x4::MatrixIdentity()), position);
    shapeType = kSphere;
    shapeSize[0] = radius;
    return 0;
}

int CRigidBody::createBox(const Zelta::Vector3D& position, int worldId, float mass, const Zelta::Vector3D& size)
{
    if (takeWorld(worldId) < 0) return -1;
    dropBody();
    adoptBody(world->CreateBoxBody(mass, position, size, Zelta::Matrix4x4::MatrixIdentity()), position);
    shapeType = kBox;
    shapeSize[0] = size.x;
    shapeSize[1] = size.y;
    shapeSize[2] = size.z;
    return 0;
}

int CRigidBody::createCylinder(const Zelta::Vector3D& position, int worldId, float mass, float radius, float height)
{
    return createRound(kCylinder, position, worldId, mass, radius, height);
}

int CRigidBody::createCapsule(const Zelta::Vector3D& position, int worldId, float mass, float radius, float height)
{
    return createRound(kCapsule, position, worldId, mass, radius, height);
}

int CRigidBody::createRound(int type, const Zelta::Vector3D& position, int worldId, float mass, float radius,
                            float height)
{
    if (takeWorld(worldId) < 0) return -1;
    dropBody();
    const Zelta::Matrix4x4 identity = Zelta::Matrix4x4::MatrixIdentity();
    adoptBody(type == kCylinder ? world->CreateCylinderBody(mass, position, radius, height, identity)
                                : world->CreateCapsuleBody(mass, position, radius, height, identity),
              position);
    shapeType = type;
    shapeSize[0] = radius;
    shapeSize[1] = height;
    return 0;
}

// Builds the shape at the origin, with the record's sizes times the scale; friction, damping and
// the bone matrix are not applied here. An unknown shape type drops the old body, makes none and
// still answers 0, so a caller must test body.
int CRigidBody::createFromSetting(const Zelta::Vector3D& s, const SPhysicsBodyRecord& record, int worldId)
{
    if (takeWorld(worldId) < 0) return -1;
    shapeType = static_cast<int>(record.shapeType);
    dropBody();
    const Zelta::Vector3D origin(0.0f, 0.0f, 0.0f);
    const Zelta::Matrix4x4 identity = Zelta::Matrix4x4::MatrixIdentity();
    const float x = record.size[0], y = record.size[1], z = record.size[2];
    float size[3] = {0.0f, 0.0f, 0.0f};
    Zelta::IRigidBody* created = nullptr;
    switch (record.shapeType) {
    case kSphere:
        // A sphere cannot be stretched, so the largest axis counts: radius 2 under scale (1, 3, 2)
        // becomes 6.
        size[0] = x * std::max({s.x, s.y, s.z});
        created = world->CreateSphereBody(record.mass, origin, size[0], identity);
        break;
    case kBox:
        size[0] = x * s.x;
        size[1] = y * s.y;
        size[2] = z * s.z;
        created = world->CreateBoxBody(record.mass, origin, Zelta::Vector3D(size[0], size[1], size[2]), identity);
        break;
    case kCylinder:
    case kCapsule:
        // The radius takes the larger of x and z, the height takes y: radius 1 and height 4 under
        // scale (2, 3, 5) give 5 and 12.
        size[0] = x * std::max(s.z, s.x);
        size[1] = y * s.y;
        created = record.shapeType == kCylinder
                      ? world->CreateCylinderBody(record.mass, origin, size[0], size[1], identity)
                      : world->CreateCapsuleBody(record.mass, origin, size[0], size[1], identity);
        break;
    case kPlane:
        size[0] = x;
        size[1] = y;
        size[2] = z;
        created = world->CreatePlaneBody(origin, Zelta::Vector3D(x, y, z));
        break;
    default:
        return 0;
    }
    adoptBody(created, origin);
    std::copy(size, size + 3, shapeSize);
    return 0;
}

void CRigidBody::move(const Zelta::Vector3D& target, unsigned frames, int curve)
{
    // The start is read before setAction runs, so a move given in mid-tween carries on from the
    // point reached.
    moveAction.setAction(getPosition(), target, frames, curve);
    if (frames == 0) {
        if (body) body->SetPosition(moveAction.now);
    } else {
        // Makes the next update write the transform even if both tween updates answer 0.
        pending = 1;
    }
}

void CRigidBody::rotate(const Zelta::Vector3D& target, unsigned frames, int curve)
{
    rotateAction.setAction(getRotate(), target, frames, curve);
    if (frames == 0) {
        if (body) body->SetRotation(rotationOf(rotateAction.now));
    } else {
        pending = 1;
    }
}

// While a move runs the tween decides; once it is idle the engine does, so the results of the
// simulation show. Without a body the tween's last value answers.
Zelta::Vector3D CRigidBody::getPosition()
{
    if (body && !moveAction.active) {
        Zelta::Vector3D out;
        body->GetPosition(out);
        return out;
    }
    return moveAction.now;
}

Zelta::Vector3D CRigidBody::getRotate()
{
    if (body && !rotateAction.active) {
        Zelta::Matrix4x4 m;
        // The angles are worked out from the matrix, so they can differ from those given to rotate
        // and still mean the same orientation.
        body->GetTransform(m);
        Zelta::Vector3D out;
        matrixToEulerDegrees(m, out);
        return out;
    }
    return rotateAction.now;
}

Zelta::Vector3D CRigidBody::getLinearVelocity()
{
    Zelta::Vector3D out(0.0f, 0.0f, 0.0f);
    if (body) body->GetLinearVelocity(out);
    return out;
}

Zelta::Vector3D CRigidBody::getAngularVelocity()
{
    Zelta::Vector3D out(0.0f, 0.0f, 0.0f);
    if (body) body->GetAngularVelocity(out);
    return out;
}

int CRigidBody::update()
{
    // Both tweens are stepped before the test: called inside the ||, the second would be skipped
    // whenever the first answered nonzero.
    const int rotating = rotateAction.update();
    const int moving = moveAction.update();
    if (rotating || moving || pending) {
        // One half may come from a tween and the other from the engine: during a pure move
        // getRotate returns the body's present rotation, which is thus kept. With nothing to
        // write, the body is left to the simulation.
        Zelta::Matrix4x4 m = rotationOf(getRotate());
        m.SetPosition(getPosition());
        if (body) body->SetTransform(m);
        pending = 0;
    }
    return 0;
}

CJoint* CRigidBody::newJoint(const std::string& name)
{
    releaseJoint(name);
    auto* joint = new CJoint(name);
    if (joint->init(world) < 0) {
        joint->release();
        return nullptr;
    }
    // Not in the map yet: the caller must store it there, which hands over the reference.
    return joint;
}

void CRigidBody::attachWithBallJoint(const std::string& name, CRigidBody* other, const Zelta::Vector3D& pivot,
                                     int flag)
{
    CJoint* joint = newJoint(name);
    if (!joint) return;
    joint->jointType = 0;
    joint->linkFlag = flag;
    joint->joint->SetupBall(body, other ? other->body : nullptr, pivot, flag);
    joints[name] = joint;
}

void CRigidBody::attachWith6DOFJoint(const std::string& name, CRigidBody* other, const Zelta::Vector3D& position,
                                     const Zelta::Vector3D& rotation, int flag)
{
    CJoint* joint = newJoint(name);
    if (!joint) return;
    joint->setupSixDof(body, other ? other->body : nullptr, position, rotation, flag);
    joints[name] = joint;
}

void CRigidBody::attachJointFromSetting(CRigidBody* other, const Zelta::Vector3D& s,
                                        const SPhysicsJointRecord& record)
{
    const std::string name = recordName(record.name);
    CJoint* joint = newJoint(name);
    if (!joint) return;
    Zelta::IJoint* engine = joint->joint;
    engine->SetupSixDofFromFrames(body, other ? other->body : nullptr, scaledFrame(record.frameA, s),
                                  scaledFrame(record.frameB, s), record.linkFlag);
    joint->jointType = 1;
    joint->linkFlag = record.linkFlag;
    // A scaled copy, kept in the joint afterwards because exportSetting divides those values by
    // the scale.
    SJointParameters p = record.parameters;
    const float axes[3] = {s.x, s.y, s.z};
    for (int i = 0; i < 3; ++i) {
        p.linearUpper[i] *= axes[i];
        p.linearLower[i] *= axes[i];
    }
    engine->SetAngularUpperLimit(p.angularUpper[0], p.angularUpper[1], p.angularUpper[2]);
    engine->SetAngularLowerLimit(p.angularLower[0], p.angularLower[1], p.angularLower[2]);
    engine->SetAngularEnableSpring(p.angularSpring[0], p.angularSpring[1], p.angularSpring[2]);
    engine->SetAngularSpringDamping(p.angularDamping[0], p.angularDamping[1], p.angularDamping[2]);
    engine->SetAngularSpringStiffness(p.angularStiffness[0], p.angularStiffness[1], p.angularStiffness[2]);
    engine->SetLinearUpperLimit(p.linearUpper[0], p.linearUpper[1], p.linearUpper[2]);
    engine->SetLinearLowerLimit(p.linearLower[0], p.linearLower[1], p.linearLower[2]);
    engine->SetLinearEnableSpring(p.linearSpring[0], p.linearSpring[1], p.linearSpring[2]);
    engine->SetLinearSpringDamping(p.linearDamping[0], p.linearDamping[1], p.linearDamping[2]);
    engine->SetLinearSpringStiffness(p.linearStiffness[0], p.linearStiffness[1], p.linearStiffness[2]);
    joint->parameters = p;
    joints[name] = joint;
}

// The caller receives a reference of its own and must release it.
CJoint* CRigidBody::findJoint(const std::string& name)
{
    auto it = joints.find(name);
    if (it == joints.end()) return nullptr;
    it->second->addRef();
    return it->second;
}

void CRigidBody::releaseJoint(const std::string& name)
{
    auto it = joints.find(name);
    if (it == joints.end()) return;
    CJoint* joint = it->second;
    // The entry leaves the map before the release, so the map holds no pointer to a freed joint.
    // The constraint is detached by ~CJoint, hence when the last reference goes.
    joints.erase(it);
    joint->release();
}

int CRigidBody::exportSetting(const CModelFrame& bone, const Zelta::Vector3D& s, SPhysicsBodyRecord& record)
{
    std::memset(record.name, 0, sizeof(record.name));
    std::memset(record.boneName, 0, sizeof(record.boneName));
    if (!putName(record.boneName, bone.getName()) || !putName(record.name, getName())) return -1;
    // The scale divided out axis by axis: an axis scaled to nothing gives 0,
    // where inverting the whole scaling would fill the matrix with NaN.
    Zelta::Matrix4x4 m =
        Zelta::Matrix4x4::GetScaling(divided(1.0f, s.x), divided(1.0f, s.y), divided(1.0f, s.z)) * bone.physicsMatrix;
    // A scaling on the left changes the three axis rows, so the translation in row 3 still carries
    // the model's scale and is divided separately.
    unscaleFrame(m, s);
    matrixTo(m, record.boneMatrix);
    // A body the world never made leaves its engine values at zero.
    record.mass = body ? body->GetMass() : 0.0f;
    record.friction = body ? body->GetFriction() : 0.0f;
    record.restitution = body ? body->GetRestitution() : 0.0f;
    record.linearDamping = body ? body->GetLinearDamping() : 0.0f;
    record.angularDamping = body ? body->GetAngularDamping() : 0.0f;
    record.gravity = body ? body->IsGravityEnabled() : 0;
    record.bodyFlags = body ? body->GetBodyFlags() : 0;
    std::copy(bone.physicsValues, bone.physicsValues + 3, record.physicsValues);
    record.shapeType = static_cast<uint32_t>(shapeType);
    // Sizes are copied raw first; the switch then replaces those that follow the scale, and a
    // plane's normal passes unchanged.
    std::copy(shapeSize, shapeSize + 3, record.size);
    switch (shapeType) {
    case kSphere:
        // The divisor must match the factor in createFromSetting: radius 6 under scale (1, 3, 2)
        // is saved as 2.
        record.size[0] = divided(shapeSize[0], std::max({s.x, s.y, s.z}));
        break;
    case kBox:
        record.size[0] = divided(shapeSize[0], s.x);
        record.size[1] = divided(shapeSize[1], s.y);
        record.size[2] = divided(shapeSize[2], s.z);
        break;
    case kCylinder:
    case kCapsule:
        record.size[0] = divided(shapeSize[0], std::max(s.x, s.z));
        record.size[1] = divided(shapeSize[1], s.y);
        break;
    default:
        break;
    }
    return 0;
}

} // namespace Ostrel
