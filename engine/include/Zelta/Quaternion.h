#pragma once

// Rotation quaternion (x, y, z vector part, w scalar part). Same conventions
// as the vectors: angles in degrees, verbs change the receiver. Products keep
// the matrix order: Mul(a, b) is the rotation a followed by b, and its matrix
// is matrix(a) * matrix(b).

#include "Zelta/Export.h"
#include "Zelta/Vector.h"

namespace Zelta {

class Matrix4x4;

struct Format_Quaternion { float x, y, z, w; };

class ZELTA_API Quaternion : public Format_Quaternion {
public:
    Quaternion() : Format_Quaternion{0.0f, 0.0f, 0.0f, 1.0f} {}
    Quaternion(float x_, float y_, float z_, float w_) : Format_Quaternion{x_, y_, z_, w_} {}
    Quaternion(const Format_Quaternion& q) : Format_Quaternion(q) {}
    explicit Quaternion(const Matrix4x4& m);
    Quaternion& operator=(const Matrix4x4& m);

    Quaternion& Identity();

    Quaternion& operator*=(const float& s);
    Quaternion& operator/=(const float& s);
    Quaternion operator*(const float& s) const;
    Quaternion operator/(const float& s) const;
    Quaternion& operator+=(const Quaternion& q);
    Quaternion operator+(const Quaternion& q) const;
    Quaternion& operator*=(const Quaternion& q);
    Quaternion operator*(const Quaternion& q) const;

    Quaternion& Add(const Quaternion& q);
    Quaternion& Sub(const Quaternion& q);
    Quaternion& Add(const Quaternion& a, const Quaternion& b);
    Quaternion& Sub(const Quaternion& a, const Quaternion& b);
    Quaternion& Mul(const Quaternion& a, const Quaternion& b);
    Quaternion& Mul(const Quaternion& q);
    float Dot(const Quaternion& q) const;
    float Length() const;
    float LengthSq() const;
    Quaternion& Normalize();
    Quaternion& Normalize(const Quaternion& q);
    Quaternion& Conjugate();
    Quaternion& Conjugate(const Quaternion& q);
    Quaternion& Lerp(const Quaternion& a, const Quaternion& b, const float& t);
    Quaternion& Lerp(const Quaternion& q, const float& t);
    // No shorter-arc flip and no renormalisation: saved rotations replay
    // exactly as they were authored.
    Quaternion& Slerp(const Quaternion& a, const Quaternion& b, const float& t);
    Quaternion& Slerp(const Quaternion& q, const float& t);
    // Note the axis comes first here, unlike the matrix and the static form.
    Quaternion& RotationAxis(const Vector3D& axis, const float& deg);
    // The rotation of Matrix4x4::RotationZXY(x, y, z): z first, then x, then y.
    Quaternion& RotationXYZ(const float& x_, const float& y_, const float& z_);
    static Quaternion GetRotationXYZ(float x_, float y_, float z_);
    static Quaternion GetRotationAxis(float deg, const Vector3D& axis);
    Quaternion& RotationMatrix(const Matrix4x4& m);
    static int TransformRotateMatrixToQuaternion(float& x_, float& y_, float& z_, float& w_,
                                                 const Matrix4x4& m);
    // The same rotation seen with the z axis mirrored.
    Quaternion& ToggleCoordinateSystem();
    Quaternion& ToggleCoordinateSystem(const Quaternion& q);

    Quaternion& Add(const Quaternion* q) { return q ? Add(*q) : *this; }
    Quaternion& Sub(const Quaternion* q) { return q ? Sub(*q) : *this; }
    Quaternion& Add(const Quaternion* a, const Quaternion* b) { return a && b ? Add(*a, *b) : *this; }
    Quaternion& Sub(const Quaternion* a, const Quaternion* b) { return a && b ? Sub(*a, *b) : *this; }
    Quaternion& Mul(const Quaternion* a, const Quaternion* b) { return a && b ? Mul(*a, *b) : *this; }
    Quaternion& Mul(const Quaternion* q) { return q ? Mul(*q) : *this; }
    float Dot(const Quaternion* q) const { return q ? Dot(*q) : 0.0f; }
    Quaternion& Normalize(const Quaternion* q) { return q ? Normalize(*q) : *this; }
    Quaternion& Conjugate(const Quaternion* q) { return q ? Conjugate(*q) : *this; }
    Quaternion& Lerp(const Quaternion* a, const Quaternion* b, const float& t) { return a && b ? Lerp(*a, *b, t) : *this; }
    Quaternion& Lerp(const Quaternion* q, const float& t) { return q ? Lerp(*q, t) : *this; }
    Quaternion& Slerp(const Quaternion* a, const Quaternion* b, const float& t) { return a && b ? Slerp(*a, *b, t) : *this; }
    Quaternion& Slerp(const Quaternion* q, const float& t) { return q ? Slerp(*q, t) : *this; }
    Quaternion& RotationAxis(const Vector3D* axis, const float& deg) { return axis ? RotationAxis(*axis, deg) : *this; }
    Quaternion& RotationMatrix(const Matrix4x4* m) { return m ? RotationMatrix(*m) : *this; }
    Quaternion& ToggleCoordinateSystem(const Quaternion* q) { return q ? ToggleCoordinateSystem(*q) : *this; }
};

} // namespace Zelta
