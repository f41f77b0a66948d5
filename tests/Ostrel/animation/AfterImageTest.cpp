#include <gtest/gtest.h>

#include <vector>

#include "SaveStream.h"
#include "animation/AfterImage.h"

using Ostrel::CAfterImage;
using List = std::vector<uint32_t>;

namespace {

// One rendered frame of an object at position x (one quad).
void renderFrame(CAfterImage& trail, float x)
{
    trail.beginFrame(1);
    Zelta::Format_Matrix4x4 m{};
    m.m[3][0] = x;
    const uint32_t colors[4] = {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u};
    trail.pushMatrixColor(m, colors);
}

CAfterImage trail(uint32_t count, uint32_t interval, uint32_t mode)
{
    CAfterImage t;
    t.count = count;
    t.interval = interval;
    t.mode = mode;
    return t;
}

} // namespace

TEST(AfterImage, FrameDistances)
{
    CAfterImage t = trail(3, 100, 0);
    EXPECT_EQ(t.frameDistance(0), 18u);
    EXPECT_EQ(t.frameDistance(1), 12u);
    EXPECT_EQ(t.frameDistance(2), 6u);
    CAfterImage fast = trail(2, 16, 0);
    EXPECT_EQ(fast.frameDistance(0), 1u); // 32 ms -> 1.92 frames
    EXPECT_EQ(fast.frameDistance(1), 0u); // 16 ms -> 0.96: the current frame itself
}

TEST(AfterImage, OffKeepsOnlyTheCurrentFrame)
{
    CAfterImage t;
    for (int i = 0; i < 5; ++i) renderFrame(t, float(i));
    EXPECT_EQ(t.frames.size(), 1u);
    t.buildDrawList();
    EXPECT_EQ(t.drawList, List{0});
}

// A moving object (every frame different): the list and the history length
// for the drawing orders and modes.
TEST(AfterImage, DrawOrderOfAMovingObject)
{
    struct Case {
        const char* name;
        uint32_t count, interval, mode, newestLast;
        int framesRendered;
        size_t held;
        List want;
    };
    const Case cases[] = {
        {"oldest first, current last", 3, 100, 0, 1, 40, 24, {5, 11, 17, 23}},
        {"current first, newest afterimage next", 3, 100, 0, 0, 40, 24, {23, 17, 11, 5}},
        {"mode 1 holds one frame less", 3, 100, 1, 1, 40, 18, {0, 5, 11, 17}},
        {"right after the start: the current frame alone", 3, 100, 0, 1, 1, 1, {0}},
        {"a short history falls back on the oldest frame", 3, 100, 0, 1, 10, 10, {0, 3, 9}},
        {"mode 1 beyond the history takes the oldest frame", 3, 100, 1, 1, 10, 10, {0, 0, 3, 9}},
        {"16 ms: mode 0 lists the current frame twice", 2, 16, 0, 1, 10, 2, {0, 1, 1}},
        {"16 ms: mode 1 drops the copy of the current frame", 3, 16, 1, 1, 10, 2, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        CAfterImage t = trail(c.count, c.interval, c.mode);
        t.newestLast = c.newestLast;
        for (int i = 0; i < c.framesRendered; ++i) renderFrame(t, float(i));
        EXPECT_EQ(t.frames.size(), c.held) << c.name;
        t.buildDrawList();
        EXPECT_EQ(t.drawList, c.want) << c.name;
    }
}

// An object that does not move: mode 1 draws no afterimage at all, mode 0
// collapses each run of identical frames to one entry.
TEST(AfterImage, StillObject)
{
    CAfterImage one = trail(3, 100, 1);
    CAfterImage zero = trail(3, 100, 0);
    for (int i = 0; i < 40; ++i) {
        renderFrame(one, 5.0f);
        renderFrame(zero, 5.0f);
    }
    one.buildDrawList();
    zero.buildDrawList();
    EXPECT_EQ(one.drawList, List{17});
    EXPECT_EQ(zero.drawList, (List{17, 23}));
}

TEST(AfterImage, ShrinkingTheTrailDropsOneFramePerFrame)
{
    CAfterImage t = trail(3, 100, 0);
    for (int i = 0; i < 40; ++i) renderFrame(t, float(i));
    ASSERT_EQ(t.frames.size(), 24u);
    t.mode = 1; // the limit falls from 24 to 18 frames
    renderFrame(t, 40.0f);
    EXPECT_EQ(t.frames.size(), 23u);
    for (int i = 0; i < 10; ++i) renderFrame(t, 41.0f + i);
    EXPECT_EQ(t.frames.size(), 18u);
}

// However far back a trail reaches (the longest interval a script can give,
// 2^31 - 1 ms, or a count times an interval past 32 bits), its history
// stops growing at kMostHeldFrames frames or kMostHeldQuads quads, and its
// afterimages beyond that fall on the oldest frame held, never on a recent
// one. A trail none of whose afterimages lies within kMostHeldFrames can
// draw none from its history: it keeps only the current frame.
TEST(AfterImage, AFarReachingTrailHoldsOnlyTheHistoryItDrawsFrom)
{
    struct Case {
        const char* name;
        uint32_t count, interval, mode;
        unsigned quadsAFrame;
        size_t held;
        bool nearOne;  // its nearest afterimage lies within the history
    };
    const Case cases[] = {
        {"the longest interval", 7, 0x7fffffffu, 0, 1, 1, false},
        {"the longest interval, mode 1", 7, 0x7fffffffu, 1, 1, 1, false},
        {"a count times an interval of 2^32 ms", 1024, 1u << 22, 1, 1, 1, false},
        {"many quads a frame", 7, 0x7fffffffu, 1, 4096, 1, false},
        {"a near afterimage and a far one", 2, 10000, 0, 1, CAfterImage::kMostHeldFrames, true},
        {"a near afterimage and a far one, many quads", 2, 10000, 1, 4096, CAfterImage::kMostHeldQuads / 4096,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAfterImage t = trail(c.count, c.interval, c.mode);
        for (uint32_t i = 0; i < CAfterImage::kMostHeldFrames + 500; ++i) {
            t.beginFrame(c.quadsAFrame);
            Ostrel::SDrawQuad quad{};
            quad.transform.m[3][0] = static_cast<float>(i);
            for (unsigned q = 0; q < c.quadsAFrame; ++q) t.pushSnapshot(quad);
        }
        EXPECT_EQ(t.frames.size(), c.held);
        t.buildDrawList();
        ASSERT_FALSE(t.drawList.empty());
        EXPECT_EQ(t.drawList.back(), c.held - 1) << "the current frame";
        const uint32_t nearest = t.frameDistance(c.count - 1);
        for (size_t j = 0; j + 1 < t.drawList.size(); ++j) {
            if (c.nearOne && j + 2 == t.drawList.size())
                EXPECT_EQ(t.drawList[j], c.held - nearest - 1) << "the nearest afterimage";
            else
                EXPECT_EQ(t.drawList[j], 0u) << "the oldest frame held";
        }
        if (c.held == 1) {
            EXPECT_EQ(t.drawList, List{0}) << "no afterimage";
        }
        if (c.nearOne) {
            EXPECT_EQ(t.drawList.size(), 3u);
        }
    }
}

TEST(AfterImage, PushedQuadsKeepTheirBytes)
{
    CAfterImage t;
    Zelta::Format_Matrix4x4 m{};
    const uint32_t colors[4] = {1, 2, 3, 0xFF00FF00u};
    const float uv[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    t.pushMatrixColorUV(m, colors, uv); // nothing begun: ignored
    EXPECT_TRUE(t.frames.empty());
    t.buildDrawList();
    EXPECT_EQ(t.drawList, List{0});

    t.count = 1;
    t.interval = 100;
    t.buildDrawList();
    EXPECT_TRUE(t.drawList.empty());

    t.beginFrame(2);
    m.m[1][2] = 7.0f;
    t.pushMatrixColorUV(m, colors, uv);
    Ostrel::SDrawQuad q{};
    q.colors[2] = 9;
    t.pushSnapshot(q);
    ASSERT_EQ(t.frames.back().size(), 2u);
    const Ostrel::SDrawQuad& got = t.frames.back()[0];
    EXPECT_EQ(got.transform.m[1][2], 7.0f);
    EXPECT_EQ(got.colors[3], 0xFF00FF00u);
    EXPECT_EQ(got.uv[3].x, 1.0f);
    EXPECT_EQ(got.uv[2].y, 1.0f);
    EXPECT_EQ(t.frames.back()[1].colors[2], 9u);
}

namespace {

// A trail with two frames (one and two quads) and its draw list.
CAfterImage savedTrail()
{
    CAfterImage t = trail(2, 50, 0);
    t.alpha = 0.5f;
    t.fade = 1;
    renderFrame(t, 1.0f);
    renderFrame(t, 2.0f);
    Ostrel::SDrawQuad q{};
    q.colors[0] = 0xDEADBEEFu;
    t.pushSnapshot(q);
    t.buildDrawList();
    return t;
}

} // namespace

TEST(AfterImageSave, LayoutAndRoundTrip)
{
    CAfterImage t = savedTrail();
    ASSERT_EQ(t.frames.size(), 2u);
    SaveStream s("afterimage_save");
    s.beginWrite(8);
    EXPECT_EQ(t.serialize(s.stream), 1);
    const std::string b = s.bytes();
    // Settings and frame count: five tagged words and the count at 8 + 44.
    const size_t quadsStart = 8 + 4 + 6 * 8;
    const size_t listAt = quadsStart + 8 + 116 + 8 + 2 * 116;
    ASSERT_EQ(b.size(), listAt + 4 + 4 + 4 * t.drawList.size());
    EXPECT_EQ(SaveStream::word(b, 8), b.size());
    EXPECT_EQ(SaveStream::word(b, 8 + 4 + 5 * 8), 8u + 4 + 5 * 8); // the frame count's tag
    EXPECT_EQ(SaveStream::word(b, 8 + 4 + 5 * 8 + 4), 2u);
    EXPECT_EQ(SaveStream::word(b, quadsStart + 4), 1u);            // quads of the first frame
    EXPECT_EQ(SaveStream::word(b, quadsStart + 8), quadsStart + 8); // a quad's tag
    EXPECT_EQ(SaveStream::word(b, listAt), listAt);
    EXPECT_EQ(SaveStream::word(b, listAt + 4), t.drawList.size());

    s.beginRead(8);
    CAfterImage r;
    r.mode = 1;
    EXPECT_EQ(r.deserialize(s.stream), 1);
    EXPECT_EQ(s.stream.getFilePosition(), b.size());
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.interval, 50u);
    EXPECT_EQ(r.alpha, 0.5f);
    EXPECT_EQ(r.fade, 1u);
    EXPECT_EQ(r.mode, 1u); // not stored: kept
    ASSERT_EQ(r.frames.size(), 2u);
    EXPECT_EQ(r.frames[1].size(), 2u);
    EXPECT_EQ(r.frames[1][1].colors[0], 0xDEADBEEFu);
    EXPECT_EQ(r.frames[0][0].transform.m[3][0], 1.0f);
    EXPECT_EQ(r.drawList, t.drawList);
}

// Counts the block cannot hold and list indices past the frames make the
// restore fail; the trail stays as it was and the stream moves on.
TEST(AfterImageSave, DamagedBlocksAreRefused)
{
    CAfterImage t = savedTrail();
    SaveStream s("afterimage_damaged");
    s.beginWrite();
    t.serialize(s.stream);
    const std::string b = s.bytes();
    const size_t frameCountAt = 4 + 5 * 8 + 4;
    const size_t firstQuadsAt = frameCountAt + 4 + 4;
    const size_t listCountAt = b.size() - 4 * t.drawList.size() - 4;
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Case cases[] = {
        {"a frame count beyond the block", frameCountAt, 0x10000000u},
        {"a quad count beyond the block", firstQuadsAt, 0x00FFFFFFu},
        {"a list length beyond the block", listCountAt, 0x40000000u},
        {"a list index past the frames", listCountAt + 4, 2},
        {"a wrong tag", frameCountAt - 4, 7},
        // Settings no setter gives: every frame would walk millions of
        // afterimages.
        {"a count above the most a trail keeps", 8, CAfterImage::kMostAfterImages + 1},
        {"an interval below a frame", 16, CAfterImage::kShortestInterval - 1},
        {"an interval of 0 under a count", 16, 0},
    };
    for (const Case& c : cases) {
        std::string bad = b;
        SaveStream::setWord(bad, c.at, c.value);
        s.rewrite(bad + "next");
        s.beginRead(0);
        CAfterImage r = trail(5, 20, 0);
        renderFrame(r, 9.0f);
        EXPECT_EQ(r.deserialize(s.stream), 0) << c.name;
        EXPECT_EQ(s.stream.getFilePosition(), b.size()) << c.name;
        EXPECT_EQ(r.count, 5u) << c.name;
        EXPECT_EQ(r.interval, 20u) << c.name;
        EXPECT_EQ(r.frames.size(), 1u) << c.name;
    }
    s.rewrite(b.substr(0, b.size() - 2)); // cut inside the list
    s.beginRead(0);
    CAfterImage r;
    EXPECT_EQ(r.deserialize(s.stream), 0);
    EXPECT_TRUE(r.frames.empty());
}

// Every trail a sprite or text can hold reads back: one no setter has
// touched yet (count and interval 0), one a setter switched off, one of a
// single afterimage, and the setters' own extremes; read into a trail of
// other settings and frames, it saves again byte for byte.
TEST(AfterImageSave, EveryTrailTheOwnersHoldReadsBack)
{
    struct Case {
        const char* name;
        bool set;  // through the setters' rules, else as constructed
        int32_t count, interval;
        int frames;
    };
    const Case cases[] = {
        {"never set, never drawn", false, 0, 0, 0},
        {"never set, drawn", false, 0, 0, 3},
        {"switched off", true, 0, 100, 2},
        {"one afterimage", true, 1, 16, 3},
        {"the most afterimages at the shortest interval", true, 1 << 30, 0, 4},
        {"the longest interval", true, 3, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAfterImage t;
        if (c.set) {
            t.count = CAfterImage::usableCount(c.count);
            t.interval = CAfterImage::usableInterval(c.interval);
        }
        // As the owners draw: a frame begun, its quads, then the list.
        for (int f = 0; f < c.frames; ++f) {
            renderFrame(t, float(f));
            t.buildDrawList();
        }
        SaveStream s("afterimage_every_trail");
        s.beginWrite();
        ASSERT_EQ(t.serialize(s.stream), 1);
        const std::string saved = s.bytes();

        s.beginRead(0);
        CAfterImage r = trail(5, 20, 1);
        renderFrame(r, 9.0f);
        EXPECT_EQ(r.deserialize(s.stream), 1);
        EXPECT_EQ(r.count, t.count);
        EXPECT_EQ(r.interval, t.interval);
        s.beginWrite();
        ASSERT_EQ(r.serialize(s.stream), 1);
        EXPECT_EQ(s.bytes(), saved);
    }
}

TEST(AfterImageSave, WordVectors)
{
    SaveStream s("word_vector");
    s.beginWrite();
    EXPECT_EQ(Ostrel::serializeWordVector(s.stream, {7, 8, 9}), 1);
    EXPECT_EQ(s.bytes(), std::string("\3\0\0\0\7\0\0\0\10\0\0\0\11\0\0\0", 16));
    s.beginRead(0);
    std::vector<uint32_t> words;
    EXPECT_EQ(Ostrel::deserializeWordVector(s.stream, words), 1);
    EXPECT_EQ(words, (List{7, 8, 9}));
    s.beginRead(0);
    EXPECT_EQ(Ostrel::deserializeWordVector(s.stream, words, 2), 0);
}
