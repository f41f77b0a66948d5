#pragma once

// What only the X server can tell about a window of the window system: SDL
// keeps its own record of the pointer and of the window's size, and that
// record follows only the events SDL saw or the requests it made.

struct SDL_Window;

namespace Zelta::Platform {

// The pointer on the desktop of the window's X display, asked of the server.
// False when the window is not on an X display or the pointer is on another
// screen of it.
bool QueryX11Pointer(SDL_Window* window, int& x, int& y);

// False when the window is on an X display where no window manager runs that
// makes windows full screen when asked (a bare X server, a kiosk). True
// elsewhere: other window systems always do.
bool ManagerShowsFullScreen(SDL_Window* window);

}  // namespace Zelta::Platform
