/*
 * Builds planes and eight-corner boxes and tests points, spheres, segments and boxes against each
 * other in space. A box keeps its corners as the source and derives six face planes, axis bounds
 * and a centre from them in Update, so the box tests are only right after Update has followed the
 * last corner change. The fixed corner numbering ties everything together: the tables of planes,
 * face loops and edges all index it. Box against box goes from cheap bounds, through corner masks,
 * to edge crossings.
 */
#include "Zelta/Geometry.h"

#include <algorithm>
#include <cmath>

#include "Zelta/Matrix4x4.h"

namespace Zelta {

namespace {

// Corners that build each face plane, and each face's corner loop.
constexpr int kPlaneCorners[6][3] = {{0, 3, 1}, {4, 5, 7}, {1, 2, 5}, {0, 4, 3}, {1, 5, 0}, {2, 3, 6}};
// Row k must describe the same face as row k of kPlaneCorners. With a as the low corner and b as
// the high one the normals point out of the box: corners 0, 3, 1 give (0,0,1) x (0,1,0) =
// (-1,0,0). The inside tests rely on that direction.
constexpr int kFaceLoops[6][4] = {{3, 2, 1, 0}, {4, 5, 6, 7}, {1, 2, 6, 5}, {3, 0, 4, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}};
constexpr int kEdges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                               {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// Corners of the axis box spanned by a and b, in box numbering.
void AxisBoxCorners(const Vector3D& a, const Vector3D& b, Vector3D out[8])
{
    out[0].Set(a.x, a.y, a.z);
    out[1].Set(a.x, b.y, a.z);
    out[2].Set(a.x, b.y, b.z);
    out[3].Set(a.x, a.y, b.z);
    out[4].Set(b.x, a.y, a.z);
    out[5].Set(b.x, b.y, a.z);
    out[6].Set(b.x, b.y, b.z);
    out[7].Set(b.x, a.y, b.z);
}

// The segment p0 -> p1 runs from the plane's front (or the plane) to its back
// (or the plane). A segment lying in the plane crosses at p0, rather than at
// the undefined point 0/0 would give.
bool CrossPlane(const Vector3D& p0, const Vector3D& p1, const CPlane& plane, Vector3D& hit)
{
    float s0 = plane.Dot(p0);
    if (s0 < 0.0f) return false;
    float s1 = plane.Dot(p1);
    if (s1 > 0.0f) return false;
    float denom = s0 - s1;
    // The signed distances give the fraction along the segment: 3 in front and 1 behind give 3 /
    // (3 + 1) = 0.75.
    hit = denom == 0.0f ? p0 : p0 + (p1 - p0) * (s0 / denom);
    return true;
}

// The segment enters face k of the box.
bool SegmentThroughFace(const Vector3D& p0, const Vector3D& p1, const CBox& box, int k)
{
    const CPlane& plane = box.planes[k];
    Vector3D h;
    if (!CrossPlane(p0, p1, plane, h)) return false;
    for (int i = 0; i < 4; ++i) {
        const Vector3D& c0 = box.points[kFaceLoops[k][i]];
        const Vector3D& c1 = box.points[kFaceLoops[k][(i + 1) % 4]];
        // For a hit inside the face, this vector points against the normal, or is zero, at each
        // side of the loop; one that points along the normal puts the hit outside.
        Vector3D side = Vector3D().Cross(h - c1, h - c0);
        if (side.Dot(plane.normal) > 0.0f) return false;
    }
    return true;
}

bool SegmentEntersBox(const Vector3D& p0, const Vector3D& p1, const CBox& box)
{
    // Only front-to-back crossings count, so a segment that starts strictly inside the box finds
    // no face, even if it leaves the box later.
    for (int k = 0; k < 6; ++k)
        if (SegmentThroughFace(p0, p1, box, k)) return true;
    return false;
}

bool BoundsOverlap(const Vector3D& aMin, const Vector3D& aMax, const Vector3D& bMin, const Vector3D& bMax)
{
    return !(aMin.x > bMax.x || bMin.x > aMax.x || aMin.y > bMax.y || bMin.y > aMax.y ||
             aMin.z > bMax.z || bMin.z > aMax.z);
}

// Corner test of one box against the planes of another: 1 when a corner lies
// inside (or on) all planes, 0 when all corners are outside one same plane,
// -1 when undecided.
int CornersAgainstPlanes(const CBox& corners, const CBox& planes)
{
    // One bit per plane. A corner outside plane 1 only (000010) and another outside plane 2 only
    // (000100) leave no common bit, so no single face plane separates the boxes and the answer
    // stays open.
    unsigned common = 0x3f;
    for (const Vector3D& p : corners.points) {
        unsigned mask = 0;
        for (int k = 0; k < 6; ++k)
            if (planes.planes[k].Dot(p) > 0.0f) mask |= 1u << k;
        if (mask == 0) return 1;
        common &= mask;
    }
    return common ? 0 : -1;
}

bool EdgesEnterBox(const CBox& edges, const CBox& box)
{
    // Listing each edge in one direction is enough for Box_Box: by then no corner lies inside the
    // other box, so an edge that reaches the inside has to enter from outside.
    for (const auto& e : kEdges)
        if (SegmentEntersBox(edges.points[e[0]], edges.points[e[1]], box)) return true;
    return false;
}

// Strictly between the two bounds, in either order.
bool StrictlyBetween(float v, float a, float b) { return (a < v && v < b) || (b < v && v < a); }

} // namespace

// ---------------------------------------------------------------- CPlane

CPlane& CPlane::FromNormal(const Vector3D& p, const Vector3D& n)
{
    normal.Normalize(n);
    d = -p.Dot(normal);
    return *this;
}

CPlane& CPlane::FromPoint(const Vector3D& p0, const Vector3D& p1, const Vector3D& p2)
{
    // The order of the points sets the direction of the normal, and swapping two of them flips
    // front and back.
    Vector3D n = Vector3D().Cross(p1 - p0, p2 - p0);
    normal.Normalize(n);
    d = -p0.Dot(normal);
    point = ((p0 + p1) + p2) * (1.0f / 3.0f);
    return *this;
}

// The normal has unit length, so this is the signed distance to the plane, positive on the side
// the normal points to.
float CPlane::Dot(const Vector3D& p) const { return normal.Dot(p) + d; }

// ---------------------------------------------------------------- CBox

void CBox::SetPoints(const Vector3D corners[8]) { std::copy(corners, corners + 8, points); }
// Indices above 7 give the last corner. Writing through the reference leaves planes, bounds and
// centre as they were until Update runs.
Vector3D& CBox::GetPoint(unsigned int i) { return points[std::min(i, 7u)]; }
const Vector3D& CBox::GetPoint(unsigned int i) const { return points[std::min(i, 7u)]; }

void CBox::GetMinMaxPoints(Vector3D& lo, Vector3D& hi) const
{
    lo = min;
    hi = max;
}

void CBox::UpdatePoints(const Vector3D& c, const Vector3D axes[3], const float sizes[3])
{
    Vector3D A = axes[0] * (sizes[0] * 0.5f);
    Vector3D B = axes[1] * (sizes[1] * 0.5f);
    Vector3D C = axes[2] * (sizes[2] * 0.5f);
    // Copied because c may refer to one of the corners written below. The sizes are full lengths,
    // halved above, unlike the extents of the oriented boxes, which are measured from the centre.
    Vector3D o = c;
    points[0] = o - A - B - C;
    points[1] = o - A + B - C;
    points[2] = o - A + B + C;
    points[3] = o - A - B + C;
    points[4] = o + A - B - C;
    points[5] = o + A + B - C;
    points[6] = o + A + B + C;
    points[7] = o + A - B + C;
    Update();
}

void CBox::Transform(const Matrix4x4& m) { Transform(points, m); }

void CBox::Transform(const Vector3D corners[8], const Matrix4x4& m)
{
    // The box's own corners may be the input, so corner i must depend on nothing but input corner
    // i.
    for (int i = 0; i < 8; ++i) points[i].Transform(corners[i], m);
    Update();
}

void CBox::TransformCoord(const Matrix4x4& m) { TransformCoord(points, m); }

void CBox::TransformCoord(const Vector3D corners[8], const Matrix4x4& m)
{
    for (int i = 0; i < 8; ++i) points[i].TransformCoord(corners[i], m);
    Update();
}

void CBox::CreateBox(const Vector3D& a, const Vector3D& b, const Matrix4x4& m)
{
    Vector3D corners[8];
    AxisBoxCorners(a, b, corners);
    Transform(corners, m);
}

void CBox::CreateBoxProjection(const Vector3D& a, const Vector3D& b, const Matrix4x4& m)
{
    Vector3D corners[8];
    AxisBoxCorners(a, b, corners);
    TransformCoord(corners, m);
}

void CBox::Update()
{
    for (int k = 0; k < 6; ++k)
        planes[k].FromPoint(points[kPlaneCorners[k][0]], points[kPlaneCorners[k][1]], points[kPlaneCorners[k][2]]);
    min = points[0];
    max = points[0];
    for (int i = 1; i < 8; ++i) {
        const Vector3D& p = points[i];
        min.Set(std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z));
        max.Set(std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z));
    }
    center = min + (max - min) * 0.5f;
}

// ---------------------------------------------------------------- Collision

namespace Collision {

int Point_Point(const Vector3D& a, const Vector3D& b) { return a == b; }
int Point_Sphere(const Vector3D& p, const CSphere& s) { return s.radius * s.radius > (p - s.center).LengthSq(); }
int Point_Line(const Vector3D& p, const CLine3D& line) { return Sphere_Line(CSphere(p, 1.0f), line); }

int Point_Plane(const Vector3D& p, const CPlane& plane)
{
    float s = plane.Dot(p);
    return s >= -0.00001f && s <= 0.00001f;
}

int Point_Box(const Vector3D& p, const CBox& box)
{
    // Uses the axis bounds and not the face planes, so for a turned box the points between the box
    // and its bounds count as well.
    return box.min.x <= p.x && p.x <= box.max.x && box.min.y <= p.y && p.y <= box.max.y &&
           box.min.z <= p.z && p.z <= box.max.z;
}

int Sphere_Sphere(const CSphere& a, const CSphere& b)
{
    float r = a.radius + b.radius;
    return r * r > (a.center - b.center).LengthSq();
}

int Sphere_Line(const CSphere& s, const CLine3D& line)
{
    const Vector3D& c = s.center;
    float r = s.radius;
    if (r * r > (c - line.start).LengthSq() || r * r > (c - line.end).LengthSq()) return 1;

    Vector3D D = line.end - line.start;
    Vector3D A = c - line.start;
    Vector3D N = Vector3D().Cross(D, A);
    Vector3D foot = c;
    // The cross product vanishes when the centre lies on the line, which then has no perpendicular
    // direction; the centre itself serves as the foot.
    if (N.Length() > 0.00001f) {
        Vector3D U = Vector3D::GetNormalize(Vector3D().Cross(D, N));
        // U points from the centre straight to the line, so m is their distance. For a segment
        // from (0,0,0) to (10,0,0) and a centre at (4,3,0), U is (0,-1,0), m is 3 and the foot is
        // (4,0,0), between the ends on x. One such axis is enough, because an axis along which the
        // segment does not extend can never pass the strict test.
        float m = U.Dot(line.start - c);
        if (m > r) return 0;
        foot = c + U * m;
    }
    return StrictlyBetween(foot.x, line.start.x, line.end.x) ||
           StrictlyBetween(foot.y, line.start.y, line.end.y) ||
           StrictlyBetween(foot.z, line.start.z, line.end.z);
}

// One-sided: a sphere entirely behind the plane also gives 1.
int Sphere_Plane(const CSphere& s, const CPlane& plane) { return s.radius >= plane.Dot(s.center); }

int Line_Plane(const CLine3D& line, const CPlane& plane, Vector3D& hit)
{
    Vector3D h;
    if (!CrossPlane(line.start, line.end, plane, h)) return 0;
    hit = h;
    return 1;
}

int Line_Box(const CLine3D& line, const CBox& box) { return SegmentEntersBox(line.start, line.end, box); }

int Box_Box(const CBox& a, const CBox& b)
{
    if (!BoundsOverlap(a.min, a.max, b.min, b.max)) return 0;
    int r = CornersAgainstPlanes(b, a);
    if (r >= 0) return r;
    r = CornersAgainstPlanes(a, b);
    if (r >= 0) return r;
    return EdgesEnterBox(b, a) || EdgesEnterBox(a, b);
}

int BoxAABB_BoxAABB(const CBoxAABB& a, const CBoxAABB& b) { return BoundsOverlap(a.min, a.max, b.min, b.max); }

// Separating axes on doubled quantities (no halving of sizes or midpoints).
int Line_BoxAABB(const CLine3D& line, const CBoxAABB& box)
{
    Vector3D E = box.max - box.min;
    Vector3D D = line.end - line.start;
    // Twice the offset between the midpoints, to match the full sizes in E and D. For a box from 0
    // to 2 and a segment from x = 3 to 5, M.x is 8 - 2 = 6, above 2 + 2, so they are apart.
    Vector3D M = (line.start + line.end) - (box.min + box.max);
    if (std::fabs(M.x) > E.x + std::fabs(D.x)) return 0;
    if (std::fabs(M.y) > E.y + std::fabs(D.y)) return 0;
    if (std::fabs(M.z) > E.z + std::fabs(D.z)) return 0;
    // The small addition keeps rounding from reporting a gap on the cross axes when the segment
    // runs nearly parallel to a box axis.
    float ax = std::fabs(D.x) + 0.000001f;
    float ay = std::fabs(D.y) + 0.000001f;
    float az = std::fabs(D.z) + 0.000001f;
    if (std::fabs(M.y * D.z - M.z * D.y) > E.y * az + E.z * ay) return 0;
    if (std::fabs(M.z * D.x - M.x * D.z) > E.x * az + E.z * ax) return 0;
    if (std::fabs(M.x * D.y - M.y * D.x) > E.x * ay + E.y * ax) return 0;
    return 1;
}

int BoxOBB_BoxOBB(const CBoxOBB& a, const CBoxOBB& b)
{
    Vector3D A[3], B[3];
    for (int i = 0; i < 3; ++i) {
        A[i] = a.axes[i] * a.extents[i];
        B[i] = b.axes[i] * b.extents[i];
    }
    Vector3D T = a.center - b.center;
    // Sum of |L . V[k]| over the three vectors but the one numbered skip
    // (-1 skips none).
    auto project = [](const Vector3D& L, const Vector3D (&V)[3], int skip) {
        float r = 0.0f;
        for (int k = 0; k < 3; ++k)
            if (k != skip) r += std::fabs(L.Dot(V[k]));
        return r;
    };
    auto separated = [&](const Vector3D& L, float rA, float rB) { return std::fabs(T.Dot(L)) > rA + rB; };

    for (int i = 0; i < 3; ++i)
        if (separated(a.axes[i], A[i].Length(), project(a.axes[i], B, -1))) return 0;
    for (int j = 0; j < 3; ++j)
        if (separated(b.axes[j], project(b.axes[j], A, -1), B[j].Length())) return 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Being perpendicular to both source axes, L gets nothing from them, so project skips
            // them. It needs no unit length, since both sides of the comparison scale alike.
            // Parallel axes give a zero L, which never separates, and the six face axes decide.
            Vector3D L = Vector3D().Cross(a.axes[i], b.axes[j]);
            if (separated(L, project(L, A, i), project(L, B, j))) return 0;
        }
    }
    return 1;
}

int BoxOBB_Plane(const CBoxOBB& box, const CPlane& plane, float* distance)
{
    float s = plane.Dot(box.center);
    // Half the width of the box along the plane normal; the box meets the plane when its centre is
    // no farther away than this.
    float r = box.extents[0] * std::fabs(plane.normal.Dot(box.axes[0])) +
              box.extents[1] * std::fabs(plane.normal.Dot(box.axes[1])) +
              box.extents[2] * std::fabs(plane.normal.Dot(box.axes[2]));
    if (distance) *distance = s;
    return r >= std::fabs(s);
}

} // namespace Collision

} // namespace Zelta
