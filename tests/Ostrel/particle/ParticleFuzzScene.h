#pragma once

// The setting of the particle fuzz targets: an application over the fake
// engine with a task on top, a graphics device that loads a texture for any
// name and records the batches, and a scratch folder as the working
// directory while the scene lasts, where "media/particle" holds the
// definitions children are made from.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FakeApp.h"
#include "app/MathConstants.h"
#include "ParticleFakes.h"
#include "particle/Particle.h"
#include "particle/ParticleCache.h"

namespace OstrelTest {

class AnyTextureGraphics : public ParticleGraphics {
public:
    Zelta::ITexture* GetTexture(const char* name, int, const int*) override
    {
        if (!name || !*name) return nullptr;
        picture.AddRef();
        return &picture;
    }
    FakeTexture picture{32, 16};
};

class ParticleFuzzScene {
public:
    ParticleFuzzScene()
    {
        std::filesystem::path& folder = folderPath();
        if (folder.empty()) {
            char pattern[] = "/tmp/zelta-particle-fuzz-XXXXXX";
            if (!mkdtemp(pattern)) std::abort();
            folder = pattern;
            std::atexit([] { std::filesystem::remove_all(folderPath()); });
        }
        std::filesystem::remove_all(folder / "media");
        std::filesystem::create_directories(folder / "media/particle");
        m_caller = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        app = startFakeApp(core);
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Share(&graphics);
        auto* task = new PlainTask("scene");
        app->registerTask(task);
        app->pushTask(task->getName());
        Ostrel::clearParticleCaches();
    }
    ~ParticleFuzzScene()
    {
        Ostrel::clearParticleCaches();
        app->graphics.Reset();
        endFakeApp(app, core);
        // The fuzzer reads its inputs and writes new ones by the paths it
        // was given, which may be relative to where it was started.
        std::filesystem::current_path(m_caller);
    }

    static const std::filesystem::path& folder() { return folderPath(); }

    // A definition file children can be made from, under the record's name.
    static void put(const Ostrel::SParticleParameter& parameter, const std::string& bytes)
    {
        std::ofstream(folder() / "media/particle" / (Ostrel::particleText(parameter.particle_name) + ".particle"),
                      std::ios::binary)
            << bytes;
    }

    // Frames of a sixtieth in the task's order: update, transform, draw.
    static void run(Ostrel::CParticle& system, int frames)
    {
        for (int frame = 0; frame < frames; ++frame) {
            system.update(Ostrel::kFrameMilliseconds);
            system.updateTransform();
            system.prepareDraw();
            system.draw();
        }
    }

    FakeCore core;
    Ostrel::CApp* app = nullptr;
    AnyTextureGraphics graphics;

private:
    std::filesystem::path m_caller;

    static std::filesystem::path& folderPath()
    {
        static std::filesystem::path path;
        return path;
    }
};

}  // namespace OstrelTest
