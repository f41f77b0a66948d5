#include <gtest/gtest.h>

#include <string>

#include "SaveStream.h"
#include "sprite/SpriteSave.h"

namespace {

using namespace Ostrel;

constexpr uint32_t kMarker = 0x5a5a1234;
constexpr unsigned kPadding = 8;

// A trail with one stored frame of one quad.
void fillTrail(CAfterImage& trail)
{
    trail.count = 3;
    trail.interval = 32;
    trail.alpha = 0.5f;
    trail.beginFrame(1);
    SDrawQuad quad{};
    quad.colors[2] = 0x80402010;
    quad.uv[3] = {0.25f, 0.75f};
    trail.pushSnapshot(quad);
    trail.buildDrawList();
}

// Writes the sprite block after some padding, then a marker word.
uint32_t writeBlock(SaveStream& save, CEffectShake* shake, CAfterImage& trail)
{
    save.beginWrite(kPadding);
    EXPECT_EQ(saveSpriteState(save.stream, shake, trail), 1);
    const uint32_t end = save.stream.getFilePosition();
    uint32_t marker = kMarker;
    save.stream.write32(&marker);
    return end;
}

// Reads the block back and checks the reader stands at the marker.
int readBlock(SaveStream& save, CEffectShake*& shake, CAfterImage& trail)
{
    save.beginRead(kPadding);
    const int result = loadSpriteState(save.stream, shake, trail);
    uint32_t marker = 0;
    EXPECT_TRUE(save.stream.read32(&marker));
    EXPECT_EQ(marker, kMarker) << "the reader did not continue at the block's end";
    return result;
}

TEST(SpriteSave, BlockWithoutShakeHasTheFixedLayout)
{
    SaveStream save("sprite_save_layout");
    CAfterImage trail;
    const uint32_t end = writeBlock(save, nullptr, trail);
    const std::string b = save.bytes();
    EXPECT_EQ(SaveStream::word(b, kPadding), end);
    EXPECT_EQ(SaveStream::word(b, kPadding + 4), kPadding + 4);  // tag: its own offset
    EXPECT_EQ(SaveStream::word(b, kPadding + 8), 0u);            // no shake
    // The trail's block follows at once and ends where the sprite's does.
    EXPECT_EQ(SaveStream::word(b, kPadding + 12), end);
}

TEST(SpriteSave, ShakeKindAndTrailRoundTrip)
{
    for (const uint32_t kind : {0u, 1u, 2u}) {
        SCOPED_TRACE(kind);
        SaveStream save("sprite_save_round_trip");
        CEffectShake* shake = nullptr;
        if (kind) {
            shake = kind == 1 ? new CEffectShake() : new CEffectRandomShake();
            const Zelta::Vector3D from(8, 4, 0), to(0, 0, 0);
            shake->start(&from, &to, 50, 1, 1000, 0, 0);
            shake->setTimer(250.0f);
        }
        CAfterImage trail;
        fillTrail(trail);
        writeBlock(save, shake, trail);

        // The loader replaces whatever shake the sprite had.
        CEffectShake* loaded = new CEffectRandomShake();
        CAfterImage restored;
        EXPECT_EQ(readBlock(save, loaded, restored), 1);
        if (kind == 0) {
            EXPECT_EQ(loaded, nullptr);
        } else {
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->kind, kind);
            EXPECT_FLOAT_EQ(loaded->getTimer(), 250.0f);
            EXPECT_FLOAT_EQ(loaded->getActionTime(), 1000.0f);
            EXPECT_EQ(loaded->getOffset().x, shake->getOffset().x);
        }
        EXPECT_EQ(restored.count, 3u);
        EXPECT_EQ(restored.interval, 32u);
        ASSERT_EQ(restored.frames.size(), 1u);
        ASSERT_EQ(restored.frames[0].size(), 1u);
        EXPECT_EQ(restored.frames[0][0].colors[2], 0x80402010u);
        EXPECT_FLOAT_EQ(restored.frames[0][0].uv[3].y, 0.75f);
        releaseAndClear(shake);
        releaseAndClear(loaded);
    }
}

TEST(SpriteSave, DamagedBlocksAreSkippedToTheirEnd)
{
    SaveStream save("sprite_save_damaged");
    CEffectShake* shake = new CEffectShake();
    const Zelta::Vector3D from(8, 4, 0), to(0, 0, 0);
    shake->start(&from, &to, 50, 1, 1000, 0, 0);
    CAfterImage trail;
    fillTrail(trail);
    writeBlock(save, shake, trail);
    const std::string good = save.bytes();

    // Offsets inside the block: the first tag, the shake's tag and kind.
    // A failed block restores nothing, neither the shake nor the trail; the
    // reader stands at the block's end.
    const struct {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"first tag", kPadding + 4, 1},
        {"shake tag", kPadding + 12, 1},
        // The shake's bytes are then read as the trail's block, which fails,
        // and the sprite's block with it.
        {"kind past the known ones", kPadding + 8, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = good;
        SaveStream::setWord(damaged, c.at, c.value);
        save.rewrite(damaged);
        CEffectShake* held = new CEffectRandomShake();
        CEffectShake* const before = held;
        CAfterImage restored;
        restored.count = 9;
        EXPECT_EQ(readBlock(save, held, restored), 0);
        EXPECT_EQ(held, before);
        EXPECT_EQ(restored.count, 9u);
        releaseAndClear(held);
    }
    releaseAndClear(shake);
}

TEST(SpriteSave, TrailCountsBeyondTheBlockAreRefused)
{
    SaveStream save("sprite_save_trail_counts");
    CAfterImage trail;
    fillTrail(trail);
    writeBlock(save, nullptr, trail);
    std::string damaged = save.bytes();
    // Sprite block: end, tag, kind; then the trail block: end, then five
    // tagged settings, then the tagged frame count.
    const size_t frameCount = kPadding + 12 + 4 + 5 * 8 + 4;
    ASSERT_EQ(SaveStream::word(damaged, frameCount), 1u);
    SaveStream::setWord(damaged, frameCount, 0x40000000);
    save.rewrite(damaged);

    CEffectShake* shake = nullptr;
    CAfterImage restored;
    restored.count = 9;
    EXPECT_EQ(readBlock(save, shake, restored), 0);
    // Nothing was allocated for the claimed frames and the trail kept its state.
    EXPECT_EQ(restored.count, 9u);
    EXPECT_TRUE(restored.frames.empty());
}

}  // namespace
