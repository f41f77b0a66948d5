/*
 * Turns the speed setting into a rate, then finds how far and how long the typing value must run
 * until the last record reaches 255.
 */
#include "text/TextTyping.h"

#include <algorithm>

#include "Zelta/NumberCast.h"

namespace Ostrel {

float typingRate(const STypingParameters& p)
{
    if (p.typingSpeed <= 0.0f) return 0.0f;
    const float slow = 1.0f - p.typingSpeed;
    const float squared = slow * slow;
    return squared * squared * (p.fastTypingRate - p.slowTypingRate) + p.slowTypingRate;
}

STypingStart startTyping(std::deque<STextCharacter>& records, const STypingParameters& parameters)
{
    STypingStart start;
    for (STextCharacter& record : records) {
        // A record at -48 needs 303, one already at 255 needs nothing; without records the range
        // stays 0.
        start.range = std::max(start.range, 255.0f - record.typedAlpha);
        record.typingDelay = record.typedAlpha;
    }
    const float rate = typingRate(parameters);
    // A rate that is no number (a speed that is none) types at once.
    if (rate != 0.0f) start.durationMs = Zelta::SaturatingCast<uint32_t>(16.0f / rate * start.range);
    return start;
}

}  // namespace Ostrel
