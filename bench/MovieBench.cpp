// Starting a movie: the time Play takes on the game's thread, which decodes
// the movie's first frames there before it returns, for H.264 movies of
// 1280 x 720 and 3840 x 2160 whose picture is busy all over and moves.
// Run with --benchmark_repetitions and --benchmark_enable_random_interleaving
// on a busy machine: the two settings then share its load alike.
// "threads" is the video decoder's: 1, as the movie player opened it
// before, against 0, as many as the processors serve (what it does now).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "AudioFixtures.h"
#include "MovieFixtures.h"
#include "audio/Movie.h"

namespace {

// A texture that scrolls 3 pixels a frame over a fine noise: the decoder
// has real work in every block of every frame.
uint32_t BusyPicture(int frame, int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x + 3 * frame) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const uint32_t ramp = static_cast<uint32_t>((x + y + 3 * frame) & 0xFF);
    return ((h & 0x3F3F3F) + (ramp << 16 | ramp << 8 | ramp) / 2) & 0xFFFFFF;
}

// The movie of that height (16:9) in a temporary folder, made once; empty
// when the encoder is missing.
const std::string& MovieOfHeight(int height)
{
    static std::map<int, std::string> made;
    auto found = made.find(height);
    if (found != made.end()) return found->second;
    static const std::string folder = [] {
        char pattern[] = "/tmp/movie_bench.XXXXXX";
        const char* dir = mkdtemp(pattern);
        return std::string(dir ? dir : "/tmp");
    }();
    MovieTest::MovieSpec spec;
    spec.videoCodec = "libx264";
    spec.height = height;
    spec.width = height * 16 / 9;
    spec.frames = 15;
    spec.fps = 30;
    spec.gop = 30;
    spec.colour = BusyPicture;
    const std::vector<uint8_t> bytes = MovieTest::EncodeMovie(spec);
    std::string& name = made[height];
    if (bytes.empty()) return name;
    const std::string path = folder + "/movie" + std::to_string(height) + ".mp4";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    name = AudioTest::EnginePath(path);
    return name;
}

void MoviePlayStart(benchmark::State& state)
{
    AudioTest::EngineFiles files;
    const std::string& name = MovieOfHeight(static_cast<int>(state.range(0)));
    auto* movie = new Zelta::CMovieFFmpeg(nullptr);
    movie->SetCodecThreads(static_cast<int>(state.range(1)));
    if (name.empty() || movie->Open(name.c_str(), 0) < 0) {
        state.SkipWithError("the movie cannot be made or opened");
        movie->Release();
        return;
    }
    // One play first: the first one also pays for touching the memory of
    // the frames, which every later play reuses.
    movie->Play(1);
    for (auto _ : state) {
        state.PauseTiming();
        movie->Stop();
        state.ResumeTiming();
        movie->Play(1);
    }
    movie->Release();
}

// The old and the new decoder side by side for each size.
BENCHMARK(MoviePlayStart)
    ->ArgNames({"height", "threads"})
    ->ArgsProduct({{720, 2160}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(8);

}  // namespace
