/*
 * Keeps two snapshots of every pad, the current and the previous one, and answers button, trigger
 * and stick queries from them without touching the platform layer. Update moves the current
 * snapshot to the previous one, then polls, so button edges are measured between two Update calls.
 * SetVibration only records a request; the next Update that finds the pad connected sends it and
 * later stops it.
 */
#include "core/input/Gamepad.h"

#include <algorithm>

#include "Zelta/Vector.h"
#include "core/root/CoreObject.h"
#include "platform/Gamepads.h"

namespace Zelta {
namespace {

// Stick dead zones: 7849 and 8689 squared, as single-precision values.
constexpr float kLeftDeadZone = 61606800.0f;
constexpr float kRightDeadZone = 75498720.0f;
constexpr float kTriggerScale = 0.003921569f;     // 1/255
constexpr float kThumbScale = 1.0f / 32768.0f;

float SquaredLength(std::int16_t x, std::int16_t y)
{
    // Squared as floats because two axes at -32768 sum to 2^31, which overflows a 32-bit int.
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    return fx * fx + fy * fy;
}

}  // namespace

CGamepad::CGamepad(CCore* core) : m_core(core)
{
    Platform::EnableGamepads(true);
}

CGamepad::~CGamepad()
{
    Platform::EnableGamepads(false);
}

void CGamepad::Update()
{
    // Must come before the poll: copied afterwards, both snapshots would match and no press or
    // release would show.
    std::copy(std::begin(m_current), std::end(m_current), std::begin(m_previous));
    Platform::PollGamepadEvents();
    for (unsigned i = 0; i < kPads; ++i) {
        Platform::GamepadState state{};
        Pad& pad = m_current[i];
        if (Platform::GetGamepadState(i, &state) != 0) {
            // Clearing the pad makes a button still held on reconnection read as a new press.
            pad = Pad{};
            continue;
        }
        pad.connected = 1;
        pad.packetNumber = state.packetNumber;
        pad.buttons = state.buttons;
        pad.leftTrigger = state.leftTrigger;
        pad.rightTrigger = state.rightTrigger;
        pad.thumbLX = state.thumbLX;
        pad.thumbLY = state.thumbLY;
        pad.thumbRX = state.thumbRX;
        pad.thumbRY = state.thumbRY;
        // The zone is round and tests both axes together: (6000, 6000) gives 72000000 and is kept,
        // though each axis alone is under 7849.
        if (SquaredLength(pad.thumbLX, pad.thumbLY) < kLeftDeadZone) pad.thumbLX = pad.thumbLY = 0;
        if (SquaredLength(pad.thumbRX, pad.thumbRY) < kRightDeadZone) pad.thumbRX = pad.thumbRY = 0;

        Vibration& v = m_vibration[i];
        if (v.active) {
            const float now = static_cast<float>(m_core ? m_core->GetFrameTime() : 0u);
            Platform::SetGamepadVibration(i, static_cast<std::uint16_t>(v.strength * 65535.0f), 0);
            // The strength is sent before this test, so even an expired request reaches the pad
            // before being zeroed.
            if (now > v.endTime) {
                Platform::SetGamepadVibration(i, 0, 0);
                v.active = 0;
            }
            v.pending = 0;
        }
    }
}

// Returns 0 for up, 1 for just pressed, 2 for held, 3 for just released. A mask of several bits
// counts as down when any is: 0x1 before and 0x2 now gives 2 for mask 0x3.
int CGamepad::GetButtonState(unsigned pad, unsigned mask)
{
    if (pad >= kPads || !m_current[pad].connected) return 0;
    const bool now = (m_current[pad].buttons & mask) != 0;
    const bool before = (m_previous[pad].buttons & mask) != 0;
    if (now && before) return 2;
    if (now) return 1;
    if (before) return 3;
    return 0;
}

float CGamepad::GetTriggerValue(unsigned pad, int id)
{
    if (pad >= kPads) return 0.0f;
    if (id == GAMEPAD_LEFT_TRIGGER) return static_cast<float>(m_current[pad].leftTrigger) * kTriggerScale;
    if (id == GAMEPAD_RIGHT_TRIGGER) return static_cast<float>(m_current[pad].rightTrigger) * kTriggerScale;
    return 0.0f;
}

Vector2D* CGamepad::GetThumbValue(Vector2D* out, unsigned pad, int id)
{
    if (!out) return out;
    out->x = out->y = 0.0f;
    if (pad >= kPads) return out;
    const Pad& p = m_current[pad];
    if (id == GAMEPAD_LEFT_THUMB) {
        out->x = static_cast<float>(p.thumbLX) * kThumbScale;
        out->y = static_cast<float>(p.thumbLY) * kThumbScale;
    } else if (id == GAMEPAD_RIGHT_THUMB) {
        out->x = static_cast<float>(p.thumbRX) * kThumbScale;
        out->y = static_cast<float>(p.thumbRY) * kThumbScale;
    }
    return out;
}

// A new call replaces the pad's running request, both strength and end time.
void CGamepad::SetVibration(unsigned pad, float strength, float durationMs)
{
    if (pad >= kPads) return;
    Vibration& v = m_vibration[pad];
    v.endTime = static_cast<float>(m_core ? m_core->GetFrameTime() : 0u) + durationMs;
    // Not-a-number counts as no strength.
    v.strength = strength > 0.0f ? std::min(strength, 1.0f) : 0.0f;
    v.pending = 1;
    v.active = 1;
}

}  // namespace Zelta
