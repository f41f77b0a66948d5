#pragma once

// The typing model: each record's typing alpha is its delay plus the typing
// value, capped at 255; the typing value runs from 0 to the range that the
// last record needs, at a rate set by the typing speed.

#include <cstdint>
#include <deque>

#include "text/TextLayout.h"

namespace Ostrel {

struct STypingParameters {
    float typingSpeed = 0.29511747f;  // 0..1
    float slowTypingRate = 5.3125f;   // typing units per 16 ms at speed 1
    float fastTypingRate = 212.5f;    // typing units per 16 ms near speed 0
};

// Typing units per 16 ms; 0 when the speed is 0 or below (no typing).
float typingRate(const STypingParameters& parameters);

struct STypingStart {
    float range = 0.0f;       // the typing value at which every record is typed
    uint32_t durationMs = 0;  // how long the typing value takes to get there
};

// Starts typing over every record: each keeps the alpha it has reached as
// its delay (a fully typed record stays typed), new ones follow with their
// negative delays.
STypingStart startTyping(std::deque<STextCharacter>& records, const STypingParameters& parameters);

}  // namespace Ostrel
