/*
 * Turns elapsed milliseconds into a particle's angles, orbit radius, size, colour, position and
 * sprite row. The advance methods add the step to their own clock, and the rotations and motion
 * then convert it to frames and integrate a velocity law. Finished ten-frame blocks are summed
 * once into a stored base and only the open block is integrated afresh, so base, block count and
 * clock must be restarted together. Keyed values have no such sum: they are evaluated directly
 * from the clock through threeKeyValue.
 */
#include "particle/ParticleBehaviours.h"

#include <algorithm>
#include <cmath>

#include "Zelta/Matrix4x4.h"
#include "animation/Easing.h"

namespace Ostrel::Particle {

namespace {

// completedBlocks divides by a literal 10, so a change here must be made there too, including its
// upper limit.
constexpr float kBlockFrames = 10.0f;
// Simpson's rule needs an even number of intervals.
constexpr int kSimpsonIntervals = 10;

// Simpson's rule of f over [t0, t1] with ten sub-intervals.
template <class T, class F>
T simpson(F f, float t0, float t1)
{
    const float d = (t1 - t0) / static_cast<float>(kSimpsonIntervals);
    // The two ends weigh 1, inner points alternate 4 and 2. For f = 1 over ten frames, d is 1 and
    // the sum 2 + 20 + 8 = 30, which a third turns into 10.
    T sum = f(t0) + f(t0 + static_cast<float>(kSimpsonIntervals) * d);
    for (int i = 1; i < kSimpsonIntervals; ++i) sum = sum + f(t0 + static_cast<float>(i) * d) * ((i & 1) ? 4.0f : 2.0f);
    return sum * (d * (1.0f / 3.0f));
}

// The number of whole ten-frame blocks in t frames.
uint32_t completedBlocks(float t)
{
    // Written as a negation so that NaN also gives 0 blocks.
    if (!(t > 0.0f)) return 0;
    const double frames = std::floor(static_cast<double>(t));
    // The limit is tested before the cast because converting an out-of-range double to uint32_t is
    // undefined; infinity lands on the limit as well.
    return frames >= 4294967295.0 ? 429496729u : static_cast<uint32_t>(frames) / 10u;
}

// Calls f(a, b) over consecutive frame spans that cover blocks [from, to):
// one block each, or wider spans for a gap past spans (at least one).
template <class F>
void forEachCatchUpSpan(uint32_t from, uint32_t to, uint32_t spans, F&& f)
{
    if (from >= to) return;
    spans = std::max(spans, 1u);
    const uint32_t gap = to - from;
    // Rounds up so that the calls never exceed spans: a gap of 25 blocks with 10 spans gives width
    // 3, hence eight spans of three blocks and one of one.
    const uint32_t width = gap <= spans ? 1u : (gap - 1u) / spans + 1u;
    for (uint32_t v = from; v < to;) {
        // Comparing the remainder avoids computing v + width where it could wrap past the end of
        // uint32_t.
        const uint32_t next = to - v > width ? v + width : to;
        const float a = kBlockFrames * static_cast<float>(v);
        f(a, next - v == 1u ? a + kBlockFrames : kBlockFrames * static_cast<float>(next));
        v = next;
    }
}

template <class T>
T ease3(const T& from, const T& to, float span, float t, int curve)
{
    T out;
    return ease(curve, out, from, to, span, t);
}

}  // namespace

float randRange(Zelta::CRandom& random, float a, float b)
{
    // Equal bounds take no draw, so they leave the generator's sequence where it was.
    if (a == b) return a;
    return random.GetFloat(std::min(a, b), std::max(a, b));
}

bool coin(Zelta::CRandom& random) { return random.GetInt(0, 1) == 1; }

float SVelocityLaw::clampResist(float r) { return std::fabs(r - 1.0f) < kEpsilon ? 0.99999f : r; }

float SVelocityLaw::at(float h) const
{
    // At h = 0 the exponential is 1 and the result is omega0. With r = 0.5, k = 0 and alpha = 1
    // the velocity settles towards 0.5 / 0.5 = 1; once c passes 1 it grows exponentially instead.
    const float c = r + k * h;
    const float e = std::exp((c - 1.0f) * h);
    // A resist that grows into exactly 1 has the limit alpha c h there.
    if (std::fabs(1.0f - c) < kEpsilon) return alpha * c * h + omega0 * e;
    return alpha * c / (1.0f - c) * (1.0f - e) + omega0 * e;
}

float SVelocityLaw::integral(float t0, float t1) const
{
    return simpson<float>([this](float h) { return at(h); }, t0, t1);
}

float advanceBlocks(const SVelocityLaw& law, float& base, uint32_t& blocks, float t, uint32_t spans)
{
    // For t = 25 from a fresh start, frames 0 to 10 and 10 to 20 go into base, and 20 to 25 is
    // only added to the returned value. If t goes back, the caller must reset blocks and choose a
    // new base, since base is never reduced here.
    const uint32_t n = completedBlocks(t);
    forEachCatchUpSpan(blocks, n, spans, [&](float a, float b) { base += law.integral(a, b); });
    blocks = n;
    return base + law.integral(kBlockFrames * static_cast<float>(n), t);
}

template <class T>
T threeKeyValue(const T& start, const T& middle, const T& end, bool hasMiddle, float timing, int middleCurve,
                int endCurve, float u)
{
    if (!hasMiddle) return ease3(start, end, 1.0f, u, endCurve);
    // With timing 0.25, u = 0.5 lies 0.25 into a second span of length 0.75. With timing 1 the
    // second span, of length 0, is not entered while u is at most 1.
    if (u <= timing) return ease3(start, middle, timing, u, middleCurve);
    return ease3(middle, end, 1.0f - timing, u - timing, endCurve);
}

// The header only declares the template, so each type used from other source files needs an
// instantiation here to link.
template Zelta::Vector2D threeKeyValue(const Zelta::Vector2D&, const Zelta::Vector2D&, const Zelta::Vector2D&, bool,
                                       float, int, int, float);
template Zelta::Vector3D threeKeyValue(const Zelta::Vector3D&, const Zelta::Vector3D&, const Zelta::Vector3D&, bool,
                                       float, int, int, float);
template Zelta::Vector4D threeKeyValue(const Zelta::Vector4D&, const Zelta::Vector4D&, const Zelta::Vector4D&, bool,
                                       float, int, int, float);

void CLocalRotate::advance(float ms, uint32_t spans)
{
    if (!enabled) return;
    elapsed += ms;
    const float t = elapsed * kFramesPerMs;
    const SVelocityLaw law{velocity, acceleration, SVelocityLaw::clampResist(resist), addResist};
    angle = advanceBlocks(law, baseAngle, blocks, t, spans);
    // Time past the period is dropped, not carried over: with period 100, a clock reaching 112
    // restarts at 0. A period of 0 never restarts.
    if (period > 0.0f && period - elapsed < kEpsilon) {
        // The law restarts from its start velocity; the angle carries on.
        elapsed = 0.0f;
        baseAngle = angle;
        blocks = 0;
    }
}

void CGlobalRotate::advance(float ms, uint32_t spans)
{
    elapsed += ms;
    if (period > 0.0f) {
        const float u = elapsed / period;
        // The middle key works without an end key; past timing the radius then stays at its last
        // value. This clock is not wound back, so u can pass 1.
        if (hasMiddle && u <= timing) {
            radius = threeKeyValue(startRadius, middleRadius, endRadius, true, timing, middleCurve, endCurve, u);
        } else if (hasEnd) {
            radius = threeKeyValue(startRadius, middleRadius, endRadius, hasMiddle != 0, timing, middleCurve,
                                   endCurve, u);
        }
    } else {
        radius = startRadius;
    }
    for (int i = 0; i < 3; ++i) {
        float& axisTime = axis(axisElapsed, i);
        axisTime += ms;
        // An axis without radius skips the integration while its clock runs on; if the radius
        // opens later, advanceBlocks catches up the missed blocks.
        if (std::fabs(axis(radius, i)) > kEpsilon) {
            const SVelocityLaw law{axis(velocities, i), axis(accelerations, i),
                                   SVelocityLaw::clampResist(axis(resists, i)), axis(addResists, i)};
            axis(angles, i) = advanceBlocks(law, axis(baseAngles, i), blocks[i], axisTime * kFramesPerMs, spans);
        }
        const float p = axis(axisPeriods, i);
        if (p > 0.0f && p - axisTime < kEpsilon) {
            axisTime = 0.0f;
            axis(baseAngles, i) = axis(angles, i);
            blocks[i] = 0;
        }
    }
}

Zelta::Vector3D CGlobalRotate::offset() const
{
    // Each radius starts perpendicular to the axis it turns about, as a vector along that axis
    // would not move.
    Zelta::Vector3D x(0.0f, radius.x, 0.0f), y(0.0f, 0.0f, radius.y), z(radius.z, 0.0f, 0.0f);
    if (angles.x != 0.0f) x.TransformCoord(Zelta::Matrix4x4::GetRotationX(angles.x));
    if (angles.y != 0.0f) y.TransformCoord(Zelta::Matrix4x4::GetRotationY(angles.y));
    if (angles.z != 0.0f) z.TransformCoord(Zelta::Matrix4x4::GetRotationZ(angles.z));
    return x + y + z;
}

template <class T>
void CKeyedValue<T>::advance(float ms)
{
    elapsed += ms;
    if (period > 0.0f)
        current = threeKeyValue(start, middle, end, hasMiddle != 0, timing, middleCurve, endCurve, elapsed / period);
    else
        current = start;
    // The wrap follows the evaluation, so the last step of a cycle is still shown: period 100 in
    // steps of 40 gives u = 0.4, 0.8, 1.2, then 0.4 again.
    if (period > 0.0f && period <= elapsed) elapsed = 0.0f;
}

template class CKeyedValue<Zelta::Vector2D>;
template class CKeyedValue<Zelta::Vector4D>;

void CColor::advance(float ms, const Zelta::Vector3D& colour, float alpha)
{
    // Recomputes current from the keys first, so the factors below do not build up from call to
    // call.
    CKeyedValue<Zelta::Vector4D>::advance(ms);
    current.x *= colour.x;
    current.y *= colour.y;
    current.z *= colour.z;
    current.w *= alpha;
}

SVelocityLaw CMove::law(int i) const
{
    return {axis(velocity, i), axis(acceleration, i), SVelocityLaw::clampResist(axis(resist, i)), axis(addResist, i)};
}

Zelta::Vector3D CMove::attraction(float a, float b) const
{
    // Without a period the start key holds throughout, so the integral is just its value times the
    // length.
    if (!(period > 0.0f)) return attractStart * ((b - a) * power);
    const float frames = period * kFramesPerMs;
    const auto value = [&](float h) {
        return threeKeyValue(attractStart, attractMiddle, attractEnd, hasMiddle != 0, timing, middleCurve, endCurve,
                             h / frames);
    };
    return simpson<Zelta::Vector3D>(value, a, b) * power;
}

void CMove::advance(float ms, uint32_t spans)
{
    elapsed += ms;
    // Must be taken before position is rebuilt below.
    previous = position;
    const float t = elapsed * kFramesPerMs;
    const uint32_t n = completedBlocks(t);
    // Attraction pulls along the direction only: without one it adds
    // nothing, and its integral need not be taken.
    const bool attracted = direction.x != 0.0f || direction.y != 0.0f || direction.z != 0.0f;
    forEachCatchUpSpan(blocks, n, spans, [&](float a, float b) {
        // Position is built on segmentOrigin, not spawn, so segmentOrigin has to hold the starting
        // point before the first advance.
        for (int i = 0; i < 3; ++i) axis(segmentOrigin, i) += law(i).integral(a, b);
        if (attracted) segmentOrigin += direction * attraction(a, b);
    });
    blocks = n;
    const float open = kBlockFrames * static_cast<float>(n);
    for (int i = 0; i < 3; ++i) axis(position, i) = axis(segmentOrigin, i) + law(i).integral(open, t);
    if (attracted) position += direction * attraction(open, t);
    // Covers the whole time since the start, so it goes into position and never into
    // segmentOrigin, where it would be added again every step.
    position.y -= 0.5f * gravityInUse * gravityFactor * t * t;
    // The law's velocity alone, without attraction or gravity.
    for (int i = 0; i < 3; ++i) axis(currentVelocity, i) = law(i).at(t);
}

void CAnime::advance(float ms)
{
    if (!animated || !rows || rows->empty()) return;
    const auto& table = *rows;
    if (!advancing) {
        if (row < table.size()) std::copy(table[row].rect, table[row].rect + 4, rect);
        return;
    }
    if (row >= table.size()) return;
    std::copy(table[row].rect, table[row].rect + 4, rect);
    elapsed += ms;
    // At most one row passes per call, however long the step, and the excess time is dropped. The
    // new row's rectangle is copied on the next call.
    if (elapsed >= table[row].duration) {
        ++row;
        if (row >= table.size()) row = loop ? 0 : static_cast<uint32_t>(table.size() - 1);
        elapsed = 0.0f;
    }
}

}  // namespace Ostrel::Particle
