#include <gtest/gtest.h>

#include <cstdio>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "render/image/ImageCodecs.h"
#include "support/PngHeader.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

using namespace Zelta;

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(ZeltaTest::DataDir() + "/render/images/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Pixel = std::array<int, 4>;

struct Probe {
    int x, y;
    Pixel rgba;
};

struct DecodeCase {
    const char* file;
    int width, height;
    std::vector<Probe> probes;
    int tolerance;
};

// How a test has a loader produce its picture: decoded and then copied, or
// decoded into the destination in one step.
enum class Produce { DecodeThenCopy, DecodeInto };
constexpr Produce kBothWays[] = {Produce::DecodeThenCopy, Produce::DecodeInto};

const char* Name(Produce way) { return way == Produce::DecodeInto ? "DecodeInto" : "Decode + CopyPixels"; }

// Has a loader whose header was read produce the picture its clip selects
// into destination, rows pitch bytes apart; 0 or the loader's failure.
template <class Loader>
int ProduceStreamed(Loader& loader, Produce way, int pitch, uint8_t* destination)
{
    if (way == Produce::DecodeInto) return loader.DecodeInto(pitch, destination);
    if (loader.Decode() != 0) return -1;
    return loader.CopyPixels(2, pitch, destination);
}

int ProduceWebP(CWebPLoader& loader, const std::vector<uint8_t>& bytes, Produce way, int pitch, uint8_t* destination)
{
    const int length = static_cast<int>(bytes.size());
    if (way == Produce::DecodeInto) return loader.DecodeInto(bytes.data(), &length, pitch, destination);
    if (loader.Decode(bytes.data(), &length, 0) != 0) return -1;
    const int layout = 2;
    return loader.CopyPixels(&layout, &pitch, destination);
}

// Decodes a fixture through the loader its extension names; returns the
// whole image in layout 2.
bool DecodeFile(const std::string& file, const std::vector<uint8_t>& bytes, int& width, int& height,
                std::vector<uint8_t>& pixels, Produce way = Produce::DecodeThenCopy)
{
    auto reader = [&] { return std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()); };
    if (file.ends_with(".png")) {
        Ref<CPngLoader> loader = Ref<CPngLoader>::Adopt(new CPngLoader(reader()));
        if (loader->ReadHeader() != 1) return false;
        width = loader->GetWidth();
        height = loader->GetHeight();
        pixels.assign(static_cast<size_t>(width) * height * 4, 0);
        return ProduceStreamed(*loader, way, width * 4, pixels.data()) == 0;
    }
    if (file.ends_with(".jpg")) {
        Ref<CJpegLoader> loader = Ref<CJpegLoader>::Adopt(new CJpegLoader(reader()));
        if (loader->ReadHeader() != 0) return false;
        width = loader->GetWidth();
        height = loader->GetHeight();
        pixels.assign(static_cast<size_t>(width) * height * 4, 0);
        return ProduceStreamed(*loader, way, width * 4, pixels.data()) == 0;
    }
    Ref<CWebPLoader> loader = Ref<CWebPLoader>::Adopt(new CWebPLoader);
    int length = static_cast<int>(bytes.size());
    if (loader->ReadHeader(bytes.data(), &length) != 0) return false;
    width = loader->GetWidth();
    height = loader->GetHeight();
    pixels.assign(static_cast<size_t>(width) * height * 4, 0);
    return ProduceWebP(*loader, bytes, way, width * 4, pixels.data()) == 0;
}

}  // namespace

TEST(ImageDecode, FixturesConvertToRgba)
{
    const std::vector<DecodeCase> cases = {
        {"gray1.png", 1, 1, {{0, 0, {255, 255, 255, 255}}}, 0},
        {"gray2.png", 4, 1, {{0, 0, {0, 0, 0, 255}}, {1, 0, {85, 85, 85, 255}}, {3, 0, {255, 255, 255, 255}}}, 0},
        // Entries 0-2 take the file's alpha, the rest stay opaque.
        {"palette_trns.png", 4, 4, {{0, 0, {0, 255, 0, 10}}, {2, 0, {32, 223, 2, 30}}, {3, 0, {48, 207, 3, 255}},
                                     {3, 3, {240, 15, 15, 255}}}, 0},
        // An index past the palette reads opaque black, never memory beyond it.
        {"palette_out_of_range.png", 2, 1, {{0, 0, {6, 5, 4, 255}}, {1, 0, {0, 0, 0, 255}}}, 0},
        {"rgb.png", 3, 2, {{0, 0, {255, 0, 0, 255}}, {2, 0, {0, 0, 255, 255}}, {1, 1, {40, 50, 60, 255}}}, 0},
        {"rgba16.png", 2, 2, {{1, 1, {100, 128, 200, 255}}}, 0},
        {"gray_alpha.png", 2, 1, {{0, 0, {100, 100, 100, 50}}, {1, 0, {200, 200, 200, 250}}}, 0},
        {"rgba_interlaced.png", 8, 8, {{3, 5, {96, 160, 77, 252}}, {7, 7, {224, 224, 77, 248}}}, 0},
        {"flat.jpg", 16, 16, {{0, 0, {200, 100, 50, 255}}, {15, 15, {200, 100, 50, 255}}}, 3},
        {"flat_progressive.jpg", 16, 16, {{8, 8, {200, 100, 50, 255}}}, 3},
        {"gray.jpg", 16, 16, {{3, 3, {128, 128, 128, 255}}}, 2},
        {"lossless.webp", 4, 4, {{0, 0, {0, 255, 33, 255}}, {3, 3, {240, 15, 33, 128}}}, 0},
    };
    for (const auto& c : cases) for (Produce way : kBothWays) {
        SCOPED_TRACE(std::string(c.file) + ", " + Name(way));
        auto bytes = ReadFixture(c.file);
        ASSERT_FALSE(bytes.empty());
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(DecodeFile(c.file, bytes, width, height, pixels, way));
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        for (const auto& probe : c.probes) {
            const uint8_t* p = &pixels[(static_cast<size_t>(probe.y) * width + probe.x) * 4];
            for (int i = 0; i < 4; ++i)
                EXPECT_NEAR(p[i], probe.rgba[i], c.tolerance) << "pixel " << probe.x << "," << probe.y << " channel " << i;
        }
    }
}

TEST(ImageDecode, CorruptInputFailsTheOneDecode)
{
    for (const char* file : {"rgb.png", "flat.jpg", "lossless.webp", "rgba_interlaced.png", "flat_progressive.jpg"})
        for (Produce way : kBothWays) {
            SCOPED_TRACE(std::string(file) + ", " + Name(way));
            auto bytes = ReadFixture(file);
            for (size_t cut : {size_t{8}, bytes.size() / 2, bytes.size() - 4}) {
                std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
                int width = 0, height = 0;
                std::vector<uint8_t> pixels;
                // JPEG pads a short file with an end marker, so it may still
                // "succeed" with grey rows; PNG and WebP must fail. Neither may
                // crash or end the process.
                bool ok = DecodeFile(file, truncated, width, height, pixels, way);
                if (!std::string(file).ends_with(".jpg")) {
                    EXPECT_FALSE(ok) << "cut at " << cut;
                }
            }
            std::vector<uint8_t> garbage(bytes.size(), 0x5A);
            std::memcpy(garbage.data(), bytes.data(), std::min<size_t>(16, bytes.size()));
            int width = 0, height = 0;
            std::vector<uint8_t> pixels;
            EXPECT_FALSE(DecodeFile(file, garbage, width, height, pixels, way));
        }
}

TEST(ImageDecode, CopierHonoursLayoutPitchAndClip)
{
    auto bytes = ReadFixture("rgb.png");
    Ref<CPngLoader> loader = Ref<CPngLoader>::Adopt(
        new CPngLoader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size())));
    ASSERT_EQ(loader->ReadHeader(), 1);
    ASSERT_EQ(loader->Decode(), 0);
    std::vector<uint8_t> out(64, 0xEE);
    EXPECT_EQ(loader->CopyPixels(3, 16, out.data()), -2);
    // A sub-rectangle hanging over the right edge: two columns exist, the
    // third destination column stays untouched.
    loader->Clip() = {1, 1, 3, 1};
    EXPECT_EQ(loader->CopyPixels(2, 11, out.data()), -1);
    ASSERT_EQ(loader->CopyPixels(2, 12, out.data()), 0);
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[4], 70);
    EXPECT_EQ(out[8], 0xEE);
}

// DecodeInto writes what Decode and CopyPixels write, whether the rows go
// straight into the destination or through the loader's own copy, and the
// whole clip rectangle: zero where the clip leaves the picture. Bytes right
// of the clip on each row stay as the caller had them.
TEST(ImageDecode, DecodeIntoWritesTheClipLikeDecodeThenCopy)
{
    struct Case {
        const char* file;
        // Clip {0, 0, 0, 0} stands for the whole picture.
        ImageClip clip;
        int extraPitch;
    };
    const Case cases[] = {
        {"rgb.png", {}, 0},
        {"rgb.png", {}, 12},
        {"rgba16.png", {}, 4},
        {"rgba_interlaced.png", {}, 8},
        {"rgba_interlaced.png", {2, 3, 4, 4}, 0},
        {"rgb.png", {1, 1, 3, 2}, 4},
        {"palette_trns.png", {}, 4},
        {"gray_alpha.png", {-1, 0, 3, 1}, 0},
        {"flat.jpg", {}, 8},
        {"flat.jpg", {8, 8, 12, 12}, 0},
        {"gray.jpg", {}, 4},
        {"lossless.webp", {}, 4},
        {"lossless.webp", {2, 2, 4, 4}, 0},
    };
    constexpr uint8_t kUntouched = 0xAB;
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = ReadFixture(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        std::vector<uint8_t> produced[2];
        int width = 0, height = 0, pitch = 0;
        ImageClip clip = c.clip;
        for (Produce way : kBothWays) {
            SCOPED_TRACE(std::string(c.file) + ", " + Name(way) + ", clip " + std::to_string(c.clip.x) + "," +
                         std::to_string(c.clip.y) + " " + std::to_string(c.clip.width) + "x" +
                         std::to_string(c.clip.height) + ", pitch +" + std::to_string(c.extraPitch));
            std::vector<uint8_t>& out = produced[way == Produce::DecodeInto];
            auto reader = std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size());
            Ref<CPngLoader> png;
            Ref<CJpegLoader> jpeg;
            Ref<CWebPLoader> webp;
            ImageClip* loaderClip = nullptr;
            const std::string file = c.file;
            if (file.ends_with(".png")) {
                png = Ref<CPngLoader>::Adopt(new CPngLoader(std::move(reader)));
                ASSERT_EQ(png->ReadHeader(), 1);
                width = png->GetWidth(), height = png->GetHeight(), loaderClip = &png->Clip();
            } else if (file.ends_with(".jpg")) {
                jpeg = Ref<CJpegLoader>::Adopt(new CJpegLoader(std::move(reader)));
                ASSERT_EQ(jpeg->ReadHeader(), 0);
                width = jpeg->GetWidth(), height = jpeg->GetHeight(), loaderClip = &jpeg->Clip();
            } else {
                webp = Ref<CWebPLoader>::Adopt(new CWebPLoader);
                const int length = static_cast<int>(bytes.size());
                ASSERT_EQ(webp->ReadHeader(bytes.data(), &length), 0);
                width = webp->GetWidth(), height = webp->GetHeight(), loaderClip = &webp->Clip();
            }
            if (c.clip.width == 0) clip = {0, 0, width, height};
            *loaderClip = clip;
            pitch = clip.width * 4 + c.extraPitch;
            // Decode + CopyPixels leaves the clip's part outside the picture
            // as it finds it; DecodeInto zeroes it. Each starts from what the
            // other must leave there.
            out.assign(static_cast<size_t>(pitch) * static_cast<size_t>(clip.height),
                       way == Produce::DecodeInto ? kUntouched : 0);
            if (way == Produce::DecodeThenCopy)
                for (int y = 0; y < clip.height; ++y)
                    std::fill_n(out.begin() + y * pitch + clip.width * 4, c.extraPitch, kUntouched);
            const int result = webp ? ProduceWebP(*webp, bytes, way, pitch, out.data())
                               : png ? ProduceStreamed(*png, way, pitch, out.data())
                                     : ProduceStreamed(*jpeg, way, pitch, out.data());
            ASSERT_EQ(result, 0);
        }
        EXPECT_EQ(produced[1], produced[0]) << c.file;
    }
}

// ---- DDS ------------------------------------------------------------------

namespace {

struct DdsHeader {
    uint32_t flags = 0x1007, height = 4, width = 4, mips = 0;
    uint32_t pixelFlags = 0x4, fourCC = 0, bitCount = 0, r = 0, g = 0, b = 0;
    uint32_t caps = 0x1000, caps2 = 0;
    int dxgi = -1;
};

std::vector<uint8_t> MakeDds(const DdsHeader& h, size_t payload)
{
    std::vector<uint8_t> file(128 + (h.dxgi >= 0 ? 20 : 0) + payload, 0);
    auto put = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, h.flags);
    put(12, h.height);
    put(16, h.width);
    put(28, h.mips);
    put(76, 32);
    put(80, h.pixelFlags);
    put(84, h.fourCC);
    put(88, h.bitCount);
    put(92, h.r);
    put(96, h.g);
    put(100, h.b);
    put(108, h.caps);
    put(112, h.caps2);
    if (h.dxgi >= 0) put(128, static_cast<uint32_t>(h.dxgi));
    for (size_t i = 0; i < payload; ++i) file[file.size() - payload + i] = static_cast<uint8_t>(i);
    return file;
}

uint32_t Four(const char* s) { uint32_t v; std::memcpy(&v, s, 4); return v; }

}  // namespace

TEST(DdsLoader, HeaderRules)
{
    struct Case {
        const char* name;
        DdsHeader header;
        int result;
        int dxgi;
    };
    DdsHeader dxt1;
    dxt1.fourCC = Four("DXT1");
    auto with = [](DdsHeader h, auto change) { change(h); return h; };
    const std::vector<Case> cases = {
        {"dxt1", dxt1, 0, kDxgiBC1Unorm},
        {"dxt3", with(dxt1, [](DdsHeader& h) { h.fourCC = Four("DXT3"); }), 0, kDxgiBC2Unorm},
        {"dxt5", with(dxt1, [](DdsHeader& h) { h.fourCC = Four("DXT5"); }), 0, kDxgiBC3Unorm},
        {"no texture cap", with(dxt1, [](DdsHeader& h) { h.caps = 0; }), -1, 0},
        {"cube not square", with(dxt1, [](DdsHeader& h) { h.caps2 = 0xFE00; h.width = 8; }), -1, 0},
        {"cube missing face", with(dxt1, [](DdsHeader& h) { h.caps2 = 0x7E00; }), -1, 0},
        {"unknown fourcc", with(dxt1, [](DdsHeader& h) { h.fourCC = Four("ABCD"); }), -1, 0},
        {"argb32", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x41; h.bitCount = 32; h.r = 0xFF0000; h.g = 0xFF00; h.b = 0xFF; }), 0, kDxgiB8G8R8A8Unorm},
        {"abgr32", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x41; h.bitCount = 32; h.r = 0xFF; h.g = 0xFF00; h.b = 0xFF0000; }), 0, kDxgiR8G8B8A8Unorm},
        {"rgb24", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x40; h.bitCount = 24; h.r = 0xFF0000; h.g = 0xFF00; h.b = 0xFF; }), 0, kDxgiB8G8R8X8Unorm},
        {"bit count 16", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x40; h.bitCount = 16; h.r = 0xF800; h.g = 0x7E0; h.b = 0x1F; }), -1, 0},
        {"luminance", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x20040; h.bitCount = 32; h.r = h.g = h.b = 0xFF; }), -1, 0},
        {"zero mask", with(dxt1, [](DdsHeader& h) { h.pixelFlags = 0x40; h.bitCount = 32; h.r = 0xFF; h.g = 0; h.b = 0xFF00; }), -1, 0},
        {"dx10", with(dxt1, [](DdsHeader& h) { h.fourCC = Four("DX10"); h.dxgi = 28; }), 0, kDxgiR8G8B8A8Unorm},
        {"absurd mip count", with(dxt1, [](DdsHeader& h) { h.flags |= 0x20000; h.mips = 1000; }), -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = MakeDds(c.header, 0);
        int length = static_cast<int>(file.size());
        CDDSLoader loader;
        EXPECT_EQ(loader.ReadHeader(file.data(), &length), c.result);
        if (c.result == 0) {
            EXPECT_EQ(loader.GetDxgiFormat(), c.dxgi);
        }
    }
    CDDSLoader loader;
    auto file = MakeDds(dxt1, 0);
    int shortLength = 100;
    EXPECT_EQ(loader.ReadHeader(file.data(), &shortLength), -1);
}

TEST(DdsLoader, LevelLayoutAndBounds)
{
    DdsHeader h;
    h.fourCC = Four("DXT5");
    h.width = h.height = 256;
    h.flags |= 0x20000;
    h.mips = 9;
    const int sizes[] = {65536, 16384, 4096, 1024, 256, 64, 16, 16, 16};
    size_t total = 0;
    for (int s : sizes) total += static_cast<size_t>(s);
    auto file = MakeDds(h, total);
    int length = static_cast<int>(file.size());
    CDDSLoader loader;
    ASSERT_EQ(loader.ReadHeader(file.data(), &length), 0);
    unsigned ulength = static_cast<unsigned>(file.size());
    ASSERT_EQ(loader.ReadData(file.data(), &ulength), 0);
    ASSERT_EQ(loader.GetFaces().size(), 1u);
    const auto& levels = loader.GetFaces()[0];
    ASSERT_EQ(levels.size(), 9u);
    int offset = 0;
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(levels[i].size, sizes[i]);
        EXPECT_EQ(levels[i].offset, offset);
        offset += sizes[i];
    }
    // One byte short: the last level would lie past the end of the file.
    unsigned shortLength = ulength - 1;
    EXPECT_EQ(loader.ReadData(file.data(), &shortLength), -1);
    EXPECT_TRUE(loader.GetFaces().empty());

    // 24-bit 3 × 1 becomes 12 bytes of B8G8R8X8.
    DdsHeader rgb;
    rgb.pixelFlags = 0x40;
    rgb.bitCount = 24;
    rgb.r = 0xFF0000;
    rgb.g = 0xFF00;
    rgb.b = 0xFF;
    rgb.width = 3;
    rgb.height = 1;
    auto small = MakeDds(rgb, 9);
    length = static_cast<int>(small.size());
    ulength = static_cast<unsigned>(small.size());
    CDDSLoader rgbLoader;
    ASSERT_EQ(rgbLoader.ReadHeader(small.data(), &length), 0);
    ASSERT_EQ(rgbLoader.ReadData(small.data(), &ulength), 0);
    EXPECT_EQ(rgbLoader.GetData().size(), 12u);
    EXPECT_EQ(rgbLoader.GetFaces()[0][0].size, 12);
    std::vector<uint8_t> rgba;
    ASSERT_EQ(rgbLoader.ConvertLevelToRGBA(0, 0, rgba), 0);
    EXPECT_EQ((std::vector<uint8_t>(rgba.begin(), rgba.begin() + 4)), (std::vector<uint8_t>{2, 1, 0, 255}));
}

TEST(DdsLoader, BlockDecoding)
{
    // BC1: colour 0 pure red, colour 1 pure blue, four-colour mode; indices
    // 0,1,2,3 across the first row.
    const uint8_t bc1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeBlockCompressed(kDxgiBC1Unorm, bc1, 8, 4, 4, out), 0);
    EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 16)),
              (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}));
    // Three-colour mode (c0 <= c1): index 3 is transparent black.
    const uint8_t bc1t[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0, 0, 0};
    ASSERT_EQ(DecodeBlockCompressed(kDxgiBC1Unorm, bc1t, 8, 2, 2, out), 0);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 0}));
    // BC3 alpha endpoints 255 and 0, every index 1 -> alpha 0.
    uint8_t bc3[16] = {255, 0, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
    ASSERT_EQ(DecodeBlockCompressed(kDxgiBC3Unorm, bc3, 16, 4, 4, out), 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(out[0], 255);
    // BC2 explicit alpha nibble 0x8 -> 136.
    uint8_t bc2[16] = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0};
    ASSERT_EQ(DecodeBlockCompressed(kDxgiBC2Unorm, bc2, 16, 4, 4, out), 0);
    EXPECT_EQ(out[3], 136);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(DecodeBlockCompressed(kDxgiBC1Unorm, bc1, 7, 4, 4, out), -1);
    EXPECT_EQ(DecodeBlockCompressed(kDxgiR8G8B8A8Unorm, bc1, 8, 4, 4, out), -2);
}

// ---- writers --------------------------------------------------------------

TEST(ImageWrite, BmpLayout)
{
    // 3 × 2, pitch 16 (one spare texel per row).
    std::vector<uint8_t> pixels(32, 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            uint8_t* p = &pixels[y * 16 + x * 4];
            p[0] = static_cast<uint8_t>(10 * y + x);
            p[1] = 100;
            p[2] = 200;
            p[3] = 7;
        }
    for (int flip : {0, 1}) {
        std::vector<uint8_t> bmp;
        ASSERT_EQ(EncodeBmp(16, 3, 2, pixels.data(), flip, bmp), 0);
        ASSERT_EQ(bmp.size(), 54u + 12 * 2);
        uint32_t fileSize, height;
        std::memcpy(&fileSize, &bmp[2], 4);
        std::memcpy(&height, &bmp[22], 4);
        EXPECT_EQ(fileSize, 78u);
        EXPECT_EQ(height, 2u);
        // The first stored row is the bottom one unless flipped; B, G, R.
        const int firstRow = flip ? 0 : 1;
        EXPECT_EQ(bmp[54], 200);
        EXPECT_EQ(bmp[55], 100);
        EXPECT_EQ(bmp[56], 10 * firstRow);
        EXPECT_EQ(bmp[54 + 9], 0);
        EXPECT_EQ(bmp[54 + 11], 0);
    }
}

TEST(ImageWrite, PngAndJpegRoundTrip)
{
    const int width = 8, height = 4;
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(y * width + x) * 4];
            p[0] = y < 2 ? 250 : 10;
            p[1] = 120;
            p[2] = y < 2 ? 10 : 250;
            p[3] = static_cast<uint8_t>(x * 30);
        }
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip);
        std::vector<uint8_t> png, jpg;
        ASSERT_EQ(EncodePng(width * 4, width, height, pixels.data(), flip, png), 0);
        ASSERT_EQ(EncodeJpeg(width * 4, width, height, pixels.data(), flip, jpg), 0);
        int w, h;
        std::vector<uint8_t> decoded;
        ASSERT_TRUE(DecodeFile("x.png", png, w, h, decoded));
        ASSERT_EQ(decoded.size(), pixels.size());
        EXPECT_EQ(decoded[0], flip ? 10 : 250);
        EXPECT_EQ(decoded[7], 30);
        ASSERT_TRUE(DecodeFile("x.jpg", jpg, w, h, decoded));
        EXPECT_EQ(w, width);
        EXPECT_EQ(decoded[3], 255);
        EXPECT_NEAR(decoded[0], flip ? 10 : 250, 40);
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(EncodePng(8, 4, 1, pixels.data(), 0, out), -1);
    EXPECT_EQ(EncodeJpeg(16, 0, 1, pixels.data(), 0, out), -1);
}

TEST(ImageWrite, WritersReportFilesTheyCannotCreate)
{
    std::string dir = ZeltaTest::MakeTempDir("render-writers");
    std::vector<uint8_t> pixels(16, 200);
    int pitch = 8, size[2] = {2, 2}, flip = 0;
    CBitmapWriter bmp;
    CPngWriter png;
    CJpegWriter jpg;
    EXPECT_EQ(bmp.Write((dir + "/a.bmp").c_str(), pitch, 2, 2, pixels.data(), 0), 0);
    EXPECT_EQ(png.Write((dir + "/a.png").c_str(), &pitch, size, pixels.data(), &flip), 0);
    EXPECT_EQ(jpg.Write((dir + "/a.jpg").c_str(), &pitch, size, pixels.data(), &flip), 0);
    for (const char* name : {"/a.bmp", "/a.png", "/a.jpg"})
        EXPECT_GT(std::filesystem::file_size(dir + name), 20u) << name;
    const std::string missing = dir + "/no/such/folder/x";
    EXPECT_EQ(bmp.Write((missing + ".bmp").c_str(), pitch, 2, 2, pixels.data(), 0), -1);
    EXPECT_EQ(png.Write((missing + ".png").c_str(), &pitch, size, pixels.data(), &flip), -1);
    EXPECT_EQ(jpg.Write((missing + ".jpg").c_str(), &pitch, size, pixels.data(), &flip), -1);
}

// ---- memory -----------------------------------------------------------------

// A PNG's rows come through deflate, which gives at most 1032 bytes for each
// byte it reads: a header naming a picture more than its file can inflate to
// is refused before anything is sized by it, and says so; one within that is
// read.
TEST(ImageMemory, APngHeaderIsHeldToWhatItsFileCanInflate)
{
    const std::vector<uint8_t> black(2048 * 2048 * 4, 0);
    std::vector<uint8_t> dot, dense;
    ASSERT_EQ(EncodePng(4, 1, 1, black.data(), 0, dot), 0);
    ASSERT_EQ(EncodePng(2048 * 4, 2048, 2048, black.data(), 0, dense), 0);
    const auto rows = static_cast<uint32_t>(dot.size());  // a row of 258 samples of four bytes each: 1032 bytes
    const std::string oneMore = "it is a damaged PNG: its " + std::to_string(dot.size()) +
                                " bytes cannot inflate to a 258x" + std::to_string(rows + 1) + " picture";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int header;
        std::string why;
    } cases[] = {
        {"16384 × 16384 from one pixel's data", ZeltaTest::WithPngSize(dot, 16384, 16384), -1,
         "it is a damaged PNG: its " + std::to_string(dot.size()) + " bytes cannot inflate to a 16384x16384 picture"},
        {"as many rows as its bytes can inflate to", ZeltaTest::WithPngSize(dot, 258, rows), 1, ""},
        {"one row more", ZeltaTest::WithPngSize(dot, 258, rows + 1), -1, oneMore},
        {"a black picture, as dense as the encoder makes it", dense, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<CPngLoader> loader =
            Ref<CPngLoader>::Adopt(new CPngLoader(std::make_unique<CMemoryImageReader>(c.bytes.data(), c.bytes.size())));
        EXPECT_EQ(loader->ReadHeader(), c.header);
        EXPECT_EQ(loader->Fault().Text(), c.why);
    }
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(DecodeFile("dense.png", dense, width, height, pixels));
    EXPECT_EQ(pixels, std::vector<uint8_t>(black.size(), 0));
}

// The JPEG with its frame header saying width × height; its scan stays.
std::vector<uint8_t> WithJpegSize(std::vector<uint8_t> jpeg, uint16_t width, uint16_t height)
{
    for (size_t at = 2; at + 9 < jpeg.size();) {
        const uint8_t marker = jpeg[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {  // a frame
            jpeg[at + 5] = static_cast<uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<uint8_t>(height);
            jpeg[at + 7] = static_cast<uint8_t>(width >> 8);
            jpeg[at + 8] = static_cast<uint8_t>(width);
            return jpeg;
        }
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// The same bytes, padded with zeros after their end to size, or cut.
std::vector<uint8_t> Sized(std::vector<uint8_t> bytes, size_t size)
{
    bytes.resize(size, 0);
    return bytes;
}

// How a made JPEG codes its picture: in one interleaved scan, in a scan per
// component, or progressively (the DC of every component, then the AC of
// each). The last two keep every coefficient of the picture until the end.
enum class JpegCoding { OneScan, ScanPerComponent, Progressive };

struct JpegShape {
    int width, height;
    int components;  // 1 grey, 3 colour, 4 CMYK, any other unnamed (up to 10)
    int lumaSampling;  // 1: 4:4:4, 2: 4:2:0
    JpegCoding coding;
    bool arithmetic;
    int tile;  // the side of the flat squares the picture is made of
};

// The colour of tile (column, row): flat squares, so that the file stays
// small and every pixel of a square decodes to about the same colour.
Pixel TileColour(int column, int row)
{
    return {(column * 37 + row * 11) & 255, (column * 5 + row * 71) & 255, (column * 13 + row * 3) & 255, 255};
}

// A JPEG of the shape made by libjpeg's own encoder, rows generated as it
// asks for them.
std::vector<uint8_t> MakeJpeg(const JpegShape& shape)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.image_width = static_cast<JDIMENSION>(shape.width);
    info.image_height = static_cast<JDIMENSION>(shape.height);
    info.input_components = shape.components;
    info.in_color_space = shape.components == 4   ? JCS_CMYK
                          : shape.components == 3 ? JCS_RGB
                          : shape.components == 1 ? JCS_GRAYSCALE
                                                  : JCS_UNKNOWN;
    jpeg_set_defaults(&info);
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = shape.lumaSampling;
    info.arith_code = shape.arithmetic;
    jpeg_scan_info scans[2 * MAX_COMPONENTS] = {};
    int count = 0;
    if (shape.coding == JpegCoding::Progressive) {
        // The DC of every component, in scans of as many as one may hold.
        for (int first = 0; first < shape.components; first += MAX_COMPS_IN_SCAN, ++count) {
            scans[count].comps_in_scan = std::min(MAX_COMPS_IN_SCAN, shape.components - first);
            for (int c = 0; c < scans[count].comps_in_scan; ++c) scans[count].component_index[c] = first + c;
        }
    }
    if (shape.coding != JpegCoding::OneScan) {
        for (int c = 0; c < shape.components; ++c, ++count) {
            scans[count].comps_in_scan = 1;
            scans[count].component_index[0] = c;
            scans[count].Ss = shape.coding == JpegCoding::Progressive ? 1 : 0;
            scans[count].Se = 63;
        }
        info.scan_info = scans;
        info.num_scans = count;
    }
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(shape.width) * shape.components);
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        if (y % shape.tile == 0) {
            for (int x = 0; x < shape.width; ++x) {
                const Pixel colour = TileColour(x / shape.tile, y / shape.tile);
                for (int c = 0; c < shape.components; ++c) row[static_cast<size_t>(x) * shape.components + c] =
                    static_cast<uint8_t>(colour[c % 4]);
            }
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Whether the middle of every tile (and the last pixel) decoded to the
// tile's colour, grey pictures taking its first channel.
void ExpectTiles(const JpegShape& shape, const std::vector<uint8_t>& pixels)
{
    std::vector<std::array<int, 2>> points{{shape.width - 1, shape.height - 1}};
    for (int y = shape.tile / 2; y < shape.height; y += shape.tile)
        for (int x = shape.tile / 2; x < shape.width; x += shape.tile) points.push_back({x, y});
    for (const auto& [x, y] : points) {
        Pixel expected = TileColour(x / shape.tile, y / shape.tile);
        if (shape.components == 1) expected[1] = expected[2] = expected[0];
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * shape.width + x) * 4];
        for (int i = 0; i < 4; ++i) ASSERT_NEAR(p[i], expected[i], 4) << "pixel " << x << "," << y << " channel " << i;
    }
}

// Every block of a Huffman-coded JPEG takes at least a bit: a header naming
// a picture with more blocks in its least sampled component than its file
// has bits ends long before its picture does, and is refused before
// anything is sized by it (the decoder would make up every row it lacks),
// saying why; one within that is read.
TEST(ImageMemory, AJpegHeaderIsHeldToTheBlocksItsFileCanCode)
{
    const std::vector<uint8_t> black(2048 * 2048 * 4, 0);
    std::vector<uint8_t> small, dense;
    ASSERT_EQ(EncodeJpeg(16 * 4, 16, 16, black.data(), 0, small), 0);
    ASSERT_EQ(EncodeJpeg(2048 * 4, 2048, 2048, black.data(), 0, dense), 0);
    // 16384 × 128 in 4:2:0 has 1024 × 8 blocks of each colour difference:
    // 8192 bits, 1024 bytes.
    ASSERT_LT(small.size(), 1023u);
    const std::vector<uint8_t> wide = WithJpegSize(small, 16384, 128);
    // Arithmetic coding spends far less than a bit on a block of one colour:
    // the bound does not judge it.
    const JpegShape flat{4096, 4096, 3, 2, JpegCoding::OneScan, true, 4096};
    const std::vector<uint8_t> arithmetic = MakeJpeg(flat);
    ASSERT_LT(arithmetic.size(), 2048u * 2048 / 64 / 8) << "fewer bits than its colour differences have blocks";
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int header;
        std::string why;
    } cases[] = {
        {"16384 × 16384 from a 16 × 16 picture's data", WithJpegSize(small, 16384, 16384), -1,
         "it is a damaged JPEG: its " + std::to_string(small.size()) + " bytes cannot code a 16384x16384 picture"},
        {"16384 × 128 in a file of a bit per block", Sized(wide, 1024), 0, ""},
        {"the same in a byte less", Sized(wide, 1023), -1,
         "it is a damaged JPEG: its 1023 bytes cannot code a 16384x128 picture"},
        {"a black picture, as dense as the encoder makes it", dense, 0, ""},
        {"4096 × 4096, arithmetic-coded", arithmetic, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<CJpegLoader> loader =
            Ref<CJpegLoader>::Adopt(new CJpegLoader(std::make_unique<CMemoryImageReader>(c.bytes.data(), c.bytes.size())));
        ZeltaTest::RefusedAllocations refusal({4 << 20, 4 << 20});
        EXPECT_EQ(loader->ReadHeader(), c.header);
        EXPECT_EQ(loader->Fault().Text(), c.why);
        if (c.header != 0) {
            EXPECT_EQ(loader->Decode(), -1);
            EXPECT_EQ(refusal.Refused(), 0u);
        }
    }
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(DecodeFile("dense.jpg", dense, width, height, pixels));
    EXPECT_EQ(width, 2048);
    for (size_t i = 0; i < pixels.size(); i += 4) ASSERT_LE(pixels[i], 2) << "at byte " << i;
    ASSERT_TRUE(DecodeFile("arithmetic.jpg", arithmetic, width, height, pixels, Produce::DecodeInto));
    EXPECT_EQ(width, 4096);
    ExpectTiles(flat, pixels);
}

// A progressive or multi-scan JPEG keeps every coefficient of its picture
// until its last scan: 2 bytes a pixel for each full-size component. Each of
// these needs more than 256 MiB for them, the second is as wide as a picture
// may be, and both load: that memory is held only by the picture's own size
// (the side limit and the file's bits). The pictures are made here by
// libjpeg, a few hundred KB to a few MB each.
TEST(ImageMemory, MultiScanJpegsLoadWhateverTheirCoefficientsTake)
{
    const JpegShape shapes[] = {
        {7168, 7168, 3, 1, JpegCoding::Progressive, false, 512},          // 294 MiB, 4:4:4
        {16384, 8192, 3, 2, JpegCoding::ScanPerComponent, false, 1024},  // 384 MiB, 4:2:0
    };
    for (const JpegShape& shape : shapes) {
        SCOPED_TRACE(std::to_string(shape.width) + " × " + std::to_string(shape.height));
        const std::vector<uint8_t> bytes = MakeJpeg(shape);
        int width = 0, height = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(DecodeFile("multiscan.jpg", bytes, width, height, pixels, Produce::DecodeInto));
        ASSERT_EQ(width, shape.width);
        ASSERT_EQ(height, shape.height);
        ExpectTiles(shape, pixels);
    }
}

// Bytes handed over one at a time, so that how far the reader was read is
// how far the decoder has gone into the file.
class TricklingReader final : public CImageReader {
public:
    explicit TricklingReader(const std::vector<uint8_t>& bytes, size_t* furthest) : m_bytes(bytes), m_furthest(furthest) {}
    size_t Read(void* destination, size_t size) override
    {
        if (size == 0 || m_at == m_bytes.size()) return 0;
        *static_cast<uint8_t*>(destination) = m_bytes[m_at++];
        *m_furthest = std::max(*m_furthest, m_at);
        return 1;
    }
    bool Skip(size_t count) override
    {
        uint8_t byte;
        for (; count; --count)
            if (Read(&byte, 1) != 1) return false;
        return true;
    }
    void Rewind() override { m_at = 0; }
    uint64_t Size() const override { return m_bytes.size(); }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t* m_furthest;
    size_t m_at = 0;
};

// Where the first scan's coded data begins: just past its header.
size_t FirstScanData(const std::vector<uint8_t>& jpeg)
{
    for (size_t at = 2; at + 4 < jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]))
        if (jpeg[at + 1] == 0xDA) return at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    ADD_FAILURE() << "no scan";
    return 0;
}

// The loader shows grey and colour pictures. A JPEG of other components is
// answered from its header, as its decode would end, and no byte of a scan
// is read: a progressive or multi-scan file would have them all read before
// the header's answer, seconds and gigabytes at these sizes. Two or four
// components (CMYK) read as a header whose decode fails, so their texture
// stays empty; more than four are refused, as the library refuses the scan
// of a fifth. These files are a few hundred bytes, made at 16 × 16 and given
// the large size, arithmetic-coded so that no bit count refuses them; a
// request of 4 MiB or more (the decoded picture) is refused and none may be
// made.
TEST(ImageMemory, AJpegOfComponentsNoPictureShowsIsAnsweredFromItsHeader)
{
    struct Case {
        const char* name;
        JpegShape shape;
        int side;
        int header;
    } cases[] = {
        {"CMYK, progressive", {16, 16, 4, 1, JpegCoding::Progressive, true, 16}, 14000, 0},
        {"CMYK, progressive, at the side limit", {16, 16, 4, 1, JpegCoding::Progressive, true, 16}, 16384, 0},
        {"CMYK, a scan per component", {16, 16, 4, 1, JpegCoding::ScanPerComponent, true, 16}, 16384, 0},
        {"CMYK, one scan", {16, 16, 4, 1, JpegCoding::OneScan, true, 16}, 16384, 0},
        {"two components, one scan", {16, 16, 2, 1, JpegCoding::OneScan, true, 16}, 16384, 0},
        {"five components, progressive", {16, 16, 5, 1, JpegCoding::Progressive, true, 16}, 8192, -1},
        {"ten components, progressive", {16, 16, 10, 1, JpegCoding::Progressive, true, 16}, 8192, -1},
        {"ten components, a scan per component", {16, 16, 10, 1, JpegCoding::ScanPerComponent, true, 16}, 9100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = WithJpegSize(MakeJpeg(c.shape), c.side, c.side);
        ASSERT_LT(bytes.size(), 2048u);
        size_t furthest = 0;
        Ref<CJpegLoader> loader =
            Ref<CJpegLoader>::Adopt(new CJpegLoader(std::make_unique<TricklingReader>(bytes, &furthest)));
        ZeltaTest::RefusedAllocations refusal({4 << 20, 4 << 20});
        EXPECT_EQ(loader->ReadHeader(), c.header);
        EXPECT_EQ(loader->GetComponents(), c.shape.components);
        EXPECT_FALSE(loader->IsShown());
        EXPECT_EQ(loader->Decode(), -1);
        std::vector<uint8_t> texture(16 * 16 * 4, 1);
        EXPECT_EQ(loader->DecodeInto(16 * 4, texture.data()), -1);
        EXPECT_EQ(refusal.Refused(), 0u);
        EXPECT_LE(furthest, FirstScanData(bytes)) << "of " << bytes.size() << " bytes";
        if (c.header == 0) {
            EXPECT_EQ(loader->GetWidth(), c.side);
            EXPECT_EQ(loader->GetHeight(), c.side);
        }
    }
}

// A picture of 256 × 256 asks each codec for 192 or 256 KiB at once, past
// what the refusal lets through; every codec answers its failure value and
// nothing else is lost. The inputs are made before the refusal starts.
TEST(ImageMemory, ACodecWithoutRoomForItsPictureFails)
{
    constexpr int kSide = 256;
    const size_t kRefusedFrom = 128 * 1024;
    std::vector<uint8_t> picture(static_cast<size_t>(kSide) * kSide * 4);
    // Noise, so that the written files are as large as the picture.
    uint32_t state = 2463534242u;
    for (uint8_t& byte : picture) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state);
    }
    std::vector<uint8_t> png, jpeg;
    ASSERT_EQ(EncodePng(kSide * 4, kSide, kSide, picture.data(), 0, png), 0);
    ASSERT_EQ(EncodeJpeg(kSide * 4, kSide, kSide, picture.data(), 0, jpeg), 0);
    DdsHeader rgba;
    rgba.pixelFlags = 0x41;
    rgba.bitCount = 32;
    rgba.r = 0xFF;
    rgba.g = 0xFF00;
    rgba.b = 0xFF0000;
    rgba.width = rgba.height = kSide;
    const std::vector<uint8_t> dds = MakeDds(rgba, picture.size());
    DdsHeader bc1;
    bc1.fourCC = Four("DXT1");
    bc1.width = bc1.height = kSide;
    const std::vector<uint8_t> blocks = MakeDds(bc1, picture.size() / 8);

    auto streamed = [](const std::vector<uint8_t>& bytes, auto* loader) {
        using Loader = std::remove_pointer_t<decltype(loader)>;
        return Ref<Loader>::Adopt(new Loader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size())));
    };
    struct Case {
        const char* name;
        std::function<int()> prepare;  // outside the refusal; 0 when ready
        std::function<int()> run;
    };
    Ref<CPngLoader> pngLoader;
    Ref<CJpegLoader> jpegLoader;
    CDDSLoader ddsLoader, bc1Loader;
    std::vector<uint8_t> out;
    const Case cases[] = {
        {"PNG decoded into its own copy",
         [&] {
             pngLoader = streamed(png, static_cast<CPngLoader*>(nullptr));
             return pngLoader->ReadHeader() == 1 ? 0 : -1;
         },
         [&] { return pngLoader->Decode(); }},
        {"JPEG decoded into its own copy",
         [&] {
             jpegLoader = streamed(jpeg, static_cast<CJpegLoader*>(nullptr));
             return jpegLoader->ReadHeader();
         },
         [&] { return jpegLoader->Decode(); }},
        {"DDS data read",
         [&] {
             const int length = static_cast<int>(dds.size());
             return ddsLoader.ReadHeader(dds.data(), &length);
         },
         [&] {
             const auto length = static_cast<unsigned>(dds.size());
             return ddsLoader.ReadData(dds.data(), &length);
         }},
        {"DDS level converted",
         [&] {
             const int length = static_cast<int>(dds.size());
             const auto whole = static_cast<unsigned>(dds.size());
             return ddsLoader.ReadHeader(dds.data(), &length) || ddsLoader.ReadData(dds.data(), &whole);
         },
         [&] { return ddsLoader.ConvertLevelToRGBA(0, 0, out); }},
        {"DDS blocks decoded",
         [&] {
             const int length = static_cast<int>(blocks.size());
             const auto whole = static_cast<unsigned>(blocks.size());
             return bc1Loader.ReadHeader(blocks.data(), &length) || bc1Loader.ReadData(blocks.data(), &whole);
         },
         [&] { return bc1Loader.ConvertLevelToRGBA(0, 0, out); }},
        {"BMP written", [] { return 0; },
         [&] { return EncodeBmp(kSide * 4, kSide, kSide, picture.data(), 0, out); }},
        {"PNG written", [] { return 0; },
         [&] { return EncodePng(kSide * 4, kSide, kSide, picture.data(), 0, out); }},
        {"JPEG written", [] { return 0; },
         [&] { return EncodeJpeg(kSide * 4, kSide, kSide, picture.data(), 0, out); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.prepare(), 0);
        out = std::vector<uint8_t>();
        int result = 0;
        size_t refused = 0;
        {
            ZeltaTest::RefusedAllocations refusal({kRefusedFrom, 0});
            result = c.run();
            refused = refusal.Refused();
        }
        EXPECT_LT(result, 0);
        EXPECT_GT(refused, 0u) << "nothing was refused";
        // Without the refusal the same call succeeds.
        ASSERT_EQ(c.prepare(), 0);
        EXPECT_EQ(c.run(), 0);
    }
}
