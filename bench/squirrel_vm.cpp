// Script runtime throughput: each benchmark compiles a small script once with
// sq_compilebuffer and times sq_call of it.

#include <benchmark/benchmark.h>

#include <cstring>

#include "sqstdblob.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "squirrel.h"

namespace {

void DiscardPrint(HSQUIRRELVM, const SQChar*, ...) {}

// A VM with the standard libraries and one compiled script on top of its stack.
class ScriptFixture {
public:
    explicit ScriptFixture(const char* source) {
        vm_ = sq_open(1024);
        sq_setprintfunc(vm_, DiscardPrint);
        sq_pushroottable(vm_);
        sqstd_register_bloblib(vm_);
        sqstd_register_mathlib(vm_);
        sqstd_register_stringlib(vm_);
        sqstd_register_systemlib(vm_);
        sq_pop(vm_, 1);
        base_ = sq_gettop(vm_);
        ok_ = SQ_SUCCEEDED(sq_compilebuffer(vm_, source, static_cast<SQInteger>(std::strlen(source)),
                                            "bench", SQTrue));
    }
    ~ScriptFixture() { sq_close(vm_); }
    ScriptFixture(const ScriptFixture&) = delete;
    ScriptFixture& operator=(const ScriptFixture&) = delete;

    bool ok() const { return ok_; }

    // Calls the compiled script with the root table as `this`; the script's
    // result is left for the caller to check.
    bool Run(SQInteger& result) {
        sq_push(vm_, -1);
        sq_pushroottable(vm_);
        if (SQ_FAILED(sq_call(vm_, 1, SQTrue, SQFalse))) {
            sq_settop(vm_, base_ + 1);
            return false;
        }
        result = 0;
        sq_getinteger(vm_, -1, &result);
        sq_settop(vm_, base_ + 1);
        return true;
    }

private:
    HSQUIRRELVM vm_ = nullptr;
    SQInteger base_ = 0;
    bool ok_ = false;
};

void RunScript(benchmark::State& state, const char* source, SQInteger expected) {
    ScriptFixture script(source);
    if (!script.ok()) {
        state.SkipWithError("script did not compile");
        return;
    }
    for (auto _ : state) {
        SQInteger result = 0;
        if (!script.Run(result)) {
            state.SkipWithError("script raised an error");
            return;
        }
        if (result != expected) {
            state.SkipWithError("script returned a wrong result");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void BM_Fib32(benchmark::State& state) {
    RunScript(state,
              "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
              "return fib(32)\n",
              2178309);
}
BENCHMARK(BM_Fib32)->Unit(benchmark::kMillisecond);

void BM_Loop50M(benchmark::State& state) {
    RunScript(state,
              "local sum = 0\n"
              "for (local i = 0; i < 50000000; i++) sum += i & 7\n"
              "return sum\n",
              175000000);
}
BENCHMARK(BM_Loop50M)->Unit(benchmark::kMillisecond);

void BM_TableStringKeys(benchmark::State& state) {
    RunScript(state,
              "local t = {}\n"
              "for (local i = 0; i < 100000; i++) t[\"key\" + i] <- i\n"
              "local sum = 0\n"
              "for (local r = 0; r < 10; r++)\n"
              "  for (local i = 0; i < 100000; i++) sum += t[\"key\" + i] & 1\n"
              "return sum\n",
              500000);
}
BENCHMARK(BM_TableStringKeys)->Unit(benchmark::kMillisecond);

void BM_ArrayAppendForeach(benchmark::State& state) {
    RunScript(state,
              "local a = []\n"
              "for (local i = 0; i < 1000000; i++) a.append(i)\n"
              "local sum = 0\n"
              "foreach (v in a) sum += v & 3\n"
              "return sum\n",
              1500000);
}
BENCHMARK(BM_ArrayAppendForeach)->Unit(benchmark::kMillisecond);

void BM_MethodCalls5M(benchmark::State& state) {
    RunScript(state,
              "class Counter { n = 0; function add(x) { n += x; return n } }\n"
              "local c = Counter()\n"
              "for (local i = 0; i < 5000000; i++) c.add(1)\n"
              "return c.n\n",
              5000000);
}
BENCHMARK(BM_MethodCalls5M)->Unit(benchmark::kMillisecond);

void BM_StringConcat(benchmark::State& state) {
    RunScript(state,
              "local s = \"\"\n"
              "for (local i = 0; i < 20000; i++) s += \"ab\"\n"
              "local parts = 0\n"
              "for (local i = 0; i < 200000; i++) parts += (\"x\" + i + \"y\").len()\n"
              "return s.len() + parts\n",
              1528890);
}
BENCHMARK(BM_StringConcat)->Unit(benchmark::kMillisecond);

void BM_RegexpSearch(benchmark::State& state) {
    RunScript(state,
              "local r = regexp(\"(\\\\w+)@(\\\\w+)\\\\.org\")\n"
              "local text = \"contact: someone@example.org, other@example.org\"\n"
              "local n = 0\n"
              "for (local i = 0; i < 100000; i++) if (r.capture(text) != null) n++\n"
              "return n\n",
              100000);
}
BENCHMARK(BM_RegexpSearch)->Unit(benchmark::kMillisecond);

void BM_Format(benchmark::State& state) {
    RunScript(state,
              "local n = 0\n"
              "for (local i = 0; i < 200000; i++) n += format(\"%d:%05.2f:%s\", i, 1.5, \"x\").len()\n"
              "return n\n",
              2688890);
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

}  // namespace
