#pragma once
// Runs quillmere_Trial end to end: game folders whose packages the package
// tool makes at test time, and the program started in one with its output
// read through a pipe. Needs QUILLMERE_TRIAL and QVTPACK (paths) defined.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/TestEnvironment.h"

namespace OstrelTest {

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a command to its end; its exit status.
inline int runTool(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Packs files (path in the package -> bytes) into the package file with the key.
inline bool packFiles(const std::string& package, const std::map<std::string, std::string>& files,
                      const std::string& key)
{
    const std::string source = ZeltaTest::MakeTempDir("content");
    for (const auto& [path, bytes] : files) writeFile(source + "/" + path, bytes);
    return runTool({QVTPACK, "create", "--key", key, package, source}) == 0;
}

// In a child just forked: the program started in the game folder, with the
// environment changed as `env` says (an empty value unsets), its standard
// output and error going to `output`; with `addressSpaceMb`, the program can
// map no more than that.
[[noreturn]] inline void execProgram(const std::string& folder, const std::map<std::string, std::string>& env,
                                     std::vector<std::string> args, int output, unsigned addressSpaceMb)
{
    if (chdir(folder.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) {
        if (value.empty()) unsetenv(name.c_str());
        else setenv(name.c_str(), value.c_str(), 1);
    }
    dup2(output, 1);
    dup2(output, 2);
    if (addressSpaceMb) {
        const rlim_t bytes = static_cast<rlim_t>(addressSpaceMb) << 20;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(QUILLMERE_TRIAL)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(QUILLMERE_TRIAL, argv.data());
    _exit(127);
}

// Runs the program to its end with its standard output and error going to a
// pipe that nobody reads any more (what it started under quit), the reader
// closed before the program starts: every write to them fails. Its exit
// status, 128 + the signal when killed.
inline int runWithOutputUnread(const std::string& folder, const std::map<std::string, std::string>& env,
                               std::vector<std::string> args = {"--nodlg"})
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    close(fds[0]);
    const pid_t pid = fork();
    if (pid == 0) execProgram(folder, env, std::move(args), fds[1], 0);
    close(fds[1]);
    // Bounded as Program::wait is: a program that hung is killed and told
    // as one killed.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{pidfd, POLLIN, 0};
    if (poll(&ended, 1, 10 * 60 * 1000) <= 0) kill(pid, SIGKILL);
    close(pidfd);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// One run of the program in a game folder, its output read through a pipe;
// with `addressSpaceMb`, the program can map no more than that.
class Program {
public:
    Program(const std::string& folder, const std::map<std::string, std::string>& env,
            std::vector<std::string> args = {"--nodlg"}, unsigned addressSpaceMb = 0)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) execProgram(folder, env, std::move(args), fds[1], addressSpaceMb);
        close(fds[1]);
        m_out = fds[0];
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Program()
    {
        if (m_pid > 0 && m_status == kRunning) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_pidfd >= 0) close(m_pidfd);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // A bound for waiting on the program, never a guess at how long it takes:
    // a loaded 2-core machine may need minutes where a quiet one needs a second.
    static constexpr int kGenerousMs = 10 * 60 * 1000;

    // Reads output until text appears or the output ends; false then.
    bool waitFor(const std::string& text, int timeoutMs = kGenerousMs)
    {
        while (output.find(text) == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // The exit status (128 + signal when killed), -1 when it did not end in time.
    int wait(int timeoutMs = kGenerousMs)
    {
        if (m_status != kRunning) return m_status;
        pollfd p{m_pidfd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return -1;
        waitFor("\x01", 1000);  // drain what is left
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

    void signal(int number) { kill(m_pid, number); }
    pid_t pid() const { return m_pid; }
    // Readable once the program has ended.
    int exitFd() const { return m_pidfd; }

    // True when start-up stopped because the engine gives no font manager
    // (code 128), which happens before any frame.
    bool stoppedWithoutFonts() const { return output.find("エラーコード：128") != std::string::npos; }

    std::string output;

private:
    static constexpr int kRunning = -1000;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_pidfd = -1;
    int m_status = kRunning;
};

}  // namespace OstrelTest
