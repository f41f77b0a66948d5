// What a sprite hands to the engine for its picture effects, cameras,
// afterimages, parent frames and movies, and its image export and hit tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FakeSpriteEngine.h"
#include "SaveStream.h"
#include "SpriteFixture.h"
#include "animation/SoundGroups.h"
#include "app/Task.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteRenderTarget.h"
#include "sprite/TextureWacher.h"

namespace {

using Ostrel::CSprite;
using OstrelTest::FakeCamera;
using OstrelTest::FakeMovie;
using OstrelTest::NamedTexture;

// Sprites drawn through a fake engine sprite that logs what it is handed: effects as formatted
// lines, calls by name, and the quads of the last draw. Tests make a sprite, change a setting, run
// a frame and read the logs, then release the sprite themselves.
class SpriteEffects : public OstrelTest::SpriteFixture {
protected:
    CSprite* made()
    {
        auto* sprite = new CSprite(&texture, rect);
        EXPECT_EQ(sprite->create(), 0);
        // Drops what creation itself logged, so that a test sees only the effects and calls its
        // own steps cause.
        engineSprite.effects.clear();
        engineSprite.calls.clear();
        return sprite;
    }
    bool handedOver(const std::string& line) const
    {
        // Matches a whole line, decimals included, anywhere in the log since it was last cleared;
        // the order of effects is not checked here.
        return std::find(engineSprite.effects.begin(), engineSprite.effects.end(), line) != engineSprite.effects.end();
    }
    // A sprite with a trail of count afterimages interval ms apart, moved
    // 10 pixels further in each of its first frames.
    CSprite* movedWithTrail(int count, int interval, int frames)
    {
        CSprite* sprite = made();
        // Set before the first frame so that every one of the moves below happens with the trail
        // on. After 10 frames the sprite stands at x = 90, having been drawn at 0, 10, 20 and so
        // on.
        sprite->setBlur(1, count, 0.5f, interval, 1, 0);
        for (int i = 0; i < frames; ++i) {
            sprite->move(float(10 * i), 0.0f, 0, 0);
            frame(*sprite);
        }
        return sprite;
    }
    int quadBuilds() const
    {
        // One ClearVertices stands for one rebuild of the geometry, counted since calls was last
        // cleared.
        return int(std::count(engineSprite.calls.begin(), engineSprite.calls.end(), "ClearVertices"));
    }
};

// The expected factors fit 1 + n - 1/sqrt(3), with n a component of the normalised colour. (2, 0,
// 0) becomes (1, 0, 0), giving 1 + 1 - 0.577 = 1.423 for red and 1 + 0 - 0.577 = 0.423 for the
// others; equal components give 1 each.
TEST_F(SpriteEffects, ColourBalanceIsHandedOverAsNormalisedFactors)
{
    const struct {
        float r, g, b;
        const char* handed;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, "SetColor 1.000 1.000 1.000 1.000"},
        {0.0f, 0.0f, 0.0f, "SetColor 1.000 1.000 1.000 1.000"},  // no direction: neutral
        {2.0f, 0.0f, 0.0f, "SetColor 1.423 0.423 0.423 1.000"},
    };
    CSprite* sprite = made();
    for (const auto& c : cases) {
        // The first two rows expect the same line, so without this the second would pass on what
        // the first one logged.
        engineSprite.effects.clear();
        sprite->setColorBalance(c.r, c.g, c.b, 0, 0);
        frame(*sprite);
        EXPECT_TRUE(handedOver(c.handed)) << c.handed;
    }
    sprite->release();
}

TEST_F(SpriteEffects, RipplePhaseAdvancesOnlyWhileTheRippleMovesAndWraps)
{
    const struct {
        float speed;
        std::vector<float> phases;
    } cases[] = {
        {0.25f, {0.25f, 0.5f, 0.75f, 0.0f, 0.25f}},
        {0.0f, {0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        // A new sprite for each row starts the phase at 0 again. With a speed of 0.25 the fourth
        // update would reach 1.0, which wraps to 0.
        CSprite* sprite = made();
        sprite->setRipple(8.0f, 8.0f, 0.5f, 2.0f, c.speed, 0, 0);
        for (size_t i = 0; i < c.phases.size(); ++i) {
            clockTime += 16;
            // The clock is advanced first and frameSpeed overwritten after it, because 16 ms is a
            // little short of a 60-Hz frame (16.67 ms) and the phases below are whole multiples of
            // the speed.
            Ostrel::frameClock().advanceTo(clockTime);
            Ostrel::frameClock().frameSpeed = 1.0f;  // exactly one 60-Hz frame
            sprite->update();
            EXPECT_FLOAT_EQ(sprite->getRipplePhase(), c.phases[i]) << "speed " << c.speed << " frame " << i;
        }
        sprite->release();
    }
}

TEST_F(SpriteEffects, PageTurnHandsOverTheComplementsOfMoveAndBackAlpha)
{
    CSprite* sprite = made();
    sprite->beginPageAction(0.25f, 1.0f, 0, 0);
    sprite->setPageBackAlpha(1.0f, 0, 0);
    frame(*sprite);
    const std::vector<std::string> expected = {"SetPageDirection 0.000 1.000", "SetPageMove 0.000",
                                               "SetPageRadius 0.300", "SetPageBackColor 1.000 1.000 1.000 0.000"};
    // Compares the whole log, so the order of the four lines and the absence of further effects
    // are checked too. Move and back alpha are both set to 1 and arrive as 1 - 1 = 0.
    EXPECT_EQ(engineSprite.effects, expected);
    sprite->release();
}

TEST_F(SpriteEffects, TransitionMasksLoadOnceFollowTheirNameAndDropWithTheirSurface)
{
    NamedTexture wipe(64, 64, "wipe.png");
    NamedTexture surface(64, 64, "suf://wipe");
    core.graphics.loadable["wipe.png"] = &wipe;
    core.graphics.loadable["suf://wipe"] = &surface;
    // The watcher has to know the name for deleteTexture below to have a surface to announce as
    // destroyed.
    app->textureWatcher->addTexture("suf://wipe");
    CSprite* sprite = made();

    sprite->loadTransitionMask("wipe.png");
    // Counted after the first load, so the comparison below covers the repeated request alone.
    const int loads = core.graphics.textureLoads;
    sprite->loadTransitionMask("wipe.png");
    EXPECT_EQ(core.graphics.textureLoads, loads) << "the same name again does nothing";
    EXPECT_EQ(engineSprite.transitionTexture, &wipe);

    // A failed load does not keep the old mask: name, engine texture and the reference on wipe all
    // go.
    sprite->loadTransitionMask("missing.png");
    EXPECT_EQ(sprite->getTransitionMaskName(), "");
    EXPECT_EQ(engineSprite.transitionTexture, nullptr);
    EXPECT_EQ(wipe.refs, 0);

    sprite->loadTransitionMask("suf://wipe");
    EXPECT_EQ(engineSprite.transitionTexture, &surface);
    app->textureWatcher->deleteTexture("suf://wipe");
    EXPECT_EQ(sprite->getTransitionMaskName(), "") << "a destroyed surface takes the mask with it";
    EXPECT_EQ(engineSprite.transitionTexture, nullptr);
    EXPECT_EQ(surface.refs, 0);

    // Runs with no mask left, and the values still reach the engine. The softness is the third
    // argument here but the last number of the line; current equals start on the first frame.
    sprite->transition(0.0f, 1.0f, 0.5f, 100, 0);
    frame(*sprite);
    EXPECT_TRUE(handedOver("SetTransition 0.000 1.000 0.000 0.500")) << "start, end, current, vague";
    sprite->release();
}

TEST_F(SpriteEffects, ACameraScalesToPixelSizeAndRebuildsEveryFrame)
{
    FakeCamera camera, other;
    CSprite* sprite = made();
    // Filtering is switched off first so that the linear sampling seen below can only come from
    // the camera.
    sprite->setTextureFiltering(0);
    sprite->setCamera(&camera, 1000.0f, -1.0f);
    EXPECT_EQ(camera.refs, 1);
    EXPECT_EQ(engineSprite.camera, &camera);
    // At that distance a 45-degree camera shows one pixel per pixel of the
    // 360-pixel screen.
    const float g = std::tan(22.5f * 3.14159265f / 180.0f) * 2000.0f / 360.0f;
    // A 45-degree view at distance 1000 is 2 * 1000 * tan(22.5) = 828.4 units high; spread over
    // 360 pixels that is about 2.301 units a pixel, the scale the sprite must take.
    EXPECT_NEAR(sprite->getScale().x, g, 1e-4f);
    frame(*sprite);
    // Nothing changes between the two frames, so the second rebuild is due to the camera alone.
    frame(*sprite);
    EXPECT_EQ(quadBuilds(), 2) << "a camera rebuilds the geometry every frame";
    EXPECT_EQ(engineSprite.filtering, 1) << "filtering off still samples linearly through a camera";
    EXPECT_TRUE(sprite->isOnCamera(&camera));
    EXPECT_FALSE(sprite->isOnCamera(&other));
    EXPECT_EQ(sprite->getCameraDepth(&other), 0.0f);
    EXPECT_NE(sprite->getCameraDepth(&camera), 0.0f);

    camera.orthographic = 1;
    sprite->setCamera(&camera, 1000.0f, 30.0f);
    EXPECT_EQ(sprite->getScale().x, 1.0f) << "an orthographic camera keeps pixel size";
    sprite->setCamera(nullptr, -1.0f, -1.0f);
    // Taking the camera away gives back the one reference the sprite took in setCamera, which the
    // repeated setCamera must not have doubled.
    EXPECT_EQ(camera.refs, 0);
    sprite->release();
}

TEST_F(SpriteEffects, AfterimagesReplayEarlierFramesBehindTheCurrentOne)
{
    // Afterimages 6 and 3 frames back.
    CSprite* sprite = movedWithTrail(2, 50, 10);
    EXPECT_EQ(engineSprite.quadCapacity, 3u) << "room for the current quad and two afterimages";
    // Quads are stored oldest first. The last frame stands at x = 90, so the trail shows the
    // sprite at 30 and at 60 before it.
    ASSERT_EQ(engineSprite.quads.size(), 3u);
    // Newest last, drawn opaque; the earlier frames at half the fade.
    EXPECT_EQ(engineSprite.quads[2].colours[0] >> 24, 0xFFu);
    // The top byte is the alpha: 0.5 * 255 = 127.5, truncated to 127 = 0x7F.
    EXPECT_EQ(engineSprite.quads[0].colours[0] >> 24, 0x7Fu);
    EXPECT_EQ(engineSprite.quads[1].colours[0] >> 24, 0x7Fu);
    EXPECT_LT(engineSprite.quads[0].positions[0].x, engineSprite.quads[2].positions[0].x) << "an older position";

    sprite->setBlur(0, 2, 0.5f, 16, 1, 0);
    frame(*sprite);
    EXPECT_EQ(engineSprite.quads.size(), 1u);

    // A negative count from a script is no trail, not four billion.
    sprite->setBlur(1, -1, 0.5f, 16, 1, 0);
    frame(*sprite);
    EXPECT_EQ(sprite->getAfterImage().count, 0u);
    EXPECT_EQ(engineSprite.quads.size(), 1u);
    // Nor is a huge one a trail to walk every frame.
    sprite->setBlur(1, 0x04000000, 0.5f, 16, 1, 0);
    frame(*sprite);
    // 0x04000000 is 67,108,864; the setter lowers it to the limit instead of refusing it, unlike
    // the load in the next test.
    EXPECT_EQ(sprite->getAfterImage().count, Ostrel::CAfterImage::kMostAfterImages);
    sprite->release();
}

// A save the game wrote itself, with one of the trail's settings changed to
// one no setter gives, is not restored: every frame walks the restored trail,
// and a count of millions (or an interval of 0 ms) would stall the game. The
// load answers 0, and the sprite keeps the trail it had and draws on.
TEST_F(SpriteEffects, ATrailNoSetterGivesIsNotRestored)
{
    // 7 and 20 differ from the 2 and 50 of the sprites that load this save, so the count
    // afterwards tells a restored trail from a kept one.
    CSprite* saved = movedWithTrail(7, 20, 4);
    SaveStream save("sprite_trail_settings");
    save.beginWrite();
    ASSERT_EQ(saved->save(save.stream), 1);
    saved->release();
    const std::string good = save.bytes();
    // The sprite's block (end, tag, kind), then the trail's: its end, then
    // the tagged count and the tagged interval.
    const size_t countAt = 12 + 4 + 4, intervalAt = countAt + 8;
    // Guards the offsets: three 4-byte words of the sprite's block, then the trail's end and a tag
    // put the count at byte 20, and one more tag puts the interval at 28. Should the layout
    // change, the test stops here rather than altering some other word.
    ASSERT_EQ(SaveStream::word(good, countAt), 7u);
    ASSERT_EQ(SaveStream::word(good, intervalAt), 20u);
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        uint32_t count;  // the trail's count after the restore: 2 kept
        int result;
    };
    // Each limit is tried from both sides: the last accepted value must load and answer 1, the
    // first one past it must answer 0 and leave the count at 2.
    const Case cases[] = {
        {"the count of the save, lowered", countAt, 5, 5, 1},
        {"the most a setter gives", countAt, Ostrel::CAfterImage::kMostAfterImages,
         Ostrel::CAfterImage::kMostAfterImages, 1},
        {"the shortest interval a setter gives", intervalAt, Ostrel::CAfterImage::kShortestInterval, 7, 1},
        {"one more than a setter gives", countAt, Ostrel::CAfterImage::kMostAfterImages + 1, 2, 0},
        {"a count of 2^26", countAt, 0x04000000, 2, 0},
        {"a count of 2^32 - 1", countAt, 0xFFFFFFFF, 2, 0},
        {"an interval of 0", intervalAt, 0, 2, 0},
        {"an interval below the setters' floor", intervalAt, 15, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts from the intact bytes and changes a single word, so a refusal can be
        // due to that word only.
        std::string damaged = good;
        SaveStream::setWord(damaged, c.at, c.value);
        save.rewrite(damaged);
        CSprite* sprite = movedWithTrail(2, 50, 10);
        save.beginRead(0);
        EXPECT_EQ(sprite->load(save.stream), c.result);
        // Holds for refused trails as well: the load must move past the whole block even when it
        // does not use its contents.
        EXPECT_EQ(save.stream.getFilePosition(), good.size()) << "the next block is read from its start";
        EXPECT_EQ(sprite->getAfterImage().count, c.count);
        // Usable: the next frame draws the current quad and at most one per
        // afterimage.
        frame(*sprite);
        EXPECT_GE(engineSprite.quads.size(), 1u);
        EXPECT_LE(engineSprite.quads.size(), size_t{c.count} + 1);
        sprite->release();
    }
}

TEST_F(SpriteEffects, ALinkedSpriteFollowsItsParentFrame)
{
    CSprite* parent = made();
    auto* child = new CSprite(&texture, rect);
    ASSERT_EQ(child->create(), 0);
    child->setParent(parent);
    child->move(10.0f, 5.0f, 0, 0);
    // The parent's frame runs first, so the child's corners are taken with the parent already in
    // place.
    frame(*parent);
    frame(*child);
    const Zelta::Vector4D before = child->getScreenCorners()[0];

    parent->move(30.0f, 20.0f, 0, 0);
    parent->updateTransform();  // reaches the child
    EXPECT_TRUE(child->isGeometryDirty());
    // The child gets no frame of its own after the parent's move; being marked dirty is enough for
    // prepareDraw to work out new corners.
    child->prepareDraw();
    const Zelta::Vector4D after = child->getScreenCorners()[0];
    EXPECT_NEAR(after.x - before.x, 30.0f, 1e-3f);
    EXPECT_NEAR(after.y - before.y, 20.0f, 1e-3f);
    // Unlinked before either is released, so that no link to a released sprite remains.
    child->setParent(nullptr);
    child->release();
    parent->release();
}

TEST_F(SpriteEffects, ASplitSpriteDrawsEachCellAndItsPiecesFollowTheStageTimer)
{
    CSprite* sprite = made();
    // Two rows by two columns with regular cuts and a merge ratio of 0, so each of the four cells
    // is a piece of its own.
    sprite->splitFace(2, 2, 0.0f, 7, 1);
    frame(*sprite);
    EXPECT_EQ(engineSprite.quadCapacity, 4u);
    ASSERT_EQ(engineSprite.quads.size(), 4u) << "one quad per cell";
    engineSprite.calls.clear();
    sprite->splitFace(2, 2, 0.0f, 7, 1);
    frame(*sprite);
    EXPECT_EQ(quadBuilds(), 0) << "an unchanged request rebuilds nothing";

    // Every piece flies right at 100 pixels a second for one second.
    Ostrel::CSplitFaces::SplitActionDesc stage;
    stage.duration = 1.0f;
    stage.velocity.enabled = 1;
    // Equal bounds leave the random draw a single outcome, so every piece gets the same velocity.
    stage.velocity.randMin = stage.velocity.randMax = Zelta::Vector3D(100.0f, 0.0f, 0.0f);
    sprite->pushSplitAction(stage);
    sprite->beginSplitAction(0.0f, 1.0f, 1000, 0, 0);
    // The timer is set by hand and prepareDraw called directly, so the positions depend on the
    // given milliseconds and not on the clock.
    sprite->setSplitActionTimer(0.0f);
    sprite->prepareDraw();
    // A copy, because the next draw replaces the recorded quads.
    const std::vector<OstrelTest::RecordedQuad> atRest = engineSprite.quads;
    sprite->setSplitActionTimer(500.0f);
    sprite->prepareDraw();
    ASSERT_EQ(engineSprite.quads.size(), atRest.size());
    const float pixel = 2.0f / 640.0f;  // clip units per pixel across the screen
    for (size_t i = 0; i < atRest.size(); ++i) {
        // Half a second at 100 pixels a second is 50 pixels, or 50 * 2 / 640 = 0.15625 clip units.
        EXPECT_NEAR(engineSprite.quads[i].positions[0].x - atRest[i].positions[0].x, 50.0f * pixel, 1e-4f) << i;
        EXPECT_NEAR(engineSprite.quads[i].positions[0].y, atRest[i].positions[0].y, 1e-5f) << i;
    }
    sprite->release();
}

// Adds a task that creates movie sprites, a fake movie for the engine to hand out and a 320 x 180
// texture for its picture.
class MovieSprites : public SpriteEffects {
protected:
    void SetUp() override
    {
        SpriteEffects::SetUp();
        task = pushNew(new OstrelTest::PlainTask("MAIN"));
        core.movie = &movie;
        core.graphics.blank = {&frameTexture};
    }
    void TearDown() override
    {
        // The base class cleans up first; only then must the movie and the texture have no
        // references left, which shows that whatever held them let go.
        SpriteEffects::TearDown();
        EXPECT_EQ(movie.refs, 0);
        EXPECT_EQ(frameTexture.refs, 0);
    }
    FakeMovie movie;
    OstrelTest::FakeTexture frameTexture{320, 180};
    OstrelTest::PlainTask* task = nullptr;
};

TEST_F(MovieSprites, AMovieSpriteShowsAndPlaysItsMovie)
{
    CSprite* sprite = task->createMovieSprite("intro.mp4", 1, Zelta::Vector2D(5.0f, 6.0f));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(movie.calls.front(), "Open intro.mp4 1");
    // Width and height come from the 320 x 180 frame texture set up by the fixture.
    const int* r = sprite->getSourceRect();
    EXPECT_EQ(r[2], 320);
    EXPECT_EQ(r[3], 180);
    // Taken after creation, so copies made while opening the movie do not count.
    const int copies = movie.frameCopies;
    frame(*sprite);
    EXPECT_EQ(movie.frameCopies, copies + 1) << "each frame copies the movie's picture";

    const struct {
        int loop;
        const char* call;
    } plays[] = {{1, "Play -1"}, {0, "Play 0"}, {3, "Play 3"}};
    // A loop of 1 reaches the movie as -1, while 0 and 3 are passed on unchanged.
    for (const auto& p : plays) {
        EXPECT_EQ(sprite->play(p.loop), 0);
        EXPECT_EQ(movie.calls.back(), p.call);
    }
    sprite->setTimeScale(2.0f);
    EXPECT_EQ(movie.timeScale, 1.0f);
    EXPECT_EQ(sprite->addSoundGroup("nobody", 1.0f), -1);
    app->soundGroups->defineSoundGroup("bgm");
    EXPECT_EQ(sprite->addSoundGroup("bgm", 2.0f), 0);
    sprite->release();
}

TEST_F(MovieSprites, MovieOperationsNeedAMovie)
{
    CSprite* plain = made();
    EXPECT_EQ(plain->play(1), -1);
    EXPECT_EQ(plain->pause(), -1);
    EXPECT_EQ(plain->stop(), -1);
    // The group is not defined in this test, yet the answer is 0: without a movie the name does
    // not matter, whereas a movie sprite answers -1 for an unknown group.
    EXPECT_EQ(plain->addSoundGroup("bgm", 1.0f), 0) << "nothing to join";
    plain->release();
    // Makes the fake movie refuse to open; the task must then return no sprite at all instead of
    // one without a picture.
    movie.openResult = -1;
    EXPECT_EQ(task->createMovieSprite("broken.mp4", 0, Zelta::Vector2D()), nullptr);
    core.graphics.blank.clear();
}

TEST_F(SpriteEffects, SaveImageWritesTheTextureOrAResampledCopy)
{
    CSprite* sprite = made();
    const struct {
        int w, h;
        bool failTarget;
        int result;
        bool resampled;
    } cases[] = {
        {128, 64, false, 0, false},
        {64, 32, false, 0, true},
        {64, 32, true, -1, false},
    };
    for (const auto& c : cases) {
        core.graphics.saved.clear();
        core.graphics.copies.clear();
        // The third row asks for a size that needs a render target and is denied one: the answer
        // is -1 and no copy is made.
        core.graphics.failRenderTarget = c.failTarget;
        EXPECT_EQ(sprite->saveImage("shot.png", c.w, c.h, 2), c.result) << c.w;
        EXPECT_EQ(core.graphics.copies.size(), c.resampled ? 1u : 0u);
        if (c.result == 0) {
            ASSERT_EQ(core.graphics.saved.size(), 1u);
            // Compares addresses: at its own size the sprite's texture is written directly, at
            // another size a different texture holding the copy is.
            EXPECT_EQ(core.graphics.saved[0].texture == &texture, !c.resampled);
        }
    }
    core.graphics.failRenderTarget = false;
    const int size[4] = {0, 0, 8, 8};
    // Built from a size alone, so it has no texture; it lives on the stack and is not released
    // like the others.
    CSprite colour(Zelta::Vector2D(), size);
    EXPECT_EQ(colour.saveImage("shot.png", 8, 8, 2), -1) << "no texture to write";
    sprite->release();
}

TEST_F(SpriteEffects, TheMouseIsOverOnlyAClickableVisibleSprite)
{
    // The fake mouse stands at (10, 20).
    const struct {
        float x, y;
        int clickable, visible;
        bool over;
    } cases[] = {
        {0.0f, 0.0f, 1, 1, true},    {0.0f, 0.0f, 0, 1, false}, {0.0f, 0.0f, 1, 0, false},
        {9.5f, 19.5f, 1, 1, true},
        {11.0f, 0.0f, 1, 1, false},
    };
    for (const auto& c : cases) {
        CSprite* sprite = made();
        sprite->move(c.x, c.y, 0, 0);
        sprite->setClickable(c.clickable, 0);
        sprite->setVisible(c.visible);
        // A frame is run after the move so that the hit test works with the new position. At x =
        // 9.5 the sprite begins just left of the mouse, at 11 just right of it.
        frame(*sprite);
        EXPECT_EQ(sprite->isOver(), c.over) << c.x << "," << c.y << " clickable " << c.clickable;
        sprite->release();
    }
}

TEST_F(SpriteEffects, ATextureThatCannotBeReadTurnsPixelHitTestingOff)
{
    CSprite* sprite = made();
    // The second argument asks for the per-pixel test, which lasts only until the first frame
    // tries to read the texture.
    sprite->setClickable(1, 1);
    EXPECT_EQ(sprite->isPixelHitTest(), 1);
    frame(*sprite);
    EXPECT_EQ(sprite->isPixelHitTest(), 0) << "the fake texture cannot be locked";
    EXPECT_TRUE(sprite->isOver()) << "the quad alone decides";
    sprite->release();
}

}  // namespace
