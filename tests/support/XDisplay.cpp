#include "support/XDisplay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

// After everything else: the X headers define words such as None as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace ZeltaTest {
namespace {

// A window's property read as the given type: its items as Xlib hands them
// over (items of 32 bits come as longs); none when the window has no such
// property.
struct Property {
    std::string bytes;
    unsigned long count = 0;
    int format = 0;
};
std::optional<Property> ReadProperty(Display* display, Window window, Atom name, Atom type, long longs)
{
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, longs, False, type, &actual, &format, &count, &left, &data) !=
            Success ||
        !data)
        return std::nullopt;
    const size_t itemBytes = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    Property property{std::string(reinterpret_cast<const char*>(data), count * itemBytes), count, format};
    XFree(data);
    return property;
}

// How long a program waits for the server to take its first connection.
constexpr auto kServerWait = std::chrono::minutes(1);

std::recursive_mutex g_lock;
Display* g_display = nullptr;
// The display (DISPLAY) the connection is to, and the last one that could
// not be opened: it is not waited for again.
std::string g_displayName;
std::string g_unreachable;
XErrorHandler g_earlierHandler = nullptr;

int OnXError(Display* display, XErrorEvent* error)
{
    if (display == g_display) return 0;
    return g_earlierHandler ? g_earlierHandler(display, error) : 0;
}

void CloseConnection()
{
    if (g_display) XCloseDisplay(g_display);
    g_display = nullptr;
    g_displayName.clear();
}

// The connection to the display DISPLAY names, opened at the first call and
// again whenever DISPLAY names another one (an XServer of the test's own).
Display* Connection()
{
    const char* wanted = std::getenv("DISPLAY");
    if (!wanted) return nullptr;
    if (g_display && g_displayName == wanted) return g_display;
    if (g_unreachable == wanted) return nullptr;
    CloseConnection();
    const auto deadline = std::chrono::steady_clock::now() + kServerWait;
    // The server may still be resetting after the previous program's
    // connections went; it takes connections again when it is done, and
    // tells no one.
    while (!(g_display = XOpenDisplay(wanted)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!g_display) {
        g_unreachable = wanted;
        return nullptr;
    }
    g_displayName = wanted;
    // Put in once: a second time it would find itself as the one before.
    static const bool handling = [] {
        g_earlierHandler = XSetErrorHandler(&OnXError);
        return true;
    }();
    (void)handling;
    return g_display;
}

// Held from before the first test, so that no test meets a server in reset.
class HeldConnection : public testing::Environment {
public:
    void SetUp() override { (void)XLock().display(); }
};
[[maybe_unused]] testing::Environment* const g_held = testing::AddGlobalTestEnvironment(new HeldConnection);

}  // namespace

XLock::XLock() { g_lock.lock(); }

namespace {

// Runs the program with the arguments, its standard output and error to
// /dev/null and, when given, the write end of a pipe as its descriptor 3.
pid_t Spawn(std::vector<std::string> command, int pipeEnd = -1)
{
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (pipeEnd >= 0) posix_spawn_file_actions_adddup2(&actions, pipeEnd, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t& pid)
{
    if (pid <= 0) return;
    // An X server that a test has just left half-talking with a client can
    // take a SIGTERM and go on serving: wait for its end, and past a bound
    // end it by force, so that a test never waits on its server forever.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    kill(pid, SIGTERM);
    if (ended >= 0) {
        pollfd done{ended, POLLIN, 0};
        if (poll(&done, 1, 10000) <= 0) kill(pid, SIGKILL);
        close(ended);
    }
    waitpid(pid, nullptr, 0);
    pid = -1;
}

// True once the screen's window manager runs and makes windows full screen
// when asked, as one that started has said it does.
bool ManagerReady(Display* display)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, root, &attributes) || !(attributes.all_event_masks & SubstructureRedirectMask))
        return false;
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const unsigned long fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const std::optional<Property> atoms = ReadProperty(display, root, supported, XA_ATOM, 4096);
    if (!atoms || atoms->format != 32) return false;
    for (unsigned long i = 0; i < atoms->count; ++i) {
        unsigned long atom;
        std::memcpy(&atom, atoms->bytes.data() + i * sizeof atom, sizeof atom);
        if (atom == fullScreen) return true;
    }
    return false;
}

}  // namespace

XServer::XServer(int width, int height, bool windowManager, Reset reset)
{
    // A display number drawn from a wide range, not the lowest free one: a
    // number freed as a test stops its server would be taken at once by a
    // server that a test run beside this one starts, and a program of this
    // test still looking for its own screen would find that one.
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> numbers(1000, 29999);
    std::string number;
    for (int attempt = 0; attempt < 20 && number.find('\n') == std::string::npos; ++attempt) {
        // One that could not take the number, or never said it was ready.
        Stop(m_server);
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            m_failure = "no pipe for the server's display number";
            return;
        }
        // The server writes the number once it takes connections.
        std::string display = ":";
        display += std::to_string(numbers(draw));
        std::string size = std::to_string(width);
        size += 'x';
        size += std::to_string(height);
        size += "x24";
        std::vector<std::string> command = {"Xvfb", display, "-displayfd", "3", "-screen", "0", size,
                                            "-nolisten", "tcp"};
        if (reset == Reset::Never) command.push_back("-noreset");
        m_server = Spawn(command, ends[1]);
        close(ends[1]);
        number.clear();
        if (m_server > 0) {
            pollfd p{ends[0], POLLIN, 0};
            char buffer[32];
            ssize_t got = 0;
            while (number.find('\n') == std::string::npos &&
                   poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kServerWait).count())) > 0 &&
                   (got = read(ends[0], buffer, sizeof buffer)) > 0)
                number.append(buffer, static_cast<size_t>(got));
        }
        close(ends[0]);
        if (m_server <= 0) break;
    }
    if (number.find('\n') == std::string::npos) {
        m_failure = m_server > 0 ? "Xvfb gave no display number" : "Xvfb cannot be started (scripts/setup installs it)";
        return;
    }
    m_name = ':';
    m_name += number.substr(0, number.find('\n'));
    const char* previous = std::getenv("DISPLAY");
    m_previous = previous ? std::optional<std::string>(previous) : std::nullopt;
    setenv("DISPLAY", m_name.c_str(), 1);
    if (!XLock().display()) {
        m_failure = "the server on " + m_name + " takes no connection";
        return;
    }
    if (windowManager) m_failure = startManager();
}

std::string XServer::startManager()
{
    if (m_manager > 0) return "the window manager runs already";
    XLock x;
    m_manager = Spawn({"openbox"});
    if (m_manager <= 0) return "openbox cannot be started (scripts/setup installs it)";
    Display* display = x.display();
    if (!display) return "the server on " + m_name + " takes no connection";
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    const auto deadline = std::chrono::steady_clock::now() + kServerWait;
    std::string failure;
    while (failure.empty() && !ManagerReady(display)) {
        XEvent event;
        while (XPending(display) > 0) XNextEvent(display, &event);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || waitpid(m_manager, nullptr, WNOHANG) != 0) {
            failure = "openbox did not take over the screen";
            break;
        }
        // Woken by the properties it sets on the screen as it starts.
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    return failure;
}

void XServer::letGo()
{
    XLock x;
    if (g_display && g_displayName == m_name) CloseConnection();
}

void XServer::stop()
{
    {
        // Closed before the server goes: Xlib ends a program whose
        // connection breaks.
        XLock x;
        if (g_display && g_displayName == m_name) CloseConnection();
    }
    Stop(m_server);
}

void XServer::holdManager(bool held) const
{
    if (m_manager > 0) kill(m_manager, held ? SIGSTOP : SIGCONT);
}

XServer::~XServer()
{
    // A manager held would take its end only once let go.
    holdManager(false);
    Stop(m_manager);
    stop();
    if (m_name.empty()) return;
    if (m_previous) setenv("DISPLAY", m_previous->c_str(), 1);
    else unsetenv("DISPLAY");
}

Twm::Twm()
{
    m_pid = Spawn({"twm"});
    if (m_pid <= 0) {
        m_failure = "twm cannot be started (scripts/setup installs it)";
        return;
    }
    // It holds the screen's windows from its start on, and makes windows of
    // its own as it starts, which wake the wait.
    const bool managing = WaitUntil([] {
        XLock x;
        XWindowAttributes root{};
        return x.display() && XGetWindowAttributes(x.display(), DefaultRootWindow(x.display()), &root) &&
               (root.all_event_masks & SubstructureRedirectMask) != 0;
    });
    if (!managing) m_failure = "twm did not take over the screen";
}

Twm::~Twm()
{
    Stop(m_pid);
}

namespace {

std::string NameOf(Display* display, Window window);

// Set by a request the server refused on the silent manager's connection.
std::atomic<bool> g_managerRefused{false};
XErrorHandler g_handlerBeforeManager = nullptr;
Display* g_managerDisplay = nullptr;

int OnManagerError(Display* display, XErrorEvent* error)
{
    if (display == g_managerDisplay) {
        // Another manager holds the screen (BadAccess), or a window went
        // while being placed: neither ends the test program.
        if (error->error_code == BadAccess) g_managerRefused = true;
        return 0;
    }
    return g_handlerBeforeManager ? g_handlerBeforeManager(display, error) : 0;
}

}  // namespace

SilentWindowManager::SilentWindowManager(std::optional<long> answeredSide, std::string destroyedName)
    : m_answeredSide(answeredSide), m_destroyedName(std::move(destroyedName))
{
    const char* name = std::getenv("DISPLAY");
    m_display = name ? XOpenDisplay(name) : nullptr;
    if (!m_display) {
        m_failure = "no X display to manage";
        return;
    }
    {
        XLock x;
        g_managerDisplay = m_display;
        g_managerRefused = false;
        g_handlerBeforeManager = XSetErrorHandler(&OnManagerError);
    }
    const Window root = DefaultRootWindow(m_display);
    XSelectInput(m_display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(m_display, False);
    if (g_managerRefused) {
        m_failure = "another window manager runs on the screen";
        return;
    }
    const Atom supported = XInternAtom(m_display, "_NET_SUPPORTED", False);
    Atom request = XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    XChangeProperty(m_display, root, supported, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&request),
                    1);
    XSync(m_display, False);
    m_stop = eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

void SilentWindowManager::run()
{
    const Atom request = XInternAtom(m_display, "_NET_REQUEST_FRAME_EXTENTS", False);
    const Atom extents = XInternAtom(m_display, "_NET_FRAME_EXTENTS", False);
    for (;;) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MapRequest) {
                const Window asked = event.xmaprequest.window;
                if (!m_destroyedName.empty() && NameOf(m_display, asked) == m_destroyedName)
                    XDestroyWindow(m_display, asked);
                else
                    XMapWindow(m_display, asked);
            } else if (event.type == ConfigureRequest) {
                const XConfigureRequestEvent& asked = event.xconfigurerequest;
                XWindowChanges changes{asked.x,     asked.y,     asked.width, asked.height, asked.border_width,
                                       asked.above, asked.detail};
                XConfigureWindow(m_display, asked.window, static_cast<unsigned>(asked.value_mask), &changes);
            } else if (event.type == ClientMessage && event.xclient.message_type == request) {
                ++m_questions;
                if (m_answeredSide) {
                    // left, right, top, bottom; a 32-bit property's items are
                    // longs on the client's side.
                    long sides[4] = {*m_answeredSide, *m_answeredSide, *m_answeredSide, *m_answeredSide};
                    XChangeProperty(m_display, event.xclient.window, extents, XA_CARDINAL, 32, PropModeReplace,
                                    reinterpret_cast<unsigned char*>(sides), 4);
                }
            }
        }
        XFlush(m_display);
        pollfd watched[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_stop, POLLIN, 0}};
        poll(watched, 2, -1);
        if (watched[1].revents & POLLIN) return;
    }
}

SilentWindowManager::~SilentWindowManager()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    if (m_stop >= 0) close(m_stop);
    if (!m_display) return;
    const Atom supported = XInternAtom(m_display, "_NET_SUPPORTED", False);
    XDeleteProperty(m_display, DefaultRootWindow(m_display), supported);
    XCloseDisplay(m_display);
    XLock x;
    XSetErrorHandler(g_handlerBeforeManager);
    g_managerDisplay = nullptr;
}

ScreenPropertyChurn::ScreenPropertyChurn()
{
    const char* name = std::getenv("DISPLAY");
    m_display = name ? XOpenDisplay(name) : nullptr;
    m_stop = eventfd(0, EFD_CLOEXEC);
    if (!m_display || m_stop < 0) {
        m_failure = "no X display to change";
        return;
    }
    m_thread = std::thread([this] {
        const Atom changed = XInternAtom(m_display, "ZELTA_TEST_CHURNED_PROPERTY", False);
        for (unsigned long count = 0;; ++count) {
            XChangeProperty(m_display, DefaultRootWindow(m_display), changed, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&count), 1);
            // Each change reaches the server before the next is made.
            XSync(m_display, False);
            pollfd stop{m_stop, POLLIN, 0};
            if (poll(&stop, 1, 1) > 0) return;
        }
    });
}

void ScreenPropertyChurn::stop()
{
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        (void)!write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    if (m_display) XCloseDisplay(m_display);
    m_display = nullptr;
}

ScreenPropertyChurn::~ScreenPropertyChurn()
{
    stop();
    if (m_stop >= 0) close(m_stop);
}

XLock::~XLock() { g_lock.unlock(); }

_XDisplay* XLock::display() const { return Connection(); }

std::string Xdotool(const std::vector<std::string>& args, int* status)
{
    if (status) *status = -1;
    std::vector<std::string> command = {"timeout", std::to_string(kAnswerBound.count()), "xdotool"};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "timeout", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    if (spawned == 0) {
        char buffer[256];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(got));
        int how = 0;
        waitpid(pid, &how, 0);
        if (status && WIFEXITED(how)) *status = WEXITSTATUS(how);
        // The status timeout gives a command it had to stop.
        if (WIFEXITED(how) && WEXITSTATUS(how) == 124) {
            std::string words;
            for (const std::string& arg : args) words += " " + arg;
            ADD_FAILURE() << "xdotool" << words << " did not finish within " << kAnswerBound.count() << " s";
        }
    }
    close(pipeEnds[0]);
    return output;
}

namespace {

// The window's name as the window system shows it (UTF-8), else its plain
// name.
std::string NameOf(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (std::optional<Property> shown = ReadProperty(display, window, netName, utf8, 1024)) return shown->bytes;
    std::string name;
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
        name = plain;
        XFree(plain);
    }
    return name;
}

// Asks the server to report every change to the screen's windows on the
// connection: windows made, shown, hidden, moved or gone, and their names.
// Every window of the tree is watched: a window manager puts the programs'
// windows into frames of its own, where a change reaches no watcher of the
// screen's own children.
void WatchWindows(Display* display, Window window = 0)
{
    if (!window) {
        window = DefaultRootWindow(display);
        XSelectInput(display, window, SubstructureNotifyMask);
    } else {
        XSelectInput(display, window, PropertyChangeMask | SubstructureNotifyMask);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) WatchWindows(display, children[i]);
    if (children) XFree(children);
}

}  // namespace

bool WaitUntil(const std::function<bool()>& holds, int endedFd, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    XLock x;
    Display* display = x.display();
    if (!display) return holds();
    for (;;) {
        // Watched before looking, so that no change falls between the look
        // and the wait.
        WatchWindows(display);
        if (holds()) return true;
        // Events read in while looking may tell of a change the look came
        // too early for: look again.
        bool news = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            news = true;
        }
        if (news) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {endedFd, POLLIN, 0}};
        poll(watched, endedFd >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (endedFd >= 0 && (watched[1].revents & POLLIN)) return holds();
    }
}

std::string WindowName(unsigned long window)
{
    XLock x;
    return x.display() ? NameOf(x.display(), window) : std::string();
}

namespace {

// The program's window a window of the screen holds: the window itself on
// a bare server; under a window manager, which puts each program's window
// into a frame of its own, the one inside that it marks as managed
// (WM_STATE). None when the screen's window holds no program's window (the
// manager's own, say).
Window ClientOf(Display* display, Window window, Atom managed)
{
    if (ReadProperty(display, window, managed, AnyPropertyType, 2)) return window;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i) found = ClientOf(display, children[i], managed);
        if (children) XFree(children);
    }
    return found;
}

// The window of the screen that holds the window: its frame under a window
// manager, the window itself on a bare server; none when the server does
// not know it.
Window TopLevelOf(Display* display, Window window)
{
    for (;;) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return window;
        window = parent;
    }
}

}  // namespace

namespace {

// The programs' windows whose name is exactly name, shown or, with
// shownOnly false, any of the screen's.
std::vector<unsigned long> NamedWindows(const std::string& name, bool shownOnly)
{
    std::vector<unsigned long> found;
    XLock x;
    Display* display = x.display();
    if (!display) return found;
    const Atom managed = XInternAtom(display, "WM_STATE", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            const Window client = ClientOf(display, children[i], managed);
            const Window window = client != None ? client : children[i];
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) &&
                (!shownOnly || attributes.map_state == IsViewable) && NameOf(display, window) == name)
                found.push_back(window);
        }
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

std::vector<unsigned long> ShownWindows(const std::string& name)
{
    return NamedWindows(name, true);
}

unsigned long WaitForWindowMade(const std::string& name, int endedFd)
{
    std::vector<unsigned long> found;
    WaitUntil([&] { return !(found = NamedWindows(name, false)).empty(); }, endedFd);
    return found.empty() ? 0 : found.front();
}

std::vector<unsigned long> WaitForWindows(const std::string& name, size_t count, int endedFd)
{
    std::vector<unsigned long> found;
    WaitUntil([&] { return (found = ShownWindows(name)).size() >= count; }, endedFd);
    if (found.size() < count) found.clear();
    return found;
}

unsigned long WaitForWindow(const std::string& name, int endedFd)
{
    const std::vector<unsigned long> found = WaitForWindows(name, 1, endedFd);
    return found.empty() ? 0 : found.front();
}

bool WaitForWindowGone(const std::string& name)
{
    return WaitUntil([&] { return ShownWindows(name).empty(); }, -1, kAnswerBound);
}

bool WindowPlace(unsigned long window, int rect[4])
{
    XLock x;
    Display* display = x.display();
    XWindowAttributes attributes{};
    if (!display || !XGetWindowAttributes(display, window, &attributes)) return false;
    int left = 0, top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child)) return false;
    rect[0] = left;
    rect[1] = top;
    rect[2] = attributes.width;
    rect[3] = attributes.height;
    return true;
}

bool FramePlace(unsigned long window, int rect[4])
{
    XLock x;
    Display* display = x.display();
    if (!display) return false;
    const Window top = TopLevelOf(display, window);
    XWindowAttributes attributes{};
    if (top == None || !XGetWindowAttributes(display, top, &attributes)) return false;
    // The frame's own border, where it has one, is part of what shows.
    rect[0] = attributes.x;
    rect[1] = attributes.y;
    rect[2] = attributes.width + 2 * attributes.border_width;
    rect[3] = attributes.height + 2 * attributes.border_width;
    return true;
}

bool ScreenSize(int size[2])
{
    XLock x;
    Display* display = x.display();
    if (!display) return false;
    size[0] = DisplayWidth(display, DefaultScreen(display));
    size[1] = DisplayHeight(display, DefaultScreen(display));
    return true;
}

bool InsideWindow(unsigned long window, const int rect[4])
{
    XLock x;
    XWindowAttributes attributes{};
    const bool known = x.display() && XGetWindowAttributes(x.display(), window, &attributes) != 0;
    return known && rect[0] >= 0 && rect[1] >= 0 && rect[0] + rect[2] <= attributes.width &&
           rect[1] + rect[3] <= attributes.height;
}

namespace {

// Empty when the window (or the frame a window manager put round it) is
// what shows under the pointer; else where the pointer is and what shows
// there instead.
std::string ShowsUnderPointer(unsigned long window)
{
    XLock x;
    Display* display = x.display();
    if (!display) return "no display";
    const Window root = DefaultRootWindow(display);
    Window r = 0, top = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(display, root, &r, &top, &px, &py, &wx, &wy, &mask);
    for (Window w = window; w && w != root;) {
        if (w == top) return {};
        Window parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &r, &parent, &children, &count)) break;
        if (children) XFree(children);
        w = parent;
    }
    int place[4] = {};
    const bool known = WindowPlace(window, place);
    return "the pointer is at " + std::to_string(px) + "," + std::to_string(py) + " over " +
           (top ? "window " + std::to_string(top) : std::string("the root")) + "; the window " +
           std::to_string(window) +
           (known ? " is " + std::to_string(place[2]) + "x" + std::to_string(place[3]) + " at " +
                        std::to_string(place[0]) + "," + std::to_string(place[1])
                  : std::string(" is gone"));
}

}  // namespace

void ClickInWindow(unsigned long window, int x, int y)
{
    // Moved first, then clicked where the pointer is, as a player's button is
    // pressed: a click addressed to the window would be a synthetic event.
    Xdotool({"mousemove", "--sync", "--window", std::to_string(window), std::to_string(x), std::to_string(y)});
    // The click lands on whatever shows there: one that cannot reach the
    // window says so now, not as an answer that never comes.
    const std::string elsewhere = ShowsUnderPointer(window);
    EXPECT_EQ("", elsewhere) << "a click at " << x << "," << y << " of the window would miss it";
    Xdotool({"click", "1"});
}

void PressKey(unsigned long window, const std::string& key)
{
    Xdotool({"windowfocus", "--sync", std::to_string(window), "key", key});
}

namespace {

// The image's pixel as 0xRRGGBB.
unsigned RgbAt(XImage* image, int x, int y)
{
    const unsigned long pixel = XGetPixel(image, x, y);
    const auto channel = [pixel](unsigned long mask) {
        return static_cast<unsigned>((pixel & mask) >> __builtin_ctzl(mask)) & 0xFF;
    };
    return channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
}

}  // namespace

unsigned ScreenPixel(int x, int y)
{
    XLock lock;
    Display* display = lock.display();
    if (!display) return 0xFFFFFFFF;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0xFFFFFFFF;
    const unsigned rgb = RgbAt(image, 0, 0);
    XDestroyImage(image);
    return rgb;
}

WindowImage GrabWindow(unsigned long window)
{
    WindowImage image;
    XLock x;
    Display* display = x.display();
    if (!display) return image;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
        if (XImage* pixels = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                                       static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)) {
            image.width = attributes.width;
            image.height = attributes.height;
            image.luminance.resize(static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    const unsigned rgb = RgbAt(pixels, x, y);
                    const unsigned r = rgb >> 16, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
                    image.luminance[static_cast<size_t>(y) * static_cast<size_t>(image.width) + x] =
                        static_cast<uint8_t>((r * 299 + g * 587 + b * 114) / 1000);
                }
            }
            XDestroyImage(pixels);
        }
    }
    return image;
}

}  // namespace ZeltaTest
