// A virtual controller drives the pad state through the same events a real
// one sends.
#include <SDL2/SDL.h>

#include <vector>

#include "Zelta/Input.h"
#include "Zelta/Vector.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;

// Low-motor speeds in the order the virtual pad received them. It is global because it outlives a
// single fixture, so SetUp has to clear it.
std::vector<Uint16> g_rumble;

// SDL calls this when a rumble reaches the virtual device; returning 0 reports success. The
// high-motor speed is ignored.
int RecordRumble(void*, Uint16 low, Uint16)
{
    g_rumble.push_back(low);
    return 0;
}

// Attaches a virtual SDL controller to a running core for each test. A test changes the device
// through Axis or Button, calls core->Update() to have it polled, and then reads the result from
// pad.
class GamepadTest : public ZeltaTest::RootTest {
protected:
    void SetUp() override
    {
        RootTest::SetUp();
        Open(640, 360);
        input = Ref<IInput>::Adopt(core->GetInput());
        pad = Ref<IGamepad>::Adopt(input->GetGamepad());
        g_rumble.clear();

        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // Declaring the full set of controller axes and buttons lets the helpers below pass
        // SDL_GameController values directly as joystick indices.
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Zelta test pad";
        desc.Rumble = &RecordRumble;
        deviceIndex = SDL_JoystickAttachVirtualEx(&desc);
        ASSERT_GE(deviceIndex, 0) << SDL_GetError();
        core->Update();  // the pad arrives
        // SDL finds a joystick by instance ID only once it has been opened, so this lookup has to
        // follow the update in which the engine opens the pad.
        joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(deviceIndex));
        ASSERT_NE(nullptr, joystick) << "the engine opens an arriving pad";
    }

    void TearDown() override
    {
        // The references are dropped while the core set up by RootTest still exists, and the
        // device is detached before the base class tears down.
        pad = {};
        input = {};
        if (deviceIndex >= 0) SDL_JoystickDetachVirtual(deviceIndex);
        RootTest::TearDown();
    }

    // These helpers only set the state of the virtual device; pad shows it after the next
    // core->Update().
    void Axis(SDL_GameControllerAxis axis, Sint16 value) { SDL_JoystickSetVirtualAxis(joystick, axis, value); }
    void Button(SDL_GameControllerButton button, bool down) { SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0); }

    Ref<IInput> input;
    Ref<IGamepad> pad;
    // Stays -1 while no device is attached. A test that detaches the pad itself must restore -1,
    // or TearDown would detach again.
    int deviceIndex = -1;
    SDL_Joystick* joystick = nullptr;
};

// The state depends on two successive polls: 1 when newly down, 2 while held, 3 when newly up and
// 0 while it stays up. Two updates per press and per release therefore walk through 1, 2, 3, 0.
TEST_F(GamepadTest, ButtonEdgesFollowThePolls)
{
    std::vector<int> states;
    Button(SDL_CONTROLLER_BUTTON_A, true);
    core->Update();
    states.push_back(pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    core->Update();
    states.push_back(pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    Button(SDL_CONTROLLER_BUTTON_A, false);
    core->Update();
    states.push_back(pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    core->Update();
    states.push_back(pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    EXPECT_EQ((std::vector<int>{1, 2, 3, 0}), states);
    EXPECT_EQ(0, pad->GetButtonState(4, XINPUT_GAMEPAD_A));
    EXPECT_EQ(0, pad->GetButtonState(1, XINPUT_GAMEPAD_A));  // no second pad
}

TEST_F(GamepadTest, ButtonsUseThePadMasks)
{
    struct Case {
        SDL_GameControllerButton button;
        unsigned mask;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_B, XINPUT_GAMEPAD_B},
        {SDL_CONTROLLER_BUTTON_Y, XINPUT_GAMEPAD_Y},
        {SDL_CONTROLLER_BUTTON_START, XINPUT_GAMEPAD_START},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, XINPUT_GAMEPAD_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, XINPUT_GAMEPAD_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, XINPUT_GAMEPAD_LEFT_THUMB},
    };
    for (const Case& c : cases) {
        Button(c.button, true);
        core->Update();
        EXPECT_EQ(1, pad->GetButtonState(0, c.mask)) << c.mask;
        // The release is polled as well, so no earlier button is still held when the next case
        // expects a fresh press.
        Button(c.button, false);
        core->Update();
    }
}

TEST_F(GamepadTest, SticksHaveDeadZonesAndYPointsUp)
{
    struct Case {
        Sint16 x, y;
        float expectX, expectY;
    };
    // Readings that pass the dead zone are divided by 32768 without rescaling, so 7849 gives about
    // 0.24 rather than starting from zero. SDL's Y grows downwards and is negated; -32768 has no
    // positive 16-bit counterpart and is limited to 32767, which is why full up falls just short
    // of 1.
    const Case cases[] = {
        {7849, 0, 7849.0f / 32768.0f, 0.0f},
        {7848, 0, 0.0f, 0.0f},
        {0, -32768, 0.0f, 32767.0f / 32768.0f},
        {0, 32767, 0.0f, -32767.0f / 32768.0f},
        {-32768, 0, -1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
        Axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
        core->Update();
        Vector2D v;
        EXPECT_EQ(&v, pad->GetThumbValue(&v, 0, GAMEPAD_LEFT_THUMB));
        EXPECT_FLOAT_EQ(c.expectX, v.x) << c.x << ", " << c.y;
        EXPECT_FLOAT_EQ(c.expectY, v.y) << c.x << ", " << c.y;
    }
    // 8688 would pass the left stick's threshold of 7849, so a zero here shows that the two sticks
    // use separate limits.
    Axis(SDL_CONTROLLER_AXIS_RIGHTX, 8688);
    core->Update();
    Vector2D right;
    pad->GetThumbValue(&right, 0, GAMEPAD_RIGHT_THUMB);
    EXPECT_EQ(0.0f, right.x);  // inside the right stick's larger dead zone
}

TEST_F(GamepadTest, TriggersReadZeroToOne)
{
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);  // a released trigger on a full-range axis
    core->Update();
    EXPECT_EQ(1.0f, pad->GetTriggerValue(0, GAMEPAD_LEFT_TRIGGER));
    EXPECT_EQ(0.0f, pad->GetTriggerValue(0, GAMEPAD_RIGHT_TRIGGER));
    // The left trigger is still fully pulled, so these zeros show that neither 0x30000 nor pad 4
    // falls back to its value.
    EXPECT_EQ(0.0f, pad->GetTriggerValue(0, 0x30000));
    EXPECT_EQ(0.0f, pad->GetTriggerValue(4, GAMEPAD_LEFT_TRIGGER));
}

TEST_F(GamepadTest, VibrationRunsForItsDurationClamped)
{
    // The virtual pad takes a new speed with the next event pump.
    pad->SetVibration(0, 1.5f, 40.0f);
    core->Update();
    core->Update();
    ASSERT_FALSE(g_rumble.empty());
    // The strength 1.5 is limited to 1, giving the full 65535. At 16 ms an update, the two updates
    // so far amount to 32 ms, still inside the 40 ms duration.
    EXPECT_EQ(65535, g_rumble.back());
    for (int i = 0; i < 4; ++i) core->Update();  // 64 ms later the end time has passed
    EXPECT_EQ(0, g_rumble.back());

    pad->SetVibration(0, 0.5f, 1000.0f);
    core->Update();
    core->Update();
    // Half of 65535 is 32767.5, and the fraction is dropped.
    EXPECT_EQ(32767, g_rumble.back());
    // The long duration matters: it cannot run out within two updates, so the zero must come from
    // the negative strength being limited to 0.
    pad->SetVibration(0, -1.0f, 1000.0f);  // replaces the running one, at no strength
    core->Update();
    core->Update();
    EXPECT_EQ(0, g_rumble.back());
}

// The button is still down when the device goes, and the next poll reads 0 rather than the release
// state 3. The stick query still writes its output vector, with zero, when there is no pad.
TEST_F(GamepadTest, DetachedPadReadsAsDisconnected)
{
    Button(SDL_CONTROLLER_BUTTON_A, true);
    core->Update();
    ASSERT_EQ(1, pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    SDL_JoystickDetachVirtual(deviceIndex);
    deviceIndex = -1;
    core->Update();
    EXPECT_EQ(0, pad->GetButtonState(0, XINPUT_GAMEPAD_A));
    Vector2D v;
    pad->GetThumbValue(&v, 0, GAMEPAD_LEFT_THUMB);
    EXPECT_EQ(0.0f, v.x);
}

}  // namespace
