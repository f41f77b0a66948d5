#pragma once

// What zstd data can decompress to, known from its headers alone, so that a
// size recorded beside the data is checked before anything is allocated for
// it. Every zstd block gives at most 128 KiB, and a block that gives
// anything takes at least four bytes: its three-byte header and one byte of
// content. A frame's statement of its own content size is believed only
// within what its blocks can give: it is as much the file's word as the
// record it would check.

#include <cstdint>
#include <functional>
#include <optional>

#include "core/package/GrowingBytes.h"
#include "core/package/PackageReader.h"
#include "core/package/PackageReader.h"

namespace Zelta {
namespace PackageReader ZELTA_PACKAGE_HIDDEN {

constexpr uint32_t kZstdBlockMax = 0x20000;

// The most any zstd data of `size` bytes can decompress to.
constexpr uint64_t ZstdMostFromSize(uint64_t size) { return size / 4 * kZstdBlockMax; }

// Reads n bytes at `offset` from the data's start into `out`; false when
// they cannot be read.
using ZstdReadAt = std::function<bool(uint64_t offset, void* out, uint32_t n)>;

// The most the zstd frames that fill `size` bytes can decompress to, found
// by walking their block headers: a raw or RLE block gives its stated size,
// a compressed block at most 128 KiB, a skippable frame nothing, and a frame
// that states its content size exactly that. Nothing when the bytes are not
// whole frames, or a frame states a content size its blocks cannot give.
std::optional<uint64_t> ZstdFramesMostOutput(uint64_t size, const ZstdReadAt& read);

// Decompresses the zstd data into `out`, which must come to exactly
// `expected` bytes. The data is decoded once, as a stream appending to
// `out`, whose room is not sized by that claim: it starts at what `out`
// already holds or one block's most, and doubles in place each time the
// data filled it. A forged claim gets at most twice the room its bytes do
// give, of which only what they gave is touched, however much more it
// names. kPackageOk; kPackageNoMemory when memory for the bytes or for the
// decoder itself is not there; kPackageSizeMismatch when the data gives
// anything but `expected` bytes or is damaged.
int ZstdDecompressExactly(const uint8_t* data, size_t size, uint64_t expected, GrowingBytes& out);

}  // namespace PackageReader
}  // namespace Zelta
