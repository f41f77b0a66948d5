// Small reads the way the model readers do them: a few bytes at a time,
// straight from a plain file and through the read-ahead cache. The plain
// file makes one system call per read: it is the cost the cache exists to
// remove, an upper bound and no competitor. The real alternative is the C
// library's buffered stream (fread with its default buffer), which a reader
// without the engine's cache would use; the cache should match or beat it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Zelta/File.h"
#include "Zelta/FileAccessCash.h"
#include "core/file/FileManagerObject.h"

namespace {

constexpr size_t kFileSize = 1 << 20;

const std::string& SampleFile()
{
    static const std::string path = [] {
        std::string p = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zelta-bench-file.bin";
        std::vector<char> data(kFileSize);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
        if (FILE* f = std::fopen(p.c_str(), "wb")) {
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return p;
    }();
    return path;
}

void BM_PlainFileSmallReads(benchmark::State& state)
{
    Zelta::CFile file(SampleFile().c_str(), Zelta::FILE_OPEN_READ);
    char token[4];
    for (auto _ : state) {
        if (file.Read(token, sizeof token) != sizeof token) file.SeekStart(0);
        benchmark::DoNotOptimize(token);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_PlainFileSmallReads);

void BM_CachedSmallReads(benchmark::State& state)
{
    auto manager = Zelta::Ref<Zelta::CFileManager>::Adopt(new Zelta::CFileManager());
    auto file = Zelta::Ref<Zelta::IFile>::Adopt(manager->Open(("file:///" + SampleFile()).c_str(), 0, 0, 0));
    Zelta::CFileAccessCash cache(file.Get());
    char token[4];
    for (auto _ : state) {
        if (cache.Read(token, sizeof token) != sizeof token) cache.SeekStart(0);
        benchmark::DoNotOptimize(token);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_CachedSmallReads);

void BM_StdioSmallReads(benchmark::State& state)
{
    FILE* file = std::fopen(SampleFile().c_str(), "rb");
    if (!file) {
        state.SkipWithError("no sample file");
        return;
    }
    char token[4];
    for (auto _ : state) {
        if (std::fread(token, 1, sizeof token, file) != sizeof token) std::fseek(file, 0, SEEK_SET);
        benchmark::DoNotOptimize(token);
    }
    std::fclose(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4);
}
BENCHMARK(BM_StdioSmallReads);

void BM_SizeQueryReadOnly(benchmark::State& state)
{
    Zelta::CFile file(SampleFile().c_str(), Zelta::FILE_OPEN_READ);
    for (auto _ : state) benchmark::DoNotOptimize(file.GetFileSize());
}
BENCHMARK(BM_SizeQueryReadOnly);

}  // namespace
