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
};

// The movie file's bytes; empty when an encoder is missing.
std::vector<uint8_t> EncodeMovie(const MovieSpec& spec);

}  // namespace MovieTest
