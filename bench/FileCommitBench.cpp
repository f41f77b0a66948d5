// Committing a 10 MB save over an older one. A commit now puts the file its
// writer wrote on the disk and moves it over the path; the copy scheme it
// replaced also made a second copy of the file beside the path, put that on
// the disk too and moved it there, so that the writer could go on in the
// first. Now a writer that goes on pays for its copy only then, unsynced:
// the third benchmark is that price. Only the commit (or the copy) is timed;
// writing the 10 MB, and removing what is left, are not. The files live in
// TMPDIR (or /tmp): put that on the disk whose syncs are to be measured.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Zelta/FileReplace.h"

namespace {

constexpr size_t kStateSize = 10 << 20;

const std::string& SavePath()
{
    static const std::string path =
        std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zelta-bench-commit.sav";
    return path;
}

// A writer that has written the whole state into its pending file.
struct Writer {
    Zelta::CFileReplacement replacement;
    int fd = -1;

    explicit Writer(benchmark::State& state)
    {
        static const std::vector<char> bytes(kStateSize, 's');
        if (replacement.Begin(SavePath()) < 0 || (fd = replacement.WriterDescriptor()) < 0 ||
            pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
            state.SkipWithError("cannot write the state");
    }
    ~Writer()
    {
        if (fd >= 0) close(fd);
    }
};

void BM_CommitMovesTheWrittenFile(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Writer writer(state);
            state.ResumeTiming();
            if (fsync(writer.fd) != 0 || writer.replacement.Publish() != 0) state.SkipWithError("commit failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStateSize));
}
BENCHMARK(BM_CommitMovesTheWrittenFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CommitCopiesTheWrittenFile(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Writer writer(state);
            state.ResumeTiming();
            Zelta::CFileReplacement copy;
            if (fsync(writer.fd) != 0 || copy.BeginCopy(SavePath(), writer.fd) != 0 || copy.Publish() != 0)
                state.SkipWithError("commit failed");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStateSize));
}
BENCHMARK(BM_CommitCopiesTheWrittenFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritingOnAfterACommit(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        {
            Writer writer(state);
            if (fsync(writer.fd) != 0 || writer.replacement.Publish() != 0) state.SkipWithError("commit failed");
            state.ResumeTiming();
            if (writer.replacement.Continue() != 0) state.SkipWithError("no copy");
            state.PauseTiming();
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStateSize));
}
BENCHMARK(BM_WritingOnAfterACommit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
