#include "platform/GLContext.h"

#include <dlfcn.h>
#include <link.h>

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstring>

namespace Zelta::Platform {

namespace {

bool ReportError(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// The modules the GL loaders pull in on the first context: the DRI driver
// and the libraries behind it.
bool IsDriverModule(const char* path)
{
    static const char* const kParts[] = {"_dri.so", "libgallium", "libLLVM", "libEGL_mesa", "libGLX_mesa", "libglapi"};
    for (const char* part : kParts)
        if (std::strstr(path, part)) return true;
    return false;
}

// Keeps the driver loaded for the life of the process once a context made
// it load. Its process-wide records (compiler caches, screen tables) are
// never torn down by an unload, and a module unloaded at exit leaves any
// records it still holds without a name to report them by.
void PinDriverModules()
{
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            if (info->dlpi_name && IsDriverModule(info->dlpi_name))
                (void)dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

}  // namespace

std::unique_ptr<GLContext> GLContext::Create(SDL_Window* window, int width, int height, std::string* error)
{
    // Balanced by the destructor; SDL counts subsystem users.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        ReportError(error, std::string("video start-up failed: ") + SDL_GetError());
        return nullptr;
    }
    std::unique_ptr<GLContext> self(new GLContext);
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
    if (!window) {
        window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width > 0 ? width : 1,
                                  height > 0 ? height : 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) {
            ReportError(error, std::string("window creation failed: ") + SDL_GetError());
            return nullptr;
        }
        self->m_ownsWindow = true;
    }
    self->m_window = window;
    self->m_context = SDL_GL_CreateContext(window);
    if (!self->m_context) {
        ReportError(error, std::string("GL 3.3 core context creation failed: ") + SDL_GetError());
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, self->m_context);
    PinDriverModules();
    // Render targets keep rows top first and clip depth 0..1; without
    // clip control every picture would come out upside down.
    if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
        ReportError(error, "the GL driver has no clip control (GL 4.5 or ARB_clip_control)");
        return nullptr;
    }
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    self->m_renderer = renderer ? renderer : "";
    self->m_version = version ? version : "";
    return self;
}

GLContext::~GLContext()
{
    if (m_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    if (m_ownsWindow && m_window) SDL_DestroyWindow(m_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool GLContext::MakeCurrent() { return SDL_GL_MakeCurrent(m_window, static_cast<SDL_GLContext>(m_context)) == 0; }

int GLContext::Present(int syncInterval)
{
    const Uint32 flags = SDL_GetWindowFlags(m_window);
    // A hidden window of our own is the headless back buffer: it presents.
    if (!m_ownsWindow && (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) return 2;
    SDL_GL_SetSwapInterval(syncInterval ? 1 : 0);
    SDL_GL_SwapWindow(m_window);
    return 0;
}

void GLContext::GetDrawableSize(int& width, int& height) const { SDL_GL_GetDrawableSize(m_window, &width, &height); }

int GLContext::GetDisplayCount()
{
    int count = SDL_GetNumVideoDisplays();
    return count > 0 ? count : 0;
}

bool GLContext::GetDisplayName(int index, std::string& name)
{
    const char* text = SDL_GetDisplayName(index);
    if (!text) return false;
    name = text;
    return true;
}

bool GLContext::GetDisplayBounds(int index, int rect[4])
{
    SDL_Rect bounds;
    if (SDL_GetDisplayBounds(index, &bounds) != 0) return false;
    rect[0] = bounds.x;
    rect[1] = bounds.y;
    rect[2] = bounds.w;
    rect[3] = bounds.h;
    return true;
}

bool GLContext::GetDisplayModes(int index, std::vector<DisplayMode>& modes)
{
    modes.clear();
    int count = SDL_GetNumDisplayModes(index);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        if (SDL_GetDisplayMode(index, i, &mode) == 0) modes.push_back({mode.w, mode.h, mode.refresh_rate});
    }
    return true;
}

}  // namespace Zelta::Platform
