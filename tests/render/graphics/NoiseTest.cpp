// Gradient-noise pictures: fixed pictures for fixed names, the band split
// over the rows, the seamless variant's wrap and the pixel copier.
#include "render/graphics/PerlinNoise.h"
#include "render/graphics/TextureCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/RefusedAllocations.h"

using namespace Zelta;

namespace {

struct Picture {
    int status;
    unsigned width, height;
    std::vector<uint8_t> pixels;
    uint8_t At(unsigned x, unsigned y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture Make(const char* name)
{
    NoiseRequest request;
    EXPECT_EQ(ParseNoiseName(name, request), 1) << name;
    CPerlinNoiseLoader loader;
    Picture picture;
    picture.status = loader.Generate(&request.width, &request.height, &request.scaleX, &request.scaleY,
                                     &request.octaves, &request.persistence, &request.seed, &request.seamless);
    picture.width = loader.GetWidth();
    picture.height = loader.GetHeight();
    picture.pixels = loader.GetPixels();
    return picture;
}

uint64_t Fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

TEST(PerlinNoise, FixedNamesGiveFixedPictures)
{
    // Recorded once from the generator; any change to the hash, the fade,
    // the octave sum or the pixel mapping changes the look of every game
    // that uses these names.
    const struct {
        const char* name;
        uint64_t checksum;
    } cases[] = {
        {"noise://64/48/16/12/4/0.5/7", 14313398069471940339ull},
        {"noise://64/48/16/12/4/0.5/8", 10723084962242222629ull},
        {"snoise://32/32/8/8/3/0.6/1", 4313698525062723185ull},
        {"noise://40/30/7.5/5/2/0.25", 630303370671520236ull},
    };
    for (const auto& c : cases) {
        const Picture picture = Make(c.name);
        ASSERT_EQ(picture.status, 0) << c.name;
        EXPECT_EQ(Fnv1a(picture.pixels), c.checksum) << c.name;
        EXPECT_EQ(Fnv1a(Make(c.name).pixels), c.checksum) << c.name << ": a second request";
    }
}

TEST(PerlinNoise, SeedsAndLatticePoints)
{
    const Picture seven = Make("noise://64/64/16/16/3/0.5/7");
    const Picture eight = Make("noise://64/64/16/16/3/0.5/8");
    EXPECT_NE(seven.pixels, eight.pixels);
    CPerlinNoiseLoader loader;
    const unsigned side = 4, zero = 0, one = 1;
    const float scale = 2, persistence = 0.5f;
    const int plain = 0;
    loader.Generate(&side, &side, &scale, &scale, &one, &persistence, &zero, &plain);
    EXPECT_EQ(loader.GetHashSeed(), 0u) << "seed 0 hashes to 0";
    // Every octave's gradients are zero-weighted at lattice points: the
    // fractal sum is 0 there and the pixel sits at mid gray.
    for (unsigned y = 0; y < 64; y += 16)
        for (unsigned x = 0; x < 64; x += 16) {
            EXPECT_EQ(seven.At(x, y), 127) << x << "," << y;
            EXPECT_EQ(eight.At(x, y), 127) << x << "," << y;
        }
    // Between lattice points the picture is not flat.
    int distinct = 0;
    for (unsigned x = 1; x < 16; ++x) distinct += seven.At(x, 5) != seven.At(x - 1, 5);
    EXPECT_GT(distinct, 5);
}

TEST(PerlinNoise, EveryRowIsComputedWhateverTheBandSplit)
{
    // A plain picture's pixel depends only on its position, so a shorter
    // picture is the top of a taller one; a band that misses rows leaves
    // them black.
    const Picture tall = Make("noise://24/16/6/5/2/0.5/3");
    for (const char* name : {"noise://24/1/6/5/2/0.5/3", "noise://24/2/6/5/2/0.5/3", "noise://24/3/6/5/2/0.5/3",
                             "noise://24/6/6/5/2/0.5/3", "noise://24/7/6/5/2/0.5/3", "noise://24/11/6/5/2/0.5/3"}) {
        const Picture picture = Make(name);
        ASSERT_EQ(picture.status, 0) << name;
        ASSERT_EQ(picture.pixels.size(), 24u * picture.height) << name;
        EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), tall.pixels.begin())) << name;
    }
}

TEST(PerlinNoise, OctavesAndPersistence)
{
    EXPECT_EQ(Make("noise://32/32/8/8/4/0/5").pixels, Make("noise://32/32/8/8/1/0.9/5").pixels)
        << "persistence 0 leaves the first octave alone";
    EXPECT_NE(Make("noise://32/32/8/8/4/0.5/5").pixels, Make("noise://32/32/8/8/1/0.5/5").pixels);
    const Picture none = Make("noise://8/8/4/4/0/0.5/5");
    for (uint8_t p : none.pixels) EXPECT_EQ(p, 0) << "no octaves: 0 / 0 is black";
    // A cell as wide as the picture: one lattice cell across, so the left
    // column and the column one past the right edge are both lattice points.
    const Picture cell = Make("noise://16/16/16/16/1/0.5/2");
    EXPECT_EQ(cell.At(0, 0), 127);
    EXPECT_NE(cell.At(4, 0), 127);
    EXPECT_EQ(Make("noise://0/8/4/4/1/0.5").status, -1);
    EXPECT_EQ(Make("noise://8/0/4/4/1/0.5").status, -1);
}

TEST(PerlinNoise, SeamlessPicturesWrapBothWays)
{
    const Picture wrap = Make("snoise://48/40/10/9/3/0.5/11");
    const Picture plain = Make("noise://48/40/10/9/3/0.5/11");
    // Across the seam the step is no larger than between neighbours inside.
    auto steps = [](const Picture& p, int& inside, int& seamX, int& seamY) {
        inside = seamX = seamY = 0;
        for (unsigned y = 0; y < p.height; ++y)
            for (unsigned x = 0; x + 1 < p.width; ++x) inside = std::max(inside, std::abs(p.At(x + 1, y) - p.At(x, y)));
        for (unsigned x = 0; x < p.width; ++x)
            for (unsigned y = 0; y + 1 < p.height; ++y)
                inside = std::max(inside, std::abs(p.At(x, y + 1) - p.At(x, y)));
        for (unsigned y = 0; y < p.height; ++y) seamX = std::max(seamX, std::abs(p.At(0, y) - p.At(p.width - 1, y)));
        for (unsigned x = 0; x < p.width; ++x) seamY = std::max(seamY, std::abs(p.At(x, 0) - p.At(x, p.height - 1)));
    };
    int inside, seamX, seamY;
    steps(wrap, inside, seamX, seamY);
    EXPECT_LE(seamX, inside + 1);
    EXPECT_LE(seamY, inside + 1);
    int plainInside, plainX, plainY;
    steps(plain, plainInside, plainX, plainY);
    EXPECT_GT(std::max(plainX, plainY), plainInside + 1) << "the plain picture does not wrap";
}

TEST(PerlinNoise, CopyPixelsWritesOpaqueGray)
{
    CPerlinNoiseLoader loader;
    const unsigned width = 5, height = 3, seed = 4;
    const float scale = 2, persistence = 0.5f;
    const unsigned octaves = 2;
    const int plain = 0;
    ASSERT_EQ(loader.Generate(&width, &height, &scale, &scale, &octaves, &persistence, &seed, &plain), 0);
    std::vector<uint8_t> out(24 * height, 0xAB);
    const int rgba = 2, other = 1;
    const unsigned pitch = 24, shortPitch = 19;
    EXPECT_EQ(loader.CopyPixels(&other, &pitch, out.data()), -2);
    EXPECT_EQ(loader.CopyPixels(&rgba, &shortPitch, out.data()), -1);
    ASSERT_EQ(loader.CopyPixels(&rgba, &pitch, out.data()), 0);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            const uint8_t* p = &out[y * pitch + x * 4];
            const uint8_t g = loader.GetPixels()[y * width + x];
            EXPECT_EQ(p[0], g);
            EXPECT_EQ(p[1], g);
            EXPECT_EQ(p[2], g);
            EXPECT_EQ(p[3], 255);
        }
        EXPECT_EQ(out[y * pitch + 20], 0xAB) << "bytes past the row stay";
    }
}

// The octave count asked for runs only as far as an octave can change a
// pixel. Each picture is made twice: by Generate, which runs the octaves
// that count, and by the loader's row code handed the whole count, every
// octave run; the two are the same pixel for pixel. The picture must also
// be noise, not one flat value.
TEST(PerlinNoise, OctavesPastTheCountThatMattersChangeNoPixel)
{
    const struct {
        unsigned octaves;
        float persistence;
        unsigned counted;  // -1u: below kMostNoiseOctaves, worked out from the amplitude
        bool noise;        // the picture is not one flat value
    } cases[] = {
        {1000, 0.5f, kMostNoiseOctaves, true},   // 0.5^128 is not 0 yet: the frequency ends it
        {100000, 1.0f, kMostNoiseOctaves, true},  // terms that never shrink
        {300, 2.0f, kMostNoiseOctaves, false},    // terms that grow: their weights sum past the float range
        {300, 0.99f, kMostNoiseOctaves, true},
        {300, -0.5f, kMostNoiseOctaves, true},
        {300, 0.0f, 1, true},                     // every octave after the first weighs 0
        {300, 0.1f, -1u, true},                   // 0.1^n reaches 0 before octave 128
        {300, 1e-20f, -1u, true},
        {40, 0.5f, 40, true},                     // fewer than the bound: all of them
    };
    for (const int seamless : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.octaves << " octaves, persistence " << c.persistence
                                              << (seamless ? ", seamless" : ""));
            const unsigned counted = NoiseOctavesThatCount(c.octaves, c.persistence);
            if (c.counted == -1u) {
                EXPECT_GT(counted, 1u);
                EXPECT_LT(counted, kMostNoiseOctaves);
            } else {
                EXPECT_EQ(counted, c.counted);
            }
            CPerlinNoiseLoader loader;
            const unsigned side = 8, seed = 1;
            const float scale = 3.0f;  // the first octaves sample between lattice points
            ASSERT_EQ(loader.Generate(&side, &side, &scale, &scale, &c.octaves, &c.persistence, &seed, &seamless), 0);
            const std::vector<uint8_t> bounded = loader.GetPixels();
            const float step = 1.0f / static_cast<float>(side), frequency = 1.0f / scale;
            const CPerlinNoiseLoader::Band every{&loader, 0, side, &step, &step, &frequency, &frequency,
                                                 &c.octaves, &c.persistence};
            if (seamless)
                loader.RenderRowsSeamless(every);
            else
                loader.RenderRows(every);
            EXPECT_EQ(loader.GetPixels(), bounded);
            std::vector<uint8_t> values = bounded;
            std::sort(values.begin(), values.end());
            if (c.noise) {
                EXPECT_GT(std::unique(values.begin(), values.end()) - values.begin(), 8) << "not noise";
            }
        }
    }
}

// The count in the name can be any unsigned number: the picture comes
// without running them all (the test's own time limit catches a loop over
// four billion octaves), the same as the picture of the octaves that count.
TEST(PerlinNoise, AnyOctaveCountAnswers)
{
    const Picture endless = Make("snoise://8/8/1/1/4294967295/0.5/1");
    ASSERT_EQ(endless.status, 0);
    EXPECT_EQ(endless.pixels, Make("snoise://8/8/1/1/128/0.5/1").pixels);
    EXPECT_EQ(Make("noise://8/8/1/1/4294967295/1/1").pixels, Make("noise://8/8/1/1/128/1/1").pixels);
}

// A picture's work is bounded as a loaded picture's size is: its noise
// samples (pixels × octaves that count, four times for a seamless one) at
// most as many as the largest picture has pixels. Past it, why is given.
TEST(PerlinNoise, APictureOfTooMuchWorkIsRefused)
{
    const struct {
        const char* name;
        const char* why;  // empty: made
    } cases[] = {
        {"snoise://8/8/1/1/4294967295/0.5/1", ""},
        {"noise://16384/16384/64/64/1/0.5/1", ""},  // exactly at the bound
        {"noise://8192/8192/64/64/4/0.5/1", ""},
        {"noise://16384/16384/64/64/2/0.5/1", "take 536870912 noise samples, past the limit of 268435456"},
        {"snoise://8192/8192/64/64/2/0.5/1", "four times for a seamless picture, take 536870912 noise samples"},
        {"snoise://4096/4096/64/64/64/0.5/1", "of 64 octaves"},
        {"noise://16384/16384/64/64/100/0/1", ""},  // one octave counts
        {"noise://16385/8/64/64/1/0.5/1", "its size 16385x8 is past the side limit of 16384 pixels"},
    };
    for (const auto& c : cases) {
        NoiseRequest request;
        ASSERT_EQ(ParseNoiseName(c.name, request), 1) << c.name;
        const std::string why = NoiseRefusal(request);
        if (*c.why == '\0')
            EXPECT_EQ(why, "") << c.name;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

}  // namespace

// A picture the memory left has no room for is not generated: -1, no
// pixels, and the same name succeeds once the memory is there.
TEST(PerlinNoise, APictureWithoutRoomIsRefused)
{
    NoiseRequest request;
    ASSERT_EQ(ParseNoiseName("noise://256/256/1/1/1/0.5", request), 1);
    std::vector<uint8_t> gray;
    {
        ZeltaTest::RefusedAllocations refusal({32 * 1024, 0});
        EXPECT_EQ(GeneratePerlinNoise(request, gray), -1);
        EXPECT_GT(refusal.Refused(), 0u) << "nothing was refused";
    }
    EXPECT_TRUE(gray.empty());
    EXPECT_EQ(GeneratePerlinNoise(request, gray), 0);
    EXPECT_EQ(gray.size(), 256u * 256u);
}
