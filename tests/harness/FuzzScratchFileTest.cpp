// The scratch files of the fuzz targets: in the folder TMPDIR names, and
// gone once the fuzzing is done, also those of a child that crashed.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/FuzzScratchFile.h"
#include "support/TestEnvironment.h"

extern char** environ;

namespace {

constexpr char kRole[] = "ZELTA_FUZZ_SCRATCH_ROLE";

// Started again as a fuzzing run's child (the role set), the program writes
// its input into a scratch file and then crashes or ends, before any test
// runs: nothing of a test's own is there to be cleaned up at its exit.
const bool g_child = [] {
    const char* role = std::getenv(kRole);
    if (!role) return false;
    const uint8_t input[3] = {1, 2, 3};
    if (!ZeltaTest::writeFuzzScratchFile(input, sizeof input)) std::_Exit(3);
    if (std::strcmp(role, "crash") == 0) {
        std::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    std::exit(0);
}();

// Runs this program as a child in that role with TMPDIR set to folder; how
// it ended: its exit status, or 128 + the signal.
int RunChild(const std::string& role, const std::string& folder)
{
    std::vector<std::string> words;
    for (char** each = environ; *each; ++each) {
        if (std::strncmp(*each, "TMPDIR=", 7) != 0) words.push_back(*each);
    }
    words.push_back(std::string(kRole) + "=" + role);
    words.push_back("TMPDIR=" + folder);
    std::vector<char*> env;
    for (std::string& word : words) env.push_back(word.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t child = -1;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, env.data()) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(FuzzScratchFile, ItIsInTmpdirAndGoneAfterACrashedChild)
{
    const std::string folder = ZeltaTest::MakeTempDir("fuzz_scratch");
    // A child that crashes with its input written leaves it behind.
    EXPECT_EQ(RunChild("crash", folder), 128 + SIGABRT);
    EXPECT_EQ(ZeltaTest::FolderEntries(folder).size(), 1u) << "the input was not written into TMPDIR";
    // The next child that writes one removes it, and its own at its end.
    EXPECT_EQ(RunChild("end", folder), 0);
    EXPECT_EQ(ZeltaTest::FolderEntries(folder), std::vector<std::string>{});
}

}  // namespace
