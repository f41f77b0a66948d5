/*
 * Gives two-, three- and four-component float vectors their arithmetic, products, interpolation
 * and matrix transforms. Each class derives from a plain record and adds no data members or
 * virtual functions, so it occupies just the record's floats, and a record converts to its class
 * implicitly. Going to a wider vector is implicit as well and fills in the new components, while
 * going to a narrower one has to be spelled out. The pointer overloads at the end of each class
 * only test their arguments and forward to the reference overloads, so behaviour is changed in the
 * reference forms alone.
 */
#pragma once

// Single-precision vector value classes shared by every subsystem.
//
// Conventions (shared with Matrix4x4 and Quaternion):
// - row vectors on the left of a matrix: p' = p * M, and A then B is A * B;
// - left-handed coordinates; rotation angles in degrees;
// - verbs and compound assignments change the receiver and return it, plain
//   operators and static Get* functions return a new value;
// - the receiver may be one of the arguments: inputs are read first.
// Operations taking another value also come in a pointer form; a null pointer
// leaves the receiver unchanged.

#include "Zelta/Export.h"

namespace Zelta {

// Incomplete types are enough here because the matrix appears only in references and pointers; any
// inline body that reads a matrix element would need the full definition.
class Matrix4x4;
class Vector3D;
class Vector4D;

// Plain storage records: the same floats as the value classes, nothing else.
struct Format_Vector2D { float x, y; };
struct Format_Vector3D { float x, y, z; };
struct Format_Vector4D { float x, y, z, w; };

class ZELTA_API Vector2D : public Format_Vector2D {
public:
    // The record has no initialisers of its own, so the zeros have to be passed here; a bare
    // Format_Vector2D local stays uninitialised.
    Vector2D() : Format_Vector2D{0.0f, 0.0f} {}
    Vector2D(float x_, float y_) : Format_Vector2D{x_, y_} {}
    Vector2D(const Format_Vector2D& v) : Format_Vector2D(v) {}
    // Explicit, so that components are not dropped unnoticed in a call or an initialisation. The
    // body cannot be written inline at this point, as Vector3D is still incomplete.
    explicit Vector2D(const Vector3D& v);
    explicit Vector2D(const Vector4D& v);

    Vector2D& Set(float x_, float y_);
    Vector2D& operator=(float s);

    Vector2D& operator+=(float s);
    Vector2D& operator-=(float s);
    Vector2D& operator*=(float s);
    Vector2D& operator/=(float s);
    // As members these need the vector on the left: v * 2.0f matches, 2.0f * v does not match any
    // of them.
    Vector2D operator+(float s) const;
    Vector2D operator-(float s) const;
    Vector2D operator*(float s) const;
    Vector2D operator/(float s) const;
    Vector2D& operator+=(const Vector2D& v);
    Vector2D& operator-=(const Vector2D& v);
    Vector2D& operator*=(const Vector2D& v);
    Vector2D& operator/=(const Vector2D& v);
    Vector2D operator+(const Vector2D& v) const;
    Vector2D operator-(const Vector2D& v) const;
    // Yields a vector, not the scalar product; that one is Dot.
    Vector2D operator*(const Vector2D& v) const;
    Vector2D operator/(const Vector2D& v) const;
    Vector2D operator+() const;
    Vector2D operator-() const;
    int operator==(const Vector2D& v) const;
    int operator!=(const Vector2D& v) const;

    Vector2D& Scale(float s);
    Vector2D& Add(const Vector2D& v);
    Vector2D& Sub(const Vector2D& v);
    Vector2D& Add(const Vector2D& a, const Vector2D& b);
    Vector2D& Sub(const Vector2D& a, const Vector2D& b);
    float Length() const;
    float LengthSq() const;
    float Dot(const Vector2D& v) const;
    // Returns a float because the cross product of two vectors in the xy plane has only a z
    // component. The three- and four-component versions store a vector in the receiver instead.
    float Cross(const Vector2D& v) const;
    Vector2D& Normalize();
    Vector2D& Normalize(const Vector2D& v);
    Vector2D& Reflect(const Vector2D& i, const Vector2D& n);
    Vector2D& Reflect(const Vector2D& v);
    Vector2D& Lerp(const Vector2D& a, const Vector2D& b, float s);
    // Hermite and the two-operand Reflect have no pointer form, so a caller holding pointers must
    // test and dereference them itself.
    Vector2D& Hermite(const Vector2D& p0, const Vector2D& t0, const Vector2D& p1,
                      const Vector2D& t1, float s);
    // The angle comes by reference and may therefore be one of the receiver's own floats, as in
    // v.RotationZ(v.x); it must be read before x or y is written.
    Vector2D& RotationZ(const float& deg);

    // Both arms of the conditional are references to the receiver, so nothing is copied and calls
    // can be chained even after a null.
    Vector2D& Add(const Vector2D* v) { return v ? Add(*v) : *this; }
    Vector2D& Sub(const Vector2D* v) { return v ? Sub(*v) : *this; }
    // One null is enough to skip the whole operation. The receiver then keeps its old value, and
    // the return value does not tell the caller that nothing was computed.
    Vector2D& Add(const Vector2D* a, const Vector2D* b) { return a && b ? Add(*a, *b) : *this; }
    Vector2D& Sub(const Vector2D* a, const Vector2D* b) { return a && b ? Sub(*a, *b) : *this; }
    // Null gives 0, the same answer as for perpendicular vectors; a caller that must tell the two
    // apart has to test the pointer first.
    float Dot(const Vector2D* v) const { return v ? Dot(*v) : 0.0f; }
    float Cross(const Vector2D* v) const { return v ? Cross(*v) : 0.0f; }
    // After a null the receiver still holds its former value, which need not have unit length.
    Vector2D& Normalize(const Vector2D* v) { return v ? Normalize(*v) : *this; }
    Vector2D& Reflect(const Vector2D* v) { return v ? Reflect(*v) : *this; }
    Vector2D& Lerp(const Vector2D* a, const Vector2D* b, float s) { return a && b ? Lerp(*a, *b, s) : *this; }
};

class ZELTA_API Vector3D : public Format_Vector3D {
public:
    Vector3D() : Format_Vector3D{0.0f, 0.0f, 0.0f} {}
    Vector3D(float x_, float y_, float z_) : Format_Vector3D{x_, y_, z_} {}
    Vector3D(const Format_Vector3D& v) : Format_Vector3D(v) {}
    // Implicit, so a Vector2D can stand wherever a const Vector3D& is taken: (3, 4) arrives as (3,
    // 4, 0) and keeps its length of 5.
    Vector3D(const Vector2D& v) : Format_Vector3D{v.x, v.y, 0.0f} {}
    explicit Vector3D(const Vector4D& v);

    Vector3D& Set(float x_, float y_, float z_);
    // An exact match for a Vector2D, so it is preferred over converting with the constructor above
    // and then copying. What happens to z is therefore settled by this operator and not by that
    // constructor.
    Vector3D& operator=(const Vector2D& v);
    Vector3D& operator=(float s);

    Vector3D& operator+=(float s);
    Vector3D& operator-=(float s);
    Vector3D& operator*=(float s);
    Vector3D& operator/=(float s);
    Vector3D operator+(float s) const;
    Vector3D operator-(float s) const;
    Vector3D operator*(float s) const;
    Vector3D operator/(float s) const;
    Vector3D& operator+=(const Vector3D& v);
    Vector3D& operator-=(const Vector3D& v);
    Vector3D& operator*=(const Vector3D& v);
    Vector3D& operator/=(const Vector3D& v);
    Vector3D operator+(const Vector3D& v) const;
    Vector3D operator-(const Vector3D& v) const;
    Vector3D operator*(const Vector3D& v) const;
    Vector3D operator/(const Vector3D& v) const;
    Vector3D operator+() const;
    Vector3D operator-() const;
    int operator==(const Vector3D& v) const;
    int operator!=(const Vector3D& v) const;

    // Unlike Vector2D, this class has no one-operand Add or Sub; += and -= do that work.
    Vector3D& Add(const Vector3D& a, const Vector3D& b);
    Vector3D& Sub(const Vector3D& a, const Vector3D& b);
    float Length() const;
    float LengthSq() const;
    float Dot(const Vector3D& v) const;
    // The receiver may be a or b, and each component of the product needs two components of both
    // inputs, so all three must be computed before the first is stored.
    Vector3D& Cross(const Vector3D& a, const Vector3D& b);
    Vector3D& Cross(const Vector3D& v);
    Vector3D& Normalize();
    Vector3D& Normalize(const Vector3D& v);
    // Works on a copy and leaves v alone, which makes it usable on const vectors and inside
    // expressions.
    static Vector3D GetNormalize(const Vector3D& v);
    Vector3D& Reflect(const Vector3D& i, const Vector3D& n);
    Vector3D& Reflect(const Vector3D& v);
    Vector3D& Lerp(const Vector3D& a, const Vector3D& b, float s);
    Vector3D& Hermite(const Vector3D& p0, const Vector3D& t0, const Vector3D& p1,
                      const Vector3D& t1, float s);
    // The result has no room for a fourth component, so code that needs the product's w has to use
    // Vector4D.
    Vector3D& Transform(const Vector3D& v, const Matrix4x4& m);
    Vector3D& Transform(const Matrix4x4& m);
    Vector3D& TransformNormal(const Vector3D& v, const Matrix4x4& m);
    Vector3D& TransformNormal(const Matrix4x4& m);
    Vector3D& TransformCoord(const Vector3D& v, const Matrix4x4& m);
    Vector3D& TransformCoord(const Matrix4x4& m);
    Vector3D& RotationX(const float& deg);
    Vector3D& RotationY(const float& deg);
    Vector3D& RotationZ(const float& deg);
    Vector3D& RotationAxis(const float& deg, const Vector3D& axis);
    Vector3D& ToggleCoordinateSystem();
    Vector3D& ToggleCoordinateSystem(const Vector3D& v);

    Vector3D& Add(const Vector3D* a, const Vector3D* b) { return a && b ? Add(*a, *b) : *this; }
    Vector3D& Sub(const Vector3D* a, const Vector3D* b) { return a && b ? Sub(*a, *b) : *this; }
    float Dot(const Vector3D* v) const { return v ? Dot(*v) : 0.0f; }
    Vector3D& Cross(const Vector3D* a, const Vector3D* b) { return a && b ? Cross(*a, *b) : *this; }
    // Null returns the unchanged receiver here, not 0 as in Vector2D, because this product is a
    // vector.
    Vector3D& Cross(const Vector3D* v) { return v ? Cross(*v) : *this; }
    Vector3D& Normalize(const Vector3D* v) { return v ? Normalize(*v) : *this; }
    Vector3D& Reflect(const Vector3D* v) { return v ? Reflect(*v) : *this; }
    Vector3D& Lerp(const Vector3D* a, const Vector3D* b, float s) { return a && b ? Lerp(*a, *b, s) : *this; }
    // Vector and matrix are both passed by pointer or both by reference; there is no mixed
    // overload. Either one being null skips the transform.
    Vector3D& Transform(const Vector3D* v, const Matrix4x4* m) { return v && m ? Transform(*v, *m) : *this; }
    Vector3D& Transform(const Matrix4x4* m) { return m ? Transform(*m) : *this; }
    Vector3D& TransformNormal(const Vector3D* v, const Matrix4x4* m) { return v && m ? TransformNormal(*v, *m) : *this; }
    Vector3D& TransformNormal(const Matrix4x4* m) { return m ? TransformNormal(*m) : *this; }
    Vector3D& TransformCoord(const Vector3D* v, const Matrix4x4* m) { return v && m ? TransformCoord(*v, *m) : *this; }
    Vector3D& TransformCoord(const Matrix4x4* m) { return m ? TransformCoord(*m) : *this; }
    Vector3D& RotationAxis(const float& deg, const Vector3D* axis) { return axis ? RotationAxis(deg, *axis) : *this; }
};

class ZELTA_API Vector4D : public Format_Vector4D {
public:
    // Unlike the smaller vectors, the default is not all zeros: w = 1 makes it the point at the
    // origin.
    Vector4D() : Format_Vector4D{0.0f, 0.0f, 0.0f, 1.0f} {}
    Vector4D(float x_, float y_, float z_, float w_) : Format_Vector4D{x_, y_, z_, w_} {}
    Vector4D(const Format_Vector4D& v) : Format_Vector4D(v) {}
    Vector4D(const Vector2D& v) : Format_Vector4D{v.x, v.y, 0.0f, 1.0f} {}
    // With p' = p * M the translation row is multiplied by w, so the 1 filled in here makes the
    // vector move with a translation. A direction needs w = 0 and must be built with the
    // four-float constructor.
    Vector4D(const Vector3D& v) : Format_Vector4D{v.x, v.y, v.z, 1.0f} {}

    Vector4D& Set(float x_, float y_, float z_, float w_);
    Vector4D& operator=(const Vector2D& v);
    Vector4D& operator=(const Vector3D& v);
    Vector4D& operator=(float s);

    Vector4D& operator+=(float s);
    Vector4D& operator-=(float s);
    Vector4D& operator*=(float s);
    Vector4D& operator/=(float s);
    Vector4D operator+(float s) const;
    Vector4D operator-(float s) const;
    Vector4D operator*(float s) const;
    Vector4D operator/(float s) const;
    Vector4D& operator+=(const Vector4D& v);
    Vector4D& operator-=(const Vector4D& v);
    Vector4D& operator*=(const Vector4D& v);
    Vector4D& operator/=(const Vector4D& v);
    Vector4D operator+(const Vector4D& v) const;
    Vector4D operator-(const Vector4D& v) const;
    Vector4D operator*(const Vector4D& v) const;
    Vector4D operator/(const Vector4D& v) const;
    // With a smaller vector only the components it has take part.
    Vector4D& operator+=(const Vector2D& v);
    Vector4D& operator-=(const Vector2D& v);
    // Without an overload of its own a Vector2D would widen to (x, y, 0, 1), and the 0 would wipe
    // out z.
    Vector4D& operator*=(const Vector2D& v);
    // Widening the divisor would likewise divide z by 0.
    Vector4D& operator/=(const Vector2D& v);
    Vector4D operator+(const Vector2D& v) const;
    Vector4D operator-(const Vector2D& v) const;
    Vector4D operator*(const Vector2D& v) const;
    Vector4D operator/(const Vector2D& v) const;
    Vector4D& operator+=(const Vector3D& v);
    Vector4D& operator-=(const Vector3D& v);
    Vector4D& operator*=(const Vector3D& v);
    Vector4D& operator/=(const Vector3D& v);
    Vector4D operator+(const Vector3D& v) const;
    Vector4D operator-(const Vector3D& v) const;
    Vector4D operator*(const Vector3D& v) const;
    Vector4D operator/(const Vector3D& v) const;
    // Applying A and then B with two *= steps matches one step with A * B, apart from rounding.
    Vector4D& operator*=(const Matrix4x4& m);
    Vector4D operator*(const Matrix4x4& m) const;
    Vector4D operator+() const;
    Vector4D operator-() const;
    int operator==(const Vector4D& v) const;
    int operator!=(const Vector4D& v) const;

    // The two-operand forms produce a point: w = 1.
    Vector4D& Add(const Vector4D& a, const Vector4D& b);
    // Plain subtraction of two points would give w = 0. Here (5, 0, 0, 1) and (2, 0, 0, 1) give
    // (3, 0, 0, 1), so a later matrix product still applies its translation; clear w if the
    // difference is meant as a direction.
    Vector4D& Sub(const Vector4D& a, const Vector4D& b);
    float Length() const;
    float LengthSq() const;
    float Dot(const Vector4D& v) const;
    Vector4D& Cross(const Vector4D& a, const Vector4D& b);
    Vector4D& Cross(const Vector4D& v);
    Vector4D& Normalize();
    Vector4D& Normalize(const Vector4D& v);
    static Vector4D GetNormalize(const Vector4D& v);
    Vector4D& Reflect(const Vector4D& i, const Vector4D& n);
    Vector4D& Reflect(const Vector4D& v);
    Vector4D& Transform(const Vector4D& v, const Matrix4x4& m);
    Vector4D& Transform(const Matrix4x4& m);
    Vector4D& TransformNormal(const Vector4D& v, const Matrix4x4& m);
    Vector4D& TransformNormal(const Matrix4x4& m);
    // Leaves the reciprocal of the product's w in w (not 1).
    Vector4D& TransformCoord(const Vector4D& v, const Matrix4x4& m);
    // A product with w = 2 leaves 0.5 in w. Set w back to 1 before using the result as a point in
    // Transform, or the translation would be scaled by 0.5.
    Vector4D& TransformCoord(const Matrix4x4& m);
    Vector4D& RotationX(const float& deg);
    Vector4D& RotationY(const float& deg);
    Vector4D& RotationZ(const float& deg);
    // A Vector4D does not convert to the axis by itself, while a Vector2D does, with z = 0.
    Vector4D& RotationAxis(const float& deg, const Vector3D& axis);
    // 0..255 channels to 0..1.
    Vector4D& Color(unsigned int r, unsigned int g, unsigned int b);
    // The channels are unsigned, so a negative int arrives as a huge number and not as something
    // below 0.
    Vector4D& Color(unsigned int r, unsigned int g, unsigned int b, unsigned int a);
    Vector4D& Color(const Vector4D& v);
    // A Vector2D argument would convert equally well to this form and to the Vector4D one, which
    // makes the call ambiguous; widen it explicitly first.
    Vector4D& Color(const Vector3D& v);
    Vector4D& Color();
    Vector4D& ToggleCoordinateSystem();
    Vector4D& ToggleCoordinateSystem(const Vector4D& v);

    Vector4D& Add(const Vector4D* a, const Vector4D* b) { return a && b ? Add(*a, *b) : *this; }
    Vector4D& Sub(const Vector4D* a, const Vector4D* b) { return a && b ? Sub(*a, *b) : *this; }
    // As in the smaller classes, null cannot be told from a true product of 0.
    float Dot(const Vector4D* v) const { return v ? Dot(*v) : 0.0f; }
    Vector4D& Cross(const Vector4D* a, const Vector4D* b) { return a && b ? Cross(*a, *b) : *this; }
    Vector4D& Cross(const Vector4D* v) { return v ? Cross(*v) : *this; }
    Vector4D& Normalize(const Vector4D* v) { return v ? Normalize(*v) : *this; }
    Vector4D& Reflect(const Vector4D* v) { return v ? Reflect(*v) : *this; }
    Vector4D& Transform(const Vector4D* v, const Matrix4x4* m) { return v && m ? Transform(*v, *m) : *this; }
    Vector4D& Transform(const Matrix4x4* m) { return m ? Transform(*m) : *this; }
    Vector4D& TransformNormal(const Vector4D* v, const Matrix4x4* m) { return v && m ? TransformNormal(*v, *m) : *this; }
    Vector4D& TransformNormal(const Matrix4x4* m) { return m ? TransformNormal(*m) : *this; }
    Vector4D& TransformCoord(const Vector4D* v, const Matrix4x4* m) { return v && m ? TransformCoord(*v, *m) : *this; }
    Vector4D& TransformCoord(const Matrix4x4* m) { return m ? TransformCoord(*m) : *this; }
    Vector4D& RotationAxis(const float& deg, const Vector3D* axis) { return axis ? RotationAxis(deg, *axis) : *this; }
};

} // namespace Zelta
