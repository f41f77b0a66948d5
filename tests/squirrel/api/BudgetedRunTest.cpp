// The interpreter fuzz targets' own run: scripts that grow memory without
// end stop at the heap limit with a script error, well inside the
// instruction budget, instead of running out the budget gigabytes later.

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
    {"ever longer strings kept",
     "local keep = []\nlocal t = \"\"\nwhile (true) { t += \"0123456789\"; keep.append(t) }"},
    {"table slots", "local t = {}\nlocal i = 0\nwhile (true) { t[i] <- array(4000); i++ }"},
};

TEST(BudgetedRun, RunawayGrowthEndsAtTheHeapLimit) {
    for (const GrowthCase& c : kGrowthCases) {
        const std::string script = c.script;
        const std::string error = RunBudgeted([&](HSQUIRRELVM v) {
            return sq_compilebuffer(v, script.data(), static_cast<SQInteger>(script.size()), "growth", SQFalse);
        });
        EXPECT_EQ(error, "memory limit reached") << c.name;
    }
}

TEST(BudgetedRun, OrdinaryScriptsRunOutTheirBudgetOrEnd) {
    const struct {
        const char* script;
        const char* error;
    } cases[] = {
        {"local n = 0\nwhile (true) n++", "operation limit reached"},
        {"local keep = []\nfor (local i = 0; i < 1000; i++) keep.append(array(100))", ""},
    };
    for (const auto& c : cases) {
        const std::string script = c.script;
        EXPECT_EQ(RunBudgeted([&](HSQUIRRELVM v) {
                      return sq_compilebuffer(v, script.data(), static_cast<SQInteger>(script.size()), "plain",
                                              SQFalse);
                  }),
                  c.error)
            << c.script;
    }
}

}  // namespace
