// The post effects' tables and constant blocks, the texture name cache and
// its keys, and the decode pool: everything that needs no device.
#include "render/graphics/DecodePool.h"
#include "render/graphics/PostEffectTables.h"
#include "render/graphics/TextureCache.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/RefusedAllocations.h"

using namespace Zelta;

namespace {

// Copies the four bytes out instead of casting the pointer, because a uint8_t block gives no
// promise of float alignment and a cast read would break the aliasing rules. The argument is a
// byte offset, so float number i of a block is read at 4 * i.
float FloatAt(const uint8_t* block, size_t byte)
{
    float value;
    std::memcpy(&value, block + byte, sizeof(value));
    return value;
}

TEST(GaussianTables, GaussianMatchesTheFormula)
{
    const struct {
        float x, y, sigma;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {1, 2, 1}, {-2, 1, 2.5f}, {0.5f, -0.5f, 0.75f}};
    for (const auto& c : cases) {
        // The divisor is the square root of 2 pi sigma squared, the one-dimensional factor, though
        // two coordinates go into the exponent. At (0, 0) with sigma 1 the value is therefore
        // about 0.3989, not the 0.1592 of a two-dimensional Gaussian.
        const double expected = std::exp(-(c.x * c.x + c.y * c.y) / (2.0 * c.sigma * c.sigma)) /
                                std::sqrt(2.0 * 3.14159265358979 * c.sigma * c.sigma);
        EXPECT_NEAR(Gaussian(c.x, c.y, c.sigma), expected, 1e-6) << c.x << "," << c.y << "," << c.sigma;
    }
}

TEST(GaussianTables, ThirteenTapsOverTheDiamond)
{
    for (float scale : {1.0f, 2.0f, 0.5f}) {
        Float2 offsets[13];
        Float4 weights[13];
        MakeGaussian13(256, 128, offsets, weights, scale);
        double sum = 0;
        int n = 0;
        for (int r = -2; r <= 2; ++r)
            for (int c = -2; c <= 2; ++c) {
                // The test on |r| + |c| leaves 1, 3, 5, 3 and 1 entries in the five rows, 13 in
                // all, so n stays inside both arrays. It also fixes the order the entries are
                // expected in, row by row.
                if (std::abs(r) + std::abs(c) > 2) continue;
                // The outer index goes to x and is divided by the width, the inner one to y and
                // the height. The first entry is r = -2, c = 0, which at scale 1 gives (-2/256,
                // 0).
                EXPECT_FLOAT_EQ(offsets[n].x, r * scale / 256.0f);
                EXPECT_FLOAT_EQ(offsets[n].y, c * scale / 128.0f);
                EXPECT_FLOAT_EQ(weights[n].x, weights[n].w);
                sum += weights[n].x;
                ++n;
            }
        EXPECT_NEAR(sum, 1.0, 1e-5) << scale;
        // Entry 6 is the centre: no offset, the largest weight.
        EXPECT_EQ(offsets[6].x, 0.0f);
        EXPECT_EQ(offsets[6].y, 0.0f);
        for (int i = 0; i < 13; ++i) EXPECT_LE(weights[i].x, weights[6].x);
        // Ratios follow the formula.
        EXPECT_NEAR(weights[7].x / weights[6].x, Gaussian(0, scale, scale) / Gaussian(0, 0, scale), 1e-5);
    }
}

TEST(GaussianTables, FiveTapsKeepUnscaledOffsets)
{
    // The scale of 3 may change only the weights: every offset is still expected one texel from
    // the centre, and the weights must still add up to 1 after scaling.
    Float2 offsets[5];
    Float4 weights[5];
    MakeGaussian5(64, 32, offsets, weights, 3.0f);
    const Float2 expected[5] = {{-1 / 64.0f, 0}, {0, -1 / 32.0f}, {0, 0}, {0, 1 / 32.0f}, {1 / 64.0f, 0}};
    double sum = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(offsets[i].x, expected[i].x);
        EXPECT_FLOAT_EQ(offsets[i].y, expected[i].y);
        sum += weights[i].y;
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
}

TEST(PostEffectBlocks, DownSampleModes)
{
    uint8_t block[128];
    // The fill byte shows which bytes a call wrote: whatever still reads 0xAB afterwards was left
    // alone.
    std::memset(block, 0xAB, sizeof(block));
    EXPECT_EQ(WriteDownSampleBlock(block, 8, 64, 32), 0);
    for (uint8_t b : block) ASSERT_EQ(b, 0xAB) << "mode 8 leaves the block as it was";

    EXPECT_EQ(WriteDownSampleBlock(block, 4, 64, 32), 4);
    // Four pairs of x and y, reaching one texel back and none forward. With a 64 x 32 source the
    // first tap is (-1/64, -1/32) and the last is (0, 0).
    const float twoByTwo[8] = {-1 / 64.0f, -1 / 32.0f, 0, -1 / 32.0f, -1 / 64.0f, 0, 0, 0};
    for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(FloatAt(block, 4 * i), twoByTwo[i]);
    EXPECT_EQ(block[32], 0xAB) << "bytes after the four offsets are stale";

    EXPECT_EQ(WriteDownSampleBlock(block, 16, 64, 32), 16);
    // Sixteen pairs of eight bytes fill the whole 128-byte block. Column j and row i run from two
    // texels back to one forward, so pair 0 is (-2/64, -2/32) and pair 15 is (1/64, 1/32).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            EXPECT_FLOAT_EQ(FloatAt(block, 8 * (4 * i + j)), (j - 2) / 64.0f);
            EXPECT_FLOAT_EQ(FloatAt(block, 8 * (4 * i + j) + 4), (i - 2) / 32.0f);
        }
}

TEST(PostEffectBlocks, QuadMatrixMapsCornersToClipSpace)
{
    // The rectangle is x, y, width, height on a 64 x 32 target. Its left edge lies at 16/64 of the
    // width, which is clip x 2 * 0.25 - 1 = -0.5; its top lies at 8/32 of the height, and since
    // clip y points up that is 1 - 2 * 0.25 = 0.5.
    const int rect[4] = {16, 8, 32, 16};
    float m[16];
    MakeQuadMatrix(rect, 64, 32, m);
    const struct {
        float u, v, x, y;
    } corners[] = {{0, 0, -0.5f, 0.5f}, {1, 1, 0.5f, -0.5f}, {1, 0, 0.5f, 0.5f}};
    for (const auto& c : corners) {
        // Row vector (u, v, 0, 1) times M.
        EXPECT_FLOAT_EQ(c.u * m[0] + c.v * m[4] + m[12], c.x);
        EXPECT_FLOAT_EQ(c.u * m[1] + c.v * m[5] + m[13], c.y);
    }
    // A rectangle over the whole target must reach exactly from -1 to 1 on both axes, with v = 0
    // at the top.
    const int whole[4] = {0, 0, 64, 32};
    MakeQuadMatrix(whole, 64, 32, m);
    EXPECT_FLOAT_EQ(m[12], -1.0f);
    EXPECT_FLOAT_EQ(m[13], 1.0f);
    EXPECT_FLOAT_EQ(m[0] + m[12], 1.0f);
    EXPECT_FLOAT_EQ(m[5] + m[13], -1.0f);
}

// The checks spell out the layout: weights at byte 0, a row of x offsets at 32, an untouched gap
// from 64 to 95, near pairs at 96, far pairs at 160 and the eight-texel step at 224. Direction 2
// leaves the near pairs unwritten.
TEST(PostEffectBlocks, GaussianBlurWritesOnlyTheNamedBytes)
{
    const float weights[8] = {0.3f, 0.2f, 0.1f, 0.05f, 0.04f, 0.03f, 0.02f, 0.01f};
    const float texel[2] = {1 / 256.0f, 1 / 128.0f};
    struct Case {
        int direction;
        bool nearWritten;
    } cases[] = {{0, true}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        uint8_t block[240];
        std::memset(block, 0xCD, sizeof(block));
        WriteGaussianBlurBlock(block, weights, c.direction, 1.0f, texel);
        for (int i = 0; i < 8; ++i) {
            EXPECT_FLOAT_EQ(FloatAt(block, 4 * i), weights[i]);
            EXPECT_FLOAT_EQ(FloatAt(block, 32 + 4 * i), -(i / 256.0f));
        }
        EXPECT_EQ(block[64], 0xCD);
        EXPECT_EQ(block[95], 0xCD);
        // One changed byte of the two is enough to prove a write. The first near offset is a zero,
        // whose bytes differ from the fill.
        EXPECT_EQ(block[96] != 0xCD || block[97] != 0xCD, c.nearWritten) << c.direction;
        EXPECT_FLOAT_EQ(FloatAt(block, 224), 8 / 256.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 228), 8 / 128.0f);
        EXPECT_EQ(block[232], 0xCD);
        if (c.direction == 1) {
            // Entry 3 of the downward pass: no x, three texels up at -3/128 in the near pairs, and
            // the same tap moved by eight texels, 5/128, in the far pairs.
            EXPECT_FLOAT_EQ(FloatAt(block, 96 + 8 * 3), 0.0f);
            EXPECT_FLOAT_EQ(FloatAt(block, 96 + 8 * 3 + 4), -3 / 128.0f);
            EXPECT_FLOAT_EQ(FloatAt(block, 160 + 8 * 3 + 4), -3 / 128.0f + 8 / 128.0f);
        }
    }
}

TEST(PostEffectBlocks, MaskedBlurStoresTransposedOffsets)
{
    const float weights[8] = {};
    const float texel[2] = {1 / 256.0f, 1 / 64.0f};
    uint8_t block[240];
    WriteGaussianBlurMaskBlock(block, weights, 0, 1.0f, texel);
    // The masked layout groups four x values and then four y values instead of storing pairs, with
    // the even steps 0, 2, 4, 6 in one group and the odd steps 1, 3, 5, 7 in another.
    const float row0[4] = {0, -2 / 256.0f, -4 / 256.0f, -6 / 256.0f};
    const float row2[4] = {-1 / 256.0f, -3 / 256.0f, -5 / 256.0f, -7 / 256.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(FloatAt(block, 96 + 4 * i), row0[i]);
        EXPECT_FLOAT_EQ(FloatAt(block, 112 + 4 * i), 0.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 128 + 4 * i), row2[i]);
        EXPECT_FLOAT_EQ(FloatAt(block, 160 + 4 * i), 8 / 256.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 176 + 4 * i), 0.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 192 + 4 * i), 8 / 256.0f);
    }
    // The block is used again without being cleared, so the zeros expected at byte 96 also prove
    // that the downward pass overwrites the x offsets left by the first call.
    WriteGaussianBlurMaskBlock(block, weights, 1, 1.0f, texel);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(FloatAt(block, 96 + 4 * i), 0.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 112 + 4 * i), -(2 * i) / 64.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 144 + 4 * i), -(2 * i + 1) / 64.0f);
        EXPECT_FLOAT_EQ(FloatAt(block, 176 + 4 * i), 8 / 64.0f);
    }
}

TEST(TextureKeys, FileAndTemporaryKeys)
{
    const int rect[4] = {0, 0, 640, 360};
    const int negative[4] = {-5, 3, 10, 20};
    EXPECT_EQ(MakeTextureKey("a.png", nullptr), "a.png");
    EXPECT_EQ(MakeTextureKey("a.png", rect), "a.png:0_0_640_360");
    EXPECT_EQ(MakeTextureKey("a.png", negative), "a.png:-5_3_10_20");
    EXPECT_EQ(MakeTemporaryTargetKey(0, 1280, 720, 2, 0, 0, 0), "*Temp*:0_1280_720_2_0_0_0");
    EXPECT_EQ(MakeTemporaryTargetKey(0, 1280, 720, 2, -1, 0, 0), "*Temp*:0_1280_720_2_-1_0_0");
    // The first number is above the largest signed 32-bit value, so it must be printed as
    // unsigned, while the fifth, -1 in the line before, must keep its sign.
    EXPECT_EQ(MakeTemporaryTargetKey(4000000000u, 1, 2, 3, 4, 5, 6), "*Temp*:4000000000_1_2_3_4_5_6");
}

TEST(TextureKeys, CacheKeepsTheFirstAndOnlyItsOwnerRemovesIt)
{
    TextureNameCache cache;
    // The two pointers are made-up addresses with no texture behind them, so the cache calls used
    // here must only store and compare them.
    auto* first = reinterpret_cast<ITexture*>(0x1000);
    auto* second = reinterpret_cast<ITexture*>(0x2000);
    cache.Add("k", first);
    cache.Add("k", second);
    EXPECT_EQ(cache.Find("k"), first);
    EXPECT_EQ(cache.Remove("k", second), -2) << "a texture that never won the key leaves it alone";
    EXPECT_EQ(cache.Find("k"), first);
    EXPECT_EQ(cache.Remove("k", first), 0);
    EXPECT_EQ(cache.Find("k"), nullptr);
    // Without an owner given, a removal goes by the key alone; -2 then says the key is not there.
    EXPECT_EQ(cache.Remove("k"), -2);
    EXPECT_EQ(cache.Find("K"), nullptr);
    cache.Add("a", first);
    cache.Add("b", second);
    EXPECT_EQ(cache.TakeAll().size(), 2u);
    EXPECT_EQ(cache.Size(), 0u);
}

TEST(TextureKeys, ProceduralNames)
{
    // The numbers of a name are width, height, two scales, octaves, persistence and an optional
    // seed. The result is 1 for a name that parses, -1 for a noise name that is malformed and 0
    // for a name of another kind. A missing seed reads as 0 and text after the seed is ignored.
    struct Case {
        const char* name;
        int result;
        unsigned width, height, octaves, seed;
        float scaleX, persistence;
        int seamless;
    } cases[] = {
        {"noise://256/256/64/64/4/0.5/7", 1, 256, 256, 4, 7, 64.0f, 0.5f, 0},
        {"snoise://64/32/16/8/1/0.25", 1, 64, 32, 1, 0, 16.0f, 0.25f, 1},
        {"noise://64/64/16/16/1/0.5/3/extra", 1, 64, 64, 1, 3, 16.0f, 0.5f, 0},
        {"noise://256/256/4/4/5", -1, 0, 0, 0, 0, 0, 0, 0},
        {"noise://256/x/4/4/5/0.5", -1, 0, 0, 0, 0, 0, 0, 0},
        {"noise://256/256/4/4/5/half", -1, 0, 0, 0, 0, 0, 0, 0},
        {"noise://-1/256/4/4/5/0.5", -1, 0, 0, 0, 0, 0, 0, 0},
        {"noise://", -1, 0, 0, 0, 0, 0, 0, 0},
        {"cg/a.png", 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        NoiseRequest request;
        EXPECT_EQ(ParseNoiseName(c.name, request), c.result) << c.name;
        // After a failure the fields of the request are left unchecked, so a caller should not
        // read them.
        if (c.result != 1) continue;
        EXPECT_EQ(request.width, c.width) << c.name;
        EXPECT_EQ(request.height, c.height) << c.name;
        EXPECT_EQ(request.octaves, c.octaves) << c.name;
        EXPECT_EQ(request.seed, c.seed) << c.name;
        EXPECT_EQ(request.scaleX, c.scaleX) << c.name;
        EXPECT_EQ(request.persistence, c.persistence) << c.name;
        EXPECT_EQ(request.seamless, c.seamless) << c.name;
    }
}

// The system refuses threads as it refuses memory. A pool none of whose
// workers could start takes no job (that request fails, with why) and
// starts its workers with a job asked for once threads are there again.
TEST(DecodePoolTest, APoolWithoutWorkersRefusesItsJobsUntilThreadsAreBack)
{
    // The pool is declared outside the inner block so that it outlives the refusal, and the same
    // pool can be asked again once threads may start.
    std::unique_ptr<DecodePool> pool;
    {
        ZeltaTest::RefusedAllocations refusal({.threads = true});
        pool = std::make_unique<DecodePool>(3);
        EXPECT_EQ(pool->GetThreadCount(), 0u);
        EXPECT_EQ(pool->Submit([] {}), nullptr);
        EXPECT_EQ(pool->Refusal(), "Resource temporarily unavailable");
    }
    std::atomic<bool> ran{false};
    const auto done = pool->Submit([&ran] { ran = true; });
    ASSERT_NE(done, nullptr);
    done->Wait();
    EXPECT_TRUE(ran);
    // One accepted job is enough to start all three workers, not just the one it needs.
    EXPECT_EQ(pool->GetThreadCount(), 3u);
}

// On the real path, part way: in a child whose user may run three threads
// (its own among them), a pool of eight starts what it can, runs its jobs on
// them and joins them at its end (a thread left unjoined would end the
// child with an abort).
TEST(DecodePoolTest, APoolRefusedPartWayWorksWithTheWorkersItHas)
{
    ASSERT_EQ(geteuid(), 0u) << "the child takes another user's limit: run as root, as CI does";
    // The limit and the change of user cannot be taken back by the process, so they are made in a
    // child and the test run keeps its own rights.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit three = {3, 3};
        // The user goes last: once root is given up, the group could no longer be changed. The
        // limit counts the threads of that user and does not bind root, so it only takes hold
        // after the switch.
        if (setrlimit(RLIMIT_NPROC, &three) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int status = 0;
        {
            // The block ends the pool, and with it joins the workers, before _exit, which runs no
            // destructors.
            DecodePool pool(8);
            const unsigned workers = pool.GetThreadCount();
            // Both ends are failures here: no worker means nothing could run, and all eight mean
            // the limit never took hold. The count travels in the exit status, so 28 stands for
            // eight workers.
            if (workers == 0 || workers >= 8) status = 20 + static_cast<int>(workers);
            std::atomic<int> count{0};
            for (int i = 0; i < 20 && status == 0; ++i) {
                const auto done = pool.Submit([&count] { ++count; });
                if (!done) status = 11;
                else done->Wait();
            }
            if (status == 0 && count != 20) status = 12;
        }
        // No exit handlers: the leak check's own thread would be refused.
        _exit(status);
    }
    int status = 0;
    // Waiting for this very child collects its status; a pool that hung would hold the test here.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit taken; 11, 12: a job refused or lost; 20+n: n workers";
}

TEST(DecodePoolTest, RunsJobsAtOnceAndReportsCompletion)
{
    DecodePool pool(3);
    ASSERT_EQ(pool.GetThreadCount(), 3u);
    // Three jobs that can only finish together prove they run side by side.
    std::atomic<int> arrived{0};
    std::vector<std::shared_ptr<DecodeCompletion>> done;
    for (int i = 0; i < 3; ++i)
        done.push_back(pool.Submit([&arrived] {
            ++arrived;
            while (arrived.load() < 3) std::this_thread::yield();
        }));
    for (auto& d : done) d->Wait();
    for (auto& d : done) EXPECT_TRUE(d->IsDone());
    EXPECT_EQ(arrived.load(), 3);

    std::atomic<int> count{0};
    std::vector<std::shared_ptr<DecodeCompletion>> many;
    // Far more jobs than workers, so most have to queue. Each one must run exactly once for the
    // count to come to 50.
    for (int i = 0; i < 50; ++i) many.push_back(pool.Submit([&count] { ++count; }));
    for (auto& d : many) d->Wait();
    EXPECT_EQ(count.load(), 50);
}

}  // namespace
