// The standard libraries as scripts see them: the library conformance cases
// (source and precompiled), plus error paths, files and the C interface.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "support/TestEnvironment.h"
#include "sqstdaux.h"
#include "sqstdblob.h"
#include "sqstdio.h"
#include "sqstdmath.h"
#include "sqstdstring.h"
#include "sqstdsystem.h"
#include "squirrel.h"

namespace {

// Runs Squirrel scripts in short-lived VMs and compares what they print with recorded or inline
// text, then calls the standard libraries' C functions directly. Each ScriptVm stores the address
// of its own string as the VM's foreign pointer; the print function here looks that string up and
// appends to it, so script output and error reports land in one place in the order they were
// printed. The script tables go through RunSource and the conformance files through RunFile, and
// both finish in CallTop. A VM whose foreign pointer is null prints nowhere.
void CapturePrint(HSQUIRRELVM v, const SQChar* format, ...) {
    auto* out = static_cast<std::string*>(sq_getforeignptr(v));
    if (!out) return;
    char small[512];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the full length the text needs, without the terminator, even when it had
    // to cut the text short. That number decides below whether the small buffer was enough.
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return;
    // Strictly less, because the terminator needs a byte too: 511 characters fit in the 512-byte
    // buffer, while 512 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) {
        out->append(small, static_cast<size_t>(n));
        return;
    }
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again, so no zero byte ends up in the captured output.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again before the arguments
    // can be read a second time.
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    out->append(big);
}

// A VM with every standard library in its root table and the error handlers
// installed; everything printed lands in output().
class ScriptVm {
public:
    // Both members exist before this body runs, so the address of output_ is valid when the VM
    // receives it. The foreign pointer is set before anything that could print.
    ScriptVm() {
        v_ = sq_open(1024);
        sq_setforeignptr(v_, &output_);
        sq_setprintfunc(v_, CapturePrint);
        sqstd_seterrorhandlers(v_);
        // The register functions add their names to the table on top of the stack and leave the
        // stack as they found it. One push therefore serves all five, and one pop at the end
        // clears it.
        sq_pushroottable(v_);
        sqstd_register_bloblib(v_);
        sqstd_register_iolib(v_);
        sqstd_register_systemlib(v_);
        sqstd_register_mathlib(v_);
        sqstd_register_stringlib(v_);
        sq_pop(v_, 1);
    }
    // The body of a destructor runs before the members are destroyed, so output_ still exists if
    // closing the VM prints something.
    ~ScriptVm() { sq_close(v_); }
    // The VM keeps the address of this object's output_, and the destructor closes the VM. A copy
    // would share the handle, close it twice and print into the first object's string.
    ScriptVm(const ScriptVm&) = delete;
    ScriptVm& operator=(const ScriptVm&) = delete;

    HSQUIRRELVM vm() const { return v_; }
    std::string& output() { return output_; }

    // Runs the closure on top of the stack with the root table as `this`.
    bool CallTop() {
        // The root table is the single argument counted by the 1 in sq_call. SQFalse asks for no
        // return value, and SQTrue lets an uncaught error reach the VM's error handler, which is
        // how its report gets into output(). sq_call takes the argument off but leaves the
        // closure, which the pop removes.
        sq_pushroottable(v_);
        bool ok = SQ_SUCCEEDED(sq_call(v_, 1, SQFalse, SQTrue));
        sq_pop(v_, 1);
        return ok;
    }

    // Compiles and runs in one go and returns false if either step fails. The name is what error
    // reports show as the source, so tests that check a call stack pass their own. Globals stay in
    // the root table, so a later call on the same object sees what an earlier one defined.
    bool RunSource(const std::string& source, const char* name = "test") {
        SQInteger top = sq_gettop(v_);
        // A successful compile leaves the closure on top, as CallTop expects. A failed one leaves
        // none, and && then skips the call.
        bool ok = SQ_SUCCEEDED(sq_compilebuffer(v_, source.data(), static_cast<SQInteger>(source.size()), name,
                                                SQTrue)) &&
                  CallTop();
        // Puts the stack back to its old height whichever step failed, so one ScriptVm can run
        // several scripts in a row.
        sq_settop(v_, top);
        return ok;
    }

    // Like RunSource but from disk. sqstd_loadfile tells source text from a precompiled closure
    // stream by the file's contents, so the same call serves both extensions.
    bool RunFile(const std::string& path) {
        SQInteger top = sq_gettop(v_);
        bool ok = SQ_SUCCEEDED(sqstd_loadfile(v_, path.c_str(), SQTrue)) && CallTop();
        sq_settop(v_, top);
        return ok;
    }

private:
    HSQUIRRELVM v_ = nullptr;
    std::string output_;
};

// Binary mode keeps the bytes as given, with no line-end translation, and the string's own length
// is used, so zero bytes are written too. The stream closes on return, so the file is complete
// when the caller opens it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// ---------------------------------------------------------------------------
// Library conformance cases: NAME.nut and NAME.cnut must print NAME.out.

class LibraryConformance : public testing::TestWithParam<const char*> {};

TEST_P(LibraryConformance, SourceAndClosureStreamPrintTheRecordedOutput) {
    const std::string base = ZeltaTest::ScriptConformanceDir() + "/" + GetParam();
    const std::string expected = ZeltaTest::ReadWholeFile(base + ".out");
    // An empty expectation would be met by a script that prints nothing, so the test stops here
    // instead of comparing against it.
    ASSERT_FALSE(expected.empty()) << base;
    // Each form gets a fresh VM, so globals and output of the source run cannot leak into the
    // precompiled run. Both are held to the same recording.
    for (const char* ext : {".nut", ".cnut"}) {
        SCOPED_TRACE(ext);
        ScriptVm vm;
        EXPECT_TRUE(vm.RunFile(base + ext)) << vm.output();
        EXPECT_EQ(vm.output(), expected);
    }
}

// A name stands for three files in the conformance directory: "std_math" needs std_math.nut,
// std_math.cnut and std_math.out.
INSTANTIATE_TEST_SUITE_P(Stdlib, LibraryConformance,
                         testing::Values("std_blob_misc", "std_blob_stream", "std_format", "std_math",
                                         "std_regexp_capture", "std_regexp_match", "std_strip_split",
                                         "std_system", "base_functions", "typeof_all", "float_precision"));

// ---------------------------------------------------------------------------
// Error paths and safety limits, as scripts see them.

struct ScriptCase {
    // Labels a failure in the trace. ErrorHandlerSeesOnlyTheErrorsItShould also reads its
    // beginning to decide whether the script should fail.
    const char* name;
    const char* script;
    // The whole output, compared exactly, including any report the error handler printed.
    const char* expected;
};

// Runs each case in a VM of its own and compares what it printed.
template <size_t N>
void ExpectPrinted(const ScriptCase (&cases)[N]) {
    // A script has to catch the errors it provokes: one that escapes makes RunSource false and
    // adds a call stack report to the compared output.
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptVm vm;
        EXPECT_TRUE(vm.RunSource(c.script)) << vm.output();
        EXPECT_EQ(vm.output(), c.expected);
    }
}

TEST(StdlibScripts, ErrorsAndLimits) {
    // Some expectations need working out. A 1000-step loop writing 4-byte integers gives length
    // 4000. Writing 0x41424344 stores its low byte first, which reads "DCBA", and writing the blob
    // into itself doubles that. For c, resize(16) leaves the length at 4, so four bytes written at
    // offset 2 give "ABABCD", length 6. A float of 1.0e20 becomes -2147483648, which has no
    // positive counterpart in 32 bits, so abs returns it as it is; as seconds from 1970 that
    // number falls in 1901.
    const ScriptCase cases[] = {
        {"resize negative", "local b = blob(4)\ntry { b.resize(-5) } catch (e) { print(e) }\nprint(\" \" + b.len())",
         "cannot resize blob to a negative size 4"},
        {"readblob size", "local b = blob(4)\ntry { b.readblob(-1) } catch (e) { print(e) }", "invalid size"},
        {"readblob of nothing", "try { blob(3).readblob(0) } catch (e) { print(e) }", "no data left to read"},
        {"foreach over an empty blob", "try { foreach (x in blob()) print(x) } catch (e) { print(e) }",
         "_nexti returned an invalid idx"},
        {"readn empty", "try { blob().readn('b') } catch (e) { print(e) }", "io error"},
        {"clone is a copy",
         "local a = blob(2)\na[0] = 7\nlocal c = clone a\nc[0] = 9\nprint(a[0] + \" \" + c[0] + \" \" + typeof c)",
         "7 9 blob"},
        {"blob grows on write", "local b = blob()\nfor (local i = 0; i < 1000; i++) b.writen(i, 'i')\nprint(b.len())",
         "4000"},
        // What is written is the blob as it was: growing does not lose it,
        // and a copy over itself does not smear it.
        {"blob written into itself",
         "local text = function(b) { local s = \"\"; foreach (c in b) s += c.tochar(); return s }\n"
         "local b = blob(0)\nb.writen(0x41424344, 'i')\nb.writeblob(b)\n"
         "local c = blob(0)\nc.writen(0x44434241, 'i')\nc.resize(16)\nc.seek(2)\nc.writeblob(c)\n"
         "print(text(b) + \" \" + text(c) + \" \" + c.len())",
         "DCBADCBA ABABCD 6"},
        {"blob readblob caps at the end", "local b = blob(3)\nprint(b.readblob(1000).len())", "3"},
        {"stream class", "print(typeof stream + \" \" + (blob(1) instanceof stream))", "class true"},
        {"regexp start", "try { regexp(\"a\").search(\"abc\", 4) } catch (e) { print(e) }",
         "invalid starting position"},
        {"regexp negative start", "try { regexp(\"a\").capture(\"abc\", -1) } catch (e) { print(e) }",
         "invalid starting position"},
        {"regexp too complex",
         "local p = \"\"\nfor (local i = 0; i < 3000; i++) p += \"a+\"\nlocal t = \"\"\n"
         "for (local i = 0; i < 4000; i++) t += \"a\"\n"
         "try { regexp(p + \"b\").search(t) } catch (e) { print(e) }",
         "regexp too complex for the text"},
        {"regexp finds nothing in a long text",
         "local s = \"\"\nfor (local i = 0; i < 7000; i++) s += \"a\"\nprint(regexp(\"a*c\").search(s) == null)",
         "true"},
        {"regexp typeof", "print(typeof regexp(\"x\"))", "regexp"},
        {"format too few", "try { format(\"%s %s\", \"a\") } catch (e) { print(e) }",
         "not enough paramters for the given format string"},
        {"split keeps order", "local s = \"\"\nforeach (p in split(\"c,b,,a\", \",\")) s += p\nprint(s)", "cba"},
        {"math constants", "print((RAND_MAX > 0) + \" \" + typeof rand() + \" \" + typeof PI)", "true integer float"},
        {"abs of float", "print(abs(-2.5) + \" \" + fabs(-2))", "2 2"},
        {"out-of-range float saturates", "print(abs(1.0e20) + \" \" + date(-1.0e20, 'u').year)", "-2147483648 1901"},
        {"format of an out-of-range float", "print(format(\"%d %d\", 2.9, 1.0e20))", "2 -2147483648"},
        {"date local fields", "local d = date()\nprint((d.year >= 1970) + \" \" + (d.month < 12))", "true true"},
        {"no file close", "try { stdout.close() } catch (e) { print(e) }", "the index 'close' does not exist"},
        {"file bad mode", "try { file(\"x.txt\", \"q\") } catch (e) { print(e) }", "invalid file mode"},
        {"file missing", "try { file(\"/nonexistent/dir/x.txt\", \"r\") } catch (e) { print(e) }",
         "cannot open file"},
        {"loadfile missing", "try { loadfile(\"/nonexistent/x.nut\") } catch (e) { print(e) }",
         "cannot open the file"},
        {"typeof file", "print(typeof stdout)", "file"},
    };
    ExpectPrinted(cases);
}

// A string is read whole, zero bytes and all, by `find` and a regexp as by
// every other string function, from any start; only past the subject's
// terminating zero is there nothing to read.
TEST(StdlibScripts, StringsAreSearchedWholeAndNotPastTheirEnd) {
    // The \x escape takes up to four hex digits. With all four written out, the b that follows is
    // not swallowed, and the subject is four characters: a, a zero byte, b, c. So "c" is found at
    // index 3, and a match of "b" runs from 2 to 3, the end being exclusive. A start offset counts
    // from the beginning of the string and so do the results: searching from 2 still reports 3.
    const ScriptCase cases[] = {
        {"find from the start", "print(\"a\\x0000bc\".find(\"c\"))", "3"},
        {"find from past the zero", "print(\"a\\x0000bc\".find(\"c\", 2))", "3"},
        {"find of a zero byte", "print(\"a\\x0000bc\".find(\"\\x0000b\"))", "1"},
        {"regexp search from the start", "local r = regexp(\"b\").search(\"a\\x0000bc\")\nprint(r.begin + \"-\" + r.end)",
         "2-3"},
        {"regexp search from past the zero",
         "local r = regexp(\"c\").search(\"a\\x0000bc\", 2)\nprint(r.begin + \"-\" + r.end)", "3-4"},
        {"regexp match of the whole", "print(regexp(\"a.bc\").match(\"a\\x0000bc\"))", "true"},
        // `.` takes the terminating zero; the class after it has nothing left.
        {"a class after . at the end", "print(regexp(\"a.[^,]\").search(\"a\") == null)", "true"},
    };
    ExpectPrinted(cases);
}

// Which errors reach the runtime error handler: only those nobody catches,
// except that an explicit call of a closure (call, acall) and a thread
// resumed by wakeup report to their handler before the caller's catch runs.
TEST(StdlibScripts, ErrorHandlerSeesOnlyTheErrorsItShould) {
    // Replaces the standard error handler, so its usual report does not appear in these outputs.
    // The log is named ::handled to reach the root table whatever `this` the handler is called
    // with. The prelude is joined to the front of each script and runs as part of it.
    const char* prelude =
        "handled <- \"\"\n"
        "seterrorhandler(function(e) { ::handled += \"H:\" + e + \" \" })\n"
        "function fails() { throw \"boom\" }\n";
    // Text before the bar is what the script printed, text after it is what the handler logged.
    // "boom|" means the catch got the error and the handler never saw it, "boom|H:boom " means
    // both did, and "|H:boom " means nobody caught it. Several metamethod cases show another
    // message than "boom", because the operator reports its own failure in place of the one thrown
    // inside.
    const ScriptCase cases[] = {
        {"caught in a constructor", "class A { constructor() { throw \"boom\" } }\ntry { A() } catch (e) { print(e) }",
         "boom|"},
        {"caught in _call", "class A { function _call(t) { fails() } }\ntry { A()() } catch (e) { print(e) }",
         "attempt to call 'instance'|"},
        {"caught in _get", "class A { function _get(k) { fails() } }\ntry { A().x } catch (e) { print(e) }",
         "the index 'x' does not exist|"},
        {"caught in _add", "class A { function _add(o) { fails() } }\ntry { A() + 1 } catch (e) { print(e) }",
         "arith op + on between 'instance' and 'integer'|"},
        {"caught in _tostring",
         "class A { function _tostring() { fails() } }\ntry { print(typeof (\"\" + A())) } catch (e) { print(e) }",
         "string|"},
        {"caught in a sort comparator", "try { [2, 1].sort(function(a, b) { fails() }) } catch (e) { print(e) }",
         "boom|"},
        {"caught from a resumed generator", "function g() { yield 1; fails() }\nlocal x = g()\nresume x\n"
         "try { resume x } catch (e) { print(e) }",
         "boom|"},
        {"caught on a thread's first call", "try { newthread(fails).call() } catch (e) { print(e) }", "boom|"},
        // A first call that cannot start has no frame to report from.
        {"caught when a thread cannot start", "try { newthread(function(a, b) {}).call(1) } catch (e) { print(e) }",
         "wrong number of parameters|H:wrong number of parameters "},
        {"caught when a generator thread cannot start",
         "function g(a) { yield a }\ntry { newthread(g).call() } catch (e) { print(e) }",
         "wrong number of parameters|H:wrong number of parameters "},
        {"caught from compilestring code", "try { compilestring(\"throw 7\")() } catch (e) { print(e) }", "7|"},
        {"caught after a thread's wakeup",
         "local t = newthread(function() { suspend(1); fails() })\nt.call()\ntry { t.wakeup() } catch (e) { print(e) }",
         "boom|H:boom "},
        {"caught through acall", "try { fails.acall([this]) } catch (e) { print(e) }", "boom|H:boom "},
        {"caught through call", "try { fails.call(this) } catch (e) { print(e) }", "boom|H:boom "},
        {"uncaught in a constructor", "class A { constructor() { fails() } }\nA()", "|H:boom "},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptVm vm;
        // The case name selects the expected result: the eight letters of "uncaught" must come
        // first, so a new case whose error escapes has to be named that way.
        bool uncaught = std::strncmp(c.name, "uncaught", 8) == 0;
        // An error that escapes the script makes RunSource return false; a caught one leaves it
        // true. The VM stays usable either way, and the next script reads the log from it.
        EXPECT_EQ(vm.RunSource(std::string(prelude) + c.script), !uncaught) << vm.output();
        // The handler of a thread prints through that thread, so it logs to
        // a global that is printed afterwards.
        ASSERT_TRUE(vm.RunSource("print(\"|\" + handled)"));
        EXPECT_EQ(vm.output(), c.expected);
    }
}

// Behaviour existing scripts rely on, where the obvious reading differs.
TEST(StdlibScripts, OperatorsAndLibraryEdgeCases) {
    // Worked through: `a.S += 1` yields 2 but A.S still prints 1, while a.n goes 1.5, 2.5, 5 and
    // b.n keeps 1.5. d has no k of its own, so the store reaches the delegate and both reads give
    // 11. `++5` gives 6, and `--a` then makes a and b both 5. In "ab\x00cd" the escape takes all
    // four digits as one character, so there is no "cd" to find. 16777217 is one more than a
    // 32-bit float can hold exactly and becomes 16777216 before sin sees it.
    const ScriptCase cases[] = {
        {"_call with too few arguments",
         "class A { function _call(t, a, b) { return 1 } }\ntry { A()(1) } catch (e) { print(e) }",
         "attempt to call 'instance'"},
        {"_cmp returning a non-integer", "class K { function _cmp(o) { return \"x\" } }\n"
         "try { print(K() < K()) } catch (e) { print(e) }",
         "comparsion between 'instance' and 'instance'"},
        {"class member assignment", "class F { static S = 1; N = 2 }\n"
         "foreach (k in [\"S\", \"N\"]) try { F[k] = 5 } catch (e) { print(e + \"; \") }\n"
         "F.S <- 7\nprint(F.S)",
         "the index 'S' does not exist; the index 'N' does not exist; 7"},
        {"blob float index", "local b = blob(4)\nb[2.9] = 65\nprint(b[2] + \" \" + b[2.2])", "65 65"},
        {"find stops at a NUL", "print((\"ab\\x00cd\".find(\"cd\") == null) + \" \" + \"abcd\".find(\"cd\"))",
         "true 2"},
        {"sort comparator returning a string",
         "try { [3, 1, 2].sort(function(a, b) { return \"x\" }) } catch (e) { print(e) }",
         "Invalid qsort, probably compare function defect"},
        {"delegate of an array", "try { delegate {} : [] } catch (e) { print(e) }", "delegating a 'array'"},
        {"rstrip of white space only",
         "print(\"[\" + rstrip(\"  \\t\") + \"][\" + rstrip(\"\") + \"][\" + rstrip(\"a \") + \"][\"\n"
         "  + strip(\"  \") + \"]\")",
         "[ ][][a][]"},
        // A static member takes no store: the step goes on with its value.
        {"compound assignment writes only fields and own slots",
         "class A { static S = 1; n = 1.5 }\nlocal a = A(), b = A()\n"
         "print((a.S += 1) + \"; \")\na.n += 1\na.n *= 2\n"
         "local d = delegate {k = 10} : {}\nd.k += 1\n"
         "print(A.S + \" \" + a.n + \" \" + b.n + \" \" + d.k + \" \" + d.parent.k)",
         "2; 1 5 1.5 11 11"},
        {"prefix increment of a literal", "local a = ++5\nlocal b = --a\nprint(a + \" \" + b)", "5 5"},
        {"blob size only as the one argument",
         "print(blob(16, 0).len() + \" \" + blob(-1, true).len() + \" \" + blob(3).len())", "0 0 3"},
        {"eos is null before the end", "local b = blob(2)\nprint(typeof b.eos() + \" \")\nb.seek(2)\nprint(b.eos())",
         "null 1"},
        {"empty slices before the start",
         "print([1, 2].slice(-5, -5).len() + \" [\" + \"ab\".slice(-5, -5) + \"] \")\n"
         "try { \"ab\".slice(-5, -4) } catch (e) { print(e) }",
         "0 [] slice out of range"},
        {"calling a suspended thread raises null",
         "local t = newthread(function() { suspend(1) })\nt.call()\ntry { t.call() } catch (e) { print(typeof e) }",
         "null"},
        {"math rounds an integer to a float first", "print(tan(305419896) + \" \" + sin(16777217))",
         "-0.394097 -0.779564"},
    };
    ExpectPrinted(cases);
}

TEST(StdlibScripts, FileStreamRoundTrip) {
    const std::string dir = ZeltaTest::MakeTempDir("sqstd-file");
    const std::string path = dir + "/data.bin";
    ScriptVm vm;
    // The path is pasted into a quoted script literal, where a backslash would start an escape.
    // Setting f to null drops the last reference and closes the file, so the bytes are on disk
    // before g opens it.
    const std::string script =
        "local f = file(\"" + path + "\", \"wb\")\n"
        "f.writen(0x01020304, 'i')\nf.writen(2.5, 'f')\nf.writen(65, 'b')\n"
        "print(f.len() + \" \" + f.tell() + \" \" + f.flush())\n"
        "f = null\n"
        "local g = file(\"" + path + "\", \"rb\")\n"
        "print(\" \" + g.readn('i') + \" \" + g.readn('f') + \" \" + g.readn('b') + \" \" + g.len())\n"
        "local rest = g.readblob(10) \n";
    EXPECT_FALSE(vm.RunSource(script));  // reading past the end raises
    // Four bytes for 'i', four for 'f' and one for 'b' make both the length and the position 9,
    // and flush returns 1. 16909060 is 0x01020304 read back as a decimal number.
    EXPECT_NE(vm.output().find("9 9 1 16909060 2.5 65 9"), std::string::npos) << vm.output();
    // The script does not catch this one, so the standard handler reports it into the same output,
    // after the values printed earlier.
    EXPECT_NE(vm.output().find("AN ERROR HAS OCCURED [no data left to read]"), std::string::npos) << vm.output();
    // The integer is stored low byte first, 2.5 is the float 0x40200000 in the same order, and
    // 0x41 is 65. The length 9 is spelled out because the literal holds zero bytes, at which a
    // plain C string would end.
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), std::string("\x04\x03\x02\x01\x00\x00\x20\x40\x41", 9));
}

// Text files with and without byte-order marks, and closure streams written
// by writeclosuretofile, all load.
TEST(StdlibScripts, LoadfileAcceptsEveryScriptEncoding) {
    const std::string dir = ZeltaTest::MakeTempDir("sqstd-load");
    const std::string body = "return \"loaded \" + 7";
    // Widens the text to two bytes per character behind a byte-order mark. The body is plain
    // ASCII, so the other byte is zero: 'r' becomes 72 00 in little-endian order and 00 72 in
    // big-endian.
    auto ucs2 = [&](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : body) {
            if (bigEndian) out.push_back('\0');
            out.push_back(c);
            if (!bigEndian) out.push_back('\0');
        }
        return out;
    };
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"plain.nut", body},
        {"utf8bom.nut", "\xEF\xBB\xBF" + body},
        {"ucs2le.nut", ucs2(false)},
        {"ucs2be.nut", ucs2(true)},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        WriteBytes(path, f.bytes);
        ScriptVm vm;
        // dofile returns the value of the script's own return statement. Printing it shows that
        // the file was decoded and run, not just opened.
        EXPECT_TRUE(vm.RunSource("print(dofile(\"" + path + "\"))")) << vm.output();
        EXPECT_EQ(vm.output(), "loaded 7");
    }
    const std::string compiled = dir + "/compiled.cnut";
    ScriptVm vm;
    // Uses the plain.nut written by the loop above, so this part has to come after it. The closure
    // goes to disk as a stream and is loaded back and called.
    EXPECT_TRUE(vm.RunSource("writeclosuretofile(\"" + compiled + "\", loadfile(\"" + dir + "/plain.nut\"))\n"
                             "print(loadfile(\"" + compiled + "\")())"))
        << vm.output();
    EXPECT_EQ(vm.output(), "loaded 7");
    // These two bytes mark a closure stream, so the file holds compiled code and not a copy of the
    // source text.
    EXPECT_EQ(ZeltaTest::ReadWholeFile(compiled).substr(0, 2), "\xFA\xFA");
}

TEST(StdlibScripts, ErrorHandlerPrintsCallStackAndLocals) {
    ScriptVm vm;
    EXPECT_FALSE(vm.RunSource("function f(a) {\n  local s = \"text\"\n  throw \"boom\"\n}\nf(3)\n", "stack.nut"));
    const std::string& out = vm.output();
    // rfind with position 0 can match only at the very start, so this checks a prefix. The throw
    // stands on the script's third line and the call f(3) on its fifth, and the innermost frame is
    // listed first.
    EXPECT_EQ(out.rfind("\nAN ERROR HAS OCCURED [boom]\n\nCALLSTACK\n*FUNCTION [f()] stack.nut line [3]\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("*FUNCTION [main()] stack.nut line [5]\n\nLOCALS\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[s] \"text\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[a] 3\n"), std::string::npos) << out;

    // The constructor that failed is listed, and a closure's free variables
    // come first among its locals.
    ScriptVm constructor;
    EXPECT_FALSE(constructor.RunSource("class A {\n  constructor(p) { local q = p + 1; throw \"boom\" }\n}\n"
                                       "local o = 5\nlocal run = function(x) : (o) { local a = 1; A(x) }\nrun(1)\n",
                                       "ctor.nut"));
    // The whole report is compared, so the order counts: innermost frame first, and within a frame
    // the latest local first with `this` last. The constructor gets p = 1, so q is 2. The function
    // held in run was never given a name and shows as unknown, and its free variable o precedes a
    // and x. Tables, instances and closures show only their type.
    EXPECT_EQ(constructor.output(),
              "\nAN ERROR HAS OCCURED [boom]\n\nCALLSTACK\n*FUNCTION [constructor()] ctor.nut line [2]\n"
              "*FUNCTION [unknown()] ctor.nut line [5]\n*FUNCTION [main()] ctor.nut line [6]\n\nLOCALS\n"
              "[q] 2\n[p] 1\n[this] INSTANCE\n[o] 5\n[a] 1\n[x] 1\n[this] TABLE\n[run] CLOSURE\n[o] 5\n[this] TABLE\n");

    ScriptVm generator;
    EXPECT_FALSE(generator.RunSource("function g() { yield 1 }\nlocal x = g()\nthrow 1\n"));
    // A generator is listed by its type alone, like the other values that have no short printed
    // form.
    EXPECT_NE(generator.output().find("[x] GENERATOR\n"), std::string::npos) << generator.output();
    // An error that is not a string is reported as unknown.
    EXPECT_EQ(generator.output().rfind("\nAN ERROR HAS OCCURED [unknown]\n\nCALLSTACK\n", 0), 0u)
        << generator.output();

    // A thread that cannot start reports from a VM with no frames, then its
    // caller raises.
    ScriptVm thread;
    HSQUIRRELVM v = thread.vm();
    ASSERT_TRUE(thread.RunSource("function start(a, b) {}"));
    // The thread is built through the C interface because its foreign pointer must be set by hand.
    // The stack of v holds the root table, the key "t" and then the new thread, which is the order
    // sq_newslot needs at index -3; it takes the key and the value off again.
    sq_pushroottable(v);
    sq_pushstring(v, "t", -1);
    HSQUIRRELVM th = sq_newthread(v, 1024);
    // The report is printed through the thread's own VM, and CapturePrint finds its string by the
    // foreign pointer of the VM it is given.
    sq_setforeignptr(th, &thread.output());
    sq_pushroottable(th);
    // sq_get replaces the name with the function. Removing the root table beneath it leaves the
    // function alone on the thread's stack, ready to be started by t.call.
    sq_pushstring(th, "start", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_get(th, -2)));
    sq_remove(th, -2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newslot(v, -3, SQFalse)));
    sq_pop(v, 1);
    // start needs two arguments and gets one, so the thread fails before it has a frame. That
    // explains the empty call stack and locals in the report, followed directly by the text the
    // catch prints.
    EXPECT_TRUE(thread.RunSource("try { t.call(1) } catch (e) { print(e) }"));
    EXPECT_EQ(thread.output(),
              "\nAN ERROR HAS OCCURED [wrong number of parameters]\n\nCALLSTACK\n\nLOCALS\nwrong number of parameters");

    ScriptVm compile;
    EXPECT_FALSE(compile.RunSource("local x = ;", "bad.nut"));
    // Only the beginning is fixed: the source name and line are checked, while the column is left
    // open.
    EXPECT_EQ(compile.output().rfind("bad.nut line = (1) column = (", 0), 0u) << compile.output();
}

// ---------------------------------------------------------------------------
// The C interface.

TEST(StdlibApi, RegistrationKeepsTheStackAndNeedsATable) {
    using Register = SQRESULT (*)(HSQUIRRELVM);
    const Register libs[] = {sqstd_register_bloblib, sqstd_register_iolib, sqstd_register_systemlib,
                             sqstd_register_mathlib, sqstd_register_stringlib};
    // A bare VM, not a ScriptVm, because the libraries must not be registered yet and the stack
    // height is counted from zero.
    HSQUIRRELVM v = sq_open(1024);
    sq_pushroottable(v);
    for (Register reg : libs) {
        EXPECT_TRUE(SQ_SUCCEEDED(reg(v)));
        EXPECT_EQ(sq_gettop(v), 1);
    }
    // With an integer on top there is no table to register into. Each library has to refuse and
    // still leave both entries, the root table and the integer, where they were.
    sq_pushinteger(v, 1);
    for (Register reg : libs) {
        EXPECT_TRUE(SQ_FAILED(reg(v)));
        EXPECT_EQ(sq_gettop(v), 2);
    }
    sq_close(v);
}

TEST(StdlibApi, BlobAndFormat) {
    ScriptVm vm;
    HSQUIRRELVM v = vm.vm();
    SQInteger top = sq_gettop(v);
    // The new blob is left on top of the stack, and the returned pointer is its own storage.
    // sqstd_getblob below has to hand back the same address, not a copy.
    auto* data = static_cast<unsigned char*>(sqstd_createblob(v, 3));
    ASSERT_NE(data, nullptr);
    data[0] = 0xAB;
    EXPECT_EQ(sqstd_getblobsize(v, -1), 3);
    SQUserPointer again = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_getblob(v, -1, &again)));
    EXPECT_EQ(again, data);
    // An integer now covers the blob, so index -1 no longer names one: the size query answers -1
    // and the pointer query fails.
    sq_pushinteger(v, 5);
    EXPECT_EQ(sqstd_getblobsize(v, -1), -1);
    EXPECT_TRUE(SQ_FAILED(sqstd_getblob(v, -1, &again)));
    sq_settop(v, top);

    sq_pushstring(v, "%s=%04d", -1);
    sq_pushstring(v, "n", -1);
    sq_pushinteger(v, 42);
    SQChar* out = nullptr;
    SQInteger len = 0;
    // The index is that of the format string, counted from the bottom, and its arguments are the
    // entries above it. "%s=%04d" with "n" and 42 gives "n=0042".
    ASSERT_TRUE(SQ_SUCCEEDED(sqstd_format(v, top + 1, &len, &out)));
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), "n=0042");
    sq_settop(v, top);
}

TEST(StdlibApi, RegexFunctions) {
    const SQChar* error = nullptr;
    // A pattern that does not compile returns null and sets the error text, so there is nothing to
    // free here.
    EXPECT_EQ(sqstd_rex_compile("(ab", &error), nullptr);
    EXPECT_STREQ(error, "expected paren");
    SQRex* rex = sqstd_rex_compile("(\\d+)x", &error);
    ASSERT_NE(rex, nullptr);
    const char* text = "ab12x";
    const SQChar *b = nullptr, *e = nullptr;
    // The search may start anywhere: in "ab12x" the match "12x" begins at 2 and ends at 5, one
    // past its last character.
    ASSERT_TRUE(sqstd_rex_search(rex, text, &b, &e));
    EXPECT_EQ(b - text, 2);
    EXPECT_EQ(e - text, 5);
    // Entry 0 is the whole match and entry 1 the bracketed group, so the count is 2 and index 2 is
    // out of range. The entries describe the latest search, so they are read before the matches
    // below.
    EXPECT_EQ(sqstd_rex_getsubexpcount(rex), 2);
    SQRexMatch m;
    ASSERT_TRUE(sqstd_rex_getsubexp(rex, 1, &m));
    EXPECT_EQ(std::string(m.begin, static_cast<size_t>(m.len)), "12");
    EXPECT_FALSE(sqstd_rex_getsubexp(rex, 2, &m));
    // match wants the whole text to fit the pattern, unlike search: the leading "ab" makes it
    // fail, while "7x" fits.
    EXPECT_FALSE(sqstd_rex_match(rex, text));
    EXPECT_TRUE(sqstd_rex_match(rex, "7x"));
    // The range end is exclusive, so four characters leave "ab12". The x lies just outside it and
    // the pattern cannot finish.
    EXPECT_FALSE(sqstd_rex_searchrange(rex, text, text + 4, &b, &e));
    sqstd_rex_free(rex);
}

}  // namespace
