// quillmere_Trial on an X display without a window manager (scripts/test runs
// the window tests under Xvfb), driven as a player drives it: xdotool moves
// the pointer, presses keys and resizes the window from outside, and the X
// server is asked where the pointer and the window are and what the screen
// shows. The script reports through its window's title and waits for keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Ostrel/ProgramRunner.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

// After everything else: the X headers define words such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using OstrelTest::Program;

const std::string kKey = QUILLMERE_TEST_KEY;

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

    // The shown top-level window of the process, once it has one; nullopt
    // when the program ended first.
    std::optional<Window> waitForWindowOf(const Program& program) const
    {
        std::optional<Window> found;
        ZeltaTest::WaitUntil([&] { return (found = shownWindowOf(program.pid())).has_value(); }, program.exitFd());
        return found;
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
    static std::optional<Window> shownWindowOf(pid_t pid, Window under = 0)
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
                    XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
                    found = children[i];
                XFree(data);
            }
            if (!found) found = shownWindowOf(pid, children[i]);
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
        const std::string helpers =
            "::app <- SQApp(\"app\")\n"
            "::moved <- [0, 0]\n"
            "function frame() {\n"
            "  Suspend()\n"
            "  app.getMouseMove()\n"
            "  moved[0] += abs(SQMATH_RET_1.tointeger()); moved[1] += abs(SQMATH_RET_2.tointeger())\n"
            "}\n"
            "function frames(n) { for (local i = 0; i < n; i++) frame() }\n"
            "function waitKey(code) { while (app.getKeyState(code) == 0) frame() }\n"
            // The pointer's position, then how far it moved since the last
            // report.
            "function report(word) {\n"
            "  app.getCursorPosition()\n"
            "  app.setWindowTitle(word + \" \" + SQMATH_RET_1.tointeger() + \",\" + SQMATH_RET_2.tointeger() +\n"
            "                     \" \" + moved[0] + \",\" + moved[1])\n"
            "  moved = [0, 0]\n"
            "}\n";
        ASSERT_TRUE(OstrelTest::packFiles(game + "/script.qvt", {{"media/script/main.nut", helpers + script}}, kKey));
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
            program->wait();
            ADD_FAILURE() << "the program ended before it reported " << word << ": " << program->output;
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
    // A client pixel maps to trunc(x + 0.5): left of and above the window
    // that rounds toward the window.
    EXPECT_EQ((Point{10 - origin.x + 1, 10 - origin.y + 1}), parsePoint(waitForReport("outside")));
    waitForReport("reset");
    EXPECT_EQ((Point{10, 10}), x.pointer()) << "a screen reset leaves a pointer outside the window where it is";

    press("d");
    EXPECT_EQ(0, program->wait()) << program->output;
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

}  // namespace
