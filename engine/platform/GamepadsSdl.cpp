/*
 * Turns SDL controller events into a table of four pad states that callers read by slot number.
 * Events come singly through HandleGamepadEvent or in batches drained by PollGamepadEvents, which
 * passes each to that same handler to open, close or update a slot. SDL names a connected pad by
 * instance id and callers name it by slot index, and SlotOf leads from one to the other. Reading
 * and vibrating answer with an error unless the slot is filled and the controller service is
 * running.
 */
#include <SDL2/SDL.h>

#include <algorithm>
#include <array>

#include "platform/Gamepads.h"
#include "platform/SdlWindow.h"

namespace Zelta::Platform {
namespace {

// Button masks of the four-slot pad shape.
constexpr std::uint16_t kDpadUp = 0x0001;
constexpr std::uint16_t kDpadDown = 0x0002;
constexpr std::uint16_t kDpadLeft = 0x0004;
constexpr std::uint16_t kDpadRight = 0x0008;
constexpr std::uint16_t kStart = 0x0010;
constexpr std::uint16_t kBack = 0x0020;
constexpr std::uint16_t kLeftThumb = 0x0040;
constexpr std::uint16_t kRightThumb = 0x0080;
constexpr std::uint16_t kLeftShoulder = 0x0100;
constexpr std::uint16_t kRightShoulder = 0x0200;
constexpr std::uint16_t kA = 0x1000;
constexpr std::uint16_t kB = 0x2000;
constexpr std::uint16_t kX = 0x4000;
constexpr std::uint16_t kY = 0x8000;

// A slot is in use exactly while controller is set. The slot owns that pointer until Detach or
// CloseGamepads closes it.
struct Slot {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
    GamepadState state{};
};

std::array<Slot, kMaxGamepads> g_slots;
// Governs only what callers read and send: events go on updating the slots while it is false, so
// the current state is there as soon as pads are enabled again.
bool g_enabled = true;

// A button with no counterpart gives 0, which sets and clears nothing, though the handler still
// counts a packet for it.
std::uint16_t MaskOf(Uint8 button)
{
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: return kA;
    case SDL_CONTROLLER_BUTTON_B: return kB;
    case SDL_CONTROLLER_BUTTON_X: return kX;
    case SDL_CONTROLLER_BUTTON_Y: return kY;
    case SDL_CONTROLLER_BUTTON_BACK: return kBack;
    case SDL_CONTROLLER_BUTTON_START: return kStart;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK: return kLeftThumb;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return kRightThumb;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return kLeftShoulder;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return kRightShoulder;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return kDpadUp;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return kDpadDown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return kDpadLeft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return kDpadRight;
    default: return 0;
    }
}

// Triggers run 0..32767 on the platform and 0..255 here.
std::uint8_t TriggerOf(Sint16 value)
{
    const int v = std::max<int>(0, value);
    // Adding half the divisor rounds to the nearest step: 64 gives 0, 65 gives 1 and 32767 gives
    // 255.
    return static_cast<std::uint8_t>((v * 255 + 16383) / 32767);
}

// Stick y points down on the platform and up here; -(-32768) does not fit.
std::int16_t Negated(Sint16 value)
{
    // Negated as an int, where 32768 fits, and then capped: -32768 gives 32767, and 32767 gives
    // -32767.
    return static_cast<std::int16_t>(std::min(32767, -static_cast<int>(value)));
}

Slot* SlotOf(SDL_JoystickID instance)
{
    for (Slot& slot : g_slots) {
        // Free slots hold instance -1, so the controller test keeps an id of -1 from matching one.
        if (slot.controller && slot.instance == instance) return &slot;
    }
    return nullptr;
}

void Attach(int deviceIndex)
{
    // A device that already has a slot must not be opened into a second one.
    if (SDL_JoystickGetDeviceInstanceID(deviceIndex) >= 0 && SlotOf(SDL_JoystickGetDeviceInstanceID(deviceIndex))) return;
    auto free = std::find_if(g_slots.begin(), g_slots.end(), [](const Slot& s) { return s.controller == nullptr; });
    if (free == g_slots.end()) return;  // four pads at most
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller) return;
    free->controller = controller;
    // Later events carry the instance id; a device index is no lasting name, as it can shift when
    // pads come and go.
    free->instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    free->state = GamepadState{};
}

// An id with no slot is ignored, as for a fifth pad that was never attached. The other pads keep
// their numbers: with slots 0, 1 and 2 filled, losing 1 leaves 2 in place, and the next pad
// attached becomes 1.
void Detach(SDL_JoystickID instance)
{
    if (Slot* slot = SlotOf(instance)) {
        SDL_GameControllerClose(slot->controller);
        *slot = Slot{};
    }
}

}  // namespace

bool IsGamepadEvent(const SDL_Event& event)
{
    // The bounds are the ones PollGamepadEvents drains the queue by, so the two have to change
    // together.
    return event.type >= SDL_CONTROLLERAXISMOTION && event.type <= SDL_CONTROLLERSENSORUPDATE;
}

void HandleGamepadEvent(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_CONTROLLERDEVICEADDED:
        // Here which is a device index; in the other events handled below it is an instance id.
        Attach(event.cdevice.which);
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        Detach(event.cdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        if (Slot* slot = SlotOf(event.cbutton.which)) {
            const std::uint16_t mask = MaskOf(event.cbutton.button);
            if (event.type == SDL_CONTROLLERBUTTONDOWN) slot->state.buttons |= mask;
            else slot->state.buttons &= static_cast<std::uint16_t>(~mask);
            ++slot->state.packetNumber;
        }
        break;
    case SDL_CONTROLLERAXISMOTION:
        if (Slot* slot = SlotOf(event.caxis.which)) {
            GamepadState& s = slot->state;
            const Sint16 v = event.caxis.value;
            switch (event.caxis.axis) {
            case SDL_CONTROLLER_AXIS_LEFTX: s.thumbLX = v; break;
            case SDL_CONTROLLER_AXIS_LEFTY: s.thumbLY = Negated(v); break;
            case SDL_CONTROLLER_AXIS_RIGHTX: s.thumbRX = v; break;
            case SDL_CONTROLLER_AXIS_RIGHTY: s.thumbRY = Negated(v); break;
            case SDL_CONTROLLER_AXIS_TRIGGERLEFT: s.leftTrigger = TriggerOf(v); break;
            case SDL_CONTROLLER_AXIS_TRIGGERRIGHT: s.rightTrigger = TriggerOf(v); break;
            default: break;
            }
            ++s.packetNumber;
        }
        break;
    default:
        break;
    }
}

void PollGamepadEvents()
{
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER)) return;
    // Only the pads are read: SDL's whole pump would read the X connection
    // too, and go on after a break it finds there with answers that never
    // came. The window's events are read where the window's messages are.
    SDL_GameControllerUpdate();
    SDL_Event events[32];
    int n;
    // Takes up to 32 events a round until none are left or SDL reports an error with a negative
    // count. Events outside the range stay queued for the window's pump.
    while ((n = SDL_PeepEvents(events, 32, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERSENSORUPDATE)) > 0) {
        for (int i = 0; i < n; ++i) HandleGamepadEvent(events[i]);
    }
    // Controllers that were open when the window system stopped are gone.
    for (Slot& slot : g_slots) {
        if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) Detach(slot.instance);
    }
}

unsigned GetGamepadState(unsigned pad, GamepadState* state)
{
    // The range test comes first because it guards the array index. A filled slot alone does not
    // prove a pad, since the service may have stopped after it was filled.
    if (pad >= kMaxGamepads || !g_slots[pad].controller || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // A null state is allowed and merely asks whether the pad is connected.
    if (state) {
        if (g_enabled) *state = g_slots[pad].state;
        else *state = GamepadState{g_slots[pad].state.packetNumber, 0, 0, 0, 0, 0, 0, 0};
    }
    return 0;
}

unsigned SetGamepadVibration(unsigned pad, std::uint16_t left, std::uint16_t right)
{
    if (pad >= kMaxGamepads || !g_slots[pad].controller || !SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        return ERROR_DEVICE_NOT_CONNECTED;
    }
    // The zero speeds are still sent, and the caller still gets 0 for success.
    if (!g_enabled) left = right = 0;
    // The engine restates the speeds every frame while a vibration runs, so a
    // rumble that outlives a few frames is enough.
    SDL_GameControllerRumble(g_slots[pad].controller, left, right, 1000);
    return 0;
}

// Resets the whole table, so no slot keeps a pointer to a closed controller and the next pad
// attached takes slot 0.
void CloseGamepads()
{
    for (Slot& slot : g_slots) {
        if (slot.controller) SDL_GameControllerClose(slot.controller);
        slot = Slot{};
    }
}

void EnableGamepads(bool enable)
{
    g_enabled = enable;
    if (!enable && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        for (Slot& slot : g_slots) {
            // Stops a rumble already under way, which could otherwise run on for the rest of its
            // second.
            if (slot.controller) SDL_GameControllerRumble(slot.controller, 0, 0, 0);
        }
    }
}

}  // namespace Zelta::Platform
