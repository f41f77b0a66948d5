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
//
// BM_ValidShapes: valid models whose bytes hold tags, loaded by the reader
// of before (old: tests/Ostrel/model/before, no bound at all) and by today's
// (new), the same file in one run: 10,000 meshes named MESH_0... (binary and
// text), a mesh of 2,000 vertices whose x spells "MESH", 64 morph targets
// without positions over a mesh of 65,535 vertices, and the 40 KB name of
// "MESH" over and over beside them. Each valid shape gives the same meshes
// in both. One Release sitting on 8 cores at load 5 to 7 (wall time, bytes
// allocated, meshes; old / new; two runs where they differed):
//   10,000 meshes, binary (5.5 MB):  1.32-1.45 s, 464 MB / 0.21-0.84 s, 466 MB;
//                                    20,001 meshes (1.6x to 7x)
//   10,000 meshes, text (4.5 MB):    131 ms, 93 MB / 137 ms, 93 MB; 20,000 (1x)
//   2,000 tagged vertices (97 KB):   110 ms, 4.95 MB / 5.8 ms, 5.2 MB; 2,001 (19x)
//   64 targets, 65,535 vertices:     179 ms, 108 MB / 8.6 ms, 8.2 MB (21x, 13x smaller)
//   40 KB name of MESH:              1.40-1.81 s, 1071 MB, 10,241 meshes /
//                                    0.33-0.40 ms, 2.5 MB, 18 meshes
// (BM_MeshNamedTags now: 40 KB 6.4 ms, 2.5 MB, 18 meshes; 160 KB 10.5 ms,
// 7.3 MB, 11 meshes.)
// Then a mesh holding unknown empty blocks, 1,000,000 in a 6 MB binary
// file and 4,000,000 in a 16 MB text one. When every skipped block was
// remembered (mid), against passing short ones over as they are read (new),
// two sittings each with old alongside, 8 cores at load 3 to 8:
//   binary: old 44 ms, 12.1 MB; mid 455 ms, 108 MB; new 57 ms, 12.1 MB
//           (new 8x faster and 9x smaller than mid)
//   text:   old 200-217 ms, 32.1 MB; mid 3.2 s, 416 MB; new 246 ms, 32.1 MB
//           (13x faster, 13x smaller)
// and the shapes above unchanged (2,000 tagged vertices 5.8 ms both).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ModelFakes.h"
#include "ModelWriter.h"
#include "before/MdlLoaderBin.h"
#include "before/MdlLoaderText.h"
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

namespace {

struct Shape {
    const char* name;
    bool binary;
    std::string bytes;
};

Shape validShape(int index)
{
    ModelTest::ModelDesc model = ModelTest::sampleModel();
    switch (index) {
    case 0:
    case 1: {
        const ModelTest::MeshDesc sample = model.meshes[0];
        model.meshes.clear();
        for (int i = 0; i < 10000; ++i) {
            model.meshes.push_back(sample);
            model.meshes.back().name = "MESH_" + std::to_string(i);
        }
        model.morphs[0].baseMesh = "MESH_0";
        if (index == 0) return {"10,000 meshes named MESH_n, binary", true, ModelTest::binaryModel(model)};
        return {"10,000 meshes named MESH_n, text", false, ModelTest::textModel(model)};
    }
    case 2: {
        ModelTest::MeshDesc& mesh = model.meshes[0];
        ModelTest::clearVertices(mesh);
        model.morphs[0].positions.clear();
        float x;
        std::memcpy(&x, "MESH", 4);
        for (int i = 0; i < 2000; ++i) {
            const float y = static_cast<float>(i);
            mesh.positions.insert(mesh.positions.end(), {x, y, 0.0f});
            mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
            mesh.texCoords.insert(mesh.texCoords.end(), {0.5f, y});
            model.morphs[0].positions.insert(model.morphs[0].positions.end(), {x, y, 1.0f});
        }
        return {"2,000 vertices whose x spells MESH", true, ModelTest::binaryModel(model)};
    }
    case 3: {
        ModelTest::MeshDesc& mesh = model.meshes[0];
        ModelTest::clearVertices(mesh);
        mesh.skin = false;
        model.motions.clear();
        for (int i = 0; i < 65535; ++i) {
            mesh.positions.insert(mesh.positions.end(), {static_cast<float>(i), 0.0f, 1.0f});
            mesh.normals.insert(mesh.normals.end(), {0.0f, 1.0f, 0.0f});
        }
        model.morphs.clear();
        for (int t = 0; t < 64; ++t) model.morphs.push_back({"t" + std::to_string(t), "body", {}, {}, false});
        return {"64 targets without positions over 65,535 vertices", true, ModelTest::binaryModel(model)};
    }
    case 4:
        return {"40 KB name of MESH over and over", true, meshNamedTags(size_t{40} << 10)};
    case 5:
    case 6: {
        model.motions.clear();
        const bool binary = index == 5;
        const std::string block = binary ? "XXXX{}" : " x{}";
        std::string& blocks = model.meshes[0].blocksAfter;
        for (int i = 0; i < (binary ? 1000000 : 4000000); ++i) blocks += block;
        if (binary) return {"1,000,000 unknown empty blocks in a mesh, binary", true, ModelTest::binaryModel(model)};
        return {"4,000,000 unknown empty blocks in a mesh, text", false, ModelTest::textModel(model)};
    }
    default:
        return {};
    }
}

// One load by the reader of before (old) or today's (new); the meshes it gives.
size_t loadOnce(const Shape& shape, bool old, ModelTest::ModelGraphics& graphics, ModelTest::MemoryFileManager& files)
{
    auto* model = new Ostrel::CModel(&graphics, &files);
    if (old) {
        auto file = Zelta::Ref<Zelta::IFile>::Adopt(files.Open("data/shape.mdl", 0, Zelta::FILE_OPEN_READ, 0));
        Ostrel::Before::CMdlLoader* loader =
            shape.binary ? static_cast<Ostrel::Before::CMdlLoader*>(new Ostrel::Before::CMdlLoaderBin(file.Get(), model))
                         : new Ostrel::Before::CMdlLoaderText(file.Get(), model);
        loader->setName("shape.mdl");
        try {
            benchmark::DoNotOptimize(loader->loadModel());
        } catch (const Ostrel::Before::LoadFailure&) {
        } catch (const Ostrel::Before::ChunkFailure&) {
        }
        loader->release();
    } else {
        benchmark::DoNotOptimize(model->loadModel("data/shape.mdl"));
    }
    const size_t meshes = model->meshes.size();
    model->release();
    return meshes;
}

void BM_ValidShapes(benchmark::State& state)
{
    const Shape shape = validShape(static_cast<int>(state.range(0)));
    const bool old = state.range(1) == 0;
    state.SetLabel(std::string(old ? "old: " : "new: ") + shape.name);
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    files.put("data/shape.mdl", shape.bytes);
    double seconds = 0.0, allocated = 0.0, meshes = 0.0;
    for (auto _ : state) {
        ZeltaTest::ThreadAllocations allocations;
        const auto start = std::chrono::steady_clock::now();
        meshes += static_cast<double>(loadOnce(shape, old, graphics, files));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        allocated += static_cast<double>(allocations.Bytes());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms"] = seconds / n * 1e3;
    state.counters["MB"] = allocated / n / 1e6;
    state.counters["meshes"] = meshes / n;
    state.counters["fileKB"] = static_cast<double>(shape.bytes.size()) / 1e3;
}
BENCHMARK(BM_ValidShapes)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
