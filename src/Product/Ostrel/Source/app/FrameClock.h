#pragma once

// The frame time every animated value advances by. The application moves the
// clock once per frame, before any task runs, with the engine's frame time
// stamp; animated values read it from then on, so tests drive them with a
// simulated clock through the same code.

#include <cstdint>

namespace Ostrel {

struct CFrameClock {
    // Engine frame time stamp (ms) of the present frame; never 0 while the
    // engine runs, so records started in this frame (stamp 0) advance once.
    uint32_t stamp = 0;
    // Elapsed time of the last frame in 60-per-second frames, [0, 5].
    float frameSpeed = 1.0f;
    // Elapsed milliseconds of the last frame, [0, 83.333336]; the script may
    // raise it for the rest of the frame.
    float maxFrameStep = 0.0f;
    // Stamp of the previous frame, the base of the elapsed time.
    uint32_t lastFrameTime = 0;

    // One frame: elapsed := frameTime - lastFrameTime (unsigned), frameSpeed
    // := elapsed x 0.06 and maxFrameStep := elapsed, both clamped; a stall
    // therefore moves animations by at most five 60-Hz frames.
    void advanceTo(uint32_t frameTime);

    // Milliseconds an animated value of that time scale advances this frame:
    // frameSpeed x 16.666666 x timeScale, at least 0 and at most
    // maxFrameStep, so a time scale above 1 moves by the real time only.
    float step(float timeScale) const;
};

// The process-wide clock the application advances.
CFrameClock& frameClock();

} // namespace Ostrel
