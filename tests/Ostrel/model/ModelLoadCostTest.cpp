// What a model's load costs grows with its file, whatever the file holds.
// The byte scan starts a chunk at every tag it finds, inside other chunks
// too, so a file of tags over and over is a file of chunks that all
// overlap: each must not cost the rest of the file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModelFakes.h"
#include "ModelWriter.h"
#include "model/MdlLoader.h"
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
    // What a load that must succeed allocates.
    size_t allocatedLoading(const std::string& bytes)
    {
        ZeltaTest::ThreadAllocations allocations;
        const int result = load(bytes);
        const size_t allocated = allocations.Bytes();
        EXPECT_EQ(result, 0) << model->lastLoadError();
        return allocated;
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

// The text format is scanned byte by byte too: a mesh's name of its tag
// over and over, almost as long as a token may be, starts 254 more meshes,
// each reading the real mesh's body and holding what it holds (its bone
// constants 16 KiB): more than 16 times the file and what its own mesh
// holds, and the file is refused; the real mesh is read first, so its load
// was not cut before its last mesh.
TEST_F(ModelLoadCost, ObjectsOfOverlappingTextChunksAreCounted)
{
    ModelTest::ModelDesc desc = ModelTest::sampleModel();
    desc.morphs.clear();
    desc.motions.clear();
    std::string name;
    while (name.size() < 1016) name += "MESH";
    desc.meshes[0].name = name + "body";
    EXPECT_NE(load(ModelTest::textModel(desc)), 0) << model->meshes.size() << " meshes";
    EXPECT_EQ(model->lastLoadError(), Ostrel::CMdlLoader::kOverlapReason);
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
        ModelTest::clearVertices(mesh);
        for (int i = 0; i < kVertices; ++i) mesh.positions.insert(mesh.positions.end(), {tag, 0.0f, 0.0f});
        mesh.skin = false;
    });
    ZeltaTest::Deadline deadline("the load of 256 KiB of overlapping chunks to end", std::chrono::seconds(120));
    ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
    ASSERT_FALSE(model->meshes.empty());
    EXPECT_EQ(model->meshes[0].vertexCount, kVertices) << "the real mesh, read first";
    EXPECT_NE(model->lastLoadNote().find("examine its bytes more than 16 times over"), std::string::npos)
        << model->lastLoadNote();
}

// A morph target that names its base and gives no positions is its base's
// vertices at zero: it holds none of them, so 64 such targets of a mesh of
// 65,535 vertices take memory in proportion to their file, each format
// (24 bytes per vertex each, they took 100 MB), and blend as zeros with the
// mesh's normals; so do those of a morph file, as zeros.
TEST_F(ModelLoadCost, TargetsWithoutPositionsHoldNoVertices)
{
    constexpr int kVertices = 65535, kTargets = 64;
    ModelTest::ModelDesc desc = ModelTest::sampleModel();
    desc.motions.clear();
    ModelTest::MeshDesc& mesh = desc.meshes[0];
    ModelTest::clearVertices(mesh);
    mesh.skin = false;
    for (int i = 0; i < kVertices; ++i) {
        mesh.positions.insert(mesh.positions.end(), {static_cast<float>(i), 0.0f, 0.0f});
        mesh.normals.insert(mesh.normals.end(), {0.0f, 1.0f, static_cast<float>(i)});
    }
    desc.morphs.clear();
    for (int t = 0; t < kTargets; ++t) desc.morphs.push_back({"t" + std::to_string(t), "body", {}, {}, false});
    for (bool binary : {true, false}) {
        SCOPED_TRACE(binary ? "binary" : "text");
        const std::string bytes = binary ? ModelTest::binaryModel(desc) : ModelTest::textModel(desc);
        const size_t allocated = allocatedLoading(bytes);
        EXPECT_EQ(model->lastLoadNote(), "");
        ASSERT_EQ(model->meshes.size(), 1u);
        Ostrel::SModelMesh& body = model->meshes[0];
        EXPECT_EQ(body.morphTargets.size(), size_t{kTargets});
        EXPECT_LT(allocated, 16 * bytes.size()) << "a file of " << bytes.size() << " bytes";
        ASSERT_EQ(model->setMorph("body", "t0", "t63"), 0);
        auto* fake = static_cast<ModelTest::FakeMesh*>(body.mesh.Get());
        ASSERT_EQ(fake->positionsAndNormals.size(), size_t{kVertices} * 6);
        const float last[6] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f, static_cast<float>(kVertices - 1)};
        EXPECT_EQ(std::memcmp(fake->positionsAndNormals.data() + size_t{kVertices - 1} * 6, last, sizeof last), 0);
        EXPECT_EQ(fake->morph.size(), size_t{kVertices} * 24);
    }
    // A morph file's targets without positions are zeros, normals too.
    std::vector<ModelTest::MorphDesc> targets;
    for (int t = 0; t < kTargets; ++t) targets.push_back({"m" + std::to_string(t), "", {}, {}, false});
    const std::string morphs = ModelTest::binaryMorphFile(targets);
    files.put("data/body.mrp", morphs);
    size_t allocated = 0;
    {
        ZeltaTest::ThreadAllocations allocations;
        ASSERT_EQ(model->loadMorph("body", "data/body.mrp"), 0);
        allocated = allocations.Bytes();
    }
    Ostrel::SModelMesh& body = model->meshes[0];
    EXPECT_EQ(body.morphTargets.size(), size_t{kTargets} * 2);
    EXPECT_LT(allocated, size_t{1} << 20) << "a morph file of " << morphs.size() << " bytes";
    ASSERT_EQ(model->setMorph("body", "m0", "m63"), 0);
    auto* fake = static_cast<ModelTest::FakeMesh*>(body.mesh.Get());
    ASSERT_EQ(fake->morph.size(), size_t{kVertices} * 24);
    EXPECT_TRUE(std::all_of(fake->morph.begin(), fake->morph.end(), [](uint8_t b) { return b == 0; }));
}

// Chunks that follow one another, each read once from its tag to its end,
// hold their own bytes: what they make is theirs however much it holds, and
// a valid model loads whole in each format and version. Here 300 small
// skinned meshes, a few hundred bytes of file each, whose meshes and skins
// alone (16 KiB each) come to more than 16 times the file. In one
// binary case the first mesh's first vertex spells "MESH", a NUL and three
// opening braces: the chunk the scan finds there reads on to the end of the
// file, over every mesh after, which are still the file's own and are read
// as such.
TEST_F(ModelLoadCost, AValidModelOfManySmallMeshesLoadsWhole)
{
    using Loader = Ostrel::CMdlLoader;
    constexpr int kMeshes = 300;
    const auto asFloat = [](const char(&bytes)[5]) {
        float value;
        std::memcpy(&value, bytes, 4);
        return value;
    };
    const float planted[3] = {asFloat("MESH"), asFloat("\0xxx"), asFloat("x{{{")};
    for (int version : {0, 1, 2}) {
        for (const char* kind : {"binary", "binary with a tag in a vertex", "text"}) {
            SCOPED_TRACE(kind + std::string(" v") + std::to_string(version));
            const bool binary = kind[0] == 'b';
            ModelTest::ModelDesc desc = ModelTest::sampleModel();
            desc.version = version;
            // Motions are written in the binary layout of version 2 only.
            if (!binary || version != 2) desc.motions.clear();
            const ModelTest::MeshDesc small = desc.meshes[0];
            desc.meshes.clear();
            for (int i = 0; i < kMeshes; ++i) {
                desc.meshes.push_back(small);
                desc.meshes.back().name = "part" + std::to_string(i);
            }
            desc.morphs[0].baseMesh = "part" + std::to_string(kMeshes - 1);
            if (std::strchr(kind, ' ')) std::copy(planted, planted + 3, desc.meshes[0].positions.begin());
            const std::string bytes = binary ? ModelTest::binaryModel(desc) : ModelTest::textModel(desc);
            ASSERT_GT(kMeshes * int64_t{Loader::kBoneConstantBytes},
                      Loader::kPassesPerFile * static_cast<int64_t>(bytes.size()) + (int64_t{1} << 20))
                << "a file of " << bytes.size() << " bytes";

            if (load(bytes) != 0) {
                ADD_FAILURE() << "refused: " << model->lastLoadError();
                continue;
            }
            EXPECT_EQ(model->lastLoadNote(), "");
            EXPECT_EQ(model->meshes.size(), size_t{kMeshes});
            for (size_t i = 0; i < model->meshes.size(); ++i) {
                const Ostrel::SModelMesh& mesh = model->meshes[i];
                EXPECT_EQ(mesh.name, "part" + std::to_string(i));
                EXPECT_EQ(mesh.vertexCount, 4) << mesh.name;
                EXPECT_EQ(mesh.skinned, 1) << mesh.name;
            }
            EXPECT_EQ(model->meshes.back().morphTargets.count("smile"), 1u);
            EXPECT_EQ(model->bones.size(), 2u);
        }
    }
}


// Blocks the reader does not know are passed over as they are read: a
// valid model whose mesh holds 200,000 of them, each a few bytes, loads
// whole, remembering none, so the load allocates a few times its file.
// Remembering every skipped block took 16 (binary) to 24 (text) times the
// file. A block long enough to be remembered still loads the same.
TEST_F(ModelLoadCost, ShortUnknownBlocksAreSkippedAsTheyAreRead)
{
    constexpr int kBlocks = 200000;
    const struct {
        const char* name;
        bool binary;
        std::string block;
        int count;
    } cases[] = {
        {"binary, empty", true, "XXXX{}", kBlocks},
        {"binary, holding numbers", true, "XXXX{ 1 2 }", kBlocks},
        {"text, empty", false, " x{}", kBlocks},
        {"text, holding numbers", false, " x{ 1 2 }", kBlocks},
        {"text, long", false, " x{ " + std::string(200, '7') + " }", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTest::ModelDesc desc = ModelTest::sampleModel();
        if (!c.binary) desc.motions.clear();
        for (int i = 0; i < c.count; ++i) desc.meshes[0].blocksAfter += c.block;
        const std::string bytes = c.binary ? ModelTest::binaryModel(desc) : ModelTest::textModel(desc);
        ZeltaTest::Deadline deadline("the load of 200,000 unknown blocks to end", std::chrono::seconds(120));
        const size_t allocated = allocatedLoading(bytes);
        EXPECT_EQ(model->lastLoadNote(), "");
        ASSERT_EQ(model->meshes.size(), 1u);
        EXPECT_EQ(model->meshes[0].vertexCount, 4);
        EXPECT_EQ(model->meshes[0].skinned, 1);
        EXPECT_EQ(model->meshes[0].morphTargets.count("smile"), 1u);
        EXPECT_EQ(model->bones.size(), 2u);
        std::printf("%s: %zu bytes allocated for a file of %zu\n", c.name, allocated, bytes.size());
        EXPECT_LT(allocated, 4 * bytes.size() + (size_t{1} << 20));
    }
}

// A chunk found again inside a name is a copy of the chunk, counted as what
// it makes: a valid model whose large mesh or motion is named with its own
// tag over and over passes 16 times its file, and its copies past that are
// left out (binary, which says so) or refuse the model (text). Its own
// chunks come first and are whole.
TEST_F(ModelLoadCost, LargeChunksFoundAgainInTheirNamesCanPassTheBound)
{
    const auto repeated = [](const char* tag, int times, const char* tail) {
        std::string name;
        for (int i = 0; i < times; ++i) name += tag;
        return name + tail;
    };
    ModelTest::ModelDesc large = ModelTest::sampleModel();
    large.morphs.clear();
    large.motions.clear();
    ModelTest::MeshDesc& mesh = large.meshes[0];
    ModelTest::clearVertices(mesh);
    mesh.skin = false;
    for (int i = 0; i < 60000; ++i) {
        mesh.positions.insert(mesh.positions.end(), {static_cast<float>(i), 1.0f, 2.0f});
        mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
        mesh.texCoords.insert(mesh.texCoords.end(), {0.5f, 0.25f});
    }
    ModelTest::ModelDesc longMotion = ModelTest::sampleModel();
    longMotion.morphs.clear();
    ModelTest::MotionDesc& motion = longMotion.motions[0];
    motion.keyCount = 30000;
    motion.keys.assign(30000, Zelta::Matrix4x4::GetTranslation(2.0f, 0.0f, 0.0f));
    motion.name = repeated("AMST", 6, "x");
    const struct {
        const char* name;
        ModelTest::ModelDesc desc;
        bool binary;
        std::string chunkName;
        size_t found;  // the chunk and its copies
    } cases[] = {
        {"a mesh of 60,000 vertices named MESH 6 times, binary", large, true, repeated("MESH", 6, ""), 7},
        {"the same mesh named MESH 7 times and _a, text", large, false, repeated("MESH", 7, "_a"), 8},
        {"a motion of 30,000 keys named AMST 6 times and x, binary", longMotion, true, motion.name, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelTest::ModelDesc desc = c.desc;
        const bool isMotion = !desc.motions.empty() && desc.motions[0].name == c.chunkName;
        if (!isMotion) desc.meshes[0].name = c.chunkName;
        const std::string bytes = c.binary ? ModelTest::binaryModel(desc) : ModelTest::textModel(desc);
        ZeltaTest::Deadline deadline("the load of a large chunk named with its tag to end", std::chrono::seconds(120));
        const int result = load(bytes);
        if (!c.binary) {
            EXPECT_NE(result, 0) << model->meshes.size() << " meshes";
            EXPECT_EQ(model->lastLoadError(), Ostrel::CMdlLoader::kOverlapReason);
            continue;
        }
        ASSERT_EQ(result, 0) << model->lastLoadError();
        EXPECT_EQ(model->lastLoadNote(), std::string("chunks are left out: ") + Ostrel::CMdlLoader::kOverlapReason);
        if (isMotion) {
            EXPECT_EQ(model->motions.count(c.chunkName), 1u) << "the motion itself";
            EXPECT_GT(model->motions.size(), 1u) << "copies within the bound";
            EXPECT_LT(model->motions.size(), c.found);
        } else {
            ASSERT_FALSE(model->meshes.empty());
            EXPECT_EQ(model->meshes[0].name, c.chunkName) << "the mesh itself, first";
            EXPECT_EQ(model->meshes[0].vertexCount, 60000);
            EXPECT_GT(model->meshes.size(), 1u) << "copies within the bound";
            EXPECT_LT(model->meshes.size(), c.found);
        }
    }
}

// A name is only as long as the bytes the file holds: one whose length asks
// for more bytes than are left, or that runs to the end of the file without
// its NUL, takes no memory past the file's own. In one of the file's own
// chunks it cuts the file short; in a chunk the scan finds inside another's
// bytes it leaves that chunk out.
TEST_F(ModelLoadCost, ANameTakesNoMoreThanTheFileHolds)
{
    const std::string longName(70000, 'n');
    const auto sampleWithNames = [&](void (*change)(ModelTest::ModelDesc&, const std::string&)) {
        ModelTest::ModelDesc model = ModelTest::sampleModel();
        change(model, longName);
        return ModelTest::binaryModel(model);
    };
    // The file cut inside the long name, halfway or just before its NUL.
    const auto cutInName = [&](const std::string& bytes, size_t keep) {
        return bytes.substr(0, bytes.find(longName) + keep);
    };
    const std::string longBone =
        sampleWithNames([](ModelTest::ModelDesc& m, const std::string& name) { m.frames[0].children[0].name = name; });
    const std::string longMesh =
        sampleWithNames([](ModelTest::ModelDesc& m, const std::string& name) { m.meshes[0].name = name; });
    const struct {
        const char* name;
        std::string bytes;
        int result;
    } cases[] = {
        {"a motion track's name longer than the file",
         sampleWithNames([](ModelTest::ModelDesc& m, const std::string&) {
             m.motions[0].tracks[0].nameLengthOverride = 1 << 30;
         }),
         -1},
        {"a bone's name cut halfway", cutInName(longBone, longName.size() / 2), -1},
        {"a mesh's name cut before its NUL", cutInName(longMesh, longName.size()), -1},
        // The last key's last float spells MESH: the mesh found there has a
        // name that runs to the end of the file.
        {"a name found inside the last key",
         sampleWithNames([](ModelTest::ModelDesc& m, const std::string&) {
             float last;
             std::memcpy(&last, "MESH", 4);
             m.motions[0].keys.back().m[3][3] = last;
         }),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZeltaTest::ThreadAllocations allocations;
        const int result = load(c.bytes);
        const size_t allocated = allocations.Bytes();
        EXPECT_EQ(result, c.result) << model->lastLoadError();
        if (c.result < 0) {
            EXPECT_EQ(model->lastLoadError(), Ostrel::CMdlLoader::kCutShortReason);
        } else {
            EXPECT_EQ(model->meshes.size(), 1u);
            EXPECT_EQ(model->motions.count("wave"), 1u);
        }
        std::printf("%s: %zu bytes allocated for a file of %zu\n", c.name, allocated, c.bytes.size());
        EXPECT_LT(allocated, 16 * c.bytes.size() + (size_t{1} << 20));
    }
}

// Names of a tag over and over, 160 KiB of them, in a mesh's name and in a
// motion's: each tag starts a chunk whose name runs to the same NUL, and
// what it makes keeps that name. A mesh takes the name read, a motion's two
// copies (its own and the model's key) are counted against the file, so the
// load allocates less than 64 times the file. A mesh that copied its name
// took 72 times, a motion whose copies were not counted 97 times.
TEST_F(ModelLoadCost, LongNamesOfOverlappingChunksTakeMemoryBoundedByTheFile)
{
    std::string name;
    for (const char* tag : {"MESH", "MRPH", "AMST"}) {
        for (bool motion : {false, true}) {
            SCOPED_TRACE(std::string(tag) + (motion ? " in the motion's name" : " in the mesh's name"));
            name.clear();
            while (name.size() < 160 * 1024) name += tag;
            ModelTest::ModelDesc desc = ModelTest::sampleModel();
            (motion ? desc.motions[0].name : desc.meshes[0].name) = name;
            const std::string bytes = ModelTest::binaryModel(desc);
            ZeltaTest::Deadline deadline("the load of 160 KiB of overlapping names to end", std::chrono::seconds(120));
            ZeltaTest::ThreadAllocations allocations;
            ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
            const size_t allocated = allocations.Bytes();
            std::printf("%s: %zu bytes allocated for a file of %zu, %zu meshes, %zu motions\n", tag, allocated,
                        bytes.size(), model->meshes.size(), model->motions.size());
            EXPECT_LT(allocated, 64 * bytes.size());
            ASSERT_FALSE(model->meshes.empty());
            EXPECT_EQ(model->meshes[0].name, desc.meshes[0].name) << "the real mesh, read first and whole";
        }
    }
}

}  // namespace
