// A model whose mesh is named "MESH" over and over (40, 80 and 160 KB of
// it): the byte scan starts a mesh at every tag in the name, each with the
// real mesh's body. Counters: ms per load, the bytes allocated during it
// (MB), and the meshes it gives. Built against the reader before names were
// searched once and bounded (each mesh kept its whole name), the same source
// gives the old figures. Both readers in one Release run, on 8 cores at load
// 35 to 50 (CPU time, bytes allocated):
//   40 KB:  old 2.23 s, 1071 MB; new 2.08 s, 238 MB (1.07x, 4.5x)
//   80 KB:  old 10.2 s, 3819 MB; new 3.17 s, 476 MB (3.2x, 8.0x)
//   160 KB: old 36.9 s, 14349 MB; new 5.31 s, 952 MB (7.0x, 15.1x)
// New grows with the file (each size doubles both); old with its square.
// What stays is the 40,961 meshes a 160 KB file of them makes, each a whole
// copy of the real one with its buffers.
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
