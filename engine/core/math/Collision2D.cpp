/*
 * Decides whether points, segments, circles, rectangles and convex polygons overlap in the plane,
 * keeping no state between calls. Simple pairs are solved directly, while polygon pairs combine a
 * containment test with edge-by-edge tests: edges alone miss a shape lying inside another, and
 * containment alone misses plain crossings. Polygons are closed lists whose last point repeats the
 * first, and rectangles enter those tests as five-point outlines. Touching counts as a hit for
 * some pairs and not for others.
 */
#include "Zelta/Collision2D.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace Zelta {

namespace {

float Cross(const Vector2D& u, const Vector2D& v) { return u.x * v.y - u.y * v.x; }

bool Empty(const CPolygon2D& poly) { return poly.count == 0 || !poly.points; }

// Number of edges of a closed point list; never negative.
int64_t EdgeCount(const CPolygon2D& poly) { return static_cast<int64_t>(poly.count) - 1; }

struct Bounds {
    float minX, minY, maxX, maxY;
};

// Bounds of the distinct vertices (all points but the closing repeat), or of
// point 0 alone when there is no more than one edge.
Bounds VertexBounds(const CPolygon2D& poly)
{
    Bounds b{poly.points[0].x, poly.points[0].y, poly.points[0].x, poly.points[0].y};
    for (int64_t k = 1; k < EdgeCount(poly); ++k) {
        const Vector2D& p = poly.points[k];
        b.minX = std::min(b.minX, p.x);
        b.minY = std::min(b.minY, p.y);
        b.maxX = std::max(b.maxX, p.x);
        b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

// An inclusive pixel range from lo to hi - 1, put in order.
std::pair<float, float> PixelRange(float lo, float extentEnd)
{
    // A rectangle at 10 with width 5 covers 10 to 14, so one starting at 15 is apart from it.
    // RangesApart needs the lower bound first, hence the swap.
    float hi = extentEnd - 1.0f;
    if (lo > hi) std::swap(lo, hi);
    return {lo, hi};
}

bool RangesApart(std::pair<float, float> a, std::pair<float, float> b)
{
    return a.first > b.second || b.first > a.second;
}

// The rectangle as a closed polygon, corners clockwise from (x, y).
struct RectOutline {
    Vector2D points[5];
    explicit RectOutline(const Rect2D<float>& r)
        : points{{r.x, r.y}, {r.x + r.width, r.y}, {r.x + r.width, r.y + r.height}, {r.x, r.y + r.height}, {r.x, r.y}}
    {
    }
    CPolygon2D Polygon() const { return CPolygon2D(5, points); }
};

// Any vertex of p (without the closing repeat) inside q.
bool AnyVertexInside(const CPolygon2D& p, const CPolygon2D& q)
{
    for (int64_t k = 0; k < EdgeCount(p); ++k)
        if (Collision::Point_Polygon(p.points[k], q)) return true;
    return false;
}

} // namespace

namespace Collision {

int Point_Point(const Vector2D& a, const Vector2D& b) { return a == b; }
int Point_Line(const Vector2D& p, const CLine2D& line) { return Circle_Line(CCircle(p, 1.0f), line, nullptr, nullptr); }

int Point_Rect(const Vector2D& p, const Rect2D<float>& r)
{
    // Both far edges are included here, whereas the ranges in Rect_Rect stop one short of them.
    return r.x <= p.x && p.x <= r.x + r.width && r.y <= p.y && p.y <= r.y + r.height;
}

int Point_Circle(const Vector2D& p, const CCircle& c) { return (p - c.center).LengthSq() <= c.radius * c.radius; }

int Point_Polygon(const Vector2D& p, const CPolygon2D& poly)
{
    if (Empty(poly)) return 0;
    int64_t n = EdgeCount(poly);
    if (n <= 0) return 1;
    int64_t negative = 0;
    for (int64_t k = 0; k < n; ++k) {
        const Vector2D& a = poly.points[k];
        const Vector2D& b = poly.points[k + 1];
        // The sign tells on which side of the edge the point lies; inside a convex polygon it
        // agrees for every edge, whichever the winding. For the square (0,0), (4,0), (4,4), (0,4)
        // and p = (1,1) the first edge gives 1 * 1 - 1 * (1 - 4) = 4, and the others are positive
        // too.
        float value = (p.x - a.x) * (p.y - b.y) - (p.y - a.y) * (p.x - b.x);
        if (value < 0.0f) ++negative;
    }
    return negative == 0 || negative == n;
}

int Rect_Rect(const Rect2D<float>& a, const Rect2D<float>& b)
{
    return !(RangesApart(PixelRange(a.x, a.x + a.width), PixelRange(b.x, b.x + b.width)) ||
             RangesApart(PixelRange(a.y, a.y + a.height), PixelRange(b.y, b.y + b.height)));
}

int Rect_Circle(const Rect2D<float>& r, const CCircle& c)
{
    float radius = c.radius;
    if (r.x > c.center.x + radius || r.x + r.width < c.center.x - radius || r.y > c.center.y + radius ||
        r.y + r.height < c.center.y - radius)
        return 0;
    RectOutline outline(r);
    return Circle_Polygon(c, outline.Polygon());
}

int Rect_Line(const Rect2D<float>& r, const CLine2D& line)
{
    // A segment wholly inside the rectangle crosses no side, so only its end points reveal it.
    if (Point_Rect(line.start, r) || Point_Rect(line.end, r)) return 1;
    RectOutline outline(r);
    for (int k = 0; k < 4; ++k)
        if (Line_Line(CLine2D(outline.points[k], outline.points[k + 1]), line)) return 1;
    return 0;
}

int Rect_Polygon(const Rect2D<float>& r, const CPolygon2D& poly)
{
    if (Empty(poly)) return 0;
    for (int64_t k = 0; k < EdgeCount(poly); ++k)
        if (Point_Rect(poly.points[k], r)) return 1;
    RectOutline outline(r);
    return Polygon_Polygon(poly, outline.Polygon());
}

int Circle_Circle(const CCircle& a, const CCircle& b)
{
    float r = a.radius + b.radius;
    // Strict, so circles that just touch do not collide: radii 2 and 3 with centres 5 apart give
    // 25 > 25.
    return r * r > (a.center - b.center).LengthSq();
}

int Circle_Line(const CCircle& c, const CLine2D& line, Vector2D* direction, float* depth)
{
    float r = c.radius;
    Vector2D D = line.end - line.start;
    Vector2D A = c.center - line.start;
    Vector2D B = c.center - line.end;
    float length = D.Length();
    // A segment of zero length is only its end point: measure from it and
    // use the end-point rule alone, instead of letting 0/0 report a hit for
    // every circle.
    bool point = length == 0.0f;
    // Signed distance from the centre to the endless line through both ends. For (0,0) to (10,0),
    // centre (4,2) and radius 3 it is 2 * 10 / 10 = 2, so the depth is 1. Both outputs are written
    // before the hit is decided, and so also when the result is 0.
    float dist = point ? A.Length() : (A.y * D.x - D.y * A.x) / length;
    if (depth) *depth = r - std::fabs(dist);
    if (direction) {
        Vector2D N = Vector2D().Normalize(D);
        *direction = Vector2D().Normalize(A - N * A.Dot(N));
    }
    if (!point) {
        if (std::fabs(dist) > r) return 0;
        // Opposite signs put the foot of the perpendicular between the ends: 40 * -60 in the
        // example above. Past the ends, only the distance to an end point counts.
        if (A.Dot(D) * B.Dot(D) <= 0.0f) return 1;
    }
    return r * r > A.LengthSq() || r * r > B.LengthSq();
}

int Circle_Polygon(const CCircle& c, const CPolygon2D& poly)
{
    if (Empty(poly)) return 0;
    Bounds b = VertexBounds(poly);
    float r = c.radius;
    if (b.minX > c.center.x + r || b.minY > c.center.y + r || c.center.x - r > b.maxX || c.center.y - r > b.maxY)
        return 0;
    if (Point_Polygon(c.center, poly)) return 1;
    for (int64_t k = 0; k < EdgeCount(poly); ++k)
        if (Circle_Line(c, CLine2D(poly.points[k], poly.points[k + 1]), nullptr, nullptr)) return 1;
    return 0;
}

int Line_Line(const CLine2D& A, const CLine2D& B)
{
    // Segments on one common line give zero products below and pass both side tests, so only these
    // ranges can separate them.
    if (RangesApart(PixelRange(A.start.x, A.end.x), PixelRange(B.start.x, B.end.x)) ||
        RangesApart(PixelRange(A.start.y, A.end.y), PixelRange(B.start.y, B.end.y)))
        return 0;
    const Vector2D &a = A.start, &b = A.end, &c = B.start, &d = B.end;
    // Equal signs mean c and d lie on the same side of the line through a and b. For (0,0)-(4,4)
    // against (0,4)-(4,0) the products are 16 and -16, so the test goes on to a and b against the
    // other line.
    if (Cross(c - a, c - b) * Cross(d - a, d - b) > 0.0f) return 0;
    if (Cross(b - c, b - d) * Cross(a - c, a - d) > 0.0f) return 0;
    return 1;
}

int Line_Polygon(const CLine2D& line, const CPolygon2D& poly)
{
    if (Empty(poly)) return 0;
    if (Point_Polygon(line.start, poly) || Point_Polygon(line.end, poly)) return 1;
    for (int64_t k = 0; k < EdgeCount(poly); ++k)
        if (Line_Line(line, CLine2D(poly.points[k], poly.points[k + 1]))) return 1;
    return 0;
}

int Polygon_Polygon(const CPolygon2D& p, const CPolygon2D& q)
{
    if (Empty(p) || Empty(q)) return 0;
    Bounds bp = VertexBounds(p);
    Bounds bq = VertexBounds(q);
    if (bp.minX > bq.maxX || bq.minX > bp.maxX || bp.minY > bq.maxY || bq.minY > bp.maxY) return 0;
    // Settles containment in both directions; the edge pairs below then catch shapes that cross
    // with no vertex inside, like the two bars of a plus sign.
    if (AnyVertexInside(p, q) || AnyVertexInside(q, p)) return 1;
    for (int64_t i = 0; i < EdgeCount(p); ++i) {
        CLine2D edge(p.points[i], p.points[i + 1]);
        for (int64_t j = 0; j < EdgeCount(q); ++j)
            if (Line_Line(edge, CLine2D(q.points[j], q.points[j + 1]))) return 1;
    }
    return 0;
}

} // namespace Collision

} // namespace Zelta
