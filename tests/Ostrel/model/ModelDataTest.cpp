// Bone trees, the bone transform with and without a cross-fade, the blend of
// two matrices, Euler angles, and the model's lookups by name.

#include <gtest/gtest.h>

#include <cmath>

#include "ModelFakes.h"
#include "model/Model.h"
#include "app/Maths.h"
#include "model/ModelData.h"

namespace {

using Ostrel::CModelFrame;
using Zelta::Matrix4x4;

void expectNear(const Matrix4x4& expected, const Matrix4x4& actual, float tolerance = 1e-4f)
{
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "element " << r << "," << c;
        }
    }
}

TEST(ModelFrame, ParentBoneListsStayConsistent)
{
    auto* root = new CModelFrame("root", nullptr);
    auto* other = new CModelFrame("other", nullptr);
    auto* child = new CModelFrame("child", root);
    child->setParentBone(root);
    EXPECT_EQ(root->childBones, std::vector<CModelFrame*>{child}) << "setting the same parent twice adds once";
    child->setParentBone(other);
    EXPECT_TRUE(root->childBones.empty());
    EXPECT_EQ(other->childBones, std::vector<CModelFrame*>{child});
    // Released while it still has a child, so its destruction must reset the child's parentBone.
    // The child itself outlives its parent and is released separately.
    other->release();
    EXPECT_EQ(child->parentBone, nullptr) << "a destroyed parent leaves no dangling pointer";
    child->release();
    root->release();
}

// Matrices act on row vectors here, so the left factor applies first and a child's world matrix is
// its rest matrix times its parent's. For the child the translations (2, 0, 0), (0, 1, 0) from
// first and (10, 0, 0) from the model add up to (12, 1, 0), behind its own 90 degree turn.
TEST(ModelFrame, BoneWorldFollowsTheModelOnlyThroughTheFirstBone)
{
    ModelTest::ModelGraphics graphics;
    auto* model = new Ostrel::CModel(&graphics, nullptr);
    auto* first = new CModelFrame("first", nullptr);
    auto* child = new CModelFrame("child", first);
    auto* loose = new CModelFrame("loose", nullptr);
    first->setRestMatrix(Matrix4x4::GetTranslation(0, 1, 0));
    child->setRestMatrix(Matrix4x4::GetRotationZ(90.0f) * Matrix4x4::GetTranslation(2, 0, 0));
    loose->setRestMatrix(Matrix4x4::GetTranslation(5, 5, 5));
    child->offsetMatrix = Matrix4x4::GetTranslation(-2, -1, 0);
    for (CModelFrame* bone : {first, child, loose}) model->addBone(bone);
    first->setParent(model);
    model->move(10, 0, 0, 0, 0);
    model->updateTransform();

    expectNear(Matrix4x4::GetTranslation(10, 1, 0), first->worldMatrix);
    const Matrix4x4 childWorld = Matrix4x4::GetRotationZ(90.0f) * Matrix4x4::GetTranslation(12, 1, 0);
    expectNear(childWorld, child->worldMatrix);
    // The offset applies before the world matrix: the point (2, 1, 0), where the child rests in
    // model space, goes to the bone's origin and then to (12, 1, 0).
    expectNear(Matrix4x4::GetTranslation(-2, -1, 0) * childWorld, child->skinMatrix);
    SCOPED_TRACE("a second root stays in model space");
    expectNear(Matrix4x4::GetTranslation(5, 5, 5), loose->worldMatrix);
    model->release();
}

TEST(ModelFrame, CrossFadeBlendsFromTheSnapshotTowardsTheLocalMatrix)
{
    ModelTest::ModelGraphics graphics;
    auto* model = new Ostrel::CModel(&graphics, nullptr);
    auto* bone = new CModelFrame("bone", nullptr);
    model->addBone(bone);
    bone->localMatrix = Matrix4x4::GetTranslation(0, 0, 0);
    // The snapshot takes the local matrix as it stands at this call, so the start pose is set
    // before it and the new pose after it. The blend gives x = 2, half way from 0 to 4.
    model->startCrossFade(0.5f);
    bone->localMatrix = Matrix4x4::GetTranslation(4, 0, 0);
    model->updateTransform();
    expectNear(Matrix4x4::GetTranslation(2, 0, 0), bone->worldMatrix);
    SCOPED_TRACE("the pose ignores the fade");
    expectNear(Matrix4x4::GetTranslation(4, 0, 0), bone->poseWorld);
    model->release();
}

// The weight t belongs to the first matrix. Half way, row lengths 1 and 3 give 2, angles 90 and 0
// give 45, and x positions 2 and 0 give 1. Averaging the rows element by element would shorten the
// first row to about 1.58 instead.
TEST(BlendMatrix, EndsAreExactAndTheMiddleTurnsEachRow)
{
    const Matrix4x4 a = Matrix4x4::GetRotationZ(90.0f) * Matrix4x4::GetTranslation(2, 0, 0);
    const Matrix4x4 b = Matrix4x4::GetScaling(3, 3, 3);
    struct Case {
        const char* name;
        float t;
        Matrix4x4 expected;
    } cases[] = {
        {"t = 1 is the first", 1.0f, a},
        {"t above 1 is the first", 2.0f, a},
        {"t = 0 is the second", 0.0f, b},
        {"half way: 45 degrees, scale 2, position 1",
         0.5f,
         Matrix4x4::GetScaling(2, 2, 2) * Matrix4x4::GetRotationZ(45.0f) * Matrix4x4::GetTranslation(1, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(c.expected, Ostrel::blendMatrix(a, c.t, b));
    }
    // Equal rows have no common normal either, so the blend must hand the matrix back. A NaN would
    // fail the check, since no comparison with NaN holds.
    const Matrix4x4 same = Matrix4x4::GetRotationX(30.0f) * Matrix4x4::GetTranslation(1, 2, 3);
    expectNear(same, Ostrel::blendMatrix(same, 0.5f, same));
    // Opposite rows have no common normal: the first matrix's rows are kept.
    const Matrix4x4 flipped = Matrix4x4::GetRotationY(180.0f);
    // The half turn about y negates the x and z rows and leaves the y row, so one matrix covers
    // opposite and equal rows. The first is kept although t = 0.25 gives it the smaller share.
    expectNear(flipped, Ostrel::blendMatrix(flipped, 0.25f, Matrix4x4()));
}

// Angles come back in degrees as x, y, z. At x = 90 the y and z turns share an axis and only their
// combination is fixed, so z is set to 0. For z = 120 the sine alone, 0.866, would also fit 60;
// the up row tells them apart.
TEST(MatrixToEuler, AnglesOfTheEngineRotations)
{
    struct Case {
        const char* name;
        Matrix4x4 m;
        Zelta::Vector3D expected;
    } cases[] = {
        {"identity", Matrix4x4(), {0, 0, 0}},
        {"x 90 forces z to 0", Matrix4x4::GetRotationX(90.0f), {90, 0, 0}},
        {"y 30", Matrix4x4::GetRotationY(30.0f), {0, 30, 0}},
        {"z 40", Matrix4x4::GetRotationZ(40.0f), {0, 0, 40}},
        {"z x y order", Matrix4x4::GetRotationZXY(20.0f, 30.0f, 40.0f), {20, 30, 40}},
        {"z past 90 through the up row", Matrix4x4::GetRotationZ(120.0f), {0, 0, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zelta::Vector3D out;
        Ostrel::matrixToEulerDegrees(c.m, out);
        EXPECT_NEAR(c.expected.x, out.x, 1e-3f);
        EXPECT_NEAR(c.expected.y, out.y, 1e-3f);
        EXPECT_NEAR(c.expected.z, out.z, 1e-3f);
    }
}

TEST(ModelLookups, MeshesOfAModelNameLieTogether)
{
    ModelTest::ModelGraphics graphics;
    auto* model = new Ostrel::CModel(&graphics, nullptr);
    for (const auto& [owner, name] : std::vector<std::pair<std::string, std::string>>{
             {"a.mdl", "head"}, {"a.mdl", "body"}, {"b.mdl", "head"}}) {
        Ostrel::SModelMesh mesh;
        mesh.modelName = owner;
        mesh.name = name;
        Ostrel::SModelSubset subset;
        subset.name = "mat";
        mesh.subsets.push_back(subset);
        model->meshes.push_back(mesh);
    }
    EXPECT_EQ(model->countMeshes("a.mdl"), 2);
    EXPECT_EQ(model->getMeshOfModel("a.mdl", 1), &model->meshes[1]);
    EXPECT_EQ(model->getMeshOfModel("a.mdl", 2), nullptr) << "the mesh after them belongs to another model";
    EXPECT_EQ(model->getMeshOfModel("a.mdl", -1), nullptr);
    EXPECT_EQ(model->findMesh("b.mdl", "head"), &model->meshes[2]);
    // Without a model name the first match in list order wins: both model names have a head with
    // mat, and the one of a.mdl comes first.
    EXPECT_EQ(model->findSubset("head", "mat"), &model->meshes[0].subsets[0]);
    EXPECT_EQ(model->findSubset("b.mdl", "head", "mat"), &model->meshes[2].subsets[0]);
    EXPECT_EQ(model->findSubset("b.mdl", "head", "other"), nullptr);
    // Erasing moves the mesh of b.mdl from index 2 to 0, so mesh and subset pointers taken earlier
    // must not be used after this.
    model->eraseMeshes("a.mdl");
    ASSERT_EQ(model->meshes.size(), 1u);
    EXPECT_EQ(model->meshes[0].modelName, "b.mdl");
    model->release();
}

}  // namespace
