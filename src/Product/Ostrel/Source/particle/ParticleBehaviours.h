#pragma once

// What turns a particle's elapsed time into its rotation, orbit, size,
// colour, position and sprite frame. Rotations and motion follow a velocity
// law with exponential resistance, integrated numerically and cached per
// block of ten frames, so each advance costs the same however long the
// particle has lived; size, colour, orbit radius and attraction run through
// start, middle and end keys along the easing curves.
//
// Times are milliseconds; the velocity laws work in frames (ms x 0.06).

#include <cstdint>
#include <type_traits>
#include <vector>

#include "Zelta/Random.h"
#include "Zelta/Vector.h"

namespace Ostrel::Particle {

inline constexpr float kEpsilon = 1.1920929e-07f;  // 2^-23
inline constexpr float kFramesPerMs = 0.06f;

// a when a = b, else a draw between the smaller and the larger.
float randRange(Zelta::CRandom& random, float a, float b);
// GetInt(0, 1) == 1.
bool coin(Zelta::CRandom& random);

// One axis of a velocity law: the velocity after h frames of a start
// velocity omega0, a per-frame gain alpha, a per-frame resist factor r that
// grows by k per frame.
struct SVelocityLaw {
    float omega0 = 0.0f, alpha = 0.0f, r = 1.0f, k = 0.0f;

    // r = 1 would divide by zero at h = 0; it is taken as 0.99999.
    static float clampResist(float r);
    float at(float h) const;
    // Simpson's rule over ten sub-intervals.
    float integral(float t0, float t1) const;
};

// A law's clock runs at most a frame's steps ahead of its completed blocks,
// except after a long step (a catch-up, a seek, a restored state, which may
// claim any time and any count): a gap wider than the spans an advance is
// given is caught up in as many wider spans, so one advance never costs
// more than that many integrals. The most any advance is given; a particle
// in a large tree gives less (its part of the tree's sub-steps).
inline constexpr uint32_t kMaxCatchUpSpans = 256;

// The integral of a law from 0 to t frames: the completed ten-frame blocks
// are summed into base once, the open block is integrated afresh.
float advanceBlocks(const SVelocityLaw& law, float& base, uint32_t& blocks, float t,
                    uint32_t spans = kMaxCatchUpSpans);

// A start, middle and end value at normalised time u along easing curves.
template <class T>
T threeKeyValue(const T& start, const T& middle, const T& end, bool hasMiddle, float timing, int middleCurve,
                int endCurve, float u);

// Component i (0 x, 1 y, 2 z).
inline float& axis(Zelta::Vector3D& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
inline float axis(const Zelta::Vector3D& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }

// One rotation axis of a particle.
class CLocalRotate {
public:
    virtual ~CLocalRotate() = default;
    void advance(float ms, uint32_t spans = kMaxCatchUpSpans);

    int32_t enabled = 0;
    float angle = 0.0f;
    float velocity = 0.0f;
    float acceleration = 0.0f;
    float resist = 0.0f;
    float addResist = 0.0f;
    float initAngle = 0.0f, initVelocity = 0.0f, initAcceleration = 0.0f, initResist = 0.0f;
    float elapsed = 0.0f;
    float period = 0.0f;
    float baseAngle = 0.0f;
    uint32_t blocks = 0;
};

// The particle's orbit: a radius per axis along three keys, and an angle
// per axis under the velocity law.
class CGlobalRotate {
public:
    virtual ~CGlobalRotate() = default;
    void advance(float ms, uint32_t spans = kMaxCatchUpSpans);
    // RotX(ax)(0, rx, 0) + RotY(ay)(0, 0, ry) + RotZ(az)(rz, 0, 0).
    Zelta::Vector3D offset() const;

    Zelta::Vector3D radius, startRadius;
    int32_t hasMiddle = 0;
    Zelta::Vector3D middleRadius;
    float timing = 0.5f;
    int32_t middleCurve = 0;
    int32_t hasEnd = 0;
    Zelta::Vector3D endRadius;
    int32_t endCurve = 0;
    float elapsed = 0.0f;
    float period = 0.0f;
    Zelta::Vector3D angles, initAngles, velocities, initVelocities, accelerations, initAccelerations, resists,
        initResists, addResists;
    Zelta::Vector3D axisPeriods, axisElapsed;
    Zelta::Vector3D velocityCopy;
    // Kept only so that saved states keep their layout.
    int32_t unusedA = 0;
    Zelta::Vector3D unusedB;
    Zelta::Vector3D unusedC{0.5f, 0.5f, 0.5f};
    int32_t unusedD = 0, unusedE = 0;
    Zelta::Vector3D unusedF;
    int32_t unusedG = 0;
    Zelta::Vector3D baseAngles;
    uint32_t blocks[3] = {0, 0, 0};
};

// Size (Vector2D) or colour (Vector4D) along three keys, repeating every
// period.
template <class T>
class CKeyedValue {
public:
    virtual ~CKeyedValue() = default;
    void advance(float ms);

    // Every component 1.
    static T unit()
    {
        if constexpr (std::is_same_v<T, Zelta::Vector2D>) return T(1.0f, 1.0f);
        else return T(1.0f, 1.0f, 1.0f, 1.0f);
    }

    T current = unit();
    T start = current, middle = current, end = current;
    int32_t hasMiddle = 0;
    float timing = 1.0f;
    int32_t middleCurve = 0;
    int32_t endCurve = 0;
    float elapsed = 0.0f;
    float period = 0.0f;
};

class CScale : public CKeyedValue<Zelta::Vector2D> {};

class CColor : public CKeyedValue<Zelta::Vector4D> {
public:
    // The keyed colour, times the system's colour and alpha.
    void advance(float ms, const Zelta::Vector3D& colour, float alpha);
};

class CMove {
public:
    virtual ~CMove() = default;
    void advance(float ms, uint32_t spans = kMaxCatchUpSpans);
    // The attraction added over [a, b] frames, per axis.
    Zelta::Vector3D attraction(float a, float b) const;

    Zelta::Vector3D spawn, position, previous;
    Zelta::Vector3D velocity, acceleration, resist, addResist;  // u0, alpha, r, k
    float gravity = 0.0f;
    float gravityInUse = 0.0f;
    float gravityFactor = 1.0f;
    float gravityUnit = 1.0f;
    Zelta::Vector3D direction;
    Zelta::Vector3D attractStart{1.0f, 1.0f, 1.0f}, attractMiddle{1.0f, 1.0f, 1.0f}, attractEnd{1.0f, 1.0f, 1.0f};
    int32_t hasMiddle = 0;
    float timing = 1.0f;
    int32_t middleCurve = 0;
    int32_t endCurve = 0;
    float power = 1.0f;
    float elapsed = 0.0f;
    float period = 0.0f;
    uint32_t blocks = 0;
    Zelta::Vector3D segmentOrigin;
    Zelta::Vector3D currentVelocity;

private:
    SVelocityLaw law(int i) const;
};

// One row of a sprite-animation table.
struct SAnimationRow {
    float duration = 0.0f;  // ms
    int32_t rect[4] = {0, 0, 0, 0};
};

class CAnime {
public:
    virtual ~CAnime() = default;
    void advance(float ms);

    const std::vector<SAnimationRow>* rows = nullptr;
    int32_t animated = 0;
    float elapsed = 0.0f;
    int32_t rect[4] = {0, 0, 0, 0};
    uint32_t row = 0;
    int32_t advancing = 0;
    int32_t loop = 0;
};

}  // namespace Ostrel::Particle
