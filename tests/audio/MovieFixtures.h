#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Small movies written at test time with FFmpeg's own encoders.
namespace MovieTest {

struct MovieSpec {
    const char* muxer = "mp4";         // FFmpeg output format
    const char* videoCodec = "mpeg4";
    const char* audioCodec = nullptr;  // none: a silent movie
    int width = 32, height = 32;
    int frames = 10;
    int fps = 10;
    int gop = 4;
    // RGB of pixel (x, y) of frame i.
    std::function<uint32_t(int frame, int x, int y)> colour;
    // The stereo sound: its rate, and the value (-1..1) of each channel of
    // sample i; without one, a 440 Hz tone at half scale.
    int audioRate = 44100;
    std::function<double(int64_t sample, int channel)> sound;
    // Samples a packet of an encoder that takes any number (PCM).
    int audioPacket = 1024;
};

// The movie file's bytes; empty when an encoder is missing.
std::vector<uint8_t> EncodeMovie(const MovieSpec& spec);

// A sound whose sample i says i: its left channel holds i % 30000 + 1, its
// right i / 30000 + 1, in 16-bit steps, so it survives PCM and a mixer at
// its own rate exactly.
double NumberedSound(int64_t sample, int channel);
// The sample number an output frame of that sound holds: -1 for silence,
// -2 for anything that is none of its samples.
int64_t SampleHeard(float left, float right);

}  // namespace MovieTest
