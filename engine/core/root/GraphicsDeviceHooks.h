#pragma once

#include <string>

#include "Zelta/Interface.h"
#include "core/screen/ScreenMapping.h"

namespace Zelta {

class CCore;
class CWindow;
class IGraphics;

// The graphics object as the root drives it: made by the device on the first
// ICore::GetGraphics, kept until Finalize.
class GraphicsObjectHooks : public CBaseObject {
public:
    // Negative: failure (the root releases the object).
    virtual int Initialize() = 0;
    virtual int Finalize() = 0;
    // Presents the frame drawn in the previous loop turn: 0 presented, 2 not
    // presentable now, 3 display mode changed, -1 no device.
    virtual int PresentFrame() = 0;
    // Rebuilds the back buffer after a mode change; negative on failure.
    virtual int ResetBackBuffer() = 0;
    // The interface part handed to the game program (no reference added).
    virtual IGraphics* GetGraphicsInterface() = 0;
};

// The graphics device as the root needs it. The root owns one from its
// construction; the renderer's factory is registered with
// SetGraphicsDeviceFactory where the library is assembled. Without one the
// root uses DefaultGraphicsDevice, a device that always presents and maps the
// window to the virtual screen.
class GraphicsDeviceHooks : public CBaseObject {
public:
    // Binds to the created window; 0 or -1.
    virtual int Initialize(CCore* core, CWindow* window) = 0;
    // Sizes, letterbox and scale factors; 1 when the full-screen flag stayed,
    // 0 when it changed.
    virtual int SetScreenMode(int width, int height, int fullScreen, int keepAspect) = 0;
    virtual int ReapplyScreenMode() = 0;
    virtual int ResizeBackBuffer() = 0;
    // 1 when the window's drawable no longer has the back buffer's size: the
    // root then rebuilds the back buffer.
    virtual int IsWindowResized() = 0;
    virtual void SetVirtualScreenSize(int width, int height) = 0;
    // The size whose aspect ratio the letterbox keeps.
    virtual void SetReferenceSize(int width, int height) = 0;
    // Window-client pixels to virtual-screen pixels, in place.
    virtual void ClientToVirtualScreen(int point[2]) = 0;
    // The factors a distance in window-client pixels is multiplied by to
    // give virtual-screen pixels.
    virtual void GetClientToVirtualScale(float scale[2]) = 0;
    virtual int IsFullScreen() = 0;
    virtual int GetKeepAspect() = 0;
    virtual int GetBackBufferWidth() = 0;
    virtual int GetBackBufferHeight() = 0;
    // The pair of factors client points are multiplied by in full-screen mode.
    virtual void GetFullScreenScale(float scale[2]) = 0;
    // {x, y, width, height} in back-buffer pixels.
    virtual void GetLetterbox(int rect[4]) = 0;
    // A display was added, removed or changed mode: the next present reports 3.
    virtual void SetDisplayChanged() = 0;
    // Null on failure.
    virtual GraphicsObjectHooks* CreateGraphics() = 0;

    virtual unsigned GetOutputCount() = 0;
    virtual int SelectOutput(unsigned index) = 0;
    virtual int GetOutputName(unsigned index, char* buffer, unsigned* size) = 0;
    // Desktop rectangle {left, top, width, height} of the current output.
    virtual void GetOutputRect(int rect[4]) = 0;
    virtual int GetPresentInterval() = 0;
    virtual void SetPresentInterval(int interval) = 0;
    virtual int GetAntiAliasType() = 0;
    // The capability level in the numbering of the shader-model table
    // (0x9100 .. 0xb000); 0 when unknown.
    virtual int GetFeatureLevel() = 0;
    // API version, adapter and adapter memory texts; empty when unknown.
    virtual void GetDisplayTexts(std::string& apiVersion, std::string& adapter, std::string& memory) = 0;
};

using GraphicsDeviceFactory = GraphicsDeviceHooks* (*)();
// The renderer's device factory (null restores the default device). Roots
// made afterwards use it.
void SetGraphicsDeviceFactory(GraphicsDeviceFactory factory);
GraphicsDeviceHooks* CreateGraphicsDevice();

// A device with no picture: always ready to present, with the window-to-
// virtual-screen mapping and letterbox of the real one. Tests derive from it.
class DefaultGraphicsDevice : public GraphicsDeviceHooks {
public:
    int Initialize(CCore* core, CWindow* window) override;
    int SetScreenMode(int width, int height, int fullScreen, int keepAspect) override;
    int ReapplyScreenMode() override;
    int ResizeBackBuffer() override { return 0; }
    int IsWindowResized() override { return 0; }
    void SetVirtualScreenSize(int width, int height) override;
    void SetReferenceSize(int width, int height) override;
    void ClientToVirtualScreen(int point[2]) override;
    void GetClientToVirtualScale(float scale[2]) override { m_screen.ClientToVirtualScale(scale); }
    int IsFullScreen() override { return m_screen.fullScreen; }
    int GetKeepAspect() override { return m_screen.keepAspect; }
    int GetBackBufferWidth() override { return m_screen.bufferWidth; }
    int GetBackBufferHeight() override { return m_screen.bufferHeight; }
    void GetFullScreenScale(float scale[2]) override;
    void GetLetterbox(int rect[4]) override;
    void SetDisplayChanged() override { m_displayChanged = 1; }
    GraphicsObjectHooks* CreateGraphics() override { return nullptr; }
    unsigned GetOutputCount() override;
    int SelectOutput(unsigned index) override;
    int GetOutputName(unsigned index, char* buffer, unsigned* size) override;
    void GetOutputRect(int rect[4]) override;
    int GetPresentInterval() override { return m_presentInterval; }
    void SetPresentInterval(int interval) override { m_presentInterval = interval; }
    int GetAntiAliasType() override { return 0; }
    int GetFeatureLevel() override { return 0; }
    void GetDisplayTexts(std::string&, std::string&, std::string&) override {}

    // Reads and clears the display-changed flag.
    int TakeDisplayChanged();

protected:
    CCore* m_core = nullptr;
    ScreenMapping m_screen;
    unsigned m_output = 0;
    int m_presentInterval = 1;
    int m_displayChanged = 0;
};

}  // namespace Zelta
