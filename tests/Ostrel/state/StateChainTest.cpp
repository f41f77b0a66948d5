// What a game does with its slot: load it, play on, save over it, load it
// again, in one run and across runs, without a new CreateReferenceTable
// after the load: each such save is as large as one right after a new
// CreateReferenceTable. Each state is made of parts drawn from a seed, so the
// chain meets classes, native functions, closures with outer values,
// coroutines, instances with writers and readers, weak references and
// delegates together; every save that answers 0 must load back to the
// state it saved, and the chain's end must play on as the same game played
// without saving.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "ScriptValueText.h"
#include "StateProgram.h"
#include "sqstate.h"
#include "sqvm.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::StateProgram;

// Defined again in every run, as a game's scripts are.
const char* const kDefinitions = R"(
class Box {
    v = 0; other = null; own = null;
    constructor(a) { v = a; own = { n = a }; }
    function sum() { return v + (other ? other.v : 0); }
}
::f <- SQFile("state");
function writeBox(b) { f.writeInteger(b.v); }
function makeBox() { return Box(f.readInteger()); }
// The restore payload carries what the content record does not check: a
// reader that reads another record's bytes throws.
function writeRestore(b) { f.writeInteger(b.v * 7 + 1); }
function readRestore(b) { local w = f.readInteger(); if (w != b.v * 7 + 1) throw "restore " + w; }
function counter(start, box) {
    local n = start;
    local mine = Box(start * 10);
    while (true) {
        local got = suspend(n);
        n += got;
        mine.v += got;
        box.v += n + mine.v;
    }
}
function nested(fn, box) {
    local keep = fn;
    local inner = newthread(counter);
    inner.call(1, box);
    while (true) {
        local got = suspend(keep == ::RandomI ? 1 : 2);
        inner.wakeup(got);
        box.v += got;
    }
}
)";

// One part of a generated state: what builds it, what one step of play
// changes (only values the reference table already holds, or values
// inline), and what the end of the chain prints.
struct Part {
    std::string build;
    std::string change;
    std::string use;
};

Part MakePart(int kind, int k)
{
    const std::string n = std::to_string(k);
    const std::string d = "d" + n;
    switch (kind) {
    case 0:  // tables, arrays and values inline
        return {"::" + d + " <- { a = " + n + ", s = \"s" + n + "\", nums = [1, 2.5, true, null, \"t\"], "
                "deep = { x = { y = " + n + " } } };\n" + d + ".self <- " + d + ";\n" + d + ".alias <- " + d +
                    ".nums;\n",
                d + ".a += 3; " + d + ".nums[0] = " + d + ".a; " + d + ".deep.x.y = -" + d + ".a; " + d +
                    ".s = " + d + ".nums[4];\n",
                "out += " + d + ".a + \",\" + " + d + ".self.deep.x.y + \",\" + " + d + ".alias[0] + \",\" + " + d +
                    ".s + \";\";\n"};
    case 1:  // instances saved and restored by their writers and readers
        return {"::" + d + " <- [Box(" + n + "), Box(" + n + " + 1)];\n" + d + "[0].other = " + d + "[1];\n",
                d + "[0].v += 2; " + d + "[1].other = " + d + "[0];\n",
                "out += " + d + "[0].sum() + \",\" + " + d + "[1].sum() + \";\";\n"};
    case 2:  // native functions and classes held by value
        return {"::" + d + " <- { fn = ::RandomI, cmp = ::CompareSqObject, cls = Box, list = [::IsFileExist] };\n",
                "{ local t = " + d + ".fn; " + d + ".fn = " + d + ".list[0]; " + d + ".list[0] = t; }\n",
                "out += \"\" + (" + d + ".cls == Box) + (" + d + ".fn == ::RandomI) + (" + d +
                    ".list[0] == ::RandomI) + (" + d + ".cmp == ::CompareSqObject) + \";\";\n"};
    case 3:  // closures with outer values and default parameters
        return {"{ local base = " + n + "; local t = { w = 2 };\n::" + d +
                    " <- { add = function(x, y = 5) : (base, t) { return base + x + y + t.w; }, t = t };\n"
                    "::" + d + ".other <- function(x, y = 1) : (base) { return base * 2 + x + y; }; }\n",
                d + ".t.w += 1; { local c = " + d + ".add; " + d + ".add = " + d + ".other; " + d +
                    ".other = c; }\n",
                "out += " + d + ".t.w + \",\" + " + d + ".add(1) + \",\" + " + d + ".add(1, 2) + \";\";\n"};
    case 4:  // a coroutine suspended in script, holding an instance only it holds
        return {"::" + d + " <- { box = Box(0), co = newthread(counter) };\n" + d + ".co.call(" + n + ", " + d +
                    ".box);\n",
                d + ".co.wakeup(" + n + ");\n",
                "out += " + d + ".co.wakeup(1) + \",\" + " + d + ".box.v + \",\" + " + d + ".co.getstatus() + \";\";\n"};
    case 5:  // a coroutine holding a native function and a coroutine only it holds
        return {"::" + d + " <- { box = Box(0), co = newthread(nested) };\n" + d + ".co.call(::RandomI, " + d +
                    ".box);\n",
                d + ".co.wakeup(2);\n",
                "out += " + d + ".co.wakeup(3) + \",\" + " + d + ".box.v + \";\";\n"};
    case 6:  // weak references, to what is held and to what is not
        return {"::" + d + " <- { t = { z = " + n + " } };\n" + d + ".w <- " + d + ".t.weakref();\n" + d +
                    ".gone <- {}.weakref();\n" + d + ".spare <- { z = -1 };\n",
                "{ local t = " + d + ".t; " + d + ".t = " + d + ".spare; " + d + ".spare = t; }\n",
                "out += " + d + ".w.ref().z + \",\" + (" + d + ".gone.ref() == null) + (" + d + ".w.ref() == " + d +
                    ".t) + \";\";\n"};
    default:  // delegates
        return {"::" + d + "p <- { function hi() { return v * 2; } };\n::" + d + " <- delegate " + d + "p : { v = " +
                    n + " };\n",
                d + ".v += 1;\n", "out += " + d + ".hi() + \";\";\n"};
    }
}
constexpr int kKinds = 8;

struct Chain {
    std::string build;
    std::vector<Part> parts;
    int steps = 0;
    // Which loads start a new run; which of those collect a reference table
    // before they load.
    std::vector<bool> newRun;
    std::vector<bool> collectFirst;
};

Chain MakeChain(unsigned seed)
{
    std::mt19937 random(seed);
    Chain chain;
    const int count = 2 + static_cast<int>(random() % 5);
    for (int k = 0; k < count; k++) {
        // The first seeds cover every kind once.
        const int kind = seed < kKinds && k == 0 ? static_cast<int>(seed) : static_cast<int>(random() % kKinds);
        chain.parts.push_back(MakePart(kind, k));
        chain.build += chain.parts.back().build;
    }
    chain.steps = 2 + static_cast<int>(random() % 3);
    for (int s = 0; s < chain.steps; s++) {
        chain.newRun.push_back(random() % 2 == 0);
        chain.collectFirst.push_back(random() % 2 == 0);
    }
    return chain;
}

// The state as values, not addresses: every object the root table reaches
// (through tables and their delegates, arrays, instances, closures' outer
// values, weak references and suspended coroutines' frames and stacks),
// numbered in the order a walk with sorted keys first meets it. Two runs
// with the same fingerprint hold the same state.
class Fingerprinter {
public:
    std::string Take()
    {
        const SQObjectPtr root(SquirrelContext::GetRootTable().GetObjectHandle());
        std::vector<sqimpl::Slot> slots;
        sqimpl::ReadSlots(_table(root), slots);
        for (const sqimpl::Slot& slot : slots)
            if (sqtype(slot.value) == OT_NATIVECLOSURE || sqtype(slot.value) == OT_CLASS)
                m_names.emplace(_refcounted(slot.value), _string(slot.key)->_val);
        m_numbers[_refcounted(root)] = 0;
        std::string out;
        Describe(root, out, true);
        return out;
    }

private:
    std::string Value(const SQObjectPtr& v)
    {
        if (std::optional<std::string> plain = OstrelTest::PlainValueText(v)) return *plain;
        switch (sqtype(v)) {
        case OT_NATIVECLOSURE:
        case OT_CLASS: {
            auto it = m_names.find(_refcounted(v));
            return (sqtype(v) == OT_CLASS ? "class " : "native ") + (it == m_names.end() ? "?" : it->second);
        }
        case OT_WEAKREF:
            // A slot holding a weak reference whose object is gone reads as
            // null, and so it comes back.
            if (!sqrefcounted(sqimpl::WeakRefTarget(_weakref(v)))) return "null";
            break;
        default: break;
        }
        auto [it, fresh] = m_numbers.emplace(_refcounted(v), static_cast<int>(m_numbers.size()));
        std::string out = "#" + std::to_string(it->second);
        if (fresh) Describe(v, out, false);
        return out;
    }
    // The slots in an order of their own, whatever the table's.
    std::string Slots(std::vector<sqimpl::Slot> slots, bool root)
    {
        std::vector<std::pair<std::string, SQObjectPtr>> named;
        for (const sqimpl::Slot& slot : slots) {
            // The file object and the text a run collects are the test's own.
            if (root && sqtype(slot.key) == OT_STRING && (_string(slot.key)->_val == "f" ||
                                                          _string(slot.key)->_val == "out"))
                continue;
            if (root && (sqtype(slot.value) == OT_NATIVECLOSURE || sqtype(slot.value) == OT_CLASS)) continue;
            named.emplace_back(sqtype(slot.key) == OT_STRING ? _string(slot.key)->_val : "[" + Value(slot.key) + "]",
                               slot.value);
        }
        std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out;
        for (const auto& [key, value] : named) out += key + "=" + Value(value) + " ";
        return out;
    }
    void Describe(const SQObjectPtr& o, std::string& out, bool root)
    {
        std::vector<sqimpl::Slot> slots;
        switch (sqtype(o)) {
        case OT_TABLE:
            sqimpl::ReadSlots(_table(o), slots);
            out += "{" + Slots(slots, root) + "}";
            if (sqtype(sqimpl::GetDelegate(o)) != OT_NULL) out += " delegate " + Value(sqimpl::GetDelegate(o));
            break;
        case OT_ARRAY:
            out += "[";
            for (const SQObjectPtr& element : _array(o)->_values) out += Value(element) + " ";
            out += "]";
            break;
        case OT_INSTANCE:
            sqimpl::ReadInstanceMembers(_instance(o), slots);
            out += "instance of " + Value(sqimpl::InstanceClass(_instance(o))) + " {" + Slots(slots, false) + "}";
            break;
        case OT_CLOSURE: {
            sqimpl::ClosureContent c;
            sqimpl::ReadClosure(_closure(o), c);
            const SQObjectPtr proto = sqimpl::ClosureProto(_closure(o));
            out += "closure " + Value(_funcproto(proto)->_name) + " env " + Value(c.env) + " outer(";
            for (const SQObjectPtr& value : c.outervalues) out += Value(value) + " ";
            out += ") defaults(";
            for (const SQObjectPtr& value : c.defaultparams) out += Value(value) + " ";
            out += ")";
            break;
        }
        case OT_WEAKREF: out += "weak " + Value(sqimpl::WeakRefTarget(_weakref(o))); break;
        case OT_THREAD: {
            sqimpl::ThreadState t;
            std::string error;
            if (!sqimpl::ReadThread(_thread(o), t, error)) {
                out += "thread (" + error + ")";
                break;
            }
            out += "thread " + std::string(t.suspended ? "suspended" : "idle") + " top " + std::to_string(t.top);
            for (const sqimpl::FrameState& frame : t.frames)
                out += " frame(" + Value(frame.closure) + " at " + std::to_string(frame.ip) + ")";
            out += " stack(";
            // Up to the top: what lies above it is scratch the VM never reads.
            for (int64_t i = 0; i < t.top && i < static_cast<int64_t>(t.stack.size()); i++)
                out += Value(t.stack[static_cast<size_t>(i)]) + " ";
            out += ")";
            break;
        }
        default: out += "kind " + std::to_string(sqtype(o)); break;
        }
        out += "\n";
    }

    std::unordered_map<const SQRefCounted*, int> m_numbers;
    std::unordered_map<const SQRefCounted*, std::string> m_names;
};

std::string Fingerprint() { return Fingerprinter().Take(); }

// The lines a save or a load said (a run's own ending is said too).
std::string StateLines(const std::string& said)
{
    std::string out;
    size_t from = 0;
    for (size_t end; (end = said.find('\n', from)) != std::string::npos; from = end + 1)
        if (said.compare(from, 16, "quillmere_Trial:") == 0 && said.find("RootTable answers", from) < end)
            out += said.substr(from, end + 1 - from);
    return out;
}

class StateChain : public ::testing::Test {
protected:
    void SetUp() override { path = ZeltaTest::MakeTempDir("chain") + "/slot.sav"; }

    // Saves into the slot, with the file object opened again for reading
    // (which completes the save): the answer and what the save said.
    std::pair<std::string, std::string> Save()
    {
        testing::internal::CaptureStderr();
        const std::string answer = program.More("f.open(\"" + path + "\", 1, 0);\n"
                                                "out += SerializeRootTable(\"state\", writeBox, writeRestore, null);\n"
                                                "f.open(\"" + path + "\", 0, 0);");
        return {answer, StateLines(testing::internal::GetCapturedStderr())};
    }
    // The size of the save that follows the same load and the same
    // changes with a new CreateReferenceTable between them: what a save
    // from the table the load left must write.
    size_t FreshSize(const std::string& loaded, const std::string& changes)
    {
        const std::string fresh = path + ".fresh";
        EXPECT_EQ(program.More("f.open(\"" + loaded + "\", 0, 0);\n"
                               "local l = DeserializeRootTable(\"state\", makeBox, readRestore, null);\n"
                               "CreateReferenceTable(null, [f]);\n" + changes + "f.open(\"" + fresh + "\", 1, 0);\n"
                               "local s = SerializeRootTable(\"state\", writeBox, writeRestore, null);\n"
                               "f.open(\"" + fresh + "\", 0, 0);\nout = l + \",\" + s;"),
                  "0,0");
        return ZeltaTest::ReadWholeFile(fresh).size();
    }
    // Loads the slot, in this run or a new one that may collect a
    // reference table first, as a game's start does, and may define more
    // before it loads.
    std::pair<std::string, std::string> Load(bool newRun, bool collectFirst, const std::string& more = "")
    {
        const std::string load = "f.open(\"" + path + "\", 0, 0);\n"
                                 "out += DeserializeRootTable(\"state\", makeBox, readRestore, null);\n";
        testing::internal::CaptureStderr();
        const std::string answer =
            newRun ? program.Run(std::string(kDefinitions) + more +
                                 (collectFirst ? "CreateReferenceTable(null, [f]);\n" : "") + load)
                   : program.More(load);
        return {answer, StateLines(testing::internal::GetCapturedStderr())};
    }

    StateProgram program;
    std::string path;
};

// The seeds CI runs; STATE_CHAIN_SEEDS=n runs n of them by hand.
unsigned SeedCount()
{
    const char* text = std::getenv("STATE_CHAIN_SEEDS");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 48u;
}

TEST_F(StateChain, EverySaveAfterALoadLoadsBackToTheStateItSaved)
{
    const unsigned seeds = SeedCount();
    for (unsigned seed = 0; seed < seeds; seed++) {
        const Chain chain = MakeChain(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + chain.build);
        std::string use;
        for (const Part& part : chain.parts) use += part.use;

        // The same game played on without a save: what the chain must end as.
        ASSERT_EQ(program.Run(std::string(kDefinitions) + chain.build), "");
        for (int s = 0; s < chain.steps; s++)
            for (const Part& part : chain.parts) ASSERT_EQ(program.More(part.change), "");
        const std::string expected = program.More(use);
        ASSERT_EQ(expected.find("error"), std::string::npos) << expected;

        std::string changes;
        for (const Part& part : chain.parts) changes += part.change;
        const std::string loaded = path + ".loaded";

        ASSERT_EQ(program.Run(std::string(kDefinitions) + chain.build + "CreateReferenceTable(null, [f]);"), "");
        for (int s = 0; s < chain.steps; s++) {
            SCOPED_TRACE("step " + std::to_string(s) + (chain.newRun[s] ? ", a new run" : ", the same run") +
                         (chain.newRun[s] && chain.collectFirst[s] ? " that collects first" : ""));
            const std::string before = Fingerprint();
            if (s > 0) std::filesystem::copy_file(path, loaded, std::filesystem::copy_options::overwrite_existing);
            const auto [saved, savedSaid] = Save();
            ASSERT_EQ(saved, "0") << savedSaid;
            // Only what was set after the table was made is named.
            EXPECT_EQ(savedSaid, "");
            // The same entries as a new table's: nothing the load brought
            // in copy piles up in the slot.
            if (s > 0) {
                EXPECT_EQ(ZeltaTest::ReadWholeFile(path).size(), FreshSize(loaded, changes));
            }
            const auto [loaded, loadedSaid] = Load(chain.newRun[s], chain.collectFirst[s]);
            ASSERT_EQ(loaded, "0") << loadedSaid;
            EXPECT_EQ(loadedSaid, "");
            ASSERT_EQ(Fingerprint(), before);
            for (const Part& part : chain.parts) ASSERT_EQ(program.More(part.change), "");
        }
        // The last change is saved and loaded in a new run too.
        const auto [saved, savedSaid] = Save();
        ASSERT_EQ(saved, "0") << savedSaid;
        const std::string before = Fingerprint();
        ASSERT_EQ(Load(true, false).first, "0");
        ASSERT_EQ(Fingerprint(), before);
        EXPECT_EQ(program.More(use), expected);
    }
}

// A save after a load names what was set after the load, and only that:
// not what a class or the root table's delegate leads to, not what the load
// kept from the running program where the state held nothing (the file
// object, a field the exclusion list left out, native values), and not a
// global or a class the running program defined before it loaded a state
// that never had them: those are saved, as a new CreateReferenceTable would
// take them in.
TEST_F(StateChain, ASaveAfterALoadNamesOnlyWhatTheLoadDidNotBring)
{
    ASSERT_EQ(program.Run(std::string(kDefinitions) + MakePart(0, 0).build + MakePart(2, 1).build +
                          "::card <- Box(5);\nCreateReferenceTable(null, [f, card.own]);"),
              "");
    ASSERT_EQ(Save().first, "0");
    ASSERT_EQ(Load(true, false, "::extra <- \"only now\";\nclass Newer { function m() { return 1; } }\n").first,
              "0");
    ASSERT_EQ(program.More("::late <- { n = 1 };\nd0.more <- [1];"), "");
    const auto [answer, said] = Save();
    EXPECT_EQ(answer, "0");
    // In the order the save meets them.
    const std::string head = "quillmere_Trial: SerializeRootTable answers 0: 2 slots hold what the reference table "
                             "did not collect (set after CreateReferenceTable), left out of the state: ";
    EXPECT_TRUE(said == head + "::late (a table), ::d0.more (an array)\n" ||
                said == head + "::d0.more (an array), ::late (a table)\n")
        << said;
    ASSERT_EQ(Load(true, false).first, "0");
    EXPECT_EQ(program.Global("extra"), "only now");
}

}  // namespace
