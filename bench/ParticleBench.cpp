// Particles: a system of 10,000 particles that bounce on the ground and
// carry a child effect, updated, uploaded and drawn once per frame into a
// 1280 x 720 target, side by side with the same 10,000 particles without
// collisions or child (plain quads under the same camera).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "GLBenchSupport.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "particle/Particle.h"
#include "qvtpack/PackageWriter.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

Ostrel::SParticleDefinition Definition(const char* name, int count)
{
    Ostrel::SParticleDefinition d;
    auto& p = d.parameter;
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, name);
    std::strcpy(p.texture_filename, "white.png");
    p.texture_count = p.texture_use_count = 1;
    p.occur.particle_num.num = count;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {1500, 1, 3000};
    p.sprite.blend_mode = 2;
    p.sprite.color.culc_mode = 1;
    p.sprite.size.start = {4.0f, 4.0f, 0, {0, 0}, 0};
    p.sprite.size.start_exe_type = 1;
    p.sprite.color.start = {255, 200, 120, 255};
    p.location.use_bounding_box = 1;
    p.location.box.size = {-300.0f, 300.0f, 200.0f, 100.0f, -50.0f, 50.0f};
    p.location.box.make_type = 1;
    p.move.velocity.x = {-2.0f, 1, 2.0f, 0};
    p.move.velocity.y = {1.0f, 1, 4.0f, 0};
    p.move.regist.x = {0.01f, 0, 0.0f, 0.0f};
    p.move.use_gravity = 1;
    p.move.gravity = {0.15f, 1.0f};
    p.rotate.z.velocity = {1.0f, 1, 6.0f};
    p.rotate.x.type = p.rotate.y.type = 1;
    p.polyline.time = 500.0f;
    d.textures = {"white.png"};
    return d;
}

struct Fixture {
    Ostrel::CParticle* full = nullptr;
    Ostrel::CParticle* plain = nullptr;
    Zelta::Ref<Zelta::ITexture> target;
    std::filesystem::path folder;
    bool ready = false;

    Fixture()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // The application opens sound too; a machine without a sound device
        // must still run the benchmark.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        folder = std::filesystem::temp_directory_path() / "particle-bench";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(BENCH_WHITE_IMAGE, folder / "white.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::current_path(folder);
        // The child effect, a small burst that the system restarts, comes
        // from a package as a game's would.
        Ostrel::SParticleDefinition child = Definition("bench-child", 200);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&child.parameter);
        QvtPack::WriteOptions options;
        if (!QvtPack::ParseKey(std::string(64, 'b'), options.key)) return;
        const std::string package = (folder / "particle-bench.qvt").string();
        if (!QvtPack::WritePackage(package,
                                   {{"media/particle/bench-child.particle",
                                     std::vector<uint8_t>(bytes, bytes + sizeof child.parameter), false}},
                                   options, nullptr))
            return;
        const unsigned keyLength = 32;
        Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);
        if (Ostrel::createApplication(kWidth, kHeight, "Particle bench", nullptr, nullptr) != 0) {
            std::fprintf(stderr, "the application did not start\n");
            return;
        }
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        target = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));

        Ostrel::SParticleDefinition d = Definition("bench", 10000);
        d.parameter.move.use_earth = 1;
        d.parameter.move.earth = {-200.0f, 0.6f, 1, {}};
        d.parameter.occur.endress_make_particle.enable = 1;
        std::strcpy(d.parameter.occur.endress_make_particle.particle_name, "bench-child");
        full = Start(d);
        plain = Start(Definition("bench-plain", 10000));
        ready = target && full && plain && full->children.size() == 1;
        if (!ready)
            std::fprintf(stderr, "the particle systems could not be made (%d %d %d %zu)\n", target ? 1 : 0, full ? 1 : 0,
                         plain ? 1 : 0, full ? full->children.size() : 0);
    }

    static Ostrel::CParticle* Start(const Ostrel::SParticleDefinition& d)
    {
        auto* system = new Ostrel::CParticle(Ostrel::particleText(d.parameter.particle_name), d);
        if (system->create() < 0) {
            system->release();
            return nullptr;
        }
        system->setSceneMode(0);
        system->reset();
        system->begin();
        return system;
    }

    ~Fixture()
    {
        if (full) full->release();
        if (plain) plain->release();
        target.Reset();
        if (Ostrel::CApp::instance) {
            Ostrel::CApp::instance->finalize();
            Ostrel::releaseAndClear(Ostrel::CApp::instance);
        }
        std::filesystem::remove_all(folder);
    }

    void Frame(Ostrel::CParticle* system)
    {
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        graphics->BeginScene();
        graphics->SetRenderTarget(target.Get());
        system->update(16.666666f);
        system->updateTransform();
        system->prepareDraw();
        system->draw();
        graphics->ResetRenderTargets();
        graphics->EndScene();
        glFinish();  // the frame is done, not just queued
    }
};

void BM_ParticlesWithCollisionsAndChild(benchmark::State& state)
{
    static Fixture f;
    if (!f.ready) {
        state.SkipWithError("no particle system");
        return;
    }
    BenchSupport::RunSideBySide(state, [&] { f.Frame(f.full); }, [&] { f.Frame(f.plain); });
}
BENCHMARK(BM_ParticlesWithCollisionsAndChild)->Unit(benchmark::kMillisecond)->Iterations(120)->UseRealTime();

}  // namespace
