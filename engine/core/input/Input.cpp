/*
 * Creates the mouse, keyboard, gamepad and touch devices, passes the frame tick on to them and
 * hands them out with a reference added for the caller. Initialize has to run first: until then
 * the device pointers are null, the getters return null and Update skips them.
 */
#include "core/input/InputObject.h"

#include "core/input/Gamepad.h"
#include "core/input/Keyboard.h"
#include "core/input/Mouse.h"
#include "core/input/Touch.h"

namespace Zelta {
namespace {

// The object with one more reference for the caller; null stays null.
template <class T>
T* Shared(T* object)
{
    if (object) object->AddRef();
    return object;
}

template <class T>
int StoreShared(T* object, T** out)
{
    // Checked before Shared runs, so a failed call adds no reference that nobody would release.
    if (!out) return -2;
    *out = Shared(object);
    return object ? 0 : -65535;
}

}  // namespace

CInput::~CInput()
{
    ReleaseAndForget(m_mouse);
    ReleaseAndForget(m_keyboard);
    ReleaseAndForget(m_gamepad);
    ReleaseAndForget(m_touch);
}

int CInput::Initialize()
{
    // The null checks let Initialize run again without replacing devices that callers may already
    // hold.
    if (!m_mouse) m_mouse = new CMouse(m_core);
    if (!m_keyboard) m_keyboard = new CKeyboard(m_core);
    if (!m_gamepad) m_gamepad = new CGamepad(m_core);
    if (!m_touch) m_touch = new CTouch(m_core);
    // All four devices exist by now, so after this early return the getters still hand them out.
    if (m_mouse->Initialize() < 0) return -1;
    m_keyboard->Initialize();
    m_gamepad->Initialize();
    // A window without touch keeps an unregistered touch device.
    m_touch->Initialize();
    return 0;
}

void CInput::Update()
{
    if (m_touch) m_touch->Update();
    if (m_mouse) m_mouse->Update();
    if (m_keyboard) m_keyboard->Update();
    if (m_gamepad) m_gamepad->Update();
}

IMouse* CInput::GetMouse() { return Shared(m_mouse); }
IKeyboard* CInput::GetKeyboard() { return Shared(m_keyboard); }
IGamepad* CInput::GetGamepad() { return Shared(m_gamepad); }
ITouch* CInput::GetTouch() { return Shared(m_touch); }

int CInput::GetMouseObject(CMouse** out) { return StoreShared(m_mouse, out); }
int CInput::GetKeyboardObject(CKeyboard** out) { return StoreShared(m_keyboard, out); }
int CInput::GetGamepadObject(CGamepad** out) { return StoreShared(m_gamepad, out); }
int CInput::GetTouchObject(CTouch** out) { return StoreShared(m_touch, out); }

}  // namespace Zelta

