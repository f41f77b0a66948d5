#include "platform/X11Display.h"

#include "platform/CloseSignals.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// Last: Xlib's internals define words such as Bool and Status as macros. The
// break of a connection adds events to its queue as the server would.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace Zelta::Platform {
namespace {

// The handler that was in place when ours was put in: it gets every error
// that is not about a window that has gone.
XErrorHandler g_earlierHandler = nullptr;
std::atomic<bool> g_goneWindowNoted{false};
// The first error code of the GLX extension on SDL's connection, once known;
// GL's errors about a window's drawable are about the window.
std::atomic<int> g_glxFirstError{-1};
constexpr int kGlxBadDrawable = 2, kGlxBadWindow = 12;
// Set once the connection to the X server broke: the server went, or closed
// the connection (a window of ours killed with xkill).
std::atomic<bool> g_displayLost{false};
// SDL's connection to the X server while its video service runs, once its
// service told which it is; it has our exit handler (OnX11IOErrorExit).
std::atomic<Display*> g_sdlDisplay{nullptr};
// Set once another client destroyed a window the engine held.
std::atomic<bool> g_windowTaken{false};

// The windows the engine holds, and of those the ones the server no longer
// knows. Errors come in on whichever thread reads a connection; the handler
// makes no request, it only writes these down.
std::mutex g_trackedLock;
std::vector<unsigned long> g_tracked;
std::vector<unsigned long> g_lost;
// The window last found gone. The engine itself never asks the server to
// translate coordinates: a translation that fails is SDL's, following the
// move of one of the program's windows, and where its parent question's
// error did not reach this handler (SDL takes some errors itself while it
// asks), it is about the window that went.
unsigned long g_lastLost = 0;  // under g_trackedLock
// The windows the engine itself destroyed lately, newest last: the server may
// still report on requests made about them before they went (a box shown and
// closed as the next one opens). Those errors say nothing new.
std::vector<unsigned long> g_destroyed;  // under g_trackedLock
constexpr std::size_t kDestroyedKept = 256;
// The requests the server refused for a reason other than a window gone,
// each said once.
std::vector<unsigned long> g_refusedRequests;  // under g_trackedLock
// The windows shown without the server's word that they showed, and when
// they were last asked for.
struct UnansweredShow {
    unsigned long window;
    std::chrono::steady_clock::time_point asked;
};
std::vector<UnansweredShow> g_unansweredShows;  // under g_trackedLock

void ForgetUnansweredShow(unsigned long window)
{
    std::erase_if(g_unansweredShows, [&](const UnansweredShow& show) { return show.window == window; });
}

bool Holds(const std::vector<unsigned long>& list, unsigned long window)
{
    return std::find(list.begin(), list.end(), window) != list.end();
}

// What the server's news about a window of ours means for it.
enum class Loss { NotHeld, AlreadyLost, NowLost };

// A window the engine holds reads as lost from now.
Loss MarkLost(unsigned long window)
{
    std::lock_guard<std::mutex> lock(g_trackedLock);
    if (!Holds(g_tracked, window)) return Loss::NotHeld;
    if (Holds(g_lost, window)) return Loss::AlreadyLost;
    g_lost.push_back(window);
    g_windowTaken.store(true);
    g_lastLost = window;
    std::fprintf(stderr, "Zelta: window 0x%lx was destroyed by another program; closing\n", window);
    return Loss::NowLost;
}

// SDL waits without bound for the server's word that a window of ours was
// shown (mapped) or hidden (unmapped), reading only that connection's queue
// of events. About a window that is gone the word never comes: where the
// window went before SDL asked to show it, the server only answers with an
// error; where it went while a window manager held the request, nothing
// comes at all. Both words are put at the end of the queue instead, where
// such a wait looks for them; where nothing waits, SDL reads them later as
// the window shown and hidden again. The connection's lock must be held.
void QueueShowWord(Display* display, unsigned long window, BYTE type)
{
    // Numbered as the last reply read, so that Xlib's count of replies stays
    // as it was. The two events place the window alike on the wire.
    xEvent word{};
    word.u.u.type = type;
    word.u.u.sequenceNumber = static_cast<CARD16>(X_DPY_GET_LAST_REQUEST_READ(display) & 0xffff);
    word.u.mapNotify.event = static_cast<CARD32>(window);
    word.u.mapNotify.window = static_cast<CARD32>(window);
    _XEnq(display, &word);
}

void QueueShowWords(Display* display, unsigned long window)
{
    for (const BYTE type : {MapNotify, UnmapNotify}) QueueShowWord(display, window, type);
}

// A window moved, SDL asks the server for its parent and translates from
// that parent at once, without looking whether the question was answered:
// about a window already gone, the translation names whatever was there
// before the answer that never came, a window the server never had. The
// error of that next request is about the window the question was about.
struct FailedParentQuery {
    Display* display = nullptr;
    unsigned long serial = 0;
    unsigned long window = 0;
};
FailedParentQuery g_failedParentQuery;  // under g_trackedLock

bool DestroyedHere(unsigned long window)
{
    std::lock_guard<std::mutex> lock(g_trackedLock);
    return Holds(g_destroyed, window);
}

unsigned long WindowOfError(Display* display, const XErrorEvent& error)
{
    std::lock_guard<std::mutex> lock(g_trackedLock);
    if (error.request_code == X_QueryTree) g_failedParentQuery = {display, error.serial, error.resourceid};
    const FailedParentQuery& query = g_failedParentQuery;
    if (error.request_code == X_TranslateCoords && query.display == display && error.serial == query.serial + 1)
        return query.window;
    if (error.request_code == X_TranslateCoords && g_lastLost && !Holds(g_tracked, error.resourceid))
        return g_lastLost;
    return error.resourceid;
}

int OnX11Error(Display* display, XErrorEvent* error)
{
    // GL draws into a window through a graphics context made on it; made
    // after another program destroyed the window, the context never was, and
    // freeing it is refused. The window's loss was said already.
    if (error->error_code == BadGC && g_windowTaken.load()) return 0;
    const int glx = g_glxFirstError.load();
    const bool aboutGlDrawable =
        glx >= 0 && (error->error_code == glx + kGlxBadDrawable || error->error_code == glx + kGlxBadWindow);
    if (error->error_code == BadWindow || error->error_code == BadDrawable || aboutGlDrawable) {
        const unsigned long window = WindowOfError(display, *error);
        const Loss loss = MarkLost(window);
        if (loss == Loss::NowLost && display == g_sdlDisplay.load()) {
            // The request may be SDL's to show the window, and SDL waits
            // next. Xlib gives its lock up while a handler runs; taken here,
            // it is the handler's own again.
            LockDisplay(display);
            QueueShowWords(display, window);
            UnlockDisplay(display);
        }
        if (loss != Loss::NotHeld || DestroyedHere(window)) return 0;
        if (!g_goneWindowNoted.exchange(true))
            std::fprintf(stderr, "Zelta: the X server no longer knows window 0x%lx (request %d); going on\n", window,
                         error->request_code);
        return 0;
    }
    // Any other error is a request of SDL's or GL's that the server refused
    // (SDL gives a window the keyboard focus right after the word that it
    // showed, refused where a window manager is yet to show its frame), one
    // nobody asked to hear of: a caller that must know puts a handler of its
    // own in place while it asks. Xlib's own handler would end the program;
    // such an error is said on standard error instead, the first of each
    // request, and the program goes on.
    if (g_earlierHandler && g_earlierHandler != &_XDefaultError) return g_earlierHandler(display, error);
    {
        std::lock_guard<std::mutex> lock(g_trackedLock);
        if (Holds(g_refusedRequests, error->request_code)) return 0;
        g_refusedRequests.push_back(error->request_code);
    }
    std::fprintf(stderr, "Zelta: the X server refused request %d (error %d); going on\n", error->request_code,
                 error->error_code);
    return 0;
}

void NoteConnectionLost()
{
    if (!g_displayLost.exchange(true))
        std::fprintf(stderr, "Zelta: the connection to the X server was lost; closing\n");
}

// The program's first connection to the X display the environment names,
// held to the program's end (HoldDisplay); it has our exit handler
// (OnX11IOErrorExit), as SDL's own (g_sdlDisplay) has.
std::atomic<Display*> g_heldDisplay{nullptr};
// How many EndProgramOnX11Break live.
std::atomic<int> g_endOnBreak{0};
// The other connections the program opens for itself while they are open
// (OwnConnection): one that breaks is the desktop lost, as SDL's is.
std::mutex g_ownLock;
std::vector<Display*> g_ownDisplays;  // under g_ownLock

bool OwnDisplay(Display* display)
{
    std::lock_guard<std::mutex> lock(g_ownLock);
    return std::find(g_ownDisplays.begin(), g_ownDisplays.end(), display) != g_ownDisplays.end();
}

// The connection broke. Xlib calls this on the thread that found it out, then
// the connection's exit handler, the one it read before calling this; the
// default one ends the process with status 1. That is the one on SDL's
// connections while its service starts, before SDL tells which connection
// is its own, and on its second connection: the program ends here instead,
// with the status of a connection lost. Nothing of the game has run yet
// while the service starts, nothing a close would complete. A connection of
// the program's own breaking (a box asking the window manager about its
// frame as the server goes) is the desktop lost while the game holds its
// saves: the game closes as its close does.
int OnX11IOError(Display* display)
{
    NoteConnectionLost();
    const bool keptOnBreak = display == g_heldDisplay.load() || display == g_sdlDisplay.load() || OwnDisplay(display);
    if (g_endOnBreak.load() > 0 || !keptOnBreak) _exit(0);
    return 0;
}

// Whether the server closed the connection, told by its socket alone, as a
// signal handler may: hung up, though the server's last news may still wait
// unread before the end, or nothing but the end left to read.
bool SocketClosed(Display* display)
{
    pollfd socket{ConnectionNumber(display), POLLRDHUP, 0};
    if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLHUP | POLLERR))) return true;
    char byte = 0;
    const ssize_t read = recv(ConnectionNumber(display), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Where SDL's reading of its events on this thread is left for when the
// connection breaks inside it; none outside such reading.
thread_local std::jmp_buf* t_eventReadingLeft = nullptr;

// What SIGSEGV did before an EndProgramOnX11Break or a making on X
// (MakeOnX11) took it, and how many of those hold it now.
struct sigaction g_faultAction {};
int g_faultHolders = 0;

// Where a making on X on this thread is left for when SDL crashes inside
// it; none outside such making.
thread_local sigjmp_buf* t_makingLeft = nullptr;

// SIGSEGV goes to OnFaultWhileConnectionBreaks from the first hold to the
// last let go.
void HoldFaults();
void LetFaultsGo();
struct FaultHeld {
    FaultHeld() { HoldFaults(); }
    ~FaultHeld() { LetFaultsGo(); }
    FaultHeld(const FaultHeld&) = delete;
    FaultHeld& operator=(const FaultHeld&) = delete;
};

// GL's library talks to the server on SDL's connection without Xlib, and
// does not look whether its answers came: a break while SDL makes a GL
// window or context is told by the crash that follows, not by Xlib. A fault
// inside a making on X on its own thread leaves the making (MakeOnX11
// tells why); one elsewhere, while an EndProgramOnX11Break lives, on a
// connection that broke ends the program as the break does; any other goes
// on to the handler that was in place, the faulting instruction run again.
extern "C" void OnFaultWhileConnectionBreaks(int)
{
    if (t_makingLeft) siglongjmp(*t_makingLeft, 1);
    Display* display = g_sdlDisplay.load();
    if (g_endOnBreak.load() > 0 && display && SocketClosed(display)) {
        if (!g_displayLost.exchange(true)) {
            static constexpr char kSaid[] = "Zelta: the connection to the X server was lost; closing\n";
            [[maybe_unused]] const ssize_t written = write(2, kSaid, sizeof kSaid - 1);
        }
        _exit(0);
    }
    sigaction(SIGSEGV, &g_faultAction, nullptr);
}

void HoldFaults()
{
    if (g_faultHolders++ == 0) {
        struct sigaction action {};
        action.sa_handler = &OnFaultWhileConnectionBreaks;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSEGV, &action, &g_faultAction);
    }
}

void LetFaultsGo()
{
    if (--g_faultHolders == 0) sigaction(SIGSEGV, &g_faultAction, nullptr);
}

// Returning, the connection is left dead: every request on it from now on
// is dropped at once and every question answers nothing, so the game's close
// runs its usual way without a server. Nothing reads its events from then on
// (X11ConnectionLost). But the break may come while SDL waits for the
// server's word that a window of ours was shown or hidden, a wait with no
// bound that reads only the queue once the connection is dead: the word
// that it was mapped and unmapped of each window the engine holds or
// destroyed lately (SDL may be hiding one it destroys now) is put at the
// queue's end, where such a wait looks for it.
void OnX11IOErrorExit(Display* display, void*)
{
    {
        std::vector<unsigned long> windows;
        {
            std::lock_guard<std::mutex> lock(g_trackedLock);
            windows = g_tracked;
            windows.insert(windows.end(), g_destroyed.begin(), g_destroyed.end());
        }
        LockDisplay(display);
        for (const unsigned long window : windows) QueueShowWords(display, window);
        UnlockDisplay(display);
    }
    // Found out while SDL reads its events: SDL would go on with the answers
    // that never came. The reading ends here instead (ReadX11Events), the
    // connection left as it would be on returning.
    if (display == g_sdlDisplay.load() && t_eventReadingLeft) std::longjmp(*t_eventReadingLeft, 1);
}

// A connection of the program's own to the X display, for questions whose
// answers SDL's connection must not hear; closed as it goes. Its breaking
// does not end the program (OnX11IOError): the connection is left dead,
// every request on it dropped, and the connection reads as lost
// (X11ConnectionLost), so that the close runs its usual way.
class OwnConnection {
public:
    explicit OwnConnection(const char* name) : m_display(XOpenDisplay(name))
    {
        if (!m_display) return;
        {
            std::lock_guard<std::mutex> lock(g_ownLock);
            g_ownDisplays.push_back(m_display);
        }
        XSetIOErrorExitHandler(m_display, [](Display*, void*) {}, nullptr);
    }
    ~OwnConnection()
    {
        if (!m_display) return;
        XCloseDisplay(m_display);
        std::lock_guard<std::mutex> lock(g_ownLock);
        std::erase(g_ownDisplays, m_display);
    }
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;

    Display* get() const { return m_display; }

private:
    Display* m_display;
};

// Put in once, before the program's first connection to the X server opens:
// SDL hands the errors it does not want to the handler it finds in place
// then, and puts that handler back when its service stops. Installed again,
// ours would find SDL's, which hands back to ours.
void InstallConnectionHandlers()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        // A connection that breaks while a request is being written would
        // end the program before Xlib can tell of the break.
        CatchBrokenPipes();
        g_earlierHandler = XSetErrorHandler(&OnX11Error);
        XSetIOErrorHandler(&OnX11IOError);
    });
}

// Xlib's own making of destruction events from what the server sent on
// SDL's connection; every such event passes here before any reader sees it,
// SDL's waits on the queue included.
using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);
std::atomic<WireToEvent> g_xlibDestroyWire{nullptr};

// The destruction of a window the engine holds marks it lost as soon as it
// comes in, even while nothing asks the server about it (a hidden window
// draws nothing) and while SDL waits for the window to be shown, a word
// that will not come now: it is given to that wait (QueueShowWords). The
// connection's lock is held here.
Bool OnDestroyWire(Display* display, XEvent* event, xEvent* wire)
{
    if (!g_xlibDestroyWire.load()(display, event, wire)) return False;
    const unsigned long window = event->xdestroywindow.window;
    if (MarkLost(window) == Loss::NowLost) QueueShowWords(display, window);
    return True;
}

// Puts OnDestroyWire in place on SDL's connection.
void NoticeDestructions(Display* display)
{
    const WireToEvent before = XESetWireToEvent(display, DestroyNotify, &OnDestroyWire);
    if (before != &OnDestroyWire) g_xlibDestroyWire.store(before);
}

// Xlib numbers each thing it asks the server to make (a window, a cursor, a
// pixmap, a graphics context) from a stock that it refills after each
// request. Once the connection broke, a request may end before its refill
// (Xlib's own handling of the break runs inside it), and Xlib then ends the
// program in an assertion on the next number it hands out: the game's first
// cursor, made as a frame goes on after the break, takes two. What SDL and
// GL ask to make after the break is given no number instead (None), which
// they take for a failure to make it.
using ResourceAlloc = XID (*)(Display*);
std::atomic<ResourceAlloc> g_xlibResourceAlloc{nullptr};

XID AllocResourceUnlessBroken(Display* display)
{
    if ((display->flags & XlibDisplayIOError) || g_displayLost.load()) return None;
    return g_xlibResourceAlloc.load()(display);
}

// Puts AllocResourceUnlessBroken in place on SDL's connection.
void NumberNothingOnceBroken(Display* display)
{
    LockDisplay(display);
    const ResourceAlloc before = display->resource_alloc;
    if (before != &AllocResourceUnlessBroken) {
        g_xlibResourceAlloc.store(before);
        display->resource_alloc = &AllocResourceUnlessBroken;
    }
    UnlockDisplay(display);
}

struct X11Window {
    Display* display = nullptr;
    Window window = 0;
};

X11Window X11WindowOf(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

// Xlib reads a connection's exit handler before it tells of the break, so
// ours is put on SDL's connection as SDL opens it, before any window of the
// program shows: the break must not end the program while only the launcher
// or a box is open either. SDL tells which connection is its own only
// through a window; one that is never shown is made to ask.
void KeepConnectionOnBreak()
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    SDL_Window* probe = nullptr;
    {
        EndProgramOnX11Break ending;
        probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    }
    if (!probe) return;
    if (Display* display = X11WindowOf(probe).display) {
        XSetIOErrorExitHandler(display, &OnX11IOErrorExit, nullptr);
        NoticeDestructions(display);
        NumberNothingOnceBroken(display);
        g_sdlDisplay.store(display);
        int opcode = 0, firstEvent = 0, firstError = 0;
        if (XQueryExtension(display, "GLX", &opcode, &firstEvent, &firstError)) g_glxFirstError.store(firstError);
    }
    UntrackX11Window(probe);
    SDL_DestroyWindow(probe);
}

// Whether a window manager runs on the window's screen, whose root goes to
// root: it is the one client that redirects how the root's children are
// placed; without one a window stays where it is put. None without an answer
// (the window gone, the connection broken).
std::optional<bool> ManagerRuns(const X11Window& x11, Window& root)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x11.display, x11.window, &attributes)) return std::nullopt;
    root = attributes.root;
    if (!XGetWindowAttributes(x11.display, root, &attributes)) return std::nullopt;
    return (attributes.all_event_masks & SubstructureRedirectMask) != 0;
}

bool ListsAtom(Display* display, Window root, Atom list, Atom wanted)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    bool listed = false;
    if (XGetWindowProperty(display, root, list, 0, 4096, False, XA_ATOM, &type, &format, &count, &left, &data) ==
            Success &&
        data) {
        // Items of a 32-bit property come as longs.
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        if (type == XA_ATOM && format == 32)
            for (unsigned long i = 0; i < count && !listed; ++i) listed = atoms[i] == wanted;
        XFree(data);
    }
    return listed;
}

// The window's _NET_FRAME_EXTENTS, once its window manager has set it.
std::optional<FrameExtents> ReadFrameExtents(Display* display, Window window, Atom extents)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    std::optional<FrameExtents> found;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &left,
                           &data) == Success &&
        data) {
        // Items of a 32-bit property come as longs: left, right, top, bottom.
        const auto* sides = reinterpret_cast<const long*>(data);
        if (type == XA_CARDINAL && format == 32 && count == 4) {
            // Kept to what a screen could hold, so that sums of sides and
            // places cannot overflow whatever the manager wrote.
            constexpr long kWidest = 1 << 15;
            const auto side = [&](int i) { return static_cast<int>(std::clamp(sides[i], 0L, kWidest)); };
            found = FrameExtents{side(0), side(1), side(2), side(3)};
        }
        XFree(data);
    }
    return found;
}

// The display the environment names for the program to show itself on;
// null when it names none.
const char* NamedDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return nullptr;
}

bool IsHeadlessDriver(const char* driver)
{
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// True when SDL is left to pick its driver.
bool NoDriverAsked()
{
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return !asked || !*asked;
}

void SetCannotOpenError(const std::string& display)
{
    SDL_SetError("the display \"%s\" cannot be opened (SDL_VIDEODRIVER=offscreen runs without one)",
                 display.c_str());
}

// The X display SDL connects to, when it is the one that decides whether
// the program can show itself: asked for, or picked by SDL where no Wayland
// display could be taken instead. Null for none.
const char* DisplayXDecides()
{
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool xDecides = NoDriverAsked() ? !(wayland && *wayland) : std::strcmp(asked, "x11") == 0;
    return xDecides && x11 && *x11 ? x11 : nullptr;
}

// The program's first connection to the X server stays open until the
// program ends. The window system connects and disconnects more than once
// as the game starts (and as the launcher gives way to the game); an X
// server started to reset when its last client leaves would reset in
// between, and refuse the next connection while it does. Nothing is asked
// on it after it opened: its socket tells whether the server went. False
// when the display cannot be opened.
bool HoldDisplay(const char* name)
{
    if (g_heldDisplay.load()) return true;
    Display* display = XOpenDisplay(name);
    if (!display) return false;
    XSetIOErrorExitHandler(display, &OnX11IOErrorExit, nullptr);
    g_heldDisplay.store(display);
    return true;
}

// SDL found no X server where the program held a connection (it found
// none, or went on to a driver that draws offscreen): the server went, and
// that is the connection lost, as a moment later, not a display never had.
// The held connection tells; a server there now on the same display is
// another one.
void NoteDisplayGoneSinceProbe()
{
    Display* held = g_heldDisplay.load();
    if (held && SocketClosed(held)) NoteConnectionLost();
}

// While one lives, SDL picking its video driver by itself tries only the
// window systems the environment names a display of, besides the ones that
// need none: each it tries may say on the standard error why it cannot be
// had (the Wayland library does, without a runtime folder), and one that is
// named nowhere cannot be had. The driver asked for by the environment
// (SDL_VIDEODRIVER) is left as it is.
class PickOnlyNamedDisplays {
public:
    explicit PickOnlyNamedDisplays(bool picking)
    {
        if (!picking) return;
        const auto named = [](const char* variable) {
            const char* value = std::getenv(variable);
            return value && *value;
        };
        std::string drivers;
        bool left = false;
        for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
            const char* driver = SDL_GetVideoDriver(i);
            if ((std::strcmp(driver, "x11") == 0 && !named("DISPLAY")) ||
                (std::strcmp(driver, "wayland") == 0 && !named("WAYLAND_DISPLAY"))) {
                left = true;
                continue;
            }
            if (!drivers.empty()) drivers += ',';
            drivers += driver;
        }
        if (!left) return;
        // Below the environment's word, so that it keeps deciding.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_NORMAL);
        m_set = true;
    }
    ~PickOnlyNamedDisplays()
    {
        if (m_set) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    }
    PickOnlyNamedDisplays(const PickOnlyNamedDisplays&) = delete;
    PickOnlyNamedDisplays& operator=(const PickOnlyNamedDisplays&) = delete;

private:
    bool m_set = false;
};

}  // namespace

int StartVideo(Uint32 subsystems)
{
    InstallConnectionHandlers();
    // A connection that broke stays broken: nothing more is asked of the
    // server, and the close that follows runs without it.
    if (g_displayLost.load()) {
        SDL_SetError("the connection to the X server was lost");
        return -1;
    }
    const bool connecting = !SDL_WasInit(SDL_INIT_VIDEO);
    const bool picked = NoDriverAsked();
    // Held before SDL's first connection opens, the way the game's display
    // probe holds it.
    if (connecting)
        if (const char* x11 = DisplayXDecides()) (void)HoldDisplay(x11);
    int started = -1;
    {
        const PickOnlyNamedDisplays onlyNamed(connecting && picked);
        started = SDL_InitSubSystem(SDL_INIT_VIDEO | subsystems);
    }
    if (started != 0) {
        NoteDisplayGoneSinceProbe();
        return -1;
    }
    // Asked for no driver in particular, SDL goes on to one that draws where
    // nobody sees when the display named cannot be opened: the game would run
    // unseen, holding its lock. A display named is the one to use; drawing
    // offscreen is for whoever asks for it by name (or names no display).
    const char* display = NamedDisplay();
    if (picked && display && IsHeadlessDriver(SDL_GetCurrentVideoDriver())) {
        const std::string named = display;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | subsystems);
        SetCannotOpenError(named);
        NoteDisplayGoneSinceProbe();
        return -1;
    }
    // Nothing of the program takes files or text dropped on its windows;
    // SDL would read what another program offers by asking the server, and
    // use the answers unchecked. Set at each start: the event service starts
    // afresh.
    SDL_EventState(SDL_DROPFILE, SDL_DISABLE);
    SDL_EventState(SDL_DROPTEXT, SDL_DISABLE);
    if (connecting) KeepConnectionOnBreak();
    return 0;
}

void StopVideo(Uint32 subsystems)
{
    // Stopped for the last time, SDL closes its connections, its second one
    // to the server too, and Xlib ends the process when the connection it
    // closes turns out broken, whatever handler is in place. Once the server
    // is gone the service stays as it is; the program is on its way out.
    if (g_displayLost.load()) subsystems &= ~static_cast<Uint32>(SDL_INIT_VIDEO);
    if (subsystems) SDL_QuitSubSystem(subsystems);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        g_sdlDisplay.store(nullptr);
    }
}

DisplayProbe ProbeNamedDisplay()
{
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (IsHeadlessDriver(asked) || (NoDriverAsked() && !NamedDisplay())) return DisplayProbe::Shown;
    const char* x11 = DisplayXDecides();
    if (!x11) return DisplayProbe::Unknown;
    InstallConnectionHandlers();
    if (HoldDisplay(x11)) return DisplayProbe::Shown;
    SetCannotOpenError(x11);
    return DisplayProbe::CannotOpen;
}

void TrackX11Window(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return;
    std::lock_guard<std::mutex> lock(g_trackedLock);
    if (!Holds(g_tracked, x11.window)) g_tracked.push_back(x11.window);
    std::erase(g_lost, x11.window);
    std::erase(g_destroyed, x11.window);
}

void UntrackX11Window(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return;
    // Another program may have destroyed it while the news is still unread,
    // a window the engine does not hold among them (one destroyed as it was
    // made, which SDL may take for shown).
    bool lost = !X11WindowAlive(window);
    {
        std::lock_guard<std::mutex> lock(g_trackedLock);
        lost = lost || g_displayLost.load() || Holds(g_lost, x11.window);
        std::erase(g_tracked, x11.window);
        std::erase(g_lost, x11.window);
        ForgetUnansweredShow(x11.window);
        if (g_destroyed.size() >= kDestroyedKept) g_destroyed.erase(g_destroyed.begin());
        g_destroyed.push_back(x11.window);
    }
    if (!lost) return;
    // SDL hides a window before destroying it and, when it believes the
    // window mapped, waits for the server's word that it was unmapped. It
    // asks the server first, but about a window that is gone the question
    // fails and leaves the answer undefined, and a window unmapped as it was
    // destroyed may not have reached SDL as hidden (under a window manager it
    // does not): the wait would never end. The word is put in the queue
    // here; if SDL does not wait, it reads it later as news of a window it
    // no longer has, and drops it.
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = x11.display;
    unmapped.xunmap.event = x11.window;
    unmapped.xunmap.window = x11.window;
    XPutBackEvent(x11.display, &unmapped);
}

EndProgramOnX11Break::EndProgramOnX11Break()
{
    HoldFaults();
    ++g_endOnBreak;
}

EndProgramOnX11Break::~EndProgramOnX11Break()
{
    --g_endOnBreak;
    LetFaultsGo();
}

bool MakeOnX11(SDL_Window* window, void (*make)(void*), void* context)
{
    // SDL puts error handlers of its own in place for a while; where make is
    // left, the one in place before is put back. Xlib tells which is in
    // place only as it puts another: ours, for that moment, never its own,
    // which ends the program on any error another thread reads meanwhile.
    const XErrorHandler handler = XSetErrorHandler(&OnX11Error);
    XSetErrorHandler(handler);
    const FaultHeld held;
    sigjmp_buf left;
    sigjmp_buf* const outer = t_makingLeft;
    if (sigsetjmp(left, 1) != 0) {
        t_makingLeft = outer;
        XSetErrorHandler(handler);
        Display* display = g_sdlDisplay.load();
        if (display && SocketClosed(display)) NoteConnectionLost();
        if (g_displayLost.load() || (window && !X11WindowAlive(window))) return false;
        // Not the desktop's doing: the program's own fault.
        sigaction(SIGSEGV, &g_faultAction, nullptr);
        raise(SIGSEGV);
        return false;
    }
    t_makingLeft = &left;
    make(context);
    t_makingLeft = outer;
    return true;
}

bool X11ConnectionLost()
{
    return g_displayLost.load();
}

bool ReadX11Events(void (*read)(void*), void* context)
{
    std::jmp_buf left;
    std::jmp_buf* const outer = t_eventReadingLeft;
    if (setjmp(left) != 0) {
        t_eventReadingLeft = outer;
        return false;
    }
    t_eventReadingLeft = &left;
    read(context);
    t_eventReadingLeft = outer;
    return true;
}

bool OnX11Display(SDL_Window* window)
{
    return X11WindowOf(window).display != nullptr;
}

bool CheckX11Connection()
{
    Display* display = g_sdlDisplay.load();
    if (display && !g_displayLost.load()) XEventsQueued(display, QueuedAfterReading);
    return !g_displayLost.load();
}

bool X11DesktopLost()
{
    return g_displayLost.load() || g_windowTaken.load();
}

bool X11WindowLost(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return false;
    if (g_displayLost.load()) return true;
    std::lock_guard<std::mutex> lock(g_trackedLock);
    return Holds(g_lost, x11.window);
}

bool X11HeldWindowLost()
{
    if (g_displayLost.load()) return true;
    std::lock_guard<std::mutex> lock(g_trackedLock);
    return !g_lost.empty();
}

bool X11WindowAlive(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return true;
    if (X11WindowLost(window)) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x11.display, x11.window, &attributes)) return true;
    // The error about it has marked a tracked window lost already, unless
    // another handler took it.
    if (MarkLost(x11.window) == Loss::NowLost) {
        LockDisplay(x11.display);
        QueueShowWords(x11.display, x11.window);
        UnlockDisplay(x11.display);
    }
    return false;
}

namespace {

Bool IsMapNotifyOf(Display*, XEvent* event, XPointer window)
{
    return event->type == MapNotify && event->xmap.window == *reinterpret_cast<const Window*>(window);
}

// Asks the server to show the window, unless it is shown already, and waits
// at most bound for its word that it did, taken off the queue as SDL would
// take it; false when the word did not come in time. The window's loss or
// the connection's break ends the wait too (their words are queued).
bool MapWithin(const X11Window& x11, std::chrono::milliseconds bound)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x11.display, x11.window, &attributes) || attributes.map_state != IsUnmapped)
        return true;
    XMapRaised(x11.display, x11.window);
    XFlush(x11.display);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        XEvent event;
        Window window = x11.window;
        if (XCheckIfEvent(x11.display, &event, &IsMapNotifyOf, reinterpret_cast<XPointer>(&window))) return true;
        if (g_displayLost.load()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{ConnectionNumber(x11.display), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

void ShowX11Window(SDL_Window* window)
{
    // Longer than a window manager busy with other windows takes; a manager
    // that takes longer shows the window when it comes to it.
    constexpr std::chrono::seconds kManagerShowBound{2};
    const X11Window x11 = X11WindowOf(window);
    if (x11.display && !g_displayLost.load() && !(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) &&
        !MapWithin(x11, kManagerShowBound)) {
        std::fprintf(stderr, "Zelta: the window manager did not show window 0x%lx within %d s; going on\n",
                     x11.window, static_cast<int>(kManagerShowBound.count()));
        // SDL asks again, the window still not shown, and its wait finds
        // this word at once.
        LockDisplay(x11.display);
        QueueShowWord(x11.display, x11.window, MapNotify);
        UnlockDisplay(x11.display);
        std::lock_guard<std::mutex> lock(g_trackedLock);
        ForgetUnansweredShow(x11.window);
        g_unansweredShows.push_back({x11.window, std::chrono::steady_clock::now()});
    }
    // The word of its loss was taken off the queue with the rest; SDL would
    // wait for it again.
    if (X11WindowLost(window)) return;
    SDL_ShowWindow(window);
}

void AskUnansweredShowAgain(SDL_Window* window)
{
    constexpr auto kAgain = std::chrono::seconds(1);
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display || g_displayLost.load()) return;
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(g_trackedLock);
        const auto show = std::find_if(g_unansweredShows.begin(), g_unansweredShows.end(),
                                       [&](const UnansweredShow& s) { return s.window == x11.window; });
        if (show == g_unansweredShows.end() || now - show->asked < kAgain) return;
        show->asked = now;
    }
    XWindowAttributes attributes;
    if (X11WindowLost(window) || !XGetWindowAttributes(x11.display, x11.window, &attributes) ||
        attributes.map_state != IsUnmapped) {
        std::lock_guard<std::mutex> lock(g_trackedLock);
        ForgetUnansweredShow(x11.window);
        return;
    }
    XMapRaised(x11.display, x11.window);
    XFlush(x11.display);
}

bool QueryX11Pointer(SDL_Window* window, int& x, int& y)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return false;
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned buttons = 0;
    if (!XQueryPointer(x11.display, x11.window, &root, &child, &rootX, &rootY, &windowX, &windowY, &buttons))
        return false;
    x = rootX;
    y = rootY;
    return true;
}

bool QueryX11ClientPosition(SDL_Window* window, int& x, int& y)
{
    const X11Window x11 = X11WindowOf(window);
    // Nothing is asked about a window gone.
    if (!x11.display || X11WindowLost(window)) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x11.display, x11.window, &attributes)) return false;
    Window child = 0;
    return XTranslateCoordinates(x11.display, x11.window, attributes.root, 0, 0, &x, &y, &child) != 0;
}

int RequestX11FullScreen(SDL_Window* window, bool fullScreen, int width, int height)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return -1;
    Display* display = x11.display;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, x11.window, &attributes)) return -1;
    // A window of one size says so in its size hints, and a manager makes no
    // such window full screen: the bounds are lifted while it is.
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE)) {
        if (XSizeHints* hints = XAllocSizeHints()) {
            long supplied = 0;
            XGetWMNormalHints(display, x11.window, hints, &supplied);
            if (fullScreen) {
                hints->flags &= ~(PMinSize | PMaxSize);
            } else if (width > 0 && height > 0) {
                hints->flags |= PMinSize | PMaxSize;
                hints->min_width = hints->max_width = width;
                hints->min_height = hints->max_height = height;
            }
            XSetWMNormalHints(display, x11.window, hints);
            XFree(hints);
        }
    }
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    if (attributes.map_state == IsUnmapped) {
        // A window not yet shown says it in its state, which the manager
        // reads as it takes the window on.
        if (fullScreen) {
            const unsigned long atoms[] = {full};
            XChangeProperty(display, x11.window, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(atoms), 1);
        } else {
            XDeleteProperty(display, x11.window, state);
        }
    } else {
        // A shown one asks the manager, which owns the state from then on.
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = x11.window;
        request.xclient.message_type = state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = fullScreen ? 1 : 0;  // add, remove
        request.xclient.data.l[1] = static_cast<long>(full);
        request.xclient.data.l[3] = 1;  // asked by an application
        XSendEvent(display, attributes.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    }
    XFlush(display);
    return 0;
}

int SetX11WindowFramed(SDL_Window* window, bool framed)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return -1;
    // The window's decorations as Motif-compliant window managers read them:
    // flags (decorations given), functions, decorations, input mode, status.
    const Atom hints = XInternAtom(x11.display, "_MOTIF_WM_HINTS", False);
    const long words[5] = {1L << 1, 0, framed ? 1 : 0, 0, 0};
    XChangeProperty(x11.display, x11.window, hints, hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(words), 5);
    XFlush(x11.display);
    return 0;
}

bool X11StatesFullScreen(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return false;
    const Atom state = XInternAtom(x11.display, "_NET_WM_STATE", False);
    const Atom full = XInternAtom(x11.display, "_NET_WM_STATE_FULLSCREEN", False);
    return ListsAtom(x11.display, x11.window, state, full);
}

bool WaitForX11Events(SDL_Window* window, int milliseconds)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display || g_displayLost.load()) return false;
    if (XPending(x11.display) > 0) return true;
    pollfd ready{ConnectionNumber(x11.display), POLLIN, 0};
    return poll(&ready, 1, std::max(milliseconds, 0)) > 0;
}

bool ManagerFramesWindows(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return true;
    // Not known without an answer: a window gone is as framed as it was, a
    // broken connection frames nothing any more.
    Window root = None;
    return ManagerRuns(x11, root).value_or(!g_displayLost.load());
}

bool ManagerShowsFullScreen(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return true;
    // The window's own root: on a display of several screens the default
    // one may have another manager, or none.
    Window root = None;
    const std::optional<bool> managed = ManagerRuns(x11, root);
    if (!managed) return !g_displayLost.load();
    if (!*managed) return false;
    // One that runs makes a window full screen only when it knows the state.
    const Atom supported = XInternAtom(x11.display, "_NET_SUPPORTED", True);
    const Atom fullScreen = XInternAtom(x11.display, "_NET_WM_STATE_FULLSCREEN", True);
    if (supported == None || fullScreen == None) return false;
    return ListsAtom(x11.display, root, supported, fullScreen);
}

std::optional<FrameExtents> AskX11FrameExtents(SDL_Window* window, std::chrono::milliseconds bound)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return std::nullopt;
    Window root = None;
    const std::optional<bool> managed = ManagerRuns(x11, root);
    if (!managed) return std::nullopt;
    // Without a window manager nothing frames the window: it shows exactly
    // where it is put.
    if (!*managed) return FrameExtents{};
    const Atom supported = XInternAtom(x11.display, "_NET_SUPPORTED", True);
    const Atom request = XInternAtom(x11.display, "_NET_REQUEST_FRAME_EXTENTS", True);
    if (supported == None || request == None || !ListsAtom(x11.display, root, supported, request))
        return std::nullopt;
    // The answer comes as a property of the window. It is waited for on a
    // connection of our own, which alone asks to hear of the window's
    // properties: SDL's connection and its queue of events stay as they
    // are.
    const OwnConnection connection(DisplayString(x11.display));
    Display* own = connection.get();
    if (!own) return std::nullopt;
    const Atom extents = XInternAtom(own, "_NET_FRAME_EXTENTS", False);
    XSelectInput(own, x11.window, PropertyChangeMask);
    XEvent ask{};
    ask.xclient.type = ClientMessage;
    ask.xclient.window = x11.window;
    ask.xclient.message_type = request;
    ask.xclient.format = 32;
    XSendEvent(own, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ask);
    XFlush(own);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::optional<FrameExtents> found;
    // Read after asking to hear of changes, so that an answer that comes
    // between the read and the wait is heard. A connection broken brings no
    // answer.
    while (!X11ConnectionLost() && !(found = ReadFrameExtents(own, x11.window, extents))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{ConnectionNumber(own), POLLIN, 0};
        if (XPending(own) == 0 && poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        while (XPending(own) > 0) {
            XEvent event;
            XNextEvent(own, &event);
        }
    }
    return found;
}

}  // namespace Zelta::Platform
