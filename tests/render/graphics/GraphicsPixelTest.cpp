// Pixel tests of the graphics object on Mesa's llvmpipe through SDL's
// offscreen driver: textures loaded from a package, render targets, read-back
// and snapshots, saved images, and the post effects against CPU references.
#include "GraphicsFixture.h"
#include "support/FileSizeLimit.h"
#include "support/PiecewiseArchive.h"
#include "support/PngHeader.h"
#include "support/SmallFileSystem.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace ZeltaTest;

TEST_F(GraphicsPixelTest, PackageTextureIsReadyUprightAfterTheNextBeginScene)
{
    // The picture is wider than it is high and no row repeats another, so swapped sides, a flip or
    // a shift would all show in the comparisons below.
    const Pixels picture = Pattern(8, 6, 1);
    Pixels png;
    ASSERT_EQ(EncodePng(8 * 4, 8, 6, picture.data(), 0, png), 0);
    MountPackage({{"cg/pic.png", png, false}, {"cg/short.bin", {1, 2, 3}, false}});

    Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->GetTexture("cg/pic.png", 1, nullptr));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->IsEmpty(), 1) << "decoding finishes at the next frame";
    // Locking a texture whose picture has not arrived succeeds, yet hands out a null pointer and a
    // pitch of 0. Callers have to check the pointer and not only the result.
    EXPECT_EQ(texture->Lock(6, 0), 0);
    EXPECT_EQ(texture->GetPixels(), nullptr);
    EXPECT_EQ(texture->GetPitch(), 0);
    float size[2];
    // GetSize answers with the size of one texel, the reciprocal of each side, and it is right
    // before the pixels are there: 1/8 and 1/6 for this 8 x 6 picture.
    texture->GetSize(size);
    EXPECT_FLOAT_EQ(size[0], 1 / 8.0f);
    EXPECT_FLOAT_EQ(size[1], 1 / 6.0f);

    Ref<ITexture> again = Ref<ITexture>::Adopt(graphics->GetTexture("cg/pic.png", 0, nullptr));
    EXPECT_EQ(again.Get(), texture.Get());
    EXPECT_EQ(texture->GetRefCount(), 3) << "two holders and the decode on its way";
    // The rectangle is x, y, width, height. It becomes part of the cache key, so a part of a
    // picture is a texture of its own beside the whole one.
    const int rect[4] = {2, 1, 4, 3};
    Ref<ITexture> part = Ref<ITexture>::Adopt(graphics->GetTexture("cg/pic.png", 1, rect));
    ASSERT_TRUE(part);
    EXPECT_NE(part.Get(), texture.Get());
    EXPECT_EQ(graphics->FindTexture("cg/pic.png:2_1_4_3"), part.Get());

    // The start of a frame is where finished decodes are taken in. The count of 0 right after it
    // shows that none is left for a later frame.
    ASSERT_EQ(graphics->BeginScene(), 0);
    EXPECT_EQ(graphics->GetPendingDecodeCount(), 0u);
    ASSERT_EQ(texture->IsEmpty(), 0);
    EXPECT_EQ(texture->GetRefCount(), 2) << "the finished decode let go";
    // Drawn into a target through the device's copy: rows come out top first.
    Ref<ITexture> target = Target(8, 6);
    ASSERT_EQ(graphics->CopyTexture(texture.Get(), target.Get(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), picture), 0);
    Ref<ITexture> partTarget = Target(4, 3);
    ASSERT_EQ(graphics->CopyTexture(part.Get(), partTarget.Get(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(partTarget.Get()), SubImage(picture, 8, 2, 1, 4, 3)), 0);

    // Lock hands out the CPU copy; Unlock uploads what was written.
    ASSERT_EQ(texture->Lock(6, 0), 0);
    ASSERT_NE(texture->GetPixels(), nullptr);
    // Eight pixels of four bytes with no padding between rows, which is what lets the next line
    // compare the whole picture in one call.
    EXPECT_EQ(texture->GetPitch(), 32);
    EXPECT_EQ(std::memcmp(texture->GetPixels(), picture.data(), picture.size()), 0);
    // A lock is not counted: a second one before the unlock is refused, and below so is a second
    // unlock.
    EXPECT_EQ(texture->Lock(6, 0), -1);
    // Only the first pixel is changed, and its first byte is looked for after the copy. The change
    // must travel from the CPU copy to the GPU texture through Unlock to be seen there.
    std::memset(texture->GetPixels(), 0x40, 4);
    ASSERT_EQ(texture->Unlock(), 0);
    EXPECT_EQ(texture->Unlock(), -1);
    graphics->CopyTexture(texture.Get(), target.Get(), 0);
    EXPECT_EQ(Read(target.Get())[0], 0x40);

    char name[8];
    texture->GetName(name, sizeof(name));
    EXPECT_EQ(std::string(name, sizeof(name)), "cg/pic.p") << "a long name fills the buffer, no terminator";

    // Content no decoder knows: an empty texture, still registered.
    Ref<ITexture> unknown = Ref<ITexture>::Adopt(graphics->GetTexture("cg/short.bin", 0, nullptr));
    ASSERT_TRUE(unknown);
    // An unknown format is no error for GetTexture: the caller gets a texture that is empty and
    // can be found by name. The second frame below shows that it does not fill in later either.
    EXPECT_EQ(unknown->IsEmpty(), 1);
    EXPECT_EQ(graphics->FindTexture("cg/short.bin"), unknown.Get());
    EXPECT_EQ(graphics->EndScene(), 0);
    graphics->BeginScene();
    EXPECT_EQ(unknown->IsEmpty(), 1);
    graphics->EndScene();
}

// The picture a file holds, decoded on the CPU the way a test expects it.
bool DecodeOnCpu(const Pixels& bytes, Pixels& out, int& width, int& height)
{
    // The loader is chosen by the leading bytes and never by a name: DDS, then WebP, then JPEG,
    // and whatever is left is tried as a PNG. The result is tightly packed RGBA with width and
    // height set; false means that some step of the loader failed.
    const int length = static_cast<int>(bytes.size());
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "DDS ", 4) == 0) {
        CDDSLoader dds;
        const auto size = static_cast<unsigned>(bytes.size());
        if (dds.ReadHeader(bytes.data(), &length) != 0 || dds.ReadData(bytes.data(), &size) != 0) return false;
        width = dds.GetWidth();
        height = dds.GetHeight();
        return dds.ConvertLevelToRGBA(0, 0, out) == 0;
    }
    // A WebP file begins with a RIFF container, whose form name stands at bytes 8 to 11. The
    // length is checked first so that the comparison stays inside the file.
    if (bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
        CWebPLoader webp;
        if (webp.ReadHeader(bytes.data(), &length) != 0 || webp.Decode(bytes.data(), &length, 0) != 0) return false;
        width = webp.GetWidth();
        height = webp.GetHeight();
        // The clip decides which part CopyPixels hands over, so it is set to the whole picture
        // once the header has given the size. The buffer is sized from the same two numbers.
        webp.Clip() = {0, 0, width, height};
        out.assign(static_cast<size_t>(width) * height * 4, 0);
        const int layout = kImageLayoutRGBA8, pitch = width * 4;
        return webp.CopyPixels(&layout, &pitch, out.data()) == 0;
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        CJpegLoader jpeg(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
        if (jpeg.ReadHeader() != 0) return false;
        width = jpeg.GetWidth();
        height = jpeg.GetHeight();
        jpeg.Clip() = {0, 0, width, height};
        out.assign(static_cast<size_t>(width) * height * 4, 0);
        return jpeg.Decode() == 0 && jpeg.CopyPixels(kImageLayoutRGBA8, width * 4, out.data()) == 0;
    }
    CPngLoader png(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
    // This loader answers 1 for a header it accepts, where the other three answer 0. Testing for 0
    // here would turn down every good PNG.
    if (png.ReadHeader() != 1) return false;
    width = png.GetWidth();
    height = png.GetHeight();
    png.Clip() = {0, 0, width, height};
    out.assign(static_cast<size_t>(width) * height * 4, 0);
    return png.Decode() == 0 && png.CopyPixels(kImageLayoutRGBA8, width * 4, out.data()) == 0;
}

Pixels ReadFixture(const std::string& path)
{
    // The extra parentheses around the first iterator keep the statement from being read as a
    // function declaration. A path that cannot be opened gives an empty result, which the callers
    // check for.
    std::ifstream in(path, std::ios::binary);
    return Pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(GraphicsPixelTest, EveryFormatDecodesLikeItsLoader)
{
    const std::string root = ZeltaTest::DataDir() + "/render/";
    // Colour PNG, JPEG and WebP pictures are decoded straight into the
    // texture's pixels; the others through their loader's own copy.
    const char* const fixtures[] = {"images/rgb.png", "images/rgba_interlaced.png", "images/rgba16.png",
                                    "images/palette_trns.png", "images/gray_alpha.png", "images/flat.jpg",
                                    "images/flat_progressive.jpg", "images/lossless.webp",
                                    "corpus-image/rgb24_3x1.dds", "corpus-image/dxt1_8x8.dds",
                                    "corpus-image/dx10_rgba.dds"};
    std::vector<QvtPack::SourceEntry> entries;
    for (const char* name : fixtures) {
        entries.push_back({std::string("f/") + std::to_string(entries.size()), ReadFixture(root + name), false});
        ASSERT_FALSE(entries.back().data.empty()) << name;
    }
    // And a picture larger than the loader's first read: the 24-bit one made
    // 200 rows tall.
    Pixels tall = entries[8].data;
    // Entry 8 of the list is the 3 x 1 picture of 24-bit pixels: a 128-byte header and 9 bytes of
    // data. The check guards the byte positions that the next lines write to.
    ASSERT_EQ(tall.size(), 137u);
    // Byte 12 is the low byte of the height in a DDS header. With 200 rows of 9 bytes the data
    // grows to 1800 bytes; the first row stays as it was and the rest is filled with changing
    // values.
    tall[12] = 200;
    tall.resize(128 + 3 * 3 * 200);
    for (size_t i = 137; i < tall.size(); ++i) tall[i] = static_cast<uint8_t>(i * 13);
    entries.push_back({"f/tall", tall, false});
    // The package is mounted before the second half of the list is made, so the names that begin
    // with "pieces/" exist only in the archive that reads a few bytes at a time.
    MountPackage(entries);
    // Each also from a file that hands out a few bytes a read, though more
    // are there: it loads as from the package.
    ZeltaTest::PiecewiseArchive* pieces = ZeltaTest::PiecewiseArchive::Install(7, files.Get());
    ASSERT_NE(pieces, nullptr);
    // The length is taken before the loop because the loop appends to the same vector. Running to
    // entries.size() would never reach the end.
    const size_t count = entries.size();
    for (size_t i = 0; i < count; ++i) {
        entries.push_back({"pieces/" + entries[i].name, entries[i].data, false});
        pieces->entries[entries.back().name] = entries[i].data;
    }
    std::vector<Ref<ITexture>> textures;
    for (const auto& entry : entries) {
        textures.push_back(Ref<ITexture>::Adopt(graphics->GetTexture(entry.name.c_str(), 1, nullptr)));
        ASSERT_TRUE(textures.back()) << entry.name;
    }
    // A single frame has to bring in every decode asked for above; the pictures are looked at only
    // after it.
    graphics->BeginScene();
    graphics->EndScene();
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        Pixels expected;
        int width = 0, height = 0;
        // The expectation comes from running the loader directly on the same bytes, so the test
        // compares two paths through the engine and not the picture with a stored copy.
        ASSERT_TRUE(DecodeOnCpu(entries[i].data, expected, width, height));
        ITexture* texture = textures[i].Get();
        ASSERT_EQ(texture->IsEmpty(), 0);
        ASSERT_EQ(texture->GetTextureSize()[0], width);
        // The target takes the size of each picture in turn. A copy into the same size samples
        // every texel once, so a difference of 0 can be demanded.
        Ref<ITexture> target = Target(width, height);
        ASSERT_EQ(graphics->CopyTexture(texture, target.Get(), 0), 0);
        EXPECT_EQ(MaxDifference(Read(target.Get()), expected), 0);
    }
}

TEST_F(GraphicsPixelTest, DecodesOutliveTheirHoldersAndFinalize)
{
    const Pixels picture = Pattern(64, 64, 8);
    Pixels png;
    ASSERT_EQ(EncodePng(256, 64, 64, picture.data(), 0, png), 0);
    std::vector<QvtPack::SourceEntry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back({"p" + std::to_string(i) + ".png", png, false});
    MountPackage(entries);

    // Released by its only holder while decoding: the decode keeps it until
    // the next frame, then it goes and leaves the cache.
    graphics->GetTexture("p0.png", 0, nullptr)->Release();
    EXPECT_NE(graphics->FindTexture("p0.png"), nullptr);
    graphics->BeginScene();
    graphics->EndScene();
    EXPECT_EQ(graphics->FindTexture("p0.png"), nullptr);

    // Held across Finalize: the cache gives up its entries, not the holder's
    // references, and pending decodes are waited for.
    Ref<ITexture> held = Ref<ITexture>::Adopt(graphics->GetTexture("p1.png", 1, nullptr));
    Ref<ITexture> loaded = Ref<ITexture>::Adopt(graphics->GetTexture("p2.png", 1, nullptr));
    graphics->BeginScene();
    graphics->EndScene();
    // No frame follows this load, so its decode is still under way when Finalize begins. The next
    // line does the same with a texture nobody else holds.
    Ref<ITexture> pending = Ref<ITexture>::Adopt(graphics->GetTexture("p3.png", 1, nullptr));
    graphics->GetTexture("p4.png", 1, nullptr)->Release();
    const int before = loaded->GetRefCount();
    EXPECT_EQ(graphics->Finalize(), 0);
    // An unchanged count shows that the cache entry held no counted reference that Finalize would
    // have had to give back.
    EXPECT_EQ(loaded->GetRefCount(), before);
    EXPECT_EQ(graphics->GetPendingDecodeCount(), 0u);
    EXPECT_EQ(graphics->FindTexture("p2.png"), nullptr);
    // The CPU copy of the picture belongs to the texture, so it can still be locked and read after
    // the graphics object was finalized.
    ASSERT_EQ(loaded->Lock(6, 0), 0);
    EXPECT_EQ(std::memcmp(loaded->GetPixels(), picture.data(), picture.size()), 0);
    loaded->Unlock();
    // Textures may even outlive the graphics object itself.
    graphics.Reset();
    // The last references go after the graphics object is gone, so a texture's end may not reach
    // back into it or into its cache.
    held.Reset();
    loaded.Reset();
    pending.Reset();
}

TEST_F(GraphicsPixelTest, FailedLoadsGiveNullAndReloadFallsBackToWhite)
{
    const Pixels picture = Pattern(4, 4, 2);
    Pixels png;
    ASSERT_EQ(EncodePng(16, 4, 4, picture.data(), 0, png), 0);
    const std::string loose = dir + "/loose.png";
    ASSERT_TRUE(PackageTest::WriteFile(loose, png));
    const std::vector<uint8_t> dds = {'D', 'D', 'S', ' ', 0, 0, 0, 0};
    // The first entry has the full PNG signature and then breaks off inside its first chunk. It is
    // recognised as a PNG with an unreadable header and gives null, unlike content of no known
    // format, which gives an empty texture.
    MountPackage({{"bad.png", {137, 80, 78, 71, 13, 10, 26, 10, 0, 0}, false}, {"x.dds", dds, false}});

    const int rect[4] = {0, 0, 2, 2};
    // The rectangle starts at x = 5 of a picture 4 pixels wide and so does not reach it. A load
    // like this fails as a whole instead of giving a blank part.
    const int outside[4] = {5, 0, 2, 2};
    const std::string path = "file:///" + loose;
    EXPECT_EQ(graphics->GetTexture("missing.png", 0, nullptr), nullptr);
    EXPECT_EQ(graphics->GetTexture("bad.png", 0, nullptr), nullptr);
    EXPECT_EQ(graphics->GetTexture("x.dds", 0, rect), nullptr);
    EXPECT_EQ(graphics->GetTexture(path.c_str(), 0, outside), nullptr);
    EXPECT_EQ(graphics->FindTexture("missing.png"), nullptr);

    // Whole-file loads keep the name but get no picture: decoding from
    // memory is not offered.
    Ref<ITexture> whole = Ref<ITexture>::Adopt(graphics->LoadTexture(path.c_str()));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->IsEmpty(), 1);
    // The texture returned by LoadTexture is not in the cache under its path, so it cannot be
    // found or reloaded by that name.
    EXPECT_EQ(graphics->FindTexture(path), nullptr);
    EXPECT_EQ(graphics->LoadTexture("missing.png"), nullptr);

    Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->GetTexture(path.c_str(), 1, rect));
    ASSERT_TRUE(texture);
    graphics->BeginScene();
    graphics->EndScene();
    ASSERT_EQ(texture->IsEmpty(), 0);
    // The key carries the rectangle after the path, so a reload by this key can load the same 2 x
    // 2 part again instead of the whole picture.
    const std::string key = path + ":0_0_2_2";
    EXPECT_EQ(graphics->ReloadTexture(key.c_str()), 0);
    EXPECT_EQ(graphics->FindTexture(key), texture.Get()) << "a reload keeps its key";
    graphics->BeginScene();
    graphics->EndScene();
    Ref<ITexture> target = Target(2, 2);
    graphics->CopyTexture(texture.Get(), target.Get(), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), SubImage(picture, 4, 0, 0, 2, 2)), 0);

    std::remove(loose.c_str());
    // The three failures can be told apart: -3 for a known texture whose file can no longer be
    // loaded, -2 below for a name that no texture has. In the first case the holders keep a
    // texture they can draw.
    EXPECT_EQ(graphics->ReloadTexture(key.c_str()), -3);
    EXPECT_EQ(texture->IsEmpty(), 0) << "a failed reload leaves a 1 x 1 white picture";
    EXPECT_EQ(texture->GetTextureSize()[0], 1);
    EXPECT_EQ(graphics->ReloadTexture("nothing"), -2);
}

// A JPEG header of `components` components at width × height,
// progressive and arithmetic-coded (so no tables but one quantisation
// table), and a first scan that holds nothing.
Pixels ForgedJpeg(int components, int width, int height)
{
    // Start of image, then a quantisation table segment. Its length of 0x43 = 67 covers the two
    // length bytes, one byte for the table number and the 64 entries that the next line adds.
    Pixels bytes = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    bytes.insert(bytes.end(), 64, 1);
    // Two length bytes, one for the precision, four for the two sides, one for the component count
    // and three for each component: 17 for a colour picture. Up to 82 components would still fit
    // the single low byte used for it.
    const int frameLength = 8 + 3 * components;
    // 0xCA is the marker of a progressive, arithmetic-coded frame. The height comes before the
    // width and both are stored with the high byte first, so 16385 becomes 0x40 0x01.
    bytes.insert(bytes.end(), {0xFF, 0xCA, 0x00, static_cast<uint8_t>(frameLength), 8, static_cast<uint8_t>(height >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(width), static_cast<uint8_t>(components)});
    for (int c = 0; c < components; ++c) bytes.insert(bytes.end(), {static_cast<uint8_t>(c + 1), 0x11, 0});
    // A JPEG scan may name at most four components, so a frame of ten still gets a well-formed
    // scan header. The scan's length is 6 bytes and two more for each component in it.
    const int inScan = std::min(components, 4);
    bytes.insert(bytes.end(), {0xFF, 0xDA, 0x00, static_cast<uint8_t>(6 + 2 * inScan), static_cast<uint8_t>(inScan)});
    for (int c = 0; c < inScan; ++c) bytes.insert(bytes.end(), {static_cast<uint8_t>(c + 1), 0});
    // The three zeros ask for the first coefficient only at full precision; the end-of-image
    // marker follows at once, so there is no coded data between them.
    bytes.insert(bytes.end(), {0, 0, 0, 0xFF, 0xD9});
    return bytes;
}

// The file cut to its first `size` bytes.
Pixels Cut(const Pixels& bytes, size_t size) { return Pixels(bytes.begin(), bytes.begin() + static_cast<long>(size)); }

// Where a JPEG's first scan's coded data begins: just past its header.
size_t FirstScanData(const Pixels& jpeg)
{
    // Walks from segment to segment, starting behind the two bytes of the start marker. A
    // segment's length counts its own two bytes but not the marker's, hence the step of 2 plus the
    // length. The bound keeps the two length bytes inside the file.
    for (size_t at = 2; at + 4 < jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]))
        if (jpeg[at + 1] == 0xDA) return at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    // This marks the test as failed but does not stop it. The 0 returned then fails the caller's
    // own check on the position.
    ADD_FAILURE() << "no scan";
    return 0;
}

// A DDS header of width × height: 32-bit RGBA pixels, or a DX10 header of
// the given format (then 148 bytes); its data is `data` bytes of zero.
Pixels ForgedDds(uint32_t width, uint32_t height, size_t data, uint32_t dxgi = 0)
{
    Pixels dds(dxgi ? 148 : 128, 0);
    // DDS fields are 32-bit numbers with the low byte first. Writing them byte by byte keeps the
    // file the same on any host.
    const auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) dds[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(dds.data(), "DDS ", 4);
    // The header's own size, the two sides, the size of the pixel format part and the flag for a
    // texture. The magic takes the first four bytes, so each position is four more than the offset
    // inside the header.
    put(4, 124), put(12, height), put(16, width), put(76, 32), put(108, 0x1000);
    if (dxgi) {
        // Here the pixel format only says that a four-character code is used, and the 20 further
        // bytes carry the format number, the value 3 for a two-dimensional resource and an array
        // size of 1.
        put(80, 0x4), std::memcpy(&dds[84], "DX10", 4), put(128, dxgi), put(132, 3), put(140, 1);
    } else {
        // Uncompressed colour with alpha at 32 bits a pixel, with one mask for each channel. Red
        // has the lowest byte, so the data is already in RGBA order.
        put(80, 0x41), put(88, 32), put(92, 0xFF), put(96, 0xFF00), put(100, 0xFF0000), put(104, 0xFF000000);
    }
    dds.resize(dds.size() + data, 0);
    return dds;
}

// A picture not shown is named on the standard error with its path and
// why, once a load, while the load answers as before: no texture for a
// header refused, an empty texture that keeps its name for a file no
// decoder reads, a JPEG of two or four components and a picture whose
// data does not decode. Why is the engine's own reason (a size, a form, a
// file cut inside what tells its form) or the reading library's words. A
// JPEG whose data breaks off is shown with the rest grey, and said to be
// shown in part. A picture shown whole is named nowhere. Loaded again, a
// texture says nothing it said before.
TEST_F(GraphicsPixelTest, APictureNotShownIsNamedWithWhy)
{
    const Pixels picture = Pattern(16, 16, 4);
    Pixels png, jpeg;
    ASSERT_EQ(EncodePng(16 * 4, 16, 16, picture.data(), 0, png), 0);
    ASSERT_EQ(EncodeJpeg(16 * 4, 16, 16, picture.data(), 0, jpeg), 0);
    ASSERT_GT(png.size(), 100u);
    ASSERT_GT(FirstScanData(jpeg), 200u) << "a cut at 200 bytes falls in the tables";
    Pixels flippedPng = png;
    // Byte 26 follows 8 bytes of signature, 8 of chunk length and name, 8 for the two sides and 2
    // for depth and colour type. The chunk's checksum is left as it was, which is why the expected
    // reason speaks of a CRC error.
    flippedPng[26] ^= 1;  // the header chunk's compression method
    Pixels badLength = ForgedJpeg(3, 16, 16);
    badLength[5] = 1;  // the quantisation table's length, less than its own length field
    Pixels webp = ReadFixture(ZeltaTest::DataDir() + "/render/images/lossless.webp");
    ASSERT_EQ(webp.size(), 70u);
    Pixels webpBits = webp;
    // The stream begins at byte 20, behind 12 bytes of container and 8 of chunk header. With its
    // first byte zeroed the file has its full length and still cannot be decoded, a different
    // failure from a cut.
    webpBits[20] = 0;  // the lossless stream's signature
    // A lossy WebP with only its frame's first partition, the container's
    // sizes made to agree: the coded picture stops where its data should be.
    Pixels lossy = ReadFixture(ZeltaTest::DataDir() + "/render/images/lossy.webp");
    ASSERT_EQ(std::string(lossy.begin() + 12, lossy.begin() + 16), "VP8 ");
    // The first three bytes of a lossy frame hold four pieces packed from the low bit up. The
    // partition's size is the topmost, so the five bits below it are shifted away.
    const size_t firstPartition = static_cast<size_t>(lossy[20] | lossy[21] << 8 | lossy[22] << 16) >> 5;
    // The 30 bytes are the 20 in front of the frame and the frame's own 10-byte header.
    Pixels lossyHead = Cut(lossy, 30 + firstPartition);
    // The RIFF size at byte 4 counts everything after its first 8 bytes and the chunk size at byte
    // 16 everything after the first 20. Both are rewritten for the shorter file; otherwise it
    // would be reported as cut short rather than as a picture that ends early.
    for (const auto& [at, size] : {std::pair<size_t, size_t>{4, lossyHead.size() - 8}, {16, lossyHead.size() - 20}})
        for (int i = 0; i < 4; ++i) lossyHead[at + i] = static_cast<uint8_t>(size >> (8 * i));
    // A whole JPEG whose first segment (the JFIF header) claims more bytes
    // than the file holds; and one cut inside a comment of 1000 bytes, which
    // the reader skips, as it does the rest of the JFIF header.
    ASSERT_EQ(jpeg[3], 0xE0) << "the encoder writes a JFIF header first";
    Pixels longApp0 = jpeg;
    // Both length bytes at 0xFF make 65535, more than this small file has left.
    longApp0[4] = longApp0[5] = 0xFF;
    // 0x03E8 is 1000 and includes the two length bytes, so 998 bytes of text follow. A cut at 500
    // is then sure to fall inside the comment and not in a table.
    Pixels commented = {0xFF, 0xD8, 0xFF, 0xFE, 0x03, 0xE8};
    commented.resize(commented.size() + 998, 'c');
    commented.insert(commented.end(), jpeg.begin() + 2, jpeg.end());
    Pixels gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    Pixels bmp = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    bmp.resize(58, 0);
    const std::string notShown = "is not shown: ";
    const std::string too = notShown + "its size ";
    const std::string past = " is past the side limit of 16384 pixels\n";
    const std::string ends = " cut short: the file ends after its first ";
    const std::string kinds = ", and pictures are read from PNG, JPEG, WebP and DDS files\n";
    const std::string grey = " components, and JPEGs are shown in grey or colour\n";
    // Each rectangle leads to another reason: one starts beyond the 16-pixel picture, one is a
    // pixel over the side limit, and one is a good part asked of a DDS file.
    static const int kOutside[4] = {20, 0, 2, 2};
    static const int kWide[4] = {0, 0, 16385, 2};
    static const int kPart[4] = {0, 0, 2, 2};
    // A row holds two separate outcomes. A file may give no texture, an empty texture or a
    // picture, and a picture shown in part still has a message. An empty message means that
    // nothing at all may be printed.
    struct Case {
        const char* name;
        Pixels bytes;
        bool texture;  // a texture comes back
        bool shown;    // and it shows its picture
        std::string said;
        const int* rect = nullptr;
    } cases[] = {
        {"wide.png", ZeltaTest::WithPngSize(png, 20000, 16), false, false, too + "20000x16" + past},
        {"tall.jpg", ForgedJpeg(3, 16, 16385), false, false, too + "16x16385" + past},
        {"taller.jpg", ForgedJpeg(3, 16, 65501), false, false, too + "16x65501" + past},
        {"wide.dds", ForgedDds(20000, 16, 0), false, false, too + "20000x16" + past},
        {"a.gif", gif, true, false, notShown + "it is a GIF" + kinds},
        {"a.bmp", bmp, true, false, notShown + "it is a BMP" + kinds},
        {"text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, true, false,
         notShown + "it is not a PNG, JPEG, WebP or DDS file\n"},
        {"start.jpg", {0xFF, 0xD8}, true, false, notShown + "it is a JPEG" + ends + "2 bytes\n"},
        {"start3.jpg", {0xFF, 0xD8, 0xFF}, true, false, notShown + "it is a JPEG" + ends + "3 bytes\n"},
        {"start.png", Cut(png, 5), true, false, notShown + "it is a PNG" + ends + "5 bytes\n"},
        {"cmyk.jpg", ForgedJpeg(4, 14000, 14000), true, false, notShown + "it is a JPEG of 4" + grey},
        {"ten.jpg", ForgedJpeg(10, 8192, 8192), false, false, notShown + "it is a JPEG of 10" + grey},
        {"eleven.jpg", ForgedJpeg(11, 8192, 8192), false, false, notShown + "it is a JPEG of 11" + grey},
        {"cut.jpg", Cut(jpeg, 200), false, false,
         notShown + "it is a JPEG cut short, which the reader refuses: Invalid JPEG file structure: missing SOS "
                    "marker\n"},
        {"length.jpg", badLength, false, false, notShown + "it is a JPEG the reader refuses: Bogus marker length\n"},
        {"part.jpg", Cut(jpeg, FirstScanData(jpeg) + 8), true, true,
         "is shown in part: it is a JPEG cut short: Corrupt JPEG data: premature end of data segment\n"},
        {"cut.png", Cut(png, 100), true, false,
         notShown + "it is a damaged PNG: the file ends before the picture does\n"},
        {"flipped.png", flippedPng, false, false, notShown + "it is a damaged PNG: IHDR: CRC error\n"},
        {"cut.webp", Cut(webp, 40), true, false,
         notShown + "it is a damaged WebP: the file ends before the picture does\n"},
        {"bits.webp", webpBits, false, false, notShown + "it is a damaged WebP: its bitstream does not decode\n"},
        {"head.webp", lossyHead, true, false,
         notShown + "it is a damaged WebP: its coded picture ends before the picture does\n"},
        {"app0.jpg", longApp0, false, false,
         notShown + "it is a damaged JPEG: the length of a marker segment runs past the end of the file, and the "
                    "reader refuses it: JPEG datastream contains no image\n"},
        {"comment-cut.jpg", Cut(commented, 500), false, false,
         notShown + "it is a JPEG cut short, which the reader refuses: JPEG datastream contains no image\n"},
        {"short.dds", Cut(ForgedDds(4, 4, 0), 100), false, false,
         notShown + "it is a damaged DDS: the file ends inside its header\n"},
        {"levels.dds", ForgedDds(4, 4, 60), true, false,
         notShown + "it is a damaged DDS: the file ends before its levels do\n"},
        {"bc7.dds", ForgedDds(4, 4, 16, 98), true, false,
         notShown + "it is a DDS of DXGI format 98, which the reader does not convert to RGBA\n"},
        {"part.dds", ForgedDds(4, 4, 64), false, false,
         notShown + "a part of it was asked for, and parts are taken of PNG, JPEG and WebP pictures\n", kPart},
        {"outside.png", png, false, false,
         notShown + "the part asked for, 2x2 at 20,0, lies outside its 16x16 picture\n", kOutside},
        {"wide-part.png", png, false, false,
         notShown + "the part asked for, 16385x2 at 0,0, is past the side limit of 16384 pixels\n", kWide},
        {"shown.png", png, true, true, ""},
        {"shown.jpg", ForgedJpeg(3, 16, 16), true, true, ""},
        {"shown.dds", ForgedDds(4, 4, 64), true, true, ""},
    };
    std::vector<QvtPack::SourceEntry> entries;
    for (const Case& c : cases) entries.push_back({c.name, c.bytes, false});
    MountPackage(entries);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture spans the load and the frame after it, because a bad header is found inside
        // GetTexture while damaged data comes to light only in the decode.
        testing::internal::CaptureStderr();
        Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->GetTexture(c.name, 0, c.rect));
        graphics->BeginScene();
        graphics->EndScene();
        std::string said = testing::internal::GetCapturedStderr();
        const std::string named = "Zelta: the picture \"" + std::string(c.name) + "\" ";
        // The comparison is for the whole text, so a second line, or the same message from both
        // header and decode, fails it as well.
        EXPECT_EQ(said, c.said.empty() ? "" : named + c.said);
        ASSERT_EQ(texture.Get() != nullptr, c.texture);
        // A refused load leaves no texture to reload, so such a case ends after the message was
        // checked.
        if (!texture) continue;
        EXPECT_EQ(texture->IsEmpty(), c.shown ? 0 : 1);
        // Loaded again, as after the device was lost: the same end, nothing
        // more said.
        testing::internal::CaptureStderr();
        // The reload answers 0 even for pictures that cannot be shown: it only starts the load
        // again, and the frame that follows settles how it ends.
        EXPECT_EQ(graphics->ReloadTexture(c.name), 0);
        graphics->BeginScene();
        graphics->EndScene();
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "") << "loaded again";
        EXPECT_EQ(texture->IsEmpty(), c.shown ? 0 : 1) << "loaded again";
    }
}

// A texture loaded again to the same end says nothing new, until a load
// shows its picture whole: the file the name leads to may be mended and
// broken again, and is then said again.
TEST_F(GraphicsPixelTest, APictureLoadedAgainIsNamedAgainOnlyAfterItWasShown)
{
    const Pixels picture = Pattern(4, 4, 5);
    Pixels png;
    ASSERT_EQ(EncodePng(16, 4, 4, picture.data(), 0, png), 0);
    // A GIF is recognised but not read, so this file loads to an empty texture with a message
    // instead of failing outright.
    const Pixels gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    const std::string loose = dir + "/swapped.png";
    const std::string name = "file:///" + loose;
    const std::string said = "Zelta: the picture \"" + name + "\" is not shown: it is a GIF, and pictures are read "
                             "from PNG, JPEG, WebP and DDS files\n";
    // The texture lives outside the loop, since all four steps must concern the same one. What was
    // already said is silenced only for a texture that is loaded again.
    Ref<ITexture> texture;
    struct Step {
        const char* what;
        const Pixels* file;
        bool shown;
        bool says;
    } steps[] = {
        {"first loaded", &gif, false, true},
        {"loaded again", &gif, false, false},
        {"mended", &png, true, false},
        {"broken again", &gif, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The path stays the same and only the content under it is exchanged, with a name that
        // ends in .png each time, so the content must decide how the file is read.
        ASSERT_TRUE(PackageTest::WriteFile(loose, *step.file));
        testing::internal::CaptureStderr();
        if (!texture)
            texture = Ref<ITexture>::Adopt(graphics->GetTexture(name.c_str(), 0, nullptr));
        else
            EXPECT_EQ(graphics->ReloadTexture(name.c_str()), 0);
        graphics->BeginScene();
        graphics->EndScene();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), step.says ? said : "");
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->IsEmpty(), step.shown ? 0 : 1);
    }
    std::remove(loose.c_str());
}

// A sub-rectangle is taken while it reaches the picture, its edges
// included, and is the texture's size; what lies outside the picture is
// transparent black. One of no size (or less) is a texture of none: a
// sprite over it draws nothing.
TEST_F(GraphicsPixelTest, ASubRectangleIsTakenWhileItReachesThePicture)
{
    const Pixels picture = Pattern(4, 4, 3);
    Pixels png;
    ASSERT_EQ(EncodePng(16, 4, 4, picture.data(), 0, png), 0);
    MountPackage({{"edge.png", png, false}});
    struct Case {
        const char* name;
        int rect[4];
        bool taken;
        int width, height;  // the texture's image size when taken
    };
    // A side is taken while x <= 4 and x + width >= 0, and the same holds for y. A part at -2 of
    // width 2 ends at 0 and is taken; at -3 it ends at -1 and is refused. A width of -1 at x = 2
    // ends at 1, so it is taken and counts as 0.
    const Case cases[] = {
        {"no size at the origin", {0, 0, 0, 0}, true, 0, 0},
        {"starting on the right edge", {4, 0, 2, 2}, true, 2, 2},
        {"starting past the right edge", {5, 0, 2, 2}, false, 0, 0},
        {"ending on the left edge", {-2, 0, 2, 2}, true, 2, 2},
        {"ending left of the picture", {-3, 0, 2, 2}, false, 0, 0},
        {"starting on the bottom edge", {0, 4, 2, 2}, true, 2, 2},
        {"starting below the picture", {0, 5, 2, 2}, false, 0, 0},
        {"ending on the top edge", {0, -2, 2, 2}, true, 2, 2},
        {"ending above the picture", {0, -3, 2, 2}, false, 0, 0},
        {"a negative width that still reaches it", {2, 1, -1, 2}, true, 0, 2},
    };
    std::vector<Ref<ITexture>> taken;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->GetTexture("edge.png", 1, c.rect));
        ASSERT_EQ(texture.Get() != nullptr, c.taken);
        if (!texture) continue;
        float texel[2];
        texture->GetSize(texel);
        // For a side of no pixels the texel size is given as 1, so nothing is divided by zero.
        EXPECT_FLOAT_EQ(texel[0], c.width ? 1.0f / c.width : 1.0f);
        EXPECT_FLOAT_EQ(texel[1], c.height ? 1.0f / c.height : 1.0f);
        // Only the accepted cases are kept, so the positions in this list differ from those in the
        // table: 0 is the one of no size, 1 starts on the right edge and 2 ends on the left edge.
        taken.push_back(texture);
    }
    // Every decode finishes, the pictures of no size too.
    ASSERT_EQ(graphics->BeginScene(), 0);
    EXPECT_EQ(graphics->GetPendingDecodeCount(), 0u);
    EXPECT_EQ(graphics->EndScene(), 0);
    Ref<ITexture> target = Target(2, 2);
    // These two parts touch the picture along an edge and share no pixel with it. All of their 2 x
    // 2 pixels must therefore be transparent black, not a repeat of the edge.
    ASSERT_EQ(graphics->CopyTexture(taken[1].Get(), target.Get(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), Solid(2, 2, {0, 0, 0, 0})), 0) << "beyond the picture";
    ASSERT_EQ(graphics->CopyTexture(taken[2].Get(), target.Get(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), Solid(2, 2, {0, 0, 0, 0})), 0) << "beyond the picture";
}

TEST_F(GraphicsPixelTest, RenderTargetsNestAndClear)
{
    Ref<ITexture> a = Target(8, 4);
    Ref<ITexture> b = Target(4, 4);
    EXPECT_EQ(MaxDifference(Read(a.Get()), Solid(8, 4, {0, 0, 0, 255})), 0) << "new targets read opaque black";
    ASSERT_EQ(graphics->BeginScene(), 0);
    // Scenes do not nest: a second begin is refused, and so is the second end at the bottom of the
    // test.
    EXPECT_EQ(graphics->BeginScene(), -1);
    EXPECT_EQ(graphics->GetRenderTarget(0), nullptr) << "the screen target is bound";

    const unsigned char red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 128};
    graphics->SetRenderTarget(a.Get());
    EXPECT_EQ(graphics->GetRenderTarget(0), a.Get());
    int viewport[4];
    graphics->GetViewport(viewport);
    // Entry 2 is the width. Binding a target moves the viewport to that target's size, so drawing
    // needs no call of its own for it.
    EXPECT_EQ(viewport[2], 8);
    graphics->Clear(1, red);
    graphics->SetRenderTarget(b.Get());
    graphics->Clear(1, green);
    graphics->SetRenderTarget(nullptr);
    graphics->GetViewport(viewport);
    EXPECT_EQ(viewport[2], kScreenWidth);
    graphics->Clear(1, blue);
    // The three targets are read only after all three clears. A clear that reached a target bound
    // earlier would show up in the colours.
    EXPECT_EQ(MaxDifference(Read(a.Get()), Solid(8, 4, {255, 0, 0, 255})), 0);
    EXPECT_EQ(MaxDifference(Read(b.Get()), Solid(4, 4, {0, 255, 0, 255})), 0);
    EXPECT_EQ(MaxDifference(Read(graphics->GetScreenTarget()), Solid(kScreenWidth, kScreenHeight, {0, 0, 255, 128})),
              0);

    // A texture that is not a render target leaves its index to the screen.
    Ref<ITexture> image = Ref<ITexture>::Adopt(graphics->CreateTexture(2, 2));
    ITexture* list[1] = {image.Get()};
    EXPECT_EQ(graphics->SetRenderTargets(list, 1), 0);
    EXPECT_EQ(graphics->GetRenderTarget(0), nullptr);
    // Nine entries are more than the call takes. It still answers 0, and the first entry is not
    // bound even though it is a good target.
    ITexture* many[9] = {a.Get()};
    EXPECT_EQ(graphics->SetRenderTargets(many, 9), 0);
    EXPECT_EQ(graphics->GetRenderTarget(0), nullptr);

    const float yellow[4] = {1, 1, 0, 1};
    // The target is cleared without being bound first, and its colour comes as four floats, where
    // Clear takes bytes.
    graphics->ClearRenderTarget(b.Get(), yellow);
    EXPECT_EQ(MaxDifference(Read(b.Get()), Solid(4, 4, {255, 255, 0, 255})), 0);
    Ref<ITexture> depth = Ref<ITexture>::Adopt(graphics->CreateDepthTexture(8, 4, 0));
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->GetType(), 2);
    // A colour target is turned down as a depth target with -2; the depth texture itself is
    // accepted on the next line.
    EXPECT_EQ(graphics->SetDepthStencilTarget(a.Get()), -2);
    EXPECT_EQ(graphics->SetDepthStencilTarget(depth.Get()), 0);
    EXPECT_EQ(graphics->ClearDepthStencil(depth.Get()), 0);
    // The buffer is filled beforehand so that the four zero bytes expected below must come from
    // GetName and not from the start of the test.
    char name[4] = {'x', 'x', 'x', 'x'};
    depth->GetName(name, 4);
    EXPECT_EQ(std::string(name, 4), std::string(4, '\0'));
    EXPECT_EQ(depth->Lock(6, 0), -1);

    EXPECT_EQ(graphics->EndScene(), 0);
    EXPECT_EQ(graphics->EndScene(), -1);
}

TEST_F(GraphicsPixelTest, NamedAndTemporaryTargetsShareOneCache)
{
    Ref<ITexture> t0 = Ref<ITexture>::Adopt(graphics->GetTemporaryRenderTarget(0, 16, 8, 2, -1, 0, 0));
    // The key is written out by hand to pin down its form: every argument of the request is in it,
    // so the same request finds the same target and another index, as for t1 below, makes a new
    // one.
    ASSERT_TRUE(t0);
    EXPECT_EQ(graphics->FindTexture("*Temp*:0_16_8_2_-1_0_0"), t0.Get());
    Ref<ITexture> t0again = Ref<ITexture>::Adopt(graphics->GetTemporaryRenderTarget(0, 16, 8, 2, -1, 0, 0));
    EXPECT_EQ(t0again.Get(), t0.Get());
    Ref<ITexture> t1 = Ref<ITexture>::Adopt(graphics->GetTemporaryRenderTarget(1, 16, 8, 2, -1, 0, 0));
    EXPECT_NE(t1.Get(), t0.Get());

    Ref<ITexture> named = Ref<ITexture>::Adopt(graphics->GetNamedRenderTarget("glow", 16, 8, 2, 0, 0, 0));
    ASSERT_TRUE(named);
    // A named target is looked up by its name alone. The caller who asked for 4 x 4 gets the 16 x
    // 8 one, and has to read its size instead of relying on the request.
    Ref<ITexture> other = Ref<ITexture>::Adopt(graphics->GetNamedRenderTarget("glow", 4, 4, 2, 0, 0, 0));
    EXPECT_EQ(other.Get(), named.Get()) << "cached whatever the size";
    // The name is in the cache, but there is no file behind it to load again, so the answer is the
    // same as for an unknown name.
    EXPECT_EQ(graphics->ReloadTexture("glow"), -2);
    char name[8];
    named->GetName(name, sizeof(name));
    EXPECT_STREQ(name, "glow");

    // Renaming to empty leaves the cache.
    static_cast<CRenderTargetTexture*>(named.Get())->SetName("");
    EXPECT_EQ(graphics->FindTexture("glow"), nullptr);
    // Releasing the last holder removes the key.
    t1.Reset();
    // The cache keeps no target alive: giving up the last reference ends the target and takes its
    // key along.
    EXPECT_EQ(graphics->FindTexture("*Temp*:1_16_8_2_-1_0_0"), nullptr);
}

// A render target that is not made says why on the standard error, however
// it was asked for (plain, named, temporary): a size past the side limit or
// of no pixels, or a surface the device cannot make. One that is made says
// nothing.
TEST_F(GraphicsPixelTest, ARenderTargetThatIsNotMadeSaysWhy)
{
    const std::string sides = "each side must be 1 to " + std::to_string(kMaxImageSide) + " pixels\n";
    struct Case {
        const char* name;
        // The request is wrapped in a function so that it runs inside the capture below and not
        // while the table is built.
        std::function<ITexture*()> make;
        std::string said;  // empty: made, nothing said
    };
    const Case cases[] = {
        {"65535 x 65535", [&] { return graphics->CreateRenderTarget(65535, 65535, 2, 0, 0, 0); },
         "Zelta: a render target of 65535x65535 pixels is not made: " + sides},
        {"one pixel past the limit, named",
         [&] { return graphics->GetNamedRenderTarget("huge", kMaxImageSide + 1, 4, 2, 0, 0, 0); },
         "Zelta: a render target of " + std::to_string(kMaxImageSide + 1) + "x4 pixels is not made: " + sides},
        {"no width", [&] { return graphics->CreateRenderTarget(0, 8, 2, 0, 0, 0); },
         "Zelta: a render target of 0x8 pixels is not made: " + sides},
        {"temporary, past the limit", [&] { return graphics->GetTemporaryRenderTarget(3, 70000, 4, 2, 0, 0, 0); },
         "Zelta: a render target of 70000x4 pixels is not made: " + sides},
        {"a format the device has none of", [&] { return graphics->CreateRenderTarget(8, 8, 99, 0, 0, 0); },
         "Zelta: a render target of 8x8 pixels is not made: the graphics device could not make its surface (no "
         "video memory for it, or no such format)\n"},
        {"at the limit's side", [&] { return graphics->CreateRenderTarget(kMaxImageSide, 1, 2, 0, 0, 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        Ref<ITexture> target = Ref<ITexture>::Adopt(c.make());
        const std::string said = testing::internal::GetCapturedStderr();
        // The two must agree in both directions: no target without a reason said, and no message
        // for a target that was made.
        EXPECT_EQ(target.Get() == nullptr, !c.said.empty());
        EXPECT_EQ(said, c.said);
    }
}

TEST_F(GraphicsPixelTest, LockSnapshotsAndReadCopy)
{
    const Pixels picture = Pattern(8, 4, 3);
    Ref<ITexture> target = TargetWith(picture, 8, 4);
    EXPECT_EQ(MaxDifference(Read(target.Get()), picture), 0);
    // The second lock is refused while the first is open; the pixels read next still belong to the
    // first.
    ASSERT_EQ(target->Lock(6, 0), 0);
    EXPECT_EQ(target->Lock(6, 0), -1);
    EXPECT_EQ(std::memcmp(target->GetPixels(), picture.data(), picture.size()), 0) << "lock reads the target back";
    target->Unlock();

    const unsigned char red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    // There is nothing to restore before a first save. The same answer comes back at the end, once
    // the snapshot has been released.
    EXPECT_EQ(target->RestoreSnapshot(0), -1);
    ASSERT_EQ(target->SaveSnapshot(0), 0);
    // The target is overwritten with a plain colour before each restore, so the picture can only
    // have come back from the snapshot.
    graphics->FillTexture(target.Get(), red);
    ASSERT_EQ(target->RestoreSnapshot(0), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), picture), 0);
    graphics->FillTexture(target.Get(), green);
    ASSERT_EQ(target->RestoreSnapshot(0), 0);
    EXPECT_EQ(MaxDifference(Read(target.Get()), picture), 0) << "a snapshot restores again";
    EXPECT_EQ(target->ReleaseSnapshot(), 0);
    EXPECT_EQ(target->RestoreSnapshot(0), -1);

    // The read copy keeps the picture of its update for sampling.
    Ref<ITexture> sink = Target(8, 4);
    const int rect[4] = {0, 0, 8, 4};
    const float whole[4] = {0, 0, 1, 1};
    // The order matters: the read copy takes the picture first and the target turns red
    // afterwards. Drawing from the target then shows which of the two is sampled.
    ASSERT_EQ(target->UpdateReadCopy(0), 0);
    graphics->FillTexture(target.Get(), red);
    graphics->SetRenderTarget(sink.Get());
    Post()->Begin(whole);
    ASSERT_EQ(Post()->Copy(rect, target.Get(), 0, 1.0f), 0);
    EXPECT_EQ(MaxDifference(Read(sink.Get()), picture), 0);
    // From here on sampling reads the target itself, so the same copy call now gives red.
    target->UseLiveView(0);
    Post()->Copy(rect, target.Get(), 0, 1.0f);
    EXPECT_EQ(MaxDifference(Read(sink.Get()), Solid(8, 4, {255, 0, 0, 255})), 0);
    graphics->SetRenderTarget(nullptr);

    Ref<ITexture> noCopy = Target(4, 4, 1);
    // The view's address is noted before the update. A target made without a read copy must refuse
    // the update and go on being sampled through the same view.
    const Ref<CGpuView>* before = noCopy->GetResourceView();
    EXPECT_EQ(noCopy->UpdateReadCopy(0), -1);
    EXPECT_EQ(noCopy->GetResourceView(), before);
}

TEST_F(GraphicsPixelTest, SavedImagesMatchTheRenderedPixels)
{
    const Pixels picture = Pattern(8, 4, 4);
    Ref<ITexture> target = TargetWith(picture, 8, 4);
    // Format 7 is none of the named ones, and its file is read back below as a PNG. The JPEG's
    // tolerance of 255 admits any pixel values, since it is lossy and the picture is noise: what
    // counts for it is that the file decodes at the right size.
    struct Case {
        int format;
        const char* file;
        int tolerance;
    } cases[] = {{kSavePng, "a.png", 0}, {kSaveBitmap, "a.bmp", 0}, {kSaveJpeg, "a.jpg", 255}, {7, "b.png", 0}};
    for (const auto& c : cases) {
        const std::string path = dir + "/" + c.file;
        // Image files go through the file manager: a disk name.
        ASSERT_EQ(graphics->SaveTexture(("file:///" + path).c_str(), target.Get(), c.format), 0) << c.file;
        std::ifstream in(path, std::ios::binary);
        Pixels bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << c.file;
        if (c.format == kSaveBitmap) {
            Pixels expected;
            // A bitmap is compared byte for byte with what the encoder makes of the same pixels,
            // with 32 bytes a row for 8 pixels.
            ASSERT_EQ(EncodeBmp(32, 8, 4, picture.data(), 0, expected), 0);
            EXPECT_EQ(bytes, expected);
            continue;
        }
        Pixels decoded(picture.size(), 0);
        if (c.format == kSaveJpeg) {
            CJpegLoader loader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
            ASSERT_EQ(loader.ReadHeader(), 0);
            loader.Clip() = {0, 0, 8, 4};
            ASSERT_EQ(loader.Decode(), 0);
            ASSERT_EQ(loader.CopyPixels(kImageLayoutRGBA8, 32, decoded.data()), 0);
            EXPECT_EQ(loader.GetWidth(), 8);
        } else {
            CPngLoader loader(std::make_unique<CMemoryImageReader>(bytes.data(), bytes.size()));
            // The result 1 is success for this loader, unlike the JPEG loader's 0 above.
            ASSERT_EQ(loader.ReadHeader(), 1);
            loader.Clip() = {0, 0, 8, 4};
            ASSERT_EQ(loader.Decode(), 0);
            ASSERT_EQ(loader.CopyPixels(kImageLayoutRGBA8, 32, decoded.data()), 0);
        }
        EXPECT_LE(MaxDifference(decoded, picture), c.tolerance) << c.file;
    }
    // A picture saved over another keeps the old one until the new one is
    // whole: a full disk leaves it as it was, and nothing beside it.
    const std::string png = ZeltaTest::ReadWholeFile(dir + "/a.png");
    {
        // The limit of 16 bytes is far below the size of the bitmap, so the write fails part way.
        // It is lifted at the end of the block, before the later saves need to write again.
        ZeltaTest::FileSizeLimit full(16);
        EXPECT_EQ(graphics->SaveTexture(("file:///" + dir + "/a.png").c_str(), target.Get(), kSaveBitmap), -1);
    }
    EXPECT_TRUE(ZeltaTest::ReadWholeFile(dir + "/a.png") == png);
    // The list has to match exactly, so a temporary file left behind by the failed save would be
    // found here.
    EXPECT_EQ(ZeltaTest::FolderEntries(dir), (std::vector<std::string>{"a.bmp", "a.jpg", "a.png", "b.png"}));
    const std::string nowhere = "file:///" + dir + "/no/such/folder/a.png";
    EXPECT_EQ(graphics->SaveTexture(nowhere.c_str(), target.Get(), kSavePng), -1);
    // A name without a disk marker is a package entry: never written.
    const std::string plain = dir + "/plain.png";
    EXPECT_EQ(graphics->SaveTexture(plain.c_str(), target.Get(), kSavePng), -1);
    EXPECT_FALSE(std::ifstream(plain).good());
    // "<TEMP>" names the temporary folder.
    const std::string name = "zelta-save-" + std::to_string(::getpid()) + ".bmp";
    ASSERT_EQ(graphics->SaveTexture(("<TEMP>/" + name).c_str(), target.Get(), kSaveBitmap), 0);
    // The expected place follows the same rule as the marker: TMPDIR if it is an absolute path,
    // otherwise /tmp.
    const char* tmp = std::getenv("TMPDIR");
    const std::string temp = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/" + name;
    std::ifstream saved(temp, std::ios::binary);
    Pixels bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    Pixels expected;
    ASSERT_EQ(EncodeBmp(32, 8, 4, picture.data(), 0, expected), 0);
    EXPECT_EQ(bytes, expected) << temp;
    std::remove(temp.c_str());
    // Several saves have failed by now. Had one of them left the target locked, this lock would be
    // refused.
    EXPECT_EQ(target->Lock(6, 0), 0) << "a failed save still unlocks";
    target->Unlock();
    Ref<ITexture> depth = Ref<ITexture>::Adopt(graphics->CreateDepthTexture(4, 4, 0));
    EXPECT_EQ(graphics->SaveTexture((dir + "/d.png").c_str(), depth.Get(), kSavePng), -1);
}

// On a real disk that fills: a full one keeps the old picture, with nothing
// beside it, and the save answers -1; one with a page left takes the new one.
TEST_F(GraphicsPixelTest, APictureOnAFullDiskFailsAndOnANearlyFullOneLands)
{
    Ref<ITexture> target = Target(8, 4);
    ASSERT_TRUE(target);
    // With nothing free the save must fail. With 4096 bytes free it must land: the bitmap of 8 x 4
    // pixels takes only 128 bytes of pixels and a short header.
    for (const auto& [free, result] : {std::pair<size_t, int>{0, -1}, {4096, 0}}) {
        SCOPED_TRACE(free);
        ZeltaTest::SmallFileSystem small(64 * 1024);
        ASSERT_FALSE(small.path().empty()) << small.error();
        const std::string path = small.path() + "/shot.bmp";
        // The stream is a temporary, so the file is closed and written out at the end of this
        // statement, before the disk is filled up.
        std::ofstream(path, std::ios::binary) << "old picture";
        ASSERT_TRUE(small.fillLeaving(free));
        EXPECT_EQ(graphics->SaveTexture(("file:///" + path).c_str(), target.Get(), kSaveBitmap), result);
        // The old text must still be there exactly when the save failed; on success it must be
        // gone.
        EXPECT_EQ(ZeltaTest::ReadWholeFile(path) == "old picture", result != 0);
        // The only files are the one that fills the disk and the picture, so the new content may
        // not be left under a temporary name in either case.
        EXPECT_EQ(ZeltaTest::FolderEntries(small.path()), (std::vector<std::string>{"filler", "shot.bmp"}));
    }
}

TEST_F(GraphicsPixelTest, SharedTexturesAndLetterboxedEndScene)
{
    Ref<ITexture> dither = Ref<ITexture>::Adopt(graphics->GetDitherTexture());
    Ref<ITexture> white = Ref<ITexture>::Adopt(graphics->GetWhiteTexture());
    ASSERT_TRUE(dither && white);
    Ref<ITexture> target = Target(4, 4);
    graphics->CopyTexture(dither.Get(), target.Get(), 0);
    const Pixels d = Read(target.Get());
    // The dither texture is grey with alpha equal to its colour, so all four channels are compared
    // with one value. The index is (row * 4 + column) * 4, and the three places read are (3, 0),
    // (0, 3) and (2, 2).
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(d[(0 * 4 + 3) * 4 + c], 165);
        EXPECT_EQ(d[(3 * 4 + 0) * 4 + c], 240);
        EXPECT_EQ(d[(2 * 4 + 2) * 4 + c], 30);
    }
    Ref<ITexture> line = Target(4, 1);
    graphics->CopyTexture(white.Get(), line.Get(), 0);
    EXPECT_EQ(MaxDifference(Read(line.Get()), Solid(4, 1, {255, 255, 255, 255})), 0);

    // The window is 64 x 48 and the screen 32 x 16: kept aspect puts the
    // picture in a 64 x 32 band with black above and below.
    device->Screen().keepAspect = 1;
    // The box is x, y, width, height in window pixels. The picture at twice its size is 32 rows
    // high, and (48 - 32) / 2 leaves 8 rows above and below.
    const int letterbox[4] = {0, 8, 64, 32};
    std::memcpy(device->Screen().letterbox, letterbox, sizeof(letterbox));
    graphics->BeginScene();
    const unsigned char colour[4] = {200, 100, 50, 255};
    graphics->Clear(1, colour);
    ASSERT_EQ(graphics->EndScene(), 0);
    Pixels window;
    ASSERT_EQ(device->ReadPixels(device->GetBackBuffer(), window), 0);
    ASSERT_EQ(window.size(), 64u * 48 * 4);
    auto at = [&](int x, int y) { return &window[(static_cast<size_t>(y) * 64 + x) * 4]; };
    // Rows 7 and 40 are the black rows next to the picture and 8 and 39 its first and last, so a
    // band that is off by a single row is noticed.
    for (int y : {0, 7, 40, 47}) EXPECT_EQ(at(10, y)[0], 0) << y;
    for (int y : {8, 20, 39}) {
        EXPECT_EQ(at(10, y)[0], 200) << y;
        EXPECT_EQ(at(63, y)[2], 50) << y;
    }
    int viewport[4];
    graphics->GetViewport(viewport);
    // After the scene the viewport covers the whole window and not just the band the picture was
    // put in.
    EXPECT_EQ(viewport[2], 64);
    EXPECT_EQ(viewport[3], 48);

    int calls = 0;
    // The callback is a plain function pointer, so the lambda cannot capture the counter and
    // reaches it through this static pointer instead.
    static int* counter;
    counter = &calls;
    graphics->SetPresentCallback([] { ++*counter; });
    graphics->PresentFrame();
    graphics->PresentFrame();
    // Null takes the callback away. The third frame is then presented without a call, which leaves
    // the count at 2.
    graphics->SetPresentCallback(nullptr);
    graphics->PresentFrame();
    EXPECT_EQ(calls, 2);
}

TEST_F(GraphicsPixelTest, TheEndOfTheSceneShowsTheScreenPixelForPixelAtItsSizeAndFilteredWhenScaled)
{
    const Pixels picture = Pattern(kScreenWidth, kScreenHeight, 11);
    Ref<ITexture> source = TargetWith(picture, kScreenWidth, kScreenHeight);
    ScreenMapping& screen = device->Screen();
    // The device is shared by the whole process, so the screen mapping is saved here and put back
    // at the end. Without that, later tests would start with this test's letterbox.
    const ScreenMapping saved = screen;
    screen.keepAspect = 1;
    // Each call shows the same picture in another box: set the box, draw the source to the screen
    // target, end the scene, and read the window back. The box must be in place before EndScene,
    // which is where the screen is put into the window.
    const auto show = [&](const int box[4]) {
        std::memcpy(screen.letterbox, box, sizeof(screen.letterbox));
        graphics->BeginScene();
        EXPECT_EQ(graphics->DrawTextureToTarget(source.Get(), graphics->GetScreenTarget(), 0), 0);
        EXPECT_EQ(graphics->EndScene(), 0);
        Pixels window;
        EXPECT_EQ(device->ReadPixels(device->GetBackBuffer(), window), 0);
        return window;
    };
    // The 64 x 48 window shows the 32 x 16 screen at its own size, away
    // from the corner: every pixel lands as drawn.
    const int own[4] = {16, 16, kScreenWidth, kScreenHeight};
    const Pixels window = show(own);
    ASSERT_EQ(window.size(), 64u * 48 * 4);
    EXPECT_EQ(MaxDifference(SubImage(window, 64, 16, 16, kScreenWidth, kScreenHeight), picture), 0);
    // Row 15 is the one just above the box, which begins at row 16.
    EXPECT_EQ(window[(15 * 64 + 16) * 4], 0) << "black above the picture";
    // At twice the size most window pixels fall between the picture's and
    // are blended from them.
    const int twice[4] = {0, 8, 2 * kScreenWidth, 2 * kScreenHeight};
    const Pixels scaled = show(twice);
    ASSERT_EQ(scaled.size(), 64u * 48 * 4);
    int between = 0;
    for (int y = 0; y < 2 * kScreenHeight; ++y)
        for (int x = 0; x < 2 * kScreenWidth; ++x) {
            const uint8_t* shown = &scaled[((static_cast<size_t>(y) + 8) * 64 + x) * 4];
            // Halving the window position gives the picture pixel that would show there without
            // filtering. A window pixel that differs from it has been blended.
            const uint8_t* nearest = &picture[(static_cast<size_t>(y / 2) * kScreenWidth + x / 2) * 4];
            between += std::memcmp(shown, nearest, 3) != 0 ? 1 : 0;
        }
    // The scaled picture covers 64 x 32 = 2048 window pixels and the bound is 1024, so more than
    // half have to be blended. Plain pixel doubling would count 0.
    EXPECT_GT(between, kScreenWidth * kScreenHeight * 2);
    screen = saved;
}

TEST_F(GraphicsPixelTest, CopiesAndDownSamplesMatchCpuReferences)
{
    const Pixels picture = Pattern(16, 8, 5);
    Ref<ITexture> source = TargetWith(picture, 16, 8);
    const float whole[4] = {0, 0, 1, 1};

    // A copy into part of a larger target.
    Ref<ITexture> big = Target(32, 16);
    graphics->SetRenderTarget(big.Get());
    // Begin is called once with the whole source as its rectangle; the copies after it use that
    // setting, also when another target is bound.
    Post()->Begin(whole);
    const int part[4] = {8, 4, 16, 8};
    ASSERT_EQ(Post()->Copy(part, source.Get(), 0, 1.0f), 0);
    const Pixels got = Read(big.Get());
    EXPECT_EQ(MaxDifference(SubImage(got, 32, 8, 4, 16, 8), picture), 0);
    // The first pixel lies outside the part at (8, 4), so it must keep the opaque black of a new
    // target.
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[3], 255);

    // The value of an alpha-blended copy scales alpha.
    Ref<ITexture> faded = Target(16, 8);
    graphics->SetRenderTarget(faded.Get());
    const int rect16[4] = {0, 0, 16, 8};
    ASSERT_EQ(Post()->Copy(rect16, source.Get(), 1, 0.5f), 0);
    // The source is opaque, so half of 255 is 127.5, which may be stored as either neighbour.
    // Hence the tolerance of 1.
    EXPECT_NEAR(Read(faded.Get())[3], 128, 1);
    const auto* vertex = static_cast<CPostEffect*>(Post())->GetBlock(kBlockVertex);
    float value;
    std::memcpy(&value, vertex->data(), 4);
    EXPECT_EQ(value, 0.5f);
    // Without alpha blending the value passed in is not used: the block holds 1 although the call
    // said 0.5. A leftover 0.5 from the copy before would fade this one.
    Post()->Copy(rect16, source.Get(), 0, 0.5f);
    std::memcpy(&value, vertex->data(), 4);
    EXPECT_EQ(value, 1.0f);
    // The whole-target quad: corners at clip (-1, 1) and (1, -1), the matrix
    // stored transposed, then the source rectangle.
    float block[24];
    // The first 24 floats of the block are the value with three others behind it, the 16 of the
    // matrix from index 4, and the source rectangle from index 20.
    std::memcpy(block, vertex->data(), sizeof(block));
    EXPECT_FLOAT_EQ(block[4 + 0], 2.0f);    // column 0: (16 * 2/16, 0, 0, -1)
    EXPECT_FLOAT_EQ(block[4 + 3], -1.0f);
    EXPECT_FLOAT_EQ(block[4 + 5], -2.0f);   // column 1: (0, -(8 * 2/8), 0, 1)
    EXPECT_FLOAT_EQ(block[4 + 7], 1.0f);
    EXPECT_FLOAT_EQ(block[4 + 15], 1.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(block[20 + i], whole[i]);

    struct Case {
        // The mode is the number of samples and the factor the side of their square: 16 samples
        // make 4 x 2 pixels out of 16 x 8, and 4 samples make 8 x 4.
        int mode, factor;
    } cases[] = {{16, 4}, {4, 2}};
    for (const auto& c : cases) {
        const int w = 16 / c.factor, h = 8 / c.factor;
        Ref<ITexture> small = Target(w, h);
        graphics->SetRenderTarget(small.Get());
        const int rect[4] = {0, 0, w, h};
        ASSERT_EQ(Post()->DownSample(rect, source.Get(), c.mode), 0);
        Pixels expected(static_cast<size_t>(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    int sum = 0;
                    // The reference is the plain mean of the square of source pixels under each
                    // target pixel, for every channel including alpha. For mode 16 target pixel
                    // (1, 0) averages columns 4 to 7 of rows 0 to 3.
                    for (int j = 0; j < c.factor; ++j)
                        for (int i = 0; i < c.factor; ++i)
                            sum += picture[((y * c.factor + j) * 16 + x * c.factor + i) * 4 + ch];
                    expected[(y * w + x) * 4 + ch] = static_cast<uint8_t>(
                        std::lround(static_cast<double>(sum) / (c.factor * c.factor)));
                }
        EXPECT_LE(MaxDifference(Read(small.Get()), expected), 1) << c.mode;
    }
    graphics->SetRenderTarget(nullptr);
}

// Clamped read of a picture.
int At(const Pixels& p, int width, int height, int x, int y, int ch)
{
    // A position outside is moved to the nearest edge pixel, so the references repeat the border
    // as the shaders are expected to do. The blurs rely on it, as they reach up to seven pixels
    // past each side.
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    return p[(static_cast<size_t>(y) * width + x) * 4 + ch];
}

// The 15-tap Gaussian blur: direction 0 across, 1 down, 2 both at once (the
// product of the two kernels), with clamped edges.
Pixels BlurReference(const Pixels& picture, int w, int h, const float weights[8], int direction)
{
    Pixels expected(picture.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double sum = 0;
                for (int j = -7; j <= 7; ++j)
                    for (int i = -7; i <= 7; ++i) {
                        // A blur in one direction uses only the middle row or column of the
                        // square; the other taps are left out and not weighted with 0. With
                        // direction 2 all 225 taps count.
                        if ((direction == 0 && j) || (direction == 1 && i)) continue;
                        // The weights are stored for one side only and are read by distance, so
                        // steps of -3 and 3 share weights[3].
                        const double k = (direction == 2 ? weights[std::abs(i)] * weights[std::abs(j)]
                                                         : weights[std::abs(direction == 0 ? i : j)]);
                        sum += k * At(picture, w, h, x + i, y + j, ch);
                    }
                expected[(y * w + x) * 4 + ch] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
    return expected;
}

// Normalised weights of a Gaussian of deviation 2 over the centre and seven
// steps to each side.
void BlurWeights(float weights[8])
{
    float total = 0;
    // The centre is counted once and every other weight twice, because it is used on both sides.
    // Dividing by this total makes the 15 taps add up to 1, so a plain area keeps its brightness.
    for (int i = 0; i < 8; ++i) total += (i ? 2.0f : 1.0f) * (weights[i] = Gaussian(static_cast<float>(i), 0, 2.0f));
    for (int i = 0; i < 8; ++i) weights[i] /= total;
}

// A mask whose alpha climbs across the picture, from none to all, with a
// different amount in every column.
Pixels RampMask(int w, int h)
{
    Pixels mask(static_cast<size_t>(w) * h * 4, 0);
    // With 16 columns the step is 255 / 15 = 17, so alpha runs 0, 17, 34 up to 255. The width has
    // to be at least 2, or the divisor would be 0.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) mask[(static_cast<size_t>(y) * w + x) * 4 + 3] = static_cast<uint8_t>(x * 255 / (w - 1));
    return mask;
}

TEST_F(GraphicsPixelTest, BlursMatchCpuReferences)
{
    const int w = 16, h = 8;
    const Pixels picture = Pattern(w, h, 6);
    const Pixels ramp = RampMask(w, h);
    Ref<ITexture> source = TargetWith(picture, w, h);
    Ref<ITexture> partialMask = TargetWith(ramp, w, h);
    Ref<ITexture> out = Target(w, h);
    const float whole[4] = {0, 0, 1, 1};
    const int rect[4] = {0, 0, w, h};
    graphics->SetRenderTarget(out.Get());
    Post()->Begin(whole);

    float weights[8];
    BlurWeights(weights);

    for (int direction : {0, 1, 2}) {
        // One blurred picture serves twice in each round: as the result of the plain blur and as
        // the far end of the masked mix.
        const Pixels blurred = BlurReference(picture, w, h, weights, direction);
        ASSERT_EQ(Post()->GaussianBlur(rect, source.Get(), weights, direction, 1.0f), 0);
        EXPECT_LE(MaxDifference(Read(out.Get()), blurred), 2) << "direction " << direction;

        // A partial mask mixes the source and the blur by its alpha, pixel
        // by pixel (the masked passes lay their offsets out differently).
        ASSERT_EQ(Post()->GaussianBlurWithMask(rect, source.Get(), partialMask.Get(), weights, direction, 1.0f), 0);
        Pixels mixed(picture.size());
        for (size_t i = 0; i < mixed.size(); ++i) {
            // The mask's alpha belongs to the pixel, so i is brought down to the pixel's first
            // byte before 3 is added. All four channels are mixed by the same amount, alpha too.
            const double amount = ramp[(i / 4) * 4 + 3] / 255.0;
            mixed[i] = static_cast<uint8_t>(std::lround(picture[i] + (blurred[i] - picture[i]) * amount));
        }
        EXPECT_LE(MaxDifference(Read(out.Get()), mixed), 2) << "partial mask, direction " << direction;
    }
    // A direction without a shader, above or below the known ones, is not reported as an error:
    // the call answers 0. A caller cannot tell from the result whether anything was drawn.
    EXPECT_EQ(Post()->GaussianBlur(rect, source.Get(), weights, 6, 1.0f), 0) << "no shader: nothing drawn";
    EXPECT_EQ(Post()->GaussianBlur(rect, source.Get(), weights, -1, 1.0f), 0);

    // The 13-tap filter at scale 1 samples whole texels.
    ASSERT_EQ(Post()->GaussianFilter(rect, source.Get(), 1.0f), 0);
    Float2 offsets[13];
    Float4 taps[13];
    // The same table function that has its own test supplies the taps here, so what this part
    // checks is how the shader uses them.
    MakeGaussian13(w, h, offsets, taps, 1.0f);
    Pixels expected(picture.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int ch = 0; ch < 4; ++ch) {
                double sum = 0;
                // The offsets are fractions of the picture. Multiplied by its size and rounded
                // they become whole steps: at scale 1 an offset of -2/16 is -2 pixels across.
                for (int t = 0; t < 13; ++t)
                    sum += taps[t].x * At(picture, w, h, x + static_cast<int>(std::lround(offsets[t].x * w)),
                                          y + static_cast<int>(std::lround(offsets[t].y * h)), ch);
                expected[(y * w + x) * 4 + ch] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
            }
    EXPECT_LE(MaxDifference(Read(out.Get()), expected), 2);

    // A full mask blurs everywhere; an empty one leaves the source.
    Ref<ITexture> fullMask = TargetWith(Solid(w, h, {0, 0, 0, 255}), w, h);
    Ref<ITexture> emptyMask = TargetWith(Solid(w, h, {0, 0, 0, 0}), w, h);
    graphics->SetRenderTarget(out.Get());
    ASSERT_EQ(Post()->GaussianBlur(rect, source.Get(), weights, 0, 1.0f), 0);
    // The unmasked result is kept as the yardstick for the full mask, whose alpha of 255 has to
    // give the same picture.
    const Pixels plain = Read(out.Get());
    ASSERT_EQ(Post()->GaussianBlurWithMask(rect, source.Get(), fullMask.Get(), weights, 0, 1.0f), 0);
    EXPECT_LE(MaxDifference(Read(out.Get()), plain), 1);
    // With a mask of alpha 0 the blur has no part in the result. The target held a blurred picture
    // from the call before, so the source must really have been drawn over it.
    ASSERT_EQ(Post()->GaussianBlurWithMask(rect, source.Get(), emptyMask.Get(), weights, 1, 1.0f), 0);
    EXPECT_LE(MaxDifference(Read(out.Get()), picture), 1);
    graphics->SetRenderTarget(nullptr);
}

// Levels that differ from pixel to pixel are added where they lie, each by
// its weight (and, with a mask, by the mask's alpha), onto a base that is
// not uniform either; alpha stays the base's.
TEST_F(GraphicsPixelTest, MultipleGaussianCommitAddsNonUniformLevelsPixelByPixel)
{
    const int w = 16, h = 8;
    const Pixels basePicture = Pattern(w, h, 11);
    Pixels levelPictures[4];
    Ref<ITexture> levelTextures[4];
    for (int l = 0; l < 4; ++l) {
        // Dim levels, so the sums stay mostly below saturation.
        levelPictures[l] = Pattern(w, h, 20 + l);
        // A quarter of a byte is at most 63, and the four weights add up to 1.875, so the levels
        // bring at most about 118. Brighter levels would saturate most sums and hide a wrong
        // weight.
        for (auto& byte : levelPictures[l]) byte = static_cast<uint8_t>(byte / 4);
        levelTextures[l] = TargetWith(levelPictures[l], w, h);
    }
    Pixels basePictureHalfAlpha = basePicture;
    // An alpha of 128 is different from the levels' own, so alpha taken from a level or added up
    // would show.
    for (size_t i = 3; i < basePictureHalfAlpha.size(); i += 4) basePictureHalfAlpha[i] = 128;
    Ref<ITexture> base = TargetWith(basePictureHalfAlpha, w, h);
    const Pixels ramp = RampMask(w, h);
    Ref<ITexture> mask = TargetWith(ramp, w, h);
    Ref<ITexture> out = Target(w, h);
    const float whole[4] = {0, 0, 1, 1};
    const int rect[4] = {0, 0, w, h};
    graphics->SetRenderTarget(out.Get());
    Post()->Begin(whole);
    ITexture* levels[4] = {levelTextures[0].Get(), levelTextures[1].Get(), levelTextures[2].Get(),
                           levelTextures[3].Get()};
    // Four different weights, so that exchanged levels or weights would change the sums.
    const float weights[4] = {0.5f, 0.25f, 1.0f, 0.125f};

    for (bool masked : {false, true}) {
        if (masked) {
            ASSERT_EQ(Post()->MultipleGaussianBlurCommitWithMask(rect, base.Get(), levels, weights, 4, mask.Get()), 0);
        } else {
            ASSERT_EQ(Post()->MultipleGaussianBlurCommit(rect, base.Get(), levels, weights, 4), 0);
        }
        Pixels expected(basePictureHalfAlpha.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // Alpha is left out of the adding and taken from the base as it is, with the mask as
            // well as without it.
            if (i % 4 == 3) {
                expected[i] = basePictureHalfAlpha[i];
                continue;
            }
            double glow = 0;
            for (int l = 0; l < 4; ++l) glow += levelPictures[l][i] * weights[l];
            // The mask scales what is added and not the base. Where its alpha is 0 the base comes
            // through unchanged.
            if (masked) glow *= ramp[(i / 4) * 4 + 3] / 255.0;
            expected[i] = static_cast<uint8_t>(std::clamp(std::lround(basePictureHalfAlpha[i] + glow), 0L, 255L));
        }
        EXPECT_LE(MaxDifference(Read(out.Get()), expected), 2) << (masked ? "with the mask" : "without a mask");
    }
    graphics->SetRenderTarget(nullptr);
}

TEST_F(GraphicsPixelTest, MultipleGaussianCommitAddsWeightedLevels)
{
    const int w = 8, h = 4;
    Ref<ITexture> base = TargetWith(Solid(w, h, {10, 20, 30, 200}), w, h);
    Ref<ITexture> l0 = TargetWith(Solid(w, h, {100, 0, 0, 255}), w, h);
    Ref<ITexture> l1 = TargetWith(Solid(w, h, {0, 100, 0, 255}), w, h);
    Ref<ITexture> out = Target(w, h);
    const float whole[4] = {0, 0, 1, 1};
    const int rect[4] = {0, 0, w, h};
    graphics->SetRenderTarget(out.Get());
    Post()->Begin(whole);
    // The lists hold six entries although the first call asks for two. Entries past the count
    // given must not be read into the sum.
    ITexture* levels[6] = {l0.Get(), l1.Get(), l0.Get(), l1.Get(), l0.Get(), l1.Get()};
    const float weights[6] = {0.5f, 0.25f, 0.0f, 0.0f, 9.0f, 9.0f};
    ASSERT_EQ(Post()->MultipleGaussianBlurCommit(rect, base.Get(), levels, weights, 2), 0);
    // Red is 10 + 100 * 0.5 = 60 and green 20 + 100 * 0.25 = 45. Blue has no level and stays at
    // 30, and alpha stays at the base's 200.
    EXPECT_LE(MaxDifference(Read(out.Get()), Solid(w, h, {60, 45, 30, 200})), 1);
    // More levels than the shader has are cut to four.
    ASSERT_EQ(Post()->MultipleGaussianBlurCommit(rect, base.Get(), levels, weights, 6), 0);
    // The result is the same as with two levels, because the third and fourth weigh 0. Had the
    // fifth or sixth been used, their weight of 9 would have saturated red or green.
    EXPECT_LE(MaxDifference(Read(out.Get()), Solid(w, h, {60, 45, 30, 200})), 1);
    Ref<ITexture> noMask = TargetWith(Solid(w, h, {0, 0, 0, 0}), w, h);
    ASSERT_EQ(Post()->MultipleGaussianBlurCommitWithMask(rect, base.Get(), levels, weights, 2, noMask.Get()), 0);
    EXPECT_LE(MaxDifference(Read(out.Get()), Solid(w, h, {10, 20, 30, 200})), 1);
    graphics->SetRenderTarget(nullptr);
}

TEST_F(GraphicsPixelTest, DrawTextureToTargetAndScreenCopies)
{
    const Pixels picture = Pattern(kScreenWidth, kScreenHeight, 7);
    Ref<ITexture> source = TargetWith(picture, kScreenWidth, kScreenHeight);
    graphics->BeginScene();
    ASSERT_EQ(graphics->DrawTextureToTarget(source.Get(), graphics->GetScreenTarget(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(graphics->GetScreenTarget()), picture), 0);
    Ref<ITexture> other = Target(kScreenWidth, kScreenHeight);
    // The last argument selects the effect, and one that is not known is refused. The target is
    // read next to show that a refused draw leaves it at its first black.
    EXPECT_EQ(graphics->DrawTextureToTarget(source.Get(), other.Get(), 1), -2);
    EXPECT_EQ(MaxDifference(Read(other.Get()), Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255})), 0);
    // A null source stands for the screen target, which has held the picture since the first draw,
    // so the picture arrives in the other target by way of the screen.
    ASSERT_EQ(graphics->DrawTextureToTarget(nullptr, other.Get(), 0), 0);
    EXPECT_EQ(MaxDifference(Read(other.Get()), picture), 0);
    EXPECT_EQ(graphics->GetRenderTarget(0), nullptr) << "the screen target is bound again";

    // Sides of -1 ask for a copy in the size of the screen. The comparison would give 256 for any
    // other size.
    Ref<ITexture> copy = Ref<ITexture>::Adopt(graphics->CreateScreenCopy(-1, -1));
    ASSERT_TRUE(copy);
    EXPECT_EQ(MaxDifference(Read(copy.Get()), picture), 0);
    graphics->EndScene();
    EXPECT_EQ(graphics->CopyTexture(source.Get(), other.Get(), 7), -2);
    EXPECT_EQ(graphics->CopyTextureRect(nullptr, nullptr, other.Get(), nullptr), -1);
}

// Many rectangles of one source copied in one call land as the same
// rectangles copied one by one do, pixel for pixel, in a draw per batch of
// them rather than a draw each. Sizes as a text's atlas has them: a source
// as wide as a glyph row, a target of 1,536 pixels.
TEST_F(GraphicsPixelTest, RectanglesOfOneSourceCopyInOneDrawAsSingleCopiesDo)
{
    constexpr int kSourceWidth = 1024, kSourceHeight = 48, kCount = 150;
    Pixels picture = Pattern(kSourceWidth, kSourceHeight, 11);
    // The alpha is made from the blue byte, so it differs from pixel to pixel as well. A copy that
    // blended or dropped alpha could not match the source.
    for (size_t i = 3; i < picture.size(); i += 4) picture[i] = static_cast<uint8_t>(picture[i - 1] ^ 0x5A);
    Ref<ITexture> source = Ref<ITexture>::Adopt(graphics->CreateTexture(kSourceWidth, kSourceHeight));
    ASSERT_EQ(source->Lock(6, 0), 0);
    // The rows are copied one at a time with the texture's own pitch, which need not be the width
    // times four.
    for (int y = 0; y < kSourceHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(source->GetPixels()) + y * source->GetPitch(),
                    picture.data() + static_cast<size_t>(y) * kSourceWidth * 4, size_t{kSourceWidth} * 4);
    ASSERT_EQ(source->Unlock(), 0);
    std::vector<int> from, to;
    for (int i = 0; i < kCount; ++i) {
        // Since 37 and 41 have no common factor, width and height run through different pairs, and
        // no two of the 150 rectangles have the same size.
        const int w = 1 + i % 37, h = 1 + i % 41;
        // The remainders keep every rectangle inside the source. A width of 37 starts at 986 at
        // most, and a height of 41 at 7 at most, which ends exactly on the last row.
        from.insert(from.end(), {(i * 97) % (kSourceWidth - w), (i * 13) % (kSourceHeight - h + 1), w, h});
        // The targets lie on a grid of 36 cells a row, 42 x 46 pixels each. The largest rectangle
        // is 37 x 41, so none overlap, and the last cell of a row ends at 35 * 42 + 2 + 37 = 1509
        // of the 1536 pixels.
        to.insert(to.end(), {(i % 36) * 42 + 2, (i / 36) * 46 + 2, w, h});
    }
    const unsigned char clear[4] = {0xFF, 0xFF, 0xFF, 0x00};
    Ref<ITexture> one = Target(1536, 512), all = Target(1536, 512);
    // Both targets start with the same colour, so the gaps between the rectangles are compared as
    // well and a stray pixel drawn there is found.
    graphics->FillTexture(one.Get(), clear);
    graphics->FillTexture(all.Get(), clear);

    // The counter runs on for the life of the device, so only differences between readings mean
    // anything. It is read before the single copies, between the two ways and after the batch.
    const unsigned long long before = device->GetBufferTraffic().draws;
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(graphics->CopyTextureRect(source.Get(), &from[4 * i], one.Get(), &to[4 * i]), 0);
    const unsigned long long single = device->GetBufferTraffic().draws;
    ASSERT_EQ(graphics->CopyTextureRects(source.Get(), from.data(), all.Get(), to.data(), kCount), 0);
    const unsigned long long batched = device->GetBufferTraffic().draws;
    EXPECT_EQ(single - before, unsigned{kCount});
    // The count divided by the batch size and rounded up: a last batch that is only partly full
    // still needs a draw of its own.
    EXPECT_EQ(batched - single, (kCount + CGraphicsDevice::kCopyBatch - 1) / CGraphicsDevice::kCopyBatch);

    const Pixels expected = Read(one.Get());
    EXPECT_EQ(MaxDifference(Read(all.Get()), expected), 0);
    // Equality of the two ways would not notice both being wrong, so one rectangle is also held
    // against the source itself. Number 40 is 4 x 41 pixels, taken from (820, 0) and placed at
    // (170, 48).
    EXPECT_EQ(MaxDifference(SubImage(expected, 1536, to[4 * 40], to[4 * 40 + 1], to[4 * 40 + 2], to[4 * 40 + 3]),
                            SubImage(picture, kSourceWidth, from[4 * 40], from[4 * 40 + 1], from[4 * 40 + 2],
                                     from[4 * 40 + 3])),
              0)
        << "a rectangle copied as it is";

    EXPECT_EQ(graphics->CopyTextureRects(source.Get(), nullptr, all.Get(), to.data(), 1), -1);
    EXPECT_EQ(graphics->CopyTextureRects(nullptr, from.data(), all.Get(), to.data(), 1), -1);
    // An empty list is a success with nothing to do, unlike the null list and the null source
    // above, which are refused.
    EXPECT_EQ(graphics->CopyTextureRects(source.Get(), from.data(), all.Get(), to.data(), 0), 0);
    EXPECT_EQ(device->GetBufferTraffic().draws, batched) << "refused and empty lists draw nothing";
}

// A blank texture is white and handed to the driver as it is made; a clear
// one is transparent black and handed over first by its unlock, whole: a
// maker that fills it at once (a glyph row) sends it once. Each is what
// its unlock sent.
TEST_F(GraphicsPixelTest, ABlankTextureIsSentAsItIsMadeAClearOneByItsFirstUnlock)
{
    constexpr int kW = 64, kH = 8;
    constexpr unsigned long long kBytes = 4ull * kW * kH;
    // The two makers differ only in the function called, the byte every channel starts with and
    // the number of uploads at creation, so one loop can check both.
    const struct {
        const char* name;
        ITexture* (IGraphics::*make)(int, int);
        uint8_t start;
        unsigned long long sentAtCreation;
    } makers[] = {{"blank", &IGraphics::CreateTexture, 0xFF, 1}, {"clear", &IGraphics::CreateClearTexture, 0, 0}};
    for (const auto& maker : makers) {
        SCOPED_TRACE(maker.name);
        const CGraphicsDevice::BufferTraffic before = device->GetBufferTraffic();
        Ref<ITexture> texture = Ref<ITexture>::Adopt((graphics.Get()->*maker.make)(kW, kH));
        ASSERT_TRUE(texture);
        const CGraphicsDevice::BufferTraffic made = device->GetBufferTraffic();
        EXPECT_EQ(made.textureUpdates - before.textureUpdates, maker.sentAtCreation);
        // The upload count also serves as a factor: one upload is 64 * 8 * 4 = 2048 bytes, and
        // none is 0.
        EXPECT_EQ(made.bytesWritten - before.bytesWritten, maker.sentAtCreation * kBytes);

        ASSERT_EQ(texture->Lock(6, 0), 0);
        auto* pixels = static_cast<uint8_t*>(texture->GetPixels());
        ASSERT_NE(pixels, nullptr);
        Pixels expected = Solid(kW, kH, {maker.start, maker.start, maker.start, maker.start});
        EXPECT_EQ(MaxDifference(Pixels(pixels, pixels + kBytes), expected), 0) << "what it starts as";
        const uint8_t red[4] = {255, 0, 0, 255};
        // The pixel at column 5 of row 3 is written to the locked memory and to the expectation
        // alike. It stands away from the corner so that a wrong pitch would misplace it.
        std::memcpy(pixels + 4 * (3 * kW + 5), red, 4);
        std::memcpy(expected.data() + 4 * (3 * kW + 5), red, 4);
        ASSERT_EQ(texture->Unlock(), 0);
        const CGraphicsDevice::BufferTraffic sent = device->GetBufferTraffic();
        EXPECT_EQ(sent.textureUpdates - made.textureUpdates, 1u);
        // Although a single pixel was changed, the unlock sends the whole texture. For the clear
        // one this is what makes its other pixels defined on the GPU at all.
        EXPECT_EQ(sent.bytesWritten - made.bytesWritten, kBytes);
        EXPECT_EQ(MaxDifference(Read(texture.Get()), expected), 0);
    }
}

TEST_F(GraphicsPixelTest, SeveralTargetsAtOnceAndBackBufferReset)
{
    Ref<ITexture> a = Target(8, 4);
    Ref<ITexture> b = Target(4, 2);
    // The two targets differ in size on purpose, so that the viewport shows below which of them it
    // was taken from.
    ITexture* both[2] = {a.Get(), b.Get()};
    ASSERT_EQ(graphics->SetRenderTargets(both, 2), 0);
    EXPECT_EQ(graphics->GetRenderTarget(0), a.Get());
    EXPECT_EQ(graphics->GetRenderTarget(1), b.Get());
    EXPECT_EQ(graphics->GetRenderTarget(99), nullptr);
    int viewport[4];
    graphics->GetViewport(viewport);
    EXPECT_EQ(viewport[2], 4) << "the viewport follows the last entry";
    const unsigned char grey[4] = {90, 90, 90, 255};
    graphics->Clear(1, grey);
    // The viewport is only 4 x 2 by now, yet the larger target must be grey all over: a clear
    // covers each bound target whole and is not cut to the viewport.
    EXPECT_EQ(MaxDifference(Read(a.Get()), Solid(8, 4, {90, 90, 90, 255})), 0);
    EXPECT_EQ(MaxDifference(Read(b.Get()), Solid(4, 2, {90, 90, 90, 255})), 0);
    graphics->PresentFrame();
    EXPECT_EQ(graphics->GetRenderTarget(1), nullptr) << "a presented frame starts on the screen target";

    ASSERT_EQ(graphics->ResetBackBuffer(), 0);
    // The renewed screen target starts as transparent black, whereas a render target made by the
    // caller starts opaque.
    EXPECT_EQ(MaxDifference(Read(graphics->GetScreenTarget()), Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 0})), 0);
    Ref<ITexture> dither = Ref<ITexture>::Adopt(graphics->GetDitherTexture());
    ASSERT_EQ(dither->Lock(6, 0), 0);
    // The shared dither texture must have kept its content through the reset. The first pixel of
    // row 3 is read through the pitch and has the same 240 as in the test of the shared textures.
    EXPECT_EQ(static_cast<uint8_t*>(dither->GetPixels())[3 * dither->GetPitch()], 240);
    dither->Unlock();
}

TEST_F(GraphicsPixelTest, ALoadReplacedWhileDecodingKeepsTheNewPicture)
{
    const Pixels first = Pattern(4, 4, 9), second = Pattern(4, 4, 10);
    Pixels a, b;
    ASSERT_EQ(EncodePng(16, 4, 4, first.data(), 0, a), 0);
    ASSERT_EQ(EncodePng(16, 4, 4, second.data(), 0, b), 0);
    MountPackage({{"a.png", a, false}, {"b.png", b, false}});
    Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->GetTexture("a.png", 1, nullptr));
    ASSERT_TRUE(texture);
    // A second load before the frame: the first decode must not land.
    ASSERT_EQ(static_cast<CTexture*>(texture.Get())->LoadFile("b.png", 1, nullptr), 0);
    // The second load takes the texture out of the cache under the old name at once, not only when
    // its picture arrives.
    EXPECT_EQ(graphics->FindTexture("a.png"), nullptr) << "the texture moved to its new key";
    EXPECT_EQ(graphics->FindTexture("b.png"), texture.Get());
    graphics->BeginScene();
    graphics->EndScene();
    ASSERT_EQ(texture->Lock(6, 0), 0);
    // Two decodes were started for one texture, and they may finish in either order. Only the
    // picture asked for last may be found here.
    EXPECT_EQ(std::memcmp(texture->GetPixels(), second.data(), second.size()), 0);
    texture->Unlock();
}

// A stand-in generator: a gradient, and the last request it saw.
NoiseRequest g_lastNoise;
int FakeNoise(const NoiseRequest& request, std::vector<uint8_t>& gray)
{
    // The request is kept so that a test can see what the name was parsed into, and also whether
    // the generator was run at all.
    g_lastNoise = request;
    gray.resize(static_cast<size_t>(request.width) * request.height);
    // The values climb by 10 from pixel to pixel and start again after passing 255. For the 4 x 2
    // pictures used below they are 0 to 70.
    for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>(i * 10);
    return 0;
}

// A procedural picture whose work is past the bound is refused before any
// is done, said once with its name; one within it, whatever octave count
// its name asks for, is made.
TEST_F(GraphicsPixelTest, ANoisePictureOfTooMuchWorkIsRefusedAndSaid)
{
    const NoiseGenerator real = SetNoiseGenerator(FakeNoise);
    // The record is global and may still hold another test's request. Emptied first, a width of 0
    // afterwards proves that the generator was not called.
    g_lastNoise = NoiseRequest{};
    // 4096 * 4096 pixels are 2^24, times 64 octaves 2^30, and four times that for a seamless
    // picture gives 2^32 samples. The limit is 2^28, the pixels of a picture of 16384 x 16384.
    const char* const heavy = "snoise://4096/4096/64/64/64/0.5/1";
    testing::internal::CaptureStderr();
    Ref<ITexture> refused = Ref<ITexture>::Adopt(graphics->GetTexture(heavy, 0, nullptr));
    Ref<ITexture> again = Ref<ITexture>::Adopt(graphics->GetTexture(heavy, 0, nullptr));
    const std::string said = testing::internal::GetCapturedStderr();
    // The real generator is put back before any check that could leave the test, as it is global
    // and later tests would otherwise get the gradient.
    SetNoiseGenerator(real);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(again);
    EXPECT_EQ(g_lastNoise.width, 0u) << "the generator was run";
    EXPECT_EQ(said, std::string("Zelta: the picture \"") + heavy +
                        "\" is not made: its 4096x4096 pixels of 64 octaves, four times for a seamless picture, take "
                        "4294967296 noise samples, past the limit of 268435456 (as many as the largest picture has "
                        "pixels)\n")
        << "said once";
    // The largest 32-bit octave count would be far over the limit if it were multiplied out, even
    // for 8 x 8 pixels. The picture is made all the same, so the work has to be reckoned with
    // fewer octaves than the name asks for.
    Ref<ITexture> endless =
        Ref<ITexture>::Adopt(graphics->GetTexture("snoise://8/8/1/1/4294967295/0.5/1", 0, nullptr));
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->GetTextureSize()[0], 8);
}

TEST_F(GraphicsPixelTest, ProceduralTexturesAreMadeForEveryRequest)
{
    {
        // The engine's own generator is installed from the start.
        Ref<ITexture> noise = Ref<ITexture>::Adopt(graphics->GetTexture("noise://64/64/16/16/1/0.5", 0, nullptr));
        ASSERT_TRUE(noise);
        EXPECT_EQ(noise->GetTextureSize()[0], 64);
        Ref<ITexture> copy = Target(64, 64);
        graphics->CopyTexture(noise.Get(), copy.Get(), 0);
        NoiseRequest request;
        ASSERT_EQ(ParseNoiseName("noise://64/64/16/16/1/0.5", request), 1);
        std::vector<uint8_t> gray;
        // The generator is called directly with the request parsed from the same name. Its grey
        // values must come back in red, green and blue, with full alpha.
        ASSERT_EQ(GeneratePerlinNoise(request, gray), 0);
        const Pixels got = Read(copy.Get());
        for (size_t i = 0; i < gray.size(); ++i) {
            ASSERT_EQ(got[i * 4], gray[i]) << i;
            ASSERT_EQ(got[i * 4 + 1], gray[i]) << i;
            ASSERT_EQ(got[i * 4 + 2], gray[i]) << i;
            ASSERT_EQ(got[i * 4 + 3], 255) << i;
        }
    }
    const NoiseGenerator real = SetNoiseGenerator(FakeNoise);
    Ref<ITexture> a = Ref<ITexture>::Adopt(graphics->GetTexture("noise://4/2/16/16/1/0.5", 0, nullptr));
    Ref<ITexture> b = Ref<ITexture>::Adopt(graphics->GetTexture("noise://4/2/16/16/1/0.5", 0, nullptr));
    Ref<ITexture> seamless = Ref<ITexture>::Adopt(graphics->GetTexture("snoise://4/2/16/16/1/0.5/9", 0, nullptr));
    // One number short: the name ends before its persistence, so it cannot be parsed and no
    // texture is made. The generator is not reached, which is why the record checked below still
    // shows the seamless request.
    Ref<ITexture> five = Ref<ITexture>::Adopt(graphics->GetTexture("noise://4/2/16/16/1", 0, nullptr));
    SetNoiseGenerator(real);
    ASSERT_TRUE(a && b && seamless);
    EXPECT_FALSE(five);
    // Two requests with one name give two textures, and the name is not found in the cache. Each
    // holder has a picture of its own.
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(graphics->FindTexture("noise://4/2/16/16/1/0.5"), nullptr);
    EXPECT_EQ(g_lastNoise.seamless, 1);
    EXPECT_EQ(g_lastNoise.seed, 9u);
    EXPECT_EQ(a->Lock(6, 0), -1) << "procedural textures are not lockable";
    Ref<ITexture> target = Target(4, 2);
    graphics->CopyTexture(a.Get(), target.Get(), 0);
    const Pixels got = Read(target.Get());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(got[i * 4], i * 10);
        EXPECT_EQ(got[i * 4 + 2], i * 10);
        EXPECT_EQ(got[i * 4 + 3], 255);
    }
}

TEST_F(GraphicsPixelTest, DeviceStatesStageTheirBundleInTheDevice)
{
    Ref<IDeviceState> state = Ref<IDeviceState>::Adopt(graphics->CreateDeviceState());
    ASSERT_TRUE(state);
    // A state cannot be applied before it has a shader. A group that does not exist is refused on
    // the next line, and the state stays usable for the one after it.
    EXPECT_EQ(state->Apply(), -1) << "no shader set yet";
    EXPECT_EQ(state->SetShader(1000, 0), -1);
    ASSERT_EQ(state->SetShader(22, 0), 0);
    EXPECT_EQ(static_cast<CDeviceState*>(state.Get())->GetShader(), graphics->GetShaderManager()->GetShader(22, 0));
    ASSERT_EQ(state->SetBlend(1, 1, 5, 6, 1, 1, 1, 1), 0);
    const float border[4] = {0, 0, 0, 0};
    ASSERT_EQ(state->SetSampler(0, 1, 1, border), 0);
    Ref<ITexture> texture = Ref<ITexture>::Adopt(graphics->CreateTexture(4, 4));
    state->SetTexture(0, texture.Get());

    // The slots that the state is to fill are emptied first, so whatever they hold after Apply was
    // put there by it and not left over from an earlier draw.
    device->Staged().blend.Reset();
    device->Staged().samplers[0].Reset();
    device->Staged().resources[0].Reset();
    ASSERT_EQ(state->Apply(), 0);
    EXPECT_TRUE(device->Staged().blend);
    EXPECT_TRUE(device->Staged().samplers[0]);
    EXPECT_EQ(device->Staged().resources[0].Get(), texture->GetResourceView()->Get());
    // Commit hands the staged bundle on to the driver. A bad combination would show only as a GL
    // error, which the next line asks for.
    state->Commit();
    EXPECT_EQ(device->TakeGLError(), 0u);
}

// The blur, down-sample and commit families are built from templates: every
// variant the table names must exist and compile.
TEST_F(GraphicsPixelTest, TemplatedPostEffectShadersCompileUnderEveryName)
{
    const struct {
        int group;
        // How many variants each group has; the inner loop asks for every index below it. A
        // variant that is missing would otherwise come to light only when an effect first tries to
        // draw with it.
        unsigned count;
    } families[] = {{25, 2}, {27, 6}, {34, 2}};
    for (const auto& family : families) {
        for (unsigned i = 0; i < family.count; ++i) {
            CShader* shader = graphics->GetShaderManager()->GetShader(family.group, i);
            ASSERT_NE(shader, nullptr) << family.group << "/" << i;
            // A shader object alone is not enough: both of its stages have to be there before it
            // can draw.
            EXPECT_TRUE(shader->vertexShader) << family.group << "/" << i;
            EXPECT_TRUE(shader->pixelShader) << family.group << "/" << i;
        }
    }
}

TEST_F(GraphicsPixelTest, ReservedOperationsAnswerTheirFixedValues)
{
    // The calls go through the interface pointer, the way a caller outside sees them. Their
    // answers are part of that interface, so a change to one of them is a change for its callers.
    IGraphics* g = graphics.Get();
    EXPECT_EQ(g->Reserved1(1, 2, 3), 0);
    EXPECT_EQ(g->Reserved2(), 0);
    EXPECT_EQ(g->Reserved3(1), -1);
    EXPECT_EQ(g->Reserved4(), 0.0f);
    EXPECT_EQ(g->Reserved6(), -1);
    EXPECT_EQ(g->Reserved7(), -1);
    EXPECT_EQ(g->DrawTextureToTarget(nullptr, nullptr, 3), -2);
}

}  // namespace
