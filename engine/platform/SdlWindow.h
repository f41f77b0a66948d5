#pragma once

// For the platform's own SDL-based layers (the GL device binds its context to
// the game window): the SDL objects behind the window system's handles.
#include <SDL2/SDL.h>

#include "Zelta/Window.h"

namespace Zelta::Platform {

// The SDL window behind a live handle, or null.
SDL_Window* GetSdlWindow(HWND window);

// Game-controller events taken from the queue by the window system's pump.
bool IsGamepadEvent(const SDL_Event& event);
void HandleGamepadEvent(const SDL_Event& event);
// Closes every open controller (before the controller service stops).
void CloseGamepads();

}  // namespace Zelta::Platform
