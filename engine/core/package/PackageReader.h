#pragma once

// Package reader: the QVT3 archives the game content ships in.
//
// This code is compiled into both the engine library and the game program
// (which reads its settings before the engine exists). Every symbol lives in
// a hidden namespace so that the two copies can never bind to each other's
// state: each binary has its own list of open packages.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define ZELTA_PACKAGE_HIDDEN __attribute__((visibility("hidden")))

namespace Zelta {
namespace PackageReader ZELTA_PACKAGE_HIDDEN {

// Result codes. 9 and 11 are never produced.
enum PackageResult : int {
    kPackageOk = 0,
    kPackageCannotOpen = 1,      // the package file cannot be opened
    kPackageAlreadyOpen = 2,     // same path already open / digest already indexed
    kPackageBadFormat = 3,       // magic, version, index layout, duplicate names
    kPackageNoEntry = 4,         // no open package holds the name
    kPackageNotOpen = 5,         // no such package, or the entry's package was closed
    kPackageBadArgument = 6,     // null stream, bad output slot, unknown origin
    kPackageOutOfRange = 7,      // position or block index out of range
    kPackageIoError = 8,         // positioning in or reading the package file failed
    kPackageSizeMismatch = 10,   // a block does not decode to the size expected
    kPackageAsyncSolid = 12,     // asynchronous read of a solid entry
    kPackageBufferTooSmall = 13, // destination smaller than the solid entry
    kPackageNoMemory = 14,       // the memory to read a block or an entry was refused
    kPackageNoThread = 15,       // the system refused the package's reading thread
    kPackageCutShort = 16,       // the package file shrank after it was opened
};

constexpr uint32_t kPackageKeySize = 32;
constexpr uint32_t kPackageBlockSize = 0x20000;       // data bytes per block
constexpr uint32_t kPackageStoredBlockMax = 0x20010;  // block buffer size
constexpr uint32_t kPackageMaxNameLength = 260;

struct PackageStream;

// Process-wide "processor has AES instructions" flag. The starter sets it;
// nothing clears it.
bool PackageDetectProcessorAes();
void PackageSetProcessorAes(bool present);
bool PackageHasProcessorAes();

int PackageOpen(const char* path, const uint8_t* key);
// Why PackageOpen answered code for path, in words: the file cannot be read,
// is not a package, or the key does not open it (or it is damaged: a wrong
// key and a damaged index read alike), or no thread could be started to
// read it. Empty when there is nothing to say:
// the open succeeded, the package is open already, or no file has the name.
std::string PackageOpenFailureReason(const char* path, int code);
// A result of the reader's operations in words ("error N" for a number it
// does not answer).
std::string PackageResultText(int code);
int PackageClose(const char* path);
int PackageCloseAll();
int PackageHasEntry(const char* name);

int PackageOpenEntry(const char* name, PackageStream** out);
void PackageCloseEntry(PackageStream** slot);
int PackageSeekEntry(PackageStream* stream, int64_t offset, int origin);
// transferred, when given, receives the number of bytes actually copied: a
// read past the last block ends quietly with fewer bytes.
int PackageReadEntry(PackageStream* stream, void* destination, uint32_t length, uint32_t* transferred = nullptr);
int PackageLoadEntry(PackageStream* stream, void* destination, uint32_t capacity);
// The whole entry into out, followed by padding zero bytes. out grows with
// what the blocks give, never by the entry size the index claims: a claim
// its bytes cannot back costs no more than they do give. 0 or a read error;
// out is then empty.
int PackageLoadEntryGrowing(PackageStream* stream, size_t padding, std::vector<uint8_t>& out);
int PackageReadEntryAsync(PackageStream* stream, void* destination, uint32_t position, uint32_t length);
// Waits for every read queued on the stream; answers the first failure among
// them (a read still queued when its package closed was never made), or 0.
int PackageWaitEntry(PackageStream* stream);

// What a stream's entry is: its size after decompression, its kind and the
// stream's position.
uint32_t PackageStreamEntrySize(const PackageStream* stream);
// The path the stream's package was opened with.
std::string PackageStreamPackagePath(const PackageStream* stream);
bool PackageStreamIsSolid(const PackageStream* stream);
int64_t PackageStreamPosition(const PackageStream* stream);

// Lower-cases a name the way lookups do: ASCII letters only, bytes that
// belong to a multi-byte sequence are left alone.
std::string PackageLowerName(const std::string& name);

struct PackageEntryInfo {
    std::string name;
    bool solid = false;
    uint32_t size = 0;
    uint32_t blockCount = 0;
};

// The entries of the open package with that path, in name order; 0 or 5.
int PackageListEntries(const char* path, std::vector<PackageEntryInfo>& out);

}  // namespace PackageReader
}  // namespace Zelta
