/*
 * Turns the gap since the last frame into a capped speed and step: 50 ms gives 3.0 and 50.
 */
#include "animation/FrameClock.h"

#include <algorithm>

namespace Ostrel {

void CFrameClock::advanceTo(uint32_t frameTime)
{
    const float elapsed = static_cast<float>(frameTime - lastFrameTime);
    frameSpeed = std::clamp(elapsed * 0.06f, 0.0f, 5.0f);
    maxFrameStep = std::clamp(elapsed, 0.0f, 83.333336f);
    lastFrameTime = frameTime;
    stamp = frameTime;
}

CFrameClock& frameClock()
{
    static CFrameClock clock;
    return clock;
}

} // namespace Ostrel
