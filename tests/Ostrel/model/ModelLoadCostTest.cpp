// What a model's load costs grows with its file, whatever the file holds.
// The byte scan starts a chunk at every tag it finds, inside other chunks
// too, so a file of tags over and over is a file of chunks that all
// overlap: each must not cost the rest of the file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModelFakes.h"
#include "ModelWriter.h"
#include "model/Model.h"
#include "support/RefusedAllocations.h"
#include "support/TestTimeLimit.h"

namespace {

// The sample without its morph and motion, its mesh's vertices or name
// changed by change.
template <class F>
std::string sampleWith(F change)
{
    ModelTest::ModelDesc model = ModelTest::sampleModel();
    model.morphs.clear();
    model.motions.clear();
    change(model.meshes[0]);
    return ModelTest::binaryModel(model);
}

class ModelLoadCost : public testing::Test {
protected:
    int load(const std::string& bytes)
    {
        model->release();
        model = new Ostrel::CModel(&graphics, &files);
        files.put("data/tags.mdl", bytes);
        return model->loadModel("data/tags.mdl");
    }
    void TearDown() override { model->release(); }

    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::CModel* model = new Ostrel::CModel(&graphics, &files);
};

// A mesh named "MESH" over and over: every tag in the name starts a mesh
// whose name runs to the same NUL and whose body is the real mesh's. The
// NUL is searched for once and a name kept up to its bound, so the load
// takes memory in proportion to the file: four times the name, about four
// times the memory (it was sixteen, 390 MB for 40 KB, when every mesh kept
// its whole name).
TEST_F(ModelLoadCost, NamesOfOverlappingChunksTakeMemoryInProportionToTheFile)
{
    size_t allocated[2] = {};
    const size_t tags[2] = {2500, 10000};
    for (int i = 0; i < 2; ++i) {
        std::string name;
        for (size_t k = 0; k < tags[i]; ++k) name += "MESH";
        const std::string bytes = sampleWith([&](ModelTest::MeshDesc& mesh) {
            mesh.name = name;
            mesh.normals.clear();
            mesh.texCoords.clear();
            mesh.skin = false;
        });
        ZeltaTest::ThreadAllocations allocations;
        ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
        allocated[i] = allocations.Bytes();
        ASSERT_EQ(model->meshes.size(), tags[i] + 1) << "each tag in the name starts a mesh with the real one's body";
        EXPECT_EQ(model->meshes[1].vertexCount, 4);
    }
    std::printf("%zu bytes allocated, then %zu\n", allocated[0], allocated[1]);
    EXPECT_LT(allocated[1], 6 * allocated[0]) << allocated[0] << " bytes, then " << allocated[1];
}

// Vertices whose bytes read "MESH" and then NULs: each tag starts a mesh
// with an empty name that passes over blocks to the end of the vertices.
// Past 256 passes over the file the chunks left are left out, and the load
// says so: 256 KiB of them took minutes when each chunk could read to the end.
TEST_F(ModelLoadCost, OverlappingChunksExamineTheFileABoundedNumberOfTimes)
{
    constexpr int kVertices = 16384;
    float tag;
    std::memcpy(&tag, "MESH", 4);
    const std::string bytes = sampleWith([&](ModelTest::MeshDesc& mesh) {
        mesh.positions.clear();
        for (int i = 0; i < kVertices; ++i) mesh.positions.insert(mesh.positions.end(), {tag, 0.0f, 0.0f});
        mesh.colours.clear();
        mesh.normals.clear();
        mesh.texCoords.clear();
        mesh.skin = false;
    });
    ZeltaTest::Deadline deadline("the load of 256 KiB of overlapping chunks to end", std::chrono::seconds(120));
    ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
    ASSERT_FALSE(model->meshes.empty());
    EXPECT_EQ(model->meshes[0].vertexCount, kVertices) << "the real mesh, read first";
    EXPECT_NE(model->lastLoadNote().find("examine its bytes more than 256 times over"), std::string::npos)
        << model->lastLoadNote();
}

}  // namespace
