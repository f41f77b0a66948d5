/*
 * Runs the root's Update frame by frame and checks how long it waits, what it returns and which
 * notices it sends when the window closes or the device is lost. Time comes from the fixture's
 * fake clock: a test moves clock.now to stand for the game's work and reads the waits from
 * clock.sleeps, so results do not depend on the machine. The device tests replace the graphics
 * device with one that takes its present results from g_statuses. Device and listener write to the
 * same g_log, so one comparison checks the order across both.
 */
#include <deque>
#include <string>
#include <vector>

#include "Zelta/Input.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

// At 60 frames a second the interval is 1000 / 60 = 16.67 ms, cut to 16. With 3 ms of work done,
// 13 are left to sleep.
TEST_F(RootTest, FramesAreSixteenMillisecondsApartAtSixty)
{
    Open(640, 360);
    std::vector<unsigned> stamps;
    for (int i = 0; i < 5; ++i) {
        clock.now += 3;  // the game's own work takes 3 ms
        ASSERT_EQ(0, core->Update());
        stamps.push_back(core->GetFrameTime());
    }
    for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(16u, stamps[i] - stamps[i - 1]);
    EXPECT_EQ(13u, clock.sleeps.back());  // the frame waits out what is left
}

// 40 ms of work is past the 16 ms interval, so nothing is left to wait. At rate 0 no frame waits,
// even though the test lets no time pass between updates.
TEST_F(RootTest, SlowFramesDoNotWaitAndRateZeroNeverWaits)
{
    Open(640, 360);
    clock.sleeps.clear();
    clock.now += 40;
    ASSERT_EQ(0, core->Update());
    EXPECT_TRUE(clock.sleeps.empty());

    core->SetFrameRate(0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, core->Update());
    EXPECT_TRUE(clock.sleeps.empty());
}

// 1000 / 30 is 33.33 ms, of which 33 count. The first Update only gives a starting stamp taken at
// the new rate.
TEST_F(RootTest, IntervalIsTruncatedToWholeMilliseconds)
{
    Open(640, 360);
    core->SetFrameRate(30);
    core->Update();
    const unsigned before = core->GetFrameTime();
    core->Update();
    EXPECT_EQ(33u, core->GetFrameTime() - before);
}

// The figure stays 0 for 59 frames and appears with the 60th. It is above the nominal 60 because
// the interval is cut to 16 ms.
TEST_F(RootTest, MeasurementUpdatesOncePerRateFrames)
{
    Open(640, 360);
    core->SetFpsMeasure(1);
    for (int i = 0; i < 59; ++i) core->Update();
    EXPECT_EQ(0.0f, core->GetMeasuredFps());
    core->Update();
    // 60 frames 16 ms apart: 60 * 1000 / 960.
    EXPECT_FLOAT_EQ(62.5f, core->GetMeasuredFps());
}

// Quit only queues the close. The next Update handles both WM_CLOSE and WM_DESTROY, and returns
// -65535 after finishing its frame.
TEST_F(RootTest, QuitClosesDestroysAndThenReportsQuit)
{
    Open(640, 360);
    const unsigned frames = core->GetFrameCount();
    EXPECT_EQ(1, core->Quit());
    EXPECT_EQ(-65535, core->Update());
    EXPECT_EQ((std::vector<UINT>{WM_CLOSE, WM_DESTROY}), Seen({WM_CLOSE, WM_DESTROY}));
    EXPECT_EQ(frames + 1, core->GetFrameCount());  // the rest of the frame still ran
    EXPECT_FALSE(IsWindow(core->GetWindowHandle()));
}

TEST_F(RootTest, CloseButtonEndsTheLoopLikeQuit)
{
    Open(640, 360);
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    int result = 0;
    // The close may take more than one frame to be reported; the limit of three keeps a failure
    // from looping forever.
    for (int i = 0; i < 3 && result == 0; ++i) result = core->Update();
    EXPECT_EQ(-65535, result);
    EXPECT_EQ((std::vector<UINT>{WM_CLOSE, WM_DESTROY}), Seen({WM_CLOSE, WM_DESTROY}));
}

// With the pump off the close request waits unread and is not lost: the first Update after the
// pump is on again reports the quit.
TEST_F(RootTest, DisabledPumpNeverReportsQuit)
{
    Open(640, 360);
    core->SetMessagePumpEnabled(0);
    core->Quit();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, core->Update());
    EXPECT_TRUE(Seen({WM_CLOSE}).empty());
    core->SetMessagePumpEnabled(1);
    EXPECT_EQ(-65535, core->Update());
}

// A graphics object whose presents report what the test scripted.
class ScriptedGraphics : public GraphicsObjectHooks {
public:
    // Both pointers are borrowed; the queue and the log must outlive this object.
    explicit ScriptedGraphics(std::deque<int>* statuses, std::vector<std::string>* log) : m_statuses(statuses), m_log(log) {}
    int Initialize() override { return 0; }
    int Finalize() override { return 0; }
    // Each present takes one status off the front of the queue. An empty queue means success, so a
    // test scripts only the frames it cares about.
    int PresentFrame() override
    {
        if (m_statuses->empty()) return 0;
        const int s = m_statuses->front();
        m_statuses->pop_front();
        return s;
    }
    int ResetBackBuffer() override
    {
        m_log->push_back("reset-back-buffer");
        return 0;
    }
    IGraphics* GetGraphicsInterface() override { return nullptr; }

private:
    std::deque<int>* m_statuses;
    std::vector<std::string>* m_log;
};

// The factory builds ScriptedDevice without arguments, so the script and the log are globals.
// SetUp clears them to keep one test's leftovers out of the next.
std::deque<int> g_statuses;
std::vector<std::string> g_log;

class ScriptedDevice : public DefaultGraphicsDevice {
public:
    GraphicsObjectHooks* CreateGraphics() override { return new ScriptedGraphics(&g_statuses, &g_log); }
    // Logs the call and still does the default work, so the result is the real one.
    int ReapplyScreenMode() override
    {
        g_log.push_back("reapply");
        return DefaultGraphicsDevice::ReapplyScreenMode();
    }
};

class DeviceLossTest : public RootTest {
protected:
    // The factory must be in place before the fixture and the window are set up, or they would get
    // the default device. The listener is added last, so notices sent while opening do not reach
    // the log.
    void SetUp() override
    {
        g_statuses.clear();
        g_log.clear();
        SetGraphicsDeviceFactory([]() -> GraphicsDeviceHooks* { return new ScriptedDevice(); });
        RootTest::SetUp();
        Open(640, 360);
        core->GetGraphics();
        root->AddDeviceStateListener(&listener);
    }
    // The listener and the graphics reference must go while the root still exists, so both come
    // before RootTest::TearDown.
    void TearDown() override
    {
        root->RemoveDeviceStateListener(&listener);
        root->GetGraphicsObject()->Release();  // the reference GetGraphics added
        RootTest::TearDown();
        SetGraphicsDeviceFactory(nullptr);
    }

    struct Listener : CGraphicsDeviceStateListener {
        void OnDeviceLost() override { g_log.push_back("lost"); }
        void OnDeviceRestored() override { g_log.push_back("restored"); }
        void OnResizeBegin() override { g_log.push_back("resize-begin"); }
        void OnResizeEnd() override { g_log.push_back("resize-end"); }
    } listener;
};

// Update hands the failing status back to its caller. Three failing frames log a single "lost",
// and the present that works again brings a single "restored".
TEST_F(DeviceLossTest, LostFramesSkipUntilTheDevicePresentsAgain)
{
    g_statuses = {2, 2, -1, 0};
    const unsigned frames = core->GetFrameCount();
    EXPECT_EQ(2, core->Update());
    EXPECT_EQ(2, core->Update());
    EXPECT_EQ(-1, core->Update());
    EXPECT_EQ(frames, core->GetFrameCount());  // skipped frames are not counted
    EXPECT_EQ(0, core->Update());
    EXPECT_EQ(frames + 1, core->GetFrameCount());
    EXPECT_EQ((std::vector<std::string>{"lost", "restored"}), g_log);
}

// Status 3 is dealt with inside the frame, so Update returns 0. The mode is reapplied before the
// back buffer is reset, and "restored" comes without a "lost" before it.
TEST_F(DeviceLossTest, ModeChangeReappliesAndResetsTheScreen)
{
    g_statuses = {3};
    EXPECT_EQ(0, core->Update());
    EXPECT_EQ((std::vector<std::string>{"reapply", "resize-begin", "reset-back-buffer", "resize-end", "restored"}), g_log);
}

// No button-up message is ever sent: the state goes from 3 to 1 through the reset alone, read at
// the next Update. Otherwise a button let go during the reset could stay held.
TEST_F(DeviceLossTest, ScreenResetReleasesMouseButtons)
{
    IInput* input = core->GetInput();
    Ref<IMouse> mouse = Ref<IMouse>::Adopt(input->GetMouse());
    SendMessage(core->GetWindowHandle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    core->Update();
    core->Update();
    ASSERT_EQ(3, mouse->GetLeftButtonState());
    // Drops what the earlier frames logged, so that the comparison below covers the reset alone.
    // Its sequence is that of a mode change without the "reapply".
    g_log.clear();
    EXPECT_EQ(0, core->ResetScreen());
    core->Update();
    EXPECT_EQ(1, mouse->GetLeftButtonState());
    EXPECT_EQ((std::vector<std::string>{"resize-begin", "reset-back-buffer", "resize-end", "restored"}), g_log);
    mouse = {};
    input->Release();
}

}  // namespace
