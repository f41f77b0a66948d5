#include "platform/CloseSignals.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <csignal>

#include "Zelta/Platform.h"

namespace Zelta::Platform {

namespace {

// Set by the handler, taken by the main thread. A lock-free atomic is safe
// to touch from a signal handler.
std::atomic<bool> g_closeRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
// Set by the first close signal since the handlers were put in place.
std::atomic<bool> g_signalled{false};

// SIGHUP: the terminal the game was started from closed.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

int SetAction(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    // While one close signal is being handled the others wait: a second one
    // arriving together with it then meets the default action the handler
    // put back, and ends the program at once, instead of running the handler
    // again in the middle of the first.
    sigemptyset(&action.sa_mask);
    for (int signal : kCloseSignals) sigaddset(&action.sa_mask, signal);
    // Interrupted system calls go on as if nothing happened; the request is
    // read between frames.
    action.sa_flags = SA_RESTART;
    int result = 0;
    for (int signal : kCloseSignals) {
        if (sigaction(signal, &action, nullptr) != 0) result = -1;
    }
    return result;
}

// Only async-signal-safe work here: flags, sigaction and raise. The default
// action comes back at once, so a program whose main thread never returns to
// its frame loop (a script that loops forever) still ends on the next signal.
// A second signal can reach a handler before the first one's has put the
// default back, on another of the program's threads: it ends the program as
// it would have, once its handler returns.
extern "C" void OnCloseSignal(int signal)
{
    if (g_signalled.exchange(true)) {
        SetAction(SIG_DFL);
        raise(signal);
        return;
    }
    g_closeRequested.store(true);
    SetAction(SIG_DFL);
}

// Taken and let go, never ignored. A signal the program ignores stays
// ignored in every program it starts (through system(), a shell, a spawn or
// an exec, its own or a library's): a writer into a pipe whose reader has
// gone would not end there, nor one past the file size it may write. A
// signal the program takes is back at its default action in any program it
// starts.
extern "C" void OnSignalLetGo(int) {}

void LetGo(int signal)
{
    struct sigaction action {};
    action.sa_handler = &OnSignalLetGo;
    sigemptyset(&action.sa_mask);
    // The write that raised it answers its error all the same; nothing else
    // is interrupted.
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchBrokenPipes() { LetGo(SIGPIPE); }

int InstallCloseSignals()
{
    CatchBrokenPipes();
    // A write past the file size the process may write (its RLIMIT_FSIZE)
    // fails (EFBIG) and takes the path of any failed write, the old file
    // kept and the file written beside it removed, instead of ending the
    // game on the spot (SIGXFSZ) with that file and the list of the folders
    // it lies in left behind.
    LetGo(SIGXFSZ);
    // The window system would otherwise put its own handler in place (one
    // that never gives the default action back) when it starts after this.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    g_closeRequested.store(false);
    g_signalled.store(false);
    return SetAction(&OnCloseSignal);
}

bool TakeCloseSignal() { return g_closeRequested.exchange(false); }

bool CloseSignalPending() { return g_closeRequested.load(); }

}  // namespace Zelta::Platform
