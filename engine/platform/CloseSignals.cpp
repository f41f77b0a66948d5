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

// SIGHUP: the terminal the game was started from closed.
constexpr int kCloseSignals[] = {SIGINT, SIGTERM, SIGHUP};

int SetAction(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on as if nothing happened; the request is
    // read between frames.
    action.sa_flags = SA_RESTART;
    int result = 0;
    for (int signal : kCloseSignals) {
        if (sigaction(signal, &action, nullptr) != 0) result = -1;
    }
    return result;
}

// Only async-signal-safe work here: a flag and sigaction. The default action
// comes back at once, so a program whose main thread never returns to its
// frame loop (a script that loops forever) still ends on the next signal.
extern "C" void OnCloseSignal(int)
{
    g_closeRequested.store(true);
    SetAction(SIG_DFL);
}

}  // namespace

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

int InstallCloseSignals()
{
    IgnoreBrokenPipes();
    // The window system would otherwise put its own handler in place (one
    // that never gives the default action back) when it starts after this.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    g_closeRequested.store(false);
    return SetAction(&OnCloseSignal);
}

bool TakeCloseSignal() { return g_closeRequested.exchange(false); }

bool CloseSignalPending() { return g_closeRequested.load(); }

}  // namespace Zelta::Platform
