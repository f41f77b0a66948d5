#pragma once
// Runs quillmere_Trial end to end: game folders whose packages the package
// tool makes at test time, and the program started in one with its output
// read through a pipe. Needs QUILLMERE_TRIAL and QVTPACK (paths) defined.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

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
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Spawned, not forked: see spawnProgram.
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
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

// What starting the program takes, all made before it starts (the child
// of a fork allocates nothing: see spawnProgram). The
// environment is the test's, changed as `env` says (an empty value unsets);
// given the words of a command that runs a program (a debugger), that
// command runs it.
struct Launch {
    std::string path;
    std::vector<std::string> words;
    std::vector<std::string> environment;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

inline Launch prepareLaunch(const std::map<std::string, std::string>& env, const std::vector<std::string>& args,
                            const std::vector<std::string>& runner = {})
{
    Launch launch;
    launch.words = runner;
    launch.words.push_back(QUILLMERE_TRIAL);
    launch.words.insert(launch.words.end(), args.begin(), args.end());
    launch.path = QUILLMERE_TRIAL;
    if (!runner.empty()) {
        launch.path = runner.front();
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/bin:/bin";
        for (size_t at = 0; launch.path.find('/') == std::string::npos && at <= folders.size();) {
            const size_t end = std::min(folders.find(':', at), folders.size());
            const std::string candidate = folders.substr(at, end - at) + "/" + runner.front();
            if (access(candidate.c_str(), X_OK) == 0) launch.path = candidate;
            at = end + 1;
        }
    }
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        if (!env.count(text.substr(0, text.find('=')))) launch.environment.push_back(text);
    }
    for (const auto& [name, value] : env)
        if (!value.empty()) launch.environment.push_back(name + "=" + value);
    for (std::string& word : launch.words) launch.argv.push_back(word.data());
    launch.argv.push_back(nullptr);
    for (std::string& entry : launch.environment) launch.envp.push_back(entry.data());
    launch.envp.push_back(nullptr);
    return launch;
}

// Limits the program starts under; 0 for none.
struct ProgramLimits {
    // The most it can map, in MiB.
    unsigned addressSpaceMb = 0;
    // The largest file it may write, in bytes (RLIMIT_FSIZE), with the
    // system's signal at that size as the system has it: what the program
    // does about it is its own.
    rlim_t fileSizeBytes = 0;
};

// In a child just forked: the program started in the game folder as launch
// says, its standard output and error going to `output`, under the limits.
[[noreturn]] inline void execProgram(const std::string& folder, const Launch& launch, int output,
                                     ProgramLimits limits)
{
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(output, 1);
    dup2(output, 2);
    if (limits.addressSpaceMb) {
        const rlim_t bytes = static_cast<rlim_t>(limits.addressSpaceMb) << 20;
        const rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (limits.fileSizeBytes) {
        rlimit limit{};
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        limit.rlim_cur = limits.fileSizeBytes;
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &byDefault, nullptr) != 0) _exit(126);
    }
    execve(launch.path.c_str(), launch.argv.data(), launch.envp.data());
    _exit(127);
}

// The program started in the game folder as launch says, its standard
// output and error going to `output`: its process, or -1. Spawned, not
// forked: a forked child of a test program with threads of its own (a
// window manager, a busy client, the sanitizer's) can wait for ever before
// it runs the program, on a lock one of them held as it forked; a spawn runs
// nothing of the test's in the child. Only a limit needs the fork.
inline pid_t spawnProgram(const std::string& folder, const Launch& launch, int output, ProgramLimits limits)
{
    if (limits.addressSpaceMb || limits.fileSizeBytes) {
        const pid_t pid = fork();
        if (pid == 0) execProgram(folder, launch, output, limits);
        return pid;
    }
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    if (posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, output, 1) != 0 ||
        posix_spawn_file_actions_adddup2(&actions, output, 2) != 0 ||
        posix_spawn(&pid, launch.path.c_str(), &actions, nullptr, launch.argv.data(), launch.envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Where a run of the program under the debugger (gdb) stops: the first call
// of a function of the program or of a library it uses, at the function's
// first instruction (its arguments are in their registers), made while the
// condition holds. The test then does what it tests at that very moment, and
// lets the program go on.
struct DebuggerStop {
    std::string function;
    // A debugger expression; empty for none. $_called_from("Name") holds in
    // a call made from within a function whose name holds Name; $told is
    // what the test was told last by a stop that tells something.
    std::string condition;
    // An integer expression the test is told at the stop: "$rsi", the
    // second argument.
    std::string told = "0";
};

// The debugger's commands for a run that stops at each of the stops in turn,
// telling the test through the pipe `stopped` and waiting for its word
// through the pipe `resume`; the program's process goes to the file `pid`.
// Only the next stop is set: the calls of a function no stop waits for any
// more, or not yet, go on without the debugger (each stop halts every
// thread of the program while the debugger looks). The debugger ends with
// the program's exit status.
inline std::string DebuggerCommands(const std::vector<DebuggerStop>& stops, const std::string& folder)
{
    // As a Python string.
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\\' || c == '\'') out += '\\';
            out += c;
        }
        return out + "'";
    };
    std::string list;
    for (const DebuggerStop& stop : stops) {
        list += '(';
        list += quoted(stop.function);
        list += ", ";
        list += quoted(stop.condition);
        list += ", ";
        list += quoted(stop.told);
        list += "),\n";
    }
    return "set pagination off\nset confirm off\nset print thread-events off\nset print inferior-events off\n"
           "handle SIGPIPE SIGTERM SIGINT SIGHUP SIGSEGV SIGBUS SIGFPE SIGUSR1 SIGUSR2 nostop noprint pass\n"
           // The libraries are all there once the program runs.
           "tbreak main\nrun\npython\n"
           "import re\n"
           "folder = " + quoted(folder) + "\n"
           "open(folder + '/pid', 'w').write(str(gdb.selected_inferior().pid))\n"
           "class CalledFrom(gdb.Function):\n"
           "    def __init__(self):\n"
           "        super().__init__('_called_from')\n"
           "    def invoke(self, pattern):\n"
           "        wanted = re.compile(pattern.string())\n"
           "        frame = gdb.selected_frame().older()\n"
           "        while frame is not None:\n"
           "            if frame.name() and wanted.search(frame.name()):\n"
           "                return True\n"
           "            frame = frame.older()\n"
           "        return False\n"
           "CalledFrom()\n"
           "stops = [\n" + list + "]\n"
           "class Stop(gdb.Breakpoint):\n"
           "    def __init__(self, index):\n"
           "        super().__init__('*' + stops[index][0], internal=True)\n"
           "        self.condition_text = stops[index][1]\n"
           "    def stop(self):\n"
           "        return not self.condition_text or bool(gdb.parse_and_eval(self.condition_text))\n"
           "def running():\n"
           "    return gdb.selected_inferior().pid != 0\n"
           "for index in range(len(stops)):\n"
           "    stop = Stop(index)\n"
           "    try:\n"
           "        gdb.execute('continue', to_string=True)\n"
           "    except gdb.error:\n"
           "        break\n"
           "    stop.delete()\n"
           "    if not running():\n"
           "        break\n"
           "    told = stops[index][2]\n"
           "    value = int(gdb.parse_and_eval(told))\n"
           "    if told != '0':\n"
           "        gdb.set_convenience_variable('told', value)\n"
           "    with open(folder + '/stopped', 'w') as out:\n"
           "        out.write('%d\\n' % value)\n"
           "    with open(folder + '/resume') as answer:\n"
           "        answer.readline()\n"
           "if running():\n"
           "    gdb.execute('continue', to_string=True)\n"
           "end\n"
           "if !$_isvoid($_exitsignal)\n  quit 128 + $_exitsignal\nend\nquit $_exitcode\n";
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
    const Launch launch = prepareLaunch(env, args);
    const pid_t pid = spawnProgram(folder, launch, fds[1], {});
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
        start(folder, env, std::move(args), {addressSpaceMb, 0}, {});
    }
    Program(const std::string& folder, const std::map<std::string, std::string>& env, std::vector<std::string> args,
            ProgramLimits limits)
    {
        start(folder, env, std::move(args), limits, {});
    }

    // Run under the debugger, which stops it where each of the stops says,
    // in turn: see waitForStop and resume. Its exit status is the program's.
    Program(const std::string& folder, std::map<std::string, std::string> env, std::vector<std::string> args,
            const std::vector<DebuggerStop>& stops)
    {
        m_stopFolder = ZeltaTest::MakeTempDir("debugger-stop");
        const std::string stopped = m_stopFolder + "/stopped";
        if (mkfifo(stopped.c_str(), 0600) != 0 || mkfifo((m_stopFolder + "/resume").c_str(), 0600) != 0) return;
        // Opened for writing too, so that it never reads as closed between
        // the debugger's words.
        m_stopped = open(stopped.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const std::string commands = m_stopFolder + "/commands";
        std::ofstream(commands) << DebuggerCommands(stops, m_stopFolder);
        // The leak check stops the program's threads through the tracing the
        // debugger holds.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
        start(folder, env, std::move(args), {}, {"gdb", "-q", "-nx", "-batch", "-x", commands, "--args"});
    }

    ~Program()
    {
        if (m_pid > 0 && m_status == kRunning) {
            if (!m_stopFolder.empty() && pid() != m_pid) kill(pid(), SIGKILL);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_pidfd >= 0) close(m_pidfd);
        if (m_stopped >= 0) close(m_stopped);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // A bound for waiting on the program, never a guess at how long it takes:
    // a loaded 2-core machine may need minutes where a quiet one needs a second.
    static constexpr int kGenerousMs = 10 * 60 * 1000;

    // Reads output until text appears (at `from` or later) or the output
    // ends; false then.
    bool waitFor(const std::string& text, int timeoutMs = kGenerousMs, size_t from = 0)
    {
        while (output.find(text, from) == std::string::npos) {
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            output.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }

    // The exit status (128 + signal when killed), -1 when it did not end in
    // time (then, unless only asked whether it ended, where it waits goes to
    // the output). What it writes meanwhile is read as it comes: a program
    // that says much as it ends (a sanitizer's report) never waits on a full
    // pipe.
    int wait(int timeoutMs = kGenerousMs)
    {
        if (m_status != kRunning) return m_status;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool reading = m_out >= 0;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p[2] = {{m_pidfd, POLLIN, 0}, {m_out, POLLIN, 0}};
            if (poll(p, reading ? 2 : 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
                if (timeoutMs > 0) tellWhereItWaits();
                return -1;
            }
            if (p[0].revents & POLLIN) break;
            char buffer[4096];
            const ssize_t n = read(m_out, buffer, sizeof buffer);
            if (n > 0) output.append(buffer, static_cast<size_t>(n));
            else reading = false;
        }
        waitFor("\x01", 1000);  // drain what is left
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }

    void signal(int number) { kill(pid(), number); }
    // Under the debugger, the program's own once it runs.
    pid_t pid() const
    {
        if (m_stopFolder.empty() || m_inferior > 0) return m_inferior > 0 ? m_inferior : m_pid;
        const std::string written = ZeltaTest::ReadWholeFile(m_stopFolder + "/pid");
        if (!written.empty()) m_inferior = static_cast<pid_t>(std::atol(written.c_str()));
        return m_inferior > 0 ? m_inferior : m_pid;
    }
    // Readable once the program has ended.
    int exitFd() const { return m_pidfd; }

    // Under the debugger: readable once the program stopped at its next
    // stop.
    int stopFd() const { return m_stopped; }

    // How long a program under the debugger may take to reach a stop: far
    // more than a loaded machine needs, short enough that one that never
    // gets there fails by its name within the test program's own limit.
    static constexpr int kStopMs = 2 * 60 * 1000;

    // Waits until the program run under the debugger stopped at its next
    // stop; what the test is told there, or nothing when the program ended
    // (or did not stop) first.
    std::optional<unsigned long> waitForStop(int timeoutMs = kStopMs)
    {
        pollfd p[2] = {{m_stopped, POLLIN, 0}, {m_pidfd, POLLIN, 0}};
        if (m_stopped < 0 || poll(p, 2, timeoutMs) <= 0 || !(p[0].revents & POLLIN)) return std::nullopt;
        char told[32] = {};
        const ssize_t n = read(m_stopped, told, sizeof told - 1);
        if (n <= 0) return std::nullopt;
        return std::strtoul(told, nullptr, 10);
    }

    // Lets the program stopped under the debugger go on. The debugger
    // listens once it has said it stopped; one that ended has nothing to let
    // go on, and is not waited for. One that does not listen within kStopMs
    // fails the test, saying where the debugger and the program were, and
    // both are ended.
    void resume()
    {
        const std::string path = m_stopFolder + "/resume";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopMs);
        for (;;) {
            const int end = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) {
                (void)!write(end, "\n", 1);
                close(end);
                return;
            }
            pollfd ended{m_pidfd, POLLIN, 0};
            if (errno != ENXIO || poll(&ended, 1, 10) != 0) return;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the debugger did not listen for the word to go on within " << kStopMs / 1000
                              << " s" << whereItWaits();
                kill(pid(), SIGKILL);
                kill(m_pid, SIGKILL);
                return;
            }
        }
    }

    // True when start-up stopped because the engine gives no font manager
    // (code 128), which happens before any frame.
    bool stoppedWithoutFonts() const { return output.find("エラーコード：128") != std::string::npos; }

    std::string output;

private:
    void start(const std::string& folder, const std::map<std::string, std::string>& env, std::vector<std::string> args,
               ProgramLimits limits, std::vector<std::string> runner)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        const Launch launch = prepareLaunch(env, args, runner);
        m_pid = spawnProgram(folder, launch, fds[1], limits);
        close(fds[1]);
        m_out = fds[0];
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }

    // A program that did not end in time: where each of its threads is goes
    // to its output, once, so that the failure says where it waits.
    void tellWhereItWaits()
    {
        if (m_told) return;
        m_told = true;
        output += "\n--- where the program was as the wait for its end ran out ---\n" + whereItWaits();
    }

    // Where each thread of the process waits and its signals, blocked,
    // pending and caught, as a whole and for each thread: a close signal it
    // never took shows there. A program under the debugger is traced
    // already and cannot be asked: there the debugger is, and the program's
    // threads say their state.
    std::string whereItWaits() const
    {
        std::string said;
        const auto threads = [&said](pid_t process, bool signals) {
            const std::string folder = "/proc/" + std::to_string(process);
            std::ifstream status(folder + "/status");
            for (std::string line; std::getline(status, line);)
                if (signals && (line.rfind("Sig", 0) == 0 || line.rfind("ShdPnd", 0) == 0)) said += line + "\n";
            std::error_code error;
            for (const auto& task : std::filesystem::directory_iterator(folder + "/task", error)) {
                std::ifstream thread(task.path() / "status");
                said += task.path().filename().string();
                for (std::string line; std::getline(thread, line);)
                    if (line.rfind("Name:", 0) == 0 || line.rfind("State:", 0) == 0 ||
                        (signals && (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)))
                        said += " " + line;
                said += "\n";
            }
        };
        if (!m_stopFolder.empty()) {
            said += "the program's threads:\n";
            threads(pid(), false);
            said += "the debugger:\n";
        }
        threads(m_pid, true);
        const std::string command = "timeout -s KILL 180 gdb -q -nx -batch -iex 'set print thread-events off' -p " +
                                    std::to_string(m_pid) + " -ex 'thread apply all bt 30' 2>&1";
        FILE* gdb = popen(command.c_str(), "r");
        if (!gdb) return said;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, gdb)) > 0;) said.append(buffer, n);
        pclose(gdb);
        return said;
    }

    static constexpr int kRunning = -1000;
    bool m_told = false;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_pidfd = -1;
    int m_status = kRunning;
    // Under the debugger: the folder of its commands and of the pipes it
    // speaks through, the one it says it stopped through, and the program's
    // own process once known.
    std::string m_stopFolder;
    int m_stopped = -1;
    mutable pid_t m_inferior = -1;
};

}  // namespace OstrelTest
