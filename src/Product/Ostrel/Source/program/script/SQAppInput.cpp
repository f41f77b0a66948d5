// SQApp's input methods. Each asks the owner task for the device: the task
// hands out the real device only while it is on top, else the null device,
// so a script object made by a task that is not active reads nothing.

#include "SQApp.h"

#include "Zelta/Input.h"
#include "Zelta/Vector.h"

namespace Ostrel::Squirrel {

// The device is fetched anew for each call and never kept, so the answer follows the owner task as
// it gains or loses the top place. Without an owner task the result is null, which is why the
// methods below test the pointer before they use it.
Zelta::IMouse* SQApp::mouse() { return getOwnerTask() ? getOwnerTask()->getMouse(false) : nullptr; }
Zelta::IKeyboard* SQApp::keyboard() { return getOwnerTask() ? getOwnerTask()->getKeyboard(false) : nullptr; }
Zelta::ITouch* SQApp::touch() { return getOwnerTask() ? getOwnerTask()->getTouch(false) : nullptr; }
Zelta::IGamepad* SQApp::gamepad() { return getOwnerTask() ? getOwnerTask()->getGamepad(false) : nullptr; }

namespace {

// Answers fallback when there is no device, else what the query reads.
template <class Device, class Query, class R>
R ask(Device* device, R fallback, Query query)
{
    // R is deduced from fallback alone, so the literal a caller passes sets the return type: 0u
    // makes the answer unsigned, 0.0f makes it a float, and what the query returns is converted to
    // that. The null device is still a device and is queried like the real one; fallback is used
    // only for a null pointer.
    return device ? query(*device) : fallback;
}

}  // namespace

void SQApp::getCursorPosition()
{
    Zelta::IMouse* m = mouse();
    // The pair goes back to the script through returnVector2, so the C++ method itself returns
    // void. Both coordinates come from the one pointer fetched above, and without a device the
    // script gets (0, 0).
    returnVector2(m ? static_cast<float>(m->GetX()) : 0.0f, m ? static_cast<float>(m->GetY()) : 0.0f);
}

void SQApp::setCursorPosition(int x, int y)
{
    // SetPosition takes the address of an x, y pair, not two arguments.
    const int position[2] = {x, y};
    if (Zelta::IMouse* m = mouse()) m->SetPosition(position);
}

int SQApp::isKeyDown(int key, int delayMs)
{
    // The owner task answers this one, not the keyboard device, because the delay is an argument
    // of the task's method. The cast wraps a negative delay: -1 arrives as 4294967295.
    return getOwnerTask() ? getOwnerTask()->isKeyDown(key, false, static_cast<unsigned>(delayMs)) : 0;
}

int SQApp::isKeyUp(int key) { return getOwnerTask() ? getOwnerTask()->isKeyUp(key) : 0; }

unsigned SQApp::getKeyState(int key)
{
    // The device answers for every engine key code, beyond the task's own
    // key table (the right Windows key among them).
    if (key < 0 || key >= Zelta::kKeyCodeCount) return 0;
    // Only keys from 0 to kKeyCodeCount - 1 get here, so the device is never asked for a code
    // outside its range.
    return ask(keyboard(), 0u, [&](Zelta::IKeyboard& k) { return static_cast<unsigned>(k.GetKeyState(key)); });
}

int SQApp::getMouseButtonStateL()
{
    return ask(mouse(), 0, [](Zelta::IMouse& m) { return m.GetLeftButtonState(); });
}

int SQApp::getMouseButtonStateR()
{
    return ask(mouse(), 0, [](Zelta::IMouse& m) { return m.GetRightButtonState(); });
}

int SQApp::getMouseWheelState()
{
    // With no device the answer is 4, where the button queries answer 0. Scripts can see this
    // value, so it can't be changed to match the others without changing what they read.
    return ask(mouse(), 4, [](Zelta::IMouse& m) { return m.GetWheelState(); });
}

void SQApp::getMouseMove()
{
    Zelta::IMouse* m = mouse();
    returnVector2(m ? static_cast<float>(m->GetMoveX()) : 0.0f, m ? static_cast<float>(m->GetMoveY()) : 0.0f);
}

int SQApp::getTouchContactNum()
{
    return ask(touch(), 0, [](Zelta::ITouch& t) { return t.GetContactNum(); });
}

unsigned SQApp::getTouchState(int contact)
{
    // The touch interface takes the contact by address. Capturing the parameter by reference is
    // enough, as ask runs the query before this method returns.
    return ask(touch(), 0u, [&](Zelta::ITouch& t) { return static_cast<unsigned>(t.GetState(&contact)); });
}

int SQApp::isTouchMoving(int contact)
{
    return ask(touch(), 0, [&](Zelta::ITouch& t) { return t.IsMoving(&contact); });
}

namespace {

// Shared by the two touch queries that fill a pair of ints; the member pointer chooses which one
// is called. The pair starts at zero, so without a device the script still gets a vector, (0, 0).
void returnTouchPair(Zelta::ITouch* t, int contact, void (Zelta::ITouch::*read)(int*, const int*))
{
    int pair[2] = {0, 0};
    if (t) (t->*read)(pair, &contact);
    returnVector2(static_cast<float>(pair[0]), static_cast<float>(pair[1]));
}

}  // namespace

void SQApp::getTouchMove(int contact) { returnTouchPair(touch(), contact, &Zelta::ITouch::GetMove); }

void SQApp::getTouchPosition(int contact) { returnTouchPair(touch(), contact, &Zelta::ITouch::GetPosition); }

unsigned SQApp::getTouchTime(int contact)
{
    return ask(touch(), 0u, [&](Zelta::ITouch& t) { return t.GetTime(&contact); });
}

void SQApp::getTouchVelocity(int contact)
{
    // Set to zero first because the vector is returned whether or not a device was there to fill
    // it.
    Zelta::Vector2D v(0.0f, 0.0f);
    if (Zelta::ITouch* t = touch()) t->GetVelocity(&v, &contact);
    returnVector2(v.x, v.y);
}

void SQApp::clearTouchInput()
{
    if (Zelta::ITouch* t = touch()) t->ClearInput();
}

void SQApp::clearMouseInput()
{
    if (Zelta::IMouse* m = mouse()) m->ClearInput();
}

int SQApp::isButtonDown(int pad, int mask, int delayMs)
{
    // This test also covers the next line: gamepad() is null when there is no owner task, so
    // getOwnerTask() can be used there without a test of its own. Keep the two in this order.
    if (!gamepad()) return 0;
    return getOwnerTask()->isButtonDown(pad, static_cast<unsigned>(mask), false, static_cast<unsigned>(delayMs));
}

int SQApp::getGamepadButtonState(int pad, int mask)
{
    return ask(gamepad(), 0, [&](Zelta::IGamepad& g) {
        // Both values are passed as unsigned, so a pad of -1 reaches the device as 4294967295, not
        // as a negative index.
        return g.GetButtonState(static_cast<unsigned>(pad), static_cast<unsigned>(mask));
    });
}

float SQApp::getGamepadTriggerValue(int pad, int trigger)
{
    return ask(gamepad(), 0.0f,
               [&](Zelta::IGamepad& g) { return g.GetTriggerValue(static_cast<unsigned>(pad), trigger); });
}

void SQApp::getGamepadThumbValue(int pad, int stick)
{
    Zelta::Vector2D v(0.0f, 0.0f);
    if (Zelta::IGamepad* g = gamepad()) g->GetThumbValue(&v, static_cast<unsigned>(pad), stick);
    returnVector2(v.x, v.y);
}

void SQApp::setGamepadVibration(int pad, float strength, int durationMs)
{
    // The duration goes through uint32_t before it becomes a float, so a negative one turns into a
    // very long one: -1 gives about 4.29e9, not -1.0.
    if (Zelta::IGamepad* g = gamepad())
        g->SetVibration(static_cast<unsigned>(pad), strength, static_cast<float>(static_cast<uint32_t>(durationMs)));
}

}  // namespace Ostrel::Squirrel
