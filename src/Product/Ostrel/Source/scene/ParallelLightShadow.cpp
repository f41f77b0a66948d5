/*
 * Builds the light-space matrices and planes of one directional light from shapes gathered during
 * a frame. addCaster stores world corners and widens a camera depth range; update then picks an
 * orthographic or a warped fit, which writes the light view, projection, planes and, for a drop
 * shadow, the cascade matrices. Cascades are packed from index 0, so readers must stop at the used
 * count. A drop shadow gets cascades only if setShadowMapSize ran before update. forgetCasters
 * must run between frames, because the warped fit rewrites the caster list. Vectors are rows, so
 * matrix products apply from left to right.
 */
#include "scene/ParallelLightShadow.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Zelta/Scene3D.h"
#include "app/MathConstants.h"

namespace Ostrel {

namespace {

using Zelta::Matrix4x4;
using Zelta::Vector3D;

constexpr float kLargest = 3.4028235e38f;

// An axis-aligned box that starts empty and grows by points.
struct Bounds {
    Vector3D min{kLargest, kLargest, kLargest};
    Vector3D max{-kLargest, -kLargest, -kLargest};
    // False after the first add. Until then width() and its kin overflow to minus infinity, so the
    // fits test this flag before using a size.
    bool empty = true;

    void add(const Vector3D& p)
    {
        min.x = std::min(min.x, p.x);
        min.y = std::min(min.y, p.y);
        min.z = std::min(min.z, p.z);
        max.x = std::max(max.x, p.x);
        max.y = std::max(max.y, p.y);
        max.z = std::max(max.z, p.z);
        empty = false;
    }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    float depth() const { return max.z - min.z; }
    Vector3D centre() const { return (min + max) * 0.5f; }
};

// For matrices that leave w at 1; a product that holds the warp must go through projected, which
// divides by w.
Vector3D transformed(const Vector3D& p, const Matrix4x4& m)
{
    return Vector3D(p).Transform(m);
}

Vector3D projected(const Vector3D& p, const Matrix4x4& m)
{
    return Vector3D(p).TransformCoord(m);
}

// Sign order of the eight corners: x by bit 2, y by bit 1, z by bit 0.
float cornerSign(int corner, int bit)
{
    return (corner >> bit) & 1 ? 1.0f : -1.0f;
}

// The corners of a culling shape in world space, and the largest scale of
// its world matrix; false for kinds that cast nothing or degenerate scales.
bool shapeCorners(const CParallelLightShadow::SShape& shape, Vector3D out[8], float& largestScale)
{
    Vector3D scale;
    shape.world.Dissolution(nullptr, &scale, nullptr);
    // Set before the early return, because addCaster uses it for a sphere's depth even when the
    // corners are refused.
    largestScale = std::max({scale.x, scale.y, scale.z});
    if (scale.x < FLT_MIN || scale.y < FLT_MIN || scale.z < FLT_MIN) return false;
    const Vector3D centre = transformed(shape.centre, shape.world);
    if (shape.kind == 0) {
        // The largest scale serves for all three directions: radius 2 under scales 1, 3 and 2
        // gives a half side of 6.
        const float d = shape.radius * largestScale;
        for (int i = 0; i < 8; ++i)
            out[i] = centre + Vector3D(cornerSign(i, 2) * d, cornerSign(i, 1) * d, cornerSign(i, 0) * d);
        return true;
    }
    if (shape.kind != 2) return false;
    Vector3D axes[3];
    for (int a = 0; a < 3; ++a) {
        axes[a] = Vector3D(shape.axes[a]).TransformNormal(shape.world);
        // The transformed length carries the world scale, which Normalize would lose. A unit axis
        // scaled by 3 with half length 2 ends as a vector of length 6.
        const float length = axes[a].Length();
        axes[a].Normalize();
        axes[a] *= shape.halfLengths[a] * length;
    }
    for (int i = 0; i < 8; ++i)
        out[i] = centre + axes[0] * cornerSign(i, 2) + axes[1] * cornerSign(i, 1) + axes[2] * cornerSign(i, 0);
    return true;
}

// The orthographic crop of a light-space box onto [-1, 1] in x and y.
Matrix4x4 cropXY(const Bounds& k)
{
    // Depth terms keep their defaults. For x from 0 to 1 the scale is 2 and the offset -1, so 0
    // lands on -1 and 1 on 1. A flat box would divide by zero, so callers skip those first.
    Matrix4x4 crop;
    crop.m[0][0] = 2.0f / k.width();
    crop.m[1][1] = 2.0f / k.height();
    crop.m[3][0] = (k.max.x + k.min.x) / (k.min.x - k.max.x);
    crop.m[3][1] = (k.max.y + k.min.y) / (k.min.y - k.max.y);
    return crop;
}

// Depth terms of a crop onto [0, 1] over the box q.
void cropDepth(Matrix4x4& crop, const Bounds& q)
{
    // A box from z 0.25 to 0.75 gives scale 2 and offset -0.5, which sends 0.25 to 0 and 0.75 to
    // 1.
    crop.m[2][2] = 1.0f / q.depth();
    crop.m[3][2] = q.min.z / (q.min.z - q.max.z);
}

// Scale and offset rounded down to whole texels of a map, so the map does
// not shimmer as the view moves.
void snapToTexels(Matrix4x4& crop, const CParallelLightShadow::SMapSize& size)
{
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    if (w > 0.0f) {
        // trunc moves toward zero, also for negative offsets. With a width of 4, a scale of 1.6
        // becomes 6 / 4 = 1.5 and an offset of -0.3 becomes -1 / 4 = -0.25.
        crop.m[0][0] = std::trunc(crop.m[0][0] * w) / w;
        crop.m[3][0] = std::trunc(crop.m[3][0] * w) / w;
    }
    if (h > 0.0f) {
        crop.m[1][1] = std::trunc(crop.m[1][1] * h) / h;
        crop.m[3][1] = std::trunc(crop.m[3][1] * h) / h;
    }
}

// Box of corners under m (with the divide), each clamped into limits.
Bounds clampedBox(const Vector3D corners[8], const Matrix4x4& m, const Vector3D& lo, const Vector3D& hi)
{
    Bounds box;
    for (int i = 0; i < 8; ++i) {
        Vector3D p = projected(corners[i], m);
        // Corners beyond a limit collapse onto it, so a slice wholly to one side gets zero width
        // or height. The cascade loops rely on that to skip it.
        p.x = std::clamp(p.x, lo.x, hi.x);
        p.y = std::clamp(p.y, lo.y, hi.y);
        p.z = std::clamp(p.z, lo.z, hi.z);
        box.add(p);
    }
    return box;
}

// The light-space perspective warp along y from near n to far g.
Matrix4x4 warp(float aspect, float n, float g)
{
    Matrix4x4 y;
    y.m[0][0] = aspect;
    // w becomes y, so x and z shrink with distance along y. With n = 1 and g = 3 the terms are 1.5
    // and -1.5: y = 1 gives 0, and y = 3 gives 3 / 3 = 1. Equal n and g would divide by zero.
    y.m[1][1] = g / (g - n);
    y.m[1][3] = 1.0f;
    y.m[2][2] = 1.0f;
    y.m[3][1] = g * n / (n - g);
    y.m[3][3] = 0.0f;
    return y;
}

Vector3D column(const Matrix4x4& m, int c)
{
    // In a view matrix for row vectors, column c holds the view's axis c in world space.
    return Vector3D(m.m[0][c], m.m[1][c], m.m[2][c]);
}

void sliceCorners(const Vector3D& eye, const Vector3D& right, const Vector3D& up, const Vector3D& forward,
                  float t, float aspect, float nearZ, float farZ, Vector3D out[8])
{
    const float depths[2] = {nearZ, farZ};
    for (int s = 0; s < 2; ++s) {
        const Vector3D centre = eye + forward * depths[s];
        // t is the tangent of half the vertical angle: t 0.5 at depth 10 with aspect 2 gives a
        // half height of 5 and a half width of 10.
        const float hh = t * depths[s], hw = hh * aspect;
        out[s * 4 + 0] = centre - right * hw - up * hh;
        out[s * 4 + 1] = centre - right * hw + up * hh;
        out[s * 4 + 2] = centre + right * hw + up * hh;
        out[s * 4 + 3] = centre + right * hw - up * hh;
    }
    Vector3D centroid;
    for (int i = 0; i < 8; ++i) centroid += out[i];
    centroid *= 0.125f;
    // Growing about the centroid makes neighbouring slices overlap instead of just meeting at
    // their split depth.
    for (int i = 0; i < 8; ++i) out[i] = centroid + (out[i] - centroid) * 1.05f;
}

}  // namespace

CParallelLightShadow::CParallelLightShadow(int type)
{
    m_light.type = type;
    // Puts the depth range into its inverted, empty state, which update tests for.
    forgetCasters();
}

void CParallelLightShadow::setShadowMapSize(int width, int height, int count)
{
    m_mapWidth = width;
    m_mapHeight = height;
    if (m_light.type != kDropShadow) return;
    // The unsigned cast sends negative counts to 4 as well: -1 turns into a huge value, while 0 to
    // 4 pass unchanged.
    m_cascadeCount = static_cast<unsigned>(count) > 4u ? 4 : count;
    m_cascadeMatrices.assign(static_cast<size_t>(m_cascadeCount), Matrix4x4());
    m_cascadeSizes.assign(static_cast<size_t>(m_cascadeCount), SMapSize{width, height});
}

void CParallelLightShadow::setLight(const Vector3D& from, const Vector3D& to)
{
    const Vector3D zAxis(0.0f, 0.0f, 1.0f);
    m_light.direction = Vector3D::GetNormalize(to - from);
    Vector3D axis;
    axis.Cross(m_light.direction, zAxis);
    m_light.up = Vector3D(0.0f, 1.0f, 0.0f);
    // With the light along z, in either direction, the cross product vanishes and gives no axis to
    // turn about, so up stays at y.
    if (axis.LengthSq() < 1e-9f) return;
    const float angle = std::acos(std::clamp(m_light.direction.Dot(zAxis), -1.0f, 1.0f)) * kDegreesPerRadian;
    m_light.up.RotationAxis(angle, Vector3D::GetNormalize(axis));
}

void CParallelLightShadow::addCaster(const SShape& shape, const Matrix4x4& view, int receiver, int caster,
                                     int visible)
{
    if (shape.kind != 0 && shape.kind != 2) return;
    SCaster entry;
    float largestScale = 0.0f;
    const bool placed = shapeCorners(shape, entry.corners, largestScale);
    // Shapes that only receive are stored too, but both fits leave them out of the box they build.
    if ((receiver || caster) && placed) {
        entry.considered = 1;
        entry.visible = visible;
        entry.caster = caster;
        entry.receiver = receiver;
        m_casters.push_back(entry);
    }
    // Visible shapes widen the depth range even when they neither cast nor receive.
    if (!visible) return;
    const Matrix4x4 worldView = shape.world * view;
    float lo = kLargest, hi = -kLargest;
    if (shape.kind == 0) {
        const float z = transformed(shape.centre, worldView).z;
        // A centre at view depth 50 with radius 2 and largest scale 3 spans 44 to 56.
        const float r = shape.radius * largestScale;
        lo = z - r;
        hi = z + r;
    } else if (placed) {
        for (const Vector3D& corner : entry.corners) {
            const float z = transformed(corner, view).z;
            lo = std::min(lo, z);
            hi = std::max(hi, z);
        }
    } else {
        // A box with a degenerate scale has no corners to measure.
        return;
    }
    m_depthRange.min.z = std::min(m_depthRange.min.z, lo);
    m_depthRange.max.z = std::max(m_depthRange.max.z, hi);
}

void CParallelLightShadow::forgetCasters()
{
    // Minimum above maximum marks the range as empty; the first visible shape replaces both ends.
    m_depthRange.min = Vector3D(kLargest, kLargest, kLargest);
    m_depthRange.max = Vector3D(-kLargest, -kLargest, -kLargest);
    m_casters.clear();
}

std::vector<float> CParallelLightShadow::computeSplits(float nearZ, float farZ, int count, float blend)
{
    blend = std::clamp(blend, 0.0f, 1.0f);
    std::vector<float> splits{nearZ};
    for (int i = 1; i < count; ++i) {
        const float f = static_cast<float>(i) / static_cast<float>(count);
        // Near 1, far 100, count 2 and blend 0.8 give a logarithmic 10 and a linear 50.5, so the
        // middle split is 8 + 10.1 = 18.1. nearZ must be above 0 for the ratio to work.
        const float logarithmic = nearZ * std::pow(farZ / nearZ, f);
        const float linear = nearZ + (farZ - nearZ) * f;
        splits.push_back(blend * logarithmic + (1.0f - blend) * linear);
    }
    splits.push_back(farZ);
    return splits;
}

void CParallelLightShadow::frustumSliceCorners(float fovDegrees, const Vector3D& eye, const Matrix4x4& view,
                                               float aspect, float nearZ, float farZ, Vector3D out[8])
{
    // The factor is pi / 360, which halves the angle and turns it into radians in one step.
    sliceCorners(eye, column(view, 0), column(view, 1), column(view, 2), std::tan(fovDegrees * 0.008726646f),
                 aspect, nearZ, farZ, out);
}

void CParallelLightShadow::warpedFrustumSliceCorners(const Vector3D& eye, const Matrix4x4& basis, float aspect,
                                                     float nearZ, float farZ, Vector3D out[8])
{
    // The warp runs along y, so the basis's y column serves as forward and its z column as up. A
    // tangent of 1 matches the 45 degree half angle behind n in fitPerspective.
    sliceCorners(eye, column(basis, 0), column(basis, 2), column(basis, 1), 1.0f, aspect, nearZ, farZ, out);
}

int CParallelLightShadow::update(const SLightSetting& light, Zelta::ICamera* camera)
{
    if (!camera) {
        if (m_light.type == kDropShadow) m_usedCascades = 0;
        return -1;
    }
    const Vector3D* lookAt = camera->GetLookAtVectors();
    const Vector3D toEye = Vector3D::GetNormalize(lookAt[0] - lookAt[1]);
    const float cosGamma = toEye.Dot(light.direction);
    // 0.9 is the cosine of about 26 degrees. Nearer to the view axis than that, the cross product
    // the warp is built on gets short. A self shadow takes the orthographic fit at any angle.
    const bool alongView = std::fabs(cosGamma) >= 0.9f || m_light.type == kSelfShadow;
    // Without a visible shape this frame the range is empty: the camera's
    // own clip range stands.
    const bool haveRange = m_depthRange.min.z <= m_depthRange.max.z;
    const float nearZ = haveRange ? std::max(*camera->GetNear(), m_depthRange.min.z) : *camera->GetNear();
    const float farZ = haveRange ? std::max(*camera->GetFar(), m_depthRange.max.z) : *camera->GetFar();
    if (alongView) return fitOrthographic(light, camera, nearZ, farZ);
    return fitPerspective(light, camera, cosGamma, nearZ, farZ);
}

int CParallelLightShadow::fitOrthographic(const SLightSetting& light, Zelta::ICamera* camera, float nearZ,
                                          float farZ)
{
    const Vector3D eye = camera->GetLookAtVectors()[0];
    Matrix4x4 v;
    // A provisional view from the camera's eye, used only to measure the casters along the light's
    // axes.
    v.LookAt(eye, eye + light.direction, light.up);
    Bounds b;
    for (SCaster& caster : m_casters) {
        if (!caster.caster) continue;
        for (const Vector3D& corner : caster.corners) b.add(transformed(corner, v));
        caster.considered = 1;
    }
    // Leaving here keeps the light matrices and planes of the last successful fit.
    if (b.empty) {
        if (m_light.type == kDropShadow) m_usedCascades = 0;
        return -1;
    }
    const Matrix4x4 back = v.GetInverse();
    const Vector3D h = b.centre();
    // The final eye sits in the middle of the box's near face. A box from z 5 to 15 puts it at 5
    // looking toward 10, and the casters then fill depths 0 to 10.
    const Vector3D lightEye = transformed(Vector3D(h.x, h.y, b.min.z), back);
    const Vector3D lightTarget = transformed(h, back);
    m_lightView.LookAt(lightEye, lightTarget, light.up);
    const float width = b.width(), height = b.height(), depth = b.depth();
    m_lightProjection.Ortho(width, height, 0.0f, depth);

    const Vector3D half = (b.max - b.min) * 0.5f;
    // Planes are in light view space with normals pointing inward: near, far, then the two sides
    // in x and the two in y.
    m_planes[0].FromNormal(Vector3D(0.0f, 0.0f, 0.0f), Vector3D(0.0f, 0.0f, 1.0f));
    m_planes[1].FromNormal(Vector3D(0.0f, 0.0f, depth), Vector3D(0.0f, 0.0f, -1.0f));
    m_planes[2].FromNormal(Vector3D(-half.x, 0.0f, 0.0f), Vector3D(1.0f, 0.0f, 0.0f));
    m_planes[3].FromNormal(Vector3D(half.x, 0.0f, 0.0f), Vector3D(-1.0f, 0.0f, 0.0f));
    m_planes[4].FromNormal(Vector3D(0.0f, -half.y, 0.0f), Vector3D(0.0f, 1.0f, 0.0f));
    m_planes[5].FromNormal(Vector3D(0.0f, half.y, 0.0f), Vector3D(0.0f, -1.0f, 0.0f));

    if (m_light.type != kDropShadow) return 0;
    const std::vector<float> splits = computeSplits(nearZ, farZ, m_cascadeCount, m_splitBlend);
    const Matrix4x4 lightSpace = m_lightView * m_lightProjection;
    m_usedCascades = 0;
    for (int i = 0; i < m_cascadeCount && i + 1 < static_cast<int>(splits.size()); ++i) {
        Vector3D corners[8];
        frustumSliceCorners(camera->GetFovDegrees(), eye, *camera->GetViewMatrix(), *camera->GetAspect(),
                            splits[i], splits[i + 1], corners);
        const Bounds k = clampedBox(corners, lightSpace, Vector3D(-1.0f, -1.0f, 0.0f), Vector3D(1.0f, 1.0f, 1.0f));
        if (k.width() <= 0.0f || k.height() <= 0.0f) continue;
        // The crop leaves depth alone, so casters between the light and the slice still fall
        // inside the map. A skipped slice leaves no gap, which means the index here need not equal
        // i.
        m_cascadeMatrices[m_usedCascades++] = m_lightView * (m_lightProjection * cropXY(k));
    }
    return 0;
}

int CParallelLightShadow::fitPerspective(const SLightSetting& light, Zelta::ICamera* camera, float cosGamma,
                                         float nearZ, float farZ)
{
    const Vector3D eye = camera->GetLookAtVectors()[0];
    const Vector3D toEye = Vector3D::GetNormalize(eye - camera->GetLookAtVectors()[1]);
    // Rounding can push the square of the cosine past 1, and the max keeps the root real.
    const float sinGamma = std::sqrt(std::max(0.0f, 1.0f - cosGamma * cosGamma));
    Vector3D left, forward;
    left.Cross(toEye, light.direction).Normalize();
    const Vector3D up = Vector3D::GetNormalize(-light.direction);
    // forward lies along the part of the view axis that is perpendicular to the light; the warp
    // stretches depth in this direction.
    forward.Cross(left, up).Normalize();
    Matrix4x4 j;
    j.LookAt(eye, eye + forward, up);

    // Casters in the warp's view space; those behind the near limit that
    // nobody sees fall out.
    float zMin = kLargest;
    for (SCaster& caster : m_casters) {
        // Overwrites the world corners. A second update on the same list would read them in the
        // wrong space, so casters must be gathered afresh for each call.
        for (Vector3D& corner : caster.corners) corner = transformed(corner, j);
        if (!caster.caster) {
            caster.considered = 0;
            continue;
        }
        for (const Vector3D& corner : caster.corners) zMin = std::min(zMin, corner.z);
    }
    // With cosine 0.5 and zMin -20 the limit is -10, and an unseen caster wholly at or below -10
    // drops out. A positive zMin puts the limit under every caster corner, so none is dropped.
    const float limit = std::fabs(cosGamma) * zMin;
    Bounds b, receivers;
    for (SCaster& caster : m_casters) {
        if (!caster.considered) continue;
        bool keep = caster.visible != 0;
        for (const Vector3D& corner : caster.corners) keep = keep || corner.z > limit;
        caster.considered = keep ? 1 : 0;
        if (!keep) continue;
        for (const Vector3D& corner : caster.corners) b.add(corner);
        if (caster.receiver && caster.visible)
            for (const Vector3D& corner : caster.corners) receivers.add(corner);
    }
    if (b.empty) {
        m_usedCascades = 0;
        return -1;
    }
    // Kept so that the branch with nothing behind the eye can undo the lowering of min.y below.
    const float y0 = b.min.y;
    // Without a visible receiver there is nothing to stretch the box to.
    if (!receivers.empty) {
        b.min.y = std::min(b.min.y, receivers.min.y * sinGamma);
        b.max.z = receivers.max.z;
    }
    // Taken before the branch below alters b: the middle of the box's top edge on its near side,
    // from which the warp's eye is stepped back.
    Vector3D u = b.centre();
    u.y = b.max.y;
    u.z = b.min.z;

    const bool behind = b.min.z < 0.0f;
    if (behind) {
        const float cosPrime = toEye.Dot(-light.direction);
        // The near side moves toward the eye and x narrows by the same ratio of depths. For min.z
        // -10, max.z 30 and cosine 0.5, sPrime is -2.5 and stretch is 32.5 / 40 = 0.8125.
        const float sPrime = -(cosPrime * cosPrime * std::fabs(b.min.z));
        const float stretch = (b.max.z - sPrime) / (b.max.z - b.min.z);
        b.min.x *= stretch;
        b.max.x *= stretch;
        b.min.z = sPrime;
        const Vector3D w = Vector3D(toEye).TransformNormal(j);
        // Falls below 1 only when min.y is smaller in size than max.y. Cosine 0.5, w.y 0.5 and a
        // ratio of 0.2 give 0.25 * -0.8 + 1 = 0.8.
        const float k = std::max(0.2f, (1.0f - std::fabs(cosPrime)) * std::fabs(w.y) *
                                                (std::fabs(b.min.y) / std::fabs(b.max.y) - 1.0f) +
                                            1.0f);
        if (k < 1.0f) {
            b.min.x *= k;
            b.max.x *= k;
        }
    } else {
        b.min.y = y0;
        u.x = 0.0f;
    }

    const float extent = b.max.y - b.min.y;
    const float aspect = (b.max.x - b.min.x) / extent;
    // The tangent of 45 degrees is 1, so n is half the extent. Extent 20, width 40 and depth 30
    // give aspect 2, n 10 and g 40.
    const float n = extent / std::tan(kPi / 4.0f) * 0.5f;
    const float g = n + std::fabs(b.max.z - b.min.z);
    const Matrix4x4 back = j.GetInverse();
    const Vector3D warpEye = transformed(u, back) - forward * n;

    // One caster for the fitted volume.
    SCaster volume;
    volume.considered = volume.caster = volume.receiver = volume.visible = 1;
    Bounds viewBox;
    for (int i = 0; i < 8; ++i) {
        Vector3D p(cornerSign(i, 2) < 0 ? b.min.x : b.max.x, cornerSign(i, 1) < 0 ? b.min.y : b.max.y,
                   cornerSign(i, 0) < 0 ? b.min.z : b.max.z);
        // The two near corners farthest from the light are kept from going behind the eye: with
        // min.z -2.5 they sit at 0 while the upper two stay at -2.5.
        if (behind && cornerSign(i, 1) < 0 && cornerSign(i, 0) < 0) p.z = std::max(b.min.z, 0.0f);
        volume.corners[i] = transformed(p, back);
        viewBox.add(transformed(volume.corners[i], *camera->GetViewMatrix()));
    }
    // From here the list holds this one world-space volume in place of the shapes that were added.
    m_casters.assign(1, volume);

    Matrix4x4 x;
    x.LookAt(warpEye, warpEye + light.direction, forward);
    const Matrix4x4 y = warp(aspect, n, g);
    // Here the planes follow the warp's axes, unlike the orthographic order: n and g bound y, then
    // 0 and the box height bound z along the light.
    m_planes[0].FromNormal(Vector3D(0.0f, n, 0.0f), Vector3D(0.0f, 1.0f, 0.0f));
    m_planes[1].FromNormal(Vector3D(0.0f, g, 0.0f), Vector3D(0.0f, -1.0f, 0.0f));
    m_planes[2].FromNormal(Vector3D(0.0f, 0.0f, 0.0f), Vector3D(0.0f, 0.0f, 1.0f));
    m_planes[3].FromNormal(Vector3D(0.0f, 0.0f, b.max.y - b.min.y), Vector3D(0.0f, 0.0f, -1.0f));

    const Matrix4x4 xy = x * y;
    Bounds q;
    for (const Vector3D& corner : volume.corners) q.add(projected(corner, xy));
    Matrix4x4 z;
    z.m[0][0] = 2.0f / q.width();
    z.m[1][1] = 2.0f / q.height();
    z.m[3][0] = (q.max.x + q.min.x) / (q.min.x - q.max.x);
    z.m[3][1] = (q.max.y + q.min.y) / (q.min.y - q.max.y);
    cropDepth(z, q);
    const Matrix4x4 h = y * z;
    const Matrix4x4 unwarp = h.GetInverse();
    auto image = [&](float px, float py, float pz) { return projected(Vector3D(px, py, pz), unwarp); };
    // The warp slants the sides, so they are found by carrying points of the clip cube back
    // through the inverse. The second plane takes its points in swapped order, which turns its
    // normal the other way.
    m_planes[4].FromPoint(image(-1, 0, 0), image(-1, 1, 0), image(-1, 1, 1));
    m_planes[5].FromPoint(image(1, 0, 0), image(1, 1, 1), image(1, 1, 0));

    if (m_light.type == kDropShadow) {
        const int count = m_cascadeCount;
        m_usedCascades = 0;
        if (behind) {
            const float lo = viewBox.max.z > 0.0f && viewBox.min.z > 0.0f && viewBox.min.z > nearZ ? viewBox.min.z
                                                                                                   : nearZ;
            // With 4 cascades and an overlap of 10 the far end is at least 40. A volume reaching
            // view depth 300 under a farZ of 1000 gives 300.
            const float hi = std::max(static_cast<float>(count) * m_cascadeOverlap,
                                      std::min(farZ, std::max(std::fabs(viewBox.max.z), std::fabs(viewBox.min.z))));
            const std::vector<float> splits = computeSplits(lo, hi, count, m_splitBlend);
            for (int i = 0; i < count && i + 1 < static_cast<int>(splits.size()); ++i) {
                Vector3D corners[8];
                frustumSliceCorners(camera->GetFovDegrees(), eye - forward * m_cascadeOverlap,
                                    *camera->GetViewMatrix(), *camera->GetAspect(), splits[i],
                                    splits[i + 1] + m_cascadeOverlap, corners);
                Bounds k = clampedBox(corners, xy, q.min, q.max);
                if (k.width() <= 0.0f || k.height() <= 0.0f) continue;
                // The last slice is carried to the far edge of the volume along the warp.
                if (i == count - 1) k.max.y = q.max.y;
                Matrix4x4 crop = cropXY(k);
                cropDepth(crop, q);
                snapToTexels(crop, m_cascadeSizes[i]);
                m_cascadeMatrices[m_usedCascades++] = x * (y * crop);
            }
            // If a slice was skipped, one free slot takes the matrix of the whole volume. The test
            // keeps the index inside the vector.
            if (m_usedCascades < count) m_cascadeMatrices[m_usedCascades++] = x * h;
        } else if (count > 0) {
            // One slot is held back for the whole volume, so four cascades split n to g into three
            // slices, each with a warp of its own.
            const std::vector<float> splits = computeSplits(n, g, count - 1, m_splitBlend);
            for (int i = 0; i < count - 1 && i + 1 < static_cast<int>(splits.size()); ++i) {
                const Matrix4x4 yi = warp(aspect, splits[i], splits[i + 1] + m_cascadeOverlap);
                Vector3D corners[8];
                warpedFrustumSliceCorners(warpEye, x, aspect, splits[i], splits[i + 1] + m_cascadeOverlap, corners);
                const Bounds k = clampedBox(corners, x * yi, q.min, q.max);
                if (k.width() <= 0.0f || k.height() <= 0.0f) continue;
                const float ratio = k.width() / q.width();
                const float mapRatio = m_cascadeSizes[i].width > 0
                                           ? static_cast<float>(m_mapWidth) / static_cast<float>(m_cascadeSizes[i].width)
                                           : 1.0f;
                Matrix4x4 crop = cropXY(k);
                // Replaces the x scale of cropXY. Below a width of 2, k.width cancels out: with
                // mapRatio 1, k.width 1 and q.width 4 the scale goes from 0.5 to 1, which is 4 /
                // q.width.
                crop.m[0][0] = mapRatio * ratio * 2.0f;
                if (k.width() < 2.0f) crop.m[0][0] *= 2.0f / k.width();
                crop.m[3][0] = -(k.max.x + k.min.x) * 0.5f;
                cropDepth(crop, q);
                snapToTexels(crop, m_cascadeSizes[i]);
                m_cascadeMatrices[m_usedCascades++] = x * (yi * crop);
            }
            // At most count - 1 slices came before, so this slot exists.
            m_cascadeMatrices[m_usedCascades++] = x * h;
        }
    }
    m_lightView = x;
    m_lightProjection = h;
    return 0;
}

}  // namespace Ostrel
