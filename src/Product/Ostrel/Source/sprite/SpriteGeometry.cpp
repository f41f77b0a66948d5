/*
 * Computes sprite placement, projection, texture coordinates and pixel positions as free functions
 * that keep no state between calls. Products read left to right: the leftmost matrix acts on the
 * point first, so the order of the factors matters. The local matrix takes a quad centred on the
 * origin into a world with y up, a view-projection variant takes that world to clip space, and the
 * viewport matrix returns it to pixels with y down. Pixel-space inputs have y down, hence the sign
 * flips on y. Corner arrays share the order top-left, top-right, bottom-left, bottom-right.
 */
#include "sprite/SpriteGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Zelta/Quaternion.h"
#include "app/MathConstants.h"

namespace Ostrel {

using Zelta::Matrix4x4;
using Zelta::Vector2D;
using Zelta::Vector3D;
using Zelta::Vector4D;

// Still y down: centre (0, 0) of a 100 by 40 sprite with no extra pivot and scale 1 gives (-50,
// -20), the top-left corner. The camera scale is applied even when hasCamera is false, so it must
// then be left at 1.
Vector3D spritePivot(const SSpriteTransformInput& in)
{
    return Vector3D(((in.centre.x - 0.5f) * in.size.x + in.pivot.x) * in.cameraScale.x,
                    ((in.centre.y - 0.5f) * in.size.y + in.pivot.y) * in.cameraScale.y, 0.0f);
}

Matrix4x4 spriteLocalMatrix(const SSpriteTransformInput& in)
{
    const Vector3D v = spritePivot(in);
    Matrix4x4 rotation;
    if (in.actionCompatible) {
        Zelta::Quaternion qx, qy, qz;
        qx.RotationAxis(Vector3D(1.0f, 0.0f, 0.0f), -in.rotate.x);
        qy.RotationAxis(Vector3D(0.0f, 1.0f, 0.0f), -in.rotate.y);
        qz.RotationAxis(Vector3D(0.0f, 0.0f, 1.0f), -in.rotate.z);
        rotation = Matrix4x4(qx * qy * qz);
    } else {
        rotation = Matrix4x4::GetRotationZXY(-in.rotate.x, -in.rotate.y, -in.rotate.z);
    }
    // The pivot sits at (v.x, -v.y) once y points up. Moving it to the origin first and back last
    // keeps it fixed under scale and rotation.
    Matrix4x4 local = Matrix4x4::GetTranslation(-v.x, v.y, 0.0f) * Matrix4x4::GetScaling(in.scale.x, in.scale.y, 1.0f) *
                      rotation * Matrix4x4::GetTranslation(v.x, -v.y, 0.0f);

    const float W = in.target.x, H = in.target.y;
    const float sx = in.hasCamera ? in.cameraScale.x : 1.0f;
    const float sy = in.hasCamera ? in.cameraScale.y : 1.0f;
    Vector3D p = in.position;
    // Scales the position about the middle of the target: with W 640 and sx 0.5, x 0 becomes 160
    // while x 320 stays 320.
    if (in.hasCamera) {
        p.x = p.x * sx + (W - W * sx) * 0.5f;
        p.y = p.y * sy + (H - H * sy) * 0.5f;
    }
    // The last translation turns a top-left position into an offset of the quad's centre. At
    // position (0, 0), a 100 by 40 sprite on a 640 by 480 target lands at (-270, 220), so its
    // corner meets the target's corner (-320, 240).
    return local * Matrix4x4::GetTranslation(p.x, -p.y, p.z) *
           Matrix4x4::GetTranslation(-(W - in.size.x * sx) * 0.5f, (H - in.size.y * sy) * 0.5f, 0.0f);
}

Vector2D spriteHalfExtents(const Vector2D& size, const Vector3D& cameraScale)
{
    return Vector2D(size.x * 0.5f * cameraScale.x, size.y * 0.5f * cameraScale.y);
}

void spriteLocalCorners(const Vector2D& e, Vector4D out[4])
{
    out[0] = Vector4D(-e.x, e.y, 0.0f, 1.0f);
    out[1] = Vector4D(e.x, e.y, 0.0f, 1.0f);
    out[2] = Vector4D(-e.x, -e.y, 0.0f, 1.0f);
    out[3] = Vector4D(e.x, -e.y, 0.0f, 1.0f);
}

Matrix4x4 defaultViewProjection(const Matrix4x4& world, const Vector2D& target)
{
    const SViewProjection camera = defaultCamera(target);
    return world * camera.view * camera.projection;
}

Matrix4x4 cameraViewProjection(const Matrix4x4& world, const SSpriteCameraView& camera, const Vector2D& target)
{
    Matrix4x4 view, projection;
    const Vector3D& e = camera.eye;
    const Vector3D& t = camera.target;
    const Vector3D& u = camera.up;
    view.LookAt(Vector4D(e.x, e.y, e.z, 1.0f), Vector4D(t.x, t.y, t.z, 1.0f), Vector4D(u.x, u.y, u.z, 0.0f));
    if (camera.orthographic)
        projection.Ortho(target.x, target.y, camera.nearZ, camera.farZ);
    else
        projection.Perspective(camera.fovDegrees * kRadiansPerDegree, camera.nearZ, camera.farZ, target.x / target.y);
    return world * view * projection;
}

Matrix4x4 actionCompatibleViewProjection(const Matrix4x4& world, const Vector2D& target, const Vector3D& pivot,
                                         const Vector2D& halfExtents)
{
    Matrix4x4 projection;
    projection.Ortho(target.x, target.y, 0.0f, 1.0f);
    const Matrix4x4 vp = world * projection;
    // The pivot as a fraction of the half extents, with y turned up; neither extent may be zero.
    Vector3D k(pivot.x / halfExtents.x, -pivot.y / halfExtents.y, 0.0f);
    k.Transform(vp);
    Matrix4x4 perspective = Matrix4x4::MatrixIdentity();
    perspective.m[2][3] = 0.001f;
    // Perspective is applied with the pivot at the origin, and the move back happens before the
    // divide by w, so the pivot itself does not shift. An offset from it at relative depth 100 is
    // divided by 1.1.
    return vp * Matrix4x4::GetTranslation(-k.x, -k.y, -k.z) * perspective * Matrix4x4::GetTranslation(k.x, k.y, k.z);
}

float cornerEnergy(const Vector2D moves[4])
{
    float energy = 0.0f;
    for (int i = 0; i < 4; ++i) energy += moves[i].LengthSq();
    return energy;
}

Matrix4x4 cornerHomography(const Vector2D& size, const Vector3D& s, const Vector2D moves[4])
{
    // Without moves the solve is skipped and the quad stays exact.
    if (cornerEnergy(moves) <= kSpriteEpsilon) return Matrix4x4::MatrixIdentity();
    const float w = size.x * s.x, h = size.y * s.y;
    const Vector2D corners[4] = {Vector2D(0.0f, 0.0f), Vector2D(w, 0.0f), Vector2D(0.0f, h), Vector2D(w, h)};
    Vector2D offsets[4];
    for (int i = 0; i < 4; ++i) offsets[i] = Vector2D(moves[i].x * s.x, moves[i].y * s.y);
    Matrix4x4 homography;
    // Takes displacements, not destination points, as its second argument.
    homography.Homographic2D(corners, offsets);
    const Vector2D e = spriteHalfExtents(size, s);
    const Matrix4x4 flip = Matrix4x4::GetScaling(1.0f, -1.0f, 1.0f);
    // The solve works with y down from the top-left corner, so the centred quad is flipped and
    // shifted into that space and then back. The result can therefore act on the local corners
    // directly.
    return flip * Matrix4x4::GetTranslation(e.x, e.y, 0.0f) * homography * Matrix4x4::GetTranslation(-e.x, -e.y, 0.0f) *
           flip;
}

void sourceRectUVs(const float texel[2], const int rect[4], Vector2D out[4])
{
    const float left = texel[0] * static_cast<float>(rect[0]);
    const float top = texel[1] * static_cast<float>(rect[1]);
    // A script may give any two ints here; their sum must not overflow.
    const float right = texel[0] * static_cast<float>(int64_t{rect[0]} + rect[2]);
    const float bottom = texel[1] * static_cast<float>(int64_t{rect[1]} + rect[3]);
    out[0] = Vector2D(left, top);
    out[1] = Vector2D(right, top);
    out[2] = Vector2D(left, bottom);
    out[3] = Vector2D(right, bottom);
}

// Rotation is not reduced by full turns, so 360 degrees does not count as zero. The remainder
// keeps its sign, and a position just below a whole number leaves nearly 1, so it counts as
// fractional.
bool isPixelExact(const Vector2D& scale, const Vector3D& rotate, bool hasCamera, const Vector3D& worldPosition,
                  float energy)
{
    const auto zero = [](float value) { return std::fabs(value) < kSpriteEpsilon; };
    return zero(scale.x - 1.0f) && zero(scale.y - 1.0f) && zero(rotate.x) && zero(rotate.y) && zero(rotate.z) &&
           !hasCamera && zero(std::fmod(worldPosition.x, 1.0f)) && zero(std::fmod(worldPosition.y, 1.0f)) &&
           zero(std::fmod(worldPosition.z, 1.0f)) && energy <= kSpriteEpsilon;
}

// With texture filtering off, pixelExact is ignored and the camera alone decides.
int linearFilterChoice(bool textureFiltering, bool pixelExact, bool hasCamera)
{
    if (textureFiltering) return pixelExact ? 0 : 1;
    return hasCamera ? 1 : 0;
}

// Clip (-1, 1) maps to pixel (0, 0), and (1, -1) to (W, H).
Matrix4x4 viewportMatrix(const Vector2D& target)
{
    return Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) * Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f) *
           Matrix4x4::GetScaling(target.x, target.y, 1.0f);
}

Matrix4x4 spriteScreenMatrix(const Vector2D& e, const Matrix4x4& viewProjection, const Vector2D& target)
{
    return Matrix4x4::GetScaling(e.x, e.y, 1.0f) * viewProjection * viewportMatrix(target);
}

void screenCorners(const Vector4D local[4], const Matrix4x4& transform, const Vector2D& target, bool orthographicCamera,
                   Vector4D out[4])
{
    const Matrix4x4 viewport = viewportMatrix(target);
    for (int i = 0; i < 4; ++i) {
        Vector4D q;
        q.Transform(local[i], transform);
        // The viewport matrix is affine, so the divide by w has to come before it.
        Vector4D pixel(q.x / q.w, q.y / q.w, q.z / q.w, 1.0f);
        pixel.Transform(viewport);
        out[i] = orthographicCamera ? Vector4D(pixel.x, pixel.y, pixel.z, 1.0f) : Vector4D(pixel.x, pixel.y, q.z, q.w);
    }
}

float trailAlpha(float alpha, bool firstFlag, bool secondFlag, int count, int index)
{
    // Also keeps a count of zero out of the divisions below.
    if (!secondFlag || count <= 0) return alpha;
    const float n = static_cast<float>(count);
    // For a count of 4, the first form rises from 0.25 at index 0 to 1 at index 3; the second
    // falls from 1 at index 1 to 0.25 at index 4.
    const float s = firstFlag ? 1.0f - static_cast<float>(count - index - 1) / n : 1.0f - static_cast<float>(index - 1) / n;
    return alpha * s;
}

float cameraPixelScale(float fovDegrees, float distance, float targetHeight)
{
    // The factor halves the angle and converts it to radians. A 90 degree view at distance 240
    // over a height of 480 gives scale 1.
    return std::tan(fovDegrees * 0.008726646f) * distance * 2.0f / targetHeight;
}

}  // namespace Ostrel
