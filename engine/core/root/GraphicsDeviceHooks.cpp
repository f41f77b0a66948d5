/*
 * Chooses the graphics device for a new root and implements the fallback device, which has
 * geometry but no picture. The fallback keeps its sizes in one ScreenMapping: SetScreenMode passes
 * it the window size and desktop rectangle, and the getters read the results back. SelectOutput
 * only stores an index, so a full-screen mapping takes up the new output when the mode is next set
 * or reapplied.
 */
#include "core/root/GraphicsDeviceHooks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/root/WindowObject.h"
#include "platform/Displays.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

GraphicsDeviceFactory g_factory = nullptr;

}  // namespace

void SetGraphicsDeviceFactory(GraphicsDeviceFactory factory)
{
    g_factory = factory;
}

// A factory that answers null falls through to the default device, so the caller gets a device
// either way.
GraphicsDeviceHooks* CreateGraphicsDevice()
{
    if (g_factory) {
        if (GraphicsDeviceHooks* device = g_factory()) return device;
    }
    return new DefaultGraphicsDevice();
}

int DefaultGraphicsDevice::Initialize(CCore* core, CWindow* window)
{
    // The window must already have a live handle, so CWindow::Create has to succeed first.
    if (!window || !IsWindow(window->GetHandle())) return -1;
    m_core = core;
    return 0;
}

int DefaultGraphicsDevice::SetScreenMode(int width, int height, int fullScreen, int keepAspect)
{
    // Without a known display the desktop is the size of the window.
    m_screen.windowWidth = width;
    m_screen.windowHeight = height;
    int output[4] = {0, 0, width, height};
    // GetOutputRect may fall back on the window size, so that is stored above first. In windowed
    // mode no display is asked.
    if (fullScreen) GetOutputRect(output);
    return m_screen.SetScreenMode(width, height, fullScreen, keepAspect, output);
}

int DefaultGraphicsDevice::ReapplyScreenMode()
{
    // The arguments are copies, so SetScreenMode can overwrite the fields they came from.
    return SetScreenMode(m_screen.windowWidth, m_screen.windowHeight, m_screen.fullScreen, m_screen.keepAspect);
}

void DefaultGraphicsDevice::SetVirtualScreenSize(int width, int height)
{
    m_screen.virtualWidth = width;
    m_screen.virtualHeight = height;
}

void DefaultGraphicsDevice::SetReferenceSize(int width, int height)
{
    m_screen.aspectWidth = width;
    m_screen.aspectHeight = height;
}

void DefaultGraphicsDevice::ClientToVirtualScreen(int point[2])
{
    m_screen.ClientToVirtualScreen(point);
}

void DefaultGraphicsDevice::GetFullScreenScale(float scale[2])
{
    scale[0] = m_screen.fullScale[0];
    scale[1] = m_screen.fullScale[1];
}

void DefaultGraphicsDevice::GetLetterbox(int rect[4])
{
    std::memcpy(rect, m_screen.letterbox, sizeof m_screen.letterbox);
}

unsigned DefaultGraphicsDevice::GetOutputCount()
{
    const int n = Platform::GetDisplayCount();
    // A negative count becomes 0; cast directly, -1 would turn into a huge count and let any index
    // pass.
    return n > 0 ? static_cast<unsigned>(n) : 0u;
}

int DefaultGraphicsDevice::SelectOutput(unsigned index)
{
    if (index >= GetOutputCount()) return -2;
    m_output = index;
    return 0;
}

int DefaultGraphicsDevice::GetOutputName(unsigned index, char* buffer, unsigned* size)
{
    if (index >= GetOutputCount()) return -2;
    std::string name;
    if (!Platform::GetDisplayName(static_cast<int>(index), name)) name = "Display " + std::to_string(index + 1);
    // The size must cover the terminator: "Display 1" has 9 characters, so a size of 9 fails, is
    // set to 10 and -1 is returned. Callers can ask for the size with a null buffer first.
    if (!size || !buffer || *size <= name.size()) {
        if (size) *size = static_cast<unsigned>(name.size()) + 1;
        return -1;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

void DefaultGraphicsDevice::GetOutputRect(int rect[4])
{
    if (!Platform::GetDisplayRect(static_cast<int>(m_output), rect)) {
        // No display known: a desktop the size of the window.
        rect[0] = rect[1] = 0;
        rect[2] = m_screen.windowWidth;
        rect[3] = m_screen.windowHeight;
    }
}

int DefaultGraphicsDevice::TakeDisplayChanged()
{
    const int changed = m_displayChanged;
    m_displayChanged = 0;
    return changed;
}

}  // namespace Zelta
