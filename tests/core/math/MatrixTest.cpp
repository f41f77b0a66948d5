/*
 * Checks Matrix4x4 against hand-computed elements and against identities between its own
 * operations, such as a matrix times its inverse. Counting, Sparse and Composed supply fresh
 * inputs by value, so a test may modify its copy freely. Vectors are rows, so in a product the
 * left factor acts first and translation sits in the fourth row. Tolerance 0 marks results that
 * must be exact.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MathTestUtil.h"
#include "Zelta/Matrix4x4.h"

using namespace Zelta;
using MathTest::Near;
using MathTest::NearMatrix;
using MathTest::SameMatrix;

namespace {


// All sixteen elements differ, so a swapped row, column or index shows up in the result.
Matrix4x4 Counting() { return Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16); }
// Splits into two independent 2x2 blocks, x with z and y with w, which keeps its inverse easy to
// work out by hand.
Matrix4x4 Sparse() { return Matrix4x4(2, 0, 1, 0, 0, 3, 0, 1, 1, 0, 1, 0, 0, 1, 0, 2); }

// Scale (2, 3, 4), then RotationZXY(10, 20, 30), then translation (5, 6, 7).
Matrix4x4 Composed()
{
    return Matrix4x4::GetScaling(2, 3, 4) * Matrix4x4::GetRotationZXY(10, 20, 30) * Matrix4x4::GetTranslation(5, 6, 7);
}

TEST(Matrix4x4, IdentityAndIsIdentity)
{
    Matrix4x4 m;
    EXPECT_EQ(m.IsIdentity(), 1);
    // Negative zero compares equal to zero, so the matrix still counts as the identity.
    m.m[2][1] = -0.0f;
    EXPECT_EQ(m.IsIdentity(), 1);
    // This literal rounds to the next float above 1, so the smallest upward step is already enough
    // to fail the check.
    m.m[3][3] = 1.0000001f;
    EXPECT_EQ(m.IsIdentity(), 0);
    EXPECT_EQ(Matrix4x4::MatrixIdentity().IsIdentity(), 1);
    EXPECT_EQ(Matrix4x4().Clear().IsIdentity(), 0);
}

TEST(Matrix4x4, ProductsInRowVectorOrder)
{
    // First row by hand: 1*2 + 3*1 = 5, 2*3 + 4*1 = 10, 1*1 + 3*1 = 4, 2*1 + 4*2 = 10.
    const float product[] = {5, 10, 4, 10, 17, 26, 12, 22, 29, 42, 20, 34, 41, 58, 28, 46};
    Matrix4x4 p;
    p.Multiply(Counting(), Sparse());
    EXPECT_TRUE(SameMatrix(p, Matrix4x4(Format_Matrix4x4{{{5, 10, 4, 10}, {17, 26, 12, 22}, {29, 42, 20, 34}, {41, 58, 28, 46}}})));
    EXPECT_TRUE(SameMatrix(Counting() * Sparse(), p));
    Matrix4x4 t;
    // The result is the transpose of the whole product, not a product with one operand transposed.
    t.MultiplyTranspose(Counting(), Sparse());
    EXPECT_TRUE(SameMatrix(t, Matrix4x4(p).Transpose()));
    // The receiver may be the left operand.
    Matrix4x4 r = Counting();
    r *= Sparse();
    EXPECT_TRUE(SameMatrix(r, p));
    Matrix4x4 fromElements;
    fromElements = product;
    EXPECT_TRUE(SameMatrix(fromElements, p));
    // Assigning a null pointer keeps the old elements. The cast gives the literal the
    // element-pointer type.
    fromElements = static_cast<const float*>(nullptr);
    EXPECT_TRUE(SameMatrix(fromElements, p));
}

TEST(Matrix4x4, InverseKnownAndSingular)
{
    // The x/z block {2, 1, 1, 1} has determinant 1 and inverse {1, -1, -1, 2}; the y/w block {3,
    // 1, 1, 2} has determinant 5 and inverse {0.4, -0.2, -0.2, 0.6}.
    EXPECT_TRUE(NearMatrix(Sparse().GetInverse(), {1, 0, -1, 0, 0, 0.4f, 0, -0.2f, -1, 0, 2, 0, 0, -0.2f, 0, 0.6f}));
    Matrix4x4 m = Composed();
    Matrix4x4 inv = m.GetInverse();
    EXPECT_TRUE(SameMatrix(m, Composed())) << "GetInverse leaves the receiver";
    EXPECT_TRUE(SameMatrix(m * inv, Matrix4x4(), 1e-5f));
    m.Inverse();
    EXPECT_TRUE(SameMatrix(m, inv));
    // A singular matrix is not reported; the zero matrix gives NaN throughout.
    Matrix4x4 zero;
    zero.Clear().Inverse();
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isnan(zero.m[i / 4][i % 4])) << i;
    // Rank-deficient input yields non-finite values, never a crash.
    Matrix4x4 singular = Counting();
    singular.Inverse();
    bool allFinite = true;
    // One non-finite element is enough; which ones they are is left open.
    for (int i = 0; i < 16; ++i) allFinite = allFinite && std::isfinite(singular.m[i / 4][i % 4]);
    EXPECT_FALSE(allFinite);
}

TEST(Matrix4x4, ElementWiseArithmetic)
{
    // The scalar is added to all sixteen elements, not just the diagonal: 1 + 0.5 on it and 0 +
    // 0.5 elsewhere.
    Matrix4x4 plus = Matrix4x4() + 0.5f;
    EXPECT_TRUE(NearMatrix(plus, {1.5f, .5f, .5f, .5f, .5f, 1.5f, .5f, .5f, .5f, .5f, 1.5f, .5f, .5f, .5f, .5f, 1.5f}, 0.0f));
    EXPECT_TRUE(SameMatrix(Counting() * 2.0f, Counting() + Counting()));
    Matrix4x4 sum = Counting();
    sum += Matrix4x4();
    EXPECT_EQ(sum.m[0][0], 2.0f);
    EXPECT_EQ(sum.m[3][3], 17.0f);
}

TEST(Matrix4x4, RotationBuilders)
{
    EXPECT_TRUE(Near(Matrix4x4::GetRotationZ(30).GetRight(), {0.866025f, 0.5f, 0, 0}));
    // The order is z, then x, then y. The z turn gives (0.8660, 0.5, 0), the x turn (0.8660,
    // 0.4924, 0.0868), and the y turn gives x = 0.8660*0.9397 + 0.0868*0.3420 = 0.8435.
    EXPECT_TRUE(Near(Matrix4x4::GetRotationZXY(10, 20, 30).GetRight(), {0.843493f, 0.492404f, -0.214610f, 0}));
    // Zero and single-angle cases are the plain axis matrices.
    EXPECT_EQ(Matrix4x4::GetRotationZXY(0, 0, 0).IsIdentity(), 1);
    EXPECT_EQ(Matrix4x4::GetRotationX(0).IsIdentity(), 1);
    // With the other angles zero, the combined builder must match the single-axis one bit for bit.
    EXPECT_TRUE(SameMatrix(Matrix4x4::GetRotationZXY(0, 25, 0), Matrix4x4::GetRotationY(25), 0.0f));
    EXPECT_TRUE(SameMatrix(Matrix4x4::GetRotationZXY(40, 0, 0), Matrix4x4::GetRotationX(40), 0.0f));
    // The axis has length 2, so this holds only if the builder normalises it.
    EXPECT_TRUE(SameMatrix(Matrix4x4::GetRotationAxis(33, Vector3D(0, 2, 0)), Matrix4x4::GetRotationY(33)));
    // Turning directions: x turns +y to +z, y turns +z to +x.
    EXPECT_TRUE(Near(Matrix4x4::GetRotationX(90).GetUp(), {0, 0, 1, 0}));
    EXPECT_TRUE(Near(Matrix4x4::GetRotationY(90).GetFront(), {1, 0, 0, 0}));
}

TEST(Matrix4x4, Projections)
{
    Matrix4x4 m;
    // The field of view is in radians, unlike the rotation angles. Here cot(0.785398 / 2) =
    // 2.414214, divided by the aspect 16/9 gives 1.357995, and 1000 / 990 = 1.010101. Depth after
    // the division by w runs from 0 at z = 10 to 1 at z = 1000.
    m.Perspective(0.785398f, 10, 1000, 16.0f / 9.0f);
    EXPECT_TRUE(NearMatrix(m, {1.357995f, 0, 0, 0, 0, 2.414214f, 0, 0, 0, 0, 1.010101f, 1, 0, 0, -10.101010f, 0}));
    // The right-handed form looks down -z, so w becomes -z and the depth scale changes sign.
    m.PerspectiveRH(0.785398f, 10, 1000, 16.0f / 9.0f);
    EXPECT_TRUE(NearMatrix(m, {1.357995f, 0, 0, 0, 0, 2.414214f, 0, 0, 0, 0, -1.010101f, -1, 0, 0, -10.101010f, 0}));
    // Here the z output itself is (z - 10) / 990, before any division by w.
    m.PerspectiveLinearDepth(0.785398f, 10, 1000, 16.0f / 9.0f);
    EXPECT_TRUE(NearMatrix(m, {1.357995f, 0, 0, 0, 0, 2.414214f, 0, 0, 0, 0, 1.0f / 990, 1, 0, 0, -10.0f / 990, 0}));
    m.Ortho(1280, 720, 10, 1000);
    // 2 / 1280 and 2 / 720 are so small that the default tolerance would hide a sizeable relative
    // error.
    EXPECT_TRUE(NearMatrix(m, {0.0015625f, 0, 0, 0, 0, 0.0027778f, 0, 0, 0, 0, 1.0f / 990, 0, 0, 0, -10.0f / 990, 1}, 1e-7f));
    // Maps x from -1..1 to 0..1280, flips y so that +1 lands on row 0, and squeezes depth 0..1
    // into 0.25..0.75.
    m.Screen(1280, 720, 0.25f, 0.75f);
    EXPECT_TRUE(NearMatrix(m, {640, 0, 0, 0, 0, -360, 0, 0, 0, 0, 0.5f, 0, 640, 360, 0.25f, 1}, 0.0f));
    m.LookAt(Vector3D(0, 0, -512), Vector3D(0, 0, 0), Vector3D(0, 1, 0));
    EXPECT_TRUE(NearMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 512, 1}));
    // The w of 9 in each argument must have no influence on the view.
    m.LookAt(Vector4D(0, 0, -512, 9), Vector4D(0, 0, 0, 9), Vector4D(0, 1, 0, 9));
    EXPECT_TRUE(NearMatrix(m, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 512, 1}));
    // Looking along +x from the origin: the view maps +x to +z.
    m.LookAt(Vector3D(0, 0, 0), Vector3D(5, 0, 0), Vector3D(0, 1, 0));
    EXPECT_TRUE(Near(Vector3D(1, 0, 0).Transform(m), {0, 0, 1}));
}

TEST(Matrix4x4, DissolutionAndCoordinateToggle)
{
    const Matrix4x4 m = Composed();
    Vector3D position, scale;
    Matrix4x4 rotation;
    // Composed scales first, so each row of the upper 3x3 is a rotation row times its axis scale.
    // The row lengths are therefore 2, 3 and 4, and dividing by them leaves the rotation.
    m.Dissolution(&position, &scale, &rotation);
    EXPECT_TRUE(Near(position, {5, 6, 7}));
    EXPECT_TRUE(Near(scale, {2, 3, 4}));
    EXPECT_TRUE(SameMatrix(rotation, Matrix4x4::GetRotationZXY(10, 20, 30)));
    // Each output is optional; a null one is skipped.
    m.Dissolution(nullptr, &scale, nullptr);
    EXPECT_TRUE(Near(scale, {2, 3, 4}));

    // Mirroring z on both sides negates the elements with exactly one index equal to 2, so m[3][2]
    // goes from 7 to -7 while m[2][2] keeps its sign.
    const Matrix4x4 flip = Matrix4x4::GetScaling(1, 1, -1);
    const Matrix4x4 expected = flip * m * flip;
    EXPECT_TRUE(SameMatrix(Matrix4x4().ToggleCoordinateSystem(m), expected, 1e-4f));
    Matrix4x4 self = m;
    EXPECT_TRUE(SameMatrix(self.ToggleCoordinateSystem(), expected, 1e-4f));
    EXPECT_FLOAT_EQ(self.m[3][2], -7.0f);
}

TEST(Matrix4x4, RowAccessors)
{
    Matrix4x4 m = Counting();
    // Only the upper 3x3 is taken over. The first three rows get 1 in the fourth column, and the
    // last row becomes 0, 0, 0, 1.
    EXPECT_TRUE(NearMatrix(m.GetRotation(), {1, 2, 3, 1, 5, 6, 7, 1, 9, 10, 11, 1, 0, 0, 0, 1}, 0.0f));
    Matrix4x4 s = Counting();
    s.SetRotation(Matrix4x4());
    // Setting also puts 1 in the fourth column and clears the translation, but m[3][3] keeps its
    // old 16.
    EXPECT_TRUE(NearMatrix(s, {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 16}, 0.0f));
    EXPECT_TRUE(NearMatrix(Composed().GetScale(), {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}));
    m.SetPosition(Vector3D(-1, -2, -3));
    EXPECT_TRUE(Near(m.GetPosition(), {-1, -2, -3}, 0.0f));
    EXPECT_EQ(m.m[3][3], 16.0f);
    // The Vector4D form writes the whole row, w included, whereas SetPosition above left m[3][3]
    // alone.
    m.SetUp(Vector4D(9, 8, 7, 6));
    EXPECT_TRUE(Near(m.GetUp(), {9, 8, 7, 6}, 0.0f));
    EXPECT_TRUE(NearMatrix(Matrix4x4().Translation(Vector4D(1, 2, 3, 0)), {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, 0.0f));
}

TEST(Matrix4x4, SlerpQuaternionKeepsOnlyRotation)
{
    // The translation of 10 is there to be lost: interpolation goes through quaternions, which
    // carry rotation only.
    Matrix4x4 m = Matrix4x4::GetRotationZ(0) * Matrix4x4::GetTranslation(10, 0, 0);
    m.SlerpQuaternion(Matrix4x4::GetRotationZ(90), 0.5f);
    EXPECT_TRUE(SameMatrix(m, Matrix4x4::GetRotationZ(45)));
}

Vector2D Mapped(const Matrix4x4& m, const Vector2D& p)
{
    // TransformCoord divides by the resulting w, which a perspective mapping needs to give plane
    // coordinates.
    Vector4D v = Vector4D().TransformCoord(Vector4D(p.x, p.y, 0, 1), m);
    return Vector2D(v.x, v.y);
}

TEST(Matrix4x4, Homographic2D)
{
    const Vector2D points[4] = {{10, 20}, {110, 20}, {110, 220}, {10, 220}};
    const Vector2D none[4] = {};
    // Zero offsets leave each corner in place, so the mapping is the identity.
    EXPECT_TRUE(SameMatrix(Matrix4x4().Homographic2D(points, none), Matrix4x4(), 1e-4f));

    const Vector2D offsets[4] = {{5, -5}, {0, 0}, {-10, 10}, {0, 0}};
    Matrix4x4 m;
    m.Homographic2D(points, offsets);
    for (int k = 0; k < 4; ++k) {
        // Offsets are relative to the corners: (10, 20) with offset (5, -5) must land on (15, 15).
        Vector2D target = points[k] + offsets[k];
        EXPECT_TRUE(Near(Mapped(m, points[k]), {target.x, target.y}, 1e-3f)) << k;
    }

    // Zero coordinates are nudged, so a corner at the origin lands near, not on, its target.
    const Vector2D square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Vector2D inward[4] = {{5, 5}, {-5, 5}, {-5, -5}, {5, -5}};
    m.Homographic2D(square, inward);
    EXPECT_TRUE(Near(Mapped(m, square[0]), {4.548f, 4.548f}, 2e-3f));
    // Missing arrays leave the receiver unchanged.
    Matrix4x4 unchanged = Counting();
    unchanged.Homographic2D(nullptr, inward);
    EXPECT_TRUE(SameMatrix(unchanged, Counting(), 0.0f));
}

} // namespace
