// Typing start: the range the typing value runs over and how long it takes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "text/TextTyping.h"

namespace {

using Ostrel::STextCharacter;

// n new characters, each 48 typing units after the one before it.
std::deque<STextCharacter> Typed(int n, float firstAlpha = 0.0f)
{
    std::deque<STextCharacter> records(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) records[static_cast<size_t>(k)].typedAlpha = firstAlpha - 48.0f * static_cast<float>(k);
    return records;
}

TEST(TextTyping, RangeAndDurationAtTheseSpeeds)
{
    // At the default speed 0.29511747 the rate is about 56.46 units per 16 ms.
    struct {
        const char* name;
        int characters;
        float speed;
        float range;
        uint32_t duration;
    } cases[] = {
        {"OneCharacterAtDefaultSpeed", 1, 0.29511747f, 255.0f, 72},
        {"TenCharactersAtDefaultSpeed", 10, 0.29511747f, 255.0f + 9 * 48.0f, 194},
        {"FullSpeedIsTheSlowRate", 1, 1.0f, 255.0f, 768},  // 16 / 5.3125 x 255
        {"SpeedZeroDoesNotType", 10, 0.0f, 687.0f, 0},
        // A speed that is no number, or none at all, types at once.
        {"SpeedNaNTypesAtOnce", 10, std::nanf(""), 687.0f, 0},
        {"InfiniteSpeedTypesAtOnce", 10, std::numeric_limits<float>::infinity(), 687.0f, 0},
    };
    for (const auto& c : cases) {
        auto records = Typed(c.characters);
        Ostrel::STypingParameters parameters;
        parameters.typingSpeed = c.speed;
        const Ostrel::STypingStart start = Ostrel::startTyping(records, parameters);
        EXPECT_FLOAT_EQ(start.range, c.range) << c.name;
        EXPECT_EQ(start.durationMs, c.duration) << c.name;
        EXPECT_FLOAT_EQ(records.back().typingDelay, records.back().typedAlpha) << c.name;
    }
}

TEST(TextTyping, TypedRecordsStayTypedAndNewOnesFollow)
{
    // Three records fully typed before, two appended behind them.
    std::deque<STextCharacter> records(3);
    for (auto& record : records) record.typedAlpha = 255.0f;
    auto added = Typed(2, -96.0f);
    records.insert(records.end(), added.begin(), added.end());
    const Ostrel::STypingStart start = Ostrel::startTyping(records, {});
    EXPECT_FLOAT_EQ(start.range, 255.0f + 144.0f);
    EXPECT_FLOAT_EQ(records[0].typingDelay, 255.0f);
    EXPECT_FLOAT_EQ(records[4].typingDelay, -144.0f);
}

}  // namespace
