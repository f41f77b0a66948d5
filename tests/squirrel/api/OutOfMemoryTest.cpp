// Memory refused to a script's values: every kind of value, and the VM's
// own stack, answers the script error "out of memory", which the script can
// catch and after which the VM goes on; uncaught, the call fails with it.
// The refusals are real: this program's own operator new refuses the next
// block of one size (the size of the object a statement makes), every block
// from a size on (a value that grows), or every block past a total (a heap
// that is full).

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "squirrel.h"
#include "sqvm.h"

namespace {

std::atomic<size_t> g_refuseSize{0};  // the next block of exactly this size
std::atomic<size_t> g_refuseFrom{0};  // every block at least this large
std::atomic<size_t> g_refused{0};
std::atomic<size_t> g_inUse{0};      // bytes the heap has handed out
std::atomic<size_t> g_heapLimit{0};  // g_inUse may not pass this

bool Refuses(size_t size) {
    const size_t limit = g_heapLimit;
    if (limit && g_inUse + size > limit) {
        ++g_refused;
        return true;
    }
    size_t once = g_refuseSize;
    if (once && size == once && g_refuseSize.compare_exchange_strong(once, 0)) {
        ++g_refused;
        return true;
    }
    const size_t from = g_refuseFrom;
    if (from && size >= from) {
        ++g_refused;
        return true;
    }
    return false;
}

}  // namespace

// Out of line, so that the compiler does not pair an inlined new with an
// inlined free.
[[gnu::noinline]] void* operator new(std::size_t size) {
    if (Refuses(size)) throw std::bad_alloc();
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    g_inUse += malloc_usable_size(p);
    return p;
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (p) g_inUse -= malloc_usable_size(p);
    std::free(p);
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& n) noexcept {
    return ::operator new(size, n);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }

namespace {

// refuse(kind): the next block of the size of that kind of object is refused.
SQInteger RefuseNext(HSQUIRRELVM v) {
    const SQChar* kind = "";
    sq_getstring(v, 2, &kind);
    const std::string k = kind;
    const size_t size = k == "table"       ? sizeof(SQTable)
                        : k == "array"     ? sizeof(SQArray)
                        : k == "closure"   ? sizeof(SQClosure)
                        : k == "class"     ? sizeof(SQClass)
                        : k == "instance"  ? sizeof(SQInstance)
                        : k == "generator" ? sizeof(SQGenerator)
                                           : 0;
    if (!size) return sq_throwerror(v, "unknown kind");
    g_refuseSize = size;
    return 0;
}

// fillheap(bytes): the heap has room for that many bytes more, no more.
SQInteger FillHeap(HSQUIRRELVM v) {
    SQInteger bytes = 0;
    sq_getinteger(v, 2, &bytes);
    g_heapLimit = g_inUse + static_cast<size_t>(bytes);
    return 0;
}

// refusefrom(bytes): every block from that size on is refused.
SQInteger RefuseFrom(HSQUIRRELVM v) {
    SQInteger bytes = 0;
    sq_getinteger(v, 2, &bytes);
    g_refuseFrom = static_cast<size_t>(bytes);
    return 0;
}

SQInteger RecordError(HSQUIRRELVM v) {
    const SQChar* s = "(not a string)";
    if (sq_gettop(v) >= 2) sq_getstring(v, 2, &s);
    *static_cast<std::string*>(sq_getforeignptr(v)) += s;
    return 0;
}

class OutOfMemory : public testing::Test {
protected:
    void SetUp() override {
        v = sq_open(1024);
        sq_setforeignptr(v, &handled);
        sq_newclosure(v, RecordError, 0);
        sq_seterrorhandler(v);
        Register("refuse", RefuseNext);
        Register("refusefrom", RefuseFrom);
        Register("fillheap", FillHeap);
    }
    void TearDown() override {
        g_refuseSize = 0;
        g_refuseFrom = 0;
        g_heapLimit = 0;
        sq_close(v);
    }
    void Register(const char* name, SQFUNCTION f) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }
    // Runs `script`; the refusals end when it returns. False when it failed.
    bool Run(const std::string& script) {
        const SQInteger top = sq_gettop(v);
        bool ok = SQ_SUCCEEDED(sq_compilebuffer(v, script.c_str(), static_cast<SQInteger>(script.size()), "oom",
                                                SQTrue));
        if (ok) {
            sq_pushroottable(v);
            ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        }
        g_refuseSize = 0;
        g_refuseFrom = 0;
        g_heapLimit = 0;
        sq_settop(v, top);
        return ok;
    }
    std::string Global(const char* name) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        std::string r = "(missing)";
        if (SQ_SUCCEEDED(sq_get(v, -2))) {
            const SQChar* s = nullptr;
            SQInteger i = 0;
            if (SQ_SUCCEEDED(sq_getstring(v, -1, &s))) r = s;
            else if (SQ_SUCCEEDED(sq_getinteger(v, -1, &i))) r = std::to_string(i);
            else r = "(other)";
            sq_pop(v, 1);
        }
        sq_pop(v, 1);
        return r;
    }
    HSQUIRRELVM v = nullptr;
    std::string handled;
};

struct Case {
    const char* name;
    const char* setup;      // runs before the refusal
    const char* refusal;    // arms it
    const char* statement;  // makes the value that is refused
};

const Case kCases[] = {
    {"table", "", "refuse(\"table\")", "local t = {a = 1}"},
    {"array", "", "refuse(\"array\")", "local a = [1, 2]"},
    {"closure", "", "refuse(\"closure\")", "local f = function() { return 1 }"},
    {"class", "", "refuse(\"class\")", "local C = class { v = 1 }"},
    {"instance", "::K <- class { v = 1 }", "refuse(\"instance\")", "local o = ::K()"},
    {"instance of a constructor", "::K <- class { v = 0; constructor(x) { v = x } }", "refuse(\"instance\")",
     "local o = ::K(1)"},
    {"generator", "function gen() { yield 1 }", "refuse(\"generator\")", "local g = gen()"},
    {"growing table", "", "refusefrom(1 << 20)", "local t = {}; for (local i = 0; ; i++) t[i] <- i"},
    {"growing array", "", "refusefrom(1 << 20)", "local a = []; for (;;) a.append(1)"},
    {"growing string", "", "refusefrom(1 << 20)", "local s = \"x\"; for (;;) s += s"},
    {"array of a given size", "", "refusefrom(1 << 20)", "local a = array(1 << 20)"},
    {"the VM stack", "function deep(n) { return deep(n + 1) + 1 }", "refusefrom(1 << 20)", "deep(0)"},
    // Small values until the heap is full: what follows the error (its
    // report, leaving its frames) needs memory the VM set aside for it.
    {"a full heap of closures", "", "fillheap(1 << 20)",
     "local a = []; for (;;) a.append(function() { return 1 })"},
    {"a full heap of instances", "::K <- class { v = 1 }", "fillheap(1 << 20)",
     "local a = []; for (;;) a.append(::K())"},
    {"a full heap of tables", "", "fillheap(1 << 20)", "local a = []; for (;;) a.append({})"},
};

TEST_F(OutOfMemory, EveryKindOfValueRaisesTheScriptError) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        handled.clear();
        ASSERT_TRUE(Run(c.setup)) << handled;
        const size_t refusedBefore = g_refused;
        const std::string script = std::string("local r = \"made\"\n") + "try { " + c.refusal + "; " +
                                   c.statement + " } catch (e) { r = e }\n::result <- r";
        EXPECT_TRUE(Run(script)) << handled;
        EXPECT_GT(g_refused, refusedBefore) << "nothing was refused";
        EXPECT_EQ(Global("result"), "out of memory");
        EXPECT_EQ(handled, "") << "a caught error is not reported";
        // The VM goes on, with memory again.
        EXPECT_TRUE(Run("::after <- [1, 2, 3].len() + {a = 1}.len()")) << handled;
        EXPECT_EQ(Global("after"), "4");
    }
}

TEST_F(OutOfMemory, UncaughtTheCallFailsWithTheErrorReported) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        handled.clear();
        ASSERT_TRUE(Run(c.setup)) << handled;
        const std::string script = std::string("::before <- 1\nfunction f() { ") + c.refusal + "; " + c.statement +
                                   " }\nf()\n::after <- 1";
        Run("::after <- 0");
        EXPECT_FALSE(Run(script));
        sq_getlasterror(v);
        const SQChar* error = "";
        sq_getstring(v, -1, &error);
        EXPECT_STREQ(error, "out of memory");
        sq_pop(v, 1);
        EXPECT_EQ(handled, "out of memory");
        EXPECT_EQ(Global("after"), "0");
    }
}

// Letting go of values asks for no memory: a full heap frees them all.
TEST_F(OutOfMemory, ValuesAreFreedWhenMemoryIsRefused) {
    ASSERT_TRUE(Run("::K <- class { v = 1 }\n::many <- array(60000)\n"
                    "foreach (i, _ in ::many) ::many[i] = ::K()"));
    const size_t inUse = g_inUse;
    EXPECT_TRUE(Run("refusefrom(1 << 10)\n::many = null")) << handled;
    EXPECT_LT(g_inUse, inUse - 60000 * sizeof(SQInstance));
    EXPECT_TRUE(Run("::after <- [1, 2, 3].len()")) << handled;
    EXPECT_EQ(Global("after"), "3");
}

}  // namespace

namespace {

int g_cuts = 0;
void CountCut(unsigned long long, unsigned long long) { g_cuts++; }
SQInteger Stamp(HSQUIRRELVM v) {
    sq_savestamp(v);
    return 0;
}

// Deciding what an error cuts asks for no memory: with the heap full, a
// caught error after a save's write is caught as itself and cuts once.
TEST_F(OutOfMemory, DecidingWhatAnErrorCutsAsksForNoMemory) {
    Register("stamp", Stamp);
    sq_setcuthook(v, CountCut);
    g_cuts = 0;
    // Run once with room first: the stacks the run needs are grown then.
    ASSERT_TRUE(Run("::caught <- null\n"
                    "function f(full) { if (full) fillheap(0); try { stamp(); throw 7; } catch (e) { ::caught = e; } }\n"
                    "f(false)\n::caught = null\nf(true)"))
        << handled;
    EXPECT_EQ(Global("caught"), "7");
    EXPECT_EQ(g_cuts, 2);
}

}  // namespace
