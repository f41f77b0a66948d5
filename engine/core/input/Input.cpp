#include "core/input/Input.h"

#include "core/input/Gamepad.h"
#include "core/input/Keyboard.h"
#include "core/input/Mouse.h"
#include "core/input/Touch.h"

namespace Zelta {
namespace {

template <class T>
void ReleaseAndForget(T*& object)
{
    if (object) object->Release();
    object = nullptr;
}

template <class T>
int StoreShared(T* object, T** out)
{
    if (!out) return -2;
    if (!object) {
        *out = nullptr;
        return -65535;
    }
    object->AddRef();
    *out = object;
    return 0;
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
    if (!m_mouse) m_mouse = new CMouse(m_core);
    if (!m_keyboard) m_keyboard = new CKeyboard(m_core);
    if (!m_gamepad) m_gamepad = new CGamepad(m_core);
    if (!m_touch) m_touch = new CTouch(m_core);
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

IMouse* CInput::GetMouse()
{
    if (!m_mouse) return nullptr;
    m_mouse->AddRef();
    return m_mouse;
}

IKeyboard* CInput::GetKeyboard()
{
    if (!m_keyboard) return nullptr;
    m_keyboard->AddRef();
    return m_keyboard;
}

IGamepad* CInput::GetGamepad()
{
    if (!m_gamepad) return nullptr;
    m_gamepad->AddRef();
    return m_gamepad;
}

ITouch* CInput::GetTouch()
{
    if (!m_touch) return nullptr;
    m_touch->AddRef();
    return m_touch;
}

int CInput::GetMouseObject(CMouse** out) { return StoreShared(m_mouse, out); }
int CInput::GetKeyboardObject(CKeyboard** out) { return StoreShared(m_keyboard, out); }
int CInput::GetGamepadObject(CGamepad** out) { return StoreShared(m_gamepad, out); }
int CInput::GetTouchObject(CTouch** out) { return StoreShared(m_touch, out); }

}  // namespace Zelta

