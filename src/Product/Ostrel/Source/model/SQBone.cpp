/*
 * Lets a script look at one bone of a loaded model. create finds the bone through the SQModel of
 * the given name in the owner task and keeps a counted reference; the getters then read the bone's
 * world matrix afresh at each call. Without a bone they answer zero vectors, a count of 0 or an
 * empty name. Vectors reach the script through returnVector, not as C++ return values.
 */
#include "model/SQBone.h"

#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "model/Model.h"
#include "model/SQModel.h"
#include "scene/ScriptSupport.h"

namespace Ostrel::Squirrel {

namespace {

Zelta::Vector3D xyz(const Zelta::Vector4D& v) { return Zelta::Vector3D(v.x, v.y, v.z); }

// The rotation of a world matrix, scale and translation dropped, and
// whether its axes are left-handed (right x up pointing against front).
struct Orientation {
    Zelta::Matrix4x4 rotation;
    Zelta::Vector3D rightCrossUp;
    bool mirrored = false;
};

Orientation orientationOf(const Zelta::Matrix4x4& world)
{
    Orientation out;
    world.Dissolution(nullptr, nullptr, &out.rotation);
    out.rightCrossUp.Cross(xyz(out.rotation.GetRight()), xyz(out.rotation.GetUp()));
    // With right (1, 0, 0), up (0, 1, 0) and front (0, 0, -1) the cross product is (0, 0, 1) and
    // its dot with front is -1, so the axes count as mirrored.
    out.mirrored = out.rightCrossUp.Dot(xyz(out.rotation.GetFront())) < 0.0f;
    return out;
}

const Zelta::Vector3D kZero(0.0f, 0.0f, 0.0f);

}  // namespace

SQBone::SQBone(const char* name) : SQObject(name ? name : "") {}

SQBone::~SQBone() { releaseAndClear(m_bone); }

int SQBone::create(const char* modelName, const char* boneName)
{
    CTask* owner = getOwnerTask();
    if (isEmpty(modelName) || !owner) return -1;
    // Only a model script object shows bones; any other kind is not found.
    auto* shown = dynamic_cast<SQModel*>(owner->findObject(modelName));
    if (!shown) return -1;
    CModelFrame* found = shown->model() ? shown->model()->findFrame(textOrEmpty(boneName)) : nullptr;
    // Counted before the old bone is released, so choosing the same bone again cannot free it in
    // between. A name that is not found still clears the old bone.
    if (found) found->addRef();
    releaseAndClear(m_bone);
    m_bone = found;
    return found ? 0 : -1;
}

void SQBone::getPosition() { returnVector(m_bone ? m_bone->worldMatrix.GetPosition() : kZero); }

void SQBone::getRotate()
{
    if (!m_bone) return returnVector(kZero);
    Orientation o = orientationOf(m_bone->worldMatrix);
    if (o.mirrored) {
        // Front is rebuilt at right angles to right and up, opposite to their cross product,
        // before the angles are taken.
        const Zelta::Vector3D front = o.rightCrossUp * -1.0f;
        o.rotation.SetFront(Zelta::Vector4D(front.x, front.y, front.z, 0.0f));
    }
    returnVector(eulerDegrees(o.rotation));
}

void SQBone::getRight()
{
    returnVector(m_bone ? xyz(orientationOf(m_bone->worldMatrix).rotation.GetRight()) : kZero);
}

void SQBone::getUp() { returnVector(m_bone ? xyz(orientationOf(m_bone->worldMatrix).rotation.GetUp()) : kZero); }

void SQBone::getFront()
{
    if (!m_bone) return returnVector(kZero);
    const Orientation o = orientationOf(m_bone->worldMatrix);
    // The local z axis is turned by the rotation. Mirrored axes start from -1, so the answer lies
    // on the side of right x up: a front row of (0, 0, -1) comes back as (0, 0, 1).
    Zelta::Vector3D front(0.0f, 0.0f, o.mirrored ? -1.0f : 1.0f);
    front.TransformCoord(o.rotation);
    returnVector(front.Normalize());
}

int SQBone::getChildNum() { return m_bone ? static_cast<int>(m_bone->getChildren().size()) : 0; }

const char* SQBone::getChildName(int index)
{
    // The sign is tested before the cast, since a negative index would turn into a huge size_t.
    if (!m_bone || index < 0 || static_cast<size_t>(index) >= m_bone->getChildren().size()) return "";
    return m_bone->getChildren()[static_cast<size_t>(index)]->getName().c_str();
}

int SQBone::attachRigidBody(const char* name, int, int, int)
{
    CTask* owner = getOwnerTask();
    if (!m_bone || isEmpty(name) || !owner || !owner->findObject(name)) return -1;
    return 0;
}

void SQBone::registerClass()
{
    using T = SQBone;
    SqPlus::SQClassDef<T> definition("SQBone");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    SqPlus::RegisterMethod(v, c, &T::getPosition, "getPosition");
    SqPlus::RegisterMethod(v, c, &T::getRotate, "getRotate");
    SqPlus::RegisterMethod(v, c, &T::getRight, "getRight");
    SqPlus::RegisterMethod(v, c, &T::getUp, "getUp");
    SqPlus::RegisterMethod(v, c, &T::getFront, "getFront");
    SqPlus::RegisterMethod(v, c, &T::getChildNum, "getChildNum");
    SqPlus::RegisterMethod(v, c, &T::getChildName, "getChildName");
    SqPlus::RegisterMethod(v, c, &T::attachRigidBody, "attachRigidBody");
    SqPlus::RegisterMethod(v, c, &T::detachRigidBody, "detachRigidBody");
}

}  // namespace Ostrel::Squirrel
