// Feeds one input to every decoder whose signature it carries (all four
// when it carries none), through the same header and decode steps the
// texture loader runs: pictures the loader decodes straight into a texture
// take that way, the others their decoder's own copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "render/image/ImageCodecs.h"

using namespace Zelta;

namespace {

// The harness keeps images small so that a forged header costs the fuzzer
// time, not memory; the decoders' own limits are far larger.
constexpr long long kMaxFuzzPixels = 2048LL * 2048;

bool Small(int width, int height) { return static_cast<long long>(width) * height <= kMaxFuzzPixels; }

void Copy(int width, int height, auto&& copy)
{
    if (width <= 0 || height <= 0 || !Small(width, height)) return;
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    copy(width * 4, out.data());
}

void Png(const uint8_t* data, size_t size)
{
    Ref<CPngLoader> loader = Ref<CPngLoader>::Adopt(new CPngLoader(std::make_unique<CMemoryImageReader>(data, size)));
    if (loader->ReadHeader() != 1 || !Small(loader->GetWidth(), loader->GetHeight())) return;
    Copy(loader->GetWidth(), loader->GetHeight(), [&](int pitch, void* out) { loader->DecodeInto(pitch, out); });
}

void Jpeg(const uint8_t* data, size_t size)
{
    Ref<CJpegLoader> loader = Ref<CJpegLoader>::Adopt(new CJpegLoader(std::make_unique<CMemoryImageReader>(data, size)));
    if (loader->ReadHeader() != 0 || !Small(loader->GetWidth(), loader->GetHeight())) return;
    Copy(loader->GetWidth(), loader->GetHeight(), [&](int pitch, void* out) { loader->DecodeInto(pitch, out); });
}

void WebP(const uint8_t* data, size_t size)
{
    Ref<CWebPLoader> loader = Ref<CWebPLoader>::Adopt(new CWebPLoader);
    int length = static_cast<int>(size);
    if (loader->ReadHeader(data, &length) != 0 || !Small(loader->GetWidth(), loader->GetHeight())) return;
    Copy(loader->GetWidth(), loader->GetHeight(), [&](int pitch, void* out) { loader->DecodeInto(data, &length, pitch, out); });
}

void Dds(const uint8_t* data, size_t size)
{
    CDDSLoader loader;
    int length = static_cast<int>(size);
    unsigned ulength = static_cast<unsigned>(size);
    if (loader.ReadHeader(data, &length) != 0 || loader.ReadData(data, &ulength) != 0) return;
    std::vector<uint8_t> rgba;
    for (size_t face = 0; face < loader.GetFaces().size(); ++face)
        for (size_t level = 0; level < loader.GetFaces()[face].size(); ++level)
            if (Small(loader.GetFaces()[face][level].width, loader.GetFaces()[face][level].height))
                loader.ConvertLevelToRGBA(static_cast<int>(face), static_cast<int>(level), rgba);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (64u << 20)) return 0;
    const bool png = size >= 8 && std::memcmp(data, "\x89PNG", 4) == 0;
    const bool jpeg = size >= 2 && data[0] == 0xFF && data[1] == 0xD8;
    unsigned length = static_cast<unsigned>(size);
    const bool webp = CWebPLoader::IsWebP(data, &length);
    const bool dds = size >= 4 && std::memcmp(data, "DDS ", 4) == 0;
    const bool any = png || jpeg || webp || dds;
    if (png || !any) Png(data, size);
    if (jpeg || !any) Jpeg(data, size);
    if (webp || !any) WebP(data, size);
    if (dds || !any) Dds(data, size);
    return 0;
}
