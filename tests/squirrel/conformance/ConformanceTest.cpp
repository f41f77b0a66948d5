// Conformance by output: each case runs through the script runner, from its
// folder, once from source (NAME.nut) and once from the recorded closure
// stream (NAME.cnut); standard output must equal NAME.out byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ConformanceCases.h"
#include "support/TestEnvironment.h"

namespace {

// Cases that need what the runtime does not do yet, each with the reason.
// Keyed by "NAME.nut" or "NAME.cnut". A listed case that passes fails the
// test, so the list only shrinks.
const std::map<std::string, const char*> kKnownFailing = {
};

struct RunResult {
    std::string out;
    int status = -1;
};

// Runs the script runner with `args` in `dir` and collects its standard
// output (and its standard error with `errorsToo`). A hung script is killed after a generous limit so the suite always
// finishes. With `memoryMb`, the runner gets no block of memory larger than
// that (the sanitizer's allocator refuses it) or, without the sanitizer, no
// more address space than that.
RunResult RunScript(const std::string& dir, const std::vector<std::string>& args, int memoryMb = 0,
                    bool errorsToo = false)
{
    RunResult result;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ZELTA_SQ_RUNNER));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        if (errorsToo) dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (chdir(dir.c_str()) != 0) _exit(127);
        if (memoryMb > 0 && ZeltaTest::kAddressSanitizer) {
            setenv("ASAN_OPTIONS", ZeltaTest::SanitizerRefusingBlocksPast(memoryMb).c_str(), 1);
        } else if (memoryMb > 0) {
            const rlim_t bytes = static_cast<rlim_t>(memoryMb) << 20;
            const rlimit limit{bytes, bytes};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
        }
        alarm(120);
        execv(ZELTA_SQ_RUNNER, argv.data());
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) result.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = status;
    return result;
}

using Case = std::tuple<std::string, std::string>;  // name, extension

class Conformance : public testing::TestWithParam<Case> {};

TEST_P(Conformance, PrintsTheRecordedOutput)
{
    const auto& [name, ext] = GetParam();
    const std::string file = name + ext;
    const auto dir = SquirrelConformance::CaseDir();
    const std::string expected = ZeltaTest::ReadWholeFile(dir / (name + ".out"));
    RunResult r = RunScript(dir.string(), {file});
    const bool passed = r.out == expected;

    auto known = kKnownFailing.find(file);
    if (known != kKnownFailing.end()) {
        if (passed) ADD_FAILURE() << file << " passes now: remove it from the known-failing list";
        else GTEST_SKIP() << file << " known to fail: " << known->second;
        return;
    }
    EXPECT_TRUE(passed) << file << " (exit status " << r.status << ")\n--- expected\n"
                        << expected << "--- got\n" << r.out;
}

std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    for (const auto& name : SquirrelConformance::CaseNames()) {
        cases.emplace_back(name, ".nut");
        cases.emplace_back(name, ".cnut");
    }
    return cases;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Conformance);
TEST(ConformanceSuite, CasesArePresent)
{
    EXPECT_FALSE(SquirrelConformance::CaseNames().empty()) << SquirrelConformance::CaseDir();
}

INSTANTIATE_TEST_SUITE_P(Scripts, Conformance, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::get<0>(info.param) + (std::get<1>(info.param) == ".nut" ? "_nut" : "_cnut");
                         });

// The stand-alone compiler writes exactly the recorded closure stream.
class CompileToStream : public testing::TestWithParam<std::string> {};

TEST_P(CompileToStream, WritesTheReferenceBytes)
{
    const std::string name = GetParam();
    const auto dir = SquirrelConformance::CaseDir();
    const std::string out = ZeltaTest::MakeTempDir("sqc") + "/" + name + ".cnut";
    RunResult r = RunScript(dir.string(), {"-c", "-o", out, name + ".nut"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << name << " status " << r.status;
    EXPECT_TRUE(ZeltaTest::ReadWholeFile(out) == ZeltaTest::ReadWholeFile(dir / (name + ".cnut"))) << name;
}

// A table that grows past the memory there is raises "out of memory": a
// script catches it and goes on; uncaught, it is reported and ends the run
// with status 1.
TEST(ScriptRunner, ReportsRunningOutOfMemoryAsAScriptError)
{
    const std::string dir = ZeltaTest::MakeTempDir("sqmemory");
    {
        std::ofstream script(dir + "/grow.nut", std::ios::binary);
        script << "function grow() { local t = {}; for (local i = 0; ; i++) t[i] <- i }\n"
                  "try { grow() } catch (e) { print(\"caught: \" + e + \"\\n\") }\n"
                  "grow()\n"
                  "print(\"not reached\\n\")\n";
    }
    RunResult r = RunScript(dir, {"grow.nut"}, ZeltaTest::kAddressSanitizer ? 64 : 512);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status << ": " << r.out;
    EXPECT_EQ(WEXITSTATUS(r.status), 1) << r.out;
    EXPECT_EQ(r.out.rfind("caught: out of memory\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("AN ERROR HAS OCCURED [out of memory]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("not reached"), std::string::npos) << r.out;
}

// Extra command-line arguments do not stop a script whose main function
// takes none: it runs as without them.
TEST(ScriptRunner, RunsAScriptGivenExtraArguments)
{
    const std::string dir = ZeltaTest::MakeTempDir("sqargs");
    {
        std::ofstream script(dir + "/args.nut", std::ios::binary);
        script << "print(\"ran \" + vargc + \"\\n\");";
    }
    RunResult r = RunScript(dir, {"args.nut", "one", "two"});
    ASSERT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << "status " << r.status << ": " << r.out;
    EXPECT_EQ(r.out, "ran 0\n");
}

// A listing reads the source as a run does: after a UTF-8 or a UCS-2
// byte-order mark, the same script, the same instructions.
TEST(ScriptRunner, ListsASourceAfterItsByteOrderMark)
{
    const std::string dir = ZeltaTest::MakeTempDir("sqlist");
    const std::string text = "local a = \"\u3042\";\nprint(a + 1);\n";
    std::string utf16;
    for (char c : std::string("local a = \"")) utf16 += {c, '\0'};
    utf16 += {'\x42', '\x30'};  // U+3042
    for (char c : std::string("\";\nprint(a + 1);\n")) utf16 += {c, '\0'};
    const std::vector<std::pair<std::string, std::string>> files = {
        {"plain.nut", text}, {"utf8.nut", "\xEF\xBB\xBF" + text}, {"utf16.nut", "\xFF\xFE" + utf16}};
    for (const auto& [name, bytes] : files) std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    const RunResult plain = RunScript(dir, {"-l", "plain.nut"});
    ASSERT_TRUE(WIFEXITED(plain.status) && WEXITSTATUS(plain.status) == 0) << plain.out;
    ASSERT_NE(plain.out, "");
    for (const auto& [name, bytes] : files) {
        const RunResult listed = RunScript(dir, {"-l", name});
        EXPECT_TRUE(WIFEXITED(listed.status) && WEXITSTATUS(listed.status) == 0)
            << name << ": status " << listed.status;
        std::string expected = plain.out;
        for (size_t at = 0; (at = expected.find("plain.nut", at)) != std::string::npos; at += name.size())
            expected.replace(at, 9, name);
        EXPECT_EQ(listed.out, expected) << name;
    }
}

// A file the runner cannot read or write is named with the cause; the usage
// is printed when asked for, on the standard output, and answers a call the
// runner does not take on the standard error.
TEST(ScriptRunner, SaysWhichFileItCannotOpenAndWhy)
{
    const std::string dir = ZeltaTest::MakeTempDir("sqfiles");
    std::ofstream(dir + "/ok.nut", std::ios::binary) << "print(\"ok\\n\")\n";
    const std::string usage = "usage: sq [-d] FILE.nut|FILE.cnut [args...]\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;  // what the output starts with, standard error included
        bool errorsToo = true;
    };
    const Case cases[] = {
        {{"nothere.nut"}, 1, "sq: cannot open nothere.nut: No such file or directory\n"},
        {{"-l", "nothere.cnut"}, 1, "sq: cannot open nothere.cnut: No such file or directory\n"},
        {{"-c", "-o", "out.cnut", "nothere.nut"}, 1, "sq: cannot open nothere.nut: No such file or directory\n"},
        {{"."}, 1, "sq: cannot open .: Is a directory\n"},
        {{"-c", "-o", "nowhere/out.cnut", "ok.nut"}, 1,
         "sq: cannot open nowhere/out.cnut for writing: No such file or directory\n"},
        {{"--help"}, 0, usage, false},
        {{"-h"}, 0, usage, false},
        {{"-x", "ok.nut"}, 2, usage},
        {{"-x", "ok.nut"}, 2, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.errorsToo ? "" : ", standard output"));
        const RunResult r = RunScript(dir, c.args, 0, c.errorsToo);
        ASSERT_TRUE(WIFEXITED(r.status)) << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), c.status) << r.out;
        EXPECT_EQ(r.out.substr(0, c.said.size()), c.said);
        if (c.said.empty()) {
            EXPECT_EQ(r.out, "");
        }
    }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CompileToStream);
INSTANTIATE_TEST_SUITE_P(Scripts, CompileToStream, testing::ValuesIn(SquirrelConformance::CaseNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
