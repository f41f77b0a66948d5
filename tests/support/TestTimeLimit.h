#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace ZeltaTest {

// Takes `--zelta_time_limit=SECONDS` out of the arguments. With a limit, a
// program whose tests run past it in all prints the name of the test that is
// running and exits with a failure, so a hang is reported by the test that
// hung rather than by the runner killing a silent program. Call before
// RUN_ALL_TESTS.
void InstallTimeLimit(int* argc, char** argv);

// Prints the running test's name and what it waited for that long in vain,
// and ends the program with a failure: for a wait whose test cannot go on,
// nor end, without it.
[[noreturn]] void EndWaitingTest(const std::string& awaited, std::chrono::seconds waited);

// A bound on a wait that the test's own thread cannot leave, a modal dialog
// that never returns say: when the scope is still open after the bound, the
// program prints the running test's name and what it was waiting for, and
// exits with a failure. Nothing else could end that wait short of the whole
// program's time limit, which names the test but not the wait, minutes later.
class Deadline {
public:
    // awaited completes "did not ...", e.g. "the box \"X\" to answer".
    Deadline(std::string awaited, std::chrono::seconds bound);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_watch;
};

}  // namespace ZeltaTest
