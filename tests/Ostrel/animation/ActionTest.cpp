/*
 * Checks how a frame clock turns time stamps into a capped step, and how CAction records use that
 * step to move a value from src to dst. Most tests follow one path: setAction starts a record,
 * frame() moves the clock on, and update() advances the timer and recomputes nowNoPower and now,
 * which is nowNoPower times power. The order matters, because a repeated update() within one frame
 * does not move the timer again. Expected values are mostly compared exactly, so a change in float
 * rounding inside the clock or the record shows up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FrameClockFixture.h"
#include "animation/Action.h"

using Ostrel::CAction;

namespace {

class ActionTest : public FrameClockTest {};

} // namespace

TEST(FrameClock, ElapsedTimeGivesSpeedAndMaximumStep)
{
    // Speed is elapsed milliseconds times 0.06, so 17 ms gives 1.02. It stops at 5.0, which is why
    // a 200 ms stall yields a step of 5 / 0.06, about 83.33 ms.
    struct Case {
        const char* name;
        uint32_t elapsed;
        float speed;
        float maxStep;
    };
    const Case cases[] = {
        {"one 60 Hz frame", 17, 1.02f, 17.0f},
        {"20 ms", 20, 1.2f, 20.0f},
        {"same stamp", 0, 0.0f, 0.0f},
        {"a 200 ms stall is capped", 200, 5.0f, 83.333336f},
    };
    for (const Case& c : cases) {
        Ostrel::CFrameClock clock;
        // The first call only sets the starting stamp; the second one produces the difference
        // being tested.
        clock.advanceTo(5000);
        clock.advanceTo(5000 + c.elapsed);
        EXPECT_EQ(clock.frameSpeed, c.speed) << c.name; // exact: a 20 ms frame steps exactly 20 ms
        EXPECT_EQ(clock.maxFrameStep, c.maxStep) << c.name;
        EXPECT_EQ(clock.stamp, 5000 + c.elapsed) << c.name;
    }
    // The stamp wraps around as an unsigned difference.
    Ostrel::CFrameClock clock;
    // From 0xFFFFFFF0 to 4 is 16 + 4 = 20 ms once the subtraction wraps.
    clock.advanceTo(0xFFFFFFF0u);
    clock.advanceTo(0x00000004u);
    EXPECT_FLOAT_EQ(clock.maxFrameStep, 20.0f);
}

TEST_F(ActionTest, ConstructionDefaults)
{
    CAction<Zelta::Vector4D> v;
    EXPECT_EQ(v.now.w, 1.0f);
    EXPECT_EQ(v.src.w, 1.0f);
    EXPECT_EQ(v.power, 1.0f);
    EXPECT_EQ(v.timeScale, 1.0f);
    EXPECT_EQ(v.active, 0);
    CAction<float> f;
    EXPECT_EQ(f.now, 0.0f);
    EXPECT_EQ(f.update(), 0);
}

// Frames a fixed number of milliseconds apart: how many updates an action
// takes to end, with the time scale and the cap of the frame step.
TEST_F(ActionTest, TimingOverSimulatedFrames)
{
    struct Case {
        const char* name;
        uint32_t frameMs;
        float timeScale;
        unsigned actionTime;
        int updatesToEnd;
    };
    // Six steps of 15.999999 stay just short of 96, hence the seventh update in the 16 ms case.
    const Case cases[] = {
        {"20 ms frames end a 100 ms action on the fifth update", 20, 1.0f, 100, 5},
        {"half speed takes twice the frames", 20, 0.5f, 100, 10},
        {"a time scale above 1 moves by the real frame time only", 20, 2.0f, 100, 5},
        {"16 ms frames step 15.999999, so 96 ms need a seventh", 16, 1.0f, 96, 7},
        {"a stall advances by at most 83.333336 ms", 200, 1.0f, 250, 4},
    };
    for (const Case& c : cases) {
        SetUp();
        CAction<float> a;
        a.timeScale = c.timeScale;
        a.setAction(0.0f, 1.0f, c.actionTime, 0);
        int updates = 0;
        // The limit of 1000 turns an action that never ends into a failed count instead of a hang.
        while (a.active && updates < 1000) {
            frame(c.frameMs);
            EXPECT_EQ(a.update(), 1) << c.name;
            ++updates;
        }
        EXPECT_EQ(updates, c.updatesToEnd) << c.name;
        // The timer stops on the action time itself even when the last step overshoots, as the
        // seventh 16 ms step does.
        EXPECT_EQ(a.timer, float(c.actionTime)) << c.name;
        EXPECT_EQ(a.nowNoPower, 1.0f) << c.name;
        // The update that ends an action still returns 1; only the one after it returns 0.
        frame(c.frameMs);
        EXPECT_EQ(a.update(), 0) << c.name;
    }
    frame(16);
    CAction<float> a;
    a.setAction(0.0f, 1000.0f, 1000, 0);
    a.update();
    EXPECT_EQ(a.timer, 15.999999f);
}

TEST_F(ActionTest, AdvancesOncePerFrameStamp)
{
    frame(20);
    CAction<float> a;
    a.setAction(0.0f, 100.0f, 100, 0);
    EXPECT_EQ(a.stamp, 0u);
    // The first update after setAction advances by this frame's step.
    EXPECT_EQ(a.update(), 1);
    EXPECT_EQ(a.timer, 20.0f);
    EXPECT_EQ(a.now, 20.0f);
    a.src = 50.0f; // re-evaluated even when the timer did not move
    EXPECT_EQ(a.update(), 1);
    EXPECT_EQ(a.timer, 20.0f);
    // With the timer still at 20 of 100, the new src gives 50 + (100 - 50) * 0.2 = 60.
    EXPECT_EQ(a.nowNoPower, 60.0f);
    frame(20);
    a.update();
    EXPECT_EQ(a.timer, 40.0f);
}

TEST_F(ActionTest, TimeScaleZeroRunsForeverNegativeStands)
{
    // Twenty frames of 17 ms are 340 ms, far beyond the 50 ms action, yet neither scale moves the
    // timer off 0 or ends the action.
    for (float scale : {0.0f, -2.0f}) {
        CAction<float> a;
        a.timeScale = scale;
        a.setAction(0.0f, 1.0f, 50, 0);
        for (int i = 0; i < 20; ++i) {
            frame(17);
            EXPECT_EQ(a.update(), 1);
        }
        EXPECT_EQ(a.timer, 0.0f);
        EXPECT_EQ(a.active, 1);
    }
}

TEST_F(ActionTest, StartRules)
{
    CAction<float> a;
    a.power = 2.0f;
    // A zero action time jumps straight to the end: src takes the value of dst, nothing runs, and
    // now is 10 * 2 = 20.
    a.setAction(0.0f, 10.0f, 0, 5);
    EXPECT_EQ(a.active, 0);
    EXPECT_EQ(a.src, 10.0f);
    EXPECT_EQ(a.dst, 10.0f);
    EXPECT_EQ(a.nowNoPower, 10.0f);
    EXPECT_EQ(a.now, 20.0f);
    EXPECT_EQ(a.update(), 0);

    // Equal ends keep the running flag as it was.
    CAction<float> stopped;
    stopped.setAction(3.0f, 3.0f, 500, 0);
    EXPECT_EQ(stopped.active, 0);
    EXPECT_EQ(stopped.now, 3.0f);

    CAction<float> running;
    running.setAction(0.0f, 1.0f, 100, 0);
    // The second call also restarts the timer, so the full 500 ms pass in 25 frames of 20 ms
    // although the value never changes.
    running.setAction(3.0f, 3.0f, 500, 0);
    EXPECT_EQ(running.active, 1);
    int frames = 0;
    while (running.active) {
        frame(20);
        running.update();
        EXPECT_EQ(running.now, 3.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 25);

    // A NaN component counts as a difference.
    CAction<Zelta::Vector3D> v;
    v.setAction(Zelta::Vector3D(1, 2, NAN), Zelta::Vector3D(1, 2, NAN), 100, 0);
    EXPECT_EQ(v.active, 1);
    // The source may be the record's own value.
    CAction<Zelta::Vector3D> self;
    self.nowNoPower = Zelta::Vector3D(4, 5, 6);
    self.setAction(self.nowNoPower, Zelta::Vector3D(0, 0, 0), 100, 0);
    EXPECT_EQ(self.src.z, 6.0f);
}

TEST_F(ActionTest, TempoBounds)
{
    struct Case {
        int given;
        int stored;
    };
    // 160 is the highest index kept; larger ones become 0, while a negative one is stored
    // unchanged.
    for (Case c : {Case{161, 0}, Case{1000, 0}, Case{160, 160}, Case{-5, -5}}) {
        CAction<float> a;
        a.setAction(0.0f, 10.0f, 100, c.given);
        EXPECT_EQ(a.tempo, c.stored) << c.given;
    }
    // Whatever an owner or a save wrote, evaluation never leaves the tables.
    for (int tempo : {-5, 161, 100000}) {
        CAction<float> a;
        a.setAction(0.0f, 10.0f, 100, 0);
        // Written directly to get past the check in setAction. The results are those of the linear
        // curve: 2.5 at a quarter of the way, 5 at half.
        a.tempo = tempo;
        a.setTimer(25.0f);
        EXPECT_EQ(a.now, 2.5f) << tempo;
        frame(25);
        a.update();
        EXPECT_EQ(a.now, 5.0f) << tempo;
    }
}

TEST_F(ActionTest, FinishSetTimerResetNowAndPower)
{
    CAction<float> a;
    a.power = 0.5f;
    a.setAction(0.0f, 100.0f, 100, 0);
    frame(20);
    a.update();
    EXPECT_EQ(a.nowNoPower, 20.0f);
    EXPECT_EQ(a.now, 10.0f);
    // finish() jumps to dst with power applied, 100 * 0.5 = 50, but leaves the timer where it was.
    // It returns 0 when the record is no longer running.
    EXPECT_EQ(a.finish(), 1);
    EXPECT_EQ(a.timer, 20.0f);
    EXPECT_EQ(a.now, 50.0f);
    EXPECT_EQ(a.finish(), 0);

    // setTimer clamps and makes the record running, even at its end.
    CAction<float> e;
    e.setAction(0.0f, 1.0f, 100, 65); // elastic In
    e.setTimer(-5.0f);
    EXPECT_EQ(e.timer, 0.0f);
    e.setTimer(1e9f);
    EXPECT_EQ(e.timer, 100.0f);
    EXPECT_EQ(e.active, 1);
    // At its end the record holds the raw curve value; the next update() replaces it with dst
    // exactly and stops the record.
    EXPECT_EQ(e.now, Ostrel::ease(65, 0.0f, 1.0f, 100.0f, 100.0f));
    frame(20);
    EXPECT_EQ(e.update(), 1);
    EXPECT_EQ(e.now, 1.0f);
    EXPECT_EQ(e.active, 0);

    // resetNow re-evaluates a running record only.
    CAction<float> r;
    r.setAction(0.0f, 10.0f, 100, 0);
    r.setTimer(50.0f);
    r.dst = 20.0f;
    // Half way from 0 to the new dst of 20 gives 10.
    r.resetNow();
    EXPECT_EQ(r.now, 10.0f);
    r.finish();
    r.dst = 40.0f;
    r.resetNow();
    EXPECT_EQ(r.now, 20.0f);
    r.resetTimer();
    EXPECT_EQ(r.timer, 0.0f);
    EXPECT_EQ(r.active, 1);
    EXPECT_EQ(r.now, 0.0f);
}

TEST_F(ActionTest, VectorsEndExactlyAtTheirEnd)
{
    CAction<Zelta::Vector4D> v;
    v.power = 2.0f;
    // Three 17 ms steps pass the 50 ms end, and the result must be dst bit for bit, not a rounded
    // curve value. Power scales w as well, so now.w is 2.
    v.setAction(Zelta::Vector4D(0, 0, 0, 0), Zelta::Vector4D(0.1f, 0.7f, -3.3f, 1.0f), 50, 34); // back Out
    while (v.update()) frame(17);
    EXPECT_EQ(v.nowNoPower.x, 0.1f);
    EXPECT_EQ(v.nowNoPower.z, -3.3f);
    EXPECT_EQ(v.now.y, 1.4f);
    EXPECT_EQ(v.now.w, 2.0f);
}

TEST_F(ActionTest, SetActionsToTargetStartsEachFromItsOwnValue)
{
    std::vector<CAction<Zelta::Vector2D>> corners(4);
    // A zero-length action parks each corner at (i, 0), giving every record a different value to
    // start from.
    for (int i = 0; i < 4; ++i) corners[i].setAction(Zelta::Vector2D(0, 0), Zelta::Vector2D(float(i), 0), 0, 0);
    Ostrel::setActionsToTarget(corners.begin(), corners.end(), 10.0f, 20.0f, 100, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(corners[i].src.x, float(i));
        EXPECT_EQ(corners[i].dst.y, 20.0f);
        EXPECT_EQ(corners[i].active, 1);
    }
    frame(50);
    corners[2].update();
    // Corner 2 is half way: x is 2 + (10 - 2) * 0.5 = 6 and y is 20 * 0.5 = 10.
    EXPECT_EQ(corners[2].now.x, 6.0f);
    EXPECT_EQ(corners[2].now.y, 10.0f);
}
