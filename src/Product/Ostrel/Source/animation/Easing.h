#pragma once

// The 161 easing curves every moving value of the game follows. A curve is
// picked by its tempo (0..160): 0 is linear, then five families of 32 entries
// (power, back, elastic, bounce, sine), each with eight strengths and the
// modes In, Out, InOut and OutIn. The vector tables apply the float curve of
// the same index to every component, bit for bit.
//
// Curves neither clamp the time to [0, duration] nor guard a zero duration;
// the unit of duration and time is the caller's.

#include <array>

#include "Zelta/Vector.h"

namespace Ostrel {

inline constexpr int kEaseCurveCount = 161;

template <class T>
struct EaseSignature {
    // Writes the eased vector into out and returns it.
    using Type = T& (*)(T& out, const T& start, const T& end, const float& duration, const float& time);
};

template <>
struct EaseSignature<float> {
    using Type = float (*)(const float& start, const float& end, const float& duration, const float& time);
};

template <class T>
using EaseFunction = typename EaseSignature<T>::Type;

template <class T>
using EaseTable = std::array<EaseFunction<T>, kEaseCurveCount>;

template <class T>
struct EaseTables {
    static const EaseTable<T> table;
};
template <> const EaseTable<float> EaseTables<float>::table;
template <> const EaseTable<Zelta::Vector2D> EaseTables<Zelta::Vector2D>::table;
template <> const EaseTable<Zelta::Vector3D> EaseTables<Zelta::Vector3D>::table;
template <> const EaseTable<Zelta::Vector4D> EaseTables<Zelta::Vector4D>::table;

// Indexed by tempo; for float, Vector2D, Vector3D and Vector4D.
template <class T>
inline constexpr const EaseTable<T>& g_easeFunctions = EaseTables<T>::table;

// Entry 0 of each table (sprites interpolate points with it directly).
float easeLinear(const float& start, const float& end, const float& duration, const float& time);
template <class T>
T& easeLinear(T& out, const T& start, const T& end, const float& duration, const float& time);

// The tempo a stored or script-given index stands for: indices outside the
// tables (negative, or 161 and above) use the linear curve, so no caller can
// read past the tables whatever a script or a save file holds.
constexpr int easeIndex(int tempo)
{
    return tempo >= 0 && tempo < kEaseCurveCount ? tempo : 0;
}

// The curve of a tempo evaluated through the bounded index.
inline float ease(int tempo, const float& start, const float& end, const float& duration, const float& time)
{
    return g_easeFunctions<float>[easeIndex(tempo)](start, end, duration, time);
}

template <class T>
T& ease(int tempo, T& out, const T& start, const T& end, const float& duration, const float& time)
{
    return g_easeFunctions<T>[easeIndex(tempo)](out, start, end, duration, time);
}

} // namespace Ostrel
