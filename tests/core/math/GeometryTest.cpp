/*
 * Checks planes, boxes and the 3D collision functions against values that can be worked out by
 * hand. The first tests pin how planes and boxes are built, including corner and face order, and
 * the collision tests then use those shapes. Boundary cases matter most: some functions count
 * touching as a hit and others do not, and the plane and box tests against segments depend on the
 * segment's direction or starting side. The last test shows that a box set from raw corners needs
 * Update before its bounds are valid.
 */
#include <gtest/gtest.h>

#include "MathTestUtil.h"
#include "Zelta/Geometry.h"
#include "Zelta/Matrix4x4.h"

using namespace Zelta;
using MathTest::Near;

namespace {

// Builds a box from two opposite corners, carried through the matrix; with the default matrix it
// stays aligned to the axes.
CBox AxisBox(const Vector3D& lo, const Vector3D& hi, const Matrix4x4& m = Matrix4x4())
{
    CBox box;
    box.CreateBox(lo, hi, m);
    return box;
}

// Exposes the protected rebuild for boxes set from raw corners.
struct OpenBox : CBox {
    using CBox::Update;
};

TEST(CPlane, Builders)
{
    CPlane p;
    // The order of the points decides which way the normal faces: x then y gives +z, and swapping
    // the last two below gives -z. The stored point is the average of the three.
    p.FromPoint(Vector3D(0, 0, 0), Vector3D(1, 0, 0), Vector3D(0, 1, 0));
    EXPECT_TRUE(Near(p.normal, {0, 0, 1}));
    EXPECT_FLOAT_EQ(p.d, 0.0f);
    EXPECT_TRUE(Near(p.point, {1.0f / 3, 1.0f / 3, 0}));
    p.FromPoint(Vector3D(0, 0, 0), Vector3D(0, 1, 0), Vector3D(1, 0, 0));
    EXPECT_TRUE(Near(p.normal, {0, 0, -1}));

    CPlane q;
    q.FromNormal(Vector3D(1, 2, 3), Vector3D(0, 0, 2));
    EXPECT_TRUE(Near(q.normal, {0, 0, 1}));
    // The normal (0, 0, 2) is scaled to unit length first, then d is minus its dot product with
    // the point, -3. Dot adds d back, so z = 10 gives 10 - 3 = 7, the signed distance.
    EXPECT_FLOAT_EQ(q.d, -3.0f);
    EXPECT_FLOAT_EQ(q.Dot(Vector3D(0, 0, 10)), 7.0f);
    // The four-float form keeps its normal as given.
    EXPECT_TRUE(Near(CPlane(0, 0, 2, 1).normal, {0, 0, 2}, 0.0f));
    // Collinear points give a zero normal, not NaN.
    q.FromPoint(Vector3D(0, 0, 0), Vector3D(1, 1, 1), Vector3D(2, 2, 2));
    EXPECT_TRUE(Near(q.normal, {0, 0, 0}, 0.0f));
}

TEST(CBox, CreateBoxCornersPlanesAndBounds)
{
    const CBox box = AxisBox(Vector3D(0, 0, 0), Vector3D(1, 2, 3));
    // Corners 0 to 3 lie on the low x face and 4 to 7 on the high one, each going round the face
    // in the same order, so corner i + 4 is straight across from corner i.
    const float corners[8][3] = {{0, 0, 0}, {0, 2, 0}, {0, 2, 3}, {0, 0, 3},
                                 {1, 0, 0}, {1, 2, 0}, {1, 2, 3}, {1, 0, 3}};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(Near(box.GetPoint(i), {corners[i][0], corners[i][1], corners[i][2]}, 0.0f)) << i;
    // Normals point out of the box. The order is -x, +x, +y, -y, -z, +z, so the y pair has its
    // positive face first, unlike the other two.
    const float normals[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, -1}, {0, 0, 1}};
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(Near(box.planes[k].normal, {normals[k][0], normals[k][1], normals[k][2]})) << k;
    Vector3D lo, hi;
    box.GetMinMaxPoints(lo, hi);
    EXPECT_TRUE(Near(lo, {0, 0, 0}, 0.0f));
    EXPECT_TRUE(Near(hi, {1, 2, 3}, 0.0f));
    EXPECT_TRUE(Near(box.center, {0.5f, 1, 1.5f}, 0.0f));
    // Out-of-range corner indices answer the last corner instead of reading past.
    EXPECT_EQ(&box.GetPoint(8), &box.GetPoint(7));
}

TEST(CBox, UpdatePointsAndProjection)
{
    CBox box;
    const Vector3D axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Sizes are full lengths, not half lengths: 2 along x around 10 gives 9 to 11.
    const float sizes[3] = {2, 4, 6};
    box.UpdatePoints(Vector3D(10, 20, 30), axes, sizes);
    EXPECT_TRUE(Near(box.min, {9, 18, 27}, 0.0f));
    EXPECT_TRUE(Near(box.max, {11, 22, 33}, 0.0f));

    // A matrix whose w column doubles: CreateBox ignores it, the projection
    // form divides by it.
    Matrix4x4 m;
    m.m[3][3] = 2.0f;
    CBox plain = AxisBox(Vector3D(0, 0, 0), Vector3D(4, 4, 4), m);
    CBox projected;
    projected.CreateBoxProjection(Vector3D(0, 0, 0), Vector3D(4, 4, 4), m);
    EXPECT_TRUE(Near(plain.max, {4, 4, 4}, 0.0f));
    // The corner (4, 4, 4) comes out with w = 2, and dividing by it leaves (2, 2, 2).
    EXPECT_TRUE(Near(projected.max, {2, 2, 2}, 0.0f));

    CBox sorted;
    sorted.sortKey = 1.0f;
    CBox later;
    later.sortKey = 2.0f;
    // Boxes are ordered by sortKey alone, whatever their corners are.
    EXPECT_EQ(sorted < later, 1);
    EXPECT_EQ(later > sorted, 1);
}

TEST(Collision3D, PlaneTests)
{
    CPlane z5;
    z5.FromNormal(Vector3D(0, 0, 5), Vector3D(0, 0, 1));
    // Starts at a value no hit here produces, so the miss below can show that the output was left
    // as it was.
    Vector3D hit(-1, -1, -1);
    // The segment must run from the side the normal points to towards the back: z from 10 down to
    // 0 hits at z = 5, and the same segment reversed misses.
    EXPECT_EQ(Collision::Line_Plane(CLine3D(1, 2, 10, 1, 2, 0), z5, hit), 1);
    EXPECT_TRUE(Near(hit, {1, 2, 5}));
    hit.Set(-1, -1, -1);
    EXPECT_EQ(Collision::Line_Plane(CLine3D(1, 2, 0, 1, 2, 10), z5, hit), 0);
    EXPECT_TRUE(Near(hit, {-1, -1, -1}, 0.0f)) << "untouched without a hit";
    // A segment lying in the plane hits at its start instead of 0/0.
    EXPECT_EQ(Collision::Line_Plane(CLine3D(1, 2, 5, 3, 4, 5), z5, hit), 1);
    EXPECT_TRUE(Near(hit, {1, 2, 5}, 0.0f));

    EXPECT_EQ(Collision::Point_Plane(Vector3D(3, 3, 5), z5), 1);
    EXPECT_EQ(Collision::Point_Plane(Vector3D(3, 3, 5.0001f), z5), 0);
    // The sphere test is against the whole half-space behind the plane, so a centre far behind it
    // still hits. In front, the centre may be up to one radius away: 6 - 5 = 1 touches and counts,
    // 7 - 5 = 2 does not.
    EXPECT_EQ(Collision::Sphere_Plane(CSphere(0, 0, -100, 1), z5), 1);
    EXPECT_EQ(Collision::Sphere_Plane(CSphere(0, 0, 7, 1), z5), 0);
    EXPECT_EQ(Collision::Sphere_Plane(CSphere(0, 0, 6, 1), z5), 1);

    // The last three arguments are half lengths, so this box reaches 1 along the normal. Its
    // centre is 0.5 from the plane z = 5 and hits; moved to z = 7 it is 2 away and misses, yet the
    // distance is still written.
    const CBoxOBB box(Vector3D(0, 0, 5.5f), Vector3D(1, 0, 0), Vector3D(0, 1, 0), Vector3D(0, 0, 1), 1, 1, 1);
    float distance = 0;
    EXPECT_EQ(Collision::BoxOBB_Plane(box, CPlane(0, 0, 1, -5), &distance), 1);
    EXPECT_FLOAT_EQ(distance, 0.5f);
    CBoxOBB far = box;
    far.center.z = 7;
    EXPECT_EQ(Collision::BoxOBB_Plane(far, CPlane(0, 0, 1, -5), &distance), 0);
    EXPECT_FLOAT_EQ(distance, 2.0f);
    // The distance output may be null.
    EXPECT_EQ(Collision::BoxOBB_Plane(far, CPlane(0, 0, 1, -5), nullptr), 0);
}

TEST(Collision3D, PointsAndSpheres)
{
    const CSphere unit(0, 0, 0, 1);
    EXPECT_EQ(Collision::Point_Sphere(Vector3D(1, 0, 0), unit), 0) << "surface is outside";
    EXPECT_EQ(Collision::Point_Sphere(Vector3D(0.5f, 0, 0), unit), 1);
    EXPECT_EQ(Collision::Sphere_Sphere(unit, CSphere(2, 0, 0, 1)), 0) << "touching is apart";
    EXPECT_EQ(Collision::Sphere_Sphere(unit, CSphere(1.9f, 0, 0, 1)), 1);
    EXPECT_EQ(Collision::Point_Point(Vector3D(1, 2, 3), Vector3D(1, 2, 3)), 1);
    EXPECT_EQ(Collision::Point_Point(Vector3D(1, 2, 3), Vector3D(1, 2, 3.5f)), 0);
    const CBox box = AxisBox(Vector3D(0, 0, 0), Vector3D(10, 10, 10));
    EXPECT_EQ(Collision::Point_Box(Vector3D(10, 5, 5), box), 1) << "faces count";
    EXPECT_EQ(Collision::Point_Box(Vector3D(10.01f, 5, 5), box), 0);
}

struct SphereLineCase {
    const char* name;
    CSphere sphere;
    int expected;
};

TEST(Collision3D, SphereLineAndPointLine)
{
    const CLine3D line(0, 0, 0, 10, 0, 0);
    // The radius is compared in two ways. Exactly 2 from the middle of the segment hits, but
    // exactly 2 from an end, at x = 12, misses; at x = 11 the end is 1 away and counts.
    const SphereLineCase cases[] = {
        {"tangent to the middle", CSphere(5, 2, 0, 2), 1},
        {"touching only the end", CSphere(12, 0, 0, 2), 0},
        {"beyond the end", CSphere(13, 0, 0, 2), 0},
        {"end strictly inside", CSphere(11, 0, 0, 2), 1},
        {"centre on the line", CSphere(5, 0, 0, 0.5f), 1},
        {"off to the side", CSphere(5, 3, 0, 2), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Collision::Sphere_Line(c.sphere, line), c.expected) << c.name;

    // As in 2D, a point hits within one unit of the segment, the limit included.
    EXPECT_EQ(Collision::Point_Line(Vector3D(5, 0.99f, 0), line), 1);
    EXPECT_EQ(Collision::Point_Line(Vector3D(5, 1.0f, 0), line), 1);
    EXPECT_EQ(Collision::Point_Line(Vector3D(5, 1.01f, 0), line), 0);
    // A zero-length segment only hits with its end strictly inside.
    EXPECT_EQ(Collision::Sphere_Line(CSphere(0, 0, 0, 1), CLine3D(0.5f, 0, 0, 0.5f, 0, 0)), 1);
    EXPECT_EQ(Collision::Sphere_Line(CSphere(0, 0, 0, 1), CLine3D(3, 0, 0, 3, 0, 0)), 0);
}

// Two expected answers per segment, because the functions disagree once a segment starts inside
// the box: one that only leaves gives 0 for Line_Box and 1 for Line_BoxAABB.
struct LineBoxCase {
    const char* name;
    CLine3D line;
    int entering; // Line_Box: the segment must enter through a face
    int aabb;     // Line_BoxAABB: any overlap
};

TEST(Collision3D, SegmentsAgainstBoxes)
{
    const CBox box = AxisBox(Vector3D(0, 0, 0), Vector3D(10, 10, 10));
    const CBoxAABB aabb(Vector3D(0, 0, 0), Vector3D(10, 10, 10));
    // The diagonal miss lies on x + y = 25, while the nearest box edge has x + y = 20, so the
    // segment passes outside although the bounds overlap. A segment lying in the x = 0 face counts
    // for both functions.
    const LineBoxCase cases[] = {
        {"enters from -x", CLine3D(-5, 5, 5, 5, 5, 5), 1, 1},
        {"leaves through +x", CLine3D(5, 5, 5, 15, 5, 5), 0, 1},
        {"wholly inside", CLine3D(2, 5, 5, 8, 5, 5), 0, 1},
        {"passes through", CLine3D(-5, 5, 5, 15, 5, 5), 1, 1},
        {"misses above", CLine3D(-5, 15, 5, 15, 15, 5), 0, 0},
        {"misses the corner diagonally", CLine3D(5, 20, 5, 20, 5, 5), 0, 0},
        {"along a face", CLine3D(0, 0, 5, 0, 10, 5), 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Collision::Line_Box(c.line, box), c.entering) << c.name;
        EXPECT_EQ(Collision::Line_BoxAABB(c.line, aabb), c.aabb) << c.name;
    }
}

struct BoxPairCase {
    const char* name;
    Vector3D lo, hi;
    int expected;
};

TEST(Collision3D, BoxAgainstBox)
{
    const CBox a = AxisBox(Vector3D(0, 0, 0), Vector3D(10, 10, 10));
    // Sharing a face is a hit here, unlike rectangles in 2D. The bar sticks out on both sides of
    // the box, so neither box holds a corner of the other.
    const BoxPairCase cases[] = {
        {"overlapping", {5, 5, 5}, {15, 15, 15}, 1},
        {"sharing a face", {10, 0, 0}, {20, 10, 10}, 1},
        {"inside", {2, 2, 2}, {4, 4, 4}, 1},
        {"containing", {-5, -5, -5}, {15, 15, 15}, 1},
        {"separated", {11, 0, 0}, {20, 10, 10}, 0},
        {"crossing bar", {-5, 4, 4}, {15, 6, 6}, 1},
    };
    for (const auto& c : cases) {
        const CBox b = AxisBox(c.lo, c.hi);
        EXPECT_EQ(Collision::Box_Box(a, b), c.expected) << c.name;
        // Swapping the boxes must not change the answer, which matters most when one contains the
        // other.
        EXPECT_EQ(Collision::Box_Box(b, a), c.expected) << c.name << " reversed";
    }
    // Bounds overlap but the rotated box stays outside a's corner region.
    const CBox turned = AxisBox(Vector3D(-1, -1, -1), Vector3D(1, 1, 1),
                                Matrix4x4::GetRotationZ(45) * Matrix4x4::GetTranslation(11.2f, 11.2f, 5));
    // Turned by 45 degrees, the box reaches about 1.41 along x and y, so its bounds begin near
    // 9.79 and overlap. Along the diagonal its face is only 1 from its centre, while the corner
    // (10, 10) is about 1.70 away, so there is a gap.
    EXPECT_EQ(Collision::Box_Box(a, turned), 0);
    // Centred at y = 5, the turned box points an edge at the face x = 10 and reaches about 9.59,
    // so it overlaps.
    const CBox turnedNear = AxisBox(Vector3D(-1, -1, -1), Vector3D(1, 1, 1),
                                    Matrix4x4::GetRotationZ(45) * Matrix4x4::GetTranslation(11, 5, 5));
    EXPECT_EQ(Collision::Box_Box(a, turnedNear), 1);

    const CBoxAABB unit(Vector3D(0, 0, 0), Vector3D(1, 1, 1));
    EXPECT_EQ(Collision::BoxAABB_BoxAABB(unit, CBoxAABB(Vector3D(1, 0, 0), Vector3D(2, 1, 1))), 1);
    EXPECT_EQ(Collision::BoxAABB_BoxAABB(unit, CBoxAABB(Vector3D(1.01f, 0, 0), Vector3D(2, 1, 1))), 0);
}

TEST(Collision3D, OrientedBoxes)
{
    const Vector3D x(1, 0, 0), y(0, 1, 0), z(0, 0, 1);
    const CBoxOBB a(Vector3D(0, 0, 0), x, y, z, 1, 1, 1);
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(a, CBoxOBB(Vector3D(2, 0, 0), x, y, z, 1, 1, 1)), 1) << "touching";
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(a, CBoxOBB(Vector3D(2.1f, 0, 0), x, y, z, 1, 1, 1)), 0);
    // Turned 45 degrees about z, its corner reaches sqrt(2) along x.
    const Vector3D d1 = Vector3D::GetNormalize(Vector3D(1, 1, 0)), d2 = Vector3D::GetNormalize(Vector3D(-1, 1, 0));
    // The half length 1 and the turned box's reach of about 1.41 add up to 2.41, so centres 2.3
    // apart hit and 2.5 apart do not.
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(a, CBoxOBB(Vector3D(2.3f, 0, 0), d1, d2, z, 1, 1, 1)), 1);
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(a, CBoxOBB(Vector3D(2.5f, 0, 0), d1, d2, z, 1, 1, 1)), 0);
    // Separated only along an edge-edge axis.
    const Vector3D e1 = Vector3D::GetNormalize(Vector3D(0, 1, 1)), e2 = Vector3D::GetNormalize(Vector3D(0, -1, 1));
    const Vector3D f1 = Vector3D::GetNormalize(Vector3D(1, 0, 1)), f2 = Vector3D::GetNormalize(Vector3D(-1, 0, 1));
    // Each box is turned to put an edge, about 1.41 from its centre, towards the other, so they
    // meet at a distance of about 2.83. At 2.928 a gap of 0.1 remains, which only the cross
    // product of the two edge directions reveals; at 2.7 they overlap.
    const CBoxOBB ridgeA(Vector3D(0, 0, 0), x, e1, e2, 1, 1, 1);
    // A's top ridge runs along x at z = sqrt 2, B's bottom ridge along y.
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(ridgeA, CBoxOBB(Vector3D(0, 0, 2.928f), f1, y, f2, 1, 1, 1)), 0);
    EXPECT_EQ(Collision::BoxOBB_BoxOBB(ridgeA, CBoxOBB(Vector3D(0, 0, 2.7f), f1, y, f2, 1, 1, 1)), 1);
}

TEST(CBox, RawCornersNeedTheirRebuild)
{
    OpenBox box;
    const CBox source = AxisBox(Vector3D(1, 1, 1), Vector3D(2, 2, 2));
    // Only the corners are taken over; min and max keep their initial zeros until Update derives
    // them from the new points.
    box.SetPoints(source.points);
    EXPECT_TRUE(Near(box.max, {0, 0, 0}, 0.0f)) << "SetPoints leaves bounds alone";
    box.Update();
    EXPECT_TRUE(Near(box.max, {2, 2, 2}, 0.0f));
}

} // namespace
