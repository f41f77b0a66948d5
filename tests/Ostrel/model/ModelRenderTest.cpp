// The model's drawing pieces: culling by the materials' shapes, and the
// per-frame constants and skinning pass of a mesh.

#include <gtest/gtest.h>

#include <functional>

#include "ModelFakes.h"
#include "ModelPasses.h"
#include "ModelWriter.h"
#include "model/Model.h"
#include "model/ModelRender.h"
#include "scene/ScenePasses.h"

namespace {

using Ostrel::SModelCullShape;
using Zelta::Matrix4x4;

// A box of 10 x 10 around the view axis from z = 1 to z = 100.
Ostrel::ModelFrustum boxFrustum()
{
    // Each plane is given by a point on it and a normal that points into the box, so a point is in
    // view when it lies on the positive side of all six. Turning one normal round would put the
    // whole box outside.
    Ostrel::ModelFrustum f;
    f.planes[0].FromNormal(Zelta::Vector3D(0, 0, 1), Zelta::Vector3D(0, 0, 1));
    f.planes[1].FromNormal(Zelta::Vector3D(0, 0, 100), Zelta::Vector3D(0, 0, -1));
    f.planes[2].FromNormal(Zelta::Vector3D(-5, 0, 0), Zelta::Vector3D(1, 0, 0));
    f.planes[3].FromNormal(Zelta::Vector3D(5, 0, 0), Zelta::Vector3D(-1, 0, 0));
    f.planes[4].FromNormal(Zelta::Vector3D(0, -5, 0), Zelta::Vector3D(0, 1, 0));
    f.planes[5].FromNormal(Zelta::Vector3D(0, 5, 0), Zelta::Vector3D(0, -1, 0));
    return f;
}

SModelCullShape sphere(Ostrel::CModelFrame* bone, float x, float y, float z, float r)
{
    SModelCullShape shape;
    shape.bone = bone;
    shape.kind = SModelCullShape::kSphere;
    // The order is centre, then radius. The bone may be null, which one of the cases below relies
    // on.
    const float values[] = {x, y, z, r};
    std::copy(std::begin(values), std::end(values), shape.values);
    return shape;
}

// An axis-aligned box of half-lengths h around (x, y, z).
SModelCullShape box(Ostrel::CModelFrame* bone, float x, float y, float z, float h)
{
    SModelCullShape shape;
    shape.bone = bone;
    shape.kind = SModelCullShape::kOrientedBox;
    // Fifteen values in a fixed order: the centre, three unit axes of three values each, then the
    // half-length along each axis. With the unit axes left unrotated, a box at (20, 0, 50) with h
    // = 1 spans x from 19 to 21.
    const float values[] = {x, y, z, 1, 0, 0, 0, 1, 0, 0, 0, 1, h, h, h};
    std::copy(std::begin(values), std::end(values), shape.values);
    return shape;
}

TEST(ModelCulling, ShapesDecideWhetherAMaterialIsOutside)
{
    Ostrel::CModelFrame bone("bone", nullptr);
    Ostrel::CModelFrame flat("flat", nullptr);
    // A y scale of 0 flattens the bone. Its sphere lies at z = 50, well in view, so the expected 1
    // shows that the shape was left out and that a list with no shape left to count is outside,
    // unlike an empty list.
    flat.skinMatrix = Matrix4x4::GetScaling(1, 0, 1);
    struct Case {
        const char* name;
        std::vector<SModelCullShape> shapes;
        // 1 when the material is outside, 0 when it must be drawn. The sphere at x = 5.5 with
        // radius 1 reaches in to 4.5, past the side at 5, so 0; the one at z = 102 ends at 101,
        // past the far plane at 100, so 1. The spheres at -8 and 8 are each outside alone, but
        // merged they span -10 to 10 and so cover the view.
        int outside;
    } cases[] = {
        {"no shapes: never culled", {}, 0},
        {"a sphere inside", {sphere(&bone, 0, 0, 50, 1)}, 0},
        {"a sphere across a side", {sphere(&bone, 5.5f, 0, 50, 1)}, 0},
        {"a sphere beyond the far plane", {sphere(&bone, 0, 0, 102, 1)}, 1},
        {"a sphere of a flattened bone is skipped", {sphere(&flat, 0, 0, 50, 1)}, 1},
        {"two spheres outside either side merge across the view", {sphere(&bone, -8, 0, 50, 2), sphere(&bone, 8, 0, 50, 2)}, 0},
        {"a box inside after spheres outside", {sphere(&bone, 0, 0, -50, 1), box(&bone, 0, 0, 50, 1)}, 0},
        {"a box outside alone", {box(&bone, 20, 0, 50, 1)}, 1},
        {"a shape without a bone ends the test inside", {sphere(nullptr, 0, 0, -50, 1)}, 0},
        {"a shape of the six-value kind ends the test inside", {[&] {
             // At z = -50 this sphere would be outside if it were tested, so the expected 0 can
             // only come from its kind.
             SModelCullShape s = sphere(&bone, 0, 0, -50, 1);
             s.kind = SModelCullShape::kSixValues;
             return s;
         }()},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ostrel::SModelSubset subset;
        subset.cullShapes = c.shapes;
        EXPECT_EQ(Ostrel::isMaterialOutside(subset, Matrix4x4(), boxFrustum()), c.outside);
    }
    // The view matrix moves the shapes into view space.
    Ostrel::SModelSubset subset;
    // At z = 150 the sphere is beyond the far plane at 100. The second view matrix takes 100 off,
    // which brings it to z = 50, inside.
    subset.cullShapes = {sphere(&bone, 0, 0, 150, 1)};
    EXPECT_EQ(Ostrel::isMaterialOutside(subset, Matrix4x4(), boxFrustum()), 1);
    EXPECT_EQ(Ostrel::isMaterialOutside(subset, Matrix4x4::GetTranslation(0, 0, -100), boxFrustum()), 0);
}

TEST(ModelConstants, TransformsAndBonesGoUpTransposed)
{
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    auto* model = new Ostrel::CModel(&graphics, &files);
    files.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
    ASSERT_EQ(model->loadModel("sample.mdl"), 0);
    model->move(3, 0, 0, 0, 0);
    // The move has to reach worldMatrix before the upload, since the x of 3 is what register 0 is
    // checked for.
    model->updateTransform();
    Ostrel::SModelMesh& mesh = model->meshes[0];
    // View and projection each carry one telling number, 10 in the z translation and 2 in the x
    // scale, so a matrix written to the wrong register shows up in the checks.
    const Matrix4x4 view = Matrix4x4::GetTranslation(0, 0, 10);
    const Matrix4x4 projection = Matrix4x4::GetScaling(2, 2, 1);
    Ostrel::uploadMeshConstants(mesh, model->worldMatrix, view, projection);

    // The buffers come from the fake device, which is what makes these casts hold. The skin's raw
    // bytes are read rather than the mesh's own matrices, so the layout a shader sees is tested.
    const auto& transforms = static_cast<ModelTest::FakeConstantBuffer*>(mesh.transformBuffer.Get())->bytes;
    const auto& bones = static_cast<ModelTest::FakeConstantBuffer*>(mesh.boneBuffer.Get())->bytes;
    // A register is 16 bytes and a matrix fills four of them, so register 4 starts at byte 64.
    // Transposing back undoes the upload's transpose and puts the translation in row 3 again.
    const auto transposedAt = [](const std::vector<uint8_t>& bytes, int reg) {
        Matrix4x4 m;
        std::memcpy(m.m, bytes.data() + reg * 16, 64);
        return m.Transpose();
    };
    EXPECT_FLOAT_EQ(transposedAt(transforms, 0).m[3][0], 3.0f) << "world";
    EXPECT_FLOAT_EQ(transposedAt(transforms, 4).m[3][2], 10.0f) << "view";
    EXPECT_FLOAT_EQ(transposedAt(transforms, 12).m[0][0], 2.0f) << "projection, second copy";
    EXPECT_FLOAT_EQ(transposedAt(transforms, 16).m[1][1], -0.5f) << "texture matrix";
    // The arm's skin matrix: offset (-2, -1, 0) times its world (5, 1, 0).
    const Matrix4x4 arm = transposedAt(bones, 4);
    // The sums are -2 + 5 = 3 and -1 + 1 = 0. That is just the model's own move, so the arm's
    // offset and its place in the model cancel out.
    EXPECT_FLOAT_EQ(arm.m[3][0], 3.0f);
    EXPECT_FLOAT_EQ(arm.m[3][1], 0.0f);
    int32_t parameter;
    // Register 1024 starts at byte 16384, behind room for 256 matrices of four registers each. The
    // value is an integer, so its bytes are copied out instead of being read as a float.
    std::memcpy(&parameter, bones.data() + 1024 * 16, 4);
    EXPECT_EQ(parameter, 2);

    Ostrel::runSkinningPass(mesh);
    auto* fake = static_cast<ModelTest::FakeMesh*>(mesh.mesh.Get());
    EXPECT_EQ(fake->skinningDraws, 1);
    EXPECT_EQ(static_cast<ModelTest::FakeDeviceState*>(mesh.skinningState.Get())->applies, 1);
    model->release();
}

}  // namespace

namespace {

// A model in a scene over the recording device: culling marks the records,
// the shadows get the casters, and every material queues one entry per
// state it has, in the passes' order.
TEST(ModelScene, QueuesOneEntryPerStateAndCullsByTheCamera)
{
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::initModelSubsetSetupTable();
    Ostrel::CScene scene(&graphics);
    scene.initialize(0, 0, 160, 90);
    // The camera is updated before prepareScene() culls against it.
    scene.getCamera()->Update();
    ModelTest::addModelPasses(scene);
    auto* model = new Ostrel::CModel(&graphics, &files);
    files.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
    ASSERT_EQ(model->loadModel("sample.mdl"), 0);
    // The last four numbers are blend, kind, cull and shadow. The cloth is opaque with self
    // shadow; the skin on the next line is blended, two-sided and has no shadow, so the two take
    // different sets of states.
    ASSERT_EQ(model->setMaterialState("", "body", "cloth", 0, 1, 2, 1), 0);
    ASSERT_EQ(model->setMaterialState("", "body", "skin 01", 1, 2, 2, 0), 0);
    model->updateTransform();
    Ostrel::SModelMesh& mesh = model->meshes[0];
    Ostrel::SModelSubset& skin = mesh.subsets[0];
    Ostrel::SModelSubset& cloth = mesh.subsets[1];

    // prepareScene() comes before addToScene(): the first sets the hidden marks and hands over the
    // casters, the second queues the entries.
    EXPECT_EQ(model->prepareScene(&scene), 0);
    EXPECT_EQ(skin.material.hidden, 0) << "the shape at the origin is in view";
    EXPECT_EQ(scene.dropShadow().getCasters().size(), 1u);
    EXPECT_EQ(model->addToScene(&scene), 0);

    // The translucent two-sided skin: drop shadow, main, back face; the
    // opaque self-shadowed cloth: every state but the back face.
    const std::vector<std::pair<Zelta::IDeviceState*, const Ostrel::SModelPassFlags*>> expected = {
        {skin.dropShadowState.Get(), &skin.dropShadowFlags},
        {skin.mainState.Get(), &skin.material},
        {skin.backFaceState.Get(), &skin.material},
        {cloth.dropShadowMapState.Get(), &cloth.dropShadowMapFlags},
        {cloth.dropShadowMapSecondState.Get(), &cloth.dropShadowMapFlags},
        {cloth.dropShadowState.Get(), &cloth.dropShadowFlags},
        {cloth.selfShadowMapState.Get(), &cloth.selfShadowMapFlags},
        {cloth.selfShadowState.Get(), &cloth.selfShadowFlags},
        {cloth.geometryBufferState.Get(), &cloth.geometryBufferFlags},
        {cloth.mainState.Get(), &cloth.material},
    };
    // Only addresses are compared. An entry points at the flags inside the subset, so the subsets
    // have to stay where they are while entries are queued.
    std::vector<std::pair<Zelta::IDeviceState*, const Ostrel::SModelPassFlags*>> queued;
    for (const auto& entry : scene.entries()) {
        EXPECT_EQ(entry.mesh, mesh.mesh.Get());
        queued.emplace_back(entry.deviceState, entry.flags);
    }
    EXPECT_EQ(queued, expected);
    auto* fake = static_cast<ModelTest::FakeMesh*>(mesh.mesh.Get());
    EXPECT_EQ(fake->skinningDraws, 1) << "skinned once per frame";
    // The last entry is the cloth's main state. Drawing it must record one draw on the mesh, with
    // the cloth's range.
    scene.entries().back().draw(scene);
    EXPECT_EQ(fake->draws, (std::vector<std::pair<int, int>>{{3, 1}}));

    scene.entries().clear();
    // A million units up, the skin's shape is far out of the camera's view. Only prepareScene()
    // runs again, because the result can be read from the flags without queueing anything.
    model->move(0, 1.0e6f, 0, 0, 0);
    model->updateTransform();
    model->prepareScene(&scene);
    EXPECT_EQ(skin.material.hidden, 1);
    // Culling marks the flags of the other passes too, not just those of the main material.
    EXPECT_EQ(skin.dropShadowFlags.hidden, 1);
    EXPECT_EQ(cloth.geometryBufferFlags.hidden, 0) << "a material without shapes is never culled";
    model->release();
}

// A model costs a frame what a pass draws of it: in a scene none of whose
// passes draws it (the running program's, which has none), nothing of it is
// skinned, sent or queued. Drawn, it is skinned and its constants written
// once, and again only when what they are made from changed: its place, its
// pose, its morph; a model that stands keeps the skin made last, and its
// entries are queued every frame all the same.
TEST(ModelScene, WhatNoPassDrawsOrStandsIsNotSkinnedAgain)
{
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::initModelSubsetSetupTable();
    auto* model = new Ostrel::CModel(&graphics, &files);
    files.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
    ASSERT_EQ(model->loadModel("sample.mdl"), 0);
    ASSERT_EQ(model->setMaterialState("", "body", "cloth", 0, 1, 2, 1), 0);
    model->updateTransform();
    Ostrel::SModelMesh& mesh = model->meshes[0];
    auto* fake = static_cast<ModelTest::FakeMesh*>(mesh.mesh.Get());
    auto* transforms = static_cast<ModelTest::FakeConstantBuffer*>(mesh.transformBuffer.Get());
    auto* bones = static_cast<ModelTest::FakeConstantBuffer*>(mesh.boneBuffer.Get());
    ASSERT_TRUE(transforms && bones);

    // No addModelPasses() for this scene. It runs first, while the counters are still zero: after
    // a drawn frame, a model left alone here would look the same as one that merely kept its skin.
    Ostrel::CScene bare(&graphics);
    bare.initialize(0, 0, 160, 90);
    bare.getCamera()->Update();
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(model->prepareScene(&bare), 0);
        EXPECT_EQ(model->addToScene(&bare), 0);
    }
    EXPECT_TRUE(bare.entries().empty());
    EXPECT_EQ(fake->skinningDraws, 0);
    EXPECT_EQ(transforms->writes + bones->writes, 0);

    Ostrel::CScene scene(&graphics);
    scene.initialize(0, 0, 160, 90);
    scene.getCamera()->Update();
    ModelTest::addModelPasses(scene);
    struct Step {
        const char* name;
        std::function<void()> change;
        int skins;  // skinning passes so far
    };
    // The steps run in order on one model, each starting from what the last one left, and the
    // counts are running totals. Calling updateTransform() without a new move keeps the total at
    // 2, so working out the same place again is no change.
    const Step steps[] = {
        {"the first frame drawn", [] {}, 1},
        {"standing", [] {}, 1},
        {"standing again", [] {}, 1},
        {"moved", [&] {
             model->move(2, 0, 0, 0, 0);
             model->updateTransform();
         }, 2},
        {"standing where it was moved", [&] { model->updateTransform(); }, 2},
        {"a morph's vertices set", [&] { model->setMorph("body", "", "smile"); }, 3},
        {"standing after the morph", [] {}, 3},
    };
    int skins = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // Taken after the change, so that only writes made by the frame itself are counted.
        const int writes = transforms->writes + bones->writes;
        // Emptied each time, so that the check for entries below speaks of this frame and not of
        // an earlier one.
        scene.entries().clear();
        EXPECT_EQ(model->prepareScene(&scene), 0);
        EXPECT_EQ(model->addToScene(&scene), 0);
        EXPECT_FALSE(scene.entries().empty());
        EXPECT_EQ(fake->skinningDraws, step.skins);
        // Constants must be written exactly when the mesh is skinned. In "moved" the total goes
        // from 1 to 2, so writes must rise; in the next step it stays at 2, so they must not.
        EXPECT_EQ(transforms->writes + bones->writes > writes, step.skins > skins) << "constants written";
        skins = step.skins;
    }
    model->release();
}

}  // namespace
