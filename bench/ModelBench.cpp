// Models on the real engine, offscreen: a 50,000-vertex skinned model (two
// bones, two materials, a two-key motion) loaded from a package, and 20 such
// models updated and drawn per frame.
//
// BM_LoadModel: the whole load (reader, mesh streams, states) against the
// baseline of reading the same package entry's bytes only. The baseline is a
// floor, not a competitor: every loader must get those bytes out of the
// package (read, decipher, decompress), so ratio - 1 is what parsing the
// model and building its streams and states cost on top of that floor.
// BM_UpdateAndDraw: per frame, each model's motion and placement update,
// bone transform, constants, skinning pass into stream output and one draw
// per material, against the baseline of the skinning pass and the draws of
// the same meshes alone. Both end the frame with the engine's present. That
// baseline is a floor too: the GPU work any renderer of these meshes does,
// without the per-model updates.
// Counters: ms per iteration of each side and ratio = model / baseline.
// BM_ThousandModels: the frame of 1,000 standing models of the small sample
// (two materials, bones, a morph), each placed and put into its task's
// scene as the program's frame does (prepare, shadows, add, render):
// /0 in a scene without passes (the program's, with no SQScene and with
// one: it builds no pipeline), /1 in a scene carrying every pass that draws
// models. Counters cpu_ms (the game's thread), wall_ms and the bytes handed
// the driver per frame; built against the code before a change, the same
// source gives the old figure.
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchApplication.h"
#include "BenchPackage.h"
#include "ModelPasses.h"
#include "ModelWriter.h"
#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "program/App.h"
#include "model/Model.h"
#include "model/ModelRender.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/GraphicsObject.h"

namespace {

constexpr int kSide = 224;  // 224 x 224 = 50,176 vertices
constexpr int kModels = 20;
const char kPath[] = "media/model/big.mdl";
const char kSmallPath[] = "media/model/small.mdl";

ModelTest::ModelDesc bigModel()
{
    ModelTest::ModelDesc model = ModelTest::sampleModel();
    model.morphs.clear();
    ModelTest::MeshDesc& mesh = model.meshes[0];
    ModelTest::clearVertices(mesh);
    mesh.indices.clear();
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            mesh.positions.insert(mesh.positions.end(), {x * 0.01f, y * 0.01f, 0.0f});
            mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
            mesh.texCoords.insert(mesh.texCoords.end(), {x / float(kSide), y / float(kSide)});
        }
    }
    for (int y = 0; y + 1 < kSide; ++y) {
        for (int x = 0; x + 1 < kSide; ++x) {
            const uint32_t a = static_cast<uint32_t>(y * kSide + x);
            mesh.indices.insert(mesh.indices.end(), {a, a + 1, a + kSide, a + 1, a + kSide + 1, a + kSide});
        }
    }
    const int32_t faces = static_cast<int32_t>(mesh.indices.size() / 3);
    mesh.ranges = {{0, faces / 2 - 1}, {faces / 2, faces - 1}};
    const int32_t vertices = kSide * kSide;
    mesh.bones[0].vertices.clear();
    mesh.bones[0].weights.clear();
    mesh.bones[1].vertices.clear();
    mesh.bones[1].weights.clear();
    for (int32_t v = 0; v < vertices; ++v) {
        mesh.bones[0].vertices.push_back(v);
        mesh.bones[0].weights.push_back(0.5f);
        mesh.bones[1].vertices.push_back(v);
        mesh.bones[1].weights.push_back(0.5f);
    }
    model.motions[0].fps = 2;
    return model;
}

// The application with the package mounted, started once for the process.
bool startApplication()
{
    static int started = -1;
    if (started >= 0) return started == 1;
    started = 0;
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    const std::string bytes = ModelTest::binaryModel(bigModel());
    const std::string small = ModelTest::binaryModel(ModelTest::sampleModel());
    if (!ZeltaBench::QueuePackage("/tmp/model_bench.qvt", {{kPath, {bytes.begin(), bytes.end()}, false},
                                                           {kSmallPath, {small.begin(), small.end()}, false}}))
        return false;
    if (!ZeltaBench::StartApplication(1280, 720, "Model bench")) return false;
    Ostrel::initModelSubsetSetupTable();
    started = 1;
    return true;
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Ostrel::CModel* loadModel(const char* path = kPath)
{
    auto* model = new Ostrel::CModel();
    if (model->loadModel(path) != 0) {
        model->release();
        return nullptr;
    }
    return model;
}

void BM_LoadModel(benchmark::State& state)
{
    if (!startApplication()) {
        state.SkipWithError("no application");
        return;
    }
    double modelMs = 0.0, baselineMs = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        Ostrel::CModel* model = loadModel();
        modelMs += millisecondsSince(start);
        if (!model) {
            state.SkipWithError("load failed");
            return;
        }
        model->release();

        start = std::chrono::steady_clock::now();
        Zelta::IFile* file = Ostrel::CApp::instance->fileManager->Open(kPath, 0, Zelta::FILE_OPEN_READ, 0);
        std::vector<uint8_t> bytes(file->GetFileSize());
        file->Read(bytes.data(), static_cast<unsigned>(bytes.size()));
        file->Release();
        baselineMs += millisecondsSince(start);
        benchmark::DoNotOptimize(bytes.data());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["model_ms"] = modelMs / n;
    state.counters["baseline_ms"] = baselineMs / n;
    state.counters["ratio"] = modelMs / baselineMs;
}

void drawMeshes(Ostrel::CModel& model)
{
    for (Ostrel::SModelMesh& mesh : model.meshes) {
        Ostrel::runSkinningPass(mesh);
        for (Ostrel::SModelSubset& subset : mesh.subsets) {
            if (!subset.mainState) continue;
            if (subset.constants) subset.constants->UpdateAll();
            subset.mainState->Apply();
            mesh.mesh->DrawFromStreamOutput(subset.firstIndex, subset.faceCount);
        }
    }
}

void BM_UpdateAndDraw(benchmark::State& state)
{
    if (!startApplication()) {
        state.SkipWithError("no application");
        return;
    }
    std::vector<Ostrel::CModel*> models;
    for (int i = 0; i < kModels; ++i) {
        Ostrel::CModel* model = loadModel();
        if (!model) {
            state.SkipWithError("load failed");
            return;
        }
        model->setMaterialState("", "body", "skin 01", 0, 1, 2, 0);
        model->setMaterialState("", "body", "cloth", 0, 1, 2, 0);
        model->setMotionLoop("wave", 1);
        model->setMotion("wave");
        model->move(static_cast<float>(i), 0.0f, 100.0f, 0, 0);
        models.push_back(model);
    }
    Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
    uint32_t stamp = 1000;
    double modelMs = 0.0, baselineMs = 0.0;
    const Zelta::Matrix4x4 view, projection;
    for (auto _ : state) {
        stamp += 16;
        Ostrel::frameClock().advanceTo(stamp);
        auto start = std::chrono::steady_clock::now();
        graphics->BeginScene();
        for (Ostrel::CModel* model : models) {
            model->update();
            model->updateTransform();
            for (Ostrel::SModelMesh& mesh : model->meshes) {
                Ostrel::uploadMeshConstants(mesh, model->worldMatrix, view, projection);
            }
            drawMeshes(*model);
        }
        graphics->EndScene();
        graphics->Present();
        modelMs += millisecondsSince(start);

        start = std::chrono::steady_clock::now();
        graphics->BeginScene();
        for (Ostrel::CModel* model : models) drawMeshes(*model);
        graphics->EndScene();
        graphics->Present();
        baselineMs += millisecondsSince(start);
    }
    for (Ostrel::CModel* model : models) model->release();
    const double n = static_cast<double>(state.iterations());
    state.counters["model_ms"] = modelMs / n;
    state.counters["baseline_ms"] = baselineMs / n;
    state.counters["ratio"] = modelMs / baselineMs;
}

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

void BM_ThousandModels(benchmark::State& state)
{
    if (!startApplication()) {
        state.SkipWithError("no application");
        return;
    }
    constexpr int kCount = 1000;
    Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
    auto* scene = new Ostrel::CScene(graphics);
    scene->initialize(0, 0, 1280, 720);
    scene->getCamera()->Update();
    if (state.range(0) == 1) ModelTest::addModelPasses(*scene);
    std::vector<Ostrel::CModel*> models;
    for (int i = 0; i < kCount; ++i) {
        Ostrel::CModel* model = loadModel(kSmallPath);
        if (!model) {
            state.SkipWithError("load failed");
            return;
        }
        model->setMaterialState("", "body", "skin 01", 0, 1, 2, 0);
        model->setMaterialState("", "body", "cloth", 0, 1, 2, 0);
        model->move(static_cast<float>(i % 40 - 20) * 0.05f, static_cast<float>(i / 40 - 12) * 0.05f, 0.0f, 0, 0);
        models.push_back(model);
    }
    uint32_t stamp = 1000;
    const auto frame = [&] {
        stamp += 16;
        Ostrel::frameClock().advanceTo(stamp);
        graphics->BeginScene();
        for (Ostrel::CModel* model : models) {
            model->update();
            model->updateTransform();
        }
        for (Ostrel::CModel* model : models) model->prepareScene(scene);
        scene->updateShadows();
        for (Ostrel::CModel* model : models) model->addToScene(scene);
        scene->render(nullptr);
        graphics->EndScene();
        graphics->Present();
        glFinish();
    };
    for (int warm = 0; warm < 3; ++warm) frame();
    Zelta::CGraphicsDevice* device = static_cast<Zelta::CGraphics*>(graphics)->GetDevice();
    double cpuMs = 0.0, wallMs = 0.0, bytes = 0.0;
    for (auto _ : state) {
        const unsigned long long sent = device->GetBufferTraffic().bytesWritten;
        const double cpu = threadMilliseconds();
        const auto start = std::chrono::steady_clock::now();
        frame();
        wallMs += millisecondsSince(start);
        cpuMs += threadMilliseconds() - cpu;
        bytes += static_cast<double>(device->GetBufferTraffic().bytesWritten - sent);
    }
    for (Ostrel::CModel* model : models) model->release();
    scene->release();
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_ms"] = cpuMs / n;
    state.counters["wall_ms"] = wallMs / n;
    state.counters["bytes"] = bytes / n;
}

BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UpdateAndDraw)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ThousandModels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
