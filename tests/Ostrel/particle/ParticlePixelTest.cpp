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
#include "program/App.h"
#include "program/Startup.h"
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
    // n red squares of 100 world units on white.png; trailPoints > 0 makes
    // ribbons of that many points instead.
    static Ostrel::SParticleDefinition squares(int n, int trailPoints = 0)
    {
        Ostrel::SParticleDefinition d;
        auto& p = d.parameter;
        p.is_use_particle = 1;
        std::strcpy(p.particle_name, "square");
        std::strcpy(p.texture_filename, "white.png");
        p.texture_count = p.texture_use_count = 1;
        p.occur.particle_num.num = n;
        p.sprite.blend_mode = 1;
        p.sprite.color.culc_mode = 1;
        p.sprite.size.start = {100.0f, 100.0f, 0, {0, 0}, 0};
        p.sprite.size.start_exe_type = 1;  // world units, not texels
        p.sprite.color.start = {255, 0, 0, 255};
        p.polyline.num = trailPoints;
        p.polyline.time = 500.0f;
        d.textures = {"white.png"};
        return d;
    }

    // Runs the system for the given frames and draws it once over blue into
    // a new target, locked for reading; null when a step failed.
    Zelta::Ref<Zelta::ITexture> draw(Ostrel::CParticle* system, int frames, int width, int height)
    {
        Zelta::IGraphics* graphics = CApp::instance->graphics.Get();
        system->setSceneMode(0);
        system->reset();
        system->begin();
        for (int frame = 0; frame < frames; ++frame) {
            system->update(16.0f);
            system->updateTransform();
        }
        Zelta::Ref<Zelta::ITexture> target =
            Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(width, height, 2, 0, 0, 0));
        if (!target || graphics->BeginScene() < 0) return {};  // the texture is ready from here
        graphics->SetRenderTarget(target.Get());
        const float clear[4] = {0.0f, 0.0f, 1.0f, 1.0f};
        graphics->ClearRenderTarget(target.Get(), clear);
        system->updateTransform();
        system->prepareDraw();
        system->draw();
        graphics->ResetRenderTargets();
        graphics->EndScene();
        if (target->Lock(6, 0) < 0 || !target->GetPixels()) return {};
        return target;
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
    auto* system = new Ostrel::CParticle("square", squares(1));
    ASSERT_EQ(system->create(), 0);
    Zelta::Ref<Zelta::ITexture> target = draw(system, 1, kWidth, kHeight);
    ASSERT_TRUE(target);
    const auto* pixels = static_cast<const uint8_t*>(target->GetPixels());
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

TEST_F(ParticlePixels, SystemsUpToTheBudgetDrawEveryParticle)
{
    constexpr int kWidth = 64, kHeight = 64;
    ASSERT_EQ(Ostrel::createApplication(kWidth, kHeight, "Particles", nullptr, nullptr), 0);
    // Quads per batch: 10,922 is the last count of 16-bit indices; ribbons
    // take 2 quads per point of each particle.
    // All particles stand on one square of about 16 x 16 pixels; a ribbon
    // is a thin strip.
    const struct {
        int particles, trailPoints, frames, leastRed;
    } cases[] = {{10922, 0, 1, 200}, {10923, 0, 1, 200}, {16383, 0, 1, 200}, {4095, 2, 3, 8}};
    for (const auto& c : cases) {
        Ostrel::SParticleDefinition d = squares(c.particles, c.trailPoints);
        // A ribbon needs length: its particles rise from the centre.
        if (c.trailPoints > 0) d.parameter.move.velocity.y = {4.0f, 0, 0.0f, 0};
        auto* system = new Ostrel::CParticle("square", d);
        ASSERT_EQ(system->create(), 0) << c.particles;
        Zelta::Ref<Zelta::ITexture> target = draw(system, c.frames, kWidth, kHeight);
        ASSERT_TRUE(target) << c.particles;
        const auto* pixels = static_cast<const uint8_t*>(target->GetPixels());
        int red = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* px = pixels + y * target->GetPitch() + x * 4;
                red += px[0] >= 250 && px[2] <= 5;
            }
        EXPECT_GE(red, c.leastRed) << c.particles << " particles, " << c.trailPoints << " trail points";
        target->Unlock();
        system->release();
    }
}

}  // namespace
