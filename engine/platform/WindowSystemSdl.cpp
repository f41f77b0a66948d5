#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/GLAttributes.h"
#include "platform/SdlWindow.h"
#include "platform/WindowSystem.h"
#include "platform/X11Display.h"
#include "Zelta/Platform.h"

namespace Zelta::Platform {
namespace {

struct NativeWindow {
    SDL_Window* sdl = nullptr;
    WNDPROC procedure = nullptr;
    HWND parent = nullptr;
    bool touch = false;
    // Full screen made by placing the window over its output, where nothing
    // on the display makes windows full screen.
    bool placedFullScreen = false;
    // Full screen made by the X display's window manager, asked here, and
    // the client size and place the window had before (no place where the
    // server could not say).
    bool managerFullScreen = false;
    int windowedWidth = 0, windowedHeight = 0;
    std::optional<SDL_Point> windowedPlace;
    // A switch the manager had not carried out when the game stopped waiting
    // for it: it does so in its own time.
    struct ManagerSwitch {
        bool fullScreen = false;
        int width = 0, height = 0;
        std::optional<SDL_Point> place;
    };
    std::optional<ManagerSwitch> awaited;
    // Destroyed by another program: the procedure has heard WM_DESTROY.
    bool lost = false;
    std::map<std::string, void*> props;
};

// Handles are serial numbers, never reused, so a stale handle can never reach
// a newer window.
std::map<std::uintptr_t, std::unique_ptr<NativeWindow>> g_windows;
std::uintptr_t g_nextWindow = 1;

// Posted and translated messages. The window system belongs to the main
// thread; the lock only keeps the queue whole should a worker post the quit.
std::mutex g_queueLock;
std::deque<MSG> g_queue;
bool g_quitPosted = false;
int g_quitCode = 0;

unsigned g_messageTime = 0;
// The pointer as the events reported it or the engine last put it, for a
// display that cannot be asked; known from the first window on.
POINT g_cursor{0, 0};
bool g_cursorKnown = false;
int g_startCount = 0;
bool g_padsStarted = false;

// The system cursors the game asks for by kind, made on first use and freed
// with the window system. The display count follows the desktop rule: the
// cursor shows while it is 0 or more.
SDL_Cursor* g_arrowCursor = nullptr;
SDL_Cursor* g_handCursor = nullptr;
int g_cursorDisplayCount = 0;

std::map<std::uintptr_t, std::vector<TOUCHINPUT>> g_touchInputs;
std::uintptr_t g_nextTouchInput = 1;

NativeWindow* Find(HWND window)
{
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == g_windows.end() ? nullptr : it->second.get();
}

// The window when the X server still has it. One another program destroyed
// takes no requests: SDL would ask the server about it and go on with the
// answers that never came, sending requests about windows that never were.
NativeWindow* FindLive(HWND window)
{
    NativeWindow* native = Find(window);
    if (!native || native->lost || X11WindowLost(native->sdl)) return nullptr;
    return native;
}

HWND HandleOf(SDL_Window* sdl)
{
    for (auto& [id, window] : g_windows) {
        if (window->sdl == sdl) return reinterpret_cast<HWND>(id);
    }
    return nullptr;
}

// Events pushed by hand carry no window id; they belong to the window that has
// the focus, or to the only window there is.
HWND HandleForEvent(Uint32 windowID)
{
    if (windowID != 0) {
        if (HWND h = HandleOf(SDL_GetWindowFromID(windowID))) return h;
    }
    if (HWND h = HandleOf(SDL_GetKeyboardFocus())) return h;
    if (!g_windows.empty()) return reinterpret_cast<HWND>(g_windows.begin()->first);
    return nullptr;
}

void Queue(HWND window, UINT message, WPARAM wParam, LPARAM lParam, unsigned time)
{
    std::lock_guard<std::mutex> lock(g_queueLock);
    g_queue.push_back(MSG{window, message, wParam, lParam, time});
}

// Scan code (SDL numbering) to virtual key. Keys the engine never asks for
// are left at 0.
unsigned VirtualKeyOf(SDL_Scancode code)
{
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return 'A' + (code - SDL_SCANCODE_A);
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_9) return '1' + (code - SDL_SCANCODE_1);
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return VK_F1 + (code - SDL_SCANCODE_F1);
    if (code >= SDL_SCANCODE_F13 && code <= SDL_SCANCODE_F24) return VK_F12 + 1 + (code - SDL_SCANCODE_F13);
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_9) return VK_NUMPAD0 + 1 + (code - SDL_SCANCODE_KP_1);
    switch (code) {
    case SDL_SCANCODE_0: return '0';
    case SDL_SCANCODE_RETURN: return VK_RETURN;
    case SDL_SCANCODE_ESCAPE: return VK_ESCAPE;
    case SDL_SCANCODE_BACKSPACE: return VK_BACK;
    case SDL_SCANCODE_TAB: return VK_TAB;
    case SDL_SCANCODE_SPACE: return VK_SPACE;
    case SDL_SCANCODE_MINUS: return VK_OEM_MINUS;
    case SDL_SCANCODE_EQUALS: return VK_OEM_PLUS;
    case SDL_SCANCODE_LEFTBRACKET: return VK_OEM_4;
    case SDL_SCANCODE_RIGHTBRACKET: return VK_OEM_6;
    case SDL_SCANCODE_BACKSLASH: return VK_OEM_5;
    case SDL_SCANCODE_NONUSHASH: return VK_OEM_5;
    case SDL_SCANCODE_SEMICOLON: return VK_OEM_1;
    case SDL_SCANCODE_APOSTROPHE: return VK_OEM_7;
    case SDL_SCANCODE_GRAVE: return VK_OEM_3;
    case SDL_SCANCODE_COMMA: return VK_OEM_COMMA;
    case SDL_SCANCODE_PERIOD: return VK_OEM_PERIOD;
    case SDL_SCANCODE_SLASH: return VK_OEM_2;
    case SDL_SCANCODE_CAPSLOCK: return VK_CAPITAL;
    case SDL_SCANCODE_PRINTSCREEN: return VK_SNAPSHOT;
    case SDL_SCANCODE_SCROLLLOCK: return VK_SCROLL;
    case SDL_SCANCODE_PAUSE: return VK_PAUSE;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_PAGEUP: return VK_PRIOR;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEDOWN: return VK_NEXT;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_NUMLOCKCLEAR: return VK_NUMLOCK;
    case SDL_SCANCODE_KP_DIVIDE: return VK_DIVIDE;
    case SDL_SCANCODE_KP_MULTIPLY: return VK_MULTIPLY;
    case SDL_SCANCODE_KP_MINUS: return VK_SUBTRACT;
    case SDL_SCANCODE_KP_PLUS: return VK_ADD;
    case SDL_SCANCODE_KP_ENTER: return VK_RETURN;
    case SDL_SCANCODE_KP_0: return VK_NUMPAD0;
    case SDL_SCANCODE_KP_PERIOD: return VK_DECIMAL;
    case SDL_SCANCODE_KP_COMMA: return VK_SEPARATOR;
    case SDL_SCANCODE_APPLICATION: return VK_APPS;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL: return VK_CONTROL;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT: return VK_SHIFT;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT: return VK_MENU;
    case SDL_SCANCODE_LGUI: return VK_LWIN;
    case SDL_SCANCODE_RGUI: return VK_RWIN;
    default: return 0;
    }
}

bool IsExtendedKey(SDL_Scancode code)
{
    switch (code) {
    case SDL_SCANCODE_RCTRL: case SDL_SCANCODE_RALT: case SDL_SCANCODE_RGUI: case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_INSERT: case SDL_SCANCODE_DELETE: case SDL_SCANCODE_HOME: case SDL_SCANCODE_END:
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_LEFT: case SDL_SCANCODE_RIGHT:
    case SDL_SCANCODE_UP: case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_ENTER: case SDL_SCANCODE_KP_DIVIDE:
    case SDL_SCANCODE_NUMLOCKCLEAR: case SDL_SCANCODE_PRINTSCREEN: case SDL_SCANCODE_APPLICATION:
        return true;
    default:
        return false;
    }
}

WPARAM MouseButtonFlags(Uint32 state)
{
    WPARAM flags = 0;
    if (state & SDL_BUTTON_LMASK) flags |= MK_LBUTTON;
    if (state & SDL_BUTTON_RMASK) flags |= MK_RBUTTON;
    if (state & SDL_BUTTON_MMASK) flags |= MK_MBUTTON;
    const SDL_Keymod mod = SDL_GetModState();
    if (mod & KMOD_SHIFT) flags |= MK_SHIFT;
    if (mod & KMOD_CTRL) flags |= MK_CONTROL;
    return flags;
}

void TrackCursor(HWND window, int x, int y)
{
    POINT p{x, y};
    if (!ClientToScreen(window, &p)) return;
    g_cursor = p;
    g_cursorKnown = true;
}

// Where the window's client area stands on the desktop. On an X display the
// server is asked: SDL hears of a move only as it reads its events, and a
// window manager moves the window in its own time (going full screen and
// back, putting a frame round it), so that SDL's word may be a place the
// window has left. A pointer read or put from a place the window has left
// would read as moved, or be put away from the point of the picture it
// stood over.
void WindowPosition(SDL_Window* sdl, int& x, int& y)
{
    if (!QueryX11ClientPosition(sdl, x, y)) SDL_GetWindowPosition(sdl, &x, &y);
}

// The pointer on the desktop. A display with a pointer of its own is asked:
// its events come only while the pointer is over a window, held inside it
// unless a button is down, so a pointer that left reads where it is. A
// display without one (the offscreen driver) has only the mouse moves its
// events make and the engine's own warps; before either, the pointer reads
// as at the corner where the first window opened, so that nothing about the
// window ever reads as a movement of the pointer.
POINT CursorNow()
{
    if (!g_windows.empty()) {
        int x = 0, y = 0;
        if (QueryX11Pointer(g_windows.begin()->second->sdl, x, y)) return POINT{x, y};
    }
    return g_cursor;
}

void TranslateKey(const SDL_KeyboardEvent& key)
{
    HWND window = HandleForEvent(key.windowID);
    if (!window) return;
    const bool down = key.type == SDL_KEYDOWN;
    const unsigned vk = VirtualKeyOf(key.keysym.scancode);
    const bool alt = (key.keysym.mod & KMOD_ALT) != 0 || vk == VK_MENU;
    // Key messages carry the repeat count, the extended-key bit, the alt
    // context, the previous state and the transition in lParam.
    std::uint32_t bits = 1;
    if (IsExtendedKey(key.keysym.scancode)) bits |= 1u << 24;
    if (alt) bits |= 1u << 29;
    if (!down || key.repeat) bits |= 1u << 30;
    if (!down) bits |= 1u << 31;
    UINT message;
    if (alt || vk == VK_F10) message = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
    else message = down ? WM_KEYDOWN : WM_KEYUP;
    Queue(window, message, vk, static_cast<LPARAM>(bits), key.timestamp);
}

void TranslateText(const SDL_TextInputEvent& text)
{
    HWND window = HandleForEvent(text.windowID);
    if (!window) return;
    // UTF-8 to UTF-16 code units, one WM_CHAR each.
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text.text);
    while (*s) {
        unsigned c = *s;
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (extra) c &= 0x3F >> extra;
        ++s;
        for (int i = 0; i < extra && (*s & 0xC0) == 0x80; ++i, ++s) c = (c << 6) | (*s & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            Queue(window, WM_CHAR, 0xD800 + (c >> 10), 1, text.timestamp);
            Queue(window, WM_CHAR, 0xDC00 + (c & 0x3FF), 1, text.timestamp);
        } else {
            Queue(window, WM_CHAR, c, 1, text.timestamp);
        }
    }
}

void TranslateFinger(const SDL_TouchFingerEvent& finger)
{
    HWND window = HandleForEvent(finger.windowID);
    NativeWindow* native = Find(window);
    if (!native || !native->touch) return;
    int wx = 0, wy = 0, cw = 0, ch = 0;
    WindowPosition(native->sdl, wx, wy);
    SDL_GetWindowSize(native->sdl, &cw, &ch);
    TOUCHINPUT record{};
    // Touch records measure in hundredths of a desktop pixel.
    record.x = static_cast<int>(std::lround((static_cast<double>(wx) + finger.x * static_cast<double>(cw)) * 100.0));
    record.y = static_cast<int>(std::lround((static_cast<double>(wy) + finger.y * static_cast<double>(ch)) * 100.0));
    record.dwID = static_cast<unsigned>(finger.fingerId);
    record.dwTime = finger.timestamp;
    if (finger.type == SDL_FINGERDOWN) record.dwFlags = TOUCHEVENTF_DOWN | TOUCHEVENTF_INRANGE;
    else if (finger.type == SDL_FINGERUP) record.dwFlags = TOUCHEVENTF_UP;
    else record.dwFlags = TOUCHEVENTF_MOVE | TOUCHEVENTF_INRANGE;
    // A finger moves the pointer, as on any touch screen.
    g_cursor = POINT{record.x / 100, record.y / 100};
    g_cursorKnown = true;
    // Handles nobody closed are dropped, oldest first, so they cannot pile up.
    while (g_touchInputs.size() >= 256) g_touchInputs.erase(g_touchInputs.begin());
    const std::uintptr_t handle = g_nextTouchInput++;
    g_touchInputs[handle].push_back(record);
    Queue(window, WM_TOUCH, 1, static_cast<LPARAM>(handle), finger.timestamp);
}

void TranslateWindowEvent(const SDL_WindowEvent& ev)
{
    HWND window = HandleForEvent(ev.windowID);
    NativeWindow* native = Find(window);
    if (!native) return;
    const unsigned t = ev.timestamp;
    switch (ev.event) {
    case SDL_WINDOWEVENT_CLOSE:
        Queue(window, WM_CLOSE, 0, 0, t);
        break;
    case SDL_WINDOWEVENT_MOVED:
        Queue(window, WM_MOVE, 0, MAKELPARAM(ev.data1, ev.data2), t);
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        Queue(window, WM_SIZE, SIZE_RESTORED, MAKELPARAM(ev.data1, ev.data2), t);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        Queue(window, WM_SIZE, SIZE_MINIMIZED, 0, t);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: {
        int w = 0, h = 0;
        SDL_GetWindowSize(native->sdl, &w, &h);
        Queue(window, WM_SIZE, ev.event == SDL_WINDOWEVENT_MAXIMIZED ? SIZE_MAXIMIZED : SIZE_RESTORED,
              MAKELPARAM(w, h), t);
        break;
    }
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        Queue(window, WM_ACTIVATE, WA_ACTIVE, 0, t);
        Queue(window, WM_SETFOCUS, 0, 0, t);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        Queue(window, WM_ACTIVATE, WA_INACTIVE, 0, t);
        Queue(window, WM_KILLFOCUS, 0, 0, t);
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        Queue(window, WM_PAINT, 0, 0, t);
        break;
    default:
        break;
    }
}

void Translate(const SDL_Event& ev)
{
    if (IsGamepadEvent(ev)) {
        HandleGamepadEvent(ev);
        return;
    }
    switch (ev.type) {
    case SDL_QUIT:
        // A request from outside (a signal, the session ending): ask every
        // window to close, as the close button would.
        for (auto& [id, window] : g_windows) Queue(reinterpret_cast<HWND>(id), WM_CLOSE, 0, 0, ev.quit.timestamp);
        break;
    case SDL_WINDOWEVENT:
        TranslateWindowEvent(ev.window);
        break;
    case SDL_DISPLAYEVENT:
        for (auto& [id, window] : g_windows) Queue(reinterpret_cast<HWND>(id), WM_DISPLAYCHANGE, 0, 0, ev.display.timestamp);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        TranslateKey(ev.key);
        break;
    case SDL_TEXTINPUT:
        TranslateText(ev.text);
        break;
    case SDL_MOUSEMOTION: {
        if (ev.motion.which == SDL_TOUCH_MOUSEID) break;  // touch arrives as WM_TOUCH
        HWND window = HandleForEvent(ev.motion.windowID);
        if (!window) break;
        Queue(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE), ev.motion.timestamp);
        Queue(window, WM_MOUSEMOVE, MouseButtonFlags(ev.motion.state), MAKELPARAM(ev.motion.x, ev.motion.y),
              ev.motion.timestamp);
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        if (ev.button.which == SDL_TOUCH_MOUSEID) break;
        HWND window = HandleForEvent(ev.button.windowID);
        if (!window) break;
        const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        UINT message;
        if (ev.button.button == SDL_BUTTON_LEFT) message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
        else if (ev.button.button == SDL_BUTTON_RIGHT) message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
        else if (ev.button.button == SDL_BUTTON_MIDDLE) message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
        else break;
        TrackCursor(window, ev.button.x, ev.button.y);
        Queue(window, message, MouseButtonFlags(SDL_GetMouseState(nullptr, nullptr)), MAKELPARAM(ev.button.x, ev.button.y),
              ev.button.timestamp);
        break;
    }
    case SDL_MOUSEWHEEL: {
        if (ev.wheel.which == SDL_TOUCH_MOUSEID) break;
        HWND window = HandleForEvent(ev.wheel.windowID);
        if (!window) break;
        int steps = ev.wheel.y;
        if (ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
        if (steps == 0) break;
        const int delta = steps * WHEEL_DELTA;
        const WPARAM wParam = (static_cast<WPARAM>(delta & 0xFFFF) << 16) | MouseButtonFlags(SDL_GetMouseState(nullptr, nullptr));
        const POINT cursor = CursorNow();
        Queue(window, WM_MOUSEWHEEL, wParam, MAKELPARAM(cursor.x, cursor.y), ev.wheel.timestamp);
        break;
    }
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        TranslateFinger(ev.tfinger);
        break;
    default:
        break;
    }
}

// A window another program destroyed is gone for the game as one destroyed
// here is: its procedure hears WM_DESTROY, once (the game's own procedure
// then posts the quit, and the game shuts down along its usual path). The
// SDL window stays until the game destroys it, for the GL context made on it.
void NoticeLostWindows()
{
    std::vector<HWND> lost;
    for (auto& [id, window] : g_windows) {
        if (!window->lost) AskUnansweredShowAgain(window->sdl);
        if (window->lost || !X11WindowLost(window->sdl)) continue;
        window->lost = true;
        lost.push_back(reinterpret_cast<HWND>(id));
    }
    // The procedure may destroy windows: each is looked up again.
    for (HWND window : lost) {
        NativeWindow* native = Find(window);
        if (native && native->procedure) native->procedure(window, WM_DESTROY, 0, 0);
    }
}

// The next event SDL has. SDL reads X events only once the connection was
// looked at (CheckX11Connection), and stops reading where it breaks
// (ReadX11Events); once it broke, only what SDL already holds is taken:
// reading more would have SDL act on the X events it finds by asking the
// server about them.
bool TakeSdlEvent(SDL_Event& event)
{
    int taken = 0;
    if (CheckX11Connection() && ReadX11Events([&] { taken = SDL_PollEvent(&event); })) return taken == 1;
    return SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1;
}

bool TakeQueued(MSG* message)
{
    std::lock_guard<std::mutex> lock(g_queueLock);
    if (!g_queue.empty()) {
        *message = g_queue.front();
        g_queue.pop_front();
        return true;
    }
    if (g_quitPosted) {
        g_quitPosted = false;
        *message = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(g_quitCode), 0, SDL_GetTicks()};
        return true;
    }
    return false;
}

void DropMessagesFor(HWND window)
{
    std::lock_guard<std::mutex> lock(g_queueLock);
    std::deque<MSG> kept;
    for (const MSG& m : g_queue) {
        if (m.hwnd != window) kept.push_back(m);
        else if (m.message == WM_TOUCH) g_touchInputs.erase(static_cast<std::uintptr_t>(m.lParam));
    }
    g_queue.swap(kept);
}

// Whether the window has the size a switch asked for and, given a place,
// stands there.
bool StandsAsSwitched(SDL_Window* sdl, const NativeWindow::ManagerSwitch& change)
{
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl, &w, &h);
    SDL_Point at{0, 0};
    return w == change.width && h == change.height &&
           (!change.place ||
            (QueryX11ClientPosition(sdl, at.x, at.y) && at.x == change.place->x && at.y == change.place->y));
}

// The window manager changes a shown window in its own time, and the game
// reads the window's place and size right after it asked (the pointer is
// put back where it stood in the picture): the window's events are taken
// until the manager has said the new state, which it does once it has
// placed the window, and the window has the size asked for, and, given a
// place, stands there (a window back from full screen stands where it
// stood: the manager puts it back in its own time too, and a window moved
// before it did would be moved by a frame the manager had not yet put
// back); or until a manager that refuses had its time. True once it did;
// false when the wait ended first.
bool AwaitManagerFullScreen(SDL_Window* sdl, const NativeWindow::ManagerSwitch& change)
{
    constexpr Uint32 kManagerAnswerMs = 2000;
    if (change.width <= 0 || change.height <= 0 ||
        (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)))
        return true;
    const Uint32 start = SDL_GetTicks();
    for (;;) {
        // Asked first: what the manager did before it said so is then queued.
        const bool said = X11StatesFullScreen(sdl) == change.fullScreen;
        if (X11ConnectionLost() || !ReadX11Events([] { SDL_PumpEvents(); })) return true;
        if (said && StandsAsSwitched(sdl, change)) return true;
        const Uint32 spent = SDL_GetTicks() - start;
        if (spent >= kManagerAnswerMs) return false;
        // The manager may have said it since it was asked, its news read
        // with the rest: nothing more then comes to wait for.
        if (!said && X11StatesFullScreen(sdl) == change.fullScreen) continue;
        if (!WaitForX11Events(sdl, static_cast<int>(kManagerAnswerMs - spent))) return false;
    }
}

}  // namespace

int StartWindowSystem()
{
    if (g_startCount > 0) {
        ++g_startCount;
        return 0;
    }
    // Closing the last window must reach the game as WM_CLOSE only, never as
    // a second, separate quit request.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Touch is read as touch; no mouse events are made up from it.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // Pads keep reporting while another window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The GL driver libraries stay loaded for the life of the process: their
    // process-wide state does not survive being unloaded and loaded again
    // each time a window comes and goes.
    static const bool pinned = [] {
        for (const char* name : {"libEGL.so.1", "libGL.so.1"}) (void)dlopen(name, RTLD_LAZY | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
    if (StartVideo(SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "Zelta: the video system could not start: %s\n", SDL_GetError());
        return -1;
    }
    // A machine without controller support still runs; pads then read as
    // disconnected.
    g_padsStarted = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    g_cursor = POINT{0, 0};
    g_cursorKnown = false;
    g_startCount = 1;
    return 0;
}

void StopWindowSystem()
{
    if (g_startCount <= 0) return;
    if (--g_startCount > 0) return;
    while (!g_windows.empty()) DestroyWindow(reinterpret_cast<HWND>(g_windows.begin()->first));
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        g_queue.clear();
        g_quitPosted = false;
    }
    g_touchInputs.clear();
    for (SDL_Cursor** cursor : {&g_arrowCursor, &g_handCursor}) {
        if (*cursor) SDL_FreeCursor(*cursor);
        *cursor = nullptr;
    }
    CloseGamepads();
    if (g_padsStarted) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_padsStarted = false;
    StopVideo(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

HWND CreateWindow(const WindowDesc& desc)
{
    if (g_startCount <= 0) return nullptr;
    // Each step that talks to the X server looks at the connection first: on
    // a broken one SDL goes on with answers that never came.
    if (X11ConnectionLost()) {
        std::fprintf(stderr, "Zelta: the window could not be created: the connection to the X server was lost\n");
        return nullptr;
    }
    Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    // On an X display the window goes full screen as SetWindowFullScreen
    // makes it, before it is shown.
    const char* driver = SDL_GetCurrentVideoDriver();
    const bool onX11 = driver && std::strcmp(driver, "x11") == 0;
    if (desc.fullScreen && !onX11) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    // The renderer draws with GL into this window; a system without GL still
    // gets a window.
    SetGameWindowGLAttributes();
    SDL_Window* sdl = nullptr;
    {
        EndProgramOnX11Break ending;
        sdl = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y, desc.clientWidth, desc.clientHeight,
                               flags | SDL_WINDOW_OPENGL);
        if (sdl) PinGLDriverModules();
        if (!sdl)
            sdl = SDL_CreateWindow(desc.title ? desc.title : "", desc.x, desc.y, desc.clientWidth, desc.clientHeight,
                                   flags);
    }
    if (!sdl) {
        std::fprintf(stderr, "Zelta: the window could not be created: %s\n", SDL_GetError());
        return nullptr;
    }
    auto native = std::make_unique<NativeWindow>();
    native->sdl = sdl;
    native->procedure = desc.procedure;
    native->parent = desc.parent;
    const std::uintptr_t id = g_nextWindow++;
    g_windows.emplace(id, std::move(native));
    TrackX11Window(sdl);
    if (!g_cursorKnown) {
        SDL_GetWindowPosition(sdl, &g_cursor.x, &g_cursor.y);
        g_cursorKnown = true;
    }
    if (desc.fullScreen && onX11) SetWindowFullScreen(reinterpret_cast<HWND>(id), 1);
    // No screen saver and no monitor power-down while the game runs.
    SDL_DisableScreenSaver();
    if (!desc.hidden) ShowWindow(reinterpret_cast<HWND>(id));
    return reinterpret_cast<HWND>(id);
}

int ShowWindow(HWND window)
{
    // SDL would wait for the server's word that a window it cannot show was
    // shown.
    NativeWindow* native = FindLive(window);
    if (!native) return 0;
    ShowX11Window(native->sdl);
    return 1;
}

int DestroyWindow(HWND window)
{
    NativeWindow* native = Find(window);
    if (!native) return 0;
    if (native->procedure && !native->lost) native->procedure(window, WM_DESTROY, 0, 0);
    // The procedure may have destroyed the window itself.
    native = Find(window);
    if (!native) return 1;
    // From here on an error about it is about a window gone.
    UntrackX11Window(native->sdl);
    SDL_DestroyWindow(native->sdl);
    g_windows.erase(reinterpret_cast<std::uintptr_t>(window));
    DropMessagesFor(window);
    return 1;
}

int SetWindowText(HWND window, const char* utf8)
{
    NativeWindow* native = FindLive(window);
    if (!native) return 0;
    SDL_SetWindowTitle(native->sdl, utf8 ? utf8 : "");
    return 1;
}

int SetWindowPos(HWND window, int x, int y, int clientWidth, int clientHeight)
{
    NativeWindow* native = FindLive(window);
    if (!native) return 0;
    // A window the window manager made full screen is where it put it.
    if (native->managerFullScreen || (SDL_GetWindowFlags(native->sdl) & SDL_WINDOW_FULLSCREEN)) return 1;
    // Nor is one the manager is yet to put back where it stood before full
    // screen, as asked here: it does so in its own time.
    if (WindowAwaitsManager(window) && !native->awaited->fullScreen && native->awaited->place &&
        native->awaited->place->x == x && native->awaited->place->y == y &&
        native->awaited->width == clientWidth && native->awaited->height == clientHeight)
        return 1;
    // Nor is one that has the size already sized: a window manager may take
    // any request to change the window for one to move it too (twm moves it
    // by its border each time).
    int standingWidth = 0, standingHeight = 0;
    SDL_GetWindowSize(native->sdl, &standingWidth, &standingHeight);
    if (clientWidth > 0 && clientHeight > 0 && (standingWidth != clientWidth || standingHeight != clientHeight))
        SDL_SetWindowSize(native->sdl, clientWidth, clientHeight);
    // A window that already stands there is not moved. A window manager
    // puts a window back where it was as it leaves full screen, and SDL
    // would move it again by the frame it last heard of, which may still be
    // none, the frame the manager took off for full screen: the window
    // would land a title bar lower, and the pointer, kept where it stood in
    // the picture, with it.
    int standingX = 0, standingY = 0;
    WindowPosition(native->sdl, standingX, standingY);
    if (standingX == x && standingY == y) return 1;
    SDL_SetWindowPosition(native->sdl, x, y);
    return 1;
}

int SetWindowFullScreen(HWND window, int fullScreen)
{
    NativeWindow* native = FindLive(window);
    if (!native) return 0;
    // Asked of a display where nothing makes windows full screen, the window
    // would stay as it is while the window system reports it at the
    // output's size. There it goes full screen as a window without a frame
    // that SetWindowPos places over the output.
    const bool placed = fullScreen && !ManagerShowsFullScreen(native->sdl);
    if (placed != native->placedFullScreen) {
        // Where no window manager runs, nothing frames the window. On an X
        // display the manager is asked without SDL: SDL waits without bound
        // for the window to show again after the change, a wait that never
        // ends once the window went or the connection broke.
        if (ManagerFramesWindows(native->sdl) && SetX11WindowFramed(native->sdl, !placed) != 0)
            SDL_SetWindowBordered(native->sdl, placed ? SDL_FALSE : SDL_TRUE);
        native->placedFullScreen = placed;
    }
    // Where a window manager does it, it is asked here, and SDL is not told:
    // SDL would take the window's full screen for its own from then on, and
    // put the pointer back where it stood in the window each time the window
    // goes full screen or back, is minimised or restored (moving the
    // player's pointer, a movement nobody made), and ask the server about a
    // window already gone as it goes.
    const bool managed = fullScreen && !placed;
    if (managed && !native->managerFullScreen) {
        SDL_GetWindowSize(native->sdl, &native->windowedWidth, &native->windowedHeight);
        SDL_Point at{0, 0};
        native->windowedPlace.reset();
        if (QueryX11ClientPosition(native->sdl, at.x, at.y)) native->windowedPlace = at;
    }
    const bool leaving = !managed && native->managerFullScreen;
    if (RequestX11FullScreen(native->sdl, managed, native->windowedWidth, native->windowedHeight) == 0) {
        native->managerFullScreen = managed;
        SDL_Rect output{0, 0, native->windowedWidth, native->windowedHeight};
        if (managed) SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(native->sdl), &output);
        const NativeWindow::ManagerSwitch change{managed, output.w, output.h,
                                                 leaving ? native->windowedPlace : std::nullopt};
        native->awaited.reset();
        if (!AwaitManagerFullScreen(native->sdl, change)) native->awaited = change;
        return 1;
    }
    return SDL_SetWindowFullscreen(native->sdl, managed ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) == 0 ? 1 : 0;
}

int WindowAwaitsManager(HWND window)
{
    NativeWindow* native = FindLive(window);
    if (!native || !native->awaited) return 0;
    if (X11ConnectionLost() || (X11StatesFullScreen(native->sdl) == native->awaited->fullScreen &&
                                StandsAsSwitched(native->sdl, *native->awaited)))
        native->awaited.reset();
    return native->awaited ? 1 : 0;
}

int GetWindowRect(HWND window, RECT* rect)
{
    NativeWindow* native = Find(window);
    if (!native || !rect) return 0;
    int x = 0, y = 0, w = 0, h = 0;
    WindowPosition(native->sdl, x, y);
    SDL_GetWindowSize(native->sdl, &w, &h);
    *rect = RECT{x, y, x + w, y + h};
    return 1;
}

int GetClientRect(HWND window, RECT* rect)
{
    NativeWindow* native = Find(window);
    if (!native || !rect) return 0;
    int w = 0, h = 0;
    SDL_GetWindowSize(native->sdl, &w, &h);
    *rect = RECT{0, 0, w, h};
    return 1;
}

int PeekMessage(MSG* message)
{
    if (!message) return 0;
    NoticeLostWindows();
    if (!TakeQueued(message)) {
        if (g_startCount <= 0) return 0;
        SDL_Event ev;
        bool taken = false;
        while (!taken && TakeSdlEvent(ev)) {
            Translate(ev);
            taken = TakeQueued(message);
        }
        if (!taken) return 0;
    }
    g_messageTime = message->time;
    return 1;
}

void TranslateMessage(const MSG*)
{
    // Characters come from the platform's text events as WM_CHAR already.
}

LRESULT DispatchMessage(const MSG* message)
{
    if (!message) return 0;
    NativeWindow* native = Find(message->hwnd);
    if (!native || !native->procedure) return 0;
    // Where the display has no pointer to ask, the pointer is where the
    // window's mouse moves put it, as they reach the window.
    if (message->message == WM_MOUSEMOVE)
        TrackCursor(message->hwnd, GET_X_LPARAM(message->lParam), GET_Y_LPARAM(message->lParam));
    return native->procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

unsigned GetMessageTime()
{
    return g_messageTime;
}

int WaitForMessage(unsigned timeoutMilliseconds)
{
    {
        std::lock_guard<std::mutex> lock(g_queueLock);
        if (!g_queue.empty() || g_quitPosted) return 1;
    }
    // Once the connection broke, the news is the windows it took; what SDL
    // still holds is read without asking it for more.
    if (X11ConnectionLost() && g_startCount > 0) {
        for (auto& [id, window] : g_windows)
            if (!window->lost) return 1;
        if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return 1;
    }
    if (g_startCount <= 0 || X11ConnectionLost()) {
        Sleep(timeoutMilliseconds);
        return 0;
    }
    // On an X display the wait is for the connection, and what it brought is
    // read by the next PeekMessage, which looks at the connection first: SDL
    // waiting itself would read a break it finds, and go on.
    if (!g_windows.empty() && WaitForX11Events(g_windows.begin()->second->sdl, static_cast<int>(timeoutMilliseconds)))
        return 1;
    if (!g_windows.empty() && OnX11Display(g_windows.begin()->second->sdl)) return 0;
    // A null event leaves the event that ends the wait in the queue.
    return SDL_WaitEventTimeout(nullptr, static_cast<int>(timeoutMilliseconds)) ? 1 : 0;
}

int GetCursorPos(POINT* point)
{
    if (!point) return 0;
    *point = CursorNow();
    return 1;
}

int SetCursorPos(int x, int y)
{
    g_cursor = POINT{x, y};
    g_cursorKnown = true;
    for (auto& [id, window] : g_windows) {
        if (!FindLive(reinterpret_cast<HWND>(id))) continue;
        int wx = 0, wy = 0;
        WindowPosition(window->sdl, wx, wy);
        SDL_WarpMouseInWindow(window->sdl, x - wx, y - wy);
        return 1;
    }
    return 1;
}

int ScreenToClient(HWND window, POINT* point)
{
    NativeWindow* native = Find(window);
    if (!native || !point) return 0;
    int x = 0, y = 0;
    WindowPosition(native->sdl, x, y);
    point->x -= x;
    point->y -= y;
    return 1;
}

int ClientToScreen(HWND window, POINT* point)
{
    NativeWindow* native = Find(window);
    if (!native || !point) return 0;
    int x = 0, y = 0;
    WindowPosition(native->sdl, x, y);
    point->x += x;
    point->y += y;
    return 1;
}

int SetProp(HWND window, const char* name, void* value)
{
    NativeWindow* native = Find(window);
    if (!native || !name) return 0;
    native->props[name] = value;
    return 1;
}

void* GetProp(HWND window, const char* name)
{
    NativeWindow* native = Find(window);
    if (!native || !name) return nullptr;
    auto it = native->props.find(name);
    return it == native->props.end() ? nullptr : it->second;
}

void* RemoveProp(HWND window, const char* name)
{
    NativeWindow* native = Find(window);
    if (!native || !name) return nullptr;
    auto it = native->props.find(name);
    if (it == native->props.end()) return nullptr;
    void* value = it->second;
    native->props.erase(it);
    return value;
}

int RegisterTouchWindow(HWND window)
{
    NativeWindow* native = Find(window);
    if (!native) return 0;
    native->touch = true;
    return 1;
}

int GetTouchInputInfo(HTOUCHINPUT input, unsigned count, TOUCHINPUT* records, int recordSize)
{
    auto it = g_touchInputs.find(reinterpret_cast<std::uintptr_t>(input));
    if (it == g_touchInputs.end() || !records || recordSize != static_cast<int>(sizeof(TOUCHINPUT))) return 0;
    const std::vector<TOUCHINPUT>& stored = it->second;
    if (count > stored.size()) count = static_cast<unsigned>(stored.size());
    std::memcpy(records, stored.data(), count * sizeof(TOUCHINPUT));
    return 1;
}

int CloseTouchInputHandle(HTOUCHINPUT input)
{
    return g_touchInputs.erase(reinterpret_cast<std::uintptr_t>(input)) ? 1 : 0;
}

bool HasDisplay()
{
    const char* driver = g_startCount > 0 ? SDL_GetCurrentVideoDriver() : std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) return false;
    if (g_startCount > 0 && driver) return true;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int CheckDisplay(std::string* reason)
{
    // An X connection answers at once; only where that cannot tell is the
    // video service started (and stopped) to find out.
    switch (ProbeNamedDisplay()) {
    case DisplayProbe::Shown: return 0;
    case DisplayProbe::CannotOpen:
        if (reason) *reason = SDL_GetError();
        return -1;
    case DisplayProbe::Unknown: break;
    }
    if (StartVideo() != 0) {
        if (reason) *reason = SDL_GetError();
        return -1;
    }
    StopVideo();
    return 0;
}

bool DesktopLost()
{
    return X11DesktopLost();
}

int SetWindowIcon(HWND window, HICON icon)
{
    SDL_Window* sdl = GetSdlWindow(window);
    auto* image = reinterpret_cast<IconImage*>(icon);
    if (!sdl || !image) return 0;
    // The window system copies the pixels; the surface only lends them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(image->rgba.data(), image->width, image->height, 32,
                                                              image->width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!surface) return 0;
    SDL_SetWindowIcon(sdl, surface);
    SDL_FreeSurface(surface);
    return 1;
}

SDL_Window* GetSdlWindow(HWND window)
{
    NativeWindow* native = Find(window);
    return native ? native->sdl : nullptr;
}

}  // namespace Zelta::Platform

namespace Zelta {

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        Platform::DestroyWindow(window);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessage(window, WM_CLOSE, 0, 0);
        return 0;
    case WM_TOUCH:
        Platform::CloseTouchInputHandle(reinterpret_cast<HTOUCHINPUT>(lParam));
        return 0;
    default:
        return 0;
    }
}

void PostQuitMessage(int exitCode)
{
    std::lock_guard<std::mutex> lock(Platform::g_queueLock);
    Platform::g_quitPosted = true;
    Platform::g_quitCode = exitCode;
}

int PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window && !Platform::Find(window)) return 0;
    Platform::Queue(window, message, wParam, lParam, SDL_GetTicks());
    return 1;
}

LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Platform::NativeWindow* native = Platform::Find(window);
    if (!native || !native->procedure) return 0;
    return native->procedure(window, message, wParam, lParam);
}

int IsWindow(HWND window)
{
    return Platform::Find(window) ? 1 : 0;
}

int SetCursorShape(int kind)
{
    if (Platform::g_startCount <= 0) return -1;
    SDL_Cursor** cursor = nullptr;
    SDL_SystemCursor shape;
    if (kind == CURSOR_ARROW) {
        cursor = &Platform::g_arrowCursor;
        shape = SDL_SYSTEM_CURSOR_ARROW;
    } else if (kind == CURSOR_HAND) {
        cursor = &Platform::g_handCursor;
        shape = SDL_SYSTEM_CURSOR_HAND;
    } else {
        return -1;
    }
    if (!*cursor) *cursor = SDL_CreateSystemCursor(shape);
    if (!*cursor) return -1;
    SDL_SetCursor(*cursor);
    return 0;
}

int ShowCursor(int show)
{
    Platform::g_cursorDisplayCount += show ? 1 : -1;
    if (Platform::g_startCount > 0) SDL_ShowCursor(Platform::g_cursorDisplayCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
    return Platform::g_cursorDisplayCount;
}

int GetWindowMonitorRect(HWND window, RECT* out)
{
    Platform::NativeWindow* native = Platform::Find(window);
    if (!native || !native->sdl || !out) return -1;
    // The display that holds the window, never a nearest one.
    const int index = SDL_GetWindowDisplayIndex(native->sdl);
    int rect[4];
    if (index < 0 || !Platform::GetDisplayRect(index, rect)) return -1;
    *out = RECT{rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]};
    return 0;
}

HWND GetActiveWindow()
{
    if (Platform::g_startCount <= 0) return nullptr;
    return Platform::HandleOf(SDL_GetKeyboardFocus());
}

}  // namespace Zelta
