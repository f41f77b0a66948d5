/*
 * Stands in for a physics engine by recording calls instead of simulating. The world creates
 * bodies and joints and passes its own log reference on to them, so their lines interleave in the
 * order the calls happened. That log must outlive all of them, because the destructors of bodies
 * and joints still write to it. Calls that add no line, such as the friction and damping setters,
 * either keep their value for a getter or are ignored. Creation hands the object to the caller,
 * and a joint holds references to its two bodies until it is set up again or destroyed.
 */
#pragma once

// A physics world for tests only: it makes bodies and joints that keep what
// they are told and writes every call the framework makes into one log, so
// a test reads back the calls a real world would have received.

#include <cstdio>
#include <string>
#include <vector>

#include "ModelFakes.h"
#include "Zelta/Physics.h"

namespace PhysicsTest {

using Log = std::vector<std::string>;

inline std::string text(const Zelta::Vector3D& v)
{
    // Each %g prints at most six significant digits and drops trailing zeros, so (0, -9.8, 0)
    // becomes "(0 -9.8 0)" and three numbers fit easily. Expected strings in tests depend on this
    // format.
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "(%g %g %g)", v.x, v.y, v.z);
    return buffer;
}

// Counted like an engine object, writing to the shared log.
template <class Interface>
class Counted : public ModelTest::Owned<Interface> {
public:
    explicit Counted(Log& log) : log(log) {}
    // A reference, not a copy: lines from the world, its bodies and its joints land in the same
    // vector.
    Log& log;
};

// A body that only stores values; no step or velocity ever moves it. The shape string opens its
// log lines, so two bodies of the same shape can't be told apart there.
class FakeBody final : public Counted<Zelta::IRigidBody> {
public:
    FakeBody(Log& log, std::string shape, float mass) : Counted(log), shape(std::move(shape)), mass(mass) {}
    // Written by the destructor, so the line marks the end of the body and not the dropping of one
    // reference among several.
    ~FakeBody() override { log.push_back(shape + " released"); }
    void SetFriction(float v) override { friction = v; }
    float GetFriction() override { return friction; }
    void SetRestitution(float v) override { restitution = v; }
    float GetRestitution() override { return restitution; }
    void SetPosition(const Zelta::Vector3D& v) override
    {
        position = v;
        log.push_back(shape + " SetPosition " + text(v));
    }
    void SetRotation(const Zelta::Matrix4x4& m) override { transform = m; }
    void SetTransform(const Zelta::Matrix4x4& m) override
    {
        transform = m;
        // The position must be taken from the matrix before the log line is built, since that line
        // prints the member. It also keeps GetPosition in step with the new transform.
        position = m.GetPosition();
        log.push_back(shape + " SetTransform " + text(position));
    }
    void SetGravityEnabled(int v) override { gravity = v; }
    int IsGravityEnabled() override { return gravity; }
    void GetPosition(Zelta::Vector3D& out) override { out = position; }
    void GetTransform(Zelta::Matrix4x4& out) override { out = transform; }
    float GetMass() override { return mass; }
    void SetDynamicsEnabled(int) override {}
    void SetCollisionEnabled(int v) override { collision = v; }
    void SetControllerEnabled(int) override {}
    int GetBodyFlags() override { return 5; }
    void SetLinearVelocity(const Zelta::Vector3D&) override {}
    void SetAngularVelocity(const Zelta::Vector3D&) override {}
    // The velocity setters discard their input and the getters give fixed answers. All six
    // components differ, so a swapped axis or a mix-up of linear and angular shows in a test.
    void GetLinearVelocity(Zelta::Vector3D& out) override { out = Zelta::Vector3D(1, 2, 3); }
    void GetAngularVelocity(Zelta::Vector3D& out) override { out = Zelta::Vector3D(4, 5, 6); }
    void SetLinearDamping(float v) override { linearDamping = v; }
    void SetAngularDamping(float v) override { angularDamping = v; }
    float GetLinearDamping() override { return linearDamping; }
    float GetAngularDamping() override { return angularDamping; }
    void SetLinearFactor(const Zelta::Vector3D&) override {}
    void SetAngularFactor(const Zelta::Vector3D&) override {}
    void Reset() override {}
    // The pointer is handed back as given; the body neither owns nor frees it.
    void SetUserObject(void* object) override { user = object; }
    void* GetUserObject() override { return user; }

    std::string shape;
    float mass;
    float friction = 0, restitution = 0, linearDamping = 0, angularDamping = 0;
    int gravity = 0, collision = 0;
    Zelta::Vector3D position{0, 0, 0};
    Zelta::Matrix4x4 transform = Zelta::Matrix4x4::MatrixIdentity();
    void* user = nullptr;
};

class FakeJoint final : public Counted<Zelta::IJoint> {
public:
    using Counted::Counted;
    ~FakeJoint() override
    {
        // Logged before the bodies are let go: if the joint holds the last reference to a box,
        // "joint released" comes ahead of "box released".
        log.push_back("joint released");
        if (a) a->Release();
        if (b) b->Release();
    }
    void hold(Zelta::IRigidBody* x, Zelta::IRigidBody* y)
    {
        // New references are taken before the old ones are dropped. Setting up again with the same
        // body, when the joint holds its only reference, would otherwise destroy it midway. Null
        // is accepted on either side.
        if (x) x->AddRef();
        if (y) y->AddRef();
        if (a) a->Release();
        if (b) b->Release();
        a = x;
        b = y;
    }
    void SetupSixDofFromTransform(Zelta::IRigidBody* x, Zelta::IRigidBody* y, const Zelta::Matrix4x4& m,
                                  int flag) override
    {
        hold(x, y);
        // Only frame A is replaced here; frame B keeps its earlier value, which is the identity on
        // a new joint.
        frameA = m;
        log.push_back("SetupSixDofFromTransform " + text(m.GetPosition()) + " " + std::to_string(flag));
    }
    void SetupSixDofFromFrames(Zelta::IRigidBody* x, Zelta::IRigidBody* y, const Zelta::Matrix4x4& fa,
                               const Zelta::Matrix4x4& fb, int flag) override
    {
        hold(x, y);
        frameA = fa;
        frameB = fb;
        log.push_back("SetupSixDofFromFrames " + text(fa.GetPosition()) + " " + text(fb.GetPosition()) + " " +
                      std::to_string(flag));
    }
    void SetupBall(Zelta::IRigidBody* x, Zelta::IRigidBody* y, const Zelta::Vector3D& pivot, int flag) override
    {
        hold(x, y);
        log.push_back("SetupBall " + text(pivot) + " " + std::to_string(flag));
    }
    // Adds a line but keeps both body references, so the bodies stay alive until another setup or
    // the joint's destruction.
    void Detach() override { log.push_back("Detach"); }
    void SetAngularUpperLimit(float x, float y, float z) override { note("AngularUpper", x, y, z); }
    void SetAngularLowerLimit(float x, float y, float z) override { note("AngularLower", x, y, z); }
    void SetLinearUpperLimit(float x, float y, float z) override { note("LinearUpper", x, y, z); }
    void SetLinearLowerLimit(float x, float y, float z) override { note("LinearLower", x, y, z); }
    // The integer switches become floats on the way into note, so 1, 0, 1 is logged as
    // "AngularSpring(1 0 1)".
    void SetAngularEnableSpring(int x, int y, int z) override { note("AngularSpring", x, y, z); }
    void SetAngularSpringStiffness(float x, float y, float z) override { note("AngularStiffness", x, y, z); }
    void SetAngularSpringDamping(float x, float y, float z) override { note("AngularDamping", x, y, z); }
    void SetLinearEnableSpring(int x, int y, int z) override { note("LinearSpring", x, y, z); }
    void SetLinearSpringStiffness(float x, float y, float z) override { note("LinearStiffness", x, y, z); }
    void SetLinearSpringDamping(float x, float y, float z) override { note("LinearDamping", x, y, z); }
    void GetFrameA(Zelta::Matrix4x4& out) override { out = frameA; }
    void GetFrameB(Zelta::Matrix4x4& out) override { out = frameB; }
    Zelta::IRigidBody* GetBodyA() override { return give(a); }
    Zelta::IRigidBody* GetBodyB() override { return give(b); }
    void SetERP(float) override {}
    // The three fixed answers differ, so a caller that reads the wrong parameter gets a
    // recognisable number whatever was set before.
    float GetERP() override { return 0.25f; }
    void SetCFM(float) override {}
    float GetCFM() override { return 0.5f; }
    void SetBreakingImpulseThreshold(float) override {}
    float GetBreakingImpulseThreshold() override { return 7.0f; }

    Zelta::Matrix4x4 frameA = Zelta::Matrix4x4::MatrixIdentity();
    Zelta::Matrix4x4 frameB = Zelta::Matrix4x4::MatrixIdentity();
    Zelta::IRigidBody* a = nullptr;
    Zelta::IRigidBody* b = nullptr;

private:
    // Adds a reference for the caller, who must release the body it gets; null passes through
    // unchanged.
    static Zelta::IRigidBody* give(Zelta::IRigidBody* body)
    {
        if (body) body->AddRef();
        return body;
    }
    void note(const char* what, float x, float y, float z)
    {
        // No space separates name and values, unlike the setup lines: "LinearUpper(1 2 3)".
        log.push_back(what + text(Zelta::Vector3D(x, y, z)));
    }
};

class FakeWorld final : public Counted<Zelta::IPhysicsWorld> {
public:
    using Counted::Counted;
    void SetGravity(const Zelta::Vector3D& v) override { gravity = v; }
    Zelta::Vector3D GetGravity() override { return gravity; }
    // std::to_string prints six decimals, unlike text, so a step of 0.5 reads "Step 0.500000". No
    // body changes.
    void StepSimulation(float seconds) override { log.push_back("Step " + std::to_string(seconds)); }
    Zelta::IRigidBody* CreatePlaneBody(const Zelta::Vector3D& p, const Zelta::Vector3D& n) override
    {
        // A plane gets mass 0, and its normal takes the place of the size in the log line.
        return make("plane", 0, p, text(n));
    }
    Zelta::IRigidBody* CreateSphereBody(float mass, const Zelta::Vector3D& p, float r,
                                        const Zelta::Matrix4x4&) override
    {
        // The matrix argument is ignored here and in the other shapes that take one, so a new
        // body's transform is the identity. The mass isn't logged; GetMass gives it.
        return make("sphere", mass, p, std::to_string(r));
    }
    Zelta::IRigidBody* CreateBoxBody(float mass, const Zelta::Vector3D& p, const Zelta::Vector3D& s,
                                     const Zelta::Matrix4x4&) override
    {
        return make("box", mass, p, text(s));
    }
    Zelta::IRigidBody* CreateCylinderBody(float mass, const Zelta::Vector3D& p, float r, float h,
                                          const Zelta::Matrix4x4&) override
    {
        return make("cylinder", mass, p, std::to_string(r) + " " + std::to_string(h));
    }
    Zelta::IRigidBody* CreateCapsuleBody(float mass, const Zelta::Vector3D& p, float r, float h,
                                         const Zelta::Matrix4x4&) override
    {
        return make("capsule", mass, p, std::to_string(r) + " " + std::to_string(h));
    }
    Zelta::IJoint* CreateJoint() override
    {
        // A refusal returns before logging, so a test sees null and no "CreateJoint" line.
        if (refuseJoints) return nullptr;
        log.push_back("CreateJoint");
        return new FakeJoint(log);
    }
    // Rays and sweeps touch the body of `hit` (none: they miss).
    int RayTest(const Zelta::Vector3D& from, const Zelta::Vector3D& to, Zelta::PhysicsHit& out, int filter) override
    {
        log.push_back("RayTest " + text(from) + " " + text(to) + " " + std::to_string(filter));
        return report(out);
    }
    int SweepTest(Zelta::IRigidBody* body, const Zelta::Vector3D& target, float value, Zelta::PhysicsHit& out,
                  int filter) override
    {
        // The cast is unchecked, so a body passed in must be a FakeBody; null is logged as "none".
        const std::string shape = body ? static_cast<FakeBody*>(body)->shape : "none";
        log.push_back("SweepTest " + shape + " " + text(target) + " " + std::to_string(value) + " " +
                      std::to_string(filter));
        return report(out);
    }
    void SetActive(int v) override { active = v; }
    int IsActive() override { return active; }
    void SetWorldParameter(float v) override { log.push_back("SetWorldParameter " + std::to_string(v)); }

    Zelta::Vector3D gravity{0, -9.8f, 0};
    int active = 1;
    bool refuseJoints = false;
    // Set by the test before a query; one value serves rays and sweeps alike, whatever their
    // geometry or filter.
    Zelta::PhysicsHit hit;

private:
    int report(Zelta::PhysicsHit& out)
    {
        // On a miss the caller's structure is left untouched.
        if (!hit.body) return 0;
        out = hit;
        return 1;
    }
    Zelta::IRigidBody* make(const std::string& shape, float mass, const Zelta::Vector3D& p, const std::string& size)
    {
        log.push_back("Create " + shape + " " + text(p) + " " + size);
        auto* body = new FakeBody(log, shape, mass);
        // Assigned directly, because SetPosition would add a second line after "Create". The world
        // keeps no pointer to the body; the caller owns it.
        body->position = p;
        return body;
    }
};

} // namespace PhysicsTest
