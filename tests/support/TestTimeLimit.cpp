#include "support/TestTimeLimit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

}  // namespace ZeltaTest
