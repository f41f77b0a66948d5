#pragma once

#include <deque>

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Input.h"
#include "Zelta/Interface.h"
#include "Zelta/Window.h"

namespace Zelta {

class CCore;

// The mouse, in virtual-screen pixels. Buttons and wheel keep event queues
// like the keyboard's; pointer moves are collected over the frame.
class CMouse : public CBaseObject, public IMouse, public CGraphicsDeviceStateListener {
public:
    ZELTA_FORWARD_REFCOUNT()

    static constexpr int kDown = 2;
    static constexpr int kUp = 1;
    static constexpr int kWheelNone = 4;
    static constexpr int kWheelBackward = 5;
    static constexpr int kWheelForward = 6;

    struct Event {
        int frames;
        int state;
    };

    explicit CMouse(CCore* core);

    // IMouse
    int SetPosition(const int position[2]) override;
    int GetX() override { return m_x; }
    int GetY() override { return m_y; }
    int GetZ() override { return m_z; }
    int GetDeltaX() override { return m_deltaX; }
    int GetDeltaY() override { return m_deltaY; }
    int GetDeltaZ() override { return m_deltaZ; }
    int GetScreenX() override { return m_screenX; }
    int GetScreenY() override { return m_screenY; }
    int GetScreenDeltaX() override { return m_screenDeltaX; }
    int GetScreenDeltaY() override { return m_screenDeltaY; }
    int GetMoveX() override { return m_moveX; }
    int GetMoveY() override { return m_moveY; }
    int Reserved16() override { return 0; }
    int Reserved17() override { return 0; }
    int Reserved18() override { return 0; }
    int Reserved19() override { return 0; }
    int Reserved20() override { return 0; }
    int Reserved21() override { return 0; }
    int GetLeftButtonState() override { return ButtonState(m_buttons[0]); }
    int GetRightButtonState() override { return ButtonState(m_buttons[1]); }
    int GetMiddleButtonState() override { return ButtonState(m_buttons[2]); }
    int GetWheelState() override;
    void ClearInput() override { m_cleared = 1; }

    // Engine side.
    virtual int Initialize();
    virtual void Update();
    virtual void SetClientPosition(const int point[2]);
    virtual void OnWheel(int value);
    virtual void OnLeftButton(int down);
    virtual void OnRightButton(int down);
    virtual void OnMiddleButton(int down);
    // The point of the virtual screen the pointer stands for, the one a
    // screen reset puts it back over: where it reads, or, while it stands
    // where the window system held it short of the point the engine last
    // put it over (a point off the screen: full screen takes a pointer left
    // of the window to the screen's edge), that point. The player's pointer
    // left off the picture is theirs, not the edge's.
    void GetPointStoodFor(int point[2]);
    // The engine itself put the pointer at (x, y) of the window's client
    // area (the first touch contact does): the way there is no movement.
    void OnJump(int x, int y);

    // Frames left during which left and right button messages are ignored
    // (touch input makes its own).
    float GetTouchSuppression() const { return m_touchSuppression; }
    void SetTouchSuppression(float frames) { m_touchSuppression = frames; }

    void OnResizeBegin() override;

private:
    int ButtonState(const std::deque<Event>& queue) const;
    static void RecordButton(std::deque<Event>& queue, int down);
    // Window-client pixels to virtual-screen pixels, in place.
    void ToVirtual(int point[2]);
    // The frame's movement in desktop pixels into move x and y.
    void MoveToVirtual(const int move[2]);
    void CursorInClient(int point[2]);
    // The window's client origin in desktop pixels.
    POINT ClientOrigin();
    // Puts the pointer over the point of the virtual screen; false when the
    // window system held it short of there (a point off the screen).
    bool Place(const int position[2]);
    void KeepPlacedPointer();

    CCore* m_core;
    int m_x = 0, m_y = 0, m_z = 0;
    int m_previousX = 0, m_previousY = 0, m_previousZ = 0;
    int m_deltaX = 0, m_deltaY = 0, m_deltaZ = 0;
    int m_screenX = 0, m_screenY = 0;
    int m_screenDeltaX = 0, m_screenDeltaY = 0;
    int m_moveX = 0, m_moveY = 0;
    float m_touchSuppression = 0.0f;
    float m_stamp = 0.0f;
    std::deque<Event> m_buttons[3];
    std::deque<Event> m_wheel;
    // Where the pointer was at the last update, desktop pixels, moved along
    // with every jump the engine made since: the frame's movement is the
    // pointer's way from there.
    int m_lastX = 0, m_lastY = 0;
    // The scale the last movement was converted with, and the part of a
    // virtual pixel its rounding left over.
    float m_moveScale[2] = {1.0f, 1.0f};
    double m_moveCarry[2] = {0.0, 0.0};
    int m_cleared = 0;
    // The point of the picture the engine last put the pointer over, and
    // the desktop point the pointer stood at then, while it is kept there.
    bool m_keeping = false;
    int m_kept[2] = {0, 0};
    POINT m_keptAt{0, 0};
    // The pointer was put over the kept point and held short of it, at
    // m_keptAt, and has not moved since: it reads as over the kept point.
    bool m_heldShort = false;
};

}  // namespace Zelta
