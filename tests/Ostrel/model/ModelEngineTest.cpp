// A model on the real engine library, offscreen: loaded from a package
// through the application's file manager onto the real graphics device,
// with its material states, constants and skinning pass on llvmpipe.

#include <gtest/gtest.h>

#include "FakeScriptHost.h"
#include "ModelWriter.h"
#include "Zelta/FileManager.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "model/Model.h"
#include "model/ModelRender.h"
#include "scene/Scene.h"

#include "qvtpack/PackageWriter.h"
#include "support/TestEnvironment.h"

namespace {

using Ostrel::CApp;

class ModelEngineTest : public testing::Test {
protected:
    // Assertions leave a test early, so the clean-up lives here and copes with an application that
    // was never created. finalize runs while the instance is still reachable. The pending mounts
    // are global, so one left over would reach the next test.
    void TearDown() override
    {
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        Ostrel::pendingMounts.clear();
    }
};

TEST_F(ModelEngineTest, LoadsFromAPackageAndSkinsOnTheDevice)
{
    const std::string folder = ZeltaTest::MakeTempDir("model_engine");
    QvtPack::WriteOptions options;
    ASSERT_TRUE(QvtPack::ParseKey(std::string(64, 'e'), options.key));
    const std::string bytes = ModelTest::binaryModel(ModelTest::sampleModel());
    const std::string text = ModelTest::textModel(ModelTest::sampleModel());
    const std::string package = folder + "/model.qvt";
    ASSERT_TRUE(QvtPack::WritePackage(package,
                                      {{"media/model/sample.mdl", {bytes.begin(), bytes.end()}, true},
                                       {"media/model/sample.txt", {text.begin(), text.end()}, false}},
                                      options, nullptr));
    const unsigned keyLength = 32;
    // The mount is queued before the application is created, so the package is there when the
    // loads below ask for media/model paths. The 64 hex digits of the key make the 32 bytes given
    // as keyLength.
    Ostrel::queueMount(package.c_str(), options.key.data(), &keyLength);
    ASSERT_EQ(Ostrel::createApplication(160, 90, "Model", nullptr, nullptr), 0);
    CApp::instance->squirrel.reset(new OstrelTest::FakeScriptHost());
    Ostrel::initModelSubsetSetupTable();

    // A failed ASSERT returns from the test body, and this guard then releases the model before
    // TearDown finalizes the application and its graphics device, on which the meshes' buffers
    // were made.
    struct Held {
        Ostrel::CModel* model = new Ostrel::CModel();
        ~Held() { model->release(); }
    } held;
    Ostrel::CModel* model = held.model;
    EXPECT_EQ(model->loadModel("media/model/missing.mdl"), -1);
    ASSERT_EQ(model->loadModel("media/model/sample.mdl"), 0) << model->lastLoadError();
    // A second load adds to the model and does not replace the first: the same sample, once binary
    // and once as text, gives two meshes, told apart by modelName.
    ASSERT_EQ(model->loadModel("media/model/sample.txt"), 0) << model->lastLoadError();
    ASSERT_EQ(model->meshes.size(), 2u);
    for (Ostrel::SModelMesh& mesh : model->meshes) {
        SCOPED_TRACE(mesh.modelName);
        EXPECT_EQ(mesh.mesh->GetVertexCount(), 4);
        EXPECT_EQ(mesh.mesh->GetIndexCount(), 6);
        EXPECT_EQ(mesh.mesh->HasSkinStream(), 1);
        EXPECT_EQ(mesh.mesh->HasMorphStream(), 1);
        ASSERT_TRUE(mesh.skinningState && mesh.transformBuffer && mesh.boneBuffer && mesh.morphBuffer);
        EXPECT_EQ(mesh.skinningState->SetShader(72, 2), 0) << "the skinning pass has its shaders";
        EXPECT_EQ(model->setMaterialState(mesh.modelName.c_str(), "body", "cloth", 1, 1, 2, 1), 0);
    }
    ASSERT_EQ(model->setMorph("body", "", "smile"), 0);
    model->setMorphWeight("body", 1.0f, 0, 0);
    model->setMotion("wave");
    model->update();
    model->updateTransform();
    for (Ostrel::SModelMesh& mesh : model->meshes) {
        // worldMatrix comes from updateTransform above, and the constants go up before the pass
        // that reads them. Only the calls are exercised here; no skinned vertex is read back.
        Ostrel::uploadMeshConstants(mesh, model->worldMatrix, Zelta::Matrix4x4(), Zelta::Matrix4x4());
        Ostrel::runSkinningPass(mesh);
    }
    // Drawn through a scene with the default pipeline into a target.
    Ostrel::CScene::defaultPipelineSwitch = 1;
    struct SwitchOff {
        // The switch is static, so this turns it off for later tests even when an ASSERT leaves
        // early.
        ~SwitchOff() { Ostrel::CScene::defaultPipelineSwitch = 0; }
    } switchOff;
    {
        Ostrel::CScene scene;
        scene.initialize(0, 0, 160, 90);
        scene.buildDefaultPipeline();
        ASSERT_TRUE(scene.isPipelineBuilt());
        scene.getCamera()->Update();
        auto target =
            Zelta::Ref<Zelta::ITexture>::Adopt(CApp::instance->graphics->CreateRenderTarget(160, 90, 2, 0, 0, 0));
        ASSERT_TRUE(target);
        model->scale.setAction(Zelta::Vector3D(100, 100, 100), Zelta::Vector3D(100, 100, 100), 0, 0);
        // The scale was set directly on the member, so the flag is raised by hand for
        // updateTransform to rebuild the world matrix with it.
        model->transformChanged = 1;
        model->updateTransform();
        EXPECT_EQ(model->prepareScene(&scene), 0);
        scene.updateShadows();
        EXPECT_EQ(model->addToScene(&scene), 0);
        EXPECT_FALSE(scene.entries().empty());
        EXPECT_EQ(scene.render(target.Get()), 0);
        // The passes count every model entry they draw by its material kind.
        EXPECT_GT(scene.materialCount(1), 0) << "the kind-1 materials were drawn";
        // render uses up the entries, so a further frame has to add the model again.
        EXPECT_TRUE(scene.entries().empty());
    }
    Ostrel::CScene::defaultPipelineSwitch = 0;
}

}  // namespace
