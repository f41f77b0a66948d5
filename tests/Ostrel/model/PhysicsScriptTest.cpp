// The physics and bone script classes run from scripts through the host:
// the quiet paths of this build (no world), the calls a world receives when
// there is one (a test-only world), joints found by name, objects of the
// wrong kind counting as not found, and bones read from a model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "FakePhysics.h"
#include "ModelScriptFixture.h"
#include "model/Physics.h"

namespace {

using namespace Ostrel;
using ModelScriptTest::kShow;
using PhysicsTest::FakeBody;
using PhysicsTest::FakeWorld;

// The last vector result as "x,y,z".
const std::string kVec = "function vec() { return SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3 }\n";

bool contains(const PhysicsTest::Log& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The numbers of "a,b,c|d,e,f|...".
std::vector<float> numbers(std::string text)
{
    std::replace(text.begin(), text.end(), '|', ',');
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream in(text);
    std::vector<float> out;
    for (float f; in >> f;) out.push_back(f);
    return out;
}

class PhysicsScripts : public ModelScriptTest::ModelScripts {
protected:
    void SetUp() override
    {
        ModelScripts::SetUp();
        world = new FakeWorld(log);
        core.physicsWorld = world;
        ASSERT_EQ(app->createPhysicsWorld(1), 0);
        core.physicsWorld = nullptr;
    }
    void TearDown() override
    {
        ModelScripts::TearDown();
        // Every body, joint and script object gave its references back.
        EXPECT_EQ(world->refs, 1);
        world->Release();
    }
    template <class T>
    T* named(const char* name)
    {
        return dynamic_cast<T*>(task->findObject(name));
    }
    FakeBody* engineBodyOf(const char* name)
    {
        CRigidBody* body = named<Squirrel::SQRigidBody>(name)->rigidBody();
        return body ? static_cast<FakeBody*>(body->body) : nullptr;
    }
    // A 20 ms frame: tweens advance by exactly 20 units.
    static void nextFrame() { frameClock().advanceTo(frameClock().stamp + 20); }

    PhysicsTest::Log log;
    FakeWorld* world = nullptr;
};

TEST_F(PhysicsScripts, WithoutAWorldEveryClassAnswersQuietly)
{
    EXPECT_EQ("0|0,0,0|0|null|null|-1|4,5,6|-1|-1|0|-1|0|0|0,0,0|-1",
              Run(kShow + kVec +
                  "::p <- SQPhysics(\"p\"); ::r <- SQRigidBody(\"r\"); ::o <- SQRigidBody(\"o\")\n"
                  "::j <- SQJoint(\"j\")\n"
                  "out = p.init(7); p.getGravity(); out += \"|\" + vec() + \"|\" + p.isActive()\n"
                  "out += \"|\" + show(p.rayTest(0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1))\n"
                  "out += \"|\" + show(p.sweepTest(\"r\", 1.0, 0.0, 0.0, 0.5, 1))\n"
                  "out += \"|\" + r.createSphere(1.0, {x = 1, y = 2, z = 3}, 0.5, 7)\n"
                  "r.move(4.0, 5.0, 6.0, 0, 0); r.getPosition(); out += \"|\" + vec()\n"
                  // o holds no rigid body yet: the joint has no partner.
                  "out += \"|\" + r.attachWithBallJoint(\"k\", \"o\", {x = 0, y = 0, z = 0}, 1)\n"
                  // create answers -1 even though it gave o a rigid body.
                  "out += \"|\" + o.create(\"r\") + \"|\" + r.attachWithBallJoint(\"k\", \"o\", {x = 0, y = 0, z = 0}, 1)\n"
                  "out += \"|\" + j.create(\"r\", \"k\") + \"|\" + j.getERP() + \"|\" + r.getFrictionalCoefficient()\n"
                  "r.getLinearVelocity(); out += \"|\" + vec() + \"|\" + o.create(\"nobody\")"));
    auto* r = named<Squirrel::SQRigidBody>("r");
    ASSERT_NE(r->rigidBody(), nullptr) << "a failed creation keeps its new rigid body";
    EXPECT_EQ(r->rigidBody()->body, nullptr);
    EXPECT_TRUE(r->rigidBody()->joints.empty()) << "no world, no joint";
    EXPECT_NE(named<Squirrel::SQRigidBody>("o")->rigidBody(), nullptr);
    EXPECT_EQ(r->update(), 0);
    ASSERT_EQ("", Run("::n <- SQRigidBody(\"n\")"));
    EXPECT_EQ(named<Squirrel::SQRigidBody>("n")->update(), -1);
    EXPECT_TRUE(log.size() == 1 && log[0] == "SetWorldParameter 0.800000") << "world 1 was never reached";
}

TEST_F(PhysicsScripts, BodiesPassTheirCallsToTheWorld)
{
    ASSERT_EQ("1|0,-2,0.5|0|0|-1|0.5,0.25|0|1,2,3|1|-1|-1|null|null",
              Run(kShow + kVec +
                  "::p <- SQPhysics(\"p\"); ::a <- SQRigidBody(\"a\"); ::b <- SQRigidBody(\"b\")\n"
                  "::n <- SQNull3D(\"n\")\n"
                  "out = p.init(1); p.setGravity(0.0, -2.0, 0.5); p.getGravity(); out += \"|\" + vec()\n"
                  "p.setActive(0); out += \"|\" + p.isActive()\n"
                  "out += \"|\" + a.createBox(2.0, {x = 1, y = 2, z = 3}, {x = 1, y = 1, z = 2}, 1)\n"
                  // A position without "z": nothing changes, the box stays.
                  "out += \"|\" + a.createSphere(1.0, {x = 1, y = 2}, 0.5, 1)\n"
                  "a.setFrictionalCoefficient(0.5); a.setRestitutionCoefficient(0.25)\n"
                  "out += \"|\" + a.getFrictionalCoefficient() + \",\" + a.getRestitutionCoefficient()\n"
                  "out += \"|\" + b.createCapsule(1.0, {x = 0, y = 0, z = 0}, 0.5, 2.0, 1)\n"
                  "a.setEnableGravity(5); a.setEnableCollision(0)\n"
                  "a.getMove(); local m = vec(); a.getPosition(); out += \"|\" + (m == vec() ? m : m + \" vs \" + vec())\n"
                  "a.move(7.0, 2.0, 3.0, 600, 0); out += \"|\" + a.isMoving()\n"
                  // A name no object bears, and one of another kind: -1.
                  "out += \"|\" + p.sweepTest(\"nobody\", 0.0, 0.0, 1.0, 0.5, 1) + \"|\" +"
                  " p.sweepTest(\"n\", 0.0, 0.0, 1.0, 0.5, 1)\n"
                  "out += \"|\" + show(p.rayTest(0.0, 0.0, 0.0, 0.0, 0.0, 10.0, 1))\n"
                  // A rigid body without an engine body is not swept at all.
                  "::e <- SQRigidBody(\"e\"); e.create(\"a\")\n"
                  "out += \"|\" + show(p.sweepTest(\"e\", 0.0, 0.0, 1.0, 0.5, 1))\n"
                  "function probe() {\n"
                  "  local hit = p.rayTest(0.0, 0.0, 0.0, 0.0, 0.0, 10.0, 0x12345)\n"
                  "  out = hit.name + \"|\" + hit.position.z + \"|\" + hit.normal.y + \"|\" + (\"distance\" in hit)\n"
                  "  hit = p.sweepTest(\"a\", 0.0, 0.0, 9.0, 0.25, -1)\n"
                  "  out += \"|\" + hit.name + \"|\" + hit.distance + \"|\" + a.isMoving()\n"
                  "}\n"));
    EXPECT_TRUE(contains(log, "Create box (1 2 3) (1 1 2)"));
    EXPECT_TRUE(contains(log, "Create capsule (0 0 0) 0.500000 2.000000"));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("sphere") != l.npos; }),
              0);
    FakeBody* a = engineBodyOf("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->gravity, 1) << "switches are made 0 or 1";
    EXPECT_EQ(a->collision, 0);
    EXPECT_EQ(world->gravity, Zelta::Vector3D(0.0f, -2.0f, 0.5f));
    EXPECT_FALSE(contains(log, "SweepTest none (0 0 1) 0.500000 1"));

    // The move of 600 units runs 30 frames of 20 ms.
    auto* script = named<Squirrel::SQRigidBody>("a");
    for (int frame = 0; frame < 29; ++frame) {
        nextFrame();
        task->findObject("a")->update();
        ASSERT_EQ(script->isMoving(), 1) << "frame " << frame;
    }
    nextFrame();
    task->findObject("a")->update();
    EXPECT_EQ(script->isMoving(), 0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("box SetTransform", 0) == 0; }),
              30);

    // Hits are named through the rigid body behind the engine body.
    world->hit.body = engineBodyOf("b");
    world->hit.position = Zelta::Vector3D(0.0f, 0.0f, 4.0f);
    world->hit.normal = Zelta::Vector3D(0.0f, 1.0f, 0.0f);
    world->hit.distance = 3.5f;
    EXPECT_EQ("b|4|1|false|b|3.5|0", Call("probe"));
    EXPECT_TRUE(contains(log, "RayTest (0 0 0) (0 0 10) 9029")) << "the filter is cut to 16 bits";
    EXPECT_TRUE(contains(log, "SweepTest box (0 0 9) 0.250000 65535"));
    // A body nothing owns any more is no hit.
    world->hit.body->SetUserObject(nullptr);
    EXPECT_EQ("error", Call("probe")) << "null has no name";
}

// A vector read runs script when its table has a delegate; here that script
// replaces the partner's body, or this body's own: the call acts on the
// bodies there are once the vector is read.
TEST_F(PhysicsScripts, AVectorWhoseReadReplacesABodyActsOnTheBodiesThereAfter)
{
    const struct {
        const char* replaced;
        const char* call;  // v: the vector whose read replaces the body
        const char* joint;
    } cases[] = {
        {"b", "a.attachWithBallJoint(\"ball\", \"b\", v, 1)", "ball"},
        {"a", "a.attachWithBallJoint(\"ball\", \"b\", v, 1)", "ball"},
        {"b", "a.attachWith6DOFJoint(\"six\", \"b\", v, v, 0)", "six"},
        {"a", "a.setLinearVelocity(v)", nullptr},
        {"a", "a.setAngularVelocity(v)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.call) + ", replacing " + c.replaced);
        ASSERT_EQ("", Run(std::string("::a <- SQRigidBody(\"a\"); ::b <- SQRigidBody(\"b\")\n"
                                      "a.createSphere(1.0, {x = 0, y = 0, z = 0}, 1.0, 1)\n"
                                      "b.createBox(1.0, {x = 0, y = 0, z = 0}, {x = 1, y = 1, z = 1}, 1)\n"
                                      "::busy <- false\n"
                                      "local v = delegate { _get = function(k) {\n"
                                      "  if (!::busy) { ::busy = true; ::") +
                              c.replaced +
                              ".createSphere(1.0, {x = 0, y = 0, z = 0}, 1.0, 1); ::busy = false }\n"
                              "  return 1.0 } } : {}\n" +
                              c.call + "\n"));
        CRigidBody* a = named<Squirrel::SQRigidBody>("a")->rigidBody();
        ASSERT_NE(a, nullptr);
        if (c.joint) {
            EXPECT_EQ(a->joints.count(c.joint), 1u);
        }
    }
}

TEST_F(PhysicsScripts, JointsAreFoundByNameAndOutliveTheirRelease)
{
    ASSERT_EQ("0|0|-1|-1|-1|0|-1|-1|-1|0.25|0|0.5",
              Run("::a <- SQRigidBody(\"a\"); ::b <- SQRigidBody(\"b\"); ::p <- SQPhysics(\"p\")\n"
                  "::j <- SQJoint(\"j\"); ::k <- SQJoint(\"k\")\n"
                  "a.createSphere(1.0, {x = 0, y = 0, z = 0}, 1.0, 1)\n"
                  "b.createBox(1.0, {x = 0, y = 0, z = 0}, {x = 1, y = 1, z = 1}, 1)\n"
                  "out = a.attachWithBallJoint(\"ball\", \"b\", {x = 0, y = 1, z = 0}, 5)\n"
                  "out += \"|\" + a.attachWith6DOFJoint(\"six\", \"b\", {x = 1, y = 2, z = 3}, {x = 0, y = 0, z = 0}, 0)\n"
                  // A partner of another kind, no partner, a bad pivot.
                  "out += \"|\" + a.attachWithBallJoint(\"x\", \"p\", {x = 0, y = 0, z = 0}, 1)\n"
                  "out += \"|\" + a.attachWithBallJoint(\"x\", \"\", {x = 0, y = 0, z = 0}, 1)\n"
                  "out += \"|\" + a.attachWithBallJoint(\"x\", \"b\", {x = 0, y = 0}, 1)\n"
                  // Found; then a body of another kind and an empty joint
                  // name keep what j holds.
                  "out += \"|\" + j.create(\"a\", \"six\") + \"|\" + j.create(\"p\", \"six\") + \"|\" + j.create(\"a\", \"\")\n"
                  "out += \"|\" + k.create(\"a\", \"none\")\n"
                  "j.setAngularUpperLimit(10.0, 20.0, 30.0); j.setLinearEnableSpring(1, 0, 1)\n"
                  "out += \"|\" + j.getERP() + \"|\" + a.releaseJoint(\"six\") + \"|\" + j.getCFM()\n"
                  "j.setLinearLowerLimit(-1.0, -2.0, -3.0)"));
    EXPECT_TRUE(contains(log, "SetupBall (0 1 0) 1")) << "the flag is made 0 or 1";
    EXPECT_TRUE(contains(log, "SetupSixDofFromTransform (1 2 3) 0"));
    EXPECT_EQ(std::count(log.begin(), log.end(), "CreateJoint"), 2);
    CRigidBody* a = named<Squirrel::SQRigidBody>("a")->rigidBody();
    EXPECT_EQ(a->joints.count("six"), 0u);
    EXPECT_EQ(a->joints.count("ball"), 1u);
    EXPECT_EQ(named<Squirrel::SQJoint>("k")->joint(), nullptr);

    // The joint released by its body lives on in the script object and
    // still reaches its engine joint; its block keeps what was set.
    CJoint* held = named<Squirrel::SQJoint>("j")->joint();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_TRUE(contains(log, "AngularUpper(10 20 30)"));
    EXPECT_TRUE(contains(log, "LinearSpring(1 0 1)"));
    EXPECT_TRUE(contains(log, "LinearLower(-1 -2 -3)"));
    EXPECT_EQ(held->parameters.angularUpper[2], 30.0f);
    EXPECT_EQ(held->parameters.linearSpring[0], 1);
    EXPECT_EQ(held->parameters.linearSpring[1], 0);
    EXPECT_EQ(held->parameters.linearLower[1], -2.0f);
}

TEST_F(PhysicsScripts, BonesReadTheWorldMatrixOfTheirModel)
{
    ASSERT_EQ("0|-1|-1|-1|-1|0|0,0,0||-1|0|-1",
              Run(kVec +
                  "::m <- SQModel(\"m\"); m.loadModel(\"sample.mdl\"); ::n <- SQNull3D(\"n\")\n"
                  "::bone <- SQBone(\"bone\"); ::other <- SQBone(\"other\")\n"
                  "out = bone.create(\"m\", \"arm\")\n"
                  // Another kind of object, no name, no such bone, no object.
                  "out += \"|\" + other.create(\"n\", \"arm\") + \"|\" + other.create(\"\", \"arm\") + \"|\" +"
                  " other.create(\"m\", \"nobody\") + \"|\" + other.create(\"x\", \"arm\")\n"
                  "other.getPosition(); out += \"|\" + other.getChildNum() + \"|\" + vec() + \"|\" + other.getChildName(0)\n"
                  "out += \"|\" + bone.attachRigidBody(\"\", 0, 0, 0) + \"|\" + bone.attachRigidBody(\"n\", 0, 0, 0) + \"|\" +"
                  " other.attachRigidBody(\"n\", 0, 0, 0)\n"
                  "function axes() {\n"
                  "  bone.getRight(); out = vec(); bone.getUp(); out += \"|\" + vec(); bone.getFront(); out += \"|\" + vec()\n"
                  "  bone.getRotate(); out += \"|\" + vec(); bone.getPosition(); out += \"|\" + vec()\n"
                  "}\n"
                  "function children() { out = bone.getChildNum() + \"|\" + bone.getChildName(0) + \"|\" + bone.getChildName(1) }\n"
                  "function reload() { m.loadModel(\"sample.mdl\") }\n"));
    CModelFrame* arm = named<Squirrel::SQBone>("bone")->bone();
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(arm->getName(), "arm");

    const float nan = std::nanf("");
    const struct {
        const char* name;
        Zelta::Matrix4x4 world;
        float expected[15];  // right, up, front, rotate (NaN: not checked), position
    } cases[] = {
        {"unrotated", Zelta::Matrix4x4::GetTranslation(5.0f, 6.0f, 7.0f),
         {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 5, 6, 7}},
        {"scaled and turned about y",
         Zelta::Matrix4x4::GetScaling(2.0f, 2.0f, 2.0f) * Zelta::Matrix4x4::GetRotationZXY(0.0f, 90.0f, 0.0f) *
             Zelta::Matrix4x4::GetTranslation(1.0f, 0.0f, 0.0f),
         {0, 0, -1, 0, 1, 0, 1, 0, 0, 0, 90, 0, 1, 0, 0}},
        // Front against right x up: the front answered is right x up.
        {"mirrored", Zelta::Matrix4x4::GetScaling(1.0f, 1.0f, -1.0f),
         {1, 0, 0, 0, 1, 0, 0, 0, 1, nan, nan, nan, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arm->worldMatrix = c.world;
        const std::vector<float> got = numbers(Call("axes"));
        ASSERT_EQ(got.size(), 15u);
        for (size_t i = 0; i < 15; ++i) {
            if (!std::isnan(c.expected[i])) {
                EXPECT_NEAR(got[i], c.expected[i], 1e-4f) << "value " << i;
            }
        }
    }

    // Frames hung on the bone are its children; its child bones are not.
    CFrame sword("sword");
    sword.setParent(arm);
    EXPECT_EQ("1|sword|", Call("children"));

    // The bone outlives its model, frozen where it was.
    arm->worldMatrix = Zelta::Matrix4x4::GetTranslation(3.0f, 2.0f, 1.0f);
    Call("reload");
    EXPECT_NE(named<Squirrel::SQModel>("m")->model()->findFrame("arm"), arm);
    EXPECT_EQ(arm->getRefCount(), 1);
    const std::vector<float> got = numbers(Call("axes"));
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(got[12], 3.0f);
    sword.setParent(nullptr);
}

}  // namespace
