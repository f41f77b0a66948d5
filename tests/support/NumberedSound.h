#pragma once

// A sound whose frame i holds the number 1 + i % 16000 as a 16-bit sample:
// no frame of it is silent, and every frame heard says which one it is.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ZeltaTest {

inline int16_t NumberedSample(size_t frame) { return static_cast<int16_t>(1 + frame % 16000); }

// What the left channel of interleaved stereo float output heard of such a
// sound, silence left out.
struct NumberedHearing {
    std::string fault;  // empty when heard from its first frame with no frame left out
    size_t frames = 0;  // its frames heard
    size_t pauses = 0;  // silences of at least the length asked for between them
};

inline NumberedHearing HearNumbered(const float* stereo, size_t frames, size_t pauseFrames)
{
    NumberedHearing heard;
    long previous = 0;
    size_t silent = 0;
    for (size_t i = 0; i < frames; ++i) {
        const long number = std::lround(stereo[i * 2] * 32768.0f);
        if (number == 0) {
            ++silent;
            continue;
        }
        const long expected = previous == 0 ? 1 : previous % 16000 + 1;
        if (number != expected) {
            heard.fault = (previous == 0 ? std::string("the first frame heard") : "heard frame " + std::to_string(heard.frames)) +
                          " is " + std::to_string(number) + ", not " + std::to_string(expected) + ", after " +
                          std::to_string(silent) + " silent";
            return heard;
        }
        if (previous != 0 && silent >= pauseFrames) ++heard.pauses;
        silent = 0;
        previous = number;
        ++heard.frames;
    }
    return heard;
}

}  // namespace ZeltaTest
