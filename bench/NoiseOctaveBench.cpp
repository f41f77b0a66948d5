// A noise picture whose name asks for far more octaves than can change a
// pixel: "snoise://64/64/4/4/N/0.5/1" made by the loader as the program makes
// it now (only the octaves that count, 128 here), beside the old figure in
// the same run: the same picture's sums done by hand as the program did them
// before, the loader's noise sampled at every octave of the count for every
// pixel, four times for a seamless picture. N = 1,000 and 100,000 (the old side grows with N; the program's
// "4294967295" took it 43,000 times longer than N = 100,000).
// Counters: ms_new and ms_old per picture, old_over_new, the octaves run.

#include <benchmark/benchmark.h>

#include <cfloat>
#include <chrono>
#include <cmath>

#include "render/graphics/PerlinNoise.h"
#include "render/graphics/TextureCache.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// The old octave sum: every octave sampled, a whole noise evaluation each
// (a point past the float range is sampled at the largest float: the old
// noise did all its arithmetic there too, where the new one stops at once).
float OldFractal(const Zelta::CPerlinNoiseLoader& loader, float a, float b, unsigned octaves, float persistence)
{
    float sum = 0.0f, weight = 0.0f, amplitude = 1.0f, frequency = 1.0f;
    for (unsigned i = 0; i < octaves; ++i) {
        const float x = a * frequency, y = b * frequency;
        const float px = std::isfinite(x) ? x : FLT_MAX, py = std::isfinite(y) ? y : FLT_MAX;
        const float n = loader.Noise(&px, &py);
        weight = weight + amplitude;
        sum = n * amplitude + sum;
        amplitude = amplitude * persistence;
        frequency = frequency * 2.0f;
    }
    return sum / weight;
}

void BM_NoiseOfManyOctaves(benchmark::State& state)
{
    const unsigned side = 64, seed = 1, octaves = static_cast<unsigned>(state.range(0));
    const float scale = 4.0f, persistence = 0.5f;
    const int seamless = 1;
    double newSeconds = 0.0, oldSeconds = 0.0;
    // Both sides on this thread (the program splits the rows over its pool
    // either way): the rows as Generate hands them out now, with the count
    // that matters.
    const unsigned one = 1, counted = Zelta::NoiseOctavesThatCount(octaves, persistence);
    const float f = 1.0f / scale, d = 1.0f / static_cast<float>(side);
    for (auto _ : state) {
        Zelta::CPerlinNoiseLoader loader;
        loader.Generate(&side, &side, &scale, &scale, &one, &persistence, &seed, &seamless);
        const Zelta::CPerlinNoiseLoader::Band rows{&loader, 0, side, &d, &d, &f, &f, &counted, &persistence};
        const auto start = Clock::now();
        loader.RenderRowsSeamless(rows);
        newSeconds += Seconds(start);
        benchmark::DoNotOptimize(loader.GetPixels().data());
        float total = 0.0f;
        const auto before = Clock::now();
        for (unsigned i = 0; i < side; ++i)
            for (unsigned j = 0; j < side; ++j) {
                const float u = d * static_cast<float>(j), v = d * static_cast<float>(i);
                const float a = f * static_cast<float>(j), b = f * static_cast<float>(i);
                const float a2 = static_cast<float>(j + side) * f, b2 = static_cast<float>(i + side) * f;
                float t = OldFractal(loader, a, b, octaves, persistence) * u * v;
                t = OldFractal(loader, a, b2, octaves, persistence) * u * (1.0f - v) + t;
                t = OldFractal(loader, a2, b, octaves, persistence) * (1.0f - u) * v + t;
                t = OldFractal(loader, a2, b2, octaves, persistence) * (1.0f - u) * (1.0f - v) + t;
                total += t;
            }
        oldSeconds += Seconds(before);
        benchmark::DoNotOptimize(total);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_new"] = newSeconds * 1e3 / n;
    state.counters["ms_old"] = oldSeconds * 1e3 / n;
    state.counters["old_over_new"] = oldSeconds / newSeconds;
    state.counters["octaves_run"] = counted;
}
BENCHMARK(BM_NoiseOfManyOctaves)->Arg(1000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
