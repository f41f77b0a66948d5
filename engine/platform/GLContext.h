#pragma once

// The GL device seam: one OpenGL 3.3 core context bound to an SDL window,
// with the display outputs the device reports. Only this seam and the
// renderer's GL backend talk to SDL's GL functions.

#include <cstddef>
#include <memory>
#include <string>

#include "Zelta/Window.h"

struct SDL_Window;

namespace Zelta::Platform {

class GLContext {
public:
    // Makes a context on the window, or (window null) on a hidden window of
    // the given size that the context owns, for headless use. Null, with a
    // reason in error, when no GL 3.3 core context with clip control exists.
    static std::unique_ptr<GLContext> Create(HWND window, int width, int height, std::string* error);
    // The same on a window of SDL's own (the platform's layers and tests).
    static std::unique_ptr<GLContext> CreateOnSdlWindow(SDL_Window* window, int width, int height, std::string* error);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    // Makes the context current on its window, or, once a window it does
    // not own was destroyed or its window reads as lost, on a hidden window
    // of its own: the context and its objects outlive the game's window, as
    // the device does. False where that cannot be (the connection to the X
    // server broke), the context left current where it was.
    bool MakeCurrent();
    // Makes the newest live context current when none is: GL objects can be
    // released after the window they were drawn to is gone (the window
    // system drops the current context with it). False with no live context,
    // when the objects went with their context and there is nothing to free.
    static bool EnsureCurrent();
    // Whether the current context is current on a window that reads as lost
    // (the X server no longer has it, or its connection broke), told once
    // what the server sent so far is read; such a context is first made
    // current elsewhere as MakeCurrent makes it. True when it stays on the
    // lost window: nothing may then be drawn into or read from the window's
    // framebuffer, which GL would size by asking the server about the
    // window and going on with the answers that never came. Asked before
    // each use of that framebuffer.
    static bool OnLostWindow();
    // Shows the back buffer: 0 shown, 2 the window is hidden, minimised or
    // destroyed (nothing to show; the caller skips the frame).
    int Present(int syncInterval);
    // The last size known once the window is gone.
    void GetDrawableSize(int& width, int& height) const;
    // Null once a window the context does not own was destroyed, and once
    // its window reads as lost on its X display.
    SDL_Window* GetWindow() const;
    // The display output holding the window; -1 without a window.
    int GetDisplayIndex() const;
    const std::string& GetRendererName() const { return m_renderer; }
    const std::string& GetVersionText() const { return m_version; }

    static constexpr size_t kConfigAttributes = 9;

private:
    GLContext() = default;

    SDL_Window* m_window = nullptr;
    // Identifies a borrowed window: SDL forgets the id when the window goes.
    unsigned m_windowId = 0;
    bool m_ownsWindow = false;
    bool m_holdsLibrary = false;
    // Created when the borrowed window is gone and the context is needed.
    SDL_Window* m_anchor = nullptr;
    // The window's framebuffer configuration, which the hidden window repeats.
    int m_config[kConfigAttributes] = {};
    mutable int m_lastWidth = 0, m_lastHeight = 0;
    void* m_context = nullptr;
    std::string m_renderer;
    std::string m_version;
};

}  // namespace Zelta::Platform
