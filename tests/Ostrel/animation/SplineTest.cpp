#include <gtest/gtest.h>

#include <cmath>

#include "FrameClockFixture.h"
#include "animation/Spline.h"

using Ostrel::CBezier;
using Ostrel::CHermiteSpline;
using Ostrel::CLinearTimeline;
using Ostrel::CTimedNouniformSpline;
using Zelta::Vector3D;

namespace {

class SplineTest : public FrameClockTest {};

void expectNear(const Vector3D& got, const Vector3D& want, float tol, const char* what)
{
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

} // namespace

TEST_F(SplineTest, OneKeyHoldsItsValueUntilTheTimelineEnds)
{
    CTimedNouniformSpline<Vector3D> s;
    s.addKey(Vector3D(1, 2, 3), 0.0f, 1.0f);
    EXPECT_EQ(s.begin(40, 0), 0);
    expectNear(s.current, Vector3D(1, 2, 3), 0.0f, "after begin");
    frame(20);
    EXPECT_EQ(s.update(), 1);
    frame(20);
    EXPECT_EQ(s.update(), 1); // the frame it ends on
    EXPECT_EQ(s.segmentIndex, -1);
    expectNear(s.current, Vector3D(1, 2, 3), 0.0f, "at the end");
    frame(20);
    EXPECT_EQ(s.update(), 0);
}

TEST_F(SplineTest, TwoKeysMoveOnTheLineByTheEasedValue)
{
    CHermiteSpline<float> s;
    s.addKey(10.0f, 0.0f, 1.0f);
    s.addKey(20.0f, 5.0f, 1.0f);
    s.begin(100, 1); // power In k0: u^2
    frame(50);
    EXPECT_EQ(s.update(), 1);
    EXPECT_FLOAT_EQ(s.current, 12.5f);
    // An easing curve that leaves 0..1 extends the line.
    CTimedNouniformSpline<Vector3D> back;
    back.addKey(Vector3D(0, 0, 0), 0.0f, 1.0f);
    back.addKey(Vector3D(10, 0, 0), 100.0f, 1.0f);
    back.begin(1000, 33); // back In dips below 0
    frame(100);
    back.update();
    EXPECT_LT(back.current.x, 0.0f);
}

TEST_F(SplineTest, ZeroDurationEndsOnTheLastKeyAtTheFirstUpdate)
{
    CTimedNouniformSpline<Vector3D> s;
    s.addKey(Vector3D(0, 0, 0), 0.0f, 1.0f);
    s.addKey(Vector3D(5, 5, 5), 10.0f, 1.0f);
    s.addKey(Vector3D(9, 0, 0), 20.0f, 1.0f);
    s.begin(0, 0);
    expectNear(s.current, Vector3D(0, 0, 0), 0.0f, "begin");
    frame(17);
    EXPECT_EQ(s.update(), 0);
    EXPECT_EQ(s.segmentIndex, -1);
    expectNear(s.current, Vector3D(9, 0, 0), 0.0f, "end");
}

// Uniform tangents: collinear evenly spaced keys give exactly linear motion;
// a float key where the path turns back, or a key equal to its neighbour,
// gets zero tangents.
TEST_F(SplineTest, UniformTangents)
{
    CHermiteSpline<Vector3D> line;
    for (int i = 0; i < 3; ++i) line.addKey(Vector3D(2.0f * i, -1.0f * i, 0), 10.0f * i, 1.0f);
    line.begin(1000, 0);
    for (float t : {100.0f, 250.0f, 500.0f, 730.0f, 900.0f}) {
        line.setTimer(t);
        expectNear(line.current, Vector3D(4.0f * t / 1000.0f, -2.0f * t / 1000.0f, 0), 1e-5f, "linear");
    }

    CHermiteSpline<float> turn;
    turn.addKey(0.0f, 0.0f, 1.0f);
    turn.addKey(5.0f, 1.0f, 1.0f);
    turn.addKey(2.0f, 2.0f, 1.0f);
    turn.addKey(2.0f, 3.0f, 1.0f);
    turn.addKey(4.0f, 4.0f, 1.0f);
    turn.begin(1000, 0);
    EXPECT_EQ(turn.segments[1].startTangent, 0.0f);
    EXPECT_EQ(turn.segments[1].endTangent, 0.0f);
    EXPECT_EQ(turn.segments[2].endTangent, 0.0f); // equal to its right neighbour
    EXPECT_EQ(turn.segments[3].endTangent, 0.0f); // equal to its left neighbour
    // The last piece takes the tangent of the key before, times its length.
    EXPECT_EQ(turn.segments[4].endTangent, 0.0f);
}

// Hand-computed: float keys 0 @ 0, 1 @ 1000, 3 @ 2000 (pieces of 1 s),
// velocity factors 1. The smoothing passes give velocities 0.8888889,
// 1.2716049 and 2.3888889 at the keys.
TEST_F(SplineTest, TimedSplineAgainstHandComputedPoints)
{
    CTimedNouniformSpline<float> s;
    s.addKey(0.0f, 0.0f, 1.0f);
    s.addKey(1.0f, 1000.0f, 1.0f);
    s.addKey(3.0f, 2000.0f, 1.0f);
    s.begin(2000, 0);
    EXPECT_NEAR(s.segments[1].startTangent, 0.8888889f, 1e-5f);
    EXPECT_NEAR(s.segments[1].endTangent, 1.2716049f, 1e-5f);
    EXPECT_NEAR(s.segments[2].startTangent, 1.2716049f, 1e-5f);
    EXPECT_NEAR(s.segments[2].endTangent, 2.3888889f, 1e-5f);
    struct Sample {
        float timer;
        float want;
    };
    for (Sample c : {Sample{0.0f, 0.0f}, Sample{500.0f, 0.4521605f}, Sample{1000.0f, 1.0f}, Sample{1500.0f, 1.8603395f}}) {
        EXPECT_EQ(s.setTimer(c.timer), 1);
        EXPECT_NEAR(s.current, c.want, 1e-5f) << c.timer;
    }
    // The velocity factor scales the velocities at its key.
    CTimedNouniformSpline<float> slow;
    slow.addKey(0.0f, 0.0f, 0.5f);
    slow.addKey(1.0f, 1000.0f, 1.0f);
    slow.addKey(3.0f, 2000.0f, 1.0f);
    slow.begin(2000, 0);
    EXPECT_LT(slow.segments[1].startTangent, s.segments[1].startTangent);
}

TEST_F(SplineTest, TimedSplineMergesEqualTimesKeepingTheLast)
{
    CTimedNouniformSpline<float> s;
    const float keys[][2] = {{1, 0}, {2, 0}, {3, 100}, {4, 200}, {5, 200}, {6, 200}};
    for (auto& k : keys) s.addKey(k[0], k[1], 1.0f);
    s.begin(300, 0);
    ASSERT_EQ(s.keys.size(), 3u);
    EXPECT_EQ(s.keys.front().value, 2.0f);
    EXPECT_EQ(s.keys.back().value, 6.0f);
    EXPECT_EQ(s.current, 2.0f);
    s.begin(300, 0); // removed keys stay removed
    EXPECT_EQ(s.keys.size(), 3u);

    CTimedNouniformSpline<float> one;
    one.addKey(7.0f, 50.0f, 1.0f);
    one.addKey(8.0f, 50.0f, 1.0f);
    one.begin(100, 0);
    EXPECT_EQ(one.keys.size(), 1u);
    EXPECT_EQ(one.current, 7.0f); // the first key's value, taken before the merge
    frame(50);
    EXPECT_EQ(one.update(), 1);
    EXPECT_EQ(one.current, 7.0f);
}

// A closed path (last key equal to the first) leaves and arrives at the seam
// in nearly the same direction (the guard keys make the seam an inner key;
// three smoothing passes leave a few degrees); the keys are unchanged and the
// path still ends on the last key.
TEST_F(SplineTest, ClosedTimedSplineIsSmoothAcrossTheSeam)
{
    auto seamCosine = [](const Vector3D (&pts)[5]) {
        CTimedNouniformSpline<Vector3D> s;
        for (int i = 0; i < 5; ++i) s.addKey(pts[i], 100.0f * i, 1.0f);
        s.begin(400, 0);
        Vector3D leaving = s.segments[1].startTangent;
        Vector3D arriving = s.segments[4].endTangent;
        return leaving.Normalize().Dot(arriving.Normalize());
    };
    const Vector3D closed[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
    const Vector3D open[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0.5f, 0}};
    EXPECT_GT(seamCosine(closed), 0.99f);
    EXPECT_LT(seamCosine(open), 0.5f); // without the guards the ends are unrelated

    CTimedNouniformSpline<Vector3D> s;
    for (int i = 0; i < 5; ++i) s.addKey(closed[i], 100.0f * i, 1.0f);
    s.begin(400, 0);
    ASSERT_EQ(s.segments.size(), 5u);
    while (s.update()) frame(33);
    expectNear(s.current, Vector3D(0, 0, 0), 0.0f, "ends on the last key");
    EXPECT_EQ(s.keys.size(), 5u);
}

TEST_F(SplineTest, SetTimerAndReset)
{
    CTimedNouniformSpline<float> s;
    s.addKey(0.0f, 0.0f, 1.0f);
    s.addKey(10.0f, 100.0f, 1.0f);
    s.begin(100, 0);
    while (s.update()) frame(40);
    EXPECT_EQ(s.segmentIndex, -1);
    // setTimer brings an idle spline back; negative times clamp to 0.
    EXPECT_EQ(s.setTimer(-30.0f), 1);
    EXPECT_EQ(s.segmentIndex, 1);
    EXPECT_EQ(s.current, 0.0f);
    s.setTimer(30.0f);
    EXPECT_FLOAT_EQ(s.current, 3.0f);
    EXPECT_EQ(s.timeline.active, 1);

    s.reset();
    EXPECT_TRUE(s.keys.empty());
    EXPECT_TRUE(s.segments.empty());
    EXPECT_EQ(s.segmentIndex, -1);
    EXPECT_EQ(s.timeline.active, 0);
    EXPECT_EQ(s.timeline.now, 1.0f);
    EXPECT_FLOAT_EQ(s.current, 3.0f); // current is left where it was
    EXPECT_EQ(s.update(), 0);
}

TEST_F(SplineTest, BezierChains)
{
    const Vector3D p[8] = {{0, 0, 0}, {0, 8, 0}, {8, 8, 0}, {8, 0, 0},
                           {8, 0, 0}, {8, -8, 0}, {16, -8, 0}, {16, 0, 0}};
    CBezier one;
    for (int i = 0; i < 4; ++i) one.addPoint(p[i]);
    EXPECT_EQ(one.begin(1000, 0), 0);
    expectNear(one.current, p[0], 0.0f, "begin");
    one.timeline.setTimer(500.0f);
    EXPECT_EQ(one.evaluate(), 1);
    expectNear(one.current, Vector3D(4, 6, 0), 1e-5f, "one cubic at its middle"); // (P0 + 3P1 + 3P2 + P3) / 8

    CBezier two;
    for (const Vector3D& q : p) two.addPoint(q);
    two.begin(1000, 0);
    two.timeline.setTimer(250.0f);
    two.evaluate();
    expectNear(two.current, Vector3D(4, 6, 0), 1e-5f, "first cubic takes 0..0.5");
    two.timeline.setTimer(750.0f);
    two.evaluate();
    expectNear(two.current, Vector3D(12, -6, 0), 1e-5f, "second cubic takes 0.5..1");
    // At 1 while still running: the last point, and 0.
    two.timeline.setTimer(1000.0f);
    EXPECT_EQ(two.evaluate(), 0);
    expectNear(two.current, p[7], 0.0f, "at 1");
    frame(20);
    EXPECT_EQ(two.update(), 1); // ends
    EXPECT_EQ(two.update(), 0);

    CBezier six;
    for (int i = 0; i < 6; ++i) six.addPoint(p[i]);
    EXPECT_EQ(six.begin(1000, 0), -1);
    expectNear(six.current, p[5], 0.0f, "six points");
    CBezier none;
    none.current = Vector3D(7, 7, 7);
    EXPECT_EQ(none.begin(1000, 0), -1);
    expectNear(none.current, Vector3D(7, 7, 7), 0.0f, "no points");

    // A curve that dips below 0 holds the first point.
    CBezier back;
    for (int i = 0; i < 4; ++i) back.addPoint(p[i]);
    back.begin(1000, 33);
    frame(50);
    EXPECT_EQ(back.update(), 1);
    expectNear(back.current, p[0], 0.0f, "below 0");
}

TEST_F(SplineTest, LinearTimelineStraightPiecesAtKeyTimes)
{
    CLinearTimeline<float> t;
    t.addKey(0.0f, 0.0f, 1.0f);
    t.addKey(10.0f, 100.0f, 1.0f);
    t.addKey(20.0f, 300.0f, 1.0f);
    t.begin(300, 0);
    frame(20);
    t.update();
    t.timeline.timer = 130.0f;
    frame(20);
    EXPECT_EQ(t.update(), 1);
    EXPECT_EQ(t.timeline.timer, 150.0f);
    EXPECT_FLOAT_EQ(t.current, 12.5f); // a quarter into the second piece
    int updates = 0;
    while (t.segmentIndex >= 0) {
        frame(20);
        EXPECT_EQ(t.update(), 1);
        ++updates;
    }
    EXPECT_EQ(updates, 8);
    EXPECT_EQ(t.current, 20.0f);
    EXPECT_EQ(t.update(), 0);

    // setTimer evaluates through the Hermite form with zero tangents: easing
    // in and out at every key.
    t.setTimer(200.0f); // half way through the second piece
    EXPECT_FLOAT_EQ(t.current, 15.0f);
    t.setTimer(150.0f); // a quarter of it
    EXPECT_FLOAT_EQ(t.current, 10.0f + 10.0f * 0.15625f);
    EXPECT_EQ(t.segmentIndex, 2);
}

TEST_F(SplineTest, LinearTimelineEdgeCases)
{
    // A curve that swings below the present piece runs the scan to the end.
    CLinearTimeline<Vector3D> back;
    back.addKey(Vector3D(0, 0, 0), 0.0f, 1.0f);
    back.addKey(Vector3D(1, 0, 0), 1.0f, 1.0f);
    back.addKey(Vector3D(2, 0, 0), 2.0f, 1.0f);
    back.begin(1000, 33);
    frame(20);
    EXPECT_EQ(back.update(), 1);
    EXPECT_EQ(back.segmentIndex, -1);
    expectNear(back.current, Vector3D(2, 0, 0), 0.0f, "jumps to the last key");
    EXPECT_EQ(back.timeline.active, 1);

    CLinearTimeline<float> one;
    one.addKey(4.0f, 0.0f, 1.0f);
    one.begin(40, 0);
    frame(20);
    EXPECT_EQ(one.update(), 1);
    frame(20);
    EXPECT_EQ(one.update(), 1);
    EXPECT_EQ(one.segmentIndex, -1);
    EXPECT_EQ(one.current, 4.0f);
    frame(20);
    EXPECT_EQ(one.update(), 0);

    CLinearTimeline<float> two;
    two.addKey(0.0f, 0.0f, 1.0f);
    two.addKey(8.0f, 10.0f, 1.0f);
    two.begin(100, 2); // power Out k0
    frame(50);
    two.update();
    EXPECT_FLOAT_EQ(two.current, 6.0f);
    frame(50);
    EXPECT_EQ(two.update(), 1);
    EXPECT_EQ(two.current, 8.0f);
    EXPECT_EQ(two.segmentIndex, -1);
}
