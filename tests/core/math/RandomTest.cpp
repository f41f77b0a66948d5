#include <gtest/gtest.h>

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

} // namespace
