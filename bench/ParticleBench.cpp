// Particles: a system of 10,000 particles that bounce on the ground and
// carry a child effect, updated, uploaded and drawn once per frame into a
// 1280 x 720 target, side by side with the same 10,000 particles without
// collisions or child (plain quads under the same camera).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "GLBenchSupport.h"
#include "ParticleBenchSupport.h"
#include "particle/Particle.h"

namespace {

// The benchmarks' system, here made in a box, coloured by its own rule,
// slowed by the air, falling and turning.
Ostrel::SParticleDefinition Definition(const char* name, int count)
{
    Ostrel::SParticleDefinition d = ZeltaBench::ParticleDefinition(name, count);
    auto& p = d.parameter;
    p.sprite.color.culc_mode = 1;
    p.location.use_bounding_box = 1;
    p.location.box.size = {-300.0f, 300.0f, 200.0f, 100.0f, -50.0f, 50.0f};
    p.location.box.make_type = 1;
    p.move.regist.x = {0.01f, 0, 0.0f, 0.0f};
    p.move.use_gravity = 1;
    p.move.gravity = {0.15f, 1.0f};
    p.rotate.z.velocity = {1.0f, 1, 6.0f};
    p.rotate.x.type = p.rotate.y.type = 1;
    return d;
}

struct Fixture {
    // The child effect, a small burst that the system restarts, comes from a
    // package as a game's would.
    ZeltaBench::ParticleStage stage{"particle-bench", "Particle bench",
                                    {ZeltaBench::ParticleEntry(Definition("bench-child", 200))},
                                    {BENCH_WHITE_IMAGE}};
    Ostrel::CParticle* full = nullptr;
    Ostrel::CParticle* plain = nullptr;
    bool ready = false;

    Fixture()
    {
        if (!stage.ready()) return;
        Ostrel::SParticleDefinition d = Definition("bench", 10000);
        d.parameter.move.use_earth = 1;
        d.parameter.move.earth = {-200.0f, 0.6f, 1, {}};
        d.parameter.occur.endress_make_particle.enable = 1;
        std::strcpy(d.parameter.occur.endress_make_particle.particle_name, "bench-child");
        full = Start(d);
        plain = Start(Definition("bench-plain", 10000));
        ready = full && plain && full->children.size() == 1;
        if (!ready)
            std::fprintf(stderr, "the particle systems could not be made (%d %d %zu)\n", full ? 1 : 0, plain ? 1 : 0,
                         full ? full->children.size() : 0);
    }

    static Ostrel::CParticle* Start(const Ostrel::SParticleDefinition& d)
    {
        auto* system = new Ostrel::CParticle(Ostrel::particleText(d.parameter.particle_name), d);
        if (system->create() < 0) {
            system->release();
            return nullptr;
        }
        ZeltaBench::BeginParticles(system);
        return system;
    }

    ~Fixture()
    {
        if (full) full->release();
        if (plain) plain->release();
    }
};

void BM_ParticlesWithCollisionsAndChild(benchmark::State& state)
{
    static Fixture f;
    if (!f.ready) {
        state.SkipWithError("no particle system");
        return;
    }
    BenchSupport::RunSideBySide(state, [&] { f.stage.Frame(f.full); }, [&] { f.stage.Frame(f.plain); });
}
BENCHMARK(BM_ParticlesWithCollisionsAndChild)->Unit(benchmark::kMillisecond)->Iterations(120)->UseRealTime();

}  // namespace
