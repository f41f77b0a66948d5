// Script compiler and closure streams: how fast a large script compiles, and
// how fast its compiled form is written and read back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "sqcompiler.h"
#include "sqstream.h"

namespace {

class MapEnv : public sqimpl::CompileEnv {
public:
    bool GetConst(const std::string& name, sqimpl::ConstValue& out) override
    {
        auto it = m_consts.find(name);
        if (it == m_consts.end()) return false;
        out = it->second;
        return true;
    }
    void SetConst(const std::string& name, const sqimpl::ConstValue& value) override { m_consts[name] = value; }

private:
    std::map<std::string, sqimpl::ConstValue> m_consts;
};

// About 20,000 lines mixing the usual statement and expression forms.
std::string LargeScript()
{
    std::string s = "enum Kind { A, B, C }\nconst LIMIT = 100\n";
    for (int i = 0; i < 1000; ++i) {
        std::string n = std::to_string(i);
        s += "class C" + n + " {\n  x = " + n + "; name = \"c" + n + "\"\n";
        s += "  constructor(a, b = 2) { x = a * b }\n";
        s += "  function run(list) {\n    local sum = 0\n";
        s += "    foreach (i, v in list) { if (v > LIMIT) break; sum += v * i }\n";
        s += "    for (local j = 0; j < 10; j++) sum = sum + (j % 3 == 0 ? j : -j)\n";
        s += "    switch (sum & 3) { case 0: sum++; break; case Kind.B: sum--; break; default: sum = sum << 1 }\n";
        s += "    try { return this.helper(sum, [1, 2, 3], {k = sum}) } catch (e) { return e }\n  }\n";
        s += "  function helper(a, b, c) { return a + b.len() + c.k + ::globalValue }\n}\n";
    }
    return s;
}

const std::string& Source()
{
    static const std::string source = LargeScript();
    return source;
}

void CompileLargeScript(benchmark::State& state)
{
    for (auto _ : state) {
        MapEnv env;
        sqimpl::ProtoData proto;
        sqimpl::CompileError error;
        if (!sqimpl::Compile(Source(), "bench.nut", false, env, proto, error)) {
            state.SkipWithError(error.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(proto.instructions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Source().size()));
}
BENCHMARK(CompileLargeScript)->Unit(benchmark::kMillisecond);

std::string Stream()
{
    MapEnv env;
    sqimpl::ProtoData proto;
    sqimpl::CompileError error;
    sqimpl::Compile(Source(), "bench.nut", false, env, proto, error);
    std::string bytes, message;
    sqimpl::WriteClosureStream(
        proto, [&](const void* src, size_t n) { bytes.append(static_cast<const char*>(src), n); return n; }, message);
    return bytes;
}

void ReadClosureStream(benchmark::State& state)
{
    const std::string bytes = Stream();
    for (auto _ : state) {
        size_t pos = 0;
        sqimpl::ProtoData proto;
        std::string error;
        bool ok = sqimpl::ReadClosureStream(
            [&](void* dest, size_t n) {
                size_t take = std::min(n, bytes.size() - pos);
                std::memcpy(dest, bytes.data() + pos, take);
                pos += take;
                return take;
            },
            proto, error);
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
        benchmark::DoNotOptimize(proto.instructions.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(ReadClosureStream)->Unit(benchmark::kMillisecond);

}  // namespace
