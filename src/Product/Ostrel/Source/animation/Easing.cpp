#include "animation/Easing.h"

#include <cmath>
#include <type_traits>
#include <utility>

#include "app/MathConstants.h"

namespace Ostrel {

namespace {

enum Family { kPower, kBack, kElastic, kBounce, kSine };

// Back overshoot s_k: the In weight u^(k+1) * ((s + 1) * u - s) dips to
// exactly -0.1 (10 % of the distance before the start). c_k = s_k + 1 is kept
// as its own stored float rather than computed, so the weights stay the same
// to the last bit.
constexpr float kBackOvershoot[8] = {0.86332494f, 1.7015402f, 2.5544622f, 3.4124408f,
                                     4.2727423f, 5.134301f,  5.996616f,  6.859421f};
constexpr float kBackScale[8] = {1.8633249f, 2.7015402f, 3.5544622f, 4.412441f,
                                 5.2727423f, 6.134301f,  6.996616f,  7.859421f};

// Integer powers are plain products of the base.
inline float power(float x, int n)
{
    float r = x;
    for (int i = 1; i < n; ++i) r *= x;
    return r;
}

// Exponentially decaying sine with a period of 0.3 (20.94395 = 2 pi / 0.3)
// shifted by a quarter period; E(1) = 1 and E(0) is -2^-10 * sin(...), not 0.
inline float elastic(float x)
{
    const float y = x - 1.0f;
    return -(std::pow(2.0f, y * 10.0f) * std::sin((y - 0.075f) * 20.94395f));
}

// Four parabolic hops; the breaks and centres are 4/11, 8/11, 10/11 and 6/11,
// 9/11, 21/22 as floats.
inline float bounce(float x)
{
    if (x < 0.36363637f) return 7.5625f * x * x;
    if (x < 0.72727275f) {
        const float y = x - 0.54545456f;
        return 7.5625f * y * y + 0.75f;
    }
    if (x < 0.90909094f) {
        const float y = x - 0.8181818f;
        return 7.5625f * y * y + 0.9375f;
    }
    const float y = x - 0.95454544f;
    return 7.5625f * y * y + 0.984375f;
}

// The weight of an In or Out curve and the form it is applied in: forward
// a + (b - a) * w, or mirrored b + (a - b) * w.
struct Weight {
    float w;
    bool mirrored;
};

template <int F, int K, bool Out>
inline Weight weight(float d, float t)
{
    if constexpr (F == kSine) {
        const float x = t * (kPi / 2.0f) / d;
        if constexpr (K == 0)
            return {Out ? std::sin(x) : 1.0f - std::cos(x), false};
        else
            return {Out ? 1.0f - power(std::cos(x), K + 1) : power(std::sin(x), K + 1), false};
    } else {
        // Out curves (and bounce In) run on the time left, v; the others on u.
        constexpr bool mirrored = Out != (F == kBounce);
        const float x = mirrored ? (d - t) / d : t / d;
        if constexpr (F == kPower)
            return {power(x, K + 2), mirrored};
        else if constexpr (F == kBack)
            return {power(x, K + 1) * (kBackScale[K] * x - kBackOvershoot[K]), mirrored};
        else if constexpr (F == kElastic)
            return {elastic(power(x, K + 2)), mirrored};
        else
            return {bounce(power(x, K + 1)), mirrored};
    }
}

inline float apply(const float& a, const float& b, Weight w)
{
    return w.mirrored ? b + (a - b) * w.w : a + (b - a) * w.w;
}

// The components of each vector type, in order.
template <class V>
struct Components;
template <>
struct Components<Zelta::Vector2D> {
    static constexpr float Zelta::Format_Vector2D::*list[] = {&Zelta::Format_Vector2D::x, &Zelta::Format_Vector2D::y};
};
template <>
struct Components<Zelta::Vector3D> {
    static constexpr float Zelta::Format_Vector3D::*list[] = {
        &Zelta::Format_Vector3D::x, &Zelta::Format_Vector3D::y, &Zelta::Format_Vector3D::z};
};
template <>
struct Components<Zelta::Vector4D> {
    static constexpr float Zelta::Format_Vector4D::*list[] = {
        &Zelta::Format_Vector4D::x, &Zelta::Format_Vector4D::y, &Zelta::Format_Vector4D::z,
        &Zelta::Format_Vector4D::w};
};

// The same float operations as the vector classes' component-wise
// difference, product and sum, done in place (the weight once per vector),
// so each component is bit for bit the float entry's result.
template <class V>
inline V& apply(V& out, const V& a, const V& b, Weight w)
{
    for (auto c : Components<V>::list) out.*c = apply(a.*c, b.*c, w);
    return out;
}

template <class V>
inline V midpoint(const V& a, const V& b)
{
    V m;
    for (auto c : Components<V>::list) m.*c = (a.*c + b.*c) * 0.5f;
    return m;
}

// Float entries.

float linearFloat(const float& a, const float& b, const float& d, const float& t)
{
    return (t / d) * (b - a) + a;
}

template <int F, int K, bool Out>
float simpleFloat(const float& a, const float& b, const float& d, const float& t)
{
    return apply(a, b, weight<F, K, Out>(d, t));
}

// InOut runs In then Out, OutIn the reverse; both halves meet at the
// midpoint, and t = d / 2 exactly already belongs to the second half.
template <int F, int K, bool InOut>
float compositeFloat(const float& a, const float& b, const float& d, const float& t)
{
    const float h = d * 0.5f;
    const float m = (a + b) * 0.5f;
    if (t < h) return apply(a, m, weight<F, K, !InOut>(h, t));
    return apply(m, b, weight<F, K, InOut>(d - h, t - h));
}

// Vector entries: the weight once, then the same component-wise float
// operations as the float entry, so each component is what it gives.

template <class V>
V& linearVector(V& out, const V& a, const V& b, const float& d, const float& t)
{
    return apply(out, a, b, Weight{t / d, false});
}

template <class V, int F, int K, bool Out>
V& simpleVector(V& out, const V& a, const V& b, const float& d, const float& t)
{
    return apply(out, a, b, weight<F, K, Out>(d, t));
}

template <class V, int F, int K, bool InOut>
V& compositeVector(V& out, const V& a, const V& b, const float& d, const float& t)
{
    const float h = d * 0.5f;
    const V m = midpoint(a, b);
    if (t < h) return simpleVector<V, F, K, !InOut>(out, a, m, h, t);
    const float rest = d - h;
    const float local = t - h;
    return simpleVector<V, F, K, InOut>(out, m, b, rest, local);
}

// Index layout: 0 linear; i = 1..160 decodes as family (i - 1) / 32 and
// r = (i - 1) % 32, where r < 16 is In (even) or Out (odd) of strength r / 2
// and r >= 16 is InOut (even) or OutIn (odd) of strength (r - 16) / 2.
template <class T, int I>
constexpr EaseFunction<T> entry()
{
    if constexpr (I == 0) {
        if constexpr (std::is_same_v<T, float>)
            return &linearFloat;
        else
            return &linearVector<T>;
    } else {
        constexpr int f = (I - 1) / 32;
        constexpr int r = (I - 1) % 32;
        constexpr bool second = (r % 2) == 1;
        if constexpr (r < 16) {
            if constexpr (std::is_same_v<T, float>)
                return &simpleFloat<f, r / 2, second>;
            else
                return &simpleVector<T, f, r / 2, second>;
        } else {
            if constexpr (std::is_same_v<T, float>)
                return &compositeFloat<f, (r - 16) / 2, !second>;
            else
                return &compositeVector<T, f, (r - 16) / 2, !second>;
        }
    }
}

template <class T, std::size_t... I>
constexpr EaseTable<T> makeTable(std::index_sequence<I...>)
{
    return EaseTable<T>{entry<T, static_cast<int>(I)>()...};
}

} // namespace

template <> const EaseTable<float> EaseTables<float>::table = makeTable<float>(std::make_index_sequence<kEaseCurveCount>{});
template <> const EaseTable<Zelta::Vector2D> EaseTables<Zelta::Vector2D>::table =
    makeTable<Zelta::Vector2D>(std::make_index_sequence<kEaseCurveCount>{});
template <> const EaseTable<Zelta::Vector3D> EaseTables<Zelta::Vector3D>::table =
    makeTable<Zelta::Vector3D>(std::make_index_sequence<kEaseCurveCount>{});
template <> const EaseTable<Zelta::Vector4D> EaseTables<Zelta::Vector4D>::table =
    makeTable<Zelta::Vector4D>(std::make_index_sequence<kEaseCurveCount>{});

float easeLinear(const float& start, const float& end, const float& duration, const float& time)
{
    return linearFloat(start, end, duration, time);
}

template <class T>
T& easeLinear(T& out, const T& start, const T& end, const float& duration, const float& time)
{
    return linearVector<T>(out, start, end, duration, time);
}

template Zelta::Vector2D& easeLinear(Zelta::Vector2D&, const Zelta::Vector2D&, const Zelta::Vector2D&, const float&, const float&);
template Zelta::Vector3D& easeLinear(Zelta::Vector3D&, const Zelta::Vector3D&, const Zelta::Vector3D&, const float&, const float&);
template Zelta::Vector4D& easeLinear(Zelta::Vector4D&, const Zelta::Vector4D&, const Zelta::Vector4D&, const float&, const float&);

} // namespace Ostrel
