#include "platform/GLContext.h"

#include "platform/GLAttributes.h"
#include "platform/SdlWindow.h"
#include "platform/X11Display.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace Zelta::Platform {

namespace {

bool ReportError(std::string* error, const std::string& text)
{
    if (error) *error = text;
    return false;
}

// The framebuffer configuration a window is made with.
constexpr SDL_GLattr kConfigAttribute[] = {SDL_GL_RED_SIZE,     SDL_GL_GREEN_SIZE,   SDL_GL_BLUE_SIZE,
                                           SDL_GL_ALPHA_SIZE,   SDL_GL_DEPTH_SIZE,   SDL_GL_STENCIL_SIZE,
                                           SDL_GL_DOUBLEBUFFER, SDL_GL_MULTISAMPLEBUFFERS, SDL_GL_MULTISAMPLESAMPLES};
static_assert(std::size(kConfigAttribute) == GLContext::kConfigAttributes);

// Live contexts, oldest first.
std::vector<GLContext*>& LiveContexts()
{
    static std::vector<GLContext*> contexts;
    return contexts;
}

}  // namespace

std::unique_ptr<GLContext> GLContext::Create(HWND window, int width, int height, std::string* error)
{
    SDL_Window* sdlWindow = nullptr;
    if (window) {
        sdlWindow = GetSdlWindow(window);
        if (!sdlWindow) {
            ReportError(error, "the window is gone");
            return nullptr;
        }
    }
    return CreateOnSdlWindow(sdlWindow, width, height, error);
}

std::unique_ptr<GLContext> GLContext::CreateOnSdlWindow(SDL_Window* window, int width, int height, std::string* error)
{
    // Balanced by the destructor; SDL counts subsystem users.
    if (Platform::StartVideo() != 0) {
        ReportError(error, std::string("video start-up failed: ") + SDL_GetError());
        return nullptr;
    }
    std::unique_ptr<GLContext> self(new GLContext);
    // On a broken connection to the X server GL would go on with answers
    // that never came.
    if (X11ConnectionLost()) {
        ReportError(error, "the connection to the X server was lost");
        return nullptr;
    }
    Platform::SetGameWindowGLAttributes();
    if (!window) {
        EndProgramOnX11Break ending;
        window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width > 0 ? width : 1,
                                  height > 0 ? height : 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) {
            ReportError(error, std::string("window creation failed: ") + SDL_GetError());
            return nullptr;
        }
        self->m_ownsWindow = true;
    }
    // The window system unloads GL, and so ends every context, when its last
    // GL window goes; the context holds GL loaded for as long as it lives.
    if (SDL_GL_LoadLibrary(nullptr) != 0) {
        if (self->m_ownsWindow) SDL_DestroyWindow(window);
        self->m_ownsWindow = false;
        ReportError(error, std::string("GL could not be loaded: ") + SDL_GetError());
        return nullptr;
    }
    self->m_holdsLibrary = true;
    self->m_window = window;
    self->m_windowId = SDL_GetWindowID(window);
    SDL_GetWindowSize(window, &self->m_lastWidth, &self->m_lastHeight);
    // Asked of the server, so that a connection that broke as the window
    // showed is found out here and not inside GL.
    if (!X11WindowAlive(window)) {
        ReportError(error, "the connection to the X server was lost, or the window is gone");
        return nullptr;
    }
    bool made = false;
    {
        EndProgramOnX11Break ending;
        made = MakeOnX11(window, [&] { self->m_context = SDL_GL_CreateContext(window); });
    }
    if (!made) {
        ReportError(error, "the connection to the X server was lost, or the window is gone");
        return nullptr;
    }
    if (!self->m_context) {
        ReportError(error, std::string("GL 3.3 core context creation failed: ") + SDL_GetError());
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, self->m_context);
    PinGLDriverModules();
    // What the window was actually given, for a stand-in window later.
    for (size_t i = 0; i < kConfigAttributes; ++i) {
        if (SDL_GL_GetAttribute(kConfigAttribute[i], &self->m_config[i]) != 0) self->m_config[i] = 0;
    }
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
    LiveContexts().push_back(self.get());
    return self;
}

GLContext::~GLContext()
{
    auto& live = LiveContexts();
    // SDL lets a context go of its window before deleting it; of a lost
    // one, the context goes to a window of its own first where it can.
    if (SDL_GL_GetCurrentContext() == m_context) OnLostWindow();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (m_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(m_context));
    if (m_anchor) {
        UntrackX11Window(m_anchor);
        SDL_DestroyWindow(m_anchor);
    }
    if (m_ownsWindow && m_window) SDL_DestroyWindow(m_window);
    if (m_holdsLibrary) SDL_GL_UnloadLibrary();
    Platform::StopVideo();
}

SDL_Window* GLContext::GetWindow() const
{
    if (!m_window) return nullptr;
    // The pointer of a destroyed window must not be used, not even to ask.
    if (!m_ownsWindow && SDL_GetWindowFromID(m_windowId) != m_window) return nullptr;
    // Nor is a window the X server no longer has, or whose connection broke,
    // drawn into, shown or asked about: the software driver sizes what it
    // draws into by asking the server, and goes on with the answers that
    // never came.
    return X11WindowLost(m_window) ? nullptr : m_window;
}

bool GLContext::MakeCurrent()
{
    auto* context = static_cast<SDL_GLContext>(m_context);
    if (SDL_Window* window = GetWindow()) return SDL_GL_MakeCurrent(window, context) == 0;
    // A broken connection makes no window: the context stays where it is,
    // and nothing is drawn into a window any more (OnLostWindow).
    if (X11ConnectionLost()) return false;
    // The window is gone: current on a hidden window of our own (the window
    // system cannot be relied on to make a context current on no surface).
    if (!m_anchor) {
        // The hidden window asks for the borrowed window's configuration, so
        // the context can be current on it.
        int saved[kConfigAttributes];
        for (size_t i = 0; i < kConfigAttributes; ++i) {
            SDL_GL_GetAttribute(kConfigAttribute[i], &saved[i]);
            SDL_GL_SetAttribute(kConfigAttribute[i], m_config[i]);
        }
        MakeOnX11(nullptr, [&] {
            m_anchor = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        });
        for (size_t i = 0; i < kConfigAttributes; ++i) SDL_GL_SetAttribute(kConfigAttribute[i], saved[i]);
        // One that went as it was made is not drawn into either.
        if (m_anchor) {
            TrackX11Window(m_anchor);
            (void)X11WindowAlive(m_anchor);
        }
    }
    return m_anchor && !X11WindowLost(m_anchor) && SDL_GL_MakeCurrent(m_anchor, context) == 0;
}

bool GLContext::EnsureCurrent()
{
    if (SDL_GL_GetCurrentContext()) return true;
    const auto& live = LiveContexts();
    return !live.empty() && live.back()->MakeCurrent();
}

bool GLContext::OnLostWindow()
{
    SDL_Window* window = SDL_GL_GetCurrentWindow();
    if (!window) return false;
    CheckX11Connection();
    if (!X11WindowLost(window)) return false;
    const SDL_GLContext current = SDL_GL_GetCurrentContext();
    for (GLContext* context : LiveContexts())
        if (context->m_context == current) return !context->MakeCurrent();
    return true;
}

int GLContext::Present(int syncInterval)
{
    // The news of a window destroyed, a connection that broke, is read
    // first.
    CheckX11Connection();
    SDL_Window* window = GetWindow();
    if (!window) return 2;
    const Uint32 flags = SDL_GetWindowFlags(window);
    // A hidden window of our own is the headless back buffer: it presents.
    if (!m_ownsWindow && (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))) return 2;
    SDL_GL_SetSwapInterval(syncInterval ? 1 : 0);
    SDL_GL_SwapWindow(window);
    return 0;
}

void GLContext::GetDrawableSize(int& width, int& height) const
{
    if (SDL_Window* window = GetWindow()) SDL_GL_GetDrawableSize(window, &m_lastWidth, &m_lastHeight);
    width = m_lastWidth;
    height = m_lastHeight;
}

int GLContext::GetDisplayIndex() const
{
    SDL_Window* window = GetWindow();
    return window ? SDL_GetWindowDisplayIndex(window) : -1;
}

}  // namespace Zelta::Platform
