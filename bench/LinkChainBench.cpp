// Script objects linked into one chain, each to the one before, by name, as
// a script does it in one frame: SQNull3D nodes, sprites, texts and particle
// systems, 4,000 and 12,000 of them, linked from the far end (the last link
// first) and from the near end. Each iteration makes the objects, links them
// and lets them go; only the links are timed. "old" adds to each link what a
// link did before, beside it in the same run: a walk of the task's object
// list for the name, a climb from the new parent to the top of its chain,
// and a transform of every frame below the linked one.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "app/Object.h"
#include "app/Task.h"
#include "particle/SQParticle.h"
#include "scene/SQNull3D.h"
#include "sprite/SQSprite.h"
#include "text/SQText.h"

namespace {

ZeltaBench::HolderApplication& TheApplication()
{
    static ZeltaBench::HolderApplication application("Link chain bench");
    return application;
}

std::string NameOf(size_t i)
{
    char name[32];
    std::snprintf(name, sizeof name, "n%zu", i);
    return name;
}

// What a link did besides the link itself: the list walked for the name, the
// chain above the new parent climbed, the frames below transformed.
void OldLinkWork(Ostrel::CTaskObject* object, const std::string& name)
{
    Ostrel::CTask* task = object->getOwnerTask();
    Ostrel::CTaskObject* named = nullptr;
    for (Ostrel::CTaskObject* listed : task->getObjects())
        if (listed && listed->getName() == name) {
            named = listed;
            break;
        }
    int depth = 0;
    for (const Ostrel::CFrame* up = named ? named->getFrame() : nullptr; up; up = up->getParent()) ++depth;
    benchmark::DoNotOptimize(depth);
    object->getFrame()->updateTransform();
}

enum class End { kFar, kNear };

template <class T, class Make>
void LinkChain(benchmark::State& state, Make make, End end, bool old)
{
    if (!TheApplication().ready) {
        state.SkipWithError("no application");
        return;
    }
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<T*> chain;
    chain.reserve(count);
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(NameOf(i));
    double seconds = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) chain.push_back(make(names[i]));
        const auto start = std::chrono::steady_clock::now();
        for (size_t k = 1; k < count; ++k) {
            const size_t i = end == End::kFar ? count - k : k;
            chain[i]->link(names[i - 1].c_str());
            if (old) OldLinkWork(chain[i], names[i - 1]);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (T* object : chain) object->release();
        chain.clear();
    }
    state.SetIterationTime(seconds / static_cast<double>(state.iterations()));
    state.counters["per_link_us"] = seconds * 1e6 / static_cast<double>(state.iterations() * (count - 1));
}

Ostrel::Squirrel::SQNull3D* MakeNode(const std::string& name)
{
    auto* node = new Ostrel::Squirrel::SQNull3D(name.c_str());
    node->create();
    return node;
}

Ostrel::Squirrel::SQSprite* MakeSprite(const std::string& name)
{
    auto* sprite = new Ostrel::Squirrel::SQSprite(name.c_str());
    sprite->createColor(4, 4, 1.0f, 1.0f, 1.0f);
    return sprite;
}

Ostrel::Squirrel::SQText* MakeText(const std::string& name)
{
    auto* text = new Ostrel::Squirrel::SQText(name.c_str());
    text->initialize(0);
    text->create("a");
    return text;
}

Ostrel::Squirrel::SQParticle* MakeParticle(const std::string& name)
{
    auto* particle = new Ostrel::Squirrel::SQParticle(name.c_str());
    particle->create("", 0);
    return particle;
}

#define LINK_BENCH(NAME, TYPE, MAKE, END, OLD, ...)                                                               \
    void NAME(benchmark::State& state) { LinkChain<TYPE>(state, MAKE, END, OLD); }                               \
    BENCHMARK(NAME)->__VA_ARGS__->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime()

using Ostrel::Squirrel::SQNull3D;
using Ostrel::Squirrel::SQParticle;
using Ostrel::Squirrel::SQSprite;
using Ostrel::Squirrel::SQText;

LINK_BENCH(BM_NodesFromFarEnd, SQNull3D, MakeNode, End::kFar, false, Arg(4000)->Arg(12000));
LINK_BENCH(BM_NodesFromFarEnd_old, SQNull3D, MakeNode, End::kFar, true, Arg(4000)->Arg(12000));
LINK_BENCH(BM_NodesFromNearEnd, SQNull3D, MakeNode, End::kNear, false, Arg(4000)->Arg(12000));
LINK_BENCH(BM_NodesFromNearEnd_old, SQNull3D, MakeNode, End::kNear, true, Arg(4000)->Arg(12000));
LINK_BENCH(BM_SpritesFromFarEnd, SQSprite, MakeSprite, End::kFar, false, Arg(4000)->Arg(12000));
LINK_BENCH(BM_SpritesFromFarEnd_old, SQSprite, MakeSprite, End::kFar, true, Arg(4000)->Arg(12000));
LINK_BENCH(BM_TextsFromFarEnd, SQText, MakeText, End::kFar, false, Arg(4000));
LINK_BENCH(BM_TextsFromFarEnd_old, SQText, MakeText, End::kFar, true, Arg(4000));
LINK_BENCH(BM_ParticlesFromFarEnd, SQParticle, MakeParticle, End::kFar, false, Arg(4000));
LINK_BENCH(BM_ParticlesFromFarEnd_old, SQParticle, MakeParticle, End::kFar, true, Arg(4000));

}  // namespace
