// Fonts on FreeType: registering font files from packages and disk, face
// lookup by name, glyph metrics and bitmaps of a font from a Debian package
// against FreeType's own rendering, and blending glyphs into pixels.
#include "core/file/FileManagerObject.h"
#include "core/package/PackageArchive.h"
#include "core/package/PackageTestSupport.h"
#include "render/font/FontManager.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelta;

namespace {

// From fonts-vlgothic (scripts/setup installs it).
const char* const kFontPath = "/usr/share/fonts/truetype/vlgothic/VL-Gothic-Regular.ttf";

std::vector<uint8_t> ReadAll(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FontTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(ReadAll(kFontPath).empty()) << kFontPath << " is missing: run scripts/setup";
        InstallPackageContainers();
        files = Ref<CFileManager>::Adopt(new CFileManager);
        manager = Ref<CFontManager>::Adopt(new CFontManager(files.Get()));
        ASSERT_EQ(FT_Init_FreeType(&library), 0);
        ASSERT_EQ(FT_New_Face(library, kFontPath, 0, &face), 0);
    }

    void TearDown() override
    {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    Ref<CFontRendererFreeType> Renderer(const char* name, int size, int vertical = 0, int italic = 0)
    {
        IFontRenderer* renderer = manager->CreateFontRenderer(name, 10, size, 400, vertical, italic, 0);
        return Ref<CFontRendererFreeType>::Adopt(static_cast<CFontRendererFreeType*>(renderer));
    }

    Ref<CFileManager> files;
    Ref<CFontManager> manager;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

TEST_F(FontTest, GlyphsMatchFreeTypesOwnRendering)
{
    ASSERT_EQ(manager->AddFontFile((std::string("file:///") + kFontPath).c_str()), 0);
    Ref<CFontRendererFreeType> renderer = Renderer("VL Gothic", 24);
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->GetFamilyName(), "VL Gothic");
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 24), 0);
    const FontMetrics& metrics = renderer->GetFontMetrics();
    int cell[2];
    renderer->GetMetrics(cell);
    EXPECT_EQ(cell[0], static_cast<int>((face->size->metrics.max_advance + 32) >> 6) * 135 / 100);
    EXPECT_EQ(cell[1], metrics.height);
    EXPECT_GE(metrics.height, 24) << "a line holds at least the em";
    EXPECT_GT(metrics.ascent, 0);
    EXPECT_LT(metrics.ascent, metrics.height);

    for (unsigned code : {0x41u, 0x67u, 0x3042u, 0x6F22u}) {
        for (int oneBit : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "code " << code << " one-bit " << oneBit);
            ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_BITMAP | (oneBit ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL)), 0);
            ASSERT_EQ(FT_Render_Glyph(face->glyph, oneBit ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL), 0);
            const FT_Bitmap& bits = face->glyph->bitmap;
            const int advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
            GlyphData glyph;
            renderer->RenderGlyph(&glyph, code, oneBit);
            EXPECT_EQ(glyph.valid, 1);
            EXPECT_EQ(glyph.code, static_cast<int>(code));
            EXPECT_EQ(glyph.oneBit, oneBit);
            EXPECT_EQ(glyph.bitmapWidth, (static_cast<int>(bits.width) + 3) / 4 * 4);
            EXPECT_EQ(glyph.bitmapHeight, static_cast<int>(bits.rows));
            EXPECT_EQ(glyph.rowPitch, oneBit ? (glyph.bitmapWidth + 31) / 32 * 4 : glyph.bitmapWidth);
            EXPECT_EQ(glyph.bitmapSize, glyph.rowPitch * glyph.bitmapHeight);
            EXPECT_EQ(glyph.left, std::max(face->glyph->bitmap_left, 0));
            EXPECT_EQ(glyph.top, metrics.ascent - face->glyph->bitmap_top);
            EXPECT_EQ(glyph.cellHeight, metrics.height);
            EXPECT_GE(glyph.cellWidth, advance);
            ASSERT_NE(glyph.bitmap, nullptr);
            for (unsigned r = 0; r < bits.rows; ++r)
                for (unsigned c = 0; c < bits.width; ++c) {
                    const unsigned char* row = bits.buffer + static_cast<ptrdiff_t>(r) * bits.pitch;
                    if (oneBit) {
                        const int want = (row[c / 8] >> (7 - c % 8)) & 1;
                        const int got = (glyph.bitmap[r * glyph.rowPitch + c / 8] >> (7 - c % 8)) & 1;
                        ASSERT_EQ(got, want) << r << "," << c;
                    } else {
                        // 256 coverage levels map onto the 65 levels 0..64.
                        ASSERT_EQ(glyph.bitmap[r * glyph.rowPitch + c], (row[c] * 64 + 127) / 255) << r << "," << c;
                    }
                }
            renderer->FreeGlyph(&glyph);
            EXPECT_EQ(glyph.bitmap, nullptr);
            EXPECT_EQ(glyph.code, static_cast<int>(code)) << "freeing keeps the other fields";
        }
    }
}

// A glyph measured without drawing: across the advance its cell is the
// drawn one's, along it never longer, and nothing is rasterised. Over every
// code of a few ranges (Latin, kana, CJK, full-width forms, codes without a
// glyph), upright and vertical, plain, italic and bold.
TEST_F(FontTest, AMeasuredCellIsNeverLargerThanTheDrawnOne)
{
    ASSERT_EQ(manager->AddFontFile((std::string("file:///") + kFontPath).c_str()), 0);
    size_t checked = 0, exact = 0;
    for (const int vertical : {0, 1})
        for (const int italic : {0, 1})
            for (const int weight : {400, 700}) {
                IFontRenderer* made = manager->CreateFontRenderer("VL Gothic", 10, 37, weight, vertical, italic, 0);
                Ref<CFontRendererFreeType> renderer =
                    Ref<CFontRendererFreeType>::Adopt(static_cast<CFontRendererFreeType*>(made));
                ASSERT_TRUE(renderer);
                for (const auto& [first, last] : {std::pair{0x20u, 0x7Eu}, std::pair{0x3000u, 0x30FFu},
                                                  std::pair{0x4E00u, 0x4EFFu}, std::pair{0xFF01u, 0xFF5Eu},
                                                  std::pair{0xE000u, 0xE00Fu}})
                    for (unsigned code = first; code <= last; ++code) {
                        SCOPED_TRACE(testing::Message() << "code " << code << " vertical " << vertical << " italic "
                                                        << italic << " weight " << weight);
                        GlyphData measured, drawn;
                        renderer->MeasureGlyph(&measured, code, 0);
                        EXPECT_EQ(measured.bitmap, nullptr);
                        EXPECT_EQ(measured.valid, 0);
                        renderer->RenderGlyph(&drawn, code, 0);
                        if (vertical) {
                            ASSERT_EQ(measured.cellWidth, drawn.cellWidth);
                            ASSERT_LE(measured.cellHeight, drawn.cellHeight);
                            exact += measured.cellHeight == drawn.cellHeight;
                        } else {
                            ASSERT_EQ(measured.cellHeight, drawn.cellHeight);
                            ASSERT_LE(measured.cellWidth, drawn.cellWidth);
                            exact += measured.cellWidth == drawn.cellWidth;
                        }
                        renderer->FreeGlyph(&drawn);
                        ++checked;
                    }
            }
    // Most glyphs sit inside their advance: the bound is close, not 0.
    EXPECT_GT(exact, checked / 2);
}

TEST_F(FontTest, SpacesAdvanceWithoutABitmap)
{
    Ref<CFontRendererFreeType> renderer = Renderer("VL Gothic", 20);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 20), 0);
    for (unsigned code : {0x20u, 0x3000u}) {
        ASSERT_EQ(FT_Load_Char(face, code, FT_LOAD_NO_BITMAP), 0);
        GlyphData glyph;
        renderer->RenderGlyph(&glyph, code, 0);
        EXPECT_EQ(glyph.bitmapSize, 0) << code;
        EXPECT_EQ(glyph.bitmap, nullptr) << code;
        EXPECT_EQ(glyph.cellWidth, static_cast<int>((face->glyph->advance.x + 32) >> 6)) << code;
        EXPECT_GT(glyph.cellWidth, 0) << code;
        std::vector<uint32_t> pixels(16 * 16, 0x12345678);
        EXPECT_EQ(renderer->DrawGlyph(&glyph, pixels.data(), 0, 0, 64, 16, 0xFFFFFFFF), 0);
        EXPECT_EQ(pixels[0], 0x12345678u) << "nothing drawn";
    }
}

TEST_F(FontTest, FontFilesFromPackagesAndDisk)
{
    EXPECT_EQ(manager->AddFontFile("file:///nonexistent/font.ttf"), -3);
    EXPECT_EQ(manager->AddFontFile("font/absent.ttf"), -3) << "no package holds it";
    EXPECT_EQ(manager->AddFontFile(nullptr), -3);

    const std::string dir = ZeltaTest::MakeTempDir("fonts");
    QvtPack::WriteOptions options;
    options.key = PackageTest::TestKey();
    const std::string path = dir + "/fonts.qvt";
    ASSERT_TRUE(QvtPack::WritePackage(path, {{"font/vl.ttf", ReadAll(kFontPath), false}, {"font/bad.ttf", {1, 2, 3, 4}, false}},
                                      options, nullptr));
    const int length = 32;
    ASSERT_EQ(files->Mount(path.c_str(), PackageTest::TestKey().data(), &length), 0);
    const int before = GetRegisteredFaceCount();
    EXPECT_EQ(manager->AddFontFile("font/vl.ttf"), 0);
    EXPECT_EQ(GetRegisteredFaceCount(), before + 1);
    EXPECT_EQ(manager->AddFontFile("font/bad.ttf"), 0) << "bytes that are no font register nothing";
    EXPECT_EQ(GetRegisteredFaceCount(), before + 1);

    // The face answers to its name in every language of its name table.
    for (const char* name : {"VL Gothic", "vl gothic", "VL ゴシック"}) {
        Ref<CFontRendererFreeType> renderer = Renderer(name, 16);
        EXPECT_EQ(renderer->GetFamilyName(), "VL Gothic") << name;
    }
    Ref<CFontRendererFreeType> standIn = Renderer("No Such Face", 16);
    ASSERT_TRUE(standIn) << "an unknown face still gives a renderer";
    EXPECT_FALSE(standIn->GetFamilyName().empty());
    GlyphData glyph;
    standIn->RenderGlyph(&glyph, 'A', 0);
    EXPECT_GT(glyph.bitmapSize, 0);
    standIn->FreeGlyph(&glyph);
}

// A [Font] file's size is no promise of memory: a font larger than the
// memory left is not registered, that is said, and the game goes on. The
// file is sparse: it takes no disk.
TEST_F(FontTest, AFontFileLargerThanTheMemoryLeftIsSaidAndLeftOut)
{
    const std::string path = ZeltaTest::MakeTempDir("large-font") + "/large.ttf";
    std::filesystem::copy_file(kFontPath, path);
    ASSERT_EQ(truncate(path.c_str(), off_t{300} << 20), 0);
    const int before = GetRegisteredFaceCount();
    testing::internal::CaptureStderr();
    int added;
    {
        ZeltaTest::RefusedAllocations refusal({64 << 20, 64 << 20});
        added = manager->AddFontFile(("file:///" + path).c_str());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(added, -1);
    EXPECT_EQ(GetRegisteredFaceCount(), before);
    EXPECT_EQ(said, "Zelta: the font file \"file:///" + path +
                        "\" cannot be read: there is no memory for its 314,572,800 bytes\n");
}

// A name no face has draws in a stand-in, the first registered face: the
// standard error names the name and the face, once per name; a name a face
// has says nothing, and so does no name at all (empty or null), which asks
// for the first face.
TEST_F(FontTest, AFaceThatStandsInForANameIsSaid)
{
    ASSERT_EQ(manager->AddFontFile((std::string("file:///") + kFontPath).c_str()), 0);
    testing::internal::CaptureStderr();
    for (const char* name : std::initializer_list<const char*>{"VL Gothik", "vl gothik", "VL Gothic", "VL ゴシック",
                                                               "Gothic VL", "", nullptr}) {
        Ref<CFontRendererFreeType> renderer = Renderer(name, 16);
        EXPECT_EQ(renderer ? renderer->GetFamilyName() : "no renderer", "VL Gothic") << (name ? name : "null");
    }
    EXPECT_TRUE(Renderer("VL Gothik", 24, 1, 1)) << "another size, vertical and italic";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Zelta: no font is named \"VL Gothik\"; \"VL Gothic\" stands in\n"
              "Zelta: no font is named \"Gothic VL\"; \"VL Gothic\" stands in\n");
}

TEST_F(FontTest, ManagerAnswersAndCharsets)
{
    EXPECT_EQ(manager->GetFaceCount(), 0);
    EXPECT_EQ(manager->GetFaceName(0), nullptr);
    const struct {
        int index, charset;
    } cases[] = {{0, 0}, {1, 186}, {10, 128}, {12, 162}, {13, kDefaultCharset}, {-1, kDefaultCharset}, {1000, kDefaultCharset}};
    for (const auto& c : cases) {
        Ref<CFontRendererFreeType> renderer = Ref<CFontRendererFreeType>::Adopt(
            static_cast<CFontRendererFreeType*>(manager->CreateFontRenderer("VL Gothic", c.index, 12, 400, 0, 0, 0)));
        EXPECT_EQ(renderer->GetCharset(), c.charset) << c.index;
    }
}

TEST_F(FontTest, VerticalRenderersSwapTheCell)
{
    Ref<CFontRendererFreeType> across = Renderer("VL Gothic", 24);
    Ref<CFontRendererFreeType> down = Renderer("VL Gothic", 24, 1);
    int a[2], d[2];
    across->GetMetrics(a);
    down->GetMetrics(d);
    EXPECT_EQ(d[0], a[1]);
    EXPECT_EQ(d[1], a[0]);
    // An upright glyph drawn down the column covers about what it covers
    // across the row, inside the cell.
    GlyphData flat, turned;
    across->RenderGlyph(&flat, 0x6F22, 0);
    down->RenderGlyph(&turned, 0x6F22, 0);
    EXPECT_EQ(turned.cellWidth, d[0]);
    std::vector<uint32_t> one(64 * 64, 0), two(64 * 64, 0);
    across->DrawGlyph(&flat, one.data(), 0, 0, 64 * 4, 64, 0xFFFFFFFF);
    down->DrawGlyph(&turned, two.data(), 0, 0, 64 * 4, 64, 0xFFFFFFFF);
    auto coverage = [](const std::vector<uint32_t>& p, int& maxRow, int& maxCol) {
        long sum = 0;
        maxRow = maxCol = 0;
        for (int i = 0; i < 64 * 64; ++i)
            if (p[i] >> 24) {
                sum += p[i] >> 24;
                maxRow = std::max(maxRow, i / 64);
                maxCol = std::max(maxCol, i % 64);
            }
        return sum;
    };
    int r1, c1, r2, c2;
    const long s1 = coverage(one, r1, c1), s2 = coverage(two, r2, c2);
    EXPECT_NEAR(static_cast<double>(s2), static_cast<double>(s1), s1 * 0.15);
    EXPECT_LT(c2, turned.cellWidth);
    EXPECT_LT(r2, turned.cellHeight);
    across->FreeGlyph(&flat);
    down->FreeGlyph(&turned);
}

// The glyph's drawn alpha, cropped to its ink.
struct Ink {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> alpha;  // width × height
    uint8_t At(int x, int y) const { return alpha[static_cast<size_t>(y) * width + x]; }
};

Ink DrawnInk(CFontRendererFreeType* renderer, unsigned code)
{
    constexpr int kSide = 96;
    GlyphData glyph;
    renderer->RenderGlyph(&glyph, code, 0);
    std::vector<uint32_t> pixels(kSide * kSide, 0);
    renderer->DrawGlyph(&glyph, pixels.data(), 0, 0, kSide * 4, kSide, 0xFFFFFFFF);
    renderer->FreeGlyph(&glyph);
    int x0 = kSide, y0 = kSide, x1 = -1, y1 = -1;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            if (pixels[y * kSide + x] >> 24) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    Ink ink;
    if (x1 < 0) return ink;
    ink.left = x0, ink.top = y0, ink.width = x1 - x0 + 1, ink.height = y1 - y0 + 1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) ink.alpha.push_back(static_cast<uint8_t>(pixels[y * kSide + x] >> 24));
    return ink;
}

TEST_F(FontTest, VerticalLinesUseTheFontsVerticalFormsAndLayLatinSideways)
{
    Ref<CFontRendererFreeType> across = Renderer("VL Gothic", 32);
    Ref<CFontRendererFreeType> down = Renderer("VL Gothic", 32, 1);
    int cell[2];
    down->GetMetrics(cell);
    // Brackets, the long vowel mark and the ellipsis have vertical forms
    // turned to run down the line; the comma and full stop move from the
    // lower left of their cell to the upper right.
    enum Change { kTurned, kToUpperRight };
    const struct {
        unsigned code;
        const char* name;
        Change change;
    } cases[] = {
        {0x300C, "opening corner bracket", kTurned}, {0x300D, "closing corner bracket", kTurned},
        {0x30FC, "long vowel mark", kTurned},         {0x2026, "ellipsis", kTurned},
        {0x3001, "ideographic comma", kToUpperRight}, {0x3002, "ideographic full stop", kToUpperRight},
    };
    for (const auto& c : cases) {
        const Ink flat = DrawnInk(across.Get(), c.code), upright = DrawnInk(down.Get(), c.code);
        ASSERT_GT(flat.width, 0) << c.name;
        ASSERT_GT(upright.width, 0) << c.name;
        if (c.change == kTurned) {
            EXPECT_EQ(flat.width > flat.height, upright.height > upright.width)
                << c.name << ": " << flat.width << "x" << flat.height << " across, " << upright.width << "x"
                << upright.height << " down";
        } else {
            // Ink centres as fractions of the cell: across the cell is
            // (advance, line height), down it is (line height, advance).
            EXPECT_GT(flat.top + flat.height / 2, cell[0] / 2) << c.name << " sits low across";
            EXPECT_LT(upright.top + upright.height / 2, cell[1] / 3) << c.name << " sits high down";
            EXPECT_GT(upright.left + upright.width / 2, cell[0] / 2) << c.name << " sits right down";
        }
    }
    // A Latin letter is the same bitmap turned a quarter clockwise: ink
    // (x, y) across lands at (height - 1 - y, x) down.
    for (unsigned code : {unsigned('R'), unsigned('g')}) {
        const Ink flat = DrawnInk(across.Get(), code), turned = DrawnInk(down.Get(), code);
        ASSERT_EQ(turned.width, flat.height) << char(code);
        ASSERT_EQ(turned.height, flat.width) << char(code);
        int differing = 0;
        for (int y = 0; y < flat.height; ++y)
            for (int x = 0; x < flat.width; ++x) differing += flat.At(x, y) != turned.At(flat.height - 1 - y, x);
        EXPECT_EQ(differing, 0) << char(code);
    }
}

// A hand-made gray glyph: 4 × 2 levels, cell 6 × 3, at (1, 0) in the cell.
GlyphData GrayGlyph(std::vector<uint8_t>& bits)
{
    GlyphData glyph{};
    bits = {64, 1, 0, 32, 0, 64, 64, 16};
    glyph.valid = 1;
    glyph.left = 1;
    glyph.top = 0;
    glyph.bitmapWidth = 4;
    glyph.bitmapHeight = 2;
    glyph.cellWidth = 6;
    glyph.cellHeight = 3;
    glyph.bitmapSize = 8;
    glyph.rowPitch = 4;
    glyph.bitmap = bits.data();
    return glyph;
}

TEST(GlyphBlend, GrayLevelsBiasAndAlpha)
{
    std::vector<uint8_t> bits;
    GlyphData glyph = GrayGlyph(bits);
    const struct {
        int bias;
        uint32_t colour;
        uint32_t alphaOfLevel64, alphaOfLevel1, alphaOfLevel32;
    } cases[] = {
        {0, 0xFF102030, 255, 3, 128},
        {64, 0xFF102030, 255, 66, 160},
        {0, 0x80102030, 129, 2, 64},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> pixels(8 * 4, 0);
        ASSERT_EQ(BlendGlyph(glyph, 0, c.bias, pixels.data(), 0, 0, 32, 4, c.colour), 0);
        // Into a transparent buffer the glyph's pixels land unchanged.
        EXPECT_EQ(pixels[1], c.alphaOfLevel64 << 24 | 0x102030u) << c.bias;
        EXPECT_EQ(pixels[2], c.alphaOfLevel1 << 24 | 0x102030u) << c.bias;
        EXPECT_EQ(pixels[3], 0x102030u) << "level 0 is transparent";
        EXPECT_EQ(pixels[4] >> 24, c.alphaOfLevel32) << c.bias;
        EXPECT_EQ(pixels[0], 0u) << "left of the bitmap";
    }
}

TEST(GlyphBlend, OverOpaquePixelsEveryChannelBlends)
{
    std::vector<uint8_t> bits;
    GlyphData glyph = GrayGlyph(bits);
    std::vector<uint32_t> pixels(8 * 4, 0xFF0000FFu);
    ASSERT_EQ(BlendGlyph(glyph, 0, 0, pixels.data(), 0, 0, 32, 4, 0x80FFFFFFu), 0);
    // Level 64 at colour alpha 128 gives a = 129: d·126/255 + s·129/255,
    // rounded to nearest.
    auto mix = [](uint32_t d, uint32_t s, uint32_t a) { return (d * (255 - a) + s * a + 127) / 255; };
    const uint32_t got = pixels[1];
    EXPECT_EQ(got & 0xFF, mix(0xFF, 0xFF, 129));
    EXPECT_EQ((got >> 8) & 0xFF, mix(0, 0xFF, 129));
    EXPECT_EQ((got >> 16) & 0xFF, mix(0, 0xFF, 129));
    EXPECT_EQ(got >> 24, mix(0xFF, 129, 129));
    EXPECT_EQ(pixels[3], 0xFF0000FFu) << "transparent glyph pixels leave the buffer as it was";
    // Sums that 255 does not divide round to nearest: under 0x10 red the
    // sum is 16 * 126 + 255 * 129 = 34,911, which is 136.9: 137, not 136.
    std::vector<uint32_t> tinted(8 * 4, 0xFF102030u);
    ASSERT_EQ(BlendGlyph(glyph, 0, 0, tinted.data(), 0, 0, 32, 4, 0x80FFFFFFu), 0);
    EXPECT_EQ(tinted[1], 0xBF899199u);
}

TEST(GlyphBlend, ClipsToTheBufferAndTheCell)
{
    std::vector<uint8_t> bits;
    GlyphData glyph = GrayGlyph(bits);
    // Buffer 3 × 2 with a guard row after it; glyph placed half outside.
    std::vector<uint32_t> pixels(3 * 3, 0);
    for (int x : {-3, -1, 1, 2}) {
        std::fill(pixels.begin(), pixels.end(), 0u);
        BlendGlyph(glyph, 0, 0, pixels.data(), x, 1, 12, 2, 0xFFFFFFFF);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pixels[i], 0u) << "row 0 is above the glyph, x " << x;
        for (int i = 6; i < 9; ++i) EXPECT_EQ(pixels[i], 0u) << "past the buffer's rows, x " << x;
    }
    glyph.cellWidth = 2;  // narrower than the bitmap: only column 1 of the cell is drawn
    std::fill(pixels.begin(), pixels.end(), 0u);
    BlendGlyph(glyph, 0, 0, pixels.data(), 0, 0, 12, 3, 0xFFFFFFFF);
    EXPECT_NE(pixels[1], 0u);
    EXPECT_EQ(pixels[2], 0u);
}

TEST(GlyphBlend, VerticalGlyphsTurnClockwise)
{
    std::vector<uint8_t> bits;
    GlyphData glyph = GrayGlyph(bits);
    glyph.cellWidth = 3;  // rows of the bitmap's cell become columns from the right
    glyph.cellHeight = 6;
    std::vector<uint32_t> pixels(4 * 8, 0);
    BlendGlyph(glyph, 1, 0, pixels.data(), 0, 0, 16, 8, 0xFFFFFFFF);
    // Cell (row 0, column 1) holds level 64: buffer column 3 - 1 - 0 = 2, row 1.
    EXPECT_EQ(pixels[1 * 4 + 2] >> 24, 255u);
    // Cell (row 1, column 2) holds level 64: column 1, row 2.
    EXPECT_EQ(pixels[2 * 4 + 1] >> 24, 255u);
    // Cell (row 0, column 2) holds level 1: column 2, row 2.
    EXPECT_EQ(pixels[2 * 4 + 2] >> 24, 3u);
}

TEST(GlyphPlacement, NegativeOriginsWidenTheCell)
{
    FontMetrics metrics;
    metrics.height = 20;
    metrics.ascent = 16;
    const struct {
        GlyphBox box;
        int left, top, width, cellWidth, bearing, overhang;
    } cases[] = {
        {{10, 1, 12, 12}, 1, 4, 12, 13, 0, -1},   // bitmap past the advance grows the cell
        {{10, -2, 12, 12}, 0, 4, 12, 14, -2, 0},  // origin left of the pen: bearing, wider cell
        {{5, 2, 10, 12}, 2, 6, 8, 12, 0, 0},
        {{33, 0, 20, 30}, 0, -4, 36, 36, 0, -6},
    };
    for (const auto& c : cases) {
        GlyphData out{};
        PlaceGlyph(metrics, c.box, 0, out);
        EXPECT_EQ(out.left, c.left);
        EXPECT_EQ(out.top, c.top);
        EXPECT_EQ(out.bitmapWidth, c.width);
        EXPECT_EQ(out.cellWidth, c.cellWidth);
        EXPECT_EQ(out.cellHeight, 20);
        EXPECT_EQ(out.bearing, c.bearing);
        EXPECT_EQ(out.overhang, c.overhang);
        GlyphData down{};
        PlaceGlyph(metrics, c.box, 1, down);
        EXPECT_EQ(down.cellWidth, 20);
        EXPECT_EQ(down.cellHeight, c.cellWidth) << "the rules run down the column";
    }
}

}  // namespace

namespace {

// The installed fonts as another program may leave them: the font folders
// may be written by others than the system's packages. This runs in a
// process of its own, in a mount namespace whose font folders are memory
// file systems holding a real font and what is no font file, and ends with
// status 0 only when every check held; a wait ends it by its alarm.
[[noreturn]] void ScanFontFoldersOthersWroteTo()
{
    const std::vector<uint8_t> font = ReadAll(kFontPath);
    auto fail = [](const char* what) {
        std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
        std::_Exit(1);
    };
    if (unshare(CLONE_NEWNS) != 0) {
        const std::string users = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
        const std::string groups = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail("no mount namespace");
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << users;
        std::ofstream("/proc/self/gid_map") << groups;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("no private mounts");
    for (const char* folder : {"/usr/share/fonts", "/usr/local/share/fonts"})
        if (std::filesystem::is_directory(folder) && mount("tmpfs", folder, "tmpfs", 0, "size=16m") != 0)
            fail(folder);
    const std::string fonts = "/usr/share/fonts/";
    if (!PackageTest::WriteFile(fonts + "vl.ttf", font) || mkfifo((fonts + "a-pipe.ttf").c_str(), 0666) != 0 ||
        symlink("a-pipe.ttf", (fonts + "b-link-to-a-pipe.otf").c_str()) != 0 ||
        symlink("/dev/zero", (fonts + "c-device.ttc").c_str()) != 0 || mkdir((fonts + "d-folder.ttf").c_str(), 0755) != 0)
        fail("cannot make the fonts");
    alarm(60);
    auto manager = Ref<CFontManager>::Adopt(new CFontManager);
    auto familyOf = [&] {
        IFontRenderer* renderer = manager->CreateFontRenderer("VL Gothic", 10, 16, 400, 0, 0, 0);
        const std::string family = static_cast<CFontRendererFreeType*>(renderer)->GetFamilyName();
        renderer->Release();
        return family;
    };
    // The scan passes over what is no font file and finds the font.
    if (familyOf() != "VL Gothic") std::_Exit(2);
    // What is at the chosen face's name now is read as it is now: a pipe
    // there is said and draws nothing.
    if (unlink((fonts + "vl.ttf").c_str()) != 0 || mkfifo((fonts + "vl.ttf").c_str(), 0666) != 0)
        fail("cannot put a pipe in place of the font");
    if (!familyOf().empty()) std::_Exit(3);
    std::_Exit(0);
}

}  // namespace

TEST(InstalledFonts, WhatIsNoFontFileIsPassedOverWithoutWaiting)
{
    // A process of its own, which scans the font folders for the first time.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ScanFontFoldersOthersWroteTo(), testing::ExitedWithCode(0),
                "the font file \"/usr/share/fonts/vl.ttf\" cannot be read: it is a pipe");
}
