// Animated values: 100,000 CAction<Vector4D> records spread over all 161
// curves, each updated once per simulated 16 ms frame, against the baseline
// of the same curve evaluations called straight through the curve table
// (what any animated value must compute, without the record's bookkeeping).
// The counter ns_per_update is the time per record per frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "animation/Action.h"

namespace {

constexpr int kRecords = 100000;
constexpr unsigned kDurationMs = 10000000; // no record ends during a run

struct Setup {
    std::vector<Ostrel::CAction<Zelta::Vector4D>> actions;
    Setup() : actions(kRecords)
    {
        uint32_t seed = 12345;
        auto next = [&]() {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int i = 0; i < kRecords; ++i) {
            Ostrel::CAction<Zelta::Vector4D>& a = actions[i];
            a.setAction(Zelta::Vector4D(next(), next(), next(), next()),
                        Zelta::Vector4D(next() * 100.0f, next(), -next(), 1.0f), kDurationMs, i % 161);
            a.setTimer(next() * 0.9f * static_cast<float>(kDurationMs));
        }
    }
};


void BM_ActionUpdate(benchmark::State& state)
{
    Setup setup;
    Ostrel::CFrameClock& clock = Ostrel::frameClock();
    clock = Ostrel::CFrameClock{};
    clock.advanceTo(1000);
    for (auto _ : state) {
        clock.advanceTo(clock.stamp + 16);
        for (Ostrel::CAction<Zelta::Vector4D>& a : setup.actions) benchmark::DoNotOptimize(a.update());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_update"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRecords,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Baseline: the curve alone, evaluated into each record's value.
void BM_CurveTableDirect(benchmark::State& state)
{
    Setup setup;
    for (auto _ : state) {
        for (Ostrel::CAction<Zelta::Vector4D>& a : setup.actions) {
            a.timer += 16.0f;
            Ostrel::g_easeFunctions<Zelta::Vector4D>[a.tempo](a.nowNoPower, a.src, a.dst, a.actionTime, a.timer);
        }
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_update"] = benchmark::Counter(static_cast<double>(state.iterations()) * kRecords,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_CurveTableDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActionUpdate)->Unit(benchmark::kMillisecond);
