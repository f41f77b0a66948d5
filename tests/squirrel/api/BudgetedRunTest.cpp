// The interpreter fuzz targets' own run: scripts that allocate without end
// stop at the allocation limit with a script error, well inside the
// instruction budget, instead of running out the budget gigabytes (or
// minutes) later.

#include <gtest/gtest.h>

#include <string>

#include "BudgetedRun.h"

namespace {

struct GrowthCase {
    const char* name;
    const char* script;
};

const GrowthCase kGrowthCases[] = {
    {"arrays kept in an array", "local keep = []\nwhile (true) keep.append(array(4000))"},
    {"foreach over an array it grows", "local a = [0]\nforeach (x in a) a.append(array(4000))"},
    {"table slots", "local t = {}\nlocal i = 0\nwhile (true) { t[i] <- array(4000); i++ }"},
};

// Little is held at any time, but every step allocates anew.
const GrowthCase kChurnCases[] = {
    {"a large array made and dropped", "while (true) local a = array(1000000)"},
    {"one array cloned longer", "local a = []\nwhile (true) { a = clone a; a.append(0) }"},
};

std::string RunScript(const std::string& script) {
    return RunBudgeted([&](HSQUIRRELVM v) {
        return sq_compilebuffer(v, script.data(), static_cast<SQInteger>(script.size()), "growth", SQFalse);
    });
}

TEST(BudgetedRun, RunawayGrowthEndsAtTheLimit) {
    for (const GrowthCase& c : kGrowthCases) EXPECT_EQ(RunScript(c.script), "memory limit reached") << c.name;
}

TEST(BudgetedRun, EndlessAllocationEndsAtTheLimit) {
    if (!FuzzBudget::CountsEveryAllocation()) GTEST_SKIP() << "allocations are counted under the sanitizers only";
    for (const GrowthCase& c : kChurnCases) EXPECT_EQ(RunScript(c.script), "memory limit reached") << c.name;
}

TEST(BudgetedRun, OrdinaryScriptsRunOutTheirBudgetOrEnd) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"local n = 0\nwhile (true) n++", "operation limit reached"},
        {"local keep = []\nfor (local i = 0; i < 1000; i++) keep.append(array(100))", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RunScript(c.script), c.error) << c.script;
}

}  // namespace
