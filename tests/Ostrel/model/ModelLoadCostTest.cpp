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

// A name of one tag over and over, 160 KiB of it: every tag in it starts a
// chunk whose name runs to the same NUL and whose body is the real mesh's,
// so each makes an object (a skinned mesh with its buffers, a bone). What
// the objects hold is counted against the file as bytes examined are, so
// the load allocates less than 64 times the file; counting bytes only, a
// 160 KiB file of "MESH" made 40,961 meshes and 952 MB.
TEST_F(ModelLoadCost, ObjectsOfOverlappingChunksTakeMemoryBoundedByTheFile)
{
    for (const char* tag : {"FRME", "MESH"}) {
        SCOPED_TRACE(tag);
        std::string name;
        while (name.size() < 160 * 1024) name += tag;
        const std::string bytes = sampleWith([&](ModelTest::MeshDesc& mesh) { mesh.name = name; });
        ZeltaTest::Deadline deadline("the load of 160 KiB of overlapping chunks to end", std::chrono::seconds(120));
        ZeltaTest::ThreadAllocations allocations;
        ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
        const size_t allocated = allocations.Bytes();
        ASSERT_FALSE(model->meshes.empty());
        EXPECT_EQ(model->meshes[0].vertexCount, 4) << "the real mesh, read first";
        std::printf("%s: %zu bytes allocated for a file of %zu, %zu meshes, %zu bones\n", tag, allocated,
                    bytes.size(), model->meshes.size(), model->bones.size());
        EXPECT_LT(allocated, 64 * bytes.size()) << model->meshes.size() << " meshes, " << model->bones.size()
                                                << " bones";
    }
    EXPECT_NE(model->lastLoadNote().find("more than 16 times over"), std::string::npos) << model->lastLoadNote();
}

// Vertices whose bytes read "MESH" and then NULs: each tag starts a mesh
// with an empty name that passes over blocks to the end of the vertices.
// Past 16 passes over the file the chunks left are left out, and the load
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
    EXPECT_NE(model->lastLoadNote().find("examine its bytes more than 16 times over"), std::string::npos)
        << model->lastLoadNote();
}

}  // namespace
