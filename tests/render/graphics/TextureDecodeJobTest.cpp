// A texture decode run as a load runs it, on the decode pool, and the same job
// run on the calling thread: the pixels come back the same as the loader's
// own decode and copy gives them, the texture's part past the picture is
// zero whatever the memory held before, and the decoders, each with its own
// full-size copy of the picture, are gone by the time the main thread hears
// the job is done, whether the decode worked or not.
#include "render/graphics/DecodePool.h"
#include "render/graphics/TextureDecodeJob.h"
#include "render/image/ImageCodecs.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Zelta;

namespace {

constexpr int kWidth = 12, kHeight = 8;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

std::vector<uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(ZeltaTest::DataDir() + "/render/images/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The job as the loader hands it to the pool: decoder open on the file's
// bytes, header read, clip set to the whole picture, the texture
// textureWidth × textureHeight. Null when the header is refused.
std::shared_ptr<TextureDecodeJob> MakeJob(TextureDecodeJob::Kind kind, const std::vector<uint8_t>& file,
                                          int textureWidth, int textureHeight)
{
    auto job = std::make_shared<TextureDecodeJob>();
    job->kind = kind;
    job->textureWidth = textureWidth;
    job->textureHeight = textureHeight;
    auto reader = std::make_unique<CMemoryImageReader>(file.data(), file.size());
    ImageClip* clip = nullptr;
    int width = 0, height = 0;
    if (kind == TextureDecodeJob::kPng) {
        job->png = Ref<CPngLoader>::Adopt(new CPngLoader(std::move(reader)));
        if (job->png->ReadHeader() != 1) return nullptr;
        clip = &job->png->Clip(), width = job->png->GetWidth(), height = job->png->GetHeight();
    } else if (kind == TextureDecodeJob::kJpeg) {
        job->jpeg = Ref<CJpegLoader>::Adopt(new CJpegLoader(std::move(reader)));
        if (job->jpeg->ReadHeader() != 0) return nullptr;
        clip = &job->jpeg->Clip(), width = job->jpeg->GetWidth(), height = job->jpeg->GetHeight();
    } else {
        // The loader's header read took the whole of these small files.
        job->webp = Ref<CWebPLoader>::Adopt(new CWebPLoader);
        const int length = static_cast<int>(file.size());
        if (job->webp->ReadHeader(file.data(), &length) != 0) return nullptr;
        job->buffer = file;
        job->fileSize = static_cast<unsigned>(file.size());
        clip = &job->webp->Clip(), width = job->webp->GetWidth(), height = job->webp->GetHeight();
    }
    *clip = {0, 0, std::min(width, textureWidth), std::min(height, textureHeight)};
    return job;
}

// The picture as the loader's decode and copy give it, placed at the top left
// of a zeroed textureWidth × textureHeight texture.
std::vector<uint8_t> DecodeOnOneThread(TextureDecodeJob::Kind kind, const std::vector<uint8_t>& file,
                                       int textureWidth, int textureHeight)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(textureWidth) * textureHeight * 4, 0);
    const int pitch = textureWidth * 4;
    int result = -1;
    auto clipTo = [&](ImageClip& clip, int width, int height) {
        clip = {0, 0, std::min(width, textureWidth), std::min(height, textureHeight)};
    };
    auto reader = std::make_unique<CMemoryImageReader>(file.data(), file.size());
    if (kind == TextureDecodeJob::kPng) {
        CPngLoader png(std::move(reader));
        if (png.ReadHeader() == 1 && png.Decode() == 0) {
            clipTo(png.Clip(), png.GetWidth(), png.GetHeight());
            result = png.CopyPixels(kImageLayoutRGBA8, pitch, pixels.data());
        }
    } else if (kind == TextureDecodeJob::kJpeg) {
        CJpegLoader jpeg(std::move(reader));
        if (jpeg.ReadHeader() == 0 && jpeg.Decode() == 0) {
            clipTo(jpeg.Clip(), jpeg.GetWidth(), jpeg.GetHeight());
            result = jpeg.CopyPixels(kImageLayoutRGBA8, pitch, pixels.data());
        }
    } else {
        CWebPLoader webp;
        const int length = static_cast<int>(file.size()), layout = kImageLayoutRGBA8;
        if (webp.ReadHeader(file.data(), &length) == 0 && webp.Decode(file.data(), &length, 0) == 0) {
            clipTo(webp.Clip(), webp.GetWidth(), webp.GetHeight());
            result = webp.CopyPixels(&layout, &pitch, pixels.data());
        }
    }
    return result == 0 ? pixels : std::vector<uint8_t>{};
}

TEST(TextureDecodeJobTest, PoolAndOneThreadGiveTheLoadersPixelsAndDropTheDecoder)
{
    const std::vector<uint8_t> picture = Picture();
    std::vector<uint8_t> png, jpeg;
    ASSERT_EQ(EncodePng(kWidth * 4, kWidth, kHeight, picture.data(), 0, png), 0);
    ASSERT_EQ(EncodeJpeg(kWidth * 4, kWidth, kHeight, picture.data(), 0, jpeg), 0);
    const std::vector<uint8_t> webp = ReadFixture("lossless.webp");
    ASSERT_FALSE(webp.empty());
    // The header survives, the image data does not.
    auto cut = [](const std::vector<uint8_t>& file) {
        return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 3 / 4));
    };
    const std::vector<uint8_t> cutPng = cut(png), cutWebp = cut(webp);

    const struct {
        const char* name;
        TextureDecodeJob::Kind kind;
        const std::vector<uint8_t>& file;
        int textureWidth, textureHeight;
        bool decodes;
    } cases[] = {
        {"png", TextureDecodeJob::kPng, png, kWidth, kHeight, true},
        {"png in a larger texture", TextureDecodeJob::kPng, png, kWidth + 5, kHeight + 3, true},
        {"png cut by a smaller texture", TextureDecodeJob::kPng, png, kWidth - 4, kHeight - 2, true},
        {"jpeg", TextureDecodeJob::kJpeg, jpeg, kWidth, kHeight, true},
        {"jpeg in a larger texture", TextureDecodeJob::kJpeg, jpeg, kWidth + 5, kHeight + 3, true},
        {"webp", TextureDecodeJob::kWebP, webp, 4, 4, true},
        {"webp in a larger texture", TextureDecodeJob::kWebP, webp, 9, 6, true},
        {"png cut short", TextureDecodeJob::kPng, cutPng, kWidth, kHeight, false},
        {"webp cut short", TextureDecodeJob::kWebP, cutWebp, 4, 4, false},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> expected = DecodeOnOneThread(c.kind, c.file, c.textureWidth, c.textureHeight);
        const size_t textureBytes = static_cast<size_t>(c.textureWidth) * c.textureHeight * 4;
        for (const bool onPool : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (onPool ? " on the pool" : " on this thread"));
            auto job = MakeJob(c.kind, c.file, c.textureWidth, c.textureHeight);
            ASSERT_TRUE(job);
            if (onPool) {
                DecodePool::Shared().Submit([job] { job->Run(); })->Wait();
            } else {
                // The texture's buffer is not zeroed when it is made: memory
                // of its size that held other bytes is likely to be given to
                // it here, so the part past the picture must be cleared.
                {
                    PixelBuffer used(textureBytes, 0xCD);
                }
                job->Run();
            }
            EXPECT_EQ(job->ok, c.decodes);
            EXPECT_FALSE(job->png);
            EXPECT_FALSE(job->jpeg);
            EXPECT_FALSE(job->webp);
            EXPECT_TRUE(job->buffer.empty());
            if (!c.decodes) {
                EXPECT_TRUE(job->pixels.empty());
                continue;
            }
            ASSERT_EQ(expected.size(), textureBytes);
            EXPECT_TRUE(std::equal(job->pixels.begin(), job->pixels.end(), expected.begin(), expected.end()));
        }
    }
    // The PNG is lossless: what the job gives is the picture itself.
    auto job = MakeJob(TextureDecodeJob::kPng, png, kWidth, kHeight);
    ASSERT_TRUE(job);
    job->Run();
    EXPECT_TRUE(std::equal(job->pixels.begin(), job->pixels.end(), picture.begin(), picture.end()));
}

// A decode that finds no room for the texture's pixels, or for the whole
// file a WebP picture is read from, fails as a damaged file does: no pixels,
// and the decoders and file bytes gone. With the memory there it decodes.
TEST(TextureDecodeJobTest, ADecodeWithoutRoomGivesNoPixels)
{
    const std::vector<uint8_t> picture = Picture();
    std::vector<uint8_t> png;
    ASSERT_EQ(EncodePng(kWidth * 4, kWidth, kHeight, picture.data(), 0, png), 0);
    const std::vector<uint8_t> webp = ReadFixture("lossless.webp");
    ASSERT_FALSE(webp.empty());
    const struct {
        const char* name;
        TextureDecodeJob::Kind kind;
        const std::vector<uint8_t>& file;
        int textureSide;
        size_t refusedFrom;
    } cases[] = {
        {"the pixels of a 64 x 64 texture", TextureDecodeJob::kPng, png, 64, 8 * 1024},
        {"a WebP file read whole", TextureDecodeJob::kWebP, webp, 4, 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto job = MakeJob(c.kind, c.file, c.textureSide, c.textureSide);
        ASSERT_TRUE(job);
        size_t refused = 0;
        {
            ZeltaTest::RefusedAllocations refusal({c.refusedFrom, 0});
            job->Run();
            refused = refusal.Refused();
        }
        EXPECT_GT(refused, 0u) << "nothing was refused";
        EXPECT_FALSE(job->ok);
        EXPECT_TRUE(job->pixels.empty());
        EXPECT_FALSE(job->png);
        EXPECT_FALSE(job->webp);
        EXPECT_TRUE(job->buffer.empty());
        job = MakeJob(c.kind, c.file, c.textureSide, c.textureSide);
        job->Run();
        EXPECT_TRUE(job->ok);
    }
}

}  // namespace
