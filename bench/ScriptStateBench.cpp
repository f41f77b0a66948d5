// Script state save and load: a state of 100,000 table entries and 1,000
// closures written through the state writer and read back into the running
// VM, against two baselines on the same stream. The same bytes as one block
// bound the save and load from below: no writer of that many bytes can be
// faster than the file itself. The same bytes as 4-byte words are the cost
// of handing the format's fields to the stream one by one, as an unbuffered
// field writer would; they bound nothing, they show how much of the state's
// time is the stream's per-call cost rather than the VM walk.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StateProgram.h"
#include "app/File.h"
#include "app/script/ScriptState.h"

namespace {

const char* const kState = R"(
::big <- {};
for (local i = 0; i < 100000; i++) big["k" + i] <- i;
::fns <- [];
for (local i = 0; i < 1000; i++) fns.append(function(x) : (i) { return x + i; });
CreateReferenceTable(null, null);
)";

OstrelTest::StateProgram& program() { return OstrelTest::StateProgram::Shared(kState); }

std::string path(const char* name) { return std::string("/tmp/ostrel_state_bench_") + name; }

SQObjectPtr none;

void BM_StateSave(benchmark::State& state)
{
    program();
    size_t bytes = 0;
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("save").c_str(), 0, 1, 0);
        if (Ostrel::Squirrel::serializeRootTable(stream, none, none) != 0) state.SkipWithError("save failed");
        bytes = stream.getFilePosition();
        stream.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_StateLoad(benchmark::State& state)
{
    program();
    {
        Ostrel::CFile stream;
        stream.open(path("load").c_str(), 0, 1, 0);
        Ostrel::Squirrel::serializeRootTable(stream, none, none);
        stream.close();
    }
    size_t bytes = 0;
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("load").c_str(), 0, 0, 0);
        if (Ostrel::Squirrel::deserializeRootTable(stream, none, none, none) != 0) state.SkipWithError("load failed");
        bytes = stream.getFilePosition();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// A save made after a load, with the table the load left: what a game does
// when it plays on from its slot and saves over it. It costs what a save
// after CreateReferenceTable costs.
void BM_StateSaveAfterLoad(benchmark::State& state)
{
    program();
    {
        Ostrel::CFile stream;
        stream.open(path("load").c_str(), 0, 1, 0);
        Ostrel::Squirrel::serializeRootTable(stream, none, none);
        stream.close();
        stream.open(path("load").c_str(), 0, 0, 0);
        if (Ostrel::Squirrel::deserializeRootTable(stream, none, none, none) != 0) state.SkipWithError("load failed");
    }
    size_t bytes = 0;
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("again").c_str(), 0, 1, 0);
        if (Ostrel::Squirrel::serializeRootTable(stream, none, none) != 0) state.SkipWithError("save failed");
        bytes = stream.getFilePosition();
        stream.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Baseline: as many bytes as the save, written and read as 4-byte words.
size_t saveSize()
{
    Ostrel::CFile stream;
    stream.open(path("size").c_str(), 0, 1, 0);
    Ostrel::Squirrel::serializeRootTable(stream, none, none);
    return stream.getFilePosition();
}

void BM_WordsWrite(benchmark::State& state)
{
    program();
    const size_t words = saveSize() / 4;
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("words").c_str(), 0, 1, 0);
        for (size_t i = 0; i < words; i++) {
            const uint32_t w = static_cast<uint32_t>(i);
            stream.write(&w, 4);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words * 4));
}

void BM_WordsRead(benchmark::State& state)
{
    program();
    const size_t words = saveSize() / 4;
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("size").c_str(), 0, 0, 0);
        uint32_t w = 0;
        for (size_t i = 0; i < words; i++) stream.read(&w, 4);
        benchmark::DoNotOptimize(w);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * words * 4));
}

void BM_BulkWrite(benchmark::State& state)
{
    program();
    const std::vector<char> bytes(saveSize(), 'x');
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("bulk").c_str(), 0, 1, 0);
        stream.write(bytes.data(), static_cast<unsigned>(bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_BulkRead(benchmark::State& state)
{
    program();
    std::vector<char> bytes(saveSize());
    for (auto _ : state) {
        Ostrel::CFile stream;
        stream.open(path("size").c_str(), 0, 0, 0);
        stream.read(bytes.data(), static_cast<unsigned>(bytes.size()));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSaveAfterLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsRead)->Unit(benchmark::kMillisecond);

}  // namespace
