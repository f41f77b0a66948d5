// Smoke drawn by the real engine, offscreen on llvmpipe: through the
// program's own frame (the task's render pass onto the screen) and into a
// surface of its own. The ribbon lights a column above the smoke's origin in
// the smoke's colour and nothing beside it; faded out it draws nothing.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "program/App.h"
#include "app/FrameClock.h"
#include "program/Startup.h"
#include "app/Task.h"
#include "SmokeSurface.h"
#include "particle/SQSmoke.h"
#include "support/GLBufferTraffic.h"
#include "support/HeapInUse.h"

namespace {

using Ostrel::CApp;
using Ostrel::Squirrel::SQSmoke;

// A seamless noise picture the engine makes from its name stands in for a
// smoke texture; the layer is red so that any other colour is a fault.
const char* const kRedSmoke = "out += s.create(\"snoise://64/64/4/4/4/0.5/7\")\n"
                              "s.scale(0.25, 0.25, 0, 0)\n"
                              "s.addLayer({width = 60.0, length = 200.0, tickness = 6.0,"
                              " color = {r = 1.0, g = 0.0, b = 0.0}})\n";

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    // Reads a render target back.
    explicit Picture(Zelta::ITexture* target)
    {
        const int* size = target->GetTextureSize();
        width = size[0];
        height = size[1];
        EXPECT_EQ(target->Lock(0, 0), 0);
        for (int y = 0; y < height; ++y) {
            const auto* row = static_cast<const uint8_t*>(target->GetPixels()) + y * target->GetPitch();
            rgba.insert(rgba.end(), row, row + width * 4);
        }
        target->Unlock();
    }

    struct Counts {
        int lit = 0, outside = 0, coloured = 0;
    };
    // Lit pixels, those outside the column [x0, x1] above y1, and those
    // with any green or blue.
    Counts count(int x0, int x1, int y1) const
    {
        Counts c;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
                if (p[0] == 0 && p[1] == 0 && p[2] == 0) continue;
                ++c.lit;
                if (p[1] > 1 || p[2] > 1) ++c.coloured;
                if (y > y1 || x < x0 || x > x1) ++c.outside;
            }
        }
        return c;
    }
};

class SmokePixels : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Ostrel::createApplication(320, 180, "Smoke", nullptr, nullptr), 0);
        ASSERT_EQ(CApp::instance->pushTask("MAIN"), 0);
        task = CApp::instance->topTask();
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<Ostrel::CSquirrel>(services);
    }
    void TearDown() override
    {
        host.reset();
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
    }

    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }

    // Frames of the program: the task's transform, render pass and updates.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
            CApp::instance->render();
        }
    }

    static constexpr std::array<Ostrel::ScriptClassRegistration, 1> kClasses = {{
        {"SQSmoke", &SQSmoke::registerClass},
    }};
    std::unique_ptr<Ostrel::CSquirrel> host;
    OstrelTest::MemoryFiles files;
    Ostrel::CTask* task = nullptr;
};

TEST_F(SmokePixels, TheProgramsFrameDrawsTheRibbonOnTheScreen)
{
    ASSERT_EQ("0", Run(std::string("::s <- SQSmoke(\"smoke\")\ns.move(160.0, 170.0, 0, 0)\n") + kRedSmoke));
    Frames(3);
    const Picture screen(CApp::instance->graphics->GetScreenTarget());
    ASSERT_EQ(screen.width, 320);
    const Picture::Counts c = screen.count(120, 200, 174);
    EXPECT_GT(c.lit, 100) << "the ribbon lights a column of pixels";
    EXPECT_EQ(c.outside, 0) << "nothing beside or below the ribbon";
    EXPECT_EQ(c.coloured, 0) << "only red reaches the screen";

    // A new script releases the smoke: made again and faded out, it draws
    // nothing while its layers keep running.
    ASSERT_EQ("0", Run(std::string("::s <- SQSmoke(\"smoke\")\ns.move(160.0, 170.0, 0, 0)\n") + kRedSmoke +
                       "s.fade(0.0, 0, 0)\n"));
    Frames(3);
    EXPECT_EQ(Picture(CApp::instance->graphics->GetScreenTarget()).count(0, 320, 180).lit, 0);
    auto* smoke = dynamic_cast<SQSmoke*>(task->findObject("smoke"));
    ASSERT_NE(smoke, nullptr);
    EXPECT_EQ(smoke->layers()[0].count, 202u);
}

TEST_F(SmokePixels, ASurfaceTakesTheRibbonAtItsOwnSize)
{
    constexpr int kSize = 128;
    auto texture =
        Zelta::Ref<Zelta::ITexture>::Adopt(CApp::instance->graphics->CreateRenderTarget(kSize, kSize, 2, 0, 0, 0));
    ASSERT_TRUE(texture);
    auto* surface = new OstrelTest::SurfaceObject("surface", texture.Get());
    task->addObject(surface);
    ASSERT_EQ("0", Run(std::string("::s <- SQSmoke(\"smoke\")\ns.setSurface(\"surface\")\n"
                                   "s.move(64.0, 120.0, 0, 0)\n") +
                       kRedSmoke));
    auto* smoke = dynamic_cast<SQSmoke*>(task->findObject("smoke"));
    ASSERT_NE(smoke, nullptr);

    // One update, then the drawing hooks with the surface bound.
    Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
    Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
    smoke->update();
    const float clear[4] = {0, 0, 0, 0};
    graphics->ClearRenderTarget(texture.Get(), clear);
    graphics->SetRenderTarget(texture.Get());
    smoke->updateTransform();
    smoke->prepareDraw();
    smoke->draw();
    graphics->ResetRenderTargets();

    const Picture::Counts c = Picture(texture.Get()).count(24, 104, 124);
    EXPECT_GT(c.lit, 100);
    EXPECT_EQ(c.outside, 0) << "placed in the surface's pixels, not the screen's";
    EXPECT_EQ(c.coloured, 0);

    host.reset();
    task->removeObject(surface);
    delete surface;
}

// Smokes drawn frame after frame keep what they draw, not their room: each
// one's batch has room for 131,070 quads (some 14.7 MB of vertices) and
// draws a few hundred, and what the device keeps of its frames to find one
// that changed nothing follows those. Stopped, the smokes stand: their
// frames hand the driver nothing.
TEST_F(SmokePixels, DrawnSmokesKeepWhatTheyDrawAndStandingOnesSendNothing)
{
    constexpr int kSmokes = 4;
    std::string source = "::smokes <- []\n";
    for (int i = 0; i < kSmokes; ++i)
        source += "{ local s = SQSmoke(\"smoke" + std::to_string(i) + "\")\n"
                  "s.move(" + std::to_string(40 + 80 * i) + ".0, 170.0, 0, 0)\n" + kRedSmoke +
                  "::smokes.append(s) }\n";
    Frames(1);
    const size_t residentBefore = ZeltaTest::ResidentBytes(), largeBefore = ZeltaTest::AnonymousLargePageBytes();
    ASSERT_EQ(std::string(kSmokes, '0'), Run(source));
    // The first frame draws them once; from the second on the device keeps
    // their frames.
    Frames(1);
    const size_t first = ZeltaTest::HeapInUse();
    Frames(6);
    const size_t now = ZeltaTest::HeapInUse(), gained = now > first ? now - first : 0;
    EXPECT_GT(Picture(CApp::instance->graphics->GetScreenTarget()).count(0, 320, 180).lit, 100 * kSmokes);
    EXPECT_LT(gained / kSmokes, size_t{2} << 20) << "bytes a smoke gained on the heap while drawn";
    // Nor do the pages behind their rooms: a 2 MiB page for the few
    // kilobytes a ribbon's store or a batch's copy has touched would be
    // 4 MiB a smoke. (Counted in large pages: under the sanitizers resident
    // memory follows what their allocator holds back from reuse. Where the
    // system gives no large pages this holds as it is.)
    const size_t large = ZeltaTest::AnonymousLargePageBytes();
    EXPECT_LT((large > largeBefore ? large - largeBefore : 0) / kSmokes, size_t{1} << 20)
        << "bytes of large pages a drawn smoke made resident; "
        << static_cast<long long>(ZeltaTest::ResidentBytes()) - static_cast<long long>(residentBefore)
        << " resident bytes gained in all";

    for (int i = 0; i < kSmokes; ++i) {
        auto* smoke = dynamic_cast<SQSmoke*>(task->findObject("smoke" + std::to_string(i)));
        ASSERT_NE(smoke, nullptr);
        smoke->setTimeScale(0.0f);
    }
    Frames(2);
    const ZeltaTest::GLBufferTraffic traffic;
    const ZeltaTest::GLBufferTraffic::Counts before = ZeltaTest::GLBufferTraffic::Now();
    Frames(3);
    EXPECT_EQ(ZeltaTest::GLBufferTraffic::Now() - before, ZeltaTest::GLBufferTraffic::Counts{});
}

}  // namespace
