/*
 * Builds, combines and takes apart 4x4 transforms for row vectors: a point multiplies from the
 * left, rows 0 to 2 hold the axes and row 3 the position. Most builders overwrite the whole matrix
 * and return it, so the static getters simply start from a fresh identity and chain one call.
 * Products, transposes and inverses gather their result in a local array before storing it, which
 * lets a matrix be its own operand. Rotation angles are in degrees, while the perspective builders
 * take their field of view in radians.
 */
#include "Zelta/Matrix4x4.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "core/math/MathDetail.h"

namespace Zelta {

using namespace MathDetail;

namespace {

using Elements = float[4][4];

void SetIdentity(Elements& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0f : 0.0f;
}

// Rotation turning axis i toward axis j (x: y to z, y: z to x, z: x to y).
// An angle of exactly 0 is the identity, with no rounding from cos and sin.
void SetAxisRotation(Elements& m, float deg, int i, int j)
{
    // Gives the zero-angle result and also clears whatever the matrix held, since only four
    // elements are set below. A turn of 90 degrees with i = 0 and j = 1 makes row 0 about (0, 1,
    // 0), so x goes to y.
    SetIdentity(m);
    if (deg == 0.0f) return;
    float a = deg * kDegToRad, c = std::cos(a), s = std::sin(a);
    m[i][i] = c;
    m[i][j] = s;
    m[j][i] = -s;
    m[j][j] = c;
}

void Product(const Elements& a, const Elements& b, Elements& out)
{
    // Multiply(a) passes the receiver both as the left operand and as the output; writing straight
    // into out would change elements that later sums still read.
    Elements r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    std::memcpy(out, r, sizeof r);
}

void Transposed(const Elements& a, Elements& out)
{
    Elements r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r[i][j] = a[j][i];
    std::memcpy(out, r, sizeof r);
}

// General inverse by cofactors, scaled by 1/det. A singular input gives
// infinities or NaN: callers that care test the result.
void Inverted(const Elements& a, Elements& out)
{
    // Works on the sixteen elements as one run, row by row, so m[5] is row 1, column 1. All of inv
    // is finished before out is touched, which allows the in-place calls.
    const float* m = &a[0][0];
    float inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] + m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] - m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] + m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] - m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] - m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] + m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] - m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] + m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] + m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] - m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] + m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] - m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] - m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] + m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] - m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] + m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    // Expands along the first row, reusing the cofactors already in column 0 of inv.
    float det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    float k = 1.0f / det;
    float* o = &out[0][0];
    for (int i = 0; i < 16; ++i) o[i] = inv[i] * k;
}

// out[i] = sum_j m[i][j] * v[j] (matrix times column vector).
void ColumnProduct(const Elements& m, const float v[4], float out[4])
{
    // Stores as it goes, so out must not be the same array as v.
    for (int i = 0; i < 4; ++i)
        out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2] + m[i][3] * v[3];
}

// The perspective family shares everything but the depth column.
void SetPerspective(Elements& m, float fovY, float aspect, float m22, float m23, float m32)
{
    // No degree conversion here: a fovY of about 1.5708, a right angle, gives a scale of 1.
    float yScale = 1.0f / std::tan(fovY * 0.5f);
    // Leaves m[3][3] at 0, so the resulting w comes from the view depth through m23 alone.
    std::memset(m, 0, sizeof(Elements));
    m[0][0] = yScale / aspect;
    m[1][1] = yScale;
    m[2][2] = m22;
    m[2][3] = m23;
    m[3][2] = m32;
}

float RowLength3(const Elements& m, int row)
{
    return std::sqrt(m[row][0] * m[row][0] + m[row][1] * m[row][1] + m[row][2] * m[row][2]);
}

} // namespace

Matrix4x4::Matrix4x4() { SetIdentity(m); }

Matrix4x4::Matrix4x4(float m00, float m01, float m02, float m03, float m10, float m11, float m12,
                     float m13, float m20, float m21, float m22, float m23, float m30, float m31,
                     float m32, float m33)
    : Format_Matrix4x4{{{m00, m01, m02, m03}, {m10, m11, m12, m13}, {m20, m21, m22, m23}, {m30, m31, m32, m33}}}
{
}

Matrix4x4::Matrix4x4(const Quaternion& q) { RotationQuaternion(q); }
Matrix4x4& Matrix4x4::operator=(const Quaternion& q) { return RotationQuaternion(q); }

Matrix4x4& Matrix4x4::operator=(const float* elements)
{
    // Expects sixteen floats in row order; a null pointer leaves the matrix as it is.
    if (elements) std::memcpy(m, elements, sizeof m);
    return *this;
}

Matrix4x4& Matrix4x4::Clear() { std::memset(m, 0, sizeof m); return *this; }
Matrix4x4& Matrix4x4::Identity() { SetIdentity(m); return *this; }
Matrix4x4 Matrix4x4::MatrixIdentity() { return Matrix4x4(); }

int Matrix4x4::IsIdentity() const
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!(m[r][c] == (r == c ? 1.0f : 0.0f))) return 0;
    // The comparison is exact, so a matrix that is off by rounding is not an identity, and neither
    // is one holding NaN.
    return 1;
}

Matrix4x4& Matrix4x4::Transpose() { Transposed(m, m); return *this; }
Matrix4x4& Matrix4x4::Transpose(const Matrix4x4& a) { Transposed(a.m, m); return *this; }
Matrix4x4& Matrix4x4::Inverse() { Inverted(m, m); return *this; }
Matrix4x4& Matrix4x4::Inverse(const Matrix4x4& a) { Inverted(a.m, m); return *this; }
Matrix4x4 Matrix4x4::GetInverse() const { return Matrix4x4().Inverse(*this); }
Matrix4x4& Matrix4x4::Multiply(const Matrix4x4& a, const Matrix4x4& b) { Product(a.m, b.m, m); return *this; }
// The receiver is the left factor, so with row vectors its own transform applies first and that of
// a second.
Matrix4x4& Matrix4x4::Multiply(const Matrix4x4& a) { return Multiply(*this, a); }
Matrix4x4& Matrix4x4::MultiplyTranspose(const Matrix4x4& a, const Matrix4x4& b) { return Multiply(a, b).Transpose(); }
Matrix4x4& Matrix4x4::MultiplyTranspose(const Matrix4x4& a) { return MultiplyTranspose(*this, a); }
Matrix4x4& Matrix4x4::operator*=(const Matrix4x4& a) { return Multiply(a); }
Matrix4x4 Matrix4x4::operator*(const Matrix4x4& a) const { return Matrix4x4().Multiply(*this, a); }
Matrix4x4& Matrix4x4::operator+=(const Matrix4x4& a) { Combine(&m[0][0], &a.m[0][0], 16, Op::Add); return *this; }
Matrix4x4 Matrix4x4::operator+(const Matrix4x4& a) const { return Combined(*this, a, 16, Op::Add); }
Matrix4x4 Matrix4x4::operator+(float s) const { return CombinedScalar(*this, s, 16, Op::Add); }
Matrix4x4 Matrix4x4::operator*(float s) const { return CombinedScalar(*this, s, 16, Op::Mul); }

Matrix4x4& Matrix4x4::RotationX(const float& deg) { SetAxisRotation(m, deg, 1, 2); return *this; }
// The axes run from z to x, keeping the cyclic order of the other two; swapping them would reverse
// the turn.
Matrix4x4& Matrix4x4::RotationY(const float& deg) { SetAxisRotation(m, deg, 2, 0); return *this; }
Matrix4x4& Matrix4x4::RotationZ(const float& deg) { SetAxisRotation(m, deg, 0, 1); return *this; }

Matrix4x4 Matrix4x4::GetRotationX(float deg) { return Matrix4x4().RotationX(deg); }
Matrix4x4 Matrix4x4::GetRotationY(float deg) { return Matrix4x4().RotationY(deg); }
Matrix4x4 Matrix4x4::GetRotationZ(float deg) { return Matrix4x4().RotationZ(deg); }

Matrix4x4& Matrix4x4::RotationZXY(const float& x, const float& y, const float& z)
{
    // A turn about a single axis is built directly, which spares it the rounding of the quaternion
    // route; two or more angles need the quaternion to combine them.
    int nonZero = (x != 0.0f) + (y != 0.0f) + (z != 0.0f);
    if (nonZero == 0) return Identity();
    if (nonZero == 1) {
        if (x != 0.0f) return RotationX(x);
        if (y != 0.0f) return RotationY(y);
        return RotationZ(z);
    }
    return RotationQuaternion(Quaternion::GetRotationXYZ(x, y, z));
}

Matrix4x4 Matrix4x4::GetRotationZXY(float x, float y, float z) { return Matrix4x4().RotationZXY(x, y, z); }

Matrix4x4& Matrix4x4::RotationAxis(const float& deg, const Vector3D& axis)
{
    // The formula below holds only for an axis of unit length.
    Vector3D n = Vector3D::GetNormalize(axis);
    float a = deg * kDegToRad, c = std::cos(a), s = std::sin(a), t = 1.0f - c;
    SetIdentity(m);
    m[0][0] = t * n.x * n.x + c;
    // The sine terms have opposite signs across the diagonal, which sets the direction of the
    // turn. For the axis (0,0,1) and 90 degrees this element is 1 and m[1][0] is -1, the same as
    // RotationZ gives.
    m[0][1] = t * n.x * n.y + s * n.z;
    m[0][2] = t * n.x * n.z - s * n.y;
    m[1][0] = t * n.x * n.y - s * n.z;
    m[1][1] = t * n.y * n.y + c;
    m[1][2] = t * n.y * n.z + s * n.x;
    m[2][0] = t * n.x * n.z + s * n.y;
    m[2][1] = t * n.y * n.z - s * n.x;
    m[2][2] = t * n.z * n.z + c;
    return *this;
}

Matrix4x4 Matrix4x4::GetRotationAxis(float deg, const Vector3D& axis) { return Matrix4x4().RotationAxis(deg, axis); }

Matrix4x4& Matrix4x4::RotationQuaternion(const Quaternion& q)
{
    // The quaternion is used as given, so it needs unit length for the result to be a pure
    // rotation. With z = w = 0.7071, m[0][0] is 1 - 2 * 0.5 = 0 and m[0][1] is 2 * 0.5 = 1, a
    // quarter turn about z.
    float x = q.x, y = q.y, z = q.z, w = q.w;
    SetIdentity(m);
    m[0][0] = 1.0f - 2.0f * (y * y + z * z);
    m[0][1] = 2.0f * (x * y + z * w);
    m[0][2] = 2.0f * (x * z - y * w);
    m[1][0] = 2.0f * (x * y - z * w);
    m[1][1] = 1.0f - 2.0f * (x * x + z * z);
    m[1][2] = 2.0f * (y * z + x * w);
    m[2][0] = 2.0f * (x * z + y * w);
    m[2][1] = 2.0f * (y * z - x * w);
    m[2][2] = 1.0f - 2.0f * (x * x + y * y);
    return *this;
}

Matrix4x4& Matrix4x4::SlerpQuaternion(const Matrix4x4& other, const float& t)
{
    // Both rotations are taken out before the matrix is overwritten, so other may be the receiver.
    // Position and scale do not survive, because RotationQuaternion resets the whole matrix.
    Quaternion from(*this);
    Quaternion to(other);
    return RotationQuaternion(Quaternion().Slerp(from, to, t));
}

Matrix4x4& Matrix4x4::Scaling(const Vector3D& v) { return Scaling(v.x, v.y, v.z); }

Matrix4x4& Matrix4x4::Scaling(const float& x, const float& y, const float& z)
{
    // The arguments are references and may point at elements of this matrix, which SetIdentity is
    // about to overwrite. Translation and Ortho copy theirs for the same reason.
    float sx = x, sy = y, sz = z;
    SetIdentity(m);
    m[0][0] = sx; m[1][1] = sy; m[2][2] = sz;
    return *this;
}

Matrix4x4 Matrix4x4::GetScaling(float x, float y, float z) { return Matrix4x4().Scaling(x, y, z); }

Matrix4x4& Matrix4x4::Translation(const float& x, const float& y, const float& z)
{
    float tx = x, ty = y, tz = z;
    SetIdentity(m);
    m[3][0] = tx; m[3][1] = ty; m[3][2] = tz;
    return *this;
}

Matrix4x4& Matrix4x4::Translation(const Vector3D& v) { return Translation(v.x, v.y, v.z); }
Matrix4x4& Matrix4x4::Translation(const Vector4D& v) { return Translation(v.x, v.y, v.z); }
Matrix4x4 Matrix4x4::GetTranslation(float x, float y, float z) { return Matrix4x4().Translation(x, y, z); }

Matrix4x4& Matrix4x4::Perspective(const float& fovY, const float& nearZ, const float& farZ, const float& aspect)
{
    float n = nearZ, f = farZ;
    // Depth runs from 0 at the near plane to 1 at the far one after the divide by w. With n = 1
    // and f = 101 the terms are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101 / 101 = 1.
    SetPerspective(m, fovY, aspect, f / (f - n), 1.0f, -n * f / (f - n));
    return *this;
}

Matrix4x4& Matrix4x4::PerspectiveRH(const float& fovY, const float& nearZ, const float& farZ, const float& aspect)
{
    float n = nearZ, f = farZ;
    // The view looks down negative z, so w is -z; z = -n still lands on depth 0 and z = -f on
    // depth 1.
    SetPerspective(m, fovY, aspect, f / (n - f), -1.0f, n * f / (n - f));
    return *this;
}

Matrix4x4& Matrix4x4::PerspectiveLinearDepth(const float& fovY, const float& nearZ, const float& farZ, const float& aspect)
{
    float n = nearZ, f = farZ;
    // Here z becomes (z - n) / (f - n), already 0 to 1 before the divide. As w is still z, the
    // value is linear only as long as that divide has not been applied.
    SetPerspective(m, fovY, aspect, 1.0f / (f - n), 1.0f, n / (n - f));
    return *this;
}

Matrix4x4& Matrix4x4::Ortho(const float& width, const float& height, const float& nearZ, const float& farZ)
{
    float w = width, h = height, n = nearZ, f = farZ;
    Clear();
    m[0][0] = 2.0f / w;
    m[1][1] = 2.0f / h;
    m[2][2] = 1.0f / (f - n);
    // Maps z = n to 0 and z = f to 1. With w fixed at 1, size does not change with depth.
    m[3][2] = n / (n - f);
    m[3][3] = 1.0f;
    return *this;
}

Matrix4x4& Matrix4x4::LookAt(const Vector3D& eye, const Vector3D& at, const Vector3D& up)
{
    Vector3D zAxis = Vector3D::GetNormalize(at - eye);
    // The up vector must not be parallel to the viewing direction, or this cross product has no
    // direction to normalize.
    Vector3D xAxis = Vector3D::GetNormalize(Vector3D().Cross(up, zAxis));
    Vector3D yAxis = Vector3D().Cross(zAxis, xAxis);
    Vector3D e = eye;
    const float* axes[3] = {F(xAxis), F(yAxis), F(zAxis)};
    SetIdentity(m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = axes[j][i];
    // The axes stand in the columns, so this is the inverse of the camera's own placement and
    // moves the eye to the origin. For an eye at (0,0,-5) looking at the origin, m[3][2] is 5, the
    // depth at which the origin then appears.
    m[3][0] = -xAxis.Dot(e);
    m[3][1] = -yAxis.Dot(e);
    m[3][2] = -zAxis.Dot(e);
    return *this;
}

Matrix4x4& Matrix4x4::LookAt(const Vector4D& eye, const Vector4D& at, const Vector4D& up)
{
    return LookAt(Vector3D(eye), Vector3D(at), Vector3D(up));
}

Matrix4x4& Matrix4x4::Screen(const float& width, const float& height, const float& minZ, const float& maxZ)
{
    float w = width, h = height, zMin = minZ, zMax = maxZ;
    Clear();
    m[0][0] = w * 0.5f;
    // Negative because pixel rows count downwards: at height 600, y = 1 gives -300 + 300 = 0 and y
    // = -1 gives 600.
    m[1][1] = -h * 0.5f;
    m[2][2] = zMax - zMin;
    m[3][0] = w * 0.5f;
    m[3][1] = h * 0.5f;
    m[3][2] = zMin;
    m[3][3] = 1.0f;
    return *this;
}

void Matrix4x4::Dissolution(Vector3D* position, Vector3D* scale, Matrix4x4* rotation) const
{
    // Lengths are never negative, so a mirrored axis does not show in the scale and stays in the
    // rotation rows.
    float s[3] = {RowLength3(m, 0), RowLength3(m, 1), RowLength3(m, 2)};
    Matrix4x4 source = *this; // the receiver may be one of the outputs
    if (position) position->Set(source.m[3][0], source.m[3][1], source.m[3][2]);
    if (scale) scale->Set(s[0], s[1], s[2]);
    if (rotation) {
        *rotation = source;
        for (int i = 0; i < 3; ++i) {
            // Dividing each row by its own length leaves unit axes, which requires that no row has
            // length zero.
            float k = 1.0f / s[i];
            for (int j = 0; j < 3; ++j) rotation->m[i][j] *= k;
        }
        rotation->m[3][0] = rotation->m[3][1] = rotation->m[3][2] = 0.0f;
    }
}

Matrix4x4& Matrix4x4::ToggleCoordinateSystem() { return ToggleCoordinateSystem(*this); }

Matrix4x4& Matrix4x4::ToggleCoordinateSystem(const Matrix4x4& source)
{
    Vector3D p, s;
    Matrix4x4 r;
    // Everything needed from source is now in locals, so the overload without arguments can pass
    // the receiver itself.
    source.Dissolution(&p, &s, &r);
    Quaternion q(r);
    q.ToggleCoordinateSystem();
    RotationQuaternion(q);
    const float scales[3] = {s.x, s.y, s.z};
    // RotationQuaternion produced unit rows without position; the scale goes back in row by row,
    // and the position follows with its z negated.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] *= scales[i];
    m[3][0] = p.x;
    m[3][1] = p.y;
    m[3][2] = -p.z;
    m[3][3] = 1.0f;
    return *this;
}

Matrix4x4& Matrix4x4::Homographic2D(const Vector2D points[4], const Vector2D offsets[4])
{
    if (!points || !offsets) return *this;
    static const int kOrder[4] = {0, 1, 3, 2};
    float X[4], Y[4], DX[4], DY[4];
    for (int k = 0; k < 4; ++k) {
        const Vector2D& p = points[kOrder[k]];
        const Vector2D& o = offsets[kOrder[k]];
        X[k] = p.x;
        Y[k] = p.y;
        DX[k] = p.x + o.x;
        DY[k] = p.y + o.y;
    }
    // Exact zeros are nudged so the systems below stay solvable for corners on
    // the axes; the map is then slightly inexact there, which is accepted.
    for (float* values : {X, Y, DX, DY})
        for (int k = 0; k < 4; ++k)
            if (values[k] == 0.0f) values[k] = 0.5f;

    // Each corner must satisfy DX = (ea*X + eb*Y + c) / (eg*X + eh*Y + 1), and DY the same with
    // ed, ee and f. Multiplied out, a row reads ea*X + eb*Y - DX*X*eg - DX*Y*eh = DX - c, so four
    // corners give four equations per direction. Two identical corners would repeat a row and
    // leave the system without an inverse.
    Elements a, b;
    for (int k = 0; k < 4; ++k) {
        a[k][0] = X[k]; a[k][1] = Y[k]; a[k][2] = -DX[k] * X[k]; a[k][3] = -DX[k] * Y[k];
        b[k][0] = X[k]; b[k][1] = Y[k]; b[k][2] = -DY[k] * X[k]; b[k][3] = -DY[k] * Y[k];
    }
    Inverted(a, a);
    Inverted(b, b);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float cX[4], sX[4], cY[4], sY[4];
    // The unknown shift c sits on the right-hand side, so the solution is split into a fixed part
    // cX and a part sX to be multiplied by c; cY and sY do the same for f.
    ColumnProduct(a, DX, cX);
    ColumnProduct(a, ones, sX);
    ColumnProduct(b, DY, cY);
    ColumnProduct(b, ones, sY);

    // Both directions share one denominator, so eg and eh must agree: cX[2] - c*sX[2] = cY[2] -
    // f*sY[2], and likewise for index 3. These two equations are solved for c and f, and det is
    // their determinant.
    float det = sY[2] * sX[3] - sY[3] * sX[2];
    if (det == 0.0f) det = 0.0001f;
    float c = (sY[2] * (cX[3] - cY[3]) - sY[3] * (cX[2] - cY[2])) / det;
    float f = (sX[2] * (cX[3] - cY[3]) - sX[3] * (cX[2] - cY[2])) / det;
    // With c and f known, the split solutions are put together again. The shared eg and eh are
    // taken from the x system and end up in the last column, where they feed w.
    float ea = cX[0] - c * sX[0], eb = cX[1] - c * sX[1];
    float eg = cX[2] - c * sX[2], eh = cX[3] - c * sX[3];
    float ed = cY[0] - f * sY[0], ee = cY[1] - f * sY[1];
    *this = Matrix4x4(ea, ed, 0.0f, eg,
                      eb, ee, 0.0f, eh,
                      0.0f, 0.0f, 1.0f, 0.0f,
                      c, f, 0.0f, 1.0f);
    return *this;
}

Vector4D Matrix4x4::GetRight() const { return Vector4D(m[0][0], m[0][1], m[0][2], m[0][3]); }
Vector4D Matrix4x4::GetUp() const { return Vector4D(m[1][0], m[1][1], m[1][2], m[1][3]); }
Vector4D Matrix4x4::GetFront() const { return Vector4D(m[2][0], m[2][1], m[2][2], m[2][3]); }

// Copies four floats starting at v.x, so the w of the vector replaces the fourth column too. SetUp
// and SetFront do the same for their rows.
Matrix4x4& Matrix4x4::SetRight(const Vector4D& v) { std::memcpy(m[0], &v.x, sizeof m[0]); return *this; }
Matrix4x4& Matrix4x4::SetUp(const Vector4D& v) { std::memcpy(m[1], &v.x, sizeof m[1]); return *this; }
Matrix4x4& Matrix4x4::SetFront(const Vector4D& v) { std::memcpy(m[2], &v.x, sizeof m[2]); return *this; }
Vector3D Matrix4x4::GetPosition() const { return Vector3D(m[3][0], m[3][1], m[3][2]); }

Matrix4x4& Matrix4x4::SetPosition(const Vector3D& v)
{
    m[3][0] = v.x; m[3][1] = v.y; m[3][2] = v.z;
    return *this;
}

// Rows 0-2 end in 1, not 0. Callers are written against exactly this shape,
// so it stays.
Matrix4x4 Matrix4x4::GetRotation() const
{
    Matrix4x4 r;
    // The rows are copied as they stand, so any scale stays in them; Dissolution is the one that
    // divides it out.
    r.SetRotation(*this);
    r.m[3][3] = 1.0f;
    return r;
}

Matrix4x4& Matrix4x4::SetRotation(const Matrix4x4& source)
{
    Elements rows;
    // The copy allows source to be the receiver. The call also clears this matrix's position and
    // leaves m[3][3] untouched, so a position has to be set after it, not before.
    std::memcpy(rows, source.m, sizeof rows);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
        m[i][3] = 1.0f;
    }
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    return *this;
}

Matrix4x4 Matrix4x4::GetScale() const
{
    // Measured as row lengths, so the result is a scaling matrix with no negative factors.
    return GetScaling(RowLength3(m, 0), RowLength3(m, 1), RowLength3(m, 2));
}

} // namespace Zelta
