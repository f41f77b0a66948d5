// Start-up: quillmere_Trial started on an empty game (its first script frame
// closes it) against a minimal SDL + GL program that opens a window and shows
// its first frame. Each run is a fresh process, timed from fork to exit, on
// the same video and audio drivers (offscreen and dummy unless the caller
// chose others). "ratio" is the game's mean time over the baseline's, and
// "cpu_ratio" the same for the processor time the processes used, which a
// loaded machine disturbs less.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct Times {
    double seconds = 0;
    double cpuSeconds = 0;
};

Times g_baseline;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

// Runs program in folder; the time until it exited and the processor time
// it used, negative seconds when it failed.
Times TimeRun(const std::string& program, const std::string& folder, const std::string& runtimeDir)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(folder.c_str()) != 0) _exit(127);
        // A folder of its own for the program's single-instance lock: another
        // run of the program on this machine must not stop this one.
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        execl(program.c_str(), program.c_str(), "--nodlg", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, 0};
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {-1, 0};
    return {seconds, Seconds(usage.ru_utime) + Seconds(usage.ru_stime)};
}

void RunProcess(benchmark::State& state, const std::string& program, const std::string& folder, Times* mean)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string runtimeDir = std::filesystem::temp_directory_path() / ("zelta-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtimeDir);
    Times total;
    for (auto _ : state) {
        const Times run = TimeRun(program, folder, runtimeDir);
        if (run.seconds < 0) {
            state.SkipWithError((program + " did not start and end cleanly").c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        total.seconds += run.seconds;
        total.cpuSeconds += run.cpuSeconds;
    }
    std::filesystem::remove_all(runtimeDir);
    if (state.iterations() > 0) {
        const double runs = static_cast<double>(state.iterations());
        const Times average{total.seconds / runs, total.cpuSeconds / runs};
        if (mean) *mean = average;
        state.counters["seconds"] = average.seconds;
        state.counters["cpu_seconds"] = average.cpuSeconds;
        if (!mean && g_baseline.seconds > 0) {
            state.counters["ratio"] = average.seconds / g_baseline.seconds;
            state.counters["cpu_ratio"] = average.cpuSeconds / g_baseline.cpuSeconds;
        }
    }
}

void BM_Startup_FirstSwapBaseline(benchmark::State& state)
{
    RunProcess(state, BENCH_FIRST_SWAP, BENCH_GAME_FOLDER, &g_baseline);
}

void BM_Startup_EmptyGameToFirstFrame(benchmark::State& state)
{
    RunProcess(state, BENCH_GAME_PROGRAM, BENCH_GAME_FOLDER, nullptr);
}

// The baseline first: the game's ratio is taken against it.
BENCHMARK(BM_Startup_FirstSwapBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Startup_EmptyGameToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
