#include "animation/Spline.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Ostrel {

namespace {

// The vector operations the paths need, for float keys and Vector3D keys
// alike; |x| is the absolute value of a float.

float length(float v) { return std::fabs(v); }
float length(const Zelta::Vector3D& v) { return v.Length(); }

// Direction of v: a unit vector, or zero when v is (nearly) zero; for a float
// its sign.
float unit(float v) { return v > 0.0f ? 1.0f : v < 0.0f ? -1.0f : v; }
Zelta::Vector3D unit(const Zelta::Vector3D& v)
{
    if (v.LengthSq() < 0.00001f) return Zelta::Vector3D(0.0f, 0.0f, 0.0f);
    Zelta::Vector3D n = v;
    return n.Normalize();
}

bool sameValue(float a, float b) { return a == b; }
bool sameValue(const Zelta::Vector3D& a, const Zelta::Vector3D& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

float hermite(float p0, float t0, float p1, float t1, float s)
{
    const float s2 = s * s, s3 = s2 * s;
    return (2.0f * s3 - 3.0f * s2 + 1.0f) * p0 + (s3 - 2.0f * s2 + s) * t0 + (3.0f * s2 - 2.0f * s3) * p1 +
           (s3 - s2) * t1;
}
Zelta::Vector3D hermite(const Zelta::Vector3D& p0, const Zelta::Vector3D& t0, const Zelta::Vector3D& p1,
                        const Zelta::Vector3D& t1, float s)
{
    Zelta::Vector3D out;
    return out.Hermite(p0, t0, p1, t1, s);
}

float lerp(float a, float b, float s) { return a + (b - a) * s; }
Zelta::Vector3D lerp(const Zelta::Vector3D& a, const Zelta::Vector3D& b, float s)
{
    Zelta::Vector3D out;
    return out.Lerp(a, b, s);
}

} // namespace

template <class T>
void CHermiteSpline<T>::addKey(const T& value, float time, float velocityFactor)
{
    keys.push_back(Key{value, time, velocityFactor});
}

template <class T>
void CHermiteSpline<T>::startTimeline(unsigned duration, int tempo)
{
    segmentIndex = 1;
    timeline.setAction(0.0f, 1.0f, duration, tempo);
    // Without keys there is no first value to take; current stays.
    if (!keys.empty()) current = keys.front().value;
}

template <class T>
void CHermiteSpline<T>::buildSegments()
{
    segments.assign(keys.size(), Segment{});
    if (keys.size() < 2) {
        auto key = keys.begin();
        for (Segment& s : segments) s.value = (key++)->value;
        return;
    }
    firstTime = keys.front().time;
    lastTime = keys.back().time;
    auto key = keys.begin();
    for (Segment& s : segments) {
        s.value = key->value;
        s.time = (key->time - firstTime) / (lastTime - firstTime);
        s.velocityFactor = key->velocityFactor;
        ++key;
    }
}

template <class T>
int CHermiteSpline<T>::begin(unsigned duration, int tempo)
{
    startTimeline(duration, tempo);
    buildSegments();
    const size_t n = segments.size();
    if (n <= 2) return 0; // two keys interpolate linearly, without tangents
    // Both tangents of a piece point along the direction at its end key.
    for (size_t i = 1; i + 1 < n; ++i) {
        const T in = segments[i].value - segments[i - 1].value;
        const T out = segments[i + 1].value - segments[i].value;
        T d{};
        if (length(in) != 0.0f && length(out) != 0.0f) d = unit((unit(in) + unit(out)) * 0.5f);
        segments[i].startTangent = d;
        segments[i].endTangent = d;
    }
    segments[n - 1].startTangent = segments[n - 2].endTangent;
    segments[n - 1].endTangent = segments[n - 2].endTangent;
    for (size_t i = 1; i < n; ++i) {
        const float len = length(segments[i - 1].value - segments[i].value);
        segments[i].startTangent = segments[i].startTangent * len;
        segments[i].endTangent = segments[i].endTangent * len;
    }
    return 0;
}

template <class T>
void CHermiteSpline<T>::findSegment()
{
    if (segmentIndex < 0) return;
    const size_t n = segments.size();
    if (!timeline.active) {
        segmentIndex = -1;
        return;
    }
    if (n < 3) return;
    const float x = timeline.now;
    segmentIndex = 1;
    if (x < segments[0].time) return;
    for (size_t i = 1; i < n; ++i)
        if (segments[i - 1].time <= x && x < segments[i].time) {
            segmentIndex = static_cast<int32_t>(i);
            return;
        }
    // At or past the end (and for a NaN): the last piece, extrapolated.
    segmentIndex = static_cast<int32_t>(n - 1);
}

template <class T>
int CHermiteSpline<T>::evaluate()
{
    if (segmentIndex < 0) {
        if (!segments.empty()) current = segments.back().value;
        return 0;
    }
    findSegment();
    const size_t n = segments.size();
    const int32_t i = segmentIndex;
    if (i < 0) {
        if (!segments.empty()) current = segments.back().value;
        return 1;
    }
    if (n < 2) return 1;
    const Segment& a = segments[i - 1];
    const Segment& b = segments[i];
    const float s = (timeline.now - a.time) / (b.time - a.time);
    if (n == 2)
        current = lerp(a.value, b.value, s);
    else
        current = hermite(a.value, b.startTangent, b.value, b.endTangent, s);
    return 1;
}

template <class T>
int CHermiteSpline<T>::update()
{
    if (segmentIndex < 0) return 0;
    const int r = timeline.update();
    evaluate();
    return r;
}

template <class T>
int CHermiteSpline<T>::setTimer(float t)
{
    timeline.setTimer(t);
    segmentIndex = 1;
    findSegment();
    evaluate();
    return 1;
}

template <class T>
void CHermiteSpline<T>::reset()
{
    keys.clear();
    segments.clear();
    segmentIndex = -1;
    timeline.finish();
}

template <class T>
int CTimedNouniformSpline<T>::begin(unsigned duration, int tempo)
{
    auto& keys = this->keys;
    auto& segments = this->segments;
    this->startTimeline(duration, tempo);
    if (keys.size() >= 2) {
        // Of a run of keys at equal times only the last stays, for good.
        for (auto it = keys.begin(); std::next(it) != keys.end();) {
            if (std::next(it)->time - it->time == 0.0f)
                it = keys.erase(it);
            else
                ++it;
        }
    }
    this->buildSegments();
    const size_t n = segments.size();
    if (n <= 2) return 0;

    // A closed path (first value equal to the last) gets a guard segment at
    // each end, copies of the keys across the seam, so that the tangents
    // there are computed as for any inner key.
    const bool closed = sameValue(segments.front().value, segments.back().value);
    std::vector<typename CHermiteSpline<T>::Segment> seg;
    seg.reserve(n + 2);
    if (closed) {
        auto front = segments[n - 2];
        front.time = segments[0].time - (segments[n - 1].time - segments[n - 2].time);
        seg.push_back(front);
    }
    seg.insert(seg.end(), segments.begin(), segments.end());
    if (closed) {
        auto back = segments[1];
        back.time = segments[n - 1].time + (segments[1].time - segments[0].time);
        seg.push_back(back);
    }
    const size_t m = seg.size();

    // Piece durations in seconds.
    const float span = this->lastTime - this->firstTime;
    std::vector<float> D(m - 1);
    for (size_t i = 0; i + 1 < m; ++i) D[i] = (seg[i + 1].time - seg[i].time) * span * 0.001f;

    for (size_t i = 1; i + 1 < m; ++i)
        seg[i].endTangent = unit(unit(seg[i + 1].value - seg[i].value) - unit(seg[i - 1].value - seg[i].value));

    std::vector<T> E(m);
    for (size_t i = 0; i < m; ++i) E[i] = seg[i].endTangent;
    auto startVelocity = [&](size_t i) {
        return ((seg[i + 1].value - seg[i].value) * 3.0f / D[i] - E[i + 1]) * 0.5f * seg[i].velocityFactor;
    };
    auto endVelocity = [&](size_t i) {
        return ((seg[i].value - seg[i - 1].value) * 3.0f / D[i - 1] - E[i - 1]) * 0.5f * seg[i].velocityFactor;
    };
    E[0] = startVelocity(0);
    E[m - 1] = endVelocity(m - 1);

    // Smoothing: each pass blends the velocities arriving at and leaving each
    // key by the durations around it, damped where the speeds on both sides
    // differ; every pass reads the values of the pass before.
    std::vector<T> next(m);
    for (int pass = 0; pass < 3; ++pass) {
        next[0] = startVelocity(0);
        next[m - 1] = endVelocity(m - 1);
        for (size_t i = 1; i + 1 < m; ++i) {
            T w = (endVelocity(i) * D[i] + startVelocity(i) * D[i - 1]) / (D[i - 1] + D[i]);
            const float r0 = length(seg[i - 1].value - seg[i].value) / D[i];
            const float r1 = length(seg[i + 1].value - seg[i].value) / D[i - 1];
            if (r0 > 0.00001f && r1 > 0.00001f) w = w * (4.0f * r0 * r1 / ((r0 + r1) * (r0 + r1)));
            next[i] = w;
        }
        E.swap(next);
    }

    // Velocities (per second) become tangents of the pieces' own durations.
    for (size_t i = 1; i < m; ++i) {
        seg[i].startTangent = E[i - 1] * D[i - 1];
        seg[i].endTangent = E[i] * D[i - 1];
    }
    seg[0].endTangent = E[0];

    if (closed)
        std::copy(seg.begin() + 1, seg.end() - 1, segments.begin());
    else
        segments.swap(seg);

    this->startTimeline(duration, tempo);
    this->current = segments[0].value;
    return 0;
}

template <class T>
int CLinearTimeline<T>::begin(unsigned duration, int tempo)
{
    this->startTimeline(duration, tempo);
    this->buildSegments(); // equal times are not merged
    return 0;
}

template <class T>
int CLinearTimeline<T>::update()
{
    auto& segments = this->segments;
    if (this->segmentIndex < 0) return 0;
    this->timeline.update();
    const float x = this->timeline.now;
    const size_t n = segments.size();
    auto between = [&](size_t i) {
        const auto& a = segments[i - 1];
        const auto& b = segments[i];
        return a.value + (b.value - a.value) * (x - a.time) / (b.time - a.time);
    };
    if (n < 3) {
        if (n != 2) {
            if (!this->timeline.active) this->segmentIndex = -1;
            return 1;
        }
        if (this->timeline.active) {
            this->current = between(static_cast<size_t>(this->segmentIndex));
            return 1;
        }
    } else {
        // Forward only: a value below the present piece runs to the end.
        for (size_t i = static_cast<size_t>(this->segmentIndex); i < n; ++i) {
            if (segments[i - 1].time <= x && x < segments[i].time) {
                this->segmentIndex = static_cast<int32_t>(i);
                this->current = between(i);
                return 1;
            }
        }
    }
    this->current = segments.back().value;
    this->segmentIndex = -1;
    return 1;
}

template class CHermiteSpline<float>;
template class CHermiteSpline<Zelta::Vector3D>;
template class CTimedNouniformSpline<float>;
template class CTimedNouniformSpline<Zelta::Vector3D>;
template class CLinearTimeline<float>;
template class CLinearTimeline<Zelta::Vector3D>;

void CBezier::addPoint(const Zelta::Vector3D& p) { points.push_back(p); }

int CBezier::begin(unsigned duration, int tempo)
{
    if (points.empty()) return -1;
    if (points.size() % 4 != 0) {
        current = points.back();
        return -1;
    }
    timeline.setAction(0.0f, 1.0f, duration, tempo);
    current = points.front();
    return 0;
}

int CBezier::update()
{
    const int r = timeline.update();
    if (r) evaluate();
    return r;
}

int CBezier::evaluate()
{
    if (points.empty() || points.size() % 4 != 0) return 0;
    if (!timeline.active) {
        current = points.back();
        return 1;
    }
    // Every segment gets an equal share 1/N of the timeline, whatever its length.
    const size_t count = points.size() / 4;
    const float N = static_cast<float>(count);
    const float w = 1.0f / N;
    const float x = timeline.now;
    const float kf = std::trunc(x / w);
    if (kf >= N) {
        current = points.back();
        return 0;
    }
    const size_t k = kf > 0.0f ? static_cast<size_t>(kf) : 0; // below 0 (and NaN): the first
    const float u = std::clamp(std::fmod(x, w) * N, 0.0f, 1.0f);
    const float g = 1.0f - u;
    current = points[4 * k] * (g * g * g) + points[4 * k + 1] * (3.0f * g * g * u) +
              points[4 * k + 2] * (3.0f * g * u * u) + points[4 * k + 3] * (u * u * u);
    return 1;
}

} // namespace Ostrel
