// Run only by CheckTimeLimit.sh: one test that finishes and one that never
// does, to show that the time limit names the one that hung and tells where
// it waits, with the program it started.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <unistd.h>

TEST(TimeLimitProbe, Finishes) { SUCCEED(); }

namespace {

[[gnu::noinline]] void WaitForWhatNeverComes()
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait(lock, [] { return false; });
}

}  // namespace

TEST(TimeLimitProbe, NeverFinishes)
{
    // A program of the test's own, still running when the limit comes.
    if (fork() == 0) {
        execlp("sleep", "sleep", "37", static_cast<char*>(nullptr));
        _exit(127);
    }
    WaitForWhatNeverComes();
}
