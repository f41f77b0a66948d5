// Many script objects made and let go: N script texts on the real engine
// (each with its sprite, GPU buffers and texture), and N plain drawing
// objects of the framework alone, created into one task and then released
// in the order they were made, as the script runtime lets go of an array of
// them at exit. Each iteration makes and releases all N; "per_object" is
// the time per object, which stays flat when releasing is linear.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "app/Object.h"
#include "text/SQText.h"

namespace {

ZeltaBench::HolderApplication& TheApplication()
{
    static ZeltaBench::HolderApplication application("Object release bench");
    return application;
}

// A name of its own for each object, as a script gives them.
std::string NameOf(char prefix, size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "%c%zu", prefix, i);
    return name;
}

template <class Make>
void MakeAndRelease(benchmark::State& state, Make make)
{
    if (!TheApplication().ready) {
        state.SkipWithError("no application");
        return;
    }
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<Ostrel::CObject*> objects;
    objects.reserve(count);
    double releaseSeconds = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) objects.push_back(make(i));
        const auto start = std::chrono::steady_clock::now();
        for (Ostrel::CObject* object : objects) object->release();
        releaseSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        objects.clear();
    }
    const double made = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["per_object"] = benchmark::Counter(made, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["release_per_object"] = releaseSeconds / made;
}

void BM_ScriptTexts(benchmark::State& state)
{
    MakeAndRelease(state, [](size_t i) {
        auto* text = new Ostrel::Squirrel::SQText(NameOf('t', i).c_str());
        text->initialize(0);
        text->create("abc");
        return text;
    });
}
BENCHMARK(BM_ScriptTexts)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_DrawingObjects(benchmark::State& state)
{
    MakeAndRelease(state, [](size_t i) { return new Ostrel::Squirrel::SQRenderingObject(NameOf('o', i)); });
}
BENCHMARK(BM_DrawingObjects)->Arg(2000)->Arg(8000)->Arg(32000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
