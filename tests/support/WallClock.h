// The wall clock a file's times are read against, for tests that ask when a
// file was last written: the span a step took place in, and a wait until
// the clock has moved well past a span, so that a time the system takes
// afterwards (when something asks the file) cannot be taken for one taken
// during the step.

#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <thread>

#include "Zelta/DateTime.h"

namespace ZeltaTest {

inline int64_t Nanoseconds(const timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

inline int64_t WallNow(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return Nanoseconds(now);
}

// A date the game is given (local calendar fields), as milliseconds since
// the epoch.
inline int64_t Milliseconds(const Zelta::DateTime& date)
{
    tm local{};
    local.tm_year = date.year - 1900;
    local.tm_mon = date.month - 1;
    local.tm_mday = date.day;
    local.tm_hour = date.hour;
    local.tm_min = date.minute;
    local.tm_sec = date.second;
    local.tm_isdst = -1;
    return int64_t{mktime(&local)} * 1000 + date.milliseconds;
}

// The wall-clock span a step took place in, as the system dates what a step
// does to a file: from the coarse clock before it (the system dates by that
// clock, or by the fine one, which is never behind it) to the fine clock
// after it.
struct WallSpan {
    int64_t from = 0;
    int64_t to = 0;

    bool Holds(const timespec& time) const { return from <= Nanoseconds(time) && Nanoseconds(time) <= to; }
    // A date to the millisecond, as the game is told a file's time.
    bool Holds(const Zelta::DateTime& date) const
    {
        const int64_t ms = Milliseconds(date);
        return from / 1000000 <= ms && ms <= to / 1000000;
    }
};

template <class Step>
WallSpan Timed(Step&& step)
{
    WallSpan span;
    span.from = WallNow(CLOCK_REALTIME_COARSE);
    step();
    span.to = WallNow(CLOCK_REALTIME);
    return span;
}

// Waits, looking at the clock, until even the coarse clock is 20 ms past
// the span's end: whatever the system dates from then on lies outside the
// span, also to the millisecond. False when the clock did not get there
// within ten seconds.
inline bool WaitUntilPast(const WallSpan& span)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WallNow(CLOCK_REALTIME_COARSE) < span.to + 20000000) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ZeltaTest
