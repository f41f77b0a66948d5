/*
 * Checks the 2D collision functions on small shapes whose distances can be worked out by hand,
 * mostly a 10 by 10 square and circles of radius 2. Many cases sit exactly on a boundary, because
 * the functions differ in whether touching counts as a hit, and callers see a changed result if a
 * comparison moves from strict to inclusive. Degenerate input is covered as well: zero-length
 * segments, zero or negative widths, and polygons without points.
 */
#include <gtest/gtest.h>

#include "MathTestUtil.h"
#include "Zelta/Collision2D.h"

using namespace Zelta;
using MathTest::Near;

namespace {

// Closed outline: the first point repeats at the end.
const Vector2D kSquare[5] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}};

// The square moved by an offset. It holds the points itself, and the tests call Polygon() on a
// temporary inside one full expression, so the array lives until the collision call has returned.
struct Shifted {
    Vector2D points[5];
    explicit Shifted(float dx, float dy)
    {
        // All five points move, the repeated first one included, so the outline stays closed.
        for (int i = 0; i < 5; ++i) points[i] = kSquare[i] + Vector2D(dx, dy);
    }
    CPolygon2D Polygon() const { return CPolygon2D(5, points); }
};

struct CircleLineCase {
    const char* name;
    Vector2D center;
    int expected;
};

TEST(Collision2D, CircleAgainstSegment)
{
    const CLine2D line(0, 0, 10, 0);
    // The circle has radius 2. Along the segment a distance equal to the radius hits, as at (5,
    // 2), but at an end it must be smaller: (12, 0) is exactly 2 from the end (10, 0) and misses,
    // while (11, 1) is about 1.41 away and hits.
    const CircleLineCase cases[] = {
        {"above the reach", {5, 3}, 0},
        {"touching the inside", {5, 2}, 1},
        {"overlapping", {5, 1}, 1},
        {"end strictly inside", {11, 1}, 1},
        {"end exactly on the circle", {12, 0}, 0},
        {"beyond the end", {13, 0}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Collision::Circle_Line(CCircle(c.center, 2), line, nullptr, nullptr), c.expected) << c.name;

    Vector2D direction;
    float depth = 0;
    // Depth is the radius less the distance to the line, here 2 - 1 = 1, and the direction points
    // from the line towards the centre. In the miss below, 2 - 5 gives -3, so a negative depth is
    // the gap that remains.
    EXPECT_EQ(Collision::Circle_Line(CCircle(5, 1, 2), line, &direction, &depth), 1);
    EXPECT_TRUE(Near(direction, {0, 1}));
    EXPECT_FLOAT_EQ(depth, 1.0f);
    // Outputs are written even without a hit.
    EXPECT_EQ(Collision::Circle_Line(CCircle(5, -5, 2), line, &direction, &depth), 0);
    EXPECT_TRUE(Near(direction, {0, -1}));
    EXPECT_FLOAT_EQ(depth, -3.0f);

    // A point hits a segment up to and including one unit away, so 1.0 still counts and 1.1 does
    // not.
    const float distances[] = {0.9f, 1.0f, 1.1f};
    const int expected[] = {1, 1, 0};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Collision::Point_Line(Vector2D(5, distances[i]), line), expected[i]) << distances[i];
}

// A zero-length segment is its end point alone: only a circle holding that
// point strictly inside touches it.
TEST(Collision2D, ZeroLengthSegmentIsAPoint)
{
    const CLine2D dot(3, 4, 3, 4);
    Vector2D direction;
    float depth = 0;
    EXPECT_EQ(Collision::Circle_Line(CCircle(100, 100, 2), dot, &direction, &depth), 0);
    // The centre is 1 above the point, inside the radius of 2, which leaves a depth of 1 with the
    // direction straight up.
    EXPECT_EQ(Collision::Circle_Line(CCircle(3, 5, 2), dot, &direction, &depth), 1);
    EXPECT_TRUE(Near(direction, {0, 1}));
    EXPECT_FLOAT_EQ(depth, 1.0f);
    // The one-unit reach of the point test holds here too: 0.5 away hits.
    EXPECT_EQ(Collision::Point_Line(Vector2D(3, 4.5f), dot), 1);
    EXPECT_EQ(Collision::Point_Line(Vector2D(50, 50), dot), 0);
    // A rectangle of zero width still hits only what it reaches.
    EXPECT_EQ(Collision::Rect_Circle(Rect2D<float>(0, 0, 0, 0), CCircle(1.5f, 0, 1)), 0);
}

struct LineLineCase {
    const char* name;
    CLine2D a, b;
    int expected;
};

TEST(Collision2D, SegmentAgainstSegment)
{
    // The two cases meeting at (10, 10) are the same shapes with opposite answers; only the order
    // of the first segment's ends differs. In the last case both ends of the second segment lie
    // below the line y = x, so overlapping bounds alone must not count.
    const LineLineCase cases[] = {
        {"crossing diagonals", {0, 0, 10, 10}, {0, 10, 10, 0}, 1},
        {"meeting at an end, both running into it", {0, 0, 10, 10}, {10, 10, 20, 0}, 0},
        {"meeting at an end, first reversed", {10, 10, 0, 0}, {10, 10, 20, 0}, 1},
        {"parallel apart", {0, 0, 10, 0}, {0, 5, 10, 5}, 0},
        {"T touching", {0, 0, 10, 0}, {5, -5, 5, 0}, 1},
        {"collinear overlapping", {0, 0, 10, 0}, {5, 0, 15, 0}, 1},
        {"bounds overlap, lines miss", {0, 0, 10, 10}, {6, 0, 10, 3}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Collision::Line_Line(c.a, c.b), c.expected) << c.name;
}

TEST(Collision2D, PointInPolygon)
{
    const CPolygon2D square(5, kSquare);
    // Points on an edge or a corner count as inside, so (10, 5) and (0, 0) hit, while a point 0.01
    // outside the left edge does not.
    struct Case {
        Vector2D p;
        int expected;
    } cases[] = {{{5, 5}, 1}, {{15, 5}, 0}, {{10, 5}, 1}, {{0, 0}, 1}, {{-0.01f, 5}, 0}};
    for (const auto& c : cases) EXPECT_EQ(Collision::Point_Polygon(c.p, square), c.expected) << c.p.x << "," << c.p.y;
    // Either winding works.
    const Vector2D reversed[5] = {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    EXPECT_EQ(Collision::Point_Polygon(Vector2D(5, 5), CPolygon2D(5, reversed)), 1);
    // A polygon of one point has no edges and contains every point.
    EXPECT_EQ(Collision::Point_Polygon(Vector2D(99, -99), CPolygon2D(1, kSquare)), 1);
}

TEST(Collision2D, PolygonAndCircleAgainstPolygon)
{
    const CPolygon2D square(5, kSquare);
    EXPECT_EQ(Collision::Polygon_Polygon(square, Shifted(5, 5).Polygon()), 1);
    EXPECT_EQ(Collision::Polygon_Polygon(square, Shifted(20, 20).Polygon()), 0);
    // Crossing without any vertex inside the other: a plus sign.
    const Vector2D bar[5] = {{-5, 4}, {15, 4}, {15, 6}, {-5, 6}, {-5, 4}};
    EXPECT_EQ(Collision::Polygon_Polygon(square, CPolygon2D(5, bar)), 1);

    EXPECT_EQ(Collision::Circle_Polygon(CCircle(5, 5, 1), square), 1);
    // The centre is 1 outside the right edge with a radius of 2. At x = 13 it is 3 away and
    // misses; at (12, 12) the nearest corner is about 2.83 away.
    EXPECT_EQ(Collision::Circle_Polygon(CCircle(11, 5, 2), square), 1);
    EXPECT_EQ(Collision::Circle_Polygon(CCircle(13, 5, 2), square), 0);
    EXPECT_EQ(Collision::Circle_Polygon(CCircle(12, 12, 2), square), 0) << "bounds overlap, corner out of reach";

    EXPECT_EQ(Collision::Line_Polygon(CLine2D(5, 5, 50, 50), square), 1) << "end inside";
    EXPECT_EQ(Collision::Line_Polygon(CLine2D(-5, 5, 15, 5), square), 1) << "through";
    EXPECT_EQ(Collision::Line_Polygon(CLine2D(-5, 15, 15, 15), square), 0);
}

TEST(Collision2D, RectanglesArePixelInclusiveOnlyWherePixelsMatter)
{
    using R = Rect2D<float>;
    // The arguments are left, top, width and height. Point_Rect includes the far edge, but two
    // rectangles that only share an edge do not hit; starting at x = 9 gives a one-unit overlap
    // and does.
    const R r(0, 0, 10, 10);
    EXPECT_EQ(Collision::Point_Rect(Vector2D(10, 5), r), 1);
    EXPECT_EQ(Collision::Point_Rect(Vector2D(10.01f, 5), r), 0);
    EXPECT_EQ(Collision::Rect_Rect(r, R(10, 0, 10, 10)), 0) << "sharing the outer edge";
    EXPECT_EQ(Collision::Rect_Rect(r, R(9, 0, 10, 10)), 1);
    EXPECT_EQ(Collision::Rect_Rect(r, R(0, 10, 10, 10)), 0);
    // A width of -10 from x = 10 covers 0 to 10, which contains the small rectangle at 5.
    EXPECT_EQ(Collision::Rect_Rect(R(10, 0, -10, 10), R(5, 0, 1, 1)), 1) << "negative width is ordered";
    EXPECT_EQ(Collision::Rect_Circle(r, CCircle(12, 5, 2.5f)), 1);
    EXPECT_EQ(Collision::Rect_Circle(r, CCircle(13, 5, 2.5f)), 0);
    EXPECT_EQ(Collision::Rect_Circle(r, CCircle(5, 5, 100)), 1) << "rectangle inside the circle";
    EXPECT_EQ(Collision::Rect_Line(r, CLine2D(1, 1, 2, 2)), 1);
    EXPECT_EQ(Collision::Rect_Line(r, CLine2D(-5, 5, 15, 5)), 1);
    EXPECT_EQ(Collision::Rect_Line(r, CLine2D(-5, 15, 15, 15)), 0);

    EXPECT_EQ(Collision::Rect_Polygon(r, Shifted(9, 9).Polygon()), 1) << "a vertex inside";
    // No square corner lies within 4 to 6, so looking for polygon vertices inside the rectangle
    // would miss this one.
    EXPECT_EQ(Collision::Rect_Polygon(R(4, 4, 2, 2), CPolygon2D(5, kSquare)), 1) << "polygon around the rectangle";
    EXPECT_EQ(Collision::Rect_Polygon(r, Shifted(30, 0).Polygon()), 0);
}

TEST(Collision2D, CirclesAndPoints)
{
    // Circles need real overlap: a distance of 2 equals the sum of the radii and misses. A point
    // exactly on the circle does count, as 3, 4 and 5 show.
    EXPECT_EQ(Collision::Circle_Circle(CCircle(0, 0, 1), CCircle(2, 0, 1)), 0) << "touching";
    EXPECT_EQ(Collision::Circle_Circle(CCircle(0, 0, 1), CCircle(1.9f, 0, 1)), 1);
    EXPECT_EQ(Collision::Point_Circle(Vector2D(3, 4), CCircle(0, 0, 5)), 1) << "on the circle";
    EXPECT_EQ(Collision::Point_Circle(Vector2D(3, 4.01f), CCircle(0, 0, 5)), 0);
    EXPECT_EQ(Collision::Point_Point(Vector2D(1, 2), Vector2D(1, 2)), 1);
    EXPECT_EQ(Collision::Point_Point(Vector2D(1, 2), Vector2D(1, -2)), 0);
}

// A polygon without points is bad input: every test answers 0 instead of
// reading a point that is not there.
TEST(Collision2D, EmptyPolygonHitsNothing)
{
    const CPolygon2D none;
    // A count without an array must be treated as empty too, so checking the count alone is not
    // enough.
    const CPolygon2D noArray(5, nullptr);
    const CPolygon2D square(5, kSquare);
    for (const CPolygon2D& empty : {none, noArray}) {
        EXPECT_EQ(Collision::Point_Polygon(Vector2D(0, 0), empty), 0);
        EXPECT_EQ(Collision::Circle_Polygon(CCircle(0, 0, 5), empty), 0);
        EXPECT_EQ(Collision::Line_Polygon(CLine2D(0, 0, 1, 1), empty), 0);
        EXPECT_EQ(Collision::Rect_Polygon(Rect2D<float>(0, 0, 5, 5), empty), 0);
        EXPECT_EQ(Collision::Polygon_Polygon(square, empty), 0);
        EXPECT_EQ(Collision::Polygon_Polygon(empty, square), 0);
    }
}

} // namespace
