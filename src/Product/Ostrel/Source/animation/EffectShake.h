#pragma once

// Shake effects: a position offset that swings back and forth for a duration
// with an amplitude that itself moves from a start to an end vector, and
// comes to rest at the end. CEffectShake swings along the amplitude with
// alternating sign; CEffectRandomShake swings towards random points inside
// it. Owners call update while isActive and add getOffset to their position.
// An effect is a counted object, created per shake request and released when
// replaced.

#include <cstdint>

#include "Zelta/Random.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/File.h"
#include "app/Object.h"

namespace Ostrel {

class CEffectShake : public CObject {
public:
    CEffectShake() = default;
    ~CEffectShake() override = default;

    // kind: 1 for CEffectShake, 2 for CEffectRandomShake; owners save it
    // before the effect's block to rebuild the right class.
    uint32_t kind = 1;

    // from, to: the amplitude at the start and the end; period: ms of one
    // full swing (0 flips the offset every frame); flag: non-zero follows the
    // swing curve, zero jumps from target to target; duration in ms; tempo:
    // the amplitude's curve; swingTempo: every swing's curve. Returns 0.
    virtual int start(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag,
                      unsigned duration, int tempo, int swingTempo);
    virtual void update();
    virtual int isActive() const { return timer.active; }
    virtual const Zelta::Vector3D& getOffset() const { return flag ? swing.now : swing.dst; }
    virtual CAction<float> getTimerAction() const { return timer; }
    virtual CAction<Zelta::Vector3D> getAmplitudeAction() const { return amplitude; }
    virtual CAction<Zelta::Vector3D> getSwingAction() const { return swing; }
    virtual int getFlag() const { return flag; }
    virtual float getActionTime() const { return timer.actionTime; }
    virtual float getTimer() const { return timer.timer; }
    // Moves the whole effect to time t (ms).
    virtual void setTimer(float t);
    virtual void setTimeScale(float s);
    // The effect's save block (the owner writes kind before it): the three
    // records as embedded blocks, then the swing state, each behind a tag
    // holding its own offset. 1 on success, 0 on failure; reading always
    // continues at the block's end. A restore reads into this shake as it
    // goes: owners read into a new shake and take it only on success.
    virtual int serialize(CFile& stream);
    [[nodiscard]] virtual int deserialize(CFile& stream);

protected:
    // Time left.
    float remaining() const { return timer.actionTime - timer.timer; }
    // The amplitude record moved to time t (clamped), its value recomputed.
    const Zelta::Vector3D& amplitudeAt(float t);
    void swingTo(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned time);
    // Starts the return swing to rest, over the time left.
    void startEnding();
    // Swing index and time inside that swing of an effect time t.
    struct Phase {
        double index; // a whole number, kept as a double so any time is safe
        float local;
    };
    Phase phaseAt(float t, bool localWithoutFirstSwing) const;
    // Fraction of a full swing the first swing covers: the last full swing
    // ends at the same fraction of the amplitude as the first.
    float firstSwingFraction() const;

public:
    CAction<float> timer;                 // 0 -> 1 over the duration, curve 0
    CAction<Zelta::Vector3D> amplitude;
    CAction<Zelta::Vector3D> swing;
    int32_t flag = 0;
    int32_t swingTempo = 0;
    float direction = 1.0f;
    uint32_t ending = 0;
    uint32_t period = 0;
    uint32_t firstSwing = 0;
};

class CEffectRandomShake : public CEffectShake {
public:
    CEffectRandomShake() { kind = 2; }

    int start(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned period, int flag, unsigned duration,
              int tempo, int swingTempo) override;
    void update() override;
    void setTimer(float t) override;
    // The base block, then a block with the generator state, so that a
    // restored shake continues the same random sequence.
    int serialize(CFile& stream) override;
    int deserialize(CFile& stream) override;

    Zelta::CRandom random;

private:
    // The amplitude with each component times its own draw in (-1, 1),
    // drawn x, y, z.
    Zelta::Vector3D randomPoint(const Zelta::Vector3D& a);
    // The target of a new random swing at time left R.
    Zelta::Vector3D nextTarget(float R);
};

// The shake part of an owner's save block: the tagged kind word (0 for no
// shake), then for kind 1 or 2 a tag and that shake's block; any other kind
// stands for no shake. shake becomes a new shake of the saved kind (the
// caller's reference) or null. False, with shake null, when any of it fails.
[[nodiscard]] bool readShakePart(CFile& stream, SaveBlockReader& block, CEffectShake*& shake);

} // namespace Ostrel
