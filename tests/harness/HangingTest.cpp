// Run only by CheckTimeLimit.sh: one test that finishes and one that never
// does, to show that the time limit names the one that hung.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

TEST(TimeLimitProbe, Finishes) { SUCCEED(); }

TEST(TimeLimitProbe, NeverFinishes)
{
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait(lock, [] { return false; });
}
