// The model object: material render states per kind, material setters,
// morph states and weights, texture animation entries and morph lists.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FrameClockFixture.h"
#include "ModelFakes.h"
#include "ModelWriter.h"
#include "model/Model.h"

namespace {

using ModelTest::FakeConstantBuffer;
using ModelTest::FakeDeviceState;

class ModelObject : public FrameClockTest {
protected:
    void SetUp() override
    {
        FrameClockTest::SetUp();
        // The setup table is filled before any test sets a material state, as the setup is chosen
        // from it by kind.
        Ostrel::initModelSubsetSetupTable();
        model = new Ostrel::CModel(&graphics, &files);
        files.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
        ASSERT_EQ(model->loadModel("sample.mdl"), 0);
    }
    void TearDown() override
    {
        // The test's hold on the model ends here, while the fake device and files, which are
        // members, still exist.
        model->release();
        FrameClockTest::TearDown();
    }
    // Looked up afresh on each call, as the second subset of the sample's only mesh.
    Ostrel::SModelSubset& cloth() { return model->meshes[0].subsets[1]; }
    static FakeDeviceState* fake(const Zelta::Ref<Zelta::IDeviceState>& state)
    {
        // An empty state gives null, so a caller checks the state before reading through the
        // result.
        return static_cast<FakeDeviceState*>(state.Get());
    }

    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::CModel* model = nullptr;
};

TEST_F(ModelObject, MaterialStatesFollowKindBlendAndShadow)
{
    struct Case {
        const char* name;
        int blend, kind, cull, shadow;
        // main, back face, geometry buffer, self-shadow map, self shadow,
        // drop-shadow map (both), drop shadow
        std::vector<bool> exists;
        // The main state's culling is the requested one except in the kind 3 row. There a cull of
        // 2 is split over two entries: 1 for the main state and 0 for the back face.
        int mainCull;
        // The group follows the kind: 45, 46 and 47 for kinds 1, 2 and 3, and 50 for kind 4.
        int mainGroup;
    } cases[] = {
        // First: kind 3 keeps a geometry-buffer state an earlier kind made.
        {"kind 3 is translucent: two entries", 0, 3, 2, 0, {1, 1, 0, 0, 0, 0, 1}, 1, 47},
        {"opaque kind 1, no shadow", 0, 1, 2, 0, {1, 0, 1, 0, 0, 0, 1}, 2, 45},
        {"opaque kind 1, self shadow", 0, 1, 2, 1, {1, 0, 1, 1, 1, 1, 1}, 2, 45},
        {"opaque kind 4, drop shadow only", 0, 4, 0, 2, {1, 0, 1, 0, 0, 1, 1}, 0, 50},
        {"additive kind 2, culled", 2, 2, 0, 0, {1, 0, 0, 0, 0, 0, 1}, 0, 46},
    };
    // All rows work on the same cloth, so each starts with the states the row before left. Their
    // order matters: the first row finds no geometry-buffer state, and would keep one if it ran
    // after an opaque kind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(model->setMaterialState("", "body", "cloth", c.blend, c.kind, c.cull, c.shadow), 0);
        Ostrel::SModelSubset& s = cloth();
        // The order matches the list in Case. The two drop-shadow map states share one place,
        // which is true only if both exist.
        const std::vector<bool> exists = {bool(s.mainState), bool(s.backFaceState), bool(s.geometryBufferState),
                                          bool(s.selfShadowMapState), bool(s.selfShadowState),
                                          bool(s.dropShadowMapState && s.dropShadowMapSecondState),
                                          bool(s.dropShadowState)};
        EXPECT_EQ(exists, c.exists);
        EXPECT_EQ(fake(s.mainState)->cull, c.mainCull);
        EXPECT_EQ(fake(s.mainState)->group, c.mainGroup);
        EXPECT_EQ(fake(s.mainState)->stencilRef, c.kind) << "drawn pixels carry the kind";
        if (s.backFaceState) {
            EXPECT_EQ(fake(s.backFaceState)->cull, 0);
        }
        EXPECT_EQ(s.material.forward, 1);
        EXPECT_EQ(s.dropShadowFlags.dropShadowReceiver, 1);
        EXPECT_EQ(s.dropShadowFlags.forward, 0);
        // Pixel-shader register 8: which shadows the material takes.
        auto* ps = static_cast<FakeConstantBuffer*>(s.constants->GetPSBuffer(0));
        ASSERT_TRUE(ps);
        // Each value is switched off by one shadow setting: 0 gives (1, 1), 1 gives (0, 1) and 2
        // gives (1, 0).
        EXPECT_FLOAT_EQ(ps->at<float>(8, 0), c.shadow != 1 ? 1.0f : 0.0f);
        EXPECT_FLOAT_EQ(ps->at<float>(8, 1), c.shadow != 2 ? 1.0f : 0.0f);
    }
}

TEST_F(ModelObject, MaterialStateRefusalsAndNoChange)
{
    EXPECT_EQ(model->setMaterialState("", "body", "cloth", 0, 5, 2, 1), -1) << "kind 5 has no setup";
    // Holds when there is no main state, and also when there is one whose group was never set.
    EXPECT_FALSE(cloth().mainState && fake(cloth().mainState)->group >= 0);
    EXPECT_EQ(model->setMaterialState("", "body", "nothing", 0, 1, 2, 1), -1);
    ASSERT_EQ(model->setMaterialState("sample.mdl", "body", "cloth", 0, 1, 2, 1), 0);
    Zelta::IDeviceState* before = cloth().dropShadowState.Get();
    // A kind of 0 and a cull or shadow of -1 mean "keep", and blend 0 is already set. The request
    // therefore comes to 0, 1, 2, 1 again, the same as above.
    EXPECT_EQ(model->setMaterialState("", "body", "cloth", 0, 0, -1, -1), 0) << "kept values are no change";
    EXPECT_EQ(cloth().dropShadowState.Get(), before) << "states are not rebuilt";
}

TEST_F(ModelObject, MaterialSetters)
{
    EXPECT_EQ(model->setMaterialVisible("", "body", "cloth", 0), 0);
    EXPECT_EQ(model->getMaterialVisible("sample.mdl", "body", "cloth"), 0);
    // A model name that does not match also reads as 0, so this answer alone cannot tell a hidden
    // material from one not found. The setter can: it answers -1.
    EXPECT_EQ(model->getMaterialVisible("other.mdl", "body", "cloth"), 0);
    EXPECT_EQ(model->setMaterialVisible("other.mdl", "body", "cloth", 1), -1);

    OstrelTest::FakeTexture texture(4, 4);
    // The device finds the texture by this name, while "missing.png" is never entered and so fails
    // to load.
    graphics.loadable["tex.png"] = &texture;
    EXPECT_EQ(model->setMaterialTexture("", "body", "cloth", 0, "missing.png"), -1);
    EXPECT_EQ(model->setMaterialTexture("", "body", "nothing", 0, "tex.png"), -1);
    EXPECT_EQ(model->setMaterialTexture("", "body", "cloth", 3, "tex.png"), 0);
    EXPECT_EQ(fake(cloth().mainState)->textures[3], &texture);
    EXPECT_EQ(texture.refs, 0) << "the lookup's reference is given back";

    // Blend 1 with cull 2 gives the cloth a back-face state, which the copy checked below needs as
    // a target.
    ASSERT_EQ(model->setMaterialState("", "body", "cloth", 1, 1, 2, 1), 0);
    EXPECT_EQ(model->propagateMaterialResources("", "body", "cloth"), 0);
    EXPECT_EQ(fake(cloth().backFaceState)->copies, 1);
    EXPECT_EQ(fake(cloth().dropShadowState)->copies, 1);
}

TEST_F(ModelObject, MorphStatesAndWeights)
{
    EXPECT_EQ(model->setMorph("nobody", "", "smile"), -1);
    ASSERT_EQ(model->setMorph("body", "", "smile"), 0) << "an empty start takes the end target";
    Ostrel::SModelMorphState* state = model->findMorph("body");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->startTarget, "smile");
    auto* mesh = static_cast<ModelTest::FakeMesh*>(model->meshes[0].mesh.Get());
    // Four vertices of six floats, position then normal, make 24. Index 2 is therefore the z of
    // the first vertex.
    ASSERT_EQ(mesh->positionsAndNormals.size(), 24u);
    EXPECT_FLOAT_EQ(mesh->positionsAndNormals[2], 1.0f);
    EXPECT_EQ(mesh->morph.size(), 96u);
    // The call answers -1 but still changes the state: the old end becomes the start and the
    // unknown name becomes the end.
    EXPECT_EQ(model->setMorph("body", "", "nothing"), -1);
    EXPECT_EQ(state->startTarget, "smile") << "the start falls back to the old end";
    EXPECT_EQ(state->endTarget, "nothing");

    // The weight runs to 1 over 100, starting at once. Nothing has passed yet, so the constant is
    // still 0; 50 later it is 50 / 100 = 0.5, and update() is what writes it to the buffer.
    model->setMorphWeight("body", 1.0f, 100, 0);
    auto* constants = static_cast<FakeConstantBuffer*>(model->meshes[0].morphBuffer.Get());
    EXPECT_EQ(constants->at<int32_t>(0, 1), 1);
    EXPECT_FLOAT_EQ(constants->at<float>(1), 0.0f);
    frame(50);
    model->update();
    EXPECT_NEAR(constants->at<float>(1), 0.5f, 1e-3f);
    EXPECT_NEAR(model->getMorphTimer("body"), 50.0f, 1e-3f);
    // Setting the timer to the full 100 brings the weight to its end without another frame.
    model->setMorphTimer(100.0f, "body");
    EXPECT_FLOAT_EQ(state->weight.now, 1.0f);
}

TEST_F(ModelObject, TextureAnimationEntries)
{
    model->setAnimationColorUV("a", "b", Zelta::Vector2D(0.0f, 0.0f));
    EXPECT_TRUE(model->textureAnimation()->entries.empty()) << "a zero speed adds nothing";
    model->setAnimationColorUV("a", "b", Zelta::Vector2D(1.0f, 0.0f));
    model->setAnimationBumpUV("a", "b", Zelta::Vector2D(1.0f, 0.0f));
    // The same names and the same kind find the first entry again, so its speed is replaced and
    // three calls leave two entries. The bump entry has the same names but another kind and stays
    // apart.
    model->setAnimationColorUV("a", "b", Zelta::Vector2D(0.0f, 2.0f));
    const auto& entries = model->textureAnimation()->entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, 0);
    EXPECT_FLOAT_EQ(entries[0].speed.y, 2.0f);
    EXPECT_EQ(entries[1].kind, 1);
    model->setAnimationColorUV("a", "b", Zelta::Vector2D(0.0f, 0.0f));
    EXPECT_EQ(entries.size(), 2u) << "a zero speed keeps an existing entry";
    model->setTimeScale(0.5f);
    EXPECT_FLOAT_EQ(model->textureAnimation()->timeScale, 0.5f);
}

TEST_F(ModelObject, MorphListStopsAtTheFirstBadRow)
{
    // The list is read from the disk, while the morph files it names come from the files in
    // memory. The process id keeps test runs side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("morph_list_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    files.put("frown.mrp",
              ModelTest::binaryMorphFile({{"frown", "", {0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2}, {}}}));
    files.put("sad.mrp", ModelTest::binaryMorphFile({{"sad", "", {0, 0, 3, 1, 0, 3, 1, 1, 3, 0, 1, 3}, {}}}));
    std::ofstream(folder / "good.csv") << "body,frown.mrp\n";
    // The first row is sound and the second has a column too many. The -1 for this list therefore
    // does not mean that nothing was loaded.
    std::ofstream(folder / "bad.csv") << "body,sad.mrp\nbody,frown.mrp,extra\n";
    EXPECT_EQ(model->loadMorphList((folder / "missing.csv").c_str()), -1);
    EXPECT_EQ(model->loadMorphList((folder / "bad.csv").c_str()), -1);
    EXPECT_EQ(model->meshes[0].morphTargets.count("sad"), 1u) << "rows before the bad one are loaded";
    EXPECT_EQ(model->loadMorphList((folder / "good.csv").c_str()), 0);
    EXPECT_EQ(model->meshes[0].morphTargets.count("frown"), 1u);
    std::filesystem::remove_all(folder);
}

TEST_F(ModelObject, LoadMotionKeysByTheNameBeforeTheFirstDot)
{
    ModelTest::MotionDesc walk = ModelTest::sampleModel().motions[0];
    walk.name = "walk";
    files.put("m/walk.anm", ModelTest::binaryMotionFile({walk}));
    ModelTest::MotionDesc other = walk;
    other.name = "other";
    // Both paths shorten to "walk", so the second load finds that name taken and answers 0 without
    // adding the motion called "other".
    files.put("m/walk.2.anm", ModelTest::binaryMotionFile({other}));
    EXPECT_EQ(model->loadMotion("m/walk.anm"), 0);
    EXPECT_EQ(model->loadMotion("m/walk.2.anm"), 0);
    EXPECT_EQ(model->motions.count("other"), 0u) << "counted as the same motion";
    std::string name;
    // The folders are dropped and the rest is cut at its first dot, so "run.anm.bak" gives "run"
    // and not "run.anm".
    model->getMotionNameFromPath("dir/sub/run.anm.bak", name);
    EXPECT_EQ(name, "run");
}

}  // namespace
