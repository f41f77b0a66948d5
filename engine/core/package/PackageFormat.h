#pragma once

// The on-disk pieces of a package and the pure steps that turn them into
// data: index parsing, block deciphering and unpacking. Kept apart from the
// reader's threads and files so that they can be fed arbitrary bytes.

#include "core/package/GrowingBytes.h"
#include "core/package/PackageReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Zelta {
namespace PackageReader ZELTA_PACKAGE_HIDDEN {

constexpr uint32_t kPackageHeaderSize = 28;  // magic, version, vector, entry count
constexpr uint32_t kPackageIndexOffset = 32; // after the header and the index size
constexpr uint32_t kPackageBlockRecordSize = 20;

struct PackageBlock {
    uint64_t offset = 0;
    uint32_t stored = 0;
    uint32_t compressed = 0;
    uint32_t uncompressed = 0;
};

struct PackageEntry {
    std::string name;
    uint8_t kind = 0;
    uint32_t size = 0;
    uint32_t blockCount = 0;
    uint8_t reserved[32] = {};
    std::vector<PackageBlock> blocks;

    bool IsSolid() const { return kind != 0; }
};

struct PackageHeader {
    char magic[4] = {};
    uint32_t version = 0;
    uint8_t iv[16] = {};
    uint32_t entryCount = 0;
};

using PackageDigest = std::array<uint8_t, 32>;

// Reads the 28-byte header; 0 or 3 (bad magic or version).
int PackageParseHeader(const uint8_t* bytes, PackageHeader& out);

// The most blocks an entry has: its size is 32-bit, each block but the
// last is full, and a solid entry is one block.
constexpr uint32_t kPackageMostBlocks = 0x8000;

// The largest index entryCount records can fill, each with the longest name
// and the most blocks, padded to the cipher's 16 bytes: a larger one is
// damage, refused before it is read.
uint64_t PackageLargestIndex(uint32_t entryCount);

// Parses a deciphered index of entryCount records, of a package file of
// fileSize bytes. Every field is checked against the index size; a record
// that does not fit, a name above 260 bytes, more than kPackageMostBlocks
// blocks, a repeated name, an entry size
// its blocks disagree with or a block size more than the file's bytes can
// give gives 3. Entries go into the maps on success only.
int PackageParseIndex(const uint8_t* index, size_t size, uint32_t entryCount, uint64_t fileSize,
                      std::map<std::string, PackageEntry>& entries,
                      std::map<PackageDigest, const PackageEntry*>& digests);

// AES-256-CBC decipher in place of floor(length / 16) * 16 bytes.
bool PackageDecipher(const uint8_t* key, const uint8_t* iv, uint8_t* data, size_t length);

PackageDigest PackageHashName(const std::string& name);

// Turns the deciphered stored bytes of one block into data in out. The
// record is checked against the stored size first: compressed size at most
// the stored size, a raw block at most the stored size. A compressed
// block's memory grows with what it gives (see ZstdDecompressExactly).
// 0, 10, or 14 when the memory for the block's data or its decoder is not
// there.
int PackageUnpackBlock(const PackageBlock& block, const uint8_t* stored, GrowingBytes& out);

// The data size block `index` of a blocked entry must have: every block but
// the last is full.
uint32_t PackageExpectedBlockSize(const PackageEntry& entry, uint32_t index);

}  // namespace PackageReader
}  // namespace Zelta
