#pragma once

// The engine's own use of the X display under SDL. What only the X server can
// tell about a window: SDL keeps its own record of the pointer and of the
// window's size, and that record follows only the events SDL saw or the
// requests it made. And what the X connection needs that SDL does not do:
// errors about windows that have gone must not end the program, and a
// window of ours that another client destroyed must be noticed.

#include <SDL2/SDL.h>

#include <chrono>
#include <optional>
#include <type_traits>

namespace Zelta::Platform {

// Starts SDL's video service, with the other subsystems in `subsystems`; 0,
// or -1 when SDL cannot start them or, asked for no driver in particular,
// can open only one that draws offscreen although the environment names a
// display (the reason in SDL_GetError). Every start of the video service
// goes through here. Asked for no driver in particular, SDL tries no window
// system the environment names no display of (DISPLAY, WAYLAND_DISPLAY).
//
// First it makes sure that an error the X server reports about a window or
// drawable that no longer exists (GL's about a window's drawable among them)
// cannot end the program. The server reads a
// request after the window it names may have gone (one SDL sent on its
// second connection, ours for the pointer, anyone's for a window another
// client destroyed); the error then comes back a moment later at whatever
// call reads the connection next, and Xlib's default handler, which SDL's
// own passes every error on to, ends the process. Such errors are dropped;
// every other error goes to the handler that was in place before, unless
// that is Xlib's own: an error nobody asked to hear of never ends the
// program (the first of each request is said on standard error). One about
// a window the engine holds (TrackX11Window) means another client destroyed
// it: the window reads as lost from then on (X11WindowLost), as it does when
// the server's news of its destruction comes in on SDL's connection. Either
// ends a wait SDL makes for that window to be shown or hidden. One about any
// other window is about a window already gone, noted once on standard
// error.
//
// Nor do SDL's windows take files or text another program drops on them:
// nothing of the program uses them, and SDL would read what is offered by
// asking the server.
//
// Nor does the connection breaking end it (the X server went, or closed the
// connection as xkill makes it), nor the SIGPIPE a write to it raises: from
// then on every window of the display reads as lost, as a window another
// client destroyed does, and the connection is left dead, every request on
// it dropped, so that the close that follows runs its usual way. A wait
// SDL makes for a window of ours to be shown or hidden ends with the break,
// and whatever SDL or GL asks the dead connection to make (a cursor, a
// window) is not made.
// The video service does not start again once a connection broke (-1).
// An X display that ProbeNamedDisplay opened and SDL then cannot connect to
// (the server went in between: SDL finds no driver, or only one that draws
// offscreen) reads as the connection broken too. A
// connection of SDL's that breaks before it can be kept this way (while SDL
// starts), or that never can (SDL's second one), ends the program at once
// with status 0 instead of its close, as a break while a window or a GL
// context is made does (EndProgramOnX11Break).
int StartVideo(Uint32 subsystems = SDL_INIT_VIDEO);

// Stops what StartVideo started, the video service left running once the
// connection to the X server broke. Every stop of the video service goes
// through here.
void StopVideo(Uint32 subsystems = SDL_INIT_VIDEO);

// Whether the program can show itself where the environment says, told
// without starting SDL's video service where an X connection can tell:
// Shown when an offscreen driver is asked for, or none while no display is
// named (the program then runs unseen), or the X display that would be used
// opens; CannotOpen, with the reason in SDL_GetError, when it does not;
// Unknown where another driver or a Wayland display would be used, which
// only SDL's start can tell.
enum class DisplayProbe { Shown, CannotOpen, Unknown };
DisplayProbe ProbeNamedDisplay();

// The engine holds this window from now on / no longer. Windows not on an X
// display are not tracked. UntrackX11Window comes right before SDL destroys
// the window (every window the engine makes, tracked or not): errors about it
// from then on are about a window the engine destroyed, said nowhere, and a
// lost window (the server is asked) is made safe for SDL to hide and
// destroy.
void TrackX11Window(SDL_Window* window);
void UntrackX11Window(SDL_Window* window);

// While one lives, the connection to the X server breaking ends the program
// at once, with the status of a connection lost (0): SDL or GL, making a
// window or a GL context, go on with the answers that never came and crash
// where the close would have run. Held round those steps only, which come
// as the program starts, before anything of the game is held that its close
// would complete.
class EndProgramOnX11Break {
public:
    EndProgramOnX11Break();
    ~EndProgramOnX11Break();
    EndProgramOnX11Break(const EndProgramOnX11Break&) = delete;
    EndProgramOnX11Break& operator=(const EndProgramOnX11Break&) = delete;
};

// Runs make, a call into SDL that makes a window, a renderer or a GL
// context on window (null where make makes the window itself). SDL asks
// the server about the window as it makes it and goes on without looking
// whether the answer came; about a window that went meanwhile (another
// program destroyed it, the connection broke) none does, and SDL crashes
// on what the answer never filled in. Such a crash on this thread inside
// make leaves make where it stood: where the connection broke or window is
// gone (the server is asked), make failed as the desktop went, false, and
// the loss reads as every other does. A crash with the window still there
// is the program's own and crashes it. True when make ran through.
// Nothing that must be released may be held in make.
bool MakeOnX11(SDL_Window* window, void (*make)(void*), void* context);
template <class Make>
bool MakeOnX11(SDL_Window* window, Make&& make)
{
    return MakeOnX11(window, [](void* context) { (*static_cast<std::remove_reference_t<Make>*>(context))(); },
                     &make);
}

// True once a connection of the program to the X server broke. From then on
// nothing asks SDL to read X events: SDL would act on what it finds by asking
// the server, and go on with the answers that never came.
bool X11ConnectionLost();

// Runs read, a call into SDL that reads the events SDL's connection to the X
// server brought (SDL_PollEvent, SDL_PumpEvents); false when the connection
// broke inside it, the call then left where it stood. SDL acts on the events
// it reads by asking the server (the state of the keyboard as a window gains
// the focus, say) and goes on with the answers that never came, into a crash
// where the close would have run; from the break on, the connection reads
// as broken (X11ConnectionLost) and SDL is not asked to read events again.
// Nothing that must be released may be held in read: it may be left at any
// call it makes into Xlib.
bool ReadX11Events(void (*read)(void*), void* context);
template <class Read>
bool ReadX11Events(Read&& read)
{
    return ReadX11Events([](void* context) { (*static_cast<std::remove_reference_t<Read>*>(context))(); }, &read);
}

// Whether the window is on an X display.
bool OnX11Display(SDL_Window* window);

// Reads, without waiting, what the X server has sent SDL's connection so
// far; false once a connection broke. Asked right before SDL is asked to read
// X events: a break is then found out here, and SDL is not asked (SDL goes on
// after a break it finds itself, using answers that never came).
bool CheckX11Connection();

// True once a connection broke or another client destroyed a window the
// engine held.
bool X11DesktopLost();

// True once the X server reported that it no longer knows the tracked
// window (another client destroyed it), or once the connection to the
// server broke.
bool X11WindowLost(SDL_Window* window);

// True once any window the engine holds reads as lost (X11WindowLost): the
// connection broke, or another client destroyed one of them (the game's
// window, say, while a box is open over it).
bool X11HeldWindowLost();

// Whether the window can be shown or hidden: true off an X display; on one,
// false once it reads as lost, else the server is asked whether it still has
// the window, and one it does not have reads as lost from then on. SDL waits
// for the server's word after it shows or hides a window, a word that never
// comes about a window that is gone.
bool X11WindowAlive(SDL_Window* window);

// Shows the window as SDL_ShowWindow does. On an X display SDL waits without
// bound for the server's word that the window showed, and under a window
// manager that word comes only once the manager carried the request out: one
// that starts at that moment may never do so, and one stopped answers
// nothing. The word is waited for here instead, 2 s at most; without it the
// program goes on, that said on standard error, and the window is asked for
// again (AskUnansweredShowAgain). Nothing is shown of a window that reads as
// lost.
void ShowX11Window(SDL_Window* window);

// A window manager that starts as a window is first shown may drop the
// request (it reads the windows there are once, and drops what was asked of
// it before). A window ShowX11Window went on without is asked for again,
// once a second at most, each time this is called as the window's events are
// read, until the server has it shown.
void AskUnansweredShowAgain(SDL_Window* window);

// The pointer on the desktop of the window's X display, asked of the server.
// False when the window is not on an X display or the pointer is on another
// screen of it.
bool QueryX11Pointer(SDL_Window* window, int& x, int& y);

// Where the window's client area stands on its X display's desktop, asked
// of the server. False off an X display, or when the server cannot say.
bool QueryX11ClientPosition(SDL_Window* window, int& x, int& y);

// Asks the window manager of the window's X display to make the window full
// screen, or to give it back its place, the window shown or not; SDL is not
// told. A window of one size goes back to width x height. 0, or -1 when the
// window is not on an X display.
int RequestX11FullScreen(SDL_Window* window, bool fullScreen, int width, int height);

// Asks the window manager of the window's X display to frame the window,
// or to show it without a frame, by the window's decorations hint; SDL is
// not told (SDL would wait without bound for the window to show again
// after the change). 0, or -1 when the window is not on an X display.
int SetX11WindowFramed(SDL_Window* window, bool framed);

// Whether the window's state on its X display says it is full screen, as
// its window manager last set it. Events the server sent before the answer
// are queued for SDL by the time it comes.
bool X11StatesFullScreen(SDL_Window* window);

// Waits until the X server has news for the window's display, at most the
// given time; false when none came, or the window is not on an X display.
bool WaitForX11Events(SDL_Window* window, int milliseconds);

// False when the window is on an X display where no window manager runs, so
// that nothing frames it. True elsewhere.
bool ManagerFramesWindows(SDL_Window* window);

// False when the window is on an X display where no window manager runs that
// makes windows full screen when asked (a bare X server, a kiosk). True
// elsewhere: other window systems always do.
bool ManagerShowsFullScreen(SDL_Window* window);

// What a window manager's frame takes round a window on each side, its
// title bar among them.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// The frame the window manager will put round the window, asked of it
// while the window is not yet shown, so that where the window goes can
// leave room for it. No frame at all on an X display where no window
// manager runs. Nothing where the answer is not known: not on an X display,
// a window manager that cannot be asked, or one that has not answered
// within bound, or the connection broke as it was asked (the question goes
// on a connection of its own, which breaks as SDL's does: the connection
// reads as lost from then on, and the program goes on to its close).
std::optional<FrameExtents> AskX11FrameExtents(SDL_Window* window, std::chrono::milliseconds bound);

}  // namespace Zelta::Platform
