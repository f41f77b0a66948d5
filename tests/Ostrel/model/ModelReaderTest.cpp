// Both model readers on files written by the test writer: the sample model
// read back whole, the format's particular rules, and damaged files refused
// cleanly (the binary reader drops the damaged chunk, the text reader the
// whole load; a file cut short is refused whole by both).

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ModelFakes.h"
#include "ModelWriter.h"
#include "model/Model.h"

namespace {

using ModelTest::FakeConstantBufferSet;
using ModelTest::FakeDeviceState;
using ModelTest::FakeMesh;
using ModelTest::ModelDesc;
using Zelta::Matrix4x4;

enum class Format { Binary, Text };

std::string write(Format format, const ModelDesc& model)
{
    return format == Format::Binary ? ModelTest::binaryModel(model) : ModelTest::textModel(model);
}

class ModelReader : public testing::Test {
protected:
    void SetUp() override { model = new Ostrel::CModel(&graphics, &files); }
    void TearDown() override { model->release(); }

    int load(const std::string& bytes, const char* path = "data/sample.mdl")
    {
        files.put(path, bytes);
        return model->loadModel(path);
    }
    FakeMesh* engineMesh(size_t i) { return static_cast<FakeMesh*>(model->meshes.at(i).mesh.Get()); }
    // The sample, damaged, written in the binary format and loaded into a
    // new model.
    int loadDamagedSample(void (*damage)(ModelDesc&))
    {
        ModelDesc sample = ModelTest::sampleModel();
        damage(sample);
        model->release();
        model = new Ostrel::CModel(&graphics, &files);
        return load(ModelTest::binaryModel(sample));
    }

    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    Ostrel::CModel* model = nullptr;
};

class ModelReaderFormats : public ModelReader, public testing::WithParamInterface<Format> {};

TEST_P(ModelReaderFormats, ReadsTheSampleWhole)
{
    ASSERT_EQ(load(write(GetParam(), ModelTest::sampleModel())), 0);
    EXPECT_EQ(model->getModelName(), "sample.mdl");

    ASSERT_EQ(model->bones.size(), 2u);
    Ostrel::CModelFrame* root = model->findFrame("root");
    Ostrel::CModelFrame* arm = model->findFrame("arm");
    ASSERT_TRUE(root && arm);
    EXPECT_EQ(arm->parentBone, root);
    EXPECT_EQ(root->getParent(), model) << "the first bone follows the model";
    EXPECT_EQ(arm->getParent(), nullptr);
    EXPECT_FLOAT_EQ(arm->restLocal.m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(arm->localMatrix.m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(arm->offsetMatrix.m[3][1], -1.0f);

    ASSERT_EQ(model->meshes.size(), 1u);
    const Ostrel::SModelMesh& mesh = model->meshes[0];
    FakeMesh* fake = engineMesh(0);
    EXPECT_EQ(mesh.modelName, "sample.mdl");
    EXPECT_EQ(mesh.name, "body");
    EXPECT_EQ(mesh.vertexCount, 4);
    ASSERT_EQ(fake->positions.size(), 64u);
    float x;
    std::memcpy(&x, fake->positions.data() + 16, 4);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_EQ(fake->positions[16 + 13], 255) << "green of vertex 1";
    EXPECT_EQ(fake->positions[16 + 12], 0);
    ASSERT_EQ(fake->indexCount, 6);
    EXPECT_EQ(fake->index(5), 3u);
    EXPECT_EQ(fake->normals.size(), 48u);
    EXPECT_EQ(fake->texCoords.size(), 32u);

    ASSERT_EQ(mesh.subsets.size(), 2u);
    EXPECT_EQ(mesh.subsets[0].name, "skin 01") << "a quoted name keeps its blank";
    EXPECT_EQ(mesh.subsets[1].name, "cloth");
    EXPECT_EQ(mesh.subsets[1].firstIndex, 3);
    EXPECT_EQ(mesh.subsets[1].faceCount, 1);
    ASSERT_EQ(mesh.subsets[0].cullShapes.size(), 1u);
    const Ostrel::SModelCullShape& shape = mesh.subsets[0].cullShapes[0];
    EXPECT_EQ(shape.fileValues[0], 7);
    EXPECT_EQ(shape.bone, root);
    EXPECT_FLOAT_EQ(shape.values[3], 2.0f);

    // Skin: vertex 0 is 0.75 root and 0.25 arm; the matrices follow the bones.
    EXPECT_EQ(mesh.skinned, 1);
    EXPECT_EQ(mesh.boneParameter, 2);
    ASSERT_EQ(fake->skin.size(), 80u);
    float weights[4];
    std::memcpy(weights, fake->skin.data(), 16);
    EXPECT_FLOAT_EQ(weights[0], 0.75f);
    EXPECT_FLOAT_EQ(weights[1], 0.25f);
    EXPECT_EQ(fake->skin[16], 0);
    EXPECT_EQ(fake->skin[17], 1);
    EXPECT_EQ(fake->skin[18], 255);
    EXPECT_EQ(mesh.boneMatrices, (std::vector<const Matrix4x4*>{&root->skinMatrix, &arm->skinMatrix}));

    // The morph target, with the mesh's own normals as none were given.
    ASSERT_EQ(mesh.morphTargets.count("smile"), 1u);
    const auto& target = mesh.morphTargets.at("smile").vertices;
    ASSERT_EQ(target.size(), 4u);
    EXPECT_FLOAT_EQ(target[2].position[2], 1.0f);
    EXPECT_FLOAT_EQ(target[2].normal[2], -1.0f);

    // Drawing preparation: the skinning pass of a skinned, morphed mesh and
    // the constants its materials share.
    auto* skinning = static_cast<FakeDeviceState*>(mesh.skinningState.Get());
    ASSERT_TRUE(skinning);
    EXPECT_EQ(skinning->group, 72);
    EXPECT_EQ(skinning->variant, 2);
    ASSERT_TRUE(mesh.transformBuffer && mesh.boneBuffer && mesh.morphBuffer);
    EXPECT_EQ(static_cast<ModelTest::FakeConstantBuffer*>(mesh.boneBuffer.Get())->bytes.size(), 16388u);
    auto* shared = static_cast<FakeConstantBufferSet*>(mesh.subsets[1].constants.Get());
    EXPECT_EQ(shared->vs[2], mesh.morphBuffer.Get());
    auto* main = static_cast<FakeDeviceState*>(mesh.subsets[1].mainState.Get());
    EXPECT_EQ(main->writes, (std::vector<int>{0, 1, 1, 1})) << "colour without alpha";

    EXPECT_EQ(model->motions.count("wave"), GetParam() == Format::Binary ? 1u : 0u)
        << "only binary files of version 2 carry motions";
}

// A file may hand out a few bytes a read though more are there: the reader
// still tells the formats apart and reads the model whole.
TEST_P(ModelReaderFormats, ReadsTheSampleAlikeFromAFileThatHandsOutAFewBytesARead)
{
    files.piece = 2;
    ASSERT_EQ(load(write(GetParam(), ModelTest::sampleModel())), 0) << model->lastLoadError();
    EXPECT_EQ(model->bones.size(), 2u);
    ASSERT_EQ(model->meshes.size(), 1u);
    EXPECT_EQ(model->meshes[0].vertexCount, 4);
    EXPECT_EQ(engineMesh(0)->indexCount, 6);
    EXPECT_EQ(model->motions.count("wave"), GetParam() == Format::Binary ? 1u : 0u) << "binary, not read as text";
}

INSTANTIATE_TEST_SUITE_P(BothFormats, ModelReaderFormats, testing::Values(Format::Binary, Format::Text),
                         [](const testing::TestParamInfo<Format>& info) {
                             return info.param == Format::Binary ? "Binary" : "Text";
                         });

TEST_F(ModelReader, MotionFromABinaryModelAnimatesTheArm)
{
    ASSERT_EQ(load(ModelTest::binaryModel(ModelTest::sampleModel())), 0);
    Ostrel::CModelAnimation* wave = model->motions.at("wave");
    EXPECT_FLOAT_EQ(wave->length, 2.0f / 30.0f * 1000.0f);
    ASSERT_EQ(wave->tracks.size(), 1u);
    wave->advance(0.0f);
    EXPECT_FLOAT_EQ(model->findFrame("arm")->localMatrix.m[3][0], 4.0f) << "two keys show the last one";
}

TEST_F(ModelReader, SubsetsFromMaterialIdsAndRanges)
{
    ModelDesc sample = ModelTest::sampleModel();
    sample.morphs.clear();
    sample.motions.clear();
    ModelTest::MeshDesc& mesh = sample.meshes[0];
    mesh.skin = false;
    // Five faces over the four vertices.
    mesh.indices = {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3, 0, 1, 2};
    struct Case {
        const char* name;
        int version;
        std::vector<std::pair<int32_t, int32_t>> ranges;
        std::vector<int32_t> ids;
        std::vector<std::pair<int, int>> subsets;  // first index, faces
    } cases[] = {
        {"ids 0 0 1 1 0", 0, {}, {0, 0, 1, 1, 0}, {{0, 2}, {6, 2}, {12, 1}}},
        {"one range to the face count", 1, {{0, 5}}, {}, {{0, 5}}},
        {"two ranges", 1, {{0, 1}, {2, 4}}, {}, {{0, 2}, {6, 3}}},
        {"a range past the faces is clamped", 1, {{3, 40}, {-2, 0}}, {}, {{9, 2}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sample.version = c.version;
        mesh.ranges = c.ranges;
        mesh.materialIds = c.ids;
        mesh.materials.assign(c.subsets.size(), "m");
        for (Format format : {Format::Binary, Format::Text}) {
            model->eraseMeshes("sample.mdl");
            ASSERT_EQ(load(write(format, sample)), 0);
            ASSERT_EQ(model->meshes.size(), 1u);
            std::vector<std::pair<int, int>> got;
            for (const auto& subset : model->meshes[0].subsets) got.emplace_back(subset.firstIndex, subset.faceCount);
            EXPECT_EQ(got, c.subsets);
        }
    }
}

TEST_F(ModelReader, VersionZeroTextVerticesAreWhiteAndColoursTruncate)
{
    ModelDesc sample = ModelTest::sampleModel();
    sample.version = 0;
    sample.meshes[0].materialIds = {0, 1};
    ASSERT_EQ(load(ModelTest::textModel(sample)), 0);
    EXPECT_EQ(engineMesh(0)->positions[12], 255);

    sample.version = 1;
    sample.meshes[0].colours = {128, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::string text = ModelTest::textModel(sample);
    // 128 / 255 printed; write 0.5 instead to check the truncation.
    const size_t red = text.find("0.501960");
    ASSERT_NE(red, std::string::npos);
    text.replace(red, text.find(' ', red) - red, "0.5");
    model->eraseMeshes("sample.mdl");
    ASSERT_EQ(load(text), 0);
    EXPECT_EQ(engineMesh(0)->positions[12], 127);
}

// One boundary with the engine: up to 65,535 indices are uploaded as 16-bit,
// beyond that as 32-bit, whatever width the file stored them in.
TEST_F(ModelReader, IndexWidthFollowsTheEngine)
{
    for (int faces : {21844, 21845, 21846}) {
        SCOPED_TRACE(faces);
        ModelDesc sample;
        sample.version = 1;
        ModelTest::MeshDesc mesh;
        mesh.name = "big";
        const int vertices = 70000;
        mesh.positions.assign(static_cast<size_t>(vertices) * 3, 0.0f);
        for (int i = 0; i < faces * 3; ++i) mesh.indices.push_back(static_cast<uint32_t>((i * 7) % vertices));
        mesh.ranges = {{0, faces}};
        sample.meshes.push_back(mesh);
        model->eraseMeshes("sample.mdl");
        ASSERT_EQ(load(ModelTest::binaryModel(sample)), 0);
        ASSERT_EQ(model->meshes.size(), 1u);
        FakeMesh* fake = engineMesh(0);
        ASSERT_EQ(fake->indexCount, faces * 3);
        EXPECT_EQ(fake->indices.size(), static_cast<size_t>(faces) * 3 * (faces * 3 <= 65535 ? 2 : 4));
        const size_t last = static_cast<size_t>(faces) * 3 - 1;
        EXPECT_EQ(fake->index(last), static_cast<uint32_t>((last * 7) % vertices));
    }
}

// Damaged files: the binary reader leaves the damaged chunk out and loads
// the rest; the text reader refuses the whole file.
TEST_F(ModelReader, DamagedFilesAreRefusedCleanly)
{
    struct Case {
        const char* name;
        void (*damage)(ModelDesc&);
        int binaryResult;
        size_t binaryMeshes;
        int textResult;
    } cases[] = {
        {"more vertices than bytes left",
         [](ModelDesc& m) { m.meshes[0].vertexCountOverride = 0x10000000; }, -1, 0, -1},
        {"normal count differs from the vertices", [](ModelDesc& m) { m.meshes[0].normalCountOverride = 3; }, 0, 0,
         -1},
        {"a face index past the vertices", [](ModelDesc& m) { m.meshes[0].indices[4] = 4; }, 0, 0, -1},
        {"a negative shape count",
         [](ModelDesc& m) { m.meshes[0].firstMaterialBody = "SBST { -1 }"; }, -1, 0, -1},
        {"an implausible shape count",
         [](ModelDesc& m) { m.meshes[0].firstMaterialBody = "SBST { 2000000000 1 2 }"; }, -1, 0, -1},
        {"a material block with content", [](ModelDesc& m) { m.meshes[0].firstMaterialBody = "TOON { 1.0 }"; }, -1,
         0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelDesc sample = ModelTest::sampleModel();
        sample.morphs.clear();
        c.damage(sample);
        model->eraseMeshes("sample.mdl");
        EXPECT_EQ(load(ModelTest::binaryModel(sample)), c.binaryResult);
        EXPECT_EQ(model->meshes.size(), c.binaryMeshes);
        model->eraseMeshes("sample.mdl");
        EXPECT_EQ(load(ModelTest::textModel(sample)), c.textResult);
        EXPECT_FALSE(model->lastLoadError().empty()) << "the reason is kept";
    }
}

// A mesh whose vertex or index buffer the engine cannot make (the memory
// left holds fewer elements) fails the whole load in both formats; nothing
// of it is added. The sample has 4 vertices and 6 indices; with 10 plain
// vertices the vertex buffer is the larger.
TEST_F(ModelReader, AMeshTheEngineCannotHoldFailsTheLoad)
{
    struct Case {
        const char* name;
        void (*shape)(ModelTest::MeshDesc&);
        int room;
    } cases[] = {
        {"no room for the vertices",
         [](ModelTest::MeshDesc& mesh) {
             mesh.positions.assign(10 * 3, 0.5f);
             mesh.colours.clear();
             mesh.normals.clear();
             mesh.texCoords.clear();
         },
         8},
        {"no room for the indices", [](ModelTest::MeshDesc&) {}, 5},
    };
    for (const Case& c : cases) {
        ModelDesc sample = ModelTest::sampleModel();
        sample.morphs.clear();
        c.shape(sample.meshes[0]);
        for (Format format : {Format::Binary, Format::Text}) {
            SCOPED_TRACE(std::string(c.name) + (format == Format::Binary ? ", binary" : ", text"));
            graphics.meshRoom = c.room;
            model->eraseMeshes("sample.mdl");
            EXPECT_EQ(load(write(format, sample)), -1);
            EXPECT_TRUE(model->meshes.empty());
            EXPECT_FALSE(model->lastLoadError().empty()) << "the reason is kept";
            graphics.meshRoom = INT_MAX;
            model->eraseMeshes("sample.mdl");
            EXPECT_EQ(load(write(format, sample)), 0) << "with room for it";
        }
    }
}

TEST_F(ModelReader, DamagedSkinsAndMotionsDropOnlyThemselves)
{
    struct Case {
        const char* name;
        void (*damage)(ModelDesc&);
        bool skinned;
        size_t waveTracks;  // 99: no motion
    } cases[] = {
        {"intact", [](ModelDesc&) {}, true, 1},
        {"a skin vertex past the vertex count", [](ModelDesc& m) { m.meshes[0].bones[1].vertices[1] = 4; }, false, 1},
        {"a negative skin vertex", [](ModelDesc& m) { m.meshes[0].bones[1].vertices[0] = -1; }, false, 1},
        {"five influences on one vertex",
         [](ModelDesc& m) {
             for (int i = 0; i < 4; ++i) m.meshes[0].bones.push_back({"arm", {2}, {0.1f}, Matrix4x4()});
         },
         false, 1},
        {"a track column past the bone count", [](ModelDesc& m) { m.motions[0].tracks[0].column = 1; }, true, 0},
        {"a negative track column", [](ModelDesc& m) { m.motions[0].tracks[0].column = -3; }, true, 0},
        {"a negative bone name length", [](ModelDesc& m) { m.motions[0].tracks[0].nameLengthOverride = -5; }, true,
         99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(loadDamagedSample(c.damage), 0);
        ASSERT_EQ(model->meshes.size(), 1u);
        EXPECT_EQ(model->meshes[0].skinned, c.skinned ? 1 : 0);
        EXPECT_EQ(engineMesh(0)->hasSkin, c.skinned ? 1 : 0);
        if (c.waveTracks == 99) {
            EXPECT_EQ(model->motions.count("wave"), 0u);
        } else {
            ASSERT_EQ(model->motions.count("wave"), 1u);
            EXPECT_EQ(model->motions.at("wave")->tracks.size(), c.waveTracks);
        }
    }
}

TEST_F(ModelReader, TextSkinLimits)
{
    for (int bones : {255, 256}) {
        SCOPED_TRACE(bones);
        ModelDesc sample = ModelTest::sampleModel();
        sample.morphs.clear();
        auto& list = sample.meshes[0].bones;
        list.resize(static_cast<size_t>(bones), ModelTest::BoneDesc{"root", {}, {}, Matrix4x4()});
        model->eraseMeshes("sample.mdl");
        EXPECT_EQ(load(ModelTest::textModel(sample)), bones == 255 ? 0 : -1);
    }
}

// Every prefix of a text file: the reader answers 0 or -1 and never reads
// past what it was given (the sanitizers watch).
TEST_F(ModelReader, EveryTruncationOfATextModelLoadsOrFailsCleanly)
{
    const std::string whole = ModelTest::textModel(ModelTest::sampleModel());
    for (size_t size = 0; size <= whole.size(); size += 7) {
        model->release();
        model = new Ostrel::CModel(&graphics, &files);
        const int result = load(whole.substr(0, size));
        EXPECT_TRUE(result == 0 || result == -1) << size;
    }
}

// Every prefix of a binary model, cut at every length: a cut inside a chunk
// (a count asking for more bytes than are left included) refuses the whole
// file and says so, without reading past what it was given. A cut just after
// a chunk's end, or inside the next tag (which the scan passes over as it
// passes over any bytes between chunks), leaves a whole file of fewer chunks
// and loads; a cut before the first chunk gives no model.
TEST_F(ModelReader, EveryCutOfABinaryModelInsideAChunkIsRefused)
{
    const std::string cutShort = "the file ends inside a chunk: it is cut short";
    const std::string noChunk = "the file holds no chunk of a model";
    for (int version : {0, 2}) {
        ModelDesc full = ModelTest::sampleModel();
        full.version = version;
        if (version == 0) full.motions.clear();
        // The writer puts frames, meshes, morphs and motions in that order:
        // the file written with fewer of them is where a chunk ends.
        ModelDesc part = full;
        part.frames.clear();
        part.meshes.clear();
        part.morphs.clear();
        part.motions.clear();
        const size_t versionEnd = ModelTest::binaryModel(part).size();
        std::vector<size_t> chunkEnds;
        part.frames = full.frames;
        chunkEnds.push_back(ModelTest::binaryModel(part).size());
        part.meshes = full.meshes;
        chunkEnds.push_back(ModelTest::binaryModel(part).size());
        part.morphs = full.morphs;
        chunkEnds.push_back(ModelTest::binaryModel(part).size());
        const std::string whole = ModelTest::binaryModel(full);
        chunkEnds.push_back(whole.size());
        int loaded = 0;
        for (size_t size = 0; size <= whole.size(); ++size) {
            SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(size) + " of " +
                         std::to_string(whole.size()) + " bytes");
            const bool whole_ = std::any_of(chunkEnds.begin(), chunkEnds.end(),
                                            [&](size_t end) { return size >= end && size <= end + 4; });
            model->release();
            model = new Ostrel::CModel(&graphics, &files);
            const int result = load(whole.substr(0, size));
            if (whole_) {
                EXPECT_EQ(result, 0) << model->lastLoadError();
                ++loaded;
                continue;
            }
            EXPECT_EQ(result, -1);
            const std::string& why = model->lastLoadError();
            if (size == 0) EXPECT_EQ(why, "the file is empty");
            else if (size <= versionEnd + 4) EXPECT_TRUE(why == noChunk || why == cutShort) << why;
            else EXPECT_EQ(why, cutShort);
        }
        EXPECT_EQ(loaded, version == 0 ? 11 : 16);
    }
}

// Past a chunk that fails, where the file's next chunk starts cannot be
// told: a chunk there that runs past the end is left out, and the load says
// so once. After an intact mesh the same cut refuses the file.
TEST_F(ModelReader, ACutAfterADamagedChunkLeavesTheChunkOutAndSaysSo)
{
    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged mesh" : "intact mesh");
        ModelDesc sample = ModelTest::sampleModel();
        sample.motions.clear();
        if (damaged) sample.meshes[0].normalCountOverride = 3;
        std::string bytes = ModelTest::binaryModel(sample);
        bytes.resize(bytes.size() - 10);  // inside the morph's positions
        model->release();
        model = new Ostrel::CModel(&graphics, &files);
        if (!damaged) {
            EXPECT_EQ(load(bytes), -1);
            EXPECT_EQ(model->lastLoadError(), "the file ends inside a chunk: it is cut short");
            continue;
        }
        ASSERT_EQ(load(bytes), 0) << model->lastLoadError();
        EXPECT_EQ(model->bones.size(), 2u);
        EXPECT_TRUE(model->meshes.empty());
        EXPECT_NE(model->lastLoadNote().find("runs past the end of the file is left out"), std::string::npos)
            << model->lastLoadNote();
    }
}

// Counts that ask for more bytes than the file holds: the file ends inside
// that chunk, whatever the chunk.
TEST_F(ModelReader, CountsPastTheEndOfTheFileRefuseTheFile)
{
    struct Case {
        const char* name;
        void (*damage)(ModelDesc&);
    } cases[] = {
        {"more vertices", [](ModelDesc& m) { m.meshes[0].vertexCountOverride = 0x10000000; }},
        {"a bone name longer than the file", [](ModelDesc& m) { m.motions[0].tracks[0].nameLengthOverride = 1 << 30; }},
        {"more keys than bytes", [](ModelDesc& m) { m.motions[0].keyCount = 1 << 28; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadDamagedSample(c.damage), -1);
        EXPECT_EQ(model->lastLoadError(), "the file ends inside a chunk: it is cut short");
    }
}

TEST_F(ModelReader, MotionFilesAndTheirVersions)
{
    ModelDesc sample = ModelTest::sampleModel();
    // A text model's motion set is read for its structure and adds nothing.
    const std::string motionSet =
        "AMST wave {\n ANIM { {arm} AKEY { } SAME { } 1 2 3 }\n LOOP { }\n}\n";
    ASSERT_EQ(load(ModelTest::textModel(sample) + motionSet), 0) << model->lastLoadError();
    EXPECT_EQ(model->bones.size(), 2u);
    EXPECT_EQ(model->meshes.size(), 1u);
    EXPECT_TRUE(model->motions.empty());
    ModelTest::MotionDesc walk = sample.motions[0];
    walk.name = "walk";
    files.put("motion/walk.v2.anm", ModelTest::binaryMotionFile({walk}, 2));
    files.put("motion/walk.v1.anm", ModelTest::binaryMotionFile({walk}, 1));
    files.put("motion/walk.amst.anm", ModelTest::binaryModel([&] {
                  ModelDesc m;
                  m.version = 2;
                  m.motions = {walk};
                  return m;
              }()));
    EXPECT_EQ(model->loadMotion("motion/walk.v1.anm"), 0);
    EXPECT_EQ(model->motions.size(), 0u) << "version 1 files hold no ANIM motions";
    EXPECT_EQ(model->loadMotion("motion/walk.amst.anm"), 0);
    EXPECT_EQ(model->motions.size(), 0u) << "version 2 motion files read ANIM chunks only";
    EXPECT_EQ(model->loadMotion("motion/walk.v2.anm"), 0);
    ASSERT_EQ(model->motions.count("walk"), 1u);
    EXPECT_EQ(model->motions.at("walk")->tracks.size(), 1u);
    EXPECT_EQ(model->loadMotion("motion/missing.anm"), -1);
}

TEST_F(ModelReader, MorphFilesAndLists)
{
    ModelDesc sample = ModelTest::sampleModel();
    sample.morphs.clear();
    ASSERT_EQ(load(ModelTest::binaryModel(sample)), 0);
    const ModelTest::MorphDesc frown{"frown", "", {0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2}, {0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0}};
    files.put("morph/frown.mrp", ModelTest::binaryMorphFile({frown}));
    files.put("morph/bad.mrp", ModelTest::binaryMorphFile({frown}, 5));
    EXPECT_EQ(model->loadMorph("nobody", "morph/frown.mrp"), -1);
    EXPECT_EQ(model->loadMorph("body", "morph/bad.mrp"), -1) << "a vertex count unlike the mesh's ends the load";
    EXPECT_TRUE(model->meshes[0].morphTargets.empty());
    ASSERT_EQ(model->loadMorph("body", "morph/frown.mrp"), 0);
    const Ostrel::SModelMesh& mesh = model->meshes[0];
    ASSERT_EQ(mesh.morphTargets.count("frown"), 1u);
    EXPECT_FLOAT_EQ(mesh.morphTargets.at("frown").vertices[3].position[2], 2.0f);
    EXPECT_FLOAT_EQ(mesh.morphTargets.at("frown").vertices[3].normal[1], 1.0f);
    EXPECT_EQ(engineMesh(0)->hasMorph, 1);
    ASSERT_TRUE(mesh.morphBuffer) << "the first morph target brings the morph constants";
    EXPECT_EQ(static_cast<FakeConstantBufferSet*>(mesh.subsets[0].constants.Get())->vs[2], mesh.morphBuffer.Get());
    EXPECT_EQ(static_cast<FakeDeviceState*>(mesh.skinningState.Get())->variant, 2);
}

}  // namespace
