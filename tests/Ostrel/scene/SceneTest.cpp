// The scene: camera defaults, the pass list, the target maps, and the frame
// (entries replayed through the passes in priority order, then forgotten
// with the shadow casters).

#include <gtest/gtest.h>

#include <memory>

#include "SceneFakes.h"
#include "particle/Particle.h"
#include "scene/Scene.h"

using namespace OstrelTest;
using Ostrel::CScene;

namespace {

// A pass that logs its binding and drawing and draws every entry.
class LoggingPass : public CScene::CPass {
public:
    LoggingPass(Log* log, std::string name, bool* destroyed = nullptr)
        : log(log), name(std::move(name)), destroyed(destroyed)
    {
    }
    ~LoggingPass() override
    {
        // The flag is written whenever the last reference goes, which may be as late as the
        // scene's own destruction, so the bool behind it must outlive the scene.
        if (destroyed) *destroyed = true;
    }
    int bindTargets(CScene& scene) override
    {
        log->push_back(name + " bind");
        // The base class makes the target calls, so a frame logs "P bind" first and then
        // "SetDepthStencilTarget null" and "SetRenderTargets".
        return CPass::bindTargets(scene);
    }
    int render(CScene& scene) override
    {
        log->push_back(name + " render");
        // Entries are taken by reference and left in the list, so a later pass in the same frame
        // replays the same ones; the scene empties the list after the passes.
        for (CScene::SRenderEntry& entry : scene.entries()) scene.drawEntry(entry, true);
        return 0;
    }
    Log* log;
    std::string name;
    bool* destroyed;
};

struct SceneTest : ::testing::Test {
    // Declared before the scene, which keeps working with its address: members are built in this
    // order and destroyed in reverse, so the graphics outlive the scene.
    SceneGraphics graphics;
    CScene scene{&graphics};

    FakeCamera& camera() { return *graphics.cameras.at(0); }
    void queueSprite(FakeDeviceState* state, const std::string& tag)
    {
        Log* log = &graphics.log;
        // The cast picks the sprite overload, since a bare nullptr would fit several pointer
        // types. The callbacks run later, inside render(), so they copy the tag and the log
        // pointer rather than refer to this function's locals.
        scene.addRenderEntry(
            static_cast<Zelta::ISprite3D*>(nullptr), state, nullptr,
            [log, tag](CScene&, Zelta::IConstantBufferSet*) { log->push_back(tag + " constants"); },
            [log, tag](CScene&, Zelta::IDeviceState*) { log->push_back(tag + " setup"); },
            [log, tag](CScene&) { log->push_back(tag + " draw"); }, nullptr);
    }
    Ostrel::CParallelLightShadow::SShape sphere()
    {
        Ostrel::CParallelLightShadow::SShape shape;
        shape.radius = 10.0f;
        return shape;
    }
};

TEST_F(SceneTest, InitializeResetsTheCameraToItsDefaults)
{
    scene.initialize(0, 0, 800, 600);
    FakeCamera& c = camera();
    EXPECT_EQ(c.look[0], Zelta::Vector3D(0, 0, -512));
    EXPECT_EQ(c.look[1], Zelta::Vector3D(0, 0, 0));
    EXPECT_EQ(c.look[2], Zelta::Vector3D(0, 1, 0));
    EXPECT_FLOAT_EQ(c.fov, 0.7853982f);
    EXPECT_FLOAT_EQ(c.aspect, 800.0f / 600.0f);
    EXPECT_FLOAT_EQ(c.nearZ, 10.0f);
    EXPECT_FLOAT_EQ(c.farZ, 1.0e7f);
    // The view matrix already looks from the default eye: the origin lies
    // 512 units ahead.
    Zelta::Vector3D origin(0, 0, 0);
    // Transform works in place. With the eye at z = -512 looking towards +z, the origin's view
    // depth is 0 - (-512) = 512.
    origin.Transform(*c.GetViewMatrix());
    EXPECT_FLOAT_EQ(origin.z, 512.0f);
    EXPECT_EQ(scene.viewport()[2], 800);
    EXPECT_EQ(scene.viewport()[3], 600);
}

TEST_F(SceneTest, PassesRunInPriorityOrderOnePerPriority)
{
    struct Step {
        int priority;
        const char* pass;  // null removes the pass at that priority
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        Log order;
        // Names are expected in alphabetical order, because they are gathered by walking a
        // std::map.
        std::vector<std::string> released;
    } cases[] = {
        {"sorted on insertion", {{0x4000, "A"}, {0x2000, "B"}, {0x3000, "C"}}, {"B", "C", "A"}, {}},
        {"same priority keeps the second", {{5, "A"}, {5, "B"}}, {"B"}, {"A"}},
        {"null at a free priority changes nothing", {{5, "A"}, {6, nullptr}}, {"A"}, {}},
        {"null at a taken priority removes", {{5, "A"}, {7, "B"}, {5, nullptr}}, {"B"}, {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the scene so that it is destroyed after it: passes still held at the end
        // of the round write their flags then. A std::map also keeps the address of an element
        // stable while further names are inserted.
        std::map<std::string, bool> destroyed;
        SceneGraphics g;
        CScene s(&g);
        for (const Step& step : c.steps) {
            if (!step.pass) {
                s.setPass(step.priority, nullptr);
                continue;
            }
            auto* pass = new LoggingPass(&g.log, step.pass, &destroyed[step.pass]);
            s.setPass(step.priority, pass);
            pass->release();  // the scene keeps its own reference
        }
        std::vector<std::string> released;
        for (auto& [name, gone] : destroyed)
            if (gone) released.push_back(name);
        // Compared while the scene is still alive. Once it is destroyed, the passes it kept would
        // be flagged too, and replaced ones could not be told from kept ones.
        EXPECT_EQ(released, c.released);

        FakeDeviceState state(nullptr, "s");
        // One entry is needed because a frame with an empty queue runs no pass. Its callbacks are
        // all null, which drawing must accept.
        s.addRenderEntry(static_cast<Zelta::IMesh*>(nullptr), &state, nullptr, nullptr, nullptr, nullptr, nullptr);
        s.render(nullptr);
        Log order;
        // " render" is 7 characters long, so "B render" yields "B", while the " bind" and target
        // lines are dropped.
        for (const std::string& line : g.log)
            if (line.size() > 7 && line.compare(line.size() - 7, 7, " render") == 0)
                order.push_back(line.substr(0, line.size() - 7));
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(SceneTest, EntriesReplayInTheSharedOrderAndAreForgotten)
{
    FakeDeviceState good(&graphics.log, "good");
    // The -1 makes Apply fail, so the expected log has no Commit, draw or Close for this state.
    FakeDeviceState failing(&graphics.log, "failing", -1);
    auto* pass = new LoggingPass(&graphics.log, "P");
    scene.setPass(1, pass);
    pass->release();
    queueSprite(&failing, "first");
    queueSprite(nullptr, "stateless");
    queueSprite(&good, "second");
    scene.render(nullptr);
    // The whole log is compared, so an extra or misplaced call fails the test as well. For each
    // entry the setup callback comes before the constants callback, and both come before Apply.
    const Log expected = {
        "P bind", "SetDepthStencilTarget null", "SetRenderTargets", "P render",
        // the failing state's entry runs its callbacks, then stops
        "first setup", "first constants", "failing.Apply",
        // an entry without a state has nothing to apply: skipped alike
        "stateless setup", "stateless constants",
        "second setup", "second constants", "good.Apply", "good.Commit", "second draw", "good.Close",
        "ResetRenderTargets"};
    EXPECT_EQ(graphics.log, expected);
    EXPECT_TRUE(scene.entries().empty());

    // The next frame has nothing queued: nothing runs.
    graphics.log.clear();
    // The pass is still registered, so an empty log shows that the frame is skipped before any
    // target is bound.
    scene.render(nullptr);
    EXPECT_TRUE(graphics.log.empty());
}

TEST_F(SceneTest, ANullTargetMeansTheScreenForThePasses)
{
    auto* pass = new LoggingPass(&graphics.log, "P");
    pass->addRenderTarget(nullptr);
    scene.setPass(1, pass);
    pass->release();
    FakeDeviceState state(nullptr, "s");
    queueSprite(&state, "e");
    scene.render(nullptr);
    EXPECT_NE(std::find(graphics.log.begin(), graphics.log.end(), "SetRenderTargets screen"), graphics.log.end());
    EXPECT_EQ(scene.currentTarget(), &graphics.screen);
}

TEST_F(SceneTest, CastersCarryOverFramesWithoutEntriesAndGoWithTheFrameThatHasSome)
{
    const Zelta::Matrix4x4 view;
    scene.selfShadow().addCaster(sphere(), view, 1, 1, 1);
    scene.dropShadow().addCaster(sphere(), view, 1, 1, 1);
    scene.render(nullptr);  // nothing queued: the casters stay
    EXPECT_EQ(scene.selfShadow().getCasters().size(), 1u);
    // The sphere has radius 10 and the view is the default matrix, so the range reaches 10. It is
    // read after the empty frame to show that the range survives along with the casters.
    EXPECT_FLOAT_EQ(scene.dropShadow().getDepthRange().max.z, 10.0f);

    // Without passes the frame's entries and casters are still discarded.
    FakeDeviceState state(&graphics.log, "s");
    queueSprite(&state, "e");
    scene.render(nullptr);
    EXPECT_TRUE(scene.entries().empty());
    EXPECT_TRUE(scene.selfShadow().getCasters().empty());
    EXPECT_TRUE(scene.dropShadow().getCasters().empty());
    // A range with no casters is inverted, its minimum above its maximum. Code that reads the
    // range has to expect this before using it as an interval.
    EXPECT_GT(scene.dropShadow().getDepthRange().min.z, scene.dropShadow().getDepthRange().max.z);
    EXPECT_EQ(std::count(graphics.log.begin(), graphics.log.end(), "e draw"), 0);
}

TEST_F(SceneTest, CallbacksKeepMoveOnlyStateUntilTheFrameEnds)
{
    auto alive = std::make_shared<int>(7);
    std::weak_ptr<int> watch = alive;
    // Wrapping the shared pointer in a unique_ptr makes the lambda below move-only, so this
    // compiles only while the scene stores callbacks without needing to copy them. After the move,
    // the queued entry is the sole owner of the 7.
    auto held = std::make_unique<std::shared_ptr<int>>(std::move(alive));
    int seen = 0;
    FakeDeviceState state(nullptr, "s");
    scene.addRenderEntry(static_cast<Zelta::IParticle3D*>(nullptr), &state, nullptr, nullptr, nullptr,
                         [held = std::move(held), &seen](CScene&) { seen = **held; }, nullptr);
    auto* pass = new LoggingPass(&graphics.log, "P");
    scene.setPass(0, pass);
    pass->release();
    EXPECT_FALSE(watch.expired());
    scene.render(nullptr);
    EXPECT_EQ(seen, 7);
    // The entry's callbacks must be destroyed by the end of render(), not merely left unused, or
    // captured resources would live on into later frames.
    EXPECT_TRUE(watch.expired());
}

TEST_F(SceneTest, TargetMapsHoldOneReferenceAndReleaseEverything)
{
    FakeTexture a(4, 4), b(4, 4);
    scene.setRenderTarget(9, &a);
    scene.setRenderTarget(9, &b);  // replaces, releasing a
    scene.setDepthTarget(1, &a);
    EXPECT_EQ(scene.getRenderTarget(9), &b);
    EXPECT_EQ(scene.getRenderTarget(10), nullptr);
    // Texture a goes 0, 1, 0, 1: stored in slot 9, replaced there by b, then stored in the depth
    // map. Slot numbers of the two maps are independent.
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);
    scene.setRenderTarget(9, nullptr);
    EXPECT_EQ(scene.getRenderTarget(9), nullptr);
    EXPECT_EQ(b.refs, 0);

    scene.setRenderTarget(3, &b);
    // Both maps must be emptied here, a being in the depth map and b in the render map. It also
    // matters for lifetime: the textures are locals, while the scene belongs to the fixture and
    // outlives them.
    scene.releaseResources();
    EXPECT_EQ(a.refs, 0);
    EXPECT_EQ(b.refs, 0);
    EXPECT_EQ(scene.getCamera(), nullptr);
    EXPECT_EQ(graphics.cameras.at(0)->refs, 0);
}

TEST_F(SceneTest, SetCameraSharesTheCallersCamera)
{
    FakeCamera own;
    scene.setCamera(&own);
    // One reference is the test's own and one is the scene's. The camera the scene made for itself
    // is let go in the same call.
    EXPECT_EQ(own.refs, 2);
    EXPECT_EQ(graphics.cameras.at(0)->refs, 0);
    EXPECT_EQ(scene.getCamera(), &own);
    // The scene has to give up its reference before the local camera goes out of scope, because
    // the scene is destroyed later.
    scene.releaseResources();
    EXPECT_EQ(own.refs, 1);
}

TEST_F(SceneTest, TheSwitchOffLeavesThePipelineUnbuilt)
{
    // An assertion that stops the test, because the expectations below hold only while the switch
    // is 0.
    ASSERT_EQ(CScene::defaultPipelineSwitch, 0);
    scene.initialize(0, 0, 64, 64);
    scene.buildDefaultPipeline();
    EXPECT_TRUE(scene.passes().empty());
    EXPECT_FALSE(scene.isPipelineBuilt());
    EXPECT_EQ(scene.constantBufferSet(), nullptr);
    EXPECT_TRUE(graphics.sets.empty());
}

}  // namespace
