// Script state save and load: a state of 100,000 table entries and 1,000
// closures written through the state writer and read back into the running
// VM, against two baselines on the same stream. The same bytes as one block
// bound the save and load from below: no writer of that many bytes can be
// faster than the file itself. The same bytes as 4-byte words are the cost
// of handing the format's fields to the stream one by one, as an unbuffered
// field writer would; they bound nothing, they show how much of the state's
// time is the stream's per-call cost rather than the VM walk.
//
// The state's save and load, and the words baseline, through streams that
// keep their transfers beside streams that ask the system for each
// (old_ms, new_ms, ratio old / new), in the same run.
//
// A game's slot loaded and saved over 300 times, without a new
// CreateReferenceTable after each load: the slot's size and the heap after
// the first and after the last cycle. Both stay where they are.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// A game's state: a class with methods, instances of it and tables, saved
// through the file object "cycle" and loaded back, over and over.
const char* const kCycleState = R"(
class Card {
    n = 0; tag = "";
    constructor(a) { n = a; tag = "c" + a; }
    function m0() { return n; } function m1() { return n + 1; } function m2() { return n + 2; }
    function m3() { return tag; } function m4() { return tag + n; } function m5() { return m0() + m1(); }
    function m6() { return m2() * 2; } function m7() { return m3() + m4(); }
}
::deck <- [];
for (local i = 0; i < 200; i++) deck.append(Card(i));
::book <- {};
for (local i = 0; i < 500; i++) book["k" + i] <- { v = i, s = "s" + i, card = deck[i % 200] };
::cf <- SQFile("cycle");
function writeCard(c) { cf.writeInteger(c.n); }
function makeCard() { return Card(cf.readInteger()); }
function writeNothing(c) {}
function readNothing(c) {}
CreateReferenceTable(null, [cf]);
)";

size_t heapInUse()
{
    sq_collectgarbage(SquirrelContext::GetVM());
    return mallinfo2().uordblks;
}

void BM_LoadSaveCycles(benchmark::State& state)
{
    OstrelTest::StateProgram& game = program();
    const std::string slot = path("cycle");
    // The answers go to ::out after the save: a global set after the load
    // would be left out of it.
    const std::string save = "cf.open(\"" + slot + "\", 1, 0);\n"
                             "local saved = SerializeRootTable(\"cycle\", writeCard, writeNothing, null);\n"
                             "cf.open(\"" + slot + "\", 0, 0);\n";
    const std::string cycle = "cf.open(\"" + slot + "\", 0, 0);\n"
                              "local loaded = DeserializeRootTable(\"cycle\", makeCard, readNothing, null);\n"
                              "deck[0].n++;\n" + save + "out = loaded + \"\" + saved;";
    constexpr int kCycles = 300;
    double firstSize = 0, lastSize = 0, firstHeap = 0, lastHeap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        game.Run(std::string(kCycleState) + save);
        state.ResumeTiming();
        for (int i = 0; i < kCycles; i++) {
            if (game.More(cycle) != "00") state.SkipWithError("a load or a save failed");
            if (i == 0 || i == kCycles - 1) {
                state.PauseTiming();
                const double size = static_cast<double>(std::filesystem::file_size(slot));
                const double heap = static_cast<double>(heapInUse());
                (i == 0 ? firstSize : lastSize) = size;
                (i == 0 ? firstHeap : lastHeap) = heap;
                state.ResumeTiming();
            }
        }
    }
    state.counters["slot_first_kb"] = firstSize / 1024;
    state.counters["slot_last_kb"] = lastSize / 1024;
    state.counters["heap_first_kb"] = firstHeap / 1024;
    state.counters["heap_last_kb"] = lastHeap / 1024;
    // The other benchmarks' state again.
    game.Run(kState);
}

// Arg 0: the state's save; 1: its load; 2: the words written; 3: read.
void BM_KeptBesideUnkept(benchmark::State& state)
{
    program();
    const int what = static_cast<int>(state.range(0));
    const size_t words = saveSize() / 4;
    bool failed = false;
    const auto once = [&](bool keep) {
        Ostrel::setStreamsKeepTransfers(keep);
        Ostrel::CFile stream;
        const bool reads = what == 1 || what == 3;
        stream.open(path(reads ? "size" : "kept").c_str(), 0, reads ? 0 : 1, 0);
        const auto start = std::chrono::steady_clock::now();
        if (what == 0) failed |= Ostrel::Squirrel::serializeRootTable(stream, none, none) != 0;
        if (what == 1) failed |= Ostrel::Squirrel::deserializeRootTable(stream, none, none, none) != 0;
        for (size_t i = 0; what >= 2 && i < words; i++) {
            uint32_t w = static_cast<uint32_t>(i);
            failed |= (what == 2 ? stream.write(&w, 4) : stream.read(&w, 4)) != 4;
        }
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        stream.close();
        return ms;
    };
    double old = 0, now = 0;
    int turn = 0;
    for (auto _ : state) {
        // In turn first: neither pays for what the other left behind.
        const bool oldFirst = (++turn & 1) != 0;
        if (oldFirst) old += once(false);
        now += once(true);
        if (!oldFirst) old += once(false);
    }
    Ostrel::setStreamsKeepTransfers(true);
    if (failed) state.SkipWithError("a save or a load failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["old_ms"] = old / n;
    state.counters["new_ms"] = now / n;
    state.counters["ratio"] = old / now;
}

BENCHMARK(BM_StateSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StateSaveAfterLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSaveCycles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KeptBesideUnkept)->ArgName("what")->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
