/*
 * Builds, multiplies and interpolates rotations stored as x, y, z and w, with w the scalar part,
 * and extracts them from rotation matrices. Mutating methods write into the receiver and return it
 * so that calls chain, while the const operators and Get functions return a new value. Angles
 * arrive in degrees and are halved before the sine and cosine. A product applies its left operand
 * first, the same reading order as matrices that multiply row vectors. Slerp expects unit
 * quaternions and the matrix conversions expect a pure rotation without scale.
 */
#include "Zelta/Quaternion.h"

#include <cmath>

#include "Zelta/Matrix4x4.h"
#include "core/math/MathDetail.h"

namespace Zelta {

using namespace MathDetail;

Quaternion::Quaternion(const Matrix4x4& m) { RotationMatrix(m); }
Quaternion& Quaternion::operator=(const Matrix4x4& m) { return RotationMatrix(m); }

Quaternion& Quaternion::Identity()
{
    x = y = z = 0.0f;
    w = 1.0f;
    return *this;
}

Quaternion& Quaternion::operator*=(const float& s) { CombineScalar(F(*this), s, 4, Op::Mul); return *this; }
Quaternion& Quaternion::operator/=(const float& s) { CombineScalar(F(*this), s, 4, Op::Div); return *this; }
Quaternion Quaternion::operator*(const float& s) const { return CombinedScalar(*this, s, 4, Op::Mul); }
Quaternion Quaternion::operator/(const float& s) const { return CombinedScalar(*this, s, 4, Op::Div); }
Quaternion& Quaternion::operator+=(const Quaternion& q) { return Add(q); }
Quaternion Quaternion::operator+(const Quaternion& q) const { return Combined(*this, q, 4, Op::Add); }
Quaternion& Quaternion::operator*=(const Quaternion& q) { return Mul(q); }
Quaternion Quaternion::operator*(const Quaternion& q) const { return Quaternion().Mul(*this, q); }

Quaternion& Quaternion::Add(const Quaternion& q) { Combine(F(*this), F(q), 4, Op::Add); return *this; }
Quaternion& Quaternion::Sub(const Quaternion& q) { Combine(F(*this), F(q), 4, Op::Sub); return *this; }
Quaternion& Quaternion::Add(const Quaternion& a, const Quaternion& b) { return *this = Combined(a, b, 4, Op::Add); }
Quaternion& Quaternion::Sub(const Quaternion& a, const Quaternion& b) { return *this = Combined(a, b, 4, Op::Sub); }

// The Hamilton product b (x) a, so that the rotation a comes first.
Quaternion& Quaternion::Mul(const Quaternion& a, const Quaternion& b)
{
    // The products go into locals before a member is written, because the receiver may itself be a
    // or b; the one-argument Mul relies on this.
    float rx = b.w * a.x + b.x * a.w + b.y * a.z - b.z * a.y;
    float ry = b.w * a.y - b.x * a.z + b.y * a.w + b.z * a.x;
    float rz = b.w * a.z + b.x * a.y - b.y * a.x + b.z * a.w;
    float rw = b.w * a.w - b.x * a.x - b.y * a.y - b.z * a.z;
    x = rx; y = ry; z = rz; w = rw;
    return *this;
}

Quaternion& Quaternion::Mul(const Quaternion& q) { return Mul(*this, q); }
float Quaternion::Dot(const Quaternion& q) const { return MathDetail::Dot(F(*this), F(q), 4); }
float Quaternion::Length() const { return std::sqrt(LengthSq()); }
float Quaternion::LengthSq() const { return MathDetail::Dot(F(*this), F(*this), 4); }
Quaternion& Quaternion::Normalize() { MathDetail::Normalize(F(*this), F(*this), 4); return *this; }
Quaternion& Quaternion::Normalize(const Quaternion& q) { MathDetail::Normalize(F(*this), F(q), 4); return *this; }
Quaternion& Quaternion::Conjugate() { return Conjugate(*this); }

Quaternion& Quaternion::Conjugate(const Quaternion& q)
{
    // For a unit quaternion this is the inverse rotation. At another length, multiplying by the
    // original leaves the squared length in w instead of 1.
    x = -q.x; y = -q.y; z = -q.z; w = q.w;
    return *this;
}

Quaternion& Quaternion::Lerp(const Quaternion& a, const Quaternion& b, const float& t)
{
    MathDetail::Lerp(F(*this), F(a), F(b), t, 4);
    return *this;
}

Quaternion& Quaternion::Lerp(const Quaternion& q, const float& t) { return Lerp(*this, q, t); }

Quaternion& Quaternion::Slerp(const Quaternion& a, const Quaternion& b, const float& t)
{
    float d = a.Dot(b);
    // For unit inputs d is the cosine of the angle between them, so f is the squared sine.
    // Rounding can push d slightly past 1 and make f negative; returning a at that point keeps bad
    // values out of sqrt and acos and avoids a division by zero.
    float f = 1.0f - d * d;
    if (f <= 0.0f) return *this = a;
    float s = std::sqrt(f);
    if (s == 0.0f) return *this = a;
    float theta = std::acos(d);
    // With d = 0 and t = 0.5, theta is 90 degrees and both weights are 0.7071. The sign of d is
    // kept, so a negative d gives a theta above 90 degrees and the path follows the longer arc.
    float ka = std::sin((1.0f - t) * theta) / s;
    float kb = std::sin(t * theta) / s;
    return *this = a * ka + b * kb;
}

Quaternion& Quaternion::Slerp(const Quaternion& q, const float& t) { return Slerp(*this, q, t); }

Quaternion& Quaternion::RotationAxis(const Vector3D& axis, const float& deg)
{
    // The axis may have any nonzero length. For axis (0, 0, 2) and 90 degrees the result is (0, 0,
    // 0.7071, 0.7071).
    Vector3D n = Vector3D::GetNormalize(axis);
    float h = deg * kDegToRad * 0.5f;
    float s = std::sin(h);
    x = n.x * s; y = n.y * s; z = n.z * s; w = std::cos(h);
    return *this;
}

Quaternion& Quaternion::RotationXYZ(const float& x_, const float& y_, const float& z_)
{
    // The closed form of three axis rotations applied in the order Z, X, Y, equal to Mul(Mul(qz,
    // qx), qy). Changing a sign below changes that order or a direction of turn.
    float hx = x_ * kDegToRad * 0.5f, hy = y_ * kDegToRad * 0.5f, hz = z_ * kDegToRad * 0.5f;
    float cx = std::cos(hx), sx = std::sin(hx);
    float cy = std::cos(hy), sy = std::sin(hy);
    float cz = std::cos(hz), sz = std::sin(hz);
    x = cy * sx * cz + sy * cx * sz;
    y = sy * cx * cz - cy * sx * sz;
    z = cy * cx * sz - sy * sx * cz;
    w = cy * cx * cz + sy * sx * sz;
    return *this;
}

Quaternion Quaternion::GetRotationXYZ(float x_, float y_, float z_) { return Quaternion().RotationXYZ(x_, y_, z_); }
// The angle comes first here but second in RotationAxis.
Quaternion Quaternion::GetRotationAxis(float deg, const Vector3D& axis) { return Quaternion().RotationAxis(axis, deg); }

Quaternion& Quaternion::RotationMatrix(const Matrix4x4& mat)
{
    // Each branch fills v with the quaternion times four times one of its own components, chosen
    // so that the matching diagonal sum is at least 1 for a rotation. This avoids dividing by a
    // component near zero. The identity takes the last branch and gives (0, 0, 0, 4).
    const auto& m = mat.m;
    float v[4];
    if (m[2][2] <= 0.0f) {
        if (m[1][1] - m[0][0] <= 0.0f) {
            v[0] = 1.0f + m[0][0] - m[1][1] - m[2][2];
            v[1] = m[0][1] + m[1][0];
            v[2] = m[0][2] + m[2][0];
            v[3] = m[1][2] - m[2][1];
        } else {
            v[0] = m[0][1] + m[1][0];
            v[1] = 1.0f - m[0][0] + m[1][1] - m[2][2];
            v[2] = m[1][2] + m[2][1];
            v[3] = m[2][0] - m[0][2];
        }
    } else {
        if (m[1][1] + m[0][0] <= 0.0f) {
            v[0] = m[0][2] + m[2][0];
            v[1] = m[1][2] + m[2][1];
            v[2] = 1.0f - m[0][0] - m[1][1] + m[2][2];
            v[3] = m[0][1] - m[1][0];
        } else {
            v[0] = m[1][2] - m[2][1];
            v[1] = m[2][0] - m[0][2];
            v[2] = m[0][1] - m[1][0];
            v[3] = 1.0f + m[0][0] + m[1][1] + m[2][2];
        }
    }
    // Normalizing removes the common factor, so no branch needs its own square root.
    MathDetail::Normalize(F(*this), v, 4);
    return *this;
}

int Quaternion::TransformRotateMatrixToQuaternion(float& x_, float& y_, float& z_, float& w_,
                                                  const Matrix4x4& mat)
{
    const auto& m = mat.m;
    // For a rotation these are 4x², 4y², 4z² and 4w². They add up to 4 for any finite matrix,
    // apart from rounding, so the largest is about 1 or more and the division by v below cannot
    // hit zero.
    float c[4] = {m[0][0] - m[1][1] - m[2][2] + 1.0f, m[1][1] - m[0][0] - m[2][2] + 1.0f,
                  m[2][2] - m[0][0] - m[1][1] + 1.0f, m[0][0] + m[1][1] + m[2][2] + 1.0f};
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (c[i] > c[best]) best = i;
    // v is the largest component itself and k is 1 / (4v), which turns sums such as 4xy into the
    // other components. The identity gives c[3] = 4, v = 1 and k = 0.25. Nothing is normalized
    // afterwards, unlike in RotationMatrix.
    float v = std::sqrt(c[best]) * 0.5f;
    float k = 0.25f / v;
    float q[4];
    q[best] = v;
    switch (best) {
    case 0:
        q[1] = (m[1][0] + m[0][1]) * k;
        q[2] = (m[2][0] + m[0][2]) * k;
        q[3] = (m[1][2] - m[2][1]) * k;
        break;
    case 1:
        q[0] = (m[1][0] + m[0][1]) * k;
        q[2] = (m[2][1] + m[1][2]) * k;
        q[3] = (m[2][0] - m[0][2]) * k;
        break;
    case 2:
        q[0] = (m[2][0] + m[0][2]) * k;
        q[1] = (m[2][1] + m[1][2]) * k;
        q[3] = (m[0][1] - m[1][0]) * k;
        break;
    default:
        q[0] = (m[1][2] - m[2][1]) * k;
        q[1] = (m[2][0] - m[0][2]) * k;
        q[2] = (m[0][1] - m[1][0]) * k;
        break;
    }
    x_ = q[0]; y_ = q[1]; z_ = q[2]; w_ = q[3];
    return 1;
}

Quaternion& Quaternion::ToggleCoordinateSystem() { return ToggleCoordinateSystem(*this); }

Quaternion& Quaternion::ToggleCoordinateSystem(const Quaternion& q)
{
    // Mirroring the z axis keeps a turn about z but reverses turns about x and y, which pairs with
    // the vector versions that negate z.
    x = -q.x; y = -q.y; z = q.z; w = q.w;
    return *this;
}

} // namespace Zelta
