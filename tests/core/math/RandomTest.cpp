#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Zelta/Random.h"

using Zelta::CRandom;

namespace {

struct SequenceCase {
    const char* name;
    int seed;
    std::vector<int> expected;
};

// The shifts copy the sign bit, so these differ from the published twister
// (which would give 3499211612 first for seed 5489).
TEST(Random, FirstDrawsOfKnownSeeds)
{
    const SequenceCase cases[] = {
        {"seed 5489", 5489, {31526908, 1465395198, 1404365412, 205606042, 1832222152}},
        {"seed 1", 1, {462010977, 662441838}},
        {"seed 0", 0, {503881347, 1420691967, 1095544862}},
    };
    for (const auto& c : cases) {
        CRandom r(c.seed);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(r.GetInt32(), c.expected[i]) << c.name << " draw " << i;
    }
}

TEST(Random, DerivedValuesAfterSeedOne)
{
    EXPECT_EQ(CRandom(1).GetInt64(), 0x1b89ba61277c0f6eull);
    EXPECT_EQ(CRandom(1).GetInt(0, 9), 8);
    EXPECT_NEAR(CRandom(1).GetFloat(0.0f, 1.0f), 0.6201097f, 1e-6f);
    EXPECT_NEAR(CRandom(1).GetFloat32(), 0.6201097f, 1e-6f);
    EXPECT_NEAR(CRandom(1).GetFloat(10.0f, 20.0f), 16.201097f, 1e-4f);
}

// Spans several twists, so the in-place update order is exercised too.
TEST(Random, OutputsAreThirtyOneBit)
{
    CRandom r(123456789);
    int largest = 0;
    for (int i = 0; i < 1300; ++i) {
        int v = r.GetInt32();
        ASSERT_GE(v, 0) << "draw " << i;
        largest = std::max(largest, v);
    }
    EXPECT_EQ(largest, 2146591733);
    for (int i = 0; i < 1000; ++i) {
        uint64_t v = r.GetInt64();
        ASSERT_EQ(v & 0x8000000080000000ull, 0u);
    }
}

TEST(Random, IntegerRanges)
{
    struct RangeCase {
        int a, b, lo, hi;
    };
    const RangeCase cases[] = {
        {0, 9, 0, 9},
        {-5, 5, -5, 5},
        {7, 7, 7, 7},
        // b below a - 1: n = -2, the remainder keeps r's sign, so a or a + 1.
        {5, 2, 5, 6},
        // An empty range (n = 0) answers a instead of dividing by zero.
        {5, 4, 5, 5},
        // A span wider than 2^31 wraps negative: a + (r rem n) = a + r.
        {INT32_MIN, 0, INT32_MIN, INT32_MIN + (1 << 30) - 1},
        // The full int range wraps to n = 0.
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN},
    };
    for (const auto& c : cases) {
        CRandom r(42);
        for (int i = 0; i < 2000; ++i) {
            int v = r.GetInt(c.a, c.b);
            ASSERT_GE(v, c.lo) << c.a << ".." << c.b;
            ASSERT_LE(v, c.hi) << c.a << ".." << c.b;
        }
    }
}

TEST(Random, FloatRangeIncludesItsEnds)
{
    CRandom r(7);
    for (int i = 0; i < 5000; ++i) {
        float t = r.GetFloat32();
        ASSERT_GE(t, 0.0f);
        ASSERT_LE(t, 1.0f);
        float f = r.GetFloat(-2.0f, 3.0f);
        ASSERT_GE(f, -2.0f);
        ASSERT_LE(f, 3.0f);
    }
    // Both ends come out of the generator. Positions found by search: with
    // the count set right after seeding, draws read the seeded words. Seed
    // 0 draws 0 first; seed 179217 draws 1700000016 at 231, the largest
    // remainder (100000000), which is exactly 1 in single precision.
    struct End {
        int seed, index;
        float expected;
    };
    const End ends[] = {{0, 0, 0.0f}, {179217, 231, 1.0f}};
    for (const End& e : ends) {
        CRandom at(e.seed);
        at.SetMersenneTwisterCount(e.index);
        EXPECT_EQ(at.GetFloat32(), e.expected) << "seed " << e.seed;
    }
}

TEST(Random, StateAccessorsCheckBufferAndSize)
{
    CRandom r(99);
    std::vector<unsigned char> buffer(4096, 0xAB);
    EXPECT_EQ(r.GetMersenneTwisterSize(), 2496u);
    EXPECT_EQ(r.GetMersenneTwister(buffer.data(), 2495u), 0);
    EXPECT_EQ(buffer[0], 0xAB);
    EXPECT_EQ(r.GetMersenneTwister(nullptr, 4096u), 0);
    EXPECT_EQ(r.GetMersenneTwister(buffer.data(), 4096u), 1);
    EXPECT_EQ(buffer[2496], 0xAB) << "only the state is copied";
    // Word 0 after seeding is the seed itself, little-endian.
    EXPECT_EQ(buffer[0], 99);
    EXPECT_EQ(buffer[1], 0);

    CRandom other(1);
    EXPECT_EQ(other.SetMersenneTwister(buffer.data(), 2497u), 0);
    EXPECT_EQ(other.SetMersenneTwister(nullptr, 2496u), 0);
    EXPECT_EQ(other.GetInt32(), 462010977) << "a failed set changes nothing";
}

// What the game's save stream does: index first, then the words, into a
// freshly seeded generator. The restored generator resumes at the saved
// position.
TEST(Random, SaveAndRestoreResumesTheSequence)
{
    CRandom original(2024);
    for (int i = 0; i < 700; ++i) original.GetInt32();
    const int savedIndex = original.GetMersenneTwisterCount();
    std::vector<unsigned char> state(original.GetMersenneTwisterSize());
    ASSERT_EQ(original.GetMersenneTwister(state.data(), static_cast<unsigned>(state.size())), 1);

    CRandom restored(5);
    restored.SetMersenneTwisterCount(savedIndex);
    ASSERT_EQ(restored.SetMersenneTwister(state.data(), static_cast<unsigned>(state.size())), 1);
    EXPECT_EQ(restored.GetMersenneTwisterCount(), savedIndex);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(restored.GetInt32(), original.GetInt32()) << i;

    restored.SetMersenneTwisterCount(-1);
    restored.SetMersenneTwisterCount(625);
    EXPECT_EQ(restored.GetMersenneTwisterCount(), original.GetMersenneTwisterCount()) << "out-of-range counts are ignored";
}

TEST(Random, CopiesDrawTheSameSequence)
{
    CRandom a(31337);
    a.GetInt32();
    CRandom b = a;
    CRandom c(0);
    c = a;
    for (int i = 0; i < 1000; ++i) {
        int v = a.GetInt32();
        ASSERT_EQ(b.GetInt32(), v);
        ASSERT_EQ(c.GetInt32(), v);
    }
    // Re-seeding starts over.
    a.Seed(5489);
    EXPECT_EQ(a.GetInt32(), 31526908);
}

} // namespace
