// Smoke: the program's frame with 0, 1 and 8 ordinary smokes (a 64 x 64
// picture, one layer of the defaults) on the real engine, offscreen. Each
// smoke keeps room for 131,070 quads and draws about a thousand; a frame
// should cost what those quads cost, not what the room holds, and so should
// the memory drawn smokes keep (20 of them: their frame, and the heap and
// resident memory each one adds, counted from before they were made).
//
// A smoke's save and load (4.7 MB of 4- and 68-byte fields) through a
// stream that keeps its transfers, beside one that asks the system for each
// field, in the same run: old_ms and new_ms are the mean times of one
// serialize() or deserialize(), ratio is old / new.

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <malloc.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "BenchApplication.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "app/File.h"
#include "app/FrameClock.h"
#include "particle/SQSmoke.h"
#include "program/App.h"

namespace {

using Ostrel::CApp;

struct Fixture {
    std::unique_ptr<Ostrel::CSquirrel> host;
    OstrelTest::MemoryFiles files;
    bool ready = false;

    static constexpr std::array<Ostrel::ScriptClassRegistration, 1> kClasses = {{
        {"SQSmoke", &Ostrel::Squirrel::SQSmoke::registerClass},
    }};

    Fixture()
    {
        if (!ZeltaBench::StartApplication(1280, 720, "Smoke bench")) return;
        if (CApp::instance->pushTask("MAIN") != 0) {
            std::fprintf(stderr, "the main task did not start\n");
            return;
        }
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<Ostrel::CSquirrel>(services);
        ready = true;
    }

    ~Fixture()
    {
        host.reset();
        ZeltaBench::EndApplication();
    }

    // A new main script with that many smokes across the screen (the old
    // ones go with the old script); false when one was refused.
    bool MakeSmokes(int count)
    {
        std::string source = "::smokes <- []\n";
        for (int i = 0; i < count; ++i) {
            source += "{ local s = SQSmoke(\"smoke" + std::to_string(i) + "\")\n"
                      "  if (s.create(\"snoise://64/64/4/4/4/0.5/7\") != 0) out += \"refused \"\n"
                      "  s.move(" + std::to_string(80 + 140 * (i % 9)) + ".0, " +
                      std::to_string(700 - 200 * (i / 9)) + ".0, 0, 0)\n"
                      "  s.addLayer({})\n"
                      "  ::smokes.append(s) }\n";
        }
        return OstrelTest::RunMainScript(*host, files, source).empty();
    }

    static void Frame()
    {
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 16);
        CApp::instance->render();
        glFinish();  // the frame is done, not just queued
    }
};

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t Resident()
{
    size_t pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

Fixture& Shared()
{
    static Fixture f;
    return f;
}

void BM_SmokeFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready || !f.MakeSmokes(static_cast<int>(state.range(0)))) {
        state.SkipWithError("the smokes could not be made");
        return;
    }
    // The layers grow to their length over the first frames.
    for (int i = 0; i < 30; ++i) Fixture::Frame();
    for (auto _ : state) Fixture::Frame();
    f.MakeSmokes(0);
}
BENCHMARK(BM_SmokeFrame)->Arg(0)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// 20 smokes drawn frame after frame: their frame, and what each adds to the
// heap and to resident memory. Where the device kept a copy of each batch's
// whole room to find a frame that changed nothing, this read 15.2 MB of
// heap and 19.9 MB resident a smoke. With that copy cut to what was drawn,
// the batch's own vertex and index copies still took a 2 MiB page each the
// first time they were written: 5.75 MB resident a smoke; in small pages
// 1.70 (one sitting, 3.4 times less; heap 0.92 MB a smoke in both).
void BM_DrawnSmokesMemory(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    f.MakeSmokes(0);
    Fixture::Frame();
    const size_t heap = HeapInUse(), resident = Resident();
    if (!f.MakeSmokes(count)) {
        state.SkipWithError("the smokes could not be made");
        return;
    }
    for (int i = 0; i < 30; ++i) Fixture::Frame();
    for (auto _ : state) Fixture::Frame();
    const auto perSmoke = [count](size_t now, size_t before) {
        return now > before ? static_cast<double>(now - before) / count / 1e6 : 0.0;
    };
    state.counters["heap_MB_per_smoke"] = perSmoke(HeapInUse(), heap);
    state.counters["rss_MB_per_smoke"] = perSmoke(Resident(), resident);
    f.MakeSmokes(0);
}
BENCHMARK(BM_DrawnSmokesMemory)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

// A smoke's creation: the script that makes it and the frame that first
// draws it. Its room is storage only; what that frame pays for is what it
// draws.
void BM_SmokeCreation(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("the application did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.MakeSmokes(0);
        Fixture::Frame();
        state.ResumeTiming();
        if (!f.MakeSmokes(static_cast<int>(state.range(0)))) {
            state.SkipWithError("the smokes could not be made");
            break;
        }
        Fixture::Frame();
    }
    f.MakeSmokes(0);
}
BENCHMARK(BM_SmokeCreation)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The stream smokes save into, found by name in the main task as the
// script file class is.
class SaveStreamObject : public Ostrel::Squirrel::SQObject, public Ostrel::IStreamHolder {
public:
    explicit SaveStreamObject(const std::string& name) : SQObject(name) {}
    Ostrel::CFile* getStream() override { return &stream; }
    Ostrel::CFile stream;
};

double MillisecondsOf(const std::function<void()>& act)
{
    const auto start = std::chrono::steady_clock::now();
    act();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// One save (load 0) or load (load 1) of a smoke, old and new in turn each
// iteration: the time per iteration is both.
void BM_SmokeSaveAndLoad(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready || !f.MakeSmokes(1)) {
        state.SkipWithError("the smoke could not be made");
        return;
    }
    for (int i = 0; i < 30; ++i) Fixture::Frame();
    auto* smoke = dynamic_cast<Ostrel::Squirrel::SQSmoke*>(CApp::instance->topTask()->findObject("smoke0"));
    SaveStreamObject* holder = new SaveStreamObject("save");
    const std::string disk = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/smoke-bench.sav";
    const std::string path = "file:///" + disk;
    const bool load = state.range(0) == 1;
    bool failed = !smoke;
    const auto once = [&](bool keep) {
        Ostrel::setStreamsKeepTransfers(keep);
        Ostrel::CFile& stream = holder->stream;
        if (!load) {
            failed |= stream.open(path.c_str(), 0, 1, 0) != 0;
            const double ms = MillisecondsOf([&] { failed |= smoke->serialize("save") != 1; });
            failed |= stream.close() != 0;
            return ms;
        }
        failed |= stream.open(path.c_str(), 0, 0, 0) != 0;
        const double ms = MillisecondsOf([&] { failed |= smoke->deserialize("save") != 1; });
        stream.close();
        return ms;
    };
    if (smoke && load) {
        holder->stream.open(path.c_str(), 0, 1, 0);
        failed |= smoke->serialize("save") != 1;
        failed |= holder->stream.close() != 0;
    }
    double old = 0, now = 0;
    int turn = 0;
    for (auto _ : state) {
        if (failed) break;
        // In turn first: neither pays for what the other left behind.
        const bool oldFirst = (++turn & 1) != 0;
        if (oldFirst) old += once(false);
        now += once(true);
        if (!oldFirst) old += once(false);
    }
    Ostrel::setStreamsKeepTransfers(true);
    delete holder;
    std::remove(disk.c_str());
    f.MakeSmokes(0);
    if (failed) {
        state.SkipWithError(load ? "the load failed" : "the save failed");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["old_ms"] = old / n;
    state.counters["new_ms"] = now / n;
    state.counters["ratio"] = old / now;
}
BENCHMARK(BM_SmokeSaveAndLoad)->ArgName("load")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
