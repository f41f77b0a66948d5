/*
 * Checks Vector2D, Vector3D and Vector4D: arithmetic, conversions, normalising, rotation, matrix
 * transforms, curves, colours and equality. Much of it pins what happens to w, which some
 * operations keep, some set to 1 and some compute like the other components. Methods such as Scale
 * and Add change the receiver and can be chained, while the plain binary operators leave their
 * operands alone. Tolerance 0 marks results that must be exact.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "MathTestUtil.h"
#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

using namespace Zelta;
using MathTest::Near;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
// As an expected value this asks Near for a NaN in that component.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Rows (1, 2, 3, 4) ... (13, 14, 15, 16).
Matrix4x4 Counting()
{
    return Matrix4x4(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
}

// One row of the table: the operation is stored as a callable and runs in the loop. The expected
// list must hold four values, because the loop reads indices 0 to 3.
struct Vector4Case {
    const char* name;
    std::function<Vector4D()> run;
    std::vector<float> expected;
};

TEST(Vector4D, ComponentRulesForWAndSmallerOperands)
{
    // Shared by reference between the callables; those that modify a vector copy it first, and the
    // check after the loop confirms that it kept its value.
    const Vector4D p(1, 2, 3, 4);
    const Vector4Case cases[] = {
        {"default is a point at the origin", [] { return Vector4D(); }, {0, 0, 0, 1}},
        {"two-operand Add makes a point", [] { return Vector4D().Add(Vector4D(1, 2, 3, 5), Vector4D(1, 1, 1, 7)); }, {2, 3, 4, 1}},
        {"two-operand Sub makes a point", [] { return Vector4D().Sub(Vector4D(1, 2, 3, 5), Vector4D(1, 1, 1, 7)); }, {0, 1, 2, 1}},
        {"+= float includes w", [&] { Vector4D v = p; v += 2.0f; return v; }, {3, 4, 5, 6}},
        {"/= float includes w", [&] { Vector4D v = p; v /= 2.0f; return v; }, {0.5f, 1, 1.5f, 2}},
        {"assigning a float", [] { Vector4D v(9, 9, 9, 9); v = 2.0f; return v; }, {2, 2, 2, 1}},
        {"+= Vector3D leaves w", [&] { Vector4D v = p; v += Vector3D(1, 1, 1); return v; }, {2, 3, 4, 4}},
        {"*= Vector2D leaves z and w", [&] { Vector4D v = p; v *= Vector2D(2, 3); return v; }, {2, 6, 3, 4}},
        {"- Vector3D new value", [&] { return p - Vector3D(1, 1, 1); }, {0, 1, 2, 4}},
        {"/ Vector4D component-wise", [&] { return p / Vector4D(2, 4, 6, 8); }, {0.5f, 0.5f, 0.5f, 0.5f}},
        {"unary minus negates all four", [&] { return -p; }, {-1, -2, -3, -4}},
        {"assigning a Vector3D sets w = 1", [] { Vector4D v(0, 0, 0, 9); v = Vector3D(1, 2, 3); return v; }, {1, 2, 3, 1}},
        {"from a Vector2D", [] { return Vector4D(Vector2D(1, 2)); }, {1, 2, 0, 1}},
        {"Cross keeps w", [] { Vector4D v(1, 0, 0, 7); return v.Cross(Vector4D(0, 1, 0, 3)); }, {0, 0, 1, 7}},
        {"ToggleCoordinateSystem sets w = 1", [&] { Vector4D v = p; return v.ToggleCoordinateSystem(); }, {1, 2, -3, 1}},
    };
    for (const auto& c : cases) {
        Vector4D v = c.run();
        // Near takes an initializer_list, which a std::vector does not convert to, so the elements
        // are spelled out.
        EXPECT_TRUE(Near(v, {c.expected[0], c.expected[1], c.expected[2], c.expected[3]}, 0.0f)) << c.name;
    }
    EXPECT_TRUE(Near(p, {1, 2, 3, 4}, 0.0f)) << "plain operators leave the receiver";
}

TEST(Vector, SmallerClassesAndConversions)
{
    Vector3D a(1, 2, 3);
    a += 1.0f;
    EXPECT_TRUE(Near(a, {2, 3, 4}, 0.0f));
    // Assigning a smaller vector clears the missing component: z goes from 4 to 0.
    a = Vector2D(5, 6);
    EXPECT_TRUE(Near(a, {5, 6, 0}, 0.0f));
    EXPECT_TRUE(Near(Vector3D(Vector4D(1, 2, 3, 4)), {1, 2, 3}, 0.0f));
    EXPECT_TRUE(Near(Vector2D(Vector3D(7, 8, 9)), {7, 8}, 0.0f));
    Vector2D b(1, 2);
    // The chain works on b itself: (1, 2) * 3 = (3, 6), then plus (1, 1) gives (4, 7).
    b.Scale(3.0f).Add(Vector2D(1, 1));
    EXPECT_TRUE(Near(b, {4, 7}, 0.0f));
    // In two dimensions the cross product is a scalar, x1*y2 - y1*x2 = 1.
    EXPECT_FLOAT_EQ(Vector2D(1, 0).Cross(Vector2D(0, 1)), 1.0f);
    EXPECT_TRUE(Near(Vector3D().Cross(Vector3D(1, 0, 0), Vector3D(0, 1, 0)), {0, 0, 1}, 0.0f));
    // The receiver may be an argument.
    Vector3D c(1, 0, 0);
    // The result must be complete before it is stored. Writing x = 0 into c first would turn z =
    // 1*1 - 0*0 into 0.
    c.Cross(c, Vector3D(0, 1, 0));
    EXPECT_TRUE(Near(c, {0, 0, 1}, 0.0f));
}

TEST(Vector, NormalizeFollowsZeroAndInfinityRules)
{
    EXPECT_TRUE(Near(Vector3D(0, 0, 0).Normalize(), {0, 0, 0}, 0.0f));
    EXPECT_TRUE(Near(Vector2D(0, 0).Normalize(), {0, 0}, 0.0f));
    EXPECT_TRUE(Near(Vector4D(0, 0, 0, 0).Normalize(), {0, 0, 0, 0}, 0.0f));
    // An infinite length makes each component NaN, including those that were 0 or finite.
    EXPECT_TRUE(Near(Vector4D(kInf, 0, 0, 1).Normalize(), {kNaN, kNaN, kNaN, kNaN}));
    EXPECT_TRUE(Near(Vector3D(0, -kInf, 0).Normalize(), {kNaN, kNaN, kNaN}));
    // Vector4D uses all four components.
    EXPECT_TRUE(Near(Vector4D(2, 0, 0, 5).Normalize(), {0.371391f, 0, 0, 0.928477f}));
    // Length 5, so 3 / 5 and 4 / 5.
    EXPECT_TRUE(Near(Vector3D::GetNormalize(Vector3D(3, 4, 0)), {0.6f, 0.8f, 0}));
    EXPECT_TRUE(Near(Vector2D().Normalize(Vector2D(0, -2)), {0, -1}));
    // w counts towards the length: 1 + 4 + 4 + 16 = 25.
    EXPECT_FLOAT_EQ(Vector4D(1, 2, 2, 4).Length(), 5.0f);
    EXPECT_FLOAT_EQ(Vector3D(1, 2, 2).LengthSq(), 9.0f);
}

TEST(Vector, ReflectAboutReceiverOrNormal)
{
    // With one argument the receiver is the normal; with two, the normal comes second. The result
    // is v - 2(v.n)n: here v.n = -1, so (1, -1, 0) becomes (1, 1, 0).
    EXPECT_TRUE(Near(Vector3D(0, 1, 0).Reflect(Vector3D(1, -1, 0)), {1, 1, 0}));
    EXPECT_TRUE(Near(Vector3D().Reflect(Vector3D(1, -1, 0), Vector3D(0, 1, 0)), {1, 1, 0}));
    EXPECT_TRUE(Near(Vector2D(0, 1).Reflect(Vector2D(1, -1)), {1, 1}));
    // Vector4D reflects over four components.
    EXPECT_TRUE(Near(Vector4D().Reflect(Vector4D(1, 0, 0, 1), Vector4D(0, 0, 0, 1)), {1, 0, 0, -1}));
}

TEST(Vector, RotationsTakeDegrees)
{
    // RotationX replaces w with 1, whereas RotationAxis below keeps the 3 it was given.
    EXPECT_TRUE(Near(Vector4D(1, 0, 0, 7).RotationX(90.0f), {1, 0, 0, 1}));
    EXPECT_TRUE(Near(Vector3D(1, 0, 0).RotationZ(90.0f), {0, 1, 0}));
    EXPECT_TRUE(Near(Vector3D(1, 0, 0).RotationY(90.0f), {0, 0, -1}));
    EXPECT_TRUE(Near(Vector3D(0, 1, 0).RotationX(90.0f), {0, 0, 1}));
    EXPECT_TRUE(Near(Vector2D(1, 0).RotationZ(90.0f), {0, 1}));
    // The axis has length 5 and must not scale the result.
    EXPECT_TRUE(Near(Vector3D(1, 0, 0).RotationAxis(90.0f, Vector3D(0, 0, 5)), {0, 1, 0}));
    EXPECT_TRUE(Near(Vector4D(1, 0, 0, 3).RotationAxis(90.0f, Vector3D(0, 0, 1)), {0, 1, 0, 3}));
}

TEST(Vector, TransformFamilies)
{
    const Matrix4x4 m = Counting();
    // The row product is (41, 46, 51, 56), and x, y and z are divided by 56. The returned w is the
    // reciprocal 1/56, not 1.
    EXPECT_TRUE(Near(Vector4D().TransformCoord(Vector4D(1, 1, 1, 2), m),
                     {41.0f / 56, 46.0f / 56, 51.0f / 56, 1.0f / 56}));
    // A Vector3D is taken with w = 1: (28, 32, 36) with w = 40 gives 0.7, 0.8, 0.9. Transform
    // below yields the same sums without the division.
    EXPECT_TRUE(Near(Vector3D(1, 1, 1).TransformCoord(m), {0.7f, 0.8f, 0.9f}));
    EXPECT_TRUE(Near(Vector3D(1, 1, 1).Transform(m), {28, 32, 36}));
    EXPECT_TRUE(Near(Vector3D(1, 1, 1).TransformNormal(m), {15, 18, 21}));
    // Normals ignore the translation row and the incoming w of 5, and come back with w = 0.
    EXPECT_TRUE(Near(Vector4D(1, 1, 1, 5).TransformNormal(m), {15, 18, 21, 0}));
    EXPECT_TRUE(Near(Vector4D(1, 1, 1, 2) * m, {41, 46, 51, 56}));
    // A unit x with w = 0 picks out the first row of the matrix.
    Vector4D v(1, 0, 0, 0);
    v *= m;
    EXPECT_TRUE(Near(v, {1, 2, 3, 4}));
    // Pointer forms do the same, and a null pointer changes nothing.
    Vector3D p(1, 1, 1);
    p.Transform(&m);
    EXPECT_TRUE(Near(p, {28, 32, 36}));
    p.Transform(static_cast<const Matrix4x4*>(nullptr));
    EXPECT_TRUE(Near(p, {28, 32, 36}));
}

TEST(Vector, LerpAndHermite)
{
    EXPECT_TRUE(Near(Vector3D().Lerp(Vector3D(0, 0, 0), Vector3D(10, 20, 30), 0.25f), {2.5f, 5, 7.5f}));
    // The order is point, tangent, point, tangent. At s = 0 and s = 1 the curve passes through the
    // points whatever the tangents are.
    const Vector2D p0(0, 0), t0(1, 0), p1(10, 0), t1(0, 10);
    EXPECT_TRUE(Near(Vector2D().Hermite(p0, t0, p1, t1, 0.0f), {0, 0}));
    EXPECT_TRUE(Near(Vector2D().Hermite(p0, t0, p1, t1, 1.0f), {10, 0}));
    // s = 0.5: weights 0.5, 0.125, 0.5, -0.125.
    EXPECT_TRUE(Near(Vector2D().Hermite(p0, t0, p1, t1, 0.5f), {5.125f, -1.25f}));
    // With zero tangents the midpoint is the plain average of 2 and 4.
    EXPECT_TRUE(Near(Vector3D().Hermite(Vector3D(0, 0, 2), Vector3D(), Vector3D(0, 0, 4), Vector3D(), 0.5f), {0, 0, 3}));
}

TEST(Vector4D, ColorChannels)
{
    // Channels run from 0 to 255 and are divided by 255; an omitted alpha counts as 255.
    EXPECT_TRUE(Near(Vector4D().Color(255, 128, 0), {1, 0.501961f, 0, 1}));
    EXPECT_TRUE(Near(Vector4D().Color(0, 0, 0, 51), {0, 0, 0, 0.2f}));
    // Without arguments the receiver's own components are the channels. Fractions are cut off, not
    // rounded, so 127.9 counts as 127.
    EXPECT_TRUE(Near(Vector4D(127.9f, 0, 0, 255).Color(), {127.0f / 255, 0, 0, 1}));
    EXPECT_TRUE(Near(Vector4D().Color(Vector3D(255, 0, 25.5f)), {1, 0, 25.0f / 255, 1}));
    // Values outside any integer range come out as 0 rather than undefined.
    EXPECT_TRUE(Near(Vector4D(kNaN, kInf, 0, 0).Color(), {0, 0, 0, 0}));
}

TEST(Vector, EqualityIsExact)
{
    // Equality follows float rules: zeros of either sign are equal, and NaN differs even from
    // itself.
    EXPECT_EQ(Vector3D(0, 0, 0) == Vector3D(-0.0f, 0, 0), 1);
    EXPECT_EQ(Vector3D(kNaN, 0, 0) == Vector3D(kNaN, 0, 0), 0);
    EXPECT_EQ(Vector3D(kNaN, 0, 0) != Vector3D(kNaN, 0, 0), 1);
    // No tolerance is applied, and w takes part.
    EXPECT_EQ(Vector4D(1, 2, 3, 4) == Vector4D(1, 2, 3, 4.0001f), 0);
    EXPECT_EQ(Vector2D(1, 2) != Vector2D(1, 2), 0);
}

TEST(Vector3D, ToggleCoordinateSystemMirrorsZ)
{
    // Without an argument the receiver is mirrored; with one, the receiver takes the mirrored
    // argument.
    EXPECT_TRUE(Near(Vector3D(1, 2, 3).ToggleCoordinateSystem(), {1, 2, -3}));
    EXPECT_TRUE(Near(Vector3D().ToggleCoordinateSystem(Vector3D(1, 2, 3)), {1, 2, -3}));
}

} // namespace
