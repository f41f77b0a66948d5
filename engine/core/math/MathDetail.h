#pragma once

// Component routines shared by the vector, quaternion and matrix classes.
// The value classes are plain runs of floats, so one routine over n floats
// serves every class that does the same thing with a different count.

#include <cmath>
#include <limits>
#include <type_traits>

#include "Zelta/Matrix4x4.h"

namespace Zelta::MathDetail {

// The routines below walk the value classes as arrays of floats, and callers
// store them bit for bit as their plain records.
template <class V, class Record, int N>
constexpr bool kFloatRun = sizeof(V) == sizeof(Record) && sizeof(V) == N * sizeof(float) &&
                           std::is_standard_layout_v<V> && std::is_trivially_copyable_v<V>;
static_assert(kFloatRun<Vector2D, Format_Vector2D, 2>);
static_assert(kFloatRun<Vector3D, Format_Vector3D, 3>);
static_assert(kFloatRun<Vector4D, Format_Vector4D, 4>);
static_assert(kFloatRun<Quaternion, Format_Quaternion, 4>);
static_assert(kFloatRun<Matrix4x4, Format_Matrix4x4, 16>);

// Degrees to radians, in single precision.
constexpr float kDegToRad = 0.017453292f;

template <class T>
inline float* F(T& v) { return reinterpret_cast<float*>(&v); }
template <class T>
inline const float* F(const T& v) { return reinterpret_cast<const float*>(&v); }

enum class Op { Add, Sub, Mul, Div };

inline float Apply(Op op, float a, float b)
{
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
    }
    return a;
}

// dst[i] = dst[i] op src[i] for the first n components.
inline void Combine(float* dst, const float* src, int n, Op op)
{
    for (int i = 0; i < n; ++i) dst[i] = Apply(op, dst[i], src[i]);
}

// dst[i] = dst[i] op s. Vectors divide by multiplying with the reciprocal,
// so the caller passes Mul and 1/s for them.
inline void CombineScalar(float* dst, float s, int n, Op op)
{
    for (int i = 0; i < n; ++i) dst[i] = Apply(op, dst[i], s);
}

// New value: copy of v with the first n components combined.
template <class V, class W>
inline V Combined(const V& v, const W& other, int n, Op op)
{
    V r = v;
    Combine(F(r), F(other), n, op);
    return r;
}

template <class V>
inline V CombinedScalar(const V& v, float s, int n, Op op)
{
    V r = v;
    CombineScalar(F(r), s, n, op);
    return r;
}

inline float Dot(const float* a, const float* b, int n)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i] * b[i];
    return s;
}

inline int Equal(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i])) return 0;
    return 1;
}

// dst = v / |v| over n components. An infinite length gives NaN in every
// component; a zero length gives the zero vector instead of dividing.
inline void Normalize(float* dst, const float* v, int n)
{
    float s = Dot(v, v, n);
    if (s == std::numeric_limits<float>::infinity()) {
        for (int i = 0; i < n; ++i) dst[i] = std::numeric_limits<float>::quiet_NaN();
        return;
    }
    float l = std::sqrt(s);
    if (l == 0.0f) {
        for (int i = 0; i < n; ++i) dst[i] = 0.0f;
        return;
    }
    for (int i = 0; i < n; ++i) dst[i] = v[i] / l;
}

// dst = i - 2 (i . n) n over count components.
inline void Reflect(float* dst, const float* in, const float* normal, int count)
{
    float d = 2.0f * Dot(in, normal, count);
    float r[4];
    for (int k = 0; k < count; ++k) r[k] = in[k] - d * normal[k];
    for (int k = 0; k < count; ++k) dst[k] = r[k];
}

inline void Lerp(float* dst, const float* a, const float* b, float t, int n)
{
    for (int i = 0; i < n; ++i) dst[i] = a[i] + (b[i] - a[i]) * t;
}

inline void Hermite(float* dst, const float* p0, const float* t0, const float* p1,
                    const float* t1, float s, int n)
{
    float s2 = s * s;
    float s3 = s2 * s;
    float h0 = 2.0f * s3 - 3.0f * s2 + 1.0f;
    float h1 = s3 - 2.0f * s2 + s;
    float h2 = 3.0f * s2 - 2.0f * s3;
    float h3 = s3 - s2;
    for (int i = 0; i < n; ++i) dst[i] = h0 * p0[i] + h1 * t0[i] + h2 * p1[i] + h3 * t1[i];
}

// out = in . M for a four-component row vector.
inline void RowTimesMatrix(const float in[4], const Format_Matrix4x4& m, float out[4])
{
    float r[4];
    for (int c = 0; c < 4; ++c)
        r[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    for (int c = 0; c < 4; ++c) out[c] = r[c];
}

// out = a x b over x, y, z.
inline void Cross3(const float* a, const float* b, float* out)
{
    float r0 = a[1] * b[2] - a[2] * b[1];
    float r1 = a[2] * b[0] - a[0] * b[2];
    float r2 = a[0] * b[1] - a[1] * b[0];
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

} // namespace Zelta::MathDetail
