// Fuzz target for the package reader. Each input is a package file and is
// used twice:
//  - as if already deciphered: the index parser and the block unpacker run
//    straight on the bytes, so mutations reach every index field;
//  - as a real file opened with the test key, read through every stream
//    operation (whole, positioned, asynchronous).
#include "core/package/PackageReader.h"
#include "core/package/PackageFormat.h"
#include "core/package/PackageTestSupport.h"
#include "support/FuzzScratchFile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace Zelta::PackageReader;

namespace {

constexpr uint32_t kMaxEntries = 32;
constexpr uint32_t kMaxLoad = 16u << 20;

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void PlainPass(const uint8_t* data, size_t size)
{
    if (size < kPackageIndexOffset) return;
    uint32_t indexSize = U32(data + 28);
    size_t available = std::min<size_t>(indexSize, size - kPackageIndexOffset);
    std::map<std::string, PackageEntry> entries;
    std::map<PackageDigest, const PackageEntry*> digests;
    if (PackageParseIndex(data + kPackageIndexOffset, available, U32(data + 24), size, entries, digests) != kPackageOk)
        return;
    Zelta::GrowingBytes out;
    uint32_t visited = 0;
    for (const auto& [name, entry] : entries) {
        if (++visited > kMaxEntries) break;
        for (const auto& block : entry.blocks) {
            if (block.offset > size || block.stored > size - block.offset || block.stored > kPackageStoredBlockMax)
                continue;
            // Unpacking reads the stored bytes only; copying them to a buffer
            // of exactly that size lets the sanitizer see any overrun.
            std::vector<uint8_t> stored(data + block.offset, data + block.offset + block.stored);
            if (PackageUnpackBlock(block, stored.data(), out) == kPackageOk && out.size() != block.uncompressed)
                std::abort();
        }
    }
}

void FilePass(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return;

    if (PackageOpen(path, PackageTest::TestKey().data()) != kPackageOk) return;
    std::vector<PackageEntryInfo> entries;
    PackageListEntries(path, entries);
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    for (const auto& info : entries) {
        PackageStream* stream = nullptr;
        if (PackageOpenEntry(info.name.c_str(), &stream) != kPackageOk) continue;
        uint32_t entrySize = PackageStreamEntrySize(stream);
        if (entrySize <= kMaxLoad) {
            std::vector<uint8_t> whole(entrySize);
            PackageLoadEntry(stream, whole.data(), entrySize);
            // Positioned reads in 64 KiB steps; every read stays in the buffer.
            std::vector<uint8_t> piece(0x10000);
            for (uint32_t at = 0; at < entrySize; at += 0x10000) {
                if (PackageSeekEntry(stream, at, 0) != kPackageOk) break;
                uint32_t got = 0;
                if (PackageReadEntry(stream, piece.data(), static_cast<uint32_t>(piece.size()), &got) != kPackageOk) break;
                if (got > piece.size()) std::abort();
            }
            uint32_t length = std::min<uint32_t>(entrySize, 3 * kPackageBlockSize);
            std::vector<uint8_t> async(length);
            PackageReadEntryAsync(stream, async.data(), 0, length);
            PackageWaitEntry(stream);
        }
        PackageCloseEntry(&stream);
    }
    PackageCloseAll();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    PlainPass(data, size);
    FilePass(data, size);
    return 0;
}
