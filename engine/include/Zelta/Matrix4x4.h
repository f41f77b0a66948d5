#pragma once

// 4x4 single-precision matrix, m[row][column], stored row by row. Rows 0, 1
// and 2 are the images of the x, y and z axes (right, up, front) and row 3
// holds the translation: points are row vectors, p' = p * M. Rotation angles
// are in degrees; only the perspective field of view is in radians.

#include "Zelta/Export.h"
#include "Zelta/Quaternion.h"
#include "Zelta/Vector.h"

namespace Zelta {

struct Format_Matrix4x4 { float m[4][4]; };

class ZELTA_API Matrix4x4 : public Format_Matrix4x4 {
public:
    Matrix4x4();
    Matrix4x4(float m00, float m01, float m02, float m03,
              float m10, float m11, float m12, float m13,
              float m20, float m21, float m22, float m23,
              float m30, float m31, float m32, float m33);
    Matrix4x4(const Format_Matrix4x4& f) : Format_Matrix4x4(f) {}
    explicit Matrix4x4(const Quaternion& q);
    Matrix4x4& operator=(const Quaternion& q);
    // Copies sixteen floats in storage order; a null pointer changes nothing.
    Matrix4x4& operator=(const float* elements);

    Matrix4x4& Clear();
    Matrix4x4& Identity();
    static Matrix4x4 MatrixIdentity();
    int IsIdentity() const;
    Matrix4x4& Transpose();
    Matrix4x4& Transpose(const Matrix4x4& m);
    // General inverse; a singular matrix gives infinities or NaN, as the
    // arithmetic falls (no failure is reported).
    Matrix4x4& Inverse();
    Matrix4x4& Inverse(const Matrix4x4& m);
    Matrix4x4 GetInverse() const;
    Matrix4x4& Multiply(const Matrix4x4& a, const Matrix4x4& b);
    Matrix4x4& Multiply(const Matrix4x4& m);
    Matrix4x4& MultiplyTranspose(const Matrix4x4& a, const Matrix4x4& b);
    Matrix4x4& MultiplyTranspose(const Matrix4x4& m);
    Matrix4x4& operator*=(const Matrix4x4& m);
    Matrix4x4 operator*(const Matrix4x4& m) const;
    Matrix4x4& operator+=(const Matrix4x4& m);
    Matrix4x4 operator+(const Matrix4x4& m) const;
    Matrix4x4 operator+(float s) const;
    Matrix4x4 operator*(float s) const;

    Matrix4x4& RotationX(const float& deg);
    Matrix4x4& RotationY(const float& deg);
    Matrix4x4& RotationZ(const float& deg);
    static Matrix4x4 GetRotationX(float deg);
    static Matrix4x4 GetRotationY(float deg);
    static Matrix4x4 GetRotationZ(float deg);
    // RotationZ(z) * RotationX(x) * RotationY(y).
    Matrix4x4& RotationZXY(const float& x, const float& y, const float& z);
    static Matrix4x4 GetRotationZXY(float x, float y, float z);
    Matrix4x4& RotationAxis(const float& deg, const Vector3D& axis);
    static Matrix4x4 GetRotationAxis(float deg, const Vector3D& axis);
    Matrix4x4& RotationQuaternion(const Quaternion& q);
    // Interpolates the rotations only: translation and scale are dropped.
    Matrix4x4& SlerpQuaternion(const Matrix4x4& m, const float& t);
    Matrix4x4& Scaling(const Vector3D& v);
    Matrix4x4& Scaling(const float& x, const float& y, const float& z);
    static Matrix4x4 GetScaling(float x, float y, float z);
    Matrix4x4& Translation(const float& x, const float& y, const float& z);
    Matrix4x4& Translation(const Vector3D& v);
    Matrix4x4& Translation(const Vector4D& v);
    static Matrix4x4 GetTranslation(float x, float y, float z);

    // Projections take the aspect ratio last and fovY in radians.
    Matrix4x4& Perspective(const float& fovY, const float& nearZ, const float& farZ, const float& aspect);
    Matrix4x4& PerspectiveRH(const float& fovY, const float& nearZ, const float& farZ, const float& aspect);
    Matrix4x4& PerspectiveLinearDepth(const float& fovY, const float& nearZ, const float& farZ, const float& aspect);
    Matrix4x4& Ortho(const float& width, const float& height, const float& nearZ, const float& farZ);
    Matrix4x4& LookAt(const Vector3D& eye, const Vector3D& at, const Vector3D& up);
    Matrix4x4& LookAt(const Vector4D& eye, const Vector4D& at, const Vector4D& up);
    // Projection space to pixels, y growing downward.
    Matrix4x4& Screen(const float& width, const float& height, const float& minZ, const float& maxZ);
    // Mirror through the plane z = 0 (F * M * F with F = diag(1, 1, -1, 1)).
    Matrix4x4& ToggleCoordinateSystem();
    Matrix4x4& ToggleCoordinateSystem(const Matrix4x4& m);
    // Splits into position, row scales and rotation; any output may be null.
    void Dissolution(Vector3D* position, Vector3D* scale, Matrix4x4* rotation) const;
    // The 2D projective map taking points[k] to points[k] + offsets[k].
    Matrix4x4& Homographic2D(const Vector2D points[4], const Vector2D offsets[4]);

    Vector4D GetRight() const;
    Vector4D GetUp() const;
    Vector4D GetFront() const;
    Matrix4x4& SetRight(const Vector4D& v);
    Matrix4x4& SetUp(const Vector4D& v);
    Matrix4x4& SetFront(const Vector4D& v);
    Vector3D GetPosition() const;
    Matrix4x4& SetPosition(const Vector3D& v);
    Matrix4x4 GetRotation() const;
    Matrix4x4& SetRotation(const Matrix4x4& m);
    Matrix4x4 GetScale() const;

    Matrix4x4& Transpose(const Matrix4x4* m) { return m ? Transpose(*m) : *this; }
    Matrix4x4& Inverse(const Matrix4x4* m) { return m ? Inverse(*m) : *this; }
    Matrix4x4& Multiply(const Matrix4x4* a, const Matrix4x4* b) { return a && b ? Multiply(*a, *b) : *this; }
    Matrix4x4& Multiply(const Matrix4x4* m) { return m ? Multiply(*m) : *this; }
    Matrix4x4& MultiplyTranspose(const Matrix4x4* a, const Matrix4x4* b) { return a && b ? MultiplyTranspose(*a, *b) : *this; }
    Matrix4x4& MultiplyTranspose(const Matrix4x4* m) { return m ? MultiplyTranspose(*m) : *this; }
    Matrix4x4& RotationAxis(const float& deg, const Vector3D* axis) { return axis ? RotationAxis(deg, *axis) : *this; }
    Matrix4x4& RotationQuaternion(const Quaternion* q) { return q ? RotationQuaternion(*q) : *this; }
    Matrix4x4& SlerpQuaternion(const Matrix4x4* m, const float& t) { return m ? SlerpQuaternion(*m, t) : *this; }
    Matrix4x4& Scaling(const Vector3D* v) { return v ? Scaling(*v) : *this; }
    Matrix4x4& Translation(const Vector3D* v) { return v ? Translation(*v) : *this; }
    Matrix4x4& Translation(const Vector4D* v) { return v ? Translation(*v) : *this; }
    Matrix4x4& LookAt(const Vector3D* eye, const Vector3D* at, const Vector3D* up) { return eye && at && up ? LookAt(*eye, *at, *up) : *this; }
    Matrix4x4& LookAt(const Vector4D* eye, const Vector4D* at, const Vector4D* up) { return eye && at && up ? LookAt(*eye, *at, *up) : *this; }
    Matrix4x4& ToggleCoordinateSystem(const Matrix4x4* m) { return m ? ToggleCoordinateSystem(*m) : *this; }
    Matrix4x4& SetRotation(const Matrix4x4* m) { return m ? SetRotation(*m) : *this; }
};

} // namespace Zelta
