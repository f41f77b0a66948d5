// The scene's script classes run from scripts in the game program over
// recording renderer objects, frame by frame as the task runs them: camera
// views, paths and shakes, the camera's save block, null nodes and their
// links, point lights, and the scene object's tweens and light hand-over.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <unistd.h>
#include <cstdio>
#include <memory>

#include "AppFixture.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "SQFile.h"
#include "SceneFakes.h"
#include "ScriptCase.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "app/SystemState.h"
#include "scene/Line.h"
#include "scene/PointLight.h"
#include "scene/SQCamera.h"
#include "scene/SQNull3D.h"
#include "scene/SQScene.h"
#include "scene/Scene.h"
#include "../particle/SmokeSurface.h"

namespace {

using namespace Ostrel;
using OstrelTest::FakeCamera;
using OstrelTest::PlainTask;
using OstrelTest::ScriptCase;
using Zelta::Vector3D;

const std::array<ScriptClassRegistration, 6> kClasses = {{
    {"SQLine", &Squirrel::SQLine::registerClass},
    {"SQCamera", &Squirrel::SQCamera::registerClass},
    {"SQFile", &Squirrel::SQFile::registerClass},
    {"SQScene", &Squirrel::SQScene::registerClass},
    {"SQPointLight", &Squirrel::SQPointLight::registerClass},
    {"SQNull3D", &Squirrel::SQNull3D::registerClass},
}};

class SceneScripts : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        frameClock().advanceTo(1000);
        frameClock().advanceTo(1020);
        task = pushNew(new PlainTask("scene"));
        ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
        host->restart();
    }
    void TearDown() override
    {
        host.reset();
        AppFixture::TearDown();
        CScene::defaultPipelineSwitch = 0;
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // A main script that stops at each Suspend(): Start runs it to the
    // first, Step to the next; ::out is what the last stage wrote.
    void Start(const std::string& source)
    {
        files.files["media/script/main.nut"] = "::out <- \"\"\n" + source + "\nSuspend()\n";
        host->restart();
        host->setMainScriptPath("media/script/main.nut");
        ASSERT_EQ(host->run(), 2) << Ostrel::scriptErrorText;
    }
    std::string Step()
    {
        host->run();
        const SQChar* out = SquirrelContext::GetRootTable().GetSlotValue("out").ToString();
        return out ? out : "";
    }
    // Frames of the task as the application runs them, 20 ms apart:
    // transforms, render lists (prepare-draw), then the objects' updates.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            frameClock().advanceTo(frameClock().stamp + 20);
            task->updateTransform();
            task->buildRenderLists();
            task->updateObjects();
        }
    }
    template <class T>
    T* object(const char* name)
    {
        return dynamic_cast<T*>(task->findObject(name));
    }
    FakeCamera* engineCamera(const char* name)
    {
        auto* camera = object<Squirrel::SQCamera>(name);
        return camera ? static_cast<FakeCamera*>(camera->engineCamera()) : nullptr;
    }
    void expectNear(const Vector3D& a, const Vector3D& b, float tolerance = 1e-3f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }

    OstrelTest::SceneGraphics graphics;
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    PlainTask* task = nullptr;
};

const char* const kVector = "out = SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3 + \",\" + SQMATH_RET_4\n";

TEST_F(SceneScripts, CameraMethodsFromScripts)
{
    const ScriptCase cases[] = {
        {"a new camera has no projection yet", "local c = SQCamera(\"c\"); out = c.getFov() + \",\" + c.isMoving()",
         "0,0"},
        {"the rebuild turns the free camera's look-at forward",
         "local c = SQCamera(\"c\"); c.create(45.0, 1.5, 1.0, 1000.0); c.lookAt(5.0, 5.0, 5.0); c.getLookAt()\n",
         "0,0,1,0"},
        {"screen size at a distance", "local c = SQCamera(\"c\"); c.create(90.0, 2.0, 1.0, 100.0);"
                                      " c.calcScreenSize(10.0)\n",
         "40,20,0,0"},
        {"a float parameter needs a float", "local c = SQCamera(\"c\"); c.create(45, 1.0, 1.0, 10.0)",
         "error: Incorrect function argument"},
        {"the name comes first", "local c = SQCamera(3)", "error: Incorrect function argument"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        if (script.find("SQMATH") == std::string::npos && script.back() == '\n') script += kVector;
        EXPECT_EQ(c.expected, Run(script));
    }
}

TEST_F(SceneScripts, CameraMovesAlongItsOwnAxesAndFollowsTweensOverFrames)
{
    Start("::c <- SQCamera(\"cam\"); c.create(60.0, 1.0, 1.0, 1000.0)\n"
          "c.rotate(0.0, 90.0, 0.0, 0, 0)\n"  // forward now runs along +x
          "c.moveDelta(0.0, 0.0, 10.0)\n"     // half a step at once
          "Suspend()\n"
          "c.moveDelta(0.0, 0.0, 0.0)\n"
          "::d <- SQCamera(\"cam2\"); d.create(60.0, 1.0, 1.0, 1000.0); d.move3D(0.0, 0.0, 200.0, 100, 0)\n"
          "Suspend()\n"
          "out = d.getMoveTimer() + \",\" + d.isMoving()\n"
          "Suspend()\n"
          "out = \"\" + d.isMoving()\n"
          "d.setFixedLookAt(1); d.lookAt(0.0, 50.0, 0.0); d.moveDelta(1.0, 1.0, 1.0)\n"
          "Suspend()");
    auto* camera = object<Squirrel::SQCamera>("cam");
    ASSERT_NE(camera, nullptr);
    expectNear(camera->moveAction().now, Vector3D(5, 0, 0));
    Frames(1);  // prepare-draw and update: one whole delta
    expectNear(camera->moveAction().now, Vector3D(15, 0, 0));
    FakeCamera* engine = engineCamera("cam");
    expectNear(engine->look[1] - engine->look[0], Vector3D(1, 0, 0));

    Step();
    Frames(2);
    EXPECT_EQ("40,1", Step());
    Frames(4);
    EXPECT_EQ("0", Step());
    expectNear(engineCamera("cam2")->look[0], Vector3D(0, 0, 200));
    // A fixed look-at point stays; the delta no longer moves the camera.
    Frames(2);
    expectNear(engineCamera("cam2")->look[1], Vector3D(0, 50, 0));
    expectNear(engineCamera("cam2")->look[0], Vector3D(0, 0, 200));
}

TEST_F(SceneScripts, CameraPathsAndShakesRunOverSimulatedFrames)
{
    Start("::c <- SQCamera(\"cam\"); c.create(60.0, 1.0, 1.0, 1000.0)\n"
          "c.setBezier3D(0.0, 0.0, 0.0); c.setBezier3D(0.0, 100.0, 0.0); c.setBezier3D(100.0, 100.0, 0.0);"
          " c.setBezier3D(100.0, 0.0, 0.0)\n"
          "c.beginBezier(100, 0)\n"
          "Suspend()\n"
          "out = \"\" + c.isMoving()\n"
          "Suspend()\n"
          "out = \"\" + c.isMoving()\n"
          // move3D cancels a running path.
          "c.setBezier3D(0.0, 0.0, 0.0); c.setBezier3D(1.0, 1.0, 1.0); c.setBezier3D(2.0, 2.0, 2.0);"
          " c.setBezier3D(3.0, 3.0, 3.0); c.beginBezier(100, 0); c.move3D(0.0, 0.0, -50.0, 0, 0)\n"
          "Suspend()\n"
          // A shake offsets the eye while it runs, and is released once over.
          "SQMATH_V3_1_X = 8.0; SQMATH_V3_1_Y = 0.0; SQMATH_V3_1_Z = 0.0\n"
          "SQMATH_V3_2_X = 0.0; SQMATH_V3_2_Y = 0.0; SQMATH_V3_2_Z = 0.0\n"
          "c.shake(40, 0, 200, 0, 0)\n"
          "Suspend()\n"
          "out = \"\" + (c.getShakeTimer() > 0 ? 1 : 0)\n"
          "Suspend()\n"
          "out = \"\" + c.getShakeTimer()");
    Frames(2);
    EXPECT_EQ("1", Step());
    Frames(5);
    expectNear(engineCamera("cam")->look[0], Vector3D(100, 0, 0));
    EXPECT_EQ("0", Step());
    Frames(3);
    expectNear(engineCamera("cam")->look[0], Vector3D(0, 0, -50));
    Step();
    float largest = 0.0f;
    for (int i = 0; i < 6; ++i) {
        Frames(1);
        largest = std::max(largest, std::fabs(engineCamera("cam")->look[0].x));
    }
    EXPECT_GT(largest, 0.5f);
    EXPECT_EQ("1", Step());
    Frames(10);
    EXPECT_EQ(nullptr, object<Squirrel::SQCamera>("cam")->currentShake());
    EXPECT_EQ("0", Step());
    expectNear(engineCamera("cam")->look[0], Vector3D(0, 0, -50));
}

TEST_F(SceneScripts, CameraTimelinesDrivePositionRotationAndFieldOfView)
{
    Start("::c <- SQCamera(\"cam\"); c.create(40.0, 1.0, 1.0, 1000.0)\n"
          "c.setTimeline({x = 0.0, y = 0.0, z = 0.0}, {x = 0.0, y = 0.0, z = 0.0}, 40.0, 0, 0.0)\n"
          "c.setTimeline({x = 100.0, y = \"no number\"}, {x = 0.0, y = 90.0, z = 0.0}, 80.0, 100, 0.0)\n"
          "c.beginTimeline(100, 0)\n"
          "Suspend()\n"
          "out = c.isMoving() + \",\" + c.isRotating()\n"
          "Suspend()\n"
          "c.getMove(); out = c.isMoving() + \",\" + c.getFov() + \",\" + SQMATH_RET_1 + \",\" + SQMATH_RET_2\n"
          "c.setTimelineTimer(50.0)\n"
          "Suspend()\n"
          "out = \"\" + c.getTimelineTimer()");
    Frames(2);
    EXPECT_EQ("1,1", Step());
    Frames(6);
    // A slot that is missing or not a number reads as 0.
    EXPECT_EQ("0,80,100,0", Step());
    EXPECT_EQ("50", Step());
    // The rotation reached a quarter turn about y: the view looks along +x.
    FakeCamera* engine = engineCamera("cam");
    const Vector3D forward = Vector3D::GetNormalize(engine->look[1] - engine->look[0]);
    EXPECT_GT(std::fabs(forward.x), 0.5f);
}

TEST_F(SceneScripts, SetSceneCameraHandsTheEngineCameraToTheBackBuffer)
{
    Start("::c <- SQCamera(\"cam\"); c.create(30.0, 1.0, 1.0, 100.0); c.setSceneCamera()\n"
          "Suspend()\n"
          "::c <- null");
    CScene* scene = task->getBackBuffer()->getScene();
    FakeCamera* engine = engineCamera("cam");
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(scene->getCamera(), engine);
    Step();  // the script lets go: the scene keeps its reference
    EXPECT_EQ(object<Squirrel::SQCamera>("cam"), nullptr);
    EXPECT_EQ(scene->getCamera(), engine);
    EXPECT_EQ(engine->refs, 1);
}

TEST_F(SceneScripts, TheCameraSavesItsShakeAndRestoresIt)
{
    char path[] = "/tmp/ostrel-camera-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = path;
    const struct {
        const char* name;
        const char* start;
        uint32_t kind;
    } cases[] = {
        {"no shake", "", 0},
        {"shake", "c.shake(40, 1, 300, 0, 0)", 1},
        {"random shake", "c.randomShake(40, 1, 300, 0, 0)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start("::c <- SQCamera(\"cam\"); c.create(30.0, 1.0, 1.0, 100.0)\n"
              "SQMATH_V3_1_X = 4.0; SQMATH_V3_1_Y = 2.0; SQMATH_V3_1_Z = 0.0\n" +
              std::string(c.start) +
              "\nSuspend()\n"
              "::f <- SQFile(\"save\"); f.open(\"" + file + "\", 1, 0)\n"
              "out = c.serialize(\"save\") + \",\"\n"
              "f.open(\"" + file + "\", 0, 0)\n"
              "::d <- SQCamera(\"copy\")\n"
              "out += d.deserialize(\"save\") + \",\" + (d.getShakeTimer() == c.getShakeTimer() ? 1 : 0)\n"
              "out += \",\" + (c.getShakeTimer() > 0 ? 1 : 0)");
        Frames(3);
        EXPECT_EQ(c.kind ? "1,1,1,1" : "1,1,1,0", Step());
        auto* copy = object<Squirrel::SQCamera>("copy");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->currentShake() ? copy->currentShake()->kind : 0u, c.kind);
    }
    // A missing file object, and a stream that holds no camera block.
    EXPECT_EQ("0", Run("::c <- SQCamera(\"cam\"); out = \"\" + c.serialize(\"nothing\")"));
    EXPECT_EQ("0", Run("::c <- SQCamera(\"cam\"); ::f <- SQFile(\"save\"); f.open(\"" + file +
                       "\", 1, 0); f.open(\"" + file + "\", 0, 0); out = \"\" + c.deserialize(\"save\")"));
    std::remove(path);
}

TEST_F(SceneScripts, TheCameraSavesIntoTheFileObjectOfItsOwnTask)
{
    // A task opened over the scene (a menu) holds no file object of that
    // name: the camera still finds the one beside it.
    char path[] = "/tmp/ostrel-camera-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string file = path;
    Start("::c <- SQCamera(\"cam\"); c.create(30.0, 1.0, 1.0, 100.0); c.shake(40, 1, 300, 0, 0)\n"
          "::f <- SQFile(\"save\")\n"
          "Suspend()\n"
          "f.open(\"" + file + "\", 1, 0)\n"
          "out = c.serialize(\"save\") + \",\"\n"
          "f.open(\"" + file + "\", 0, 0)\n"
          "out += c.deserialize(\"save\")");
    pushNew(new PlainTask("menu"));
    EXPECT_EQ("1,1", Step());
    auto* camera = object<Squirrel::SQCamera>("cam");
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->currentShake(), nullptr);
    EXPECT_EQ(camera->currentShake()->kind, 1u);
    std::remove(path);
}

TEST_F(SceneScripts, NullNodesLinkMoveAndFollowPaths)
{
    Start("::a <- SQNull3D(\"a\"); a.create(); a.move(10.0, 0.0, 0.0, 0, 0)\n"
          "::b <- SQNull3D(\"b\"); b.link(\"a\"); b.move(0.0, 5.0, 0.0, 0, 0)\n"
          "::orphan <- SQNull3D(\"orphan\"); orphan.move(1.0, 1.0, 1.0, 0, 0)\n"
          "Suspend()\n"
          "a.link(\"b\"); b.link(\"b\")\n"
          "Suspend()\n"
          "b.link(\"nobody\")");
    Frames(1);
    auto* a = object<Squirrel::SQNull3D>("a");
    auto* b = object<Squirrel::SQNull3D>("b");
    EXPECT_EQ(b->getParent(), a);
    expectNear(b->worldMatrix.GetPosition(), Vector3D(10, 5, 0));
    // Never placed: outside the task's frame tree.
    expectNear(object<Squirrel::SQNull3D>("orphan")->worldMatrix.GetPosition(), Vector3D(0, 0, 0));

    // A link to itself or to a descendant keeps the old parent; an unknown
    // name attaches to the task.
    Step();
    EXPECT_EQ(a->getParent(), task);
    EXPECT_EQ(b->getParent(), a);
    Step();
    EXPECT_EQ(b->getParent(), task);

    const ScriptCase cases[] = {
        {"the Bezier timer without points moves to the path's point",
         "local n = SQNull3D(\"n\"); n.move(3.0, 3.0, 3.0, 0, 0); n.setBezierTimer(5.0); n.getMove()\n", "0,0,0,0"},
        {"beginBezier drops the timed path",
         "local n = SQNull3D(\"n\"); n.setSpline(0.0, 0.0, 0.0, 0, 0.0); n.setSpline(9.0, 0.0, 0.0, 100, 0.0);"
         " n.setBezier3D(0.0, 0.0, 0.0); n.setBezier3D(1.0, 0.0, 0.0); n.setBezier3D(2.0, 0.0, 0.0);"
         " n.setBezier3D(3.0, 0.0, 0.0); n.beginBezier(100, 0); n.setSplineTimer(50.0); n.getMove()\n",
         "0,0,0,0"},
        {"the spline timer places the node on the path", "local n = SQNull3D(\"n\"); n.setSpline(0.0, 0.0, 0.0, 0, 0.0);"
                                                         " n.setSpline(8.0, 0.0, 0.0, 100, 0.0); n.beginSpline(100, 0);"
                                                         " n.setSplineTimer(100.0); n.getMove()\n",
         "8,0,0,0"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Run(std::string(c.script) + kVector));
    }
}

// The start of a script that makes `length` nodes n0, n1, ... into ::nodes,
// each one unit to the right of its parent once linked, and creates the
// first; what follows may use the local kLength.
std::string MakeNodes(int length)
{
    return "local kLength = " + std::to_string(length) + "\n"
           "::nodes <- []\n"
           "for (local i = 0; i < kLength; i++) {\n"
           "  local n = SQNull3D(\"n\" + i); n.move(1.0, 0.0, 0.0, 0, 0); ::nodes.append(n)\n"
           "}\n"
           "nodes[0].create()\n";
}

// A script links nodes into chains as long as it likes: each frame walks
// the chain without recursion (the stack would run out), and each node
// reads its scale one link up. The script links the first half from its far
// end and the second from its near end: each link costs a few frames either
// way (a link that placed the frames below it, or climbed the chain above
// its new parent, made this hours).
TEST_F(SceneScripts, AChainOfAHundredThousandLinkedNodesIsWalkedEachFrame)
{
    constexpr int kLength = 100000;
    Start(MakeNodes(kLength) +
          "for (local i = kLength / 2; i > 0; i--) nodes[i].link(\"n\" + (i - 1))\n"
          "for (local i = kLength / 2 + 1; i < kLength; i++) nodes[i].link(\"n\" + (i - 1))\n"
          "out = \"linked\"");
    Frames(2);
    auto* last = object<Squirrel::SQNull3D>(("n" + std::to_string(kLength - 1)).c_str());
    ASSERT_NE(last, nullptr);
    expectNear(last->worldMatrix.GetPosition(), Vector3D(kLength, 0, 0));
    expectNear(last->getScale(), Vector3D(1, 1, 1));
}

// A link places no frame: the frames below the linked node take their place
// at the next frame's walk, once each. A frame hung below the far end of a
// chain the script links from its far end is below every node linked.
TEST_F(SceneScripts, ALinkPlacesTheFramesBelowAtTheNextWalkOnly)
{
    struct CountingFrame : CFrame {
        bool transformSelf() override
        {
            ++transforms;
            return CFrame::transformSelf();
        }
        int transforms = 0;
    };
    constexpr int kLength = 64;
    Start(MakeNodes(kLength) +
          "Suspend()\n"
          "for (local i = kLength - 1; i > 0; i--) nodes[i].link(\"n\" + (i - 1))");
    CountingFrame below;
    below.setParent(object<Squirrel::SQNull3D>(("n" + std::to_string(kLength - 1)).c_str()));
    Step();
    EXPECT_EQ(below.transforms, 0) << "placed by the links";
    Frames(1);
    EXPECT_EQ(below.transforms, 1);
    expectNear(below.worldMatrix.GetPosition(), Vector3D(kLength, 0, 0));
    below.setParent(nullptr);
}

TEST_F(SceneScripts, PointLightsKeepAndAnimateTheirValues)
{
    const ScriptCase cases[] = {
        {"defaults", "local l = SQPointLight(\"l\"); out = l.getPower() + \",\" + l.getSize() + \",\" + l.getRange()",
         "0,0,360"},
        {"colour answers 1 in the fourth slot", "local l = SQPointLight(\"l\"); l.getColor()\n", "0,0,0,1"},
        {"ignored setters and their getters", "local l = SQPointLight(\"l\"); l.setEnable(1); l.setNearAttenuation(2.0);"
                                              " out = l.getEnable() + \",\" + l.getNearAttenuation()",
         "0,0"},
        {"create puts the light at once", "local l = SQPointLight(\"l\"); l.move(5.0, 5.0, 5.0, 100, 0);"
                                          " l.create(1.0, 2.0, 3.0, 0.0, 0.0, 0.0); l.getMove()\n",
         "1,2,3,0"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        if (script.back() == '\n') script += kVector;
        EXPECT_EQ(c.expected, Run(script));
    }
    // Before create nothing advances; after it the tween runs.
    Start("::l <- SQPointLight(\"light\"); l.setPower(10.0, 100, 0)\n"
          "Suspend()\n"
          "out = \"\" + l.getPowerTimer()\n"
          "l.create(0.0, 0.0, 0.0, 0.0, 0.0, 0.0)\n"
          "Suspend()\n"
          "out = \"\" + l.getPowerTimer()");
    Frames(3);
    EXPECT_EQ("0", Step());
    EXPECT_EQ(task->getPriority(object<Squirrel::SQPointLight>("light")), -1);
    Frames(3);
    EXPECT_EQ("60", Step());
}

TEST_F(SceneScripts, SceneTweensAndIgnoredMethods)
{
    const ScriptCase cases[] = {
        {"depth of field has a floor", "local s = SQScene(\"s\"); s.setDOFMiddle(0.0, 0, 0); out = \"\" + s.getDOFMiddle()",
         "0.001"},
        {"defaults", "local s = SQScene(\"s\"); out = s.getHDRBloom() + \",\" + s.getFogFar() + \",\" +"
                     " s.getSoftFocusBlurPower()",
         "1.5,2000,4"},
        {"fog at once", "local s = SQScene(\"s\"); s.setFogParameter(1.0, 2.0, 0.5, 0.25, 0.125); s.getFogColor()\n",
         "0.5,0.25,0.125,0"},
        {"radial centre", "local s = SQScene(\"s\"); s.setRadialBlur(3.0, 4.0, 1.0, 0, 0); s.getRadialBlurCenter()\n",
         "3,4,0,0"},
        {"an ignored method checks its arguments", "local s = SQScene(\"s\"); s.setShadowMapFov(1)",
         "error: Incorrect function argument"},
        {"an ignored method accepts its arguments", "local s = SQScene(\"s\"); s.setShadowMapCenterBone(\"a\", \"b\");"
                                                    " s.setSceneStateShadow(1, 2, 3); out = \"ok\"",
         "ok"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        if (script.back() == '\n') script += kVector;
        EXPECT_EQ(c.expected, Run(script));
    }
    Start("::s <- SQScene(\"scene\"); s.rotateLight(0.0, 90.0, 0.0, 100, 0); s.setFogEnable(1)\n"
          "Suspend()\n"
          "s.getRotateLight(); out = s.getRotateLightTimer() + \",\" + SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" +"
          " SQMATH_RET_3 + \",\" + SQMATH_RET_4");
    Frames(2);
    EXPECT_EQ("40,0,36,0,0", Step());
    EXPECT_EQ(app->systemState ? app->systemState->runFog : 1, 1);
    // Without a built pipeline nothing reaches the scene.
    CScene* scene = task->getBackBuffer()->getScene();
    expectNear(scene->selfShadow().lightSetting().direction, Vector3D(0, 0, 0));
}

TEST_F(SceneScripts, TheSceneObjectHandsItsLightToABuiltScene)
{
    CScene::defaultPipelineSwitch = 1;
    CScene* scene = task->getBackBuffer()->getScene();
    scene->initialize(0, 0, 64, 64);
    scene->buildDefaultPipeline();
    ASSERT_TRUE(scene->isPipelineBuilt());
    Start("::s <- SQScene(\"scene\"); s.rotateLight(90.0, 0.0, 0.0, 0, 0); s.setLightColor(0.5, 0.25, 1.0, 0, 0)\n"
          "Suspend()\n"
          "s.setEnable(0); s.rotateLight(0.0, 0.0, 0.0, 0, 0)");
    Frames(1);
    // The light sits above, turned a quarter about x: it shines along -z.
    expectNear(scene->selfShadow().lightSetting().direction, Vector3D(0, 0, -1));
    expectNear(scene->dropShadow().lightSetting().direction, Vector3D(0, 0, -1));
    OstrelTest::FakeConstantBufferSet* set = graphics.sets.back();
    ASSERT_NE(set->psBuffer(1), nullptr);
    EXPECT_EQ(set->psBuffer(1)->bytes.size(), 2048u);
    EXPECT_FLOAT_EQ(set->psBuffer(1)->read<float>(1, 1), 0.25f);
    EXPECT_FLOAT_EQ(set->psBuffer(1)->read<float>(1, 3), 1.0f);
    Step();
    Frames(1);
    expectNear(scene->selfShadow().lightSetting().direction, Vector3D(0, 0, -1));
}

TEST_F(SceneScripts, LinesFromScripts)
{
    const ScriptCase cases[] = {
        {"an end index outside 0..1 does nothing and reads 0",
         "local l = SQLine(\"l\"); l.create(1); l.fade(2, 0.5, 0, 0); l.move(-1, 5.0, 5.0, 0, 0);"
         " out = l.getFade(2) + \",\" + l.getFade(0) + \",\" + l.isMoving(5) + \",\" + l.getMoveTimer(-1)",
         "0,1,0,0"},
        {"a line queried before create answers zeros",
         "local l = SQLine(\"l\"); l.fade(0, 0.5, 0, 0); l.getColor(0)\n", "0,0,0,0"},
        {"index -1 colours both ends", "local l = SQLine(\"l\"); l.create(1); l.setColor(-1, 0.5, 0.25, 0.0, 0, 0);"
                                       " l.getColor(1)\n",
         "0.5,0.25,0,1"},
        {"index 2 colours nothing", "local l = SQLine(\"l\"); l.create(1); l.setColor(2, 0.5, 0.25, 0.0, 0, 0);"
                                    " l.getColor(0)\n",
         "1,1,1,1"},
        {"the colour timer of index -1 is end 0's, above 1 it is 0",
         "local l = SQLine(\"l\"); l.create(1); l.setColor(0, 0.0, 0.0, 0.0, 100, 0); l.setColorTimer(0, 30.0);"
         " out = l.getColorTimer(-1) + \",\" + l.getColorTimer(2)",
         "30,0"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        if (script.back() == '\n') script += kVector;
        EXPECT_EQ(c.expected, Run(script));
    }
}

// An end's colour and alpha become bytes the way a sprite's do: clamped to
// 0..1, then × 255; a number that is none counts as 0, an infinity as the
// end it points to. The sanitized build stops at a NaN converted whole.
TEST_F(SceneScripts, LineColoursTakeEveryFloatAsSpritesDo)
{
    const struct {
        const char* name;
        const char* colour;  // r, g, b
        const char* alpha;
        uint32_t packed;     // r | g << 8 | b << 16 | a << 24
    } cases[] = {
        {"plain", "0.5, 0.25, 1.0", "0.5", 0x7FFF3F7Fu},
        {"NaN everywhere", "::nan, ::nan, ::nan", "::nan", 0x00000000u},
        {"NaN beside plain values", "::nan, 0.5, 2.0", "::nan", 0x00FF7F00u},
        {"infinities", "::inf, -::inf, ::inf", "-::inf", 0x00FF00FFu},
        {"the ends of a float", "3.0e38, -3.0e38, 3.0e38", "3.0e38", 0xFFFF00FFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Start(std::string("::inf <- 1.0e30 * 1.0e30; ::nan <- ::inf - ::inf\n"
                          "::l <- SQLine(\"l\"); l.create(1); l.move(1, 100.0, 0.0, 0, 0)\n") +
              "l.setColor(0, " + c.colour + ", 0, 0); l.fade(0, " + c.alpha + ", 0, 0)");
        Frames(1);
        EXPECT_EQ(object<Squirrel::SQLine>("l")->line()->packedColour(0), c.packed);
    }
}

TEST_F(SceneScripts, LineThicknessIsOneToTenPixels)
{
    const struct {
        int count, lines, segments;
    } cases[] = {{0, 1, 1}, {-4, 1, 1}, {3, 3, 12}, {11, 10, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Start("::l <- SQLine(\"l\"); l.create(" + std::to_string(c.count) + "); l.move(1, 100.0, 0.0, 0, 0)");
        Frames(1);
        CLine* line = object<Squirrel::SQLine>("l")->line();
        EXPECT_EQ(line->lineCount(), c.lines);
        ASSERT_FALSE(graphics.linePrimitives.empty());
        EXPECT_EQ(graphics.linePrimitives.back()->uploaded.size(), static_cast<size_t>(c.segments));
    }
}

TEST_F(SceneScripts, ALineWithoutCameraMapsPixelsOntoItsTarget)
{
    // The application's screen is 640 x 360.
    Start("::l <- SQLine(\"l\"); l.create(1); l.move(0, 0.0, 0.0, 0, 0); l.move(1, 640.0, 360.0, 0, 0)");
    Frames(1);
    CLine* line = object<Squirrel::SQLine>("l")->line();
    EXPECT_NEAR(line->projectedEnd(0).x, 0.0f, 1e-2f);
    EXPECT_NEAR(line->projectedEnd(0).y, 0.0f, 1e-2f);
    EXPECT_NEAR(line->projectedEnd(1).x, 640.0f, 1e-2f);
    EXPECT_NEAR(line->projectedEnd(1).y, 360.0f, 1e-2f);
    // In clip space the ends are the top-left and bottom-right corners.
    const auto& segment = graphics.linePrimitives.back()->uploaded.at(0);
    EXPECT_NEAR(segment.a.x, -1.0f, 1e-4f);
    EXPECT_NEAR(segment.a.y, 1.0f, 1e-4f);
    EXPECT_NEAR(segment.b.x, 1.0f, 1e-4f);
    EXPECT_NEAR(segment.b.y, -1.0f, 1e-4f);
}

TEST_F(SceneScripts, ALineIsRebuiltOnTheFrameOfAChangeAndTheNext)
{
    Start("::l <- SQLine(\"l\"); l.create(1); l.move(1, 10.0, 10.0, 0, 0)\n"
          "Suspend()\n"
          "l.move(1, 20.0, 10.0, 0, 0)\n"
          "Suspend()\n"
          "l.fade(0, 0.001, 0, 0); l.fade(1, 0.0, 0, 0)");
    OstrelTest::FakeLinePrimitive* primitive = graphics.linePrimitives.back();
    Frames(4);
    EXPECT_EQ(primitive->clears, 2);
    Step();
    Frames(4);
    EXPECT_EQ(primitive->clears, 4);
    EXPECT_EQ(primitive->draws, 0) << "the task's draw is not part of these frames";
    CLine* line = object<Squirrel::SQLine>("l")->line();
    line->draw();
    EXPECT_EQ(primitive->draws, 1);
    // Both ends transparent (below one step of 255 counts as 0): no draw.
    Step();
    Frames(2);
    line->draw();
    EXPECT_EQ(primitive->draws, 1);
}

TEST_F(SceneScripts, LineEndsLinkToObjectsAndCamerasByKind)
{
    Start("::n <- SQNull3D(\"node\"); n.create(); n.move(50.0, 40.0, 0.0, 0, 0)\n"
          "::c <- SQCamera(\"cam\"); c.create(90.0, 1.0, 1.0, 1000.0)\n"
          "::l <- SQLine(\"l\"); l.create(1); l.link(1, \"node\")\n"
          "l.setCamera(\"node\", 100.0, 0.0)\n"  // a node is no camera
          "Suspend()\n"
          "l.setCamera(\"cam\", 180.0, 0.0)\n"
          "Suspend()\n"
          "l.link(1, \"\")");
    Frames(1);
    CLine* line = object<Squirrel::SQLine>("l")->line();
    EXPECT_EQ(line->camera(), nullptr);
    expectNear(line->getScale(), Vector3D(1, 1, 0));
    EXPECT_EQ(line->end(1)->getParent(), object<Squirrel::SQNull3D>("node"));
    // The linked end sits on the node (its pixel origin is the node itself).
    expectNear(line->end(1)->worldMatrix.GetPosition(), Vector3D(50, 40, 0));
    Step();
    EXPECT_EQ(line->camera(), object<Squirrel::SQCamera>("cam")->engineCamera());
    // One pixel at distance 180 with a 90-degree view 360 pixels high.
    const float e = 180.0f * 2.0f / 360.0f;
    expectNear(line->getScale(), Vector3D(e, e, e));
    Step();
    EXPECT_EQ(line->end(1)->getParent(), line);
}

// The pixel size under a perspective camera follows the height of the
// surface the line draws into, any int (the sanitized build stops at a
// height passed through an int it does not fit).
TEST_F(SceneScripts, ALineOnTheTallestSurfaceTakesItsPixelSize)
{
    OstrelTest::FakeTexture surfaceTexture{64, 0x7fffffff};
    auto* layer = new OstrelTest::SurfaceObject("layer", &surfaceTexture);
    task->addObject(layer);
    ASSERT_EQ("", Run("::c <- SQCamera(\"cam\"); c.create(90.0, 1.0, 1.0, 1000.0)\n"
                      "::l <- SQLine(\"l\"); l.create(1); l.setSurface(\"layer\")\n"
                      "l.setCamera(\"cam\", 180.0, 0.0)"));
    CLine* line = object<Squirrel::SQLine>("l")->line();
    ASSERT_NE(line, nullptr);
    // One pixel at distance 180 with a 90-degree view 2^31 pixels high.
    const float e = 180.0f * 2.0f / 2147483648.0f;
    EXPECT_FLOAT_EQ(line->getScale().x, e);
    EXPECT_FLOAT_EQ(line->getScale().y, e);
    Run("");
    task->removeObject(layer);
    layer->release();
}

// A line set onto a name draws into the surface the named object drives; a
// name of another kind, an unknown or an empty one leaves it on the task's
// back buffer.
TEST_F(SceneScripts, ALineDrawsIntoTheSurfaceItsNamedObjectDrives)
{
    OstrelTest::FakeTexture surfaceTexture{200, 100};
    auto* layer = new OstrelTest::SurfaceObject("layer", &surfaceTexture);
    task->addObject(layer);
    ASSERT_EQ("", Run("::n <- SQNull3D(\"node\"); n.create()\n::l <- SQLine(\"l\"); l.create(1)"));
    auto* line = object<Squirrel::SQLine>("l");
    ASSERT_TRUE(line && line->line());
    IRenderTarget* const surface = layer->getSurface();
    IRenderTarget* const screen = task->getBackBuffer();
    const struct {
        const char* name;
        IRenderTarget* target;
    } steps[] = {{"layer", surface}, {"node", screen}, {"layer", surface}, {"nobody", screen}, {"layer", surface}, {"", screen}};
    for (const auto& step : steps) {
        line->setSurface(step.name);
        EXPECT_EQ(step.target, line->getRenderTarget()) << step.name;
        EXPECT_EQ(step.target, line->line()->getRenderTarget()) << step.name;
    }
    task->removeObject(layer);
    layer->release();
}

}  // namespace
