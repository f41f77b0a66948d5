#pragma once

#include "Zelta/Input.h"
#include "Zelta/Interface.h"

namespace Zelta {

class CCore;
class CMouse;
class CKeyboard;
class CGamepad;
class CTouch;

// The input hub: owns the four devices, ticks them once per engine frame and
// hands them out.
class CInput : public CBaseObject, public IInput {
public:
    ZELTA_FORWARD_REFCOUNT()

    explicit CInput(CCore* core) : m_core(core) {}
    ~CInput() override;

    IMouse* GetMouse() override;
    IKeyboard* GetKeyboard() override;
    IGamepad* GetGamepad() override;
    ITouch* GetTouch() override;

    // 0, or -1 when the mouse cannot start.
    virtual int Initialize();
    // Each stores the device with a reference added; 0, or -65535 when the
    // device is missing.
    virtual int GetMouseObject(CMouse** out);
    virtual int GetKeyboardObject(CKeyboard** out);
    virtual int GetGamepadObject(CGamepad** out);
    virtual int GetTouchObject(CTouch** out);
    virtual void Update();
    virtual int Reserved() { return 0; }

private:
    CCore* m_core;
    CMouse* m_mouse = nullptr;
    CKeyboard* m_keyboard = nullptr;
    CGamepad* m_gamepad = nullptr;
    CTouch* m_touch = nullptr;
};

}  // namespace Zelta
