#pragma once

#include <cstdint>

#include "Zelta/Export.h"

// The engine's window layer speaks in the shape of a classic desktop window
// system: handles, messages with two parameters, virtual-key codes. The values
// below are fixed: the game program compares against them and switches on
// them, so they keep the numbers that programs written for that shape expect.
namespace Zelta {

struct WindowHandleTag;
struct ModuleHandleTag;
struct IconHandleTag;
struct DeviceContextTag;
struct TouchInputTag;

using HWND = WindowHandleTag*;
using HINSTANCE = ModuleHandleTag*;
using HICON = IconHandleTag*;
using HDC = DeviceContextTag*;
using HTOUCHINPUT = TouchInputTag*;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    int x;
    int y;
};

struct RECT {
    int left;
    int top;
    int right;
    int bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    unsigned time;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_GETMINMAXINFO = 0x0024;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_TOUCH = 0x0240;
constexpr UINT WM_USER = 0x0400;

// WM_ACTIVATE states (low word of wParam).
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// WM_SIZE kinds (wParam).
constexpr WPARAM SIZE_RESTORED = 0;
constexpr WPARAM SIZE_MINIMIZED = 1;
constexpr WPARAM SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND commands (wParam & 0xFFF0).
constexpr WPARAM SC_MOVE = 0xF010;
constexpr WPARAM SC_CLOSE = 0xF060;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM SC_MONITORPOWER = 0xF170;

// WM_SETCURSOR hit-test code (low word of lParam).
constexpr LPARAM HTCLIENT = 1;

// Button flags of mouse messages (wParam).
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;

constexpr int WHEEL_DELTA = 120;

// Touch records handed out for WM_TOUCH.
constexpr unsigned TOUCHEVENTF_MOVE = 0x0001;
constexpr unsigned TOUCHEVENTF_DOWN = 0x0002;
constexpr unsigned TOUCHEVENTF_UP = 0x0004;
constexpr unsigned TOUCHEVENTF_INRANGE = 0x0008;
constexpr unsigned TOUCHEVENTF_PRIMARY = 0x0010;
constexpr unsigned TOUCHEVENTF_NOCOALESCE = 0x0020;
constexpr unsigned TOUCHEVENTF_PALM = 0x0080;

struct TOUCHINPUT {
    int x;  // hundredths of a screen pixel
    int y;
    void* hSource;
    unsigned dwID;
    unsigned dwFlags;
    unsigned dwMask;
    unsigned dwTime;  // milliseconds
    std::uintptr_t dwExtraInfo;
    unsigned cxContact;
    unsigned cyContact;
};

// Virtual-key codes (wParam of key messages).
constexpr unsigned VK_BACK = 0x08;
constexpr unsigned VK_TAB = 0x09;
constexpr unsigned VK_RETURN = 0x0D;
constexpr unsigned VK_SHIFT = 0x10;
constexpr unsigned VK_CONTROL = 0x11;
constexpr unsigned VK_MENU = 0x12;
constexpr unsigned VK_PAUSE = 0x13;
constexpr unsigned VK_CAPITAL = 0x14;
constexpr unsigned VK_ESCAPE = 0x1B;
constexpr unsigned VK_SPACE = 0x20;
constexpr unsigned VK_PRIOR = 0x21;
constexpr unsigned VK_NEXT = 0x22;
constexpr unsigned VK_END = 0x23;
constexpr unsigned VK_HOME = 0x24;
constexpr unsigned VK_LEFT = 0x25;
constexpr unsigned VK_UP = 0x26;
constexpr unsigned VK_RIGHT = 0x27;
constexpr unsigned VK_DOWN = 0x28;
constexpr unsigned VK_PRINT = 0x2A;
constexpr unsigned VK_SNAPSHOT = 0x2C;
constexpr unsigned VK_INSERT = 0x2D;
constexpr unsigned VK_DELETE = 0x2E;
// '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
constexpr unsigned VK_LWIN = 0x5B;
constexpr unsigned VK_RWIN = 0x5C;
constexpr unsigned VK_APPS = 0x5D;
constexpr unsigned VK_NUMPAD0 = 0x60;
constexpr unsigned VK_NUMPAD9 = 0x69;
constexpr unsigned VK_MULTIPLY = 0x6A;
constexpr unsigned VK_ADD = 0x6B;
constexpr unsigned VK_SEPARATOR = 0x6C;
constexpr unsigned VK_SUBTRACT = 0x6D;
constexpr unsigned VK_DECIMAL = 0x6E;
constexpr unsigned VK_DIVIDE = 0x6F;
constexpr unsigned VK_F1 = 0x70;
constexpr unsigned VK_F10 = 0x79;
constexpr unsigned VK_F11 = 0x7A;
constexpr unsigned VK_F12 = 0x7B;
constexpr unsigned VK_F24 = 0x87;
constexpr unsigned VK_NUMLOCK = 0x90;
constexpr unsigned VK_SCROLL = 0x91;
constexpr unsigned VK_LSHIFT = 0xA0;
constexpr unsigned VK_RSHIFT = 0xA1;
constexpr unsigned VK_LCONTROL = 0xA2;
constexpr unsigned VK_RCONTROL = 0xA3;
constexpr unsigned VK_LMENU = 0xA4;
constexpr unsigned VK_RMENU = 0xA5;
constexpr unsigned VK_OEM_1 = 0xBA;
constexpr unsigned VK_OEM_PLUS = 0xBB;
constexpr unsigned VK_OEM_COMMA = 0xBC;
constexpr unsigned VK_OEM_MINUS = 0xBD;
constexpr unsigned VK_OEM_PERIOD = 0xBE;
constexpr unsigned VK_OEM_2 = 0xBF;
constexpr unsigned VK_OEM_3 = 0xC0;
constexpr unsigned VK_OEM_4 = 0xDB;
constexpr unsigned VK_OEM_5 = 0xDC;
constexpr unsigned VK_OEM_6 = 0xDD;
constexpr unsigned VK_OEM_7 = 0xDE;

// Helpers for packing the two halves of a parameter.
constexpr LPARAM MAKELPARAM(int low, int high)
{
    return static_cast<LPARAM>((static_cast<std::uint32_t>(low) & 0xFFFFu) | ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16));
}
constexpr int LOWORD(std::uintptr_t v) { return static_cast<int>(v & 0xFFFF); }
constexpr int HIWORD(std::uintptr_t v) { return static_cast<int>((v >> 16) & 0xFFFF); }
constexpr int GET_X_LPARAM(LPARAM v) { return static_cast<std::int16_t>(v & 0xFFFF); }
constexpr int GET_Y_LPARAM(LPARAM v) { return static_cast<std::int16_t>((v >> 16) & 0xFFFF); }

// The window layer's services for the game program's window-procedure hook.
// DefWindowProc answers WM_CLOSE by destroying the window (which sends
// WM_DESTROY through the window's procedure); PostQuitMessage makes the
// engine's message pump report quit once the messages posted before it are
// through.
ZELTA_API LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELTA_API void PostQuitMessage(int exitCode);
ZELTA_API int PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELTA_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
ZELTA_API int IsWindow(HWND window);

// Cursor shapes a game asks for (the kinds it posts with WM_SETCURSOR).
constexpr int CURSOR_ARROW = 1;
constexpr int CURSOR_HAND = 7;
// Sets the system cursor of that kind: 0, or -1 for another kind or
// without a window system.
ZELTA_API int SetCursorShape(int kind);
// Raises (show nonzero) or lowers the cursor's display count and returns
// it; the cursor shows while the count is 0 or more.
ZELTA_API int ShowCursor(int show);
// The window that has the keyboard focus, null when none of ours has.
ZELTA_API HWND GetActiveWindow();
// The desktop rectangle of the monitor that holds the window: 0, or -1
// when the window or its monitor cannot be found.
ZELTA_API int GetWindowMonitorRect(HWND window, RECT* out);

}  // namespace Zelta
