// The task's texture cache and its sprite and render-target factories over
// the fake graphics device.

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "sprite/Sprite.h"

namespace {

using OstrelTest::FakeTexture;
using OstrelTest::PlainTask;

// Each test runs on a fresh task whose textures come from a fake device, and the reference counts
// of two fixture-owned textures show whether every holder let go. A test names what the device can
// load in core.graphics.loadable, calls the task's factories and then releases each sprite it was
// given. TearDown expects both counts back at zero, so a sprite left unreleased fails the test
// even when its own checks pass.
class TaskFactories : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
        task = pushNew(new PlainTask("MAIN"));
    }
    void TearDown() override
    {
        // Goes before the counts are read: a texture still in the task's cache, as after
        // addTexture, keeps its reference until the fixture comes down.
        AppFixture::TearDown();
        EXPECT_EQ(device.refs, 0) << "every reference the factories took was given back";
        EXPECT_EQ(shared.refs, 0);
    }
    // The two sizes differ so that a source rectangle also tells which texture it was taken from.
    FakeTexture device{512, 256};
    FakeTexture shared{64, 64};
    PlainTask* task = nullptr;
};

TEST_F(TaskFactories, PreloadCachesOncePerNameUntilTheCacheIsCleared)
{
    core.graphics.loadable["a.png"] = &device;
    EXPECT_EQ(task->preloadTexture("a.png"), 0);
    EXPECT_EQ(task->preloadTexture("a.png"), -1);
    EXPECT_EQ(device.refs, 1) << "only the cache holds it";
    EXPECT_EQ(task->preloadTexture("missing.png"), 0) << "a texture the device cannot load is cached as null";
    EXPECT_EQ(task->preloadTexture("missing.png"), -1);
    task->clearTextureCache();
    EXPECT_EQ(device.refs, 0);
    // Clearing forgets the name as well as the texture, so this loads again and gives 0 instead of
    // -1.
    EXPECT_EQ(task->preloadTexture("a.png"), 0);
    EXPECT_TRUE(task->unloadTexture("a.png"));
    EXPECT_FALSE(task->unloadTexture("a.png"));
}

TEST_F(TaskFactories, SpritesTakeTheTasksTextureBeforeTheApplicationsAndTheDevices)
{
    core.graphics.loadable["a.png"] = &device;
    // The map holds a bare pointer, so the test counts the entry's reference by hand and gives it
    // back after the entry is cleared.
    shared.AddRef();
    app->textureCache["a.png"] = &shared;
    const int whole[4] = {-1, 0, 0, 0};

    Ostrel::CSprite* fromApp = task->createSprite("a.png", whole);
    ASSERT_NE(fromApp, nullptr);
    EXPECT_EQ(fromApp->getTexture(), &shared);
    EXPECT_EQ(fromApp->getSourceRect()[2], 64);

    task->addTexture("a.png", &device);
    Ostrel::CSprite* fromTask = task->createSprite("a.png", whole);
    EXPECT_EQ(fromTask->getTexture(), &device);
    EXPECT_EQ(device.refs, 2) << "the cache and the sprite";
    // Both sprites were served from a cache, though the device could have loaded the same name.
    EXPECT_EQ(core.graphics.textureLoads, 0);

    fromApp->release();
    fromTask->release();
    app->textureCache.clear();
    shared.Release();
}

TEST_F(TaskFactories, SourceRectangleIsWholeTextureOnlyForNegativeX)
{
    core.graphics.loadable["a.png"] = &device;
    struct Case {
        int rect[4];
        int expected[4];
    };
    // Only the sign of x decides: -5 discards the 7, 8 and 9 beside it, all zeros stay an empty
    // rectangle, and 1000 is not clipped to the 512 by 256 texture.
    const Case cases[] = {
        {{-1, 0, 0, 0}, {0, 0, 512, 256}},
        {{-5, 7, 8, 9}, {0, 0, 512, 256}},
        {{0, 0, 0, 0}, {0, 0, 0, 0}},
        {{10, 20, 1000, 1000}, {10, 20, 1000, 1000}},
    };
    for (const Case& c : cases) {
        Ostrel::CSprite* sprite = task->createSprite("a.png", c.rect);
        ASSERT_NE(sprite, nullptr);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(sprite->getSourceRect()[i], c.expected[i]) << c.rect[0] << " " << i;
        sprite->release();
    }
    EXPECT_EQ(task->createSprite("missing.png", cases[0].rect), nullptr);
    EXPECT_EQ(task->createSpriteFromTexture(nullptr, cases[0].rect), nullptr) << "no size to take";
    // An explicit rectangle needs no texture size, so a null texture is accepted here.
    Ostrel::CSprite* bare = task->createSpriteFromTexture(nullptr, cases[3].rect);
    ASSERT_NE(bare, nullptr);
    bare->release();
}

TEST_F(TaskFactories, NamedRenderTargetsShareOneTexture)
{
    Ostrel::CSpriteRenderTarget* a = task->createRenderTargetSprite(0, "glow", 128, 64);
    Ostrel::CSpriteRenderTarget* b = task->createRenderTargetSprite(0, "glow", 128, 64);
    Ostrel::CSpriteRenderTarget* anonymous = task->createRenderTargetSprite(0, "", 32, 32);
    ASSERT_TRUE(a && b && anonymous);
    EXPECT_EQ(a->getTexture(), b->getTexture());
    EXPECT_EQ(core.graphics.named.count("suf://glow"), 1u);
    EXPECT_NE(anonymous->getTexture(), a->getTexture());
    EXPECT_EQ(static_cast<FakeTexture*>(a->getTexture())->refs, 2) << "one reference per sprite";
    core.graphics.failRenderTarget = true;
    EXPECT_EQ(task->createRenderTargetSprite(0, "", 32, 32), nullptr);
    a->release();
    b->release();
    anonymous->release();
}

}  // namespace
