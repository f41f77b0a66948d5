#pragma once

// Everything one texture decode needs and produces. The main thread opens
// the file and the decoder and reads the header; a worker of the decode pool
// reads the rest, fills pixels and drops the decoders; the main thread then
// takes the pixels and drops the file (its count is the main thread's).

#include <cstdint>
#include <vector>

#include "Zelta/IFile.h"
#include "Zelta/Interface.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

struct TextureDecodeJob {
    enum Kind { kPng, kJpeg, kWebP, kDds } kind = kPng;
    unsigned generation = 0;
    Ref<IFile> file;
    Ref<CPngLoader> png;
    Ref<CJpegLoader> jpeg;
    Ref<CWebPLoader> webp;
    Ref<CDDSLoader> dds;
    // WebP and DDS: the whole file, its first bytes already read.
    std::vector<uint8_t> buffer;
    unsigned fileSize = 0;
    int textureWidth = 0, textureHeight = 0;
    PixelBuffer pixels;
    bool ok = false;
    // Why the decode failed; after one that succeeded, the damage its
    // decoder read past (the picture is shown in part).
    ImageFault fault;
    ImageFault damage;

    // Runs on a worker: pixels and ok are set, the decoders and the file
    // buffer are gone, whether the decode succeeded or not.
    void Run();

private:
    void Decode();
    bool ReadRest();
};

}  // namespace Zelta
