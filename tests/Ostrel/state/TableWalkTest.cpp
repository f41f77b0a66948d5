// A table comes back from a state with its slots where they stood: it walks
// in the order the saved one did, a coroutine suspended in a foreach over it
// goes on with the keys it had not reached, each once, and keys added after
// the load go where they would have gone without it. Tables of every kind of
// key placed by value (short and long strings, integers, floats, bools,
// mixed), of many sizes and histories (deletions, a literal's size), held by
// the root table or only by the walking coroutine (and a weak reference in
// the root table), are walked by a coroutine
// that suspends at every key; the state is saved and loaded at every step,
// in the same run or a new one, and everything the game sees is compared
// with the same game played without saving.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "StateProgram.h"
#include "sqstate.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::StateProgram;

const char* const kDefinitions = R"(
::f <- SQFile("state");
function walk(tab) {
    foreach (k, v in tab) {
        ::seen.push(k);
        suspend(0);
    }
    ::back <- tab;
}
function show(v) { return typeof v == "table" ? "{" + v.x + "}" : "" + v; }
function listing(tab) { local s = ""; foreach (k, v in tab) s += show(k) + "=" + show(v) + " "; return s; }
)";

// The keys a table of one kind draws from, as script literals.
std::vector<std::string> KeyPool(int kind, std::mt19937& random)
{
    std::vector<std::string> pool;
    const int stride = 1 << (random() % 8);  // integers spaced to fall into few chains
    // Long strings are hashed over a stride of their characters: these share
    // the characters hashed and so their chains.
    const std::string prefix(70, 'p');
    for (int i = 0; i < 300; i++) {
        switch (kind == 5 ? static_cast<int>(random() % 5) : kind) {
        case 0: pool.push_back("\"k" + std::to_string(i) + "\""); break;
        case 1: pool.push_back("\"" + prefix + std::to_string(i) + "\""); break;
        case 2: pool.push_back(std::to_string((i - 40) * stride)); break;
        case 3: pool.push_back(std::to_string((i - 40) * 0.25)); break;
        default: {
            // Bools and the numbers that share their chains.
            static const char* const kFew[] = {"true", "false", "0", "1", "0.0", "1.0", "-0.0", "2", "0.5"};
            pool.push_back(kFew[i % 9]);
            break;
        }
        }
    }
    if (kind == 3) pool.push_back("-0.0");
    std::shuffle(pool.begin(), pool.end(), random);
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& key : pool)
        if (seen.insert(key).second) distinct.push_back(key);
    return distinct;
}
constexpr int kKeyKinds = 6;
const int kSizes[] = {0, 1, 2, 3, 5, 8, 13, 24, 45};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

std::string Value(std::mt19937& random, int i)
{
    switch (random() % 3) {
    case 0: return std::to_string(i);
    case 1: return "\"v" + std::to_string(i) + "\"";
    default: return "{ x = " + std::to_string(i) + " }";
    }
}

struct Walk {
    std::string build;   // makes ::t and starts ::co walking it
    std::string finale;  // what the game then shows: visits, the table, and it again after more keys
    std::vector<bool> newRun;  // for each step, whether the load starts a new run
};

// Seeds below kKeyKinds * kSizeCount cover every kind of key at every size.
Walk MakeWalk(unsigned seed)
{
    std::mt19937 random(seed);
    const int kind = static_cast<int>(seed / kSizeCount % kKeyKinds);
    const int size = seed < kKeyKinds * kSizeCount ? kSizes[seed % kSizeCount] : static_cast<int>(random() % 160);
    const std::vector<std::string> pool = KeyPool(kind, random);
    std::vector<std::string> in;
    size_t used = 0;
    Walk walk;
    walk.build = "::seen <- [];\n";
    // Some tables start from a literal, with the size it asks for.
    if (random() % 3 == 0) {
        walk.build += "::t <- {";
        const int literal = static_cast<int>(random() % (size + 1));
        for (int i = 0; i < literal && used < pool.size(); i++, used++) {
            walk.build += (i ? ", [" : " [") + pool[used] + "] = " + Value(random, i);
            in.push_back(pool[used]);
        }
        walk.build += " };\n";
    } else {
        walk.build += "::t <- {};\n";
    }
    // Slots added and deleted until the table holds `size`: deleted nodes
    // stay in their chains and the free node has moved down.
    int op = 0;
    while (static_cast<int>(in.size()) < size && used < pool.size()) {
        if (!in.empty() && random() % 4 == 0) {
            const size_t at = random() % in.size();
            walk.build += "delete t[" + in[at] + "];\n";
            in.erase(in.begin() + static_cast<long>(at));
        } else {
            walk.build += "t[" + pool[used] + "] <- " + Value(random, op) + ";\n";
            in.push_back(pool[used++]);
        }
        op++;
    }
    walk.build += "::co <- newthread(walk);\nco.call(t);\n::w <- t.weakref();\n";
    if (random() % 2) walk.build += "::t = null;\n";  // only the coroutine holds it
    for (size_t i = 0; i <= in.size(); i++) walk.newRun.push_back(random() % 4 == 0);

    walk.finale = "local s = \"\";\nforeach (k in seen) s += show(k) + \" \";\n"
                  "out += s + \"|\" + listing(back) + \"|\" + (w == back) + \"|\";\n";
    for (int i = 0; i < 6 && used < pool.size(); i++, used++)
        walk.finale += "back[" + pool[used] + "] <- " + std::to_string(i) + ";\n";
    if (!in.empty()) walk.finale += "delete back[" + in[random() % in.size()] + "];\n";
    walk.finale += "out += listing(back);\n";
    return walk;
}

// The seeds CI runs; ZELTA_TABLE_WALKS=n runs n of them by hand.
unsigned WalkCount()
{
    const char* text = std::getenv("ZELTA_TABLE_WALKS");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : kKeyKinds * kSizeCount;
}

class TableWalk : public ::testing::Test {
protected:
    void SetUp() override { path = ZeltaTest::MakeTempDir("walk") + "/slot.sav"; }
    // One step of the walk: save, load (in this run or a new one), wake the
    // walker. The answers and the walker's status, as "0,0,suspended"; the
    // answers are kept in locals, which a load leaves alone.
    std::string Step(bool newRun)
    {
        const std::string save = "local saved = SerializeRootTable(\"state\", null, null, null);\nf.open(\"" + path +
                                 "\", 0, 0);\n";
        const std::string load = "f.open(\"" + path + "\", 0, 0);\nlocal loaded = DeserializeRootTable(\"state\", null, "
                                 "null, null);\n";
        const std::string collect = "CreateReferenceTable(null, [f]);\nf.open(\"" + path + "\", 1, 0);\n";
        const char* const wake = "co.wakeup();\n";
        if (!newRun) return program.More(collect + save + load + wake + "out += saved + \",\" + loaded + \",\" + co.getstatus();");
        const std::string saved = program.More(collect + save + "out += saved + \",\";");
        const std::string loaded = program.Run(std::string(kDefinitions) + load + "out += loaded + \",\";");
        return saved + loaded + program.More(std::string(wake) + "out += co.getstatus();");
    }

    StateProgram program;
    std::string path;
};

TEST_F(TableWalk, ASuspendedWalkGoesOnAfterALoadAsWithoutIt)
{
    const unsigned walks = WalkCount();
    size_t steps = 0;
    for (unsigned seed = 0; seed < walks; seed++) {
        const Walk walk = MakeWalk(seed);
        SCOPED_TRACE("seed " + std::to_string(seed) + ":\n" + walk.build);
        const std::string start = std::string(kDefinitions) + walk.build + "out += co.getstatus();";

        std::string status = program.Run(start);
        while (status == "suspended") status = program.More("co.wakeup();\nout += co.getstatus();");
        ASSERT_EQ(status, "idle");
        const std::string expected = program.More(walk.finale);
        ASSERT_EQ(expected.find("error"), std::string::npos) << expected;

        status = program.Run(start);
        for (size_t step = 0; status == "suspended"; step++, steps++) {
            SCOPED_TRACE("step " + std::to_string(step));
            const std::string answer = Step(step < walk.newRun.size() && walk.newRun[step]);
            ASSERT_EQ(answer.substr(0, 4), "0,0,") << answer;
            status = answer.substr(4);
        }
        ASSERT_EQ(status, "idle");
        EXPECT_EQ(program.More(walk.finale), expected);
    }
    std::printf("[ walks    ] %u tables walked, saved and loaded at %zu steps\n", walks, steps);
}

// A layout that no table can have is damage: the load is refused, says
// why, and the game keeps what it had. Each case saves a table made by the
// game, alters its layout's words as a damaged file would, and loads it in a
// new run. Old states, whose table records end after the delegate, load as
// before (the corpus replays them).
TEST_F(TableWalk, ADamagedLayoutIsRefusedAndSaid)
{
    // A layout's words, at the end of its table's record: node count, free
    // node, the node of each slot, each node's successor.
    struct Layout {
        uint32_t firstfree = 0;
        std::vector<uint32_t> nodes;
        std::vector<int32_t> next;
    };
    struct Case {
        const char* name;
        const char* table;  // makes ::kept
        uint32_t slots;
        uint32_t capacity;
        void (*alter)(Layout&);
        const char* why;
    };
    const Case cases[] = {
        {"a successor outside the table", "::kept <- { a = 1, b = 2, c = 3, d = 4, e = 5 };", 5, 8,
         [](Layout& l) { l.next[0] = 8; }, "a node's successor lies outside the table"},
        // 1 sits in node 1 and the free node is 3: chained after 1, the free
        // node is the next colliding key's node and then names itself.
        {"the free node chained after a key", "::kept <- { [1] = 1001 };", 1, 4,
         [](Layout& l) {
             EXPECT_EQ(l.firstfree, 3u);
             l.next[1] = 3;
         },
         "a node at or below the free node is another node's successor"},
        // 8, 22 and 15 in nodes 0, 6 and 7 of 8 (1 made the table grow), the
        // free node 5; 22 moved to node 4 behind 6 and 1, which the search
        // for a free node has yet to pass.
        {"nodes the free-node search has yet to pass chained",
         "::kept <- {};\nkept[8] <- 1;\nkept[22] <- 2;\nkept[15] <- 3;\nkept[1] <- 4;\ndelete kept[1];", 3, 8,
         [](Layout& l) {
             EXPECT_EQ(l.firstfree, 5u);
             EXPECT_EQ(l.nodes, (std::vector<uint32_t>{0, 6, 7}));
             l.nodes = {0, 4, 7};
             l.next[6] = 1;
             l.next[1] = 4;
         },
         "a node at or below the free node is another node's successor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(program.Run(std::string(kDefinitions) + c.table + "\nCreateReferenceTable(null, [f]);\nf.open(\"" +
                              path + "\", 1, 0);\nout += SerializeRootTable(\"state\", null, null, null);\nf.open(\"" +
                              path + "\", 0, 0);"),
                  "0");
        std::string bytes = ZeltaTest::ReadWholeFile(path);
        auto word = [&](size_t at) {
            uint32_t w = 0;
            std::memcpy(&w, bytes.data() + at, 4);
            return w;
        };
        // ::kept's record: its slot count, and a layout of its node count
        // that ends it.
        const uint32_t words = 2 + c.slots + c.capacity;
        uint32_t end = 0;
        for (size_t at = bytes.find(std::string("TABL\0", 5)); at != std::string::npos && !end;
             at = bytes.find(std::string("TABL\0", 5), at + 1))
            if (word(at + 9) == c.slots && word(at + 5) >= at + 4 * words && word(word(at + 5) - 4 * words) == c.capacity)
                end = word(at + 5);
        ASSERT_NE(end, 0u);
        const size_t from = end - 4 * words;
        Layout layout;
        layout.firstfree = word(from + 4);
        for (uint32_t i = 0; i < c.slots; i++) layout.nodes.push_back(word(from + 8 + 4 * i));
        for (uint32_t i = 0; i < c.capacity; i++)
            layout.next.push_back(static_cast<int32_t>(word(from + 8 + 4 * (c.slots + i))));
        c.alter(layout);
        std::memcpy(bytes.data() + from + 4, &layout.firstfree, 4);
        std::memcpy(bytes.data() + from + 8, layout.nodes.data(), 4 * c.slots);
        std::memcpy(bytes.data() + from + 8 + 4 * c.slots, layout.next.data(), 4 * c.capacity);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;

        testing::internal::CaptureStderr();
        EXPECT_EQ(program.Run("::kept <- \"mine\";\n::f <- SQFile(\"state\");\nf.open(\"" + path + "\", 0, 0);\n" +
                              "local r = DeserializeRootTable(\"state\", null, null, null);\nout += r + \",\" + kept;"),
                  "-2,mine");
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("DeserializeRootTable answers -2: the state is damaged: a table's node layout "
                                        "does not check (") +
                            c.why + "; the reading stopped at byte " + std::to_string(end) + " of the file)"),
                  std::string::npos)
            << said;
    }
}

}  // namespace
