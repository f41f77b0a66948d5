// Motion sampling, layer queues with their loop marker, and the model's
// motion operations, driven by the simulated frame clock.

#include <gtest/gtest.h>

#include "FrameClockFixture.h"
#include "ModelFakes.h"
#include "model/Model.h"

namespace {

using Ostrel::CModelAnimation;
using Ostrel::CModelFrame;
using Zelta::Matrix4x4;

// A motion of one bone whose key k is a translation by (k, 0, 0).
CModelAnimation* countingMotion(const char* name, CModelFrame* bone, unsigned keys, float fps, int loop)
{
    // The caller owns the new motion and must call release() on it.
    auto* motion = new CModelAnimation(name);
    std::vector<Matrix4x4> table;
    // The bone's x then reads as the fractional key position, which is what the tests compare.
    for (unsigned k = 0; k < keys; ++k) table.push_back(Matrix4x4::GetTranslation(static_cast<float>(k), 0, 0));
    motion->setKeys(std::move(table), keys, 1, fps);
    motion->addTrack(bone, Matrix4x4(), Matrix4x4(), 0);
    motion->loop = loop;
    return motion;
}

TEST(ModelMotion, SamplesKeysLinearly)
{
    CModelFrame bone("bone", nullptr);
    // Without a loop, x is time / 1000 * 2, so 600 units give 1.2, and the end jumps to key 3. Two
    // keys leave a span of zero, so key 1 shows from the start. With a loop, the position is time
    // / 1000 * 4: 875 units give 3.5, half way from key 3 to key 0, hence 1.5, and 1250 wraps to
    // 250, hence 1.
    struct Case {
        const char* name;
        unsigned keys;
        int loop;
        float time;
        float x;
        int finished;
    } cases[] = {
        // 4 keys at 4 fps: 1000 units; not looping spans keys 0..2 (n = 2).
        {"start", 4, 0, 0.0f, 0.0f, 0},
        {"a quarter", 4, 0, 250.0f, 0.5f, 0},
        {"between keys 1 and 2", 4, 0, 600.0f, 1.2f, 0},
        {"the end holds the last key", 4, 0, 1000.0f, 3.0f, 1},
        {"past the end is clamped", 4, 0, 5000.0f, 3.0f, 1},
        {"two keys show key 1 at once", 2, 0, 0.0f, 1.0f, 0},
        // Looping spans all four keys, the last blending into the first.
        {"loop, half way", 4, 1, 500.0f, 2.0f, 0},
        {"loop, last key into the first", 4, 1, 875.0f, 1.5f, 0},
        {"loop wraps once and reports the end", 4, 1, 1250.0f, 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Using the key count as the rate makes every case last 1000 units, and a fresh motion
        // keeps time from carrying over between cases.
        CModelAnimation* motion = countingMotion("m", &bone, c.keys, static_cast<float>(c.keys), c.loop);
        motion->finished = 0;
        motion->advance(c.time);
        EXPECT_NEAR(bone.localMatrix.m[3][0], c.x, 1e-4f);
        EXPECT_EQ(motion->finished, c.finished);
        motion->release();
    }
}

TEST(ModelMotion, TracksOutsideTheKeyRowAreNeverSampled)
{
    CModelFrame bone("bone", nullptr);
    CModelAnimation* motion = countingMotion("m", &bone, 3, 3.0f, 0);
    // Column 5 lies outside a row of one column. The 9s are set before advance(), so finding them
    // unchanged shows that the bone was not written.
    motion->tracks[0].column = 5;
    bone.localMatrix = Matrix4x4::GetTranslation(9, 9, 9);
    motion->advance(100.0f);
    EXPECT_FLOAT_EQ(bone.localMatrix.m[3][0], 9.0f);
    motion->release();
}

class ModelLayers : public FrameClockTest {
protected:
    void SetUp() override
    {
        FrameClockTest::SetUp();
        model = new Ostrel::CModel(&graphics, nullptr);
        bone = new CModelFrame("bone", nullptr);
        model->addBone(bone);
        for (const char* name : {"a", "b"}) {
            CModelAnimation* motion = countingMotion(name, bone, 4, 4.0f, 0);
            model->registerMotion(name, motion);
            // The model keeps the motion after this release, as the tests go on to play it by
            // name.
            motion->release();
        }
    }
    void TearDown() override
    {
        model->release();
        FrameClockTest::TearDown();
    }
    // One 50 ms frame: the model's update, then its transform.
    void step()
    {
        // The clock moves first so that update() sees the new frame; the transform comes last
        // because tests read the world matrix after it.
        frame(50);
        model->update();
        model->updateTransform();
    }
    std::string active(int layer)
    {
        auto* manager = model->layers().at(layer);
        return manager->active ? manager->active->getName() : std::string("-");
    }

    ModelTest::ModelGraphics graphics;
    Ostrel::CModel* model = nullptr;
    CModelFrame* bone = nullptr;
};

TEST_F(ModelLayers, QueueWithLoopMarkerPlaysEachMotionToItsEnd)
{
    model->addMotion("a", -1);
    model->addMotion("b", -1);
    model->addMotion("LOOP", -1);
    model->addMotion("missing", -1);
    EXPECT_EQ(model->layers().at(0)->stack->entries.size(), 3u) << "unknown names add nothing";
    std::vector<std::string> seen;
    // Each motion runs 1000 units: 21 frames of 50.
    for (int i = 0; i < 50; ++i) {
        step();
        // Stores changes only. At 21 steps a motion, a and b take 42 of the 50 steps, and the 8
        // left belong to a again, too few to reach b a second time.
        if (seen.empty() || seen.back() != active(0)) seen.push_back(active(0));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(model->isRemainMotion(0), 1);
}

TEST_F(ModelLayers, SetMotionCrossFadesFromThePreviousPose)
{
    // Set before setMotion(), so the fade has a known pose to start from.
    bone->localMatrix = Matrix4x4::GetTranslation(-10, 0, 0);
    model->setMotion("a");
    EXPECT_FLOAT_EQ(model->crossFade.now, 1.0f);
    step();  // 50 units: the motion shows x = 0.1, the fade weight is 250 / 300
    const float weight = 250.0f / 300.0f;
    EXPECT_NEAR(model->crossFade.now, weight, 1e-4f);
    // About -8.333 from the old pose plus 0.017 from the motion, so roughly -8.317.
    EXPECT_NEAR(bone->worldMatrix.m[3][0], -10.0f * weight + 0.1f * (1.0f - weight), 1e-3f);
    // Seven steps make 350 units: past the 300 of the fade, and 350 / 1000 * 2 is 0.7.
    for (int i = 0; i < 6; ++i) step();
    EXPECT_FLOAT_EQ(model->crossFade.now, 0.0f);
    EXPECT_NEAR(bone->worldMatrix.m[3][0], 0.7f, 1e-3f) << "after the fade the motion alone";
}

TEST_F(ModelLayers, LayerQueriesAndReset)
{
    EXPECT_EQ(model->isMotionOver(5), 1) << "a missing layer is over";
    model->setLayerMotion(2, "b");
    EXPECT_EQ(active(2), "b");
    EXPECT_EQ(model->isMotionOver(2), 0);
    EXPECT_EQ(model->changeLayerActiveMotionFrameTime(2, 2000.0f, 0), 0);
    EXPECT_EQ(model->isMotionOver(2), 1);
    EXPECT_EQ(model->isMotionOver(0), 1) << "layer 0 has no motion";
    EXPECT_EQ(model->changeLayerActiveMotionFrameTime(7, 0.0f, 0), -1);

    model->setMotionSpeed("a", 2.0f);
    // Four keys at a speed of 2 last 4 / 2 * 1000 = 2000 units, while the original speed stays 4.
    EXPECT_FLOAT_EQ(model->getMotionMaxFrameTimeByName("a"), 2000.0f);
    EXPECT_FLOAT_EQ(model->getOriginalMotionSpeedByName("a"), 4.0f);

    model->setLayerMotion(0, "a");
    EXPECT_EQ(model->layers().count(2), 0u) << "layer 0 motion removes the other layers";
    model->addMotion("b", 120);
    model->setLayerActiveMotionIndex(0, 1);
    EXPECT_EQ(active(0), "b");
    model->setLayerActiveMotionIndex(0, 0);
    EXPECT_EQ(model->getLayerActiveMotionIndex(0), 0u);
    EXPECT_EQ(active(0), "b") << "index 0 switches nothing";

    // 7 lies outside the 0 to 3 that the motions produce, so finding it in localMatrix points to
    // restLocal.
    bone->restLocal = Matrix4x4::GetTranslation(7, 0, 0);
    model->resetPose();
    EXPECT_TRUE(model->layers().empty());
    EXPECT_FLOAT_EQ(bone->localMatrix.m[3][0], 7.0f);
}

TEST_F(ModelLayers, TimeScaleZeroAndNegativeFrameTimeFreezeMotions)
{
    model->setMotion("a");
    model->setTimeScale(0.0f);
    step();
    EXPECT_FLOAT_EQ(model->getLayerMotionTime(0), 0.0f);
    // With the scale back at 1, the negative frame speed alone has to hold the time at 0.
    model->setTimeScale(1.0f);
    clock().frameSpeed = -1.0f;
    model->update();
    EXPECT_FLOAT_EQ(model->getLayerMotionTime(0), 0.0f);
}

}  // namespace
