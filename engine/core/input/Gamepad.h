/*
 * Declares the polled pad device: Update is the per-frame step, the button, trigger and thumb
 * queries take a pad number, and vibration is kept as one record per pad.
 */
#pragma once

#include <cstdint>

#include "Zelta/Input.h"
#include "Zelta/Interface.h"

namespace Zelta {

class CCore;

// Four pads polled once per frame, with the previous poll kept for edges,
// stick dead zones applied, and timed vibration.
class CGamepad : public CBaseObject, public IGamepad {
public:
    ZELTA_FORWARD_REFCOUNT()

    static constexpr unsigned kPads = 4;

    struct Pad {
        int connected;
        std::uint32_t packetNumber;
        std::uint16_t buttons;
        std::uint8_t leftTrigger;
        std::uint8_t rightTrigger;
        std::int16_t thumbLX, thumbLY, thumbRX, thumbRY;
    };
    struct Vibration {
        float endTime;
        float strength;
        int pending;
        int active;
    };

    explicit CGamepad(CCore* core);
    ~CGamepad() override;

    int GetButtonState(unsigned pad, unsigned mask) override;
    float GetTriggerValue(unsigned pad, int id) override;
    Vector2D* GetThumbValue(Vector2D* out, unsigned pad, int id) override;
    void SetVibration(unsigned pad, float strength, float durationMs) override;

    virtual int Initialize() { return 0; }
    virtual void Update();

    // The number indexes the array unchecked, so the caller must keep it below kPads, 0 to 3. The
    // reference points into this object and must not outlive it.
    const Pad& GetPad(unsigned pad) const { return m_current[pad]; }

private:
    CCore* m_core;
    Pad m_current[kPads]{};
    Pad m_previous[kPads]{};
    Vibration m_vibration[kPads]{};
};

}  // namespace Zelta
