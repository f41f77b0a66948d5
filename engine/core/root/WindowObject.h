#pragma once

#include <cstdint>
#include <string>

#include "Zelta/DateTime.h"
#include "Zelta/Interface.h"
#include "Zelta/Window.h"

namespace Zelta {

class CCore;

// The single game window and the engine's clock. Messages of the window pass
// through the root's handler first, then through the caller's hook (or the
// default procedure).
class CWindow : public CBaseObject {
public:
    // Name of the window property that points at the window object.
    static constexpr const char* kPropertyName = "___ZELTA_WINDOW_PROP___";

    explicit CWindow(CCore* core);
    ~CWindow() override;

    // 1 when the window exists afterwards, 0 on failure. It is made hidden.
    virtual int Create();
    // Shows the window Create made.
    void Show();
    // 0 when the quit message was taken from the queue, else 1. Past a
    // frame's share of time the rest waits for the next frame, unless all
    // are asked for.
    virtual int PumpMessages(bool all = false);
    virtual HWND GetHandle() { return m_handle; }
    virtual HDC GetDC() { return nullptr; }
    virtual int SetTitle(const std::string* title);
    virtual void SetClientWidth(int width) { m_clientWidth = width; }
    virtual void SetClientHeight(int height) { m_clientHeight = height; }
    virtual int GetClientWidth() { return m_clientWidth; }
    virtual int GetClientHeight() { return m_clientHeight; }
    // Milliseconds of the monotonic clock, wrapping after 2^32.
    virtual unsigned GetTime();
    virtual void GetLocalTime(DateTime* out);
    virtual int SetWindowProcHook(WNDPROC hook);
    virtual int SetMessagePumpEnabled(int on);
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    virtual HINSTANCE GetInstance() { return nullptr; }
    virtual HINSTANCE GetDllInstance() { return nullptr; }
    virtual int SetParentWindow(HWND parent);
    virtual int SetIcons(HICON big, HICON small);
    virtual HWND GetParentWindow();
    virtual void OnMoveOrSize();
    virtual void ApplyMode(int width, int height, int fullScreen);
    virtual const char* GetPlatformName();

    int IsFullScreen() const { return m_fullScreen; }
    // Whether the window shows the mode already, as ApplyMode last made it:
    // full screen or windowed, at that size.
    bool ShowsMode(int width, int height, int fullScreen) const
    {
        return (m_fullScreen != 0) == (fullScreen != 0) && m_outerWidth == width && m_outerHeight == height;
    }

    // The procedure every game window is created with.
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
    // Puts the window at the current output's origin with the outer size.
    void PlaceOnOutput();

    CCore* m_core;
    HWND m_handle = nullptr;
    HWND m_parent = nullptr;
    HICON m_bigIcon = nullptr;
    HICON m_smallIcon = nullptr;
    int m_windowedX = 0;
    int m_windowedY = 0;
    int m_clientWidth = 640;
    int m_clientHeight = 480;
    int m_outerWidth = 640;
    int m_outerHeight = 480;
    int m_fullScreen = 0;
    std::string m_title;
    WNDPROC m_hook = nullptr;
    int m_pumpEnabled = 1;
};

}  // namespace Zelta
