// Decoding a full-HD picture through the engine's codecs (header, decode,
// copy into an RGBA texture copy) against the bare library calls that give
// the same RGBA bytes. Every iteration decodes the picture both ways, the
// order swapped each time so that neither side always finds the caches warm;
// the iteration time is the engine's. Counters: engine_ms and bare_ms per
// picture, overhead = engine time / bare time over the same iterations.
#include <benchmark/benchmark.h>

#include <png.h>
#include <cstdio>
#include <jpeglib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "render/image/ImageCodecs.h"

using namespace Zelta;

namespace {

// Both decoders write rows of kWidth * 4 bytes into a buffer of exactly this size, so the encoded
// picture and the output buffers must keep sharing these two numbers.
constexpr int kWidth = 1920, kHeight = 1080;

// Red and green are smooth ramps (x = 960 gives 960 * 255 / 1920 = 127), while blue changes in
// blocks of 16 by 24 pixels and wraps at 256: block 7 of the top row gives 7 * 37 = 259, stored as
// 3.
std::vector<uint8_t> MakePicture()
{
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / kWidth);
            p[1] = static_cast<uint8_t>(y * 255 / kHeight);
            p[2] = static_cast<uint8_t>(((x / 16) ^ (y / 24)) * 37);
            p[3] = 255;
        }
    return rgba;
}

enum Kind { kPng, kJpeg, kWebP };

// Each kind is encoded on first request and kept for the whole process. The returned reference
// stays valid when other kinds are added, because a std::map does not move its elements. An empty
// result counts as not encoded, so the next call tries again.
const std::vector<uint8_t>& Encoded(Kind kind)
{
    static std::map<Kind, std::vector<uint8_t>> files;
    auto& file = files[kind];
    if (!file.empty()) return file;
    auto picture = MakePicture();
    if (kind == kPng) EncodePng(kWidth * 4, kWidth, kHeight, picture.data(), 0, file);
    if (kind == kJpeg) EncodeJpeg(kWidth * 4, kWidth, kHeight, picture.data(), 0, file);
    if (kind == kWebP) {
        uint8_t* out = nullptr;
        // Lossy WebP at quality 90. The library allocates the output, so it is copied into the
        // vector and then given back through WebPFree.
        size_t size = WebPEncodeRGBA(picture.data(), kWidth, kHeight, kWidth * 4, 90, &out);
        file.assign(out, out + size);
        WebPFree(out);
    }
    return file;
}

// The engine path: what the texture loader runs for one picture.
void EngineDecode(Kind kind, const std::vector<uint8_t>& file, std::vector<uint8_t>& texture)
{
    auto reader = std::make_unique<CMemoryImageReader>(file.data(), file.size());
    if (kind == kPng) {
        Ref<CPngLoader> loader = Ref<CPngLoader>::Adopt(new CPngLoader(std::move(reader)));
        loader->ReadHeader();
        loader->Decode();
        loader->CopyPixels(2, kWidth * 4, texture.data());
    } else if (kind == kJpeg) {
        Ref<CJpegLoader> loader = Ref<CJpegLoader>::Adopt(new CJpegLoader(std::move(reader)));
        loader->ReadHeader();
        loader->Decode();
        loader->CopyPixels(2, kWidth * 4, texture.data());
    } else {
        Ref<CWebPLoader> loader = Ref<CWebPLoader>::Adopt(new CWebPLoader);
        // The WebP loader takes length, layout and pitch by pointer, hence the named locals.
        int length = static_cast<int>(file.size()), layout = 2, pitch = kWidth * 4;
        loader->ReadHeader(file.data(), &length);
        loader->Decode(file.data(), &length, 0);
        loader->CopyPixels(&layout, &pitch, texture.data());
    }
}

// The bare libraries, each asked for RGBA directly.
void BareDecode(Kind kind, const std::vector<uint8_t>& file, std::vector<uint8_t>& texture)
{
    if (kind == kPng) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        // libpng refuses the image unless the version is set before reading begins.
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Beginning the read fills in the file's own format, so RGBA must be requested after it
        // and before the finish, which converts.
        image.format = PNG_FORMAT_RGBA;
        png_image_finish_read(&image, nullptr, texture.data(), 0, nullptr);
    } else if (kind == kJpeg) {
        jpeg_decompress_struct info;
        jpeg_error_mgr error;
        // The error manager has to be in place before the decompressor is created, since creation
        // already reports through it.
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, file.data(), file.size());
        jpeg_read_header(&info, TRUE);
        // Reading the header resets the output colour space to a default, so this goes after it
        // and before decompression starts.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            // The library advances output_scanline as it delivers rows; row 2 lands at byte 2 *
            // 1920 * 4 = 15360.
            JSAMPROW row = texture.data() + static_cast<size_t>(info.output_scanline) * kWidth * 4;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
    } else {
        WebPDecodeRGBAInto(file.data(), file.size(), texture.data(), texture.size(), kWidth * 4);
    }
}

void Run(benchmark::State& state, Kind kind)
{
    // Encoding and the buffer's allocation happen before the loop, outside both measurements.
    const auto& file = Encoded(kind);
    std::vector<uint8_t> texture(static_cast<size_t>(kWidth) * kHeight * 4);
    auto timed = [&](bool engine) {
        const auto start = std::chrono::steady_clock::now();
        (engine ? EngineDecode : BareDecode)(kind, file, texture);
        benchmark::DoNotOptimize(texture.data());
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double engine = 0, bare = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        double engineSeconds = 0;
        if (rounds % 2 == 0) {
            engineSeconds = timed(true);
            bare += timed(false);
        } else {
            bare += timed(false);
            engineSeconds = timed(true);
        }
        engine += engineSeconds;
        // Manual timing needs this in every iteration; the bare decode therefore adds nothing to
        // the reported time.
        state.SetIterationTime(engineSeconds);
        ++rounds;
    }
    if (rounds == 0) return;
    state.counters["engine_ms"] = engine * 1000.0 / static_cast<double>(rounds);
    state.counters["bare_ms"] = bare * 1000.0 / static_cast<double>(rounds);
    state.counters["overhead"] = engine / bare;
    // The 64-bit rounds comes first to keep the product 64-bit: at 8,294,400 bytes a picture, an
    // int would overflow by round 259.
    state.SetBytesProcessed(rounds * kWidth * kHeight * 4);
}

}  // namespace

BENCHMARK_CAPTURE(Run, png, kPng)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Run, jpeg, kJpeg)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK_CAPTURE(Run, webp, kWebP)->Unit(benchmark::kMillisecond)->UseManualTime();
