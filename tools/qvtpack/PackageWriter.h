#pragma once

// Builds package files: the writer side of the engine's package reader.
// Used by the qvtpack tool, the tests and the demo's build.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace QvtPack {

using Key = std::array<uint8_t, 32>;
using Vector = std::array<uint8_t, 16>;

struct SourceEntry {
    std::string name;           // stored lower-cased
    std::vector<uint8_t> data;
    bool solid = false;         // one block for the whole entry
};

struct WriteOptions {
    Key key{};
    Vector iv{};                // all zero: a random vector is drawn
    bool compress = true;       // false stores every block raw
    int level = 3;
    bool encipher = true;       // false leaves index and blocks in the clear (fuzz seeds)
    bool emptyBlock = true;     // false stores an empty blocked entry with no block, as other writers may
};

// The whole package file in memory.
std::vector<uint8_t> BuildPackage(const std::vector<SourceEntry>& entries, const WriteOptions& options);

// Writes BuildPackage's result; false with a message on failure.
bool WritePackage(const std::string& path, const std::vector<SourceEntry>& entries, const WriteOptions& options,
                  std::string* error);

// AES-256-CBC encipher in place; length a multiple of 16.
void Encipher(const Key& key, const Vector& iv, uint8_t* data, size_t length);

// 64 hexadecimal digits into a key.
bool ParseKey(const std::string& hex, Key& key);

}  // namespace QvtPack
