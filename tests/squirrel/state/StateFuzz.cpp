// Damaged saved states: a suspended thread's or generator's state, read out
// and then changed field by field as the input says, is restored and
// resumed. Whatever the restore accepts must run (or fail with a script
// error) without touching memory outside the VM's own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "sqstate.h"
#include "squirrel.h"
#include "sqvm.h"
#include "../api/BudgetedRun.h"

namespace {

// Leaves three states to damage. `th` is parked in worker at "tick 0", inside a try, so a trap is
// live. `th2` is parked inside the generator that outer resumes, with vargc 2. `gen` has yielded 8
// (7 plus one extra argument), also within a try.
const char* const kScript = R"(
function worker(n) {
    local total = 0;
    for (local i = 0; i < n; i++) {
        total += i;
        try {
            local got = suspend("tick " + i);
            if (got == 2) throw "two";
        } catch (e) {
            total += 100;
        }
    }
    return total;
}
function inner(...) {
    local i = vargc;
    while (true) { local w = suspend(i); yield w + i; i++; }
}
function counter(start, ...) {
    local i = start + vargc;
    try {
        while (true) { yield i; i++; if (i == 10) throw "ten"; }
    } catch (e) {
        yield e;
    }
}
function outer() {
    local g = inner(1, 2);
    local a = resume g;
    local b = resume g;
    return a + b;
}
::th <- newthread(worker);
::th.call(3);
::th2 <- newthread(outer);
::th2.call();
::gen <- counter(7, 1);
resume gen;
)";

void DiscardPrint(HSQUIRRELVM, const SQChar*, ...) {}

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    // Past the end this gives 0, so a change cut short is still decoded, its tail filled with
    // zeros.
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    // Low byte first: 01 02 00 00 reads as 513.
    int32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    bool More() const { return pos < size; }
};

// A name that is not found leaves null, so callers test the type before using the result as a
// thread or generator.
SQObjectPtr Global(HSQUIRRELVM v, const char* name) {
    SQObjectPtr out;
    _table(v->_roottable)->Get(SQObjectPtr(v->_sharedstate->NewString(name)), out);
    return out;
}

SQObjectPtr SomeClosure(HSQUIRRELVM v, int32_t pick) {
    static const char* const names[] = {"worker", "inner", "outer", "counter"};
    // The unsigned cast keeps the index within the array for negative picks: -1 selects entry 3,
    // "counter".
    return Global(v, names[static_cast<uint32_t>(pick) % 4]);
}

// Numbers go in unchecked, since judging them is the restore's job; objects are limited to live
// ones or null.
void ChangeFrame(HSQUIRRELVM v, sqimpl::FrameState& f, uint8_t field, int32_t value) {
    switch (field % 12) {
    case 0: f.ip = value; break;
    case 1: f.stackbase = value; break;
    case 2: f.prevtop = value; break;
    case 3: f.prevbase = value; break;
    case 4: f.target = value; break;
    case 5: f.vargsbase = value; break;
    case 6: f.vargs = value; break;
    case 7: f.etraps = value; break;
    case 8: f.ncalls = value; break;
    case 9: f.root = value & 1; break;
    case 10: f.closure = SomeClosure(v, value); break;
    default: f.generator = value & 1 ? Global(v, "gen") : SQObjectPtr(); break;
    }
}

void ChangeTrap(std::vector<sqimpl::TrapState>& traps, uint8_t field, int32_t value) {
    if (traps.empty()) {
        traps.push_back({});
        return;
    }
    // `value` both picks the trap and becomes its new content: with three traps, 7 changes entry 1
    // and stores 7 there.
    sqimpl::TrapState& t = traps[static_cast<uint32_t>(value) % traps.size()];
    switch (field % 4) {
    case 0: t.ip = value; break;
    case 1: t.stackbase = value; break;
    case 2: t.stacksize = value; break;
    default: t.extarget = value; break;
    }
}

// Each change takes six bytes: what, field and a four-byte value.
void ChangeThread(HSQUIRRELVM v, sqimpl::ThreadState& s, Input& in) {
    uint8_t what = in.Byte();
    uint8_t field = in.Byte();
    int32_t value = in.Word();
    switch (what % 10) {
    case 0: s.top = value; break;
    case 1: s.stackbase = value; break;
    case 2: s.suspended = value & 1; break;
    case 3: s.suspended_target = value; break;
    case 4:
        // `field` already picks the frame, so the value is split: 0x502 sets member 2, prevtop, to
        // 5.
        if (!s.frames.empty()) ChangeFrame(v, s.frames[field % s.frames.size()], static_cast<uint8_t>(value), value >> 8);
        break;
    case 5: ChangeTrap(s.etraps, field, value); break;
    case 6:
        if (!s.stack.empty()) s.stack[static_cast<uint32_t>(value) % s.stack.size()] = SQObjectPtr(SQInteger(field));
        break;
    case 7:
        // An odd field drops the innermost frame, an even one duplicates it; dropping can empty
        // the list, which case 4 allows for.
        if (field & 1 && !s.frames.empty()) s.frames.pop_back();
        else if (!s.frames.empty()) s.frames.push_back(s.frames.back());
        break;
    // The remainder bounds the size, while `top` stays as it was and may now disagree with it.
    case 8: s.stack.resize(static_cast<uint32_t>(value) % 2048); break;
    default: s.vargsstack.resize(field % 4); break;
    }
}

void ChangeGenerator(HSQUIRRELVM v, sqimpl::GeneratorState& g, Input& in) {
    uint8_t what = in.Byte();
    uint8_t field = in.Byte();
    int32_t value = in.Word();
    switch (what % 5) {
    // There is just one frame here, so `field` can name its member directly.
    case 0: ChangeFrame(v, g.frame, field, value); break;
    case 1: ChangeTrap(g.etraps, field, value); break;
    case 2: g.stack.resize(static_cast<uint32_t>(value) % 512); break;
    case 3: g.closure = SomeClosure(v, value); break;
    default: g.status = static_cast<sqimpl::GeneratorState::Status>(field % 3); break;
    }
}

void RunScript(HSQUIRRELVM v, const char* src) {
    SQInteger top = sq_gettop(v);
    if (SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "fuzz", SQFalse))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
    }
    // Drops the closure, which a call leaves on the stack, and anything left by a failure.
    sq_settop(v, top);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, DiscardPrint);
    try {
        RunScript(v, kScript);
        Input in{data, size};
        uint8_t target = in.Byte() % 3;
        std::string error;
        if (target < 2) {
            SQObjectPtr th = Global(v, target == 0 ? "th" : "th2");
            sqimpl::ThreadState state;
            if (sq_isthread(th) && sqimpl::ReadThread(_thread(th), state, error)) {
                // At most 16 changes, so one input alters a state in 96 bytes or fewer.
                for (int i = 0; i < 16 && in.More(); i++) ChangeThread(v, state, in);
                // The result is ignored: after a refusal the script below still runs.
                sqimpl::RestoreThread(_thread(th), state, error);
            }
        } else {
            SQObjectPtr gen = Global(v, "gen");
            sqimpl::GeneratorState state;
            if (sq_isgenerator(gen)) {
                sqimpl::ReadGenerator(_generator(gen), state);
                for (int i = 0; i < 16 && in.More(); i++) ChangeGenerator(v, state, in);
                sqimpl::RestoreGenerator(_generator(gen), state, error);
            }
        }
        // Set after the setup script, so the limit is not spent on reaching the suspended states.
        FuzzBudget::Limit(v, 20000);
        // Each resume has its own try, so one failure does not keep the others from running.
        // Undamaged, `th` gets 2 in the third round, which makes worker throw and catch "two";
        // `gen` gives 9, then "ten", then ends.
        RunScript(v, R"(
            for (local i = 0; i < 4; i++) {
                try { th.wakeup(i); } catch (e) {}
                try { th2.wakeup(i); } catch (e) {}
                try { resume gen; } catch (e) {}
            }
        )");
    } catch (const std::bad_alloc&) {
    }
    // Outside the try, so it also runs after a failed allocation. Restored state can form
    // reference cycles, such as `gen` held by its own frame, which reference counts alone would
    // not free.
    sq_collectgarbage(v);
    sq_close(v);
    return 0;
}
