// Particle trees built of child systems, on the real engine offscreen: what
// making a tree with its first frame costs, and each frame after, for a
// root of N particles each making a child chain b -> c -> d of empty
// systems, and for one of N particles each making a system of 2 particles.
// Beside them the largest tree of particles the bound takes (a root of
// 16,383 with three system children, 65,536 units): a tree the bound takes
// should cost about as much as that, or less. N = 16,383 is the file that
// froze the game (refused now); the smaller N are the largest such trees
// the bound takes now.
// A refused tree makes nothing ("made" 0) and costs its refusal.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GLBenchSupport.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/Settings.h"
#include "particle/Particle.h"
#include "program/App.h"
#include "program/Startup.h"
#include "qvtpack/PackageWriter.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

Ostrel::SParticleDefinition Definition(const char* name, int count)
{
    Ostrel::SParticleDefinition d;
    auto& p = d.parameter;
    p.is_use_particle = 1;
    std::strcpy(p.particle_name, name);
    // An empty system draws nothing, and is made without a texture.
    if (count > 0) {
        std::strcpy(p.texture_filename, "white.png");
        p.texture_count = p.texture_use_count = 1;
        d.textures = {"white.png"};
    }
    p.occur.particle_num.num = count;
    p.occur.use_particle_age = 1;
    p.occur.particle_age = {1500, 1, 3000};
    p.sprite.blend_mode = 2;
    p.sprite.size.start = {4.0f, 4.0f, 0, {0, 0}, 0};
    p.sprite.size.start_exe_type = 1;
    p.sprite.color.start = {255, 200, 120, 255};
    p.move.velocity.x = {-2.0f, 1, 2.0f, 0};
    p.move.velocity.y = {1.0f, 1, 4.0f, 0};
    p.polyline.time = 500.0f;
    return d;
}

void Makes(Ostrel::SParticleMakeEntry& entry, const char* name, bool perParticle)
{
    entry.enable = 1;
    std::strcpy(entry.particle_name, name);
    entry.execute_particle_level = perParticle ? 1 : 0;
}

// The last child of the largest tree of particles, by the bound's rule:
// 16,383 under the old one (each system one unit), 16,131 under the new
// (each system 64).
constexpr int kPlainLast[] = {16383, 16131};

// The package entry of a definition file, as a game's would be.
QvtPack::SourceEntry Entry(const Ostrel::SParticleDefinition& d)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&d.parameter);
    return {"media/particle/" + Ostrel::particleText(d.parameter.particle_name) + ".particle",
            std::vector<uint8_t>(bytes, bytes + sizeof d.parameter), false};
}

struct Fixture {
    Zelta::Ref<Zelta::ITexture> target;
    std::filesystem::path folder;
    bool ready = false;

    Fixture()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        folder = std::filesystem::temp_directory_path() / "particle-tree-bench";
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        // The chain b -> c -> d of empty systems, each made for the system
        // above it; the 2-particle system; the children of the plain trees.
        Ostrel::SParticleDefinition b = Definition("b", 0), c = Definition("c", 0);
        Makes(b.parameter.occur.same_time_make_particle, "c", false);
        Makes(c.parameter.occur.same_time_make_particle, "d", false);
        std::vector<QvtPack::SourceEntry> entries = {Entry(b), Entry(c), Entry(Definition("d", 0)),
                                                    Entry(Definition("pair", 2)), Entry(Definition("plain", 16383))};
        for (int last : kPlainLast) entries.push_back(Entry(Definition(("plain" + std::to_string(last)).c_str(), last)));
        std::ifstream white(BENCH_WHITE_IMAGE, std::ios::binary);
        entries.push_back({"white.png", std::vector<uint8_t>(std::istreambuf_iterator<char>(white), {}), false});
        QvtPack::WriteOptions options;
        if (!QvtPack::ParseKey(std::string(64, 'b'), options.key)) return;
        const std::string package = (folder / "particle-tree-bench.qvt").string();
        if (!QvtPack::WritePackage(package, entries, options, nullptr)) return;
        const unsigned keyLength = 32;
        Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);
        if (Ostrel::createApplication(kWidth, kHeight, "Particle tree bench", nullptr, nullptr) != 0) {
            std::fprintf(stderr, "the application did not start\n");
            return;
        }
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        target = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        ready = static_cast<bool>(target);
    }

    ~Fixture()
    {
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
        glFinish();
    }
};

Fixture& Shared()
{
    static Fixture f;
    return f;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Makes the root, plays its first frame and ten more, releases it.
void Run(benchmark::State& state, const Ostrel::SParticleDefinition& root)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no application");
        return;
    }
    double make = 0, first = 0, later = 0, made = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto* system = new Ostrel::CParticle(Ostrel::particleText(root.parameter.particle_name), root);
        const bool ok = system->create() == 0;
        const auto created = Clock::now();
        if (ok) {
            system->setSceneMode(0);
            system->reset();
            system->begin();
            f.Frame(system);
        }
        const auto firstDone = Clock::now();
        if (ok)
            for (int i = 0; i < 10; ++i) f.Frame(system);
        const auto laterDone = Clock::now();
        system->release();
        make += Ms(start, created);
        first += Ms(created, firstDone);
        later += Ms(firstDone, laterDone) / 10.0;
        made += ok ? 1 : 0;
        ++runs;
    }
    state.counters["create_ms"] = make / runs;
    state.counters["first_frame_ms"] = first / runs;
    state.counters["frame_ms"] = later / runs;
    state.counters["made"] = made / runs;
}

// A root of N particles, each making b (which makes c, which makes d).
void BM_EachParticleMakesAChainOfEmptySystems(benchmark::State& state)
{
    Ostrel::SParticleDefinition a = Definition("a", static_cast<int>(state.range(0)));
    Makes(a.parameter.occur.same_time_make_particle, "b", true);
    Run(state, a);
}
// 339 is the largest N the bound takes: 64 + 339 (1 + 3 x 64) units.
BENCHMARK(BM_EachParticleMakesAChainOfEmptySystems)
    ->Arg(16383)->Arg(339)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A root of N particles, each making a system of 2.
void BM_EachParticleMakesASystemOfTwo(benchmark::State& state)
{
    Ostrel::SParticleDefinition a = Definition("a", static_cast<int>(state.range(0)));
    Makes(a.parameter.occur.same_time_make_particle, "pair", true);
    Run(state, a);
}
// 977 is the largest N the bound takes: 64 + 977 (1 + 64 + 2) units.
BENCHMARK(BM_EachParticleMakesASystemOfTwo)
    ->Arg(16383)->Arg(977)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The largest tree of particles: a root of 16,383 with system children of
// 16,383, 16,383 and N.
void BM_TreeOfParticles(benchmark::State& state)
{
    const std::string last = "plain" + std::to_string(state.range(0));
    Ostrel::SParticleDefinition a = Definition("a", 16383);
    Makes(a.parameter.occur.same_time_make_particle, "plain", false);
    Makes(a.parameter.occur.endress_make_particle, "plain", false);
    Makes(a.parameter.occur.lost_time_make_particle, last.c_str(), false);
    Run(state, a);
}
BENCHMARK(BM_TreeOfParticles)
    ->Arg(kPlainLast[0])->Arg(kPlainLast[1])->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
