#pragma once

// The framebuffer and context the renderer asks of SDL. The window system
// sets them before it creates the game window (some systems choose a window's
// pixel format when the window is made), and the GL context sets them again
// before it creates the context.
#include <SDL2/SDL.h>

namespace Zelta::Platform {

inline void SetGameWindowGLAttributes()
{
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    // Depth targets are always textures of their own; the window's buffer
    // is colour only.
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
}

// Keeps the GL driver modules loaded now in memory until the process ends.
// Called once a window or context has made the driver load.
void PinGLDriverModules();

}  // namespace Zelta::Platform
