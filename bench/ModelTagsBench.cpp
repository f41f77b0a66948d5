// A model whose mesh is named "MESH" over and over (40, 80 and 160 KB of
// it): the byte scan starts a mesh at every tag in the name, each with the
// real mesh's body. Counters: ms per load, the bytes allocated during it
// (MB), and the meshes it gives. Built against the reader as it was before
// names were searched once and bounded (old: each mesh kept its whole name),
// before the objects a load makes were counted against its file (mid: names
// bounded, 256 passes over the file), and as it is (new: each mesh counted as
// what it holds, 16 passes), the same source gives the three. One Release
// sitting on 8 cores at load 10 to 30 (CPU time, bytes allocated):
//   40 KB:  old 2.73 s, 1071 MB; mid 1.42 s, 238 MB; new 11.9 ms, 2.9 MB
//           (new 229x, 373x faster and smaller than old; 119x, 83x than mid)
//   80 KB:  old 6.33 s, 3819 MB; mid 2.32 s, 476 MB; new 9.2 ms, 4.7 MB
//           (686x, 814x; 251x, 101x)
//   160 KB: old 25.0 s, 14349 MB; mid 5.46 s, 952 MB; new 18.3 ms, 8.4 MB
//           (1368x, 1706x; 298x, 113x)
// Old grows with the square of the file; mid with the file, making 40,961
// whole meshes of 160 KB; new makes 143 and allocates 51 times the file.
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
