// quillmere_Trial end to end: packages made at test time by the package
// tool, the program started in a temporary game folder offscreen.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "MovieFixtures.h"
#include "Ostrel/ProgramRunner.h"
#include "Zelta/FileReplace.h"
#include "program/Startup.h"
#include "support/SmallFileSystem.h"
#include "support/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

const std::string kKey = QUILLMERE_TEST_KEY;

using OstrelTest::Program;
using OstrelTest::writeFile;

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
        ASSERT_TRUE(OstrelTest::packFiles(game + "/" + name, files, key));
    }

    // A game saving under savePath whose main script is mainScript (by
    // default one that runs frames until the program is closed).
    void makeGame(const std::string& savePath = "save",
                  const std::string& mainScript = "while (true) {\n    Suspend()\n}\n",
                  const std::string& windowName = "Test Game")
    {
        pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n"
                                            "WINDOW_NAME=\"" + windowName + "\"\n[App]\nSAVE_PATH=\"" +
                                                savePath + "\"\n"}});
        pack("script.qvt", {{"media/script/main.nut", mainScript}});
    }

    // What the save folder holds but the settings, which a start may store
    // (the display settings), and the list of the folders a running game
    // writes saves in, which it keeps there.
    std::vector<std::string> savedFiles() const
    {
        std::vector<std::string> left = ZeltaTest::FolderEntries(game + "/save");
        std::erase(left, "system.dat");
        std::erase(left, Zelta::kReplacementRecordName);
        return left;
    }

    // Skips when the engine gives no font manager: the start-up stops with
    // code 128 before any frame.
    bool engineLacksFonts(const Program& program) { return program.stoppedWithoutFonts(); }

    std::string game;
    std::string runtime;
    std::map<std::string, std::string> env;
};

// A start that fails shows its box and ends with its own status, so that a
// shell or a launcher can tell it from a game played to its end.
TEST_F(ProgramTest, StartupErrorsShowTheirBoxAndEndWithTheirStatus)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;  // on the game makeGame() made
        std::map<std::string, std::string> env;
        int status;
        std::vector<std::string> said;
    };
    const std::string zeros(64, '0');
    const std::string settingsBox = "起動エラー: システム情報の読み込みに失敗しました";
    const std::string deviceBox = "Direct3Dデバイスを作成できません。";
    auto size = [this](const std::string& width, const std::string& height) {
        return [this, width, height] {
            pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=" + width + "\nSCREEN_HEIGHT=" + height +
                                                    "\nWINDOW_NAME=\"Test Game\"\n[App]\nSAVE_PATH=\"save\"\n"}});
        };
    };
    // The sound systems SOUND_TYPE names that this program does not have:
    // the start stops as without an output, and the standard error says why.
    auto soundType = [this](const std::string& type) {
        return [this, type] {
            pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\nSOUND_TYPE=\"" + type +
                                                    "\"\n[App]\nSAVE_PATH=\"save\"\n"}});
        };
    };
    const std::string otherSystem = "\" names a sound system this program does not have, so the game has no sound "
                                    "output; \"XAudio2\", \"Default\" or no SOUND_TYPE plays through the system's "
                                    "sound output";
    // An ALSA configuration without a single device: the output cannot be
    // opened, as on a machine without a sound card.
    const std::string noDevices = runtime + "/alsa.conf";
    writeFile(noDevices, "");
    // Status 3 has one box for all its causes; the standard error says
    // which, and with what key.
    const std::string builtInKey = "with the key this program was built with (the game folder has no package.key)";
    const std::string notOpened = "the key does not open it, or it is damaged";
    // A byte of the enciphered index of system.qvt turned over.
    auto damageIndex = [this] {
        std::string bytes = ZeltaTest::ReadWholeFile(game + "/system.qvt");
        bytes[40] = static_cast<char>(bytes[40] ^ 0x5a);
        writeFile(game + "/system.qvt", bytes);
    };
    const std::vector<Case> cases = {
        {"no system.qvt", [this] { fs::remove(game + "/system.qvt"); }, {}, 3,
         {settingsBox, "there is no system.qvt in " + game + ": the program starts in the game folder"}},
        {"wrong key", [] {}, {{"QUILLMERE_PACKAGE_KEY", zeros}}, 3,
         {settingsBox,
          "system.qvt cannot be opened with the environment variable QUILLMERE_PACKAGE_KEY: " + notOpened}},
        {"wrong package.key", [this, zeros] { writeFile(game + "/package.key", zeros + "\n"); }, {}, 3,
         {settingsBox, "system.qvt cannot be opened with the file package.key: " + notOpened}},
        {"malformed key", [] {}, {{"QUILLMERE_PACKAGE_KEY", "12ab"}}, 2, {"QUILLMERE_PACKAGE_KEY is not 64 hexadecimal"}},
        // Only nothing at all at its name is no key file.
        {"package.key a link to nothing", [this] { fs::create_symlink("gone.key", game + "/package.key"); }, {}, 2,
         {"The package key in the file package.key cannot be read: it is a link to nothing."}},
        {"not a package", [this] { writeFile(game + "/system.qvt", std::string(4096, '\x5a')); }, {}, 3,
         {settingsBox, "system.qvt cannot be opened " + builtInKey + ": it is not a package"}},
        {"damaged index", damageIndex, {}, 3,
         {settingsBox, "system.qvt cannot be opened " + builtInKey + ": " + notOpened}},
        {"no Setting.ini", [this] { pack("system.qvt", {{"Settings.ini", "[Init]\n"}}); }, {}, 3,
         {settingsBox, "system.qvt holds no Setting.ini"}},
        // A package that cannot be opened is passed over, and says so: what
        // goes missing then is blamed on the entry that was asked for.
        {"script.qvt packed with another key",
         [this, zeros] { pack("script.qvt", {{"media/script/main.nut", "while (true) Suspend()\n"}}, zeros); }, {}, 6,
         {"the package \"script.qvt\" cannot be opened: " + notOpened, "\"media/script/main.nut\" was not found"}},
        {"script.qvt not a package", [this] { writeFile(game + "/script.qvt", "while (true) Suspend()\n"); }, {}, 6,
         {"the package \"script.qvt\" cannot be opened: it is not a package", "was not found"}},
        {"a main.nut that returns", [this] { pack("script.qvt", {{"media/script/main.nut", "local a = 1\n"}}); }, {}, 6,
         {"the main script \"media/script/main.nut\" returned", "アプリケーションエラー"}},
        // A size no window can take fails as the device does, before the
        // engine computes anything with it; the standard error says which.
        {"the smallest height", size("320", "-2147483648"), {}, 4,
         {deviceBox, "the screen size 320x-2147483648 from Setting.ini cannot be made"}},
        {"the smallest width", size("-2147483648", "180"), {}, 4,
         {deviceBox, "the screen size -2147483648x180 from Setting.ini cannot be made"}},
        {"the largest height", size("320", "2147483647"), {}, 4,
         {deviceBox, "the screen size 320x2147483647 from Setting.ini cannot be made"}},
        {"the largest width", size("2147483647", "180"), {}, 4,
         {deviceBox, "the screen size 2147483647x180 from Setting.ini cannot be made"}},
        {"a width one past the largest window", size("16385", "180"), {}, 4,
         {deviceBox, "the screen size 16385x180 from Setting.ini cannot be made: a window takes 1 to 16384"}},
        {"a zero height", size("320", "0"), {}, 4, {deviceBox, "the screen size 320x0 from Setting.ini"}},
        {"a negative width", size("-5", "180"), {}, 4, {deviceBox, "the screen size -5x180 from Setting.ini"}},
        {"no sound output", [] {}, {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", noDevices}}, 5,
         {"no audio output", "XAudio2の初期化に失敗しました"}},
        {"SOUND_TYPE DirectSound", soundType("DirectSound"), {}, 5,
         {"SOUND_TYPE=\"DirectSound" + otherSystem, "XAudio2の初期化に失敗しました"}},
        {"SOUND_TYPE CRIAdx2", soundType("CRIAdx2"), {}, 5,
         {"SOUND_TYPE=\"CRIAdx2" + otherSystem, "XAudio2の初期化に失敗しました"}},
        // The package the main script comes from is named when it is not
        // in the folder.
        {"no script.qvt", [this] { fs::remove(game + "/script.qvt"); }, {}, 6,
         {"the main script \"media/script/main.nut\" was not found: there is no script.qvt in " + game,
          "アプリケーションエラー"}},
        {"no main.nut", [this] { pack("script.qvt", {{"media/script/other.nut", "Suspend()\n"}}); }, {}, 6,
         {"the main script \"media/script/main.nut\" was not found", "アプリケーションエラー"}},
        {"an empty main.nut", [this] { pack("script.qvt", {{"media/script/main.nut", ""}}); }, {}, 6,
         {"the main script \"media/script/main.nut\" is empty", "アプリケーションエラー"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(game + "/package.key");
        makeGame();
        c.arrange();
        std::map<std::string, std::string> runEnv = env;
        for (const auto& [k, v] : c.env) runEnv[k] = v;
        Program program(game, runEnv);
        EXPECT_EQ(program.wait(), c.status) << program.output;
        for (const std::string& text : c.said)
            EXPECT_NE(program.output.find(text), std::string::npos) << text << " not in: " << program.output;
        // A package the game does not ship is no fault, and the sound
        // library's own chatter is not printed.
        for (const std::string text : {"\"cg.qvt\"", "ALSA lib"})
            EXPECT_EQ(program.output.find(text), std::string::npos) << text << " in: " << program.output;
    }
}

// Setting.ini is read by the rules the game's settings files were written
// for: a line they leave out is not taken, and the standard error says
// which line and why, so that a setting that is not taken can be found.
TEST_F(ProgramTest, SettingLinesThatAreNotReadAreNamedWithTheirReason)
{
    struct Case {
        const char* name;
        std::string settings;
        std::vector<std::string> said;
        std::string running;  // what the game runs as: the lines not read are not taken
    };
    const std::string notRead = "quillmere_Trial: Setting.ini line ";
    const auto utf16 = [](bool byteOrderMark, const std::string& ascii) {
        std::string bytes = byteOrderMark ? "\xFF\xFE" : "";
        for (char c : ascii) bytes += std::string{c, '\0'};
        return bytes;
    };
    const std::vector<Case> cases = {
        {"lines the rules leave out",
         "SCREEN_HEIGHT=180\n[Init]\nSCREEN_WIDTH = 640\nWINDOW_NAME=\"Test Game\"\nSOUND_TYPE=\n"
         "just words\n=7\n[App]\nSAVE_PATH= \"save\"\nVERSION=\"1.0\"",
         {notRead + "1 (SCREEN_HEIGHT=180) was not read: it comes before the first [section]",
          notRead + "3 (SCREEN_WIDTH = 640) was not read: the spaces around \"=\" are part of its name, "
                    "\"SCREEN_WIDTH \", which no setting has",
          notRead + "5 (SOUND_TYPE=) was not read: it has no value",
          notRead + "6 (just words) was not read: it has no \"=\"",
          notRead + "7 (=7) was not read: it has no name before \"=\"",
          notRead + "9 (SAVE_PATH= \"save\") was not read: the spaces after \"=\" are part of its value, which then "
                    "is a number, not a text",
          notRead + "10 (VERSION=\"1.0\") was not read: it is the last line and has no line feed"},
         "\"Test Game\" 1280x720, running"},
        // A name or a section that is misspelt sets nothing: the code page
        // too, so the text of the game would read garbled.
        {"a misspelt name and a section in lower case",
         "[Init]\nWINDOW_NAME=\"Test Game\"\nSCREEN_WITDH=640\n[app]\nSAVE_PATH=\"save\"\n",
         {notRead + "3 (SCREEN_WITDH=640) was not read: the game reads no setting \"SCREEN_WITDH\" in [Init] (it "
                    "reads SCREEN_WIDTH, SCREEN_HEIGHT, WINDOW_NAME, SOUND_TYPE and CODE_PAGE)",
          notRead + "4 ([app]) was not read: the game reads no section [app] (it reads [Init], [App] and [Font]; the "
                    "case of letters counts)",
          notRead + "5 (SAVE_PATH=\"save\") was not read: it is in [app], a section the game does not read"},
         "\"Test Game\" 1280x720, running"},
        {"a name given twice",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test Game\"\nSCREEN_WIDTH=640\nSCREEN_HEIGHT=180\n",
         {notRead + "4 (SCREEN_WIDTH=640) was not read: its name was given before, so nothing after it is read"},
         "\"Test Game\" 320x720, running"},
        // A comment ends a value where its "#" stands: right after a quoted
        // value's closing quote, or anywhere after a number. Whatever else
        // follows a closing quote refuses the line, and nothing after it is
        // read, not even to be named (the misspelt line here).
        {"comments where the rules take them",
         "[Init] # the window\n# a whole line\nSCREEN_WIDTH=320 # wide\nSCREEN_HEIGHT=180 ; high\n"
         "WINDOW_NAME=\"Test Game\"# the title\n; a note\n",
         {notRead + "6 (; a note) was not read: it has no \"=\""},
         "\"Test Game\" 320x180, running"},
        {"a comment a space after a quoted value",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test Game\" # the title\nSCREEN_HEIGHT=180\nSCREEN_WITDH=1\n",
         {notRead + "3 (WINDOW_NAME=\"Test Game\" # the title) was not read: its quoted value \"Test Game\" is "
                    "followed by more text (# the title), so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"a semicolon after a quoted value",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test Game\" ; the title\nSCREEN_HEIGHT=180\n",
         {notRead + "3 (WINDOW_NAME=\"Test Game\" ; the title) was not read: its quoted value \"Test Game\" is "
                    "followed by more text (; the title), so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"text after a quoted value",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test\" Game\nSCREEN_HEIGHT=180\n",
         {notRead + "3 (WINDOW_NAME=\"Test\" Game) was not read: its quoted value \"Test\" is followed by more "
                    "text (Game), so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"spaces after a quoted value",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test Game\"  \nSCREEN_HEIGHT=180\n",
         {notRead + "3 (WINDOW_NAME=\"Test Game\"  ) was not read: its quoted value \"Test Game\" is followed by "
                    "spaces, so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        // Inside an open quote "#" is text: the quote runs to the line's end.
        {"a quoted value without its closing quote",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Test Game # the title\nSCREEN_HEIGHT=180\n",
         {notRead + "3 (WINDOW_NAME=\"Test Game # the title) was not read: its quoted value does not end in a "
                    "quote, so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        // "[", "]" and "=" act inside quotes as outside; the line is named
        // once with what they did, and the reading goes on or stops as the
        // rules then say.
        {"a bracketed word in a quoted value",
         "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"My Game [Demo]\"\nSCREEN_HEIGHT=180\n",
         {notRead + "3 (WINDOW_NAME=\"My Game [Demo]\") was not read: the \"[\" inside its quotes is dropped, and "
                    "the \"]\" inside its quotes ends a section name, [\"My Game Demo]; what is left of its value, "
                    "\", does not end in a quote, so nothing after it is read"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"a closing bracket in a quoted value", "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"Tom]s game\"\n",
         {notRead + "3 (WINDOW_NAME=\"Tom]s game\") was not read: the \"]\" inside its quotes ends a section name, "
                    "[\"Tom]; the game reads no section [\"Tom] (it reads [Init], [App] and [Font]; the case of "
                    "letters counts)"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"an = in a quoted value", "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"a=b\"\n",
         {notRead + "3 (WINDOW_NAME=\"a=b\") was not read: the \"=\" inside its quotes ends the setting's name there, "
                    "so it is named \"a; the game reads no setting \"\"a\" in [Init] (it reads SCREEN_WIDTH, "
                    "SCREEN_HEIGHT, WINDOW_NAME, SOUND_TYPE and CODE_PAGE)"},
         "\"OstrelEngineStudio\" 320x720, running"},
        {"an opening bracket in a quoted value", "[Init]\nSCREEN_WIDTH=320\nWINDOW_NAME=\"a[b\"\n",
         {"quillmere_Trial: Setting.ini line 3 (WINDOW_NAME=\"a[b\") was read otherwise than written: the \"[\" "
          "inside its quotes is dropped; WINDOW_NAME is \"ab\""},
         "\"ab\" 320x720, running"},
        // UTF-16 is not read: the encoding is named, not a reason of the
        // part read before the first NUL byte.
        {"UTF-16 with its byte-order mark", utf16(true, "[Init]\nWINDOW_NAME=\"Test Game\"\n"),
         {"quillmere_Trial: Setting.ini was not read: it is UTF-16 text (it begins with a UTF-16 byte-order mark) "
          "and only UTF-8 and CP932 are read, so every setting takes its default"},
         "\"OstrelEngineStudio\" 1280x720, running"},
        {"UTF-16 without it", utf16(false, "[Init]\nWINDOW_NAME=\"Test Game\"\n"),
         {"quillmere_Trial: Setting.ini is read only up to byte 1, a NUL byte, as UTF-16 text holds (only UTF-8 "
          "and CP932 are read)"},
         "\"OstrelEngineStudio\" 1280x720, running"},
        // A NUL byte after whole lines: those are read, and what they leave
        // out is said as ever.
        {"a NUL byte after whole lines", std::string("[Init]\nWINDOW_NAME=\"Test Game\"\nSCREEN_WITDH=1\n") + '\0' + "[App]\n",
         {"quillmere_Trial: Setting.ini is read only up to byte 46, a NUL byte, as UTF-16 text holds (only UTF-8 "
          "and CP932 are read)",
          notRead + "3 (SCREEN_WITDH=1) was not read: the game reads no setting \"SCREEN_WITDH\" in [Init] (it "
                    "reads SCREEN_WIDTH, SCREEN_HEIGHT, WINDOW_NAME, SOUND_TYPE and CODE_PAGE)"},
         "\"Test Game\" 1280x720, running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeGame("save", "local app = SQApp(\"a\")\napp.exit()\nwhile (true) Suspend()\n");
        pack("system.qvt", {{"Setting.ini", c.settings}});
        Program program(game, env);
        EXPECT_EQ(program.wait(), 0) << program.output;
        for (const std::string& text : c.said)
            EXPECT_NE(program.output.find(text + "\n"), std::string::npos) << text << " not in: " << program.output;
        // Nothing else is said of Setting.ini.
        size_t said = 0;
        for (size_t at = program.output.find("Setting.ini"); at != std::string::npos;
             at = program.output.find("Setting.ini", at + 1))
            said++;
        EXPECT_EQ(said, c.said.size()) << program.output;
        EXPECT_NE(program.output.find(c.running), std::string::npos) << program.output;
    }
}

// A package's header and index are checked, the bytes of its entries are
// not: damage inside Setting.ini's own bytes is read as settings, and the
// game starts with whatever they then say.
TEST_F(ProgramTest, DamageInsideSettingIniIsReadAsSettings)
{
    makeGame("save", "local app = SQApp(\"a\")\napp.exit()\nwhile (true) Suspend()\n");
    std::string bytes = ZeltaTest::ReadWholeFile(game + "/system.qvt");
    // Setting.ini is the package's only entry, and its bytes come last.
    bytes[bytes.size() - 24] = static_cast<char>(bytes[bytes.size() - 24] ^ 0x5a);
    writeFile(game + "/system.qvt", bytes);
    Program program(game, env);
    EXPECT_EQ(program.wait(), 0) << program.output;
    EXPECT_NE(program.output.find("running"), std::string::npos) << program.output;
}

// Started with no display named, as the README's commands start it (no
// video driver asked for) and with no runtime folder, the game runs unseen
// and says nothing of window systems the environment does not name.
TEST_F(ProgramTest, WithoutADisplayNothingIsSaidOfWindowSystemsNotNamed)
{
    makeGame("save", "local app = SQApp(\"a\")\napp.exit()\nwhile (true) Suspend()\n");
    // The lock goes to the temporary folder without a runtime folder.
    Program program(game, {{"QUILLMERE_PACKAGE_KEY", ""},
                           {"XDG_RUNTIME_DIR", ""},
                           {"TMPDIR", runtime},
                           {"SDL_VIDEODRIVER", ""},
                           {"DISPLAY", ""},
                           {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(program.wait(), 0) << program.output;
    EXPECT_NE(program.output.find("running"), std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("XDG_RUNTIME_DIR"), std::string::npos) << program.output;
}

// A game that ends by itself or is ended by a close signal ends with 0 (a
// TERM signal: RunsFramesUntilATermSignalClosesItsWindow).
TEST_F(ProgramTest, AGameThatEndsOrIsClosedEndsWithZero)
{
    struct Case {
        const char* name;
        const char* script;
        int signal;  // 0: the program ends by itself
    };
    const std::vector<Case> cases = {
        {"the script quits", "local app = SQApp(\"a\")\napp.exit()\nwhile (true) Suspend()\n", 0},
        {"Ctrl+C", "while (true) Suspend()\n", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeGame("save", c.script);
        Program program(game, env);
        if (c.signal) {
            ASSERT_TRUE(program.waitFor("running")) << program.output;
            program.signal(c.signal);
        }
        EXPECT_EQ(program.wait(), 0) << program.output;
    }
}

// Two different close signals that arrive together (both waiting when the
// stopped program goes on) end the game at once by the second, as a second
// signal does, on whichever of its threads each comes: killed by it, never
// ended as the first one's close ends it.
TEST_F(ProgramTest, TwoCloseSignalsTogetherEndTheGameByTheSecond)
{
    makeGame();
    const std::pair<int, int> pairs[] = {{SIGTERM, SIGINT}, {SIGINT, SIGHUP}, {SIGTERM, SIGHUP}};
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::string(sigabbrev_np(first)) + " and " + sigabbrev_np(second));
        Program program(game, env);
        ASSERT_TRUE(program.waitFor("running")) << program.output;
        program.signal(SIGSTOP);
        siginfo_t stopped{};
        ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(program.pid()), &stopped, WSTOPPED));
        program.signal(first);
        program.signal(second);
        program.signal(SIGCONT);
        const int status = program.wait();
        EXPECT_TRUE(status == 128 + first || status == 128 + second) << status << ": " << program.output;
    }
}

// Output nobody reads any more (the program started in a pipe whose reader
// quit) fails to be written and the run goes on to its own end: written to
// at the start, before anything of the window system (a start that fails
// says why on the standard error), and while the game plays.
TEST_F(ProgramTest, OutputNobodyReadsEndsNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;  // on the game makeGame() made
        int status;
    };
    const std::vector<Case> cases = {
        {"a start that fails", [this] { fs::remove(game + "/system.qvt"); }, 3},
        {"a game played to its end",
         [this] {
             pack("script.qvt", {{"media/script/main.nut",
                                  "for (local i = 0; i < 3; i++) {\n    print(\"frame \" + i + \"\\n\")\n"
                                  "    Suspend()\n}\nSQApp(\"a\").exit()\nwhile (true) Suspend()\n"}});
         },
         0},
    };
    // No display named: nothing of the window system is started before the
    // start's first words.
    std::map<std::string, std::string> runEnv = env;
    runEnv["DISPLAY"] = "";
    runEnv["WAYLAND_DISPLAY"] = "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeGame();
        c.arrange();
        EXPECT_EQ(OstrelTest::runWithOutputUnread(game, runEnv), c.status);
    }
}

// What a run killed while it wrote left in the save folder: files written
// beside a save or the settings under the engine's own names, and beside
// them the game's own files, which look alike but are not those.
const std::vector<std::string> kLeftovers = {"game.sav.~0123456789ab.tmp", "system.dat.~00ff00ff00ff.tmp"};
const std::vector<std::string> kGameFiles = {"game.sav", "game.sav.202401011230.tmp", "game.tmp"};

std::vector<std::string> saveFolderWith(const std::string& folder, const std::vector<std::vector<std::string>>& lists)
{
    std::vector<std::string> names;
    for (const auto& list : lists) {
        for (const std::string& name : list) {
            writeFile(folder + "/" + name, "kept");
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only a lock another instance holds ends the program, at once, saying so
// and where that lock is, wherever it is; a lock that cannot be made moves to the temporary folder or, when no
// folder takes it, the game starts without one and says why. What a killed
// run left beside the saves is cleared only under the lock: without it,
// another run may be writing there.
TEST_F(ProgramTest, OnlyALockHeldByAnotherInstanceEndsTheProgram)
{
    makeGame("file:///save");
    const std::string temporary = ZeltaTest::MakeTempDir("temporary");
    const std::string missing = runtime + "/missing";
    // Where another instance that found no runtime folder holds its lock.
    const std::string otherTemporary = ZeltaTest::MakeTempDir("other-temporary");
    const std::string another = "quillmere_Trial: another copy of the game is running (its lock: ";
    struct Case {
        const char* name;
        std::string runtime, temporary;
        int status;  // -1: runs until told to close
        std::string said;
        bool cleared;  // what a killed run left
    };
    const std::vector<Case> cases = {
        {"another instance holds the lock", runtime, temporary, 255, another + runtime + "/QuillmereMutex)\n", false},
        {"another instance holds the lock in the temporary folder", missing, otherTemporary, 255,
         another + otherTemporary + "/QuillmereMutex)\n", false},
        {"the runtime folder is missing", missing, temporary, -1, "", true},
        {"no folder can hold the lock", missing, missing, -1, "starting without the single-instance lock", false},
    };
    const char* ownTemporary = std::getenv("TMPDIR");
    const std::optional<std::string> keptTemporary = ownTemporary ? std::optional<std::string>(ownTemporary) : std::nullopt;
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    Ostrel::SingleInstanceLock other;
    setenv("XDG_RUNTIME_DIR", missing.c_str(), 1);
    setenv("TMPDIR", otherTemporary.c_str(), 1);
    Ostrel::SingleInstanceLock otherInTemporary;
    unsetenv("XDG_RUNTIME_DIR");
    if (keptTemporary) setenv("TMPDIR", keptTemporary->c_str(), 1);
    else unsetenv("TMPDIR");
    ASSERT_TRUE(other.held());
    ASSERT_TRUE(otherInTemporary.held());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> gameFiles = saveFolderWith(game + "/save", {kGameFiles});
        const std::vector<std::string> everything = saveFolderWith(game + "/save", {kLeftovers, kGameFiles});
        std::map<std::string, std::string> runEnv = env;
        runEnv["XDG_RUNTIME_DIR"] = c.runtime;
        runEnv["TMPDIR"] = c.temporary;
        Program program(game, runEnv);
        if (c.status >= 0) {
            EXPECT_EQ(program.wait(), c.status);
            EXPECT_EQ(program.output, c.said);
        } else {
            ASSERT_TRUE(program.waitFor("running")) << program.output;
            EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
            if (c.temporary != missing) {
                EXPECT_TRUE(fs::exists(c.temporary + "/QuillmereMutex"));
            }
        }
        EXPECT_EQ(savedFiles(), c.cleared ? gameFiles : everything);
        if (c.status < 0) {
            program.signal(SIGTERM);
            EXPECT_EQ(program.wait(), 0) << program.output;
        }
    }
}

// A display number no X server has: none takes connections there.
std::string displayWithoutServer()
{
    for (int n = 1000;; ++n) {
        const std::string number = std::to_string(n);
        if (!fs::exists("/tmp/.X11-unix/X" + number) && !fs::exists("/tmp/.X" + number + "-lock")) return ":" + number;
    }
}

// A display the environment names that cannot be opened is an error said on
// the standard error, and the start ends at once, leaving the lock free; the
// game does not go on unseen. It is said whether or not another instance
// runs: the display is checked before the lock. Drawing offscreen is for
// whoever asks for it.
TEST_F(ProgramTest, ADisplayThatCannotBeOpenedEndsTheStart)
{
    makeGame();
    const std::string display = displayWithoutServer();
    struct Case {
        const char* name;
        std::string driver;    // SDL_VIDEODRIVER; empty: not set
        bool anotherInstance;  // holds the lock meanwhile
        int status;            // -1: runs until told to close
        std::string said;
    };
    const std::string cannotOpen = "the display \"" + display + "\" cannot be opened";
    const std::vector<Case> cases = {
        {"no driver asked for", "", false, 1, cannotOpen},
        {"no driver asked for, another instance running", "", true, 1, cannotOpen},
        {"the offscreen driver asked for", "offscreen", false, -1, "running"},
    };
    // Far more than a start or an end takes on a loaded machine; a game that
    // runs on unseen fails here.
    constexpr int kEndMs = 90 * 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> runEnv = env;
        runEnv["DISPLAY"] = display;
        runEnv["WAYLAND_DISPLAY"] = "";
        runEnv["SDL_VIDEODRIVER"] = c.driver;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::optional<Ostrel::SingleInstanceLock> other;
        if (c.anotherInstance) {
            ASSERT_TRUE(other.emplace().held());
        }
        unsetenv("XDG_RUNTIME_DIR");
        Program program(game, runEnv);
        if (c.status >= 0) {
            EXPECT_EQ(program.wait(kEndMs), c.status) << "the game ran on: " << program.output;
            other.reset();
        } else {
            ASSERT_TRUE(program.waitFor(c.said, kEndMs)) << program.output;
            program.signal(SIGTERM);
            EXPECT_EQ(program.wait(kEndMs), 0) << program.output;
        }
        EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        Ostrel::SingleInstanceLock next;
        unsetenv("XDG_RUNTIME_DIR");
        EXPECT_TRUE(next.held());
    }
}

// Names that the events of mask give in one folder, as they come.
class NameWatch {
public:
    NameWatch(const std::string& folder, uint32_t mask) : m_fd(inotify_init1(IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), mask), 0) << folder;
    }
    ~NameWatch() { close(m_fd); }
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    // Forgets the events that came so far.
    void drain()
    {
        alignas(inotify_event) char events[4096];
        for (pollfd p{m_fd, POLLIN, 0}; poll(&p, 1, 0) > 0;)
            if (read(m_fd, events, sizeof events) <= 0) return;
    }

    // Waits for a name wanted answers true for; false when one of the
    // programs ended first or nothing came in time.
    bool waitFor(std::initializer_list<const Program*> running, const std::function<bool(const std::string&)>& wanted)
    {
        for (;;) {
            std::vector<pollfd> ready = {{m_fd, POLLIN, 0}};
            for (const Program* program : running) ready.push_back({program->exitFd(), POLLIN, 0});
            if (poll(ready.data(), ready.size(), Program::kGenerousMs) <= 0) return false;
            if (std::any_of(ready.begin() + 1, ready.end(), [](const pollfd& p) { return p.revents != 0; }))
                return false;
            alignas(inotify_event) char events[4096];
            const ssize_t got = read(m_fd, events, sizeof events);
            if (got <= 0) return false;
            bool found = false;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len && wanted(event->name)) found = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (found) return true;
        }
    }

private:
    int m_fd;
};

// Runs a save game of these tests once on game/save as the case laid it out:
// with a signal, sends it once the game has put result.txt in place (and
// meanwhile has done what the case does to the disk then); without, the
// game exits by itself (the case wrote save/exit). What the program said;
// nothing where the engine stopped for want of fonts, whose game saved
// nothing.
std::optional<std::string> runSaveGame(const std::string& game, const std::map<std::string, std::string>& env,
                                       int signal, const std::function<void()>& meanwhile = {})
{
    NameWatch watch(game + "/save", IN_MOVED_TO);
    Program program(game, env);
    if (signal) {
        const bool placed = watch.waitFor({&program}, [](const std::string& name) { return name == "result.txt"; });
        EXPECT_TRUE(placed) << program.output;
        if (placed && meanwhile) meanwhile();
        program.signal(placed ? signal : SIGKILL);
    }
    EXPECT_EQ(program.wait(), signal == SIGKILL ? 128 + SIGKILL : 0) << program.output;
    if (program.stoppedWithoutFonts()) return std::nullopt;
    return program.output;
}

// A killed run leaves its files beside the saves in the save folder and in
// the folders a game makes inside it: a run killed for real while its script
// saved into one, into a folder deeper than a search of the save folder
// goes, and through a link in the save folder to a folder outside it; and
// files named as such runs leave them. The next start clears all of them
// and nothing of the game's own.
TEST_F(ProgramTest, AStartClearsWhatAKilledRunLeftBesideItsSaves)
{
    const std::string slots = game + "/save/sub";
    const std::vector<std::string> slotFiles = saveFolderWith(slots, {kGameFiles, {"slot.dat"}});
    std::string deep = "save";
    for (int depth = 0; depth <= Zelta::kLeftoverSearchDepth; ++depth) deep += "/" + std::string(1, char('a' + depth));
    fs::create_directories(game + "/" + deep);
    fs::create_directories(game + "/out");
    fs::create_symlink("../out/lk", game + "/save/lk");
    const auto opening = [](const std::string& name, const std::string& path) {
        return "local " + name + " = SQFile(\"" + name + "\");\n" + name + ".open(\"file:///" + path +
               "\", 1, 0);\n" + name + ".writeInteger(7);\n";
    };
    // The slot last: once its pending file is there, all are.
    makeGame("file:///save", opening("d", deep + "/deep.dat") + opening("l", "save/lk") +
                                 opening("f", "save/sub/slot.dat") + "while (true) {\n    Suspend()\n}\n");
    {
        NameWatch watch(slots, IN_CREATE);
        Program killed(game, env);
        // Killed once the save's pending file is there.
        ASSERT_TRUE(watch.waitFor({&killed}, Zelta::IsReplacementName)) << "no save begun";
        killed.signal(SIGKILL);
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
    }
    ASSERT_EQ(ZeltaTest::FolderEntries(slots).size(), slotFiles.size() + 1) << "the killed run's pending file";
    ASSERT_EQ(ZeltaTest::FolderEntries(game + "/" + deep).size(), 1u) << "the deep save's pending file";
    ASSERT_EQ(ZeltaTest::FolderEntries(game + "/out").size(), 1u) << "the linked save's pending file";

    makeGame("file:///save");
    std::vector<std::string> gameFiles = saveFolderWith(game + "/save", {kGameFiles});
    saveFolderWith(game + "/save", {kLeftovers});
    saveFolderWith(slots + "/deeper", {kLeftovers});
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("running")) << program.output;
    gameFiles.insert(gameFiles.end(), {"a", "lk", "sub"});
    std::sort(gameFiles.begin(), gameFiles.end());
    EXPECT_EQ(savedFiles(), gameFiles);
    std::vector<std::string> inSlots = slotFiles;
    inSlots.insert(inSlots.begin(), "deeper");
    EXPECT_EQ(ZeltaTest::FolderEntries(slots), inSlots);
    EXPECT_TRUE(ZeltaTest::FolderEntries(slots + "/deeper").empty());
    EXPECT_TRUE(ZeltaTest::FolderEntries(game + "/" + deep).empty());
    EXPECT_TRUE(ZeltaTest::FolderEntries(game + "/out").empty());
    EXPECT_TRUE(fs::is_symlink(game + "/save/lk"));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

// Two runs of a game on one save folder, each with its own lock (two
// desktops of one user): while one saves a slot over and over, the other
// looks for it and loads it again and again, as a load menu does. It is never
// told the save is missing, and every load reads a whole save.
TEST_F(ProgramTest, ASaveIsThereForAnotherRunWhileItIsSavedAgain)
{
    const std::string saves = ZeltaTest::MakeTempDir("shared-saves");
    const std::string slot = saves + "/slot.dat";
    writeFile(slot, std::string(8, '\0'));
    makeGame("file:///" + saves, R"(
local p = GetSavePathRoot() + "slot.dat"
local n = 0
while (true) {
    for (local i = 0; i < 20; i++) {
        n++
        local f = SQFile("save")
        f.open(p, 1, 0); f.writeInteger(n); f.writeInteger(n)
        f = null
    }
    Suspend()
}
)");
    const std::string saverGame = game;
    game = ZeltaTest::MakeTempDir("game");
    // Until it has seen a hundred saves come.
    makeGame("file:///" + saves, R"(
local p = GetSavePathRoot() + "slot.dat"
local missing = 0, torn = 0, saves = 0, last = -1
while (saves < 100) {
    if (!IsFileExist(p)) { missing++; continue }
    local f = SQFile("load")
    if (f.open(p, 0, 0) != 0) { missing++; continue }
    if (f.getFileSize() != 8) { torn++; continue }
    local a = f.readInteger(), b = f.readInteger()
    f = null
    if (a != b) torn++
    if (a != last) { saves++; last = a }
}
local out = SQFile("out")
out.open(GetSavePathRoot() + "result.txt", 1, 0)
out.writeString("missing " + missing + ", torn " + torn, 0)
out = null
while (true) {
    Suspend()
}
)");
    NameWatch watch(saves, IN_MOVED_TO);
    Program saver(saverGame, env);
    ASSERT_TRUE(watch.waitFor({&saver}, [](const std::string& name) { return name == "slot.dat"; }));
    std::map<std::string, std::string> otherEnv = env;
    otherEnv["XDG_RUNTIME_DIR"] = ZeltaTest::MakeTempDir("runtime");
    Program loader(game, otherEnv);
    ASSERT_TRUE(watch.waitFor({&saver, &loader}, [](const std::string& name) { return name == "result.txt"; }));
    EXPECT_EQ(ZeltaTest::ReadWholeFile(saves + "/result.txt"), "missing 0, torn 0");
    for (Program* program : {&loader, &saver}) {
        program->signal(SIGTERM);
        EXPECT_EQ(program->wait(), 0) << program->output;
    }
}

// A save another program holds locked (a backup or sync tool, `flock -x`)
// is there for the game and read whole: a published save is never written
// in place, so no lock on it guards a half-written file.
TEST_F(ProgramTest, ASaveAnotherProgramHoldsLockedIsRead)
{
    const std::string saves = ZeltaTest::MakeTempDir("locked-saves");
    writeFile(saves + "/slot.dat", std::string("\x11\0\0\0\x22\0\0\0", 8));
    const int other = ::open((saves + "/slot.dat").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    makeGame("file:///" + saves, R"(
local p = GetSavePathRoot() + "slot.dat"
local f = SQFile("load")
local opened = f.open(p, 0, 0)
local read = opened == 0 ? f.readInteger() + " " + f.readInteger() : "nothing"
f = null
local out = SQFile("out")
out.open(GetSavePathRoot() + "result.txt", 1, 0)
out.writeString("exists " + IsFileExist(p) + ", open " + opened + ", read " + read, 0)
out = null
while (true) {
    Suspend()
}
)");
    NameWatch watch(saves, IN_MOVED_TO);
    Program program(game, env);
    ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "result.txt"; }))
        << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(saves + "/result.txt"), "exists 1, open 0, read 17 34");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
    ::close(other);
}

// A save made of a header, a size word, the script state and a trailer, the
// size word patched once the trailer is written: the state is part of it, so
// the program killed after the state, before the trailer, leaves the last
// save, and closed there it completes what was written (the header with its
// size word still 0, and the state). Killed at whatever save a loop of them
// has come to, it leaves the last save or a whole new one, never a part of
// one.
TEST_F(ProgramTest, AStateSaveIsInPlaceOnlyWithItsTrailer)
{
    const std::string slot = game + "/save/slot.dat";
    const std::string last = "last save";
    // Writes one save; wait() runs after the state.
    const std::string save = R"(
function save(p, wait) {
  local f = SQFile("state")
  f.open(p, 1, 0)
  f.writeInteger(0x44414548)
  f.writeInteger(0)
  CreateReferenceTable(null, null)
  SerializeRootTable("state", null, null, null)
  wait()
  f.writeInteger(0x454E44)
  local end = f.getFilePosition()
  f.seekStart(4)
  f.writeInteger(end)
  f.seekEnd(0)
}
)";
    makeGame("file:///save", save + R"(
::done <- false
save(GetSavePathRoot() + "slot.dat", function() {
  local mark = SQFile("mark")
  mark.open(GetSavePathRoot() + "state-written", 1, 0)
  mark = null
  while (!::done) Suspend()
})
while (true) Suspend()
)");
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        writeFile(slot, last);
        fs::remove(game + "/save/state-written");
        NameWatch watch(game + "/save", IN_MOVED_TO);
        Program program(game, env);
        ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "state-written"; }))
            << program.output;
        program.signal(signal);
        EXPECT_EQ(program.wait(), signal == SIGKILL ? 128 + SIGKILL : 0) << program.output;
        const std::string left = ZeltaTest::ReadWholeFile(slot);
        if (signal == SIGKILL) {
            EXPECT_EQ(left, last);
            continue;
        }
        ASSERT_GT(left.size(), 12u);
        EXPECT_EQ(left.substr(0, 8), std::string("HEAD\0\0\0\0", 8));
        EXPECT_EQ(left.substr(8, 4), "ROOT");
    }

    makeGame("file:///save", save + R"(
while (true) {
  save(GetSavePathRoot() + "slot.dat", function() {})
  Suspend()
}
)");
    const auto word = [](const std::string& bytes, size_t at) {
        uint32_t w = 0;
        std::memcpy(&w, bytes.data() + at, 4);
        return w;
    };
    // Killed as the first save, or a later one, takes the path.
    for (const int seen : {1, 2, 3, 5, 8}) {
        SCOPED_TRACE("killed after " + std::to_string(seen) + " saves seen");
        writeFile(slot, last);
        NameWatch watch(game + "/save", IN_MOVED_TO);
        Program program(game, env);
        for (int i = 0; i < seen; i++)
            ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "slot.dat"; }))
                << program.output;
        program.signal(SIGKILL);
        EXPECT_EQ(program.wait(), 128 + SIGKILL) << program.output;
        const std::string left = ZeltaTest::ReadWholeFile(slot);
        if (left == last) continue;
        ASSERT_GT(left.size(), 16u);
        EXPECT_EQ(word(left, 0), 0x44414548u);
        EXPECT_EQ(word(left, 4), left.size()) << "the size word patched";
        EXPECT_EQ(left.substr(8, 4), "ROOT");
        EXPECT_EQ(word(left, left.size() - 4), 0x454E44u) << "the trailer";
    }
}

// A game's usual flow, one start after another: load the slot, play on,
// save over it without a new CreateReferenceTable after the load. Every
// start loads what the one before saved, coroutine and instances with it,
// nothing is said to be left out or damaged, and the slot keeps its size.
TEST_F(ProgramTest, EveryStartLoadsTheSlotTheStartBeforeSavedOverItsLoad)
{
    fs::create_directories(game + "/save");
    makeGame("file:///save", R"(
class Card { n = 0; constructor(a) { n = a } }
local p = GetSavePathRoot() + "slot.dat"
::f <- SQFile("slot")
::game <- { count = 0, cards = [Card(1)], deal = RandomI, name = "deck" }
function makeCard() { return Card(f.readInteger()) }
function writeCard(c) { f.writeInteger(c.n) }
function writeRestore(c) { f.writeInteger(c.n * 3) }
function readRestore(c) { if (f.readInteger() != c.n * 3) throw "not its record" }
function ticker() { local own = Card(100); local t = 0; while (true) { t += suspend(t + own.n); own.n++ } }
::co <- newthread(ticker)
co.call()
CreateReferenceTable(null, [f])
local loaded = "none"
if (IsFileExist(p)) {
  f.open(p, 0, 0)
  loaded = DeserializeRootTable("slot", makeCard, readRestore, null)
}
game.count++
game.cards[0].n += 10
local woken = co.wakeup(1)
f.open(p, 1, 0)
local saved = SerializeRootTable("slot", writeCard, writeRestore, null)
f.open(p, 0, 0)
local out = SQFile("out")
out.open(GetSavePathRoot() + "result.txt", 1, 0)
out.writeString(loaded + "," + saved + "," + game.count + "," + game.cards[0].n + "," + woken + "," +
                (game.deal == RandomI), 0)
out = null
SQApp("a").exit()
while (true) Suspend()
)");
    const std::vector<std::string> expected = {"none,0,1,11,102,true", "0,0,2,21,104,true", "0,0,3,31,106,true",
                                               "0,0,4,41,108,true"};
    size_t size = 0;
    for (const std::string& result : expected) {
        SCOPED_TRACE(result);
        Program program(game, env);
        EXPECT_EQ(program.wait(), 0) << program.output;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"), result) << program.output;
        EXPECT_EQ(program.output.find("RootTable answers"), std::string::npos) << program.output;
        // The same values make a slot of the same size: what a load brought
        // back is not written twice.
        const size_t now = ZeltaTest::ReadWholeFile(game + "/save/slot.dat").size();
        if (size == 0) size = now;
        EXPECT_EQ(now, size);
    }
}

// A retry of a save an error cut short writes the path's one content however
// the script spells its path (the marked path with "./", a doubled "/", a
// backslash or ".."): its opening empties it, and the file object that was
// cut writes on at its own position.
TEST_F(ProgramTest, ARetryWritesTheSaveCutShortHoweverItIsSpelled)
{
    fs::create_directories(game + "/save/sub");
    makeGame("file:///save", R"(
::a <- SQFile("a")
local out = ""
foreach (i, p in ["file:///save/./s.dat", "file:///save//s.dat", "file:///save\\s.dat", "file:///save/sub/../s.dat"]) {
  try { ::a.open("file:///save/s.dat", 1, 0); ::a.writeInteger(0x11); ::none.x <- 1 } catch (e) {}
  local b = SQFile("b")
  out += b.open(p, 1, 0) + " "
  b.writeInteger(0x20 + i)
  b = null
  out += ::a.writeInteger(0x33) + " " + ::a.isOpened() + ";"
}
local result = SQFile("result")
result.open(GetSavePathRoot() + "result.txt", 1, 0)
result.writeString(out, 0)
result = null
while (true) Suspend()
)");
    NameWatch watch(game + "/save", IN_MOVED_TO);
    Program program(game, env);
    ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "result.txt"; }))
        << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"), "0 0 1;0 0 1;0 0 1;0 0 1;");
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/s.dat"), std::string("\x23\0\0\0\x33\0\0\0", 8));
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"result.txt", "s.dat", "sub"}));
}

// The safe save: a file object the game keeps writes slot.tmp, then the
// game deletes slot.dat and moves slot.tmp there. The move takes what the
// game wrote (not a stale slot.tmp of an earlier run): slot.dat holds it on
// the disk at once, also when the game is killed next, and the file object
// writes on into slot.dat, whose end completes it however the game ends.
// No slot.tmp is left.
TEST_F(ProgramTest, ASafeSaveMovesWhatTheGameWrote)
{
    makeGame("file:///save", R"(
::app <- SQApp("a")
::root <- GetSavePathRoot()
class SaveSys { f = null; constructor() { f = SQFile("save") } }
::sys <- SaveSys()
::sys.f.open(root + "slot.tmp", 1, 0)
::sys.f.writeInteger(0x11)
::sys.f.writeInteger(0x22)
local out = "delete " + FileDelete(root + "slot.dat") + " move " + FileMove(root + "slot.tmp", root + "slot.dat")
local check = SQFile("check")
check.open(root + "slot.dat", 0, 0)
out += " reads " + check.readInteger() + " " + check.readInteger() + " tmp " + IsFileExist(root + "slot.tmp")
check = null
::sys.f.writeInteger(0x33)
local result = SQFile("result")
result.open(root + "result.txt", 1, 0)
result.writeString(out, 0)
result = null
if (IsFileExist(root + "exit")) app.exit()
while (true) Suspend()
)");
    struct Case {
        const char* name;
        bool stale;  // a slot.tmp of an earlier run on the disk
        int signal;  // 0: the game exits by itself
        std::string left;
    };
    const std::string moved("\x11\0\0\0\x22\0\0\0", 8);
    const Case cases[] = {
        {"killed after the move, a stale slot.tmp", true, SIGKILL, moved},
        {"TERM, a stale slot.tmp", true, SIGTERM, moved + std::string("\x33\0\0\0", 4)},
        {"the game exits, no slot.tmp before", false, 0, moved + std::string("\x33\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game + "/save");
        writeFile(game + "/save/slot.dat", "old save");
        if (c.stale) writeFile(game + "/save/slot.tmp", "stale");
        if (!c.signal) writeFile(game + "/save/exit", "");
        if (!runSaveGame(game, env, c.signal)) GTEST_SKIP() << "no font manager";
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"), "delete 0 move 0 reads 17 34 tmp 0");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/slot.dat"), c.left);
        EXPECT_FALSE(fs::exists(game + "/save/slot.tmp"));
    }
}

// A save being written keeps its folder where it is, and its path: while
// the saves are open the game moves a save's folder away as a backup,
// deletes the link the player made to the folder of another, and makes a
// folder where a new save is to be and below it, also spelt with ".." after
// a folder that is not there and through links (the player's, /proc's).
// Each answers -1, changes nothing and is said once on the standard error,
// naming the path and the save. The saves complete at their paths when the game lets go of its
// file objects, and a kill after that keeps them; a kill before keeps the
// old saves (and makes no new one). No file written beside a save is left.
TEST_F(ProgramTest, ASaveBeingWrittenKeepsItsFolder)
{
    makeGame("file:///save", R"(
::app <- SQApp("a")
::root <- GetSavePathRoot()
::f <- SQFile("save")
::f.open(root + "slot1/data.dat", 1, 0)
::f.writeInteger(0x11)
::linked <- SQFile("linked")
::linked.open(root + "link/x.dat", 1, 0)
::linked.writeInteger(0x44)
::fresh <- SQFile("fresh")
::fresh.open(root + "fresh", 1, 0)
::fresh.writeInteger(0x55)
local out = "move " + FileMove(root + "slot1", root + "slot1.bak") + " exists " +
    IsFileExist(root + "slot1/data.dat") + " " + IsFileExist(root + "slot1.bak/data.dat") +
    " delete " + FileDelete(root + "link") + " " + FileDelete("save/link") +
    " folder " + app.createDirectory(root + "fresh") + " " + app.createDirectory(root + "fresh/sub") +
    " " + app.createDirectory("save/fresh") + " exists " + IsFileExist(root + "fresh") +
    " spelt " + app.createDirectory(root + "none/../here/fresh") + " " +
    app.createDirectory("file:////proc/none/../self/cwd/save/fresh")
::f.writeInteger(0x22)
if (!IsFileExist(root + "hold")) {
    ::f = null
    ::linked = null
    ::fresh = null
}
local result = SQFile("result")
result.open(root + "result.txt", 1, 0)
result.writeString(out, 0)
result = null
if (IsFileExist(root + "exit")) app.exit()
while (true) Suspend()
)");
    struct Case {
        const char* name;
        bool hold;   // the game still holds the file objects
        int signal;  // 0: the game exits by itself
        bool saved;  // the saves took their paths
    };
    const Case cases[] = {
        {"let go of, then killed", false, SIGKILL, true},
        {"let go of, the game exits", false, 0, true},
        {"held, then killed", true, SIGKILL, false},
        {"held, TERM", true, SIGTERM, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game + "/save");
        writeFile(game + "/save/slot1/data.dat", "old save");
        writeFile(game + "/save/real/x.dat", "old x");
        fs::create_directory_symlink("real", game + "/save/link");
        fs::create_directory_symlink(".", game + "/save/here");
        if (c.hold) writeFile(game + "/save/hold", "");
        if (!c.signal) writeFile(game + "/save/exit", "");
        const std::optional<std::string> said = runSaveGame(game, env, c.signal);
        if (!said) GTEST_SKIP() << "no font manager";
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"),
                  "move -1 exists 1 0 delete -1 -1 folder -1 -1 -1 exists 1 spelt -1 -1");
        // Each refusal is said once, naming the path and the save.
        for (const std::string refusal : {
                 R"(FileMove("file:///save/slot1", "file:///save/slot1.bak") answers -1: the file "save/slot1/data.dat" is being written inside "file:///save/slot1")",
                 R"(FileDelete("file:///save/link") answers -1: the file "save/link/x.dat" is being written inside "file:///save/link")",
                 R"(FileDelete("save/link") answers -1: the file "save/link/x.dat" is being written inside "save/link")",
                 R"(createDirectory("file:///save/fresh") answers -1: the file "save/fresh" is being written at "file:///save/fresh")",
                 R"(createDirectory("file:///save/fresh/sub") answers -1: the file "save/fresh" is being written on the way to "file:///save/fresh/sub")",
                 R"(createDirectory("save/fresh") answers -1: the file "save/fresh" is being written at "save/fresh")",
                 R"(createDirectory("file:///save/none/../here/fresh") answers -1: the file "save/fresh" is being written at "file:///save/none/../here/fresh")",
                 R"(createDirectory("file:////proc/none/../self/cwd/save/fresh") answers -1: the file "save/fresh" is being written at "file:////proc/none/../self/cwd/save/fresh")",
             }) {
            const std::string line = "quillmere_Trial: " + refusal + "\n";
            const size_t at = said->find(line);
            EXPECT_NE(at, std::string::npos) << *said;
            if (at != std::string::npos) {
                EXPECT_EQ(said->find(line, at + 1), std::string::npos) << "said once";
            }
        }
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/slot1/data.dat"),
                  c.saved ? std::string("\x11\0\0\0\x22\0\0\0", 8) : "old save");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/real/x.dat"),
                  c.saved ? std::string("\x44\0\0\0", 4) : "old x");
        EXPECT_TRUE(fs::is_symlink(game + "/save/link"));
        EXPECT_FALSE(fs::exists(game + "/save/slot1.bak"));
        const std::string fresh = game + "/save/fresh";
        EXPECT_EQ(fs::is_directory(fresh)  ? "<a folder>"
                  : !fs::exists(fresh)     ? "<nothing>"
                                           : ZeltaTest::ReadWholeFile(fresh),
                  c.saved ? std::string("\x55\0\0\0", 4) : "<nothing>");
        if (!c.hold || c.signal != SIGKILL) {
            EXPECT_EQ(ZeltaTest::FolderEntries(game + "/save/slot1"), std::vector<std::string>{"data.dat"});
            EXPECT_EQ(ZeltaTest::FolderEntries(game + "/save/real"), std::vector<std::string>{"x.dat"});
        }
    }
}

// A game folder's own name is never read as a spelling: in a folder whose
// path holds a backslash, a folder mark or a wildcard, the game's save and
// its settings are written and read back where they belong, a wildcard
// finds the save while it is written, a folder is made inside the game, and
// nothing is made outside it.
TEST_F(ProgramTest, AGameFolderOfAnyNameKeepsItsSavesAndSettings)
{
    const std::string script = R"(
::app <- SQApp("a")
local f = SQFile("save")
f.open("file:///save/s.dat", 1, 0)
f.writeInteger(7)
local out = "dated while written " + app.getFileTime("save/s?dat").is_exist + " " +
    app.getFileTime("save/*.dat").is_exist
f = null
local r = SQFile("read")
out += " read " + r.open("file:///save/s.dat", 0, 0) + " " + r.readInteger()
r = null
out += " exists " + IsFileExist("file:///save/s.dat") + " dated " + app.getFileTime("save/s.dat").is_exist
out += " folder " + app.createDirectory("save/newdir/")
app.setConfig_AntiAliasType(5)
out += " settings " + app.saveSystemConfig()
app.setConfig_AntiAliasType(0)
out += " " + app.loadSystemConfig() + " " + app.getConfig_AntiAliasType()
out += " delete " + FileDelete("file:///save/s.dat") + " " + IsFileExist("file:///save/s.dat")
local result = SQFile("result")
result.open("file:///save/result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
)";
    // The settings read back are the ones saved (a settings file that
    // cannot be read gives the defaults: anti-aliasing 2). Where a name
    // read as a spelling would lead instead: the temporary folder.
    const std::string temp = ZeltaTest::MakeTempDir("temp");
    env["TMPDIR"] = temp;
    for (const std::string name : {"plain", "My\\Game", "<TMP>game", "What?", "Star*"}) {
        SCOPED_TRACE(name);
        const std::string parent = ZeltaTest::MakeTempDir("named");
        game = parent + "/" + name;
        fs::create_directories(game + "/save");
        makeGame("file:///save", script);
        const std::optional<std::string> said = runSaveGame(game, env, 0);
        if (!said) GTEST_SKIP() << "no font manager";
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"),
                  "dated while written 1 1 read 0 7 exists 1 dated 1 folder 0 settings 0 0 5 delete 0 0")
            << *said;
        EXPECT_EQ(ZeltaTest::FolderEntries(parent), std::vector<std::string>{name});
        EXPECT_TRUE(fs::is_directory(game + "/save/newdir"));
        EXPECT_TRUE(fs::exists(game + "/save/system.dat"));
        EXPECT_FALSE(fs::exists(temp + "/game"));
    }
}

// What a mark stands for is a name: a save folder under <TMP> whose
// temporary folder's name holds a backslash and a mark keeps the script's
// saves and the settings there, and the start clears what a killed run
// left there; nothing is made where the name read as a spelling leads.
TEST_F(ProgramTest, ASaveFolderUnderAMarkOfAnyNameKeepsItsSavesAndSettings)
{
    const std::string root = ZeltaTest::MakeTempDir("mark_named");
    const std::string temp = root + "/tq\\b<APPDATA>", saves = temp + "/save";
    fs::create_directories(saves);
    env["TMPDIR"] = temp;
    env["XDG_DATA_HOME"] = root + "/data";
    writeFile(saves + "/slot.dat.~0123456789ab.tmp", "left by a kill");
    makeGame("<TMP>save", R"(
::app <- SQApp("a")
local f = SQFile("save")
f.open(GetSavePathRoot() + "s.dat", 1, 0)
f.writeInteger(7)
f = null
app.setConfig_AntiAliasType(5)
local out = "settings " + app.saveSystemConfig() + " " + IsFileExist(GetSavePathRoot() + "s.dat")
local result = SQFile("result")
result.open(GetSavePathRoot() + "result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
)");
    Program program(game, env);
    EXPECT_EQ(program.wait(), 0) << program.output;
    if (program.stoppedWithoutFonts()) GTEST_SKIP() << "no font manager";
    EXPECT_EQ(ZeltaTest::ReadWholeFile(saves + "/result.txt"), "settings 0 1") << program.output;
    EXPECT_EQ(ZeltaTest::FolderEntries(saves), (std::vector<std::string>{"result.txt", "s.dat", "system.dat"}));
    EXPECT_EQ(ZeltaTest::FolderEntries(root), std::vector<std::string>{"tq\\b<APPDATA>"});
}

// A picture saved onto a path a save is being written at becomes what the
// path holds, as a copy onto it does: the game's own reads of the path find
// the picture at once, and the save's let-go leaves it there.
TEST_F(ProgramTest, APictureSavedOntoASaveBeingWrittenIsWhatThePathHolds)
{
    makeGame("file:///save", R"(
::app <- SQApp("a")
::f <- SQFile("save")
::f.open("file:///save/pic.png", 1, 0)
::f.writeInteger(0x11)
local s = SQSprite("s")
s.create("media/image/p.png", -1, 0, 0, 0)
// The picture may arrive some frames later: nothing is written until then.
local r = -1
for (local i = 0; i < 600 && r != 0; i++) {
    Suspend()
    r = s.saveImage("file:///save/pic.png", 2, 2, 2)
}
local g = SQFile("g")
g.open("file:///save/pic.png", 0, 0)
local out = r + " " + g.readInteger()
g = null
::f = null
local result = SQFile("result")
result.open("file:///save/result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
while (true) Suspend()
)");
    pack("cg.qvt", {{"media/image/p.png", ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/render/images/rgb.png")}});
    fs::create_directories(game + "/save");
    Program program(game, env);
    const int status = program.wait();
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_EQ(status, 0) << program.output;
    // The picture's first four bytes, read as a little-endian integer.
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"), "0 1196314761") << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/pic.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(savedFiles(), (std::vector<std::string>{"pic.png", "result.txt"}));
}

// A save that is lost says so on the standard error, naming its file and
// why, while the game is answered as before: an opening for writing refused
// for a name without a mark (a package entry), a folder that is not there,
// a pipe at its path or a compressed file asked for to be updated, and a
// finished save that cannot take its path at the game's end
// because another program put a folder there, removed its folder or moved
// it away (the path keeps what it held, and the file written beside it goes
// with the game's end wherever it went). A save whose file beside it another
// program removed (a cleaner of temporary files, its folder removed and
// made again) takes its path all the same, written anew. createDirectory makes a folder without a mark in
// the game folder, and one whose name after file:/// begins with / from the
// root of the disk.
TEST_F(ProgramTest, ASaveThatIsLostSaysWhy)
{
    struct Case {
        const char* name;
        const char* savePath;
        const char* saved;                // the name the save is opened with, after the save path
        std::function<void()> meanwhile;  // done to the disk while the save is open
        std::string answer;               // the opening's
        std::string said;
        std::vector<std::string> left;    // in the save folder at the end
        std::function<void()> before = {};  // done to the disk before the game starts
        const char* how = "1, 0";           // the opening's mode and compression
        const char* savedAt = nullptr;      // where the save took its path, in the save folder
    };
    const auto removeTemporaries = [&](const std::string& folder) {
        for (const std::string& name : ZeltaTest::FolderEntries(folder))
            if (Zelta::IsReplacementName(name)) fs::remove(folder + "/" + name);
    };
    const std::string lostSave = "\" the game wrote cannot take its path: ";
    const Case cases[] = {
        {"a name without a mark", "save", "slot.dat", {}, "-1",
         "the file \"save/slot.dat\" cannot be opened for writing: a name without file:///, <APPDATA> or <TEMP> "
         "names an entry of a package, and packages are read-only",
         {"result.txt", "sub"}},
        {"a folder that is not there", "file:///save", "none/slot.dat", {}, "-1",
         "the file \"file:///save/none/slot.dat\" cannot be opened for writing: its folder \"save/none\" does not "
         "exist",
         {"result.txt", "sub"}},
        {"a folder put at its path", "file:///save", "slot.dat",
         [&] { fs::create_directory(game + "/save/slot.dat"); }, "0",
         "the file \"save/slot.dat" + lostSave + "a folder is at its path; the path keeps what it held",
         {"result.txt", "slot.dat", "sub"}},
        {"its folder removed", "file:///save", "sub/slot.dat", [&] { fs::remove_all(game + "/save/sub"); }, "0",
         "the file \"save/sub/slot.dat" + lostSave + "its folder \"save/sub\" does not exist; the path keeps what it "
                                                     "held",
         {"result.txt"}},
        {"a pipe at its path", "file:///save", "slot.dat", {}, "-1",
         "the file \"file:///save/slot.dat\" cannot be opened for writing: something that is not a file (a pipe, a "
         "socket or a device) is at its path",
         {"result.txt", "slot.dat", "sub"}, [&] { ASSERT_EQ(mkfifo((game + "/save/slot.dat").c_str(), 0600), 0); }},
        {"compressed, for reading and writing", "file:///save", "slot.dat", {}, "-1",
         "the file \"file:///save/slot.dat\" cannot be opened for reading and writing compressed: a compressed "
         "file is written from its start (open it for writing)",
         {"result.txt", "sub"}, {}, "2, 1"},
        {"its temporary removed by another program", "file:///save", "slot.dat",
         [&] { removeTemporaries(game + "/save"); }, "0", "", {"result.txt", "slot.dat", "sub"}, {}, "1, 0",
         "slot.dat"},
        {"its folder removed and made again, empty", "file:///save", "sub/slot.dat",
         [&] {
             fs::remove_all(game + "/save/sub");
             fs::create_directory(game + "/save/sub");
         },
         "0", "", {"result.txt", "sub"}, {}, "1, 0", "sub/slot.dat"},
        {"its folder moved away", "file:///save", "sub/slot.dat",
         [&] { fs::rename(game + "/save/sub", game + "/save/moved"); }, "0",
         "the file \"save/sub/slot.dat" + lostSave + "its folder \"save/sub\" does not exist; the path keeps what it "
                                                     "held",
         {"moved", "result.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(game + "/save");
        fs::remove_all(game + "/rooted");
        fs::create_directory(game + "/save");
        if (c.before) c.before();
        makeGame(c.savePath, R"(
local app = SQApp("a")
local made = app.createDirectory("save/sub")
local rooted = app.createDirectory("file:///)" + game + R"(/rooted")
::f <- SQFile("save")
local answer = ::f.open(GetSavePathRoot() + ")" + c.saved + R"(", )" + c.how + R"()
::f.writeInteger(0x11)
local result = SQFile("result")
result.open("file:///save/result.txt", 1, 0)
result.writeString(answer + " " + made + " " + rooted, 0)
result = null
while (true) Suspend()
)");
        const std::optional<std::string> said = runSaveGame(game, env, SIGTERM, c.meanwhile);
        if (!said) GTEST_SKIP() << "no font manager";
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"), c.answer + " 0 0");
        if (c.said.empty()) {
            EXPECT_EQ(said->find("cannot take its path"), std::string::npos) << *said;
        } else {
            EXPECT_NE(said->find("quillmere_Trial: " + c.said + "\n"), std::string::npos) << *said;
        }
        if (c.savedAt) {
            EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + c.savedAt), std::string("\x11\0\0\0", 4));
        }
        EXPECT_TRUE(fs::is_directory(game + "/rooted"));
        EXPECT_EQ(savedFiles(), c.left);
        // No file written beside a save is left, wherever its folder went.
        for (const auto& entry : fs::recursive_directory_iterator(game + "/save"))
            EXPECT_FALSE(Zelta::IsReplacementName(entry.path().filename().string())) << entry.path();
    }
}

// A sub-rectangle of no size makes a sprite that draws nothing: the script's
// createSubresource answers 0 and the game draws on.
TEST_F(ProgramTest, ASubresourceOfNoSizeIsASpriteThatDrawsNothing)
{
    makeGame("save", R"(
local s = SQSprite("s")
local r = s.createSubresource("media/image/p.png", 0, 0, 0, 0)
for (local i = 0; i < 5; i++) Suspend()
if (r != 0) throw "answered " + r
SQApp("a").exit()
while (true) {
    Suspend()
}
)");
    pack("cg.qvt", {{"media/image/p.png", ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/render/images/rgb.png")}});
    Program program(game, env);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

// A load of a file that is not there says so on the standard error, naming
// the kind and the path the script gave, for pictures, movies, sounds,
// models, motions, particle definitions and font files alike; what the
// script is answered stays as it was (a motion's load answers 0 whatever
// happens). A file that is there but cannot be used, and a picture the
// engine makes from its name, are not called missing: a file that is not a
// picture is named as such, a picture cut inside its data with the reader's
// words once its decode ends at the next frame, a sound in a form that is
// not read as such, and an empty movie as empty.
TEST_F(ProgramTest, ALoadOfAMissingFileNamesItsPath)
{
    makeGame("save", R"(
local app = SQApp("a")
local answers = [
    SQSprite("a").create("media/image/missing.png", -1, 0, 0, 0),
    SQSprite("b").createSubresource("media/image/missing-part.png", 0, 0, 4, 4),
    SQSpriteMask("c").create("media/image/missing-mask.png", -1, 0, 0, 0),
    SQSprite3D("d").create(0.0, 0.0, 0.0, "media/image/missing-quad.png"),
    SQSprite("e").createMovie("media/movie/missing.mp4", 0),
    SQSound("f").create("media/sound/missing.ogg"),
    SQSound("g").load("media/sound/missing.wav"),
    SQModel("h").loadModel("media/model/missing.mdl"),
    SQParticle("i").create("missing", 0),
    app.loadFont("missing", ""),
    SQSprite("j").create("media/image/broken.png", -1, 0, 0, 0),
    SQSprite("k").create("media/image/p.png", -1, 0, 0, 0),
    SQSmoke("l").create("snoise://16/16/4/4/4/0.5/3"),
    SQSprite("n").create("media/image/cut.png", -1, 0, 0, 0),
    SQSound("o").load("media/sound/song.mp3"),
    SQModel("p").loadMotion("media/model/missing.anm"),
    SQSprite("q").createMovie("media/movie/empty.mp4", 0),
]
::kept <- SQSprite("m")
kept.create("media/image/p.png", -1, 0, 0, 0)
kept.transition(0.0, 1.0, 0.1, "media/image/missing-rule.png", 100, 0)
local out = "answers"
foreach (a in answers) out += " " + a
Suspend()
throw out
)");
    const std::string png = ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/render/images/rgb.png");
    pack("cg.qvt", {{"media/image/p.png", png},
                    {"media/image/broken.png", "not a picture"},
                    {"media/image/cut.png", png.substr(0, 60)},  // its picture data starts at 41
                    {"media/movie/empty.mp4", ""}});
    pack("sound.qvt", {{"media/sound/song.mp3", std::string("ID3\x03\0\0\0\0\0\x0A", 10) + std::string(10, '\0') +
                                                    "\xFF\xFB\x90\x64"}});
    pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n[App]\nSAVE_PATH=\"save\"\n"
                                        "[Font]\nmissing=\"media/font/missing.ttf\"\n"}});
    Program program(game, env);
    EXPECT_EQ(program.wait(), Ostrel::kExitScriptFailed) << program.output;
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_NE(program.output.find("エラーの詳細：answers -1 -1 -1 -1 -1 -1 -1 -1 0 0 0 0 0 0 -1 0 -1\n"), std::string::npos)
        << program.output;
    const std::string said = "quillmere_Trial: the ";
    for (const std::string missing : {"picture \"media/image/missing.png\"", "picture \"media/image/missing-part.png\"",
                                      "picture \"media/image/missing-mask.png\"",
                                      "picture \"media/image/missing-quad.png\"", "movie \"media/movie/missing.mp4\"",
                                      "sound \"media/sound/missing.ogg\"", "sound \"media/sound/missing.wav\"",
                                      "model \"media/model/missing.mdl\"", "motion \"media/model/missing.anm\"",
                                      "particle definition \"media/particle/missing.particle\"",
                                      "font table \"media/font/missing.bin\"",
                                      "font file \"media/font/missing.ttf\"",
                                      "picture \"media/image/missing-rule.png\""})
        EXPECT_NE(program.output.find(said + missing + " was not found\n"), std::string::npos)
            << missing << " not in: " << program.output;
    for (const std::string there : {"\"media/image/broken.png\" was", "\"media/image/p.png\" was", "\"snoise://",
                                    "\"media/image/cut.png\" was", "\"media/image/p.png\" is",
                                    "\"media/sound/song.mp3\" was", "\"media/movie/empty.mp4\" was"})
        EXPECT_EQ(program.output.find(there), std::string::npos) << there << " in: " << program.output;
    EXPECT_NE(program.output.find("Zelta: the picture \"media/image/broken.png\" is not shown: it is not a PNG, JPEG, "
                                  "WebP or DDS file\n"),
              std::string::npos)
        << program.output;
    EXPECT_NE(program.output.find("Zelta: the picture \"media/image/cut.png\" is not shown: it is a damaged PNG: the "
                                  "file ends before the picture does\n"),
              std::string::npos)
        << program.output;
    EXPECT_NE(program.output.find("Zelta: the movie \"media/movie/empty.mp4\" cannot be played: the file is empty\n"),
              std::string::npos)
        << program.output;
    EXPECT_EQ(program.output.find("movie \"media/movie/empty.mp4\""),
              program.output.rfind("movie \"media/movie/empty.mp4\""))
        << "said once: " << program.output;
    EXPECT_NE(program.output.find("Zelta: the sound \"media/sound/song.mp3\" cannot be read: it is an MP3 file, which "
                                  "is not read; sounds are read from WAV (integer PCM), Ogg Vorbis and FLAC files\n"),
              std::string::npos)
        << program.output;
}

// A disk file the engine does not read is said as what it is, never as
// missing: a file larger than the engine's 32-bit sizes address (sparse
// here: it takes no disk), a pipe, a folder. So is a patch package that is
// no regular file, as every package left out.
TEST_F(ProgramTest, ADiskFileTheEngineDoesNotReadIsSaidAsWhatItIs)
{
    makeGame("save", R"(
local answers = [
    SQSound("a").load("file:///big.ogg"),
    SQSprite("b").createMovie("file:///big.mp4", 0),
    SQSprite("c").create("file:///pipe.png", -1, 0, 0, 0),
    SQModel("d").loadModel("file:///folder.mdl"),
]
local out = "answers"
foreach (a in answers) out += " " + a
Suspend()
throw out
)");
    for (const auto& [name, size] : {std::pair<const char*, off_t>{"big.ogg", off_t{16} << 30}, {"big.mp4", (off_t{4} << 30) + 8}}) {
        writeFile(game + "/" + name, "");
        ASSERT_EQ(truncate((game + "/" + name).c_str(), size), 0);
    }
    ASSERT_EQ(mkfifo((game + "/pipe.png").c_str(), 0600), 0);
    fs::create_directory(game + "/folder.mdl");
    fs::create_directory(game + "/patch");
    ASSERT_EQ(mkfifo((game + "/patch/pipe.qvt").c_str(), 0600), 0);
    Program program(game, env);
    EXPECT_EQ(program.wait(), Ostrel::kExitScriptFailed) << program.output;
    EXPECT_NE(program.output.find("エラーの詳細：answers -1 -1 -1 -1\n"), std::string::npos) << program.output;
    const std::string larger = " bytes: larger than the 4,294,967,294 bytes that are read of it\n";
    for (const std::string& said :
         {"quillmere_Trial: the sound \"file:///big.ogg\" cannot be read: it is 17,179,869,184" + larger,
          "quillmere_Trial: the movie \"file:///big.mp4\" cannot be read: it is 4,294,967,304" + larger,
          std::string("quillmere_Trial: the picture \"file:///pipe.png\" cannot be read: it is a pipe\n"),
          std::string("quillmere_Trial: the model \"file:///folder.mdl\" cannot be read: it is a folder\n"),
          std::string("Zelta: the package \"patch/pipe.qvt\" cannot be opened: it is a pipe\n")})
        EXPECT_NE(program.output.find(said), std::string::npos) << said << " not in: " << program.output;
    for (const std::string wrong : {"was not found", "empty"})
        EXPECT_EQ(program.output.find(wrong), std::string::npos) << wrong << " in: " << program.output;
}

// A text that draws nothing for want of a font, and a system font name that
// no font has, are said on the standard error: which font the text lacks
// (never loaded, or unloaded), and which face stands in for the name (here
// the first registered, which has no Japanese characters). Each is said once, however often it is met.
// No name at all takes the first face unsaid; a particle definition loads
// its font only for glyph textures, so a name nothing draws with is not
// looked up.
TEST_F(ProgramTest, TextsThatDrawNothingAndFontsThatStandInAreSaid)
{
    makeGame("save", R"(
local app = SQApp("a")
app.loadSystemFont({name = "main", system_font_name = "VL Gothik", size = 20, charset = 128})
app.loadSystemFont({name = "again", system_font_name = "VL Gothik", size = 24, charset = 128})
app.loadSystemFont({name = "drawn", system_font_name = "DejaVu Sans", size = 20, charset = 128})
app.loadSystemFont({name = "unnamed", system_font_name = "", size = 20, charset = 128})
local answers = []
::particles <- []
foreach (i, t in [["", "media/image/p.png"], ["", "font:A"], ["Glyph Gothik", "font:A"],
                  ["Unused Gothik", "media/image/p.png"]]) {
    local p = SQParticle("p" + i)
    particles.append(p)
    answers.append(p.createFromTable({ is_use_particle = 1, particle_name = "p" + i, texture_count = 1,
        texture_use_count = 1, texture_filename_list = [t[1]], font = { name = t[0], size = 16 },
        occur = { particle_num = { num = 1 } } }, 0))
}
local noRuby = SQText("noRuby")
noRuby.setFont("main")
answers.append(noRuby.create("a"))
answers.append(noRuby.create("b"))
local unloaded = SQText("unloaded")
unloaded.setFont("story")
unloaded.setRubyFont("main")
answers.append(unloaded.create("a"))
app.loadSystemFont({name = "gone", system_font_name = "DejaVu Sans", size = 20, charset = 128})
app.unloadFont("gone")
local gone = SQText("gone")
gone.setFont("gone")
gone.setRubyFont("main")
answers.append(gone.create("a"))
local whole = SQText("whole")
whole.setFont("main")
whole.setRubyFont("drawn")
answers.append(whole.create("a"))
local out = "answers"
foreach (a in answers) out += " " + a
throw out
)");
    pack("system.qvt", {{"Setting.ini", "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\n[Font]\nsans=\"media/font/sans.ttf\"\n"}});
    pack("font.qvt", {{"media/font/sans.ttf", ZeltaTest::ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")}});
    pack("cg.qvt", {{"media/image/p.png", ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/render/images/rgb.png")}});
    Program program(game, env);
    program.wait();
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    // The texts answer as ever.
    EXPECT_NE(program.output.find("エラーの詳細：answers 0 0 0 0 0 0 0 0 0\n"), std::string::npos) << program.output;
    const auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = program.output.find(text); at != std::string::npos; at = program.output.find(text, at + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("Zelta: no font is named \"VL Gothik\"; \"DejaVu Sans\" stands in, which has no Japanese "
                    "characters\n"),
              1u)
        << program.output;
    EXPECT_EQ(count("Zelta: no font is named \"Glyph Gothik\"; \"DejaVu Sans\" stands in, which has no Japanese "
                    "characters\n"),
              1u)
        << program.output;
    for (const char* unsaid : {"no font is named \"DejaVu Sans\"", "no font is named \"\"", "Unused Gothik"})
        EXPECT_EQ(count(unsaid), 0u) << unsaid << " in: " << program.output;
    EXPECT_EQ(count("quillmere_Trial: a text draws nothing: it has no ruby font (set it with setRubyFont)\n"), 1u)
        << program.output;
    EXPECT_EQ(count("quillmere_Trial: a text draws nothing: its font \"story\" was never loaded\n"), 1u)
        << program.output;
    EXPECT_EQ(count("quillmere_Trial: a text draws nothing: its font \"gone\" was unloaded (unloadFont)\n"), 1u)
        << program.output;
    EXPECT_EQ(count("a text draws nothing"), 3u) << program.output;
}

// The game ended while its main script is two calls down in a save that
// waits frames between its writes: every end completes each half save as it
// was written (in the waiting function's local and its variable arguments,
// in `this.f` of the method that called it, and in a paused generator and a
// suspended thread the script holds), and the saves the script finished
// (one let go of, one a member still holds, one a main-script local never
// used again).
TEST_F(ProgramTest, AnEndCompletesASaveHalfWrittenAcrossFramesAsWritten)
{
    makeGame("file:///save", R"(
::done <- SQFile("done")
::done.open(GetSavePathRoot() + "done.sav", 1, 0)
::done.writeInteger(7)
class SaveSys { f = null; constructor() { f = SQFile("kept") }
  function save(p) { f.open(p, 1, 0); f.writeInteger(7) } }
::kept <- SaveSys()
::kept.save(GetSavePathRoot() + "kept.sav")
local l = SQFile("l")
l.open(GetSavePathRoot() + "local.sav", 1, 0)
l.writeInteger(7)
function half(p) { local f = SQFile("v"); f.open(p, 1, 0); f.writeInteger(0x11); return f }
function gen(p) { local f = SQFile("g"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1; f.writeInteger(0x22) }
::g <- gen(GetSavePathRoot() + "gen.sav")
resume ::g
function th(p) { local f = SQFile("t"); f.open(p, 1, 0); f.writeInteger(0x11); ::suspend(1); f.writeInteger(0x22) }
::t <- ::newthread(th)
::t.call(GetSavePathRoot() + "thread.sav")
function save(p, ...) {
  local h = SQFile("h")
  h.open(p, 1, 0)
  h.writeInteger(0x11)
  ::done = null
  while (true) Suspend()
  h.writeInteger(0x22)
  vargv[0].writeInteger(0x22)
}
class Menu { f = null
  function open(p) {
    f = SQFile("m"); f.open(p + "member.sav", 1, 0); f.writeInteger(0x11)
    save(p + "half.sav", half(p + "vargv.sav"))
    f.writeInteger(0x22)
  }
}
Menu().open(GetSavePathRoot())
)");
    const std::vector<const char*> finished = {"done.sav", "kept.sav", "local.sav"};
    const std::vector<const char*> half = {"half.sav", "vargv.sav", "member.sav", "gen.sav", "thread.sav"};
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        for (const char* name : finished) writeFile(game + "/save/" + name, "old");
        for (const char* name : half) writeFile(game + "/save/" + name, "old");
        NameWatch watch(game + "/save", IN_MOVED_TO);
        Program program(game, env);
        // The finished save let go of is in place: the half ones wait for a frame.
        ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "done.sav"; }))
            << program.output;
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << program.output;
        for (const char* name : finished) EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + name), std::string("\x07\0\0\0", 4)) << name;
        for (const char* name : half)
            EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + name), std::string("\x11\0\0\0", 4)) << name;
    }
}

// A finished save is complete however the game ends: the player saves,
// plays on and quits, and the file object stays where the script keeps it.
// A member saved by a method that returned, with app.exit() in its frame and
// 60 frames later; a save on quit through a member in the close callback and
// a main-script local written whole and never used again, when TERM, INT or
// HUP closes the game; a save finished in a global before an uncaught error
// 10 frames later; saves finished before tries around ::bad.call and
// ::bad.acall with an error handler set, held in a global and in a local.
// The last words written by a sort's _cmp and by a _tostring that throw are
// cut with the metamethod's call: those saves keep the old file.
TEST_F(ProgramTest, AFinishedSaveIsCompleteHoweverTheGameEnds)
{
    const std::string common = R"(
::app <- SQApp("a")
::root <- GetSavePathRoot()
::day <- 5
class SaveSys { f = null; constructor() { f = SQFile("save") }
  function save(p) { f.open(p, 1, 0); f.writeInteger(0x11); f.writeInteger(::day) } }
function saved(name) { local f = SQFile(name); f.open(::root + name, 1, 0); f.writeInteger(0x11); f.writeInteger(::day); return f }
function ready() { local m = SQFile("m"); m.open(::root + "ready.sav", 1, 0); m.writeInteger(1) }
::sys <- SaveSys()
::sys.save(::root + "b.dat")
)";
    const std::string onQuit = common + R"(
::quit <- SaveSys()
app.setCloseCallback(function() { ::quit.save(::root + "quit.dat"); ::app.exit() })
local f = SQFile("l")
f.open(::root + "local.dat", 1, 0)
f.writeInteger(0x11)
f.writeInteger(5)
ready()
while (true) Suspend()
)";
    struct Case {
        const char* name;
        std::string script;
        int signal;  // 0: the script ends the game
        int status;
        std::vector<std::string> files;
        std::vector<std::string> old = {};  // the saves that keep the old file
    };
    const std::vector<Case> cases = {
        {"app.exit() in the frame of the save", common + "app.exit()\n", 0, 0, {"b.dat"}},
        {"app.exit() 60 frames later", common + "for (local i = 0; i < 60; i++) Suspend()\napp.exit()\n", 0, 0, {"b.dat"}},
        {"TERM, a save on quit in the close callback", onQuit, SIGTERM, 0, {"b.dat", "quit.dat", "local.dat"}},
        {"INT, the same", onQuit, SIGINT, 0, {"b.dat", "quit.dat", "local.dat"}},
        {"HUP, the same", onQuit, SIGHUP, 0, {"b.dat", "quit.dat", "local.dat"}},
        {"an uncaught error 10 frames after a save finished in a global",
         common + "::g <- saved(\"g.dat\")\nfor (local i = 0; i < 10; i++) Suspend()\n::none.x <- 1\n", 0,
         Ostrel::kExitScriptFailed, {"b.dat", "g.dat"}},
        {"saves finished before tries around ::bad.call and ::bad.acall, with an error handler",
         common + "seterrorhandler(function(e) {})\nfunction bad() { ::none.x <- 1 }\n"
                  "::g <- saved(\"g.dat\")\nlocal l = saved(\"l.dat\")\n"
                  "try { ::bad.call(::getroottable()) } catch (e) {}\ntry { ::bad.acall([::getroottable()]) } catch (e) {}\n"
                  "app.exit()\nwhile (true) Suspend()\n",
         0, 0, {"b.dat", "g.dat", "l.dat"}},
        {"the last words written by a sort's _cmp and a _tostring that throw",
         common + "::c <- SQFile(\"c\")\n::c.open(::root + \"c.dat\", 1, 0)\n::c.writeInteger(0x11)\n"
                  "::t <- SQFile(\"t\")\n::t.open(::root + \"t.dat\", 1, 0)\n::t.writeInteger(0x11)\n::done <- false\n"
                  "class K { v = 0; constructor(x) { v = x }\n"
                  "  function _cmp(o) {\n    if (!::done) { ::done = true; ::c.writeInteger(5); throw \"no order\" }\n"
                  "    return v - o.v\n  }\n"
                  "  function _tostring() { ::t.writeInteger(5); throw \"no text\" } }\n"
                  "local a = [K(2), K(1)]\na.sort()\nlocal s = \"\" + K(0)\napp.exit()\nwhile (true) Suspend()\n",
         0, 0, {"b.dat"}, {"c.dat", "t.dat"}},
    };
    const std::string complete("\x11\0\0\0\x05\0\0\0", 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeGame("file:///save", c.script);
        fs::remove_all(game + "/save");
        for (const std::string& name : c.files) writeFile(game + "/save/" + name, "old");
        for (const std::string& name : c.old) writeFile(game + "/save/" + name, "old");
        NameWatch watch(game + "/save", IN_MOVED_TO);
        Program program(game, env);
        if (c.signal) {
            ASSERT_TRUE(watch.waitFor({&program}, [](const std::string& name) { return name == "ready.sav"; }))
                << program.output;
            program.signal(c.signal);
        }
        EXPECT_EQ(program.wait(), c.status) << program.output;
        if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
        for (const std::string& name : c.files)
            EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + name), complete) << name;
        for (const std::string& name : c.old) EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + name), "old") << name;
    }
}

// A path the game holds a save on is one file to the game itself: its own
// read of a held slot (a menu's header, a load, its time by name and by a
// wildcard) sees what it wrote; a compressed save's seek past what it wrote
// stops at its end; a
// manager that patches the play time into the options another file object
// wrote keeps both; a delete of a held slot sticks and a copy onto one
// replaces what it holds, which its file object writes on; a backup copies
// what was saved.
TEST_F(ProgramTest, AHeldSaveIsOneFileToTheGame)
{
    makeGame("file:///save", R"(
local app = SQApp("a")
local root = GetSavePathRoot()
local out = ""
::slot <- SQFile("slot")
::slot.open(root + "slot.sav", 1, 0)
::slot.writeInteger(0x5A)
::slot.writeString("day 3", 1)
local menu = SQFile("menu")
out += "menu " + menu.open(root + "slot.sav", 0, 0) + " " + menu.readInteger() + " " + menu.readString(0)
out += " size " + menu.getFileSize() + " exists " + IsFileExist(root + "slot.sav")
out += " dated " + app.getFileTime(root + "slot.sav").is_exist + ";"
menu = null
::fresh <- SQFile("fresh")
::fresh.open(root + "fresh.sav", 1, 0)
::fresh.writeInteger(1)
out += "fresh " + IsFileExist(root + "fresh.sav") + " " + app.getFileTime(root + "fresh.sav").is_exist + " "
out += app.getFileTime(root + "fre*.sav").is_exist + ";"
::packed <- SQFile("packed")
::packed.open(root + "packed.sav", 1, 1)
::packed.writeInteger(1)
::packed.writeInteger(2)
out += "packed " + ::packed.seekStart(100) + " " + ::packed.getFilePosition() + ";"
::options <- SQFile("options")
::options.open(root + "options.dat", 1, 0)
foreach (w in [1, 2, 3, 4]) ::options.writeInteger(w)
local manager = SQFile("manager")
out += "manager " + manager.open(root + "options.dat", 2, 0) + " " + manager.seekStart(4) + " "
out += manager.writeInteger(999) + ";"
manager = null
::options.writeInteger(5)
::deleted <- SQFile("deleted")
::deleted.open(root + "deleted.sav", 1, 0)
::deleted.writeInteger(7)
out += "delete " + FileDelete(root + "deleted.sav") + " exists " + IsFileExist(root + "deleted.sav") + ";"
::deleted.writeInteger(8)
out += "backup " + FileCopy(root + "slot.sav", root + "backup.sav", 0) + ";"
::onto <- SQFile("onto")
::onto.open(root + "onto.sav", 1, 0)
::onto.writeInteger(9)
out += "copy " + FileCopy(root + "other.sav", root + "onto.sav", 0) + " " + ::onto.seekEnd(0) + ";"
::onto.writeInteger(10)
local result = SQFile("result")
result.open(root + "result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
)");
    for (const char* name : {"slot.sav", "options.dat", "deleted.sav", "onto.sav"}) writeFile(game + "/save/" + name, "old");
    writeFile(game + "/save/other.sav", "other!");
    Program program(game, env);
    EXPECT_EQ(program.wait(), 0) << program.output;
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"),
              "menu 0 90 day 3 size 10 exists 1 dated 1;fresh 1 1 1;packed 8 8;manager 0 4 0;delete 0 exists 0;backup 1;"
              "copy 1 6;");
    const std::string slot = std::string("\x5A\0\0\0day 3\0", 10);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/slot.sav"), slot);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/backup.sav"), slot);
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/options.dat"),
              std::string("\1\0\0\0\xE7\3\0\0\3\0\0\0\4\0\0\0\5\0\0\0", 20));
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/onto.sav"), std::string("other!\x0A\0\0\0", 10));
    EXPECT_FALSE(fs::exists(game + "/save/deleted.sav"));
}

// A copy, a move to another file system and a saved picture that the disk
// cannot hold, full or past the file size the game may write (the system's
// own signal at that size left as it is), each answer as a failed one does
// and say why once; the old files stay, nothing is left beside them, and
// the game goes on to its orderly end, which removes the list of the
// folders its files were written in. A copy onto a path being written is
// held in memory, which the file size limit reaches too.
TEST_F(ProgramTest, AFileTheDiskCannotHoldFailsAndTheGameGoesOn)
{
    constexpr rlim_t kLimit = 16 * 1024;
    const std::string source(64 * 1024, 's');
    struct Case {
        const char* name;
        rlim_t fileSize;        // the limit the game starts under; 0 for none
        bool fullDisk;          // the other file system filled before the start
        const char* heldCopy;   // FileCopy's answer onto the path being written
        const char* reason;     // what the system says
    };
    const Case cases[] = {
        {"past the file size the game may write", kLimit, false, "0", "File too large"},
        {"on a full disk", 0, true, "1", "No space left on device"},
    };
    pack("cg.qvt", {{"media/image/p.png", ZeltaTest::ReadWholeFile(ZeltaTest::DataDir() + "/render/images/rgb.png")}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeltaTest::SmallFileSystem small(256 * 1024);
        ASSERT_FALSE(small.path().empty()) << small.error();
        const std::string other = "file:///" + small.path();
        fs::remove_all(game + "/save");
        writeFile(game + "/save/source.dat", source);
        writeFile(small.path() + "/old.dat", "old copy");
        writeFile(small.path() + "/old.bmp", "old picture");
        if (c.fullDisk) {
            ASSERT_TRUE(small.fillLeaving(0));
        }
        makeGame("file:///save", R"(
local app = SQApp("a")
local other = ")" + other + R"("
::held <- SQFile("held")
::held.open("file:///save/held.dat", 1, 0)
::held.writeInteger(7)
local out = "copy " + FileCopy("file:///save/source.dat", other + "/old.dat", 0)
out += " move " + FileMove("file:///save/source.dat", other + "/moved.dat")
out += " held " + FileCopy("file:///save/source.dat", "file:///save/held.dat", 0)
local s = SQSprite("s")
s.create("media/image/p.png", -1, 0, 0, 0)
// The picture may arrive some frames later: a small one shows it is there.
local r = -1
for (local i = 0; i < 600 && r != 0; i++) {
    Suspend()
    r = s.saveImage("file:///save/probe.png", 2, 2, 2)
}
out += " probe " + r + " image " + s.saveImage(other + "/old.bmp", 128, 128, 0)
::held = null
local result = SQFile("result")
result.open("file:///save/result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
while (true) Suspend()
)");
        Program program(game, env, {"--nodlg"}, OstrelTest::ProgramLimits{0, c.fileSize});
        const int status = program.wait();
        if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
        EXPECT_EQ(status, 0) << program.output;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"),
                  std::string("copy 0 move -1 held ") + c.heldCopy + " probe 0 image -1")
            << program.output;
        EXPECT_EQ(ZeltaTest::ReadWholeFile(small.path() + "/old.dat"), "old copy");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(small.path() + "/old.bmp"), "old picture");
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/source.dat"), source);
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/held.dat"),
                  c.fileSize ? std::string("\7\0\0\0", 4) : source);
        const std::vector<std::string> written = {"held.dat", "probe.png", "result.txt", "source.dat"};
        EXPECT_EQ(savedFiles(), written);
        EXPECT_FALSE(fs::exists(game + "/save/" + Zelta::kReplacementRecordName));
        std::vector<std::string> onOther = {"old.bmp", "old.dat"};
        if (c.fullDisk) onOther.insert(onOther.begin(), "filler");
        EXPECT_EQ(ZeltaTest::FolderEntries(small.path()), onOther);
        // Each failure is said once, with its reason.
        const std::string said[] = {
            "FileCopy(\"file:///save/source.dat\", \"" + other + "/old.dat\") answers 0: the copy cannot be written: " +
                c.reason + "; \"" + other + "/old.dat\" keeps what it held\n",
            "FileMove(\"file:///save/source.dat\", \"" + other + "/moved.dat\") answers -1: the file at its new path "
                "cannot be written: " + c.reason + "; \"file:///save/source.dat\" stays where it was\n",
            "saveImage(\"" + other + "/old.bmp\") answers -1: the picture cannot be written: " + c.reason +
                "; the path keeps what it held\n",
        };
        for (const std::string& line : said) {
            const size_t at = program.output.find("quillmere_Trial: " + line);
            EXPECT_NE(at, std::string::npos) << line << program.output;
            EXPECT_EQ(program.output.find(line, at + 17 + 1), std::string::npos) << line << program.output;
        }
        const std::string heldSaid = "FileCopy(\"file:///save/source.dat\", \"file:///save/held.dat\") answers 0: the "
                                     "copy cannot be written: File too large; \"file:///save/held.dat\" keeps what "
                                     "it held\n";
        EXPECT_EQ(program.output.find(heldSaid) != std::string::npos, c.fileSize != 0) << program.output;
    }
}

// Every program the game starts has the signals the game lets go (SIGPIPE,
// SIGXFSZ) at their default actions: a command a script runs through
// `system` and the desktop's opener `SystemCall` starts. Under a file size
// limit such a program is ended at the limit, as it would be started from a
// shell, and `system` answers the wait status as the C library gives it.
TEST_F(ProgramTest, AProgramTheGameStartsHasTheSignalsTheGameLetsGoAtTheirDefaults)
{
    const std::string bin = ZeltaTest::MakeTempDir("opener");
    const std::string fifo = bin + "/opened";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The opener tells through the pipe, which the script reads.
    const std::string opener = bin + "/xdg-open";
    std::ofstream(opener) << "#!/bin/sh\ngrep SigIgn /proc/$$/status > '" << fifo << "'\n";
    ASSERT_EQ(chmod(opener.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    fs::create_directories(game + "/save");
    makeGame("file:///save", R"(
local app = SQApp("a")
local out = "system " + system("grep SigIgn /proc/self/status > save/system.txt")
SystemCall("https://example.invalid/")
out += " opener " + system("timeout 60 cat ')" + fifo + R"(' > save/opener.txt")
out += " exit " + system("exit 3")
out += " larger " + (system("exec head -c 65536 /dev/zero > save/larger.bin") & 127)
local result = SQFile("result")
result.open("file:///save/result.txt", 1, 0)
result.writeString(out, 0)
result = null
app.exit()
while (true) Suspend()
)");
    Program program(game, env, {"--nodlg"}, OstrelTest::ProgramLimits{0, 16 * 1024});
    const int status = program.wait();
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_EQ(status, 0) << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/result.txt"),
              "system 0 opener 0 exit 768 larger " + std::to_string(SIGXFSZ))
        << program.output;
    for (const char* way : {"system", "opener"}) {
        SCOPED_TRACE(way);
        const std::string line = ZeltaTest::ReadWholeFile(game + "/save/" + way + ".txt");
        ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
        const unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
        EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
        EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << line;
    }
}

TEST_F(ProgramTest, RunsFramesUntilATermSignalClosesItsWindow)
{
    makeGame();
    writeFile(game + "/patch/Extra.QVT", "not a package");  // refused quietly
    fs::create_directories(game + "/patch/dir.qvt");
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("running")) << program.output;
    EXPECT_NE(program.output.find("\"Test Game\" 320x180"), std::string::npos);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

// A script that loops without Suspend() never comes back to the frame loop,
// where a close request is taken: the first SIGTERM does nothing, and the
// second ends the game at once, killed by it.
TEST_F(ProgramTest, AScriptThatNeverSuspendsEndsOnlyOnASecondSignal)
{
    makeGame("file:///save", R"(
local n = 0
while (true) {
    if (++n % 20000 == 0) {
        local f = SQFile("beat")
        f.open(GetSavePathRoot() + "beat.dat", 1, 0)
        f.writeInteger(n)
    }
}
)");
    fs::create_directories(game + "/save");
    NameWatch watch(game + "/save", IN_MOVED_TO);
    Program program(game, env);
    auto beat = [&] { return watch.waitFor({&program}, [](const std::string& name) { return name == "beat.dat"; }); };
    ASSERT_TRUE(beat()) << program.output;
    program.signal(SIGTERM);
    // A beat under way when the signal came may finish before its handler
    // runs; the one after it was written with the signal taken.
    watch.drain();
    EXPECT_TRUE(beat() && beat()) << "ended by the first signal: " << program.output;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 128 + SIGTERM) << program.output;
}

// A settings file in code page 932 whose window name holds a byte pair the
// page has no character for: the pair reads as the default character, the
// rest of the file as written, and the game starts.
TEST_F(ProgramTest, ASettingsFileWithAnUnreadableCharacterStarts)
{
    makeGame("save", "while (true) {\n    Suspend()\n}\n", "\x83\x51\x81\x5B\x83\x80\x82\x20!");
    Program program(game, env);
    ASSERT_TRUE(program.waitFor("running")) << program.output;
    EXPECT_NE(program.output.find("\"ゲーム・!\" 320x180"), std::string::npos) << program.output;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0) << program.output;
}

// The game ends because its script failed before it ever waited for a
// frame: every save written since the game began and not completed before
// the failure (let go of, or opened again) keeps the last good one, however
// finished and wherever held (a block that has ended, a paused generator in
// a global, a cycle); each caught error on the way cut its own try's saves.
// A save the script let go of before the failure is in place, also one in a
// block whose register later code took.
TEST_F(ProgramTest, AScriptErrorKeepsTheSavesItCutShort)
{
    makeGame("file:///save", R"(
::cfg <- {}
::state <- {}
local vol = 0
{
  local slot = 1, path = "file:///save/x.dat"
  local f = SQFile("sv")
  f.open(path, 1, 0); f.writeInteger(0x33); f.writeInteger(0x44)
}
try { vol = ::cfg.volume } catch (e) { vol = 100 }
function halfSave(p) {
    local s = SQFile("half");
    s.open(p, 1, 0);
    s.writeInteger(1);
    throw "stop";
}
try { halfSave(GetSavePathRoot() + "half.sav"); } catch (e) {}
foreach (i, v in [1, 2]) { local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8, j = 9, k = 10 }
function writeSave(p) {
  local version = 3, chapter = 7, scene = 12, flags = 0, volume = 80, speed = 2;
  local f = SQFile("save"); f.open(p, 1, 0); f.writeInteger(0x11)
  local day = ::state.day
  f.writeInteger(day); f.writeInteger(0x22)
}
function onSaveButton(slot) { writeSave("file:///save/slot" + slot + ".dat"); }
try { onSaveButton(1); } catch (e) {}
function gen(p) {
  local f = SQFile("gen"); f.open(p, 1, 0); f.writeInteger(0x11); yield 1; f.writeInteger(0x22); yield 2;
}
try { foreach (v in gen("file:///save/gen.sav")) { if (v == 1) throw "stop"; } } catch (e) {}
function paused(p) {
  { local pad = 0; local f = SQFile("paused"); f.open(p, 1, 0); f.writeInteger(0x33); f.writeInteger(0x44); }
  yield 1;
}
try { local g = paused("file:///save/paused.sav"); resume g; throw "later"; } catch (e) {}
local done = SQFile("done");
done.open(GetSavePathRoot() + "done.sav", 1, 0);
done.writeInteger(7);
done = null;
::open <- SQFile("open");
open.open(GetSavePathRoot() + "open.sav", 1, 0);
open.writeInteger(1);
function later(p) {
  { local a = 0, b = 0, c = 0, d = 0; local f = SQFile("later"); f.open(p, 1, 0); f.writeInteger(0x55); f.writeInteger(0x66) }
  yield 1;
}
::held <- later(GetSavePathRoot() + "later.sav");
resume ::held;
function cycle(p) { local t = { f = SQFile("cycle") }; t.me <- t; t.f.open(p, 1, 0); t.f.writeInteger(0x77) }
cycle(GetSavePathRoot() + "cycle.sav");
function fail() { ::none.x <- 1 }
function save(p) { local f = SQFile("w"); f.open(p, 1, 0); f.writeInteger(0x33); fail(); f.writeInteger(0x44) }
function menu(p) { save(p) }
menu(GetSavePathRoot() + "menu.sav")
local a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8
)");
    for (const char* name : {"half.sav", "done.sav", "open.sav", "slot1.dat", "gen.sav", "paused.sav", "menu.sav",
                             "later.sav", "cycle.sav"})
        writeFile(game + "/save/" + name, "good");
    writeFile(game + "/save/x.dat", std::string("\x11\0\0\0\x22\0\0\0", 8));
    Program program(game, env);
    EXPECT_EQ(program.wait(), Ostrel::kExitScriptFailed) << program.output;
    if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
    EXPECT_NE(program.output.find("the index 'none' does not exist"), std::string::npos) << program.output;
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/half.sav"), "good");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/open.sav"), "good");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/done.sav"), std::string("\x07\0\0\0", 4));
    // The block's file object is let go of where the catch takes its register.
    EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/x.dat"), std::string("\x33\0\0\0\x44\0\0\0", 8));
    for (const char* name : {"slot1.dat", "gen.sav", "menu.sav", "paused.sav", "later.sav", "cycle.sav"})
        EXPECT_EQ(ZeltaTest::ReadWholeFile(game + "/save/" + name), "good") << name;
    EXPECT_EQ(ZeltaTest::FolderEntries(game + "/save"),
              (std::vector<std::string>{"cycle.sav", "done.sav", "gen.sav", "half.sav", "later.sav", "menu.sav",
                                        "open.sav", "paused.sav", "slot1.dat", "x.dat"}));
}

// The player hears a movie from its first sample. A movie sprite that stood
// stopped for some frames (its sound control fell silent meanwhile) is
// played, in a frame that then takes a while, as when a game does its work
// in the frame it starts a movie; the game's sound goes through SDL's disk
// output, and the first sound in it is the movie's sample 0, every later
// one in its place. The output takes a period every 100 ms, five times
// slower than it plays, so a machine too busy to run the movie's feeder in
// time leaves no gap; the busy frame lasts five such periods, and the movie
// plays out its sound after its picture has ended.
TEST_F(ProgramTest, AMoviesSoundIsHeardFromItsFirstSample)
{
    MovieTest::MovieSpec spec;
    spec.muxer = "avi";
    spec.audioCodec = "pcm_s16le";
    spec.audioRate = 48000;
    spec.frames = 10;
    spec.colour = [](int i, int, int) { return static_cast<uint32_t>(i * 20) << 16; };
    spec.sound = MovieTest::NumberedSound;
    const std::vector<uint8_t> movie = MovieTest::EncodeMovie(spec);
    ASSERT_FALSE(movie.empty());
    makeGame();
    pack("script.qvt", {{"media/script/main.nut", R"(
local s = SQSprite("movie")
if (s.createMovie("media/movie/numbered.avi", 0) != 0) throw "the movie does not open"
for (local i = 0; i < 10; i++) Suspend()
s.play(0)
local busy = clock()
while (clock() - busy < 0.5) {}
while (s.isPlaying()) Suspend()
for (local i = 0; i < 300; i++) Suspend()
::played.end <- 1
)"},
                        {"media/movie/numbered.avi", std::string(movie.begin(), movie.end())}});
    const std::string heardFile = game + "/heard.raw";
    env["SDL_AUDIODRIVER"] = "disk";
    env["SDL_DISKAUDIOFILE"] = heardFile;
    env["SDL_DISKAUDIODELAY"] = "100";
    Program program(game, env);
    EXPECT_EQ(program.wait(), Ostrel::kExitScriptFailed) << program.output;
    ASSERT_NE(program.output.find("the index 'played' does not exist"), std::string::npos)
        << "the script played the movie to its end: " << program.output;

    // 48 kHz float stereo.
    const std::string bytes = ZeltaTest::ReadWholeFile(heardFile);
    std::vector<float> heard(bytes.size() / 4);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 4);
    const size_t frames = heard.size() / 2;
    size_t start = 0;
    while (start < frames && heard[start * 2] == 0.0f && heard[start * 2 + 1] == 0.0f) ++start;
    auto sample = [&](size_t frame) { return MovieTest::SampleHeard(heard[frame * 2], heard[frame * 2 + 1]); };
    size_t inOrder = 0;
    while (start + inOrder < frames && sample(start + inOrder) == static_cast<int64_t>(inOrder)) ++inOrder;
    // The picture ends on the clock, and the sound the feeder had not read
    // by then is not heard: how much that is depends on how busy the
    // machine kept the feeder. What the program makes whatever the machine
    // does: the sound from its sample 0, every sample in its place, at
    // least the first picture's worth (a tenth of a second), and after
    // where it stops, nothing more.
    EXPECT_GE(inOrder, 4800u) << "heard " << frames << " frames, sound from " << start;
    for (size_t frame = start + inOrder; frame < frames; ++frame)
        ASSERT_EQ(-1, sample(frame)) << "after " << inOrder << " samples in order, heard " << sample(frame)
                                     << " at frame " << frame - start << " of the movie's sound";
}

// A movie too large for the memory left: the program itself, with its
// mappings of at least 16 MiB refused as an exhausted address space refuses
// them (the sanitizer's own memory and the heap are not mappings the
// program asks for; a limit on the address space cannot be used under the
// sanitizer, whose shadow fills it). The 3840 x 2160 movie's picture is
// mapped in large pages and cannot be made: createMovie answers -1, a movie
// of 640 x 360 beside it plays, and the game runs on. With nothing refused
// both open.
TEST_F(ProgramTest, AMovieWhosePictureCannotBeAllocatedAnswersMinusOneAndTheGameGoesOn)
{
    std::map<std::string, std::string> files = {{"media/script/main.nut", R"(
local large = SQSprite("large"), small = SQSprite("small")
local answers = large.createMovie("media/movie/large.mp4", 0) + " " + small.createMovie("media/movie/small.mp4", 0)
small.play(0)
Suspend()
throw "answers " + answers
)"}};
    for (const auto& [name, width, height] : {std::tuple{"large", 3840, 2160}, std::tuple{"small", 640, 360}}) {
        MovieTest::MovieSpec spec;
        spec.width = width;
        spec.height = height;
        spec.frames = 2;
        spec.colour = [](int, int x, int y) { return static_cast<uint32_t>((x ^ y) & 0xFF); };
        const std::vector<uint8_t> movie = MovieTest::EncodeMovie(spec);
        ASSERT_FALSE(movie.empty());
        files[std::string("media/movie/") + name + ".mp4"] = std::string(movie.begin(), movie.end());
    }
    makeGame();
    pack("script.qvt", files);
    struct Case {
        const char* name;
        const char* refusedFrom;  // bytes; null: nothing refused
        const char* answers;
    };
    const Case cases[] = {
        {"mappings of 16 MiB refused", "16777216", "answers -1 0"},
        {"nothing refused", nullptr, "answers 0 0"},
    };
    const char* options = std::getenv("ASAN_OPTIONS");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> runEnv = env;
        if (c.refusedFrom) {
            runEnv["LD_PRELOAD"] = REFUSED_MAPPINGS_LIBRARY;
            runEnv["ZELTA_REFUSED_MAPPING_BYTES"] = c.refusedFrom;
            // The sanitizer's runtime is then not the first library loaded.
            runEnv["ASAN_OPTIONS"] = std::string(options ? options : "") + ":verify_asan_link_order=0";
        }
        Program program(game, runEnv);
        EXPECT_EQ(program.wait(), Ostrel::kExitScriptFailed) << program.output;
        if (engineLacksFonts(program)) GTEST_SKIP() << "no font manager";
        EXPECT_NE(program.output.find(std::string("エラーの詳細：") + c.answers + "\n"), std::string::npos)
            << program.output;
    }
}

}  // namespace
