#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FrameClockFixture.h"
#include "SaveStream.h"
#include "animation/EffectShake.h"

using Ostrel::CEffectRandomShake;
using Ostrel::CEffectShake;
using Zelta::Vector3D;

namespace {

class ShakeTest : public FrameClockTest {
protected:
    // Runs the effect in 10 ms frames (a step of exactly 10 ms) and records
    // the offset after each update, by the effect's time.
    static std::vector<Vector3D> run(CEffectShake& e, int frames)
    {
        std::vector<Vector3D> offsets;
        for (int i = 0; i < frames; ++i) {
            frame(10);
            e.update();
            offsets.push_back(e.getOffset());
        }
        return offsets;
    }
};

const Vector3D kA(3.0f, -6.0f, 1.5f);

void expectNear(const Vector3D& got, const Vector3D& want, const char* what)
{
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

} // namespace

// 1000 ms, a 300 ms period, constant amplitude A, following the swing curve
// (linear): 0 -> -A/3 in the first 50 ms, then -A -> +A -> -A in full swings,
// the last full swing from -A to +A/3, and back to rest in the last 50 ms.
TEST_F(ShakeTest, SwingPhases)
{
    CEffectShake e;
    EXPECT_EQ(e.start(&kA, &kA, 300, 1, 1000, 0, 0), 0);
    EXPECT_EQ(e.firstSwing, 50u);
    expectNear(e.getOffset(), Vector3D(0, 0, 0), "at the start");
    const std::vector<Vector3D> o = run(e, 100); // o[i]: after time 10 (i + 1)
    struct Sample {
        int ms;
        float ofA;
        const char* what;
    };
    const Sample samples[] = {
        {20, -2.0f / 15.0f, "first swing two fifths in"},
        {50, -1.0f, "a full swing starts at -A"},
        {110, -0.6f, "a fifth through -A -> +A"},
        {350, 1.0f, "next swing starts at +A"},
        {650, -1.0f, "the last full swing starts at -A"},
        {800, -1.0f / 3.0f, "half way from -A to +A/3"},
        {950, 1.0f / 3.0f, "the return swing starts at +A/3"},
        {980, 2.0f / 15.0f, "three fifths of the way back"},
        {1000, 0.0f, "at rest"},
    };
    for (const Sample& s : samples) expectNear(o[s.ms / 10 - 1], kA * s.ofA, s.what);
    EXPECT_EQ(e.isActive(), 0);
    EXPECT_EQ(e.ending, 1u);
}

TEST_F(ShakeTest, DurationAMultipleOfThePeriod)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 1, 900, 0, 0);
    EXPECT_EQ(e.firstSwing, 150u);
    const std::vector<Vector3D> o = run(e, 90);
    expectNear(o[14], -kA, "the first swing reaches -A");
    expectNear(o[74], -kA, "the last swing ends at full amplitude");
    expectNear(o[89], Vector3D(0, 0, 0), "then rests");
}

TEST_F(ShakeTest, ZeroPeriodFlipsEveryFrame)
{
    CEffectShake e;
    e.start(&kA, &kA, 0, 1, 100, 0, 0);
    expectNear(e.getOffset(), -kA, "at once");
    const std::vector<Vector3D> o = run(e, 10);
    for (int i = 0; i < 9; ++i) expectNear(o[i], i % 2 == 0 ? kA : -kA, "flips");
    expectNear(o[9], Vector3D(0, 0, 0), "at rest at the end");
    EXPECT_EQ(e.isActive(), 0);
}

TEST_F(ShakeTest, FlagZeroJumpsToEachTarget)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 0, 1000, 0, 0);
    expectNear(e.getOffset(), kA * (-1.0f / 3.0f), "the first target at once");
    const std::vector<Vector3D> o = run(e, 10);
    expectNear(o[2], kA * (-1.0f / 3.0f), "still the first target");
    expectNear(o[4], kA, "the next target");
}

TEST_F(ShakeTest, AmplitudeMovesAlongItsCurve)
{
    const Vector3D from(10, 0, 0), to(0, 0, 0);
    CEffectShake e;
    e.start(&from, &to, 100, 0, 1000, 0, 0);
    const std::vector<Vector3D> o = run(e, 60);
    // The swing that starts at 550 ms runs to -A(550) x direction.
    EXPECT_NEAR(std::fabs(o[54].x), 4.5f, 1e-4f);
}

TEST_F(ShakeTest, ZeroDurationIsInactiveAtOnce)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 1, 0, 0, 0);
    EXPECT_EQ(e.isActive(), 0);
    EXPECT_EQ(e.getActionTime(), 0.0f);
}

TEST_F(ShakeTest, SetTimerInTheMiddleRestartsTheSwingFromRest)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 1, 1000, 0, 0);
    e.setTimer(500.0f);
    EXPECT_EQ(e.getTimer(), 500.0f);
    EXPECT_EQ(e.direction, -1.0f); // swing index 1
    EXPECT_EQ(e.ending, 0u);
    expectNear(e.getOffset(), Vector3D(0, 0, 0), "from rest");
    expectNear(e.swing.dst, kA * (1.0f / 3.0f), "towards the first swing's target");
    // Near the end: the return swing, at its own local time.
    e.setTimer(975.0f);
    EXPECT_EQ(e.ending, 1u);
    e.setTimer(800.0f); // within the last full swing
    EXPECT_EQ(e.ending, 0u);
    EXPECT_EQ(e.swing.timer, 150.0f);
    // A zero period cannot be placed in time: nothing changes.
    CEffectShake flat;
    flat.start(&kA, &kA, 0, 1, 100, 0, 0);
    flat.setTimer(50.0f);
    EXPECT_EQ(flat.getTimer(), 0.0f);
}

TEST_F(ShakeTest, TimeScaleReachesEveryRecord)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 1, 1000, 0, 0);
    e.setTimeScale(0.5f);
    run(e, 8);
    EXPECT_EQ(e.getTimer(), 40.0f);
    EXPECT_EQ(e.getSwingAction().timer, 40.0f);
    EXPECT_EQ(e.getAmplitudeAction().timeScale, 0.5f);
}

// Random swings go to the amplitude times a draw in (-1, 1) per component;
// the same seed gives the same path.
TEST_F(ShakeTest, RandomShakeFollowsItsGenerator)
{
    CEffectRandomShake a, b;
    a.random.Seed(1234);
    b.random.Seed(1234);
    a.start(&kA, &kA, 100, 1, 1000, 0, 0);
    b.start(&kA, &kA, 100, 1, 1000, 0, 0);
    EXPECT_EQ(a.kind, 2u);
    EXPECT_EQ(a.firstSwing, 0u); // 1000 mod 100
    Zelta::CRandom r(1234);
    const float fx = r.GetFloat(-1, 1), fy = r.GetFloat(-1, 1), fz = r.GetFloat(-1, 1);
    expectNear(a.swing.dst, Vector3D(kA.x * fx, kA.y * fy, kA.z * fz), "first target");
    const std::vector<Vector3D> oa = run(a, 100);
    const std::vector<Vector3D> ob = run(b, 100);
    for (size_t i = 0; i < oa.size(); ++i) expectNear(oa[i], ob[i], "same seed, same path");
    EXPECT_EQ(a.isActive(), 0);
    EXPECT_EQ(a.ending, 1u);
}

// Without a period a random shake's last swings have no part of a swing to
// shrink to: they go to rest rather than to a NaN offset.
TEST_F(ShakeTest, RandomShakeWithoutPeriodEndsFinite)
{
    CEffectRandomShake e;
    e.random.Seed(7);
    e.start(&kA, &kA, 0, 1, 50, 0, 0);
    const std::vector<Vector3D> o = run(e, 6);
    for (const Vector3D& v : o) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
    expectNear(o[4], Vector3D(0, 0, 0), "at rest at the end");
}

TEST_F(ShakeTest, RandomShakeSetTimerDrawsOnlyWhenTheSwingChanges)
{
    CEffectRandomShake e;
    e.random.Seed(99);
    e.start(&kA, &kA, 100, 1, 1000, 0, 0);
    const Vector3D first = e.swing.dst;
    e.setTimer(40.0f); // same swing: no new draw
    expectNear(e.swing.dst, first, "same swing");
    EXPECT_EQ(e.swing.timer, 40.0f);
    e.setTimer(250.0f); // another swing: a new target
    EXPECT_NE(e.swing.dst.x, first.x);
    EXPECT_EQ(e.swing.timer, 50.0f);
}

// A shake saved in the middle and restored into a new effect continues with
// the same timer, swing and direction; the random shake also continues the
// same random sequence.
TEST_F(ShakeTest, SavedAndRestoredEffectContinuesTheSame)
{
    for (int random = 0; random < 2; ++random) {
        SCOPED_TRACE(random ? "random" : "plain");
        auto make = [&]() -> CEffectShake* {
            if (random) {
                auto* r = new CEffectRandomShake();
                r->random.Seed(42);
                return r;
            }
            return new CEffectShake();
        };
        CEffectShake* original = make();
        const Vector3D to(1.0f, 2.0f, -1.0f);
        original->start(&kA, &to, 300, 1, 1000, 3, 0);
        run(*original, 37);

        SaveStream s("shake_save");
        s.beginWrite(12);
        EXPECT_EQ(original->serialize(s.stream), 1);
        const unsigned end = s.stream.getFilePosition();
        const std::string b = s.bytes();
        EXPECT_EQ(SaveStream::word(b, 12), 12u + 380); // the base block
        EXPECT_EQ(SaveStream::word(b, 16), 16u);      // tag before the timer's block
        EXPECT_EQ(SaveStream::word(b, 20), 20u + 84); // the timer's own block
        EXPECT_EQ(SaveStream::word(b, 104), 104u);    // tag before the amplitude's block
        EXPECT_EQ(end, random ? 12u + 380 + 4 + 4 + 8 + 2496 : 12u + 380);

        s.beginRead(12);
        CEffectShake* restored = make();
        if (random) static_cast<CEffectRandomShake*>(restored)->random.Seed(7); // replaced by the saved state
        EXPECT_EQ(restored->deserialize(s.stream), 1);
        EXPECT_EQ(s.stream.getFilePosition(), end);
        EXPECT_EQ(restored->getTimer(), original->getTimer());
        EXPECT_EQ(restored->direction, original->direction);
        // The frame stamps are not saved: both records advance on the next frame.
        const std::vector<Vector3D> a = run(*original, 70);
        const std::vector<Vector3D> r = run(*restored, 70);
        for (size_t i = 0; i < a.size(); ++i) expectNear(r[i], a[i], "continues the same");
        original->release();
        restored->release();
    }
}

TEST_F(ShakeTest, DamagedShakeBlocksFail)
{
    CEffectShake e;
    e.start(&kA, &kA, 300, 1, 1000, 0, 40);
    SaveStream s("shake_damaged");
    s.beginWrite();
    e.serialize(s.stream);
    std::string b = s.bytes();
    ASSERT_EQ(b.size(), 380u);

    std::string badTempo = b;
    SaveStream::setWord(badTempo, 332 + 8 + 4, 999); // the swing tempo field
    s.rewrite(badTempo);
    s.beginRead(0);
    CEffectShake r;
    EXPECT_EQ(r.deserialize(s.stream), 1);
    EXPECT_EQ(r.swingTempo, 0);

    s.rewrite(b.substr(0, 250)); // cut inside the swing record
    s.beginRead(0);
    CEffectShake cut;
    EXPECT_EQ(cut.deserialize(s.stream), 0);

    std::string shifted = std::string(4, '\0') + b; // every tag off by four
    s.rewrite(shifted);
    s.beginRead(4);
    EXPECT_EQ(cut.deserialize(s.stream), 0);
}
