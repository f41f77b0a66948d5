// The launcher's start-up logic against a scripted dialog: what it shows,
// what it stores for each choice, and when it shows nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "Zelta/Core.h"
#include "Zelta/FileManager.h"
#include "LauncherFakes.h"
#include "program/App.h"
#include "app/File.h"
#include "program/Launcher.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::Stored;

// One step of the player's: check a radio, choose a size, or press a button.
struct Step {
    enum Kind { Check, Choose, Press } kind;
    int value;
};
constexpr Step press(int id) { return {Step::Press, id}; }
constexpr Step check(int id) { return {Step::Check, id}; }
constexpr Step choose(int index) { return {Step::Choose, index}; }

// The monitor under the dialog, when the window system can tell.
struct Monitor {
    std::string name;
    int width, height;
};

// A dialog made from the launcher's template that plays a script of steps.
class ScriptedDialog : public Zelta::IDialog {
public:
    explicit ScriptedDialog(const Zelta::DialogTemplate& layout)
    {
        for (size_t i = 0; i < layout.controlCount; ++i) kinds[layout.controls[i].id] = layout.controls[i].kind;
    }
    bool has(int id, Zelta::DialogControlKind kind) const
    {
        auto it = kinds.find(id);
        return it != kinds.end() && it->second == kind;
    }
    void SetCheck(int id, int on) override
    {
        if (!has(id, Zelta::DIALOG_RADIO) && !has(id, Zelta::DIALOG_CHECK_BOX)) return;
        if (on && has(id, Zelta::DIALOG_RADIO))
            checks[Ostrel::kLauncherWindowed] = checks[Ostrel::kLauncherFullScreen] = 0;
        checks[id] = on;
    }
    int GetCheck(int id) override { return checks.count(id) ? checks[id] : 0; }
    void AddItem(int id, const char* text) override
    {
        if (has(id, Zelta::DIALOG_COMBO_BOX)) items.push_back(text);
    }
    void SetSelection(int id, int index) override
    {
        if (has(id, Zelta::DIALOG_COMBO_BOX)) selection = index;
    }
    int GetSelection(int id) override { return has(id, Zelta::DIALOG_COMBO_BOX) ? selection : -1; }
    void SetText(int id, const char* text) override { texts[id] = text; }
    void EnableControl(int id, int on) override
    {
        if (!on) disabled.insert(id);
    }
    void SetPicture(int id, const void* png, size_t size) override
    {
        pictureSet = has(id, Zelta::DIALOG_PICTURE) && png && size > 8 && std::memcmp(png, "\x89PNG", 4) == 0;
    }
    void SetIcon(const void* png, size_t size) override { iconSet = png && size > 0; }
    int GetMonitor(std::string& name, int rect[4]) override
    {
        if (!monitor) return 0;
        name = monitor->name;
        rect[0] = 100;
        rect[1] = 0;
        rect[2] = monitor->width;
        rect[3] = monitor->height;
        return 1;
    }
    int GetControlRect(int id, int rect[4]) override
    {
        if (!kinds.count(id)) return 0;
        rect[0] = rect[1] = rect[2] = rect[3] = 0;
        return 1;
    }
    int GetDroppedControlRect(int id, int rect[4]) override { return GetControlRect(id, rect); }
    void End(int value) override
    {
        ended = true;
        result = value;
    }

    std::map<int, Zelta::DialogControlKind> kinds;
    std::map<int, int> checks;
    std::vector<std::string> items;
    int selection = -1;
    std::map<int, std::string> texts;
    std::set<int> disabled;
    bool pictureSet = false;
    bool iconSet = false;
    std::optional<Monitor> monitor;
    bool ended = false;
    int result = -1;
};

// What the scripted runner plays and what it saw.
struct Script {
    std::vector<Step> steps;
    std::optional<Monitor> monitor;
    int runs = 0;
    // The dialog as the launcher filled it, before the first step.
    int shownSize = -1;
    int shownFullScreen = -1;
    std::vector<std::string> shownItems;
    std::string shownInfo;
    bool updateCheckDisabled = false;
    bool pictureSet = false;
    bool iconSet = false;
};
Script* g_script = nullptr;

Script playing(std::vector<Step> steps, std::optional<Monitor> monitor = std::nullopt)
{
    Script script;
    script.steps = std::move(steps);
    script.monitor = std::move(monitor);
    return script;
}

int runScripted(const Zelta::DialogTemplate& layout, Zelta::IDialogProcedure& procedure)
{
    Script& script = *g_script;
    ++script.runs;
    ScriptedDialog dialog(layout);
    dialog.monitor = script.monitor;
    procedure.OnInitDialog(dialog);
    script.shownSize = dialog.selection;
    script.shownFullScreen = dialog.GetCheck(Ostrel::kLauncherFullScreen);
    script.shownItems = dialog.items;
    script.shownInfo = dialog.texts[Ostrel::kLauncherSystemInfo];
    script.updateCheckDisabled = dialog.disabled.count(Ostrel::kLauncherUpdateCheck) > 0;
    script.pictureSet = dialog.pictureSet;
    script.iconSet = dialog.iconSet;
    for (const Step& step : script.steps) {
        switch (step.kind) {
        case Step::Check: dialog.SetCheck(step.value, 1); break;
        case Step::Choose: dialog.SetSelection(Ostrel::kLauncherSizeList, step.value); break;
        case Step::Press: procedure.OnCommand(dialog, step.value); break;
        }
        if (dialog.ended) return dialog.result;
    }
    ADD_FAILURE() << "the script ended with the dialog still open";
    return 0;
}

int runWithoutScreen(const Zelta::DialogTemplate&, Zelta::IDialogProcedure&)
{
    ++g_script->runs;
    return -1;
}

class LauncherTest : public OstrelTest::LauncherAppFixture {
protected:
    void SetUp() override
    {
        LauncherAppFixture::SetUp();
        g_script = &script;
        Ostrel::launcherDialogRunner = runScripted;
    }

    void TearDown() override
    {
        g_script = nullptr;
        LauncherAppFixture::TearDown();
    }

    Script script;
};

TEST_F(LauncherTest, DialogShowsTheStoredChoicesAndTheMachine)
{
    struct Case {
        const char* name;
        std::optional<Stored> stored;
        int size, fullScreen;
    };
    const Case cases[] = {
        {"no system.dat", std::nullopt, 1, 0},
        {"stored full screen 1920x1080", Stored{1920, 1080, 1, 1, 0}, 5, 1},
        {"stored size not in the list", Stored{1366, 768, 0, 1, 0}, 3, 0},
        {"stored 3840x2160 window", Stored{3840, 2160, 0, 1, 0}, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove((root + "/system.dat").c_str());
        if (c.stored) store(*c.stored);
        script = playing({press(Ostrel::kLauncherQuit)});
        EXPECT_EQ(launch(), 0);
        EXPECT_EQ(script.shownSize, c.size);
        EXPECT_EQ(script.shownFullScreen, c.fullScreen);
    }
    ASSERT_EQ(script.shownItems.size(), 12u);
    EXPECT_EQ(script.shownItems.front(), "640x360");
    EXPECT_EQ(script.shownItems[7], "2560x1440");
    EXPECT_EQ(script.shownItems.back(), "3840x2160");
    EXPECT_EQ(script.shownInfo, "Debian 12\r\nCPU x8\r\n16 GB\r\nOpenGL 3.3\r\nllvmpipe\r\n1024 MB\r\nVS5.0\r\nPS5.0");
    EXPECT_TRUE(script.updateCheckDisabled);
    EXPECT_TRUE(script.pictureSet);
    EXPECT_TRUE(script.iconSet);
}

TEST_F(LauncherTest, ConfirmStoresTheChoiceSizedForTheMonitor)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<Monitor> monitor;
        int width, height, fullScreen;
        int output;  // the output chosen, -1 none
    };
    const int start = Ostrel::kLauncherStart;
    const int full = Ostrel::kLauncherFullScreen;
    const Case cases[] = {
        {"stored choice kept", {press(start)}, Monitor{"DP-1", 1920, 1080}, 1280, 720, 0, 0},
        {"2560x1440 on a 1920x1080 monitor", {choose(7), press(start)}, Monitor{"HDMI-2", 1920, 1080}, 1280, 720, 0,
         1},
        {"2560x1440 on a 2560x1440 monitor", {choose(7), check(full), press(start)}, Monitor{"DP-1", 2560, 1440}, 2560,
         1440, 1, 0},
        {"1920x1080 on a small monitor", {choose(5), press(start)}, Monitor{"DP-1", 1280, 1024}, 1920, 1080, 0, 0},
        {"3840x2160 with no monitor to ask", {choose(11), press(start)}, std::nullopt, 1280, 720, 0, -1},
        {"2560x1440 on a monitor wide enough only", {choose(7), press(start)}, Monitor{"DP-1", 2560, 1080}, 2560, 1440,
         0, 0},
        {"a monitor the engine does not list", {check(full), press(start)}, Monitor{"VGA-9", 1920, 1080}, 1280, 720,
         1, -1},
        {"the player looks around first",
         {press(Ostrel::kLauncherManual), choose(4), press(Ostrel::kLauncherSaveFolder), press(start)},
         Monitor{"DP-1", 1920, 1080}, 1600, 900, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({1280, 720, 0, 1, 1});
        core.selectedOutput = -1;
        files.created.clear();
        script = playing(c.steps, c.monitor);
        EXPECT_EQ(launch(), 1);
        const auto saved = readBack();
        EXPECT_EQ(saved->state.width, c.width);
        EXPECT_EQ(saved->state.height, c.height);
        EXPECT_EQ(saved->state.FullScreen, c.fullScreen);
        EXPECT_EQ(core.selectedOutput, c.output);
        EXPECT_EQ(files.created, std::vector<std::string>{root + "/common"});
        // The quality switches are zeroed; tone mapping, frame rate and
        // aspect keep what the file had.
        const Ostrel::CAppSystemState& s = saved->state;
        for (int value : {s.AntiAliasType, s.SceneDegreeSizeRatio, s.UseSoftFocus, s.UseHDR, s.ShadowQuality,
                          s.UseSelfShadow, s.UseShadow, s.UseDOF, s.PointLightNum}) {
            EXPECT_EQ(value, 0);
        }
        EXPECT_EQ(s.UseToneMapping, 1);
        EXPECT_EQ(s.FrameRate, 30);
        EXPECT_EQ(s.FixedAspect, 0);
        // The update-check box is disabled and the eco box does not exist.
        EXPECT_EQ(saved->ext.updateCheck, 0);
        EXPECT_EQ(saved->ext.ecoMode, 0);
        EXPECT_EQ(serializer->ecoMode, 0);
    }
}

TEST_F(LauncherTest, NoDialogMeansNothingStored)
{
    struct Case {
        const char* name;
        bool noDialogArgument;
        Ostrel::LauncherDialogRunner runner;
        int dialogRuns;
        // The dialog's machine texts are gathered only for a dialog.
        bool graphicsTextsAsked;
    };
    const Case cases[] = {
        {"--nodlg", true, runScripted, 0, false},
        {"no screen", false, runWithoutScreen, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store({2560, 1440, 1, 0, 1});
        const std::string before = systemFile();
        Ostrel::skipLauncher = c.noDialogArgument ? 1 : 0;
        Ostrel::launcherDialogRunner = c.runner;
        script = Script();
        core.selectedOutput = -1;
        core.iconCalls = 0;
        core.graphicsTextQueries = 0;
        files.created.clear();
        EXPECT_EQ(launch(), 1);
        EXPECT_EQ(script.runs, c.dialogRuns);
        EXPECT_EQ(core.graphicsTextQueries > 0, c.graphicsTextsAsked);
        EXPECT_EQ(systemFile(), before);
        EXPECT_TRUE(files.created.empty());
        EXPECT_EQ(core.selectedOutput, -1);
        // What was read reaches the application and the program as stored.
        EXPECT_EQ(app->systemState->width, 2560);
        EXPECT_EQ(app->systemState->FullScreen, 1);
        EXPECT_EQ(app->systemState->AntiAliasType, 8);
        EXPECT_EQ(serializer->updateCheck, 0);
        EXPECT_EQ(serializer->ecoMode, 1);
        EXPECT_EQ(core.iconCalls, 1);
        EXPECT_TRUE(core.iconsGiven);
    }
}

TEST_F(LauncherTest, QuitStoresNothing)
{
    store({1600, 900, 0, 1, 0});
    const std::string before = systemFile();
    script = playing({choose(9), check(Ostrel::kLauncherFullScreen), press(Ostrel::kLauncherQuit)});
    EXPECT_EQ(launch(), 0);
    EXPECT_EQ(systemFile(), before);
    EXPECT_TRUE(files.created.empty());
    EXPECT_TRUE(core.iconsGiven);
}

TEST_F(LauncherTest, ButtonsOpenTheirTargetsAndLeaveTheDialogOpen)
{
    setenv("XDG_DATA_HOME", "/home/player/.data", 1);
    Ostrel::setSavePathRoot("<APPDATA>\\Quillmere\\\\Save");
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(ZeltaTest::MakeTempDir("launcher_program"));
    const std::string cwd = std::filesystem::current_path().string();
    script = playing({press(Ostrel::kLauncherManual), press(Ostrel::kLauncherSupportPage),
                      press(Ostrel::kLauncherProductPage), press(Ostrel::kLauncherSaveFolder),
                      press(Ostrel::kLauncherQuit)});
    EXPECT_EQ(launch(), 0);
    std::filesystem::current_path(previous);
    unsetenv("XDG_DATA_HOME");
    const std::vector<std::string> expected = {cwd + "/Readme.txt", Ostrel::launcherSupportPage(),
                                               Ostrel::launcherProductPage(), "/home/player/.data/Quillmere/Save/"};
    EXPECT_EQ(files.opened, expected);
    EXPECT_EQ(std::string(Ostrel::launcherSupportPage()).rfind("https://", 0), 0u);
}

// A variable of the environment set for one scope, put back as it was.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The lines the stand-in opener wrote, count of them or what came before a
// minute passed without them.
std::vector<std::string> readLines(int fd, size_t count)
{
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < count) {
        using std::chrono::milliseconds;
        const auto left = std::chrono::duration_cast<milliseconds>(until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[512];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) text.append(buffer, static_cast<size_t>(got));
    }
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

// The manual and save-folder buttons on the engine's own file manager, with
// a stand-in for the desktop's opener first on the PATH: the opener is given
// the game folder's manual and the save folder as they are named on the
// disk. A backslash, a mark or a ? in the game folder's name, or in the
// temporary or data folder the setting's mark stands for, is part of a
// name: the setting is spelt once, nothing else is.
TEST_F(LauncherTest, FolderButtonsOpenWhatIsOnTheDisk)
{
    const std::string base = ZeltaTest::MakeTempDir("launcher_folders");
    const std::string bin = base + "/bin", pipe = bin + "/opened";
    std::filesystem::create_directory(bin);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The opener opens the pipe for reading and writing too: it never waits
    // for a reader, so one this test no longer reads ends all the same.
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" 1<>'" << pipe << "'\n";
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    // Held open for writing as well: the pipe does not end between openers.
    const int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const ScopedVariable path("PATH", bin + ":" + std::getenv("PATH"));

    // The engine's file manager in place of the recording one while the
    // cases run.
    struct RealFiles {
        Zelta::ICore* root = Zelta::CreateZelta();
        RealFiles()
        {
            Ostrel::CApp::instance->fileManager = Zelta::Ref<Zelta::IFileManager>::Adopt(root->GetFileManager());
        }
        ~RealFiles()
        {
            Ostrel::CApp::instance->fileManager.Reset();
            root->Finalize();
            Zelta::ReleaseZelta();
        }
    } real;
    ASSERT_TRUE(app->fileManager);

    struct Case {
        const char* game;      // the game folder's name
        const char* variable;  // the folder the setting's mark stands for
        const char* folder;    // its name
        const char* setting;   // the save folder as the settings spell it
        const char* below;     // the save folder below that folder (the root
                               // of the saves ends in a slash)
    };
    const Case cases[] = {
        {"My\\Game", "TMPDIR", "tmp\\dir", "<TMP>Save", "/Save/"},
        {"a<TMP>b", "TMPDIR", "t<TMP>x?", "<TMP>\\Save\\", "/Save/"},
        {"What?", "XDG_DATA_HOME", "data?<APPDATA>\\", "<APPDATA>\\Quill\\\\Save", "/Quill/Save/"},
        {"My\\Game<TMP>?", "TMPDIR", "<TMP>\\?", "file:///<TMP>Save", "/Save/"},
    };
    const std::string previous = std::filesystem::current_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.game);
        const std::string game = base + "/" + c.game, folder = base + "/" + c.folder;
        std::filesystem::create_directory(game);
        std::filesystem::create_directory(folder);
        const ScopedVariable marked(c.variable, folder);
        Ostrel::setSavePathRoot(c.setting);
        std::filesystem::current_path(game);
        script = playing({press(Ostrel::kLauncherManual), press(Ostrel::kLauncherSaveFolder),
                          press(Ostrel::kLauncherQuit)});
        EXPECT_EQ(launch(), 0);
        std::filesystem::current_path(previous);
        // The two openers run side by side: which writes first is theirs.
        std::vector<std::string> opened = readLines(fd, 2);
        std::sort(opened.begin(), opened.end());
        std::vector<std::string> expected = {"1|" + game + "/Readme.txt", "1|" + folder + c.below};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(opened, expected);
    }
    close(fd);
}

}  // namespace
