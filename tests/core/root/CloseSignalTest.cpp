#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "Zelta/Platform.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Keeps the test program's own handling of the close signals and puts it
// back afterwards.
class SavedCloseSignals {
public:
    SavedCloseSignals()
    {
        for (size_t i = 0; i < std::size(kCloseSignals); ++i) sigaction(kCloseSignals[i], nullptr, &m_saved[i]);
    }
    ~SavedCloseSignals()
    {
        for (size_t i = 0; i < std::size(kCloseSignals); ++i) sigaction(kCloseSignals[i], &m_saved[i], nullptr);
    }

private:
    struct sigaction m_saved[std::size(kCloseSignals)] {};
};

bool HasDefaultAction(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

// Each close signal (an interrupt, a termination, the terminal that started
// the program hanging up) is one close request.
class CloseSignal : public RootTest, public testing::WithParamInterface<int> {};

TEST_P(CloseSignal, ClosesTheWindowOnceAtTheNextFrame)
{
    SavedCloseSignals saved;
    Open(640, 360);
    ASSERT_EQ(0, Platform::InstallCloseSignals());
    for (const int other : kCloseSignals) EXPECT_FALSE(HasDefaultAction(other)) << strsignal(other);

    ASSERT_EQ(0, std::raise(GetParam()));
    EXPECT_TRUE(Seen({WM_CLOSE}).empty()) << "the handler itself must not touch the window";
    // Every close signal is back to its default action after the first one.
    for (const int other : kCloseSignals) EXPECT_TRUE(HasDefaultAction(other)) << strsignal(other);

    core->Update();
    EXPECT_EQ(std::vector<UINT>{WM_CLOSE}, Seen({WM_CLOSE}));
    messages().clear();
    core->Update();
    EXPECT_TRUE(Seen({WM_CLOSE}).empty()) << "one signal is one close request";
}

INSTANTIATE_TEST_SUITE_P(EachSignal, CloseSignal, testing::ValuesIn(kCloseSignals),
                         [](const testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// Messages the game takes long over, waiting before the close a signal or
// the game itself (its exit) asks for, on a loaded machine: the close is
// still acted on at the next frame, not left for a later one while the game
// goes on with what it should have ended.
class CloseBehindSlowMessages : public RootTest, public testing::WithParamInterface<bool> {
protected:
    static constexpr UINT kSlowMessage = WM_USER + 0x51;
    // Each takes more than a frame's share of time.
    static LRESULT SlowHook(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == kSlowMessage && s_clock) s_clock->now += 20;
        return Hook(window, message, wParam, lParam);
    }
    static inline ZeltaTest::FakeClock* s_clock = nullptr;
};

TEST_P(CloseBehindSlowMessages, ClosesTheWindowAtTheNextFrame)
{
    const bool signal = GetParam();
    SavedCloseSignals saved;
    Open(640, 360);
    s_clock = &clock;
    core->SetWindowProcHook(&SlowHook);
    ASSERT_EQ(0, Platform::InstallCloseSignals());
    for (int i = 0; i < 3; ++i) EXPECT_NE(0, PostMessage(core->GetWindowHandle(), kSlowMessage, 0, 0));
    if (signal) ASSERT_EQ(0, std::raise(SIGTERM));
    else ASSERT_NE(0, core->Quit());
    core->Update();
    s_clock = nullptr;
    EXPECT_EQ(3u, std::count_if(messages().begin(), messages().end(),
                                [](const ZeltaTest::RecordedMessage& m) { return m.message == kSlowMessage; }));
    EXPECT_EQ(std::vector<UINT>{WM_CLOSE}, Seen({WM_CLOSE})) << "the close was left for a later frame";
}

INSTANTIATE_TEST_SUITE_P(AskedBy, CloseBehindSlowMessages, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ACloseSignal" : "TheGamesQuit");
                         });

// The second signal ends the process even when nothing reads the first
// request (a frame that never returns).
TEST(CloseSignalDeathTest, SecondSignalEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Platform::InstallCloseSignals();
            std::raise(SIGINT);
            std::fputs("still running after the first\n", stderr);
            std::raise(SIGTERM);
            std::fputs("still running after the second\n", stderr);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), "still running after the first\n$");
}

// Two different close signals arriving together (both pending when the
// program next runs) end it at once by the second: the first one's handler
// puts the default action back before the second is let through, however
// the two are paired.
TEST(CloseSignalDeathTest, TwoSignalsTogetherEndTheProcessByTheSecond)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int pairs[][2] = {{SIGINT, SIGTERM}, {SIGHUP, SIGINT}, {SIGHUP, SIGTERM}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(std::string(sigabbrev_np(pair[0])) + " and " + sigabbrev_np(pair[1]));
        // The lower number is delivered first.
        EXPECT_EXIT(
            {
                Platform::InstallCloseSignals();
                sigset_t both;
                sigemptyset(&both);
                sigaddset(&both, pair[0]);
                sigaddset(&both, pair[1]);
                sigprocmask(SIG_BLOCK, &both, nullptr);
                std::raise(pair[0]);
                std::raise(pair[1]);
                sigprocmask(SIG_UNBLOCK, &both, nullptr);
                std::fputs("still running after both\n", stderr);
                std::_Exit(0);
            },
            testing::KilledBySignal(std::max(pair[0], pair[1])), "");
    }
}

}  // namespace
