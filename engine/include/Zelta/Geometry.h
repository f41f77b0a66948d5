#pragma once

// 3D geometric values and their intersection tests. Every test answers 1 for
// a hit and 0 for none. The 2D half lives in Collision2D.h.

#include <cstdint>

#include "Zelta/Export.h"
#include "Zelta/Vector.h"

namespace Zelta {

class Matrix4x4;

// The points p with normal . p + d = 0. Dot() is the signed distance when the
// normal has unit length, which the builders ensure.
class ZELTA_API CPlane {
public:
    Vector3D normal;
    Vector3D point; // set by FromPoint only, for the caller's information
    float d = 0.0f;

    CPlane() = default;
    // Stores the normal as given, without normalising it.
    CPlane(float a, float b, float c, float d_) : normal(a, b, c), d(d_) {}

    CPlane& FromNormal(const Vector3D& p, const Vector3D& n);
    CPlane& FromPoint(const Vector3D& p0, const Vector3D& p1, const Vector3D& p2);
    float Dot(const Vector3D& p) const;
};

class ZELTA_API CLine3D {
public:
    Vector3D start;
    Vector3D end;

    CLine3D() = default;
    CLine3D(float x0, float y0, float z0, float x1, float y1, float z1) : start(x0, y0, z0), end(x1, y1, z1) {}
    CLine3D(const Vector3D& s, const Vector3D& e) : start(s), end(e) {}
};

class ZELTA_API CSphere {
public:
    Vector3D center;
    float radius = 0.0f;

    CSphere() = default;
    CSphere(const Vector3D& c, float r) : center(c), radius(r) {}
    CSphere(float x, float y, float z, float r) : center(x, y, z), radius(r) {}
};

class ZELTA_API CBoxAABB {
public:
    Vector3D min;
    Vector3D max;

    CBoxAABB() = default;
    CBoxAABB(const Vector3D& lo, const Vector3D& hi) : min(lo), max(hi) {}
};

// Oriented box: centre, three axes (expected of unit length) and the half
// sizes along them.
class ZELTA_API CBoxOBB {
public:
    Vector3D center;
    Vector3D axes[3];
    float extents[3] = {0.0f, 0.0f, 0.0f};

    CBoxOBB() = default;
    CBoxOBB(const Vector3D& c, const Vector3D& axis0, const Vector3D& axis1, const Vector3D& axis2,
            const float& e0, const float& e1, const float& e2)
        : center(c), axes{axis0, axis1, axis2}, extents{e0, e1, e2}
    {
    }
};

// Box of eight corners (any hexahedron). For the box spanned by a low corner
// a and a high corner b the corners are numbered
//   p0 (a.x a.y a.z)  p1 (a.x b.y a.z)  p2 (a.x b.y b.z)  p3 (a.x a.y b.z)
//   p4 (b.x a.y a.z)  p5 (b.x b.y a.z)  p6 (b.x b.y b.z)  p7 (b.x a.y b.z)
// and the face planes face outward in the order -x, +x, +y, -y, -z, +z.
class ZELTA_API CBox {
public:
    Vector3D points[8];
    CPlane planes[6];
    Vector3D min;    // axis-aligned bounds of the corners
    Vector3D max;
    Vector3D center; // centre of the bounds
    float sortKey = 0.0f; // ordering key for the box's users; never written here
    uint32_t reserved = 0;

    // Copies the corners without rebuilding planes and bounds.
    void SetPoints(const Vector3D corners[8]);
    // Corner 0..7; larger indices answer the last corner.
    Vector3D& GetPoint(unsigned int i);
    const Vector3D& GetPoint(unsigned int i) const;
    Vector3D& GetCenter() { return center; }
    void GetMinMaxPoints(Vector3D& lo, Vector3D& hi) const;
    // Box around c with the given axes and full sizes along them.
    void UpdatePoints(const Vector3D& c, const Vector3D axes[3], const float sizes[3]);
    // Corners through the matrix without perspective division.
    void Transform(const Matrix4x4& m);
    void Transform(const Vector3D corners[8], const Matrix4x4& m);
    // Corners through the matrix with division by w.
    void TransformCoord(const Matrix4x4& m);
    void TransformCoord(const Vector3D corners[8], const Matrix4x4& m);
    void CreateBox(const Vector3D& a, const Vector3D& b, const Matrix4x4& m);
    // For a box in projection space and an inverse view-projection matrix.
    void CreateBoxProjection(const Vector3D& a, const Vector3D& b, const Matrix4x4& m);

    int operator<(const CBox& other) const { return sortKey < other.sortKey; }
    int operator>(const CBox& other) const { return sortKey > other.sortKey; }

protected:
    // Rebuilds the planes, bounds and centre from the corners.
    void Update();
};

namespace Collision {

ZELTA_API int Point_Point(const Vector3D& a, const Vector3D& b);
// Touching the surface is not a hit.
ZELTA_API int Point_Sphere(const Vector3D& p, const CSphere& s);
// Within one unit of the segment.
ZELTA_API int Point_Line(const Vector3D& p, const CLine3D& line);
// Within 0.00001 of the plane.
ZELTA_API int Point_Plane(const Vector3D& p, const CPlane& plane);
// Inside the box's bounds, faces included.
ZELTA_API int Point_Box(const Vector3D& p, const CBox& box);
ZELTA_API int Sphere_Sphere(const CSphere& a, const CSphere& b);
ZELTA_API int Sphere_Line(const CSphere& s, const CLine3D& line);
// Half-space test: the sphere touches the plane or its centre is behind it.
ZELTA_API int Sphere_Plane(const CSphere& s, const CPlane& plane);
// The segment crosses from the plane's front to its back; hit receives the
// crossing point on a hit only. A segment lying in the plane hits at start.
ZELTA_API int Line_Plane(const CLine3D& line, const CPlane& plane, Vector3D& hit);
// The segment enters the box through a face (starting inside is no hit).
ZELTA_API int Line_Box(const CLine3D& line, const CBox& box);
ZELTA_API int Box_Box(const CBox& a, const CBox& b);
ZELTA_API int BoxAABB_BoxAABB(const CBoxAABB& a, const CBoxAABB& b);
ZELTA_API int Line_BoxAABB(const CLine3D& line, const CBoxAABB& box);
ZELTA_API int BoxOBB_BoxOBB(const CBoxOBB& a, const CBoxOBB& b);
// distance (may be null) receives the signed distance of the box centre.
ZELTA_API int BoxOBB_Plane(const CBoxOBB& box, const CPlane& plane, float* distance);

} // namespace Collision

} // namespace Zelta
