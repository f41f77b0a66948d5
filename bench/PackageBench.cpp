// Package reading speed: a 100 MB blocked entry read whole and in 64 KiB
// positioned reads, against the bare cost of zstd-decompressing the frames
// the package holds. The baseline is a lower bound of the reader: the very
// frames the writer stored, already deciphered in memory, decompressed by
// the same call on the same thread into one block buffer, with no file read,
// no decipher and no copy out. Each iteration runs both sides, the order
// swapped every time. Counters: MB/s of each, and ratio = reader time / zstd
// time over the same iterations (1 or above; how close to 1 is the reader's
// own cost).
#include "core/package/PackageFormat.h"
#include "core/package/PackageReader.h"
#include "qvtpack/PackageWriter.h"
#include "WordText.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace pr = Zelta::PackageReader;

namespace {

constexpr size_t kEntrySize = 100u << 20;
constexpr uint32_t kReadSize = 64u << 10;

struct Frame {
    pr::PackageBlock block;
    std::vector<uint8_t> stored;
};

// The stored blocks of the package's one entry as the reader finds them in
// the file, deciphered; empty when the package does not parse.
std::vector<Frame> StoredFrames(const std::string& path, const QvtPack::Key& key)
{
    std::vector<uint8_t> file;
    {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    pr::PackageHeader header;
    if (file.size() < pr::kPackageIndexOffset || pr::PackageParseHeader(file.data(), header) != pr::kPackageOk)
        return {};
    const uint32_t indexSize = file[28] | (file[29] << 8) | (file[30] << 16) | (static_cast<uint32_t>(file[31]) << 24);
    if (indexSize > file.size() - pr::kPackageIndexOffset) return {};
    std::vector<uint8_t> index(file.begin() + pr::kPackageIndexOffset,
                               file.begin() + pr::kPackageIndexOffset + indexSize);
    if (!pr::PackageDecipher(key.data(), header.iv, index.data(), index.size())) return {};
    std::map<std::string, pr::PackageEntry> entries;
    std::map<pr::PackageDigest, const pr::PackageEntry*> digests;
    if (pr::PackageParseIndex(index.data(), index.size(), header.entryCount, file.size(), entries, digests) != pr::kPackageOk)
        return {};
    if (entries.size() != 1) return {};
    std::vector<Frame> frames;
    for (const auto& block : entries.begin()->second.blocks) {
        if (block.offset > file.size() || block.stored > file.size() - block.offset) return {};
        Frame frame{block, {file.begin() + static_cast<std::ptrdiff_t>(block.offset),
                            file.begin() + static_cast<std::ptrdiff_t>(block.offset + block.stored)}};
        if (!pr::PackageDecipher(key.data(), header.iv, frame.stored.data(), frame.stored.size())) return {};
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Fixture {
    std::string dir;
    std::string path;
    QvtPack::Key key{};
    std::vector<Frame> frames;
    // The reader's block buffer size.
    std::unique_ptr<uint8_t[]> block{new uint8_t[pr::kPackageStoredBlockMax]};

    Fixture()
    {
        std::vector<uint8_t> data = WordText(kEntrySize);
        dir = (std::filesystem::temp_directory_path() / ("zelta-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        path = dir + "/bench.qvt";
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
        QvtPack::WriteOptions options;
        options.key = key;
        std::string error;
        if (!QvtPack::WritePackage(path, {{"big.bin", data, false}}, options, &error)) std::abort();
        frames = StoredFrames(path, key);
        if (frames.empty()) std::abort();
        pr::PackageSetProcessorAes(pr::PackageDetectProcessorAes());
        if (pr::PackageOpen(path.c_str(), key.data()) != pr::kPackageOk) std::abort();
    }

    ~Fixture()
    {
        pr::PackageCloseAll();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    double DecompressAll() const
    {
        auto start = std::chrono::steady_clock::now();
        for (const auto& frame : frames) {
            if (frame.block.compressed < frame.block.uncompressed)
                benchmark::DoNotOptimize(ZSTD_decompress(block.get(), pr::kPackageBlockSize, frame.stored.data(),
                                                         frame.block.compressed));
            else
                std::memcpy(block.get(), frame.stored.data(), frame.block.uncompressed);
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Runs readEntry and the bare frames once per iteration, in turn, and
// reports both rates and their ratio. The iteration time is the reader's.
template <class Read>
void RunAgainstFrames(benchmark::State& state, Read readEntry)
{
    Fixture& f = Shared();
    double reader = 0, bare = 0;
    int64_t rounds = 0;
    auto timedRead = [&] {
        auto start = std::chrono::steady_clock::now();
        readEntry();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (auto _ : state) {
        double seconds = 0;
        if (rounds % 2 == 0) {
            seconds = timedRead();
            bare += f.DecompressAll();
        } else {
            bare += f.DecompressAll();
            seconds = timedRead();
        }
        reader += seconds;
        state.SetIterationTime(seconds);
        ++rounds;
    }
    if (rounds == 0) return;
    const double megabytes = double(kEntrySize) * double(rounds) / 1e6;
    state.counters["MB/s"] = megabytes / reader;
    state.counters["zstd_MB/s"] = megabytes / bare;
    state.counters["ratio"] = reader / bare;
    state.SetBytesProcessed(int64_t(kEntrySize) * rounds);
}

void BM_PackageReadWhole(benchmark::State& state)
{
    Shared();
    pr::PackageStream* stream = nullptr;
    if (pr::PackageOpenEntry("big.bin", &stream) != pr::kPackageOk) std::abort();
    std::vector<uint8_t> out(kEntrySize);
    RunAgainstFrames(state, [&] {
        if (pr::PackageLoadEntry(stream, out.data(), static_cast<uint32_t>(out.size())) != pr::kPackageOk) std::abort();
    });
    pr::PackageCloseEntry(&stream);
}

void BM_PackagePositioned64K(benchmark::State& state)
{
    Shared();
    pr::PackageStream* stream = nullptr;
    if (pr::PackageOpenEntry("big.bin", &stream) != pr::kPackageOk) std::abort();
    std::vector<uint8_t> out(kReadSize);
    RunAgainstFrames(state, [&] {
        for (uint32_t at = 0; at < kEntrySize; at += kReadSize) {
            pr::PackageSeekEntry(stream, at, 0);
            if (pr::PackageReadEntry(stream, out.data(), kReadSize) != pr::kPackageOk) std::abort();
        }
    });
    pr::PackageCloseEntry(&stream);
}

}  // namespace

BENCHMARK(BM_PackageReadWhole)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PackagePositioned64K)->Unit(benchmark::kMillisecond)->UseManualTime();
