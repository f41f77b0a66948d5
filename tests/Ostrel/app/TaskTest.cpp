// Tasks: render order, object lists and their release, render lists, the
// close message, input only for the top task and the repeat guard.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "AppFixture.h"
#include "RecordingObject.h"

namespace {

using namespace OstrelTest;
using Ostrel::CTask;

class TaskTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        task = pushNew(new PlainTask("MAIN"));
    }

    RecordingObject* make(const char* name, unsigned time)
    {
        core.time = time;
        return new RecordingObject(name, log);
    }

    std::string order()
    {
        std::string names;
        for (const CTask::RenderEntry& entry : task->getRenderObjects()) names += entry.object->getName();
        return names;
    }

    std::vector<std::string> log;
    PlainTask* task = nullptr;
};

TEST_F(TaskTest, RenderOrderIsPriorityThenCreationTimeThenInsertion)
{
    RecordingObject* a = make("A", 100);
    RecordingObject* b = make("B", 200);
    RecordingObject* c = make("C", 100);  // same time as A, added later
    EXPECT_EQ(order(), "ACB");
    EXPECT_EQ(task->setPriority(b, -1), 0);
    EXPECT_EQ(order(), "BAC");
    EXPECT_EQ(task->setPriority(b, 0), 0);
    EXPECT_EQ(order(), "ACB");  // back after A and C: its creation time is later
    EXPECT_EQ(task->setPriority(a, CTask::kNoPriority), 0);
    EXPECT_EQ(order(), "CBA");
    EXPECT_EQ(task->setPriority(c, 0), 0);  // unchanged priority: no move
    EXPECT_EQ(order(), "CBA");
    EXPECT_EQ(task->getPriority(a), CTask::kNoPriority);

    EXPECT_EQ(task->removeRenderObject(b), 0);
    EXPECT_EQ(order(), "CA");
    EXPECT_EQ(task->setPriority(b, 1), -1);
    EXPECT_EQ(task->removeRenderObject(b), -1);
    EXPECT_EQ(task->getPriority(b), CTask::kNoPriority);
    b->release();
    a->release();
    c->release();
    EXPECT_TRUE(task->getObjects().empty());
}

// Every script drawing class answers getPriority through this one rule: an
// object its task does not list, or one with no task at all, has no entry.
TEST_F(TaskTest, RenderPriorityGoesThroughTheOwnerTask)
{
    RecordingObject* a = make("A", 1);
    Ostrel::setRenderPriority(*a, -3);
    EXPECT_EQ(task->getPriority(a), -3);
    EXPECT_EQ(Ostrel::renderPriority(*a), -3);
    task->removeRenderObject(a);
    EXPECT_EQ(Ostrel::renderPriority(*a), CTask::kNoPriority);
    a->release();
}

TEST(RenderPriority, AnObjectWithoutATaskHasNoEntry)
{
    ASSERT_EQ(Ostrel::CApp::instance, nullptr);
    std::vector<std::string> log;
    auto* lone = new RecordingObject("lone", log);
    ASSERT_EQ(lone->getOwnerTask(), nullptr);
    Ostrel::setRenderPriority(*lone, 5);
    EXPECT_EQ(Ostrel::renderPriority(*lone), CTask::kNoPriority);
    lone->release();
}

TEST_F(TaskTest, DrawingObjectsBecomeChildrenOfTheTaskAndLeaveWithTheirLists)
{
    RecordingObject* a = make("A", 1);
    EXPECT_EQ(a->getParent(), task);
    EXPECT_EQ(a->getRenderTarget(), task->getBackBuffer());
    EXPECT_EQ(task->findObject("A"), a);
    EXPECT_EQ(task->findObject("none"), nullptr);
    a->release();
    EXPECT_TRUE(task->getChildren().empty());
    EXPECT_TRUE(task->getRenderObjects().empty());
}

TEST_F(TaskTest, UpdateWalkSeesAppendedObjectsAndStopsAtOneThatLeaves)
{
    RecordingObject* a = make("A", 1);
    RecordingObject* b = make("B", 2);
    RecordingObject* late = nullptr;
    a->onUpdate = [&] {
        if (!late) late = make("L", 3);
    };
    task->updateObjects();
    EXPECT_EQ(log, (std::vector<std::string>{"update A", "update B", "update L"}));

    log.clear();
    bool gone = false;
    b->onUpdate = [&] {
        if (!gone) {
            gone = true;
            task->removeObject(b);
        }
    };
    task->updateObjects();
    EXPECT_EQ(log, (std::vector<std::string>{"update A", "update B"}));
    a->release();
    b->release();
    late->release();
}

// Objects leave from anywhere in long lists, often enough that the gaps they
// leave are closed up: the render order, the owned list, the task's children,
// the priorities and the names of the others stay as they were, and a
// priority set afterwards moves the right entry.
TEST_F(TaskTest, ListsKeepTheirOrderWhenObjectsLeaveFromTheMiddle)
{
    struct Case {
        const char* name;
        const char* leaving;
        const char* order;
        const char* owned;
    };
    // Made A..H at times 10..80; C draws last (priority 5), F first (-1).
    const Case cases[] = {
        {"one in the middle", "D", "FABEGHC", "ABCEFGH"},
        {"the ends of the render order", "FC", "ABDEGH", "ABDEGH"},
        {"most, so the gaps close", "ABDEG", "FHC", "CFH"},
        {"every other", "BDFH", "AEGC", "ACEG"},
        {"all", "ABCDEFGH", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<char, RecordingObject*> objects;
        for (char name = 'A'; name <= 'H'; ++name)
            objects[name] = make(std::string(1, name).c_str(), static_cast<unsigned>(name - 'A' + 1) * 10);
        task->setPriority(objects['C'], 5);
        task->setPriority(objects['F'], -1);
        ASSERT_EQ(order(), "FABDEGHC");
        for (const char* p = c.leaving; *p; ++p) {
            objects[*p]->release();
            objects.erase(*p);
        }
        EXPECT_EQ(order(), c.order);
        std::string owned, children;
        for (const Ostrel::CTaskObject* object : task->getObjects()) owned += object->getName();
        for (const Ostrel::CFrame* child : task->getChildren()) children += child->getName();
        EXPECT_EQ(owned, c.owned);
        EXPECT_EQ(children, c.owned);
        for (const char* p = c.leaving; *p; ++p) EXPECT_EQ(task->findObject(std::string(1, *p)), nullptr) << *p;
        for (const auto& [name, object] : objects) {
            EXPECT_EQ(task->findObject(std::string(1, name)), object) << name;
            EXPECT_EQ(task->getPriority(object), name == 'C' ? 5 : name == 'F' ? -1 : 0) << name;
        }
        if (!objects.empty()) {
            // The first in the render order goes last.
            const std::string before = c.order;
            RecordingObject* first = objects[before[0]];
            EXPECT_EQ(task->setPriority(first, 9), 0);
            EXPECT_EQ(order(), before.substr(1) + before[0]);
            EXPECT_EQ(task->getPriority(first), 9);
        }
        for (const auto& [name, object] : objects) object->release();
        EXPECT_TRUE(task->getObjects().empty());
        EXPECT_TRUE(task->getRenderObjects().empty());
        EXPECT_TRUE(task->getChildren().empty());
    }
}

TEST_F(TaskTest, UpdateWalkGoesOnPastObjectsReleasedDuringIt)
{
    std::map<char, RecordingObject*> objects;
    for (char name = 'A'; name <= 'E'; ++name) objects[name] = make(std::string(1, name).c_str(), 1);
    // B lets go of objects before and after it, enough to close the gaps:
    // it moves up the list, and the walk goes on from where it stands.
    objects['B']->onUpdate = [&] {
        for (char name : std::string("ACD")) {
            if (objects.count(name)) {
                objects[name]->release();
                objects.erase(name);
            }
        }
    };
    task->updateObjects();
    EXPECT_EQ(log, (std::vector<std::string>{"update A", "update B", "update E"}));
    log.clear();
    task->updateObjects();
    EXPECT_EQ(log, (std::vector<std::string>{"update B", "update E"}));
    for (const auto& [name, object] : objects) object->release();
}

TEST_F(TaskTest, AnObjectInBothListsIsReleasedOnce)
{
    // An object whose creator handed its reference to the task, listed as
    // owned and as a render entry, plus one reference held elsewhere.
    auto* object = new Ostrel::CRenderingTaskObject("held");
    object->addRef();
    task->addObject(object);
    task->addRenderObject(object, 0);
    task->releaseObjects();
    EXPECT_EQ(object->getRefCount(), 1);
    EXPECT_TRUE(task->getObjects().empty());
    EXPECT_TRUE(task->getRenderObjects().empty());
    object->setParent(nullptr);
    object->release();
}

TEST_F(TaskTest, ResetGivesUpTheBackBufferAndNoTargetItDidNotMake)
{
    Ostrel::IRenderTarget* back = task->getBackBuffer();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(task->getRenderTargets(), std::vector<Ostrel::IRenderTarget*>{back});
    auto* extra = new Ostrel::CSpriteRenderTarget();
    EXPECT_EQ(task->getRenderTargets().size(), 2u);
    task->reset();
    EXPECT_EQ(task->getBackBuffer(), nullptr);  // its only reference was the task's
    EXPECT_TRUE(task->getRenderTargets().empty());
    EXPECT_EQ(extra->getRefCount(), 1);  // its maker's
    extra->release();
    task->begin();
    EXPECT_NE(task->getBackBuffer(), nullptr);
}

// Targets drawn into each other in a loop, with what was drawn into them,
// after their makers let go: only the loop holds them. The task's release,
// at a reset or as the task ends, frees every one of them, each once, and
// none while another still holds it.
TEST_F(TaskTest, ObjectsThatHoldEachOtherInALoopAreAllFreedByTheRelease)
{
    for (const bool atReset : {true, false}) {
        for (size_t size : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(size) + (atReset ? " at a reset" : " as the task ends"));
            log.clear();
            std::vector<RecordingTarget*> loop;
            for (size_t i = 0; i < size; ++i) loop.push_back(new RecordingTarget("T" + std::to_string(i), log));
            for (size_t i = 0; i < size; ++i) loop[i]->setRenderTarget(loop[(i + 1) % size]);
            // A listed object drawn into the loop, the task's to release.
            make("drawn", 1)->setRenderTarget(loop[0]);
            for (RecordingTarget* target : loop) target->release();
            if (atReset) task->reset();
            else task->releaseObjects();
            std::multiset<std::string> freed;
            for (const std::string& entry : log)
                if (entry.rfind("freed ", 0) == 0) freed.insert(entry.substr(6));
            EXPECT_EQ(freed.size(), size);
            for (size_t i = 0; i < size; ++i) EXPECT_EQ(freed.count("T" + std::to_string(i)), 1u);
            EXPECT_TRUE(task->getRenderTargets().empty());
            EXPECT_TRUE(task->getObjects().empty());
            task->begin();
        }
    }
}

TEST_F(TaskTest, RenderListsPutCapturingObjectsOnTheBackBufferToo)
{
    auto* second = new RecordingTarget("T", log);
    RecordingObject* a = make("A", 1);
    RecordingObject* b = make("B", 2);
    b->setRenderTarget(second);
    b->capturing = 1;
    RecordingObject* c = make("C", 3);
    task->buildRenderLists();
    const auto& items = task->getRenderItems();
    ASSERT_EQ(items.size(), 2u);
    auto names = [](const std::vector<CTask::RenderItem>& list) {
        std::string s;
        for (const auto& item : list) s += item.object->getName();
        return s;
    };
    EXPECT_EQ(names(items[0]), "ABC");
    EXPECT_EQ(names(items[1]), "B");
    a->release();
    b->release();
    c->release();
    second->release();
}

TEST_F(TaskTest, CamerasReorderTheirItemsByDepthInTheirOwnPlaces)
{
    RecordingObject* cam = make("K", 0);
    cam->cameraOf = cam;
    std::vector<RecordingObject*> objects;
    // name, on camera, depth
    const std::vector<std::tuple<const char*, bool, float>> table = {
        {"a", true, 1.0f}, {"b", false, 0.0f}, {"c", true, 3.0f}, {"d", true, 2.0f}, {"e", false, 9.0f}};
    unsigned t = 10;
    for (auto& [name, on, depth] : table) {
        RecordingObject* o = make(name, t++);
        o->camera = on ? cam : nullptr;
        o->depth = depth;
        objects.push_back(o);
    }
    task->buildRenderLists();
    std::string s;
    for (const auto& item : task->getRenderItems()[0]) s += item.object->getName();
    EXPECT_EQ(s, "Kcbdae");
    for (auto* o : objects) o->release();
    cam->release();
}

TEST_F(TaskTest, CloseMessageCallsTheCallbackInsteadOfQuitting)
{
    struct Callback : Ostrel::ITaskCallback {
        int calls = 0;
        void call() override { ++calls; }
    };
    auto* callback = new Callback();
    task->setCloseCallback(callback);
    EXPECT_EQ(task->windowProc(nullptr, Zelta::WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(callback->calls, 1);
    task->terminateObjects();  // drops the callback
    EXPECT_EQ(callback->getRefCount(), 1);
    callback->release();
}

// The repeat guard, frame by frame: frame time, key down, expected answer.
TEST_F(TaskTest, KeyRepeatGuardFollowsFrameTime)
{
    struct Frame {
        unsigned time;
        bool down;
        bool released;
        int expected;
    };
    const std::vector<Frame> frames = {
        {1000, true, false, 1},  {1016, true, false, 0},  {1400, true, false, 0}, {1516, true, false, 1},
        {1532, false, true, 0},  {1548, true, false, 1},  {1564, true, false, 0},
    };
    constexpr int kKey = 30;
    for (size_t i = 0; i < frames.size(); ++i) {
        core.frameTime = frames[i].time;
        core.input.keyboard.down.clear();
        core.input.keyboard.released.clear();
        if (frames[i].down) core.input.keyboard.down.insert(kKey);
        if (frames[i].released) core.input.keyboard.released.insert(kKey);
        task->updateInput();
        EXPECT_EQ(task->isKeyDown(kKey, false, 500), frames[i].expected) << "frame " << i;
    }
}

TEST_F(TaskTest, KeyQueriesEdgeCases)
{
    core.frameTime = 10;
    core.input.keyboard.down = {5};
    core.input.keyboard.pressedThisFrame = {5};
    EXPECT_EQ(task->isKeyDown(5, true, 100000), 1);   // trigger skips the time test
    EXPECT_EQ(task->isKeyDown(5, false, 0), 1);       // no delay never refuses
    task->updateInput();
    core.input.keyboard.pressedThisFrame.clear();
    EXPECT_EQ(task->isKeyDown(5, true, 0), 0);        // held: no new press
    for (int key : {-1, 220, 100000}) {
        EXPECT_EQ(task->isKeyDown(key, false, 0), 0) << key;
        EXPECT_EQ(task->isKeyUp(key), 0) << key;
    }
}

TEST_F(TaskTest, ButtonGuardNeedsAnExactMaskAndAnyPadReleaseLiftsIt)
{
    core.frameTime = 1000;
    core.input.gamepad.states[{0, 0x1000}] = 2;
    EXPECT_EQ(task->isButtonDown(0, 0x1000, false, 300), 1);
    EXPECT_EQ(task->isButtonDown(0, 0x1001, false, 0), 0);
    EXPECT_EQ(task->isButtonDown(0, 0x40, false, 0), 0);  // stick press has no record
    task->updateInput();
    core.frameTime = 1100;
    EXPECT_EQ(task->isButtonDown(0, 0x1000, false, 300), 0);
    core.input.gamepad.states[{2, 0x1000}] = 3;  // released on pad 2
    task->updateInput();
    core.input.gamepad.states.erase({2, 0x1000});
    EXPECT_EQ(task->isButtonDown(0, 0x1000, false, 300), 1);
    EXPECT_EQ(task->isButtonUp(1, 0x1000), 0);
}

TEST_F(TaskTest, OnlyTheTopTaskHearsInput)
{
    auto* upper = pushNew(new PlainTask("UPPER"));
    core.input.keyboard.down = {7};
    core.input.gamepad.states[{0, 0x1}] = 1;
    EXPECT_EQ(task->isKeyDown(7, false, 0), 0);
    EXPECT_EQ(task->isButtonDown(0, 0x1, false, 0), 0);
    EXPECT_EQ(task->getMouse(false)->GetX(), -1);
    EXPECT_EQ(task->getMouse(false)->GetWheelState(), 4);
    EXPECT_EQ(task->getMouse(true)->GetX(), 10);
    EXPECT_EQ(upper->isKeyDown(7, false, 0), 1);
    EXPECT_EQ(upper->isButtonDown(0, 0x1, false, 0), 1);
    // The lower task's guard was not touched.
    EXPECT_EQ(task->keyState(7).pressed, 0);
}

}  // namespace
