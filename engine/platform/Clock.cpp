/*
 * Tells time and sleeps by the system's monotonic clock, or by a replacement installed through one
 * atomic pointer shared by all threads.
 */
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace Zelta::Platform {
namespace {

class MonotonicClock final : public Clock {
public:
    std::uint64_t NowMilliseconds() override
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    }

    void SleepMilliseconds(unsigned milliseconds) override
    {
        // nanosleep refuses a nanosecond part of a second or more, hence the split: 1500 becomes 1
        // s and 500000000 ns.
        timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
        // A signal cuts the sleep short; sleep out the rest.
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& SystemClock()
{
    static MonotonicClock clock;
    return clock;
}

Clock& CurrentClock()
{
    // Pairs with the release store in SetClock: a thread that sees the pointer also sees the clock
    // fully built.
    Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

void SetClock(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace Zelta::Platform
