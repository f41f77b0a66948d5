/*
 * Checks Quaternion against known components and against Matrix4x4, which serves as the reference
 * for rotation direction and product order. Components are listed x, y, z, w, and angles are in
 * degrees. Where a rotation may come back as q or -q, both of which mean the same turn, the tests
 * convert to a matrix before comparing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MathTestUtil.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Quaternion.h"

using namespace Zelta;
using MathTest::Near;
using MathTest::SameMatrix;

namespace {

const Vector3D kX(1, 0, 0), kY(0, 1, 0), kZ(0, 0, 1);

TEST(Quaternion, SlerpTakesTheArcItIsGiven)
{
    const Quaternion identity;
    const Quaternion quarterZ = Quaternion::GetRotationAxis(90.0f, kZ);
    // A 90 degree turn is stored as its half angle, so halfway to it is a 45 degree turn: sin 22.5
    // = 0.382683 and cos 22.5 = 0.923880.
    EXPECT_TRUE(Near(Quaternion().Slerp(identity, quarterZ, 0.5f), {0, 0, 0.382683f, 0.923880f}));
    // No flip toward the shorter arc: the negated target goes the long way.
    const Quaternion negated(0, 0, -0.707107f, -0.707107f);
    // The dot product is -0.707107, an angle of 135 degrees between the inputs, and half of that
    // gives sin 67.5 = 0.923880 and cos 67.5 = 0.382683.
    EXPECT_TRUE(Near(Quaternion().Slerp(identity, negated, 0.5f), {0, 0, -0.923880f, 0.382683f}));
    // Equal inputs have nothing to interpolate.
    Quaternion q = quarterZ;
    // The angle between equal inputs is zero, and so is its sine, which the usual slerp weights
    // divide by. The result must be exact, and the receiver is also equal to the inputs here.
    EXPECT_TRUE(Near(q.Slerp(quarterZ, 0.3f), {quarterZ.x, quarterZ.y, quarterZ.z, quarterZ.w}, 0.0f));
    EXPECT_TRUE(Near(Quaternion().Slerp(identity, quarterZ, 0.0f), {0, 0, 0, 1}));
    EXPECT_TRUE(Near(Quaternion().Slerp(identity, quarterZ, 1.0f), {0, 0, 0.707107f, 0.707107f}));
}

TEST(Quaternion, FromAnglesAndAxes)
{
    EXPECT_TRUE(Near(Quaternion::GetRotationXYZ(10, 20, 30), {0.127679f, 0.144878f, 0.239298f, 0.951549f}));
    // The member form takes the axis first and the static form the angle first. An axis of length
    // 3 must give the same unit quaternion as length 1.
    EXPECT_TRUE(Near(Quaternion().RotationAxis(Vector3D(0, 0, 3), 90.0f), {0, 0, 0.707107f, 0.707107f}));
    // The quaternion and matrix builders agree about axis rotations.
    const Vector3D axis(1, 2, 3);
    EXPECT_TRUE(SameMatrix(Matrix4x4(Quaternion::GetRotationAxis(40.0f, axis)),
                           Matrix4x4::GetRotationAxis(40.0f, axis)));
    // And about the z, x, y order of the three-angle rotation.
    EXPECT_TRUE(SameMatrix(Matrix4x4(Quaternion::GetRotationXYZ(10, 20, 30)),
                           Matrix4x4::GetRotationZ(30) * Matrix4x4::GetRotationX(10) * Matrix4x4::GetRotationY(20)));
}

TEST(Quaternion, ProductKeepsMatrixOrder)
{
    const Quaternion a = Quaternion::GetRotationAxis(30.0f, kX);
    const Quaternion b = Quaternion::GetRotationAxis(50.0f, kY);
    const Matrix4x4 expected = Matrix4x4::GetRotationAxis(30.0f, kX) * Matrix4x4::GetRotationAxis(50.0f, kY);
    // The left factor turns first, as with row-vector matrices, which is the reverse of the
    // textbook quaternion product.
    EXPECT_TRUE(SameMatrix(Matrix4x4(Quaternion().Mul(a, b)), expected));
    EXPECT_TRUE(SameMatrix(Matrix4x4(a * b), expected));
    Quaternion c = a;
    c *= b;
    EXPECT_TRUE(SameMatrix(Matrix4x4(c), expected));
    // Turns about different axes do not commute; if they did, the checks above could not tell the
    // two orders apart.
    EXPECT_FALSE(SameMatrix(Matrix4x4(b * a), expected));
}

TEST(Quaternion, FromMatrixKnownValues)
{
    // Half of 30 degrees: sin 15 = 0.258819 and cos 15 = 0.965926.
    EXPECT_TRUE(Near(Quaternion(Matrix4x4::GetRotationZ(30)), {0, 0, 0.258819f, 0.965926f}));
    EXPECT_TRUE(Near(Quaternion().RotationMatrix(Matrix4x4::GetRotationX(120)), {0.866025f, 0, 0, 0.5f}));
    float x, y, z, w;
    Matrix4x4 negated = Matrix4x4() * -1.0f;
    // Minus the identity is a reflection, not a rotation, yet the call still answers 1. The x
    // candidate is 1 + m00 - m11 - m22 = 2, so x = sqrt(2) / 2, while the w candidate 1 - 3 = -2
    // has no real root.
    EXPECT_EQ(Quaternion::TransformRotateMatrixToQuaternion(x, y, z, w, negated), 1);
    EXPECT_TRUE(Near(Quaternion(x, y, z, w), {0.707107f, 0, 0, 0}));
}

// Both matrix-to-quaternion routines give back the rotation, whichever
// candidate component they pick.
TEST(Quaternion, MatrixRoundTripOverAllBranches)
{
    // The first four rows make w, x, y and z the largest component in turn; the others mix the
    // axes.
    const float angles[][3] = {{0, 0, 10}, {170, 0, 0}, {0, 175, 0}, {0, 0, 178}, {100, 40, 120},
                               {-30, 160, 45}, {10, 20, 30}, {179, -1, 90}};
    for (const auto& a : angles) {
        const Matrix4x4 m = Matrix4x4::GetRotationZXY(a[0], a[1], a[2]);
        EXPECT_TRUE(SameMatrix(Matrix4x4(Quaternion(m)), m)) << a[0] << " " << a[1] << " " << a[2];
        Quaternion q;
        Quaternion::TransformRotateMatrixToQuaternion(q.x, q.y, q.z, q.w, m);
        EXPECT_TRUE(SameMatrix(Matrix4x4(q), m)) << a[0] << " " << a[1] << " " << a[2];
    }
}

TEST(Quaternion, ComponentOperations)
{
    const Quaternion q(1, 2, 3, 4);
    EXPECT_TRUE(Near(Quaternion(q).Conjugate(), {-1, -2, -3, 4}, 0.0f));
    // Mirroring z reverses turns about x and y but not about z, so only x and y change sign.
    EXPECT_TRUE(Near(Quaternion(q).ToggleCoordinateSystem(), {-1, -2, 3, 4}, 0.0f));
    EXPECT_TRUE(Near(q / 2.0f, {0.5f, 1, 1.5f, 2}, 0.0f));
    EXPECT_TRUE(Near(q * 2.0f, {2, 4, 6, 8}, 0.0f));
    EXPECT_TRUE(Near(q + q, {2, 4, 6, 8}, 0.0f));
    EXPECT_TRUE(Near(Quaternion(q).Sub(Quaternion(1, 1, 1, 1)), {0, 1, 2, 3}, 0.0f));
    // Lerp blends the components and does not normalise the result.
    EXPECT_TRUE(Near(Quaternion().Lerp(Quaternion(0, 0, 0, 0), q, 0.5f), {0.5f, 1, 1.5f, 2}, 0.0f));
    EXPECT_FLOAT_EQ(q.LengthSq(), 30.0f);
    EXPECT_FLOAT_EQ(q.Dot(Quaternion(1, 1, 1, 1)), 10.0f);
    EXPECT_TRUE(Near(Quaternion(5, 6, 7, 8).Identity(), {0, 0, 0, 1}, 0.0f));
}

TEST(Quaternion, DegenerateInputsStayFinite)
{
    // A zero quaternion normalises to zero, not NaN.
    EXPECT_TRUE(Near(Quaternion(0, 0, 0, 0).Normalize(), {0, 0, 0, 0}, 0.0f));
    // A zero axis gives a pure scalar quaternion.
    const Quaternion q = Quaternion::GetRotationAxis(90.0f, Vector3D());
    // The vector part vanishes and w stays cos 45, so the result is not of unit length.
    EXPECT_TRUE(Near(q, {0, 0, 0, 0.707107f}));
    // The zero matrix picks the first candidate and stays finite.
    Matrix4x4 zero;
    // A default matrix is the identity, so it has to be cleared first.
    zero.Clear();
    EXPECT_TRUE(Near(Quaternion(zero), {1, 0, 0, 0}));
}

} // namespace
