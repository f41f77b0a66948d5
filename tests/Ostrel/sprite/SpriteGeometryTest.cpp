#include <gtest/gtest.h>

#include <cmath>

#include "sprite/SpriteGeometry.h"

namespace {

using namespace Ostrel;
using Zelta::Matrix4x4;
using Zelta::Vector2D;
using Zelta::Vector3D;
using Zelta::Vector4D;

// Pixel corners of a sprite drawn with the default view-projection.
void pixelCorners(const SSpriteTransformInput& in, const Vector2D moves[4], Vector4D out[4])
{
    const Matrix4x4 world = spriteLocalMatrix(in);
    const Matrix4x4 vp = defaultViewProjection(world, in.target);
    const Matrix4x4 k = cornerHomography(in.size, in.cameraScale, moves);
    Vector4D local[4];
    spriteLocalCorners(spriteHalfExtents(in.size, in.cameraScale), local);
    screenCorners(local, k * vp, in.target, false, out);
}

const Vector2D kNoMoves[4] = {};

TEST(SpriteGeometry, MovePutsTheTopLeftCornerAtThatPixel)
{
    struct Case {
        float x, y, w, h, W, H;
    };
    const Case cases[] = {
        {0, 0, 64, 32, 1280, 720},
        {100, 50, 64, 32, 1280, 720},
        {10.5f, -20, 33, 17, 800, 600},
        {1216, 688, 64, 32, 1280, 720},  // flush with the bottom-right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " size " << c.w << "x" << c.h);
        SSpriteTransformInput in;
        in.size = Vector2D(c.w, c.h);
        in.target = Vector2D(c.W, c.H);
        in.position = Vector3D(c.x, c.y, 0);
        Vector4D corners[4];
        pixelCorners(in, kNoMoves, corners);
        const float xs[4] = {c.x, c.x + c.w, c.x, c.x + c.w};
        const float ys[4] = {c.y, c.y, c.y + c.h, c.y + c.h};
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i].x, xs[i], 1e-3) << "corner " << i;
            EXPECT_NEAR(corners[i].y, ys[i], 1e-3) << "corner " << i;
        }
        // The screen matrix maps the quad's unit square to the same pixels.
        const Matrix4x4 screen = spriteScreenMatrix(spriteHalfExtents(in.size, in.cameraScale),
                                                    defaultViewProjection(spriteLocalMatrix(in), in.target), in.target);
        Vector4D topLeft;
        topLeft.Transform(Vector4D(-1, 1, 0, 1), screen);
        EXPECT_NEAR(topLeft.x / topLeft.w, c.x, 1e-3);
        EXPECT_NEAR(topLeft.y / topLeft.w, c.y, 1e-3);
    }
}

TEST(SpriteGeometry, ScaleAndRotationTurnAboutTheCentreAndPivot)
{
    SSpriteTransformInput in;
    in.size = Vector2D(100, 50);
    in.target = Vector2D(1280, 720);
    in.position = Vector3D(200, 100, 0);
    in.rotate = Vector3D(0, 0, 90);
    Vector4D c[4];
    pixelCorners(in, kNoMoves, c);
    // The centre (250, 125) stays put; a quarter turn, clockwise on screen
    // (y down) for a positive angle, makes the sprite 50 wide and 100 high.
    const float cx = (c[0].x + c[3].x) * 0.5f, cy = (c[0].y + c[3].y) * 0.5f;
    EXPECT_NEAR(cx, 250, 1e-3);
    EXPECT_NEAR(cy, 125, 1e-3);
    EXPECT_NEAR(std::fabs(c[3].x - c[0].x), 50, 1e-3);
    EXPECT_NEAR(std::fabs(c[3].y - c[0].y), 100, 1e-3);
    EXPECT_NEAR(c[0].x, 275, 1e-3);  // top-left went to the top-right
    EXPECT_NEAR(c[0].y, 75, 1e-3);

    // Centre (0, 0): scaling by 2 keeps the top-left corner where it is.
    SSpriteTransformInput scaled;
    scaled.size = Vector2D(100, 50);
    scaled.target = Vector2D(1280, 720);
    scaled.position = Vector3D(200, 100, 0);
    scaled.centre = Vector2D(0, 0);
    scaled.scale = Vector2D(2, 2);
    pixelCorners(scaled, kNoMoves, c);
    EXPECT_NEAR(c[0].x, 200, 1e-3);
    EXPECT_NEAR(c[0].y, 100, 1e-3);
    EXPECT_NEAR(c[3].x, 400, 1e-3);
    EXPECT_NEAR(c[3].y, 200, 1e-3);
    // The pivot offset in pixels moves the fixed point as the centre does.
    scaled.centre = Vector2D(0.5f, 0.5f);
    scaled.pivot = Vector2D(-50, -25);
    pixelCorners(scaled, kNoMoves, c);
    EXPECT_NEAR(c[0].x, 200, 1e-3);
    EXPECT_NEAR(c[0].y, 100, 1e-3);
}

TEST(SpriteGeometry, VertexMovesBendTheQuadOnlyAboveTheThreshold)
{
    SSpriteTransformInput in;
    in.size = Vector2D(64, 64);
    in.target = Vector2D(640, 480);
    in.position = Vector3D(100, 100, 0);
    struct Case {
        float dx;
        bool bent;
    };
    for (const Case& c : {Case{0.0001f, false}, Case{0.001f, true}}) {
        const Vector2D moves[4] = {Vector2D(c.dx, 0), Vector2D(), Vector2D(), Vector2D()};
        EXPECT_EQ(cornerHomography(in.size, in.cameraScale, moves).IsIdentity() != 0, !c.bent) << c.dx;
    }
    // Each corner lands on its own move, in pixels, y down (within a pixel:
    // the engine's map nudges corners that sit on the axes).
    const Vector2D moves[4] = {Vector2D(10, 0), Vector2D(0, 5), Vector2D(-4, -3), Vector2D(7, 8)};
    Vector4D c[4];
    pixelCorners(in, moves, c);
    const float xs[4] = {110, 164, 96, 171}, ys[4] = {100, 105, 161, 172};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(c[i].x, xs[i], 1.0) << i;
        EXPECT_NEAR(c[i].y, ys[i], 1.0) << i;
    }
}

TEST(SpriteGeometry, ActionCompatibleModeTiltsAboutThePivot)
{
    SSpriteTransformInput in;
    in.size = Vector2D(100, 100);
    in.target = Vector2D(640, 480);
    in.position = Vector3D(270, 190, 0);
    in.actionCompatible = true;
    const Vector2D e = spriteHalfExtents(in.size, in.cameraScale);
    Vector4D local[4];
    spriteLocalCorners(e, local);

    // Flat, the slight perspective changes nothing.
    Vector4D flat[4];
    const Matrix4x4 world = spriteLocalMatrix(in);
    screenCorners(local, actionCompatibleViewProjection(world, in.target, spritePivot(in), e), in.target, false, flat);
    EXPECT_NEAR(flat[0].x, 270, 1e-3);
    EXPECT_NEAR(flat[3].y, 290, 1e-3);

    // Tilted about y, the near edge grows and the far edge shrinks, and the
    // two edges are no longer the same height.
    in.rotate = Vector3D(0, 60, 0);
    Vector4D tilted[4];
    screenCorners(local, actionCompatibleViewProjection(spriteLocalMatrix(in), in.target, spritePivot(in), e),
                  in.target, false, tilted);
    const float leftHeight = tilted[2].y - tilted[0].y, rightHeight = tilted[3].y - tilted[1].y;
    EXPECT_GT(std::fabs(leftHeight - rightHeight), 1.0f);
    EXPECT_NE(tilted[0].w, tilted[1].w);
}

TEST(SpriteGeometry, CameraViewsShowTheSpriteAtItsPixels)
{
    const Vector2D target(1280, 720);
    SSpriteCameraView camera;
    camera.eye = Vector3D(0, 0, -1000);
    camera.up = Vector3D(0, 1, 0);

    // An orthographic camera where the fixed view stands draws as it does.
    camera.orthographic = true;
    camera.nearZ = 0;
    camera.farZ = 120000;
    SSpriteTransformInput in;
    in.size = Vector2D(64, 32);
    in.target = target;
    in.position = Vector3D(300, 200, 0);
    const Matrix4x4 world = spriteLocalMatrix(in);
    const Matrix4x4 a = cameraViewProjection(world, camera, target), b = defaultViewProjection(world, target);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-6) << r << "," << c;

    // A perspective camera: with the camera scale for its distance, a sprite
    // in the plane through the target shows at its pixel size and place.
    camera.orthographic = false;
    camera.fovDegrees = 45;
    camera.nearZ = 1;
    camera.farZ = 5000;
    const float s = cameraPixelScale(45, 1000, 720);
    in.hasCamera = true;
    in.cameraScale = Vector3D(s, s, s);
    in.size = Vector2D(100, 50);
    in.position = Vector3D(590, 335, 0);
    Vector4D local[4], corners[4];
    spriteLocalCorners(spriteHalfExtents(in.size, in.cameraScale), local);
    screenCorners(local, cameraViewProjection(spriteLocalMatrix(in), camera, target), target, false, corners);
    EXPECT_NEAR(corners[0].x, 590, 1e-2);
    EXPECT_NEAR(corners[0].y, 335, 1e-2);
    EXPECT_NEAR(corners[3].x, 690, 1e-2);
    EXPECT_NEAR(corners[3].y, 385, 1e-2);
    EXPECT_GT(corners[0].w, 1.0f) << "perspective corners keep their clip w";
}

TEST(SpriteGeometry, SourceRectangleGivesCornerUVs)
{
    const float texel[2] = {1.0f / 256, 1.0f / 128};
    const int rect[4] = {64, 32, 128, 64};
    Vector2D uv[4];
    sourceRectUVs(texel, rect, uv);
    const float us[4] = {0.25f, 0.75f, 0.25f, 0.75f}, vs[4] = {0.25f, 0.25f, 0.75f, 0.75f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(uv[i].x, us[i]);
        EXPECT_FLOAT_EQ(uv[i].y, vs[i]);
    }
}

TEST(SpriteGeometry, FilterChoice)
{
    struct Case {
        const char* what;
        Vector2D scale;
        Vector3D rotate;
        bool camera;
        Vector3D position;
        float energy;
        bool filtering;
        int linear;
    };
    const Vector2D one(1, 1);
    const Case cases[] = {
        {"whole pixels", one, {}, false, {10, 20, 0}, 0, true, 0},
        {"half pixel", one, {}, false, {10.5f, 20, 0}, 0, true, 1},
        {"negative half pixel", one, {}, false, {-3.5f, 0, 0}, 0, true, 1},
        {"scaled", {1.5f, 1}, {}, false, {10, 20, 0}, 0, true, 1},
        {"rotated", one, {0, 0, 1}, false, {10, 20, 0}, 0, true, 1},
        {"camera", one, {}, true, {10, 20, 0}, 0, true, 1},
        {"vertex move", one, {}, false, {10, 20, 0}, 1e-6f, true, 1},
        {"tiny vertex move", one, {}, false, {10, 20, 0}, 1e-8f, true, 0},
        {"filtering off, scaled", {1.5f, 1}, {}, false, {10.5f, 0, 0}, 0, false, 0},
        {"filtering off, camera", one, {}, true, {10, 20, 0}, 0, false, 1},
    };
    for (const Case& c : cases) {
        const bool exact = isPixelExact(c.scale, c.rotate, c.camera, c.position, c.energy);
        EXPECT_EQ(linearFilterChoice(c.filtering, exact, c.camera), c.linear) << c.what;
    }
}

TEST(SpriteGeometry, ColourBytesTrailAlphaAndCameraScale)
{
    struct ByteCase {
        float value;
        int byte;
    };
    for (const ByteCase& c : {ByteCase{-0.5f, 0}, ByteCase{0, 0}, ByteCase{0.5f, 127}, ByteCase{0.999f, 254},
                              ByteCase{1, 255}, ByteCase{7, 255}, ByteCase{NAN, 0}}) {
        EXPECT_EQ(colorByte(c.value), c.byte) << c.value;
    }

    // Second flag off: every trail entry takes the plain alpha.
    EXPECT_FLOAT_EQ(trailAlpha(0.5f, true, false, 4, 0), 0.5f);
    // Newest last (first flag): older entries fade towards the front.
    EXPECT_FLOAT_EQ(trailAlpha(0.8f, true, true, 4, 3), 0.8f);
    EXPECT_FLOAT_EQ(trailAlpha(0.8f, true, true, 4, 0), 0.8f * 0.25f);
    // Newest first: entry 1 is full and later entries fade.
    EXPECT_FLOAT_EQ(trailAlpha(0.8f, false, true, 4, 1), 0.8f);
    EXPECT_FLOAT_EQ(trailAlpha(0.8f, false, true, 4, 3), 0.8f * 0.5f);

    EXPECT_NEAR(cameraPixelScale(45, 1000, 720), 1.1506f, 1e-4);
}

}  // namespace
