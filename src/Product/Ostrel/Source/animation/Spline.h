#pragma once

// Paths through key values, each driven by one float timeline that runs from
// 0 to 1 over a duration in milliseconds along an easing curve; the eased
// timeline value is the path parameter.
//
// CHermiteSpline<T>: cubic Hermite pieces with uniform tangents (the base).
// CTimedNouniformSpline<T>: tangents that respect the key times, with
//   equal-time keys merged and closed paths smoothed across the seam.
// CBezier: a chain of cubic Bezier segments of four points each.
// T is float or Zelta::Vector3D.

#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "Zelta/Vector.h"
#include "animation/Action.h"

namespace Ostrel {

template <class T>
class CHermiteSpline {
public:
    struct Key {
        T value;
        float time;            // in the caller's unit; keys are added in ascending time
        float velocityFactor;
    };
    // Segment i is the piece that ends at key i: from the value of segment
    // i - 1 to its own, leaving with startTangent and arriving with
    // endTangent. Segment 0 has no piece.
    struct Segment {
        T value{};
        T startTangent{};
        T endTangent{};
        float time = 0.0f;     // the key time normalised to 0..1
        float velocityFactor = 0.0f;
    };

    CHermiteSpline() = default;
    virtual ~CHermiteSpline() = default;

    void addKey(const T& value, float time, float velocityFactor);
    // Builds the segments from the keys and starts the timeline; returns 0.
    virtual int begin(unsigned duration, int tempo);
    // Advances the timeline and recomputes current; 1 while the timeline ran.
    virtual int update();
    // Jumps the timeline to t ms and recomputes current; returns 1.
    int setTimer(float t);
    // Removes every key and segment; the spline goes idle.
    void reset();
    void findSegment();
    int evaluate();

    std::list<Key> keys;
    std::vector<Segment> segments;
    int32_t segmentIndex = -1; // -1: idle
    CAction<float> timeline;
    T current{};
    float firstTime = 0.0f;
    float lastTime = 0.0f;

protected:
    // Starts the 0 -> 1 timeline and puts current on the first key.
    void startTimeline(unsigned duration, int tempo);
    // One segment per key with its value, normalised time and velocity
    // factor (tangents zero); with fewer than two keys only the values.
    void buildSegments();
};

template <class T>
class CTimedNouniformSpline : public CHermiteSpline<T> {
public:
    int begin(unsigned duration, int tempo) override;
};

// Straight pieces between keys, each key reached at its own time.
template <class T>
class CLinearTimeline : public CHermiteSpline<T> {
public:
    int begin(unsigned duration, int tempo) override;
    int update() override;
};

class CBezier {
public:
    CBezier() = default;
    virtual ~CBezier() = default;

    void addPoint(const Zelta::Vector3D& p);
    // 0 when started; -1 without points or with a count that is not a
    // multiple of four (current then moves to the last point).
    virtual int begin(unsigned duration, int tempo);
    virtual int update();
    int evaluate();

    std::deque<Zelta::Vector3D> points;
    CAction<float> timeline;
    Zelta::Vector3D current;
};

extern template class CHermiteSpline<float>;
extern template class CHermiteSpline<Zelta::Vector3D>;
extern template class CTimedNouniformSpline<float>;
extern template class CTimedNouniformSpline<Zelta::Vector3D>;
extern template class CLinearTimeline<float>;
extern template class CLinearTimeline<Zelta::Vector3D>;

} // namespace Ostrel
