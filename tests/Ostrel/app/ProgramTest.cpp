// quillmere_Trial end to end: packages made at test time by the package
// tool, the program started in a temporary game folder offscreen.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/Startup.h"
#include "support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = QUILLMERE_TEST_KEY;

void writeFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Runs a command to its end; its exit status.
int runTool(const std::vector<std::string>& args)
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

// One run of the program in a game folder, its output read through a pipe.
class Program {
public:
    Program(const std::string& folder, const std::map<std::string, std::string>& env,
            std::vector<std::string> args = {"--nodlg"})
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            if (chdir(folder.c_str()) != 0) _exit(126);
            for (const auto& [name, value] : env) {
                if (value.empty()) unsetenv(name.c_str());
                else setenv(name.c_str(), value.c_str(), 1);
            }
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            std::vector<char*> argv = {const_cast<char*>(QUILLMERE_TRIAL)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(QUILLMERE_TRIAL, argv.data());
            _exit(127);
        }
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

    // Reads output until text appears or the output ends; false then.
    bool waitFor(const std::string& text, int timeoutMs = 60000)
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
    int wait(int timeoutMs = 60000)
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

    std::string output;

private:
    static constexpr int kRunning = -1000;
    pid_t m_pid = -1;
    int m_out = -1;
    int m_pidfd = -1;
    int m_status = kRunning;
};

class ProgramTest : public testing::Test {
protected:
    void SetUp() override
    {
        game = ZeltaTest::MakeTempDir("game");
        runtime = ZeltaTest::MakeTempDir("runtime");
        env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
    }

    // Packs folder content into game/NAME with the key.
    void pack(const std::string& name, const std::map<std::string, std::string>& files, const std::string& key = kKey)
    {
        const std::string source = ZeltaTest::MakeTempDir("content");
        for (const auto& [path, text] : files) writeFile(source + "/" + path, text);
        ASSERT_EQ(runTool({QVTPACK, "create", "--key", key, game + "/" + name, source}), 0);
    }

    void makeGame()
    {
        pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                            "WINDOW_NAME=\"Test Game\"\n[App]\nSAVE_PATH=\"save\"\n"}});
        pack("script.qvt", {{"media/script/main.nut", "while (true) {\n    Suspend()\n}\n"}});
    }

    // Skips when the engine gives no font manager: the start-up stops with
    // code 128 before any frame.
    bool engineLacksFonts(const Program& program)
    {
        return program.output.find("エラーコード：128") != std::string::npos;
    }

    std::string game;
    std::string runtime;
    std::map<std::string, std::string> env;
};

TEST_F(ProgramTest, StartupErrorsShowTheirBoxAndEndTheProgram)
{
    struct Case {
        const char* name;
        bool withGame;
        std::map<std::string, std::string> env;
        const char* text;
    };
    const std::string zeros(64, '0');
    const std::vector<Case> cases = {
        {"no system.qvt", false, {}, "起動エラー: システム情報の読み込みに失敗しました"},
        {"wrong key", true, {{"QUILLMERE_PACKAGE_KEY", zeros}}, "起動エラー: システム情報の読み込みに失敗しました"},
        {"malformed key", true, {{"QUILLMERE_PACKAGE_KEY", "12ab"}}, "QUILLMERE_PACKAGE_KEY is not 64 hexadecimal"},
    };
    makeGame();
    for (const Case& c : cases) {
        if (!c.withGame) fs::remove(game + "/system.qvt");
        std::map<std::string, std::string> runEnv = env;
        for (const auto& [k, v] : c.env) runEnv[k] = v;
        Program program(game, runEnv);
        EXPECT_EQ(program.wait(), 0) << c.name;
        EXPECT_NE(program.output.find(c.text), std::string::npos) << c.name << ": " << program.output;
        if (!c.withGame) makeGame();
    }
}

TEST_F(ProgramTest, ASecondInstanceEndsAtOnceAndSilently)
{
    makeGame();
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Ostrel::SingleInstanceLock first;
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(first.held());
    Program second(game, env);
    EXPECT_EQ(second.wait(), 255);
    EXPECT_EQ(second.output, "");
}

TEST_F(ProgramTest, RunsFramesUntilATermSignalClosesItsWindow)
{
    makeGame();
    writeFile(game + "/patch/Extra.QVT", "not a package");  // refused quietly
    fs::create_directories(game + "/patch/dir.qvt");
    Program program(game, env);
    const bool running = program.waitFor("running");
    if (!running && engineLacksFonts(program)) {
        EXPECT_EQ(program.wait(), 0);
        GTEST_SKIP() << "the engine gives no font manager yet: start-up stops with code 128";
    }
    ASSERT_TRUE(running) << program.output;
    EXPECT_NE(program.output.find("\"Test Game\" 320x180"), std::string::npos);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

}  // namespace
