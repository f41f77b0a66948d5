#pragma once

#include "Zelta/DateTime.h"
#include "Zelta/Export.h"
#include "Zelta/Window.h"

namespace Zelta {

class IGraphics;
class ISound;
class IMovie;
class IInput;
class IFileManager;
class IFontManager;
class INetwork;
class IPhysicsWorld;

// The engine root. The game program creates it with CreateZelta, configures
// it, initialises it, calls Update once per loop turn and finalises it. The
// operations are called by position: their order is fixed.
//
// Getters hand out interfaces with a reference added unless noted; the caller
// releases them before Finalize.
class ICore {
public:
    virtual int Initialize() = 0;
    virtual int Finalize() = 0;
    // One engine frame: -65535 once the quit message was seen, 0 when a frame
    // is due, the present status (2 occluded, -1 no device) when the device
    // cannot present.
    virtual int Update() = 0;
    // Asks the window to close (WM_CLOSE); 1 when the request was posted.
    virtual int Quit() = 0;
    virtual const char* GetPlatformName() = 0;
    virtual unsigned GetFrameTime() = 0;
    virtual unsigned GetTime() = 0;
    virtual void GetLocalTime(DateTime* out) = 0;
    virtual void Sleep(unsigned milliseconds) = 0;
    // 0 turns the frame wait off.
    virtual int SetFrameRate(unsigned framesPerSecond) = 0;
    virtual const unsigned* GetFrameRate() = 0;
    virtual unsigned GetFrameCount() = 0;
    virtual float GetFrameInterval() = 0;
    virtual float GetMeasuredFps() = 0;
    virtual unsigned SetFpsMeasure(int on) = 0;
    virtual unsigned GetScreenWidth() = 0;
    virtual unsigned GetScreenHeight() = 0;
    virtual unsigned GetRenderWidth() = 0;
    virtual unsigned GetRenderHeight() = 0;
    virtual int IsScreenSizeChanged() = 0;
    // No reference added; null before GetFileManager.
    virtual IFileManager* PeekFileManager() = 0;
    virtual unsigned GetProcessorCount() = 0;
    virtual int IsFullScreen() = 0;
    virtual int GetKeepAspect() = 0;
    virtual int GetPresentInterval() = 0;
    virtual int SetMessagePumpEnabled(int on) = 0;
    virtual HWND GetWindowHandle() = 0;
    virtual HWND GetParentWindow() = 0;
    virtual int SetWindowTitle(const char* title) = 0;
    // The hook sees every window message the engine does not consume; what
    // it returns goes back to the window system.
    virtual int SetWindowProcHook(WNDPROC hook) = 0;
    virtual int SetBackBufferSize(unsigned width, unsigned height) = 0;
    virtual IGraphics* GetGraphics() = 0;
    // Adds a reference only on the call that creates the manager.
    virtual ISound* GetSound(int kind) = 0;
    virtual IMovie* CreateMovie() = 0;
    // Adds a reference only on the call that creates the hub.
    virtual IInput* GetInput() = 0;
    virtual IFileManager* GetFileManager() = 0;
    virtual IFontManager* GetFontManager() = 0;
    // Always null: this build has no physics world.
    virtual IPhysicsWorld* CreatePhysicsWorld() = 0;
    virtual INetwork* GetNetwork() = 0;
    virtual int SetTitle(const char* title) = 0;
    virtual int SetScreenSize(unsigned width, unsigned height) = 0;
    virtual int SetScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) = 0;
    virtual int SetPresentInterval(const int* interval) = 0;
    virtual int SelectOutput(const unsigned* index) = 0;
    virtual int SetAntiAliasType(int type) = 0;
    virtual int SetParentWindow(HWND parent) = 0;
    virtual int SetWindowIcons(HICON big, HICON small) = 0;
    virtual char* GetOSName(char* out, unsigned size) = 0;
    virtual char* GetProcessorName(char* out, unsigned size) = 0;
    virtual char* GetMemorySize(char* out, unsigned size) = 0;
    virtual char* GetDirectXVersion(char* out, unsigned size) = 0;
    virtual char* GetDisplayDeviceName(char* out, unsigned size) = 0;
    virtual char* GetDisplayMemory(char* out, unsigned size) = 0;
    virtual int GetVertexShaderModelText(char* out, int size) = 0;
    virtual int GetPixelShaderModelText(char* out, int size) = 0;
    virtual int Reserved55(int) = 0;
    virtual unsigned GetOutputCount() = 0;
    // 0, -1 buffer too small (size then holds the length needed), -2 index
    // out of range.
    virtual int GetOutputName(const unsigned* index, char* buffer, unsigned* size) = 0;
    virtual int ResetScreen() = 0;
    virtual int ChangeScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) = 0;
    virtual int IsAntiAliasType(int type) = 0;

protected:
    ~ICore() = default;
};

// The one root of the process. A second CreateZelta returns the same root
// and adds no reference; ReleaseZelta deletes it (after Finalize).
ZELTA_API ICore* CreateZelta();
ZELTA_API void ReleaseZelta();

}  // namespace Zelta
