// The C API and the runtime behaviours scripts cannot observe directly:
// release hooks, type tags, parameter checks, native free variables, C++
// exceptions through the interpreter, native suspension, hooks, the cycle
// collector; plus the script-level guards against unsafe operations.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <pthread.h>

#include "squirrel.h"
#include "sqvm.h"
#include "support/TestEnvironment.h"

namespace {

// Holds what scripts print. The fixture hands the VM a pointer to its own instance as the foreign
// pointer, so the print callback finds the right one without a global and tests do not see each
// other's text.
struct Captured {
    std::string out;
};

// Print callback of the VM. It finds its target through the VM's foreign pointer, so that pointer
// has to be set before a script prints, and it appends, so several prints in one script join into
// one string. With a null foreign pointer the text is dropped.
void CapturePrint(HSQUIRRELVM v, const SQChar* fmt, ...) {
    auto* c = static_cast<Captured*>(sq_getforeignptr(v));
    char buf[4096];
    va_list args;
    va_start(args, fmt);
    // One print call adds at most 4095 characters, since vsnprintf cuts at the buffer's size and
    // keeps one byte for the terminator. An expected text longer than that has to come from
    // several print calls in the script.
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (c) c->out += buf;
}

// Gives the VM's last error as text and leaves the stack as it found it: sq_getlasterror pushes
// the error value and the pop takes it off again. An error that is not a string, such as the 0 of
// `throw 0`, comes back as "(not a string)".
std::string LastError(HSQUIRRELVM v) {
    sq_getlasterror(v);
    const SQChar* s = "";
    // The characters are copied while the error value is still on the stack. The pointer from
    // sq_getstring points into the VM's string, so it must not be used once the pop may have let
    // go of that string.
    std::string r = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "(not a string)";
    sq_pop(v, 1);
    return r;
}

// Closure streams in memory: written to the end, read from `pos` on.
struct StreamBuffer {
    // All bytes written so far. Reading leaves them in place, so a test can compare the whole
    // stream after a closure has been read from it.
    std::vector<char> bytes;
    // Where the next read starts. Writing appends and does not move it, so a buffer that was just
    // written is read from its first byte without a rewind, and a second read of the same closure
    // would need it set back to 0.
    size_t pos = 0;

    // Read callback for sq_readclosure, with the StreamBuffer as its user pointer. It answers how
    // many bytes it copied, which is less than asked for near the end and 0 once all are read.
    // With 10 bytes, `pos` at 8 and n = 4, it copies 2 and moves `pos` to 10.
    static SQInteger Read(SQUserPointer up, SQUserPointer p, SQInteger n) {
        auto* b = static_cast<StreamBuffer*>(up);
        // Limits the copy to what is left. Without the limit, memcpy would read past the vector
        // when a stream is shorter than the reader expects.
        size_t take = std::min(static_cast<size_t>(n), b->bytes.size() - b->pos);
        memcpy(p, b->bytes.data() + b->pos, take);
        b->pos += take;
        return static_cast<SQInteger>(take);
    }
    // Write callback for sq_writeclosure. It appends the n bytes and answers n, which tells the VM
    // that all of them were taken; memory running out shows as an exception from the vector, not
    // as a short count.
    static SQInteger Write(SQUserPointer up, SQUserPointer p, SQInteger n) {
        auto* b = static_cast<StreamBuffer*>(up);
        b->bytes.insert(b->bytes.end(), static_cast<char*>(p), static_cast<char*>(p) + n);
        return n;
    }
};

// Gives each test a fresh VM whose printed text lands in `captured`. Tests reach it in two ways:
// through Run and ExpectFromSourceAndStream, which compile and call a whole script and keep the
// stack balanced, or through the C API on `v` directly, where the test itself has to pop what it
// pushes. Natives come in through Register. State in the VM, such as root table slots, hooks and
// debug settings, lasts from one Run to the next within a test, while the file's global recorders
// last across tests and must be cleared by those who use them.
class SquirrelApi : public ::testing::Test {
protected:
    // The foreign pointer is set before the print function, so the callback has its target from
    // the first print on. The 1024 is the initial stack size handed to sq_open.
    void SetUp() override {
        v = sq_open(1024);
        sq_setforeignptr(v, &captured);
        sq_setprintfunc(v, CapturePrint);
    }
    // The null check is for a test that closes the VM itself to watch what the close does: it sets
    // `v` to null, and a second close here would work on a freed VM.
    void TearDown() override {
        if (v) sq_close(v);
    }
    // Compiles and runs `src` with the root table as `this`; returns what it
    // printed, or "error: <message>".
    std::string Run(const std::string& src, bool raiseerror = false) {
        // Text from the script before must not show in this one's result. The clear also makes an
        // empty result mean that this script printed nothing, which many set-up scripts are
        // compared with.
        captured.out.clear();
        // The top is remembered so that whatever the run leaves, the compiled closure included,
        // goes at the end. This matters when a test calls Run in a loop or while it has values of
        // its own on the stack.
        SQInteger top = sq_gettop(v);
        // A script that does not compile comes back with the prefix "compile error: ", so a test
        // can tell it from one that failed while running, which gets "error: ".
        if (SQ_FAILED(sq_compilebuffer(v, src.data(), static_cast<SQInteger>(src.size()), "test", SQFalse))) {
            return "compile error: " + LastError(v);
        }
        sq_pushroottable(v);
        std::string result;
        // `raiseerror` decides whether an uncaught error is also reported to the VM's error
        // handler; the result text is the same either way. When the call fails, what the script
        // printed before the error is left out, so a script that prints "a" and then throws "x"
        // gives just "error: x".
        if (SQ_FAILED(sq_call(v, 1, SQFalse, raiseerror ? SQTrue : SQFalse))) result = "error: " + LastError(v);
        else result = captured.out;
        sq_settop(v, top);
        return result;
    }
    // Runs `script` from source, then from the closure stream it compiles
    // to; both must print `expected` (or fail with "error: <message>").
    void ExpectFromSourceAndStream(const char* name, const char* script, const std::string& expected) {
        // The source run comes first and on its own compile, so a failure here points at the
        // compiler or the interpreter, and one further down with this line passing points at
        // writing or reading the stream.
        EXPECT_EQ(Run(script), expected) << name << ", from source";
        // An ASSERT that fails in this helper returns from the helper, not from the test that
        // called it, so a loop over cases goes on with the next case.
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, script, static_cast<SQInteger>(strlen(script)), "loop", SQFalse)));
        StreamBuffer stream;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, StreamBuffer::Write, &stream))) << name;
        // The compiled closure goes before the stream is read, so the closure called below is the
        // one built from the stream and cannot be the original by mistake.
        sq_pop(v, 1);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, StreamBuffer::Read, &stream))) << name << ": " << LastError(v);
        captured.out.clear();
        sq_pushroottable(v);
        const bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
        sq_pop(v, 1);
        // The error is read after the closure has been popped: the VM keeps its last error apart
        // from the stack, so the pop does not lose it. Both runs use the same root table, so a
        // script must not depend on a slot being missing that it made in its first run.
        EXPECT_EQ(ok ? captured.out : "error: " + LastError(v), expected) << name << ", from its stream";
    }
    // Puts a native function in the root table, where scripts call it by name. `nparams` counts
    // `this` as well: 3 means exactly two arguments, and -2 means at least one. With 0 and no
    // mask, no check is installed and the function takes whatever it is given.
    void Register(const char* name, SQFUNCTION f, SQInteger nparams = 0, const char* mask = nullptr) {
        sq_pushroottable(v);
        sq_pushstring(v, name, -1);
        sq_newclosure(v, f, 0);
        if (nparams || mask) sq_setparamscheck(v, nparams, mask);
        sq_setnativeclosurename(v, -1, name);
        // The new slot takes the name and the closure off the stack, so just the root table is
        // left for the pop below. At this point the order from the top is closure, name, table,
        // which is why the table is at -3.
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }

    // Null before SetUp and after a test that closed the VM itself; TearDown relies on that.
    HSQUIRRELVM v = nullptr;
    Captured captured;
};

// ---------------------------------------------------------------------------
// Unsafe operations of the reference raise script errors instead.

struct ScriptCase {
    const char* name;
    const char* script;
    // The whole text that Run must return: everything printed, or "error: " and the message. Text
    // printed before an uncaught error is not part of it.
    const char* expected;
};

// Operations at or past their limits, most of them ending in a script error and some in a defined
// value. "abc"[-1] counts from the end to 'c', which prints as 99, while -4 would be one place
// before the start and fails. Converting 1.0e10 and -1.0e10 to an integer both give -2147483648.
// The array of 16777216 elements is at its size cap, so append, push and insert are each refused:
// three errors are collected and the length stays the same. A new case needs a name that tells it
// apart in a failure message.
const ScriptCase kGuardCases[] = {
    {"negative string index counts from the end", "print(\"abc\"[-1])", "99"},
    {"string index before the start", "print(\"abc\"[-4])", "error: the index '-4' does not exist"},
    {"string slice start below -len", "print(\"abc\".slice(-5))", "error: slice out of range"},
    {"array slice start below -len", "print([1,2,3].slice(-5).len())", "error: slice out of range"},
    {"array resize negative", "local a = [1]; a.resize(-1)", "error: resizing to a negative size"},
    {"array() negative size", "array(-1)", "error: array size cannot be negative"},
    {"thread of a native function", "newthread(print)", "error: a thread can only run a script function"},
    {"unbounded recursion", "function f(n) { return 1 + f(n + 1) } f(0)", "error: stack overflow"},
    // A sort and its comparator take two frames above the function that
    // sorts: the comparator's call is refused one level below the limit.
    {"a comparator called at the frame limit",
     "::deepest <- 0\n"
     "function plain(n) { ::deepest = n; plain(n + 1) }\n"
     "function sorting(n) { ::deepest = n; [2, 1].sort(function(a, b) { return a - b }); sorting(n + 1) }\n"
     "local r = \"\"\n"
     "try { plain(0) } catch (e) { r += e + \" \" }\n"
     "local d = ::deepest\n"
     "try { sorting(0) } catch (e) { r += e + \" \" }\n"
     "print(r + (d - ::deepest))",
     "stack overflow stack overflow 1"},
    // A call refused at the limit writes no default parameter above the
    // top, where nothing would let go of it.
    {"a call with default parameters refused at the frame limit",
     "::h <- function(a, t = {}) { return t }\n"
     "local w = ::h(0).weakref()\n"
     "function rec(n) { ::h(n); rec(n + 1) }\n"
     "local e = null\n"
     "try { rec(0) } catch (x) { e = x }\n"
     "delete ::h\n"
     "print(e + \" \" + (w.ref() == null))",
     "stack overflow true"},
    {"recursion through metamethods",
     "local d = { _get = function(k) { return this[k] } }\nlocal t = delegate d : {}\nprint(t.x)",
     "error: the index 'x' does not exist"},
    {"recursion through threads",
     "function f(n) { return newthread(f).call(n + 1) }\nf(0)",
     "error: stack overflow"},
    {"a tail call with too few arguments from a function with variable arguments",
     "function g(x, y) { return x }\nfunction f(...) { return g(1) }\nf(5)", "error: wrong number of parameters"},
    {"INT_MIN / -1", "local m = -2147483647 - 1; print(m / -1)", "error: integer overflow"},
    {"INT_MIN % -1", "local m = -2147483647 - 1; print(m % -1)", "error: integer overflow"},
    {"float to integer out of range", "print((1.0e10).tointeger() + \" \" + (-1.0e10).tointeger())",
     "-2147483648 -2147483648"},
    {"float string beyond the float range", "print(\"1.0e60\".tofloat())", "inf"},
    {"sort without comparator", "local a = [3, 1, 2]; a.sort(); print(a[0] + \",\" + a[1] + \",\" + a[2])", "1,2,3"},
    {"sort of mixed types", "local a = [3, \"x\"]; a.sort()", "error: comparsion between 'x' and '3'"},
    {"freeing a long chain",
     "local head = null\nfor (local i = 0; i < 200000; i++) head = { next = head }\nhead = null\nprint(\"freed\")",
     "freed"},
    {"comparator shrinking the array",
     "local a = [5, 4, 3, 2, 1]; a.sort(function(x, y) : (a) { a.resize(1); return 0 })",
     "error: array modified during sort"},
    {"growing past the size cap",
     "local a = array(16777216)\nlocal r = []\n"
     "local grow = [function() : (a) { a.append(0) }, function() : (a) { a.push(0) },\n"
     "              function() : (a) { a.insert(0, 0) }]\n"
     "foreach (g in grow) try { g() } catch (e) { r.append(e) }\n"
     "print(a.len() + \" \" + r.len() + \" \" + r[0])",
     "16777216 3 array size too large"},
    {"comparator clearing the array",
     "local a = [5, 4, 3, 2, 1]; a.sort(function(x, y) : (a) { a.clear(); return 0 })",
     "error: array modified during sort"},
    // Its answers send the scan from the right past the start of a range
    // again and again: the sort never ends by itself.
    {"comparator whose ranges never shrink",
     "local a = [0, 2, 0, 1, 1]\n"
     "a.sort(function(x, y) { return [-1, 1, 1, 1, 1, 0, 0, 0, 1][x * 3 + y] })",
     "error: Invalid qsort, probably compare function defect"},
};

// Joins the fixture with a case as the parameter, so each script of the table runs as a test of
// its own in a fresh VM. A case that leaves its VM in a bad state therefore cannot change the
// result of the next one.
class SquirrelGuards : public SquirrelApi, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(SquirrelGuards, RaisesAClearError) {
    EXPECT_EQ(Run(GetParam().script), GetParam().expected) << GetParam().name;
    // The VM is still usable afterwards.
    EXPECT_EQ(Run("print(1 + 1)"), "2");
}

// googletest numbers these tests by the position of the case in the table, so inserting a case
// shifts the numbers after it. The name streamed with the expectation is what identifies a case
// for good.
INSTANTIATE_TEST_SUITE_P(Unsafe, SquirrelGuards, ::testing::ValuesIn(kGuardCases));

// Under an operation budget (fuzzing), long text costs in proportion to its
// length: a few loop iterations that copy megabytes use up the budget.
TEST_F(SquirrelApi, BudgetCountsTheTextALoopCopies) {
    // Ten doublings reach 1024 characters and fit into 1000 operations, so a character costs less
    // than one operation. Twenty-four would reach 16777216 characters and run out, though the loop
    // itself takes few instructions. The third script stops at 1048576 characters and then takes
    // 20 slices of nearly that size, so text copied by a built-in and then dropped is counted as
    // well as text that is kept.
    const struct {
        const char* script;
        const char* expected;
    } cases[] = {
        {"local s = \"x\"\nfor (local i = 0; i < 10; i++) s += s\nprint(s.len())", "1024"},
        {"local s = \"x\"\nfor (local i = 0; i < 24; i++) s += s\nprint(s.len())", "error: operation limit reached"},
        {"local s = \"x\"\nfor (local i = 0; i < 20; i++) s += s\nfor (local i = 0; i < 20; i++) s.slice(1)\nprint(s.len())",
         "error: operation limit reached"},
    };
    for (const auto& c : cases) {
        // The budget is set anew for each case, so what one script used up does not count against
        // the next. It has to happen before Run, since the script spends it.
        v->_sharedstate->_opsbudget = 1000;
        EXPECT_EQ(Run(c.script), c.expected) << c.script;
    }
    v->_sharedstate->_opsbudget = -1;
}

// ---------------------------------------------------------------------------
// Release hooks and the cycle collector

std::vector<std::string> g_released;

// Release hook that notes who was released and with which size, as "tag/size", in the order the
// hooks run. The hook gets no VM and no context, hence the global list, which a test must clear
// before it counts. For user data of one pointer on a 64-bit build, the tag "first" is noted as
// "first/8".
SQInteger RecordRelease(SQUserPointer p, SQInteger size) {
    // The released memory holds a pointer to the tag's characters, not the characters, so it is
    // read through two levels. Memory whose first bytes are anything else must not be given this
    // hook.
    const char* tag = p ? *static_cast<const char* const*>(p) : "(null)";
    g_released.push_back(std::string(tag) + "/" + std::to_string(size));
    return 1;
}

// Leaves one user data on the stack whose memory is just the tag pointer. The characters are not
// copied, so they must live until the hook has run, possibly as late as sq_close; string literals
// do.
void PushTaggedUserData(HSQUIRRELVM v, const char* tag) {
    auto* p = static_cast<const char**>(sq_newuserdata(v, sizeof(const char*)));
    *p = tag;
    // Set after the tag is stored, so the hook finds a valid pointer whenever it runs.
    sq_setreleasehook(v, -1, RecordRelease);
}

// A sort whose ranges split badly (numbers all equal or descending; text or
// a comparator's order already in place) must not recurse once per element:
// run on a thread with a small stack, such a sort would overflow it.
TEST_F(SquirrelApi, SortsThatSplitBadlyStayShallow) {
    std::string out;
    // The work sits in a std::function because pthread_create takes a plain function pointer and
    // one void pointer. It captures `out` and the fixture by reference, so the thread must be
    // joined before this scope ends.
    std::function<void()> work = [&] {
        // Two arrays of 8000 numbers, one of equal values and one descending, 3000 strings in
        // order and 2000 numbers in order under a comparator. The strings are built from 10000 +
        // i, so they all have five digits and sort as text in the same order as by number; the
        // last one is k12999.
        out = Run(
            "local same = array(8000, 7); same.sort()\n"
            "local down = []; for (local i = 8000; i > 0; --i) down.append(i); down.sort()\n"
            "local text = []; for (local i = 0; i < 3000; i++) text.append(\"k\" + (10000 + i)); text.sort()\n"
            "local up = []; for (local i = 0; i < 2000; i++) up.append(i); up.sort(function(a, b) { return a - b })\n"
            "print(same[0] + \",\" + same[7999] + \" \" + down[0] + \",\" + down[7999] + \" \" + text[2999] + \" \"\n"
            "  + up[1999])");
    };
    // Plain pthreads are used because std::thread offers no way to choose the stack size.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // With 256 KB, a recursion of one level per element would leave 262144 / 8000, about 32 bytes,
    // for each call, which is far too little. The sort can pass here just by keeping its depth
    // well below the element count.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    // A lambda without captures converts to the function pointer pthread_create wants; what it
    // needs comes through `p`.
    auto body = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &work), 0);
    // The join comes before `out` is read and before `work` goes away. It also means that the VM
    // is used by one thread at a time, as this thread waits while the other runs the script.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(out, "7,7 1,8000 k12999 1999");
}

TEST_F(SquirrelApi, ATableSizeFromLoadedCodeIsOnlyAHint) {
    // A closure stream's NEWTABLE may carry any size: a huge one neither
    // overflows the doubling nor reserves gigabytes.
    for (SQInteger hint : {SQInteger(0), SQInteger(5), SQInteger(1) << 30, SQInteger(0x7fffffff)}) {
        // The table is made directly, as reading a stream would ask for it, without a script that
        // could not name such sizes. The SQObjectPtr holds the one reference, so each table is
        // gone before the next is made.
        SQObjectPtr t(new SQTable(_ss(v), hint));
        // The upper bound is 1048576 nodes, whatever the hint asks for. The lower bound on the
        // next line is the hint up to 4: a hint of 5 or of 2^30 must give at least 4 nodes, and a
        // hint of 0 may give none.
        EXPECT_LE(_table(t)->_nodes.size(), size_t(1) << 20) << hint;
        EXPECT_GE(_table(t)->_nodes.size(), static_cast<size_t>(std::min<SQInteger>(hint, 4))) << hint;
    }
}

// Follows one user data through its references. After the new slot, the root table holds the one
// reference; the script's local adds a second that ends with its frame, so the hook must not run
// yet. Deleting the slot drops the last one, and the hook must have run exactly once by the time
// Run returns.
TEST_F(SquirrelApi, ReleaseHookRunsWhenTheLastReferenceGoes) {
    g_released.clear();
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    PushTaggedUserData(v, "first");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("local copy = ud; print(typeof copy)"), "userdata");
    EXPECT_TRUE(g_released.empty());
    EXPECT_EQ(Run("delete getroottable().ud"), "");
    ASSERT_EQ(g_released.size(), 1u);
    // For user data, the size given to the hook is the size asked for when it was made, here that
    // of one pointer.
    EXPECT_EQ(g_released[0], "first/" + std::to_string(sizeof(const char*)));
}

TEST_F(SquirrelApi, ALargeTableThatGrowsOrDiesLeavesNothingToTheNext) {
    // Node arrays of large tables are kept for the next table of their size:
    // what they held must be gone by then, and released when it goes.
    g_released.clear();
    // The root slot is just the way to hand the user data to the script; the script deletes it
    // once the table holds the value.
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    PushTaggedUserData(v, "entry");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    // The table grows past 3000 entries, takes the user data and drops the root's reference, so
    // `t` holds the last one. Setting `t` to null kills the table.
    EXPECT_EQ(Run("local t = {}\n"
                  "for (local i = 0; i < 3000; i++) t[\"k\" + i] <- i\n"
                  "t.ud <- ud\n"
                  "delete getroottable().ud\n"
                  "t = null\n"),
              "");
    // Exactly one release is wanted. None would mean that the kept node array still holds the
    // value, and two would mean that it was released once more while nodes were moved or reused.
    EXPECT_EQ(g_released.size(), 1u);
    // A second table of the same size, now with integer keys, so an entry left over from the first
    // would show. The values -0 to -2999 add up to -(2999 * 3000 / 2) = -4498500, and neither "k5"
    // nor "ud" may be found.
    EXPECT_EQ(Run("local u = {}\n"
                  "for (local i = 0; i < 3000; i++) u[i] <- -i\n"
                  "local n = 0, s = 0\n"
                  "foreach (k, v in u) { n++; s += v }\n"
                  "print(n + \" \" + u.len() + \" \" + s + \" \" + (\"k5\" in u) + \" \" + (\"ud\" in u))"),
              "3000 3000 -4498500 false false");
}

// How many sizes of free node array the state keeps for the next tables.
size_t KeptNodeArrays(HSQUIRRELVM v) {
    size_t n = 0;
    // Each element of _sparenodes stands for one size of array and is empty when none of that size
    // is kept.
    for (const auto& spare : _ss(v)->_sparenodes) n += spare.empty() ? 0 : 1;
    return n;
}

TEST_F(SquirrelApi, ArraysAGrowingTableLeavesBehindAreKeptOnceSuchATableHasDied) {
    // 3,000 entries: the table grows through arrays of 1,024 and 2,048 nodes.
    const auto kept = [this] { return KeptNodeArrays(v); };
    const std::string build = "for (local i = 0; i < 3000; i++) ::t[\"k\" + i] <- i\n";
    // The table goes into the root table and not into a local, so it is still alive when Run
    // returns and the count is taken.
    EXPECT_EQ(Run("::t <- {}\n" + build), "");
    EXPECT_EQ(kept(), 0u) << "no table of that size has come and gone: nothing would take them";
    // Assigning the new table lets the old one die, and its large array becomes free. The new
    // table then grows through 1024 and 2048 nodes and ends up in that array, so the two it
    // outgrew are what remains.
    EXPECT_EQ(Run("::t = {}\n" + build), "");
    EXPECT_EQ(kept(), 2u) << "the dead table's array went to the new one, which left two behind";
    // A third table grows out of the arrays kept by the second round. Its length and last entry
    // show that reused arrays hold what was put in them and nothing else.
    EXPECT_EQ(Run("::t = {}\n" + build + "print(::t.len() + \" \" + ::t.k2999)"), "3000 2999");
}

TEST_F(SquirrelApi, EverySizeOfArrayAGrowingTableTookIsKeptForTheNextOne) {
    // 200,000 entries: the table grows through every kept size, up to
    // 262,144 nodes (10 MB).
    const auto kept = [this] { return KeptNodeArrays(v); };
    // The keys are multiples of 7, so they are spread and not a plain run from 0 upward. The last
    // one, 7 * 199999, has to read back as 199999.
    const std::string build = "::t <- {}\nfor (local i = 0; i < 200000; i++) ::t[i * 7] <- i\n";
    // Two rounds are needed. In the first, no such table has died yet, so the arrays it outgrows
    // are not kept; by the second, one has, and each array left behind stays for the next table.
    EXPECT_EQ(Run(build + "::t = null"), "");
    EXPECT_EQ(Run(build + "::t = null"), "");
    // The count must equal the number of sizes there are, so not one size may be missing. If the
    // range of kept sizes is widened, 200,000 entries may no longer grow a table through all of
    // them.
    EXPECT_EQ(kept(), std::size(_ss(v)->_sparenodes)) << "the next such table finds every array it grows through";
    EXPECT_EQ(Run(build + "print(::t.len() + \" \" + ::t[7 * 199999])"), "200000 199999");
}

TEST(StringSlots, StringsMadeAfterAWaveOfThemDiedLieInOrderAgain) {
    SQSharedState::StringSlots slots;
    // Enough for the small first block and parts of two large ones.
    const size_t n = ((size_t(64) << 10) + (size_t(3) << 20)) / sizeof(SQString);
    // Kept in the order the slots were handed out, which the range check for the first block below
    // relies on.
    std::vector<char*> taken(n);
    for (auto& p : taken) p = static_cast<char*>(slots.Take());
    const size_t blocks = slots.BlockCount();
    // One small block and two large ones. Asserted, since the rest of the test reasons from this
    // layout and would mean nothing with another.
    ASSERT_EQ(blocks, 3u);
    // A string kept alive in the first block; the rest die in no order.
    std::vector<char*> dying(taken.begin() + 1, taken.end());
    // Mixes the order in a fixed way instead of with a random generator, so a failure comes back
    // on the next run. The multiplier is large and prime, which sends neighbours far apart.
    for (size_t i = 0; i < dying.size(); i++) std::swap(dying[i], dying[(i * 7919) % dying.size()]);
    for (char* p : dying) slots.Give(p);
    // The freed slots serve before another block is added, and the large
    // blocks, emptied, give theirs from their start on: strings made one
    // after another follow each other in memory.
    std::vector<char*> again(dying.size());
    for (auto& p : again) p = static_cast<char*>(slots.Take());
    // An unchanged count shows that n - 1 new strings fitted into the n - 1 freed slots. One more
    // block would mean that freed slots had been passed over.
    EXPECT_EQ(slots.BlockCount(), blocks);
    // How many slots the first block of 64 KB holds. It is worked out as the allocator must lay it
    // out, so a header placed inside the block would make the range below wrong.
    const size_t first = (size_t(64) << 10) / sizeof(SQString);
    // Tells by address whether a slot lies in the first block. Slot 0 and slot `first` - 1 were
    // taken in order from a new block, so they are its lowest and highest.
    const auto inFirst = [&](char* p) { return p >= taken[0] && p <= taken[first - 1]; };
    std::vector<char*> large;
    for (char* p : again)
        if (!inFirst(p)) large.push_back(p);
    // The first block had `first` - 1 holes, because slot 0 stayed alive. Of the n - 1 slots taken
    // again, n - 1 - (`first` - 1) = n - `first` must therefore come from the large blocks.
    EXPECT_EQ(large.size(), n - first) << "the first block's holes are filled";
    // The addresses must rise over both large blocks taken together, in the order the slots were
    // given and not after a sort.
    EXPECT_TRUE(std::is_sorted(large.begin(), large.end()));
    // Sorting puts equal addresses side by side, so one pass over neighbours finds a slot handed
    // out twice. It has to come after the order check above, which it would spoil.
    std::sort(again.begin(), again.end());
    EXPECT_TRUE(std::adjacent_find(again.begin(), again.end()) == again.end()) << "no slot is given twice";
    // Every slot goes back before `slots` is destroyed at the end of the test, the one that was
    // kept alive included.
    for (char* p : again) slots.Give(p);
    slots.Give(taken[0]);
}

TEST_F(SquirrelApi, CyclesAreFreedOnlyByTheCollector) {
    g_released.clear();
    sq_pushroottable(v);
    sq_pushstring(v, "ud", -1);
    PushTaggedUserData(v, "cyclic");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    // The table refers to itself, so its count stays above zero when the local goes, and it holds
    // the last reference to the user data. The two weak references, in a root slot and in an
    // array, let the next scripts look at the table without keeping it alive.
    EXPECT_EQ(Run("local t = {}\nt.self <- t; t.ud <- ud; ::w <- t.weakref(); ::u <- [t.weakref()]; delete getroottable().ud"), "");
    EXPECT_TRUE(g_released.empty()) << "a cycle survives reference counting";
    // Weak references stored in tables and arrays read back as their target.
    EXPECT_EQ(Run("print(typeof w + \" \" + typeof u[0])"), "table table");
    // The answer is the number of objects freed, and it has to be more than the table alone. The
    // host calls the collector here, while no script runs whose registers could still hold the
    // table.
    EXPECT_GE(sq_collectgarbage(v), 2);
    ASSERT_EQ(g_released.size(), 1u);
    // Once the target is gone, both weak references read as null, in the table slot and in the
    // array alike.
    EXPECT_EQ(Run("print((w == null) + \" \" + (u[0] == null))"), "true true");
}

// Leaves two objects alive in ways that reference counts alone would not clear: one held by a
// table that refers to itself, and one held by a host reference that is not given back. Closing
// the VM must still run both hooks.
TEST_F(SquirrelApi, CloseRunsEveryRemainingReleaseHook) {
    g_released.clear();
    sq_pushroottable(v);
    sq_pushstring(v, "a", -1);
    PushTaggedUserData(v, "rooted");
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("local t = {}\nt.self <- t; t.ud <- a; delete getroottable().a"), "");
    PushTaggedUserData(v, "on stack");
    HSQOBJECT held;
    sq_getstackobj(v, -1, &held);
    // The host's own reference keeps the user data alive past the pop below. It is left in place
    // on purpose, so that the close has to deal with it.
    sq_addref(v, &held);
    sq_pop(v, 1);
    sq_close(v);
    // Tells TearDown that there is nothing left to close.
    v = nullptr;
    EXPECT_EQ(g_released.size(), 2u);
}

TEST_F(SquirrelApi, InstanceReleaseHookAndUserDataSize) {
    g_released.clear();
    // Static, because the instance's memory will hold the address of this pointer's value and the
    // hook reads it later. The characters live as long as the program.
    static const char* tag = "instance";
    sq_newclass(v, SQFalse);
    // The size belongs to the class, and an instance gets its memory when it is made, so this has
    // to come before sq_createinstance.
    sq_setclassudsize(v, -1, 16);
    sq_createinstance(v, -1);
    SQUserPointer up = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, nullptr)));
    ASSERT_NE(up, nullptr);
    *static_cast<const char**>(up) = tag;
    sq_setreleasehook(v, -1, RecordRelease);
    // Takes the instance and the class off the stack. The instance had no other reference, so its
    // hook runs here and not at the close.
    sq_pop(v, 2);
    ASSERT_EQ(g_released.size(), 1u);
    // The hook is given the instance's memory but a size of 0, unlike plain user data, which comes
    // with its real size. A hook shared by both must not rely on the size.
    EXPECT_EQ(g_released[0], "instance/0");
}

// ---------------------------------------------------------------------------
// Type tags

TEST_F(SquirrelApi, TypeTagsFollowTheClassHierarchy) {
    // The addresses of these two variables are the tags; their values do not matter. Two distinct
    // variables give two distinct addresses, which is all a tag needs.
    int baseTag = 0, otherTag = 0;
    sq_newclass(v, SQFalse);
    sq_settypetag(v, -1, &baseTag);
    sq_newclass(v, SQTrue);  // derives from the class on top
    sq_createinstance(v, -1);
    SQUserPointer p;
    // The instance is of the derived class, which has no tag, so the match has to come from
    // walking up to the base class.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &p, &baseTag)));
    EXPECT_TRUE(SQ_FAILED(sq_getinstanceup(v, -1, &p, &otherTag)));
    EXPECT_EQ(LastError(v), "invalid type tag");
    HSQOBJECT inst;
    sq_getstackobj(v, -1, &inst);
    // Starts as a tag that is not null, so the null expected below shows that the call wrote its
    // answer.
    SQUserPointer tag = &otherTag;
    EXPECT_TRUE(SQ_SUCCEEDED(sq_getobjtypetag(&inst, &tag)));
    EXPECT_EQ(tag, nullptr) << "a derived class starts without a tag";

    sq_newuserdata(v, 4);
    sq_settypetag(v, -1, &otherTag);
    SQUserPointer data, udtag;
    // User data carries its own tag, which is handed back for the caller to compare, while the
    // instance check above compares the tag itself and fails on a mismatch.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getuserdata(v, -1, &data, &udtag)));
    EXPECT_EQ(udtag, &otherTag);
    EXPECT_TRUE(SQ_FAILED(sq_settypetag(v, -2, &otherTag))) << "instances take their tag from the class";
    // Three values are left: the user data, the instance and the derived class. The base class was
    // taken off when the derived one was made from it.
    sq_pop(v, 3);
}

// ---------------------------------------------------------------------------
// Native functions: parameter checks, free variables, results

SQInteger NativeSum(HSQUIRRELVM v) {
    // The arguments start at stack index 2, because index 1 holds `this`. Returning 1 tells the VM
    // that the value on top is the result.
    SQInteger a, b;
    sq_getinteger(v, 2, &a);
    sq_getinteger(v, 3, &b);
    sq_pushinteger(v, a + b);
    return 1;
}

TEST_F(SquirrelApi, ParameterChecks) {
    // The mask has one entry per parameter, starting with `this`: '.' accepts anything, 'n' an
    // integer or a float, and '|' joins alternatives, so "n|s" takes a number or a string. The
    // count 3 allows exactly two arguments, and -2 asks for at least one.
    Register("sum", NativeSum, 3, ".nn");
    Register("anysum", NativeSum, -2, ".n|s");
    // In the messages, `this` is parameter 0, so the second argument of sum(1, "x") is parameter
    // 2. The bindenv cases call with one `this` and have another one bound, and the check must
    // look at the bound one, since that is what the built-in will work on.
    const ScriptCase cases[] = {
        {"exact", "print(sum(2, 3))", "5"},
        {"too few", "sum(2)", "error: wrong number of parameters"},
        {"too many", "sum(1, 2, 3)", "error: wrong number of parameters"},
        {"wrong type", "sum(1, \"x\")", "error: parameter 2 has an invalid type 'string' ; expected: 'integer|float'"},
        {"alternatives", "anysum(\"x\", 1); print(\"ok\")", "ok"},
        {"minimum count", "anysum()", "error: wrong number of parameters"},
        {"bad alternative", "anysum([])", "error: parameter 1 has an invalid type 'array' ; expected: 'integer|float|string'"},
        // A bound environment replaces `this`, so the check looks at it
        // (the built-ins take the checked type on trust).
        {"bound environment, array built-in", "local b = [1], e = {}\nb.append.bindenv(e).call(b, 7)",
         "error: parameter 0 has an invalid type 'table' ; expected: 'array'"},
        {"bound environment, leaf built-in", "local b = [1], e = {}\nb.top.bindenv(e).call(b)",
         "error: parameter 0 has an invalid type 'table' ; expected: 'array'"},
        {"bound environment, string built-in", "local e = {}\n\"abc\".slice.bindenv(e).call(\"abc\", 1)",
         "error: parameter 0 has an invalid type 'table' ; expected: 'string'"},
        {"bound environment of the right type", "local t = {a = 1}\nlocal e = {}\nprint(e.len.bindenv(t).call(e))", "1"},
        // The binding does not keep its environment: once it is gone, `this` is null.
        {"bound environment that is gone", "local b = [1]; b.top.bindenv({}).call(b)",
         "error: parameter 0 has an invalid type 'null' ; expected: 'array'"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
    sq_newclosure(v, NativeSum, 0);
    // A mask with a letter that stands for no type is refused when it is set, not at the first
    // call. The closure stays on the stack and is popped below.
    EXPECT_TRUE(SQ_FAILED(sq_setparamscheck(v, 2, "q")));
    sq_pop(v, 1);
}

// Builds its answer from two free variables, the first a string and the second an integer, found
// by counting back from the top. For label(1, 2) the stack is `this`, 1, 2, "n=", 9: the top is 5,
// so the prefix is at 4 and the number at 5. With no arguments they are at 2 and 3, and the same
// count works.
SQInteger NativeFreeVars(HSQUIRRELVM v) {
    // Free variables follow the arguments on the stack.
    SQInteger top = sq_gettop(v);
    const SQChar* prefix;
    SQInteger n;
    sq_getstring(v, top - 1, &prefix);
    sq_getinteger(v, top, &n);
    std::string s = std::string(prefix) + std::to_string(n);
    sq_pushstring(v, s.c_str(), -1);
    return 1;
}

TEST_F(SquirrelApi, NativeClosureFreeVariables) {
    sq_pushroottable(v);
    sq_pushstring(v, "label", -1);
    // The free variables are pushed in order, and sq_newclosure takes the two off the stack. The
    // name pushed before them stays below the closure for the new slot at the end.
    sq_pushstring(v, "n=", -1);
    sq_pushinteger(v, 7);
    sq_newclosure(v, NativeFreeVars, 2);
    // Pushes the value of free variable 1, counted from 0, and names it "@NATIVE", as native
    // closures keep no names for theirs. The value, 7, is popped again a few lines on.
    EXPECT_STREQ(sq_getfreevariable(v, -1, 1), "@NATIVE");
    SQInteger n = 0;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 7);
    sq_pop(v, 1);
    sq_pushinteger(v, 9);
    // Takes the 9 from the top of the stack into the closure, which lies just below it at -2, and
    // removes it, so the closure is on top again.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_setfreevariable(v, -2, 1)));
    // The closure has just variables 0 and 1. The refused call must leave the stack alone, for the
    // new slot below expects closure, name and table in that order.
    EXPECT_TRUE(SQ_FAILED(sq_setfreevariable(v, -1, 5)));
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
    EXPECT_EQ(Run("print(label())"), "n=9");
    EXPECT_EQ(Run("print(label(1, 2))"), "n=9") << "extra arguments sit below the free variables";
}

// The 0 says that there is no result, so the caller sees null whatever lies on top of the stack.
SQInteger NativeReturnsNothing(HSQUIRRELVM v) {
    sq_pushinteger(v, 5);  // pushed but not returned
    return 0;
}

// sq_throwerror stores the error and answers the code that a native must return. Calling it
// without returning its value would not make the call fail.
SQInteger NativeFails(HSQUIRRELVM v) { return sq_throwerror(v, "native failure"); }

TEST_F(SquirrelApi, NativeResults) {
    Register("nothing", NativeReturnsNothing);
    Register("fails", NativeFails);
    EXPECT_EQ(Run("print(nothing() == null)"), "true");
    EXPECT_EQ(Run("try { fails() } catch (e) { print(e) }"), "native failure");
    EXPECT_EQ(Run("fails()"), "error: native failure");
}

// ---------------------------------------------------------------------------
// C++ exceptions through the interpreter

SQInteger NativeThrows(HSQUIRRELVM) { throw std::runtime_error("from native"); }

// Sends a C++ exception through as many kinds of nested call as one script can stack up: a native
// inside a comparator, inside a sort, inside a script try, inside a generator that is resumed for
// the second time. It must come out of sq_call as the same exception type, and all bookkeeping of
// the frames it passed must be back at rest.
TEST_F(SquirrelApi, CppExceptionsUnwindCleanly) {
    Register("explode", NativeThrows);
    // The script's own try stands around the throwing sort and must not catch a C++ exception; if
    // it did, "caught" would be printed and sq_call would not throw. The generator first yields,
    // so its frame is one that was put back on the stack by a resume.
    const char* src =
        "function inner(t) { try { local x = [1, 2]; x.sort(function(a, b) { explode(); return 0 }) } "
        "catch (e) { print(\"caught\") } }\n"
        "function outer() { local g = (function() { yield 1; inner(1) })(); resume g; resume g }\n"
        "outer()";
    SQInteger top = sq_gettop(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "throws", SQFalse)));
    sq_pushroottable(v);
    EXPECT_THROW(sq_call(v, 1, SQFalse, SQTrue), std::runtime_error);
    // The exception skipped the end of sq_call, so the closure and whatever else is left are
    // dropped by going back to the remembered top.
    sq_settop(v, top);
    EXPECT_EQ(sq_gettop(v), top);
    // Each of these counts or stacks grows as a call is entered and must shrink when an exception
    // leaves it. One left too high would bring later scripts nearer to the depth limits or leave a
    // trap that belongs to a dead frame, with nothing to show for it at once.
    EXPECT_EQ(v->_callsstack.size(), 0u);
    EXPECT_EQ(v->_nnativecalls, 0);
    EXPECT_EQ(v->_sharedstate->_nativedepth, 0);
    EXPECT_EQ(v->_nexecutes, 0);
    EXPECT_TRUE(v->_etraps.empty());
    EXPECT_TRUE(v->_vargsstack.empty());
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    EXPECT_EQ(Run("local s = 0; foreach (i in [1, 2, 3]) s += i; print(s)"), "6");

    // From a debug hook that runs as a frame is entered.
    sq_newclosure(v, NativeThrows, 0);
    sq_setdebughook(v);
    // The hook throws while f's frame is being entered, a point at which the frame is set up but
    // none of its instructions have run. The unwinding has to remove such a frame too.
    EXPECT_THROW(Run("function f() { return 1 }\nf()"), std::runtime_error);
    EXPECT_EQ(v->_callsstack.size(), 0u);
    // This flag marks that the hook is running. It must be cleared although the hook did not
    // return.
    EXPECT_FALSE(v->_indebughook);
    // Setting null as the hook removes it; otherwise every later script of this test would throw.
    sq_pushnull(v);
    sq_setdebughook(v);
    EXPECT_EQ(Run("print(\"after hook\")"), "after hook");

    // Through a coroutine: the thread is idle and callable again afterwards.
    EXPECT_EQ(Run("::th <- newthread(function(x) { if (x) explode(); return \"ran\" })"), "");
    // The exception crosses two VMs, the thread's and the one that called it. The next line asks
    // for both to be usable: the status must read idle, and the same thread must run to its end
    // when called again.
    EXPECT_THROW(Run("th.call(true)"), std::runtime_error);
    EXPECT_EQ(Run("print(th.getstatus() + \" \" + th.call(false))"), "idle ran");
}

// The save clock and the stretches errors cut: w(n) stamps write n as a
// host's save would, and the hook collects each cut. A write is cut when its
// stamp lies in one.

std::vector<std::pair<int, unsigned long long>> g_writes;
// The stretches reported by the cut hook, as pairs of stamps. A write is compared with all of them
// after the script has ended.
std::vector<std::pair<unsigned long long, unsigned long long>> g_cuts;

// The hook gets no VM, hence the global. Both bounds are exclusive, which the comparison at the
// end of the test depends on.
void RecordCut(unsigned long long from, unsigned long long to) { g_cuts.emplace_back(from, to); }

// w(n) for scripts: pairs the number with the stamp of this moment and gives no result. Each write
// keeps its own entry, even when a number is used twice.
SQInteger StampWrite(HSQUIRRELVM v) {
    SQInteger n = 0;
    sq_getinteger(v, 2, &n);
    g_writes.emplace_back(static_cast<int>(n), sq_savestamp(v));
    return 0;
}

// Suspends the calling script as a wait for the next frame would. The answer of sq_suspendvm has
// to be returned unchanged, since it is what tells the VM to suspend instead of taking a result.
SQInteger WaitForFrame(HSQUIRRELVM v) { return sq_suspendvm(v); }

// Writes 1 itself, then calls its argument and drops the error it ends with,
// as the engine does with a callback.
SQInteger CallDroppingTheError(HSQUIRRELVM v) {
    // Stamped before the callback runs. This write belongs to the built-in's own call, so an error
    // dropped from the callback must cut it too, which the cases with "1 2" check.
    g_writes.emplace_back(1, sq_savestamp(v));
    // Pushes the function given as the first argument, then the root table as its `this`. After
    // the call one value is left, the function, which the pop removes.
    sq_push(v, 2);
    sq_pushroottable(v);
    (void)sq_call(v, 1, SQFalse, SQFalse);
    sq_pop(v, 1);
    return 0;
}

// A native that writes 2 and fails.
SQInteger WriteAndFail(HSQUIRRELVM v) {
    // The stamp is taken before the error is raised, so the write lies in front of the raise and
    // can be cut by it.
    g_writes.emplace_back(2, sq_savestamp(v));
    return sq_throwerror(v, "failed");
}

// Each script mixes numbered writes, waits and errors, and the test works out which writes the
// reported stretches cover. The host side matters as well: a suspended script is woken until it
// ends, as a game loop would do frame by frame, and the error handler is put back after each case.
TEST_F(SquirrelApi, AnErrorCutsOnlyTheStretchItInterrupts) {
    Register("w", StampWrite);
    Register("fail", WriteAndFail);
    Register("wait", WaitForFrame);
    Register("calldropping", CallDroppingTheError);
    sq_setcuthook(v, RecordCut);
    struct Case {
        const char* name;
        const char* script;
        const char* cut;  // the writes an error cut, in order
    };
    // In the first case w(1) comes before the try, w(2) between the try and the throw, and w(3)
    // and w(4) after the catch, so just 2 is cut. A wait inside a try moves the start of the
    // stretch: with w(1), wait, w(2), throw, the 1 was written in an earlier frame and stands.
    // With two writes cut, they are listed in the order written, so a caught generator error gives
    // "4 2": w(4) ran before the resume that wrote 2.
    const Case cases[] = {
        {"caught in the same function", "w(1); try { w(2); throw 0 } catch (e) { w(3) } w(4)", "2"},
        {"written before the try", "w(1); try { throw 0 } catch (e) {}", ""},
        {"by a helper that returned inside the try", "function h() { w(2) }\nw(1); try { h(); ::none.x } catch (e) {}",
         "2"},
        {"a try whose function waited since it began",
         "function save() { try { w(1); wait(); w(2); throw 0 } catch (e) {} }\nsave()", "2"},
        {"uncaught, a frame after an earlier save", "w(1); wait(); w(2); throw 0", "2"},
        {"a generator's try across its yield",
         "function g() { try { w(1); yield 0; w(2); throw 0 } catch (e) {} yield 1 }\n"
         "local it = g(); resume it; w(3); resume it",
         "2"},
        {"a generator waiting with the main script across frames",
         "function g() { try { w(1); wait(); wait(); w(2); throw 0 } catch (e) {} yield 0 }\nlocal it = g(); resume it",
         "2"},
        {"a generator's error caught around its resume",
         "function g() { w(1); yield 0; w(2); throw 0 }\nlocal it = g(); resume it; wait(); w(3);\n"
         "try { w(4); resume it } catch (e) {}",
         "4 2"},
        {"a thread's suspension restarts only the thread",
         "function run() { try { w(1); ::suspend(0); w(2); throw 0 } catch (e) {} }\n"
         "local t = ::newthread(run); t.call(); w(3); t.wakeup()",
         "2"},
        {"a thread's error raised again by its wakeup ends where it was first raised",
         "seterrorhandler(function(e) { w(9) })\nfunction run() { ::suspend(0); w(1); throw 0 }\n"
         "local t = ::newthread(run); t.call(); try { t.wakeup() } catch (e) {}",
         "1"},
        {"what the error handler writes comes after the raise",
         "seterrorhandler(function(e) { w(2) })\nwait(); w(1); throw 0", "1"},
        {"a _tostring whose error its operation drops",
         "class C { function _tostring() { w(2); throw 0 } }\nw(1); local s = C().tostring(); w(3)", "2"},
        {"a _cmp whose error < drops",
         "class C { function _cmp(o) { w(2); throw 0 } }\nw(1); local b = C() < C(); w(3)", "2"},
        {"an _inherited whose error the class drops",
         "class B { function _inherited(a) { w(2); throw 0 } }\nw(1)\nclass C extends B {}\nw(3)", "2"},
        {"a native _inherited whose error the class drops",
         "class B {}\nB._inherited <- ::fail;\nw(1)\nclass C extends B {}\nw(3)", "2"},
        {"a callback whose error a built-in drops, from the built-in's call",
         "w(0); calldropping(function() { w(2); throw 0 }); w(3)", "1 2"},
        // A native called other than from a script frame is a run as a
        // script function is.
        {"a native callback whose error a built-in drops, from the built-in's call",
         "w(0); calldropping(::fail); w(3)", "1 2"},
        {"a native _tostring whose error its operation drops",
         "class C {}\nC._tostring <- ::fail;\nw(1); local s = C().tostring(); w(3)", "2"},
        // A built-in's own error is its first raise, however recent a raise
        // the script it ran caught.
        {"a sort that fails by itself after its comparator caught an error",
         "w(1); try { local a = [2, 1];\n"
         "  a.sort(function(x, y):(a) { try { throw 0 } catch (e) {} w(2); a.push(3); return 0 }) } catch (e) {}",
         "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both recorders are global, so entries of the case before would be counted here.
        g_writes.clear();
        g_cuts.clear();
        const SQInteger top = sq_gettop(v);
        ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, c.script, static_cast<SQInteger>(strlen(c.script)), "cut", SQFalse)));
        sq_pushroottable(v);
        // Errors are passed to the handler, because several cases install one and write from
        // inside it.
        bool running = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue));
        // Plays the host's frames: each pass wakes a script that waits. The bound of 10 stops a
        // script that would suspend for ever; the cases wait twice at most, so they end well
        // before it. A failed wakeup ends the loop, as the error has then done its work.
        for (int frame = 0; running && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED && frame < 10; frame++)
            running = SQ_SUCCEEDED(sq_wakeupvm(v, SQFalse, SQFalse, SQTrue));
        sq_settop(v, top);
        // Removes a handler that the case may have set in the VM, which lives on for the next
        // case.
        EXPECT_EQ(Run("seterrorhandler(null)"), "");
        std::string cut;
        // A write is cut when its stamp lies strictly inside a stretch: one from 3 to 7 would cut
        // the stamps 4 to 6. Several stretches may cover the same write, which any_of counts once.
        // The numbers are joined by spaces in the order of writing, to match the case's text.
        for (const auto& [n, stamp] : g_writes)
            if (std::any_of(g_cuts.begin(), g_cuts.end(), [&](const auto& k) { return stamp > k.first && stamp < k.second; }))
                cut += (cut.empty() ? "" : " ") + std::to_string(n);
        EXPECT_EQ(cut, c.cut);
    }
}

// ---------------------------------------------------------------------------
// Suspending the VM from native code

SQInteger NativeWait(HSQUIRRELVM v) { return sq_suspendvm(v); }

// The first call suspends the VM and its answer is dropped. The second finds the VM already
// suspended and answers an error, which becomes the result of the native.
SQInteger NativeSuspendTwice(HSQUIRRELVM v) {
    sq_suspendvm(v);
    return sq_suspendvm(v);
}

// Suspends from a native 10,000 times in one script and gives 2 as the result of each wait, so the
// total must be 20000. The many rounds are there to show small leaks that a few rounds would hide.
TEST_F(SquirrelApi, NativeSuspensionRoundTrips) {
    Register("wait", NativeWait);
    const char* src = "::total <- 0; for (local i = 0; i < 10000; i++) ::total += wait(i); return ::total";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "wait", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    // Taken while the script is suspended, so it includes what a suspended call leaves on the
    // host's stack. Every later round must come back to the same height; one slot lost per round
    // would add up to 10,000, far above the 1024 the VM was opened with.
    SQInteger top = sq_gettop(v);
    for (int i = 0; i < 10000; i++) {
        ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
        ASSERT_EQ(sq_gettop(v), top) << "cycle " << i;
        sq_pushinteger(v, 2);
        // The first SQTrue says that the value on top is the result of the native that suspended,
        // so the 2 pushed above is taken and becomes what wait(i) gives.
        ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQFalse, SQTrue))) << LastError(v);
    }
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    EXPECT_EQ(Run("print(::total)"), "20000");
    sq_settop(v, 0);
    // A VM that is not suspended has nothing to wake, so the call must fail and not run anything.
    EXPECT_TRUE(SQ_FAILED(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse)));
}

// A host that resets its stack top after a call that suspended (and keeps
// one value on top for each wakeup) leaves the suspended frames intact.
TEST_F(SquirrelApi, HostStackResetsKeepSuspendedFrames) {
    Register("wait", NativeWait);
    sq_pushroottable(v);  // stays at the bottom, like a host that keeps it there
    SQInteger top = sq_gettop(v);
    // The values show whether locals survived. n goes 0, 0 + 0 + 1 = 1, 1 + 2 + 1 = 4 and 4 + 8 +
    // 1 = 13, so the loop body runs three times. A register lost to the host's reset would change
    // `mine`, `n` or `keep` and so the final "kept13".
    const char* src =
        "local keep = \"kept\"\nlocal n = 0\nfunction step(k) { local mine = k * 2; wait(); return mine }\n"
        "while (n < 5) { n += step(n) + 1; wait() }\n::result <- keep + n";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "host", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    // Goes back to the height from before the compile while the script's frames are still
    // suspended. The VM must leave their registers alone, though they lie above the new top.
    sq_settop(v, top);
    int frames = 0;
    // Three rounds of the loop with two waits each make six suspensions. The first comes from the
    // sq_call above, and each wakeup leads to the next wait or to the end, so six wakeups are
    // needed. The bound of 100 ends the test if the script never finishes.
    while (sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED && frames < 100) {
        // The value on top is used up as the wait's result, and the second SQTrue asks for a value
        // to be pushed in return. That keeps one value there for the next wakeup.
        ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQTrue, SQTrue, SQTrue))) << LastError(v);
        frames++;
    }
    EXPECT_EQ(frames, 6);
    sq_settop(v, 0);
    EXPECT_EQ(Run("print(::result)"), "kept13");
}

// A suspension has to unwind to the host, which is impossible when a native or a metamethod stands
// between the script and the host. Such attempts must fail with an error and leave the VM idle,
// not half suspended.
TEST_F(SquirrelApi, SuspensionErrors) {
    Register("wait", NativeWait);
    Register("twice", NativeSuspendTwice);
    EXPECT_EQ(Run("[2, 1].sort(function(a, b) { wait(); return 0 })"),
              "error: cannot suspend through native calls/metamethods");
    // The error from inside _get does not come through: the lookup treats the metamethod's failure
    // as no answer and reports the missing key instead.
    EXPECT_EQ(Run("local d = { _get = function(k) { return wait() } }\nlocal t = delegate d : {}\nprint(t.x)"),
              "error: the index 'x' does not exist");
    // Here the native call in between is the built-in `call` itself, so even a plain wait is
    // refused.
    EXPECT_EQ(Run("wait.call(this)"), "error: cannot suspend through native calls/metamethods");
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    EXPECT_EQ(Run("twice()"), "error: cannot suspend an already suspended vm");
    EXPECT_EQ(sq_getvmstate(v), SQ_VMSTATE_IDLE);
    // While suspended, the host can still call into the VM; nested code cannot suspend.
    const char* src = "wait(); ::after <- true";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, src, static_cast<SQInteger>(strlen(src)), "w", SQFalse)));
    sq_pushroottable(v);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQTrue)));
    ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    // A nested run on top of the suspended frames. It must finish normally and leave the VM
    // suspended, which is checked again before the wakeup.
    EXPECT_EQ(Run("print(\"nested\")"), "nested");
    EXPECT_EQ(Run("wait()"), "error: cannot suspend an already suspended vm");
    ASSERT_EQ(sq_getvmstate(v), SQ_VMSTATE_SUSPENDED);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_wakeupvm(v, SQFalse, SQFalse, SQTrue)));
    EXPECT_EQ(Run("print(::after)"), "true");
}

TEST_F(SquirrelApi, ScriptThreads) {
    // call(1) starts the thread with a = 1 and comes back with the value suspended, 2. wakeup(10)
    // makes b = 10 and gives back 20, and wakeup("x") makes c = "x", ends the function with
    // "xdone" and leaves the thread idle. The second thread suspends inside a sort's comparator,
    // where a native stands in between, so it is refused.
    const char* src =
        "local log = \"\"\n"
        "local t = newthread(function(a) { local b = suspend(a + 1); local c = suspend(b * 2); return c + \"done\" })\n"
        "log += t.getstatus() + \" \" + t.call(1) + \" \" + t.getstatus()\n"
        "log += \" \" + t.wakeup(10) + \" \" + t.wakeup(\"x\") + \" \" + t.getstatus()\n"
        "local n = newthread(function() { [1, 2].sort(function(a, b) { suspend(); return 0 }) })\n"
        "try { n.call() } catch (e) { log += \" | \" + e }\n"
        "print(log)";
    EXPECT_EQ(Run(src), "idle 2 suspended 20 xdone idle | cannot suspend through native calls/metamethods");
}

// ---------------------------------------------------------------------------
// Error handler, debug hook, stack inspection

std::vector<std::string> g_frames;

// Error handler that notes name and line of each frame, innermost first. It starts at level 1,
// because level 0 is the handler itself, and stops when there is no frame at a level.
SQInteger RecordFrames(HSQUIRRELVM v) {
    SQStackInfos si;
    for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
        g_frames.push_back(std::string(si.funcname) + ":" + std::to_string(si.line));
    return 0;
}

TEST_F(SquirrelApi, ErrorHandlerSeesTheFailingFrames) {
    // sq_seterrorhandler takes the closure off the stack, so nothing is left to pop.
    sq_newclosure(v, RecordFrames, 0);
    sq_seterrorhandler(v);
    const struct {
        const char* name;
        const char* script;
        std::vector<std::string> frames;
    } cases[] = {
        {"functions", "function deep() {\n  throw \"x\"\n}\nfunction mid() { deep() }\nmid()",
         {"deep:2", "mid:4", "main:5"}},
        // The frame an author needs most: the constructor that failed.
        {"a constructor",
         "class A {\n  constructor(p) { local q = p + 1; throw \"x\" }\n}\nfunction run() { A(1) }\nrun()",
         {"constructor:2", "run:4", "main:5"}},
    };
    for (const auto& c : cases) {
        g_frames.clear();
        // The handler is called just when errors are raised to it, hence the second argument. The
        // frames must still be there when it runs, before the unwinding; later the list would be
        // empty or shorter.
        EXPECT_EQ(Run(c.script, true), "error: x") << c.name;
        EXPECT_EQ(g_frames, c.frames) << c.name;
    }
    // A host that makes an instance and raises errors hears of its
    // constructor's error from the constructor's frame.
    ASSERT_EQ(Run("class B {\n  constructor() {\n    throw \"y\"\n  }\n}"), "");
    g_frames.clear();
    // Calls the class B from the host. Getting it leaves the class above the root table, and the
    // second root table is `this` for the call. The call uses that one up, so the pop of 2 removes
    // the class and the first root table.
    sq_pushroottable(v);
    sq_pushstring(v, "B", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    sq_pushroottable(v);
    EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQFalse, SQTrue)));
    sq_pop(v, 2);
    EXPECT_EQ(g_frames, std::vector<std::string>{"constructor:3"});
    g_frames.clear();
    EXPECT_EQ(Run("try { throw 1 } catch (e) { print(\"caught\") }", true), "caught");
    EXPECT_TRUE(g_frames.empty()) << "caught errors do not reach the handler";
    // From here on the handler also hears of errors that a script catches. The same script as
    // before now gives one frame, though what it prints is unchanged.
    sq_notifyallexceptions(v, SQTrue);
    EXPECT_EQ(Run("try { throw 1 } catch (e) { print(\"caught\") }", true), "caught");
    EXPECT_EQ(g_frames.size(), 1u);
}

// An error raised at a depth limit still reaches the handler, which runs
// where the error happened: in a script handler, with room for its own calls.
TEST_F(SquirrelApi, ErrorHandlerReportsOverflowsAtTheDepthLimits) {
    // Two ways to reach a limit: script calls nested in each other, and natives that call back
    // into scripts, with a sort at each level. They are counted apart, so each needs its own case.
    const struct {
        const char* name;
        const char* script;
    } cases[] = {
        {"script frames", "function down(n) { local x = down(n + 1); return x }\ndown(0)"},
        {"native frames", "function down() { [2, 1].sort(function(a, b) { ::down(); return 0 }) }\ndown()"},
    };
    // The handler calls another function to build its text, so it needs a frame beyond its own. If
    // the limit still applied in full, the handler would overflow in turn and `reported` would
    // stay null.
    ASSERT_EQ(Run("function report(e) { ::reported <- ::describe(e) }\n"
                  "function describe(e) { return \"reported: \" + e }"),
              "");
    sq_pushroottable(v);
    sq_pushstring(v, "report", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    // Takes the function found above off the stack; the pop after it removes the root table.
    sq_seterrorhandler(v);
    sq_pop(v, 1);
    for (const auto& c : cases) {
        // Puts the slot back to null, so the second case cannot pass on the report of the first.
        Run("reported <- null");
        EXPECT_EQ(Run(c.script, true), "error: stack overflow") << c.name;
        EXPECT_EQ(Run("print(reported)"), "reported: stack overflow") << c.name;
    }
}

// Events as a debugger sees them, with and without line instructions in the
// compiled code.
TEST_F(SquirrelApi, DebugHookAndLocals) {
    const char* lineHook =
        "setdebughook(function(type, src, line, name) { ::events.push(type.tochar() + line) })\n";
    // Leaves line events out, so the same text is expected with and without line instructions.
    const char* callHook =
        "setdebughook(function(type, src, line, name) { if (type != 'l') ::events.push(type.tochar() + \":\" + name) })\n";
    // Lines 2 to 7 of the script (the events list is made on line 1).
    const char* kGenerator = "function gen() {\n  local a = 1\n  yield a\n  a++\n  yield a\n}\n";
    // Notes just the events of `gen`; the main script's own calls and lines would drown them.
    const char* kGeneratorHook =
        "setdebughook(function(type, src, line, name) {\n"
        "  if (name == \"gen\") ::events.push(type.tochar() + \":\" + name + \":\" + line)\n})\n";
    const struct {
        const char* name;
        // Whether the script is compiled with line instructions. Without them there are no 'l'
        // events.
        bool debuginfo;
        std::string script;
        const char* expected;
    } cases[] = {
        {"lines, call and return", true,
         std::string(lineHook) + "function f(a) {\n  return a\n}\nf(1)\nsetdebughook(null)\n", "l3 l6 c4 l4 r4 l7 "},
        // Without line instructions a call reports the line the body opens on.
        {"call line without line instructions", false,
         std::string(lineHook) + "function f(a) {\n  return a\n}\nf(1)\nsetdebughook(null)\n", "c3 r4 "},
        // A function that has run before is called through the hook once one is set.
        {"function run before the hook", true,
         "function f(a) {\n  return a\n}\nf(0); f(0)\n" + std::string(lineHook) + "f(1)\nsetdebughook(null)\n",
         "l7 c3 l3 r3 l8 "},
        // So is a comparator that a sort has called before.
        {"comparator run before the hook", true,
         "local a = [2, 1]\nlocal c = function(x, y) {\n  return x - y\n}\na.sort(c)\n" + std::string(lineHook) +
             "a.sort(c)\nsetdebughook(null)\n",
         "l8 c4 l4 r4 c4 l4 r4 c4 l4 r4 l9 "},
        // A frame reused by tail calls returns once for each call it stands for.
        {"tail calls", false,
         "function add(a, b) { return a + b }\nfunction work2() { return add(1, 2) }\n"
         "function work3() { return work2() }\n" + std::string(callHook) + "work3()\nsetdebughook(null)\n",
         "c:work3 c:work2 c:add r:add r:add r:add "},
        {"tail calls with line instructions", true,
         "function add(a, b) { return a + b }\nfunction work2() { return add(1, 2) }\n"
         "function work3() { return work2() }\n" + std::string(callHook) + "work3()\nsetdebughook(null)\n",
         "c:work3 c:work2 c:add r:add r:add r:add "},
        // A generator's creation returns at once; each resume is a call,
        // each yield a return.
        {"generator resumed by foreach", false,
         "setdebughook(function(type, src, line, name) { ::events.push(type + \":\" + name + \":\" + line) })\n"
         "function gen() { yield 1; yield 2; }\nfunction run() { foreach (v in gen()) {} }\nrun()\n"
         "setdebughook(null)\n",
         "99:run:4 99:gen:3 114:gen:3 99:gen:3 114:gen:3 99:gen:3 114:gen:3 99:gen:3 114:gen:3 114:run:4 "},
        // The creation returns where a call starts; a resume goes on from
        // the line of its yield.
        {"generator over several lines resumed by foreach", false,
         std::string(kGenerator) + kGeneratorHook + "foreach (v in gen()) {}\nsetdebughook(null)\n",
         "c:gen:2 r:gen:2 c:gen:2 r:gen:4 c:gen:4 r:gen:6 c:gen:6 r:gen:7 "},
        {"generator over several lines with line instructions", true,
         std::string(kGenerator) + kGeneratorHook + "foreach (v in gen()) {}\nsetdebughook(null)\n",
         "c:gen:3 r:gen:3 c:gen:3 l:gen:3 l:gen:4 r:gen:4 c:gen:4 l:gen:5 l:gen:6 r:gen:6 c:gen:6 l:gen:7 r:gen:7 "},
        // Only the last line break follows its closing brace: it ends on the line after.
        {"function that ends its source", true,
         "compilestring(\"function last() {\\n  local x = 1\\n}\\n\")()\n" + std::string(lineHook) +
             "last()\nsetdebughook(null)\n",
         "l4 c2 l2 l4 r4 l5 "},
        // Any value but null switches debug information on.
        {"debug information switched on by every value but null", false,
         "foreach (x in [false, 0, 0.0, null, true]) {\n"
         "  enabledebuginfo(x)\n"
         "  local f = compilestring(\"local a = 1\\nlocal b = 2\")\n"
         "  setdebughook(function(type, src, line, name) { if (type == 'l') ::events.push(line) })\n"
         "  f()\n"
         "  setdebughook(null)\n"
         "  ::events.push(\"|\")\n"
         "}\n",
         "1 2 2 | 1 2 2 | 1 2 2 | | 1 2 2 | "},
    };
    for (const auto& c : cases) {
        // Has to be set before Run, since it takes effect when the script is compiled and not when
        // it runs.
        sq_enabledebuginfo(v, c.debuginfo);
        EXPECT_EQ(Run("::events <- []\n" + c.script + "local s = \"\"; foreach (e in ::events) s += e + \" \"; print(s)"),
                  c.expected)
            << c.name;
    }
    // Debug information stays switched on or off in the VM until it is set again, so it is put off
    // after the last case.
    sq_enabledebuginfo(v, SQFalse);
}

// Lists the locals of the script function that called it as "name=value " in the order the VM
// gives them. Level 1 is the caller, as level 0 is this native. sq_getlocal pushes the value and
// gives its name, or null past the last one, which ends the loop with nothing left to pop.
SQInteger NativeLocals(HSQUIRRELVM v) {
    std::string s;
    for (SQUnsignedInteger i = 0;; i++) {
        const SQChar* name = sq_getlocal(v, 1, i);
        if (!name) break;
        // Pushes the value's text on top of the value, so the value is now at -2. Both are popped
        // at the end of the round; leaving one would not disturb the next lookup but would let the
        // stack grow.
        sq_tostring(v, -1);
        const SQChar* val;
        sq_getstring(v, -1, &val);
        // A table is written as "table", because its own text holds an address that differs from
        // run to run.
        s += std::string(name) + "=" + (sq_gettype(v, -2) == OT_TABLE ? "table" : val) + " ";
        sq_pop(v, 2);
    }
    sq_pushstring(v, s.c_str(), -1);
    return 1;
}

// A closure's free variables come first, then the locals live where the
// frame stands.
TEST_F(SquirrelApi, LocalsOfACallingFrame) {
    Register("locals", NativeLocals);
    // The newest local comes first and `this` last, so f(1, 2) with c = 3 gives "c=3 b=2 a=1
    // this=table ". In the getstackinfos case the count of 5 is made up of the free variable o,
    // the parameter x, the locals a and n, and `this`; the loop's own variables are not live yet
    // when the list is taken.
    const ScriptCase cases[] = {
        {"parameters and locals", "function f(a, b) { local c = a + b; return locals() }\nprint(f(1, 2))",
         "c=3 b=2 a=1 this=table "},
        {"free variables",
         "local o = 5, p = \"q\"\nlocal f = function(a) : (o, p) { local c = a; return locals() }\nprint(f(1))",
         "o=5 p=q c=1 a=1 this=table "},
        {"free variables seen by getstackinfos",
         "local o = 5\nlocal f = function(x) : (o) { local a = 1; local n = 0; "
         "foreach (k, v in getstackinfos(1).locals) n++; return n; }\nprint(f(9))",
         "5"},
        // The number of the value being produced, also while the generator
        // runs to produce it.
        {"the iterator of a foreach over a generator",
         "function it(level) { return \"it=\" + getstackinfos(level).locals[\"@ITERATOR@\"] + \" \" }\n"
         "function gen() { ::print(\"gen \" + it(3)); yield 1; ::print(\"gen \" + it(3)); yield 2 }\n"
         "foreach (v in gen()) print(\"body \" + it(2))",
         "gen it=0 body it=0 gen it=1 body it=1 "},
    };
    for (const ScriptCase& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.name;
}

// ---------------------------------------------------------------------------
// Stack manipulation

TEST_F(SquirrelApi, StackIndices) {
    SQInteger base = sq_gettop(v);
    // Pushes 10, 20, 30 and 40. After 20 has been removed at -3, the values above it move down, so
    // -3 then means the 10.
    for (int i = 1; i <= 4; i++) sq_pushinteger(v, i * 10);
    SQInteger n;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 40);
    sq_getinteger(v, base + 1, &n);
    EXPECT_EQ(n, 10);
    sq_remove(v, -3);  // drops 20
    sq_getinteger(v, -3, &n);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(sq_gettype(v, 100), OT_NULL) << "an index past the top reads as null";
    EXPECT_EQ(sq_gettype(v, -100), OT_NULL);
    sq_settop(v, base + 1);
    EXPECT_EQ(sq_gettop(v), base + 1);
    sq_pushinteger(v, 1);
    sq_pushinteger(v, 2);
    // Compares the top with the value below it, here 2 with 1, so the answer is positive. Neither
    // is taken off.
    EXPECT_EQ(sq_cmp(v), 1);
    // Popping more than there is stops at an empty stack and does not run below it.
    sq_pop(v, 1000);
    EXPECT_EQ(sq_gettop(v), 0);
}

// Grows its stack by four slots and answers how many of them hold a value.
SQInteger NativeGrowsItsStack(HSQUIRRELVM v) {
    // The new slots are those from top + 1 to top + 4. Each that is not null adds 1, so the answer
    // is 0 when the VM has cleared them and up to 4 when old values show through.
    const SQInteger top = sq_gettop(v);
    sq_settop(v, top + 4);
    SQInteger held = 0;
    for (SQInteger i = top + 1; i <= top + 4; i++) held += sq_gettype(v, i) != OT_NULL;
    sq_pushinteger(v, held);
    return 1;
}

// A built-in's top lies below its caller's registers, here those of locals
// whose block has ended: the slots a built-in adds are null all the same.
TEST_F(SquirrelApi, SlotsABuiltInAddsToItsStackAreNull) {
    Register("grow", NativeGrowsItsStack);
    // The eight locals end with their block, but their registers may still hold the values when
    // grow() is called just after. Four added slots reach into that area, so a slot that was not
    // cleared would be counted.
    EXPECT_EQ(Run("local a = 1\n"
                  "{ local p1 = \"x\", p2 = {}, p3 = [], p4 = 1.5, p5 = 2, p6 = \"y\", p7 = {}, p8 = [] }\n"
                  "print(grow())"),
              "0");
}

TEST_F(SquirrelApi, TablesArraysAndIteration) {
    sq_newtable(v);
    for (int i = 0; i < 5; i++) {
        // Key first, then value, so the table is at -3; the new slot takes both off again.
        sq_pushinteger(v, i);
        sq_pushinteger(v, i * i);
        sq_newslot(v, -3, SQFalse);
    }
    EXPECT_EQ(sq_getsize(v, -1), 5);
    // A null on top starts the iteration and is turned into the position as it goes. Each sq_next
    // pushes key and value above it, and the loop has to pop exactly those two. The pop after the
    // loop removes the iterator.
    sq_pushnull(v);
    std::string order;
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        SQInteger k, val;
        sq_getinteger(v, -2, &k);
        sq_getinteger(v, -1, &val);
        order += std::to_string(k) + ":" + std::to_string(val) + " ";
        sq_pop(v, 2);
    }
    sq_pop(v, 1);
    EXPECT_EQ(order, "0:0 1:1 2:4 3:9 4:16 ");
    sq_pushinteger(v, 3);
    // Takes the key 3 off the stack, and with SQTrue puts the removed value, 9, in its place.
    EXPECT_TRUE(SQ_SUCCEEDED(sq_rawdeleteslot(v, -2, SQTrue)));
    SQInteger removed;
    sq_getinteger(v, -1, &removed);
    EXPECT_EQ(removed, 9);
    sq_pop(v, 2);

    sq_newarray(v, 0);
    for (int i = 0; i < 3; i++) {
        sq_pushinteger(v, i);
        sq_arrayappend(v, -2);
    }
    // The array 0, 1, 2 becomes 2, 1, 0, and inserting 99 at index 1 makes it 2, 99, 1, 0. The two
    // refused calls that follow, an index of 10 and a size of -1, must change nothing, so index 1
    // still reads 99.
    sq_arrayreverse(v, -1);
    sq_pushinteger(v, 99);
    EXPECT_TRUE(SQ_SUCCEEDED(sq_arrayinsert(v, -2, 1)));
    EXPECT_TRUE(SQ_FAILED(sq_arrayremove(v, -1, 10)));
    EXPECT_TRUE(SQ_FAILED(sq_arrayresize(v, -1, -1)));
    sq_pushinteger(v, 1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    SQInteger n;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 99);
    sq_pop(v, 2);
}

// An assignment through null is answered, storing nothing, exactly where a
// lookup of null compared as any other key would stop at a free node. Null
// belongs to node 0; in a table of four nodes an integer key belongs to its
// value modulo four, a key colliding with an occupant in its own node goes to
// the highest free node, chained after it, and a deleted key's node stays in
// its chain.
TEST_F(SquirrelApi, AnAssignmentThroughNullIsAnsweredWhereItsLookupMeetsAFreeNode) {
    struct Case {
        const char* name;
        const char* build;
        bool answered;
    } cases[] = {
        {"empty", "local t = {}", true},
        {"node 0 free, keys elsewhere", "local t = {[1] = 1, [2] = 2}", true},
        {"node 0 taken", "local t = {[0] = 1}", false},
        {"a string key in node 0", "local t = {a = 1}", false},
        {"node 0 taken, a collision chained to it", "local t = {[0] = 1}\nt[4] <- 2", false},
        {"the chained collision deleted", "local t = {[0] = 1}\nt[4] <- 2\ndelete t[4]", true},
        {"node 0's key deleted", "local t = {[0] = 1, [1] = 2}\ndelete t[0]", true},
        {"emptied by clear", "local t = {[0] = 1, [4] = 2, [8] = 3}\nt.clear()", true},
        {"node 0 taken, the delegate's free", "local t = delegate {} : {[0] = 1}", true},
        {"node 0 taken in both", "local t = delegate {[0] = 2} : {[0] = 1}", false},
    };
    for (const auto& c : cases) {
        // The script prints three things: the value of the assignment, how much the length
        // changed, and how many more entries a foreach sees than there were. "5 0 0" therefore
        // means that the assignment gave its value but stored nothing, not even an entry that just
        // one of the two counts would show.
        const std::string script = std::string(c.build) +
                                   "\nlocal n = t.len()\nlocal r = (t[null] = 5)\nlocal seen = 0\n"
                                   "foreach (k, v in t) seen++\nprint(r + \" \" + (t.len() - n) + \" \" + (seen - n))";
        // In a four-node table the keys 0 and 4 both belong to node 0. With both in place, the
        // lookup of null passes from 0 to 4 and finds no free node, so it raises; with 4 deleted,
        // its node is still in the chain but free, and the assignment is answered.
        EXPECT_EQ(Run(script), c.answered ? "5 0 0" : "error: the index 'null' does not exist") << c.name;
    }
}

TEST_F(SquirrelApi, ObjectReferencesAndClosureStreams) {
    EXPECT_EQ(Run("function add(a, b) { return a + b }"), "");
    sq_pushroottable(v);
    sq_pushstring(v, "add", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
    HSQOBJECT fn;
    sq_getstackobj(v, -1, &fn);
    // Two references of the host's own. The first release must answer false, since one remains,
    // and the second true, since it was the last; by then neither the stack nor the root table
    // holds the closure.
    sq_addref(v, &fn);
    sq_addref(v, &fn);
    StreamBuffer stream;
    // The bytes are written while the function is alive but read back after it has gone, so the
    // closure built from them cannot lean on the original.
    ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, StreamBuffer::Write, &stream)));
    sq_pop(v, 2);
    EXPECT_EQ(Run("delete getroottable().add"), "");
    EXPECT_FALSE(sq_release(v, &fn));
    sq_pushobject(v, fn);
    EXPECT_EQ(sq_gettype(v, -1), OT_CLOSURE) << "still held by the second reference";
    sq_pop(v, 1);
    EXPECT_TRUE(sq_release(v, &fn));

    ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, StreamBuffer::Read, &stream))) << LastError(v);
    sq_pushroottable(v);
    // The arguments follow `this`, which makes three parameters. The sq_call asks for the result,
    // so the final pop takes two values, the result and the closure.
    sq_pushinteger(v, 2);
    sq_pushinteger(v, 3);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 3, SQTrue, SQFalse)));
    SQInteger n;
    sq_getinteger(v, -1, &n);
    EXPECT_EQ(n, 5);
    sq_pop(v, 2);
}

// Every reference closure stream reads into a closure and writes back byte
// for byte: building function prototypes loses nothing.
TEST_F(SquirrelApi, ClosureStreamsRoundTripThroughPrototypes) {
    namespace fs = std::filesystem;
    const fs::path dir = ZeltaTest::ScriptConformanceDir();
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".cnut") continue;
        std::ifstream f(entry.path(), std::ios::binary);
        StreamBuffer in;
        // Reading a closure moves just `pos`, so the bytes are still complete for the comparison
        // below.
        in.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        ASSERT_TRUE(SQ_SUCCEEDED(sq_readclosure(v, StreamBuffer::Read, &in))) << entry.path() << ": " << LastError(v);
        StreamBuffer out;
        ASSERT_TRUE(SQ_SUCCEEDED(sq_writeclosure(v, StreamBuffer::Write, &out))) << entry.path();
        // Drops the closure of this file, so the stack does not grow with the number of files.
        sq_pop(v, 1);
        EXPECT_EQ(out.bytes, in.bytes) << entry.path();
        checked++;
    }
    // Without this, a directory that holds no closure streams would let the test pass with nothing
    // compared.
    EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A for loop's increment is compiled before its body and emitted again after
// it; the copy must keep the distances its own jumps skip.

struct LoopCase {
    const char* name;
    const char* script;
    // What the script must print, the same from source and from its closure stream.
    const char* expected;
};

// With a true `a`, the first || already decides, and with a false one the first && does, so each
// run takes the jump over all remaining terms. If the copied jump had a wrong distance, the loop
// would land in the middle of the increment or past its end and would not stop at 3. The case in a
// function has the increment near the end of the code, with little after it to land on.
const LoopCase kIncrementCases[] = {
    {"seven || terms", "local a = true, n = 0\nfor (; n < 3; a || a || a || a || a || a || a) n++\nprint(n)", "3"},
    {"seven && terms", "local a = false, n = 0\nfor (; n < 3; n++, a && a && a && a && a && a && a) {}\nprint(n)",
     "3"},
    {"at the end of a function",
     "function g() { local a = true, n = 0; for (; n < 3; a || a || a || a || a || a || a || a) n++; return n }\n"
     "print(g())",
     "3"},
};

TEST_F(SquirrelApi, ForIncrementsWithShortCircuitsRunFromSourceAndStream) {
    // Both ways are run because a stream stores the instructions as the compiler left them: the
    // jumps have to be right in the stored form too.
    for (const LoopCase& c : kIncrementCases) ExpectFromSourceAndStream(c.name, c.script, c.expected);
}

// An assignment stores through the last slot its left side named: operators
// and literals after that slot do not end it, a call does. Scripts with such
// slips load and run; the value goes where the code puts it.
const LoopCase kAssignmentTargetCases[] = {
    {"a local named before an operator takes the operator's result",
     "local x = 1; local y = 2; if (x == 1 || y = 2) print(\"taken\\n\");\n"
     "local r = (x - y = 10); print(r + \" \" + x + \" \" + y + \"\\n\");\n"
     "x = 0\n"
     "print((x == 1 || y = 7) + \" \" + y + \" \" + (x - y += 5) + \" \" + x + \" \" + (y * 2 = 9) + \" \" + y)",
     "taken\n10 1 2\n7 2 3 0 9 2"},
    {"a field named before a unary operator takes the operator's result as its key",
     "local t = {}\n!t.x <- 1; print(\"ok\\n\");\n"
     "foreach (k, v in t) print(typeof k + \" \" + k + \" \" + v + \"\\n\")\n"
     "try { -t.n = 1 } catch (e) { print(e) }",
     "ok\nbool false 1\nattempt to negate a string"},
    // A constant's statement takes its own separator; the second is empty.
    {"a constant changes only its loaded copy",
     "const K = 10;; K += 3; print(K + \"\\n\");\nprint((K *= 2) + \" \" + K++ + \" \" + K)",
     "10\n20 11 10"},
    // A postfix step writes its result before the stepped value: on a
    // loaded copy, which is both, the new value is what the expression reads.
    {"a postfix step reads the new value of a loaded copy and the old value of a slot",
     "const K = 1\nenum E { A = 2 }\nconst S = \"s\"\nlocal o = 5, f = 2.5\n"
     "local g = function() : (o) { return o++ }\n"
     "local h = function() : (o, f) { return o-- + \" \" + f++ + \" \" + o }\n"
     "class C { m = 1 }\nlocal i = 1, t = {n = 1}, a = [1], c = C()\n"
     "print(K++ + \" \" + E.A-- + \" \" + S++ + \" \" + g() + \" \" + h() + \" | \" +\n"
     "  i++ + \" \" + t.n++ + \" \" + a[0]-- + \" \" + c.m++ + \" \" + i + t.n + a[0] + c.m + \" \" + K + E.A + o)",
     "2 1 s1 6 4 3.5 5 | 1 1 1 1 2202 125"},
    {"parent is the delegate of this",
     "local d = {z = 1}\nlocal t = delegate d : {}\nlocal f = function() { return parent; }\n"
     "print((f.call(t) == d) + \" \" + (f.call(d) == null) + \" \" + f.call(t).z)",
     "true true 1"},
    // A call or postfix operator takes only what its own operand named.
    {"a call after an operator calls its own operand",
     "local x = 1, g = function(a) { return a * 2 }\nprint(x + (g)(3) + \" \" + (x - (g)(1)))", "7 -1"},
    // A step (++, --, an operator with =) whose store is refused leaves the
    // slot as it was and goes on with the value it computed.
    {"a step on a static member, a class member or a string's byte leaves it and goes on",
     "class Counter { static count = 0; id = null; constructor() { count++; id = count } }\n"
     "local a = Counter(), b = Counter()\n"
     "print(a.id + \" \" + b.id + \" \" + Counter.count + \"\\n\")\n"
     "class C { static s = 1; x = 3 }\n"
     "print(C.s++ + \" \" + (++C.x) + \" \" + (C.x -= 5) + \" \" + C.s + C.x + \"\\n\")\n"
     "local c = C(), s = \"abc\"\n"
     "print((c.s += 2) + \" \" + c.s-- + \" \" + c.s + \" \" + s[1]++ + \" \" + (s[1] *= 2) + \" \" + s)",
     "0 0 0\n1 4 -2 13\n3 1 1 98 196 abc"},
    // An error raised in the _set a step calls ends that call only. A plain
    // assignment to a missing slot, or a step of one, raises.
    {"a step whose _set fails goes on; a plain assignment to a missing slot raises",
     "class Q { function _get(k) { return 5 }\n"
     "  function _set(k, v) { ::print(\"_set \" + k + \" \" + v + \"\\n\"); throw \"no\" } }\n"
     "local q = Q()\n"
     "q.a++\n"
     "print(\"q.a++ ok\\n\")\n"
     "try { print((q.b += 10) + \" \" + (--q.c) + \"\\n\") } catch (e) { print(\"caught \" + e + \"\\n\") }\n"
     "local t = {}\n"
     "try { t.x = 1 } catch (e) { print(e + \"\\n\") }\n"
     "try { t.x++ } catch (e) { print(e + \"\\n\") }\n"
     "t.x <- 1; t.x++\n"
     "print(t.x)",
     "_set a 6\nq.a++ ok\n_set b 15\n_set c 4\n15 4\n"
     "the index 'x' does not exist\nthe index 'x' does not exist\n2"},
};

TEST_F(SquirrelApi, AssignmentsStoreThroughTheLastSlotNamedFromSourceAndStream) {
    // The class case shows how a refused store reads: C.s++, ++C.x and C.x -= 5 give 1, 3 + 1 = 4
    // and 3 - 5 = -2, and then s and x still print as 1 and 3. Names in the table belong in the
    // failure text, as the scripts are too long to recognise.
    for (const LoopCase& c : kAssignmentTargetCases) ExpectFromSourceAndStream(c.name, c.script, c.expected);
}

// A function may use all 256 registers its operands can name, the one
// numbered 0xFF included, and runs the same from its closure stream; one
// register more is too many.
TEST_F(SquirrelApi, AFunctionMayUseEveryRegisterItsOperandsName) {
    // "p1, p2, ..., pn", or "p1 = 1, ..." with values.
    const auto list = [](int n, const std::string& prefix, bool values) {
        // Items are numbered from 1. With an empty prefix and no values, the list is "1, 2, ...,
        // n", which serves as call arguments, so parameter pn receives the number n.
        std::string s;
        for (int i = 1; i <= n; i++) {
            s += (i > 1 ? ", " : "") + prefix + std::to_string(i);
            if (values) s += " = " + std::to_string(i);
        }
        return s;
    };
    // `this` and n more registers, the last one returned.
    const auto locals = [&](int n) {
        // Returning the last local makes the script read the highest register. With n = 255 it
        // holds 255 and 1 is added, so the expected "256" is that sum, which just happens to equal
        // the number of registers.
        return "function f() { local " + list(n, "a", true) + "; return a" + std::to_string(n) + " }\n" +
               "print(f() + 1)";
    };
    const auto parameters = [&](int n) {
        // The arguments go in one array through acall, so the calling code does not have to hold
        // 255 arguments in registers of its own next to the function and its `this`.
        return "function g(" + list(n, "p", false) + ") { return p" + std::to_string(n) + " }\n" +
               "print(g.acall([this, " + list(n, "", false) + "]) + 1)";
    };
    // The text Run gives when the function does not compile: `this` and 256 more would need 257
    // registers.
    const std::string tooMany = "compile error: internal compiler error: too many locals";
    const struct {
        const char* name;
        std::string script;
        std::string expected;
    } cases[] = {
        {"255 locals", locals(255), "256"},
        {"255 parameters", parameters(255), "256"},
        {"256 locals", locals(256), tooMany},
        {"256 parameters", parameters(256), tooMany},
    };
    for (const auto& c : cases) {
        // A script that must not compile yields no closure, so there is no stream to run it from
        // and it is checked from source alone.
        if (c.expected == tooMany) EXPECT_EQ(Run(c.script), c.expected) << c.name;
        else ExpectFromSourceAndStream(c.name, c.script.c_str(), c.expected);
    }
}

// The interpreter runs common instruction sequences (a constant compared or
// added, a compare and its branch, an increment and its jump back) as one
// step with a short path for integers, and steps foreach over plain array
// values without counting references. Every other value must get exactly
// what the separate instructions would do, and the registers the sequence
// writes must hold what they would hold. Text joined with integers, a sort
// of numbers under the default order, indexing an array by an integer or a
// table or instance by a key it holds, appending to text that only one
// variable holds, foreach over a table of plain keys and values, a new slot
// in a table without a delegate and a sort comparator's call from the sort
// also take short paths.
const LoopCase kShortPathCases[] = {
    {"float counter", "local s = 0\nfor (local i = 0.5; i < 3; i++) s += i\nprint(s)", "4.5"},
    {"float counter, pre-increment", "for (local f = 0.0; f < 2; ++f) print(f + \";\")", "0;1;"},
    {"text accumulator", "local t = \"\"\nfor (local i = 0; i < 3; i++) t += i\nprint(t)", "012"},
    {"integers wrap", "local big = 2147483647, one = 1\nprint((big + 1) + \" \" + (big + one) + \" \" + (-big - 2))",
     "-2147483648 -2147483648 2147483647"},
    {"order by wrapped difference", "local m = -2147483647 - 1, one = 1\nprint((m < 1) + \" \" + (m < one) + \" \" + (m >= 1))",
     "false false true"},
    {"float operands", "local f = 2.5, g = 1\nprint((f - 1) + \" \" + (f + 1) + \" \" + (f < 3) + \" \" + (g > f) + \" \" + (f - g))",
     "1.5 3.5 true false 1.5"},
    {"text operands", "local a = \"x\", n = 1\nprint((a + n) + (n + a))", "x11x"},
    {"products with a constant", "local big = 65536, f = 1.5, i = 3, s = \"a\"\n"
     "print((big * 65536) + \" \" + (big * 32769) + \" \" + (f * 2) + \" \" + (i * 0) + \" \")\n"
     "try { print(s * 2) } catch (e) { print(e) }",
     "0 -2147418112 3 0 arith op * on between 'string' and 'integer'"},

    {"text joined with numbers and text, and keys built again to find their entries",
     "local m = -2147483647 - 1\n"
     "local s = \"\"\n"
     "foreach (n in [0, 7, 10, 99, 100, 12345, -1, -10, -100, m, 2147483647]) s += \"<\" + n + (n + \">\")\n"
     "local t = {}\n"
     "for (local i = -300; i < 300; i++) t[\"k\" + i] <- i\n"
     "local hits = 0\n"
     "for (local i = -300; i < 300; i++) if (t[\"k\" + i] == i && (\"k\" + i) in t) hits++\n"
     "local made = \"k\"\n"
     "made += \"-7\"\n"
     "local n = 0\n"
     "foreach (k, v in t) if (k == \"k\" + v) n++\n"
     "print(s + \" \" + hits + \" \" + n + \" \" + t[made] + \" \" + t[\"k-\" + 7] + \" \" + t.k42 + \" \" + (\"k\" + 1.5) + (\"\" + \"\") + \"|\")",
     "<00><77><1010><9999><100100><1234512345><-1-1><-10-10><-100-100><-2147483648-2147483648><21474836472147483647>"
     " 600 600 -7 -7 42 k1.5|"},
    {"keys built to look them up: in the table, in its delegate, nowhere, or looked up in an array or a string",
     "local d = { k1 = \"d1\", len = \"dlen\" }\n"
     "local t = delegate d : { k2 = \"t2\", k3 = 3.5 }\n"
     "t[7] <- \"seven\"\n"
     "local r = t[\"k\" + 2] + \" \" + t[\"k\" + 3] + \" \" + t[\"k\" + 1] + \" \" + t[\"le\" + \"n\"]\n"
     "r += \" \" + t[3 + 4] + \" \" + t[\"k\" + 3 + \"\"]\n"
     "try { r += \" \" + t[\"k\" + 9] } catch (e) { r += \" \" + e }\n"
     "try { r += \" \" + t[\"k\" + 1.5] } catch (e) { r += \" \" + e }\n"
     "local a = [4, 5, 6]\n"
     "r += \" \" + a[\"le\" + \"n\"]() + \" \" + \"abc\"[\"le\" + \"n\"]()\n"
     "try { r += \" \" + a[\"x\" + 1] } catch (e) { r += \" \" + e }\n"
     "local k = \"k\"\n"
     "for (local i = 1; i < 4; i++) { local v = t[k + i]; r += \" \" + v + k }\n"
     "print(r)",
     "t2 3.5 d1 dlen seven 3.5 the index 'k9' does not exist the index 'k1.5' does not exist 3 3 the index 'x1' does not exist"
     " d1k t2k 3.5k"},
    {"a key built with + and kept in a local after looking it up",
     "local t = {ab = 5}\nlocal b = \"b\"; local k = \"a\" + b; local v = t[k]; print(k + \" \" + v);", "ab 5"},
    {"a table of string keys growing to megabytes of nodes and shrinking again",
     "local t = {}\n"
     "for (local i = 0; i < 60000; i++) t[\"key\" + i] <- i\n"
     "local n = 0\n"
     "foreach (k, v in t) if (k == \"key\" + v) n++\n"
     "for (local i = 0; i < 60000; i++) if (i % 4 != 3) delete t[\"key\" + i]\n"
     "local left = 0\n"
     "foreach (k, v in t) left += (v % 4 == 3 && t[k] == v) ? 1 : 0\n"
     "print(n + \" \" + t.len() + \" \" + left + \" \" + (\"key3\" in t) + \" \" + (\"key2\" in t) + \" \" + t[\"key\" + 59999])",
     "60000 15000 15000 true false 59999"},
    {"entries of a table that grows and shrinks again are held once, and let go when it dies",
     "local t = {}, seen = []\n"
     "for (local i = 0; i < 3000; i++) {\n"
     "  local k = [i], v = {n = i}\n"
     "  t[k] <- v\n"
     "  if (i % 1000 == 0) { seen.append(k.weakref()); seen.append(v.weakref()) }\n"
     "}\n"
     "local alive = 0, n = 0, after = 0\n"
     "foreach (w in seen) if (w != null) alive++\n"
     "foreach (k, v in t) if (k[0] == v.n) n++\n"
     "for (local i = 0; i < 2990; i++) foreach (k, v in t) { delete t[k]; break }\n"
     "n += \" \" + t.len()\n"
     "t = null\n"
     "foreach (w in seen) if (w != null) after++\n"
     "print(alive + \" \" + n + \" \" + after)",
     "6 3000 10 0"},
    {"instances compare through _cmp", "class C { function _cmp(o) { return -1 } }\nlocal c = C(), d = C()\n"
     "print((c < d) + \" \" + (c > d))\nif (c < d) print(\" taken\")", "true false taken"},
    {"compare error", "local z = \"s\"\nif (z < 3) print(\"?\")", "error: comparsion between 's' and '3'"},
    {"bitwise error", "local z = 1.5\nprint(z & 1)", "error: bitwise op between 'float' and 'integer'"},
    {"branch lands on a fused compare",
     "local x = 5, k = true\nif (x < (k ? 9 : 2)) print(\"a\")\nelse print(\"b\")\nk = false\n"
     "if (x < (k ? 9 : 2)) print(\"a\")\nelse print(\"b\")",
     "ab"},
    {"compare kept in a local", "local x = 7, r = x < 9 && x > 2, q = x <= 6\nprint(r + \" \" + q)", "true false"},
    {"continue and do-while", "local s = 0\nfor (local i = 0; i < 10; i++) { if (i & 1) continue; s += i }\n"
     "local i = 0\ndo { i++ } while (i < 5)\nlocal j = 10\nwhile (j > 3) j -= 2\nprint(s + \" \" + i + \" \" + j)",
     "20 5 2"},
    {"foreach over mixed and growing arrays",
     "local a = [1, 2.5, \"x\", null, [3]]\nlocal s = \"\"\nforeach (i, v in a) s += i + \":\" + (typeof v) + \" \"\n"
     "local b = [1, 2]\nforeach (v in b) if (b.len() < 5) b.append(v)\nlocal n = 0\nforeach (v in []) n++\n"
     "print(s + b.len() + \" \" + n)",
     "0:integer 1:float 2:string 3:null 4:array 5 0"},
    {"text joined with integers and other values",
     "class T { function _tostring() { return \"T\" } }\nlocal m = -2147483647 - 1\n"
     "print(\"\" + m + 0 + \"|\" + 1.5 + true + T() + (7 + \"\") + \"\" + 2147483647)",
     "-21474836480|1.5trueT72147483647"},
    {"default sort of integers and floats",
     "local a = [3, 1.0, 2, 1, 0.5, -4, 2147483647, -2147483647 - 1, 1, 1.0, 3]\na.sort()\nlocal s = \"\"\n"
     "foreach (v in a) s += (typeof v == \"float\" ? v + \"f\" : v) + \" \"\nprint(s)",
     "-4 0.5f 1 1f 1f 1 2 3 3 2147483647 -2147483648 "},
    {"default sort with NaN and repeated values",
     "local n = 0.0 / 0.0, a = [2, n, 1.0, 1, -3, n, 1, 2.0, 0]\na.sort()\nlocal s = \"\"\n"
     "foreach (v in a) s += (typeof v == \"float\" ? v + \"f\" : v) + \" \"\nprint(s)",
     "-3 0 1 1f 1 2f 2 -nanf -nanf "},
    {"appending to text held once, twice, weakly or already interned (+= and s = s + x)",
     "local s = \"ab\" + 1, t = s\n"
     "s += \"c\"\n"
     "local u = \"x\" + 1\n"
     "u += \"y\"\n"
     "local v = \"p\" + 1\n"
     "v = v + \"q\"\n"
     "v += 7\n"
     "local w = \"p1q\" + 7\n"
     "local k = \"k\" + 1, tb = {}\n"
     "k += \"e\"\n"
     "tb[k] <- 5\n"
     "local z = \"z\" + 4\n"
     "z += z\n"
     "local h = \"h\" + 2\n"
     "tb.h <- h\n"
     "h += \"!\"\n"
     "local o = \"o\" + 3, r = o.weakref()\n"
     "o += \"k\"\n"
     "print(t + \" \" + s + \" \" + (u == \"x1y\") + \" \" + (v == w) + \" \" + tb[\"k\" + 1 + \"e\"] + \" \" + z + \" \" +\n"
     "      tb.h + h + \" \" + o + (r.ref() == null))",
     "ab1 ab1c true true 5 z4z4 h2h2! o3ktrue"},
    {"built-ins without a frame of their own",
     "function f(a) { return a.top() }\n"
     "seterrorhandler(function(e) { local s = \"\"\n"
     "  for (local l = 1; getstackinfos(l); l++) s += getstackinfos(l).func + \" \"\n"
     "  print(s + e + \"|\") })\n"
     "local a = [1, 2], e = null\n"
     "try { a.pop(); a.push(3); a.append(a.top() + a.len()); a.pop(); a.pop(); a.pop(); a.pop() } catch (x) { e = x }\n"
     "print(e + \" \" + a.len() + \" \" + \"abc\".len() + \" \" + {p = 1}.len() + \"|\")\n"
     "try { f.call(this, []) } catch (x) { print(x) }",
     "empty array 0 3 1|unknown f call main top() on a empty array|top() on a empty array"},
    {"indexing arrays, tables and instances",
     "local a = [10, 20, 30], s = \"\"\n"
     "s += a[1] + \" \" + a[1.5] + \" \"\n"
     "try { s += a[-1] } catch (e) { s += e + \" \" }\n"
     "try { s += a[3] } catch (e) { s += e + \" \" }\n"
     "local r = (a[2] = 7)\n"
     "s += r + a[2] + \" \"\n"
     "local d = {k = 1}, t = delegate d : {j = 2}\n"
     "s += t[\"j\"] + t[\"k\"] + \" \"\n"
     "try { s += t[\"m\"] } catch (e) { s += e + \" \" }\n"
     "t[\"j\"] = \"x\"\n"
     "try { t[\"k\"] = 5 } catch (e) { s += e + \" \" }\n"
     "try { t[\"q\"] = 5 } catch (e) { s += e + \" \" }\n"
     "s += t.j + d.k + \" \"\n"
     "class C { f = 1; function m() { return \"M\" } function _get(k) { return \"G\" + k } }\n"
     "local c = C()\n"
     "c[\"f\"] = 4\n"
     "s += c[\"f\"] + c[\"m\"]() + c[\"z\"] + \" \"\n"
     "try { c[\"m\"] = 1 } catch (e) { s += e + \" \" }\n"
     "local o = {}, w = {v = o.weakref()}\n"
     "s += (typeof w[\"v\"]) + \" \"\n"
     "local names = [\"a\", \"b\"], tb = {a = 1, b = 2}\n"
     "foreach (n in names) tb[n] = tb[n] * 10\n"
     "s += tb.a + tb.b\n"
     "print(s)",
     "20 20 the index '-1' does not exist the index '3' does not exist 14 3 the index 'm' does not exist the index 'q' "
     "does not exist x5 4MGz the index 'm' does not exist table 30"},
    {"names read again after their table changed (values, growth, removal, delegate, clear, new tables)",
     "function get() { return x + f() }\n"
     "local t = {x = 1, f = function() { return \"a\" }}, d = {x = \"D\", f = function() { return \"d\" }}, s = \"\"\n"
     "s += get.call(t) + \" \"\n"
     "t.x = 2\n"
     "s += get.call(t) + \" \"\n"
     "for (local i = 0; i < 20; i++) t[\"k\" + i] <- i\n"
     "s += get.call(t) + \" \"\n"
     "delete t.x\n"
     "delegate d : t\n"
     "s += get.call(t) + \" \"\n"
     "t.x <- 3\n"
     "t.f <- function() { return \"b\" }\n"
     "s += get.call(t) + \" \"\n"
     "t.clear()\n"
     "s += get.call(t) + \" \"\n"
     "for (local i = 0; i < 4; i++) s += get.call({x = i, f = function() { return \"n\" }})\n"
     "print(s)",
     "1a 2a 2a Da 3b Dd 0n1n2n3n"},
    {"class members read again through instances of other classes, tables and other keys",
     "class A { x = 1; function f() { return \"a\" } }\n"
     "class B { f = 5; x = 2; function g() { return \"g\" } }\n"
     "class C extends A { function f() { return \"c\" } y = 3 }\n"
     "function get(o) { return o.x }\n"
     "function call(o) { return o.f() }\n"
     "function add(o, k) { o[k] += 1; return o[k] }\n"
     "local s = \"\"\n"
     "local objs = [A(), B(), C(), A()]\n"
     "foreach (o in objs) s += get(o) + \" \"\n"
     "s += get({x = \"t\"}) + get(objs[0]) + \" \"\n"
     "s += call(objs[0]) + call(objs[2]) + call(objs[3]) + call({f = function() { return \"t\" }}) + \" \"\n"
     "try { call(objs[1]) } catch (e) { s += e + \" \" }\n"
     "foreach (p in [[0, \"x\"], [1, \"x\"], [1, \"f\"], [0, \"x\"], [2, \"y\"], [2, \"x\"]]) s += add(objs[p[0]], p[1]) + \",\"\n"
     "s += add({x = 7}, \"x\") + \" \"\n"
     "try { add(objs[0], \"f\") } catch (e) { s += e + \" \" }\n"
     "try { add(objs[0], \"q\") } catch (e) { s += e + \" \" }\n"
     "for (local i = 0; i < 3; i++) { local K = class { x = i * 10 }; s += get(K()) + \" \" }\n"
     "print(s)",
     "1 2 1 1 t1 acat attempt to call 'integer' 2,3,6,3,4,2,8 arith op + on between 'function' and 'integer' the "
     "index 'q' does not exist 0 10 20 "},
    {"appending to arrays, and the calls the built-in itself must answer",
     "local a = [], s = \"\"\n"
     "a.append(1); a.push(\"two\"); a.append(a); a.push(null)\n"
     "s += a.len() + \" \" + (a[2] == a) + \" \" + a[1] + \" \"\n"
     "local f = a.append\n"
     "try { f(5) } catch (e) { s += e + \" | \" }\n"
     "try { a.append() } catch (e) { s += e + \" | \" }\n"
     "try { a.append(1, 2) } catch (e) { s += e + \" | \" }\n"
     "local genv = {}, g = a.push.bindenv(genv)\n"
     "try { g(8) } catch (e) { s += e + \" | \" }\n"
     "s += a.len() + \" \"\n"
     "local r = a.append(9)\n"
     "s += (r == null) + \" \" + a.top() + \" \"\n"
     "local o = {}, w = o.weakref()\n"
     "a.append(o)\n"
     "o = null\n"
     "a.pop()\n"
     "s += (w.ref() == null)\n"
     "print(s)",
     "4 true two parameter 0 has an invalid type 'table' ; expected: 'array' | wrong number of parameters | wrong "
     "number of parameters | parameter 0 has an invalid type 'table' ; expected: 'array' | 4 true 9 true"},
    {"returns from plain calls: tail calls with variable arguments, inside try, through generators",
     "function va(...) { local s = 0; for (local i = 0; i < vargc; i++) s += vargv[i]; return s }\n"
     "function t(x) { return va(x, x, x) }\n"
     "function w(...) { local a = t(vargc); return a + vargc + (vargc > 0 ? vargv[0] : 0) }\n"
     "function g(n) { if (n == 0) return 0; try { return g(n - 1) + 1 } catch (e) { return -1 } }\n"
     "local s = \"\"\n"
     "s += t(2) + \" \" + w(5, 6) + \" \" + w() + \" \" + g(10) + \" \"\n"
     "function thrower(x) { if (x > 2) throw \"deep\" + x; return thrower(x + 1) }\n"
     "try { thrower(0) } catch (e) { s += e + \" \" }\n"
     "local gen = (function() { yield 1; yield t(3) })()\n"
     "s += resume gen; s += resume gen\n"
     "function keep(...) { return vargc }\n"
     "function tk(o) { return keep(o, o) }\n"
     "local o = {}, wr = o.weakref()\n"
     "s += \" \" + tk(1) + tk(o)\n"
     "o = null\n"
     "s += \" \" + (wr.ref() == null)\n"
     "print(s)",
     "6 13 0 10 deep3 19 22 true"},
    {"lengths of arrays, strings and tables, and the calls the built-in itself must answer",
     "local s = \"\", t = {a = 1, b = 2}, d = delegate {x = 1} : {y = 2}\n"
     "s += [1, 2, 3].len() + \" \" + \"abcd\".len() + \" \" + t.len() + \" \" + d.len() + \" \" + \"\".len() + \" \"\n"
     "local f = \"x\".len, g = [].len\n"
     "try { f() } catch (e) { s += e + \" | \" }\n"
     "try { g() } catch (e) { s += e + \" | \" }\n"
     "try { [].len(1) } catch (e) { s += e + \" | \" }\n"
     "local e = {}\n"
     "s += t.len.bindenv(e)() + \" \"\n"
     "local u = {len = function() { return \"own\" }}\n"
     "s += u.len() + \" \" + g.call([5, 6]) + \" \" + f.call(\"xyz\")\n"
     "print(s)",
     "3 4 2 1 0 parameter 0 has an invalid type 'table' ; expected: 'string' | parameter 0 has an invalid "
     "type 'table' ; expected: 'array' | wrong number of parameters | 0 own 2 3"},
    {"foreach over tables of plain and counted keys and values, one growing, one with a delegate",
     "local t = {}\n"
     "for (local i = 0; i < 6; i++) t[i * 5] <- i\n"
     "t[2] <- \"s\"\n"
     "t[3] <- 1.5\n"
     "t[11] <- [7]\n"
     "local s = \"\"\n"
     "foreach (k, v in t) s += k + \"=\" + (typeof v == \"array\" ? \"a\" : v) + \" \"\n"
     "local g = {}\n"
     "for (local i = 0; i < 3; i++) g[i] <- i\n"
     "foreach (k, v in g) if (g.len() < 12) g[k + 10] <- v\n"
     "local d = delegate {x = 1} : {}\n"
     "d[4] <- 4\n"
     "foreach (k, v in d) s += k + \":\" + v + \" \"\n"
     "print(s + g.len())",
     "0=0 2=s 3=1.5 20=4 5=1 25=5 10=2 11=a 15=3 4:4 12"},
    {"new slots in plain tables, through _newslot, and with a null key",
     "local t = {}\n"
     "t[1] <- 1\n"
     "t[1] <- 2\n"
     "local r = (t[7] <- 9)\n"
     "local u = delegate { _newslot = function(k, v) { ::print(\"slot \" + k + \"=\" + v + \" \") } } : {}\n"
     "u.x <- 5\n"
     "u[3] <- 6\n"
     "local e = null\n"
     "try { t[null] <- 1 } catch (x) { e = x }\n"
     "print(t[1] + \" \" + r + \" \" + t.len() + \" \" + (\"x\" in u) + \" \" + e)",
     "slot x=5 slot 3=6 2 9 2 false null cannot be used as index"},
    {"sort comparators that answer no number, are no function, take too few parameters, answer a bool or "
     "look at `this`",
     "local out = \"\"\n"
     "foreach (c in [function(a, b) { return \"x\" }, function(a, b) { return null }, 5,\n"
     "               function(a) { return 0 }, function(a, b) { return a > b },\n"
     "               function(a, b) { return this == ::getroottable() ? a - b : b - a }]) {\n"
     "  local a = [3, 1, 2]\n"
     "  try { a.sort(c); out += a[0] + \"\" + a[1] + a[2] + \" \" } catch (e) { out += e + \"|\" }\n"
     "}\n"
     "print(out)",
     "Invalid qsort, probably compare function defect|Invalid qsort, probably compare function defect|"
     "parameter 1 has an invalid type 'integer' ; expected: 'function|function'|wrong number of parameters|"
     "Invalid qsort, probably compare function defect|123 "},
    {"sort comparators that answer a number first and then none: the number they answered last stands",
     "local out = \"\"\n"
     "foreach (late in [null, true, \"s\"]) {\n"
     "  local n = [0], a = [2, 1]\n"
     "  a.sort(function(x, y) : (n, late) { if (n[0]++ == 0) return -1; return late })\n"
     "  out += a[0] + \" \" + a[1] + \", \"\n"
     "}\n"
     "local n = [0], b = [3, 1, 2, 5, 4]\n"
     "try { b.sort(function(x, y) : (n) { if (n[0]++ == 0) return -1; return x > y }) } catch (e) { out += e + \": \" }\n"
     "foreach (v in b) out += v + \" \"\n"
     "print(out)",
     "1 2, 1 2, 1 2, Invalid qsort, probably compare function defect: 4 1 2 5 3 "},
    {"sort comparators with a default parameter, variable arguments, a bound environment or a yield",
     "local out = \"\"\n"
     "local env = {dir = -1}, bound = (function(a, b) { return dir * (a - b) }).bindenv(env)\n"
     "foreach (c in [function(a, b, c = -1) { return c * (a - b) }, function(a, ...) { return vargv[0] - a },\n"
     "               bound, function(a, b) { yield a - b }]) {\n"
     "  local a = [3, 1, 2]\n"
     "  try { a.sort(c); out += a[0] + \"\" + a[1] + a[2] + \" \" } catch (e) { out += e + \"|\" }\n"
     "}\n"
     "print(out)",
     "321 321 321 Invalid qsort, probably compare function defect|"},
    {"sort comparators let go of what they were given, whether refused, failing, returning from a try or done",
     "local out = \"\"\n"
     "foreach (c in [function(x) { return 0 }, function(x, y) { throw \"no\" },\n"
     "               function(x, y) { try { return x.n - y.n } catch (e) { return 0 } },\n"
     "               function(x, y) { return x.n - y.n }]) {\n"
     "  local a = [{n = 2}, {n = 1}], w = [a[0].weakref(), a[1].weakref()]\n"
     "  try { a.sort(c); out += a[0].n } catch (e) { out += \"!\" }\n"
     "  a = null\n"
     "  out += (w[0] == null && w[1] == null) + \" \"\n"
     "}\n"
     "print(out)",
     "!true !true 1true 1true "},
    // A built-in's top lies below its caller's registers: the comparator's
    // arguments land on registers of locals whose block has ended, and a
    // generator's frame made by the comparator reaches further up.
    {"sort comparators let go of what the sorting function's dead registers held",
     "function scrub() { local a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0, i = 0, j = 0, k = 0, l = 0,\n"
     "  m = 0, n = 0, o = 0, p = 0, q = 0, r = 0, s = 0, t = 0; return a }\n"
     "function gen() { local a, b, c, d, e, f, g, h, i, j, k, l, m, n; yield 1 }\n"
     "local w = [], keep = {}\n"
     "{\n"
     "  local p1 = 0, p2 = 0, p3 = 0, o1 = {}, o2 = {}, o3 = {}\n"
     "  w = [o1.weakref(), o2.weakref(), o3.weakref()]\n"
     "}\n"
     "[3, 1, 2].sort(function(x, y) { return x - y })\n"
     "{\n"
     "  local q1 = 0, q2 = 0, q3 = 0, q4 = 0, q5 = 0, q6 = 0, q7 = 0, q8 = 0, q9 = 0, q10 = 0, q11 = 0, q12 = 0, o = {}\n"
     "  w.append(o.weakref())\n"
     "}\n"
     "[2, 1].sort(function(x, y) : (keep) { if (!(\"g\" in keep)) keep.g <- ::gen(); return x - y })\n"
     "class S { function cmp(x, y) { return x - y } }\n"
     "w.append(S.weakref());\n"
     "[2, 1].sort(S().cmp)\n"
     "delete ::S\n"
     "scrub()\n"
     "collectgarbage()\n"
     "local s = \"\"\n"
     "foreach (r in w) s += (r == null ? \"dead\" : \"alive\") + \" \"\n"
     "print(s + (\"g\" in keep))",
     "dead dead dead dead dead true"},
    {"a function called by name while the table that holds it changes, and through other `this` values",
     "function h() { return 1 }\n"
     "function c() { return h() }\n"
     "local s = \"\" + c()\n"
     "::h <- function() { return 2 }\n"
     "s += c()\n"
     "delete ::h\n"
     "::x <- 0\n"
     "::h <- function() { return 3 }\n"
     "s += c()\n"
     "local t = { h = function() { return 4 }, c = c }\n"
     "s += t.c()\n"
     "class K { function h() { return 5 } c = null }\n"
     "local k = K()\n"
     "k.c = c\n"
     "s += k.c()\n"
     "delete ::h\n"
     "try { c() } catch (e) { s += \" \" + e }\n"
     "print(s)",
     "12345 the index 'h' does not exist"},
    // A closure holds its bound environment weakly: it sees a null `this`
    // once nothing else holds the environment, and forms no cycle with a
    // table that holds it.
    {"bound environments of each kind, alive and gone",
     "function who() { return typeof this }\n"
     "local K = class {}\n"
     "local s = who.bindenv({})() + \" \"\n"
     "local t = {}, k = K(), bt = who.bindenv(t), bk = who.bindenv(k), bc = who.bindenv(K)\n"
     "s += bt() + \" \" + bk() + \" \" + bc() + \" \"\n"
     "t = null\n"
     "k = null\n"
     "s += bt() + \" \" + bk() + \" \" + bc() + \" \"\n"
     "local o = {}, w = o.weakref()\n"
     "o.f <- who.bindenv(o)\n"
     "o = null\n"
     "print(s + (w.ref() == null))",
     "null table instance class null null class true"},
    // `return g()` reuses the frame whose local, or whose closure's free
    // variable, holds the environment's only reference; the arguments
    // moving down may land on that local too.
    {"bound environments held only by the frame that tail calls",
     "class K { v = 7 }\n"
     "function table() { local t = {v = 5}; local g = (function() { return this.v }).bindenv(t); return g() }\n"
     "function instance() { local t = K(); local g = (function() { return this.v }).bindenv(t); return g() }\n"
     "function args() { local t = {v = 9}; local g = (function(a, b) { return this.v + a + b }).bindenv(t);\n"
     "  return g(1, 2) }\n"
     "function maker() { local t = {v = 3}; return function() : (t) { return (function() { return this.v }).bindenv(t)() } }\n"
     "function free() { return maker()() }\n"
     "print(table() + \" \" + instance() + \" \" + args() + \" \" + free())",
     "5 7 12 3"},
    {"negation of integers, floats, an instance with _unm and text",
     "class U { function _unm() { return \"u\" } }\n"
     "local m = -2147483647 - 1, f = 2.5, i = 7, z = 0.0, u = U()\n"
     "local e = null\n"
     "try { local s = \"s\"; print(-s) } catch (x) { e = x }\n"
     "print((-m) + \" \" + (-f) + \" \" + (-i) + \" \" + (-(-i)) + \" \" + (1 / -z) + \" \" + (-u) + \" \" + e)",
     "-2147483648 -2.5 -7 7 -inf u attempt to negate a string"},
};

TEST_F(SquirrelApi, IntegerShortPathsLeaveOtherValuesToTheFullOperation) {
    // The wrapping cases can be checked by hand: 65536 * 65536 is 2^32 and leaves 0, and 65536 *
    // 32769 is 2147549184, which less 2^32 is -2147418112. Comparison goes by the wrapped
    // difference as well: -2147483648 - 1 wraps to 2147483647, so -2147483648 < 1 is false. A new
    // short path needs a case here for values it takes and for values it must pass on.
    for (const LoopCase& c : kShortPathCases) ExpectFromSourceAndStream(c.name, c.script, c.expected);
}

}  // namespace
