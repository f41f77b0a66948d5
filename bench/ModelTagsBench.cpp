// A model whose mesh is named "MESH" over and over (40, 80 and 160 KB of
// it): the byte scan starts a mesh at every tag in the name, each with the
// real mesh's body. Counters: ms per load, the bytes allocated during it
// (MB), and the meshes it gives. Built against the reader before names were
// searched once and bounded, the same source gives the old figures; on the
// machine these were first taken on, the old reader took 7 s and 390 MB for
// 40 KB, 19 s and 1.06 GB for 80 KB, 66 s and 3.56 GB for 160 KB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ModelFakes.h"
#include "ModelWriter.h"
#include "model/Model.h"
#include "support/RefusedAllocations.h"

namespace {

std::string meshNamedTags(size_t bytes)
{
    ModelTest::ModelDesc model = ModelTest::sampleModel();
    model.morphs.clear();
    model.motions.clear();
    std::string name;
    while (name.size() + 4 <= bytes) name += "MESH";
    model.meshes[0].name = name;
    return ModelTest::binaryModel(model);
}

void BM_MeshNamedTags(benchmark::State& state)
{
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    files.put("data/tags.mdl", meshNamedTags(static_cast<size_t>(state.range(0)) << 10));
    double seconds = 0.0, allocated = 0.0, meshes = 0.0;
    for (auto _ : state) {
        auto* model = new Ostrel::CModel(&graphics, &files);
        ZeltaTest::ThreadAllocations allocations;
        const auto start = std::chrono::steady_clock::now();
        const int result = model->loadModel("data/tags.mdl");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocated += static_cast<double>(allocations.Bytes());
        meshes += static_cast<double>(model->meshes.size());
        benchmark::DoNotOptimize(result);
        model->release();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = seconds / n * 1e3;
    state.counters["MB"] = allocated / n / 1e6;
    state.counters["meshes"] = meshes / n;
}
BENCHMARK(BM_MeshNamedTags)->Arg(40)->Arg(80)->Arg(160)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
