#pragma once

// What only the X server can tell about a window of the window system: SDL
// keeps its own record of the window's size, and that record follows only
// the requests SDL made.

struct SDL_Window;

namespace Zelta::Platform {

// False when the window is on an X display where no window manager runs that
// makes windows full screen when asked (a bare X server, a kiosk). True
// elsewhere: other window systems always do.
bool ManagerShowsFullScreen(SDL_Window* window);

}  // namespace Zelta::Platform
