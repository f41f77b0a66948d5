// The application on the real engine library, offscreen: start-up with a
// mounted package, frames, and the close path from a posted close through
// the program's window hook to the root task.

#include <gtest/gtest.h>

#include "FakeScriptHost.h"
#include "Zelta/FileManager.h"
#include "app/App.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/Task.h"
#include "qvtpack/PackageWriter.h"
#include "support/TestEnvironment.h"

namespace {

using namespace OstrelTest;
using Ostrel::CApp;

int g_frames = 0;

struct CloseCounter : Ostrel::ITaskCallback {
    int calls = 0;
    void call() override { ++calls; }
};

// The frame hook of the test: posts the window's close at frame 3, drops
// the close callback at frame 6 and posts the close again at frame 8.
int closingFrameHook()
{
    ++g_frames;
    if (g_frames == 3 || g_frames == 8) CApp::instance->core->Quit();
    if (g_frames == 6) CApp::instance->topTask()->setCloseCallback(nullptr);
    return 0;
}

class RealEngineTest : public testing::Test {
protected:
    void SetUp() override { g_frames = 0; }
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

    ASSERT_EQ(Ostrel::createApplication(320, 180, "Real Engine", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    EXPECT_EQ(app->fileManager->IsMounted(package.c_str()), 1);
    app->squirrel.reset(new FakeScriptHost());
    app->core->SetWindowProcHook(&Ostrel::appWindowProcHook);
    app->frameHook = &closingFrameHook;
    app->core->SetFrameRate(0);

    // The first close reaches the script's close callback, which keeps the
    // window open; the second, without a callback, ends the loop.
    auto* callback = new CloseCounter();
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    app->topTask()->setCloseCallback(callback);
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(callback->calls, 1);
    EXPECT_GE(g_frames, 8);
    EXPECT_GT(app->lastFrameTime, 0u);
    callback->release();
}

}  // namespace
