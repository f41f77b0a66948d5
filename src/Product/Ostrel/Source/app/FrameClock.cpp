#include "app/FrameClock.h"

#include <algorithm>

#include "app/MathConstants.h"

namespace Ostrel {

void CFrameClock::advanceTo(uint32_t frameTime)
{
    const float elapsed = static_cast<float>(frameTime - lastFrameTime);
    // The product is taken in double and rounded once: 20 ms give exactly
    // 1.2f, so a 20 ms frame steps an animation by exactly 20 ms.
    frameSpeed = static_cast<float>(std::clamp(elapsed * 0.06, 0.0, 5.0));
    maxFrameStep = std::clamp(elapsed, 0.0f, 83.333336f);
    lastFrameTime = frameTime;
    stamp = frameTime;
}

float CFrameClock::step(float timeScale) const
{
    const float s = frameSpeed * kFrameMilliseconds * timeScale;
    if (s < 0.0f) return 0.0f;
    return std::min(s, std::max(maxFrameStep, 0.0f));
}

CFrameClock& frameClock()
{
    static CFrameClock clock;
    return clock;
}

} // namespace Ostrel
