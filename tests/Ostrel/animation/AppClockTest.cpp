// Animated values on the application's own clock: the frame loop's timing
// step moves every record, with the engine's frame time stamps.

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "animation/Action.h"

namespace {

class AppClockTest : public OstrelTest::AppFixture {
protected:
    void frame(unsigned ms)
    {
        core.frameTime += ms;
        app->updateFrameTime();
    }
};

TEST_F(AppClockTest, RecordsAdvanceByTheApplicationsFrameTime)
{
    app->lastFrameTime = core.frameTime;
    Ostrel::CAction<float> a;
    a.setAction(0.0f, 100.0f, 100, 0);
    frame(20);
    EXPECT_EQ(app->frameSpeed, 1.2f);
    EXPECT_EQ(app->frameStep(), 20.0f);
    a.update();
    EXPECT_EQ(a.timer, 20.0f);

    frame(200); // a stall moves by at most five 60-Hz frames
    EXPECT_EQ(app->frameSpeed, 5.0f);
    EXPECT_EQ(app->maxFrameStep, 83.333336f);
    a.update();
    EXPECT_EQ(a.timer, 100.0f);
    EXPECT_EQ(a.active, 0);

    // The script may raise the maximum step for the rest of the frame.
    Ostrel::CAction<float> b;
    b.setAction(0.0f, 1000.0f, 1000, 0);
    frame(200);
    app->maxFrameStep = 200.0f;
    b.update();
    EXPECT_FLOAT_EQ(b.timer, 5.0f * 16.666666f);
}

} // namespace
