#include "platform/X11Display.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Zelta::Platform {
namespace {

// The handler that was in place when ours was put in: it gets every error
// that is not about a window that has gone.
XErrorHandler g_earlierHandler = nullptr;
std::atomic<bool> g_goneWindowNoted{false};

int OnX11Error(Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        if (!g_goneWindowNoted.exchange(true))
            std::fprintf(stderr, "Zelta: the X server no longer knows window 0x%lx (request %d); going on\n",
                         error->resourceid, error->request_code);
        return 0;
    }
    return g_earlierHandler ? g_earlierHandler(display, error) : 0;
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

}  // namespace

int StartVideo(Uint32 subsystems)
{
    // Put in once, before SDL's video service first starts: SDL hands the
    // errors it does not want to the handler it finds in place then, and
    // puts that handler back when its service stops. Installed again, ours
    // would find SDL's, which hands back to ours.
    static std::once_flag installed;
    std::call_once(installed, [] { g_earlierHandler = XSetErrorHandler(&OnX11Error); });
    return SDL_InitSubSystem(SDL_INIT_VIDEO | subsystems);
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

bool ManagerShowsFullScreen(SDL_Window* window)
{
    const X11Window x11 = X11WindowOf(window);
    if (!x11.display) return true;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x11.display, x11.window, &attributes)) return true;
    const Window root = attributes.root;
    // A window manager is the one client that redirects how the root's
    // children are placed; without one a window stays where it is put.
    if (!XGetWindowAttributes(x11.display, root, &attributes)) return true;
    if (!(attributes.all_event_masks & SubstructureRedirectMask)) return false;
    // One that runs makes a window full screen only when it knows the state.
    const Atom supported = XInternAtom(x11.display, "_NET_SUPPORTED", True);
    const Atom fullScreen = XInternAtom(x11.display, "_NET_WM_STATE_FULLSCREEN", True);
    if (supported == None || fullScreen == None) return false;
    return ListsAtom(x11.display, root, supported, fullScreen);
}

}  // namespace Zelta::Platform
