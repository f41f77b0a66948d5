// The script state saved through a script file object and loaded into a
// fresh VM: the resumed run must print what the uninterrupted run prints.
// Also the exact bytes of the empty state and of value references, and
// damaged saves refused without harm to the running program.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "ScriptValueText.h"
#include "StateProgram.h"
#include "Zelta/FileReplace.h"
#include "app/File.h"
#include "app/script/ObjectRegistry.h"
#include "app/script/StateFormat.h"
#include "sqstate.h"
#include "sqvm.h"
#include "support/FileSizeLimit.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"
#include "support/TransferCalls.h"

namespace {

using OstrelTest::StateProgram;

// Shared by the saving and the loading program: the class, the coroutine
// and the callbacks that write and rebuild instances through the file.
const char* const kDefinitions = R"(
class Item {
    name = null; count = 0; note = "";
    constructor(n, c) { name = n; count = c; }
    function describe() { return name + "x" + count + note; }
}
function countdown(n) { for (local i = n; i > 0; i--) yield i; }
function worker(tag) {
    local total = 0;
    for (local i = 0; ; i++) {
        local g = countdown(i + 2);
        foreach (v in g) total += v;
        local got = suspend(tag + i);
        ::log += got + ":" + total + ";";
    }
}
::f <- SQFile("state");
::restored <- 0;
function writeItem(item) { f.writeString(item.name, 1); }
function makeItem() { return Item(f.readString(0), 0); }
function writeRestore(item) { f.writeInteger(item.count * 10); }
function readRestore(item) { if (f.readInteger() == item.count * 10) ::restored++; }
)";

const char* const kBuild = R"(
::log <- "";
::shared <- [1, 2];
::data <- { nums = [1, 2.5, true, null, "s"], nested = { deep = { x = 7 } }, a = shared, b = shared };
data.self <- data;
::pair1 <- {};
::pair2 <- { other = pair1 };
pair1.other <- pair2;
local base = 10;
::adder <- function(x, y = 5) : (base) { return base + x + y; };
::items <- [Item("apple", 3), Item("pear", 1)];
::proto <- { function hello() { return "hi " + name; } };
::child <- delegate proto : { name = "kid" };
::guest <- { name = "guest" };
::greet <- proto.hello.bindenv(guest);
::weakData <- data.weakref();
::weakRoot <- getroottable().weakref();
::co <- newthread(worker);
co.call("w");
co.wakeup("a");
)";

// Everything after the save point: both runs must print the same.
const char* const kContinue = R"(
co.wakeup("b");
co.wakeup("c");
out += log + "|" + adder(1) + "," + adder(1, 2) + "|";
foreach (it in items) out += it.describe() + ",";
out += "|" + data.self.self.nested.deep.x + (data.a == data.b ? "same" : "apart") + "|";
data.a.push(3);
out += data.b.len() + "|" + (weakData == data ? "weak" : "lost") + "|";
out += (pair1.other.other == pair1 ? "cycle" : "broken") + "|" + child.hello() + "|" + greet() + "|" + data.nums[1];
)";

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

std::string Bytes(const std::string& path) { return ZeltaTest::ReadWholeFile(path); }

// Every slot that the root table reaches through tables (and their
// delegates), arrays and instances' fields, with the address of each counted
// value, sorted: two equal fingerprints are the same objects holding the same
// values. The root table's slots named in `skip` are left out.
std::string Fingerprint(const std::set<std::string>& skip)
{
    const SQObjectPtr root(SquirrelContext::GetRootTable().GetObjectHandle());
    const auto text = [](const SQObjectPtr& v) -> std::string {
        if (std::optional<std::string> plain = OstrelTest::PlainValueText(v)) return *plain;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "<%x@%p>", static_cast<unsigned>(sqtype(v)),
                      static_cast<const void*>(_refcounted(v)));
        return buffer;
    };
    std::vector<std::string> lines;
    std::unordered_set<const void*> seen{_refcounted(root)};
    std::vector<SQObjectPtr> work{root};
    while (!work.empty()) {
        const SQObjectPtr o = work.back();
        work.pop_back();
        std::vector<sqimpl::Slot> slots;
        if (sqtype(o) == OT_TABLE) sqimpl::ReadSlots(_table(o), slots);
        else if (sqtype(o) == OT_INSTANCE) sqimpl::ReadInstanceMembers(_instance(o), slots);
        else if (sqtype(o) == OT_ARRAY)
            for (size_t i = 0; i < _array(o)->_values.size(); i++)
                slots.push_back({SQObjectPtr(static_cast<SQInteger>(i)), _array(o)->_values[i]});
        if (sqtype(o) == OT_TABLE) slots.push_back({SQObjectPtr(), sqimpl::GetDelegate(o)});
        for (const sqimpl::Slot& slot : slots) {
            if (_refcounted(o) == _refcounted(root) && sqtype(slot.key) == OT_STRING && skip.count(_string(slot.key)->_val)) continue;
            lines.push_back(text(o) + " " + text(slot.key) + " = " + text(slot.value));
            const SQObjectType type = sqtype(slot.value);
            if ((type == OT_TABLE || type == OT_ARRAY || type == OT_INSTANCE) &&
                seen.insert(_refcounted(slot.value)).second)
                work.push_back(slot.value);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The reference table's entries: sort key and object, in order.
std::string ReferenceTableFingerprint()
{
    auto& registry = Ostrel::Squirrel::objectRegistry();
    std::string out;
    for (size_t i = 0; i < registry.size(); i++) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%d:%p\n", registry.entry(i).key,
                      sqrefcounted(registry.entry(i).object)
                          ? static_cast<const void*>(_refcounted(registry.entry(i).object))
                          : nullptr);
        out += buffer;
    }
    return out;
}

class ScriptState : public ::testing::Test {
protected:
    void SetUp() override { folder = ZeltaTest::MakeTempDir("state"); }
    std::string Path(const char* name) const { return folder + "/" + name; }

    // Builds the state, saves it, then carries on: what the uninterrupted
    // run prints after the save point.
    std::string SaveAndContinue(const std::string& path)
    {
        return program.Run(std::string(kDefinitions) + kBuild + "CreateReferenceTable(null, [f]);\n" +
                           "f.open(" + Quoted(path) + ", 1, 0);\n" +
                           "::saved <- SerializeRootTable(\"state\", writeItem, writeRestore, null);\n" +
                           "f.open(" + Quoted(path) + ", 0, 0);\n" + kContinue);
    }
    // Script text that collects the reference table and saves it through
    // the file object "state" (which the script made) into the path, then
    // opens the file object again for reading, which completes the save;
    // "out" gets the result.
    static std::string SaveScript(const std::string& path,
                                  const std::string& collect = "CreateReferenceTable(null, [f]);")
    {
        return collect + "\nf.open(" + Quoted(path) + ", 1, 0);\nout += SerializeRootTable(\"state\", null, null, null);\n" +
               "f.open(" + Quoted(path) + ", 0, 0);\n";
    }
    // Loads the state into a fresh VM and carries on from there.
    std::string LoadAndContinue(const std::string& path, const std::string& after = kContinue)
    {
        return program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                           "::loaded <- DeserializeRootTable(\"state\", makeItem, readRestore, null);\n" + after);
    }

    StateProgram program;
    std::string folder;
};

TEST_F(ScriptState, ResumedRunPrintsWhatTheUninterruptedRunPrints)
{
    const std::string path = Path("game.sav");
    const std::string uninterrupted = SaveAndContinue(path);
    ASSERT_EQ(program.Global("saved"), "0") << uninterrupted;
    EXPECT_EQ(uninterrupted, "a:3;b:9;c:19;|16,13|applex3,pearx1,|7same|3|weak|cycle|hi kid|hi guest|2.5");

    const std::string resumed = LoadAndContinue(path);
    EXPECT_EQ(program.Global("loaded"), "0");
    EXPECT_EQ(resumed, uninterrupted);
    // Both instances were made by the factory and restored by the reader.
    EXPECT_EQ(program.Global("restored"), "2");
}

TEST_F(ScriptState, ReferenceTableIsSortedByKindAndOrderFunction)
{
    using Ostrel::Squirrel::objectRegistry;
    ASSERT_EQ(program.Run(std::string(kDefinitions) + R"(
::first <- Item("first", 1);
::other <- Item("other", 2);
::hidden <- { only = { deeper = 1 } };
::loop <- {};
loop.self <- loop;
::holder <- { h = hidden };
CreateReferenceTable(function(i) { return i == first ? -10 : "not a number"; }, [hidden, f]);
)"),
              "");
    auto& registry = objectRegistry();
    SquirrelObject root = SquirrelContext::GetRootTable();
    auto entryOf = [&](const char* name) { return registry.find(root.GetSlotValue(name).GetObjectHandle()); };
    ASSERT_GT(registry.size(), 10u);
    EXPECT_EQ(entryOf("first"), 0) << "an order key of -10 comes before every string";
    EXPECT_EQ(registry.entry(static_cast<size_t>(entryOf("other"))).key, Ostrel::Squirrel::kKeyObject);
    EXPECT_EQ(registry.find(root.GetObjectHandle()), static_cast<int>(registry.size()) - 1);
    EXPECT_EQ(entryOf("hidden"), -1) << "excluded";
    SquirrelObject only = root.GetSlotValue("hidden").GetSlotValue("only");
    EXPECT_EQ(registry.find(only.GetObjectHandle()), -1) << "reachable only through an excluded table";
    EXPECT_GE(entryOf("loop"), 0);
    int32_t previous = INT32_MIN;
    for (size_t i = 0; i < registry.size(); i++) {
        EXPECT_LE(previous, registry.entry(i).key) << "sorted at " << i;
        previous = registry.entry(i).key;
    }
    ASSERT_EQ(program.More("ClearReferenceTable();\nClearReferenceTable();"), "");
    EXPECT_EQ(registry.size(), 0u);
}

// An order function that fails for an instance fails only that call: the
// instance keeps the default order, and a save made after it is whole (0),
// and loads back.
TEST_F(ScriptState, AnOrderFunctionThatFailsLeavesTheDefaultOrder)
{
    const std::string path = Path("order.sav");
    program.Run(std::string(kDefinitions) + "::it <- Item(\"kept\", 4);\n" +
                "CreateReferenceTable(function(i) { throw \"no order\"; }, [f]);\nf.open(" + Quoted(path) +
                ", 1, 0);\n::r <- SerializeRootTable(\"state\", writeItem, writeRestore, null);\n::f = null;");
    using Ostrel::Squirrel::objectRegistry;
    SquirrelObject root = SquirrelContext::GetRootTable();
    const int entry = objectRegistry().find(root.GetSlotValue("it").GetObjectHandle());
    ASSERT_GE(entry, 0);
    EXPECT_EQ(objectRegistry().entry(static_cast<size_t>(entry)).key, Ostrel::Squirrel::kKeyObject);
    EXPECT_EQ(program.Global("r"), "0");
    EXPECT_EQ(program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", makeItem, readRestore, null) + \",\" + "
                          "it.name + \",\" + restored;"),
              "0,kept,1");
}

TEST_F(ScriptState, NativeFunctionKeepsTheFirstRootNameItWasFoundUnder)
{
    const std::string path = Path("alias.sav");
    ASSERT_EQ(program.Run("::f <- SQFile(\"state\");\n::alias <- print;\n::t <- { fn = print };\n" + SaveScript(path) +
                          "foreach (k, v in getroottable()) if (v == print && !(\"firstName\" in getroottable())) ::firstName <- k;"),
              "0");
    const std::string bytes = Bytes(path);
    const std::string first = program.Global("firstName");
    const std::string record = std::string("NTCI\0", 5);
    size_t at = bytes.find(record);
    bool named = false;
    for (; at != std::string::npos; at = bytes.find(record, at + 1)) {
        uint32_t length = 0;
        std::memcpy(&length, bytes.data() + at + 13, 4);
        if (bytes.compare(at + 17, length, first) == 0 && (first == "print" || first == "alias")) named = true;
        EXPECT_NE(bytes.compare(at + 17, length, first == "print" ? "alias" : "print"), 0) << "only the first name";
    }
    EXPECT_TRUE(named) << first;
}

TEST_F(ScriptState, UnresolvedAndUnstoredObjectsComeBackAsDocumented)
{
    const std::string path = Path("kinds.sav");
    ASSERT_EQ(program.Run(std::string(kDefinitions) + R"(
function gen() { yield 1; yield 2; }
::g <- gen();
resume g;
::gone <- function() {};
::tab <- { gen = g, fn = print, localClass = class { x = 1 }, kept = 1 };
::nativeGone <- IsFileExist;
delete getroottable().IsFileExist;
tab.native <- nativeGone;
CreateReferenceTable(null, [f]);
f.open()" + Quoted(path) + R"(, 1, 0);
out += SerializeRootTable("state", writeItem, writeRestore, null);
)"),
              "0");
    // Loaded where the native function's only name stands for nothing.
    EXPECT_EQ(program.Run(std::string(kDefinitions) + "delete getroottable().IsFileExist;\n" +
                          "f.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", makeItem, readRestore, null) + \",\";\n" +
                          "out += (tab.gen == null ? \"generator null\" : \"generator kept\") + \",\";\n" +
                          "out += (\"localClass\" in tab ? \"class\" : \"no class\") + \",\";\n" +
                          "out += (\"nativeGone\" in getroottable() || \"native\" in tab ? \"native\" : \"no native\") + \",\";\n" +
                          "out += (tab.fn == print ? \"print\" : \"?\") + \",\" + tab.kept;"),
              "0,generator null,no class,no native,print,1");
}

// Inside a suspended coroutine too, a value that cannot be rebuilt (a class
// or a built-in method the root table does not name) comes back as outside
// one: null in a local, left out of a table only the coroutine holds.
TEST_F(ScriptState, WhatACoroutineHoldsComesBackAsItDoesOutsideOne)
{
    const std::string path = Path("unresolved.sav");
    const std::string definitions = R"(
::f <- SQFile("state");
function body() {
    local C = class { x = 1 };
    local append = [].append;
    local t = { c = C, append = append, kept = 1 };
    suspend(0);
    ::seen <- typeof C + "," + typeof append + "," + ("c" in t) + "," + ("append" in t) + "," + t.kept;
}
)";
    ASSERT_EQ(program.Run(definitions + "::co <- newthread(body);\nco.call();\n" + SaveScript(path) +
                          "co.wakeup();\nout += \",\" + seen;"),
              "0,class,function,true,true,1");
    EXPECT_EQ(program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", null, null, null);\nco.wakeup();\n" +
                          "out += \",\" + seen;"),
              "0,null,null,false,false,1");
}

// A weak reference follows its object wherever the state holds it: to a
// table only a suspended coroutine holds (walking it, or waiting), from the
// root table, from another coroutine or from its own, and through a
// coroutine only another one holds. After the load it is that coroutine's
// table: what the coroutine does to it the weak reference sees.
TEST_F(ScriptState, AWeakReferenceFollowsATableOnlyACoroutineHolds)
{
    const std::string path = Path("weak.sav");
    const std::string definitions = R"(
::f <- SQFile("state");
::walked <- null;
function walker(t) { foreach (k, v in t) suspend(k); t.after <- 1; ::walked <- t; }
function holder(t) { suspend(0); t.after <- 1; ::walked <- t; }
function watcher(w) { suspend(0); ::w <- w; }
function own() { local t = { a = 1 }; local w = t.weakref(); suspend(0); t.after <- 1; ::walked <- t; ::w <- w; }
function outer(t) { local inner = newthread(holder); inner.call(t); suspend(0); inner.wakeup(); }
function wakeAll() { foreach (c in ::threads) while (c.getstatus() == "suspended") c.wakeup(); }
function seen() { return typeof w + "," + (w == walked) + "," + (w != null && "after" in w); }
)";
    struct Case {
        const char* name;
        std::string start;  // makes ::threads, leaves the table to them alone
    };
    const Case cases[] = {
        {"from the root table, walked", "local t = { a = 1, b = 2, c = 3 };\n::w <- t.weakref();\n"
                                        "::threads <- [newthread(walker)];\nthreads[0].call(t);"},
        {"from the root table, waiting", "local t = { a = 1 };\n::w <- t.weakref();\n"
                                         "::threads <- [newthread(holder)];\nthreads[0].call(t);"},
        {"from another coroutine", "local t = { a = 1 };\n::threads <- [newthread(holder), newthread(watcher)];\n"
                                   "threads[0].call(t);\nthreads[1].call(t.weakref());\n::w <- null;"},
        {"from its own coroutine", "::threads <- [newthread(own)];\nthreads[0].call();\n::w <- null;"},
        {"through a coroutine another one holds",
         "local t = { a = 1 };\n::w <- t.weakref();\n::threads <- [newthread(outer)];\nthreads[0].call(t);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string start = definitions + "function start() {\n" + c.start + "\n}\nstart();\n";
        const std::string straight = program.Run(start + "wakeAll();\nout += seen();");
        ASSERT_EQ(straight, "table,true,true");
        ASSERT_EQ(program.Run(start + SaveScript(path)), "0");
        EXPECT_EQ(program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "out += DeserializeRootTable(\"state\", null, null, null) + \",\";\nwakeAll();\n"
                              "out += seen();"),
                  "0," + straight);
    }
}

// A slot under a NaN key is found by the key's bits, as the running
// program finds it: a save and a load keep it, in a table with its layout,
// in one without (a key placed by its address), and in the root table.
TEST_F(ScriptState, ASlotUnderANaNKeyIsKept)
{
    const std::string path = Path("nan.sav");
    const std::string definitions = "::f <- SQFile(\"state\");\nlocal nan = 0.0 / 0.0;\n";
    const std::string build = "::t <- { a = 1 };\nt[nan] <- 2;\n::u <- {};\nu[u] <- 0;\nu[nan] <- 3;\n"
                              "getroottable()[nan] <- 4;\n";
    const std::string show = "out += t.len() + \",\" + (nan in t) + \",\" + t[nan] + \",\" + u.len() + \",\" + "
                             "(nan in u) + \",\" + u[nan] + \",\" + (nan in getroottable()) + \",\" + "
                             "getroottable()[nan];";
    const std::string straight = program.Run(definitions + build + show);
    ASSERT_EQ(straight, "2,true,2,2,true,3,true,4");
    ASSERT_EQ(program.Run(definitions + build + SaveScript(path)), "0");
    EXPECT_EQ(program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", null, null, null) + \",\";\n" + show),
              "0," + straight);
}

TEST_F(ScriptState, FactoryThatMakesNoInstanceFailsAtTheInstanceRecord)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    EXPECT_EQ(program.Run(std::string(kDefinitions) + "::log <- \"mine\";\nf.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", function() { f.readString(0); return {}; }, " +
                          "readRestore, null) + \",\" + log;"),
              "-2,mine");
}

// A collection while the table is filled (a callback's collectgarbage(), or
// an Import, which collects) keeps every object the table holds whole: the
// instances a load has rebuilt so far, those a thread record keeps only in
// its own table, and objects the script dropped after building the table.
TEST_F(ScriptState, ACollectionWhileTheTableIsFilledKeepsItsObjectsWhole)
{
    const std::string path = Path("collect.sav");
    program.files.files["media/script/item.nut"] = "::imports <- (\"imports\" in getroottable() ? imports : 0) + 1;";
    const std::string definitions = std::string(kDefinitions) + R"(
function holdItems(a, b) { local w = suspend(0); ::log += a.name + b.name + w; }
::names <- [];
function listNames() { names.sort(); local s = ""; foreach (n in names) s += n; return s; }
function writeNamed(item) { names.push(item.name); writeItem(item); }
)";
    const std::string build = R"(
::log <- "";
::data <- { items = [Item("a", 1), Item("b", 2)], nums = [1, 2, 3], t = { x = 1, s = "str" } };
::co <- newthread(holdItems);
co.call(Item("c", 3), Item("d", 4));
)";
    const std::string save = "f.open(" + Quoted(path) + ", 1, 0);\n"
                             "out += SerializeRootTable(\"state\", writeNamed, writeRestore, null) + \",\" + listNames();\n"
                             "f.open(" + Quoted(path) + ", 0, 0);";
    ASSERT_EQ(program.Run(definitions + build + "CreateReferenceTable(null, [f]);\n" + save), "0,abcd");
    const std::string saved = Bytes(path);

    // The restore readers run once the root table holds its saved values
    // ("restored" back at 0): all four instances are counted, the thread's
    // own two among them.
    const std::string check = "\nout += \",\" + data.items[0].name + data.items[1].name + data.nums.len() + data.t.s"
                              " + \",\" + restored;\nco.wakeup(\"!\");\nout += \",\" + log;";
    struct Load {
        const char* name;
        const char* factory;
        const char* restoreReader;
    };
    const Load loads[] = {
        {"the factory collects", "function() { collectgarbage(); return makeItem(); }", "readRestore"},
        {"the factory imports", "function() { Import(\"item.nut\"); return makeItem(); }", "readRestore"},
        {"the restore reader collects", "makeItem", "function(i) { collectgarbage(); readRestore(i); }"},
    };
    for (const Load& l : loads) {
        SCOPED_TRACE(l.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << saved;
        EXPECT_EQ(program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "out += DeserializeRootTable(\"state\", " + l.factory + ", " + l.restoreReader +
                              ", null);" + check),
                  "0,ab3str,4,cd!");
    }

    // Objects the script drops after building the table are still saved
    // whole, also when the order function drops them.
    struct Save {
        const char* name;
        const char* collect;
    };
    const Save saves[] = {
        {"dropped after the table was built", "CreateReferenceTable(null, [f]);\n::data = null;\ncollectgarbage();\n"},
        {"dropped by the order function",
         "CreateReferenceTable(function(i) { ::data = null; collectgarbage(); return 0; }, [f]);\n"},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(program.Run(definitions + build + s.collect + save), "0,abcd");
    }
}

// The order function runs while the table is being made: what it does to
// the table (empty it, build another, save it) is refused and changes
// nothing, and the save after it holds every instance.
TEST_F(ScriptState, AnOrderFunctionCannotChangeTheTableBeingMade)
{
    using Ostrel::Squirrel::objectRegistry;
    const std::string path = Path("order.sav");
    const std::string build = std::string(kDefinitions) +
                              "::data <- [];\nforeach (n in [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\"]) "
                              "data.push(Item(n, data.len() + 1));\n::inner <- \"\";\n"
                              "f.open(" + Quoted(path) + ", 1, 0);\n";
    ASSERT_EQ(program.Run(build + "CreateReferenceTable(null, [f]);"), "");
    const size_t plainSize = objectRegistry().size();
    struct Case {
        const char* name;
        const char* order;
        const char* inner;
    };
    const Case cases[] = {
        {"it empties the table", "function(i) { ClearReferenceTable(); return 1; }", ""},
        {"it builds another", "function(i) { CreateReferenceTable(null, [::data]); return 1; }", ""},
        {"it saves the table",
         "function(i) { ::inner += SerializeRootTable(\"state\", writeItem, writeRestore, null); return 1; }",
         "-1-1-1-1-1-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(program.Run(build + "CreateReferenceTable(" + c.order + ", [f]);"), "");
        EXPECT_EQ(objectRegistry().size(), plainSize);
        EXPECT_EQ(program.More("out += inner + \",\" + SerializeRootTable(\"state\", writeItem, writeRestore, null);"),
                  std::string(c.inner) + ",0");
        EXPECT_EQ(program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "out += DeserializeRootTable(\"state\", makeItem, readRestore, null) + \",\" + restored "
                              "+ \",\";\nforeach (it in data) out += it.describe();"),
                  "0,6,ax1bx2cx3dx4ex5fx6");
    }
}

// The same for the callbacks of a save and of a load: the table they run
// under stays as it is, and a save or load inside them is refused.
TEST_F(ScriptState, SaveAndLoadCallbacksCannotChangeTheTableInUse)
{
    const std::string path = Path("callbacks.sav");
    const std::string meddle = "function meddle() {\n  ClearReferenceTable();\n  CreateReferenceTable(null, null);\n"
                               "  ::inner += SerializeRootTable(\"state\", null, null, null) + \",\" + "
                               "DeserializeRootTable(\"state\", null, null, null) + \";\";\n}\n";
    const std::string definitions = std::string(kDefinitions) + meddle + "::inner <- \"\";\n";
    EXPECT_EQ(program.Run(definitions + "::data <- [Item(\"a\", 1), Item(\"b\", 2), Item(\"c\", 3)];\n" +
                          "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) + ", 1, 0);\n" +
                          "out += SerializeRootTable(\"state\", function(i) { meddle(); writeItem(i); }, " +
                          "writeRestore, null) + \",\" + inner;"),
              "0,-1,-2;-1,-2;-1,-2;");
    EXPECT_EQ(program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                          "out += DeserializeRootTable(\"state\", function() { meddle(); return makeItem(); }, " +
                          "readRestore, null) + \",\" + restored + \",\" + inner + \",\";\n" +
                          "foreach (it in data) out += it.describe();"),
              "0,3,-1,-2;-1,-2;-1,-2;,ax1bx2cx3");
}

// A save that fails, or has not finished, leaves the last good one in place:
// it loads and the game goes on from it.
TEST_F(ScriptState, AFailedOrUnfinishedSaveLeavesTheLastOneLoadable)
{
    const std::string path = Path("game.sav");
    const std::string uninterrupted = SaveAndContinue(path);
    ASSERT_EQ(program.Global("saved"), "0");
    const std::string good = Bytes(path);
    // The game a little further on, saving over the same file.
    const std::string later = std::string(kDefinitions) + kBuild + "co.wakeup(\"b\");\n" +
                              "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) + ", 1, 0);\n";
    const std::string reopen = "f.open(" + Quoted(path) + ", 0, 0);\n";
    // A save of two words that fails after the first, from its own file
    // object: whoever catches the error, the file was let go of by it.
    const std::string halfSave = "function halfSave(p) {\n  local s = SQFile(\"half\");\n  s.open(p, 1, 0);\n"
                                 "  s.writeInteger(1);\n  throw \"stop\";\n  s.writeInteger(2);\n}\n";
    const std::string at = Quoted(path);
    // A save of one word handed on before the script completes it.
    const std::string openHalf = "function openHalf(p) {\n  local s = SQFile(\"s\");\n  s.open(p, 1, 0);\n"
                                 "  s.writeInteger(1);\n  return s;\n}\n";
    // A whole save in a block that has ended: the file object still sits in
    // the block's register (above those a call with one argument uses) when
    // a later error leaves the function.
    const std::string saveBlock = "{\n  local slot = 1, kind = \"sv\", mode = 1, flags = 0, words = [0x33, 0x44];\n"
                                  "  local f = SQFile(kind);\n  f.open(" + at + ", mode, flags);\n"
                                  "  foreach (w in words) f.writeInteger(w);\n}\n";
    // A save under a one-line wrapper, whose callee fails.
    const std::string saveThroughMenu = "function fail() { throw \"boom\" }\n"
                                        "function save(p) { local f = SQFile(\"w\"); f.open(p, 1, 0);"
                                        " f.writeInteger(0x33); fail(); f.writeInteger(0x44) }\n"
                                        "function menu(p) { save(p) }\n";
    // A generator that writes a word a step.
    const std::string savingGenerator = "function gen(p) { local f = SQFile(\"s\"); f.open(p, 1, 0);"
                                        " f.writeInteger(0x11); yield 1; f.writeInteger(0x22); yield 2; }\n";
    // A generator that writes a whole save in a block, then pauses.
    const std::string pausedSaveBlock = "function gen(p) {\n  { local pad = 0; local f = SQFile(\"s\");"
                                        " f.open(p, 1, 0); f.writeInteger(0x33); f.writeInteger(0x44); }\n"
                                        "  yield 1;\n}\n";
    program.files.files["media/script/broken.nut"] = "::none.x <- 1;";
    program.files.files["media/script/uncompilable.nut"] = "local x = = 1;";
    // How the VM lets go of the file objects the script still holds.
    const auto shutDown = [&] { program.host->close(); };
    const auto reset = [&] { program.host->restart(); };
    struct Case {
        const char* name;
        std::string script;
        bool fullDisk;
        const char* out;
        std::function<void()> release = nullptr;
        // At the path afterwards when not the last good save.
        std::optional<std::string> left = std::nullopt;
    };
    const std::string oneWord("\x01\0\0\0", 4);
    const std::string twoWords("\x33\0\0\0\x44\0\0\0", 8);
    const Case cases[] = {
        {"the disk fills up", later + "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);\n" + reopen,
         true, "-1"},
        {"the save is refused", later + "out += SerializeRootTable(\"state\", print, writeRestore, null);\n" + reopen,
         false, "-1"},
        // A script that fails while it writes never finished the file, also
        // when the VM shuts down after the failure or is reset.
        {"the script fails halfway, then shuts down", later + "f.writeInteger(1);\nf.writeInteger(2);\n::none.x <- 1;",
         false, "error: the index 'none' does not exist", shutDown},
        {"the script fails straight after opening", later + "::none.x <- 1;", false,
         "error: the index 'none' does not exist", shutDown},
        {"the script fails with the file object its own",
         "local g = SQFile(\"g\");\ng.open(" + Quoted(path) + ", 1, 0);\ng.writeInteger(1);\n::none.x <- 1;", false,
         "error: the index 'none' does not exist"},
        {"the script fails, then is reset", later + "f.writeInteger(1);\n::none.x <- 1;", false,
         "error: the index 'none' does not exist", reset},
        // The error is caught and the game goes on: the frames it left (and
        // the try block it ended) still let go of the file halfway.
        {"a caller's try catches the error", halfSave + "try { halfSave(" + at + "); } catch (e) { out += e; }", false,
         "stop"},
        {"a try in the same function catches it",
         "try {\n  local p = " + at + ";\n  local s = SQFile(\"s\");\n  s.open(p, 1, 0);\n  s.writeInteger(1);\n"
         "  throw \"stop\";\n} catch (e) { out += e; }",
         false, "stop"},
        {"the error ends a pcall", halfSave + "try { halfSave.pcall(getroottable(), " + at + "); } catch (e) { out += e; }",
         false, "stop"},
        {"the error ends a thread's call",
         halfSave + "try { newthread(halfSave).call(" + at + "); } catch (e) { out += e; }", false, "stop"},
        {"an error straight after opening, caught",
         "function openOnly(p) { local s = SQFile(\"s\"); s.open(p, 1, 0); ::none.x <- 1; }\n"
         "try { openOnly(" + at + "); } catch (e) { out += e; }",
         false, "the index 'none' does not exist"},
        // A half save the failing expression still holds is let go of by the
        // error, also where it sits in the register of a block that has ended.
        {"a built-in refuses the half save it is given",
         openHalf + "try { format(\"%d\", openHalf(" + at + ")); } catch (e) { out += \"refused\"; }", false,
         "refused"},
        {"a binding refuses the half save it is given",
         openHalf + "try { Import(openHalf(" + at + ")); } catch (e) { out += \"refused\"; }", false, "refused"},
        {"a later argument fails after the half save",
         openHalf + "{ local a = 1, b = 2, c = 3, d = 4, e = 5; }\n"
                    "try { print(openHalf(" + at + "), ::none.x); } catch (e) { out += e; }",
         false, "the index 'none' does not exist"},
        {"a compile error in an Import passes through the save",
         "function saveImport(p) {\n  local s = SQFile(\"s\");\n  s.open(p, 1, 0);\n  s.writeInteger(1);\n"
         "  Import(\"uncompilable.nut\");\n  s.writeInteger(2);\n}\ntry { saveImport(" + at + "); } catch (e) {}",
         false, "error: "},
        // One in a save's callback ends there: the state save fails, and the
        // callback's own file, cut, is let go of as the save returns.
        {"a compile error in a save's callback",
         later + "out += SerializeRootTable(\"state\", function(i) { local s = SQFile(\"cb\"); s.open(" +
             Quoted(Path("callback.sav")) + ", 1, 0); s.writeInteger(1); Import(\"uncompilable.nut\"); },\n"
             "  writeRestore, null);\n" + reopen,
         false, "error: "},
        // A save completed before the try an error ends is in place; one
        // written in the same stretch as the error stays old, whether its
        // block has ended or not (opening it again or letting go of it
        // before other work completes it).
        {"a save block, then an error caught in the same function",
         "::cfg <- {};\nlocal vol = 0;\n" + saveBlock + "try { vol = ::cfg.volume; } catch (e) { vol = 100; }\nout += vol;",
         false, "100", nullptr, twoWords},
        {"a save block, then a throw caught in the same function",
         saveBlock + "try { throw \"later\"; } catch (e) { out += e; }", false, "later", nullptr, twoWords},
        {"a save block, then a throw caught by the caller",
         "function saveThenFail() {\n" + saveBlock + "  throw \"later\";\n}\n"
         "try { saveThenFail(); } catch (e) { out += e; }",
         false, "later"},
        {"a save per pass, an error at the start of the next",
         "::cfg <- {};\nfor (local pass = 0; pass < 2; pass++) {\n  try { local v = ::cfg.volume; } catch (e) { out += pass; }\n"
         "  if (pass == 1) break;\n" + saveBlock + "}",
         false, "01", nullptr, twoWords},
        // A save two calls down, under a one-line wrapper, lies past the
        // wrapper's registers in those the main script gave back (a loop's)
        // or has not taken yet: it is still the save's, cut short.
        {"a save under a wrapper, over a loop the main script ran",
         "::state <- {};\nforeach (i, v in [1, 2]) {\n"
         "  local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, j = 9, k = 10;\n}\n"
         "function writeSave(p) {\n  local version = 3, chapter = 7, scene = 12, flags = 0, volume = 80, speed = 2;\n"
         "  local f = SQFile(\"save\"); f.open(p, 1, 0); f.writeInteger(0x11)\n  local day = ::state.day\n"
         "  f.writeInteger(day); f.writeInteger(0x22)\n}\n"
         "function onSaveButton(slot) { writeSave(" + at + "); }\ntry { onSaveButton(1); } catch (e) { out += e; }",
         false, "the index 'day' does not exist"},
        {"a save under a wrapper, a callee fails, later locals in the main script",
         saveThroughMenu + "try { menu(" + at + ") } catch (e) { out += e; }\n"
                           "local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;",
         false, "boom"},
        {"a save under a wrapper, a callee fails, uncaught",
         saveThroughMenu + "menu(" + at + ")\nlocal a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;", false,
         "error: boom"},
        // A foreach holds the generator it walks until the loop ends, also
        // where its body leaves by a throw.
        {"a throw in a foreach over the generator that saves",
         savingGenerator + "try {\n  foreach (v in gen(" + at + ")) { if (v == 1) throw \"stop\"; }\n"
                           "} catch (e) { out += e; }",
         false, "stop"},
        {"a throw in a foreach over the generator that saves, uncaught",
         savingGenerator + "foreach (v in gen(" + at + ")) { if (v == 1) throw \"stop\"; }", false, "error: stop"},
        // A save a paused generator wrote in the stretch an uncaught error
        // ends stays old.
        {"a paused generator's save block, then an error", pausedSaveBlock + "local g = gen(" + at + ");\nresume g;\n"
         "throw \"later\";", false, "error: later"},
        {"a foreach over a paused generator's save block, then an error",
         pausedSaveBlock + "foreach (v in gen(" + at + ")) { ::none.x <- v; }", false,
         "error: the index 'none' does not exist"},
        // Also when a C++ error passes through: from a running script, from a
        // sort's comparator, from a script woken from its suspension: the
        // save block is in the stretch the error ends.
        {"a save block, then a compile error in an Import", saveBlock + "Import(\"uncompilable.nut\");", false,
         "error: "},
        {"a save block in a sort's comparator, then a compile error",
         "local order = [2, 1];\norder.sort(function(a, b) {\n" + saveBlock + "  Import(\"uncompilable.nut\");\n  return 0;\n});",
         false, "error: "},
        {"a save block after waking up, then a compile error",
         "Suspend();\n" + saveBlock + "Import(\"uncompilable.nut\");", false, "", [&] { program.host->run(); }},
        // Another file object on the path writes into the same content,
        // which the error cuts short with the rest.
        {"a second file object writes the same path",
         later + "::g <- SQFile(\"g\");\nout += g.open(" + Quoted(path) + ", 1, 0) + \",\" + g.open(" + Quoted(path) +
             ", 2, 0);\ng.writeInteger(1);\n::g = null;\nthrow out;",
         false, "error: 0,0", reset},
        // Any other release completes the file, whatever failed before.
        {"a file released normally after an error was reported",
         "Import(\"broken.nut\");\nlocal s = SQFile(\"s\");\ns.open(" + at + ", 1, 0);\ns.writeInteger(1);\ns = null;",
         false, "error: the index 'none' does not exist", nullptr, oneWord},
        {"the game is reset with no error", later + "out += f.writeInteger(1);", false, "0", reset, oneWord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::unique_ptr<ZeltaTest::FileSizeLimit> full;
            if (c.fullDisk) full = std::make_unique<ZeltaTest::FileSizeLimit>(256);
            EXPECT_EQ(program.Run(c.script), c.out);
        }
        if (c.release) c.release();
        EXPECT_TRUE(Bytes(path) == c.left.value_or(good)) << Bytes(path).size() << " bytes";
        EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"game.sav"});
        // Each case starts from the last good save.
        if (Bytes(path) != good) std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    }
    EXPECT_EQ(LoadAndContinue(path), uninterrupted);
    EXPECT_EQ(program.Global("loaded"), "0");

    // A whole state is not yet a whole save: while the script holds the file
    // object, the last save stays in place (the program killed now leaves
    // it), and another file object on the path writes into the same content
    // (a trailer after the state). Let go of by both, the new save takes the
    // last one's place, with nothing left beside it.
    EXPECT_EQ(program.Run(later + "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);"), "0");
    EXPECT_TRUE(Bytes(path) == good) << Bytes(path).size() << " bytes";
    EXPECT_EQ(program.More("::g <- SQFile(\"g\");\nout += g.open(" + Quoted(path) + ", 2, 0);\ng.seekEnd(0);\n"
                           "g.writeInteger(0x454E44);\n::g = null;"),
              "0");
    EXPECT_TRUE(Bytes(path) == good) << Bytes(path).size() << " bytes";
    EXPECT_EQ(program.More("::f = null;"), "");
    const std::string newer = Bytes(path);
    EXPECT_NE(newer, good);
    EXPECT_GT(newer.size(), 100u);
    EXPECT_EQ(newer.substr(0, 8), good.substr(0, 8)) << "a state file from its first bytes";
    EXPECT_EQ(newer.substr(newer.size() - 4), std::string("\x44\x4E\x45\0", 4)) << "the other object's trailer";
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"game.sav"});
}

// A state is part of the save it is written into, with the script's own
// data around it: here a header, a size word patched once the trailer after
// the state is written. The file takes the last save's place only as every
// save does (its file object let go of or opened again), and a save stopped
// after the state (an error, caught or not, or the game's end while it waits
// a frame), before its trailer or its size word, leaves the last save. So
// does a state that fails.
TEST_F(ScriptState, AStateIsPartOfTheSaveItIsWrittenInto)
{
    const std::string path = Path("framed.sav");
    // cut(stage, f) is called after the state, the trailer and the size
    // word: the case's cutBy runs at its stage.
    const std::string definitions = R"(
class Item {}
::kept <- [1, "two"];
::writer <- null;
::cutAt <- "";
::cutBy <- null;
function cut(stage, f) { if (stage == ::cutAt) ::cutBy(f); }
function save(p) {
  local f = SQFile("state");
  f.open(p, 1, 0);
  f.writeInteger(0x44414548);
  f.writeInteger(0);
  CreateReferenceTable(null, null);
  local r = SerializeRootTable("state", ::writer, null, null);
  cut("state", f);
  f.writeInteger(0x454E44);
  cut("trailer", f);
  local end = f.getFilePosition();
  f.seekStart(4);
  f.writeInteger(end);
  f.seekEnd(0);
  cut("size", f);
  return r;
}
)";
    const std::string at = Quoted(path);
    const std::string throwAt = "::cutBy = function(f) { throw \"cut\"; };\n::cutAt = ";
    const std::string waitAt = "::cutBy = function(f) { Suspend(); };\n::cutAt = ";
    struct Case {
        const char* name;
        std::string script;
        const char* out;
        enum Left { Last, Whole, AsWritten } left;
    };
    const Case cases[] = {
        {"let go of as the save returns", "out += save(" + at + ");", "0", Case::Whole},
        {"opened again once the size word is patched",
         "::cutBy = function(f) { f.open(" + at + ", 0, 0); };\n::cutAt = \"size\";\nout += save(" + at + ");", "0",
         Case::Whole},
        {"a caught error after the state", throwAt + "\"state\";\ntry { save(" + at + "); } catch (e) { out += e; }",
         "cut", Case::Last},
        {"a caught error after the trailer",
         throwAt + "\"trailer\";\ntry { save(" + at + "); } catch (e) { out += e; }", "cut", Case::Last},
        {"an uncaught error after the state", throwAt + "\"state\";\nsave(" + at + ");", "error: cut", Case::Last},
        {"an uncaught error after the trailer", throwAt + "\"trailer\";\nsave(" + at + ");", "error: cut", Case::Last},
        // The game's end completes what was written, as it was.
        {"the game ends while the save waits a frame after the state", waitAt + "\"state\";\nsave(" + at + ");", "",
         Case::AsWritten},
        {"the game ends while the save waits a frame after the trailer", waitAt + "\"trailer\";\nsave(" + at + ");", "",
         Case::AsWritten},
        // Only the state was written inside the try: it is the write that
        // makes the error cut the save short.
        {"the header before the try, the state inside it, an error caught",
         "local f = SQFile(\"state\");\nf.open(" + at + ", 1, 0);\nf.writeInteger(0x44414548);\nf.writeInteger(0);\n"
         "CreateReferenceTable(null, null);\n"
         "try { SerializeRootTable(\"state\", null, null, null); ::none.x <- 1; } catch (e) { out += \"caught\"; }\n"
         "f = null;",
         "caught", Case::Last},
        {"the state fails", "::items <- [Item()];\n::writer = print;\nout += save(" + at + ");", "-1", Case::Last},
    };
    const std::string last = "last save";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << last;
        EXPECT_EQ(program.Run(definitions + c.script), c.out);
        program.host->close();
        EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"framed.sav"});
        if (c.left == Case::Last) {
            EXPECT_TRUE(Bytes(path) == last) << Bytes(path).size() << " bytes";
            continue;
        }
        if (c.left == Case::AsWritten) {
            // The header with its size word still 0, then the state.
            EXPECT_EQ(Bytes(path).substr(0, 8), std::string("HEAD\0\0\0\0", 8));
            EXPECT_GT(Bytes(path).size(), 8u);
            continue;
        }
        // The header, the size word, the state and the trailer, whole.
        EXPECT_EQ(program.Run("local f = SQFile(\"state\");\nf.open(" + at + ", 0, 0);\n"
                              "local head = f.readInteger(), size = f.readInteger();\n"
                              "local r = DeserializeRootTable(\"state\", null, null, null);\n"
                              "out = format(\"%x,%d,%d,%x,\", head, size - f.getFileSize(), r, f.readInteger()) + "
                              "kept[1];"),
                  "44414548,0,0,454e44,two");
    }
}

TEST_F(ScriptState, DemoGameCarriesItsProgressIntoTheNextStart)
{
    program.files.files["media/script/progress.nut"] =
        ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/../../demo/game/script/media/script/progress.nut");
    ASSERT_FALSE(program.files.files["media/script/progress.nut"].empty());
    program.saveRoot = folder + "/";
    const std::string start = "Import(\"progress.nut\");\n"
                              "local restored = Progress.restore(GetSavePathRoot() + \"demo-progress.sav\");\n"
                              "::progress.starts++;\n"
                              "for (local i = 0; i < 700; i++) if (++::progress.frames % 600 == 0) out += Progress.save();\n"
                              "out += \",\" + restored + \",\" + progress.starts + \",\" + progress.frames;";
    EXPECT_EQ(program.Run(start), "0,false,1,700");
    EXPECT_EQ(program.Run(start), "0,true,2,1300") << "the second start carries on from the first one's save";
}

// The file keeps no generators: a coroutine suspended inside a generator's
// body comes back running that body as a plain frame, and its yield is a
// script error, never a fault of the program.
TEST_F(ScriptState, CoroutineSuspendedInsideAGeneratorBodyResumesSafely)
{
    const std::string path = Path("generator.sav");
    const std::string definitions = R"(
::f <- SQFile("state");
function inner() { local w = suspend("in"); yield "got " + w; }
function outer() { local g = inner(); local a = resume g; ::log += a; return "end"; }
::log <- "";
)";
    ASSERT_EQ(program.Run(definitions + "::co <- newthread(outer);\nco.call();\n" + SaveScript(path)),
              "0");
    const std::string resumed = program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                                            "out += DeserializeRootTable(\"state\", null, null, null);\n" +
                                            "out += co.getstatus();\nco.wakeup(\"x\");\nout += log;");
    EXPECT_EQ(resumed, "error: internal vm error, yield outside generator");
    EXPECT_EQ(program.Global("out"), "0suspended") << "loaded, and the coroutine was waiting";
    EXPECT_EQ(program.More("out += 1 + 1;"), "2");
}

// The file keeps no exception handlers: a coroutine saved inside `try`
// resumes without its `catch`, so the error reaches the one who woke it.
TEST_F(ScriptState, CoroutineSavedInsideTryResumesWithoutItsHandler)
{
    const std::string path = Path("try.sav");
    const std::string definitions = R"(
::f <- SQFile("state");
function guarded() { try { local w = suspend("in"); throw "after " + w; } catch (e) { ::log += "caught " + e; } }
::log <- "";
)";
    const std::string wake = "try { co.wakeup(\"x\"); } catch (e) { ::log += \"escaped \" + e; }\nout += log;";
    EXPECT_EQ(program.Run(definitions + "::co <- newthread(guarded);\nco.call();\n" + SaveScript(path) + wake),
              "0caught after x");
    const std::string resumed = program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                                            "out += DeserializeRootTable(\"state\", null, null, null);\n" + wake);
    EXPECT_EQ(program.Global("log"), "escaped after x") << resumed;
}

// Two coroutines that only hold each other, reached through a third: each
// thread record would open the other's again without end. The save is
// refused instead, and the program runs on.
TEST_F(ScriptState, ThreadsThatHoldOnlyEachOtherAreRefused)
{
    const std::string path = Path("threads.sav");
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\n"
                          "function hold(box) { local other = box.t; suspend(0); }\n"
                          "local b = newthread(hold);\nlocal c = newthread(hold);\n"
                          "b.call({t = c});\nc.call({t = b});\n"
                          "::holder <- newthread(hold);\nholder.call({t = b});\nb = null;\nc = null;\n" +
                          SaveScript(path)),
              "-1");
    EXPECT_EQ(program.More("out += 1 + 1;"), "2");
}

// Saving a loaded state again gives the same file: nothing (a suspended
// coroutine's stack above all) grows from one save and load to the next.
TEST_F(ScriptState, SavingALoadedStateAgainGivesTheSameBytes)
{
    std::string previous = Path("r0.sav");
    SaveAndContinue(previous);
    std::vector<size_t> sizes;
    for (const char* name : {"r1.sav", "r2.sav", "r3.sav"}) {
        const std::string next = Path(name);
        LoadAndContinue(previous, "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(next) + ", 1, 0);\n" +
                                      "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);");
        ASSERT_EQ(program.Global("out"), "0");
        sizes.push_back(Bytes(next).size());
        previous = next;
    }
    EXPECT_EQ(sizes[1], sizes[0]);
    EXPECT_EQ(sizes[2], sizes[0]);
}

// A state of 100,000 values, 20,000 of them instances whose writer writes
// two fields each through the save's own stream: the save asks the system
// to write about once a block of 64 KiB (a block end patched far back costs
// one more), not once a value or a field. The state loads back.
TEST_F(ScriptState, AStateOfManyValuesIsSavedACallABlock)
{
    const std::string path = Path("many.sav");
    program.Run(std::string(kDefinitions) +
                "::many <- [];\n"
                "for (local i = 0; i < 80000; i++) many.append(i % 3 ? \"v\" + i : i);\n"
                "for (local i = 0; i < 20000; i++) many.append(Item(\"i\" + i, i));\n"
                "CreateReferenceTable(null, [f]);\n");
    const auto callsOf = [&](const std::string& source) {
        const ZeltaTest::TransferCalls before = ZeltaTest::CountTransferCalls();
        EXPECT_EQ(program.More(source), "0") << source;
        const ZeltaTest::TransferCalls after = ZeltaTest::CountTransferCalls();
        return ZeltaTest::TransferCalls{after.reads - before.reads, after.writes - before.writes};
    };
    ASSERT_GT(ZeltaTest::CountTransferCalls().reads, 0u) << "the system counts no calls";
    const ZeltaTest::TransferCalls saving = callsOf(
        "f.open(" + Quoted(path) + ", 1, 0);\nout = SerializeRootTable(\"state\", writeItem, writeRestore, null);\n");
    // Opened again, the object completes the save.
    ASSERT_EQ(program.More("out = \"\" + f.open(" + Quoted(path) + ", 0, 0);"), "0");
    const uint64_t bytes = Bytes(path).size();
    ASSERT_GT(bytes, 1000000u);
    EXPECT_EQ(program.More("f.open(" + Quoted(path) +
                           ", 0, 0);\nout = DeserializeRootTable(\"state\", makeItem, readRestore, null);"),
              "0");
    EXPECT_EQ(program.More("out = \"\" + many.len() + \",\" + many[80001].name + \",\" + many[2];"),
              "100000,i1,v2");
    const uint64_t blocks = bytes / 65536 + 1;
    EXPECT_LE(saving.writes, 2 * blocks + 8) << bytes << " bytes saved";
}

// The script objects alive in the current VM, after a collection.
size_t LiveObjects()
{
    HSQUIRRELVM v = SquirrelContext::GetVM();
    sq_collectgarbage(v);
    size_t n = 0;
    for (const SQCollectable* c = _ss(v)->_gcchain; c; c = c->_gcnext) n++;
    return n;
}

// A game that loads its slot, plays on and saves over it without a new
// CreateReferenceTable writes what a save after a new one writes: start
// after start, and load after load in one run, the slot keeps its size for
// the same values and the program as many objects. The class's methods are
// the running program's, never the copies a state held of them.
TEST_F(ScriptState, ASaveAfterALoadWritesWhatASaveAfterANewReferenceTableWrites)
{
    const std::string slot = Path("slot.sav");
    const std::string fresh = Path("fresh.sav");
    SaveAndContinue(slot);
    ASSERT_EQ(program.Global("saved"), "0");
    // The first state holds a generator, which no load brings back: the
    // sizes are compared from the first save after a load on.
    size_t size = 0;
    const std::string load = "f.open(" + Quoted(slot) + ", 0, 0);\n"
                             "local loaded = DeserializeRootTable(\"state\", makeItem, readRestore, null);\n";
    const std::string save = "items[0].count++;\nf.open(" + Quoted(slot) + ", 1, 0);\n"
                             "local saved = SerializeRootTable(\"state\", writeItem, writeRestore, null);\n"
                             "f.open(" + Quoted(slot) + ", 0, 0);\n";
    const std::string saveFresh = "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(fresh) + ", 1, 0);\n"
                                  "local fresh = SerializeRootTable(\"state\", writeItem, writeRestore, null);\n"
                                  "f.open(" + Quoted(fresh) + ", 0, 0);\n"
                                  "out = loaded + \",\" + saved + \",\" + fresh + \",\" + items[0].count;";
    for (int start = 1; start <= 3; start++) {
        SCOPED_TRACE("start " + std::to_string(start));
        testing::internal::CaptureStderr();
        EXPECT_EQ(program.Run(std::string(kDefinitions) + load + save + saveFresh),
                  "0,0,0," + std::to_string(3 + start));
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("RootTable answers"), std::string::npos);
        EXPECT_EQ(Bytes(slot).size(), Bytes(fresh).size());
        if (start == 1) size = Bytes(slot).size();
        EXPECT_EQ(Bytes(slot).size(), size);
    }
    // In one run, load after load: nothing piles up in the slot or in the
    // program.
    ASSERT_EQ(program.Run(std::string(kDefinitions) + load + save + "out = loaded + \",\" + saved;"), "0,0");
    const size_t objects = LiveObjects();
    for (int cycle = 0; cycle < 20; cycle++) {
        ASSERT_EQ(program.More(load + save + "out = loaded + \",\" + saved;"), "0,0") << cycle;
        EXPECT_EQ(Bytes(slot).size(), size) << cycle;
    }
    EXPECT_EQ(LiveObjects(), objects);
}

// Whatever key the order function gives an instance, a weak reference to it
// comes back: weak references are read after the objects they name.
TEST_F(ScriptState, EveryOrderKeyKeepsTheWeakReferencesToItsInstances)
{
    const std::string path = Path("keys.sav");
    for (const char* key : {"0x7FFFFFFF", "0x7FFFFFFE", "0x7FFFFFFD", "-0x7FFFFFFF - 1", "-2", "5", "2.5",
                            "\"late\"", "null", "i.count"}) {
        SCOPED_TRACE(key);
        ASSERT_EQ(program.Run(std::string(kDefinitions) + "::kept <- [];\n::weak <- {};\n"
                              "for (local i = 0; i < 50; i++) {\n"
                              "  kept.append(Item(\"i\" + i, i));\n  weak[i] <- kept[i].weakref();\n}\n" +
                              "CreateReferenceTable(function(i) { return " + key + "; }, [f]);\n" +
                              "f.open(" + Quoted(path) + ", 1, 0);\n"
                              "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);"),
                  "0");
        EXPECT_EQ(program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "out += DeserializeRootTable(\"state\", makeItem, readRestore, null) + \",\";\n"
                              "local held = 0;\n"
                              "foreach (i, item in kept) if (weak[i] == item) held++;\n"
                              "out += held + \",\" + restored;"),
                  "0,50,50");
    }
}

TEST_F(ScriptState, WhatTheFileCannotHoldComesBackAsDocumented)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    const std::string after = R"(
out += (weakRoot == null ? "root weak gone" : "root weak kept") + ",";
out += (getroottable().rawin("f") && f instanceof SQFile ? "own file kept" : "file lost") + ",";
out += (Item == getroottable().Item ? "class kept" : "class lost") + ",";
::data = null;
collectgarbage();
out += (weakData != null ? "dropped kept" : "dropped gone") + ",";
ClearReferenceTable();
collectgarbage();
out += (weakData == null ? "then gone" : "then kept");
)";
    // A weak reference to the root table is read before its target exists.
    // The reference table holds what the load made until it is emptied.
    EXPECT_EQ(LoadAndContinue(path, after), "root weak gone,own file kept,class kept,dropped kept,then gone");
}

// What coroutines do to a save: one made from inside a coroutine the root
// table reaches cannot write that running coroutine and is refused, its file
// (the script's data around the state too) never put in place; one the root
// table does not reach saves. An object a suspended coroutine shares with a
// coroutine only it holds comes back as two copies, and a coroutine
// suspended in the arguments of a built-in method cannot resume.
TEST_F(ScriptState, CoroutinesComeBackAsDocumented)
{
    const std::string saver = "function saver(name) {\n  local g = SQFile(name);\n  CreateReferenceTable(null, null);\n"
                              "  g.open(" + Quoted(folder + "/") + " + name, 1, 0);\n  g.writeInteger(0x1111);\n"
                              "  local r = SerializeRootTable(name, null, null, null);\n  g.writeInteger(0x2222);\n"
                              "  ::out += name + \" \" + r + \";\";\n}\n";
    EXPECT_EQ(program.Run(saver + "::co <- newthread(saver);\nco.call(\"reached.sav\");\n"
                                  "newthread(saver).call(\"unreached.sav\");"),
              "reached.sav -1;unreached.sav 0;");
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{"unreached.sav"});

    const std::string path = Path("threads.sav");
    const std::string definitions = R"(
::f <- SQFile("state");
::log <- "";
function inner(box) { suspend("b"); ::log += "inner sees " + box.n + ";"; }
function outer() {
    local box = { n = 0 };
    local b = newthread(inner);
    b.call(box);
    suspend("a");
    box.n = 5;
    b.wakeup();
}
function collect() {
    local a = [];
    for (local i = 0; i < 3; i++) a.append(::suspend(i));
    ::log += "got " + a.len() + ";";
}
function wake() {
    co.wakeup();
    try { co2.wakeup(10); co2.wakeup(11); co2.wakeup(12); } catch (e) { ::log += e; }
    out += log;
}
)";
    EXPECT_EQ(program.Run(definitions + "::co <- newthread(outer);\nco.call();\n::co2 <- newthread(collect);\n"
                                        "co2.call();\n" + SaveScript(path) + "out += \",\";\nwake();"),
              "0,inner sees 5;got 3;");
    program.Run(definitions + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                "out += DeserializeRootTable(\"state\", null, null, null) + \",\";\nwake();");
    EXPECT_EQ(program.Global("out"), "0,inner sees 0;attempt to call 'null'");
}

TEST_F(ScriptState, EmptyStateIsTwentyEightBytes)
{
    const std::string path = Path("empty.sav");
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\n" + SaveScript(path, "ClearReferenceTable();")),
              "0");
    const std::string expected("ROOT\0\0\0\0\0\0\0\0\0INSC\0REFT\0INSR\0", 28);
    EXPECT_EQ(Bytes(path), expected);

    EXPECT_EQ(program.Run("::keep <- 5;\n::f <- SQFile(\"state\");\nf.open(" + Quoted(path) +
                          ", 0, 0);\nout += DeserializeRootTable(\"state\", null, null, null) + \",\" + keep;"),
              "0,5");
    EXPECT_EQ(Ostrel::Squirrel::objectRegistry().size(), 0u);
}

TEST_F(ScriptState, ExcludedRootSavesTheEmptyState)
{
    const std::string path = Path("excluded.sav");
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\n" +
                          SaveScript(path, "CreateReferenceTable(null, [getroottable()]);")),
              "0");
    EXPECT_EQ(Bytes(path).size(), 28u);
}

TEST_F(ScriptState, ValueReferencesAreEncodedExactly)
{
    ASSERT_EQ(program.Run("::s <- \"text\";\n::t <- {};\n::f <- SQFile(\"x\");\nCreateReferenceTable(null, [t, f]);"),
              "");
    SquirrelObject root = SquirrelContext::GetRootTable();
    const SQObject text = root.GetSlotValue("s").GetObjectHandle();
    const int entry = Ostrel::Squirrel::objectRegistry().find(text);
    ASSERT_GE(entry, 0);
    auto word = [](uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), 4); };
    SQObjectPtr userPointer;
    userPointer._type = OT_USERPOINTER;
    userPointer._unVal.pUserPointer = &root;
    struct Case {
        const char* name;
        SQObjectPtr value;
        std::string bytes;
    };
    const Case cases[] = {
        {"integer -5", SQObjectPtr(SQInteger(-5)), std::string("\0\0\0\0\x02\0\0\x05\xFB\xFF\xFF\xFF", 12)},
        {"float 1.0", SQObjectPtr(SQFloat(1.0f)), word(0) + word(0x05000004) + word(0x3F800000)},
        {"true", SQObjectPtr(true), word(0) + word(0x01000008) + word(1)},
        {"null", SQObjectPtr(), word(0) + word(0x01000001)},
        {"user pointer", userPointer, word(0) + word(0x00000800)},
        {"string entry", SQObjectPtr(text), word(1) + word(0x08000010) + word(static_cast<uint32_t>(entry))},
        {"excluded table", SQObjectPtr(root.GetSlotValue("t").GetObjectHandle()), std::string("\xFF\xFF\xFF\xFF", 4)},
    };
    for (const Case& c : cases) {
        const std::string path = Path("ref.bin");
        {
            Ostrel::CFile stream;
            ASSERT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
            EXPECT_TRUE(Ostrel::Squirrel::writeValueRef(stream, c.value));
            stream.close();
        }
        EXPECT_EQ(Bytes(path), c.bytes) << c.name;
    }
}

// A record is its tag, the absolute offset of its end, then its fields; the
// state starts wherever the stream stands.
TEST_F(ScriptState, StringRecordIsLaidOutAsABlock)
{
    ASSERT_EQ(program.Run("::holder <- [\"abc\"];"), "");
    // Collected from the array alone: the string is entry 0.
    Ostrel::Squirrel::objectRegistry().create(SquirrelContext::GetRootTable().GetSlotValue("holder").GetObjectHandle(),
                                              SQObjectPtr(), SQObjectPtr());
    const std::string path = Path("string.sav");
    {
        Ostrel::CFile stream;
        ASSERT_EQ(stream.open(path.c_str(), 0, 1, 0), 0);
        stream.write(std::string(78, '-').data(), 78);
        EXPECT_EQ(Ostrel::Squirrel::serializeRootTable(stream, SQObjectPtr(), SQObjectPtr()), 0);
        EXPECT_EQ(stream.close(), 0);
    }
    const std::string bytes = Bytes(path);
    ASSERT_GT(bytes.size(), 120u);
    EXPECT_EQ(bytes.substr(78, 5), std::string("ROOT\0", 5));
    EXPECT_EQ(bytes.substr(96, 20), std::string("\x10\0\0\x08STRI\0\x74\0\0\0\x03\0\0\0abc", 20))
        << "type word, then the record at offset 100 ending at 116";
    Ostrel::Squirrel::objectRegistry().clear();
}

// The game's own data may follow a state, and so may a second state: after a
// load the stream stands right after the state's last record, also for a
// state longer than the reader reads at a time.
TEST_F(ScriptState, WhatFollowsAStateReadsFromWhereTheStateEnds)
{
    const std::string path = Quoted(Path("two.sav"));
    const std::string save = "CreateReferenceTable(null, [f]);\n"
                             "out += SerializeRootTable(\"state\", null, null, null) + \",\";\n";
    ASSERT_EQ(program.Run("::f <- SQFile(\"state\");\nf.open(" + path + ", 1, 0);\n::big <- \"\";\n"
                          "for (local i = 0; i < 8000; i++) big += \"0123456789\";\n::which <- \"first\";\n" + save +
                          "::firstEnd <- f.getFilePosition();\nout += f.writeInteger(0x5678) + \",\";\n"
                          "::which = \"second\";\n::big = \"\";\n" + save +
                          "::secondEnd <- f.getFilePosition();\nout += f.writeInteger(0x1234);\n::f = null;"),
              "0,0,0,0");
    const std::string firstEnd = program.Global("firstEnd");
    const std::string secondEnd = program.Global("secondEnd");
    ASSERT_GT(std::stoul(firstEnd), 80000u) << "longer than the reader reads at a time";

    // In a local: a load brings back the saved "out".
    const std::string load = "r += DeserializeRootTable(\"state\", null, null, null) + \",\" + which + \",\" + "
                             "big.len() + \",\" + f.getFilePosition() + \",\" + f.readInteger() + \";\";\n";
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\nf.open(" + path + ", 0, 0);\nlocal r = \"\";\n" + load + load +
                          "out = r;"),
              "0,first,80000," + firstEnd + ",22136;0,second,0," + secondEnd + ",4660;");
}

// A whole save needs room on the disk for itself, not for a second copy of
// it: with 200 KB free a state of about 151 KB and the word the game writes
// after it take the last save's place, and load.
TEST_F(ScriptState, ASaveNeedsRoomForItselfOnly)
{
    constexpr size_t kFree = 200 * 1024;
    ZeltaTest::SmallFileSystem disk(kFree);
    ASSERT_FALSE(disk.path().empty()) << disk.error();
    const std::string path = Quoted(disk.path() + "/game.sav");
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\nf.open(" + path + ", 1, 0);\nlocal s = \"0123456789\";\n"
                          "while (s.len() < 136000) s += s;\n::big <- s.slice(0, 136000);\n"
                          "CreateReferenceTable(null, [f]);\nout += SerializeRootTable(\"state\", null, null, null);\n"
                          "::size <- f.getFilePosition();\nout += \",\" + f.writeInteger(0x5678);\n::f = null;"),
              "0,0");
    const size_t size = std::stoul(program.Global("size"));
    EXPECT_GT(size, kFree / 2) << "two copies do not fit";
    EXPECT_EQ(Bytes(disk.path() + "/game.sav").size(), size + 4);
    EXPECT_EQ(ZeltaTest::FolderEntries(disk.path()), std::vector<std::string>{"game.sav"});
    EXPECT_EQ(program.Run("::f <- SQFile(\"state\");\nf.open(" + path + ", 0, 0);\n"
                          "out += DeserializeRootTable(\"state\", null, null, null) + \",\" + big.len() + \",\" + "
                          "f.readInteger();"),
              "0,136000,22136");
}

// A save the disk cannot hold is told at the write that does not fit, not
// only to the standard error when the file is let go: that write answers -1
// (a state save, whose writes the state writer checks, answers -1), the
// reason is said once, and the old save stays, alone. On a full disk the
// first write fails; on a nearly full one the writes go on until the room
// left is used up.
TEST_F(ScriptState, ASaveTheDiskCannotHoldFailsAtTheWriteThatDoesNotFit)
{
    constexpr size_t kLeft = 40 * 1024;
    const struct {
        const char* name;
        size_t free;
    } disks[] = {{"a full disk", 0}, {"a nearly full disk", kLeft}};
    const struct {
        const char* name;
        std::string script;
    } saves[] = {
        // 160 KB a word at a time: how many words were written.
        {"a script's save", "local i = 0;\nfor (; i < 40000 && f.writeInteger(i) == 0; i++) {}\nout += i;"},
        {"a state save", "local s = \"0123456789\";\nwhile (s.len() < 100000) s += s;\n::big <- s;\n"
                         "CreateReferenceTable(null, [f]);\nout += SerializeRootTable(\"state\", null, null, null);"},
    };
    for (const auto& disk : disks) {
        for (const auto& save : saves) {
            SCOPED_TRACE(std::string(save.name) + " on " + disk.name);
            ZeltaTest::SmallFileSystem small(256 * 1024);
            ASSERT_FALSE(small.path().empty()) << small.error();
            const std::string path = small.path() + "/game.sav";
            std::ofstream(path, std::ios::binary) << "old save";
            ASSERT_TRUE(small.fillLeaving(disk.free));
            testing::internal::CaptureStderr();
            const std::string out = program.Run("::f <- SQFile(\"state\");\nout += f.open(" + Quoted(path) +
                                                ", 1, 0) + \",\";\n" + save.script + "\n::f = null;");
            const std::string said = testing::internal::GetCapturedStderr();
            if (std::string(save.name) == "a state save") {
                EXPECT_EQ(out, "0,-1");
            } else if (disk.free == 0) {
                EXPECT_EQ(out, "0,0");
            } else {
                // Up to the last page the disk had left.
                ASSERT_EQ(out.substr(0, 2), "0,");
                const size_t words = std::stoul(out.substr(2));
                EXPECT_LE(words * 4, kLeft);
                EXPECT_GT(words * 4, kLeft - 8192);
            }
            EXPECT_EQ(Bytes(path), "old save");
            EXPECT_EQ(ZeltaTest::FolderEntries(small.path()), (std::vector<std::string>{"filler", "game.sav"}));
            const std::string reason = "a write to the file \"" + path + "\" cannot be stored: the disk cannot take its";
            const size_t at = said.find(reason);
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_EQ(said.find("cannot be stored", at + reason.size()), std::string::npos) << "said once: " << said;
            EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
        }
    }
}

// Past the file size the process may write (100 KiB here), a save fails at
// the write that would pass it, and says so once, the same on every file
// system: on tmpfs the system refuses to set room aside past that size, on
// ext4 it sets the room aside all the same, and the write then failed
// unsaid. A script's save of words stops at the last word that fits.
TEST_F(ScriptState, ASavePastTheFileSizeLimitFailsAndSaysSoOnEveryFileSystem)
{
    constexpr size_t kLimit = 100 * 1024;
    const struct {
        const char* name;
        std::string script;
        const char* answer;
    } saves[] = {
        {"a script's save", "local i = 0;\nfor (; i < 40000 && f.writeInteger(i) == 0; i++) {}\nout += i;",
         "0,25600"},
        {"a state save", "local s = \"0123456789\";\nwhile (s.len() < 150000) s += s;\n::big <- s;\n"
                         "CreateReferenceTable(null, [f]);\nout += SerializeRootTable(\"state\", null, null, null);",
         "0,-1"},
    };
    for (const ZeltaTest::FileSystemFolder& folder : ZeltaTest::FoldersOnEachFileSystem("size-limit")) {
        ASSERT_FALSE(folder.path.empty()) << folder.kind;
        for (const auto& save : saves) {
            SCOPED_TRACE(std::string(save.name) + " on " + folder.kind);
            const std::string path = folder.path + "/game.sav";
            std::ofstream(path, std::ios::binary) << "old save";
            testing::internal::CaptureStderr();
            std::string out;
            {
                ZeltaTest::FileSizeLimit limit(kLimit);
                out = program.Run("::f <- SQFile(\"state\");\nout += f.open(" + Quoted(path) + ", 1, 0) + \",\";\n" +
                                  save.script + "\n::f = null;");
            }
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(out, save.answer);
            EXPECT_EQ(Bytes(path), "old save");
            EXPECT_EQ(ZeltaTest::FolderEntries(folder.path), std::vector<std::string>{"game.sav"});
            const std::string reason =
                "a write to the file \"" + path + "\" cannot be stored: the disk cannot take its";
            const size_t at = said.find(reason);
            EXPECT_NE(at, std::string::npos) << said;
            EXPECT_EQ(said.find("cannot be stored", at + reason.size()), std::string::npos) << "said once: " << said;
            EXPECT_NE(said.find("File too large", at), std::string::npos) << said;
        }
    }
}

TEST_F(ScriptState, MissingOrClosedFileObjectFailsWithoutWriting)
{
    const std::string source = "::f <- SQFile(\"state\");\n::other <- SQFile(\"closed\");\n"
                               "out += SerializeRootTable(\"nothing\", null, null, null) + \",\";\n"
                               "out += SerializeRootTable(\"closed\", null, null, null) + \",\";\n"
                               "out += DeserializeRootTable(\"nothing\", null, null, null) + \",\";\n"
                               "out += DeserializeRootTable(\"closed\", null, null, null);";
    EXPECT_EQ(program.Run(source), "-1,-1,-2,-2");
}

// Callbacks that reopen or drop the file object in the middle of a save or
// load: the state's stream stays alive until the call ends, and the file at
// the save's path is the earlier save untouched, never a part of one: a
// save whose writer let go of its file object is refused.
TEST_F(ScriptState, CallbacksThatReplaceTheFileObjectDoNotPullTheStream)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    const std::string earlier = Bytes(path);
    const std::string saved = Path("w.sav");
    const std::string other = Quoted(Path("other.sav"));
    enum class Left { Earlier, Nothing };
    struct Case {
        const char* name;
        std::string script;
        const char* result;
        Left left;  // at the saved path
    };
    const Case cases[] = {
        {"writer reopens", std::string(kDefinitions) + "::it <- Item(\"a\", 1);\nCreateReferenceTable(null, [f]);\n" +
                               "f.open(" + Quoted(saved) + ", 1, 0);\n::r <- SerializeRootTable(\"state\", " +
                               "function(i) { f.open(" + other + ", 1, 0); }, writeRestore, null);",
         "-1", Left::Earlier},
        {"writer cuts its write short, then reopens",
         std::string(kDefinitions) + "::it <- Item(\"a\", 1);\nCreateReferenceTable(null, [f]);\n" +
             "f.open(" + Quoted(saved) + ", 1, 0);\n::r <- SerializeRootTable(\"state\", function(i) {\n" +
             "  try { f.writeInteger(1); throw \"no\"; } catch (e) {}\n  f.open(" + other + ", 1, 0);\n" +
             "}, writeRestore, null);",
         "-1", Left::Earlier},
        {"writer drops", std::string(kDefinitions) + "::it <- Item(\"a\", 1);\nCreateReferenceTable(null, [f]);\n" +
                             "f.open(" + Quoted(saved) + ", 1, 0);\n::r <- SerializeRootTable(\"state\", " +
                             "function(i) { ::f = null; collectgarbage(); }, writeRestore, null);",
         "-1", Left::Earlier},
        {"factory drops", std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "::r <- DeserializeRootTable(\"state\", function() { ::f = null; collectgarbage(); " +
                              "return null; }, readRestore, null);",
         "-1", Left::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(path, saved, std::filesystem::copy_options::overwrite_existing);
        program.Run(c.script);
        EXPECT_EQ(program.Global("r"), c.result);
        EXPECT_EQ(program.More("out += 1 + 1;"), "2");
        if (c.left == Left::Earlier) {
            program.host->close();
            EXPECT_TRUE(Bytes(saved) == earlier) << Bytes(saved).size() << " bytes";
        }
    }
}

// A writer (of an instance, or of its restore record) may not empty,
// replace or take away the file its save writes, nor let go of the file
// object the save writes through: what it tried that would change the file
// is refused (the opening answers -1), the save answers -1 naming the
// writer and what it did, and the last save stays, loadable, after the
// game's end too. Reading the file, or opening another object elsewhere,
// leaves the save whole.
TEST_F(ScriptState, AWriterThatTakesTheFileFromUnderItsSaveFailsIt)
{
    const std::string path = Path("game.sav");
    const std::string link = Path("alias.sav");
    std::filesystem::create_symlink(path, link);
    const std::string build = std::string(kDefinitions) + "::it <- Item(\"apple\", 3);\n::tried <- \"\";\n"
                              "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) + ", 1, 0);\n";
    const std::string load = std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                             "out += DeserializeRootTable(\"state\", makeItem, readRestore, null) + \",\" + "
                             "it.describe() + \",\" + restored;";
    ASSERT_EQ(program.Run(build + "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);"), "0");
    program.host->close();
    const std::string last = Bytes(path);
    const std::string other = Quoted(Path("other.sav"));
    struct Case {
        const char* name;
        bool restoreWriter;  // which writer does it, else the instance writer
        std::string does;    // script, after writing its payload; ::tried collects answers
        std::string tried;
        std::string did;  // empty: the save works
    };
    const std::string g = "local g = SQFile(\"g\"); ::tried += g.open(";
    const Case cases[] = {
        {"another object opens it for writing", false, g + Quoted(path) + ", 1, 0);", "-1",
         "opened \"" + path + "\" for writing"},
        {"another object opens it for writing and writes", false,
         g + Quoted(path) + ", 1, 0); g.writeInteger(1);", "-1", "opened \"" + path + "\" for writing"},
        {"another object opens it for update", false, g + Quoted(path) + ", 2, 0);", "-1",
         "opened \"" + path + "\" for reading and writing"},
        {"another object opens it for writing through a link", false, g + Quoted(link) + ", 1, 0);", "-1",
         "opened \"" + link + "\" for writing"},
        {"the restore writer opens it for writing", true, g + Quoted(path) + ", 1, 0);", "-1",
         "opened \"" + path + "\" for writing"},
        {"its own object opens it again for reading", false, "::tried += f.open(" + Quoted(path) + ", 0, 0);", "0",
         "let go of the file object"},
        {"its own object opens it again for writing", false, "::tried += f.open(" + Quoted(path) + ", 1, 0);", "-1",
         "let go of the file object"},
        {"its own object opens another file", true, "::tried += f.open(" + other + ", 1, 0);", "0",
         "let go of the file object"},
        {"its own object is dropped", false, "::f = null; collectgarbage();", "", "let go of the file object"},
        {"another object reads it", false, g + Quoted(path) + ", 0, 0);", "0", ""},
        {"another object writes another file", true, g + other + ", 1, 0);", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(Path("other.sav"));
        const std::string writer = std::string("function(item) { ") + (c.restoreWriter ? "writeRestore" : "writeItem") +
                                   "(item); " + c.does + " }";
        const std::string writers = c.restoreWriter ? "writeItem, " + writer : writer + ", writeRestore";
        testing::internal::CaptureStderr();
        const std::string answer =
            program.Run(build + "out += SerializeRootTable(\"state\", " + writers + ", null) + \",\" + tried;");
        program.host->close();
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.did.empty()) {
            EXPECT_EQ(answer, "0," + c.tried) << said;
            EXPECT_EQ(program.Run(load), "0,applex3,1");
            continue;
        }
        EXPECT_EQ(answer, "-1," + c.tried);
        const std::string named = std::string("SerializeRootTable answers -1: ::it (an instance of Item) cannot be "
                                              "saved: the ") +
                                  (c.restoreWriter ? "restore writer (the third argument) " :
                                                     "instance writer (the second argument) ") +
                                  c.did;
        EXPECT_NE(said.find(named), std::string::npos) << said;
        EXPECT_TRUE(Bytes(path) == last) << Bytes(path).size() << " bytes";
        EXPECT_EQ(program.Run(load), "0,applex3,1");
    }
}

TEST_F(ScriptState, InstanceWriterMustBeAScriptFunction)
{
    const std::string path = Path("native.sav");
    EXPECT_EQ(program.Run(std::string(kDefinitions) + "::it <- Item(\"a\", 1);\nCreateReferenceTable(null, [f]);\n" +
                          "f.open(" + Quoted(path) + ", 1, 0);\n" +
                          "out += SerializeRootTable(\"state\", print, writeRestore, null);"),
              "-1");
}

// A value the state cannot hold fails the save, and the standard error says
// where the root table holds it, what it is and why; a save that works
// says nothing.
TEST_F(ScriptState, AValueTheStateCannotHoldIsNamed)
{
    struct Case {
        const char* name;
        std::string build;
        std::string writers;  // SerializeRootTable's second and third arguments
        std::string answer;   // a failing writer's error also fails the step
        std::string said;
    };
    const std::string noWriter = "an instance is saved by the instance writer (the second argument), and no script "
                                 "function was given\n";
    const Case cases[] = {
        {"an instance in a global", "::title <- Item(\"a\", 1);", "null, null", "-1",
         "quillmere_Trial: SerializeRootTable answers -1: ::title (an instance of Item) cannot be saved: " + noWriter},
        {"an instance deep inside", "::scenes <- [null, {picture = Item(\"a\", 1)}];", "null, null", "-1",
         "quillmere_Trial: SerializeRootTable answers -1: ::scenes[1].picture (an instance of Item) cannot be saved: " +
             noWriter},
        {"an instance writer without a restore writer", "::title <- Item(\"a\", 1);", "writeItem, null", "-1",
         "quillmere_Trial: SerializeRootTable answers -1: ::title (an instance of Item) cannot be saved: an instance is "
         "saved by the restore writer (the third argument), and no script function was given\n"},
        {"a writer that fails", "::title <- Item(\"a\", 1);\nfunction failing(item) { throw \"no\"; }",
         "failing, writeRestore", "error: no",
         "quillmere_Trial: SerializeRootTable answers -1: ::title (an instance of Item) cannot be saved: the function "
         "that writes it failed\n"},
        {"instances with their writers", "::title <- Item(\"a\", 1);", "writeItem, writeRestore", "0", ""},
        // A state names an instance's members by their names only.
        {"a member under a number", "class Keyed { [5] = \"five\"; name = \"k\"; }\n::title <- Keyed();",
         "writeItem, function(keyed) {}", "-1",
         "quillmere_Trial: SerializeRootTable answers -1: ::title (an instance of Keyed) cannot be saved: its class "
         "has a member under [5], and a state names an instance's members only by strings\n"},
        {"a member under a float", "class Keyed { name = \"k\"; [2.5] = \"half\"; }\n::title <- Keyed();",
         "writeItem, function(keyed) {}", "-1",
         "quillmere_Trial: SerializeRootTable answers -1: ::title (an instance of Keyed) cannot be saved: its class "
         "has a member under [2.5], and a state names an instance's members only by strings\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("named.sav");
        testing::internal::CaptureStderr();
        const std::string answer =
            program.Run(std::string(kDefinitions) + c.build + "\nCreateReferenceTable(null, [f]);\nf.open(" +
                        Quoted(path) + ", 1, 0);\nout += SerializeRootTable(\"state\", " + c.writers + ", null);");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        if (c.said.empty()) EXPECT_EQ(said.find("SerializeRootTable"), std::string::npos) << said;
        else EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// A writer may seek back over the script's own bytes (a header it patches),
// but not over the state's, and the state goes on where it leaves the
// position: one that writes into the state or leaves the position before
// where its payload began fails the save, which says which writer and
// where, and the last save stays; one that patches the header and comes
// back saves whole. With a large state before the instance, what the
// writer stood before was in the file already when it ran.
TEST_F(ScriptState, AWriterThatLeavesThePositionBehindFailsTheSave)
{
    ZeltaTest::SmallFileSystem disk(16 << 20);
    ASSERT_FALSE(disk.path().empty()) << disk.error();
    const std::string path = disk.path() + "/game.sav";
    // A header word, then the state from byte 4.
    const std::string open = "f.open(" + Quoted(path) + ", 1, 0);\nf.writeInteger(0);\nCreateReferenceTable(null, [f]);\n";
    const std::string reopen = "f.open(" + Quoted(path) + ", 0, 0);\n";
    const std::string item = std::string(kDefinitions) + "::it <- Item(\"apple\", 3);\n";
    const std::string big = "local s = \"0123456789abcdef\";\nwhile (s.len() < (3 << 20)) s += s;\n"
                            "::big <- s.slice(0, 3 << 20);\n";
    ASSERT_EQ(program.Run(item + open + "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);\n" +
                          reopen),
              "0");
    const std::string last = Bytes(path);
    // What the writer does after writing its payload.
    const char* const staysAtTheHeader = "f.seekStart(0); f.writeInteger(7);";
    const char* const patchesTheHeader = "f.seekStart(0); f.writeInteger(7); f.seekEnd(0);";
    const char* const writesIntoTheState = "f.seekStart(12); f.writeInteger(0); f.seekEnd(0);";
    const std::string instance = "::it (an instance of Item) cannot be saved: the instance writer (the second argument) ";
    const std::string restore = "::it (an instance of Item) cannot be saved: the restore writer (the third argument) ";
    const std::string stayed = "left the file's position at byte 4, before byte ";
    const std::string wrote = "wrote at byte 12, inside the state (bytes 4 to ";
    struct Case {
        const char* name;
        bool large;
        bool instanceWriter;  // which writer moves, else the restore writer
        const char* moves;
        std::string said;  // up to where the payload began; empty when the save works
    };
    const Case cases[] = {
        {"the instance writer stays at the header", false, true, staysAtTheHeader, instance + stayed},
        {"the restore writer stays at the header", false, false, staysAtTheHeader, restore + stayed},
        {"the instance writer stays, after a large state", true, true, staysAtTheHeader, instance + stayed},
        {"the restore writer stays, after a large state", true, false, staysAtTheHeader, restore + stayed},
        {"the instance writer writes into the state", false, true, writesIntoTheState, instance + wrote},
        {"the restore writer writes into the state, after a large state", true, false, writesIntoTheState,
         restore + wrote},
        {"the instance writer comes back", false, true, patchesTheHeader, ""},
        {"the restore writer comes back, after a large state", true, false, patchesTheHeader, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string writer = std::string("function(item) { ") + (c.instanceWriter ? "writeItem" : "writeRestore") +
                                   "(item); " + c.moves + " }";
        const std::string writers =
            c.instanceWriter ? writer + ", writeRestore" : "writeItem, " + writer;
        testing::internal::CaptureStderr();
        const std::string answer = program.Run(item + (c.large ? big : "") + open +
                                               "out += SerializeRootTable(\"state\", " + writers + ", null);\n" +
                                               reopen);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.said.empty()) {
            EXPECT_EQ(answer, "-1");
            const size_t at = said.find(c.said);
            EXPECT_NE(at, std::string::npos) << said;
            // Where the payload began: past the large string, or near the start.
            const unsigned long began =
                at == std::string::npos ? 0 : std::strtoul(said.c_str() + at + c.said.size(), nullptr, 10);
            if (c.large) EXPECT_GT(began, 3ul << 20) << said;
            else EXPECT_LT(began, 1ul << 20) << said;
            EXPECT_TRUE(Bytes(path) == last) << Bytes(path).size() << " bytes";
            continue;
        }
        EXPECT_EQ(answer, "0") << said;
        // The load puts back the saved ::out: what it answers is kept aside.
        EXPECT_EQ(program.Run(std::string(kDefinitions) + reopen + "local header = f.readInteger();\n" +
                              "local loaded = DeserializeRootTable(\"state\", makeItem, readRestore, null);\n" +
                              "out += header + \",\" + loaded + \",\" + it.describe() + \",\" + restored + \",\" + " +
                              "(\"big\" in getroottable() ? big.len() : 0);"),
                  std::string("7,0,applex3,1,") + (c.large ? std::to_string(3 << 20) : "0"));
    }
}

// The slots that the value stack of a coroutine suspended `depth` calls
// deep holds in a state, read from its creation record.
size_t SavedStackSlots(StateProgram& program, const std::string& build, const std::string& path)
{
    program.Run(build + "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) +
                ", 1, 0);\nout += SerializeRootTable(\"state\", null, null, null);\nf.open(" + Quoted(path) +
                ", 0, 0);");
    const std::string bytes = Bytes(path);
    const size_t at = bytes.find(std::string("THRI\0", 5));
    if (program.Global("out") != "0" || at == std::string::npos || at + 13 > bytes.size()) return 0;
    uint32_t slots = 0;
    std::memcpy(&slots, bytes.data() + at + 9, 4);
    return slots;
}

// Every bound the load applies, the save applies first: a state just inside
// each one saves and loads, and resumes; one just past it is refused by the
// save (-1, said), and the last save stays.
TEST_F(ScriptState, ASaveRefusesWhatItsLoadWouldRefuse)
{
    ZeltaTest::SmallFileSystem disk(40 << 20);
    ASSERT_FALSE(disk.path().empty()) << disk.error();
    const std::string path = disk.path() + "/bound.sav";
    const std::string file = "::f <- SQFile(\"state\");\n";

    // A coroutine suspended `n` calls deep in a function of 60 locals: its
    // stack grows by the same number of slots a call.
    std::string locals = "local a0 = 0";
    for (int i = 1; i < 60; i++) locals += ", a" + std::to_string(i) + " = " + std::to_string(i);
    const std::string deep = file + "::unwound <- 0;\nfunction deep(n) {\n  " + locals +
                             ";\n  if (n == 0) suspend(0); else deep(n - 1);\n  ::unwound++;\n}\n" +
                             "::co <- newthread(deep);\n";
    const size_t one = SavedStackSlots(program, deep + "co.call(0);\n", path);
    const size_t two = SavedStackSlots(program, deep + "co.call(1);\n", path);
    ASSERT_GT(two, one);
    const size_t bound = static_cast<size_t>(sqimpl::kMaxThreadStack);
    const size_t inside = (bound - one) / (two - one);
    ASSERT_LT(inside + 1, 20000u) << "calls the VM allows";

    // `n` functions, each defined in the one before and answering what the
    // next answers; the innermost answers 7. (Function statements: the
    // compiler nests them deeper than function expressions.)
    const auto nested = [&](size_t n) {
        std::string opening, closing;
        for (size_t i = 0; i < n; i++) {
            opening += "function f" + std::to_string(i) + "() { ";
            closing = (i + 1 == n ? std::string("return 7; }") : " return f" + std::to_string(i + 1) + "(); }") +
                      closing;
        }
        return file + opening + closing + "\n::fn <- f0;\n";
    };
    const size_t nesting = sqimpl::kMaxProtoNesting + 1;  // the outermost one above the nested ones
    // 85 arguments a call: 771 calls deep, the innermost's start at 65535.
    std::string sevens;
    for (int i = 0; i < 85; i++) sevens += ", 7";
    const size_t calls = static_cast<size_t>(Ostrel::Squirrel::state::kMaxFrameVargs) / 85;
    struct Bound {
        const char* name;
        std::function<std::string(bool past)> build;
        std::string resume;  // run after the load; what it adds to out
        std::string resumed;
        std::string said;  // when past
        // Grows what the script built where no script can (in its VM).
        std::function<void(bool past)> grow = nullptr;
    };
    const Bound bounds[] = {
        {"a coroutine's value stack", [&](bool past) { return deep + "co.call(" + std::to_string(inside + past) + ");\n"; },
         "co.wakeup();\nout += unwound;", std::to_string(inside + 1),
         "::co (a thread) cannot be saved: its value stack holds " + std::to_string(one + (inside + 1) * (two - one)) +
             " slots, more than the " + std::to_string(bound) + " a state loads"},
        {"coroutines held only inside coroutines",
         [&](bool past) {
             return file + "::woken <- 0;\nfunction hold(inner) {\n  suspend(0);\n  ::woken++;\n"
                           "  if (inner) inner.wakeup();\n}\nlocal inner = null;\nfor (local i = 0; i < " +
                    std::to_string(Ostrel::Squirrel::state::kMaxThreadNesting + past) +
                    "; i++) {\n  local t = newthread(hold);\n  t.call(inner);\n  inner = t;\n}\n::co <- inner;\n";
         },
         "co.wakeup();\nout += woken;", std::to_string(Ostrel::Squirrel::state::kMaxThreadNesting),
         "(a thread) cannot be saved: it is saved inside too many other threads"},
        {"functions nested in functions", [&](bool past) { return nested(nesting + past); },
         "out += fn();", "7",
         "cannot be saved: the function f0 of media/script/main.nut cannot be loaded from a state: functions nested too "
         "deeply (more than 256 levels)"},
        // Calls with variable arguments nested in a coroutine: the innermost
        // one's are kept from place 65535 on, or 65536 with one more.
        {"the variable arguments of nested calls",
         [&](bool past) {
             return file + "::count <- 0;\nfunction va(n, ...) {\n  if (n == 0) suspend(0); else va(n - 1" + sevens +
                    ");\n  ::count += vargc;\n}\n::co <- newthread(function(past) {\n  if (past) va(" +
                    std::to_string(calls) + sevens + ", 7);\n  else va(" + std::to_string(calls) + sevens +
                    ");\n});\nco.call(" + (past ? "true" : "false") + ");\n";
         },
         "co.wakeup();\nout += count;", std::to_string((calls + 1) * 85),
         "::co (a thread) cannot be saved: one of its calls keeps its 85 variable arguments from place 65536 on, and a "
         "state holds the count and the place only up to 65535"},
        // A function whose line list is longer than a loaded one's may be
        // (no script compiles in test time to one that long); just inside,
        // 4194304 lines, saves and loads too, but takes seconds to: the
        // inside state here is a short function.
        {"a function's lists", [&](bool) { return file + "::fn <- function() { return 7; };\n"; }, "out += fn();", "7",
         "cannot be saved: the function (anonymous) of media/script/main.nut is too large for a state to load: one of "
         "its lists (code, constants, lines, locals) has 4194305 items, more than 4194304",
         [](bool past) {
             const SQObjectPtr fn(SquirrelContext::GetRootTable().GetSlotValue("fn").GetObjectHandle());
             if (past) _funcproto(sqimpl::ClosureProto(_closure(fn)))->_lineinfos.resize(sqimpl::kMaxProtoListSize + 1);
         }},
    };
    const std::string save = "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) +
                             ", 1, 0);\nout += SerializeRootTable(\"state\", null, null, null);\nf.open(" +
                             Quoted(path) + ", 0, 0);\n";
    const auto saveBound = [&](const Bound& b, bool past) {
        program.Run(b.build(past));
        if (b.grow) b.grow(past);
        return program.More(save);
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.name);
        ASSERT_EQ(saveBound(b, false), "0");
        const std::string kept = Bytes(path);
        EXPECT_EQ(program.Run(file + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                              "out += DeserializeRootTable(\"state\", null, null, null) + \",\";\n" + b.resume),
                  "0," + b.resumed);
        testing::internal::CaptureStderr();
        const std::string answer = saveBound(b, true);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, "-1");
        EXPECT_NE(said.find(b.said), std::string::npos) << said;
        EXPECT_TRUE(Bytes(path) == kept) << "the last save stays";
    }
}

// A save covers what the reference table collected. What the root table
// gained after CreateReferenceTable (a new global, a global given a new
// table, an instance with no writers to save it, a new slot, element or
// field deeper in) is left out, the save still answers 0, and the standard
// error names each slot left out, its name cut short when it is long. What
// the exclusion list left out is named where a load does not keep the
// running program's own object in its place (anywhere but a root-table slot
// and an instance's field), and a save that leaves nothing out says nothing.
TEST_F(ScriptState, ASaveNamesWhatItLeavesOut)
{
    struct Case {
        const char* name;
        std::string base;  // before CreateReferenceTable
        std::string after;
        std::string writers;
        std::string said;  // after "SerializeRootTable answers 0: "; empty: nothing said
    };
    const std::string plain = "::data <- { keep = 1 };\n::list <- [1, 2];\n";
    const std::string withItem = plain + "::kept <- Item(\"a\", 1);\n";
    const std::string one = "1 slot holds what the reference table did not collect (set after "
                            "CreateReferenceTable), left out of the state: ";
    const std::string excluded = "1 place holds what the exclusion list left out where a load does not keep the "
                                 "running program's own (it does in a root-table slot and an instance's field), "
                                 "left out of the state: ";
    const std::string chain = "::chain <- {};\nlocal link = chain;\n"
                              "for (local i = 0; i < 3000; i++) { link.next <- {}; link = link.next; }\n";
    std::string links;
    for (int i = 0; i < 10; i++) links += ".next";
    const Case cases[] = {
        {"nothing set after", withItem, "::data.keep = 2;", "writeItem, writeRestore", ""},
        {"a new global", plain, "::lateGlobal <- 5;", "null, null", one + "::lateGlobal (an integer)\n"},
        {"a global given a new table", plain, "::data = { fresh = 1 };", "null, null", one + "::data (a table)\n"},
        {"an instance no writer saves", plain, "::title <- Item(\"t\", 1);", "null, null",
         one + "::title (an instance of Item)\n"},
        {"a new slot deeper in", plain, "::data.more <- [3];", "null, null", one + "::data.more (an array)\n"},
        {"an element given a new table", plain, "::list[1] = {};", "null, null", one + "::list[1] (a table)\n"},
        {"a field given a new array", withItem, "::kept.note = [1];", "writeItem, writeRestore",
         one + "::kept.note (an array)\n"},
        {"an excluded table in a root-table slot and an instance's field", withItem + "kept.note = story;", "",
         "writeItem, writeRestore", ""},
        {"a closure bound to an excluded table", plain + "::handler <- function() { return plot; }.bindenv(story);",
         "", "null, null", excluded + "::handler (a table, as the closure's environment)\n"},
        {"an excluded table as a free variable", plain + "{ local s = story; ::fv <- function() : (s) { return s; }; }",
         "", "null, null", excluded + "::fv (a table, as a free variable of the closure)\n"},
        {"an excluded table as a default parameter", plain + "::dp <- function(s = story) { return s; };", "",
         "null, null", excluded + "::dp (a table, as a default parameter of the closure)\n"},
        {"an excluded table in a table's slot", plain + "::holder <- { s = story };", "", "null, null",
         excluded + "::holder.s (a table)\n"},
        {"a weak reference to an excluded table", plain + "::weakStory <- story.weakref();", "", "null, null",
         excluded + "::weakStory (a table, through a weak reference)\n"},
        {"an excluded table as an array's element", plain + "::shelf <- [1, story];", "", "null, null",
         excluded + "::shelf[1] (a table)\n"},
        {"an excluded table as a delegate", plain + "::child <- delegate story : { x = 1 };", "", "null, null",
         excluded + "::child (a table, as the table's delegate)\n"},
        {"both kinds", plain + "::shelf <- [1, story];", "::late <- {};", "null, null",
         one + "::late (a table); " + excluded + "::shelf[1] (a table)\n"},
        {"a slot at the end of a long chain", plain + chain, "link.late <- {};", "null, null",
         one + "::chain" + links + " ... .next" + links + ".late (a table)\n"},
        {"many", plain, "for (local i = 0; i < 12; i++) getroottable()[\"late\" + i] <- i;", "null, null",
         "12 slots hold what the reference table did not collect (set after CreateReferenceTable), left out of the "
         "state: "},
        {"an empty reference table", plain, "ClearReferenceTable();", "null, null",
         "the reference table is empty (no CreateReferenceTable since the last ClearReferenceTable, or its "
         "exclusion list held the root table): the state holds nothing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("left-out.sav");
        testing::internal::CaptureStderr();
        const std::string answer =
            program.Run(std::string(kDefinitions) + "::story <- { plot = 1 };\n" + c.base +
                        "\nCreateReferenceTable(null, [f, story]);\n" + c.after +
                        "\nf.open(" + Quoted(path) + ", 1, 0);\nout += SerializeRootTable(\"state\", " + c.writers +
                        ", null);");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, "0");
        if (c.said.empty()) EXPECT_EQ(said.find("SerializeRootTable"), std::string::npos) << said;
        else EXPECT_NE(said.find("quillmere_Trial: SerializeRootTable answers 0: " + c.said), std::string::npos)
            << said;
    }
}

// A load that is taken while restore records went unread says how many and
// why: no restore reader, or one that failed, and no failure callback to
// decide. A load that restores every instance says nothing.
TEST_F(ScriptState, ALoadThatSkipsRestoreRecordsSaysHowMany)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    struct Case {
        const char* name;
        const char* restoreReader;
        std::string said;  // after "DeserializeRootTable answers 0: "; empty: nothing said
        const char* restored;
    };
    const std::string rest = ", and no failure callback (the fourth argument) was given, so their instances keep "
                             "only what their content records hold\n";
    const Case cases[] = {
        {"no restore reader", "null",
         "2 of 2 restore records were skipped, from restore record 1 of 2 on: no restore reader (the third argument) "
         "was given" + rest,
         "0"},
        {"a restore reader that fails", "function(i) { throw \"no\"; }",
         "2 of 2 restore records were skipped, from restore record 1 of 2 on: its restore reader failed" + rest, "0"},
        {"a restore reader that fails on the second",
         "function(i) { if (::restored == 1) throw \"no\"; readRestore(i); }",
         "1 of 2 restore records were skipped, from restore record 2 of 2 on: its restore reader failed" + rest, "1"},
        {"every instance restored", "readRestore", "", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // A reader's error is reported as any script error is, so the run
        // itself fails; the load's answer is kept in ::r.
        program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                    "::r <- DeserializeRootTable(\"state\", makeItem, " + c.restoreReader + ", null);");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(program.Global("r"), "0");
        EXPECT_EQ(program.Global("restored"), c.restored);
        if (c.said.empty()) EXPECT_EQ(said.find("DeserializeRootTable"), std::string::npos) << said;
        else EXPECT_NE(said.find("quillmere_Trial: DeserializeRootTable answers 0: " + c.said), std::string::npos)
            << said;
    }
}

// An instance whose restore record goes unread is decided the same way
// wherever it is held: by the root table, or only by a suspended coroutine
// (whose record holds its restore record). No restore reader, or one that
// throws, with no failure callback: the load is taken and says so; with
// one, the callback is asked and its answer is the load's.
TEST_F(ScriptState, AnUnrestoredInstanceIsDecidedAloneWhereverItIsHeld)
{
    const std::string path = Path("held.sav");
    struct Holder {
        const char* name;
        const char* build;
        const char* woken;  // what waking it after a load prints
    };
    const Holder holders[] = {
        {"the root table", "::held <- Item(\"r\", 2);\n::log <- \"\";\nfunction wake() { ::log += held.name; }\n", "r"},
        {"a suspended coroutine",
         "::log <- \"\";\nfunction holder() { local it = Item(\"c\", 3); suspend(0); ::log += it.name; }\n"
         "::co <- newthread(holder);\nco.call();\nfunction wake() { co.wakeup(); }\n", "c"},
    };
    struct Case {
        const char* reader;
        const char* callback;
        const char* answer;
        const char* calls;
    };
    const Case cases[] = {
        {"null", "null", "0", "0"},
        {"function(i) { throw \"no\"; }", "null", "0", "0"},
        {"null", "function(i) { tally.calls++; return 0; }", "0", "1"},
        {"function(i) { throw \"no\"; }", "function(i) { tally.calls++; return 0; }", "0", "1"},
        {"function(i) { throw \"no\"; }", "function(i) { tally.calls++; return -3; }", "-3", "1"},
    };
    for (const Holder& h : holders) {
        SCOPED_TRACE(h.name);
        ASSERT_EQ(program.Run(std::string(kDefinitions) + h.build + "CreateReferenceTable(null, [f]);\nf.open(" +
                              Quoted(path) + ", 1, 0);\nout += SerializeRootTable(\"state\", writeItem, "
                              "writeRestore, null);"),
                  "0");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.reader) + ", " + c.callback);
            testing::internal::CaptureStderr();
            // A reader's error is reported as any script error is, so the
            // run itself may fail: the answer is kept in ::r, the calls in a
            // table of the game's own, which a refused load leaves alone.
            program.Run(std::string(kDefinitions) + "::tally <- { calls = 0 };\nf.open(" + Quoted(path) +
                        ", 0, 0);\n::r <- DeserializeRootTable(\"state\", makeItem, " + c.reader + ", " + c.callback +
                        ");");
            const std::string said = testing::internal::GetCapturedStderr();
            EXPECT_EQ(program.Global("r"), c.answer) << said;
            EXPECT_EQ(program.More("out += tally.calls;"), c.calls);
            EXPECT_EQ(said.find("the state is damaged"), std::string::npos) << said;
            const bool noted = said.find("DeserializeRootTable answers 0: 1 of 1 restore records were skipped") !=
                               std::string::npos;
            EXPECT_EQ(noted, std::string(c.callback) == "null") << said;
            // The instance kept what its content record holds.
            if (std::string(c.answer) == "0") {
                EXPECT_EQ(program.More("wake();\nout += log;"), h.woken);
            }
        }
    }
}

// Every other save and load the engine refuses says why on the standard
// error, with the answer: a missing file object, one open for reading, a
// call from a running save's or the order function's callback, a load
// without an instance factory or with one that fails or makes no instance,
// and a file with no state where it is read.
TEST_F(ScriptState, ASaveOrLoadThatIsRefusedSaysWhy)
{
    const std::string saved = Path("game.sav");
    SaveAndContinue(saved);
    const std::string text = Path("text.sav");
    std::ofstream(text, std::ios::binary) << "hello world, no state here";
    const std::string save = "quillmere_Trial: SerializeRootTable answers -1: ";
    const std::string load = "quillmere_Trial: DeserializeRootTable answers ";
    const std::string busy = "a save or a load is running, or the reference table's order function: this call comes "
                             "from one of their callbacks\n";
    const std::string writing = "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(Path("new.sav")) + ", 1, 0);\n";
    const std::string reading = "f.open(" + Quoted(saved) + ", 0, 0);\n";
    struct Case {
        const char* name;
        std::string script;
        std::string answer;
        std::string said;
    };
    const Case cases[] = {
        {"a save through no file object", "out += SerializeRootTable(\"nothing\", writeItem, writeRestore, null);", "-1",
         save + "no file object named \"nothing\" has a file open\n"},
        {"a load through no file object", "out += DeserializeRootTable(\"nothing\", makeItem, readRestore, null);", "-2",
         load + "-2: no file object named \"nothing\" has a file open\n"},
        {"a save into a file open for reading",
         "::it <- Item(\"a\", 1);\nCreateReferenceTable(null, [f]);\n" + reading +
             "out += SerializeRootTable(\"state\", writeItem, writeRestore, null);",
         "-1", save + "the file could not be written (it is not open for writing, or the disk refused the bytes)\n"},
        {"a save from a save's callback",
         "::it <- Item(\"a\", 1);\n::inner <- 0;\n" + writing +
             "out += SerializeRootTable(\"state\", function(i) { ::inner = SerializeRootTable(\"state\", writeItem, "
             "writeRestore, null); writeItem(i); }, writeRestore, null) + \",\" + inner;",
         "0,-1", save + busy},
        {"a load from a save's callback",
         "::it <- Item(\"a\", 1);\n::inner <- 0;\n" + writing +
             "out += SerializeRootTable(\"state\", function(i) { ::inner = DeserializeRootTable(\"state\", makeItem, "
             "readRestore, null); writeItem(i); }, writeRestore, null) + \",\" + inner;",
         "0,-2", load + "-2: " + busy},
        {"a save from the order function",
         "::it <- Item(\"a\", 1);\n::inner <- 0;\nf.open(" + Quoted(Path("new.sav")) + ", 1, 0);\n" +
             "CreateReferenceTable(function(i) { ::inner = SerializeRootTable(\"state\", writeItem, writeRestore, "
             "null); return 0; }, [f]);\nout += inner;",
         "-1", save + busy},
        {"a load without an instance factory",
         reading + "out += DeserializeRootTable(\"state\", null, readRestore, null);", "-1",
         load + "-1: an instance is made by the instance factory (the second argument), and no script function was "
                "given\n"},
        {"a load whose instance factory fails",
         reading + "out += DeserializeRootTable(\"state\", function() { throw \"no\"; }, readRestore, null);",
         "error: no", load + "-1: the instance factory failed\n"},
        {"a load whose instance factory makes a table",
         reading + "out += DeserializeRootTable(\"state\", function() { f.readString(0); return {}; }, readRestore, "
                   "null);",
         "-2", load + "-2: the instance factory answered neither an instance nor null\n"},
        {"a load where there is no state",
         "f.open(" + Quoted(text) + ", 0, 0);\nout += DeserializeRootTable(\"state\", makeItem, readRestore, null);",
         "-2", load + "-2: there is no state at byte 0 of the file\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const std::string answer = program.Run(std::string(kDefinitions) + c.script);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer, c.answer);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

// Damaged copies of a real save: each is refused (the creation section with
// -1, everything else with -2 or the failure callback's value), the standard
// error says which record could not be read, the root table keeps its
// values wherever the damage is, and the program runs on.
TEST_F(ScriptState, DamagedSavesAreRefusedWithoutHarm)
{
    const std::string good = Path("good.sav");
    SaveAndContinue(good);
    const std::string bytes = Bytes(good);
    ASSERT_GT(bytes.size(), 1000u);
    const size_t reft = bytes.find(std::string("REFT\0", 5));
    const size_t insr = bytes.rfind(std::string("INSR\0", 5));
    ASSERT_NE(reft, std::string::npos);
    ASSERT_NE(insr, std::string::npos);

    struct Damage {
        const char* name;
        std::string bytes;
        const char* result;
        const char* said;  // after "DeserializeRootTable answers RESULT: "
    };
    std::string hugeCount = bytes;
    hugeCount[5] = '\xFF';
    hugeCount[8] = '\x7F';
    std::string badTag = bytes;
    badTag[0] = 'X';
    std::string badCreation = bytes;
    badCreation[18 + 4] = 'X';  // the first creation record's tag
    std::string badContent = bytes;
    badContent[reft + 5 + 4] = 'X';
    std::string badRestoreNumber = bytes;
    badRestoreNumber[insr + 5 + 3] = '\x7F';
    const Damage cases[] = {
        {"wrong section tag", badTag, "-2", "there is no state at byte 0 of the file\n"},
        {"entry count beyond the file", hugeCount, "-2",
         "the state is damaged: it counts more records than the file holds (the reading stopped at byte 13 of the "
         "file)\n"},
        {"damaged creation record", badCreation, "-1", "the state is damaged: creation record 1 of "},
        {"damaged content record", badContent, "-2", "the state is damaged: content record 2 of "},
        {"cut inside the creation section", bytes.substr(0, reft - 20), "-1", "the state is damaged: creation record "},
        {"cut inside the content section", bytes.substr(0, (reft + insr) / 2), "-2",
         "the state is damaged: content record "},
        {"restore entry outside the table", badRestoreNumber, "-2", "the state is damaged: restore record 1 of "},
    };
    for (const Damage& d : cases) {
        const std::string path = Path("damaged.sav");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << d.bytes;
        testing::internal::CaptureStderr();
        const std::string out =
            program.Run(std::string(kDefinitions) + "::log <- \"mine\";\nf.open(" + Quoted(path) + ", 0, 0);\n" +
                        "out += DeserializeRootTable(\"state\", makeItem, readRestore, null);\n" +
                        "function two() { return 1 + 1; }\nout += \",\" + log + \",\" + two();");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, std::string(d.result) + ",mine,2") << d.name;
        EXPECT_NE(said.find("quillmere_Trial: DeserializeRootTable answers " + std::string(d.result) + ": " + d.said),
                  std::string::npos)
            << d.name << ": " << said;
    }

    // Every cut of the file is refused and leaves a program that still runs.
    for (size_t cut = 0; cut < bytes.size(); cut += 97) {
        const std::string path = Path("cut.sav");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        const std::string out = program.Run(std::string(kDefinitions) + "f.open(" + Quoted(path) + ", 0, 0);\n" +
                                            "local r = DeserializeRootTable(\"state\", makeItem, readRestore, "
                                            "function(i) { return -7; });\nout += (r < 0 ? \"refused\" : \"taken\");");
        EXPECT_EQ(out, "refused") << "cut at " << cut;
    }
}

// A load that answers anything but 0 changes nothing. A state with
// instances in the root table and in suspended coroutines' own records is
// cut at every length: each cut is refused and said, and the root table,
// every object it reaches and the reference table are exactly as they were
// (no instance the factory made is left in them); the whole state then
// loads, and the game goes on from it. In CI the state is a small one (the
// script's functions left out of it); ZELTA_STATE_CUT_ITEMS=N cuts the
// whole test game instead, with N more instances and a coroutine holding
// two more for every ten, for a larger run by hand.
TEST_F(ScriptState, ALoadCutAtAnyLengthChangesNothing)
{
    const char* more = std::getenv("ZELTA_STATE_CUT_ITEMS");
    const int extra = more ? std::atoi(more) : 0;
    const std::string holding = "function holdItems(a, b) { local w = suspend(0); ::log += a.name + b.name + w; }\n"
                                "::held <- [];\n";
    const std::string small = R"(
::log <- "";
::mark <- "saved";
::store <- { t = { s = "str", list = [1, 2.5, true, null] }, weak = null };
store.weak = store.t.weakref();
::items <- [Item("apple", 3), Item("pear", 1)];
)";
    const std::string goOn = "foreach (co in held) co.wakeup(\"!\");\nout += log + \"|\" + mark + \"|\" + store.t.s + "
                             "store.weak.list[1] + \"|\";\nforeach (it in items) out += it.describe();\n";
    const std::string path = Path("cut.sav");
    const std::string uninterrupted = program.Run(
        std::string(kDefinitions) + holding + (more ? kBuild : "") + small +
        "for (local i = 0; i <= " + std::to_string(extra / 10) + "; i++) {\n"
        "  local co = newthread(holdItems);\n  co.call(Item(\"c\" + i, 3), Item(\"d\" + i, 4));\n  held.push(co);\n}\n" +
        "for (local i = 0; i < " + std::to_string(extra) + "; i++) items.push(Item(\"x\" + i, i));\n" +
        // The small state: the root table keeps only the game's own globals
        // (and the file object, excluded) while it is saved.
        "local create = CreateReferenceTable, save = SerializeRootTable, writers = [writeItem, writeRestore];\n" +
        (more ? "" : "local root = getroottable(), drop = [];\nforeach (k, v in root)\n"
                     "  if (!(k in { log = 1, mark = 1, store = 1, items = 1, held = 1, f = 1, out = 1 })) drop.push(k);\n"
                     "foreach (k in drop) delete root[k];\n") +
        "create(null, [f]);\nf.open(" + Quoted(path) + ", 1, 0);\n" +
        "::saved <- save(\"state\", writers[0], writers[1], null);\nf.open(" + Quoted(path) + ", 0, 0);\n" +
        goOn + (more ? kContinue : ""));
    ASSERT_EQ(program.Global("saved"), "0") << uninterrupted;
    const std::string bytes = Bytes(path);

    // The game that loads has values of its own under the same names, and a
    // reference table of its own.
    // The load is called as the engine calls a script callback: no script
    // is compiled and no collection runs between two cuts.
    program.AllowHolding();
    ASSERT_EQ(program.Run(std::string(kDefinitions) + holding +
                          "::mark <- \"mine\";\n::log <- \"mine\";\n::data <- { mine = [1, 2] };\n"
                          "::items <- [Item(\"old\", 9)];\n::r <- 0;\n::seen <- [];\nCreateReferenceTable(null, [f]);\n"
                          // No restore reader of the root table's instances runs before the
                          // whole state is checked: they would leave their names in ::seen.
                          "function readRootRestore(i) {\n"
                          "  if (i.name == \"apple\" || i.name == \"pear\") seen.push(i.name);\n  readRestore(i);\n}\n"
                          "Hold(function() {\n  f.open(" + Quoted(path) + ", 0, 0);\n"
                          "  ::r = DeserializeRootTable(\"state\", makeItem, readRootRestore, function(i) { return -7; });\n"
                          "  ::out = \"\" + r;\n});"),
              "");
    const std::set<std::string> results = {"out", "r"};
    const std::string before = Fingerprint(results);
    const std::string tableBefore = ReferenceTableFingerprint();
    ASSERT_NE(tableBefore, "");
    testing::internal::CaptureStderr();
    size_t changed = 0;
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        const std::string answer = program.CallHeld();
        EXPECT_TRUE(answer == "-1" || answer == "-2") << "cut at " << cut << " of " << bytes.size() << ": " << answer;
        if (Fingerprint(results) != before || ReferenceTableFingerprint() != tableBefore) {
            ADD_FAILURE() << "cut at " << cut << " of " << bytes.size() << " changed the game";
            if (++changed == 5) break;
        }
    }
    const std::string said = testing::internal::GetCapturedStderr();
    size_t sayings = 0;
    for (size_t at = said.find("DeserializeRootTable answers -"); at != std::string::npos;
         at = said.find("DeserializeRootTable answers -", at + 1))
        sayings++;
    EXPECT_EQ(sayings, bytes.size()) << "every cut says why it is refused";
    std::printf("[ cuts     ] %zu cut lengths of a %zu-byte state refused with nothing changed\n", bytes.size(),
                bytes.size());

    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_EQ(program.CallHeld(), "0");
    EXPECT_EQ(program.Global("mark"), "saved");
    EXPECT_EQ(program.More(goOn + (more ? kContinue : "")), uninterrupted);
}

// Refusals that come after the root table took the saved values (the
// restore readers run with them in place): a failure callback's answer
// below 0, a restore reader that reads past its record. The root table goes
// back as it was when the load was asked for, whatever the callbacks changed
// in it too, and so does the reference table; a failure callback that
// answers 0 lets the load be taken.
TEST_F(ScriptState, ALoadRefusedByItsRestoresPutsTheRootTableBack)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    struct Case {
        const char* name;
        const char* factory;
        const char* restoreReader;
        const char* failure;
        const char* answer;
    };
    const Case cases[] = {
        {"a failure callback answers below 0", "makeItem", "null", "function(i) { return -3; }", "-3"},
        {"a restore reader reads past its record", "makeItem", "function(i) { f.readInteger(); f.readInteger(); }",
         "null", "-2"},
        {"the callbacks change the root table as well",
         "function() { ::mark = \"factory\"; ::fromFactory <- 1; return makeItem(); }", "null",
         "function(i) { ::mark = \"failure\"; ::fromFailure <- i; mine.push(i); return -5; }", "-5"},
        {"a failure callback answers 0", "makeItem", "null", "function(i) { return 0; }", "0"},
    };
    const std::set<std::string> results = {"out", "r"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(program.Run(std::string(kDefinitions) +
                              "::mark <- \"mine\";\n::mine <- [];\n::data <- { mine = mine };\n"
                              "::items <- [Item(\"old\", 9)];\n"
                              "::r <- 0;\nCreateReferenceTable(null, [f]);"),
                  "");
        const std::string before = Fingerprint(results);
        const std::string tableBefore = ReferenceTableFingerprint();
        EXPECT_EQ(program.More("f.open(" + Quoted(path) + ", 0, 0);\n::r = DeserializeRootTable(\"state\", " +
                               c.factory + ", " + c.restoreReader + ", " + c.failure + ");\nout += r;"),
                  c.answer);
        if (std::string(c.answer) == "0") {
            EXPECT_NE(Fingerprint(results), before);
            EXPECT_EQ(program.More("out += data.nums[1] + \",\" + items[0].name;"), "2.5,apple");
            continue;
        }
        // The callback's own change to an object the load did not make stays.
        const std::string after = Fingerprint(results);
        if (std::string(c.factory) == "makeItem") {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(program.More("out += mark + \",\" + (\"fromFactory\" in getroottable()) + \",\" + "
                               "(\"fromFailure\" in getroottable()) + \",\" + items[0].name + \",\" + "
                               "mine.len();"),
                  std::string("mine,false,false,old,") + (std::string(c.factory) == "makeItem" ? "0" : "2"));
        EXPECT_EQ(ReferenceTableFingerprint(), tableBefore);
    }
}

// A restore record's block end says where the next record starts. One that
// lies outside the file, before the record's data or before what its
// callback read, or that puts the next record anywhere but at its start,
// refuses the load: the callbacks never get bytes of another record, and
// the script's data around the state stays its own.
TEST_F(ScriptState, DamagedRestoreRecordEndsRefuseTheLoad)
{
    const std::string path = Path("ends.sav");
    const std::string definitions =
        std::string(kDefinitions) + "function logRestore(item) { ::log += f.readInteger() + \";\"; }\n"
                                    "function writeTwice(item) { f.writeInteger(item.count * 2); }\n";
    ASSERT_EQ(program.Run(definitions + "::log <- \"\";\n::items <- [];\n"
                          "for (local i = 1; i <= 5; i++) items.push(Item(\"i\" + i, i));\n"
                          "CreateReferenceTable(function(i) { return i.count; }, [f]);\nf.open(" + Quoted(path) +
                          ", 1, 0);\nf.writeInteger(0x1111);\n"
                          "out += SerializeRootTable(\"state\", writeItem, writeTwice, null);\n"
                          "f.writeInteger(0x7FFF2222);\n::f = null;"),
              "0");
    const std::string saved = Bytes(path);
    const uint32_t size = static_cast<uint32_t>(saved.size());
    const std::string load = definitions + "f.open(" + Quoted(path) + ", 0, 0);\nlocal head = f.readInteger();\n"
                             "local r = DeserializeRootTable(\"state\", makeItem, logRestore, null);\n"
                             "out += r + (r < 0 ? \"\" : \"|\" + head + \"|\" + log + \"|\" + f.readInteger());";
    ASSERT_EQ(program.Run(load), "0|4369|2;4;6;8;10;|2147426850");

    // The five restore records, in the order written.
    std::vector<size_t> tags;
    const std::string tag("INRE\0", 5);
    for (size_t at = saved.rfind(std::string("INSR\0", 5)); (at = saved.find(tag, at + 1)) != std::string::npos;)
        tags.push_back(at);
    ASSERT_EQ(tags.size(), 5u);
    auto word = [&](const std::string& bytes, size_t at) {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + at, 4);
        return w;
    };
    struct Damage {
        std::string name;
        size_t at;
        uint32_t value;
    };
    std::vector<Damage> damages;
    for (size_t r = 0; r < tags.size(); r++) {
        const size_t field = tags[r] + 5;
        const uint32_t data = static_cast<uint32_t>(field + 4);
        const uint32_t end = word(saved, field);
        ASSERT_EQ(end, data + 4) << "one integer in record " << r;
        std::vector<std::pair<const char*, uint32_t>> ends = {
            {"the file's size + 1", size + 1}, {"the file's size + 100", size + 100}, {"all ones", 0xFFFFFFFF},
            {"the sign bit", 0x80000000},      {"zero", 0},                            {"inside the header", 12},
            {"before its data", data - 1},     {"inside its data", end - 1},
        };
        // Past the true end, only a record that another follows can tell.
        if (r + 1 < tags.size()) {
            for (std::pair<const char*, uint32_t> past : std::initializer_list<std::pair<const char*, uint32_t>>{
                     {"one byte on", end + 1}, {"at the next tag", end + 4}, {"at the next block end", end + 9},
                     {"at the data after the state", size - 4}, {"at the file's end", size}})
                ends.push_back(past);
        }
        for (const auto& [name, value] : ends)
            damages.push_back({"record " + std::to_string(r) + ", block end " + name, field, value});
    }
    // The counts of instances to restore, in the state's header.
    ASSERT_EQ(word(saved, 13), 5u);
    damages.push_back({"one restore more", 13, 6});
    damages.push_back({"all ones restores", 13, 0xFFFFFFFF});
    for (const Damage& d : damages) {
        std::string bytes = saved;
        std::memcpy(bytes.data() + d.at, &d.value, 4);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        EXPECT_EQ(program.Run(load), "-2") << d.name;
        EXPECT_EQ(program.More("out += 1 + 1;"), "2") << d.name;
    }
}

// A state cut anywhere after the first restore record (one a coroutine's
// record holds, which comes before the root table's) is refused before any
// restore reader runs: the readers count their calls in a table of the
// game's own, which a refused load leaves alone.
TEST_F(ScriptState, ACutStateIsRefusedBeforeAnyRestoreReaderRuns)
{
    const std::string path = Path("cut.sav");
    ASSERT_EQ(program.Run(std::string(kDefinitions) +
                          "function holder() { local it = Item(\"c\", 3); suspend(0); }\n"
                          "::co <- newthread(holder);\nco.call();\n::items <- [Item(\"a\", 1), Item(\"b\", 2)];\n"
                          "CreateReferenceTable(null, [f]);\nf.open(" + Quoted(path) +
                          ", 1, 0);\nout += SerializeRootTable(\"state\", writeItem, writeRestore, null);\nf.open(" +
                          Quoted(path) + ", 0, 0);"),
              "0");
    const std::string saved = Bytes(path);
    const size_t first = saved.find(std::string("INRE\0", 5));
    ASSERT_LT(first, saved.rfind(std::string("INSR\0", 5))) << "the coroutine's restore record comes first";
    const std::string load = std::string(kDefinitions) + "::tally <- { calls = 0 };\nf.open(" + Quoted(path) +
                             ", 0, 0);\nout += DeserializeRootTable(\"state\", makeItem, "
                             "function(i) { tally.calls++; readRestore(i); }, null) + \",\" + tally.calls;";
    ASSERT_EQ(program.Run(load), "0,3");
    // Every length near the first restore record and near the end, and
    // lengths spread between: each run of the loader is a fresh VM.
    std::set<size_t> lengths;
    for (size_t i = 0; i < 24; i++) {
        lengths.insert(first + i);
        lengths.insert(saved.size() - 1 - i);
    }
    for (size_t length = first; length < saved.size(); length += (saved.size() - first) / 48 + 1)
        lengths.insert(length);
    for (const size_t length : lengths) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << saved.substr(0, length);
        ASSERT_EQ(program.Run(load), "-2,0") << "cut to " << length << " of " << saved.size() << " bytes";
    }
}

TEST_F(ScriptState, FailedRestoresReportTheLowestCallbackValue)
{
    const std::string path = Path("game.sav");
    SaveAndContinue(path);
    const std::string reader = "function failingReader(item) { throw \"no\"; }\n";
    struct Case {
        const char* callback;
        const char* result;
    };
    const Case cases[] = {
        {"function(i) { tally.calls++; return tally.calls == 1 ? -7 : 3; }", "-7,2"},
        {"null", "0,0"},
        {"function(i) { tally.calls++; throw \"bad\"; }", "-2,2"},
    };
    for (const Case& c : cases) {
        // The failing reader's errors are reported, so the run itself fails.
        // A refused load puts the root table's slots back: the calls are
        // counted in a table of the game's own.
        program.Run(std::string(kDefinitions) + reader + "::tally <- { calls = 0 };\nf.open(" + Quoted(path) +
                    ", 0, 0);\n::r <- DeserializeRootTable(\"state\", makeItem, failingReader, " + c.callback +
                    ");");
        EXPECT_EQ(program.Global("r") + "," + program.More("out += tally.calls;"), c.result) << c.callback;
    }
}

// A disk that takes nothing: the writer's buffered bytes are lost, and the
// writer then takes the stream's own position back (as it does around a
// script callback). A record opened past the lost bytes is closed without
// patching anything outside the writer's buffer, and the save has failed.
TEST(StateWriter, ARecordClosedAfterAShortWriteChangesNothingOutsideTheWriter)
{
    const std::string folder = ZeltaTest::MakeTempDir("state-writer");
    const std::string path = folder + "/short.sav";
    Ostrel::CFile file;
    ASSERT_EQ(file.open(path.c_str(), 0, 1, 0), 0);
    {
        ZeltaTest::FileSizeLimit full(0);
        Ostrel::Squirrel::state::Out out(file);
        const std::string filler(8192, 'x');
        out.bytes(filler.data(), static_cast<unsigned>(filler.size()));
        out.sync();
        const uint32_t at = out.open("ITEM");
        out.u32(7);
        out.resync();
        out.close(at);
        EXPECT_TRUE(out.failed());
    }
    file.close();
}

}  // namespace
