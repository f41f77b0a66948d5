/*
 * Implements the arithmetic, interpolation, matrix transforms and colour conversion of the 2, 3
 * and 4 component vectors. Macros stamp out the operators for each class, and these pass the
 * components as float arrays to the shared MathDetail helpers with a component count. Transforms
 * treat a vector as a row multiplied by the matrix, and the w fed in decides whether translation
 * counts: 1 for points, 0 for directions. Many Vector4D methods treat the value as a point and
 * reset w to 1, whereas its operators handle w as an ordinary component. Mutating methods return
 * the receiver so that calls chain.
 */
#include "Zelta/Vector.h"

#include <cmath>
#include <cstdint>

#include "Zelta/Matrix4x4.h"
#include "core/math/MathDetail.h"

namespace Zelta {

using namespace MathDetail;

namespace {

// Operand family shared by the three vector classes: V op= float, V op float,
// V op= W and V op W over the first N components. Division by a float
// multiplies by its reciprocal.
#define ZELTA_VECTOR_SCALAR_OPS(V, N)                                                          \
    V& V::operator+=(float s) { CombineScalar(F(*this), s, N, Op::Add); return *this; }      \
    V& V::operator-=(float s) { CombineScalar(F(*this), s, N, Op::Sub); return *this; }      \
    V& V::operator*=(float s) { CombineScalar(F(*this), s, N, Op::Mul); return *this; }      \
    V& V::operator/=(float s) { CombineScalar(F(*this), 1.0f / s, N, Op::Mul); return *this; } \
    V V::operator+(float s) const { return CombinedScalar(*this, s, N, Op::Add); }           \
    V V::operator-(float s) const { return CombinedScalar(*this, s, N, Op::Sub); }           \
    V V::operator*(float s) const { return CombinedScalar(*this, s, N, Op::Mul); }           \
    V V::operator/(float s) const { return CombinedScalar(*this, 1.0f / s, N, Op::Mul); }

// Products and quotients are per component, not dot or cross products. W may be narrower than V,
// so N must not exceed the number of floats in W, or the helper would read past the end of v.
#define ZELTA_VECTOR_VECTOR_OPS(V, W, N)                                                          \
    V& V::operator+=(const W& v) { Combine(F(*this), F(v), N, Op::Add); return *this; }         \
    V& V::operator-=(const W& v) { Combine(F(*this), F(v), N, Op::Sub); return *this; }         \
    V& V::operator*=(const W& v) { Combine(F(*this), F(v), N, Op::Mul); return *this; }         \
    V& V::operator/=(const W& v) { Combine(F(*this), F(v), N, Op::Div); return *this; }         \
    V V::operator+(const W& v) const { return Combined(*this, v, N, Op::Add); }                 \
    V V::operator-(const W& v) const { return Combined(*this, v, N, Op::Sub); }                 \
    V V::operator*(const W& v) const { return Combined(*this, v, N, Op::Mul); }                 \
    V V::operator/(const W& v) const { return Combined(*this, v, N, Op::Div); }

// Equality and inequality share one helper, so they cannot disagree. Normalize() passes the same
// storage as source and destination, which the helper has to tolerate. The one-argument Reflect
// copies the receiver first because its old value serves as the normal while its storage receives
// the result.
#define ZELTA_VECTOR_COMMON(V, N)                                                                 \
    V V::operator+() const { return *this; }                                                    \
    V V::operator-() const { return CombinedScalar(*this, -1.0f, N, Op::Mul); }                 \
    int V::operator==(const V& v) const { return Equal(F(*this), F(v), N); }                    \
    int V::operator!=(const V& v) const { return !Equal(F(*this), F(v), N); }                   \
    float V::Length() const { return std::sqrt(MathDetail::Dot(F(*this), F(*this), N)); }         \
    float V::LengthSq() const { return MathDetail::Dot(F(*this), F(*this), N); }               \
    float V::Dot(const V& v) const { return MathDetail::Dot(F(*this), F(v), N); }              \
    V& V::Normalize() { MathDetail::Normalize(F(*this), F(*this), N); return *this; }          \
    V& V::Normalize(const V& v) { MathDetail::Normalize(F(*this), F(v), N); return *this; }    \
    V& V::Reflect(const V& i, const V& n) { MathDetail::Reflect(F(*this), F(i), F(n), N); return *this; } \
    /* The argument is reflected about the receiver's old value. */                           \
    V& V::Reflect(const V& v) { V r = *this; MathDetail::Reflect(F(*this), F(v), F(r), N); return *this; }

// Channel conversion: truncated toward zero to an unsigned 32-bit integer
// (negative values wrap, as a 64-bit truncation would), then scaled to 0..1.
// NaN and values beyond the 64-bit range become 0 instead of undefined.
float ChannelToUnit(float v)
{
    // This is 2 to the power 63, and both bounds are exclusive so that the cast to int64_t stays
    // defined. NaN fails both comparisons and leaves u at 0. For example, 127.9 truncates to 127
    // and gives about 0.498, 510 gives about 2 because nothing is clamped, and -1 wraps to
    // 4294967295 and gives about 16.8 million.
    constexpr float kLimit = 9.2233720368547758e18f;
    uint32_t u = 0;
    if (v > -kLimit && v < kLimit) u = static_cast<uint32_t>(static_cast<int64_t>(v));
    return static_cast<float>(u) * (1.0f / 255.0f);
}

// Shared core of the Vector3D transforms. With w = 1 the translation row of m is added, and with w
// = 0 it drops out. The divide flag selects the perspective division; without it out[3] is
// discarded.
void TransformPoint3(Vector3D& dst, const Vector3D& v, const Matrix4x4& m, float w, bool divide)
{
    // Copying v first lets dst and v be the same object, as they are in the in-place overloads.
    float in[4] = {v.x, v.y, v.z, w};
    float out[4];
    RowTimesMatrix(in, m, out);
    if (divide) {
        // A result of (2, 4, 6, 2) becomes (1, 2, 3). The caller must ensure that out[3] is not
        // zero, since the quotients would otherwise be infinite or NaN.
        dst.Set(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
    } else {
        dst.Set(out[0], out[1], out[2]);
    }
}

} // namespace

// ---------------------------------------------------------------- Vector2D

Vector2D::Vector2D(const Vector3D& v) : Format_Vector2D{v.x, v.y} {}
// The z and w components are dropped without dividing by w, so a homogeneous point has to be
// projected beforehand.
Vector2D::Vector2D(const Vector4D& v) : Format_Vector2D{v.x, v.y} {}

Vector2D& Vector2D::Set(float x_, float y_) { x = x_; y = y_; return *this; }
Vector2D& Vector2D::operator=(float s) { return Set(s, s); }

ZELTA_VECTOR_SCALAR_OPS(Vector2D, 2)
ZELTA_VECTOR_VECTOR_OPS(Vector2D, Vector2D, 2)
ZELTA_VECTOR_COMMON(Vector2D, 2)

Vector2D& Vector2D::Scale(float s) { return *this *= s; }
Vector2D& Vector2D::Add(const Vector2D& v) { return *this += v; }
Vector2D& Vector2D::Sub(const Vector2D& v) { return *this -= v; }
// The sums are evaluated as arguments before Set stores anything, so the receiver may be a or b.
Vector2D& Vector2D::Add(const Vector2D& a, const Vector2D& b) { return Set(a.x + b.x, a.y + b.y); }
Vector2D& Vector2D::Sub(const Vector2D& a, const Vector2D& b) { return Set(a.x - b.x, a.y - b.y); }
// This is the z component of the 3D cross product: (1, 0) with (0, 1) gives 1, and swapping the
// operands gives -1. Parallel vectors give 0.
float Vector2D::Cross(const Vector2D& v) const { return x * v.y - y * v.x; }

Vector2D& Vector2D::Lerp(const Vector2D& a, const Vector2D& b, float s)
{
    MathDetail::Lerp(F(*this), F(a), F(b), s, 2);
    return *this;
}

// The arguments alternate position and tangent instead of grouping the two positions, and the
// helper takes them in the same order.
Vector2D& Vector2D::Hermite(const Vector2D& p0, const Vector2D& t0, const Vector2D& p1,
                            const Vector2D& t1, float s)
{
    MathDetail::Hermite(F(*this), F(p0), F(t0), F(p1), F(t1), s, 2);
    return *this;
}

Vector2D& Vector2D::RotationZ(const float& deg)
{
    // The vector is widened to a point in the z = 0 plane so that the 4x4 rotation can be reused;
    // the resulting z and w are ignored.
    Vector4D v(x, y, 0.0f, 1.0f);
    v.Transform(Matrix4x4::GetRotationZ(deg));
    return Set(v.x, v.y);
}

// ---------------------------------------------------------------- Vector3D

Vector3D::Vector3D(const Vector4D& v) : Format_Vector3D{v.x, v.y, v.z} {}

Vector3D& Vector3D::Set(float x_, float y_, float z_) { x = x_; y = y_; z = z_; return *this; }
Vector3D& Vector3D::operator=(const Vector2D& v) { return Set(v.x, v.y, 0.0f); }
Vector3D& Vector3D::operator=(float s) { return Set(s, s, s); }

ZELTA_VECTOR_SCALAR_OPS(Vector3D, 3)
ZELTA_VECTOR_VECTOR_OPS(Vector3D, Vector3D, 3)
ZELTA_VECTOR_COMMON(Vector3D, 3)

Vector3D& Vector3D::Add(const Vector3D& a, const Vector3D& b) { return Set(a.x + b.x, a.y + b.y, a.z + b.z); }
Vector3D& Vector3D::Sub(const Vector3D& a, const Vector3D& b) { return Set(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector3D& Vector3D::Cross(const Vector3D& a, const Vector3D& b) { Cross3(F(a), F(b), F(*this)); return *this; }
// The receiver is both an input and the output, so Cross3 must read its operands before it writes
// a component.
Vector3D& Vector3D::Cross(const Vector3D& v) { Cross3(F(*this), F(v), F(*this)); return *this; }
Vector3D Vector3D::GetNormalize(const Vector3D& v) { return Vector3D().Normalize(v); }

Vector3D& Vector3D::Lerp(const Vector3D& a, const Vector3D& b, float s)
{
    MathDetail::Lerp(F(*this), F(a), F(b), s, 3);
    return *this;
}

Vector3D& Vector3D::Hermite(const Vector3D& p0, const Vector3D& t0, const Vector3D& p1,
                            const Vector3D& t1, float s)
{
    MathDetail::Hermite(F(*this), F(p0), F(t0), F(p1), F(t1), s, 3);
    return *this;
}

// Treats v as a point, so translation applies, but there is no division by the resulting w. Use
// TransformCoord for projection matrices.
Vector3D& Vector3D::Transform(const Vector3D& v, const Matrix4x4& m) { TransformPoint3(*this, v, m, 1.0f, false); return *this; }
Vector3D& Vector3D::Transform(const Matrix4x4& m) { return Transform(*this, m); }
// Translation is ignored and the result is not renormalized. The matrix is used as given, so a
// surface normal under uneven scale needs the inverse transpose passed as m: scaling x by 2 turns
// the normal (1, 1, 0) into (2, 1, 0), which is no longer perpendicular to the scaled surface.
Vector3D& Vector3D::TransformNormal(const Vector3D& v, const Matrix4x4& m) { TransformPoint3(*this, v, m, 0.0f, false); return *this; }
Vector3D& Vector3D::TransformNormal(const Matrix4x4& m) { return TransformNormal(*this, m); }
Vector3D& Vector3D::TransformCoord(const Vector3D& v, const Matrix4x4& m) { TransformPoint3(*this, v, m, 1.0f, true); return *this; }
Vector3D& Vector3D::TransformCoord(const Matrix4x4& m) { return TransformCoord(*this, m); }
// These rotations turn the current value in place about the origin, so repeated calls accumulate.
Vector3D& Vector3D::RotationX(const float& deg) { return Transform(Matrix4x4::GetRotationX(deg)); }
Vector3D& Vector3D::RotationY(const float& deg) { return Transform(Matrix4x4::GetRotationY(deg)); }
Vector3D& Vector3D::RotationZ(const float& deg) { return Transform(Matrix4x4::GetRotationZ(deg)); }
// The angle comes before the axis, the reverse of Quaternion::RotationAxis.
Vector3D& Vector3D::RotationAxis(const float& deg, const Vector3D& axis) { return Transform(Matrix4x4::GetRotationAxis(deg, axis)); }
Vector3D& Vector3D::ToggleCoordinateSystem() { z = -z; return *this; }
Vector3D& Vector3D::ToggleCoordinateSystem(const Vector3D& v) { return Set(v.x, v.y, -v.z); }

// ---------------------------------------------------------------- Vector4D

Vector4D& Vector4D::Set(float x_, float y_, float z_, float w_) { x = x_; y = y_; z = z_; w = w_; return *this; }
Vector4D& Vector4D::operator=(const Vector2D& v) { return Set(v.x, v.y, 0.0f, 1.0f); }
Vector4D& Vector4D::operator=(const Vector3D& v) { return Set(v.x, v.y, v.z, 1.0f); }
// Unlike in the smaller vectors, the scalar does not reach the last component: w becomes 1.
Vector4D& Vector4D::operator=(float s) { return Set(s, s, s, 1.0f); }

// The later expansions let a Vector2D or Vector3D be the right operand. They work on 2 or 3
// components, so the compound forms leave the remaining ones, including w, as they were.
ZELTA_VECTOR_SCALAR_OPS(Vector4D, 4)
ZELTA_VECTOR_VECTOR_OPS(Vector4D, Vector4D, 4)
ZELTA_VECTOR_VECTOR_OPS(Vector4D, Vector2D, 2)
ZELTA_VECTOR_VECTOR_OPS(Vector4D, Vector3D, 3)
ZELTA_VECTOR_COMMON(Vector4D, 4)

Vector4D& Vector4D::operator*=(const Matrix4x4& m) { return Transform(m); }
Vector4D Vector4D::operator*(const Matrix4x4& m) const { return Vector4D().Transform(*this, m); }

// Forces w to 1, whereas operator+ adds it: two points with w = 1 give w = 2 through the operator
// and 1 through Add.
Vector4D& Vector4D::Add(const Vector4D& a, const Vector4D& b) { return Set(a.x + b.x, a.y + b.y, a.z + b.z, 1.0f); }
Vector4D& Vector4D::Sub(const Vector4D& a, const Vector4D& b) { return Set(a.x - b.x, a.y - b.y, a.z - b.z, 1.0f); }
Vector4D& Vector4D::Cross(const Vector4D& a, const Vector4D& b) { Cross3(F(a), F(b), F(*this)); return *this; }
Vector4D& Vector4D::Cross(const Vector4D& v) { Cross3(F(*this), F(v), F(*this)); return *this; }
Vector4D Vector4D::GetNormalize(const Vector4D& v) { return Vector4D().Normalize(v); }

// The incoming w takes part, so translation is scaled by it, and the resulting w is kept without a
// division. The in-place overload passes the same vector as source and destination, so
// RowTimesMatrix must cope with that overlap.
Vector4D& Vector4D::Transform(const Vector4D& v, const Matrix4x4& m) { RowTimesMatrix(F(v), m, F(*this)); return *this; }
Vector4D& Vector4D::Transform(const Matrix4x4& m) { return Transform(*this, m); }

Vector4D& Vector4D::TransformNormal(const Vector4D& v, const Matrix4x4& m)
{
    float in[4] = {v.x, v.y, v.z, 0.0f};
    RowTimesMatrix(in, m, F(*this));
    // A matrix with a projective last column can produce a nonzero w even for a direction, so it
    // is cleared after the multiplication.
    w = 0.0f;
    return *this;
}
Vector4D& Vector4D::TransformNormal(const Matrix4x4& m) { return TransformNormal(*this, m); }

Vector4D& Vector4D::TransformCoord(const Vector4D& v, const Matrix4x4& m)
{
    float r[4];
    RowTimesMatrix(F(v), m, r);
    // The w slot receives the reciprocal k, not 1: a product of (2, 4, 6, 2) is stored as (1, 2,
    // 3, 0.5). Unlike the Vector3D version, the input's own w enters the product, and r[3] must
    // not be zero.
    float k = 1.0f / r[3];
    return Set(r[0] * k, r[1] * k, r[2] * k, k);
}
Vector4D& Vector4D::TransformCoord(const Matrix4x4& m) { return TransformCoord(*this, m); }

// The axis rotations reset w to 1 whatever it was before, while RotationAxis keeps the w that the
// transform produces.
Vector4D& Vector4D::RotationX(const float& deg) { Transform(Matrix4x4::GetRotationX(deg)); w = 1.0f; return *this; }
Vector4D& Vector4D::RotationY(const float& deg) { Transform(Matrix4x4::GetRotationY(deg)); w = 1.0f; return *this; }
Vector4D& Vector4D::RotationZ(const float& deg) { Transform(Matrix4x4::GetRotationZ(deg)); w = 1.0f; return *this; }
Vector4D& Vector4D::RotationAxis(const float& deg, const Vector3D& axis) { return Transform(Matrix4x4::GetRotationAxis(deg, axis)); }

Vector4D& Vector4D::Color(unsigned int r, unsigned int g, unsigned int b)
{
    // The alpha of 0 is a placeholder that the next statement replaces; writing w directly makes
    // the opaque value exactly 1.
    Color(r, g, b, 0u);
    w = 1.0f;
    return *this;
}

Vector4D& Vector4D::Color(unsigned int r, unsigned int g, unsigned int b, unsigned int a)
{
    // Maps 0..255 to 0..1 without clamping, so 510 gives about 2.
    constexpr float k = 1.0f / 255.0f;
    return Set(static_cast<float>(r) * k, static_cast<float>(g) * k, static_cast<float>(b) * k,
               static_cast<float>(a) * k);
}

Vector4D& Vector4D::Color(const Vector4D& v)
{
    // The four conversions finish before Set writes, which allows Color() to pass the receiver
    // itself.
    return Set(ChannelToUnit(v.x), ChannelToUnit(v.y), ChannelToUnit(v.z), ChannelToUnit(v.w));
}

Vector4D& Vector4D::Color(const Vector3D& v) { return Set(ChannelToUnit(v.x), ChannelToUnit(v.y), ChannelToUnit(v.z), 1.0f); }
// Call this once per value. A channel of 200 becomes about 0.784, and a second call would truncate
// that to 0.
Vector4D& Vector4D::Color() { return Color(*this); }
// Resets w to 1 as well, so a direction stored with w = 0 comes out as a point.
Vector4D& Vector4D::ToggleCoordinateSystem() { z = -z; w = 1.0f; return *this; }
Vector4D& Vector4D::ToggleCoordinateSystem(const Vector4D& v) { return Set(v.x, v.y, -v.z, 1.0f); }

} // namespace Zelta
