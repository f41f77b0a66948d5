#pragma once

// The GL device seam: one OpenGL 3.3 core context bound to an SDL window,
// with the display outputs the device reports. Only this seam and the
// renderer's GL backend talk to SDL's GL functions.

#include <memory>
#include <string>
#include <vector>

struct SDL_Window;

namespace Zelta::Platform {

struct DisplayMode {
    int width = 0;
    int height = 0;
    int refreshRate = 0;
};

class GLContext {
public:
    // Makes a context on the window, or (window null) on a hidden window of
    // the given size that the context owns, for headless use. Null, with a
    // reason in error, when no GL 3.3 core context with clip control exists.
    static std::unique_ptr<GLContext> Create(SDL_Window* window, int width, int height, std::string* error);
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    bool MakeCurrent();
    // Shows the back buffer: 0 shown, 2 the window is hidden or minimised
    // (nothing to show; the caller skips the frame).
    int Present(int syncInterval);
    void GetDrawableSize(int& width, int& height) const;
    SDL_Window* GetWindow() const { return m_window; }
    const std::string& GetRendererName() const { return m_renderer; }
    const std::string& GetVersionText() const { return m_version; }

    // Display outputs, in SDL's order.
    static int GetDisplayCount();
    static bool GetDisplayName(int index, std::string& name);
    // Desktop rectangle {left, top, width, height}.
    static bool GetDisplayBounds(int index, int rect[4]);
    static bool GetDisplayModes(int index, std::vector<DisplayMode>& modes);

private:
    GLContext() = default;

    SDL_Window* m_window = nullptr;
    bool m_ownsWindow = false;
    void* m_context = nullptr;
    std::string m_renderer;
    std::string m_version;
};

}  // namespace Zelta::Platform
