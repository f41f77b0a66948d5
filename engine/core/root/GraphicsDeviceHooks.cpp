#include "core/root/GraphicsDeviceHooks.h"

#include <cstdio>
#include <cstring>

#include "core/root/WindowObject.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

GraphicsDeviceFactory g_factory = nullptr;

}  // namespace

void SetGraphicsDeviceFactory(GraphicsDeviceFactory factory)
{
    g_factory = factory;
}

GraphicsDeviceHooks* CreateGraphicsDevice()
{
    if (g_factory) {
        if (GraphicsDeviceHooks* device = g_factory()) return device;
    }
    return new DefaultGraphicsDevice();
}

int DefaultGraphicsDevice::Initialize(CCore* core, CWindow* window)
{
    if (!window || !IsWindow(window->GetHandle())) return -1;
    m_core = core;
    return 0;
}

int DefaultGraphicsDevice::SetScreenMode(int width, int height, int fullScreen, int keepAspect)
{
    m_windowWidth = width;
    m_windowHeight = height;
    m_windowedScale[0] = static_cast<float>(m_virtualWidth) / static_cast<float>(width);
    m_windowedScale[1] = static_cast<float>(m_virtualHeight) / static_cast<float>(height);
    if (fullScreen) {
        int rect[4];
        GetOutputRect(rect);
        m_bufferWidth = rect[2];
        m_bufferHeight = rect[3];
    } else {
        m_bufferWidth = width;
        m_bufferHeight = height;
    }
    const int result = (fullScreen != 0) == (m_fullScreen != 0) ? 1 : 0;
    m_fullScreen = fullScreen;
    m_keepAspect = keepAspect;

    // The letterbox keeps the reference aspect inside the back buffer.
    const float rx = static_cast<float>(m_bufferWidth) / static_cast<float>(m_referenceWidth);
    const float ry = static_cast<float>(m_bufferHeight) / static_cast<float>(m_referenceHeight);
    if (ry > rx) {
        m_letterbox[0] = 0;
        m_letterbox[2] = m_bufferWidth;
        m_letterbox[3] = static_cast<int>(static_cast<float>(m_referenceHeight) * rx);
        m_letterbox[1] = m_bufferHeight / 2 - m_letterbox[3] / 2;
    } else {
        m_letterbox[1] = 0;
        m_letterbox[3] = m_bufferHeight;
        m_letterbox[2] = static_cast<int>(static_cast<float>(m_referenceWidth) * ry);
        m_letterbox[0] = m_bufferWidth / 2 - m_letterbox[2] / 2;
    }

    const float boxScaleX = m_letterbox[2] > 0 ? static_cast<float>(m_virtualWidth) / static_cast<float>(m_letterbox[2]) : 1.0f;
    const float boxScaleY = m_letterbox[3] > 0 ? static_cast<float>(m_virtualHeight) / static_cast<float>(m_letterbox[3]) : 1.0f;
    if (fullScreen) {
        if (keepAspect) {
            m_fullScreenScale[0] = m_windowedScale[0] = boxScaleX;
            m_fullScreenScale[1] = m_windowedScale[1] = boxScaleY;
        } else {
            m_fullScreenScale[0] = static_cast<float>(m_virtualWidth) / static_cast<float>(m_bufferWidth);
            m_fullScreenScale[1] = static_cast<float>(m_virtualHeight) / static_cast<float>(m_bufferHeight);
        }
    } else if (keepAspect) {
        m_windowedScale[0] = boxScaleX;
        m_windowedScale[1] = boxScaleY;
    }
    return result;
}

int DefaultGraphicsDevice::ReapplyScreenMode()
{
    return SetScreenMode(m_windowWidth, m_windowHeight, m_fullScreen, m_keepAspect);
}

void DefaultGraphicsDevice::SetVirtualScreenSize(int width, int height)
{
    m_virtualWidth = width;
    m_virtualHeight = height;
}

void DefaultGraphicsDevice::SetReferenceSize(int width, int height)
{
    m_referenceWidth = width;
    m_referenceHeight = height;
}

void DefaultGraphicsDevice::ClientToVirtualScreen(int point[2])
{
    const float* k = m_fullScreen ? m_fullScreenScale : m_windowedScale;
    int x = static_cast<int>(static_cast<float>(point[0]) * k[0] + 0.5f);
    int y = static_cast<int>(static_cast<float>(point[1]) * k[1] + 0.5f);
    if (m_keepAspect) {
        x -= static_cast<int>(static_cast<float>(m_letterbox[0]) * m_windowedScale[0]);
        y -= static_cast<int>(static_cast<float>(m_letterbox[1]) * m_windowedScale[1]);
    }
    const int halfW = m_virtualWidth / 2;
    const int halfH = m_virtualHeight / 2;
    x -= halfW;
    y -= halfH;
    // Scale about the centre when the reference size differs from the
    // virtual screen.
    point[0] = static_cast<int>(static_cast<float>(x) * (static_cast<float>(m_virtualWidth) / static_cast<float>(m_referenceWidth)) +
                                static_cast<float>(halfW));
    point[1] = static_cast<int>(static_cast<float>(y) * (static_cast<float>(m_virtualHeight) / static_cast<float>(m_referenceHeight)) +
                                static_cast<float>(halfH));
}

void DefaultGraphicsDevice::GetFullScreenScale(float scale[2])
{
    scale[0] = m_fullScreenScale[0];
    scale[1] = m_fullScreenScale[1];
}

void DefaultGraphicsDevice::GetLetterbox(int rect[4])
{
    std::memcpy(rect, m_letterbox, sizeof m_letterbox);
}

unsigned DefaultGraphicsDevice::GetOutputCount()
{
    const int n = Platform::GetDisplayCount();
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
    char name[32];
    const int length = std::snprintf(name, sizeof name, "Display %u", index + 1);
    if (!size || !buffer || *size <= static_cast<unsigned>(length)) {
        if (size) *size = static_cast<unsigned>(length) + 1;
        return -1;
    }
    std::memcpy(buffer, name, static_cast<size_t>(length) + 1);
    return 0;
}

void DefaultGraphicsDevice::GetOutputRect(int rect[4])
{
    if (!Platform::GetDisplayRect(static_cast<int>(m_output), rect)) {
        // No display known: a desktop the size of the window.
        rect[0] = rect[1] = 0;
        rect[2] = m_windowWidth;
        rect[3] = m_windowHeight;
    }
}

int DefaultGraphicsDevice::TakeDisplayChanged()
{
    const int changed = m_displayChanged;
    m_displayChanged = 0;
    return changed;
}

}  // namespace Zelta
