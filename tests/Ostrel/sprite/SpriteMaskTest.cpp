// Mask sprites and the two effect-target sprites over fake engine objects:
// where the engine mask is held, how the targets follow the size of what
// they draw into, when the mask picture is rendered again, and the clears.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "FakeSpriteEngine.h"
#include "SpriteFixture.h"
#include "app/Task.h"
#include "sprite/SpriteDisplacementMap.h"
#include "sprite/SpriteMask.h"

namespace {

using Ostrel::CSpriteDisplacementMap;
using Ostrel::CSpriteMask;
using Ostrel::CSpriteRenderTarget;
using Ostrel::CSpriteShadeMask;
using OstrelTest::FakeTexture;
using OstrelTest::NamedTexture;
using Fill = std::array<unsigned char, 4>;

// Drives mask, displacement-map and shade-mask sprites against fakes that log calls, fills, sizes
// and references, so each test reads the outcome from the fakes rather than from pixels. The base
// fixture plugs one shared engine mask into the fake graphics object, and the derived fixture adds
// a displacement map and a shade mask that a test plugs in itself. Sprites are reference counted
// by hand: a test detaches targets, releases what it made, then checks that the counts fall back
// to zero.
class MaskSprites : public OstrelTest::SpriteFixture {
protected:
    void SetUp() override
    {
        SpriteFixture::SetUp();
        task = pushNew(new OstrelTest::PlainTask("MAIN"));
        core.graphics.spriteMask = &engineMask;
    }
    void TearDown() override
    {
        // The count is read after the base teardown, so a test that forgets to release a mask
        // sprite fails here even if its own checks passed.
        SpriteFixture::TearDown();
        EXPECT_EQ(engineMask.refs, 0);
    }
    // Nothing clears this log, so the number is a running total for the whole test, not a count
    // per frame.
    int maskDraws() const { return int(std::count(engineMask.calls.begin(), engineMask.calls.end(), "Draw")); }

    OstrelTest::FakeSpriteMask engineMask;
    OstrelTest::PlainTask* task = nullptr;
};

TEST_F(MaskSprites, ASizedMaskHoldsItsEngineMaskAsAColourPrimitive)
{
    CSpriteMask* mask = task->createColorSpriteMask(16, 16);
    ASSERT_TRUE(mask->isCreated());
    EXPECT_EQ(core.graphics.maskQuads, 6);
    EXPECT_EQ(mask->getEngineSprite(), nullptr);
    EXPECT_EQ(engineMask.refs, 2) << "the mask field and the colour-primitive field";
    EXPECT_FALSE(mask->isTextureWatched());
    mask->setClickable(1, 1);
    EXPECT_FALSE(mask->isOver());
    mask->release();
}

TEST_F(MaskSprites, AMaskWhoseEngineMaskCouldNotBeMadeStaysHarmless)
{
    // With no engine mask to hand out, creation fails but a sprite still comes back. It has to
    // take the same calls as a working one and still needs its release.
    core.graphics.spriteMask = nullptr;
    CSpriteMask* mask = task->createColorSpriteMask(16, 16);
    EXPECT_FALSE(mask->isCreated());
    mask->setRenderTarget(task->getBackBuffer());
    EXPECT_EQ(mask->prepareDraw(), 0);
    EXPECT_EQ(mask->draw(), 0);
    mask->setRenderTarget(nullptr);
    mask->release();
}

TEST_F(MaskSprites, TheMaskTargetFollowsTheRenderTarget)
{
    CSpriteMask* mask = task->createColorSpriteMask(16, 16);
    mask->setRenderTarget(task->getBackBuffer());
    EXPECT_EQ(engineMask.targetSize, (std::array<int, 2>{640, 360})) << "the back buffer is the screen";
    FakeTexture surface(256, 256);
    auto* target = new CSpriteRenderTarget(&surface);
    mask->setRenderTarget(target);
    EXPECT_EQ(engineMask.targetSize, (std::array<int, 2>{256, 256}));
    // A texture's size is any int a side, and the mask's target takes it
    // whole (the sanitized build stops at one passed through a float).
    FakeTexture largest(0x7fffffff, 0x7fffff7f);
    auto* large = new CSpriteRenderTarget(&largest);
    mask->setRenderTarget(large);
    // The exact match matters: as a float, 0x7fffffff would become 2147483648, one past the
    // largest int, and 0x7fffff7f (2147483519) would become 2147483520.
    EXPECT_EQ(engineMask.targetSize, (std::array<int, 2>{0x7fffffff, 0x7fffff7f}));
    // Detached first, so the mask no longer refers to a target that is about to be released.
    mask->setRenderTarget(nullptr);
    large->release();
    target->release();
    mask->release();
    // The textures are locals of this test, so a reference still held here would outlive them.
    EXPECT_EQ(surface.refs, 0);
    EXPECT_EQ(largest.refs, 0);
}

TEST_F(MaskSprites, AHiddenUnchangedMaskKeepsItsPictureUntilItsTransitionMoves)
{
    CSpriteMask* mask = task->createColorSpriteMask(16, 16);
    frame(*mask);
    EXPECT_EQ(maskDraws(), 1) << "a new mask is rendered";
    mask->setVisible(0);
    frame(*mask);
    frame(*mask);
    EXPECT_EQ(maskDraws(), 1);
    // The mask is still hidden, yet this change makes the next frame render it once more: the
    // total goes from 1 to 2.
    mask->transition(0.0f, 1.0f, 0.0f, 0, 0);
    frame(*mask);
    EXPECT_EQ(maskDraws(), 2);
    mask->release();
}

TEST_F(MaskSprites, ASpriteHandsItsMaskSpritesEngineMaskToItsPrimitive)
{
    CSpriteMask* mask = task->createColorSpriteMask(16, 16);
    auto* sprite = new Ostrel::CSprite(&texture, rect);
    sprite->setMask(mask);
    EXPECT_EQ(engineSprite.mask, nullptr) << "no primitive yet: nothing to hand over";
    ASSERT_EQ(sprite->create(), 0);
    sprite->setMask(mask);
    EXPECT_EQ(engineSprite.mask, static_cast<Zelta::IInterface*>(&engineMask));
    // One reference is the test's and one the sprite's. The mask was set twice, so setting the
    // same one again must not add a third.
    EXPECT_EQ(mask->getRefCount(), 2);
    sprite->setMask(nullptr);
    EXPECT_EQ(engineSprite.mask, nullptr);
    EXPECT_EQ(mask->getRefCount(), 1);
    sprite->release();
    mask->release();
}

class EffectTargets : public MaskSprites {
protected:
    // Each texture is declared before the fake built on it, because members are constructed in
    // declaration order. The size equals the screen's, so the first target in the size test needs
    // no resize.
    FakeTexture mapTexture{640, 360};
    OstrelTest::FakeDisplacementMap map{mapTexture};
    FakeTexture shadeTexture{640, 360};
    OstrelTest::FakeShadeMask shade{shadeTexture};
};

TEST_F(EffectTargets, ADisplacementMapFollowsTheSizeOfItsTarget)
{
    core.graphics.displacementMap = &map;
    auto* displacement = new CSpriteDisplacementMap();
    ASSERT_EQ(displacement->create(1.0f, 2.0f), 0);
    ASSERT_NE(displacement->getInnerSprite(), nullptr);
    EXPECT_FLOAT_EQ(displacement->getInnerSprite()->getFade(), 0.75f);

    FakeTexture wide(512, 256);
    auto* target = new CSpriteRenderTarget(&wide);
    // A texture's size is any int a side; the map takes it whole, and once
    // it has it, nothing more (the sanitized build stops at one passed
    // through a float, and a float's rounding would resize it every time).
    FakeTexture largest(0x7fffff7f, 0x7fffffff);
    auto* large = new CSpriteRenderTarget(&largest);
    // The resizes column is a running total, while resized speaks of that one step: a repeated
    // target keeps the total at 1 or 2 and leaves the flag false.
    const struct {
        Ostrel::IRenderTarget* target;
        int resizes;
        bool resized;
        int width;
    } steps[] = {
        {task->getBackBuffer(), 0, false, 640},  // already the screen's size
        {target, 1, true, 512},
        {target, 1, false, 512},  // same size again: nothing
        {large, 2, true, 0x7fffff7f},
        {large, 2, false, 0x7fffff7f},
    };
    for (const auto& s : steps) {
        // Done before the change rather than after, so the flag read below can only come from this
        // step's target.
        displacement->endRender();  // clears the resized flag
        displacement->setRenderTarget(s.target);
        EXPECT_EQ(map.resizes, s.resizes);
        EXPECT_EQ(displacement->isResized(), s.resized);
        EXPECT_EQ(mapTexture.size[0], s.width);
    }
    core.graphics.fills.clear();
    displacement->beginRender();
    displacement->endRender();
    // Comparing the whole list demands exactly one fill for the begin and end pair, made on the
    // map's own texture and not on the target.
    EXPECT_EQ(core.graphics.fills, (std::vector<std::pair<Zelta::ITexture*, Fill>>{
                                       {&mapTexture, Fill{0x80, 0x80, 0x80, 0xFF}}}))
        << "mid-grey moves nothing";
    displacement->setRenderTarget(nullptr);
    large->release();
    target->release();
    // A second create replaces the map and the inner sprite (LeakSanitizer
    // sees the first one otherwise).
    ASSERT_EQ(displacement->create(1.0f, 2.0f), 0);
    // The same fake map is handed out both times, so a first reference that was not dropped would
    // show as 2.
    EXPECT_EQ(map.refs, 1);
    displacement->release();
    EXPECT_EQ(map.refs, 0);
}

TEST_F(EffectTargets, AShadeMaskShadesACopyOfWhatLiesBelow)
{
    core.graphics.shadeMask = &shade;
    auto* shading = new CSpriteShadeMask();
    ASSERT_EQ(shading->create(), 0);
    EXPECT_EQ(engineSprite.shadeMask, &shade) << "the inner sprite samples the mask";

    // The power is held to the range 0 to 1: 1.7 is handed over as 1, -0.2 as 0, and 0.4 passes
    // unchanged.
    const struct {
        float power, handed;
    } powers[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}};
    for (const auto& p : powers) {
        shading->setShadingPower(p.power, 0, 0);
        shading->prepareDraw();
        EXPECT_FLOAT_EQ(engineSprite.shadingPower, p.handed) << p.power;
    }

    // The inner sprite is advanced with the outer one, so a timed power moves.
    shading->setShadingPower(0.0f, 0, 0);
    // The power was just put back to 0, since the loop above left it at 0.4. Three steps of 16
    // cover 48 of the 100, so it must end strictly between 0 and 1.
    shading->setShadingPower(1.0f, 100, 0);
    for (int i = 0; i < 3; ++i) {
        clockTime += 16;
        Ostrel::frameClock().advanceTo(clockTime);
        shading->update();
    }
    EXPECT_GT(shading->getShadingPower(), 0.0f);
    EXPECT_LT(shading->getShadingPower(), 1.0f);

    core.graphics.calls.clear();
    core.graphics.fills.clear();
    shading->beginRender();
    shading->endRender();
    EXPECT_EQ(core.graphics.fills, (std::vector<std::pair<Zelta::ITexture*, Fill>>{
                                       {&shadeTexture, Fill{0x00, 0x00, 0xFF, 0xFF}}}));
    // Drops what the render pair logged, so the list below holds only what draw does: a single
    // copy of the screen into the sprite's own texture.
    core.graphics.calls.clear();
    shading->draw();
    EXPECT_EQ(core.graphics.calls, std::vector<std::string>{"DrawTextureToTarget screen -> texture"});
    shading->release();
    EXPECT_EQ(shade.refs, 0);
}

TEST_F(EffectTargets, AShadeMaskWithoutItsCopyTargetGivesTheMaskBack)
{
    core.graphics.shadeMask = &shade;
    // The mask can be had but the texture for the copy cannot, so create fails half way and has to
    // undo its first half.
    core.graphics.failRenderTarget = true;
    auto* shading = new CSpriteShadeMask();
    EXPECT_EQ(shading->create(), -1);
    EXPECT_EQ(shading->getShadeMask(), nullptr);
    // Checked before the release, which shows that the failed create itself gave the reference
    // back.
    EXPECT_EQ(shade.refs, 0);
    EXPECT_EQ(shading->getShadingLevel(), 0);
    EXPECT_EQ(shading->draw(), 0);
    shading->release();
}

}  // namespace
