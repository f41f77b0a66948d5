// A smoke layer drawn by the real engine, offscreen on llvmpipe, into a
// surface the test reads back: the ribbon lights a column above the smoke's
// origin in the smoke's colour and nothing beside it; faded out it draws
// nothing at all.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/App.h"
#include "app/Seams.h"
#include "app/Startup.h"
#include "app/Task.h"
#include "particle/SQSmoke.h"

namespace {

using Ostrel::CApp;
using Ostrel::Squirrel::SQSmoke;

constexpr int kSize = 128;

class SmokePixels : public testing::Test {
protected:
    void TearDown() override
    {
        host.reset();
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
    }

    struct Picture {
        std::vector<uint8_t> rgba;
        const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * kSize + size_t(x)) * 4]; }
    };

    // Clears the surface, runs one update and one draw of the smoke, and
    // reads the surface back.
    Picture Draw(SQSmoke& smoke, Zelta::ITexture* surface)
    {
        Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        smoke.update();
        const float clear[4] = {0, 0, 0, 0};
        graphics->ClearRenderTarget(surface, clear);
        graphics->SetRenderTarget(surface);
        smoke.updateTransform();
        smoke.prepareDraw();
        smoke.draw();
        graphics->ResetRenderTargets();
        Picture picture;
        EXPECT_EQ(surface->Lock(0, 0), 0);
        for (int y = 0; y < kSize; ++y) {
            const auto* row = static_cast<const uint8_t*>(surface->GetPixels()) + y * surface->GetPitch();
            picture.rgba.insert(picture.rgba.end(), row, row + kSize * 4);
        }
        surface->Unlock();
        return picture;
    }

    std::unique_ptr<Ostrel::CSquirrel> host;
    OstrelTest::MemoryFiles files;
};

TEST_F(SmokePixels, ARedRibbonRisesAboveItsOrigin)
{
    ASSERT_EQ(Ostrel::createApplication(320, 180, "Smoke", nullptr, nullptr), 0);
    CApp* app = CApp::instance;
    ASSERT_EQ(app->pushTask("MAIN"), 0);
    Ostrel::CTask* task = app->topTask();

    auto surfaceTexture =
        Zelta::Ref<Zelta::ITexture>::Adopt(app->graphics->CreateRenderTarget(kSize, kSize, 2, 0, 0, 0));
    ASSERT_TRUE(surfaceTexture);
    auto* surface = new Ostrel::CSpriteRenderTarget(surfaceTexture.Get());
    surface->setName("surface");
    task->addObject(surface);

    static constexpr std::array<Ostrel::ScriptClassRegistration, 1> classes = {{
        {"SQSmoke", &SQSmoke::registerClass},
    }};
    Ostrel::ScriptServices services;
    services.files = &files;
    services.scriptClasses = classes;
    host = std::make_unique<Ostrel::CSquirrel>(services);
    // A seamless noise picture stands in for a smoke texture.
    ASSERT_EQ("0", OstrelTest::RunMainScript(*host, files,
                                             "::s <- SQSmoke(\"smoke\")\n"
                                             "out += s.create(\"snoise://64/64/4/4/4/0.5/7\")\n"
                                             "s.setSurface(\"surface\")\n"
                                             "s.move(64.0, 120.0, 0, 0)\n"
                                             "s.scale(0.25, 0.25, 0, 0)\n"
                                             "s.addLayer({width = 60.0, length = 200.0, tickness = 6.0,"
                                             " color = {r = 1.0, g = 0.0, b = 0.0}})\n"));
    auto* smoke = dynamic_cast<SQSmoke*>(task->findObject("smoke"));
    ASSERT_NE(smoke, nullptr);

    const Picture drawn = Draw(*smoke, surfaceTexture.Get());
    int lit = 0, outside = 0, coloured = 0;
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const uint8_t* p = drawn.at(x, y);
            if (p[0] == 0 && p[3] == 0) continue;
            ++lit;
            if (p[1] > 1 || p[2] > 1) ++coloured;
            // The column: above the origin at (64, 120), within the spread.
            if (y > 124 || x < 24 || x > 104) ++outside;
        }
    }
    EXPECT_GT(lit, 100) << "the ribbon lights a column of pixels";
    EXPECT_EQ(outside, 0) << "nothing beside or below the ribbon";
    EXPECT_EQ(coloured, 0) << "only red reaches the surface";

    // A new script releases the smoke: make it again, faded out.
    ASSERT_EQ("0", OstrelTest::RunMainScript(*host, files,
                                             "::s <- SQSmoke(\"smoke\")\n"
                                             "out += s.create(\"snoise://64/64/4/4/4/0.5/7\")\n"
                                             "s.setSurface(\"surface\")\n"
                                             "s.move(64.0, 120.0, 0, 0)\n"
                                             "s.addLayer({})\n"
                                             "s.fade(0.0, 0, 0)\n"));
    smoke = dynamic_cast<SQSmoke*>(task->findObject("smoke"));
    ASSERT_NE(smoke, nullptr);
    const Picture faded = Draw(*smoke, surfaceTexture.Get());
    int fadedLit = 0;
    for (size_t i = 0; i < faded.rgba.size(); ++i) fadedLit += faded.rgba[i] != 0;
    EXPECT_EQ(fadedLit, 0) << "a faded smoke draws nothing";

    host.reset();
    task->removeObject(surface);
    surface->release();
}

}  // namespace
