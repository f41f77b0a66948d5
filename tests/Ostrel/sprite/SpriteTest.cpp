// The sprite object over recording engine batches: what create hands to the
// engine, the quad a frame builds, the tweens that mark the geometry and the
// surface watch.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../app/AppFixture.h"
#include "SpriteFixture.h"
#include "app/FrameClock.h"
#include "sprite/Sprite.h"
#include "sprite/TextureWacher.h"

namespace {

using Ostrel::CSprite;
using OstrelTest::FakePrimitive2D;
using OstrelTest::FakeSprite2D;

using OstrelTest::NamedTexture;

// TEST_F takes the suite name from the fixture class, so the shared fixture is derived here
// without additions.
class Sprite : public OstrelTest::SpriteFixture {};

TEST_F(Sprite, CreateBuildsOneQuadAtThePixelPositionWithTheSourceRectangle)
{
    auto* sprite = new CSprite(&texture, rect);
    // The constructor already takes the texture reference, before create asks for a batch.
    EXPECT_EQ(texture.refs, 1);
    ASSERT_EQ(sprite->create(), 0);
    EXPECT_TRUE(sprite->isCreated());
    EXPECT_EQ(core.graphics.spriteQuads, 1);
    EXPECT_EQ(core.graphics.spriteOptions[0], 1);
    EXPECT_EQ(core.graphics.spriteOptions[1], 1);
    EXPECT_EQ(engineSprite.blendMode, 1) << "the default blend mode is handed over on creation";

    // A duration of 0 makes the move a jump, so the very next frame shows the new position.
    sprite->move(100.0f, 50.0f, 0, 0);
    engineSprite.calls.clear();
    frame(*sprite);
    ASSERT_EQ(engineSprite.quads.size(), 1u);
    // Corners run left to right, then down: 1 differs from 0 in x, 2 in y. The quad spans 64 by 32
    // pixels from (100, 50), and the UVs from 0.25 to 0.75 cover half the texture each way, which
    // fits a 128 by 64 texture.
    const Zelta::Vector4D* corners = sprite->getScreenCorners();
    expectCorner(corners[0], 100.0f, 50.0f);
    expectCorner(corners[1], 164.0f, 50.0f);
    expectCorner(corners[2], 100.0f, 82.0f);
    expectCorner(corners[3], 164.0f, 82.0f);
    const float uvs[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(engineSprite.quads[0].uvs[i][0], uvs[i][0]) << i;
        EXPECT_FLOAT_EQ(engineSprite.quads[0].uvs[i][1], uvs[i][1]) << i;
        EXPECT_EQ(engineSprite.quads[0].colours[i], 0xFFFFFFFFu);
    }
    EXPECT_EQ(engineSprite.filtering, 0) << "whole pixels, scale 1, no rotation: point sampling";
    // The sampler is chosen before the vertices are refilled.
    const std::vector<std::string> order = {"SetTextureFiltering 0", "ClearVertices", "AddQuadUV", "UploadVertices",
                                            "Draw"};
    EXPECT_EQ(engineSprite.calls, order);

    // Nothing changed: the vertices are not rebuilt.
    engineSprite.calls.clear();
    // The previous frame left the geometry clean, so only the draw call remains.
    frame(*sprite);
    EXPECT_EQ(engineSprite.calls, std::vector<std::string>{"Draw"});

    sprite->move(10.5f, 50.0f, 0, 0);
    frame(*sprite);
    EXPECT_EQ(engineSprite.filtering, 1) << "half a pixel resamples the texture";
    // The sprite still stands at x 10.5, so the return to point sampling comes from the setting
    // and not from the position.
    sprite->setTextureFiltering(0);
    frame(*sprite);
    EXPECT_EQ(engineSprite.filtering, 0) << "filtering off and no camera: always point sampling";
    sprite->release();
}

TEST_F(Sprite, AFailedCreateLeavesASpriteThatDrawsNothingAndCanBeCreatedLater)
{
    // Without an engine batch to hand out, create fails with -1 and draw must refuse as well
    // instead of using a missing batch.
    core.graphics.sprite2D = nullptr;
    auto* sprite = new CSprite(&texture, rect);
    EXPECT_EQ(sprite->create(), -1);
    EXPECT_FALSE(sprite->isCreated());
    EXPECT_EQ(sprite->draw(), -1);
    core.graphics.sprite2D = &engineSprite;
    EXPECT_EQ(sprite->create(), 0);
    EXPECT_EQ(sprite->draw(), 0);
    EXPECT_EQ(sprite->create(), 0) << "creating again gives the old batch back";
    // Two successful creates still hold a single engine reference, so one release balances them.
    EXPECT_EQ(engineSprite.refs, 1);
    sprite->release();
}

TEST_F(Sprite, ColourSpritesPackSaturatedCornerBytesAndFadeIntoAlpha)
{
    const int size[4] = {0, 0, 20, 10};
    auto* sprite = new CSprite(Zelta::Vector2D(5.0f, 6.0f), size);
    // Out-of-range channels are clamped before packing: 1.5 becomes ff and -0.25 becomes 00. The
    // 0.5 gives 127.5, which is truncated to 7f.
    ASSERT_EQ(sprite->createColor(1.5f, -0.25f, 0.5f, 1.0f), 0);
    EXPECT_EQ(core.graphics.primitiveQuads, 1);
    EXPECT_EQ(colourPrimitive.blendMode, 1);
    frame(*sprite);
    ASSERT_EQ(colourPrimitive.quads.size(), 1u);
    for (uint32_t c : colourPrimitive.quads[0].colours) EXPECT_EQ(c, 0xFF7F00FFu) << "R low: ff, 00, 7f, alpha ff";
    expectCorner(sprite->getScreenCorners()[0], 5.0f, 6.0f);

    // Fading out over 160 ms: half way the alpha byte is half, at the end the
    // geometry is still rebuilt but nothing is drawn.
    sprite->fade(0.0f, 160, 0);
    for (int i = 0; i < 5; ++i) frame(*sprite);
    // The sixth frame draws the state left by five updates, 80 of the 160 ms, so the fade is 0.5
    // and the alpha byte about 127.
    frame(*sprite);
    EXPECT_NEAR(int(colourPrimitive.quads[0].colours[0] >> 24), 127, 2);
    colourPrimitive.calls.clear();
    // Six frames but only five draws are expected: the sixth finds the sprite faded out and skips
    // the draw, while the vertices hold alpha 0.
    for (int i = 0; i < 6; ++i) frame(*sprite);
    EXPECT_EQ(colourPrimitive.quads[0].colours[0] >> 24, 0u);
    EXPECT_EQ(std::count(colourPrimitive.calls.begin(), colourPrimitive.calls.end(), "Draw"), 5)
        << "the frame that reaches fade 0 is the last one drawn";
    EXPECT_FLOAT_EQ(sprite->getColor(2).w, 0.0f) << "getColor's alpha is the fade";
    sprite->release();
}

// Which corners a moveVertex or setColor index reaches, and when the
// geometry is marked.
TEST_F(Sprite, CornerIndexesReachAllOneOrNoCorner)
{
    // The index handed to moveVertex and setColor, and the corners it is expected to reach.
    struct Case {
        int index;
        bool moved[4];
    };
    // -1 addresses all four corners, 0 to 3 a single one, and 4, one past the last, must be
    // ignored without touching a corner.
    const Case cases[] = {
        {-1, {true, true, true, true}},
        {2, {false, false, true, false}},
        {4, {false, false, false, false}},
    };
    for (const Case& c : cases) {
        const int size[4] = {0, 0, 64, 64};
        auto* sprite = new CSprite(Zelta::Vector2D(0.0f, 0.0f), size);
        ASSERT_EQ(sprite->createColor(1.0f, 1.0f, 1.0f, 1.0f), 0);
        frame(*sprite);
        sprite->moveVertex(c.index, 6.0f, 0.0f, 0, 0);
        // This holds for index 4 too: the geometry is marked even when no corner changes.
        EXPECT_TRUE(sprite->isGeometryDirty()) << "a jump marks the geometry at once";
        sprite->setColor(c.index, 0.0f, 0.0f, 0.0f, 0, 0);
        frame(*sprite);
        for (int corner = 0; corner < 4; ++corner) {
            const float x = sprite->getScreenCorners()[corner].x;
            // Odd corners lie on the right edge at x 64, even ones at 0. With index 2, corner 2 is
            // therefore expected at 6 and corner 3 still at 64.
            const float base = corner % 2 ? 64.0f : 0.0f;
            // Within a pixel: the engine's map nudges corners on the axes.
            EXPECT_NEAR(x, base + (c.moved[corner] ? 6.0f : 0.0f), 1.0f) << c.index << " corner " << corner;
            // The mask drops the alpha byte, so only the colour channels count: black where the
            // index reached, white elsewhere.
            EXPECT_EQ(colourPrimitive.quads[0].colours[corner] & 0xFFFFFF, c.moved[corner] ? 0u : 0xFFFFFFu)
                << c.index << " corner " << corner;
        }
        sprite->release();
    }
}

TEST_F(Sprite, RunningTweensMarkTheGeometryFromUpdateAndFollowTheTimeScale)
{
    auto* sprite = new CSprite(&texture, rect);
    ASSERT_EQ(sprite->create(), 0);
    // One frame first, so that the geometry is clean and the dirty checks below show the effect of
    // the vertex move alone.
    frame(*sprite);
    sprite->moveVertex(0, 8.0f, 0.0f, 160, 0);
    EXPECT_FALSE(sprite->isGeometryDirty()) << "a vertex move with a duration waits for update";
    sprite->update();
    EXPECT_TRUE(sprite->isGeometryDirty());

    sprite->setTimeScale(0.5f);
    // The checks read corner 1, because corner 0 also carries the vertex move started above, which
    // would add to its x.
    sprite->move(160.0f, 0.0f, 160, 0);
    for (int i = 0; i < 5; ++i) frame(*sprite, 16);
    // A frame draws what the updates of the frames before it gave: four
    // advances of 16 ms at half speed are 32 ms of the 160 ms linear move.
    EXPECT_NEAR(sprite->getScreenCorners()[1].x, 64.0f + 32.0f, 1e-2f);
    sprite->setTimeScale(1.0f);
    // The fifth update brought the move to 40 ms. The last of these ten frames draws nine
    // full-speed advances later, at 184 ms, past the 160 ms duration, so the move must rest
    // exactly at its end.
    for (int i = 0; i < 10; ++i) frame(*sprite, 16);
    EXPECT_NEAR(sprite->getScreenCorners()[1].x, 64.0f + 160.0f, 1e-3f);
    sprite->release();
}

TEST_F(Sprite, AShakeOffsetsTheDrawnQuadUntilItEnds)
{
    auto* sprite = new CSprite(&texture, rect);
    ASSERT_EQ(sprite->create(), 0);
    sprite->move(100.0f, 50.0f, 0, 0);
    frame(*sprite);
    const Zelta::Vector3D from(8.0f, 4.0f, 0.0f), to(0.0f, 0.0f, 0.0f);
    sprite->randomShake(&from, &to, 50, 1, 200, 0, 0);
    sprite->shake(&from, &to, 50, 1, 200, 0, 0);  // replaces the first one
    bool moved = false;
    // Twenty steps of 16 ms make 320 ms, enough to outlast the 200 ms shake and see the quad
    // return.
    for (int i = 0; i < 20; ++i) {
        // update moves the shake; the next frame draws with its offset.
        clockTime += 16;
        Ostrel::frameClock().advanceTo(clockTime);
        sprite->update();
        // The offset is read between update and updateTransform, so it is the one the next quad
        // uses. The steps are written out because a frame that updates last would leave the drawn
        // corners one update behind.
        const Zelta::Vector3D offset = sprite->getShake()->getOffset();
        sprite->updateTransform();
        sprite->prepareDraw();
        expectCorner(sprite->getScreenCorners()[0], 100.0f + offset.x, 50.0f + offset.y);
        // Remembers whether the shake ever displaced the quad; without it, a shake that stayed at
        // zero would pass every corner check.
        moved = moved || offset.x != 0.0f || offset.y != 0.0f;
    }
    EXPECT_TRUE(moved);
    // The shake object stays available after it has run out and only reports itself inactive.
    EXPECT_FALSE(sprite->getShake()->isActive());
    expectCorner(sprite->getScreenCorners()[0], 100.0f, 50.0f);
    sprite->release();
}

// Both position paths drive the move tween; a move stops them.
TEST_F(Sprite, PositionPathsMoveTheSpriteUntilAMoveStopsThem)
{
    enum Path { Spline, Bezier };
    for (Path path : {Spline, Bezier}) {
        auto* sprite = new CSprite(&texture, rect);
        ASSERT_EQ(sprite->create(), 0);
        if (path == Spline) {
            // The path starts at x 0 and ends at 200, so x has to grow from frame to frame while
            // it runs.
            sprite->getSpline().addKey(Zelta::Vector3D(0.0f, 0.0f, 0.0f), 0.0f, 1.0f);
            sprite->getSpline().addKey(Zelta::Vector3D(200.0f, 40.0f, 0.0f), 1.0f, 1.0f);
            sprite->beginSpline(320, 0);
        } else {
            for (float x : {0.0f, 60.0f, 140.0f, 200.0f}) sprite->getBezier().addPoint(Zelta::Vector3D(x, 40.0f, 0.0f));
            // The scale is set before the path begins, which is when the path takes it over. At
            // half speed the 160 ms last 320 ms, as long as the spline, so six frames leave both
            // paths unfinished.
            sprite->setTimeScale(0.5f);
            sprite->beginBezier(160, 0);
            EXPECT_FLOAT_EQ(sprite->getBezier().timeline.timeScale, 0.5f) << "the path takes the time scale";
        }
        // Below the starting x of 0, so the first frame passes the strict comparison too.
        float lastX = -1.0f;
        for (int i = 0; i < 6; ++i) {
            frame(*sprite);
            const float x = sprite->getScreenCorners()[0].x;
            EXPECT_GT(x, lastX) << path << " frame " << i;
            lastX = x;
        }
        ASSERT_LT(lastX, 200.0f) << "still on the way";
        sprite->move(10.0f, 20.0f, 0, 0);
        // The move discards the path's keys and points instead of pausing it, so a later path has
        // to be filled again.
        EXPECT_TRUE(sprite->getSpline().keys.empty());
        EXPECT_TRUE(sprite->getBezier().points.empty());
        // Several frames, since a path still running would pull the sprite away from (10, 20) only
        // after further updates.
        for (int i = 0; i < 4; ++i) {
            frame(*sprite);
            expectCorner(sprite->getScreenCorners()[0], 10.0f, 20.0f);
        }
        sprite->release();
    }
}

TEST_F(Sprite, AWatchedSurfaceIsInvalidatedEveryFrameAndReportsItsDeletion)
{
    NamedTexture surface(64, 64, "suf://target");
    // The name has to be watched before create, because the watcher accepts callbacks only for
    // names it already knows.
    app->textureWatcher->addTexture("suf://target");
    const int whole[4] = {0, 0, 64, 64};
    auto* watched = new CSprite(&surface, whole);
    auto* plain = new CSprite(&texture, rect);
    ASSERT_EQ(watched->create(), 0);
    ASSERT_EQ(plain->create(), 0);
    EXPECT_TRUE(watched->isTextureWatched());
    EXPECT_FALSE(plain->isTextureWatched()) << "a texture without name gets no callback";
    // One slot for two sprites: the unnamed texture registered nothing.
    EXPECT_EQ(app->textureWatcher->slotCount("suf://target"), 1u);

    engineSprite.calls.clear();
    frame(*watched);
    frame(*watched);
    // One refresh per frame although the sprite itself did not change, since the surface's
    // contents may have.
    EXPECT_EQ(std::count(engineSprite.calls.begin(), engineSprite.calls.end(), "Invalidate"), 2);

    // Deleting the name in the watcher only notifies the sprite. Its texture reference stays until
    // the sprite is released.
    app->textureWatcher->deleteTexture("suf://target");
    EXPECT_TRUE(watched->isTextureDeleted());
    EXPECT_EQ(surface.refs, 1) << "the sprite keeps drawing the last contents";
    watched->release();
    plain->release();
    EXPECT_EQ(surface.refs, 0);
}

TEST_F(Sprite, DestroyingTheSpriteUnregistersItsCallback)
{
    NamedTexture surface(64, 64, "suf://gone");
    app->textureWatcher->addTexture("suf://gone");
    const int whole[4] = {0, 0, 64, 64};
    auto* sprite = new CSprite(&surface, whole);
    // Creation has to succeed so that a callback is registered; otherwise the deletion below would
    // have nothing to reach and prove nothing.
    ASSERT_EQ(sprite->create(), 0);
    sprite->release();
    // The slot is empty: deleting the surface now must not reach the freed
    // sprite (ASan would report it).
    app->textureWatcher->deleteTexture("suf://gone");
    EXPECT_EQ(surface.refs, 0);
}

}  // namespace
