// The program entry over the fake engine: what it reads from a real
// system.qvt, what it mounts and in which order, and the hooks it installs.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeEngine.h"
#include "Zelta/Platform.h"
#include "app/Settings.h"
#include "program/Launcher.h"
#include "program/Startup.h"
#include "qvtpack/PackageWriter.h"
#include "support/TestEnvironment.h"

namespace {

using namespace OstrelTest;
namespace fs = std::filesystem;

class ProgramEntryTest : public testing::Test {
protected:
    void SetUp() override
    {
        game = ZeltaTest::MakeTempDir("entry");
        runtime = ZeltaTest::MakeTempDir("entry_runtime");
        oldFolder = fs::current_path();
        fs::current_path(game);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        setenv("QUILLMERE_PACKAGE_KEY", std::string(64, 'c').c_str(), 1);
        ASSERT_TRUE(QvtPack::ParseKey(std::string(64, 'c'), options.key));
    }

    void TearDown() override
    {
        fs::current_path(oldFolder);
        unsetenv("XDG_RUNTIME_DIR");
        unsetenv("QUILLMERE_PACKAGE_KEY");
        Ostrel::skipLauncher = 0;
        Ostrel::savePathRoot.clear();
        Ostrel::defaultCodePage = 932;
    }

    void writeSystemPackage(const std::string& settings)
    {
        const std::vector<QvtPack::SourceEntry> entries = {
            {"Setting.ini", std::vector<uint8_t>(settings.begin(), settings.end()), false}};
        std::string error;
        ASSERT_TRUE(QvtPack::WritePackage(game + "/system.qvt", entries, options, &error)) << error;
    }

    int runProgram(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quillmere_Trial");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        FakeEngineScope engine(core);
        return Ostrel::programMain(static_cast<int>(argv.size()), argv.data());
    }

    FakeCore core;
    QvtPack::WriteOptions options;
    std::string game;
    std::string runtime;
    fs::path oldFolder;
};

TEST_F(ProgramEntryTest, ReadsItsSettingsAndMountsFixedPackagesThenPatchesInOrder)
{
    writeSystemPackage("[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\nWINDOW_NAME=\"Entry Test\"\n"
                       "CODE_PAGE=\"UTF8\"\n[App]\nSAVE_PATH=\"saves\"\n"
                       "[Font]\nmain=\"font/main.otf\"\ngone=\"font/missing.ttf\"\nlast=\"font/last.ttf\"\n");
    fs::create_directories("patch/sub.qvt");
    for (const char* name : {"patch/B.qvt", "patch/a.QVT", "patch/b.QVT", "patch/readme.txt"})
        std::ofstream(name) << "x";

    EXPECT_EQ(runProgram({"--nodlg", "extra"}), 0);
    EXPECT_EQ(Ostrel::skipLauncher, 1);
    // The folder under a package's name is offered too: its mount is
    // refused and said, as for every package left out.
    const std::vector<std::string> expected = {
        "script.qvt", "cg.qvt",       "dx.qvt",     "font.qvt",    "sound.qvt",   "voice.qvt",
        "particle.qvt", "system.qvt", "patch/a.qvt", "patch/b.qvt", "patch/sub.qvt"};
    EXPECT_EQ(core.files.mounts, expected);
    EXPECT_NE(std::find(core.calls.begin(), core.calls.end(), "SetTitle Entry Test"), core.calls.end());
    EXPECT_NE(std::find(core.calls.begin(), core.calls.end(), "SetScreenSize 320x180"), core.calls.end());
    EXPECT_EQ(Ostrel::savePathRoot, "saves/");
    // Every font file in order; one that cannot be registered is left out.
    EXPECT_EQ(core.fonts.files, (std::vector<std::string>{"font/main.otf", "font/missing.ttf", "font/last.ttf"}));
    EXPECT_EQ(core.fonts.refs, 0);
    EXPECT_EQ(Ostrel::defaultCodePage, 65001);
    EXPECT_TRUE(core.finalized);
    EXPECT_EQ(Ostrel::CApp::instance, nullptr);
    EXPECT_TRUE(Ostrel::pendingMounts.empty());
    EXPECT_EQ(core.files.refs, 0);
    EXPECT_EQ(core.graphics.refs, 0);
}

TEST_F(ProgramEntryTest, LauncherArgumentMustMatchExactly)
{
    writeSystemPackage("[Init]\nSCREEN_WIDTH=320\n");
    for (const char* argument : {"--NODLG", "-nodlg", "--nodlg2"}) {
        Ostrel::skipLauncher = 0;
        EXPECT_EQ(runProgram({argument}), 0);
        EXPECT_EQ(Ostrel::skipLauncher, 0) << argument;
    }
}

// The program catches its close signals from the start: one that comes while
// the launcher is open closes it (here: the player quits) instead of ending
// the process, and a second one would end it at once.
TEST_F(ProgramEntryTest, ACloseSignalWhileTheLauncherIsOpenIsTheProgramsToHandle)
{
    writeSystemPackage("[Init]\nSCREEN_WIDTH=320\n");
    const Ostrel::LauncherDialogRunner saved = Ostrel::launcherDialogRunner;
    Ostrel::launcherDialogRunner = [](const Zelta::DialogTemplate&, Zelta::IDialogProcedure&) {
        raise(SIGTERM);  // the default action would end the test program here
        struct sigaction now {};
        sigaction(SIGTERM, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << "a second signal is not left to end the program";
        return 0;
    };
    EXPECT_EQ(runProgram({}), 0);
    Ostrel::launcherDialogRunner = saved;
    // The request it left is cleared, and nothing is caught any more.
    Zelta::Platform::InstallCloseSignals();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// Settings that are not UTF-8 are read in code page 932; what that page has
// no character for reads as its default character, and the game starts.
TEST_F(ProgramEntryTest, SettingsInShiftJisAreReadWhenTheyAreNotUtf8)
{
    struct Case {
        std::string name;  // as Setting.ini holds it
        const char* title;
    };
    const Case cases[] = {
        {"\x83\x65\x83\x58\x83\x67", "テスト"},
        {"\x80\x80", "・・"},
        {"\x83\x65\x82\x20\x83\x67", "テ・ト"},
    };
    for (const Case& c : cases) {
        writeSystemPackage("[Init]\nWINDOW_NAME=\"" + c.name + "\"\n");
        core.files.mounts.clear();
        EXPECT_EQ(runProgram({"--nodlg"}), 0) << c.title;
        EXPECT_NE(std::find(core.calls.begin(), core.calls.end(), std::string("SetTitle ") + c.title), core.calls.end())
            << c.title;
        EXPECT_FALSE(core.files.mounts.empty()) << c.title << ": the start went on to the packages";
    }
}

}  // namespace
