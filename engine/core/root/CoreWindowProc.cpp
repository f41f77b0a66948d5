// The engine's own handling of the game window's messages: input devices are
// fed here before the caller's hook sees anything.
#include <vector>

#include "Zelta/Interface.h"
#include "core/input/InputObject.h"
#include "core/input/KeyCodes.h"
#include "core/input/Keyboard.h"
#include "core/input/Mouse.h"
#include "core/input/Touch.h"
#include "core/root/CoreObject.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "platform/WindowSystem.h"

namespace Zelta {
namespace {

// Marks mouse moves the engine sends itself (the first touch contact).
constexpr WPARAM kMarkedMove = 0x80000000u;
// Frames during which button messages are ignored after touch input.
constexpr float kTouchSuppressionFrames = 100.0f;

// Folds the getter's status and out-parameter into one Ref. A nonzero status gives an empty Ref,
// so callers can declare and test it in the same if.
template <class T>
Ref<T> Take(CInput* input, int (CInput::*getter)(T**))
{
    T* object = nullptr;
    if ((input->*getter)(&object) != 0) return {};
    return Ref<T>::Adopt(object);
}

// Feeds one WM_TOUCH message to the touch object. A result of 1 ends the message in
// CWindow::HandleMessage, so neither the caller's hook nor DefWindowProc gets it.
LRESULT HandleTouch(CCore* core, CInput* input, HWND window, WPARAM wParam, LPARAM lParam)
{
    Ref<CTouch> touch = Take(input, &CInput::GetTouchObject);
    if (!touch) return 0;
    if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) {
        // Held buttons are let go only when no suppression is running yet. The count restarts at
        // 100 with each touch message, so it runs from the last one.
        if (mouse->GetTouchSuppression() <= 0.0f) {
            mouse->OnLeftButton(0);
            mouse->OnRightButton(0);
            mouse->OnMiddleButton(0);
        }
        mouse->SetTouchSuppression(kTouchSuppressionFrames);
    }
    const unsigned count = static_cast<unsigned>(LOWORD(wParam));
    HTOUCHINPUT handle = reinterpret_cast<HTOUCHINPUT>(lParam);
    if (count > 0) {
        std::vector<TOUCHINPUT> records(count);
        if (Platform::GetTouchInputInfo(handle, count, records.data(), static_cast<int>(sizeof(TOUCHINPUT)))) {
            for (const TOUCHINPUT& r : records) {
                // Touch records give screen positions in hundredths of a pixel: 12345 becomes 123,
                // the fraction dropped.
                const int point[2] = {r.x / 100, r.y / 100};
                const unsigned id = r.dwID;
                const unsigned time = r.dwTime;
                // The three flag tests are independent, so a record carrying several flags is
                // handled as move, then down, then up.
                if ((r.dwFlags & TOUCHEVENTF_MOVE) && !(r.dwFlags & TOUCHEVENTF_NOCOALESCE)) {
                    touch->OnTouchMove(&id, point, &time);
                }
                if (r.dwFlags & TOUCHEVENTF_DOWN) {
                    // The first finger also places the mouse, as a jump.
                    if (touch->GetContactNum() == 0) {
                        // This runs before OnTouchDown adds the contact, while the count is still
                        // 0. Mouse messages carry client coordinates, hence the conversion; the
                        // touch object itself is given screen coordinates. The marked message
                        // comes back through WindowProc and ends in OnJump.
                        POINT client{point[0], point[1]};
                        Platform::ScreenToClient(window, &client);
                        SendMessage(window, WM_MOUSEMOVE, kMarkedMove, MAKELPARAM(client.x, client.y));
                    }
                    touch->OnTouchDown(&id, point, &time);
                }
                if (r.dwFlags & TOUCHEVENTF_UP) touch->OnTouchUp(&id, point, &time);
            }
        }
    }
    // The handle is closed on every path, read or not.
    Platform::CloseTouchInputHandle(handle);
    (void)core;
    return 1;
}

}  // namespace

// Messages that need no input device come first, so they work while m_input is still null. A
// result of 0 lets CWindow::HandleMessage go on to the caller's hook, or to DefWindowProc without
// one.
LRESULT CCore::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        return 0;
    case WM_DISPLAYCHANGE:
        if (m_device) m_device->SetDisplayChanged();
        return 0;
    case WM_SYSCOMMAND:
        // The system uses the low four bits of the command itself, so they are masked off: 0xF012
        // becomes 0xF010, which is SC_MOVE.
        if ((wParam & 0xFFF0) == SC_MOVE) {
            m_movePending = 1;
            NotifyWindowMoveBegin();
        }
        return 0;
    default:
        break;
    }

    CInput* input = m_input;
    if (!input) return 0;
    switch (message) {
    case WM_ACTIVATE:
        // Once the window is inactive, releases go to another window. Without this reset, a key or
        // button held at that moment would stay down.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (Ref<CKeyboard> keyboard = Take(input, &CInput::GetKeyboardObject)) keyboard->ClearInput();
            if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) {
                mouse->OnLeftButton(0);
                mouse->OnRightButton(0);
                mouse->OnMiddleButton(0);
            }
        }
        return 0;
    case WM_KEYDOWN:
    // Keys pressed with Alt arrive as the SYSKEY messages. Returning 0 leaves system shortcuts
    // such as Alt+F4 to the default handling.
    case WM_SYSKEYDOWN:
        if (Ref<CKeyboard> keyboard = Take(input, &CInput::GetKeyboardObject)) {
            keyboard->OnKeyDown(EngineKeyFromVirtualKey(static_cast<unsigned>(wParam)));
        }
        return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (Ref<CKeyboard> keyboard = Take(input, &CInput::GetKeyboardObject)) {
            keyboard->OnKeyUp(EngineKeyFromVirtualKey(static_cast<unsigned>(wParam)));
        }
        return 0;
    case WM_MOUSEMOVE: {
        // The mouse reads the pointer where it is each frame; only the
        // engine's own jumps need telling.
        if ((wParam & kMarkedMove) == 0) return 0;
        if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) {
            mouse->OnJump(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        }
        // Consumed even when there is no mouse object, so the hook never sees a marked move.
        return 1;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        // One case serves both messages: the comparison gives 1 for a press and 0 for a release.
        if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) mouse->OnLeftButton(message == WM_LBUTTONDOWN);
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) mouse->OnRightButton(message == WM_RBUTTONDOWN);
        return 0;
    case WM_MOUSEWHEEL:
        // Unlike the buttons, the wheel is consumed whether or not a mouse object took it.
        if (Ref<CMouse> mouse = Take(input, &CInput::GetMouseObject)) mouse->OnWheel(HIWORD(wParam));
        return 1;
    case WM_TOUCH:
        return HandleTouch(this, input, window, wParam, lParam);
    default:
        return 0;
    }
}

}  // namespace Zelta
