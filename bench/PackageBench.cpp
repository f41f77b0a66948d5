// Package reading speed: a 100 MB blocked entry read whole and in 64 KiB
// positioned reads, against the bare cost of zstd-decompressing the same
// frames. Counters: MB/s of each, and ratio = reader MB/s / zstd MB/s.
#include "core/package/PackageReader.h"
#include "qvtpack/PackageWriter.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace pr = Zelta::PackageReader;

namespace {

constexpr size_t kEntrySize = 100u << 20;
constexpr uint32_t kReadSize = 64u << 10;

// Text-like data: words from a small vocabulary, so zstd has real work.
std::vector<uint8_t> MakeData()
{
    static const char* words[] = {"quill ", "mere ", "sprite ", "voice ", "texture ", "package ", "scene ",
                                  "the ", "a ", "of ", "window ", "\n", "frame ", "tween ", "glyph "};
    std::vector<uint8_t> data;
    data.reserve(kEntrySize);
    std::mt19937 random(42);
    while (data.size() < kEntrySize) {
        const char* word = words[random() % (sizeof words / sizeof *words)];
        for (const char* p = word; *p && data.size() < kEntrySize; ++p) data.push_back(static_cast<uint8_t>(*p));
        if (random() % 7 == 0) data.push_back(static_cast<uint8_t>('0' + random() % 10));
    }
    data.resize(kEntrySize);
    return data;
}

struct Fixture {
    std::string dir;
    std::string path;
    QvtPack::Key key{};
    std::vector<std::vector<uint8_t>> frames;
    double zstdSeconds = 0;

    Fixture()
    {
        std::vector<uint8_t> data = MakeData();
        dir = (std::filesystem::temp_directory_path() / ("zelta-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(dir);
        path = dir + "/bench.qvt";
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
        QvtPack::WriteOptions options;
        options.key = key;
        std::string error;
        if (!QvtPack::WritePackage(path, {{"big.bin", data, false}}, options, &error)) std::abort();

        // The same frames the writer stored, for the bare decompression cost.
        for (size_t start = 0; start < data.size(); start += pr::kPackageBlockSize) {
            size_t n = std::min<size_t>(pr::kPackageBlockSize, data.size() - start);
            std::vector<uint8_t> frame(ZSTD_compressBound(n));
            frame.resize(ZSTD_compress(frame.data(), frame.size(), data.data() + start, n, 3));
            frames.push_back(std::move(frame));
        }
        zstdSeconds = DecompressAll();
        for (int i = 0; i < 2; ++i) zstdSeconds = std::min(zstdSeconds, DecompressAll());  // best of three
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
        std::vector<uint8_t> out(pr::kPackageBlockSize);
        auto start = std::chrono::steady_clock::now();
        for (const auto& frame : frames)
            benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size()));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void Report(benchmark::State& state, double seconds, int64_t rounds)
{
    const double megabytes = double(kEntrySize) * double(rounds) / 1e6;
    const double readerRate = megabytes / seconds;
    const double zstdRate = double(kEntrySize) / 1e6 / Shared().zstdSeconds;
    state.counters["MB/s"] = readerRate;
    state.counters["zstd_MB/s"] = zstdRate;
    state.counters["ratio"] = readerRate / zstdRate;
    state.SetBytesProcessed(int64_t(kEntrySize) * rounds);
}

void BM_PackageReadWhole(benchmark::State& state)
{
    Fixture& f = Shared();
    pr::PackageStream* stream = nullptr;
    if (pr::PackageOpenEntry("big.bin", &stream) != pr::kPackageOk) std::abort();
    std::vector<uint8_t> out(kEntrySize);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (pr::PackageLoadEntry(stream, out.data(), static_cast<uint32_t>(out.size())) != pr::kPackageOk) std::abort();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    pr::PackageCloseEntry(&stream);
    Report(state, seconds, state.iterations());
    (void)f;
}

void BM_PackagePositioned64K(benchmark::State& state)
{
    Shared();
    pr::PackageStream* stream = nullptr;
    if (pr::PackageOpenEntry("big.bin", &stream) != pr::kPackageOk) std::abort();
    std::vector<uint8_t> out(kReadSize);
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (uint32_t at = 0; at < kEntrySize; at += kReadSize) {
            pr::PackageSeekEntry(stream, at, 0);
            if (pr::PackageReadEntry(stream, out.data(), kReadSize) != pr::kPackageOk) std::abort();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    pr::PackageCloseEntry(&stream);
    Report(state, seconds, state.iterations());
}

void BM_ZstdFramesOnly(benchmark::State& state)
{
    Fixture& f = Shared();
    double seconds = 0;
    for (auto _ : state) seconds += f.DecompressAll();
    Report(state, seconds, state.iterations());
}

}  // namespace

BENCHMARK(BM_PackageReadWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackagePositioned64K)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ZstdFramesOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
