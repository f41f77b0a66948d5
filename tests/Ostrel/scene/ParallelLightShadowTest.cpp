// Parallel-light shadows: splits, slice corners, caster registration, and
// the fitted matrices checked by where they put the casters and the view
// slices (inside the unit map, touching its edges), not by how they are
// built.

#include <gtest/gtest.h>

#include <cmath>

#include "SceneFakes.h"
#include "scene/ParallelLightShadow.h"

using namespace OstrelTest;
using Ostrel::CParallelLightShadow;
using Zelta::Matrix4x4;
using Zelta::Vector3D;

namespace {

CParallelLightShadow::SShape sphereAt(const Vector3D& at, float radius, float scale = 1.0f)
{
    CParallelLightShadow::SShape shape;
    shape.kind = 0;
    shape.radius = radius;
    shape.world.Scaling(scale, scale, scale);
    shape.world.SetPosition(at);
    return shape;
}

// A camera at eye looking at target, perspective 60 degrees, updated.
void aim(FakeCamera& camera, const Vector3D& eye, const Vector3D& target, float nearZ = 10.0f, float farZ = 2000.0f)
{
    const Vector3D up = std::fabs(Vector3D::GetNormalize(target - eye).y) > 0.99f ? Vector3D(0, 0, 1) : Vector3D(0, 1, 0);
    camera.SetLookAtVectors(&eye, &target, &up);
    camera.SetPerspectiveAspect(1.0471976f, 1.5f, nearZ, farZ);
    camera.Update();
}

struct Extent {
    Vector3D lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    void add(const Vector3D& p)
    {
        lo = Vector3D(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector3D(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
};

// Where a matrix puts points, with the homogeneous divide.
Extent imageOf(const std::vector<Vector3D>& points, const Matrix4x4& m)
{
    Extent e;
    for (const Vector3D& p : points) e.add(Vector3D(p).TransformCoord(m));
    return e;
}

std::vector<Vector3D> cornersOf(const std::vector<CParallelLightShadow::SCaster>& casters)
{
    std::vector<Vector3D> out;
    for (const auto& c : casters)
        if (c.considered && c.caster) out.insert(out.end(), std::begin(c.corners), std::end(c.corners));
    return out;
}

void expectFillsTheMap(const Extent& e, float tolerance)
{
    EXPECT_NEAR(e.lo.x, -1.0f, tolerance);
    EXPECT_NEAR(e.hi.x, 1.0f, tolerance);
    EXPECT_NEAR(e.lo.y, -1.0f, tolerance);
    EXPECT_NEAR(e.hi.y, 1.0f, tolerance);
    EXPECT_GE(e.lo.z, -tolerance);
    EXPECT_LE(e.hi.z, 1.0f + tolerance);
}

TEST(ParallelLightShadow, SplitsBlendTheLogarithmicAndLinearSchemes)
{
    const struct {
        float n, f;
        int count;
        float blend;
        std::vector<float> splits;
    } cases[] = {
        {1, 100, 1, 0.8f, {1, 100}},
        {1, 100, 2, 0.8f, {1, 0.8f * 10 + 0.2f * 50.5f, 100}},
        {1, 100, 2, -3.0f, {1, 50.5f, 100}},  // a negative blend is linear
        {1, 100, 2, 5.0f, {1, 10, 100}},      // above 1 is logarithmic
        {10, 1000, 4, 0.5f,
         {10, 0.5f * 10 * std::pow(100.0f, 0.25f) + 0.5f * 257.5f, 0.5f * 100 + 0.5f * 505,
          0.5f * 10 * std::pow(100.0f, 0.75f) + 0.5f * 752.5f, 1000}},
    };
    for (const auto& c : cases) {
        const std::vector<float> got = CParallelLightShadow::computeSplits(c.n, c.f, c.count, c.blend);
        ASSERT_EQ(got.size(), c.splits.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.splits[i], 1e-3f) << i;
    }
}

TEST(ParallelLightShadow, SliceCornersArePushedOutFromTheirCentroid)
{
    Vector3D corners[8];
    CParallelLightShadow::frustumSliceCorners(90.0f, Vector3D(0, 0, 0), Matrix4x4(), 2.0f, 1.0f, 2.0f, corners);
    // Before the push: near half sizes (2, 1) at z 1, far (4, 2) at z 2;
    // the centroid is (0, 0, 1.5).
    const Vector3D expected[8] = {{-2.1f, -1.05f, 0.975f}, {-2.1f, 1.05f, 0.975f}, {2.1f, 1.05f, 0.975f},
                                  {2.1f, -1.05f, 0.975f},  {-4.2f, -2.1f, 2.025f}, {-4.2f, 2.1f, 2.025f},
                                  {4.2f, 2.1f, 2.025f},    {4.2f, -2.1f, 2.025f}};
    for (int i = 0; i < 8; ++i) {
        EXPECT_NEAR(corners[i].x, expected[i].x, 1e-4f) << i;
        EXPECT_NEAR(corners[i].y, expected[i].y, 1e-4f) << i;
        EXPECT_NEAR(corners[i].z, expected[i].z, 1e-4f) << i;
    }
}

TEST(ParallelLightShadow, MapSizesConfigureAtMostFourCascadesForTheDropShadowOnly)
{
    const struct {
        int type, count, cascades;
    } cases[] = {{2, 7, 4}, {2, 3, 3}, {2, 0, 0}, {2, -1, 4}, {1, 4, 0}};
    for (const auto& c : cases) {
        CParallelLightShadow shadow(c.type);
        shadow.setShadowMapSize(256, 128, c.count);
        EXPECT_EQ(shadow.getCascadeCount(), c.cascades);
        ASSERT_EQ(shadow.getCascadeSizes().size(), static_cast<size_t>(c.cascades));
        for (const auto& size : shadow.getCascadeSizes()) {
            EXPECT_EQ(size.width, 256);
            EXPECT_EQ(size.height, 128);
        }
        EXPECT_EQ(shadow.getMapWidth(), 256);
    }
}

TEST(ParallelLightShadow, TheUpVectorStandsAcrossTheLight)
{
    const struct {
        Vector3D from, to, direction;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 5}, {0, 0, 1}},
        {{0, 10, 0}, {0, 0, 0}, {0, -1, 0}},
        {{3, 4, 0}, {0, 0, 0}, {-0.6f, -0.8f, 0}},
        {{0, 0, 5}, {0, 0, 0}, {0, 0, -1}},
    };
    for (const auto& c : cases) {
        CParallelLightShadow shadow(2);
        shadow.setLight(c.from, c.to);
        const auto& light = shadow.lightSetting();
        EXPECT_NEAR((light.direction - c.direction).Length(), 0.0f, 1e-5f);
        EXPECT_NEAR(light.up.Length(), 1.0f, 1e-5f);
        if (std::fabs(c.direction.z) < 0.99f) {
            EXPECT_NEAR(light.up.Dot(light.direction), 0.0f, 1e-5f);
        }
    }
    CParallelLightShadow shadow(2);
    shadow.setLight(Vector3D(0, 0, 0), Vector3D(0, 0, 5));
    EXPECT_EQ(shadow.lightSetting().up, Vector3D(0, 1, 0));
}

TEST(ParallelLightShadow, CastersTakeTheCornersOfTheirShapes)
{
    CParallelLightShadow shadow(1);
    const Matrix4x4 view;
    shadow.addCaster(sphereAt(Vector3D(10, 20, 30), 3.0f, 2.0f), view, 0, 1, 0);
    CParallelLightShadow::SShape box;
    box.kind = 2;
    box.world.RotationZ(90.0f);
    box.world.SetPosition(Vector3D(0, 0, 100));
    box.axes[0] = Vector3D(1, 0, 0);
    box.axes[1] = Vector3D(0, 1, 0);
    box.axes[2] = Vector3D(0, 0, 1);
    box.halfLengths[0] = 4;
    box.halfLengths[1] = 1;
    box.halfLengths[2] = 2;
    shadow.addCaster(box, view, 1, 0, 1);
    // Shapes of other kinds, degenerate scales and shapes neither cast nor
    // receive add no caster.
    CParallelLightShadow::SShape capsule = sphereAt(Vector3D(0, 0, 0), 1.0f);
    capsule.kind = 1;
    shadow.addCaster(capsule, view, 1, 1, 1);
    shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 1.0f, 0.0f), view, 1, 1, 0);
    shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 1.0f), view, 0, 0, 0);

    const auto& casters = shadow.getCasters();
    ASSERT_EQ(casters.size(), 2u);
    EXPECT_EQ(casters[0].corners[0], Vector3D(4, 14, 24));
    EXPECT_EQ(casters[0].corners[1], Vector3D(4, 14, 36));
    EXPECT_EQ(casters[0].corners[2], Vector3D(4, 26, 24));
    EXPECT_EQ(casters[0].corners[7], Vector3D(16, 26, 36));
    EXPECT_EQ(casters[0].caster, 1);
    EXPECT_EQ(casters[0].receiver, 0);
    // The box turned a quarter about z: its long axis now runs along y.
    EXPECT_NEAR(casters[1].corners[0].x, 1.0f, 1e-5f);
    EXPECT_NEAR(casters[1].corners[0].y, -4.0f, 1e-5f);
    EXPECT_NEAR(casters[1].corners[0].z, 98.0f, 1e-5f);
    EXPECT_NEAR(casters[1].corners[7].y, 4.0f, 1e-5f);
    // Only the visible box reached the depth range.
    EXPECT_NEAR(shadow.getDepthRange().min.z, 98.0f, 1e-5f);
    EXPECT_NEAR(shadow.getDepthRange().max.z, 102.0f, 1e-5f);
}

TEST(ParallelLightShadow, AShadowWithoutCastingShapesHasNoMatrices)
{
    FakeCamera camera;
    aim(camera, Vector3D(0, 100, -500), Vector3D(0, 0, 0));
    for (const Vector3D& lightFrom : {Vector3D(0, 500, 0), Vector3D(500, 0, 0)}) {
        CParallelLightShadow shadow(2);
        shadow.setShadowMapSize(1024, 1024, 4);
        shadow.setLight(lightFrom, Vector3D(0, 0, 0));
        shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 50.0f), *camera.GetViewMatrix(), 1, 0, 1);
        EXPECT_EQ(shadow.update(shadow.lightSetting(), &camera), -1);
        EXPECT_EQ(shadow.getUsedCascadeCount(), 0);
    }
}

TEST(ParallelLightShadow, TheOrthographicFitMapsTheCastersOntoTheWholeMap)
{
    FakeCamera camera;
    // The self shadow takes this fit even with the light across the view.
    aim(camera, Vector3D(0, 0, -500), Vector3D(0, 0, 0));
    CParallelLightShadow shadow(1);
    shadow.setLight(Vector3D(300, 400, 0), Vector3D(0, 0, 0));
    const Matrix4x4& view = *camera.GetViewMatrix();
    shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 50.0f), view, 1, 1, 1);
    shadow.addCaster(sphereAt(Vector3D(120, -30, 40), 10.0f, 2.0f), view, 0, 1, 1);
    ASSERT_EQ(shadow.update(shadow.lightSetting(), &camera), 0);
    EXPECT_EQ(shadow.getUsedCascadeCount(), 0);

    const std::vector<Vector3D> corners = cornersOf(shadow.getCasters());
    const Extent e = imageOf(corners, shadow.getLightView() * shadow.getLightProjection());
    expectFillsTheMap(e, 1e-4f);
    EXPECT_NEAR(e.lo.z, 0.0f, 1e-4f);
    EXPECT_NEAR(e.hi.z, 1.0f, 1e-4f);
    // Every corner lies inside the six planes of the volume, in light view
    // space.
    for (const Vector3D& p : corners) {
        const Vector3D q = Vector3D(p).Transform(shadow.getLightView());
        for (int i = 0; i < 6; ++i) EXPECT_GE(shadow.getPlanes()[i].Dot(q), -1e-2f) << i;
    }
}

TEST(ParallelLightShadow, CascadesAlongTheViewEachCoverTheirSliceOfTheView)
{
    FakeCamera camera;
    // Looking straight down, lit from straight above: the light runs along
    // the view, so the cascades take the orthographic fit.
    aim(camera, Vector3D(0, 1000, 0), Vector3D(0, 0, 0), 10.0f, 800.0f);
    CParallelLightShadow shadow(2);
    shadow.setShadowMapSize(1024, 1024, 3);
    shadow.setLight(Vector3D(0, 500, 0), Vector3D(0, 0, 0));
    // One caster far larger than the view, so no slice is clamped.
    shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 5000.0f), *camera.GetViewMatrix(), 1, 1, 0);
    ASSERT_EQ(shadow.update(shadow.lightSetting(), &camera), 0);
    ASSERT_EQ(shadow.getUsedCascadeCount(), 3);

    const std::vector<float> splits = CParallelLightShadow::computeSplits(10.0f, 800.0f, 3, 0.8f);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Vector3D corners[8];
        CParallelLightShadow::frustumSliceCorners(camera.GetFovDegrees(), camera.look[0], camera.view, camera.aspect,
                                                  splits[i], splits[i + 1], corners);
        const Extent e = imageOf(std::vector<Vector3D>(corners, corners + 8), shadow.getCascadeMatrices()[i]);
        expectFillsTheMap(e, 1e-3f);
    }
}

// The crops of the warped cascades (all but the last), with the warp of the
// perspective fit taken back off. The fitted volume, the one caster left, is
// a box in the warp's space whose x, y and depth extents give the warp's
// aspect (up to its sign, which no whole-texel check minds), near and far.
// Where the volume reaches behind the warp's eye every cascade shares that
// warp; otherwise each has its own over its split of the depth.
std::vector<Matrix4x4> warpedCrops(const CParallelLightShadow& shadow, bool behind)
{
    // x on bit 2, y on bit 1, depth on bit 0; only the near low-y corners
    // (0 and 4) may be pulled in, so the extents are read off the others.
    const Vector3D* c = shadow.getCasters().at(0).corners;
    const float e = Vector3D(c[3] - c[1]).Length();
    const float aspect = Vector3D(c[6] - c[2]).Length() / e;
    const float n = e * 0.5f;
    const float g = n + Vector3D(c[3] - c[2]).Length();
    const auto warp = [aspect](float wn, float wg) {
        Matrix4x4 y;
        y.m[0][0] = aspect;
        y.m[1][1] = wg / (wg - wn);
        y.m[1][3] = 1.0f;
        y.m[3][1] = wg * wn / (wn - wg);
        y.m[3][3] = 0.0f;
        return y;
    };
    const std::vector<float> splits = CParallelLightShadow::computeSplits(n, g, shadow.getCascadeCount() - 1, 0.8f);
    const Matrix4x4 unview = shadow.getLightView().GetInverse();
    std::vector<Matrix4x4> crops;
    for (int i = 0; i + 1 < shadow.getUsedCascadeCount(); ++i) {
        const Matrix4x4 y = behind ? warp(n, g) : warp(splits[i], splits[i + 1] + 10.0f);
        crops.push_back(y.GetInverse() * (unview * shadow.getCascadeMatrices()[i]));
    }
    return crops;
}

TEST(ParallelLightShadow, TheWarpedFitKeepsTheCastersInsideTheMap)
{
    const struct {
        const char* name;
        Vector3D eye, target;
        bool behind;  // the fitted volume reaches behind the warp's eye
    } cases[] = {
        {"casters ahead of the eye", {0, 200, -600}, {0, 0, 100}, true},
        {"eye among the casters", {0, 30, 0}, {0, 0, 100}, false},
        {"casters behind the eye", {0, 100, 1000}, {0, 50, 1300}, false},
    };
    // The y terms snap to the map's height, the x terms to its width.
    const struct {
        const char* name;
        int row, column;
        bool vertical;
    } terms[] = {
        {"x scale", 0, 0, false},
        {"x offset", 3, 0, false},
        {"y scale", 1, 1, true},
        {"y offset", 3, 1, true},
    };
    int cropped = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        aim(camera, c.eye, c.target, 10.0f, 3000.0f);
        CParallelLightShadow shadow(2);
        shadow.setShadowMapSize(1024, 512, 4);
        // Light from the side: far from the view direction.
        shadow.setLight(Vector3D(800, 600, 0), Vector3D(0, 0, 0));
        const Matrix4x4& view = *camera.GetViewMatrix();
        shadow.addCaster(sphereAt(Vector3D(0, -10, 100), 400.0f), view, 1, 0, 1);  // the ground receives
        shadow.addCaster(sphereAt(Vector3D(50, 40, 150), 30.0f), view, 1, 1, 1);
        shadow.addCaster(sphereAt(Vector3D(-80, 20, -40), 20.0f), view, 1, 1, 1);
        ASSERT_EQ(shadow.update(shadow.lightSetting(), &camera), 0);
        EXPECT_GE(shadow.getUsedCascadeCount(), 1);
        EXPECT_LE(shadow.getUsedCascadeCount(), 4);

        const Extent e = imageOf(cornersOf(shadow.getCasters()), shadow.getLightView() * shadow.getLightProjection());
        expectFillsTheMap(e, 1e-2f);
        for (int i = 0; i < shadow.getUsedCascadeCount(); ++i)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(shadow.getCascadeMatrices()[i].m[r][k]));
        // Every cascade but the last is cropped from the warped light
        // space, and its crop's scales and offsets land on whole texels of
        // its map, so the map does not shimmer as the view moves.
        const std::vector<Matrix4x4> crops = warpedCrops(shadow, c.behind);
        for (size_t i = 0; i < crops.size(); ++i) {
            const CParallelLightShadow::SMapSize& size = shadow.getCascadeSizes()[i];
            for (const auto& t : terms) {
                const float texels =
                    crops[i].m[t.row][t.column] * static_cast<float>(t.vertical ? size.height : size.width);
                EXPECT_NEAR(texels, std::round(texels), 1e-2f) << t.name << " of cascade " << i;
            }
            ++cropped;
        }
    }
    EXPECT_GT(cropped, 0);
}

TEST(ParallelLightShadow, FitsWithoutVisibleShapesOrReceiversStayFinite)
{
    // No visible shape leaves the depth range empty; no receiver leaves the
    // warped box as the casters make it.
    const struct {
        const char* name;
        Vector3D lightFrom;
        int receiver, visible;
    } cases[] = {
        {"along the view, nothing visible", {0, 0, -500}, 1, 0},
        {"across the view, no receiver", {800, 600, 0}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        aim(camera, Vector3D(0, 100, -500), Vector3D(0, 0, 0), 10.0f, 3000.0f);
        CParallelLightShadow shadow(2);
        shadow.setShadowMapSize(512, 512, 4);
        shadow.setLight(c.lightFrom, Vector3D(0, 0, 0));
        shadow.addCaster(sphereAt(Vector3D(0, 0, 0), 200.0f), camera.view, c.receiver, 1, c.visible);
        shadow.addCaster(sphereAt(Vector3D(40, 60, 20), 20.0f), camera.view, c.receiver, 1, c.visible);
        ASSERT_EQ(shadow.update(shadow.lightSetting(), &camera), 0);
        EXPECT_GT(shadow.getUsedCascadeCount(), 0);
        for (int i = 0; i < shadow.getUsedCascadeCount(); ++i)
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(shadow.getCascadeMatrices()[i].m[r][k]));
    }
}

}  // namespace
