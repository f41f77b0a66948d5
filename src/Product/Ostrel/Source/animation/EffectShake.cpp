/*
 * Runs a shake on three timed records: a clock for the whole effect, the amplitude, and the swing
 * now in progress. start sets them up, update advances them and begins a new swing whenever the
 * last has ended, and once the time left is down to firstSwing a final swing leads back to rest.
 * setTimer moves the records to a given time, using phaseAt to find the swing that time falls in.
 * The random shake reuses the clock, amplitude and ending but swings towards drawn points, so its
 * save adds the generator state.
 */
#include "animation/EffectShake.h"

#include <cmath>

namespace Ostrel {

namespace {

const Zelta::Vector3D kRest(0.0f, 0.0f, 0.0f);

// A time left or a swing length as the whole milliseconds a swing takes
// (a restored effect may hold any float; beyond 32 bits it saturates).
unsigned wholeMs(float ms)
{
    // The negated test sends NaN to 0 along with zero and negative times. The limit below is the
    // largest float under 2^32, so the cast stays in range.
    if (!(ms > 0.0f)) return 0u;
    return ms < 4294967040.0f ? static_cast<unsigned>(ms) : UINT32_MAX;
}

// Working on the double avoids an integer conversion that a huge index would overflow.
bool isOdd(double index) { return std::fmod(index, 2.0) != 0.0; }

} // namespace

// The result refers to amplitude.now, so the next call changes it. Callers that look ahead copy
// the value, then move the record back.
const Zelta::Vector3D& CEffectShake::amplitudeAt(float t)
{
    amplitude.setTimer(t);
    return amplitude.now;
}

void CEffectShake::swingTo(const Zelta::Vector3D& from, const Zelta::Vector3D& to, unsigned time)
{
    swing.setAction(from, to, time, swingTempo);
}

void CEffectShake::startEnding()
{
    // The return swing starts at the present offset, so the shake does not jump when it ends.
    ending = 1;
    swingTo(swing.now, kRest, wholeMs(remaining()));
}

float CEffectShake::firstSwingFraction() const
{
    // The period must not be 0 here. A firstSwing of 50 in a period of 300 gives 100 / 300, a
    // third of the amplitude.
    return static_cast<float>(2u * firstSwing) / static_cast<float>(period);
}

int CEffectShake::start(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned periodMs, int followCurve,
                        unsigned duration, int tempo, int swingCurve)
{
    // Set before any swingTo, which passes it on to the swing record.
    swingTempo = swingCurve;
    timer.setAction(0.0f, 1.0f, duration, 0);
    amplitude.setAction(*from, *to, duration, tempo);
    if (periodMs != 0) {
        // The first swing takes half of what the full swings leave over (or
        // half a swing), so that the whole shake is symmetric in time.
        const unsigned rest = duration % periodMs;
        // For 1000 ms and a period of 300, rest is 100 and firstSwing 50: 50 + 3 x 300 + 50 =
        // 1000. For 900 ms rest is 0 and firstSwing becomes 150.
        firstSwing = (rest != 0 ? rest : periodMs) / 2;
        // firstSwingFraction divides by period, so it has to be set before the swing below.
        period = periodMs;
        const Zelta::Vector3D a = amplitudeAt(static_cast<float>(firstSwing));
        swingTo(kRest, -a * direction * firstSwingFraction(), firstSwing);
        // Back to the start, after looking ahead to the amplitude at the first swing's end.
        amplitudeAt(0.0f);
    } else {
        // Without a period there is no first swing; 0 lets the return swing
        // start only when no time is left.
        firstSwing = 0;
        const Zelta::Vector3D a = amplitude.now;
        swingTo(a, -a, 0);
    }
    flag = followCurve;
    period = periodMs;
    ending = 0;
    return 0;
}

void CEffectShake::update()
{
    timer.update();
    amplitude.update();
    swing.update();
    // The return swing is under way and must not be started again on every update.
    if (ending) return;
    const float R = remaining();
    if (static_cast<float>(firstSwing) >= R) {
        startEnding();
        return;
    }
    if (swing.active) return;
    direction = -direction;
    const Zelta::Vector3D a = amplitude.now;
    // With a period of 0 this is the same test as the one that returned above, so
    // firstSwingFraction never divides by 0 here.
    if (static_cast<float>(period + firstSwing) >= R)
        swingTo(swing.now, -a * direction * firstSwingFraction(), period); // the last full swing
    else
        swingTo(a * direction, -a * direction, period);
}

CEffectShake::Phase CEffectShake::phaseAt(float t, bool localWithoutFirstSwing) const
{
    // The period must not be 0; both setTimer methods return early for that. With D = 1000, H = 50
    // and P = 300, t = 30 gives index 0 and local 30, t = 400 gives 1 and 50, and t = 960 gives 4
    // and 10.
    const double D = timer.actionTime, H = firstSwing, P = period;
    if (H > 0.0) {
        if (t <= H) return {0.0, t};
        if (t >= D - H) return {std::floor((D - 2.0 * H) / P) + 1.0, static_cast<float>(t - (D - H))};
        return {std::trunc((t - H) / P), static_cast<float>(std::fmod(t - H, P))};
    }
    return {std::floor(t / P), localWithoutFirstSwing ? static_cast<float>(std::fmod(t, P)) : 0.0f};
}

void CEffectShake::setTimer(float t)
{
    if (period == 0 || timer.actionTime == 0.0f) return;
    timer.setTimer(t);
    amplitudeAt(t);
    const Phase phase = phaseAt(t, false);
    direction = isOdd(phase.index) ? -1.0f : 1.0f;
    // Places the present swing first, because the swings begun below start from swing.now.
    swing.setTimer(phase.local);
    const float R = remaining();
    if (static_cast<float>(firstSwing) >= R) {
        startEnding();
        swing.setTimer(phase.local);
        return;
    }
    ending = 0;
    if (static_cast<float>(period + firstSwing) >= R) {
        swingTo(swing.now, -amplitude.now * direction * firstSwingFraction(), period);
        swing.setTimer(phase.local);
    } else {
        // Restart the present swing from rest towards the first swing's target.
        const Zelta::Vector3D a = amplitudeAt(static_cast<float>(firstSwing));
        swingTo(kRest, -a * direction * firstSwingFraction(), firstSwing);
        amplitudeAt(t);
    }
}

namespace {

// Saving and restoring share this list, so the field order is the save layout: reordering it makes
// existing saves load into the wrong fields.
template <class F>
void forEachSwingField(CEffectShake& e, F&& f)
{
    f(&e.flag, 4);
    f(&e.swingTempo, 4);
    f(&e.direction, 4);
    f(&e.ending, 4);
    f(&e.period, 4);
    f(&e.firstSwing, 4);
}

} // namespace

int CEffectShake::serialize(CFile& stream)
{
    SaveBlockWriter block(stream);
    bool ok = block.writeTag() && timer.serialize(stream);
    ok = ok && block.writeTag() && amplitude.serialize(stream);
    ok = ok && block.writeTag() && swing.serialize(stream);
    forEachSwingField(*this, [&](void* field, unsigned size) { ok = ok && block.writeTagged(field, size); });
    block.finish();
    return ok ? 1 : 0;
}

int CEffectShake::deserialize(CFile& stream)
{
    SaveBlockReader block(stream);
    bool ok = block.ok();
    ok = ok && block.readTag() && block.require(timer.deserialize(stream) == 1);
    ok = ok && block.readTag() && block.require(amplitude.deserialize(stream) == 1);
    ok = ok && block.readTag() && block.require(swing.deserialize(stream) == 1);
    forEachSwingField(*this, [&](void* field, unsigned size) { ok = ok && block.readTagged(field, size); });
    // A saved index outside the curve tables becomes 0, the linear curve.
    swingTempo = easeIndex(swingTempo);
    // finish comes first so that it also runs after a failed read.
    return block.finish() && ok ? 1 : 0;
}

int CEffectRandomShake::serialize(CFile& stream)
{
    bool ok = CEffectShake::serialize(stream) == 1;
    SaveBlockWriter block(stream);
    // ok stands last so that the generator block is written even when the base block failed.
    ok = block.writeTag() && writeRandomState(stream, random) == 1 && ok;
    block.finish();
    return ok ? 1 : 0;
}

int CEffectRandomShake::deserialize(CFile& stream)
{
    if (CEffectShake::deserialize(stream) != 1) return 0;
    SaveBlockReader block(stream);
    const bool ok = block.ok() && block.readTag() && block.require(readRandomState(stream, random) == 1);
    return block.finish() && ok ? 1 : 0;
}

bool readShakePart(CFile& stream, SaveBlockReader& block, CEffectShake*& shake)
{
    shake = nullptr;
    uint32_t kind = 0;
    if (!block.readTagged(&kind, 4)) return false;
    if (kind != 1 && kind != 2) return true;
    // The object must be of the saved class, since the virtual deserialize below decides which
    // blocks are read.
    shake = kind == 1 ? new CEffectShake() : new CEffectRandomShake();
    if (block.readTag() && block.require(shake->deserialize(stream) == 1)) return true;
    releaseAndClear(shake);
    return false;
}

void CEffectShake::setTimeScale(float s)
{
    // All three share one scale, or the swings and amplitude would drift from the clock.
    timer.timeScale = s;
    amplitude.timeScale = s;
    swing.timeScale = s;
}

Zelta::Vector3D CEffectRandomShake::randomPoint(const Zelta::Vector3D& a)
{
    // Separate statements fix the draw order; as call arguments the draws could run in any order
    // and change the sequence.
    const float x = random.GetFloat(-1.0f, 1.0f);
    const float y = random.GetFloat(-1.0f, 1.0f);
    const float z = random.GetFloat(-1.0f, 1.0f);
    return Zelta::Vector3D(a.x * x, a.y * y, a.z * z);
}

Zelta::Vector3D CEffectRandomShake::nextTarget(float R)
{
    // Drawn even if rest replaces it, so each target uses up three draws.
    Zelta::Vector3D v = randomPoint(amplitude.now);
    // The last swings shrink to the part of a swing the shake has left over.
    // Without a period there is no such part: the target is rest (the plain
    // ratio H / P would be 0 / 0 and make the offset NaN at the end).
    if (static_cast<float>(period + firstSwing) >= R)
        v = period != 0 ? v * (static_cast<float>(firstSwing) / static_cast<float>(period)) : kRest;
    return v;
}

int CEffectRandomShake::start(const Zelta::Vector3D* from, const Zelta::Vector3D* to, unsigned periodMs,
                              int followCurve, unsigned duration, int tempo, int swingCurve)
{
    swingTempo = swingCurve;
    timer.setAction(0.0f, 1.0f, duration, 0);
    amplitude.setAction(*from, *to, duration, tempo);
    const Zelta::Vector3D v = randomPoint(amplitude.now);
    // The whole remainder, not half: 1000 ms with a period of 300 gives three swings and a 100 ms
    // return.
    firstSwing = periodMs != 0 ? duration % periodMs : 0;
    swingTo(swing.now, v, periodMs);
    flag = followCurve;
    period = periodMs;
    ending = 0;
    return 0;
}

void CEffectRandomShake::update()
{
    timer.update();
    amplitude.update();
    swing.update();
    const float R = remaining();
    // Testing ending keeps the return swing from restarting on each update.
    if (!ending && static_cast<float>(firstSwing) >= R) startEnding();
    // Each new swing lasts as long as the one before: a period, or the time
    // the return swing took.
    if (!swing.active) swingTo(swing.now, nextTarget(R), wholeMs(swing.actionTime));
}

void CEffectRandomShake::setTimer(float t)
{
    if (period == 0 || timer.actionTime == 0.0f) return;
    // Taken before the clock moves. A new target is drawn only when the swing index changes, so a
    // move within one swing keeps its target.
    const Phase before = phaseAt(timer.timer, true);
    const Phase phase = phaseAt(t, true);
    timer.setTimer(t);
    amplitudeAt(t);
    if (phase.index != before.index) {
        const float R = remaining();
        if (static_cast<float>(firstSwing) >= R)
            startEnding();
        else
            swingTo(swing.now, nextTarget(R), wholeMs(swing.actionTime));
    }
    swing.setTimer(phase.local);
}

} // namespace Ostrel
