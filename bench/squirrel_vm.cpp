// Script runtime throughput: each benchmark compiles a small script once with
// sq_compilebuffer and times sq_call of it. Where a benchmark names a Lua
// twin, the same program runs in the Lua 5.4 interpreter (lua5.4) in the same
// run, timed inside Lua; the counters show Lua's time per run (lua_ms) and our
// time divided by it (x_lua). With SQ_BENCH_BASELINE set to the `sq` runner of
// another build (for example one built from an earlier commit), the Squirrel
// program also runs in that runner, timed inside the script, and the counters
// show its time (base_ms) and ours divided by it (x_base). Every side counts
// processor time (os.clock, clock()), so other work on the machine does not
// tilt the ratios.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Processor time used by this process so far.
double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs `program` with `interpreter` from a temporary file ending in
// `suffix`; the program prints its result and the seconds it took. Returns
// those seconds, or a negative value when the interpreter is missing or the
// result differs from `expected`.
double TimeExternal(const std::string& interpreter, const std::string& program, const char* suffix,
                    SQInteger expected) {
    std::string path = std::string("/tmp/squirrel_bench_XXXXXX") + suffix;
    int fd = mkstemps(path.data(), static_cast<int>(std::strlen(suffix)));
    if (fd < 0) return -1;
    bool written = write(fd, program.data(), program.size()) == static_cast<ssize_t>(program.size());
    close(fd);
    double seconds = -1;
    if (written) {
        std::string command = interpreter + " " + path + " 2>/dev/null";
        if (FILE* out = popen(command.c_str(), "r")) {
            long long result = 0;
            double elapsed = 0;
            if (std::fscanf(out, "%lld %lf", &result, &elapsed) == 2 && result == expected) seconds = elapsed;
            pclose(out);
        }
    }
    std::remove(path.c_str());
    return seconds;
}

// `body` is a Lua chunk ending in `return <integer>`.
double TimeLua(const char* body, SQInteger expected) {
    std::string program = "local t0 = os.clock()\nlocal r = (function()\n";
    program += body;
    program += "\nend)()\nio.write(string.format('%d %.9f', r, os.clock() - t0))\n";
    return TimeExternal("lua5.4", program, ".lua", expected);
}

// `source` is the benchmark's own script, run by the `sq` runner `runner`.
double TimeBaseline(const char* runner, const char* source, SQInteger expected) {
    std::string program = "local __t0 = clock()\nlocal __r = (function() {\n";
    program += source;
    program += "\n})()\nprint(__r + \" \" + (clock() - __t0))\n";
    return TimeExternal(runner, program, ".nut", expected);
}

// The mean of `runs` timings by `time`, or a negative value when one failed.
template <typename Time>
double MeanSeconds(int runs, Time time) {
    double total = 0;
    for (int i = 0; i < runs; i++) {
        double t = time();
        if (t <= 0) return -1;
        total += t;
    }
    return total / runs;
}

void RunScript(benchmark::State& state, const char* source, SQInteger expected, const char* lua = nullptr) {
    ScriptFixture script(source);
    if (!script.ok()) {
        state.SkipWithError("script did not compile");
        return;
    }
    const double start = CpuSeconds();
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
    if (!lua || state.iterations() == 0) return;
    double ours = (CpuSeconds() - start) / static_cast<double>(state.iterations());
    const int runs = state.iterations() < 3 ? static_cast<int>(state.iterations()) : 3;
    double theirs = MeanSeconds(runs, [&] { return TimeLua(lua, expected); });
    if (theirs <= 0) {
        state.SetLabel("lua5.4 not available");
    } else {
        state.counters["lua_ms"] = theirs * 1000.0;
        state.counters["x_lua"] = ours / theirs;
    }
    if (const char* runner = std::getenv("SQ_BENCH_BASELINE")) {
        double base = MeanSeconds(runs, [&] { return TimeBaseline(runner, source, expected); });
        if (base <= 0) {
            state.SetLabel("baseline runner failed");
        } else {
            state.counters["base_ms"] = base * 1000.0;
            state.counters["x_base"] = ours / base;
        }
    }
}

void BM_Fib32(benchmark::State& state) {
    RunScript(state,
              "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\n"
              "return fib(32)\n",
              2178309,
              "function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
              "return fib(32)\n");
}
BENCHMARK(BM_Fib32)->Unit(benchmark::kMillisecond);

void BM_Loop50M(benchmark::State& state) {
    RunScript(state,
              "local sum = 0\n"
              "for (local i = 0; i < 50000000; i++) sum += i & 7\n"
              "return sum\n",
              175000000,
              "local sum = 0\n"
              "for i = 0, 49999999 do sum = sum + (i & 7) end\n"
              "return sum\n");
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
              500000,
              "local t = {}\n"
              "for i = 0, 99999 do t[\"key\" .. i] = i end\n"
              "local sum = 0\n"
              "for r = 0, 9 do for i = 0, 99999 do sum = sum + (t[\"key\" .. i] & 1) end end\n"
              "return sum\n");
}
BENCHMARK(BM_TableStringKeys)->Unit(benchmark::kMillisecond);

void BM_ArrayAppendForeach(benchmark::State& state) {
    RunScript(state,
              "local a = []\n"
              "for (local i = 0; i < 1000000; i++) a.append(i)\n"
              "local sum = 0\n"
              "foreach (v in a) sum += v & 3\n"
              "return sum\n",
              1500000,
              "local a = {}\n"
              "for i = 0, 999999 do a[#a + 1] = i end\n"
              "local sum = 0\n"
              "for _, v in ipairs(a) do sum = sum + (v & 3) end\n"
              "return sum\n");
}
BENCHMARK(BM_ArrayAppendForeach)->Unit(benchmark::kMillisecond);

void BM_MethodCalls5M(benchmark::State& state) {
    RunScript(state,
              "class Counter { n = 0; function add(x) { n += x; return n } }\n"
              "local c = Counter()\n"
              "for (local i = 0; i < 5000000; i++) c.add(1)\n"
              "return c.n\n",
              5000000,
              "local Counter = {}\n"
              "Counter.__index = Counter\n"
              "function Counter:add(x) self.n = self.n + x return self.n end\n"
              "local c = setmetatable({n = 0}, Counter)\n"
              "for i = 0, 4999999 do c:add(1) end\n"
              "return c.n\n");
}
BENCHMARK(BM_MethodCalls5M)->Unit(benchmark::kMillisecond);

void BM_Sort(benchmark::State& state) {
    RunScript(state,
              "local a = [], x = 12345\n"
              "for (local i = 0; i < 300000; i++) { x = (x * 1103515245 + 12345) & 0x7fffffff; a.append(x >> 8) }\n"
              "a.sort()\n"
              "local ok = 1\n"
              "for (local i = 1; i < a.len(); i++) if (a[i - 1] > a[i]) ok = 0\n"
              "return ok\n",
              1,
              "local a, x = {}, 12345\n"
              "for i = 0, 299999 do x = (x * 1103515245 + 12345) & 0x7fffffff; a[#a + 1] = x >> 8 end\n"
              "table.sort(a)\n"
              "local ok = 1\n"
              "for i = 2, #a do if a[i - 1] > a[i] then ok = 0 end end\n"
              "return ok\n");
}
BENCHMARK(BM_Sort)->Unit(benchmark::kMillisecond);

// Each comparison is a call from the native sort into a script function.
void BM_SortComparator(benchmark::State& state) {
    RunScript(state,
              "local a = [], x = 12345\n"
              "for (local i = 0; i < 200000; i++) { x = (x * 1103515245 + 12345) & 0x7fffffff; a.append(x >> 8) }\n"
              "a.sort(function(p, q) { return p > q ? 1 : (p < q ? -1 : 0) })\n"
              "local ok = 1\n"
              "for (local i = 1; i < a.len(); i++) if (a[i - 1] > a[i]) ok = 0\n"
              "return ok\n",
              1,
              "local a, x = {}, 12345\n"
              "for i = 0, 199999 do x = (x * 1103515245 + 12345) & 0x7fffffff; a[#a + 1] = x >> 8 end\n"
              "table.sort(a, function(p, q) return p < q end)\n"
              "local ok = 1\n"
              "for i = 2, #a do if a[i - 1] > a[i] then ok = 0 end end\n"
              "return ok\n");
}
BENCHMARK(BM_SortComparator)->Unit(benchmark::kMillisecond);

// Integer keys inserted with `<-` into a table, then walked with foreach.
void BM_TableIntKeysForeach(benchmark::State& state) {
    RunScript(state,
              "local sum = 0\n"
              "for (local r = 0; r < 5; r++) {\n"
              "  local t = {}\n"
              "  for (local i = 0; i < 200000; i++) t[i * 7] <- i\n"
              "  foreach (k, v in t) sum += (k & 3) + (v & 1)\n"
              "}\n"
              "return sum\n",
              2000000,
              "local sum = 0\n"
              "for r = 0, 4 do\n"
              "  local t = {}\n"
              "  for i = 0, 199999 do t[i * 7] = i end\n"
              "  for k, v in pairs(t) do sum = sum + (k & 3) + (v & 1) end\n"
              "end\n"
              "return sum\n");
}
BENCHMARK(BM_TableIntKeysForeach)->Unit(benchmark::kMillisecond);

void BM_StringConcat(benchmark::State& state) {
    RunScript(state,
              "local s = \"\"\n"
              "for (local i = 0; i < 20000; i++) s += \"ab\"\n"
              "local parts = 0\n"
              "for (local i = 0; i < 200000; i++) parts += (\"x\" + i + \"y\").len()\n"
              "return s.len() + parts\n",
              1528890,
              "local b = {}\n"
              "for i = 1, 20000 do b[i] = \"ab\" end\n"
              "local s = table.concat(b)\n"
              "local parts = 0\n"
              "for i = 0, 199999 do parts = parts + #(\"x\" .. i .. \"y\") end\n"
              "return #s + parts\n");
}
BENCHMARK(BM_StringConcat)->Unit(benchmark::kMillisecond);

// Text built one character at a time, as game scripts build lines. Lua's
// `s = s .. x` copies the whole string each time, so its twin collects the
// pieces in a buffer and joins them once: the linear way to build text there.
void BM_StringAppend100K(benchmark::State& state) {
    RunScript(state,
              "local s = \"\"\n"
              "for (local i = 0; i < 100000; i++) s += \"x\"\n"
              "return s.len()\n",
              100000,
              "local b = {}\n"
              "for i = 1, 100000 do b[#b + 1] = \"x\" end\n"
              "local s = table.concat(b)\n"
              "return #s\n");
}
BENCHMARK(BM_StringAppend100K)->Unit(benchmark::kMillisecond);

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

// Searches that find nothing in 7,000 characters. A plain backtracker
// retries the loop from every start: about 25 million steps for `a*c`, some
// 0.12 s natively.
void BM_RegexpSearchNoMatch(benchmark::State& state) {
    RunScript(state,
              "local s = \"\"\n"
              "for (local i = 0; i < 7000; i++) s += \"a\"\n"
              "local r = regexp(\"a*c\")\n"
              "return r.search(s) == null ? 1 : 0\n",
              1);
}
BENCHMARK(BM_RegexpSearchNoMatch)->Unit(benchmark::kMillisecond);

void BM_RegexpSearchNoMatchCaptures(benchmark::State& state) {
    RunScript(state,
              "local s = \"\"\n"
              "for (local i = 0; i < 7000; i++) s += \"a\"\n"
              "local r = regexp(\"(a|b)+(a|b)+(a|b)+(a|b)+c\")\n"
              "return r.capture(s) == null ? 1 : 0\n",
              1);
}
BENCHMARK(BM_RegexpSearchNoMatchCaptures)->Unit(benchmark::kMillisecond);

void BM_Format(benchmark::State& state) {
    RunScript(state,
              "local n = 0\n"
              "for (local i = 0; i < 200000; i++) n += format(\"%d:%05.2f:%s\", i, 1.5, \"x\").len()\n"
              "return n\n",
              2688890);
}
BENCHMARK(BM_Format)->Unit(benchmark::kMillisecond);

}  // namespace
