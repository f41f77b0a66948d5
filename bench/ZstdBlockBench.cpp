// Decoding one large compressed block whose size only its record gives, as
// the package reader and the compressed-file container do, against one plain
// zstd decode of the same frame into a buffer of the known size. The reader's
// side decodes once, into memory that grows in place with what the frame
// gives (a fresh buffer each time, as a solid entry's read takes one); the
// plain side into fresh memory of the exact size, so both pay for first
// touching their pages. Each iteration runs both, the order swapped every
// time. Counters: MB/s of each, and ratio = reader time / plain time over
// the same iterations (about 1: what the growth costs).
#include "core/package/ZstdFrames.h"
#include "WordText.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

namespace pr = Zelta::PackageReader;

struct Block {
    std::vector<uint8_t> frame;
    size_t size = 0;
};

Block Compressed(const std::vector<uint8_t>& data)
{
    Block block{std::vector<uint8_t>(ZSTD_compressBound(data.size())), data.size()};
    const size_t written = ZSTD_compress(block.frame.data(), block.frame.size(), data.data(), data.size(), 3);
    if (ZSTD_isError(written)) std::abort();
    block.frame.resize(written);
    return block;
}

const Block& Zeros()
{
    static const Block block = Compressed(std::vector<uint8_t>(64u << 20, 0));
    return block;
}

const Block& Words()
{
    static const Block block = Compressed(WordText(34600000));
    return block;
}

// The thread's own processor time, kernel time (first touches of pages)
// included: on a busy machine the wall clock mostly measures the wait for a
// processor, which is no part of either side.
double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double Seconds(const auto& run)
{
    const double start = ThreadSeconds();
    run();
    return ThreadSeconds() - start;
}

void RunAgainstPlainDecode(benchmark::State& state, const Block& block)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    double reader = 0, plain = 0;
    int64_t rounds = 0;
    auto readerDecode = [&] {
        return Seconds([&] {
            Zelta::GrowingBytes out;
            if (!pr::ZstdDecompressExactly(block.frame.data(), block.frame.size(), block.size, out)) std::abort();
            benchmark::DoNotOptimize(out.data());
        });
    };
    auto plainDecode = [&] {
        return Seconds([&] {
            std::unique_ptr<uint8_t[]> out(new uint8_t[block.size]);
            const size_t got = ZSTD_decompressDCtx(context, out.get(), block.size, block.frame.data(), block.frame.size());
            if (got != block.size) std::abort();
            benchmark::DoNotOptimize(out.get());
        });
    };
    for (auto _ : state) {
        double seconds = 0;
        if (rounds % 2 == 0) {
            seconds = readerDecode();
            plain += plainDecode();
        } else {
            plain += plainDecode();
            seconds = readerDecode();
        }
        reader += seconds;
        state.SetIterationTime(seconds);
        ++rounds;
    }
    ZSTD_freeDCtx(context);
    if (rounds == 0) return;
    const double megabytes = double(block.size) * double(rounds) / 1e6;
    state.counters["MB/s"] = megabytes / reader;
    state.counters["plain_MB/s"] = megabytes / plain;
    state.counters["ratio"] = reader / plain;
    state.SetBytesProcessed(int64_t(block.size) * rounds);
}

void BM_ZstdBlock64MiBZeros(benchmark::State& state) { RunAgainstPlainDecode(state, Zeros()); }
void BM_ZstdBlockText34MB(benchmark::State& state) { RunAgainstPlainDecode(state, Words()); }

}  // namespace

BENCHMARK(BM_ZstdBlock64MiBZeros)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ZstdBlockText34MB)->Unit(benchmark::kMillisecond)->UseManualTime();
