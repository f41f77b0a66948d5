// Start-up: quillmere_Trial started on an empty game (its first script frame
// closes it) against a minimal SDL + GL program that opens a window and shows
// its first frame. Each run is a fresh process, timed from fork to exit, on
// the same video and audio drivers (offscreen and dummy unless the caller
// chose others). "ratio" is the game's mean time over the baseline's.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

double g_baselineSeconds = 0;

// Runs program in folder; seconds until it exited, negative when it failed.
double TimeRun(const std::string& program, const std::string& folder, const std::string& runtimeDir)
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
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void RunProcess(benchmark::State& state, const std::string& program, const std::string& folder, double* mean)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    const std::string runtimeDir = std::filesystem::temp_directory_path() / ("zelta-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(runtimeDir);
    double total = 0;
    for (auto _ : state) {
        const double seconds = TimeRun(program, folder, runtimeDir);
        if (seconds < 0) {
            state.SkipWithError((program + " did not start and end cleanly").c_str());
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    std::filesystem::remove_all(runtimeDir);
    if (state.iterations() > 0) {
        const double average = total / static_cast<double>(state.iterations());
        if (mean) *mean = average;
        state.counters["seconds"] = average;
        if (!mean && g_baselineSeconds > 0) state.counters["ratio"] = average / g_baselineSeconds;
    }
}

void BM_Startup_FirstSwapBaseline(benchmark::State& state)
{
    RunProcess(state, BENCH_FIRST_SWAP, BENCH_GAME_FOLDER, &g_baselineSeconds);
}

void BM_Startup_EmptyGameToFirstFrame(benchmark::State& state)
{
    RunProcess(state, BENCH_GAME_PROGRAM, BENCH_GAME_FOLDER, nullptr);
}

// The baseline first: the game's ratio is taken against it.
BENCHMARK(BM_Startup_FirstSwapBaseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Startup_EmptyGameToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
