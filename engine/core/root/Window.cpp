#include "core/root/WindowObject.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "core/root/CoreObject.h"
#include "platform/Clock.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

// Handle to window object, for the class procedure. Emptied whenever a window
// object is made or destroyed, so it holds at most the one live window.
std::map<HWND, CWindow*> g_windowTable;

CWindow* Lookup(HWND window)
{
    auto it = g_windowTable.find(window);
    return it == g_windowTable.end() ? nullptr : it->second;
}

}  // namespace

CWindow::CWindow(CCore* core) : m_core(core)
{
    g_windowTable.clear();
}

CWindow::~CWindow()
{
    if (IsWindow(m_handle)) {
        Platform::RemoveProp(m_handle, kPropertyName);
        // Destroying sends WM_DESTROY through the procedure, so the hook sees it.
        Platform::DestroyWindow(m_handle);
    }
    m_handle = nullptr;
    g_windowTable.clear();
}

int CWindow::Create()
{
    // A size no window can take is refused before it is centred with.
    if (m_clientWidth < 1 || m_clientHeight < 1) {
        std::fprintf(stderr, "Zelta: the window could not be created: its size %dx%d is not a window's\n",
                     m_clientWidth, m_clientHeight);
        return 0;
    }
    int output[4] = {0, 0, 0, 0};
    if (m_core) m_core->GetOutputRect(output);
    m_outerWidth = m_clientWidth;
    m_outerHeight = m_clientHeight;
    Platform::WindowDesc desc;
    desc.title = m_title.c_str();
    desc.clientWidth = m_clientWidth;
    desc.clientHeight = m_clientHeight;
    desc.parent = m_parent;
    desc.procedure = &CWindow::WindowProc;
    // Shown once its device is made (Show): making a GL context asks the X
    // server many questions, and GL does not survive the connection breaking
    // while it asks. A window not yet shown cannot be killed or closed.
    desc.hidden = 1;
    // Centred on the current output. The window system has no child windows:
    // with a host window set, the game window opens at the output's origin.
    if (!m_parent) {
        desc.x = output[0] + (output[2] - m_outerWidth) / 2;
        desc.y = output[1] + (output[3] - m_outerHeight) / 2;
    } else {
        desc.x = output[0];
        desc.y = output[1];
    }
    HWND handle = Platform::CreateWindow(desc);
    if (!handle) return 0;
    m_handle = handle;
    g_windowTable[handle] = this;
    m_windowedX = desc.x;
    m_windowedY = desc.y;
    Platform::SetProp(handle, kPropertyName, this);
    Platform::SetWindowIcon(handle, m_bigIcon);
    return 1;
}

void CWindow::Show()
{
    if (m_handle) Platform::ShowWindow(m_handle);
}

int CWindow::PumpMessages(bool all)
{
    if (!m_pumpEnabled) return 1;
    const unsigned start = GetTime();
    MSG message;
    while (Platform::PeekMessage(&message)) {
        Platform::TranslateMessage(&message);
        Platform::DispatchMessage(&message);
        if (message.message == WM_QUIT) return 0;
        // A flood of messages must not stall the frame.
        if (!all && GetTime() - start > 16u) break;
    }
    return 1;
}

int CWindow::SetTitle(const std::string* title)
{
    m_title = title ? *title : std::string();
    if (IsWindow(m_handle)) return Platform::SetWindowText(m_handle, m_title.c_str()) ? 0 : -1;
    return 0;
}

unsigned CWindow::GetTime()
{
    return Platform::GetTickCount();
}

void CWindow::GetLocalTime(DateTime* out)
{
    if (!out) return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    *out = Platform::LocalDateTime(now);
}

int CWindow::SetWindowProcHook(WNDPROC hook)
{
    m_hook = hook;
    return 0;
}

int CWindow::SetMessagePumpEnabled(int on)
{
    m_pumpEnabled = on;
    return 0;
}

LRESULT CWindow::HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT consumed = m_core ? m_core->WindowProc(window, message, wParam, lParam) : 0;
    if (consumed != 0) return consumed;
    if (m_hook) return m_hook(window, message, wParam, lParam);
    return DefWindowProc(window, message, wParam, lParam);
}

int CWindow::SetParentWindow(HWND parent)
{
    m_parent = parent;
    return 0;
}

int CWindow::SetIcons(HICON big, HICON small)
{
    m_bigIcon = big;
    m_smallIcon = small;
    // The window system shows one icon and scales it as it needs.
    if (m_handle) Platform::SetWindowIcon(m_handle, m_bigIcon);
    return 0;
}

HWND CWindow::GetParentWindow()
{
    return m_fullScreen ? nullptr : m_parent;
}

void CWindow::OnMoveOrSize()
{
    if (m_fullScreen) {
        // Moved or sized from outside, the full-screen window goes back over
        // its output (one the window manager holds full screen stays put).
        PlaceOnOutput();
        return;
    }
    RECT rect;
    if (Platform::GetWindowRect(m_handle, &rect)) {
        m_windowedX = rect.left;
        m_windowedY = rect.top;
    }
}

void CWindow::PlaceOnOutput()
{
    int output[4] = {0, 0, 0, 0};
    if (m_core) m_core->GetOutputRect(output);
    Platform::SetWindowPos(m_handle, output[0], output[1], m_outerWidth, m_outerHeight);
}

void CWindow::ApplyMode(int width, int height, int fullScreen)
{
    if (!IsWindow(m_handle)) return;
    if (fullScreen) {
        m_fullScreen = 1;
        m_outerWidth = width;
        m_outerHeight = height;
        Platform::SetWindowFullScreen(m_handle, 1);
        // Where no window manager makes it full screen, the window is placed
        // over the output here.
        PlaceOnOutput();
    } else {
        // A window that is windowed already stays where it stands now: the
        // place last heard of may be one its window manager has since moved
        // it from (putting a frame round it as it first shows it), and put
        // back there the window would move by the frame, and the pointer
        // kept over the picture with it.
        RECT standing;
        if (!m_fullScreen && Platform::GetWindowRect(m_handle, &standing)) {
            m_windowedX = standing.left;
            m_windowedY = standing.top;
        }
        m_fullScreen = 0;
        Platform::SetWindowFullScreen(m_handle, 0);
        m_outerWidth = width;
        m_outerHeight = height;
        Platform::SetWindowPos(m_handle, m_windowedX, m_windowedY, width, height);
    }
}

const char* CWindow::GetPlatformName()
{
    return "Windows";
}

LRESULT CWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWindow* self = Lookup(window);
    switch (message) {
    case WM_MOVE:
        if (self) self->OnMoveOrSize();
        break;
    case WM_SIZE:
        if (self) {
            self->OnMoveOrSize();
            return 1;
        }
        break;
    case WM_GETMINMAXINFO:
        // The window is not resizable by the user.
        if (self) return 1;
        break;
    case WM_SYSCOMMAND: {
        const WPARAM command = wParam & 0xFFF0;
        if (command == SC_SCREENSAVE || command == SC_MONITORPOWER) return 0;
        break;
    }
    default:
        break;
    }
    if (!self) return DefWindowProc(window, message, wParam, lParam);
    return self->HandleMessage(window, message, wParam, lParam);
}

}  // namespace Zelta
