// A physics-setting file from arbitrary bytes, imported onto a model with
// four bones in a test world: the import refuses a damaged file and builds
// nothing, or builds bodies and joints from the records it holds; the model
// then runs a few frames with them and gives every engine object back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FakeApp.h"
#include "FakePhysics.h"
#include "ModelFakes.h"
#include "app/FrameClock.h"
#include "model/Model.h"
#include "model/Physics.h"
#include "support/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* path = ZeltaTest::writeFuzzScratchFile(data, size);
    if (!path) return 0;
    OstrelTest::FakeCore core;
    Ostrel::CApp* app = OstrelTest::startFakeApp(core);
    Ostrel::frameClock() = Ostrel::CFrameClock{};
    Ostrel::frameClock().advanceTo(1000);
    PhysicsTest::Log log;
    auto* world = new PhysicsTest::FakeWorld(log);
    core.physicsWorld = world;
    app->createPhysicsWorld(1);
    core.physicsWorld = nullptr;
    {
        ModelTest::ModelGraphics graphics;
        ModelTest::MemoryFileManager files;
        auto* model = new Ostrel::CModel(&graphics, &files);
        for (const char* name : {"spine", "arm", "head", "hand"})
            model->bones.push_back(new Ostrel::CModelFrame(name, nullptr));
        const Zelta::Vector3D scale(1.0f, 3.0f, 2.0f);
        model->scale.setAction(scale, scale, 0, 0);
        if (model->importPhysicsSetting(path, "rig", 1) != 0 && !model->physicsObjects.empty()) std::abort();
        for (int frame = 1; frame <= 3; ++frame) {
            Ostrel::frameClock().advanceTo(1000 + frame * 17);
            app->stepPhysicsWorlds();
            model->updateTransform();
            model->update();
        }
        model->release();
    }
    OstrelTest::endFakeApp(app, core);
    // The application let go of the world: only this reference is left.
    if (world->refs != 1) std::abort();
    world->Release();
    Ostrel::frameClock() = Ostrel::CFrameClock{};
    return 0;
}
