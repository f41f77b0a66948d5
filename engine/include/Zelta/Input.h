#pragma once

#include "Zelta/Interface.h"

namespace Zelta {

class Vector2D;

// Keyboard. Keys are engine key codes: the PC scan-code set 1 numbers, with
// 0x80 added for extended keys (Escape 1, F2 60, right alt 184).
// Every code is below kKeyCodeCount.
constexpr int kKeyCodeCount = 256;

class IKeyboard : public IInterface {
public:
    // 1 while the key is down; with edgeOnly, only in the frames that report
    // the press. Right-hand control, alt, Windows and shift read as left.
    virtual int IsKeyDown(int key, int edgeOnly) = 0;
    // 1 in the frames that report the release.
    virtual int IsKeyUp(int key) = 0;
    // Every held key gets a release.
    virtual void ClearInput() = 0;
    // 0 no event, 1 pressed in this frame, 2 held, 3 released in this frame.
    virtual int GetKeyState(int key) = 0;
    virtual int Reserved7() = 0;

protected:
    ~IKeyboard() = default;
};

// Mouse, in virtual-screen pixels.
class IMouse : public IInterface {
public:
    // Warps the cursor to a virtual-screen position.
    virtual int SetPosition(const int position[2]) = 0;
    virtual int GetX() = 0;
    virtual int GetY() = 0;
    virtual int GetZ() = 0;
    virtual int GetDeltaX() = 0;
    virtual int GetDeltaY() = 0;
    virtual int GetDeltaZ() = 0;
    virtual int GetScreenX() = 0;
    virtual int GetScreenY() = 0;
    virtual int GetScreenDeltaX() = 0;
    virtual int GetScreenDeltaY() = 0;
    virtual int GetMoveX() = 0;
    virtual int GetMoveY() = 0;
    virtual int Reserved16() = 0;
    virtual int Reserved17() = 0;
    virtual int Reserved18() = 0;
    virtual int Reserved19() = 0;
    virtual int Reserved20() = 0;
    virtual int Reserved21() = 0;
    // 0 no event, 1 released in this frame, 2 pressed in this frame, 3 held.
    virtual int GetLeftButtonState() = 0;
    virtual int GetRightButtonState() = 0;
    virtual int GetMiddleButtonState() = 0;
    // 4 no wheel event, 5 turned backward, 6 turned forward.
    virtual int GetWheelState() = 0;
    virtual void ClearInput() = 0;

protected:
    ~IMouse() = default;
};

// Gamepad button masks and the ids of triggers and sticks.
constexpr unsigned XINPUT_GAMEPAD_DPAD_UP = 0x0001;
constexpr unsigned XINPUT_GAMEPAD_DPAD_DOWN = 0x0002;
constexpr unsigned XINPUT_GAMEPAD_DPAD_LEFT = 0x0004;
constexpr unsigned XINPUT_GAMEPAD_DPAD_RIGHT = 0x0008;
constexpr unsigned XINPUT_GAMEPAD_START = 0x0010;
constexpr unsigned XINPUT_GAMEPAD_BACK = 0x0020;
constexpr unsigned XINPUT_GAMEPAD_LEFT_THUMB = 0x0040;
constexpr unsigned XINPUT_GAMEPAD_RIGHT_THUMB = 0x0080;
constexpr unsigned XINPUT_GAMEPAD_LEFT_SHOULDER = 0x0100;
constexpr unsigned XINPUT_GAMEPAD_RIGHT_SHOULDER = 0x0200;
constexpr unsigned XINPUT_GAMEPAD_A = 0x1000;
constexpr unsigned XINPUT_GAMEPAD_B = 0x2000;
constexpr unsigned XINPUT_GAMEPAD_X = 0x4000;
constexpr unsigned XINPUT_GAMEPAD_Y = 0x8000;
constexpr int GAMEPAD_LEFT_TRIGGER = 0x10000;
constexpr int GAMEPAD_RIGHT_TRIGGER = 0x20000;
constexpr int GAMEPAD_LEFT_THUMB = 0x40;
constexpr int GAMEPAD_RIGHT_THUMB = 0x80;

// Four pads, 0 to 3.
class IGamepad : public IInterface {
public:
    // 0 up, 1 pressed in this poll, 2 held, 3 released in this poll.
    virtual int GetButtonState(unsigned pad, unsigned mask) = 0;
    // 0.0 .. 1.0; id GAMEPAD_LEFT_TRIGGER or GAMEPAD_RIGHT_TRIGGER.
    virtual float GetTriggerValue(unsigned pad, int id) = 0;
    // -1.0 .. 32767/32768 per axis, y up; id GAMEPAD_LEFT_THUMB or
    // GAMEPAD_RIGHT_THUMB. Returns out.
    virtual Vector2D* GetThumbValue(Vector2D* out, unsigned pad, int id) = 0;
    // strength 0..1 for durationMs milliseconds of the frame clock.
    virtual void SetVibration(unsigned pad, float strength, float durationMs) = 0;

protected:
    ~IGamepad() = default;
};

// Touch contacts by index, in the order they went down.
class ITouch : public IInterface {
public:
    virtual int GetContactNum() = 0;
    // 0 none, 1 down in this frame, 2 held, 3 up in this frame.
    virtual int GetState(const int* index) = 0;
    virtual int IsMoving(const int* index) = 0;
    virtual void GetMove(int out[2], const int* index) = 0;
    virtual void GetPosition(int out[2], const int* index) = 0;
    // Milliseconds held.
    virtual unsigned GetTime(const int* index) = 0;
    // Virtual-screen pixels per millisecond. Returns out.
    virtual Vector2D* GetVelocity(Vector2D* out, const int* index) = 0;
    virtual void ClearInput() = 0;

protected:
    ~ITouch() = default;
};

// The input hub: each getter adds a reference, null when the device is missing.
class IInput : public IInterface {
public:
    virtual IMouse* GetMouse() = 0;
    virtual IKeyboard* GetKeyboard() = 0;
    virtual IGamepad* GetGamepad() = 0;
    virtual ITouch* GetTouch() = 0;

protected:
    ~IInput() = default;
};

}  // namespace Zelta
