// A texture decode run on the decode pool, as a load runs it: the pixels come
// back and the decoders, each with its own full-size copy of the picture, are
// gone by the time the main thread hears the job is done, whether the decode
// worked or not.
#include "render/graphics/DecodePool.h"
#include "render/graphics/TextureDecodeJob.h"
#include "render/image/ImageCodecs.h"

#include <gtest/gtest.h>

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

// The job as the loader hands it to the pool: decoder open on the file's
// bytes, header read, clip set to the whole picture.
std::shared_ptr<TextureDecodeJob> MakeJob(TextureDecodeJob::Kind kind, const std::vector<uint8_t>& file)
{
    auto job = std::make_shared<TextureDecodeJob>();
    job->kind = kind;
    job->textureWidth = kWidth;
    job->textureHeight = kHeight;
    auto reader = std::make_unique<CMemoryImageReader>(file.data(), file.size());
    if (kind == TextureDecodeJob::kPng) {
        job->png = Ref<CPngLoader>::Adopt(new CPngLoader(std::move(reader)));
        if (job->png->ReadHeader() != 1) return nullptr;
        job->png->Clip() = {0, 0, kWidth, kHeight};
    } else {
        job->jpeg = Ref<CJpegLoader>::Adopt(new CJpegLoader(std::move(reader)));
        if (job->jpeg->ReadHeader() != 0) return nullptr;
        job->jpeg->Clip() = {0, 0, kWidth, kHeight};
    }
    return job;
}

TEST(TextureDecodeJobTest, WorkerHandsBackPixelsAndDropsTheDecoder)
{
    const std::vector<uint8_t> picture = Picture();
    std::vector<uint8_t> png, jpeg;
    ASSERT_EQ(EncodePng(kWidth * 4, kWidth, kHeight, picture.data(), 0, png), 0);
    ASSERT_EQ(EncodeJpeg(kWidth * 4, kWidth, kHeight, picture.data(), 0, jpeg), 0);
    // The header survives, the image data does not.
    const std::vector<uint8_t> cutPng(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));

    const struct {
        const char* name;
        TextureDecodeJob::Kind kind;
        const std::vector<uint8_t>& file;
        bool decodes;
        bool exact;
    } cases[] = {
        {"png", TextureDecodeJob::kPng, png, true, true},
        {"jpeg", TextureDecodeJob::kJpeg, jpeg, true, false},
        {"png cut short", TextureDecodeJob::kPng, cutPng, false, false},
    };
    for (const auto& c : cases) {
        auto job = MakeJob(c.kind, c.file);
        ASSERT_TRUE(job) << c.name;
        DecodePool::Shared().Submit([job] { job->Run(); })->Wait();
        EXPECT_EQ(job->ok, c.decodes) << c.name;
        EXPECT_FALSE(job->png) << c.name;
        EXPECT_FALSE(job->jpeg) << c.name;
        if (!c.decodes) continue;
        ASSERT_EQ(job->pixels.size(), picture.size()) << c.name;
        if (c.exact) {
            EXPECT_EQ(job->pixels, picture) << c.name;
        }
    }
}

}  // namespace
