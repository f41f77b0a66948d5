#pragma once

#include <cstdint>

// Game controllers, reported in the shape of the classic four-slot pad API:
// button masks, 8-bit triggers, 16-bit sticks with y pointing up. The state is
// built from the controller events that pass through the window system's pump
// (and from PollGamepadEvents), so injected events count like real ones.
namespace Zelta::Platform {

constexpr unsigned kMaxGamepads = 4;
constexpr unsigned ERROR_DEVICE_NOT_CONNECTED = 1167;

struct GamepadState {
    std::uint32_t packetNumber;  // changes whenever the state changes
    std::uint16_t buttons;
    std::uint8_t leftTrigger;
    std::uint8_t rightTrigger;
    std::int16_t thumbLX;
    std::int16_t thumbLY;
    std::int16_t thumbRX;
    std::int16_t thumbRY;
};

// 0 and the pad's state, or ERROR_DEVICE_NOT_CONNECTED.
unsigned GetGamepadState(unsigned pad, GamepadState* state);
// Motor speeds 0..65535 (left: low frequency, right: high frequency).
unsigned SetGamepadVibration(unsigned pad, std::uint16_t left, std::uint16_t right);
// Disabled pads read as neutral and do not vibrate.
void EnableGamepads(bool enable);
// Takes pending controller events without disturbing the window messages.
void PollGamepadEvents();

}  // namespace Zelta::Platform
