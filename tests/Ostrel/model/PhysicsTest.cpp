// Rigid bodies and joints against a test-only physics world, the worlds kept
// by the application, and the physics-setting file of a model: import with
// scaling, export, damaged files and the no-world path of this build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <utility>

#include "AppFixture.h"
#include "FakePhysics.h"
#include "ModelFakes.h"
#include "app/FrameClock.h"
#include "model/Model.h"
#include "model/Physics.h"
#include "support/FileSizeLimit.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::CRigidBody;
using Ostrel::SPhysicsBodyRecord;
using Ostrel::SPhysicsJointRecord;
using PhysicsTest::FakeBody;
using PhysicsTest::FakeJoint;
using PhysicsTest::FakeWorld;
using Zelta::Vector3D;

// Looks for a log line equal to the whole text given, so a call logged with other arguments does
// not count as a match.
bool contains(const PhysicsTest::Log& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// Builds a record that every scale and shape test can share. The zeroed struct keeps the unused
// bytes 0, and the bone matrix becomes the identity. The numbers are exact in binary, so the tests
// can compare them with EXPECT_EQ. Names are copied with strcpy into 128-byte fields, so callers
// must pass at most 127 characters.
SPhysicsBodyRecord bodyRecord(const char* name, const char* bone, uint32_t shape, Vector3D size)
{
    SPhysicsBodyRecord r{};
    std::strcpy(r.name, name);
    std::strcpy(r.boneName, bone);
    r.boneMatrix[0] = r.boneMatrix[5] = r.boneMatrix[10] = r.boneMatrix[15] = 1.0f;
    r.mass = 2.0f;
    r.friction = 0.5f;
    r.restitution = 0.25f;
    r.linearDamping = 0.125f;
    r.angularDamping = 0.75f;
    r.gravity = 1;
    r.shapeType = shape;
    r.size[0] = size.x;
    r.size[1] = size.y;
    r.size[2] = size.z;
    return r;
}

// Builds a joint whose frames are identities, with frameA moved to (1, 1, 1) and frameB left at
// the origin. A unit offset makes scaling easy to read: after an import at scale (1, 3, 2) it is
// the scale itself. Fields not set here, such as erp, breakingThreshold and angularLower, stay 0.
SPhysicsJointRecord jointRecord(const char* name, const char* a, const char* b)
{
    SPhysicsJointRecord r{};
    std::strcpy(r.name, name);
    std::strcpy(r.bodyA, a);
    std::strcpy(r.bodyB, b);
    for (float* m : {r.frameA, r.frameB}) m[0] = m[5] = m[10] = m[15] = 1.0f;
    r.frameA[12] = 1.0f;
    r.frameA[13] = 1.0f;
    r.frameA[14] = 1.0f;
    r.linkFlag = 1;
    r.jointType = 1;
    for (int i = 0; i < 3; ++i) {
        r.parameters.linearLower[i] = -1.0f;
        r.parameters.linearUpper[i] = 1.0f;
        r.parameters.angularUpper[i] = 30.0f;
        r.parameters.angularSpring[i] = 1;
    }
    return r;
}

// Lays out a setting file in memory: an 8-byte magic with version, zeros up to byte 36, a 4-byte
// body count, the body records, a 4-byte joint count and the joint records. Records and counts are
// copied as they lie in memory, so the layout follows the structs of this build.
std::vector<uint8_t> settingFile(const std::vector<SPhysicsBodyRecord>& bodies,
                                 const std::vector<SPhysicsJointRecord>& joints)
{
    std::vector<uint8_t> out = {'P', 'H', 'Y', 'S', '1', '.', '0', '0'};
    out.resize(36, 0);
    // Appends raw bytes at the end, so the order of the put calls below is the order of the file.
    auto put = [&](const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + n);
    };
    const uint32_t n = static_cast<uint32_t>(bodies.size());
    put(&n, 4);
    for (const auto& r : bodies) put(&r, sizeof(r));
    const uint32_t m = static_cast<uint32_t>(joints.size());
    put(&m, 4);
    for (const auto& r : joints) put(&r, sizeof(r));
    return out;
}

class Physics : public OstrelTest::AppFixture {
protected:
    // Prepares world 1, a scratch directory and a model with two bones, "spine" and "arm". The
    // frame clock is global, so it is reset before it is set to 1000; otherwise a test would start
    // at whatever time the one before had reached.
    void SetUp() override
    {
        AppFixture::SetUp();
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        Ostrel::frameClock().advanceTo(1000);
        world = new FakeWorld(log);
        // The application takes its engine world from this pointer while createPhysicsWorld runs.
        // It is cleared right after, so an id created later gets no engine world unless a test
        // sets the pointer again.
        core.physicsWorld = world;
        ASSERT_EQ(app->createPhysicsWorld(1), 0);
        core.physicsWorld = nullptr;
        dir = std::filesystem::temp_directory_path() / ("ostrel-physics-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        model = new Ostrel::CModel(&graphics, &files);
        for (const char* name : {"spine", "arm"}) model->bones.push_back(new Ostrel::CModelFrame(name, nullptr));
        // A different factor on each axis makes a value scaled by the wrong axis show up in the
        // expected numbers.
        const Vector3D scale(1.0f, 3.0f, 2.0f);
        model->scale.setAction(scale, scale, 0, 0);
    }
    // The order matters: the model and then the application must give back their references before
    // the count is read. The fixture's own reference keeps the world alive until then, so the
    // count left is 1. A test that forgets to release a body or joint it made can fail here.
    void TearDown() override
    {
        model->release();
        std::filesystem::remove_all(dir);
        AppFixture::TearDown();
        // Everything the framework held is given back.
        EXPECT_EQ(world->refs, 1);
        world->Release();
        Ostrel::frameClock() = Ostrel::CFrameClock{};
    }
    // Advances the clock by one unit, so a move over 30 units takes 30 calls.
    static void nextFrame() { Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 1); }
    // The stream is a temporary, closed at the end of its statement, so the bytes are on disk
    // before the path is returned.
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // Answers null both for a name the model does not hold and for an entry without an engine
    // body. A test that needs to tell them apart must also look at physicsObjects.
    FakeBody* engineBody(const std::string& name)
    {
        auto it = model->physicsObjects.find(name);
        return it == model->physicsObjects.end() ? nullptr : static_cast<FakeBody*>(it->second.second->body);
    }

    PhysicsTest::Log log;
    FakeWorld* world = nullptr;
    std::filesystem::path dir;
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::CModel* model = nullptr;
};

// Ids 1 and 3 share the one test world, so a single stepPhysicsWorlds call logs two steps, each of
// 1/60 s, printed as 0.016667. The refused second creation of id 1 must not keep a reference, or
// the count in TearDown would be off.
TEST_F(Physics, WorldsAreKeptByIdAndSteppedInOrder)
{
    EXPECT_TRUE(contains(log, "SetWorldParameter 0.800000"));
    core.physicsWorld = world;
    EXPECT_EQ(app->createPhysicsWorld(1), -1) << "an id is taken once";
    EXPECT_EQ(app->createPhysicsWorld(3), 0);
    core.physicsWorld = nullptr;
    log.clear();
    app->stepPhysicsWorlds();
    EXPECT_EQ(log, (PhysicsTest::Log{"Step 0.016667", "Step 0.016667"}));
    EXPECT_EQ(app->deletePhysicsWorld(3), 0);
    EXPECT_EQ(app->deletePhysicsWorld(3), -1);
    // The engine of this build gives no world: the id stays empty.
    EXPECT_EQ(app->createPhysicsWorld(4), 0);
    // The creation above answered 0 although no world came of it, so the result alone does not
    // tell whether the id has a world.
    EXPECT_EQ(app->getPhysicsWorld(4), nullptr);
}

// Each creator is tried with world id 9, which does not exist, then with world 1, then with 9
// again. The size column is what shapeSize must hold: a plane keeps its normal there, a sphere its
// radius in x, a cylinder or capsule its radius in x and height in y, with the rest 0.
TEST_F(Physics, CreatorsBuildTheirShapeOrFailWithoutAWorld)
{
    const Vector3D at(1, 2, 3);
    struct Case {
        const char* what;
        std::function<int(CRigidBody&, int)> create;
        std::string call;
        int shape;
        Vector3D size;
    } cases[] = {
        {"plane", [&](CRigidBody& b, int w) { return b.createPlane(at, Vector3D(0, 1, 0), w); },
         "Create plane (1 2 3) (0 1 0)", CRigidBody::kPlane, Vector3D(0, 1, 0)},
        {"sphere", [&](CRigidBody& b, int w) { return b.createSphere(at, w, 2.0f, 0.5f); },
         "Create sphere (1 2 3) 0.500000", CRigidBody::kSphere, Vector3D(0.5f, 0, 0)},
        {"box", [&](CRigidBody& b, int w) { return b.createBox(at, w, 2.0f, Vector3D(1, 2, 4)); },
         "Create box (1 2 3) (1 2 4)", CRigidBody::kBox, Vector3D(1, 2, 4)},
        {"cylinder", [&](CRigidBody& b, int w) { return b.createCylinder(at, w, 2.0f, 0.5f, 3.0f); },
         "Create cylinder (1 2 3) 0.500000 3.000000", CRigidBody::kCylinder, Vector3D(0.5f, 3, 0)},
        {"capsule", [&](CRigidBody& b, int w) { return b.createCapsule(at, w, 2.0f, 0.5f, 3.0f); },
         "Create capsule (1 2 3) 0.500000 3.000000", CRigidBody::kCapsule, Vector3D(0.5f, 3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* body = new CRigidBody("b");
        EXPECT_EQ(c.create(*body, 9), -1);
        EXPECT_EQ(body->body, nullptr);
        // Cleared here so that the comparison below proves creation makes exactly one logged call.
        log.clear();
        ASSERT_EQ(c.create(*body, 1), 0);
        EXPECT_EQ(log, PhysicsTest::Log{c.call});
        ASSERT_NE(body->body, nullptr);
        // The user object is the way back from an engine body to its rigid body, which ray and
        // sweep hits rely on to find a name.
        EXPECT_EQ(body->body->GetUserObject(), body);
        EXPECT_EQ(body->shapeType, c.shape);
        EXPECT_EQ(Vector3D(body->shapeSize[0], body->shapeSize[1], body->shapeSize[2]), c.size);
        EXPECT_EQ(body->getPosition(), at);
        // A later failure keeps the body made before.
        EXPECT_EQ(c.create(*body, 9), -1);
        EXPECT_NE(body->body, nullptr);
        body->release();
    }
}

// The world may still hold an engine body after the rigid body lets go of
// it (a joint, a pending contact): a ray hit on it must not lead back to a
// rigid body that is gone or no longer owns it.
TEST_F(Physics, AnEngineBodyLetGoNoLongerPointsAtItsRigidBody)
{
    const Vector3D at(0, 0, 0);
    SPhysicsBodyRecord box = bodyRecord("b", "spine", CRigidBody::kBox, Vector3D(1, 1, 1));
    // letGo takes the pointer by reference so that the "released" case can set it to null. The
    // checks after it then know there is no rigid body left to look at.
    struct Case {
        const char* what;
        std::function<void(CRigidBody*&)> letGo;
    } cases[] = {
        {"released", [](CRigidBody*& b) { std::exchange(b, nullptr)->release(); }},
        {"replaced by a plane", [&](CRigidBody*& b) { b->createPlane(at, Vector3D(0, 1, 0), 1); }},
        {"replaced by a sphere", [&](CRigidBody*& b) { b->createSphere(at, 1, 1.0f, 1.0f); }},
        {"replaced by a box", [&](CRigidBody*& b) { b->createBox(at, 1, 1.0f, Vector3D(1, 1, 1)); }},
        {"replaced by a capsule", [&](CRigidBody*& b) { b->createCapsule(at, 1, 1.0f, 1.0f, 2.0f); }},
        {"replaced from a setting", [&](CRigidBody*& b) { b->createFromSetting(Vector3D(1, 1, 1), box, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* body = new CRigidBody("b");
        // Starts as a cylinder, a shape none of the replacing cases uses.
        ASSERT_EQ(body->createCylinder(at, 1, 1.0f, 1.0f, 2.0f), 0);
        Zelta::IRigidBody* held = body->body;
        // This extra reference keeps the old engine body alive once its owner lets go. Without it,
        // reading the user object below could touch freed memory.
        held->AddRef();
        c.letGo(body);
        EXPECT_EQ(held->GetUserObject(), nullptr);
        if (body) {
            // Because the old body is still held, the new one cannot have been given the same
            // address, so different pointers really mean a replacement.
            ASSERT_NE(body->body, held);
            EXPECT_EQ(body->body->GetUserObject(), body) << "the new engine body points at its owner";
            body->release();
        }
        held->Release();
    }
}

// World 9 does not exist, so the creation fails and the body has no engine body. Moves and
// rotations with duration 0 still set the tweens, and the getters read those. A velocity has no
// tween to come from here and reads as zero.
TEST_F(Physics, WithoutAWorldQueriesAnswerFromTheTweens)
{
    auto* body = new CRigidBody("b");
    EXPECT_EQ(body->createSphere(Vector3D(1, 1, 1), 9, 1.0f, 1.0f), -1);
    body->move(Vector3D(4, 5, 6), 0, 0);
    body->rotate(Vector3D(0, 90, 0), 0, 0);
    EXPECT_EQ(body->getPosition(), Vector3D(4, 5, 6));
    EXPECT_EQ(body->getRotate(), Vector3D(0, 90, 0));
    EXPECT_EQ(body->getLinearVelocity(), Vector3D(0, 0, 0));
    EXPECT_EQ(body->update(), 0);
    // Without an engine body the attach must leave the joint map untouched, rather than store an
    // entry with no engine joint behind it.
    body->attachWithBallJoint("j", body, Vector3D(0, 0, 0), 0);
    EXPECT_TRUE(body->joints.empty());
    body->release();
}

// A move with duration 0 goes straight to SetPosition and leaves nothing pending. A longer one
// sets pending, and update then pushes a SetTransform each frame until the tween ends.
TEST_F(Physics, MovesPlaceAtOnceOrPushTheTransformEachFrame)
{
    auto* body = new CRigidBody("b");
    ASSERT_EQ(body->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
    log.clear();
    body->move(Vector3D(3, 0, 0), 0, 0);
    EXPECT_EQ(log, PhysicsTest::Log{"sphere SetPosition (3 0 0)"});
    EXPECT_EQ(body->pending, 0);

    body->move(Vector3D(3, 30, 0), 30, 0);
    EXPECT_EQ(body->pending, 1);
    log.clear();
    // The log is not cleared between frames, so entry i counts the pushes of the first i + 1
    // frames: entry 0 must be 1 and entry 29 must be 30. Equal entries 35 and 39 show that pushing
    // has stopped.
    std::vector<size_t> pushes;
    for (int i = 0; i < 40; ++i) {
        nextFrame();
        body->update();
        pushes.push_back(log.size());
    }
    // Every running frame pushes, none after the end.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(pushes[i], static_cast<size_t>(i + 1)) << "frame " << i;
    EXPECT_EQ(pushes[35], pushes[39]);
    // The last push carries the exact target, so the body does not stop one step short of it.
    EXPECT_EQ(log.back(), "sphere SetTransform (3 30 0)");
    EXPECT_EQ(body->pending, 0);
    // Once still, the position is the body's own.
    static_cast<FakeBody*>(body->body)->position = Vector3D(7, 7, 7);
    EXPECT_EQ(body->getPosition(), Vector3D(7, 7, 7));
    body->release();
}

// Joints are kept by name in the body that attaches them, here a. Attaching again under the same
// name takes the old joint away first, and only then asks the world for a new one.
TEST_F(Physics, JointsAreReplacedByNameAndDetachedWhenTheyGo)
{
    auto* a = new CRigidBody("a");
    auto* b = new CRigidBody("b");
    ASSERT_EQ(a->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
    ASSERT_EQ(b->createBox(Vector3D(0, 0, 0), 1, 1.0f, Vector3D(1, 1, 1)), 0);
    log.clear();
    a->attachWithBallJoint("j", b, Vector3D(0, 1, 0), 2);
    EXPECT_EQ(log, (PhysicsTest::Log{"CreateJoint", "SetupBall (0 1 0) 2"}));
    Ostrel::CJoint* found = a->findJoint("j");
    ASSERT_NE(found, nullptr);
    // One reference belongs to the joint map of a, the other to the caller of findJoint, who must
    // release it as done below.
    EXPECT_EQ(found->getRefCount(), 2);
    EXPECT_EQ(found->jointType, 0);
    found->release();

    log.clear();
    // Same name, other kind of joint. The log must show the old joint detached and released before
    // CreateJoint, and jointType goes from 0 (ball) to 1 (six degrees of freedom).
    a->attachWith6DOFJoint("j", b, Vector3D(1, 2, 3), Vector3D(0, 0, 0), 1);
    EXPECT_EQ(log, (PhysicsTest::Log{"Detach", "joint released", "CreateJoint",
                                      "SetupSixDofFromTransform (1 2 3) 1"}));
    EXPECT_EQ(a->joints.at("j")->jointType, 1);

    // A world that makes no joint: the name is gone, nothing takes its place.
    world->refuseJoints = true;
    a->attachWithBallJoint("j", b, Vector3D(0, 0, 0), 0);
    EXPECT_EQ(a->findJoint("j"), nullptr);
    world->refuseJoints = false;

    a->attachWithBallJoint("k", b, Vector3D(0, 0, 0), 0);
    log.clear();
    // The joint must be detached before anything else is let go, since it ties the engine body of
    // a to that of b. That is why the first log line is checked, while b is still alive.
    a->release();
    EXPECT_EQ(log.front(), "Detach");
    b->release();
}

// Five bodies and two joints go in. "lost" hangs on "tail", which the model does not have, the
// second "head" repeats a name, and "odd" has shape type 7, which no creator handles. That leaves
// three entries: "head", "hand" and "odd".
TEST_F(Physics, SettingImportScalesBodiesAndJointsAndExportsBack)
{
    const auto path = file("rig.phys",
                           settingFile({bodyRecord("head", "spine", CRigidBody::kSphere, Vector3D(2, 0, 0)),
                                        bodyRecord("hand", "arm", CRigidBody::kBox, Vector3D(1, 1, 1)),
                                        bodyRecord("lost", "tail", CRigidBody::kSphere, Vector3D(1, 0, 0)),
                                        bodyRecord("head", "arm", CRigidBody::kBox, Vector3D(9, 9, 9)),
                                        bodyRecord("odd", "arm", 7, Vector3D(1, 1, 1))},
                                       {jointRecord("neck", "head", "hand"), jointRecord("gone", "head", "lost")}));
    log.clear();
    ASSERT_EQ(model->importPhysicsSetting(path.c_str(), "rig", 1), 0);

    // The bone named by no frame is skipped, a repeated name keeps the first.
    EXPECT_EQ(model->physicsObjects.size(), 3u);
    EXPECT_TRUE(contains(log, "Create sphere (0 0 0) 6.000000")) << "radius 2 by the largest scale, 3";
    // A box scales axis by axis, (1, 1, 1) becoming (1, 3, 2), while a sphere has a single radius
    // and takes the largest factor.
    EXPECT_TRUE(contains(log, "Create box (0 0 0) (1 3 2)"));
    EXPECT_TRUE(contains(log, "box released")) << "the second 'head' is dropped";
    FakeBody* head = engineBody("head");
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->friction, 0.5f);
    EXPECT_EQ(head->restitution, 0.25f);
    EXPECT_EQ(head->gravity, 1);
    EXPECT_EQ(head->linearDamping, 0.125f);
    EXPECT_EQ(head->angularDamping, 0.75f);
    EXPECT_EQ(head->collision, 1);
    // The entry itself stays in the model, as the next line shows, so code that walks
    // physicsObjects must expect a null engine body.
    EXPECT_EQ(engineBody("odd"), nullptr) << "an unknown shape makes no engine body";
    EXPECT_EQ(model->physicsObjects.at("odd").second->groupName, "rig");

    // The joint's frames and linear limits follow the model scale (1, 3, 2).
    EXPECT_TRUE(contains(log, "SetupSixDofFromFrames (1 3 2) (0 0 0) 1"));
    EXPECT_TRUE(contains(log, "LinearUpper(1 3 2)"));
    EXPECT_TRUE(contains(log, "LinearLower(-1 -3 -2)"));
    EXPECT_TRUE(contains(log, "AngularUpper(30 30 30)"));
    // The joint "neck" is stored in its first body, "head". "gone" names "lost", which was
    // skipped, so it must not appear beside it.
    CRigidBody* headBody = model->physicsObjects.at("head").second;
    ASSERT_EQ(headBody->joints.size(), 1u) << "the joint naming a skipped body is skipped";

    // Exporting divides the scale back out.
    SPhysicsBodyRecord body{};
    // The sphere was built with radius 6, and 6 divided by the largest factor 3 gives back the 2
    // of the file.
    ASSERT_EQ(headBody->exportSetting(*model->findFrame("spine"), model->scale.now, body), 0);
    EXPECT_STREQ(body.name, "head");
    EXPECT_STREQ(body.boneName, "spine");
    EXPECT_EQ(body.size[0], 2.0f);
    EXPECT_EQ(body.mass, 2.0f);
    // The imported record left bodyFlags at 0, so this value is made by the export and not carried
    // over from the file.
    EXPECT_EQ(body.bodyFlags, 5);
    SPhysicsJointRecord joint{};
    ASSERT_EQ(headBody->joints.at("neck")->exportSetting(model->scale.now, joint), 0);
    const SPhysicsJointRecord expected = jointRecord("neck", "head", "hand");
    EXPECT_STREQ(joint.bodyB, "hand");
    // A byte comparison works because 1 times 1, 3 or 2 and divided again by the same factor is
    // exactly 1. It would also tell -0 from 0, which EXPECT_EQ on floats would not.
    EXPECT_EQ(std::memcmp(joint.frameA, expected.frameA, sizeof(joint.frameA)), 0);
    EXPECT_EQ(std::memcmp(&joint.parameters, &expected.parameters, sizeof(joint.parameters)), 0);
    // The imported record held 0 for both fields, so these numbers do not come from the file.
    EXPECT_EQ(joint.erp, 0.25f);
    EXPECT_EQ(joint.breakingThreshold, 7.0f);

    // Erasing goes by the group name given at import, not by body name: "other" matches nothing,
    // while "rig" takes out the three entries together.
    model->erasePhysicsObject("other");
    EXPECT_EQ(model->physicsObjects.size(), 3u);
    model->erasePhysicsObject("rig");
    EXPECT_TRUE(model->physicsObjects.empty());
}

// Each name field of an exported record against the name meant for it.
void expectWholeOrNone(std::initializer_list<std::pair<const char (*)[128], std::string>> fields, bool whole)
{
    // The fields come as pointers to whole arrays, so sizeof(*field) is the full 128 bytes. A
    // refused export may leave a field empty or with its complete name, but the name must be
    // shorter than 128 to leave room for the terminator.
    for (const auto& [field, name] : fields) {
        const std::string written = Ostrel::recordName(*field);
        if (whole) {
            EXPECT_EQ(written, name);
        } else {
            EXPECT_TRUE(written.empty() || (written == name && name.size() < sizeof(*field)))
                << "a cut or unterminated name of " << written.size() << " bytes";
        }
    }
}

TEST_F(Physics, ExportRefusesANameItsFieldCannotHoldWhole)
{
    // 127 characters and the terminator just fill a 128-byte field; with 128 characters there is
    // no room left for the terminator.
    const std::string fits(127, 'f'), tooLong(128, 'l');
    auto* bone = new Ostrel::CModelFrame(fits, nullptr);
    auto* longBone = new Ostrel::CModelFrame(tooLong, nullptr);
    const Vector3D one(1, 1, 1);
    struct Case {
        const char* what;
        std::string body;
        const Ostrel::CModelFrame* bone;
        int result;
    } bodies[] = {
        {"both fit", fits, bone, 0},
        {"body name too long", tooLong, bone, -1},
        {"bone name too long", fits, longBone, -1},
    };
    for (const Case& c : bodies) {
        SCOPED_TRACE(c.what);
        CRigidBody body(c.body);
        SPhysicsBodyRecord record;
        // Filling the record with 'x' exposes a name field left unwritten: it would read as 128
        // characters and match no expected name. So a refused body export has to leave its name
        // fields empty or properly written.
        std::memset(&record, 'x', sizeof(record));
        EXPECT_EQ(body.exportSetting(*c.bone, one, record), c.result);
        // Never a cut or unterminated name: each field holds its whole name or none.
        expectWholeOrNone({{&record.name, c.body}, {&record.boneName, c.bone->getName()}}, c.result == 0);
    }
    bone->release();
    longBone->release();

    const struct {
        const char* what;
        std::string joint, a, b;
        int result;
    } joints[] = {
        {"all fit", fits, "a", fits, 0},
        {"joint name too long", tooLong, "a", "b", -1},
        {"first body's name too long", "j", tooLong, "b", -1},
        {"second body's name too long", "j", "a", tooLong, -1},
    };
    for (const auto& c : joints) {
        SCOPED_TRACE(c.what);
        auto* a = new CRigidBody(c.a);
        auto* b = new CRigidBody(c.b);
        ASSERT_EQ(a->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
        ASSERT_EQ(b->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
        a->attachWithBallJoint(c.joint, b, Vector3D(0, 0, 0), 0);
        SPhysicsJointRecord record;
        std::memset(&record, 'x', sizeof(record));
        // Unlike the body records above, the joint's name fields start out empty, so a refused
        // export may leave them untouched. The 'x' bytes behind still catch a name written without
        // its terminator.
        record.name[0] = record.bodyA[0] = record.bodyB[0] = '\0';
        // The joint map takes a name of 128 characters without trouble; the limit comes from the
        // record, so it is the export that refuses.
        EXPECT_EQ(a->joints.at(c.joint)->exportSetting(one, record), c.result);
        expectWholeOrNone({{&record.name, c.joint}, {&record.bodyA, c.a}, {&record.bodyB, c.b}}, c.result == 0);
        a->release();
        b->release();
    }
}

// A model scaled to nothing along an axis has no size along it to divide
// back out: the export writes 0 there and finite numbers everywhere.
TEST_F(Physics, ExportAtAZeroScaleWritesZeroAlongThatAxis)
{
    // With an x factor of 0, plain division would give infinity, or NaN for 0 / 0. The expected
    // results are 0 along x, with y divided by 3 and z by 2.
    const Vector3D flat(0, 3, 2);
    auto* bone = new Ostrel::CModelFrame("spine", nullptr);
    bone->physicsMatrix = Zelta::Matrix4x4::MatrixIdentity();
    bone->physicsMatrix.SetPosition(Vector3D(4, 6, 8));
    const struct {
        const char* what;
        std::function<int(CRigidBody&)> create;
        Vector3D size;  // exported
    } cases[] = {
        {"box", [](CRigidBody& b) { return b.createBox(Vector3D(0, 0, 0), 1, 1.0f, Vector3D(5, 6, 8)); },
         Vector3D(0, 2, 4)},
        {"cylinder", [](CRigidBody& b) { return b.createCylinder(Vector3D(0, 0, 0), 1, 1.0f, 4.0f, 6.0f); },
         Vector3D(2, 2, 0)},
        {"sphere", [](CRigidBody& b) { return b.createSphere(Vector3D(0, 0, 0), 1, 1.0f, 6.0f); },
         Vector3D(2, 0, 0)},
    };
    // The box (5, 6, 8) comes out as (0, 2, 4). The cylinder's radius 4 is divided by the z factor
    // 2 and not by the x factor 0, giving 2, and its height 6 by the y factor 3, also 2. The
    // sphere's radius 6 is divided by the largest factor, 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CRigidBody body("b");
        ASSERT_EQ(c.create(body), 0);
        SPhysicsBodyRecord record{};
        ASSERT_EQ(body.exportSetting(*bone, flat, record), 0);
        EXPECT_EQ(Vector3D(record.size[0], record.size[1], record.size[2]), c.size);
        // Checks the whole matrix, since the axes are as exposed to a zero factor as the position
        // (4, 6, 8), which must become (0, 2, 4).
        for (float v : record.boneMatrix) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(Vector3D(record.boneMatrix[12], record.boneMatrix[13], record.boneMatrix[14]), Vector3D(0, 2, 4));
    }
    bone->release();

    auto* a = new CRigidBody("a");
    auto* b = new CRigidBody("b");
    ASSERT_EQ(a->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
    ASSERT_EQ(b->createSphere(Vector3D(0, 0, 0), 1, 1.0f, 1.0f), 0);
    // The joint is attached at scale 1, so its frame offset stays (1, 1, 1) and its limits -1 and
    // 1. The export at the flat scale then turns the offset into (0, 1/3, 1/2).
    a->attachJointFromSetting(b, Vector3D(1, 1, 1), jointRecord("j", "a", "b"));
    SPhysicsJointRecord joint{};
    ASSERT_EQ(a->joints.at("j")->exportSetting(flat, joint), 0);
    EXPECT_EQ(Vector3D(joint.frameA[12], joint.frameA[13], joint.frameA[14]), Vector3D(0, 1 / 3.0f, 0.5f));
    EXPECT_EQ(joint.parameters.linearLower[0], 0.0f);
    EXPECT_EQ(joint.parameters.linearUpper[0], 0.0f);
    EXPECT_EQ(joint.parameters.linearUpper[2], 0.5f);
    a->release();
    b->release();
}

// A file with the right magic but cut short or miscounted answers 0, just like a good one, so a
// caller learns from physicsObjects whether anything was built. A wrong magic gives -2 and a file
// that cannot be opened -3.
TEST_F(Physics, DamagedOrForeignSettingFilesBuildNothing)
{
    const std::vector<uint8_t> good =
        settingFile({bodyRecord("head", "spine", CRigidBody::kSphere, Vector3D(1, 0, 0))}, {});
    auto withCount = [&](uint32_t count) {
        std::vector<uint8_t> bytes = good;
        // Byte 36 is where the body count sits, right after the header. A count of 2 promises a
        // record more than the file holds; the largest count would overflow 32 bits when
        // multiplied by the record size.
        std::memcpy(bytes.data() + 36, &count, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int result;
    } cases[] = {
        {"empty file", {}, 0},
        {"three bytes of the magic", {'P', 'H', 'Y'}, 0},
        {"magic only", {'P', 'H', 'Y', 'S'}, 0},
        {"wrong magic", {'P', 'H', 'Y', 'Z', 0, 0, 0, 0}, -2},
        {"body count beyond the file", withCount(2), 0},
        {"huge body count", withCount(0xFFFFFFFFu), 0},
        {"joint count missing", std::vector<uint8_t>(good.begin(), good.end() - 4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(model->importPhysicsSetting(file("bad.phys", c.bytes).c_str(), nullptr, 1), c.result);
        // In several cases the first body record is complete, yet nothing may be kept from it. The
        // model is shared by the cases, so a leftover from one would fail the next as well.
        EXPECT_TRUE(model->physicsObjects.empty());
    }
    EXPECT_EQ(model->importPhysicsSetting((dir / "missing.phys").string().c_str(), nullptr, 1), -3);

    // A name that fills its field is read to the end of the field.
    SPhysicsBodyRecord full = bodyRecord("", "spine", CRigidBody::kSphere, Vector3D(1, 0, 0));
    // Fills the field to its last byte with no terminator, so a reader that trusted one would run
    // on into the fields behind it.
    std::memset(full.name, 'n', sizeof(full.name));
    ASSERT_EQ(model->importPhysicsSetting(file("full.phys", settingFile({full}, {})).c_str(), nullptr, 1), 0);
    ASSERT_EQ(model->physicsObjects.size(), 1u);
    EXPECT_EQ(model->physicsObjects.begin()->first, std::string(128, 'n'));
}

// A missing world does not fail the import. The bodies still enter the model under their names,
// without engine bodies, and the joint "neck" is dropped because there is nothing to connect. The
// empty log shows that world 1 is not used in place of 9.
TEST_F(Physics, WithoutAWorldImportMakesBodiesWithoutEngineBodies)
{
    const auto path = file("rig.phys",
                           settingFile({bodyRecord("head", "spine", CRigidBody::kSphere, Vector3D(2, 0, 0)),
                                        bodyRecord("hand", "arm", CRigidBody::kBox, Vector3D(1, 1, 1))},
                                       {jointRecord("neck", "head", "hand")}));
    log.clear();
    EXPECT_EQ(model->importPhysicsSetting(path.c_str(), nullptr, 9), 0);
    EXPECT_TRUE(log.empty());
    ASSERT_EQ(model->physicsObjects.size(), 2u);
    for (auto& [name, entry] : model->physicsObjects) {
        EXPECT_EQ(entry.second->body, nullptr);
        EXPECT_TRUE(entry.second->joints.empty());
    }
}

TEST_F(Physics, ExportWritesTheHeaderOfAnEmptySetting)
{
    const std::string path = (dir / "out.phys").string();
    // A null bone name, a null path and an unknown bone are refused before the file is opened,
    // which is why no file may exist afterwards.
    EXPECT_EQ(model->exportPhysicsSetting(nullptr, path.c_str()), -1);
    EXPECT_EQ(model->exportPhysicsSetting("spine", nullptr), -1);
    EXPECT_EQ(model->exportPhysicsSetting("tail", path.c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(model->exportPhysicsSetting("spine", (dir / "no" / "such" / "x.phys").string().c_str()), -3);
    // A disk that refuses the writes fails the export and keeps the old file.
    std::ofstream(path, std::ios::binary) << "old";
    {
        // 16 bytes are fewer than the 44 of even an empty setting, so the export must run into the
        // limit. The block ends the limit before the successful export below.
        ZeltaTest::FileSizeLimit full(16);
        EXPECT_EQ(model->exportPhysicsSetting("spine", path.c_str()), -1);
    }
    // The old content can survive only if the export does not truncate the target before its
    // writes have succeeded.
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "old");
    ASSERT_EQ(model->exportPhysicsSetting("spine", path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // No physics objects were imported, so both counts are 0: 36 header bytes and two 4-byte
    // counts make 44.
    EXPECT_EQ(bytes, settingFile({}, {}));
    EXPECT_EQ(bytes.size(), 44u);
}

} // namespace
