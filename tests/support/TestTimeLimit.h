#pragma once

namespace ZeltaTest {

// Takes `--zelta_time_limit=SECONDS` out of the arguments. With a limit, a
// program whose tests run past it in all prints the name of the test that is
// running and exits with a failure, so a hang is reported by the test that
// hung rather than by the runner killing a silent program. Call before
// RUN_ALL_TESTS.
void InstallTimeLimit(int* argc, char** argv);

}  // namespace ZeltaTest
