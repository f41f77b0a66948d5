#include <csignal>
#include <cstdio>

#include "Zelta/Platform.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

// Keeps the test program's own handling of the close signals and puts it
// back afterwards.
class SavedCloseSignals {
public:
    SavedCloseSignals()
    {
        sigaction(SIGINT, nullptr, &m_interrupt);
        sigaction(SIGTERM, nullptr, &m_terminate);
    }
    ~SavedCloseSignals()
    {
        sigaction(SIGINT, &m_interrupt, nullptr);
        sigaction(SIGTERM, &m_terminate, nullptr);
    }

private:
    struct sigaction m_interrupt {};
    struct sigaction m_terminate {};
};

bool HasDefaultAction(int signal)
{
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler == SIG_DFL;
}

TEST_F(RootTest, CloseSignalClosesTheWindowOnceAtTheNextFrame)
{
    SavedCloseSignals saved;
    Open(640, 360);
    ASSERT_EQ(0, Platform::InstallCloseSignals());
    EXPECT_FALSE(HasDefaultAction(SIGINT));

    ASSERT_EQ(0, std::raise(SIGTERM));
    EXPECT_TRUE(Seen({WM_CLOSE}).empty()) << "the handler itself must not touch the window";
    // Both signals are back to their default action after the first one.
    EXPECT_TRUE(HasDefaultAction(SIGINT));
    EXPECT_TRUE(HasDefaultAction(SIGTERM));

    core->Update();
    EXPECT_EQ(std::vector<UINT>{WM_CLOSE}, Seen({WM_CLOSE}));
    messages().clear();
    core->Update();
    EXPECT_TRUE(Seen({WM_CLOSE}).empty()) << "one signal is one close request";
}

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

}  // namespace
