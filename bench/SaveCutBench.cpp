// What deciding a save's fate costs, each beside the same program with no
// save open: the first caught error in a function of 240 locals and 80,000
// statements, 200 caught errors with 200,000 live tables, and the game's end
// with 2,000 suspended threads and 20,000 paused generators. A stop looks
// only at the saves that are open, never at the code or the heap: with a
// save open each should cost what it costs without one.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "StateProgram.h"

namespace {

const std::string kPath = "/tmp/ostrel_save_cut_bench.sav";

// The save the error cuts: opened and written before the error, inside its try.
std::string OpenSave(bool open)
{
    return open ? "::save <- SQFile(\"save\");\n::save.open(\"" + kPath + "\", 1, 0);\n" : "::save <- null;\n";
}
const char* const kWrite = "if (::save) ::save.writeInteger(1);\n";
// The main script waits for frames as a game's does.
const char* const kWait = "while (true) Suspend();\n";

// A function of 240 locals and 80,000 statements whose last one fails, caught.
std::string LargeFunction()
{
    std::string text = "function large() {\n";
    for (int i = 0; i < 240; i++) {
        const std::string n = std::to_string(i);
        text.append("local v").append(n).append(" = ").append(n).append(";\n");
    }
    text += "try {\n" + std::string(kWrite);
    for (int i = 0; i < 80000; i++) text.append("v").append(std::to_string(i % 240)).append(" += 1;\n");
    return text + "throw \"late\";\n} catch (e) {}\n}\n";
}

void BM_FirstCaughtErrorInALargeFunction(benchmark::State& state)
{
    const std::string source = OpenSave(state.range(0) != 0) + LargeFunction() + kWait;
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_unique<OstrelTest::StateProgram>();
        program->Run(source);
        state.ResumeTiming();
        benchmark::DoNotOptimize(program->More("large();"));
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "a save open" : "no save open");
}
BENCHMARK(BM_FirstCaughtErrorInALargeFunction)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CaughtErrorsWithManyLiveTables(benchmark::State& state)
{
    OstrelTest::StateProgram program;
    program.Run(OpenSave(state.range(0) != 0) +
                "::tables <- [];\nfor (local i = 0; i < 200000; i++) ::tables.append({ n = i });\n"
                "function fail() { for (local i = 0; i < 200; i++) { try { " +
                kWrite + " throw i; } catch (e) {} } }\n" + kWait);
    for (auto _ : state) benchmark::DoNotOptimize(program.More("fail();"));
    state.SetLabel(state.range(0) ? "a save open" : "no save open");
}
BENCHMARK(BM_CaughtErrorsWithManyLiveTables)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GameEndWithManyCoroutines(benchmark::State& state)
{
    const std::string source =
        OpenSave(state.range(0) != 0) + std::string(kWrite) +
        "function th() { ::suspend(0); }\nfunction gen() { yield 0; }\n"
        "::threads <- [];\nfor (local i = 0; i < 2000; i++) { local t = ::newthread(th); t.call(); ::threads.append(t); }\n"
        "::gens <- [];\nfor (local i = 0; i < 20000; i++) { local g = gen(); resume g; ::gens.append(g); }\n"
        "while (true) Suspend();\n";
    for (auto _ : state) {
        state.PauseTiming();
        auto program = std::make_unique<OstrelTest::StateProgram>();
        program->RunMain("::out <- \"\";\n" + source);
        state.ResumeTiming();
        program->host->close();
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) ? "a save open" : "no save open");
}
BENCHMARK(BM_GameEndWithManyCoroutines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
