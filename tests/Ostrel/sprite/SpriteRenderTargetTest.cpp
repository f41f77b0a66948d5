// Render-target sprites over the recording device: binding and restoring
// targets, clearing, freezing, the scene flag and shared named surfaces.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "SpriteFixture.h"
#include "sprite/SpriteRenderTarget.h"
#include "sprite/TextureWacher.h"

namespace {

using Ostrel::CSpriteRenderTarget;
using OstrelTest::NamedTexture;
using Fill = std::array<unsigned char, 4>;

// Each test starts with one pushed task, whose back buffer stands for the screen, and with an
// empty fill log, so the fills it counts come from its own steps.
class RenderTarget : public OstrelTest::SpriteFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the lines below work on the application and device
        // state it prepares.
        SpriteFixture::SetUp();
        task = pushNew(new OstrelTest::PlainTask("MAIN"));
        core.graphics.fills.clear();
    }
    OstrelTest::FakeGraphics& device() { return core.graphics; }
    OstrelTest::PlainTask* task = nullptr;
};

TEST_F(RenderTarget, TheBackBufferBindsTheScreenAndOwnsNoPicture)
{
    CSpriteRenderTarget* back = CSpriteRenderTarget::of(task->getBackBuffer());
    ASSERT_NE(back, nullptr);
    // Emptied here so that the check further down covers exactly begin, draw, update and end: none
    // of them may reach the engine sprite.
    engineSprite.calls.clear();
    EXPECT_EQ(back->beginRender(), 0);
    // The screen is bound as a null texture. The log is read before endRender, so the single entry
    // is the bind made by beginRender.
    EXPECT_EQ(device().binds, std::vector<Zelta::ITexture*>{nullptr});
    EXPECT_TRUE(device().fills.empty()) << "the screen is never filled by its back buffer";
    EXPECT_EQ(back->draw(), 0);
    EXPECT_EQ(back->update(), 0);
    EXPECT_EQ(back->endRender(), 0);
    EXPECT_TRUE(engineSprite.calls.empty());
    const int* r = back->getSourceRect();
    // The four values are copied into arrays because comparing the returned pointer itself would
    // compare addresses, not the rectangle.
    EXPECT_EQ((std::array<int, 4>{r[0], r[1], r[2], r[3]}), (std::array<int, 4>{0, 0, 640, 360}));
    EXPECT_EQ(back->getRenderCount(), 1);
}

TEST_F(RenderTarget, TargetsNestAndRestoreWhatWasBound)
{
    NamedTexture outerTexture(64, 64, ""), innerTexture(32, 32, "");
    auto* outer = new CSpriteRenderTarget(&outerTexture);
    auto* inner = new CSpriteRenderTarget(&innerTexture);
    // Constructing a target can clear its surface, so the log is emptied after both exist and then
    // holds only the clears made by beginRender.
    device().fills.clear();

    EXPECT_EQ(outer->beginRender(), 0);
    EXPECT_EQ(inner->beginRender(), 0);
    // The refused begin must change nothing: the fill list below has one entry for the inner
    // texture, and a single endRender still brings the outer texture back.
    EXPECT_EQ(inner->beginRender(), -1) << "already rendering";
    EXPECT_EQ(device().boundTarget, &innerTexture);
    // Targets end in reverse order of their begins, each rebinding what it found: the inner one
    // the outer texture, the outer one null.
    inner->endRender();
    EXPECT_EQ(device().boundTarget, &outerTexture) << "the target bound before the first begin";
    outer->endRender();
    EXPECT_EQ(device().boundTarget, nullptr);
    const std::vector<std::pair<Zelta::ITexture*, Fill>> cleared = {{&outerTexture, Fill{0, 0, 0, 0}},
                                                                     {&innerTexture, Fill{0, 0, 0, 0}}};
    EXPECT_EQ(device().fills, cleared) << "one clear per rendering, transparent black";

    // A bind the device refuses leaves the texture as it was.
    device().bindResult = -2;
    device().fills.clear();
    // The device's own error code comes back unchanged, and the clear is skipped because the fill
    // would otherwise land on whatever is still bound.
    EXPECT_EQ(outer->beginRender(), -2);
    EXPECT_TRUE(device().fills.empty());
    device().bindResult = 0;
    outer->endRender();

    inner->release();
    outer->release();
    EXPECT_EQ(outerTexture.refs + innerTexture.refs, 0);
}

TEST_F(RenderTarget, AFrozenTargetIsNeitherRenderedNorRefreshed)
{
    NamedTexture picture(64, 64, "");
    auto* target = new CSpriteRenderTarget(&picture);
    ASSERT_EQ(target->create(), 0);
    // Freezing follows create, and the logs are emptied after it, so binds or fills from the
    // set-up cannot be mistaken for work done while frozen.
    target->setRenderingOff(true);
    device().binds.clear();
    device().fills.clear();
    engineSprite.calls.clear();
    EXPECT_EQ(target->beginRender(), -1);
    EXPECT_EQ(target->renderScene(), -1);
    target->prepareDraw();
    EXPECT_TRUE(device().binds.empty());
    EXPECT_TRUE(device().fills.empty());
    EXPECT_EQ(std::count(engineSprite.calls.begin(), engineSprite.calls.end(), "Invalidate"), 0);

    // Lifting the freeze is enough to resume refreshing; no second create is needed.
    target->setRenderingOff(false);
    target->prepareDraw();
    EXPECT_EQ(std::count(engineSprite.calls.begin(), engineSprite.calls.end(), "Invalidate"), 1)
        << "a live target is sampled afresh every frame";
    target->release();
}

TEST_F(RenderTarget, TheSceneRendersOncePerFrame)
{
    NamedTexture picture(64, 64, "");
    auto* target = new CSpriteRenderTarget(&picture);
    EXPECT_FALSE(target->isSceneRendered());
    EXPECT_EQ(target->renderScene(), 0);
    EXPECT_TRUE(target->isSceneRendered());
    EXPECT_EQ(device().boundTarget, &picture) << "drawing goes on into the target";
    // The scene pass left the target bound, so this pair adds no second rendering and the count
    // stays at 1.
    target->beginRender();
    target->endRender();
    EXPECT_EQ(target->getRenderCount(), 1);
    // Preparing the draw closes the frame: it resets both the scene flag and the count, so the
    // next frame may render again.
    target->prepareDraw();
    EXPECT_FALSE(target->isSceneRendered());
    EXPECT_EQ(target->getRenderCount(), 0);
    target->release();
}

TEST_F(RenderTarget, NamedSurfacesAreWatchedClearedWhenSharedAndReportTheirEnd)
{
    NamedTexture surface(128, 64, "suf://glow");
    auto* first = new CSpriteRenderTarget(&surface);
    ASSERT_EQ(first->create(), 0);
    // Nothing here adds the name to the watcher by hand; the render target does that itself.
    EXPECT_TRUE(app->textureWatcher->isWatched("suf://glow"));
    EXPECT_TRUE(first->isTextureWatched());

    const int whole[4] = {0, 0, 128, 64};
    // An ordinary sprite on the same surface. It is created after the name became watched, since
    // the watcher refuses callbacks for unwatched names.
    auto* viewer = new Ostrel::CSprite(&surface, whole);
    ASSERT_EQ(viewer->create(), 0);
    EXPECT_TRUE(viewer->isTextureWatched());

    device().fills.clear();
    // Construction alone clears the shared surface; this target is never created or begun.
    auto* second = new CSpriteRenderTarget(&surface);
    EXPECT_EQ(device().fills, (std::vector<std::pair<Zelta::ITexture*, Fill>>{{&surface, Fill{0, 0, 0, 0}}}));

    // The watch ends with the first owner to go, even though the other target still holds the
    // surface.
    second->release();
    EXPECT_TRUE(viewer->isTextureDeleted()) << "destroying a surface owner reports the surface gone";
    EXPECT_FALSE(app->textureWatcher->isWatched("suf://glow"));
    first->release();
    viewer->release();
    EXPECT_EQ(surface.refs, 0);
}

}  // namespace
