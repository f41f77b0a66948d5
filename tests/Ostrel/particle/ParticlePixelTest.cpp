// A small particle system drawn directly with the default camera on the
// real engine, offscreen, read back from its render target: the particle
// sits at the centre with the size the pixel scale gives it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/App.h"
#include "app/Startup.h"
#include "particle/Particle.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::CApp;

class ParticlePixels : public testing::Test {
protected:
    void SetUp() override
    {
        m_old = std::filesystem::current_path();
        const std::string folder = ZeltaTest::MakeTempDir("particle_pixels");
        std::filesystem::copy_file(TEST_WHITE_IMAGE, folder + "/white.png");
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        std::filesystem::current_path(m_old);
    }

private:
    std::filesystem::path m_old;
};

TEST_F(ParticlePixels, ASquareAtTheCentreScaledByTheDefaultCamera)
{
    constexpr int kWidth = 320, kHeight = 180;
    ASSERT_EQ(Ostrel::createApplication(kWidth, kHeight, "Particles", nullptr, nullptr), 0);
    Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
    ASSERT_NE(graphics, nullptr);

    Ostrel::SParticleDefinition d;
    auto& p = d.parameter;
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, "square");
    std::strcpy(p.texture_filename, "white.png");
    p.texture_count = p.texture_use_count = 1;
    p.occur.particle_num.num = 1;
    p.sprite.blend_mode = 1;
    p.sprite.color.culc_mode = 1;
    p.sprite.size.start = {100.0f, 100.0f, 0, {0, 0}, 0};
    p.sprite.size.start_exe_type = 1;  // world units, not texels
    p.sprite.color.start = {255, 0, 0, 255};
    p.polyline.time = 500.0f;
    d.textures = {"white.png"};
    auto* system = new Ostrel::CParticle("square", d);
    ASSERT_EQ(system->create(), 0);
    system->setSceneMode(0);
    system->reset();
    system->begin();
    system->update(16.0f);

    Zelta::Ref<Zelta::ITexture> target =
        Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
    ASSERT_TRUE(target);
    ASSERT_GE(graphics->BeginScene(), 0);  // the texture is ready from here
    graphics->SetRenderTarget(target.Get());
    const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    graphics->ClearRenderTarget(target.Get(), clear);
    system->updateTransform();
    system->prepareDraw();
    system->draw();
    graphics->ResetRenderTargets();
    graphics->EndScene();

    ASSERT_GE(target->Lock(6, 0), 0);
    const auto* pixels = static_cast<const uint8_t*>(target->GetPixels());
    ASSERT_NE(pixels, nullptr);
    const int pitch = target->GetPitch();
    auto at = [&](int x, int y) { return pixels + y * pitch + x * 4; };
    // 100 units at 512 with a 45-degree view over 180 pixels.
    const double half = 50.0 * kHeight / (1024.0 * std::tan(M_PI / 8.0));
    struct Probe {
        int x, y;
        bool red;
    };
    const int cx = kWidth / 2, cy = kHeight / 2, in = static_cast<int>(half) - 2, out = static_cast<int>(half) + 2;
    const Probe probes[] = {
        {cx, cy, true},       {cx + in, cy, true},  {cx - in, cy - in, true}, {cx + out, cy, false},
        {cx, cy + out, false}, {5, 5, false},        {kWidth - 5, kHeight - 5, false},
    };
    for (const auto& probe : probes) {
        const uint8_t* px = at(probe.x, probe.y);
        if (probe.red) {
            EXPECT_GE(px[0], 250) << probe.x << "," << probe.y;
            EXPECT_LE(px[2], 5) << probe.x << "," << probe.y;
        } else {
            EXPECT_LE(px[0], 5) << probe.x << "," << probe.y;
            EXPECT_GE(px[2], 250) << probe.x << "," << probe.y;
        }
    }
    target->Unlock();
    system->release();
}

}  // namespace
