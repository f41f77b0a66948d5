#pragma once

#include <string>

#include <vector>

#include "Zelta/Window.h"

// The engine's window system: one small desktop-window layer in the shape the
// engine core was written against (handles, a message queue, a window
// procedure per window), implemented on SDL. Events of the platform become
// messages with the usual values and reach the window's procedure through
// PeekMessage / DispatchMessage, or at once through SendMessage.
namespace Zelta::Platform {

// Starts / stops the video and game-controller services (counted: every
// successful StartWindowSystem needs one StopWindowSystem). 0 or -1.
int StartWindowSystem();
void StopWindowSystem();

struct WindowDesc {
    const char* title = "";
    int x = 0;            // outer position in desktop pixels
    int y = 0;
    int clientWidth = 640;
    int clientHeight = 480;
    int fullScreen = 0;
    HWND parent = nullptr;  // stored only: the window system has no child windows
    WNDPROC procedure = nullptr;
    int hidden = 0;  // left hidden until ShowWindow shows it
};

// Creates and shows a window (unless desc.hidden); null on failure (the
// reason goes to stderr).
HWND CreateWindow(const WindowDesc& desc);
// Shows a window created hidden. 1, or 0 for a dead handle or a window the
// desktop took away.
int ShowWindow(HWND window);
// Sends WM_DESTROY through the window's procedure, then closes the platform
// window. The handle is dead afterwards. 1, or 0 for a dead handle.
int DestroyWindow(HWND window);

int SetWindowText(HWND window, const char* utf8);
// Moves and sizes the window: position in desktop pixels, client size. A
// window the window manager holds full screen stays as it is.
int SetWindowPos(HWND window, int x, int y, int clientWidth, int clientHeight);
// Full screen through the window manager; where none does it, the window
// loses its frame and the caller places it over the output (SetWindowPos).
int SetWindowFullScreen(HWND window, int fullScreen);
// 1 while the window manager has yet to carry out the last full-screen
// switch asked of the window (its state, size and place), which it does in
// its own time once the switch stopped waiting for it.
int WindowAwaitsManager(HWND window);
// What an HICON made by CreateIconFromPng points at: RGBA pixels, rows top
// to bottom, kept apart from the window system so an icon outlives it.
struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};
// The icon the window system shows for the window; null leaves it as it is.
int SetWindowIcon(HWND window, HICON icon);
// Outer rectangle in desktop pixels (the frame counts as nothing).
int GetWindowRect(HWND window, RECT* rect);
int GetClientRect(HWND window, RECT* rect);

// Takes the next message: messages posted or translated first, then the quit
// message, then new platform events. 1 when a message was taken, 0 when none.
int PeekMessage(MSG* message);
void TranslateMessage(const MSG* message);
LRESULT DispatchMessage(const MSG* message);
// Time stamp of the message last taken by PeekMessage.
unsigned GetMessageTime();
// Waits until a message can be taken or timeoutMilliseconds passed: 1 when
// one is waiting (it stays queued), 0 on time-out. Without the window system
// there is nothing to wake on and the wait is a plain sleep of the clock.
int WaitForMessage(unsigned timeoutMilliseconds);

// Cursor in desktop pixels: asked of the display where it has a pointer;
// elsewhere as the mouse moves dispatched to a window reported it (or as
// last warped), before either the top-left corner where the first window
// opened.
int GetCursorPos(POINT* point);
int SetCursorPos(int x, int y);
int ScreenToClient(HWND window, POINT* point);
int ClientToScreen(HWND window, POINT* point);

// Named per-window values.
int SetProp(HWND window, const char* name, void* value);
void* GetProp(HWND window, const char* name);
void* RemoveProp(HWND window, const char* name);

// Touch: only windows registered for touch receive WM_TOUCH, whose lParam is
// a touch-input handle read with GetTouchInputInfo and closed with
// CloseTouchInputHandle (DefWindowProc closes it too).
int RegisterTouchWindow(HWND window);
int GetTouchInputInfo(HTOUCHINPUT input, unsigned count, TOUCHINPUT* records, int recordSize);
int CloseTouchInputHandle(HTOUCHINPUT input);

// True when the window system draws on a real screen (not the offscreen or
// dummy drivers): message boxes need one.
bool HasDisplay();

}  // namespace Zelta::Platform
