// The root task: its script step and its render pass over recording
// targets and objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "AppFixture.h"
#include "FakeScriptHost.h"
#include "RecordingObject.h"

namespace {

using namespace OstrelTest;
using Log = std::vector<std::string>;

// Builds a root task over a fake core and hands tests named objects and targets that write the
// calls they receive to one shared log. A test arranges these, draws through frame() or
// renderTarget(), and compares the log with the exact calls expected, so that order is checked as
// well as content. make() and target() keep a pointer to what they create, and TearDown() releases
// it once per entry, so a test that releases an entry early must also take it off its list.
class RenderPassTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        host = new FakeScriptHost();
        // The application takes over the host, and the plain pointer stays for tests to steer it.
        // It goes in before the root task is created, because that task already names its main
        // script to the host during SetUp().
        app->squirrel.reset(host);
        root = pushNew(new Ostrel::CTaskMain());
    }

    // An empty key keeps the object out of batching, so its draw appears in the log with no batch
    // calls around it.
    RecordingObject* make(const char* name, const char* key = "")
    {
        ++core.time;
        auto* o = new RecordingObject(name, log);
        o->batchKey = key;
        objects.push_back(o);
        return o;
    }

    RecordingTarget* target(const char* name)
    {
        auto* t = new RecordingTarget(name, log);
        targets.push_back(t);
        return t;
    }

    // The draw calls of a frame, without the per-frame preparation.
    Log frame()
    {
        // The lists are built from the targets and priorities set so far, so this has to follow a
        // test's arrangement and precede render().
        root->buildRenderLists();
        log.clear();
        root->render();
        return log;
    }

    // Objects go before the targets they may be drawn into, and both go while the base fixture is
    // still up.
    void TearDown() override
    {
        for (auto* o : objects) o->release();
        for (auto* t : targets) t->release();
        AppFixture::TearDown();
    }

    Log log;
    FakeScriptHost* host = nullptr;
    Ostrel::CTaskMain* root = nullptr;
    std::vector<RecordingObject*> objects;
    std::vector<RecordingTarget*> targets;
};

// B was registered after A, so y is drawn before x, the reverse of the order they were made in. z
// has no target and waits for the back buffer's turn at the end.
TEST_F(RenderPassTest, TargetsAreFilledFromTheLastRegisteredToTheBackBuffer)
{
    RecordingTarget* a = target("A");
    RecordingTarget* b = target("B");
    make("x")->setRenderTarget(a);
    make("y")->setRenderTarget(b);
    make("z");
    const Log expected = {"beginRender B", "draw y", "endRender B", "beginRender A",
                          "draw x",        "endRender A", "draw z"};
    EXPECT_EQ(frame(), expected);
}

// A batch is a run of neighbours: s parts t2 from t3, so t3 opens a second batch although its key
// is the same. In a batch, the members are gathered and flushed before the first of them is drawn.
TEST_F(RenderPassTest, EqualBatchKeysNextToEachOtherShareOneBatch)
{
    make("t1", "CText:1");
    make("t2", "CText:1");
    make("s");
    make("t3", "CText:1");
    make("t4", "CText:2");
    const Log expected = {"beginBatch t1", "addToBatch t1", "addToBatch t2", "flushBatch t1", "draw t1", "draw t2",
                          "draw s",
                          "beginBatch t3", "addToBatch t3", "flushBatch t3", "draw t3",
                          "beginBatch t4", "addToBatch t4", "flushBatch t4", "draw t4"};
    EXPECT_EQ(frame(), expected);
}

// The scene stands where m1 is, the first scene object of non-negative priority. All three are
// prepared before the first is added, and m2 makes no further call at its own place.
TEST_F(RenderPassTest, ASceneRendersOnceAtItsFirstSceneObject)
{
    make("flat");
    make("m1")->sceneObject = 1;
    make("m2")->sceneObject = 1;
    auto* below = make("m0");
    below->sceneObject = 1;
    root->setPriority(below, -1);  // a negative priority is drawn as 2D
    // Every scene object of the list takes part, the negative one too.
    const Log expected = {"draw m0",         "draw flat",     "prepareScene m0", "prepareScene m1",
                          "prepareScene m2", "addToScene m0", "addToScene m1",   "addToScene m2"};
    EXPECT_EQ(frame(), expected);
}

TEST_F(RenderPassTest, DelayedTargetIsFilledWhereItIsShownAfterItsTurn)
{
    RecordingTarget* late = target("L");
    // The delay takes L out of the pass that fills targets ahead of the back buffer, so its
    // filling shows up at its place in the list instead.
    late->setDelayRendering(true);
    make("inside")->setRenderTarget(late);
    // The delayed target itself is listed in the back buffer's order.
    root->addRenderObject(late, 0);
    make("after");
    const Log expected = {"beginRender L", "draw inside", "endRender L", "draw after"};
    EXPECT_EQ(frame(), expected);
    // The target was also listed as an object, so it leaves the list and loses its parent before
    // TearDown() releases it.
    root->removeRenderObject(late);
    late->setParent(nullptr);
}

// Objects whose draw fills another target (as a displacement map or shade
// mask fills its own surface where it stands) drawn in a loop of targets:
// each target is filled, and never again inside its own filling.
TEST_F(RenderPassTest, ATargetReachedAgainThroughWhatIsDrawnIntoItIsNotFilledInsideItself)
{
    // With size 1 a target's own object asks for that same target; sizes 2 and 3 come back to it
    // through others, as in T0, T1, T2, T0.
    for (size_t size : {1u, 2u, 3u}) {
        SCOPED_TRACE(size);
        std::vector<RecordingTarget*> loop;
        for (size_t i = 0; i < size; ++i) loop.push_back(target(("T" + std::to_string(i)).c_str()));
        for (size_t i = 0; i < size; ++i) {
            RecordingObject* o = make(("o" + std::to_string(i)).c_str());
            o->setRenderTarget(loop[i]);
            RecordingTarget* next = loop[(i + 1) % size];
            o->onDraw = [this, next] {
                if (next->getRenderCount() == 0) root->renderTarget(next);
            };
        }
        const Log drawn = frame();
        std::vector<std::string> filling;
        std::set<std::string> filled;
        for (const std::string& entry : drawn) {
            // An entry is a call and a name, so "beginRender T0" gives "T0".
            const std::string name = entry.substr(entry.find(' ') + 1);
            if (entry.rfind("beginRender", 0) == 0) {
                // filling is a stack of the targets begun and not yet ended, so finding the name
                // there means the target was entered again inside itself.
                EXPECT_EQ(std::count(filling.begin(), filling.end(), name), 0) << name << " filled inside itself";
                filling.push_back(name);
                filled.insert(name);
            } else if (entry.rfind("endRender", 0) == 0) {
                // This must stop the test, since back() on an empty vector is undefined.
                ASSERT_FALSE(filling.empty());
                EXPECT_EQ(filling.back(), name);
                filling.pop_back();
            }
        }
        EXPECT_TRUE(filling.empty());
        EXPECT_EQ(filled.size(), size);
        // The next size starts with fresh objects, and the lists are emptied so that TearDown()
        // does not release these a second time.
        for (auto* o : objects) o->release();
        for (auto* t : targets) t->release();
        objects.clear();
        targets.clear();
    }
}

// c belongs to T, yet because it captures it turns up in the back buffer's pass too, captured
// first and then drawn. Its draw into T has no capture before it.
TEST_F(RenderPassTest, CapturesHappenOnlyInTheBackBuffersPass)
{
    RecordingTarget* other = target("T");
    RecordingObject* c = make("c");
    c->setRenderTarget(other);
    c->capturing = 1;
    const Log expected = {"beginRender T", "draw c", "endRender T", "capture c", "draw c"};
    EXPECT_EQ(frame(), expected);
}

TEST_F(RenderPassTest, TargetsOfOtherTasksAreNotRendered)
{
    auto* stranger = new Ostrel::CSpriteRenderTarget();
    // Once off the root's list the target is a stranger to it, and a direct request to fill it is
    // refused with -1.
    root->removeRenderTarget(stranger);
    EXPECT_EQ(root->renderTarget(stranger), -1);
    stranger->release();
}

TEST_F(RenderPassTest, OnDemandRenderSkipsTheLastPriority)
{
    RecordingTarget* t = target("T");
    make("a")->setRenderTarget(t);
    RecordingObject* hidden = make("h");
    hidden->setRenderTarget(t);
    // h still has t as its target and is there when the lists are built, but this priority keeps
    // it out of the filling, which draws a alone.
    root->setPriority(hidden, Ostrel::CTask::kNoPriority);
    root->buildRenderLists();
    log.clear();
    EXPECT_EQ(root->renderTarget(t), 0);
    EXPECT_EQ(log, (Log{"beginRender T", "draw a", "endRender T"}));
}

TEST_F(RenderPassTest, AFinishedScriptShowsTheErrorBoxOnTheNextFrame)
{
    EXPECT_EQ(host->mainScript, "media/script/main.nut");
    host->state = Ostrel::kScriptSuspended;
    EXPECT_EQ(root->step(), 0);
    EXPECT_EQ(root->scriptFailed(), 0);
    // An ended main script counts as a failure. The step that notices it sets the flag and prints
    // nothing; the box comes out on stderr in the step after.
    host->state = Ostrel::kScriptEnded;
    testing::internal::CaptureStderr();
    EXPECT_EQ(root->step(), 0);
    EXPECT_EQ(root->scriptFailed(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const int runs = host->runs;
    testing::internal::CaptureStderr();
    EXPECT_EQ(root->step(), 0);
    const std::string box = testing::internal::GetCapturedStderr();
    EXPECT_NE(box.find("アプリケーションエラー"), std::string::npos);
    EXPECT_NE(box.find("エラーが発生しました"), std::string::npos);
    EXPECT_EQ(host->runs, runs);  // the failed script is not run again

    // After the failure a close always quits, whatever callback is set.
    struct Callback : Ostrel::ITaskCallback {
        int calls = 0;
        void call() override { ++calls; }
    };
    auto* callback = new Callback();
    root->setCloseCallback(callback);
    root->windowProc(nullptr, Zelta::WM_CLOSE, 0, 0);
    EXPECT_EQ(callback->calls, 0);
    // The root lets go of the callback before the test drops its own reference.
    root->setCloseCallback(nullptr);
    callback->release();

    // Beginning again (an application reset) clears the failure.
    root->begin();
    EXPECT_EQ(root->scriptFailed(), 0);
}

}  // namespace
