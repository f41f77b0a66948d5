/*
 * Turns a set of named entries into one package image: a 32-byte header, an index padded to 16
 * bytes, then the data area with the blocks. BuildPackage fills the data area and the index side
 * by side, then goes over the index again to write the absolute block offsets, which depend on the
 * index's final size. Enciphering the index comes after that, while each block is enciphered as it
 * is appended. Failures travel as exceptions up to WritePackage, which turns them into false and a
 * message.
 */
#include "qvtpack/PackageWriter.h"

#include "core/package/PackageReader.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace QvtPack {
namespace {

using Zelta::PackageReader::kPackageBlockSize;

// Low byte first whatever the host's byte order: 0x1234 goes out as 34 12.
void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Three lengths for one block: 100 bytes that compress to 50 give uncompressed 100, compressed 50
// and stored 64, the length after padding to 16.
struct BlockRecord {
    uint64_t offset;
    uint32_t stored, compressed, uncompressed;
};

// Appends one block (compressed when that is smaller) to the data area and
// returns its record; the offset is relative to the data area.
BlockRecord AppendBlock(std::vector<uint8_t>& area, const uint8_t* data, size_t size, const WriteOptions& options)
{
    std::vector<uint8_t> payload;
    // Starting at the full size sends a block that is not compressed, or is empty, down the raw
    // path below.
    uint32_t compressed = static_cast<uint32_t>(size);
    if (options.compress && size > 0) {
        payload.resize(ZSTD_compressBound(size));
        size_t n = ZSTD_compress(payload.data(), payload.size(), data, size, options.level);
        if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
        payload.resize(n);
        compressed = static_cast<uint32_t>(n);
    }
    // A tie counts as raw too, so compressed equal to uncompressed in a record marks bytes stored
    // as they are.
    if (compressed >= size) {  // not worth it: store raw
        payload.assign(data, data + size);
        compressed = static_cast<uint32_t>(size);
    }
    // The cipher takes whole 16-byte units: 50 becomes 64, 64 stays, 0 stays 0. The record's
    // compressed length tells the data from the zero padding.
    payload.resize((payload.size() + 15) / 16 * 16, 0);
    if (options.encipher) Encipher(options.key, options.iv, payload.data(), payload.size());
    BlockRecord record{area.size(), static_cast<uint32_t>(payload.size()), compressed, static_cast<uint32_t>(size)};
    area.insert(area.end(), payload.begin(), payload.end());
    return record;
}

}  // namespace

// Each call starts a new CBC chain from iv, so a block can be deciphered without the ones before
// it.
void Encipher(const Key& key, const Vector& iv, uint8_t* data, size_t length)
{
    if (length == 0) return;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    // With the cipher's own padding off, the output is as long as the input and fits in place.
    bool ok = context && EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data()) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
              EVP_EncryptUpdate(context, data, &written, data, static_cast<int>(length)) == 1;
    EVP_CIPHER_CTX_free(context);
    // A length that is not a multiple of 16 ends here: the cipher holds back the unfinished unit,
    // so written falls short.
    if (!ok || static_cast<size_t>(written) != length) throw std::runtime_error("AES encipher failed");
}

std::vector<uint8_t> BuildPackage(const std::vector<SourceEntry>& entries, const WriteOptions& inOptions)
{
    // A copy, since a vector drawn here must be the same one for the blocks, the index and the
    // header.
    WriteOptions options = inOptions;
    if (std::all_of(options.iv.begin(), options.iv.end(), [](uint8_t b) { return b == 0; }))
        RAND_bytes(options.iv.data(), static_cast<int>(options.iv.size()));

    // Name order keeps the output stable; the reader does not care.
    std::map<std::string, const SourceEntry*> sorted;
    for (const auto& entry : entries) {
        // Duplicates are judged on the stored name, so two names that differ only in case are
        // refused.
        std::string name = Zelta::PackageReader::PackageLowerName(entry.name);
        if (name.size() > Zelta::PackageReader::kPackageMaxNameLength)
            throw std::runtime_error("entry name too long: " + entry.name);
        if (!sorted.emplace(name, &entry).second) throw std::runtime_error("duplicate entry name: " + name);
    }

    std::vector<uint8_t> area;
    std::vector<uint8_t> index;
    // One element per entry in the map's order; the patching loop below relies on walking both in
    // step.
    std::vector<std::vector<BlockRecord>> records;
    for (const auto& [name, entry] : sorted) {
        std::vector<BlockRecord> blocks;
        const auto& data = entry->data;
        // An empty blocked entry still gets one (empty) block, so that reading
        // it from position 0 succeeds with nothing.
        if (entry->solid || (data.empty() && options.emptyBlock)) {
            blocks.push_back(AppendBlock(area, data.data(), data.size(), options));
        } else {
            // The last block takes what is left. Empty data that gets here makes no block, and the
            // index then gives a block count of 0.
            for (size_t start = 0; start < data.size(); start += kPackageBlockSize)
                blocks.push_back(AppendBlock(area, data.data() + start,
                                             std::min<size_t>(kPackageBlockSize, data.size() - start), options));
        }
        index.push_back(entry->solid ? 1 : 0);
        PutU16(index, static_cast<uint16_t>(name.size()));
        index.insert(index.end(), name.begin(), name.end());
        PutU32(index, static_cast<uint32_t>(data.size()));
        index.insert(index.end(), 32, 0);
        PutU32(index, static_cast<uint32_t>(blocks.size()));
        for (const auto& block : blocks) {
            PutU64(index, 0);  // patched once the index size is known
            PutU32(index, block.stored);
            PutU32(index, block.compressed);
            PutU32(index, block.uncompressed);
        }
        records.push_back(std::move(blocks));
    }
    index.resize((index.size() + 15) / 16 * 16, 0);

    // Patch the block offsets now that the data area's start is known.
    const uint64_t dataStart = 32 + index.size();
    size_t cursor = 0;
    size_t e = 0;
    for (const auto& [name, entry] : sorted) {
        // Skips the fields written before the block records and must match them byte for byte:
        // flag, name length, name, size, 32 zero bytes, block count. For a 5-byte name that is 48.
        cursor += 1 + 2 + name.size() + 4 + 32 + 4;
        for (const auto& block : records[e]) {
            uint64_t offset = dataStart + block.offset;
            for (int i = 0; i < 8; ++i) index[cursor + i] = static_cast<uint8_t>(offset >> (8 * i));
            // One block record: an 8-byte offset and three 4-byte lengths.
            cursor += 20;
        }
        ++e;
    }
    // Must follow the patching, as offsets cannot be written into enciphered bytes.
    if (options.encipher) Encipher(options.key, options.iv, index.data(), index.size());

    std::vector<uint8_t> file{'Q', 'V', 'T', '3'};
    file.reserve(32 + index.size() + area.size());
    PutU32(file, 1);
    file.insert(file.end(), options.iv.begin(), options.iv.end());
    PutU32(file, static_cast<uint32_t>(sorted.size()));
    // The padded size, so header and index together give where the data area starts.
    PutU32(file, static_cast<uint32_t>(index.size()));
    file.insert(file.end(), index.begin(), index.end());
    file.insert(file.end(), area.begin(), area.end());
    return file;
}

bool WritePackage(const std::string& path, const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::string* error)
{
    try {
        std::vector<uint8_t> bytes = BuildPackage(entries, options);
        // Cleared so that an older error is not reported as the cause of this one.
        errno = 0;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes what is still buffered, so a late write failure shows in the check that
        // follows.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + path + ": " + (errno ? std::strerror(errno) : "writing failed"));
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

bool ParseKey(const std::string& hex, Key& key)
{
    if (hex.size() != 64) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < 32; ++i) {
        int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
        // On a bad digit the key's earlier bytes are already overwritten, so the caller must not
        // use it after false.
        if (hi < 0 || lo < 0) return false;
        // "a3" gives 10 * 16 + 3 = 163.
        key[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return true;
}

}  // namespace QvtPack
