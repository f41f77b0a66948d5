// A table filled from a node layout, as a load fills it, must serve as a
// table that grew to that layout would. Layouts come from real tables (built
// by inserts and deletes), from real ones changed in ways a table could have
// reached itself, from real ones with a word altered, and made up at random.
// Every layout a real table has is taken; every layout that is taken is then
// used (inserts, deletes, lookups, growth and shrinking) against a map of
// what it holds: no chain may loop (each walk is bounded before a lookup can
// run into it), no key may be lost or found twice, and what the table then
// holds is again a layout that is taken.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sqstate.h"
#include "squirrel.h"
#include "sqvm.h"

namespace {

// A node array as plain data: each node's key (integers only) and successor.
struct Nodes {
    uint32_t firstfree = 0;
    std::vector<std::optional<SQInteger>> keys;
    std::vector<int32_t> next;
    size_t size() const { return keys.size(); }
    bool operator==(const Nodes&) const = default;
};

std::string Describe(const Nodes& nodes)
{
    std::string s = std::to_string(nodes.size()) + " nodes, free node " + std::to_string(nodes.firstfree) + ":";
    for (size_t i = 0; i < nodes.size(); i++) {
        s += " " + std::to_string(i) + "=" + (nodes.keys[i] ? std::to_string(*nodes.keys[i]) : "_");
        if (nodes.next[i] >= 0) s += ">" + std::to_string(nodes.next[i]);
    }
    return s;
}

Nodes Read(const SQTable* table)
{
    sqimpl::TableLayout layout;
    std::vector<sqimpl::Slot> slots;
    EXPECT_TRUE(sqimpl::ReadTableLayout(table, layout));
    sqimpl::ReadSlots(table, slots);
    Nodes nodes;
    nodes.firstfree = layout.firstfree;
    nodes.keys.resize(layout.capacity);
    nodes.next = layout.next;
    for (size_t i = 0; i < slots.size(); i++) nodes.keys[layout.nodes[i]] = _integer(slots[i].key);
    return nodes;
}

SQInteger ValueOf(SQInteger key) { return key * 3 + 1; }

// A new table filled from `nodes` as a load fills one, and what it then
// holds; `error` says why it was refused.
struct Filled {
    SQObjectPtr table;
    std::map<SQInteger, SQInteger> held;
    std::string error;
};

Filled Fill(SQSharedState* ss, const Nodes& nodes)
{
    Filled filled;
    filled.table = SQObjectPtr(SQTable::Create(ss, 0));
    sqimpl::TableLayout layout;
    layout.capacity = static_cast<uint32_t>(nodes.size());
    layout.firstfree = nodes.firstfree;
    layout.next = nodes.next;
    std::vector<sqimpl::Slot> slots;
    for (size_t i = 0; i < nodes.size(); i++) {
        if (!nodes.keys[i]) continue;
        layout.nodes.push_back(static_cast<uint32_t>(i));
        slots.push_back({SQObjectPtr(*nodes.keys[i]), SQObjectPtr(ValueOf(*nodes.keys[i]))});
        filled.held[*nodes.keys[i]] = ValueOf(*nodes.keys[i]);
    }
    if (!sqimpl::FillTable(_table(filled.table), slots, layout, filled.error) && filled.error.empty())
        filled.error = "(refused without a reason)";
    return filled;
}

// Empty when the table holds exactly `held`, each key found by its lookup.
std::string Check(const SQTable* table, const std::map<SQInteger, SQInteger>& held)
{
    const SQTable::NodeArray& nodes = table->_nodes;
    for (const SQTable::Node& start : nodes) {
        size_t steps = 0;
        for (const SQTable::Node* n = &start; n; n = n->next)
            if (++steps > nodes.size()) return "the chain from node " + std::to_string(&start - nodes.data()) + " loops";
    }
    for (const auto& [key, value] : held) {
        SQObjectPtr found;
        if (!table->Get(SQObjectPtr(key), found)) return "key " + std::to_string(key) + " is lost";
        if (_integer(found) != value) return "key " + std::to_string(key) + " holds another value";
    }
    size_t keyed = 0;
    for (const SQTable::Node& n : nodes) keyed += sqtype(n.key) != OT_NULL;
    if (keyed != held.size() || static_cast<size_t>(table->CountUsed()) != held.size())
        return std::to_string(keyed) + " nodes hold keys and " + std::to_string(table->CountUsed()) +
               " are counted, for " + std::to_string(held.size()) + " keys";
    return {};
}

// Uses a filled table: random inserts (of keys that fall into its chains),
// deletes and lookups, then growth and shrinking. Empty when it served
// throughout; else what went wrong, after which steps.
std::string Use(SQSharedState* ss, Filled& filled, std::mt19937& random)
{
    SQTable* table = _table(filled.table);
    std::map<SQInteger, SQInteger>& held = filled.held;
    const SQInteger size = static_cast<SQInteger>(table->_nodes.size());
    std::string steps;
    auto check = [&]() { return Check(table, held); };
    if (std::string why = check(); !why.empty()) return "as taken: " + why;
    // A key held, a key whose main node holds a key (the inserts that move
    // keys and take the free node), or any key near the node count.
    auto anyKey = [&]() {
        switch (random() % 3) {
        case 0:
            if (!held.empty()) {
                auto it = held.begin();
                std::advance(it, static_cast<long>(random() % held.size()));
                return it->first;
            }
            break;
        case 1: {
            const SQTable::NodeArray& nodes = table->_nodes;
            std::vector<SQInteger> keyed;
            for (size_t i = 0; i < nodes.size(); i++)
                if (sqtype(nodes[i].key) != OT_NULL) keyed.push_back(static_cast<SQInteger>(i));
            if (!keyed.empty())
                return keyed[random() % keyed.size()] +
                       static_cast<SQInteger>(nodes.size()) * (static_cast<SQInteger>(random() % 5) - 2);
            break;
        }
        }
        return static_cast<SQInteger>(random() % (4 * size)) - size;
    };
    const int ops = static_cast<int>(2 * size) + 16;
    for (int op = 0; op < ops; op++) {
        const SQInteger key = anyKey();
        const unsigned kind = random() % 10;
        if (kind < 5) {
            const SQInteger value = key * 7 + op;
            table->NewSlot(SQObjectPtr(key), SQObjectPtr(value));
            held[key] = value;
            steps += "+" + std::to_string(key) + " ";
        } else if (kind < 8) {
            table->Remove(SQObjectPtr(key));
            held.erase(key);
            steps += "-" + std::to_string(key) + " ";
        } else {
            SQObjectPtr found;
            if (table->Get(SQObjectPtr(key), found) != held.contains(key))
                return steps + "?" + std::to_string(key) + ": answers otherwise than the keys held";
            continue;
        }
        if (std::string why = check(); !why.empty()) return steps + ": " + why;
    }
    // Growth past the node count, then shrinking to a few keys.
    for (SQInteger i = 0; i < size + 4; i++) {
        const SQInteger key = 4 * size + i * (1 + static_cast<SQInteger>(random() % 3));
        table->NewSlot(SQObjectPtr(key), SQObjectPtr(key));
        held[key] = key;
        if (std::string why = check(); !why.empty()) return steps + "growing to " + std::to_string(key) + ": " + why;
    }
    while (held.size() > 2) {
        auto it = held.begin();
        std::advance(it, static_cast<long>(random() % held.size()));
        const SQInteger key = it->first;
        table->Remove(SQObjectPtr(key));
        held.erase(key);
        if (std::string why = check(); !why.empty()) return steps + "shrinking past " + std::to_string(key) + ": " + why;
    }
    // What it holds now is a layout a table can have.
    const Filled again = Fill(ss, Read(table));
    if (!again.error.empty()) return steps + "its layout after use is refused: " + again.error;
    return {};
}

// A layout a real table reaches by inserts and deletes of integer keys
// spaced to share chains.
Nodes RealLayout(SQSharedState* ss, std::mt19937& random)
{
    SQObjectPtr table(SQTable::Create(ss, random() % 3 ? 0 : static_cast<SQInteger>(random() % 40)));
    const SQInteger stride = SQInteger(1) << (random() % 4);
    const SQInteger range = 8 + static_cast<SQInteger>(random() % 120);
    std::vector<SQInteger> in;
    const int ops = static_cast<int>(random() % 90);
    for (int op = 0; op < ops; op++) {
        if (!in.empty() && random() % 3 == 0) {
            const size_t at = random() % in.size();
            _table(table)->Remove(SQObjectPtr(in[at]));
            in.erase(in.begin() + static_cast<long>(at));
        } else {
            const SQInteger key = (static_cast<SQInteger>(random() % range) - range / 4) * stride;
            _table(table)->NewSlot(SQObjectPtr(key), SQObjectPtr(key));
            in.push_back(key);
        }
    }
    return Read(_table(table));
}

// A real layout changed as the table could have changed itself: the free
// node moved down to a lower free one (as the search for one does), keys
// deleted where they stand, a keyless node at a chain's end let go.
Nodes ReachableChange(Nodes nodes, std::mt19937& random)
{
    const size_t size = nodes.size();
    for (int change = 1 + static_cast<int>(random() % 3); change > 0; change--) {
        switch (random() % 3) {
        case 0: {
            std::vector<uint32_t> lower;
            for (uint32_t i = 0; i < nodes.firstfree; i++)
                if (!nodes.keys[i] && nodes.next[i] < 0) lower.push_back(i);
            if (!lower.empty()) nodes.firstfree = lower[random() % lower.size()];
            break;
        }
        case 1: nodes.keys[random() % size].reset(); break;
        default:
            for (size_t i = 0; i < size; i++) {
                const int32_t next = nodes.next[i];
                if (next >= 0 && !nodes.keys[static_cast<size_t>(next)] && nodes.next[static_cast<size_t>(next)] < 0) {
                    nodes.next[i] = -1;
                    break;
                }
            }
        }
    }
    return nodes;
}

// A real layout with a word or two altered, as a damaged file has it.
Nodes Altered(Nodes nodes, std::mt19937& random)
{
    const size_t size = nodes.size();
    auto anyNode = [&]() { return static_cast<int32_t>(random() % size); };
    for (int change = 1 + static_cast<int>(random() % 2); change > 0; change--) {
        switch (random() % 6) {
        case 0: nodes.next[static_cast<size_t>(anyNode())] = anyNode(); break;
        case 1: nodes.next[static_cast<size_t>(anyNode())] = -1; break;
        case 2: nodes.firstfree = static_cast<uint32_t>(anyNode()); break;
        case 3: std::swap(nodes.keys[static_cast<size_t>(anyNode())], nodes.keys[static_cast<size_t>(anyNode())]); break;
        case 4: std::swap(nodes.next[static_cast<size_t>(anyNode())], nodes.next[static_cast<size_t>(anyNode())]); break;
        default: nodes.keys[static_cast<size_t>(anyNode())] = static_cast<SQInteger>(random() % (2 * size)); break;
        }
    }
    return nodes;
}

// A made-up layout: each key in its main node or in a random empty node
// chained in somewhere after it, now and then two chains joined, the free
// node any empty one (or any node), and now and then a successor set at
// random.
Nodes MadeUp(std::mt19937& random)
{
    const size_t size = size_t(4) << (random() % 4);
    const size_t mask = size - 1;
    Nodes nodes;
    nodes.keys.resize(size);
    nodes.next.assign(size, -1);
    // Puts `key` in an empty node, chained `hops` nodes after its main node
    // (or at its chain's end) unless it goes in the main node itself.
    auto place = [&](SQInteger key, size_t hops) {
        const size_t main = HashObj(SQObjectPtr(key)) & mask;
        if (!nodes.keys[main] && random() % 4) {
            nodes.keys[main] = key;
            return true;
        }
        std::vector<size_t> empty;
        for (size_t i = 0; i < size; i++)
            if (!nodes.keys[i] && i != main) empty.push_back(i);
        if (empty.empty()) return false;
        const size_t at = empty[random() % empty.size()];
        nodes.keys[at] = key;
        size_t after = main;
        for (; hops > 0 && nodes.next[after] >= 0 && nodes.next[after] != static_cast<int32_t>(at); hops--)
            after = static_cast<size_t>(nodes.next[after]);
        nodes.next[at] = nodes.next[after];
        nodes.next[after] = static_cast<int32_t>(at);
        return true;
    };
    const size_t count = random() % size;
    for (size_t k = 0; k < count; k++) {
        const SQInteger key = static_cast<SQInteger>(random() % (3 * size)) - static_cast<SQInteger>(size);
        if (!place(key, random() % 3 ? random() % 4 : size)) break;
    }
    // Two chains joined: the end of one linked to a node inside another, and
    // keys of the first chained after the join, in both chains.
    if (random() % 3 == 0) {
        const size_t from = random() % size;
        size_t end = from;
        for (size_t hops = 0; hops < size && nodes.next[end] >= 0; hops++) end = static_cast<size_t>(nodes.next[end]);
        std::vector<int32_t> inside;
        for (int32_t next : nodes.next)
            if (next >= 0) inside.push_back(next);
        if (nodes.next[end] < 0 && !inside.empty()) {
            nodes.next[end] = inside[random() % inside.size()];
            for (unsigned extra = 1 + random() % 2; extra > 0; extra--)
                place(static_cast<SQInteger>(from) + static_cast<SQInteger>(size) * (static_cast<SQInteger>(random() % 5) - 2),
                      size);
        }
    }
    std::vector<uint32_t> free;
    for (uint32_t i = 0; i < size; i++)
        if (!nodes.keys[i] && nodes.next[i] < 0) free.push_back(i);
    nodes.firstfree = free.empty() || random() % 8 == 0 ? static_cast<uint32_t>(random() % size)
                                                        : free[random() % free.size()];
    if (random() % 3 == 0) nodes.next[random() % size] = static_cast<int32_t>(random() % size);
    return nodes;
}

// The seeds CI runs; ZELTA_TABLE_LAYOUTS=n runs n of them by hand.
unsigned SeedCount()
{
    const char* text = std::getenv("ZELTA_TABLE_LAYOUTS");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 400;
}

TEST(ScriptStateTableLayouts, RealLayoutsAreTakenAndEveryTakenLayoutServes)
{
    const std::unique_ptr<SQVM, decltype(&sq_close)> vm(sq_open(1024), &sq_close);
    SQSharedState* ss = vm->_sharedstate;
    size_t taken[2] = {0, 0}, tried[2] = {0, 0};
    const unsigned seeds = SeedCount();
    for (unsigned seed = 0; seed < seeds; seed++) {
        std::mt19937 random(seed);
        const Nodes real = RealLayout(ss, random);
        const Nodes changed = ReachableChange(real, random);
        for (const Nodes* nodes : {&real, &changed}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + Describe(*nodes));
            Filled filled = Fill(ss, *nodes);
            ASSERT_EQ(filled.error, "") << "a layout a table can have is refused";
            EXPECT_EQ(Read(_table(filled.table)), *nodes);
            const std::string why = Use(ss, filled, random);
            ASSERT_EQ(why, "");
        }
        // Altered and made-up layouts: some are taken, and those must serve.
        for (int i = 0; i < 8; i++) {
            const bool madeUp = i % 2;
            const Nodes nodes = madeUp ? MadeUp(random) : Altered(real, random);
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + Describe(nodes));
            Filled filled = Fill(ss, nodes);
            tried[madeUp]++;
            if (!filled.error.empty()) {
                ASSERT_EQ(_table(filled.table)->CountUsed(), 0);
                continue;
            }
            taken[madeUp]++;
            // A fault may need one insert of a few: each is used twice.
            for (int use = 0; use < 2; use++) {
                Filled again = use ? Fill(ss, nodes) : filled;
                const std::string why = Use(ss, again, random);
                ASSERT_EQ(why, "");
            }
        }
    }
    std::printf("[ layouts  ] %u real layouts and %u changed as a table could change them taken; %zu of %zu altered "
                "and %zu of %zu made-up layouts taken; all served\n",
                seeds, seeds, taken[0], tried[0], taken[1], tried[1]);
}

}  // namespace
