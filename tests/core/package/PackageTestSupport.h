#pragma once

// Builds test packages with the package writer and rewrites their index to
// make broken ones.

#include "qvtpack/PackageWriter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace PackageTest {

QvtPack::Key TestKey();

std::vector<uint8_t> Pattern(size_t size, uint32_t seed, bool compressible);

// Writes the package and returns false on failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Deciphers the index of a package built with key, lets edit change the
// plain index (and the file), enciphers it again.
void EditIndex(std::vector<uint8_t>& package, const QvtPack::Key& key,
               const std::function<void(std::vector<uint8_t>& index, std::vector<uint8_t>& file)>& edit);

// Offset in the plain index of the first block record of the entry at
// index position `entryOrdinal` (entries are in name order).
size_t FirstBlockRecord(const std::vector<uint8_t>& index, size_t entryOrdinal);

// A zstd frame of `blocks` compressed blocks of one byte each, with no
// content size: its headers allow 128 KiB for every block, its bytes give
// nothing (the first block does not decode).
std::vector<uint8_t> ForgedZstdFrame(uint32_t blocks);

// A zstd frame of one RLE block giving `size` bytes of `byte`, with no
// content size and a window of 2^windowLog bytes: the frame a streaming
// writer told to use that window (zstd --long=28) writes for data whose
// size it was not told, whatever the data's size.
std::vector<uint8_t> WideWindowZstdFrame(uint32_t size, uint8_t byte, int windowLog);

}  // namespace PackageTest
