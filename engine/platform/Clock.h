#pragma once

#include <cstdint>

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

}  // namespace Zelta::Platform
