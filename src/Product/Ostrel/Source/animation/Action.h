#pragma once

// CAction<T>: the animated value ("tween") of the whole program. A value runs
// from src to dst over actionTime milliseconds along one of the easing curves,
// advanced at most once per engine frame by the frame clock. Owners hold it as
// a plain member and may write its fields directly.

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "Zelta/Vector.h"
#include "animation/Easing.h"
#include "app/File.h"
#include "app/FrameClock.h"

namespace Ostrel {

namespace ActionDetail {

// "Differs" in the sense of setAction: any component unequal, a NaN included.
inline bool differs(float a, float b) { return !(a == b); }
inline bool differs(const Zelta::Vector2D& a, const Zelta::Vector2D& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y);
}
inline bool differs(const Zelta::Vector3D& a, const Zelta::Vector3D& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z);
}
inline bool differs(const Zelta::Vector4D& a, const Zelta::Vector4D& b)
{
    return differs(a.x, b.x) || differs(a.y, b.y) || differs(a.z, b.z) || differs(a.w, b.w);
}

// v x p component by component (the vector classes' product, done in place).
inline float scaled(float v, float p) { return v * p; }
inline Zelta::Vector2D scaled(const Zelta::Vector2D& v, float p) { return Zelta::Vector2D(v.x * p, v.y * p); }
inline Zelta::Vector3D scaled(const Zelta::Vector3D& v, float p) { return Zelta::Vector3D(v.x * p, v.y * p, v.z * p); }
inline Zelta::Vector4D scaled(const Zelta::Vector4D& v, float p)
{
    return Zelta::Vector4D(v.x * p, v.y * p, v.z * p, v.w * p);
}

inline float curve(int tempo, const float& a, const float& b, const float& d, const float& t)
{
    return ease(tempo, a, b, d, t);
}
template <class T>
inline T curve(int tempo, const T& a, const T& b, const float& d, const float& t)
{
    T out;
    ease(tempo, out, a, b, d, t);
    return out;
}

} // namespace ActionDetail

template <class T>
struct CAction {
    // Values are saved as their raw components.
    static_assert(sizeof(T) % sizeof(float) == 0 && std::is_trivially_copyable_v<T>);

    float actionTime = 0.0f;  // ms
    float timer = 0.0f;       // elapsed ms, 0..actionTime
    uint32_t stamp = 0;       // frame stamp of the last advance; 0 after setAction
    T src{};
    T dst{};
    T now{};                  // nowNoPower x power: what owners read
    T nowNoPower{};
    int32_t tempo = 0;        // easing curve; bounded when evaluated
    int32_t active = 0;
    float power = 1.0f;
    float timeScale = 1.0f;

    // Starts from start to end over time ms. A tempo of 161 or more becomes 0
    // (any other out-of-range tempo evaluates the linear curve). With time 0
    // the record stops at end at once; with start equal to end the running
    // flag keeps its previous value.
    void setAction(const T& start, const T& end, const unsigned& time, const int& curveIndex)
    {
        const T a = start;
        const T b = end;
        nowNoPower = a;
        now = ActionDetail::scaled(a, power);
        src = a;
        dst = b;
        stamp = 0;
        timer = 0.0f;
        actionTime = static_cast<float>(time);
        tempo = curveIndex >= kEaseCurveCount ? 0 : curveIndex;
        if (actionTime == 0.0f) {
            active = 0;
            nowNoPower = b;
            now = ActionDetail::scaled(b, power);
            src = b;
            return;
        }
        if (ActionDetail::differs(a, b)) active = 1;
    }

    // The per-frame advance; 1 when running at entry. Several owners may call
    // it in one frame: the timer moves once per frame stamp.
    int update() { return update(frameClock()); }

    int update(const CFrameClock& clock)
    {
        if (!active) return 0;
        if (clock.stamp != stamp) {
            timer += clock.step(timeScale);
            stamp = clock.stamp;
        }
        if (timer >= actionTime) {
            // The end value exactly, whatever the curve gives there.
            timer = actionTime;
            nowNoPower = dst;
            now = ActionDetail::scaled(dst, power);
            active = 0;
            return 1;
        }
        reevaluate();
        return 1;
    }

    // The curve value at the present timer, without advancing (running only).
    void resetNow()
    {
        if (active) reevaluate();
    }

    int finish()
    {
        if (!active) return 0;
        nowNoPower = dst;
        now = ActionDetail::scaled(dst, power);
        active = 0;
        return 1;
    }

    // Jumps to time t, clamped to [0, actionTime]; a positive action time
    // makes the record running even at its end (the next update ends it).
    void setTimer(float t)
    {
        timer = t < 0.0f ? 0.0f : std::min(actionTime, t);
        if (actionTime > 0.0f) active = 1;
        if (active) reevaluate();
    }

    void resetTimer()
    {
        setTimer(0.0f);
        resetNow();
    }

    // The curve at the present timer into nowNoPower and now.
    void reevaluate()
    {
        nowNoPower = ActionDetail::curve(tempo, src, dst, actionTime, timer);
        now = ActionDetail::scaled(nowNoPower, power);
    }

    // One save block: the ten fields (all but the stamp), each behind a tag
    // holding its own offset. 1 when every field was written in full.
    int serialize(CFile& stream)
    {
        SaveBlockWriter block(stream);
        bool ok = true;
        forEachSavedField([&](void* field, unsigned size) { ok = ok && block.writeTagged(field, size); });
        block.finish();
        return ok ? 1 : 0;
    }

    // Reads the block back field by field; the record takes the fields only
    // when the whole block was read (else it stays as it was and the result
    // is 0); the stream always continues at the block's end. A stored curve
    // index outside the tables becomes 0.
    [[nodiscard]] int deserialize(CFile& stream)
    {
        SaveBlockReader block(stream);
        CAction read = *this;
        bool ok = block.ok();
        read.forEachSavedField([&](void* field, unsigned size) { ok = ok && block.readTagged(field, size); });
        if (!block.finish() || !ok) return 0;
        read.tempo = easeIndex(read.tempo);
        *this = read;
        return 1;
    }

private:
    template <class F>
    void forEachSavedField(F&& f)
    {
        f(&actionTime, 4);
        f(&timer, 4);
        f(&src, sizeof(T));
        f(&dst, sizeof(T));
        f(&now, sizeof(T));
        f(&nowNoPower, sizeof(T));
        f(&tempo, 4);
        f(&active, 4);
        f(&power, 4);
        f(&timeScale, 4);
    }
};

// Starts every record of [first, last) from its own current value towards
// (x, y); sprites move their corner offsets to one target with it.
template <class It>
void setActionsToTarget(It first, It last, const float& x, const float& y, const unsigned& time,
                        const int& curveIndex)
{
    const Zelta::Vector2D target(x, y);
    for (; first != last; ++first) first->setAction(first->nowNoPower, target, time, curveIndex);
}

} // namespace Ostrel
