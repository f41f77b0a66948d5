// Sprites drawn by the engine on llvmpipe: a render-target sprite cleared and
// drawn into, a textured sprite placed by pixel, faded, moved along an eased
// path and coloured, read back from the target's pixels.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../app/AppFixture.h"
#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "app/FrameClock.h"
#include "sprite/Sprite.h"
#include "sprite/SpriteMask.h"
#include "sprite/SpriteRenderTarget.h"

namespace {

using Ostrel::CSprite;
using Ostrel::CSpriteRenderTarget;

constexpr int kW = 64, kH = 32;

struct Rgba {
    int r, g, b, a;
};

class SpritePixels : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        root = Zelta::CreateZelta();
        ASSERT_NE(root, nullptr);
        root->SetScreenMode(kW, kH, 0, 0);
        ASSERT_EQ(root->Initialize(), 0);
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(root->GetGraphics());
        ASSERT_TRUE(app->graphics);
        // The sprites' surface is the screen of the application.
        app->width = kW;
        app->height = kH;
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        Ostrel::frameClock().advanceTo(clock);
        surface = Zelta::Ref<Zelta::ITexture>::Adopt(app->graphics->CreateRenderTarget(kW, kH, 2, 0, 0, 0));
        ASSERT_TRUE(surface);
        target = new CSpriteRenderTarget(surface.Get());
        picture = Zelta::Ref<Zelta::ITexture>::Adopt(app->graphics->CreateRenderTarget(16, 8, 2, 0, 0, 0));
        const unsigned char red[4] = {255, 0, 0, 255};
        app->graphics->FillTexture(picture.Get(), red);
    }
    void TearDown() override
    {
        if (target) target->release();
        picture.Reset();
        surface.Reset();
        app->graphics.Reset();
        AppFixture::TearDown();
        Zelta::ReleaseZelta();
    }

    // One frame: the target rendered with the sprite drawn into it, then the
    // sprite's update; the clock moves by 1000/60 ms (rounded per frame).
    void frame(CSprite& sprite)
    {
        ++frames;
        clock = 1000 + static_cast<uint32_t>(frames * 1000 / 60);
        Ostrel::frameClock().advanceTo(clock);
        ASSERT_EQ(app->graphics->BeginScene(), 0);
        target->prepareDraw();
        sprite.updateTransform();
        sprite.prepareDraw();
        target->beginRender();
        sprite.draw();
        target->endRender();
        app->graphics->EndScene();
        sprite.update();
    }

    Rgba at(int x, int y)
    {
        Rgba out{-1, -1, -1, -1};
        if (surface->Lock(6, 0) != 0) return out;
        const auto* row = static_cast<const uint8_t*>(surface->GetPixels()) + y * surface->GetPitch();
        out = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2], row[x * 4 + 3]};
        surface->Unlock();
        return out;
    }

    // The columns of row y whose red channel is above half.
    std::vector<int> redColumns(int y)
    {
        std::vector<int> out;
        if (surface->Lock(6, 0) != 0) return out;
        const auto* row = static_cast<const uint8_t*>(surface->GetPixels()) + y * surface->GetPitch();
        for (int x = 0; x < kW; ++x)
            if (row[x * 4] > 127) out.push_back(x);
        surface->Unlock();
        return out;
    }

    CSprite* sprite()
    {
        const int whole[4] = {0, 0, 16, 8};
        auto* s = new CSprite(picture.Get(), whole);
        EXPECT_EQ(s->create(), 0);
        s->setRenderTarget(target);
        return s;
    }

    Zelta::ICore* root = nullptr;
    Zelta::Ref<Zelta::ITexture> surface, picture;
    CSpriteRenderTarget* target = nullptr;
    uint32_t clock = 1000;
    int frames = 0;
};

TEST_F(SpritePixels, ASpriteCoversExactlyItsPixelsOfTheClearedTarget)
{
    CSprite* s = sprite();
    s->move(8.0f, 4.0f, 0, 0);
    frame(*s);
    std::vector<int> expected;
    for (int x = 8; x < 24; ++x) expected.push_back(x);
    for (int y : {4, 11}) EXPECT_EQ(redColumns(y), expected) << "row " << y;
    EXPECT_TRUE(redColumns(3).empty());
    EXPECT_TRUE(redColumns(12).empty());
    const Rgba outside = at(40, 20);
    EXPECT_EQ(outside.r + outside.g + outside.b + outside.a, 0) << "cleared to transparent black";
    s->release();
}

TEST_F(SpritePixels, FadeAndCornerColoursReachThePixels)
{
    const struct {
        float fade;
        float r, g, b;
        Rgba expected;
    } cases[] = {
        {1.0f, 1.0f, 1.0f, 1.0f, {255, 0, 0, 255}},
        {0.5f, 1.0f, 1.0f, 1.0f, {128, 0, 0, -1}},  // blended over transparent black
        {1.0f, 0.5f, 1.0f, 1.0f, {128, 0, 0, 255}},  // the vertex colour tints the texture
        {0.0f, 1.0f, 1.0f, 1.0f, {0, 0, 0, 0}},  // not drawn at all
    };
    for (const auto& c : cases) {
        CSprite* s = sprite();
        s->fade(c.fade, 0, 0);
        s->setColor(-1, c.r, c.g, c.b, 0, 0);
        frame(*s);
        const Rgba got = at(4, 4);
        EXPECT_NEAR(got.r, c.expected.r, 2) << "fade " << c.fade << " red " << c.r;
        EXPECT_NEAR(got.g, c.expected.g, 2);
        if (c.expected.a >= 0) {
            EXPECT_NEAR(got.a, c.expected.a, 2);
        }
        s->release();
    }
}

TEST_F(SpritePixels, AnEasedMoveCrossesTheTargetFrameByFrame)
{
    CSprite* s = sprite();
    frame(*s);
    // Linear over 500 ms: 30 frames of 1000/60 ms, 1.6 pixels each.
    s->move(48.0f, 0.0f, 500, 0);
    std::vector<int> lefts;
    for (int i = 0; i < 32; ++i) {
        frame(*s);
        const std::vector<int> columns = redColumns(2);
        ASSERT_FALSE(columns.empty());
        lefts.push_back(columns.front());
    }
    EXPECT_TRUE(std::is_sorted(lefts.begin(), lefts.end())) << "the sprite only moves right";
    EXPECT_GT(lefts[14], 18);
    EXPECT_LT(lefts[14], 30) << "half way after half the time";
    EXPECT_EQ(lefts.back(), 48) << "it ends on its target";
    s->release();
}

TEST_F(SpritePixels, AMaskSpriteLetsTheSpriteShowOnlyWhereTheMaskWasDrawn)
{
    // An opaque 8 x 8 mask picture at the target's top-left corner.
    auto* mask = new Ostrel::CSpriteMask(8, 8);
    ASSERT_EQ(mask->create(), 0);
    mask->setRenderTarget(target);
    mask->updateTransform();
    mask->prepareDraw();
    mask->draw();

    CSprite* s = sprite();
    s->setMask(mask);
    frame(*s);
    std::vector<int> expected;
    for (int x = 0; x < 8; ++x) expected.push_back(x);
    EXPECT_EQ(redColumns(4), expected) << "the sprite is 16 pixels wide, the mask 8";
    s->setMask(nullptr);
    frame(*s);
    EXPECT_EQ(redColumns(4).size(), 16u) << "unmasked again";
    s->release();
    mask->setRenderTarget(nullptr);
    mask->release();
}

TEST_F(SpritePixels, TheEnginesDitherPictureIsHeldOnlyWhileADitherIsSet)
{
    // Without a picture of its own a dither takes the engine's; a reference
    // left behind keeps that picture alive past the engine's end.
    Zelta::Ref<Zelta::ITexture> dither = Zelta::Ref<Zelta::ITexture>::Adopt(app->graphics->GetDitherTexture());
    ASSERT_TRUE(dither);
    const int before = dither->GetRefCount();
    CSprite* s = sprite();
    s->setDither(1, 0, 0, "");
    EXPECT_GT(dither->GetRefCount(), before);
    s->setDither(0, 0, 0, "");
    EXPECT_EQ(dither->GetRefCount(), before) << "switched off";
    s->setDither(1, 2, 3, "");
    s->release();
    EXPECT_EQ(dither->GetRefCount(), before) << "released with the sprite";
}

}  // namespace
