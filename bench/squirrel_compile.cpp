// Script compiler and closure streams: how fast a large script compiles, and
// how fast its compiled form is written and read back.
#include <benchmark/benchmark.h>

#include <string>

#include "sqcompiler.h"
#include "sqstream.h"

namespace {

// About 20,000 lines mixing the usual statement and expression forms.
std::string LargeScript()
{
    // These declarations precede the classes because Squirrel resolves constants while compiling,
    // and the bodies below use LIMIT and Kind.B.
    std::string s = "enum Kind { A, B, C }\nconst LIMIT = 100\n";
    for (int i = 0; i < 1000; ++i) {
        // The number makes each class differ in its name and literals: i = 7 gives class C7 with x
        // = 7 and name "c7".
        std::string n = std::to_string(i);
        s += "class C" + n + " {\n  x = " + n + "; name = \"c" + n + "\"\n";
        s += "  constructor(a, b = 2) { x = a * b }\n";
        s += "  function run(list) {\n    local sum = 0\n";
        s += "    foreach (i, v in list) { if (v > LIMIT) break; sum += v * i }\n";
        s += "    for (local j = 0; j < 10; j++) sum = sum + (j % 3 == 0 ? j : -j)\n";
        s += "    switch (sum & 3) { case 0: sum++; break; case Kind.B: sum--; break; default: sum = sum << 1 }\n";
        s += "    try { return this.helper(sum, [1, 2, 3], {k = sum}) } catch (e) { return e }\n  }\n";
        // The script is only compiled, never run, so ::globalValue needs no definition.
        s += "  function helper(a, b, c) { return a + b.len() + c.k + ::globalValue }\n}\n";
    }
    return s;
}

// Built on the first call and shared by both benchmarks, so later calls only return the reference.
const std::string& Source()
{
    static const std::string source = LargeScript();
    return source;
}

void CompileLargeScript(benchmark::State& state)
{
    for (auto _ : state) {
        // Fresh objects each round keep one compile's results out of the next; their construction
        // and destruction are timed too.
        sqimpl::MapCompileEnv env;
        sqimpl::ProtoData proto;
        sqimpl::CompileError error;
        if (!sqimpl::Compile(Source(), "bench.nut", false, env, proto, error)) {
            state.SkipWithError(error.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(proto.instructions.data());
    }
    // The rate counts bytes of source text.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Source().size()));
}
BENCHMARK(CompileLargeScript)->Unit(benchmark::kMillisecond);

std::string Stream()
{
    sqimpl::MapCompileEnv env;
    sqimpl::ProtoData proto;
    sqimpl::CompileError error;
    sqimpl::Compile(Source(), "bench.nut", false, env, proto, error);
    std::string bytes, message;
    sqimpl::WriteClosureStream(proto, bytes, message);
    return bytes;
}

void ReadClosureStream(benchmark::State& state)
{
    // Compiling and writing happen once, before the loop, so only reading is timed.
    const std::string bytes = Stream();
    for (auto _ : state) {
        sqimpl::ProtoData proto;
        std::string error;
        // The qualified name selects the library's reader, not this benchmark of the same name.
        if (!sqimpl::ReadClosureStream(bytes, proto, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(proto.instructions.data());
    }
    // Here the rate counts bytes of the closure stream, so it can't be compared directly with the
    // compile benchmark's.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(ReadClosureStream)->Unit(benchmark::kMillisecond);

}  // namespace
