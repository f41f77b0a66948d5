#pragma once

// Tools for tests on a real X display (Xvfb servers of their own):
// xdotool moves the pointer, clicks and types as a player does, and a
// window's pixels are read back from the X server.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;  // Xlib's Display

namespace ZeltaTest {

// How long a test waits for what it asked of the window system: generous
// for a loaded machine, and well inside the test program's own time limit,
// so that what never comes fails by its name while the test can still say
// what it waited for.
// A window to show, the start of the program that shows it included.
constexpr std::chrono::seconds kShowBound{120};
// What a player's input or a signal asks once the window is there: a box to
// answer, a window to go, a program to end.
constexpr std::chrono::seconds kAnswerBound{60};

// The test program's own connection to the X server, opened before the first
// test and held to the end of the program. The server resets when its last
// client leaves, and while it resets (the longer, the more loaded the
// machine) it refuses connections: with one held, the code and programs under
// test always find it. A request about a window that went in the meantime
// answers nothing (a zero status, no reply) instead of ending the program;
// errors on the other connections of the process (SDL's, where a test runs
// a window of the engine in the test program) go on to the handler that was
// in place before. One thread at a time: the lock is held while an XLock
// lives.
class XLock {
public:
    XLock();
    ~XLock();
    XLock(const XLock&) = delete;
    XLock& operator=(const XLock&) = delete;

    // Null when there is no X display.
    _XDisplay* display() const;
};

// An X server of the test's own: Xvfb with one screen of the given size, on
// a display number the server picks, and when asked a window manager
// (openbox) that makes windows full screen. While it lives it is the display
// (DISPLAY) the helpers here, xdotool and the programs a test starts use;
// the one before comes back when it goes. Both programs end with it: a
// program of the test's on it must have ended first.
class XServer {
public:
    // Resetting, it resets when its last client leaves, as an X server
    // started without -noreset does.
    enum class Reset { Never, WhenLastClientLeaves };
    XServer(int width, int height, bool windowManager, Reset reset = Reset::Never);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Empty once the server (and its window manager) runs; else why not.
    const std::string& failure() const { return m_failure; }
    // Its display, ":N".
    const std::string& name() const { return m_name; }

    // Closes the helpers' own connection to the server (the next helper
    // opens it again): a resetting server then resets once the other
    // clients have left.
    void letGo();

    // Starts the window manager (openbox) on a server made without one, as
    // a desktop whose manager starts after a program does; empty once it
    // has taken over the screen, else why not.
    std::string startManager();

    // Held, the window manager's process stands still, as a manager busy
    // elsewhere answers nothing for a while; let go, it goes on with what it
    // was asked meanwhile. Nothing without a manager.
    void holdManager(bool held) const;

    // Ends the server now, as a display that goes away does: every client's
    // connection breaks (the window manager's ends it). The helpers' own
    // connection is closed first; nothing here asks the display again.
    void stop();

private:
    pid_t m_server = -1;
    pid_t m_manager = -1;
    std::string m_name;
    std::optional<std::string> m_previous;
    std::string m_failure;
};

// twm on the current display, which has no window manager: it frames
// windows with a border and a title bar, as an older manager does, and says
// nothing a newer one says (no _NET_ properties: neither its frames, nor
// full screen, nor that it runs). It ends when it goes, before its server
// must.
class Twm {
public:
    Twm();
    ~Twm();
    Twm(const Twm&) = delete;
    Twm& operator=(const Twm&) = delete;

    // Empty once it manages the screen; else why not.
    const std::string& failure() const { return m_failure; }

private:
    pid_t m_pid = -1;
    std::string m_failure;
};

// A window manager of the test's own on the current display, which has
// none: it shows and places windows as their programs ask, frames none, and
// says it answers questions about frames (_NET_REQUEST_FRAME_EXTENTS) but
// never does, as a manager may do for a window it has not shown yet. Given
// a side, it answers each question instead with a frame of that many
// pixels on every side, whatever that is. Given a name, it destroys a
// window of that name it is asked to show instead of showing it, as another
// program may destroy a window while the manager still holds the request.
// It stops managing when it goes.
class SilentWindowManager {
public:
    explicit SilentWindowManager(std::optional<long> answeredSide = std::nullopt, std::string destroyedName = "");
    ~SilentWindowManager();
    SilentWindowManager(const SilentWindowManager&) = delete;
    SilentWindowManager& operator=(const SilentWindowManager&) = delete;

    // Empty once it manages the screen; else why not.
    const std::string& failure() const { return m_failure; }
    // How many questions about frames it was asked so far.
    int questions() const { return m_questions.load(); }

private:
    void run();

    _XDisplay* m_display = nullptr;
    int m_stop = -1;
    std::thread m_thread;
    std::atomic<int> m_questions{0};
    std::optional<long> m_answeredSide;
    std::string m_destroyedName;
    std::string m_failure;
};

// While it lives, a client of the test's own changes a property of the
// current display's screen over and over, as a busy window manager does, so
// that the programs on the display have such news to read at any moment.
// It must have stopped before the server goes: Xlib ends a program whose
// connection breaks.
class ScreenPropertyChurn {
public:
    ScreenPropertyChurn();
    ~ScreenPropertyChurn();
    ScreenPropertyChurn(const ScreenPropertyChurn&) = delete;
    ScreenPropertyChurn& operator=(const ScreenPropertyChurn&) = delete;

    // Empty once it runs; else why not.
    const std::string& failure() const { return m_failure; }

    // Ends the changes; the news of those made is on its way to the
    // programs.
    void stop();

private:
    _XDisplay* m_display = nullptr;
    int m_stop = -1;
    std::thread m_thread;
    std::string m_failure;
};

// Runs xdotool with the arguments; its standard output, and its exit status
// in *status when asked. A command that has not ended within kAnswerBound (a
// window that never comes) is stopped and fails the test, named.
std::string Xdotool(const std::vector<std::string>& args, int* status = nullptr);

// Waits until holds() is true, asking it again whenever the X server reports
// a change to the screen's windows: one made, shown, hidden, moved, renamed
// or gone. False when it is still false after the bound, or as soon as
// endedFd (a program's pidfd, say) becomes readable without it being true.
bool WaitUntil(const std::function<bool()>& holds, int endedFd = -1,
               std::chrono::milliseconds bound = kShowBound);

// The window's name as the window system shows it (UTF-8); empty when it
// has none.
std::string WindowName(unsigned long window);

// The programs' windows shown now whose name is exactly name, also where a
// window manager has put them into frames of its own.
std::vector<unsigned long> ShownWindows(const std::string& name);

// Waits until count windows of that name are shown; their ids, empty when
// they did not come within kShowBound or the program behind endedFd ended.
std::vector<unsigned long> WaitForWindows(const std::string& name, size_t count, int endedFd = -1);

// The first window of that name once it is shown; 0 when none came within
// kShowBound or endedFd became readable first.
unsigned long WaitForWindow(const std::string& name, int endedFd = -1);

// The first window of that name on the screen once it is made, shown or
// not; 0 when none came within kShowBound or endedFd became readable first.
unsigned long WaitForWindowMade(const std::string& name, int endedFd = -1);

// Waits until no window of that name is shown; false when one still is
// after kAnswerBound.
bool WaitForWindowGone(const std::string& name);

// Where the window's inside lies on the screen {x, y, width, height}; false
// when the server does not know the window.
bool WindowPlace(unsigned long window, int rect[4]);

// Where everything that shows of the window lies on the screen {x, y,
// width, height}: the frame a window manager put round it, else the window
// itself; false when the server does not know the window.
bool FramePlace(unsigned long window, int rect[4]);

// The screen's size {width, height}; false without a display.
bool ScreenSize(int size[2]);

// Whether the rectangle {x, y, width, height} of the window's pixels lies
// inside it, where a click reaches it.
bool InsideWindow(unsigned long window, const int rect[4]);

// Moves the pointer to (x, y) of the window and clicks the left button.
void ClickInWindow(unsigned long window, int x, int y);

// Gives the window the keyboard focus and presses a key (an X key name:
// "Return", "Escape", "Down").
void PressKey(unsigned long window, const std::string& key);

struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luminance;  // one byte a pixel, rows top to bottom
    uint8_t at(int x, int y) const { return luminance[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};

// What the window shows now; empty when it cannot be read.
WindowImage GrabWindow(unsigned long window);

// The colour of the screen's pixel (x, y) as 0xRRGGBB; 0xFFFFFFFF when it
// cannot be read.
unsigned ScreenPixel(int x, int y);

}  // namespace ZeltaTest
