#pragma once

// The arithmetic that turns a sprite's pixel-space properties into engine
// geometry: local and world matrices, the view-projection variants, the
// corner homography of vertex moves, texture coordinates, the filter choice,
// the viewport mapping back to pixels and the afterimage trail's alpha.
// Kept free of engine objects so the sprite classes share one copy of it.

#include <cstdint>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"
#include "app/Maths.h"
#include "animation/DrawQuad.h"

namespace Ostrel {

// Below this, lengths, angles and fractions count as zero.
inline constexpr float kSpriteEpsilon = 1.1920929e-7f;

// What the local matrix of a sprite depends on.
struct SSpriteTransformInput {
    Zelta::Vector2D size;                             // source-rectangle width, height
    Zelta::Vector2D centre{0.5f, 0.5f};               // anchor in units of the size
    Zelta::Vector2D pivot;                            // extra pivot offset in pixels
    Zelta::Vector3D cameraScale{1.0f, 1.0f, 1.0f};    // (1, 1, 1) without a camera
    Zelta::Vector2D scale{1.0f, 1.0f};
    Zelta::Vector3D rotate;                           // degrees about x, y, z
    Zelta::Vector3D position;                         // top-left corner, pixels, y down
    Zelta::Vector2D target;                           // render-target (parent) size W, H
    bool hasCamera = false;
    bool actionCompatible = false;
};

// The pivot, relative to the sprite's centre, in camera-scaled pixels.
Zelta::Vector3D spritePivot(const SSpriteTransformInput& in);
// The sprite's local matrix: pivot rotation and scale, then the move to its
// pixel position in a world centred on the target with y up.
Zelta::Matrix4x4 spriteLocalMatrix(const SSpriteTransformInput& in);
// Half extents t, u of the camera-scaled quad and its local corners
// (top-left, top-right, bottom-left, bottom-right; z 0, w 1).
Zelta::Vector2D spriteHalfExtents(const Zelta::Vector2D& size, const Zelta::Vector3D& cameraScale);
void spriteLocalCorners(const Zelta::Vector2D& halfExtents, Zelta::Vector4D out[4]);

// What a sprite reads of its 3-D camera.
struct SSpriteCameraView {
    Zelta::Vector3D eye, target, up;
    bool orthographic = false;
    float fovDegrees = 45.0f;
    float nearZ = 1.0f, farZ = 1000.0f;
};
// world × the camera's look-at × its orthographic or perspective projection
// over the render target.
Zelta::Matrix4x4 cameraViewProjection(const Zelta::Matrix4x4& world, const SSpriteCameraView& camera,
                                      const Zelta::Vector2D& target);
// world × the default camera's view × its projection.
Zelta::Matrix4x4 defaultViewProjection(const Zelta::Matrix4x4& world, const Zelta::Vector2D& target);
// world × Ortho(W, H, 0, 1) with a slight perspective (w grows by 0.001 × z)
// about the pivot, so tilted sprites look as the older mode drew them.
Zelta::Matrix4x4 actionCompatibleViewProjection(const Zelta::Matrix4x4& world, const Zelta::Vector2D& target,
                                                const Zelta::Vector3D& pivot, const Zelta::Vector2D& halfExtents);

// Sum of the squared lengths of the four vertex moves.
float cornerEnergy(const Zelta::Vector2D moves[4]);
// Identity when the energy is negligible, else the map that moves each
// corner of the camera-scaled quad by its (camera-scaled) vertex move.
Zelta::Matrix4x4 cornerHomography(const Zelta::Vector2D& size, const Zelta::Vector3D& cameraScale,
                                  const Zelta::Vector2D moves[4]);

// Corner texture coordinates of the source rectangle (x, y, w, h) for a
// texel size (1/width, 1/height).
void sourceRectUVs(const float texel[2], const int rect[4], Zelta::Vector2D out[4]);

// Point sampling is used only when nothing resamples the texture: scale 1,
// no rotation, no camera, whole-pixel world position and no vertex moves.
bool isPixelExact(const Zelta::Vector2D& scale, const Zelta::Vector3D& rotate, bool hasCamera,
                  const Zelta::Vector3D& worldPosition, float energy);
// 1 linear, 0 point, as the engine sprite takes it.
int linearFilterChoice(bool textureFiltering, bool pixelExact, bool hasCamera);

// Clip space (±1) to render-target pixels, y down.
Zelta::Matrix4x4 viewportMatrix(const Zelta::Vector2D& target);
// Scaling(t, u, 1) × VP × V: the unit square of the quad to pixels.
Zelta::Matrix4x4 spriteScreenMatrix(const Zelta::Vector2D& halfExtents, const Zelta::Matrix4x4& viewProjection,
                                    const Zelta::Vector2D& target);
// Each local corner × transform, divided by w and mapped to pixels; stored as
// (pixel x, pixel y, clip z, clip w), or (x, y, z ÷ w, 1) for an
// orthographic camera.
void screenCorners(const Zelta::Vector4D local[4], const Zelta::Matrix4x4& transform, const Zelta::Vector2D& target,
                   bool orthographicCamera, Zelta::Vector4D out[4]);

// The afterimage alpha of draw-list entry i of n.
float trailAlpha(float alpha, bool firstFlag, bool secondFlag, int count, int index);
// The uniform camera scale that shows a sprite at its pixel size at the
// given distance from a perspective camera of the given field of view.
float cameraPixelScale(float fovDegrees, float distance, float targetHeight);

}  // namespace Ostrel
