#include "support/TestTimeLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace ZeltaTest {
namespace {

using Clock = std::chrono::steady_clock;

// Shared with the watching thread, which may still wait while the program
// exits: never destroyed.
struct Watch {
    std::mutex mutex;
    std::string test;  // empty between tests
    Clock::time_point testStart;
};

Watch& TheWatch()
{
    static auto* watch = new Watch;
    return *watch;
}

class RunningTestRecorder : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& info) override
    {
        std::lock_guard<std::mutex> lock(TheWatch().mutex);
        TheWatch().test = std::string(info.test_suite_name()) + "." + info.name();
        TheWatch().testStart = Clock::now();
    }
    void OnTestEnd(const testing::TestInfo&) override
    {
        std::lock_guard<std::mutex> lock(TheWatch().mutex);
        TheWatch().test.clear();
    }
};

// The test running now, "outside any test" between tests.
std::string RunningTest()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "outside any test";
}

// Every process under this one (its children, theirs, and so on), each as
// ps describes it: pid, parent, state, age and command.
std::vector<std::pair<pid_t, std::string>> ProcessesUnderThisOne()
{
    const pid_t self = getpid();
    std::vector<std::pair<pid_t, std::string>> under;
    FILE* ps = popen("ps -e -o pid=,ppid=,stat=,etime=,args=", "r");
    if (!ps) return under;
    std::map<pid_t, pid_t> parent;
    std::vector<std::pair<pid_t, std::string>> lines;
    char line[4096];
    while (std::fgets(line, sizeof line, ps)) {
        long pid = 0, ppid = 0;
        if (std::sscanf(line, "%ld %ld", &pid, &ppid) != 2) continue;
        parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
        lines.emplace_back(static_cast<pid_t>(pid), line);
    }
    pclose(ps);
    for (const auto& [pid, text] : lines) {
        pid_t up = parent.count(pid) ? parent[pid] : 0;
        for (int depth = 0; up > 1 && up != self && depth < 64; ++depth) up = parent.count(up) ? parent[up] : 0;
        if (up == self) under.emplace_back(pid, text);
    }
    return under;
}

// A program out of time ends what its tests started (X servers, window
// managers, the game and its debugger): left behind, they would run on.
void EndWhatItStarted()
{
    for (const auto& [pid, text] : ProcessesUnderThisOne()) kill(pid, SIGKILL);
}

// Where the program and the programs it started wait: each of its threads'
// calls (by gdb) and every process under it, with its state. A test that
// runs out of time says what it waited for.
void TellWhereItWaits()
{
    const pid_t self = getpid();
    std::fprintf(stderr, "--- the processes under this one ---\n");
    for (const auto& [pid, text] : ProcessesUnderThisOne()) std::fputs(text.c_str(), stderr);
    std::fprintf(stderr, "--- where this program's threads are ---\n");
    std::fflush(stderr);
    // gdb is a child of ours: let it look at its parent where the system
    // allows only the other way round.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string command = "timeout -s KILL 120 gdb -q -nx -batch -iex 'set print thread-events off' -p " +
                                std::to_string(self) + " -ex 'thread apply all bt 30' 1>&2";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "(gdb could not tell)\n");
    std::fflush(stderr);
}

[[noreturn]] void ReportTimeOut(int limitSeconds)
{
    std::string message;
    {
        std::lock_guard<std::mutex> lock(TheWatch().mutex);
        if (TheWatch().test.empty()) {
            message = "outside any test";
        } else {
            auto ran = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - TheWatch().testStart);
            message = TheWatch().test + " (running for " + std::to_string(ran.count()) + " s)";
        }
    }
    std::fprintf(stderr, "\n[  TIMEOUT ] %s: the tests of this program ran past their limit of %d s\n",
                 message.c_str(), limitSeconds);
    std::fflush(stderr);
    std::fflush(stdout);
    TellWhereItWaits();
    EndWhatItStarted();
    // The test that hung still holds whatever it holds: leave without
    // running exit handlers or destructors that could wait on it.
    _exit(1);
}

}  // namespace

void InstallTimeLimit(int* argc, char** argv)
{
    static const char kFlag[] = "--zelta_time_limit=";
    int limitSeconds = 0;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
            limitSeconds = std::atoi(argv[i] + sizeof(kFlag) - 1);
            continue;
        }
        argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    if (limitSeconds <= 0) return;

    testing::UnitTest::GetInstance()->listeners().Append(new RunningTestRecorder);
    auto deadline = Clock::now() + std::chrono::seconds(limitSeconds);
    // A deadline, not a guess about timing: the program normally ends first
    // and takes the thread with it.
    std::thread([deadline, limitSeconds] {
        std::this_thread::sleep_until(deadline);
        ReportTimeOut(limitSeconds);
    }).detach();
}

struct Deadline::State {
    std::mutex mutex;
    std::condition_variable ended;
    bool open = true;
};

namespace {

[[noreturn]] void EndWaitingTestNamed(const std::string& test, const std::string& awaited,
                                      std::chrono::seconds waited)
{
    std::fprintf(stderr, "\n[  FAILED  ] %s: waited %lld s for %s; it did not come\n", test.c_str(),
                 static_cast<long long>(waited.count()), awaited.c_str());
    std::fflush(stderr);
    std::fflush(stdout);
    // The test's thread still waits and holds what it holds: leave without
    // running exit handlers or destructors that could wait on it.
    _exit(1);
}

}  // namespace

void EndWaitingTest(const std::string& awaited, std::chrono::seconds waited)
{
    EndWaitingTestNamed(RunningTest(), awaited, waited);
}

Deadline::Deadline(std::string awaited, std::chrono::seconds bound) : m_state(std::make_shared<State>())
{
    // Named now: at the bound, the test's thread is busy waiting.
    std::string test = RunningTest();
    m_watch = std::thread([state = m_state, awaited = std::move(awaited), test = std::move(test), bound] {
        std::unique_lock<std::mutex> lock(state->mutex);
        if (state->ended.wait_for(lock, bound, [&] { return !state->open; })) return;
        EndWaitingTestNamed(test, awaited, bound);
    });
}

Deadline::~Deadline()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->open = false;
    }
    m_state->ended.notify_all();
    m_watch.join();
}

}  // namespace ZeltaTest
