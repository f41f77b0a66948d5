#include <gtest/gtest.h>

#include <vector>

#include "FakeEngine.h"
#include "sprite/SpriteGeometry.h"
#include "sprite/SpriteHit.h"

namespace {

using namespace Ostrel;
using Zelta::Matrix4x4;
using Zelta::Vector2D;
using Zelta::Vector3D;

// The screen matrix of a sprite drawn with the default view-projection.
Matrix4x4 screenMatrixOf(const SSpriteTransformInput& in)
{
    return spriteScreenMatrix(spriteHalfExtents(in.size, in.cameraScale),
                              defaultViewProjection(spriteLocalMatrix(in), in.target), in.target);
}

TEST(SpriteHit, PointsOnTheQuadGiveTheirUV)
{
    SSpriteTransformInput in;
    in.size = Vector2D(64, 32);
    in.target = Vector2D(640, 480);
    in.position = Vector3D(100, 50, 0);
    const Matrix4x4 screen = screenMatrixOf(in);
    struct Case {
        Vector2D pixel;
        bool hit;
        Vector2D uv;
    };
    const Case cases[] = {
        {{132, 66}, true, {0.5f, 0.5f}},
        {{100, 50}, true, {0, 0}},        // top-left corner
        {{163.99f, 81.99f}, true, {1, 1}},  // just inside the bottom-right corner
        {{116, 74}, true, {0.25f, 0.75f}},
        {{164.5f, 66}, false, {}},
        {{99.5f, 66}, false, {}},
        {{132, 49.5f}, false, {}},
        {{132, 82.5f}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixel.x << "," << c.pixel.y);
        Vector2D uv(-7, -7);
        ASSERT_EQ(hitTestQuad(screen, c.pixel, uv), c.hit);
        if (!c.hit) continue;
        EXPECT_NEAR(uv.x, c.uv.x, 1e-3);
        EXPECT_NEAR(uv.y, c.uv.y, 1e-3);
    }

    // Turned a quarter about its centre (132, 66), the sprite is 32 wide and
    // 64 high: a point above its old top edge is on it now, one beside its
    // old right end is not; the top-left texel sits at the top-right.
    in.rotate = Vector3D(0, 0, 90);
    const Matrix4x4 turned = screenMatrixOf(in);
    Vector2D uv;
    EXPECT_TRUE(hitTestQuad(turned, Vector2D(132, 40), uv));
    EXPECT_FALSE(hitTestQuad(turned, Vector2D(160, 66), uv));
    ASSERT_TRUE(hitTestQuad(turned, Vector2D(147.9f, 34.1f), uv));
    EXPECT_NEAR(uv.x, 0, 1e-2);
    EXPECT_NEAR(uv.y, 0, 1e-2);
}

// Points exactly on each edge and corner are hits with their uv on that edge,
// unscaled and scaled 1.5 about the centre; a twentieth of a pixel beyond
// any edge is a miss.
TEST(SpriteHit, EdgePointsHitAndPointsJustBeyondMiss)
{
    struct Placement {
        Vector2D size, position;
        float scale;
    };
    const Placement placements[] = {
        {{64, 32}, {100, 50}, 1.0f},
        {{64, 32}, {100, 50}, 1.5f},
        {{200, 120}, {317, 211}, 1.0f},
        {{200, 120}, {317, 211}, 1.5f},
        {{30, 30}, {0, 0}, 1.5f},
    };
    struct Case {
        const char* name;
        float u, v;      // where on the quad, 0..1 left to right and top to bottom
        float dx, dy;    // pixels added beyond that point
        bool hit;
    };
    const Case cases[] = {
        {"left edge", 0.0f, 0.5f, 0, 0, true},
        {"right edge", 1.0f, 0.5f, 0, 0, true},
        {"top edge", 0.5f, 0.0f, 0, 0, true},
        {"bottom edge", 0.5f, 1.0f, 0, 0, true},
        {"top-left corner", 0.0f, 0.0f, 0, 0, true},
        {"bottom-right corner", 1.0f, 1.0f, 0, 0, true},
        {"top-right corner", 1.0f, 0.0f, 0, 0, true},
        {"bottom-left corner", 0.0f, 1.0f, 0, 0, true},
        {"beyond the left edge", 0.0f, 0.5f, -0.05f, 0, false},
        {"beyond the right edge", 1.0f, 0.5f, 0.05f, 0, false},
        {"beyond the top edge", 0.5f, 0.0f, 0, -0.05f, false},
        {"beyond the bottom edge", 0.5f, 1.0f, 0, 0.05f, false},
    };
    for (const Placement& p : placements) {
        SSpriteTransformInput in;
        in.size = p.size;
        in.target = Vector2D(640, 480);
        in.position = Vector3D(p.position.x, p.position.y, 0);
        in.scale = Vector2D(p.scale, p.scale);
        const Matrix4x4 screen = screenMatrixOf(in);
        const float left = p.position.x + p.size.x * 0.5f * (1.0f - p.scale);
        const float top = p.position.y + p.size.y * 0.5f * (1.0f - p.scale);
        for (const Case& c : cases) {
            const Vector2D pixel(left + c.u * p.size.x * p.scale + c.dx, top + c.v * p.size.y * p.scale + c.dy);
            SCOPED_TRACE(testing::Message() << c.name << " of " << p.size.x << "x" << p.size.y << " at "
                                            << p.position.x << "," << p.position.y << " scaled " << p.scale << ": "
                                            << pixel.x << "," << pixel.y);
            Vector2D uv(-7, -7);
            ASSERT_EQ(hitTestQuad(screen, pixel, uv), c.hit);
            if (!c.hit) continue;
            EXPECT_NEAR(uv.x, c.u, 1e-4);
            EXPECT_NEAR(uv.y, c.v, 1e-4);
            EXPECT_TRUE(uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f) << "uv stays on the source";
        }
    }
}

TEST(SpriteHit, AlphaMaskDecidesByTexel)
{
    // 3 x 2 texels, row by row, the whole source rectangle.
    const SHitMask mask{3, 2, 0, 0, 3, 2, {0, 1, 255, 9, 10, 0}};
    struct Case {
        Vector2D uv;
        uint8_t threshold;
        bool covered;
    };
    const Case cases[] = {
        {{0, 0}, 0, false},          // alpha 0 is transparent
        {{0.4f, 0.1f}, 0, true},     // alpha 1 counts with threshold 0
        {{0.4f, 0.1f}, 1, false},    // the compare is strict
        {{0.7f, 0.4f}, 200, true},
        {{1, 1}, 0, false},          // clamped to the last texel (0)
        {{0.5f, 1}, 9, true},        // last row, middle texel (10)
        {{-3, -3}, 0, false},        // clamped to the first texel
        {{0.1f, 0.9f}, 8, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hitMaskCovers(mask, c.uv, c.threshold), c.covered) << c.uv.x << "," << c.uv.y;
    // A mask smaller than its stated size never covers.
    SHitMask short_ = mask;
    short_.width = 4;
    EXPECT_FALSE(hitMaskCovers(short_, Vector2D(0.5f, 0.5f), 0));
    // Kept only over columns 1-2 of rows 1-2 of a 4 x 4 rectangle: what lies
    // outside never covers, what lies inside reads its own byte.
    const SHitMask part{4, 4, 1, 1, 2, 2, {5, 6, 7, 8}};
    EXPECT_FALSE(hitMaskCovers(part, Vector2D(0.1f, 0.1f), 0));
    EXPECT_FALSE(hitMaskCovers(part, Vector2D(0.9f, 0.4f), 0));
    EXPECT_TRUE(hitMaskCovers(part, Vector2D(0.3f, 0.3f), 4));
    EXPECT_FALSE(hitMaskCovers(part, Vector2D(0.3f, 0.3f), 5));
    EXPECT_TRUE(hitMaskCovers(part, Vector2D(0.6f, 0.6f), 7));
}

// A four-byte texture whose pixels the test fills; the pixel at (x, y) has
// alpha 10 × y + x.
class PixelTexture final : public OstrelTest::FakeTexture {
public:
    PixelTexture(int w, int h, int pitchPad = 8)
        : FakeTexture(w, h), pitch(w * 4 + pitchPad), pixels(static_cast<size_t>(pitch * h), 0xEE)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y * pitch + x * 4 + 3)] = static_cast<uint8_t>(10 * y + x);
    }
    int GetFormat() override { return format; }
    int Lock(int mode, int flags) override
    {
        if (failLock) return -1;
        locked = true;
        lockMode = mode;
        lockFlags = flags;
        return 0;
    }
    int Unlock() override
    {
        locked = false;
        ++unlocks;
        return 0;
    }
    int GetPitch() override { return locked ? pitch : 0; }
    void* GetPixels() override { return locked ? pixels.data() : nullptr; }

    int pitch;
    std::vector<uint8_t> pixels;
    int format = 2;
    bool failLock = false;
    bool locked = false;
    int lockMode = -1, lockFlags = -1, unlocks = 0;
};

TEST(SpriteHit, HitMaskTakesTheSourceRectangleAlpha)
{
    PixelTexture texture(4, 3);
    // Reaches one column and one row past the texture: those read 0.
    const int rect[4] = {2, 1, 3, 3};
    SHitMask mask;
    ASSERT_TRUE(buildHitMask(texture, rect, mask));
    EXPECT_EQ(mask.alpha, (std::vector<uint8_t>{12, 13, 22, 23}));
    EXPECT_EQ(mask.width, 2);
    EXPECT_EQ(mask.height, 2);
    EXPECT_FALSE(hitMaskCovers(mask, Vector2D(0.9f, 0.1f), 0)) << "past the texture";
    EXPECT_TRUE(hitMaskCovers(mask, Vector2D(0.5f, 0.5f), 22));
    EXPECT_EQ(texture.lockMode, 6);
    EXPECT_EQ(texture.lockFlags, 0);
    EXPECT_FALSE(texture.locked);

    // Another format, or a texture that will not lock, builds nothing.
    const SHitMask before{1, 1, 0, 0, 1, 1, {1}};
    PixelTexture otherFormat(4, 3);
    otherFormat.format = 3;
    PixelTexture unlockable(4, 3);
    unlockable.failLock = true;
    for (PixelTexture* t : {&otherFormat, &unlockable}) {
        mask = before;
        EXPECT_FALSE(buildHitMask(*t, rect, mask));
        EXPECT_EQ(mask.alpha, before.alpha);
        EXPECT_EQ(mask.sourceWidth, 1);
        EXPECT_EQ(t->unlocks, 0);
    }
}


// A script may give any rectangle: 2^31 - 1 pixels a side, or one starting
// near the end of int. The mask keeps the part on the texture, no more, and
// a hit reads the texel it lands on (alpha 10 y + x).
TEST(SpriteHit, HitMaskOfAnyRectangleKeepsThePartOnTheTexture)
{
    constexpr int kMost = 0x7fffffff;
    struct Case {
        const char* name;
        int rect[4];
        int left, top, width, height;
    };
    const Case cases[] = {
        {"the whole of int from the origin", {0, 0, kMost, kMost}, 0, 0, 4, 3},
        {"a row as wide as int", {0, 0, kMost, 1}, 0, 0, 4, 1},
        {"from inside the texture to the end of int", {2, 1, kMost, kMost}, 0, 0, 2, 2},
        {"starting near the end of int", {kMost, 7, 7, 4151}, 0, 0, 0, 0},
        {"starting at the bottom of int", {-kMost - 1, -kMost - 1, kMost, kMost}, 0, 0, 0, 0},
        {"reaching into the texture from the left", {-kMost, -1, kMost, 3}, 0, 0, 0, 0},
        {"from far left over the whole texture", {-1000, 0, kMost, 2}, 1000, 0, 4, 2},
    };
    PixelTexture texture(4, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SHitMask mask;
        ASSERT_TRUE(buildHitMask(texture, c.rect, mask));
        EXPECT_EQ(mask.width, c.width);
        EXPECT_EQ(mask.height, c.height);
        EXPECT_EQ(mask.alpha.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        if (c.width > 0) {
            EXPECT_EQ(mask.left, c.left);
            EXPECT_EQ(mask.top, c.top);
        }
        EXPECT_FALSE(hitMaskCovers(mask, Vector2D(1, 1), 0)) << "the far corner lies off the texture";
    }
    // A hit at the rectangle's first pixel reads the texel there.
    SHitMask mask;
    const int inside[4] = {1, 2, kMost, kMost};
    ASSERT_TRUE(buildHitMask(texture, inside, mask));
    EXPECT_TRUE(hitMaskCovers(mask, Vector2D(0, 0), 20));
    EXPECT_FALSE(hitMaskCovers(mask, Vector2D(0, 0), 21));
}

}  // namespace
