// The split-action table as scripts write it: a table literal run through
// the host, then read by the reader the script sprite classes use.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "SquirrelObject.h"
#include "sprite/SplitActionTable.h"

namespace {

using Desc = Ostrel::CSplitFaces::SplitActionDesc;
using Field = Ostrel::CSplitFaces::MotionField;

// Each component is checked separately, so one bad vector reports every component that differs. An
// expected 0 leaves practically no tolerance, as EXPECT_FLOAT_EQ allows only 4 units in the last
// place.
void expectVector(const Zelta::Vector3D& v, float x, float y, float z, const char* what)
{
    EXPECT_FLOAT_EQ(x, v.x) << what;
    EXPECT_FLOAT_EQ(y, v.y) << what;
    EXPECT_FLOAT_EQ(z, v.z) << what;
}

// Tells a block that was never read from one that was read empty: an empty table already gives
// mask (1, 1, 1) and dir (1, 0, 0), so zeros in both mean no defaults were applied.
void expectUnset(const Field& f, const char* what)
{
    EXPECT_EQ(0, f.enabled) << what;
    expectVector(f.mask, 0, 0, 0, what);
    expectVector(f.dir, 0, 0, 0, what);
}

class SplitActionTable : public testing::Test {
protected:
    void SetUp() override
    {
        Ostrel::ScriptServices services;
        services.files = &files;
        host = std::make_unique<Ostrel::CSquirrel>(services);
    }
    // Runs "::t <- value" and reads t with the seed the clock would give.
    bool Read(const std::string& value, Desc& out)
    {
        // The <- operator creates the slot or replaces it, so one host serves all the rows of a
        // test, each overwriting the last t.
        const std::string result = OstrelTest::RunMainScript(*host, files, "::t <- " + value);
        EXPECT_EQ("", result) << value;
        return Ostrel::readSplitAction(SquirrelContext::GetRootTable().GetSlotValue("t"), 4242, out);
    }

    // Declared before host, which is given its address: members are destroyed in reverse order, so
    // the host goes first.
    OstrelTest::MemoryFiles files;
    std::unique_ptr<Ostrel::CSquirrel> host;
};

TEST_F(SplitActionTable, KeysTypesAndDefaults)
{
    struct Case {
        const char* name;
        const char* table;
        std::function<void(const Desc&)> check;
    };
    const Case cases[] = {
        {"time only", "{time = 1500}",
         [](const Desc& d) {
             // The table counts in milliseconds, the descriptor in seconds: 1500 / 1000 = 1.5.
             EXPECT_FLOAT_EQ(1.5f, d.duration);
             EXPECT_EQ(4242, d.seed) << "the engine time seeds it";
             for (const Field* f : {&d.velocity, &d.acceleration, &d.angularVelocity, &d.angularAcceleration, &d.delay})
                 expectUnset(*f, "no block");
             EXPECT_EQ(0.0f, d.drag);
         }},
        {"float time and drags", "{time = 250.0, regist = 2, ang_regist = 0.5}",
         [](const Desc& d) {
             EXPECT_FLOAT_EQ(0.25f, d.duration);
             EXPECT_FLOAT_EQ(2.0f, d.drag);
             EXPECT_FLOAT_EQ(0.5f, d.angularDrag);
         }},
        {"string time", "{time = \"500\", seed = 12.9}",
         [](const Desc& d) {
             // A string is not converted: "500" leaves 0, not 0.5.
             EXPECT_EQ(0.0f, d.duration);
             EXPECT_EQ(12, d.seed) << "a float seed truncates";
         }},
        {"vel not a table", "{vel = 3}",
         [](const Desc& d) {
             // The key alone enables the field. The defaults come in only when its value is a
             // table, so front stays 0 here and is 1 in the next row.
             EXPECT_EQ(1, d.velocity.enabled);
             expectVector(d.velocity.mask, 0, 0, 0, "mask stays zero");
             expectVector(d.velocity.dir, 0, 0, 0, "dir stays zero");
             EXPECT_EQ(0.0f, d.velocity.front);
             expectUnset(d.acceleration, "acc");
         }},
        {"empty vel", "{vel = {}}",
         [](const Desc& d) {
             EXPECT_EQ(1, d.velocity.enabled);
             EXPECT_EQ(1.0f, d.velocity.front);
             EXPECT_EQ(1.0f, d.velocity.side);
             expectVector(d.velocity.mask, 1, 1, 1, "mask");
             // Components a script leaves out come from this default, which is why the next row
             // gives x = 0: (0, 2, 0) has length 2 and becomes (0, 1, 0).
             expectVector(d.velocity.dir, 1, 0, 0, "dir");
         }},
        {"dir over its default, normalised", "{acc = {dir = {x = 0, y = 2}}}",
         [](const Desc& d) { expectVector(d.acceleration.dir, 0, 1, 0, "dir"); }},
        {"flags", "{vel = {inv = true, aspect = 2.7}, acc = {inv = \"yes\", aspect = false}}",
         [](const Desc& d) {
             EXPECT_EQ(1, d.velocity.inv);
             EXPECT_EQ(2, d.velocity.aspect);
             EXPECT_EQ(0, d.acceleration.inv);
             EXPECT_EQ(0, d.acceleration.aspect);
         }},
        {"motion block fields",
         "{ang_vel = {dist_edge = {front = 0.25}, dist_min = 1, dist_max = 2.5, dist_rand_min = 3, "
         "dist_rand_max = 4, rand_min = {x = -1, z = 5}, rand_max = {y = 7.5}, mask = {y = 0}, "
         "center = {x = 10, y = 20, z = \"no\"}}}",
         [](const Desc& d) {
             const Field& f = d.angularVelocity;
             EXPECT_FLOAT_EQ(0.25f, f.front);
             EXPECT_FLOAT_EQ(1.0f, f.side) << "side keeps its default";
             EXPECT_FLOAT_EQ(1.0f, f.distMin);
             EXPECT_FLOAT_EQ(2.5f, f.distMax);
             EXPECT_FLOAT_EQ(3.0f, f.distRandMin);
             EXPECT_FLOAT_EQ(4.0f, f.distRandMax);
             expectVector(f.randMin, -1, 0, 5, "rand_min");
             expectVector(f.randMax, 0, 7.5f, 0, "rand_max");
             // Each component falls back separately: mask starts at (1, 1, 1) and loses only y,
             // while rand_min starts at zero and so keeps y = 0.
             expectVector(f.mask, 1, 0, 1, "mask");
             expectVector(f.center, 10, 20, 0, "center");
         }},
        {"delay takes single numbers", "{delay = {rand_min = 0.5, rand_max = 2, mask = 0.25, dist_max = 9}}",
         [](const Desc& d) {
             EXPECT_EQ(1, d.delay.enabled);
             // The plain numbers of a delay land in x of the vectors that other blocks fill by
             // component. The next row gives a table where a number is wanted, so mask.x keeps its
             // 1.
             EXPECT_FLOAT_EQ(0.5f, d.delay.randMin.x);
             EXPECT_FLOAT_EQ(2.0f, d.delay.randMax.x);
             EXPECT_FLOAT_EQ(0.25f, d.delay.mask.x);
             EXPECT_FLOAT_EQ(9.0f, d.delay.distMax);
             expectVector(d.delay.dir, 1, 0, 0, "dir");
         }},
        {"delay ignores a vector mask", "{delay = {mask = {x = 3}}}",
         [](const Desc& d) { EXPECT_FLOAT_EQ(1.0f, d.delay.mask.x) << "the default stays"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Desc desc;
        // Fatal, since the row's check would otherwise judge a descriptor the reader refused to
        // fill.
        ASSERT_TRUE(Read(c.table, desc));
        c.check(desc);
    }
}

TEST_F(SplitActionTable, OnlyATableIsRead)
{
    for (const char* value : {"0", "null", "[1, 2]", "\"time\""}) {
        Desc desc;
        // 7 is not the default, so finding it again shows the reader left duration alone; a 0
        // could also have been written by it.
        desc.duration = 7.0f;
        EXPECT_FALSE(Read(value, desc)) << value;
        EXPECT_EQ(7.0f, desc.duration) << "nothing is written";
    }
}

}  // namespace
