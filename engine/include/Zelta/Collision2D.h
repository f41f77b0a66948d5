#pragma once

// 2D geometric values and their intersection tests, 1 for a hit and 0 for
// none. Some tests carry a tolerance of one unit and treat rectangles and
// segment bounds as inclusive pixel ranges, so they behave as meant in
// screen pixels.

#include <cstdint>

#include "Zelta/Export.h"
#include "Zelta/Rect2D.h"
#include "Zelta/Vector.h"

namespace Zelta {

class ZELTA_API CCircle {
public:
    Vector2D center;
    float radius = 0.0f;

    CCircle() = default;
    CCircle(const Vector2D& c, float r) : center(c), radius(r) {}
    CCircle(float x, float y, float r) : center(x, y), radius(r) {}
};

class ZELTA_API CLine2D {
public:
    Vector2D start;
    Vector2D end;

    CLine2D() = default;
    CLine2D(float x0, float y0, float x1, float y1) : start(x0, y0), end(x1, y1) {}
    CLine2D(const Vector2D& s, const Vector2D& e) : start(s), end(e) {}
};

// Closed point list: edges run from points[k] to points[k + 1], so a closed
// outline repeats its first point (a quadrilateral has count 5). The polygon
// does not own its points. Inside tests assume a convex outline of either
// winding. A polygon without points (count 0 or no array) hits nothing.
class ZELTA_API CPolygon2D {
public:
    uint32_t count = 0;
    const Vector2D* points = nullptr;

    CPolygon2D() = default;
    CPolygon2D(uint32_t n, const Vector2D* p) : count(n), points(p) {}
};

namespace Collision {

ZELTA_API int Point_Point(const Vector2D& a, const Vector2D& b);
// Within one unit of the segment.
ZELTA_API int Point_Line(const Vector2D& p, const CLine2D& line);
// x .. x + width and y .. y + height, edges included.
ZELTA_API int Point_Rect(const Vector2D& p, const Rect2D<float>& r);
// Touching counts.
ZELTA_API int Point_Circle(const Vector2D& p, const CCircle& c);
// A point on an edge is inside; a polygon of one point contains every point.
ZELTA_API int Point_Polygon(const Vector2D& p, const CPolygon2D& poly);
// Inclusive pixel ranges: rectangles sharing only an outer edge are apart.
ZELTA_API int Rect_Rect(const Rect2D<float>& a, const Rect2D<float>& b);
ZELTA_API int Rect_Circle(const Rect2D<float>& r, const CCircle& c);
ZELTA_API int Rect_Line(const Rect2D<float>& r, const CLine2D& line);
ZELTA_API int Rect_Polygon(const Rect2D<float>& r, const CPolygon2D& poly);
// Touching is not a hit.
ZELTA_API int Circle_Circle(const CCircle& a, const CCircle& b);
// direction (may be null) receives the unit vector from the line toward the
// centre, depth (may be null) the radius minus the centre's distance from the
// line; both are written whatever the result.
ZELTA_API int Circle_Line(const CCircle& c, const CLine2D& line, Vector2D* direction, float* depth);
ZELTA_API int Circle_Polygon(const CCircle& c, const CPolygon2D& poly);
// Touching and collinear overlapping segments cross. The bounding step uses
// pixel ranges from each start to one before its end, so the result for
// segments meeting only at an end point depends on their directions.
ZELTA_API int Line_Line(const CLine2D& a, const CLine2D& b);
ZELTA_API int Line_Polygon(const CLine2D& line, const CPolygon2D& poly);
ZELTA_API int Polygon_Polygon(const CPolygon2D& p, const CPolygon2D& q);

} // namespace Collision

} // namespace Zelta
