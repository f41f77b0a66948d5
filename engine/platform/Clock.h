#pragma once

#include <cstdint>
#include <ctime>

#include "Zelta/DateTime.h"

namespace Zelta::Platform {

// The engine's millisecond time source. Frame pacing reads and sleeps through
// it, so tests can put a simulated clock in its place.
class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; only differences matter.
    virtual std::uint64_t NowMilliseconds() = 0;
    virtual void SleepMilliseconds(unsigned milliseconds) = 0;
};

// The monotonic system clock (never jumps with wall-clock changes).
Clock& SystemClock();

// The clock in use; the system clock unless a test installed its own.
Clock& CurrentClock();
// Installs clock (null restores the system clock). The caller keeps it alive
// while installed.
void SetClock(Clock* clock);

// Milliseconds of the current clock, wrapping after 2^32.
inline unsigned GetTickCount() { return static_cast<unsigned>(CurrentClock().NowMilliseconds()); }
inline void Sleep(unsigned milliseconds) { CurrentClock().SleepMilliseconds(milliseconds); }

// A wall-clock time (CLOCK_REALTIME, file times) as local calendar fields.
inline DateTime LocalDateTime(const timespec& time)
{
    tm local{};
    localtime_r(&time.tv_sec, &local);
    DateTime out;
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.dayOfWeek = local.tm_wday;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
    out.second = local.tm_sec;
    out.milliseconds = static_cast<int32_t>(time.tv_nsec / 1000000);
    return out;
}

}  // namespace Zelta::Platform
