// The framework object model: counts, the transform tree, sizes, and the
// empty save block of the script drawing objects.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "AppFixture.h"
#include "RecordingObject.h"
#include "app/File.h"
#include "support/TestEnvironment.h"

namespace {

using namespace OstrelTest;
using Ostrel::CFrame;

TEST(ObjectTest, ReleaseDestroysAtTheLastReference)
{
    struct Probe : Ostrel::CObject {
        explicit Probe(bool* gone) : gone(gone) {}
        ~Probe() override { *gone = true; }
        bool* gone;
    };
    bool gone = false;
    auto* object = new Probe(&gone);
    EXPECT_EQ(object->addRef(), 2);
    EXPECT_EQ(object->release(), 1);
    EXPECT_FALSE(gone);
    EXPECT_EQ(object->release(), 0);
    EXPECT_TRUE(gone);
}

TEST(FrameTest, WorldIsLocalTimesParentWorldDownTheTree)
{
    CFrame root("root");
    CFrame child("child", &root);
    CFrame grandchild("grandchild", &child);
    root.localMatrix = Zelta::Matrix4x4::GetTranslation(10.0f, 0.0f, 0.0f);
    child.localMatrix = Zelta::Matrix4x4::GetScaling(2.0f, 2.0f, 2.0f);
    grandchild.localMatrix = Zelta::Matrix4x4::GetTranslation(1.0f, 0.0f, 0.0f);
    EXPECT_EQ(root.updateTransform(), 0);
    const Zelta::Matrix4x4 expected = grandchild.localMatrix * child.localMatrix * root.localMatrix;
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(grandchild.worldMatrix.m[i / 4][i % 4], expected.m[i / 4][i % 4]) << i;
    EXPECT_FLOAT_EQ(grandchild.worldMatrix.m[3][0], 12.0f);  // (1 * 2) + 10
    CFrame alone;
    alone.localMatrix = child.localMatrix;
    alone.updateTransform();
    EXPECT_FLOAT_EQ(alone.worldMatrix.m[0][0], 2.0f);
}

TEST(FrameTest, ParentLinksStayConsistent)
{
    CFrame a("a"), b("b");
    CFrame child("c");
    child.setParent(&a);
    child.setParent(&a);
    EXPECT_EQ(a.getChildren().size(), 1u);
    child.setParent(&b);
    EXPECT_TRUE(a.getChildren().empty());
    EXPECT_EQ(b.getChildren(), std::vector<CFrame*>{&child});
    child.setParent(nullptr);
    EXPECT_TRUE(b.getChildren().empty());
    EXPECT_EQ(child.getParent(), nullptr);

    auto* parent = new CFrame("p");
    CFrame kept("k", parent);
    kept.localMatrix = Zelta::Matrix4x4::GetTranslation(3.0f, 0.0f, 0.0f);
    delete parent;
    EXPECT_EQ(kept.getParent(), nullptr);
    EXPECT_FLOAT_EQ(kept.localMatrix.m[3][0], 3.0f);
}

// Children leave from anywhere in the list, and often enough that the gaps
// they leave are closed up: the others keep their order, their parent and
// their transform, and one that moves or leaves afterwards is found in its
// new place. A lower-case letter leaves by unlinking, an upper-case one by
// being destroyed.
TEST(FrameTest, ChildrenLeavingFromTheMiddleKeepTheOthersInOrder)
{
    struct Case {
        const char* name;
        const char* leaving;
        const char* kept;
    };
    const Case cases[] = {
        {"one in the middle", "D", "abcefgh"},
        {"the first and the last", "aH", "bcdefg"},
        {"most, so the gaps close", "bCdEf", "agh"},
        {"every other", "BdFh", "aceg"},
        {"all", "aBcDeFgH", ""},
    };
    const auto names = [](const std::vector<CFrame*>& frames) {
        std::string out;
        for (const CFrame* frame : frames) out += frame->getName();
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrame parent("parent");
        parent.localMatrix = Zelta::Matrix4x4::GetTranslation(5.0f, 0.0f, 0.0f);
        std::map<char, std::unique_ptr<CFrame>> children;
        for (char name : std::string("abcdefgh")) children[name] = std::make_unique<CFrame>(std::string(1, name), &parent);
        for (const char* p = c.leaving; *p; ++p) {
            const char name = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
            if (std::isupper(static_cast<unsigned char>(*p))) {
                children.erase(name);
            } else {
                children[name]->setParent(nullptr);
                EXPECT_EQ(children[name]->getParent(), nullptr);
            }
        }
        // The update walks the list as the leaving left it, before any read.
        EXPECT_EQ(parent.updateTransform(), 0);
        std::string kept = c.kept;
        EXPECT_EQ(names(parent.getChildren()), kept);
        for (char name : kept) {
            EXPECT_EQ(children[name]->getParent(), &parent) << name;
            EXPECT_FLOAT_EQ(children[name]->worldMatrix.m[3][0], 5.0f) << name;
        }
        if (kept.size() < 2) continue;
        // The same parent again moves a child to the end; then it leaves.
        const char moved = kept[kept.size() / 2];
        children[moved]->setParent(&parent);
        kept.erase(kept.find(moved), 1);
        EXPECT_EQ(names(parent.getChildren()), kept + moved);
        children[moved]->setParent(nullptr);
        EXPECT_EQ(names(parent.getChildren()), kept);
        const char first = kept[0];
        children.erase(first);
        EXPECT_EQ(names(parent.getChildren()), kept.substr(1));
    }
}

// A parent that is the frame itself or hangs below it is refused and the
// old parent stays, so the tree never becomes a loop that the transform
// update would walk until the stack runs out.
TEST(FrameTest, AParentThatWouldCloseALoopIsRefused)
{
    enum Node { kRoot, kOther, kA, kB, kC, kNone };
    struct Case {
        const char* name;
        Node frame, parent;
        int result;
        Node parentAfter;
    };
    // The tree of each case: root <- a <- b <- c, and other beside root.
    const Case cases[] = {
        {"itself", kA, kA, -1, kRoot},
        {"its child", kA, kB, -1, kRoot},
        {"its grandchild", kA, kC, -1, kRoot},
        {"a leaf to itself", kC, kC, -1, kB},
        {"a two-frame loop", kB, kC, -1, kA},
        {"a root under its descendant", kRoot, kC, -1, kNone},
        {"a frame beside the subtree", kA, kOther, 0, kOther},
        {"a sibling's parent", kC, kA, 0, kA},
        {"no parent", kB, kNone, 0, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFrame root("root"), other("other");
        CFrame a("a", &root);
        CFrame b("b", &a);
        CFrame c3("c", &b);
        CFrame* nodes[] = {&root, &other, &a, &b, &c3, nullptr};
        CFrame* frame = nodes[c.frame];
        EXPECT_EQ(frame->setParent(nodes[c.parent]), c.result);
        EXPECT_EQ(frame->getParent(), nodes[c.parentAfter]);
        if (CFrame* parent = frame->getParent()) {
            const auto& children = parent->getChildren();
            EXPECT_EQ(std::count(children.begin(), children.end(), frame), 1) << "listed once under its parent";
        }
        EXPECT_EQ(root.updateTransform(), 0) << "the walk ends";
        EXPECT_EQ(other.updateTransform(), 0);
    }
}

// The loop check of a parent set looks at the chain above the new parent
// and the subtree below the frame in turns: a chain linked one frame at a
// time costs each link a few frames from either end, not the chain above or
// below it.
TEST(FrameTest, LinkingAChainLooksAtAFewFramesFromEitherEnd)
{
    constexpr size_t kLength = 2000;
    for (const bool fromFarEnd : {false, true}) {
        SCOPED_TRACE(fromFarEnd ? "from the far end" : "from the near end");
        std::vector<std::unique_ptr<CFrame>> chain;
        for (size_t i = 0; i < kLength; ++i) chain.push_back(std::make_unique<CFrame>());
        size_t most = 0;
        for (size_t k = 1; k < kLength; ++k) {
            const size_t i = fromFarEnd ? kLength - k : k;
            size_t looked = 0;
            EXPECT_FALSE(chain[i]->holds(chain[i - 1].get(), &looked));
            most = std::max(most, looked);
            ASSERT_EQ(chain[i]->setParent(chain[i - 1].get()), 0);
        }
        EXPECT_LE(most, 4u);
        // A loop is refused having looked the shorter way: the frame below
        // the top is one climb from it, the last frame's parent holds one
        // frame below it.
        const struct {
            size_t frame, parent;
        } loops[] = {{0, 1}, {kLength - 2, kLength - 1}};
        for (const auto& loop : loops) {
            size_t looked = 0;
            EXPECT_TRUE(chain[loop.frame]->holds(chain[loop.parent].get(), &looked));
            EXPECT_LE(looked, 4u);
            EXPECT_EQ(chain[loop.frame]->setParent(chain[loop.parent].get()), -1);
        }
    }
}

// Whether one frame holds another, against a climb from the other, over
// every pair of frames of generated forests: each frame takes a random
// earlier frame as its parent (or none), then random frames move under
// random others, loops refused. Holes in the child lists come from the moves.
TEST(FrameTest, HoldsAnswersAsAClimbDoesOverGeneratedForests)
{
    constexpr int kSeeds = 40, kFrames = 60;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(static_cast<unsigned>(seed));
        std::vector<std::unique_ptr<CFrame>> frames;
        for (int i = 0; i < kFrames; ++i) {
            frames.push_back(std::make_unique<CFrame>());
            const int parent = static_cast<int>(random() % static_cast<unsigned>(i + 1)) - 1;
            if (parent >= 0) frames.back()->setParent(frames[static_cast<size_t>(parent)].get());
        }
        const auto climbFinds = [](const CFrame* from, const CFrame* target) {
            for (const CFrame* up = from; up; up = up->getParent())
                if (up == target) return true;
            return false;
        };
        for (int move = 0; move < kFrames; ++move) {
            CFrame* frame = frames[random() % kFrames].get();
            CFrame* parent = random() % 8 ? frames[random() % kFrames].get() : nullptr;
            const bool loop = parent && climbFinds(parent, frame);
            EXPECT_EQ(frame->setParent(parent), loop ? -1 : 0);
        }
        for (const auto& a : frames)
            for (const auto& b : frames) ASSERT_EQ(a->holds(b.get()), climbFinds(b.get(), a.get()));
    }
}

class DrawingObjectTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        task = pushNew(new PlainTask("MAIN"));
    }
    PlainTask* task = nullptr;
    std::vector<std::string> log;
};

// A script file object holding a stream, found by name.
class StreamObject : public Ostrel::Squirrel::SQObject, public Ostrel::IStreamHolder {
public:
    StreamObject(const std::string& name, Ostrel::CFile* stream) : SQObject(name), m_stream(stream) {}
    Ostrel::CFile* getStream() override { return m_stream; }

private:
    Ostrel::CFile* m_stream;
};

TEST_F(DrawingObjectTest, SerializeWritesAnEmptyBlockIntoTheNamedFileObject)
{
    auto* drawing = new RecordingObject("d", log);
    const std::string path = ZeltaTest::MakeTempDir("serialize") + "/state.bin";
    Ostrel::CFile stream;
    ASSERT_EQ(stream.open(path.c_str(), 0, 2, 0), 0);
    stream.write("0123456789", 10);
    auto* file = new StreamObject("save", &stream);
    auto* unopened = new StreamObject("empty", nullptr);
    auto* other = new RecordingObject("notfile", log);

    EXPECT_EQ(drawing->serialize("missing"), 0);
    EXPECT_EQ(drawing->serialize("empty"), 0);
    EXPECT_EQ(drawing->serialize("notfile"), 0);
    EXPECT_EQ(stream.getFilePosition(), 10u);
    EXPECT_EQ(drawing->serialize("save"), 1);
    EXPECT_EQ(stream.getFilePosition(), 14u);
    stream.seekStart(10);
    uint32_t end = 0;
    ASSERT_TRUE(stream.read32(&end));
    EXPECT_EQ(end, 14u);
    stream.seekStart(10);
    EXPECT_EQ(drawing->deserialize("save"), 1);
    EXPECT_EQ(stream.getFilePosition(), 14u);
    EXPECT_EQ(drawing->deserialize("save"), 0) << "no block left at the stream's end";
    stream.seekStart(12);
    EXPECT_EQ(drawing->deserialize("save"), 0) << "an end word cut short";

    drawing->setErase(1);
    EXPECT_EQ(drawing->getErase(), 1);
    task->removeRenderObject(drawing);
    EXPECT_EQ(task->getPriority(drawing), Ostrel::CTask::kNoPriority);
    for (Ostrel::CObject* o : std::initializer_list<Ostrel::CObject*>{drawing, file, unopened, other}) o->release();
    EXPECT_TRUE(task->getObjects().empty());
}

// The frames below one that goes away hang back at their homes, in their
// order, and the next walk places them: a task's object at its owner task;
// a plain frame has no home and is left without a parent; the objects of a
// task that goes are left without one too, never hung on the going task.
TEST_F(DrawingObjectTest, FramesBelowOneThatGoesHangBackAtTheirHomes)
{
    auto* parent = new Ostrel::CTaskObject("p");
    parent->setParent(task);
    parent->localMatrix = Zelta::Matrix4x4::GetTranslation(10.0f, 0.0f, 0.0f);
    auto* first = new Ostrel::CTaskObject("first");
    auto* second = new Ostrel::CTaskObject("second");
    CFrame plain("plain");
    for (CFrame* child : std::initializer_list<CFrame*>{first, &plain, second}) child->setParent(parent);
    first->localMatrix = Zelta::Matrix4x4::GetTranslation(50.0f, 0.0f, 0.0f);
    task->updateTransform();
    EXPECT_FLOAT_EQ(first->worldMatrix.GetPosition().x, 60.0f);

    parent->release();
    EXPECT_EQ(first->getParent(), task);
    EXPECT_EQ(second->getParent(), task);
    EXPECT_EQ(plain.getParent(), nullptr);
    const std::vector<CFrame*>& below = task->getChildren();
    ASSERT_GE(below.size(), 2u);
    EXPECT_EQ(below[below.size() - 2], first) << "in their old order";
    EXPECT_EQ(below.back(), second);
    task->updateTransform();
    EXPECT_FLOAT_EQ(first->worldMatrix.GetPosition().x, 50.0f) << "placed by its own move";

    auto* other = new PlainTask("other");
    second->setOwnerTask(other);
    second->setParent(other);
    other->release();
    EXPECT_EQ(second->getParent(), nullptr) << "not hung on the task that goes";
    first->release();
    second->release();
}

TEST_F(DrawingObjectTest, SizesComeFromTheScreenOrTheRenderTargetTexture)
{
    FakeTexture texture(512, 256);
    texture.refs = 1;
    auto* target = new Ostrel::CSpriteRenderTarget(&texture);
    auto* object = new RecordingObject("o", log);
    Zelta::Vector2D size;
    object->getSize(size);
    EXPECT_EQ(size.x, 640.0f);
    EXPECT_EQ(size.y, 360.0f);
    object->setRenderTarget(target);
    object->getSize(size);
    EXPECT_EQ(size.x, 512.0f);
    // Its parent is the task, a root: the parent size is its own target's.
    object->getParentSize(size);
    EXPECT_EQ(size.y, 256.0f);
    object->release();
    target->release();
    EXPECT_EQ(texture.refs, 1);
}

}  // namespace
