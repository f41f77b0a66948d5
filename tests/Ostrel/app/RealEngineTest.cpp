// The application on the real engine library, offscreen: start-up with a
// mounted package, frames, and the close path from a posted close through
// the program's window hook to the root task.

#include <gtest/gtest.h>
#include <malloc.h>

#include "FakeScriptHost.h"
#include "Zelta/FileManager.h"
#include "Zelta/Graphics.h"
#include "Zelta/Window.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/Task.h"
#include "sprite/Sprite.h"
#include "qvtpack/PackageWriter.h"
#include "support/MalloptRecorder.h"
#include "support/TestEnvironment.h"

namespace {

using namespace OstrelTest;
using Ostrel::CApp;

int g_frames = 0;
int g_secondClose = 0;

struct CloseCounter : Ostrel::ITaskCallback {
    int calls = 0;
    void call() override { ++calls; }
};
CloseCounter* g_callback = nullptr;

// The frame hook of the test: posts the window's close at frame 3; once the
// close callback has run, drops it and posts the close again. The pump's time
// budget may hand a posted message over frames later on a busy machine, so
// the second close waits for the first to arrive, not for a frame number.
// After 300 frames the test gives up and quits.
int closingFrameHook()
{
    ++g_frames;
    if (g_frames == 3) CApp::instance->core->Quit();
    if (!g_secondClose && g_callback && g_callback->calls > 0) {
        CApp::instance->topTask()->setCloseCallback(nullptr);
        CApp::instance->core->Quit();
        g_secondClose = g_frames;
    }
    if (g_frames > 300) Zelta::PostQuitMessage(0);
    return 0;
}

class RealEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_frames = 0;
        g_secondClose = 0;
        g_callback = nullptr;
    }
    void TearDown() override
    {
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        Ostrel::pendingMounts.clear();
    }
};

TEST_F(RealEngineTest, MountsRunsFramesAndEndsThroughTheCloseCallbackAndThenTheClose)
{
    const std::string folder = ZeltaTest::MakeTempDir("real_engine");
    QvtPack::WriteOptions options;
    ASSERT_TRUE(QvtPack::ParseKey(std::string(64, 'd'), options.key));
    const std::string package = folder + "/extra.qvt";
    ASSERT_TRUE(QvtPack::WritePackage(package, {{"media/hello.txt", {'h', 'i'}, false}}, options, nullptr));
    const unsigned keyLength = 32;
    Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);

    ZeltaTest::TakeMalloptCalls();
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Real Engine", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    EXPECT_EQ(app->fileManager->IsMounted(package.c_str()), 1);
    // On the software rasteriser the program keeps the freed heap its driver
    // allocates anew every frame.
    char renderer[256] = {};
    app->core->GetDisplayDeviceName(renderer, sizeof renderer - 1);
    ASSERT_NE(std::string(renderer).find("llvmpipe"), std::string::npos) << renderer;
    EXPECT_EQ(ZeltaTest::TakeMalloptCalls(), (std::vector<ZeltaTest::MalloptCall>{{M_TRIM_THRESHOLD, 64 << 20}}));
    app->squirrel.reset(new FakeScriptHost());
    app->core->SetWindowProcHook(&Ostrel::appWindowProcHook);
    app->frameHook = &closingFrameHook;
    app->core->SetFrameRate(0);

    // The first close reaches the script's close callback, which keeps the
    // window open; the second, without a callback, ends the loop.
    auto* callback = new CloseCounter();
    g_callback = callback;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    app->topTask()->setCloseCallback(callback);
    EXPECT_EQ(app->run(), 0);
    g_callback = nullptr;
    EXPECT_EQ(callback->calls, 1);
    EXPECT_GT(g_secondClose, 3) << "the first close kept the loop running";
    EXPECT_LT(g_frames, 300) << "the second close ended the loop";
    EXPECT_GT(app->lastFrameTime, 0u);
    callback->release();
}


// The colour of one pixel of the last frame, read back through a copy of
// the screen target.
struct Pixel {
    int r, g, b;
};

Pixel screenPixel(Zelta::IGraphics* graphics, int x, int y)
{
    Pixel out{-1, -1, -1};
    auto copy = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(320, 180, 2, 0, 0, 0));
    if (!copy || graphics->CopyTexture(graphics->GetScreenTarget(), copy.Get(), 0) != 0 || copy->Lock(6, 0) != 0) return out;
    const auto* row = static_cast<const unsigned char*>(copy->GetPixels()) + y * copy->GetPitch();
    out = {row[x * 4], row[x * 4 + 1], row[x * 4 + 2]};
    copy->Unlock();
    return out;
}

TEST_F(RealEngineTest, TheFullScreenFadeCoversTheFrameAndThinsOut)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Real Engine", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    app->squirrel.reset(new FakeScriptHost());
    ASSERT_EQ(app->pushTask("MAIN"), 0);

    const unsigned char red[4] = {255, 0, 0, 255};
    app->fadeout(1000, 1, red, 0);
    app->render();
    const Pixel opaque = screenPixel(app->graphics.Get(), 160, 90);
    EXPECT_GE(opaque.r, 250) << "the fade starts opaque over the cleared frame";
    EXPECT_LE(opaque.g + opaque.b, 5);

    // Half way through, half of the colour over the black frame.
    app->screenSprite->setFadeTimer(500);
    app->screenSprite->update();
    app->render();
    const Pixel half = screenPixel(app->graphics.Get(), 10, 170);
    EXPECT_NEAR(half.r, 128, 8);

    // Once it has run out nothing of it is left.
    app->screenSprite->setFadeTimer(1000);
    app->screenSprite->update();
    app->render();
    const Pixel gone = screenPixel(app->graphics.Get(), 160, 90);
    EXPECT_EQ(gone.r + gone.g + gone.b, 0);

    // A captured fade shows the last frame's picture, not what the fade
    // sprite held before: the red frame above, over a blue-filled sprite.
    app->fadeout(1000, 1, red, 0);
    app->render();
    const unsigned char blue[4] = {0, 0, 255, 255};
    app->graphics->FillTexture(app->screenSprite->getTexture(), blue);
    app->fadeout(1000, 0, nullptr, 1);
    app->render();
    const Pixel captured = screenPixel(app->graphics.Get(), 300, 20);
    EXPECT_GE(captured.r, 250);
    EXPECT_LE(captured.b, 5);
}

}  // namespace
