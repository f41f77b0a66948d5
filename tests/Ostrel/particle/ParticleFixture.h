#pragma once

// Particle systems over the fake engine with a graphics device that hands
// out recording particle batches, device states and constant buffers, and
// helpers that build definitions and save streams.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "ParticleFakes.h"
#include "app/File.h"
#include "particle/Particle.h"
#include "particle/ParticleCache.h"

namespace OstrelTest {

class ParticleFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        graphics.loadable["spark.png"] = &spark;
        graphics.loadable["ring.png"] = &ring;
        task = pushNew(new PlainTask("scene"));
        Ostrel::clearParticleCaches();
        m_old = std::filesystem::current_path();
        char pattern[] = "/tmp/particle-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        dir = pattern;
        std::filesystem::create_directories(dir / "media/particle");
        std::filesystem::current_path(dir);
    }
    void TearDown() override
    {
        for (Ostrel::CParticle* system : systems) system->release();
        systems.clear();
        Ostrel::clearParticleCaches();
        std::filesystem::current_path(m_old);
        std::filesystem::remove_all(dir);
        app->graphics.Reset();
        AppFixture::TearDown();
    }

    // Constructs and creates; null when create fails. The fixture releases.
    Ostrel::CParticle* make(const Ostrel::SParticleDefinition& d, int seed = 7)
    {
        auto* system = new Ostrel::CParticle(Ostrel::particleText(d.parameter.particle_name), d);
        system->random.Seed(seed);
        if (system->create() < 0) {
            system->release();
            return nullptr;
        }
        systems.push_back(system);
        return system;
    }

    // Writes the definition as a file of the current layout.
    void put(const Ostrel::SParticleDefinition& d)
    {
        std::ofstream(dir / ("media/particle/" + Ostrel::particleText(d.parameter.particle_name) + ".particle"),
                      std::ios::binary)
            << std::string(reinterpret_cast<const char*>(&d.parameter), sizeof d.parameter);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    ParticleGraphics graphics;
    FakeTexture spark{32, 16}, ring{64, 64};
    PlainTask* task = nullptr;
    std::vector<Ostrel::CParticle*> systems;
    std::filesystem::path dir;

private:
    std::filesystem::path m_old;
};

}  // namespace OstrelTest
