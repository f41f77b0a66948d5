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
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ParticleBenchSupport.h"
#include "particle/Particle.h"

namespace {

using ZeltaBench::ParticleDefinition;
using ZeltaBench::ParticleEntry;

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

// The trees' definitions and the picture, as the package holds them.
std::vector<QvtPack::SourceEntry> TreeEntries()
{
    // The chain b -> c -> d of empty systems, each made for the system
    // above it; the 2-particle system; the children of the plain trees.
    Ostrel::SParticleDefinition b = ParticleDefinition("b", 0), c = ParticleDefinition("c", 0);
    Makes(b.parameter.occur.same_time_make_particle, "c", false);
    Makes(c.parameter.occur.same_time_make_particle, "d", false);
    std::vector<QvtPack::SourceEntry> entries = {ParticleEntry(b), ParticleEntry(c),
                                                ParticleEntry(ParticleDefinition("d", 0)),
                                                ParticleEntry(ParticleDefinition("pair", 2)),
                                                ParticleEntry(ParticleDefinition("plain", 16383))};
    for (int last : kPlainLast)
        entries.push_back(ParticleEntry(ParticleDefinition(("plain" + std::to_string(last)).c_str(), last)));
    std::ifstream white(BENCH_WHITE_IMAGE, std::ios::binary);
    entries.push_back({"white.png", std::vector<uint8_t>(std::istreambuf_iterator<char>(white), {}), false});
    return entries;
}

ZeltaBench::ParticleStage& Shared()
{
    static ZeltaBench::ParticleStage stage("particle-tree-bench", "Particle tree bench", TreeEntries());
    return stage;
}

using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Makes the root, plays its first frame and ten more, releases it.
void Run(benchmark::State& state, const Ostrel::SParticleDefinition& root)
{
    ZeltaBench::ParticleStage& stage = Shared();
    if (!stage.ready()) {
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
            ZeltaBench::BeginParticles(system);
            stage.Frame(system);
        }
        const auto firstDone = Clock::now();
        if (ok)
            for (int i = 0; i < 10; ++i) stage.Frame(system);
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
    Ostrel::SParticleDefinition a = ParticleDefinition("a", static_cast<int>(state.range(0)));
    Makes(a.parameter.occur.same_time_make_particle, "b", true);
    Run(state, a);
}
// 339 is the largest N the bound takes: 64 + 339 (1 + 3 x 64) units.
BENCHMARK(BM_EachParticleMakesAChainOfEmptySystems)
    ->Arg(16383)->Arg(339)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// A root of N particles, each making a system of 2.
void BM_EachParticleMakesASystemOfTwo(benchmark::State& state)
{
    Ostrel::SParticleDefinition a = ParticleDefinition("a", static_cast<int>(state.range(0)));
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
    Ostrel::SParticleDefinition a = ParticleDefinition("a", 16383);
    Makes(a.parameter.occur.same_time_make_particle, "plain", false);
    Makes(a.parameter.occur.endress_make_particle, "plain", false);
    Makes(a.parameter.occur.lost_time_make_particle, last.c_str(), false);
    Run(state, a);
}
BENCHMARK(BM_TreeOfParticles)
    ->Arg(kPlainLast[0])->Arg(kPlainLast[1])->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
