// quillmere_Trial on X displays, driven as a player drives it: xdotool moves
// the pointer, presses keys, and resizes and destroys the window from
// outside, and the X server is asked where the pointer and the window are and
// what the screen shows. The script reports through its window's title and
// waits for keys. The first tests use the display scripts/test runs the
// window tests on (Xvfb without a window manager); the later ones start
// servers of their own.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Ostrel/ProgramRunner.h"
#include "app/File.h"
#include "app/SystemState.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

// After everything else: the X headers define words such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// What the window tests' scripts are written with: a frame that adds up the
// pointer's movement and lists each one that is not nothing, a wait for a
// key, and reports in the window's title.
const std::string kPointerHelpers =
    "::app <- SQApp(\"app\")\n"
    "::moved <- [0, 0]\n"
    "::moves <- \"\"\n"
    "function frame() {\n"
    "  Suspend()\n"
    "  app.getMouseMove()\n"
    "  local x = SQMATH_RET_1.tointeger(), y = SQMATH_RET_2.tointeger()\n"
    "  moved[0] += abs(x); moved[1] += abs(y)\n"
    "  if (x != 0 || y != 0) moves += \" \" + x + \",\" + y\n"
    "}\n"
    "function frames(n) { for (local i = 0; i < n; i++) frame() }\n"
    "function waitKey(code) { while (app.getKeyState(code) == 0) frame() }\n"
    // The pointer's position, then how far it moved since the last report.
    "function report(word) {\n"
    "  app.getCursorPosition()\n"
    "  app.setWindowTitle(word + \" \" + SQMATH_RET_1.tointeger() + \",\" + SQMATH_RET_2.tointeger() +\n"
    "                     \" \" + moved[0] + \",\" + moved[1])\n"
    "  moved = [0, 0]\n"
    "}\n"
    // The movements listed since the last time, after two more frames for
    // what the window system reports late.
    "function reportMoves(word) {\n"
    "  frame(); frame()\n"
    "  app.setWindowTitle(word + moves)\n"
    "  moves = \"\"\n"
    "}\n";

using OstrelTest::Program;

const std::string kKey = QUILLMERE_TEST_KEY;

// How long a program may take to end once it was told to: far more than a
// loaded machine needs, short enough that one that never ends fails here.
constexpr int kEndMs = 90 * 1000;

// The virtual screen and the window are 640 x 360: a client pixel is a
// virtual-screen pixel while the window has that size.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point& o) const { return x == o.x && y == o.y; }
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
};
std::ostream& operator<<(std::ostream& out, const Point& p) { return out << p.x << "," << p.y; }
std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << r.width << "x" << r.height << " at " << r.x << "," << r.y;
}

constexpr unsigned kRed = 0xff0000, kBlue = 0x0000ff, kBlack = 0x000000;

// Runs xdotool as a player's device would act; its exit status.
int xdotool(const std::vector<std::string>& args)
{
    int status = -1;
    ZeltaTest::Xdotool(args, &status);
    return status;
}

// What the X server says about the screen, asked on the test's own
// connection.
class Screen {
public:
    bool open() const { return ZeltaTest::XLock().display() != nullptr; }
    int width() const
    {
        ZeltaTest::XLock x;
        return DisplayWidth(x.display(), DefaultScreen(x.display()));
    }
    int height() const
    {
        ZeltaTest::XLock x;
        return DisplayHeight(x.display(), DefaultScreen(x.display()));
    }

    bool hasWindowManager() const
    {
        ZeltaTest::XLock x;
        XWindowAttributes attributes{};
        XGetWindowAttributes(x.display(), DefaultRootWindow(x.display()), &attributes);
        return (attributes.all_event_masks & SubstructureRedirectMask) != 0;
    }

    Point pointer() const
    {
        ZeltaTest::XLock x;
        Window r = 0, child = 0;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(x.display(), DefaultRootWindow(x.display()), &r, &child, &px, &py, &wx, &wy, &mask);
        return {px, py};
    }

    Rect geometry(Window window) const
    {
        ZeltaTest::XLock x;
        XWindowAttributes attributes{};
        XGetWindowAttributes(x.display(), window, &attributes);
        int wx = 0, wy = 0;
        Window child = 0;
        XTranslateCoordinates(x.display(), window, DefaultRootWindow(x.display()), 0, 0, &wx, &wy, &child);
        return {wx, wy, attributes.width, attributes.height};
    }

    // Whether the window's state, as the window manager keeps it, is full
    // screen.
    bool statesFullScreen(Window window) const
    {
        ZeltaTest::XLock x;
        const Atom state = XInternAtom(x.display(), "_NET_WM_STATE", False);
        const Atom fullScreen = XInternAtom(x.display(), "_NET_WM_STATE_FULLSCREEN", False);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        bool listed = false;
        if (XGetWindowProperty(x.display(), window, state, 0, 64, False, XA_ATOM, &type, &format, &items, &left,
                               &data) == Success &&
            data) {
            const Atom* atoms = reinterpret_cast<const Atom*>(data);
            listed = format == 32 && std::find(atoms, atoms + items, fullScreen) != atoms + items;
            XFree(data);
        }
        return listed;
    }

    // The shown top-level window of the process, once it has one; nullopt
    // when the program ended first. With `shown` false, any window of it,
    // shown or not.
    std::optional<Window> waitForWindowOf(const Program& program, bool shown = true) const
    {
        std::optional<Window> found;
        ZeltaTest::WaitUntil([&] { return (found = windowOf(program.pid(), shown)).has_value(); }, program.exitFd());
        return found;
    }

    // What a test that waited in vain for the program's window reports:
    // its title, where the keyboard's focus is, where the pointer is.
    std::string describe(Window window) const
    {
        ZeltaTest::XLock x;
        Window focus = None;
        int revert = 0;
        XGetInputFocus(x.display(), &focus, &revert);
        const std::string title = ZeltaTest::WindowName(window);
        const Point at = pointer();
        return "the window " + std::to_string(window) + " titled \"" + title + "\", the focus on " +
               (focus == PointerRoot ? std::string("the window under the pointer")
                                     : focus == None ? std::string("nothing") : std::to_string(focus)) +
               ", the pointer at " + std::to_string(at.x) + "," + std::to_string(at.y);
    }

    // Waits until the window's title starts with the word; the title, or
    // nullopt when the program ended first.
    std::optional<std::string> waitForTitle(Window window, const std::string& word, const Program& program) const
    {
        std::string title;
        const bool came = ZeltaTest::WaitUntil(
            [&] {
                title = ZeltaTest::WindowName(window);
                return title.rfind(word + " ", 0) == 0 || title == word;
            },
            program.exitFd());
        if (!came) return std::nullopt;
        return title;
    }

private:
    // Searched through the whole tree: a window manager would have put the
    // window into a frame of its own.
    static std::optional<Window> windowOf(pid_t pid, bool shown, Window under = 0)
    {
        ZeltaTest::XLock x;
        Display* display = x.display();
        const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
        Window r = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(display, under ? under : DefaultRootWindow(display), &r, &parent, &children, &count))
            return found;
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &left, &data) == Success &&
                data) {
                XWindowAttributes attributes{};
                if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid) &&
                    XGetWindowAttributes(display, children[i], &attributes) &&
                    (!shown || attributes.map_state == IsViewable))
                    found = children[i];
                XFree(data);
            }
            if (!found) found = windowOf(pid, shown, children[i]);
        }
        if (children) XFree(children);
        return found;
    }
};

// A report is "word x,y mx,my": the pointer's position, then how far it
// moved since the last report.
Point parsePoint(const std::string& report, int which = 0)
{
    Point p;
    size_t space = report.find(' ');
    if (which == 1 && space != std::string::npos) space = report.find(' ', space + 1);
    if (space == std::string::npos || std::sscanf(report.c_str() + space + 1, "%d,%d", &p.x, &p.y) != 2)
        return {-99999, -99999};
    return p;
}

class ProgramWindow : public testing::Test {
protected:
    void SetUp() override
    {
        const char* driver = std::getenv("SDL_VIDEODRIVER");
        if (!driver || std::string(driver) != "x11") GTEST_SKIP() << "needs an X display (SDL_VIDEODRIVER=x11)";
        ASSERT_TRUE(x.open()) << "the X display cannot be opened";
        if (x.hasWindowManager()) GTEST_SKIP() << "needs an X display without a window manager, as Xvfb is";
        ASSERT_EQ(0, xdotool({"version"})) << "xdotool is not installed (scripts/setup installs it)";
        game = ZeltaTest::MakeTempDir("window-game");
        runtime = ZeltaTest::MakeTempDir("window-runtime");
        env = {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}};
        ASSERT_TRUE(OstrelTest::packFiles(game + "/system.qvt",
                                          {{"Setting.ini", "[Init]\nSCREEN_WIDTH=640\nSCREEN_HEIGHT=360\n"
                                                           "WINDOW_NAME=\"Window Game\"\nCODE_PAGE=\"UTF8\"\n"
                                                           "[App]\nSAVE_PATH=\"save\"\n"}},
                                          kKey));
        // The window opens centred on the screen.
        origin = {(x.width() - kWidth) / 2, (x.height() - kHeight) / 2};
    }

    // Packs the script (with its helpers) and starts the program.
    void start(const std::string& script)
    {
        ASSERT_TRUE(
            OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", kPointerHelpers + script}}, kKey));
        program.emplace(game, env);
        const std::optional<Window> shown = x.waitForWindowOf(*program);
        if (!shown) program->wait();
        ASSERT_TRUE(shown) << "the program ended before it showed its window: " << program->output;
        window = *shown;
    }

    // The script's next report, starting with the word.
    std::string waitForReport(const std::string& word)
    {
        const std::optional<std::string> title = x.waitForTitle(window, word, *program);
        if (!title) {
            const std::string seen = x.describe(window);
            const int status = program->wait(kEndMs);
            ADD_FAILURE() << "no report \"" << word << "\" came (" << seen << "); the program "
                          << (status == -1 ? "ran on" : "ended with " + std::to_string(status)) << ": "
                          << program->output;
        }
        return title.value_or("");
    }

    // Presses and releases a key; the script waits for it to go on.
    void press(const char* key) { ASSERT_EQ(0, xdotool({"key", key})); }

    void expectColour(unsigned expected, int px, int py, const char* what)
    {
        const unsigned got = ZeltaTest::ScreenPixel(px, py);
        EXPECT_EQ(expected, got) << what << " at " << px << "," << py << std::hex << ": 0x" << got;
    }

    Screen x;
    std::string game;
    std::string runtime;
    std::map<std::string, std::string> env;
    Point origin;
    std::optional<Program> program;
    Window window = 0;
};

// Scripts read the pointer where it is, inside the window or not, and the
// program's start, a screen reset and a round trip through full screen leave
// it where the player put it.
TEST_F(ProgramWindow, ThePointerIsThePlayersPointer)
{
    const Point placed{origin.x + 300, origin.y + 200};
    ASSERT_EQ(0, xdotool({"mousemove", std::to_string(placed.x), std::to_string(placed.y)}));
    start(
        "frames(3)\n"
        "app.applySystemConfig()\n"
        "frames(3)\n"
        "report(\"start\")\n"
        "waitKey(30)\n"
        "app.setFullScreen(1); frames(5); app.setFullScreen(0); frames(5)\n"
        "report(\"back\")\n"
        "waitKey(31)\n"
        "report(\"outside\")\n"
        "waitKey(33)\n"
        "app.applySystemConfig()\n"
        "frames(3)\n"
        "report(\"reset\")\n"
        "waitKey(32)\n"
        "app.exit()\n"
        "while (true) Suspend()\n");
    ASSERT_TRUE(program);

    const std::string started = waitForReport("start");
    EXPECT_EQ((Point{300, 200}), parsePoint(started)) << "read where the player put it";
    EXPECT_EQ((Point{0, 0}), parsePoint(started, 1)) << "the mouse did not move";
    EXPECT_EQ(placed, x.pointer()) << "start-up and a screen reset leave the pointer where it is";

    press("a");
    EXPECT_EQ((Point{300, 200}), parsePoint(waitForReport("back")));
    EXPECT_EQ(placed, x.pointer()) << "back from full screen, the pointer is where it was";
    EXPECT_EQ((Rect{origin.x, origin.y, kWidth, kHeight}), x.geometry(window)) << "the window is back where it was";

    // Out of the window with no button held.
    ASSERT_EQ(0, xdotool({"mousemove", "10", "10"}));
    press("s");
    // Read where it is left of and above the window too, not rounded toward
    // the window (a pixel at each screen reset would move it there).
    EXPECT_EQ((Point{10 - origin.x, 10 - origin.y}), parsePoint(waitForReport("outside")));
    press("f");
    waitForReport("reset");
    EXPECT_EQ((Point{10, 10}), x.pointer()) << "a screen reset leaves a pointer outside the window where it is";

    press("d");
    EXPECT_EQ(0, program->wait()) << program->output;
}

// Started by hand, with no sanitizer settings in the environment, a
// sanitized build's program reports only leaks of its own: it suppresses
// those of the session bus and X libraries a display brings itself.
TEST_F(ProgramWindow, StartedByHandItReportsNoLeakOfTheSystemLibraries)
{
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) env[name] = "";
    start("report(\"running\")\nwhile (true) frame()\n");
    waitForReport("running");
    program->signal(SIGTERM);
    EXPECT_EQ(0, program->wait()) << program->output;
    EXPECT_EQ(program->output.find("LeakSanitizer"), std::string::npos) << program->output;
}

// Full screen fills the output where no window manager does it, and a window
// sized from outside shows the whole picture at its new size, the pointer
// mapped to it.
TEST_F(ProgramWindow, ThePictureFillsTheWindowItIsShownIn)
{
    start(
        "app.setConfig_FixedAspect(1)\n"
        "local back = SQSprite(\"back\"); back.createColor(640, 360, 0.0, 0.0, 1.0)\n"
        "local box = SQSprite(\"box\"); box.createColor(60, 40, 1.0, 0.0, 0.0)\n"
        "box.setCenter(0.0, 0.0); box.move(20.0, 300.0, 0, 0); box.setPriority(5)\n"
        "app.setFullScreen(1); frames(5)\n"
        "report(\"full\")\n"
        "waitKey(30)\n"
        "app.setFullScreen(0); frames(5)\n"
        "report(\"windowed\")\n"
        "waitKey(31)\n"
        "frames(5)\n"
        "report(\"resized\")\n"
        "waitKey(32)\n"
        "app.exit()\n"
        "while (true) Suspend()\n");
    ASSERT_TRUE(program);

    waitForReport("full");
    const int w = x.width(), h = x.height();
    EXPECT_EQ((Rect{0, 0, w, h}), x.geometry(window)) << "full screen covers the output";
    {
        // The 640 x 360 picture scaled into the output with bars, as the
        // fixed aspect keeps it.
        const double scale = std::min(static_cast<double>(w) / kWidth, static_cast<double>(h) / kHeight);
        const int left = (w - static_cast<int>(kWidth * scale)) / 2, top = (h - static_cast<int>(kHeight * scale)) / 2;
        const auto at = [&](double vx, double vy) {
            return Point{left + static_cast<int>(vx * scale), top + static_cast<int>(vy * scale)};
        };
        const Point box = at(50, 320), middle = at(320, 100);
        expectColour(kRed, box.x, box.y, "the box at 20,300");
        expectColour(kBlue, middle.x, middle.y, "the background");
        if (top > 1) expectColour(kBlack, w / 2, top / 2, "the bar above the picture");
        if (left > 1) expectColour(kBlack, left / 2, h / 2, "the bar left of the picture");
    }

    press("a");
    waitForReport("windowed");
    EXPECT_EQ((Rect{origin.x, origin.y, kWidth, kHeight}), x.geometry(window));
    expectColour(kRed, origin.x + 50, origin.y + 320, "the box at 20,300");
    expectColour(kBlue, origin.x + 320, origin.y + 100, "the background");

    // Sized from outside to one and a half times, the pointer at the middle.
    ASSERT_EQ(0, xdotool({"windowsize", std::to_string(window), "960", "540"}));
    ASSERT_EQ(0, xdotool({"mousemove", std::to_string(origin.x + 480), std::to_string(origin.y + 270)}));
    press("s");
    EXPECT_EQ((Point{320, 180}), parsePoint(waitForReport("resized"))) << "the pointer maps to the resized picture";
    EXPECT_EQ((Rect{origin.x, origin.y, 960, 540}), x.geometry(window));
    expectColour(kRed, origin.x + 100, origin.y + 460, "the box at 20,300, scaled");
    expectColour(kBlue, origin.x + 900, origin.y + 100, "the background's far corner");

    press("d");
    EXPECT_EQ(0, program->wait()) << program->output;
}


// The program on X servers of the test's own, of the sizes players have, bare
// and with a window manager (openbox), windowed and full screen: the game's
// virtual screen is 1280 x 720, the window opens at that size centred on the
// screen.
class ProgramDesktop : public testing::Test {
protected:
    static constexpr int kVirtualWidth = 1280, kVirtualHeight = 720;

    struct Desktop {
        int width, height;
        bool manager;
    };
    static std::string describe(const Desktop& d)
    {
        return std::to_string(d.width) + "x" + std::to_string(d.height) + (d.manager ? " with openbox" : " bare");
    }

    void SetUp() override
    {
        game = ZeltaTest::MakeTempDir("desktop-game");
        runtime = ZeltaTest::MakeTempDir("desktop-runtime");
        ASSERT_TRUE(OstrelTest::packFiles(game + "/system.qvt",
                                          {{"Setting.ini", "[Init]\nSCREEN_WIDTH=1280\nSCREEN_HEIGHT=720\n"
                                                           "WINDOW_NAME=\"Desktop Game\"\nCODE_PAGE=\"UTF8\"\n"
                                                           "[App]\nSAVE_PATH=\"file:///save\"\n"}},
                                          kKey));
    }

    // The player's stored display settings: the game's size, windowed or
    // full screen, written as the game writes them.
    void storeSettings(int fullScreen)
    {
        std::filesystem::create_directories(game + "/save");
        Ostrel::CAppSystemState settings(kVirtualWidth, kVirtualHeight);
        settings.setDefaults();
        settings.FullScreen = fullScreen;
        Ostrel::CFile file;
        ASSERT_EQ(0, file.open((game + "/save/system.dat").c_str(), 0, 1, 0));
        ASSERT_EQ(0, settings.write(file));
        ASSERT_EQ(0, file.close());
    }

    // The program's environment on the current display.
    std::map<std::string, std::string> programEnv() const
    {
        return {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}, {"SDL_VIDEODRIVER", "x11"}};
    }

    // Packs the script with the helpers of the window tests above.
    bool pack(const std::string& script)
    {
        if (OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", kPointerHelpers + script}}, kKey))
            return true;
        ADD_FAILURE() << "the script could not be packed";
        return false;
    }

    // Packs the script and starts the program on the current display under
    // the debugger, which stops it at each of the stops in turn.
    bool startStopped(const std::string& script, const std::vector<OstrelTest::DebuggerStop>& stops,
                      std::vector<std::string> args = {"--nodlg"},
                      const std::map<std::string, std::string>& changed = {})
    {
        if (!pack(script)) return false;
        std::map<std::string, std::string> env = programEnv();
        for (const auto& [name, value] : changed) env[name] = value;
        program.emplace(game, env, std::move(args), stops);
        return true;
    }

    // Packs the script and starts the program on the current display, its
    // environment changed by changed; its shown window.
    std::optional<Window> start(const std::string& script, const std::map<std::string, std::string>& changed = {})
    {
        if (!pack(script)) return std::nullopt;
        std::map<std::string, std::string> env = programEnv();
        for (const auto& [name, value] : changed) env[name] = value;
        program.emplace(game, env);
        return shownWindow();
    }

    // The program's window once it shows; nothing, said, when the program
    // ended first.
    std::optional<Window> shownWindow()
    {
        const std::optional<Window> shown = x.waitForWindowOf(*program);
        if (!shown) {
            const int status = program->wait(kEndMs);
            ADD_FAILURE() << "the program ended (status " << status << ") before it showed its window: "
                          << program->output;
        }
        return shown;
    }

    // The program ended as the game's close ends it: status 0, nothing
    // crashed, Xlib did not end it, and the lock is free.
    void expectClosed()
    {
        EXPECT_EQ(0, program->wait(kEndMs)) << "the game did not end as its close does: " << program->output;
        for (const char* fault : {"AddressSanitizer", "runtime error", "XIO"})
            EXPECT_EQ(program->output.find(fault), std::string::npos) << program->output;
        expectLockFree();
    }

    // A script that holds saves as a game does, then runs its frames, each
    // after the words of eachFrame, and says "saved" in its title first: a
    // save finished and let go (done.sav), one finished and held in a
    // global (open.sav) and in a member (kept.sav), and one half written
    // and held by a function waiting in its frames (half.sav).
    static std::string heldSaves(const std::string& eachFrame)
    {
        return "local done = SQFile(\"done\")\n"
               "done.open(GetSavePathRoot() + \"done.sav\", 1, 0)\n"
               "done.writeInteger(7)\n"
               "done = null\n"
               "::open <- SQFile(\"open\")\n"
               "open.open(GetSavePathRoot() + \"open.sav\", 1, 0)\n"
               "open.writeInteger(1)\n"
               "class SaveSys { f = null; constructor() { f = SQFile(\"kept\") }\n"
               "  function save(p) { f.open(p, 1, 0); f.writeInteger(7) } }\n"
               "::kept <- SaveSys()\n"
               "::kept.save(GetSavePathRoot() + \"kept.sav\")\n"
               "function save(p) {\n"
               "  local h = SQFile(\"h\")\n"
               "  h.open(p, 1, 0)\n"
               "  h.writeInteger(0x11)\n"
               "  app.setWindowTitle(\"saved\")\n"
               "  while (true) {\n" + eachFrame + "\n    frame()\n  }\n"
               "  h.writeInteger(0x22)\n"
               "}\n"
               "function menu(p) { save(p) }\n"
               "menu(GetSavePathRoot() + \"half.sav\")\n";
    }

    // The saves of heldSaves start out old.
    void storeOldSaves()
    {
        std::filesystem::remove_all(game + "/save");
        for (const char* name : {"done.sav", "open.sav", "kept.sav", "half.sav"})
            OstrelTest::writeFile(game + "/save/" + name, "old");
    }

    // The saves of heldSaves as every close of the game leaves them: the
    // finished ones completed, the one written across frames as it was
    // written.
    void expectSavesOfAClose()
    {
        EXPECT_EQ(std::string("\x07\0\0\0", 4), ZeltaTest::ReadWholeFile(game + "/save/done.sav"));
        EXPECT_EQ(std::string("\x01\0\0\0", 4), ZeltaTest::ReadWholeFile(game + "/save/open.sav"));
        EXPECT_EQ(std::string("\x07\0\0\0", 4), ZeltaTest::ReadWholeFile(game + "/save/kept.sav"));
        EXPECT_EQ(std::string("\x11\0\0\0", 4), ZeltaTest::ReadWholeFile(game + "/save/half.sav"))
            << "the half save is not as it was written";
    }

    // How the desktop goes for a window of the program: another program
    // destroys the window, closes the program's connection (xkill), or
    // the X server goes.
    enum class Loss { Destroy, KillClient, ServerGone };
    void lose(Loss loss, unsigned long window, ZeltaTest::XServer& server)
    {
        switch (loss) {
        case Loss::Destroy:
            EXPECT_EQ(0, xdotool({"windowclose", std::to_string(window)}));
            break;
        case Loss::KillClient:
            EXPECT_EQ(0, xdotool({"windowkill", std::to_string(window)}));
            break;
        case Loss::ServerGone:
            server.stop();
            break;
        }
    }

    // The single-instance lock is free for the next start.
    void expectLockFree()
    {
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        {
            Ostrel::SingleInstanceLock next;
            EXPECT_TRUE(next.held()) << "the lock was left held";
        }
        unsetenv("XDG_RUNTIME_DIR");
    }

    // Waits until the window covers the screen, as full screen does.
    bool waitForFullScreen(Window window)
    {
        const Rect screen{0, 0, x.width(), x.height()};
        return ZeltaTest::WaitUntil([&] { return x.geometry(window) == screen; }, program->exitFd());
    }

    // The script's next title starting with the word; empty when the program
    // ended first or the title never came.
    std::string waitForTitle(Window window, const std::string& word)
    {
        const std::optional<std::string> title = x.waitForTitle(window, word, *program);
        if (!title) {
            const std::string seen = x.describe(window);
            const bool ended = program->wait(0) != -1;
            ADD_FAILURE() << "no report \"" << word << "\" came (" << seen << ")"
                          << (ended ? "; the program ended: " + program->output : "");
        }
        return title.value_or("");
    }

    // Starts the program with the script (which says "ready" first, once it
    // runs its frames and can see keys) and waits until its window is as the
    // stored settings open it; the window, once it is.
    std::optional<Window> startReady(const std::string& script, int fullScreen)
    {
        const std::optional<Window> window = start("app.setWindowTitle(\"ready\")\n" + script);
        if (!window) return window;
        if (waitForTitle(*window, "ready").empty()) return std::nullopt;
        if (fullScreen && !waitForFullScreen(*window)) {
            ADD_FAILURE() << "the game did not open full screen";
            return std::nullopt;
        }
        return window;
    }

    void press(const char* key) { ASSERT_EQ(0, xdotool({"key", key})); }
    void movePointer(Point p) { ASSERT_EQ(0, xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)})); }

    // Ends the program through the key its script waits for; its status.
    int finish(const char* key)
    {
        press(key);
        return program->wait(kEndMs);
    }


    Screen x;
    std::string game;
    std::string runtime;
    std::optional<Program> program;
};

// A start leaves the pointer where the player put it, reads it there and
// reports no movement, whether the stored settings open the game windowed or
// full screen; also under twm, which frames the window with a border and
// moves it by that border whenever it is asked to change it.
TEST_F(ProgramDesktop, StartingLeavesThePointerWhereThePlayerPutIt)
{
    struct Case {
        Desktop desktop;
        Point pointer;   // where the player put it
        Point fullRead;  // what a full-screen game reads there
        bool twm = false;
    };
    // Points where a full-screen game reads whole virtual pixels: on
    // 1920 x 1080 one screen pixel is 2/3 of a virtual one; on 640 x 480 the
    // picture keeps its shape, 640 x 360 between bars of 60, a screen pixel
    // two virtual ones.
    const std::vector<Case> cases = {
        {{1920, 1080, false}, {600, 450}, {400, 300}},
        {{1920, 1080, true}, {600, 450}, {400, 300}},
        {{640, 480, false}, {300, 200}, {600, 280}},
        {{640, 480, true}, {300, 200}, {600, 280}},
        {{1920, 1080, false}, {600, 450}, {400, 300}, true},
    };
    for (const Case& c : cases) {
        const ZeltaTest::XServer server(c.desktop.width, c.desktop.height, c.desktop.manager);
        ASSERT_EQ("", server.failure()) << describe(c.desktop);
        std::optional<ZeltaTest::Twm> twm;
        if (c.twm) {
            twm.emplace();
            ASSERT_EQ("", twm->failure());
        }
        // twm frames every window, one that asks for none too: nothing it
        // shows covers the screen.
        for (const int fullScreen : c.twm ? std::vector<int>{0} : std::vector<int>{0, 1}) {
            SCOPED_TRACE(describe(c.desktop) + (c.twm ? " with twm" : "") + (fullScreen ? ", full screen" : ", windowed"));
            storeSettings(fullScreen);
            movePointer(c.pointer);
            const std::optional<Window> window =
                startReady("waitKey(30)\nreport(\"start\")\nwaitKey(31)\napp.exit()\nwhile (true) Suspend()\n", fullScreen);
            ASSERT_TRUE(window);
            // Read once the window is where the window system put it.
            press("a");
            const std::string started = waitForTitle(*window, "start");
            EXPECT_EQ(c.pointer, x.pointer()) << "the start moved the player's pointer";
            EXPECT_EQ((Point{0, 0}), parsePoint(started, 1)) << "a movement nobody made: " << started;
            if (fullScreen) {
                EXPECT_EQ(c.fullRead, parsePoint(started)) << started;
            } else {
                const Rect client = x.geometry(*window);
                ASSERT_EQ(kVirtualWidth, client.width);
                ASSERT_EQ(kVirtualHeight, client.height);
                EXPECT_EQ((Point{c.pointer.x - client.x, c.pointer.y - client.y}), parsePoint(started)) << started;
            }
            EXPECT_EQ(0, finish("s")) << program->output;
            program.reset();
        }
    }
}

// A window manager that starts as the game's window first shows frames and
// moves the window between the start's reading of the pointer and its
// screen reset: the game is held under the debugger at that reset while
// the manager (openbox, twm) starts and takes the window, then goes on. The
// start leaves the pointer where the player put it and reads it there, on a
// first start (no display settings stored: windowed) and with full screen
// stored.
TEST_F(ProgramDesktop, AManagerStartingAsTheWindowShowsLeavesThePointerWhereThePlayerPutIt)
{
    struct Case {
        const char* name;
        bool twm;
        int fullScreen;  // stored; windowed is no settings stored at all
    };
    const std::vector<Case> cases = {
        {"openbox, a first start", false, 0},
        {"openbox, full screen stored", false, 1},
        {"twm, a first start", true, 0},
    };
    const Point pointer{700, 500};
    // The start's reset is the first once the engine starts: the settings
    // read before it ask for one with no window to reset.
    const OstrelTest::DebuggerStop starting{"'Zelta::CCore::Initialize()'", ""};
    const OstrelTest::DebuggerStop reset{"'Zelta::CCore::ResetScreen()'", "$_called_from(\"CApp::initialize\")"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZeltaTest::XServer server(1280, 1024, false);
        ASSERT_EQ("", server.failure());
        std::filesystem::remove_all(game + "/save");
        if (c.fullScreen) storeSettings(1);
        movePointer(pointer);
        ASSERT_TRUE(startStopped("app.setWindowTitle(\"ready\")\nwaitKey(30)\nreport(\"start\")\nwaitKey(31)\n"
                                 "app.exit()\nwhile (true) Suspend()\n",
                                 {starting, reset}));
        bool stopped = program->waitForStop().has_value();
        if (stopped) program->resume();
        stopped = stopped && program->waitForStop().has_value();
        if (!stopped) program->wait(kEndMs);
        ASSERT_TRUE(stopped) << "the start never reset the screen: " << program->output;
        const std::optional<Window> window = shownWindow();
        ASSERT_TRUE(window);
        std::optional<ZeltaTest::Twm> twm;
        if (c.twm) {
            twm.emplace();
            ASSERT_EQ("", twm->failure());
        } else {
            ASSERT_EQ("", server.startManager());
        }
        // Taken once the manager put the window into a frame of its own and
        // marked it as managed (WM_STATE).
        const bool taken = ZeltaTest::WaitUntil([&] {
            ZeltaTest::XLock lock;
            Display* display = lock.display();
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, *window, &root, &parent, &children, &count)) return false;
            if (children) XFree(children);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            const Atom state = XInternAtom(display, "WM_STATE", False);
            const bool marked = XGetWindowProperty(display, *window, state, 0, 2, False, AnyPropertyType, &type,
                                                   &format, &items, &left, &data) == Success &&
                                data && items > 0;
            if (data) XFree(data);
            return parent != root && marked;
        });
        ASSERT_TRUE(taken) << "the manager did not take the window: " << x.describe(*window);
        program->resume();
        ASSERT_NE("", waitForTitle(*window, "ready"));
        EXPECT_EQ(pointer, x.pointer()) << "the start moved the player's pointer";
        // Read where it is, against the window where the manager put it. A
        // manager gives no focus to a window that showed before it started.
        ZeltaTest::PressKey(*window, "a");
        const std::string started = waitForTitle(*window, "start");
        if (!c.fullScreen) {
            const Rect client = x.geometry(*window);
            EXPECT_EQ((Point{pointer.x - client.x, pointer.y - client.y}), parsePoint(started)) << started;
        }
        EXPECT_EQ(pointer, x.pointer()) << "the game moved the player's pointer";
        ZeltaTest::PressKey(*window, "s");
        EXPECT_EQ(0, program->wait(kEndMs)) << program->output;
        program.reset();
    }
}

// The pointer leaving the window and coming back is one movement each way,
// the pointer's own, however the window system tells of the way out.
TEST_F(ProgramDesktop, ThePointerLeavingTheWindowMovesAsThePlayerMovedIt)
{
    struct Case {
        int fullScreen;
        Point to;           // from the middle of the 1920 x 1080 screen
        std::string moved;  // the one movement there, virtual pixels
        std::string back;
    };
    const std::vector<Case> cases = {
        // The window spans 320..1600 x 180..900: out up-left and out right.
        {0, {100, 100}, " -860,-440", " 860,440"},
        {0, {1800, 600}, " 840,60", " -840,-60"},
        // Full screen, two screen pixels are three virtual ones.
        {1, {360, 90}, " -400,-300", " 400,300"},
        {1, {1860, 990}, " 600,300", " -600,-300"},
    };
    const Point middle{960, 540};
    for (const bool manager : {false, true}) {
        const ZeltaTest::XServer server(1920, 1080, manager);
        ASSERT_EQ("", server.failure()) << (manager ? "with openbox" : "bare");
        for (const int fullScreen : {0, 1}) {
            SCOPED_TRACE(std::string(manager ? "with openbox" : "bare") + (fullScreen ? ", full screen" : ", windowed"));
            storeSettings(fullScreen);
            movePointer(middle);
            const std::optional<Window> window = startReady(
                "waitKey(30)\nreportMoves(\"still\")\n"
                "while (true) {\n"
                "  waitKey(31)\n  reportMoves(\"out\")\n"
                "  waitKey(32)\n  reportMoves(\"back\")\n"
                "}\n",
                fullScreen);
            ASSERT_TRUE(window);
            press("a");
            EXPECT_EQ("still", waitForTitle(*window, "still")) << "movements before the player moved";
            for (const Case& c : cases) {
                if (c.fullScreen != fullScreen) continue;
                SCOPED_TRACE("to " + std::to_string(c.to.x) + "," + std::to_string(c.to.y));
                movePointer(c.to);
                press("s");
                EXPECT_EQ("out" + c.moved, waitForTitle(*window, "out"));
                movePointer(middle);
                press("d");
                EXPECT_EQ("back" + c.back, waitForTitle(*window, "back"));
            }
            program->signal(SIGTERM);
            EXPECT_EQ(0, program->wait(kEndMs)) << program->output;
            program.reset();
        }
    }
}

// A pointer the player did not move reads no movement and stays where the
// player put it when the game goes full screen and back, bare and under a
// window manager, and when a full-screen game is minimised and restored;
// one off the picture too, which full screen cannot put over its point.
// Coming back, the window stands where it stood, whenever the window
// manager says what frame it put back round it, and the pointer, kept where
// it stood in the picture, with it. A window manager that answers late
// (held as the game asks it, let go once the game went on without its
// answer) changes none of it: the pointer stays over the point of the
// picture it stood over as the manager moves the window, full screen over
// the same point as when the manager answered in time.
TEST_F(ProgramDesktop, WhatTheWindowGoesThroughIsNoMovementOfThePointer)
{
    // After "full" and "back", a key and a frame before the next report: a
    // manager let go after the game went on has moved the window, and the
    // frame has seen it.
    const std::string script =
        "waitKey(30)\nreportMoves(\"still\")\n"
        "waitKey(31)\n"
        "app.setFullScreen(1); frames(5)\n"
        "reportMoves(\"full\")\n"
        "waitKey(33); frame()\nreportMoves(\"kept\")\n"
        "waitKey(32)\n"
        "app.setFullScreen(0); frames(5)\n"
        "reportMoves(\"back\")\n"
        "waitKey(34); frame()\nreportMoves(\"restored\")\n"
        "while (true) frame()\n";
    // Where a full-screen game reads the same virtual pixel as the window
    // does, away from it, and above and left of the window (320..1600 x
    // 180..900), a point off the picture that full screen puts at the
    // screen's corner.
    const Point middle{960, 540}, aside{700, 500}, aboveLeft{100, 100};
    // Started with the player's pointer placed; the window once the script
    // said it saw no movement.
    const auto startStill = [&](int fullScreen, Point pointer) {
        storeSettings(fullScreen);
        movePointer(pointer);
        const std::optional<Window> window = startReady(script, fullScreen);
        if (window) {
            press("a");
            EXPECT_EQ("still", waitForTitle(*window, "still"));
        }
        return window;
    };
    for (const bool manager : {false, true}) {
        const ZeltaTest::XServer server(1920, 1080, manager);
        ASSERT_EQ("", server.failure()) << (manager ? "with openbox" : "bare");
        for (const Point placed : {middle, aside, aboveLeft}) {
            std::optional<Point> fullOnTime;
            for (const bool late : {false, true}) {
                if (late && !manager) continue;
                SCOPED_TRACE(std::string(manager ? "with openbox" : "bare") + (late ? ", answering late" : "") +
                             ", pointer at " + std::to_string(placed.x) + "," + std::to_string(placed.y));
                const std::optional<Window> window = startStill(0, placed);
                ASSERT_TRUE(window);
                const Rect stood = x.geometry(*window);
                server.holdManager(late);
                press("s");
                EXPECT_EQ("full", waitForTitle(*window, "full")) << "going full screen";
                server.holdManager(false);
                ASSERT_TRUE(waitForFullScreen(*window));
                press("f");
                EXPECT_EQ("kept", waitForTitle(*window, "kept")) << "full screen";
                if (!late) {
                    fullOnTime = x.pointer();
                } else if (fullOnTime) {
                    EXPECT_EQ(*fullOnTime, x.pointer()) << "full screen, over another point of the picture";
                }
                server.holdManager(late);
                press("d");
                EXPECT_EQ("back", waitForTitle(*window, "back")) << "coming back from full screen";
                server.holdManager(false);
                EXPECT_TRUE(ZeltaTest::WaitUntil([&] { return x.geometry(*window) == stood; }, program->exitFd()))
                    << "back from full screen, the window is not where it stood: " << x.geometry(*window);
                press("g");
                EXPECT_EQ("restored", waitForTitle(*window, "restored")) << "back from full screen";
                EXPECT_EQ(placed, x.pointer()) << "back from full screen, the pointer is where the player put it";
                program->signal(SIGTERM);
                EXPECT_EQ(0, program->wait(kEndMs)) << program->output;
                program.reset();
            }
        }
        if (!manager) continue;
        // Minimised and restored by the window manager.
        SCOPED_TRACE("with openbox, full screen minimised and restored");
        const std::optional<Window> window = startStill(1, aside);
        ASSERT_TRUE(window);
        ASSERT_EQ(0, xdotool({"windowminimize", "--sync", std::to_string(*window)}));
        ASSERT_EQ(0, xdotool({"windowactivate", "--sync", std::to_string(*window)}));
        ASSERT_TRUE(waitForFullScreen(*window));
        EXPECT_EQ(aside, x.pointer()) << "minimising and restoring moved the player's pointer";
        // The movements since "still" are read as the script goes on.
        press("s");
        EXPECT_EQ("full", waitForTitle(*window, "full")) << "a movement nobody made";
        press("f");
        EXPECT_EQ("kept", waitForTitle(*window, "kept"));
        press("d");
        EXPECT_EQ("back", waitForTitle(*window, "back"));
        program->signal(SIGTERM);
        EXPECT_EQ(0, program->wait(kEndMs)) << program->output;
        program.reset();
    }
}

// Every way the desktop ends the game ends it as its close does: the saves
// the script completed are in place (one let go of, one the main script
// still holds in a global, one a member holds), the one its main script is
// writing across frames (two calls down) is completed as it was written,
// the lock is free for the next start, and the program ends with status 0.
// The window destroyed by another program, the server closing the program's
// connection (xkill), the X server going away, the terminal that started
// the game closing; with the window showing, full screen, or hidden
// (drawing nothing, so nothing asks the X server about it). Errors about
// windows that are gone name the game's window, never one the server did
// not have.
TEST_F(ProgramDesktop, EveryWayTheDesktopEndsTheGameEndsItAsItsCloseDoes)
{
    const std::string script = heldSaves("");
    enum class Way { Destroy, KillClient, ServerGone, Hangup };
    enum class Shown { Windowed, FullScreen, Hidden };
    struct Case {
        const char* name;
        Way way;
        Shown shown;
    };
    const std::vector<Case> cases = {
        {"the window destroyed", Way::Destroy, Shown::Windowed},
        {"the full-screen window destroyed", Way::Destroy, Shown::FullScreen},
        {"the hidden window destroyed", Way::Destroy, Shown::Hidden},
        {"the connection closed (xkill)", Way::KillClient, Shown::Windowed},
        {"the connection of a full-screen game closed", Way::KillClient, Shown::FullScreen},
        {"the connection of a hidden window closed", Way::KillClient, Shown::Hidden},
        {"the X server gone", Way::ServerGone, Shown::Windowed},
        {"the terminal closed", Way::Hangup, Shown::Windowed},
    };
    for (const bool manager : {false, true}) {
        std::optional<ZeltaTest::XServer> server;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(manager ? "with openbox, " : "bare, ") + c.name);
            if (!server) {
                server.emplace(1280, 1024, manager);
                ASSERT_EQ("", server->failure());
            }
            storeOldSaves();
            storeSettings(c.shown == Shown::FullScreen ? 1 : 0);
            const std::optional<Window> window = start(script);
            ASSERT_TRUE(window);
            ASSERT_EQ("saved", waitForTitle(*window, "saved"));
            if (c.shown == Shown::FullScreen) {
                ASSERT_TRUE(waitForFullScreen(*window));
            }
            if (c.shown == Shown::Hidden) {
                ASSERT_EQ(0, xdotool({"windowunmap", "--sync", std::to_string(*window)}));
            }
            switch (c.way) {
            case Way::Destroy:
                ASSERT_EQ(0, xdotool({"windowclose", std::to_string(*window)}));
                break;
            case Way::KillClient:
                ASSERT_EQ(0, xdotool({"windowkill", std::to_string(*window)}));
                break;
            case Way::ServerGone:
                server->stop();
                break;
            case Way::Hangup:
                program->signal(SIGHUP);
                break;
            }
            EXPECT_EQ(0, program->wait(kEndMs)) << "the game did not end as its close does: " << program->output;
            expectSavesOfAClose();
            char ownWindow[32];
            std::snprintf(ownWindow, sizeof ownWindow, "window 0x%lx ", *window);
            for (size_t at = 0; (at = program->output.find("no longer knows window", at)) != std::string::npos; ++at)
                EXPECT_EQ(program->output.find(ownWindow, at), at + std::strlen("no longer knows ")) << program->output;
            expectLockFree();
            program.reset();
            if (c.way == Way::ServerGone) server.reset();
        }
    }
}

// A game that logs through message boxes every frame where no font can
// write them (their texts go to the standard error), ended by the desktop
// with its saves held: it ends as its close does, the saves completed.
TEST_F(ProgramDesktop, AGameLoggingThroughBoxesWithNoFontEndsAsItsCloseDoes)
{
    const std::string fonts = game + "/fonts.conf";
    OstrelTest::writeFile(fonts, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
    const std::string script = heldSaves(
        "::lines <- (\"lines\" in getroottable()) ? ::lines + 1 : 1\n"
        "app.showMessageBox(\"Log\", \"line \" + ::lines, 0)\n"
        "if (::lines == 20) app.setWindowTitle(\"logged\")\n");
    const struct {
        const char* name;
        Loss way;
    } cases[] = {
        {"the window destroyed", Loss::Destroy},
        {"the connection closed (xkill)", Loss::KillClient},
        {"the X server gone", Loss::ServerGone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZeltaTest::XServer server(1280, 1024, false);
        ASSERT_EQ("", server.failure());
        storeOldSaves();
        storeSettings(0);
        const std::optional<Window> window = start(script, {{"FONTCONFIG_FILE", fonts}});
        ASSERT_TRUE(window);
        ASSERT_EQ("logged", waitForTitle(*window, "logged"));
        lose(c.way, *window, server);
        expectClosed();
        expectSavesOfAClose();
        EXPECT_NE(program->output.find("Log: line 20"), std::string::npos) << program->output;
        program.reset();
    }
}

// The desktop lost between two frames of the game: stopped under the
// debugger as the game looks for news from the X server at the start of a
// frame, its window is destroyed, its connection closed (xkill) or the X
// server gone, until the server has the window no more; the game then
// reads the news. From then on nothing draws into the window or asks the
// server about it (GL sizes the picture it draws into by asking about the
// window: stopped there, the game fails), and the game ends as its close
// does, its graphics taken down without the window: status 0, nothing
// crashed.
TEST_F(ProgramDesktop, NothingDrawsIntoTheWindowOnceItsLossIsKnown)
{
    struct Case {
        const char* name;
        bool manager;
        Loss way;
    };
    const Case cases[] = {
        {"bare, the window destroyed", false, Loss::Destroy},
        {"bare, the connection closed", false, Loss::KillClient},
        {"bare, the X server gone", false, Loss::ServerGone},
        {"with openbox, the window destroyed", true, Loss::Destroy},
        {"with openbox, the connection closed", true, Loss::KillClient},
    };
    // The window shown, the second argument: it is $told from then on.
    const OstrelTest::DebuggerStop shown{"XMapRaised", "$_called_from(\"Platform::ShowWindow\")", "$rsi"};
    const OstrelTest::DebuggerStop drawn{"SDL_GL_SwapWindow", ""};
    const OstrelTest::DebuggerStop looking{"'Ostrel::Squirrel::SQApp::getMouseMove()'", ""};
    const OstrelTest::DebuggerStop asked{"XGetGeometry", "$rsi == $told"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, c.manager);
        ASSERT_EQ("", server->failure());
        storeSettings(0);
        ASSERT_TRUE(startStopped("while (true) frame()\n", {shown, drawn, looking, asked}));
        const std::optional<unsigned long> window = program->waitForStop();
        if (!window) program->wait(kEndMs);
        ASSERT_TRUE(window) << "the game never showed its window: " << program->output;
        program->resume();
        ASSERT_TRUE(program->waitForStop()) << "the game never showed a frame: " << program->output;
        program->resume();
        ASSERT_TRUE(program->waitForStop()) << "the game never looked for news: " << program->output;
        lose(c.way, *window, *server);
        if (c.way != Loss::ServerGone) {
            int place[4];
            EXPECT_TRUE(ZeltaTest::WaitUntil([&] { return !ZeltaTest::WindowPlace(*window, place); }));
        }
        program->resume();
        const bool askedAfter = program->waitForStop(kEndMs).has_value();
        EXPECT_FALSE(askedAfter) << "the window was drawn into after its loss was known";
        if (askedAfter) program->resume();
        expectClosed();
        program.reset();
    }
}

// A message box whose window is being made as the desktop goes: stopped
// under the debugger as the window system first asks the server about the
// window it just made, the window is destroyed, the connection closed
// (xkill) or the X server gone, bare and under a window manager. The box
// answers what closing it answers, and the game ends as its close does:
// status 0, nothing crashed, the finished saves completed.
TEST_F(ProgramDesktop, ABoxMadeAsTheDesktopGoesClosesAndTheGameEndsAsItsCloseDoes)
{
    struct Case {
        const char* name;
        bool manager;
        Loss way;
    };
    // Under a window manager the window may not have reached the server
    // yet at that moment: it goes with the server there.
    const Case cases[] = {
        {"bare, the window destroyed", false, Loss::Destroy},
        {"bare, the connection closed", false, Loss::KillClient},
        {"bare, the X server gone", false, Loss::ServerGone},
        {"with openbox, the X server gone", true, Loss::ServerGone},
    };
    // The box's window, not the hidden one that asks about frames; asked
    // about first once it is made, it is the second argument.
    const OstrelTest::DebuggerStop made{"XCreateWindow",
                                        "$_called_from(\"ShowMessageBox\") && $_called_from(\"DialogFrame\") == 0"};
    const OstrelTest::DebuggerStop asked{"XGetWindowAttributes", "", "$rsi"};
    const std::string script = heldSaves(
        "if (!(\"asked\" in getroottable())) { ::asked <- app.showMessageBox(\"Made box\", \"次へ\", 1);"
        " app.setWindowTitle(\"answered \" + ::asked) }");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, c.manager);
        ASSERT_EQ("", server->failure());
        storeOldSaves();
        storeSettings(0);
        ASSERT_TRUE(startStopped(script, {made, asked}));
        const bool making = program->waitForStop().has_value();
        if (!making) program->wait(kEndMs);
        ASSERT_TRUE(making) << "the box's window was never made: " << program->output;
        program->resume();
        const std::optional<unsigned long> box = program->waitForStop();
        if (!box) program->wait(kEndMs);
        ASSERT_TRUE(box) << "the box's window was never made: " << program->output;
        lose(c.way, *box, *server);
        program->resume();
        if (c.way == Loss::Destroy) {
            // The connection is still there: the box (OK and Cancel) closed,
            // answering Cancel, and the game goes on until its window goes
            // too.
            const std::optional<Window> window = shownWindow();
            ASSERT_TRUE(window);
            EXPECT_EQ("answered 2", waitForTitle(*window, "answered"));
            EXPECT_EQ(0, xdotool({"windowclose", std::to_string(*window)}));
        }
        expectClosed();
        expectSavesOfAClose();
        program.reset();
    }
}

// The game's GL context made as its window is destroyed by another program
// (stopped under the debugger as the window system asks the server about
// the window to make the context), windowed and full screen, bare and under
// a window manager; and the hidden window the launcher makes a context on
// to describe the machine, destroyed the same way. The game ends as its
// close does; the launcher shows without the description and closes as its
// close does.
TEST_F(ProgramDesktop, AGraphicsContextMadeAsItsWindowIsDestroyedEndsAsTheLossDoes)
{
    struct Case {
        const char* name;
        bool manager;
        int fullScreen;
        bool launcher;
    };
    const Case cases[] = {
        {"bare, windowed", false, 0, false},
        {"bare, full screen", false, 1, false},
        {"with openbox, windowed", true, 0, false},
        {"with openbox, full screen", true, 1, false},
        {"the launcher's, bare", false, 0, true},
        {"the launcher's, with openbox", true, 0, true},
    };
    const OstrelTest::DebuggerStop making{"SDL_GL_CreateContext", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZeltaTest::XServer server(1280, 1024, c.manager);
        ASSERT_EQ("", server.failure());
        storeSettings(c.fullScreen);
        ASSERT_TRUE(startStopped("while (true) frame()\n", {making},
                                 c.launcher ? std::vector<std::string>{} : std::vector<std::string>{"--nodlg"}));
        const bool stopped = program->waitForStop().has_value();
        if (!stopped) program->wait(kEndMs);
        ASSERT_TRUE(stopped) << "no graphics context was ever made: " << program->output;
        // The window the context is made on is the program's only one then.
        const std::optional<Window> window = x.waitForWindowOf(*program, false);
        ASSERT_TRUE(window);
        EXPECT_EQ(0, xdotool({"windowclose", std::to_string(*window)}));
        program->resume();
        if (c.launcher) {
            const std::optional<Window> launcher = x.waitForWindowOf(*program);
            ASSERT_TRUE(launcher) << "the launcher never showed: " << program->output;
            program->signal(SIGTERM);
        }
        expectClosed();
        program.reset();
    }
}

// Waits on the X server that end when the window or the connection goes:
// the game going full screen under a window manager that frames windows but
// makes none full screen, stopped under the debugger as the program asks
// for the window without its frame; and the game's own close, stopped as it
// asks the server to hide its window before destroying it. There the window
// is destroyed, the connection closed (xkill) or the X server gone. The
// game ends as its close does, with status 0, and does not wait for ever
// to hear the window showed or hid.
TEST_F(ProgramDesktop, AWaitOnTheServerEndsWhenTheWindowOrTheConnectionGoes)
{
    enum class Moment { Unframing, Hiding };
    struct Case {
        const char* name;
        Moment moment;
        bool openbox;
        Loss way;
    };
    const Case cases[] = {
        {"going full screen unframed, the window destroyed", Moment::Unframing, false, Loss::Destroy},
        {"going full screen unframed, the connection closed", Moment::Unframing, false, Loss::KillClient},
        {"going full screen unframed, the X server gone", Moment::Unframing, false, Loss::ServerGone},
        {"hiding as it closes, bare, the connection closed", Moment::Hiding, false, Loss::KillClient},
        {"hiding as it closes, bare, the X server gone", Moment::Hiding, false, Loss::ServerGone},
        {"hiding as it closes, with openbox, the connection closed", Moment::Hiding, true, Loss::KillClient},
        {"hiding as it closes, with openbox, the X server gone", Moment::Hiding, true, Loss::ServerGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, c.openbox);
        ASSERT_EQ("", server->failure());
        // A manager that frames windows and makes none full screen, as twm.
        std::optional<ZeltaTest::SilentWindowManager> framing;
        if (c.moment == Moment::Unframing) {
            framing.emplace();
            ASSERT_EQ("", framing->failure());
        }
        Atom decorations = None;
        {
            ZeltaTest::XLock x;
            decorations = XInternAtom(x.display(), "_MOTIF_WM_HINTS", False);
        }
        // The property is the third argument.
        const OstrelTest::DebuggerStop stop =
            c.moment == Moment::Unframing
                ? OstrelTest::DebuggerStop{"XChangeProperty",
                                           "$rdx == " + std::to_string(decorations) +
                                               " && $_called_from(\"SetWindowFullScreen\")"}
                : OstrelTest::DebuggerStop{"XWithdrawWindow", "$_called_from(\"Platform::DestroyWindow\")"};
        storeSettings(0);
        ASSERT_TRUE(startStopped("app.setWindowTitle(\"ready\")\n"
                                 "waitKey(30)\n"
                                 "app.setFullScreen(1)\n"
                                 "while (true) frame()\n",
                                 {stop}));
        const std::optional<Window> window = shownWindow();
        ASSERT_TRUE(window);
        ASSERT_EQ("ready", waitForTitle(*window, "ready"));
        if (c.moment == Moment::Unframing) press("a");
        else program->signal(SIGTERM);
        const bool stopped = program->waitForStop().has_value();
        if (!stopped) program->wait(kEndMs);
        ASSERT_TRUE(stopped) << "the program never came to the moment: " << program->output;
        // The manager's connection goes before the server does.
        if (c.way == Loss::ServerGone) framing.reset();
        lose(c.way, *window, *server);
        program->resume();
        expectClosed();
        program.reset();
    }
}

// The hidden windows the program makes to learn about the display (the one
// that finds the window system's connection, and the one that asks the
// window manager about a box's frame) destroyed by another program as they
// are made, stopped under the debugger as the window system first asks the
// server about them (on a bare server, where each has reached the server
// by then): the game starts, shows its box, and closes as its close does;
// nothing waits for ever to hear that a window that went was hidden.
TEST_F(ProgramDesktop, AHiddenWindowDestroyedAsItIsMadeLeavesTheGameRunning)
{
    const ZeltaTest::XServer server(1280, 1024, false);
    ASSERT_EQ("", server.failure());
    // The window is the second argument.
    for (const char* maker : {"KeepConnectionOnBreak", "DialogFrame"}) {
        SCOPED_TRACE(maker);
        storeSettings(0);
        ASSERT_TRUE(startStopped("app.showMessageBox(\"Probed box\", \"次へ\", 0)\n"
                                 "app.setWindowTitle(\"answered\")\n"
                                 "while (true) frame()\n",
                                 {{"XGetWindowAttributes", std::string("$_called_from(\"") + maker + "\")", "$rsi"}}));
        const std::optional<unsigned long> probe = program->waitForStop();
        if (!probe) program->wait(kEndMs);
        ASSERT_TRUE(probe) << "the hidden window was never made: " << program->output;
        EXPECT_EQ(0, xdotool({"windowclose", std::to_string(*probe)}));
        program->resume();
        const unsigned long box = ZeltaTest::WaitForWindow("Probed box", program->exitFd());
        ASSERT_NE(0u, box) << "the box never showed: " << program->output;
        ZeltaTest::PressKey(box, "Return");
        const std::optional<Window> window = shownWindow();
        ASSERT_TRUE(window);
        ASSERT_EQ("answered", waitForTitle(*window, "answered"));
        program->signal(SIGTERM);
        expectClosed();
        program.reset();
    }
}

// Xlib's own error handler ends the program on any error, whichever thread
// reads it (a thread of the program that asks about a window that just
// went, say): the program never puts it in place, not even for a moment, as
// it starts, makes its window, its graphics context and a box's window and
// renderer, and closes. Run under the debugger, which stops it wherever it
// would.
TEST_F(ProgramDesktop, XlibsErrorHandlerThatEndsTheProgramIsNeverInPlace)
{
    const ZeltaTest::XServer server(1280, 1024, false);
    ASSERT_EQ("", server.failure());
    storeSettings(0);
    // The handler is the first argument; none puts Xlib's own back.
    ASSERT_TRUE(startStopped("app.showMessageBox(\"Handled box\", \"次へ\", 0)\n"
                             "app.setWindowTitle(\"answered\")\n"
                             "while (true) frame()\n",
                             {{"XSetErrorHandler", "$rdi == 0"}}));
    const int stopped = program->stopFd();
    const unsigned long box = ZeltaTest::WaitForWindow("Handled box", stopped);
    ASSERT_NE(0u, box) << "the box never showed, or Xlib's handler was put in place: " << program->output;
    ZeltaTest::PressKey(box, "Return");
    const std::optional<Window> window = shownWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(ZeltaTest::WaitUntil([&] { return ZeltaTest::WindowName(*window) == "answered"; }, stopped))
        << "the box was not answered, or Xlib's handler was put in place";
    program->signal(SIGTERM);
    bool putInPlace = false;
    while (program->waitForStop(kEndMs)) {
        putInPlace = true;
        program->resume();
    }
    EXPECT_FALSE(putInPlace) << "Xlib's handler was put in place as the game closed";
    expectClosed();
}

// An error the program did not ask to hear of ends nothing, whatever it is
// about: stopped under the debugger as the window system gives the window it
// just showed the keyboard focus (as it does where no window manager says it
// runs), the window is hidden by another program, as a window manager still
// putting its frame round it leaves it, and the server refuses the focus
// (BadMatch). Shown again, the game runs its script and ends as its close
// does.
TEST_F(ProgramDesktop, AnErrorNobodyAskedForEndsNothing)
{
    const ZeltaTest::XServer server(1280, 1024, false);
    ASSERT_EQ("", server.failure());
    storeSettings(0);
    // The window is the second argument.
    ASSERT_TRUE(startStopped("app.setWindowTitle(\"ready\")\nwhile (true) frame()\n",
                             {{"XSetInputFocus", "$_called_from(\"Platform::ShowWindow\")", "$rsi"}}));
    const std::optional<unsigned long> focused = program->waitForStop();
    if (!focused) program->wait(kEndMs);
    ASSERT_TRUE(focused) << "the window was never given the focus: " << program->output;
    EXPECT_EQ(0, xdotool({"windowunmap", "--sync", std::to_string(*focused)}));
    program->resume();
    EXPECT_EQ(0, xdotool({"windowmap", std::to_string(*focused)}));
    EXPECT_TRUE(ZeltaTest::WaitUntil([&] { return ZeltaTest::WindowName(*focused) == "ready"; }, program->exitFd()))
        << "the script did not run";
    program->signal(SIGTERM);
    expectClosed();
    EXPECT_NE(std::string::npos, program->output.find("refused request")) << program->output;
}

// The starts below lose the desktop many times over, each way on a server
// of its own: one test for each way, so that the parts the test program
// runs in share them out.
enum class LossWay { KillClient, ServerGone };
struct DesktopLoss {
    bool manager;
    LossWay way;
};

class ProgramDesktopLoss : public ProgramDesktop, public testing::WithParamInterface<DesktopLoss> {};

INSTANTIATE_TEST_SUITE_P(EachWay, ProgramDesktopLoss,
                         testing::Values(DesktopLoss{false, LossWay::KillClient}, DesktopLoss{false, LossWay::ServerGone},
                                         DesktopLoss{true, LossWay::KillClient}, DesktopLoss{true, LossWay::ServerGone}),
                         [](const testing::TestParamInfo<DesktopLoss>& info) {
                             return std::string(info.param.manager ? "WithOpenbox" : "Bare") +
                                    (info.param.way == LossWay::KillClient ? "ConnectionClosed" : "ServerGone");
                         });

// The desktop lost just as the game's window appears, while the start still
// talks to the X server (the window shown, its GL context made, full screen
// asked for): the connection closed (xkill) or the X server gone at moments
// from 0 to 100 ms after the window maps, bare and under a window manager,
// windowed and full screen, while a property of the screen changes all the
// time, as a busy window manager changes them. Each start ends as the
// game's close does, with status 0 and the lock free: nothing crashes, waits
// forever for the server or dies of a broken pipe.
TEST_P(ProgramDesktopLoss, TheDesktopLostAsTheWindowAppearsEndsTheGameAsItsCloseDoes)
{
    using Way = LossWay;
    const bool manager = GetParam().manager;
    const Way way = GetParam().way;
    std::optional<ZeltaTest::XServer> server;
    for (int moment = 0; moment <= 100; moment += 5) {
        const bool fullScreen = moment % 10 == 5;
        SCOPED_TRACE(std::string(manager ? "with openbox, " : "bare, ") +
                     (way == Way::KillClient ? "the connection closed " : "the X server gone ") +
                     std::to_string(moment) + " ms after the window showed" +
                     (fullScreen ? ", full screen" : ""));
        if (!server) {
            server.emplace(1280, 1024, manager);
            ASSERT_EQ("", server->failure());
        }
        storeSettings(fullScreen ? 1 : 0);
        ZeltaTest::ScreenPropertyChurn churn;
        ASSERT_EQ("", churn.failure());
        const std::optional<Window> window = start("while (true) frame()\n");
        ASSERT_TRUE(window);
        // The moment of the loss is what is tested, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        if (way == Way::KillClient) {
            // The window may have gone with a start that already
            // failed: the program's status says.
            xdotool({"windowkill", std::to_string(*window)});
        } else {
            churn.stop();
            server->stop();
        }
        EXPECT_EQ(0, program->wait(kEndMs)) << "the game did not end as its close does: " << program->output;
        EXPECT_EQ(program->output.find("XIO"), std::string::npos) << program->output;
        expectLockFree();
        program.reset();
        if (way == Way::ServerGone) server.reset();
    }
}

// The desktop lost at any moment of the start, from the program's first
// look at the display to its first frames: the X server gone, or the
// connection closed (xkill) by the first window of the program there is,
// 0 to 300 ms after the program started, bare and under a window manager.
// A server gone before the display could be opened ends the start as a
// display that cannot be opened does (status 1, said); once it was opened,
// every loss ends the game as its close does (status 0). Nothing crashes,
// and the lock is free.
TEST_P(ProgramDesktopLoss, TheDesktopLostAsTheGameStartsEndsItAsTheReadmeSays)
{
    using Way = LossWay;
    const bool manager = GetParam().manager;
    const Way way = GetParam().way;
    std::optional<ZeltaTest::XServer> server;
    for (int moment = 0; moment <= 300; moment += 20) {
        SCOPED_TRACE(std::string(manager ? "with openbox, " : "bare, ") +
                     (way == Way::KillClient ? "the connection closed " : "the X server gone ") +
                     std::to_string(moment) + " ms after the start");
        if (!server) {
            server.emplace(1280, 1024, manager);
            ASSERT_EQ("", server->failure());
        }
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt",
                                          {{"media/script/main.nut", "while (true) Suspend()\n"}}, kKey));
        program.emplace(game, std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", runtime},
                                                                 {"QUILLMERE_PACKAGE_KEY", ""},
                                                                 {"SDL_VIDEODRIVER", "x11"}});
        // The moment of the loss is what is tested, not a wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        if (way == Way::KillClient) {
            // A client is closed through a window of its own, the
            // first one there is, shown or not. One that went before
            // the kill came (SDL's first window lives a moment)
            // closes nothing: the next is tried, until none comes
            // because the program ended.
            while (const std::optional<Window> any = x.waitForWindowOf(*program, false))
                xdotool({"windowkill", std::to_string(*any)});
        } else {
            server->stop();
        }
        const int status = program->wait(kEndMs);
        const bool neverOpened = program->output.find("cannot be opened") != std::string::npos;
        if (status == 1 && way == Way::ServerGone && neverOpened)
            EXPECT_EQ(program->output.find("running"), std::string::npos) << program->output;
        else
            EXPECT_EQ(0, status) << "the game did not end as its close does: " << program->output;
        for (const char* fault : {"AddressSanitizer", "runtime error", "XIO"})
            EXPECT_EQ(program->output.find(fault), std::string::npos) << program->output;
        expectLockFree();
        program.reset();
        if (way == Way::ServerGone) server.reset();
    }
}

// The game's window destroyed by another program just as it is first shown,
// windowed and full screen, bare and under a window manager: at the very
// moment the program asks the server to show it (stopped there under the
// debugger until the window is gone, so that the server answers the request
// with an error), and by a window manager that destroys it while it holds
// the request to show it (so that the server answers nothing). The start
// ends as the game's close does: nothing waits for ever for a window that
// will not show, and the lock is free for the next start.
TEST_F(ProgramDesktop, TheWindowDestroyedAsItFirstShowsEndsTheGameAsItsCloseDoes)
{
    // The window is the second argument.
    const OstrelTest::DebuggerStop showing{"XMapRaised", "$_called_from(\"Platform::ShowWindow\")",
                                           "$rsi"};
    for (const bool manager : {false, true}) {
        const ZeltaTest::XServer server(1280, 1024, manager);
        ASSERT_EQ("", server.failure());
        for (const int fullScreen : {0, 1}) {
            SCOPED_TRACE(std::string(manager ? "with openbox" : "bare") + (fullScreen ? ", full screen" : ", windowed"));
            storeSettings(fullScreen);
            ASSERT_TRUE(startStopped("while (true) frame()\n", {showing}));
            const std::optional<unsigned long> window = program->waitForStop();
            if (!window) program->wait(kEndMs);
            ASSERT_TRUE(window) << "the program never asked to show its window: " << program->output;
            EXPECT_EQ(0, xdotool({"windowclose", std::to_string(*window)}));
            program->resume();
            expectClosed();
            program.reset();
        }
    }
    const ZeltaTest::XServer server(1280, 1024, false);
    ASSERT_EQ("", server.failure());
    ZeltaTest::SilentWindowManager destroying(std::nullopt, "Desktop Game");
    ASSERT_EQ("", destroying.failure());
    for (const int fullScreen : {0, 1}) {
        SCOPED_TRACE(std::string("a manager that destroys the window it is to show") +
                     (fullScreen ? ", full screen" : ", windowed"));
        storeSettings(fullScreen);
        ASSERT_TRUE(pack("while (true) frame()\n"));
        program.emplace(game, programEnv());
        expectClosed();
        program.reset();
    }
}

// The game's window destroyed by another program at moments from its making
// to after its first show (0 to 150 ms after it was made), bare and under a
// window manager, windowed and full screen in turn: each start ends as the
// game's close does.
TEST_F(ProgramDesktop, TheWindowDestroyedAroundItsFirstShowEndsTheGameAsItsCloseDoes)
{
    for (const bool manager : {false, true}) {
        const ZeltaTest::XServer server(1280, 1024, manager);
        ASSERT_EQ("", server.failure());
        for (int moment = 0; moment <= 150; moment += 10) {
            const bool fullScreen = moment % 20 == 10;
            SCOPED_TRACE(std::string(manager ? "with openbox, " : "bare, ") + std::to_string(moment) +
                         " ms after the window was made" + (fullScreen ? ", full screen" : ""));
            storeSettings(fullScreen ? 1 : 0);
            ASSERT_TRUE(pack("while (true) frame()\n"));
            program.emplace(game, programEnv());
            const unsigned long window = ZeltaTest::WaitForWindowMade("Desktop Game", program->exitFd());
            if (!window) program->wait(kEndMs);
            ASSERT_NE(0u, window) << "the program never made its window: " << program->output;
            // The moment of the loss is what is tested, not a wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(moment));
            // Gone already where the start ended with it: the status says.
            xdotool({"windowclose", std::to_string(window)});
            expectClosed();
            program.reset();
        }
    }
}

// A change of the screen's own properties (a window manager changes them as
// it manages windows) that the program reads just as its connection to the
// X server breaks: read by the game's frames, by an open message box, and as
// the game goes full screen (changed as the program stops to read the news
// of the change of state it asked for). Stopped under the debugger as the
// window system would ask the server about the change, the connection is
// closed (xkill) or the server goes there. Bare and under a window manager,
// each ends as the game's close does: status 0, nothing crashed, the lock
// free.
TEST_F(ProgramDesktop, AScreenPropertyReadAsTheConnectionBreaksEndsTheGameAsItsCloseDoes)
{
    enum class Reader { Frames, Box, FullScreen };
    enum class Way { KillClient, ServerGone };
    struct Case {
        const char* name;
        Reader reader;
        bool manager;
        Way way;
    };
    const std::vector<Case> cases = {
        {"the game's frames, bare, the connection closed", Reader::Frames, false, Way::KillClient},
        {"the game's frames, bare, the server gone", Reader::Frames, false, Way::ServerGone},
        {"the game's frames, with openbox, the connection closed", Reader::Frames, true, Way::KillClient},
        {"the game's frames, with openbox, the server gone", Reader::Frames, true, Way::ServerGone},
        {"an open box, bare, the connection closed", Reader::Box, false, Way::KillClient},
        {"an open box, with openbox, the server gone", Reader::Box, true, Way::ServerGone},
        {"going full screen, with openbox, the server gone", Reader::FullScreen, true, Way::ServerGone},
        {"going full screen, with openbox, the connection closed", Reader::FullScreen, true, Way::KillClient},
    };
    const std::string script =
        "app.setWindowTitle(\"ready\")\n"
        "waitKey(30)\n"
        "if (::reader == 1) app.showMessageBox(\"Property box\", \"次へ\", 0)\n"
        "if (::reader == 2) { app.setFullScreen(1); frames(5) }\n"
        "app.setWindowTitle(\"seen\")\n"
        "while (true) frame()\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, c.manager);
        ASSERT_EQ("", server->failure());
        Atom changed = None;
        {
            ZeltaTest::XLock x;
            changed = XInternAtom(x.display(), "ZELTA_TEST_SCREEN_PROPERTY", False);
        }
        const auto changeProperty = [&] {
            ZeltaTest::XLock x;
            const unsigned char value = 1;
            XChangeProperty(x.display(), DefaultRootWindow(x.display()), changed, XA_CARDINAL, 8, PropModeReplace,
                            &value, 1);
            XSync(x.display(), False);
        };
        // Stopped as the program asks for the name of the property changed;
        // going full screen, first as it reads the news of the window.
        std::vector<OstrelTest::DebuggerStop> stops = {{"XGetAtomName", "$rsi == " + std::to_string(changed)}};
        if (c.reader == Reader::FullScreen)
            stops.insert(stops.begin(), {"SDL_PumpEvents", "$_called_from(\"AwaitManagerFullScreen\")"});
        storeSettings(0);
        ASSERT_TRUE(startStopped("::reader <- " + std::to_string(static_cast<int>(c.reader)) + "\n" + script, stops));
        const std::optional<Window> window = shownWindow();
        ASSERT_TRUE(window);
        ASSERT_EQ("ready", waitForTitle(*window, "ready"));
        if (c.reader == Reader::Frames) changeProperty();
        press("a");
        if (c.reader == Reader::Box) {
            const unsigned long box = ZeltaTest::WaitForWindow("Property box", program->exitFd());
            ASSERT_NE(0u, box) << "the box never showed: " << program->output;
            changeProperty();
            ZeltaTest::PressKey(box, "Return");
        }
        if (c.reader == Reader::FullScreen) {
            ASSERT_TRUE(program->waitForStop()) << "the game never read the news of going full screen";
            changeProperty();
            program->resume();
        }
        // The program stops where it reads the change, or reads past it.
        const bool stopped =
            !ZeltaTest::WaitUntil([&] { return ZeltaTest::WindowName(*window) == "seen"; }, program->stopFd()) &&
            program->waitForStop(0);
        if (c.way == Way::KillClient) {
            EXPECT_EQ(0, xdotool({"windowkill", std::to_string(*window)}));
        } else {
            server->stop();
        }
        if (stopped) program->resume();
        expectClosed();
        program.reset();
    }
}

// Going full screen and back under a window manager, the game waits for the
// manager's word, never for the bound it gives a manager that does not
// answer: at the start the stored settings open full screen, as the script
// goes full screen, and as it comes back. Stopped under the debugger as it
// asks the manager, the manager is held (it answers nothing yet) until the
// game has looked at the window's state and found the old one; stopped
// again there, before the game reads its events, the manager is let go and
// puts the window where it was asked to. The game then reads the manager's
// word among its events and goes on at once: it does not wait on the server
// for that switch (a wait for news that came already, until the bound; the
// debugger stops it there), and the script's next title comes.
TEST_F(ProgramDesktop, GoingFullScreenEndsItsWaitOnceTheManagersWordIsRead)
{
    struct Case {
        const char* name;
        int storedFullScreen;
        // Asked by the script once it said "ready" and the key came, each
        // made before the script's next frame; none when the start makes
        // the switch.
        std::string switches;
        bool full;  // the switch tested goes full screen, else back
    };
    const std::vector<Case> cases = {
        {"starting full screen", 1, "", true},
        {"the script going full screen", 0, "app.setFullScreen(1)\nframe()\n", true},
        {"the script coming back", 0, "app.setFullScreen(1)\nframe()\napp.setFullScreen(0)\nframe()\n", false},
    };
    const ZeltaTest::XServer server(1920, 1080, true);
    ASSERT_EQ("", server.failure());
    // The request is the fifth argument, an event that names the window
    // (told) and, first of its words, adds the state or removes it. Coming
    // back, the request is the first to remove it once it was added: a
    // windowed start may ask for no full screen too. The wait that matters
    // is the one for that switch: a later one (the game's close, say) comes
    // after the script's next title.
    const auto stops = [](bool full) {
        const auto request = [](int word) {
            return OstrelTest::DebuggerStop{
                "XSendEvent",
                "$_called_from(\"RequestX11FullScreen\") && *(long*)($r8 + 56) == " + std::to_string(word),
                "*(long*)($r8 + 32)"};
        };
        std::vector<OstrelTest::DebuggerStop> list = {request(1)};
        if (!full) list.push_back(request(0));
        list.push_back({"SDL_PumpEvents", "$_called_from(\"AwaitManagerFullScreen\")"});
        list.push_back({"poll", "$_called_from(\"WaitForX11Events\") && $_called_from(\"AwaitManagerFullScreen\")"});
        return list;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeSettings(c.storedFullScreen);
        const std::string before =
            c.switches.empty() ? "" : "app.setWindowTitle(\"ready\")\nwaitKey(30)\n" + c.switches;
        ASSERT_TRUE(startStopped(before + "app.setWindowTitle(\"switched\")\nwhile (true) frame()\n", stops(c.full)));
        // Where the manager puts the window: over the screen, or back where
        // it stood.
        Rect placed{0, 0, x.width(), x.height()};
        if (!c.switches.empty()) {
            const std::optional<Window> shown = shownWindow();
            ASSERT_TRUE(shown);
            ASSERT_EQ("ready", waitForTitle(*shown, "ready"));
            if (!c.full) placed = x.geometry(*shown);
            press("a");
        }
        std::optional<unsigned long> window = program->waitForStop();
        if (!c.full && window) {
            program->resume();
            window = program->waitForStop();
        }
        if (!window) program->wait(kEndMs);
        ASSERT_TRUE(window) << "the game never asked the manager: " << program->output;
        server.holdManager(true);
        program->resume();
        const bool looked = program->waitForStop().has_value();
        server.holdManager(false);
        ASSERT_TRUE(looked) << "the game never read its events after asking: " << program->output;
        EXPECT_TRUE(ZeltaTest::WaitUntil(
            [&] { return x.statesFullScreen(*window) == c.full && x.geometry(*window) == placed; }))
            << "the manager did not do what it was asked: " << x.geometry(*window);
        program->resume();
        const bool switched =
            ZeltaTest::WaitUntil([&] { return ZeltaTest::WindowName(*window) == "switched"; }, program->stopFd());
        EXPECT_TRUE(switched) << "the game waited on the server for the manager's word it had read";
        // Whatever stops remain are let go as the game closes.
        program->signal(SIGTERM);
        while (program->waitForStop(kEndMs)) program->resume();
        expectClosed();
        program.reset();
    }
}

// The connection breaking while the window system reads its events, at the
// moment it asks the server about the keyboard as a window of the program
// gains the focus (stopped there under the debugger): the game's window, in
// the game's frames, and a script's box, in the box's own loop; closed
// (xkill) or the X server gone, bare and under a window manager. Each ends
// as the game's close does: status 0, nothing crashed, the lock free.
TEST_F(ProgramDesktop, TheConnectionBrokenAsTheFocusIsReadEndsTheGameAsItsCloseDoes)
{
    enum class Way { KillClient, ServerGone };
    struct Case {
        const char* name;
        bool box;
        bool manager;
        Way way;
    };
    const Case cases[] = {
        {"the game's window, bare, the connection closed", false, false, Way::KillClient},
        {"the game's window, with openbox, the server gone", false, true, Way::ServerGone},
        {"a box, bare, the server gone", true, false, Way::ServerGone},
        {"a box, with openbox, the connection closed", true, true, Way::KillClient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, c.manager);
        ASSERT_EQ("", server->failure());
        storeSettings(0);
        const OstrelTest::DebuggerStop asking{"XGetModifierMapping",
                                              c.box ? "$_called_from(\"WaitSdlEvent\")" : "$_called_from(\"TakeSdlEvent\")"};
        ASSERT_TRUE(startStopped(
            c.box ? "app.showMessageBox(\"Focus box\", \"次へ\", 0)\nwhile (true) frame()\n" : "while (true) frame()\n",
            {asking}));
        const bool stopped = program->waitForStop().has_value();
        if (!stopped) program->wait(kEndMs);
        ASSERT_TRUE(stopped) << "the program never asked about the keyboard: " << program->output;
        if (c.way == Way::KillClient) {
            const std::optional<Window> window = x.waitForWindowOf(*program);
            ASSERT_TRUE(window);
            EXPECT_EQ(0, xdotool({"windowkill", std::to_string(*window)}));
        } else {
            server->stop();
        }
        program->resume();
        expectClosed();
        program.reset();
    }
}

// No window of the program offers to take what another program drags onto
// it (the game's, and a box's): nothing of the game takes dropped files or
// text, and the window system would read what is offered by asking the
// server, going on with the answers where the connection broke meanwhile.
TEST_F(ProgramDesktop, NoWindowOfTheProgramOffersToTakeDrops)
{
    const ZeltaTest::XServer server(1280, 1024, true);
    ASSERT_EQ("", server.failure());
    storeSettings(0);
    const std::optional<Window> window =
        start("app.setWindowTitle(\"ready\")\napp.showMessageBox(\"Drop box\", \"次へ\", 0)\nwhile (true) frame()\n");
    ASSERT_TRUE(window);
    const unsigned long box = ZeltaTest::WaitForWindow("Drop box", program->exitFd());
    ASSERT_NE(0u, box) << "the box never showed: " << program->output;
    for (const unsigned long shown : {static_cast<unsigned long>(*window), box}) {
        ZeltaTest::XLock x;
        const Atom aware = XInternAtom(x.display(), "XdndAware", False);
        int count = 0;
        Atom* names = XListProperties(x.display(), shown, &count);
        EXPECT_EQ(std::find(names, names + count, aware), names + count)
            << "window 0x" << std::hex << shown << " offers to take drops";
        if (names) XFree(names);
    }
    program->signal(SIGTERM);
    expectClosed();
}

// The X server gone after the program's first look at the display opened it
// and before the window system connects to it (stopped under the debugger
// as the window system opens the display), bare and under a window manager,
// with the launcher first and without, started as the README starts it (no
// video driver asked for, so that the window system goes on to one that
// draws offscreen): the start ends as the game's close does, with status 0,
// and reports no start that failed.
TEST_F(ProgramDesktop, TheServerGoneBeforeTheWindowSystemConnectsEndsTheGameAsItsCloseDoes)
{
    const OstrelTest::DebuggerStop connecting{"XOpenDisplay", "$_called_from(\"StartVideo\")"};
    for (const bool manager : {false, true}) {
        for (const bool launcher : {false, true}) {
            SCOPED_TRACE(std::string(manager ? "with openbox" : "bare") + (launcher ? ", the launcher first" : ""));
            std::optional<ZeltaTest::XServer> server(std::in_place, 1280, 1024, manager);
            ASSERT_EQ("", server->failure());
            storeSettings(0);
            ASSERT_TRUE(startStopped("while (true) frame()\n", {connecting},
                                     launcher ? std::vector<std::string>{} : std::vector<std::string>{"--nodlg"},
                                     {{"SDL_VIDEODRIVER", ""}}));
            const bool stopped = program->waitForStop().has_value();
            if (!stopped) program->wait(kEndMs);
            ASSERT_TRUE(stopped) << "the window system never connected: " << program->output;
            server->stop();
            program->resume();
            expectClosed();
            EXPECT_EQ(program->output.find("初期化に失敗"), std::string::npos) << program->output;
            program.reset();
        }
    }
}

// A bare X server that resets when its last client leaves, as one started
// without -noreset does, and refuses connections while it resets: the game,
// its only client, starts and runs there however often its window system
// connects again as it starts. From its first look at the display to its
// end the program holds a connection, so the server never resets under it:
// a mark the test leaves on the screen as the window system first connects
// (stopped there under the debugger, the test's own connection then
// closed) is still there once the game runs.
TEST_F(ProgramDesktop, AServerThatResetsWhenItsLastClientLeavesNeverResetsUnderTheGame)
{
    const OstrelTest::DebuggerStop connecting{"XOpenDisplay", "$_called_from(\"StartVideo\")"};
    ZeltaTest::XServer server(1280, 1024, false, ZeltaTest::XServer::Reset::WhenLastClientLeaves);
    ASSERT_EQ("", server.failure());
    storeSettings(0);
    ASSERT_TRUE(startStopped("while (true) frame()\n", {connecting}));
    const bool stopped = program->waitForStop().has_value();
    if (!stopped) program->wait(kEndMs);
    ASSERT_TRUE(stopped) << "the window system never connected: " << program->output;
    const unsigned long marked = 0x5a17;
    {
        ZeltaTest::XLock lock;
        Display* display = lock.display();
        ASSERT_NE(nullptr, display);
        const Atom mark = XInternAtom(display, "ZELTA_TEST_MARK", False);
        XChangeProperty(display, DefaultRootWindow(display), mark, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&marked), 1);
        XSync(display, False);
    }
    server.letGo();
    program->resume();
    ASSERT_TRUE(program->waitFor("running")) << "the game did not start: " << program->output;
    {
        ZeltaTest::XLock lock;
        Display* display = lock.display();
        ASSERT_NE(nullptr, display);
        const Atom mark = XInternAtom(display, "ZELTA_TEST_MARK", True);
        std::optional<unsigned long> found;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        if (mark != None &&
            XGetWindowProperty(display, DefaultRootWindow(display), mark, 0, 1, False, XA_CARDINAL, &type, &format,
                               &count, &left, &data) == Success &&
            data) {
            // Items of a 32-bit property come as longs.
            if (format == 32 && count == 1) found = *reinterpret_cast<const unsigned long*>(data);
            XFree(data);
        }
        EXPECT_EQ(std::optional<unsigned long>(marked), found) << "the server reset under the game";
    }
    program->signal(SIGTERM);
    expectClosed();
}

}  // namespace
