#include "core/package/PackageFormat.h"

#include "core/package/ZstdFrames.h"

#include <openssl/evp.h>

#include "Zelta/Allocation.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace Zelta {
namespace PackageReader {
namespace {

uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t ReadU64(const uint8_t* p) { return ReadU32(p) | (static_cast<uint64_t>(ReadU32(p + 4)) << 32); }

// A cursor over the index that refuses to step past its end.
class IndexCursor {
public:
    IndexCursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    const uint8_t* Take(size_t n)
    {
        if (n > m_size - m_offset) return nullptr;
        const uint8_t* p = m_data + m_offset;
        m_offset += n;
        return p;
    }

    size_t Remaining() const { return m_size - m_offset; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// An entry's size must agree with its blocks: a blocked entry fills every
// block but its last (an empty one has at most one, empty, block), and a
// solid entry is exactly its first block. Checked when the index is read, so
// that nothing is ever sized by an entry size its blocks cannot give.
bool SizeMatchesBlocks(const PackageEntry& entry)
{
    if (entry.IsSolid()) return !entry.blocks.empty() && entry.blocks[0].uncompressed == entry.size;
    const uint64_t count = entry.blockCount;
    if (entry.size > count * kPackageBlockSize) return false;
    if (entry.size == 0) return count <= 1;
    return entry.size > (count - 1) * kPackageBlockSize;
}

// A block's data size may not be more than the package's bytes can give: a
// raw block's comes from the file as it is, a compressed block's from a zstd
// frame no larger than the file. Entry sizes follow their blocks (see
// above), so nothing is sized past that either.
bool BlockFitsTheFile(const PackageBlock& block, uint64_t fileSize)
{
    if (block.compressed < block.uncompressed)
        return block.uncompressed <= ZstdMostFromSize(std::min<uint64_t>(block.compressed, fileSize));
    return block.uncompressed <= fileSize;
}

}  // namespace

int PackageParseHeader(const uint8_t* bytes, PackageHeader& out)
{
    std::memcpy(out.magic, bytes, 4);
    out.version = ReadU32(bytes + 4);
    std::memcpy(out.iv, bytes + 8, 16);
    out.entryCount = ReadU32(bytes + 24);
    if (std::memcmp(out.magic, "QVT3", 4) != 0 || out.version != 1) return kPackageBadFormat;
    return kPackageOk;
}

static_assert(uint64_t{kPackageMostBlocks} * kPackageBlockSize > UINT32_MAX, "an entry's blocks hold its 32-bit size");

uint64_t PackageLargestIndex(uint32_t entryCount)
{
    constexpr uint64_t kLargestRecord =
        1 + 2 + kPackageMaxNameLength + 4 + 32 + 4 + uint64_t{kPackageMostBlocks} * kPackageBlockRecordSize;
    return uint64_t{entryCount} * kLargestRecord + 15;
}

int PackageParseIndex(const uint8_t* index, size_t size, uint32_t entryCount, uint64_t fileSize,
                      std::map<std::string, PackageEntry>& entries,
                      std::map<PackageDigest, const PackageEntry*>& digests)
{
    // The smallest record is 1 + 2 + 4 + 32 + 4 bytes; a count that cannot
    // fit is refused before anything is allocated for it.
    constexpr size_t kMinRecord = 43;
    if (entryCount > size / kMinRecord) return kPackageBadFormat;

    std::map<std::string, PackageEntry> parsed;
    std::map<PackageDigest, const PackageEntry*> parsedDigests;
    IndexCursor cursor(index, size);
    for (uint32_t i = 0; i < entryCount; ++i) {
        PackageEntry entry;
        const uint8_t* kind = cursor.Take(1);
        const uint8_t* nameLength = cursor.Take(2);
        if (!kind || !nameLength) return kPackageBadFormat;
        entry.kind = *kind;
        uint16_t length = ReadU16(nameLength);
        if (length > kPackageMaxNameLength) return kPackageBadFormat;
        const uint8_t* name = cursor.Take(length);
        if (!name) return kPackageBadFormat;
        // Stored names end at their first zero byte, like the fixed name
        // buffer they were once copied into.
        const void* zero = std::memchr(name, 0, length);
        size_t used = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - name) : length;
        entry.name.assign(reinterpret_cast<const char*>(name), used);

        const uint8_t* entrySize = cursor.Take(4);
        const uint8_t* reserved = cursor.Take(32);
        const uint8_t* blockCount = cursor.Take(4);
        if (!entrySize || !reserved || !blockCount) return kPackageBadFormat;
        entry.size = ReadU32(entrySize);
        std::memcpy(entry.reserved, reserved, 32);
        entry.blockCount = ReadU32(blockCount);
        if (entry.blockCount > kPackageMostBlocks) return kPackageBadFormat;
        if (entry.blockCount > cursor.Remaining() / kPackageBlockRecordSize) return kPackageBadFormat;
        const uint8_t* records = cursor.Take(static_cast<size_t>(entry.blockCount) * kPackageBlockRecordSize);
        entry.blocks.resize(entry.blockCount);
        for (uint32_t b = 0; b < entry.blockCount; ++b) {
            const uint8_t* r = records + static_cast<size_t>(b) * kPackageBlockRecordSize;
            entry.blocks[b] = {ReadU64(r), ReadU32(r + 8), ReadU32(r + 12), ReadU32(r + 16)};
            if (!BlockFitsTheFile(entry.blocks[b], fileSize)) return kPackageBadFormat;
        }
        if (!SizeMatchesBlocks(entry)) return kPackageBadFormat;

        auto [it, added] = parsed.emplace(entry.name, std::move(entry));
        if (!added) return kPackageBadFormat;
        if (!parsedDigests.emplace(PackageHashName(it->first), &it->second).second) return kPackageBadFormat;
    }
    entries = std::move(parsed);
    digests = std::move(parsedDigests);
    return kPackageOk;
}

bool PackageDecipher(const uint8_t* key, const uint8_t* iv, uint8_t* data, size_t length)
{
    length -= length % 16;
    if (length == 0) return true;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (!context) return false;
    bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    // The update length is an int; the chain carries on across calls.
    constexpr size_t kChunk = size_t(1) << 30;
    for (size_t done = 0; ok && done < length;) {
        size_t n = std::min(kChunk, length - done);
        int written = 0;
        ok = EVP_DecryptUpdate(context, data + done, &written, data + done, static_cast<int>(n)) == 1 &&
             static_cast<size_t>(written) == n;
        done += n;
    }
    EVP_CIPHER_CTX_free(context);
    return ok;
}

PackageDigest PackageHashName(const std::string& name)
{
    PackageDigest digest{};
    unsigned int length = 0;
    EVP_Digest(name.data(), name.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

int PackageUnpackBlock(const PackageBlock& block, const uint8_t* stored, GrowingBytes& out)
{
    if (block.compressed < block.uncompressed) {
        if (block.compressed > block.stored) return kPackageSizeMismatch;
        return ZstdDecompressExactly(stored, block.compressed, block.uncompressed, out);
    } else {
        if (block.uncompressed > block.stored) return kPackageSizeMismatch;
        if (!out.Resize(block.uncompressed)) return kPackageNoMemory;
        if (block.uncompressed) std::memcpy(out.data(), stored, block.uncompressed);
    }
    return kPackageOk;
}

uint32_t PackageExpectedBlockSize(const PackageEntry& entry, uint32_t index)
{
    uint64_t start = static_cast<uint64_t>(index) * kPackageBlockSize;
    if (start >= entry.size) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(kPackageBlockSize, entry.size - start));
}

std::string PackageLowerName(const std::string& name)
{
    std::string lowered = name;
    size_t i = 0;
    while (i < lowered.size()) {
        unsigned char c = static_cast<unsigned char>(lowered[i]);
        size_t follow = 0;
        if (c >= 0xFC && c <= 0xFD) follow = 5;
        else if (c >= 0xF8) follow = c <= 0xFB ? 4 : 0;
        else if (c >= 0xF0) follow = 3;
        else if (c >= 0xE0) follow = 2;
        else if (c >= 0xC0) follow = 1;
        if (c >= 'A' && c <= 'Z') lowered[i] = static_cast<char>(c + ('a' - 'A'));
        i += 1 + follow;
    }
    return lowered;
}

}  // namespace PackageReader
}  // namespace Zelta
