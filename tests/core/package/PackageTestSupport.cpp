/*
 * Produces repeatable inputs for package tests: a fixed key, seeded data, packages with an altered
 * index and hand-assembled zstd frames. EditIndex decrypts a package's index, hands it to a
 * callback and encrypts the result back into the package. The callback can use FirstBlockRecord to
 * find the bytes to change, since that function walks the decrypted layout.
 */
#include "core/package/PackageTestSupport.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

namespace PackageTest {

QvtPack::Key TestKey()
{
    QvtPack::Key key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
    return key;
}

// The same arguments give the same bytes on every platform, because the standard fixes the output
// of mt19937.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool compressible)
{
    std::vector<uint8_t> data(size);
    std::mt19937 random(seed);
    // Compressible data repeats each letter three times in a 24-byte cycle, with every 251st byte
    // raised by one: seed 0 starts "baabbb".
    for (size_t i = 0; i < size; ++i)
        data[i] = compressible ? static_cast<uint8_t>("abcdefgh"[(i / 3 + seed) % 8] + (i % 251 == 0))
                               : static_cast<uint8_t>(random());
    return data;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void EditIndex(std::vector<uint8_t>& package, const QvtPack::Key& key,
               const std::function<void(std::vector<uint8_t>& index, std::vector<uint8_t>& file)>& edit)
{
    QvtPack::Vector iv;
    std::memcpy(iv.data(), package.data() + 8, 16);
    // The size is little-endian, so 40 01 00 00 (hex) means 320. The top byte is widened first to
    // keep its shift out of the int sign bit.
    uint32_t size = package[28] | (package[29] << 8) | (package[30] << 16) | (uint32_t(package[31]) << 24);
    std::vector<uint8_t> index(package.begin() + 32, package.begin() + 32 + size);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // With padding on, OpenSSL would hold back the last block for a final call; off, the update
    // alone decrypts the whole index in place.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EVP_DecryptUpdate(context, index.data(), &written, index.data(), static_cast<int>(index.size()));
    EVP_CIPHER_CTX_free(context);
    // The callback's changes to the file outside the size field and the index survive the rebuild;
    // those two are written anew.
    edit(index, package);
    if (index.size() % 16) throw std::runtime_error("edited index must stay a multiple of 16");
    QvtPack::Encipher(key, iv, index.data(), index.size());
    std::vector<uint8_t> rebuilt(package.begin(), package.begin() + 28);
    uint32_t newSize = static_cast<uint32_t>(index.size());
    for (int i = 0; i < 4; ++i) rebuilt.push_back(static_cast<uint8_t>(newSize >> (8 * i)));
    rebuilt.insert(rebuilt.end(), index.begin(), index.end());
    // Block offsets are absolute: an index of another size would move them,
    // so edits keep its size.
    if (newSize != size) throw std::runtime_error("edited index must keep its size");
    rebuilt.insert(rebuilt.end(), package.begin() + 32 + size, package.end());
    package = std::move(rebuilt);
}

// The entry must exist, as only a match ends the loop. With a 5-byte name and two records, entry 0
// returns 48 and entry 1 starts at 88.
size_t FirstBlockRecord(const std::vector<uint8_t>& index, size_t entryOrdinal)
{
    size_t cursor = 0;
    for (size_t e = 0;; ++e) {
        size_t nameLength = index[cursor + 1] | (index[cursor + 2] << 8);
        size_t records = cursor + 3 + nameLength + 4 + 32;
        uint32_t count = index[records] | (index[records + 1] << 8) | (index[records + 2] << 16) |
                         (uint32_t(index[records + 3]) << 24);
        if (e == entryOrdinal) return records + 4;
        cursor = records + 4 + 20 * count;
    }
}

std::vector<uint8_t> ForgedZstdFrame(uint32_t blocks)
{
    // The magic, then a descriptor without a content size and a 128 KiB window.
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
    for (uint32_t i = 0; i < blocks; ++i) {
        // A middle block's header is 12 and the last one's 13, stored low byte first.
        const uint32_t header = (i + 1 == blocks ? 1 : 0) | (2 << 1) | (1 << 3);  // compressed, one byte
        frame.insert(frame.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                                   static_cast<uint8_t>(header >> 16), 0});
    }
    return frame;
}

std::vector<uint8_t> WideWindowZstdFrame(uint32_t size, uint8_t byte, int windowLog)
{
    // The magic, a descriptor without a content size, the window's exponent.
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, static_cast<uint8_t>((windowLog - 10) << 3)};
    // The size must fit in 21 bits, as only three header bytes are written. One stored byte stands
    // for the whole run: size 100 gives 803, or 23 03 00 in hex.
    const uint32_t header = 1 | (1 << 1) | (size << 3);  // the last block, RLE
    frame.insert(frame.end(), {static_cast<uint8_t>(header), static_cast<uint8_t>(header >> 8),
                               static_cast<uint8_t>(header >> 16), byte});
    return frame;
}

}  // namespace PackageTest
