#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"

namespace Zelta {

class CWindow;
class CInput;
class SoundManagerHooks;
class CNetwork;
class GraphicsDeviceHooks;
class GraphicsObjectHooks;

// The font manager joins the root through a factory its layer installs;
// without one the getter answers null. The file manager is the
// engine's own unless a test installs another.
using FileManagerFactory = IFileManager* (*)();
using FileManagerTick = void (*)(IFileManager*);
void SetFileManagerFactory(FileManagerFactory factory, FileManagerTick tick);
struct FontManagerBinding {
    CBaseObject* object;        // the counted object
    IFontManager* fontManager;  // its interface part
};
using FontManagerFactory = FontManagerBinding (*)();
void SetFontManagerFactory(FontManagerFactory factory);

// The engine root: owns the window and the graphics device from its
// construction and the other subsystems from their first request.
class CCore : public CBaseObject, public ICore {
public:
    CCore();
    ~CCore() override;

    // ICore
    int Initialize() override;
    int Finalize() override;
    int Update() override;
    int Quit() override;
    const char* GetPlatformName() override;
    unsigned GetFrameTime() override { return m_frameStamp; }
    unsigned GetTime() override;
    void GetLocalTime(DateTime* out) override;
    void Sleep(unsigned milliseconds) override;
    int SetFrameRate(unsigned framesPerSecond) override;
    const unsigned* GetFrameRate() override { return &m_frameRate; }
    unsigned GetFrameCount() override { return m_frameCount; }
    float GetFrameInterval() override { return m_frameInterval; }
    float GetMeasuredFps() override { return m_measuredRate; }
    unsigned SetFpsMeasure(int on) override;
    unsigned GetScreenWidth() override { return m_screenWidth; }
    unsigned GetScreenHeight() override { return m_screenHeight; }
    unsigned GetRenderWidth() override { return m_renderWidth; }
    unsigned GetRenderHeight() override { return m_renderHeight; }
    int IsScreenSizeChanged() override;
    IFileManager* PeekFileManager() override { return m_fileManager; }
    unsigned GetProcessorCount() override { return m_processorCount; }
    int IsFullScreen() override;
    int GetKeepAspect() override;
    int GetPresentInterval() override;
    int SetMessagePumpEnabled(int on) override;
    HWND GetWindowHandle() override;
    HWND GetParentWindow() override;
    int SetWindowTitle(const char* title) override;
    int SetWindowProcHook(WNDPROC hook) override;
    int SetBackBufferSize(unsigned width, unsigned height) override;
    IGraphics* GetGraphics() override;
    ISound* GetSound(int kind) override;
    IMovie* CreateMovie() override;
    IInput* GetInput() override;
    IFileManager* GetFileManager() override;
    IFontManager* GetFontManager() override;
    Zelta::IPhysicsWorld* CreatePhysicsWorld() override { return nullptr; }
    INetwork* GetNetwork() override;
    int SetTitle(const char* title) override;
    int SetScreenSize(unsigned width, unsigned height) override;
    int SetScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) override;
    int SetPresentInterval(const int* interval) override;
    int SelectOutput(const unsigned* index) override;
    int SetAntiAliasType(int) override { return 0; }
    int SetParentWindow(HWND parent) override;
    int SetWindowIcons(HICON big, HICON small) override;
    char* GetOSName(char* out, unsigned size) override;
    char* GetProcessorName(char* out, unsigned size) override;
    char* GetMemorySize(char* out, unsigned size) override;
    char* GetDirectXVersion(char* out, unsigned size) override;
    char* GetDisplayDeviceName(char* out, unsigned size) override;
    char* GetDisplayMemory(char* out, unsigned size) override;
    int GetVertexShaderModelText(char* out, int size) override;
    int GetPixelShaderModelText(char* out, int size) override;
    int Reserved55(int) override { return 0; }
    unsigned GetOutputCount() override;
    int GetOutputName(const unsigned* index, char* buffer, unsigned* size) override;
    int ResetScreen() override;
    int ChangeScreenMode(unsigned width, unsigned height, int fullScreen, int keepAspect) override;
    int IsAntiAliasType(int type) override;

    // Engine-side operations.
    virtual void SetProcessorCount(unsigned count) { m_processorCount = count; }
    virtual HINSTANCE GetInstance() { return nullptr; }
    virtual HINSTANCE GetDllInstance() { return nullptr; }
    // The engine's own handling of the window's messages; nonzero consumes.
    virtual LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // These add no reference.
    virtual GraphicsDeviceHooks* GetGraphicsDevice() { return m_device; }
    virtual GraphicsObjectHooks* GetGraphicsObject() { return m_graphics; }
    virtual CWindow* GetWindow() { return m_window; }
    virtual CInput* GetInputObject() { return m_input; }
    virtual SoundManagerHooks* GetSoundObject() { return m_sound; }
    virtual CNetwork* GetNetworkObject() { return m_network; }
    virtual int* GetOutputRect(int rect[4]);
    virtual void AddDeviceStateListener(CGraphicsDeviceStateListener* listener);
    virtual void RemoveDeviceStateListener(CGraphicsDeviceStateListener* listener);
    virtual void NotifyDeviceLost();
    virtual void NotifyDeviceRestored();
    virtual void NotifyResizeBegin();
    virtual void NotifyResizeEnd();
    virtual void NotifyWindowMoveBegin();
    virtual void NotifyWindowMoveEnd();
    virtual int WaitFrame();

    int IsInitialized() const { return m_initialized; }
    int IsDeviceLost() const { return m_deviceLost; }
    size_t GetListenerCount() const { return m_listeners.size(); }

private:
    void Notify(void (CGraphicsDeviceStateListener::*notice)());
    // The end of a resize the listeners were told of: the back buffer is
    // rebuilt at the window's size and the listeners hear that it is done.
    int FinishResize();
    void RefreshDisplayTexts();
    void ReadDisplayTextsOnce();
    char* CopySystemText(const std::string& text, char* out, unsigned size);
    int FormatShaderModel(const char* format, char* out, int size);

    int m_initialized = 0;
    unsigned m_screenWidth = 0, m_screenHeight = 0;
    unsigned m_renderWidth = 0, m_renderHeight = 0;
    unsigned m_frameCount = 0;
    unsigned m_frameRate = 60;
    float m_frameInterval = 1000.0f / 60.0f;
    unsigned m_frameStamp = 0;
    int m_measuring = 0;
    int m_deviceLost = 0;
    int m_movePending = 0;
    // A close asked since the last frame read the window's messages.
    bool m_closeAsked = false;
    float m_measuredRate = 0.0f;
    unsigned m_measureStamp = 0;
    unsigned m_measureCounter = 0;
    CWindow* m_window = nullptr;
    GraphicsDeviceHooks* m_device = nullptr;
    GraphicsObjectHooks* m_graphics = nullptr;
    CInput* m_input = nullptr;
    SoundManagerHooks* m_sound = nullptr;
    CNetwork* m_network = nullptr;
    IFileManager* m_fileManager = nullptr;
    FontManagerBinding m_fontManager{nullptr, nullptr};
    std::string m_osName, m_processorName, m_memorySize, m_apiVersion, m_adapterName, m_adapterMemory;
    bool m_displayTextsRead = false;
    unsigned m_processorCount = 1;
    std::string m_title;
    // In address order. Every sprite, texture and sampler listens, and a
    // scene of tens of thousands of them comes and goes one by one: each
    // comes and goes without moving the others.
    std::set<CGraphicsDeviceStateListener*, std::less<>> m_listeners;
};

// The process's root, or null.
CCore* GetCoreObject();

}  // namespace Zelta
