// Valid models with chunk tags where the format lets any bytes be: in the
// names of meshes, bones, morphs, motions and materials, and in vertex,
// normal, texture-coordinate, morph and motion-key bytes. The byte scan
// finds such a tag and reads a chunk there that is not one of the file's
// own; whatever that chunk does, a model the reader of before (kept in
// before/, the reader as it was until a file cut short was refused whole)
// loaded must load alike, and cuts inside the file's own chunks stay
// refused.
//
// CI runs a fixed subset (three offsets, three endings); set
// MODEL_VARIANTS=all for every offset and ending.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModelFakes.h"
#include "ModelScriptFixture.h"
#include "ModelWriter.h"
#include "Zelta/ReadFully.h"
#include "before/MdlLoaderBin.h"
#include "before/MdlLoaderText.h"
#include "model/Model.h"

namespace {

using ModelTest::ModelDesc;

// Every chunk, sub-chunk and material tag of both formats.
const char* const kTags[] = {"VRSN", "FRME", "MESH", "MRPH", "AMST", "EFCT", "CLSN", "TXFL", "PHSX", "TRNS", "VRTX",
                             "FACE", "NRML", "TSPC", "TXUV", "MLST", "SKIN", "BONE", "BASE", "STRM", "INDX", "AKEY",
                             "ANIM", "LOOP", "OFST", "SAME", "MTRL", "SBST", "BUND", "DESC", "NAME", "DFSE", "ABNT",
                             "EMSV", "SPCR", "BUMP", "TOON", "CLNG", "SHDW", "ALPH", "BLND", "ABZW", "BBTX", "TECH"};

bool everyVariant()
{
    const char* asked = std::getenv("MODEL_VARIANTS");
    return asked && std::strcmp(asked, "all") == 0;
}

struct Variant {
    std::string name;
    bool binary;
    ModelDesc model;
};

enum class Place { Mesh, Bone, Morph, Motion, Material };

// The sample of a version: motions are written in the layout of version 2,
// so only a file of version 2 carries them.
ModelDesc sampleOf(int version)
{
    ModelDesc model = ModelTest::sampleModel();
    model.version = version;
    if (version != 2) model.motions.clear();
    return model;
}

void rename(ModelDesc& model, Place place, const std::string& name)
{
    ModelTest::MeshDesc& mesh = model.meshes[0];
    switch (place) {
    case Place::Mesh:
        mesh.name = name;
        for (auto& morph : model.morphs) morph.baseMesh = name;
        break;
    case Place::Bone:
        // The arm: its frame, its skin entry and its motion track.
        model.frames[0].children[0].name = name;
        mesh.bones[1].name = name;
        for (auto& motion : model.motions) motion.tracks[0].bone = name;
        break;
    case Place::Morph:
        model.morphs[0].name = name;
        break;
    case Place::Motion:
        model.motions[0].name = name;
        break;
    case Place::Material:
        mesh.materials[1] = name;
        break;
    }
}

// The tag's bytes over two neighbouring floats, from byte offset of the first.
void plant(float* pair, const char* tag, int offset)
{
    unsigned char bytes[8];
    std::memcpy(bytes, pair, 8);
    std::memcpy(bytes + offset, tag, 4);
    std::memcpy(pair, bytes, 8);
}

std::vector<Variant> variants()
{
    const bool all = everyVariant();
    const std::vector<int> offsets = all ? std::vector<int>{0, 1, 2, 3, 4, 5} : std::vector<int>{0, 1, 5};
    const std::vector<std::string> endings = all ? std::vector<std::string>{"", "s", "_arm", "body", "01", "Left"}
                                                 : std::vector<std::string>{"", "_arm", "body"};
    const struct {
        Place place;
        const char* name;
    } places[] = {{Place::Mesh, "mesh"}, {Place::Bone, "bone"}, {Place::Morph, "morph"}, {Place::Motion, "motion"},
                  {Place::Material, "material"}};
    std::vector<Variant> out;
    for (int version : {0, 1, 2}) {
        for (const char* tag : kTags) {
            const std::string where = " v" + std::to_string(version) + " " + tag;
            for (const auto& place : places) {
                if (place.place == Place::Motion && version != 2) continue;
                for (int offset : offsets) {
                    for (const std::string& ending : endings) {
                        ModelDesc model = sampleOf(version);
                        const std::string name = std::string(static_cast<size_t>(offset), 'q') + tag + ending;
                        rename(model, place.place, name);
                        for (bool binary : {true, false}) {
                            out.push_back({std::string(binary ? "binary" : "text") + where + " in the " + place.name +
                                               " name \"" + name + "\"",
                                           binary, model});
                        }
                    }
                }
            }
            // Data: only the binary format keeps floats as bytes.
            for (int offset = 0; offset < 4; ++offset) {
                const std::string at = " at byte " + std::to_string(offset);
                const auto add = [&](const char* what, auto change) {
                    ModelDesc model = sampleOf(version);
                    change(model);
                    out.push_back({"binary" + where + " in " + what + at, true, model});
                };
                add("the first vertex", [&](ModelDesc& m) { plant(&m.meshes[0].positions[0], tag, offset); });
                add("the last vertex", [&](ModelDesc& m) { plant(&m.meshes[0].positions[10], tag, offset); });
                add("a normal", [&](ModelDesc& m) { plant(&m.meshes[0].normals[6], tag, offset); });
                add("a texture coordinate", [&](ModelDesc& m) { plant(&m.meshes[0].texCoords[6], tag, offset); });
                add("a morph position", [&](ModelDesc& m) { plant(&m.morphs[0].positions[9], tag, offset); });
                if (version == 2) {
                    add("a motion key", [&](ModelDesc& m) { plant(&m.motions[0].keys[1].m[3][0], tag, offset); });
                }
            }
        }
    }
    return out;
}

void appendBytes(std::string& out, const void* data, size_t n) { out.append(static_cast<const char*>(data), n); }

template <class T>
void appendValue(std::string& out, const T& value)
{
    appendBytes(out, &value, sizeof value);
}

std::string boneName(const Ostrel::CModelFrame* bone) { return bone ? "<" + bone->getName() + ">" : "<none>"; }

// Everything a load puts into the model, as one string.
std::string contents(Ostrel::CModel& model)
{
    std::string out = "bones:";
    for (const Ostrel::CModelFrame* bone : model.bones) {
        out += boneName(bone) + boneName(bone->parentBone);
        appendValue(out, bone->restLocal);
        appendValue(out, bone->offsetMatrix);
    }
    out += "\nmeshes:";
    for (const Ostrel::SModelMesh& mesh : model.meshes) {
        out += "<" + mesh.modelName + "/" + mesh.name + ">" + boneName(mesh.attachBone);
        appendValue(out, mesh.vertexCount);
        appendValue(out, mesh.skinned);
        appendValue(out, mesh.boneParameter);
        appendValue(out, mesh.boneCount);
        auto* fake = static_cast<ModelTest::FakeMesh*>(mesh.mesh.Get());
        appendValue(out, fake->indexCount);
        appendValue(out, fake->hasMorph);
        appendValue(out, fake->hasSkin);
        for (const auto* stream :
             {&fake->positions, &fake->normals, &fake->texCoords, &fake->tangents, &fake->skin, &fake->indices}) {
            appendValue(out, stream->size());
            appendBytes(out, stream->data(), stream->size());
        }
        for (const std::string& name : mesh.skinBoneNames) out += "<" + name + ">";
        for (const auto& [name, offset] : mesh.skinOffsets) {
            out += "<" + name + ">";
            appendValue(out, offset);
        }
        for (const Ostrel::SModelSubset& subset : mesh.subsets) {
            out += "<" + subset.name + ">";
            appendValue(out, subset.firstIndex);
            appendValue(out, subset.faceCount);
            for (const Ostrel::SModelCullShape& shape : subset.cullShapes) {
                appendValue(out, shape.fileValues);
                appendValue(out, shape.kind);
                appendValue(out, shape.values);
                out += boneName(shape.bone);
            }
        }
        std::map<std::string, const Ostrel::SModelMorphTarget*> targets;
        for (const auto& [name, target] : mesh.morphTargets) targets[name] = &target;
        for (const auto& [name, target] : targets) {
            out += "<" + name + ">";
            std::vector<Ostrel::SModelMorphVertex> scratch;
            const auto vertices = target->allVertices(scratch);
            appendBytes(out, vertices.data(), vertices.size() * sizeof(Ostrel::SModelMorphVertex));
        }
    }
    out += "\nmotions:";
    for (const auto& [name, motion] : model.motions) {
        out += "<" + name + ">";
        appendValue(out, motion->length);
        appendValue(out, motion->keyCount);
        appendValue(out, motion->bonesPerKey);
        for (const auto& track : motion->tracks) {
            out += boneName(track.bone);
            appendValue(out, track.column);
            appendValue(out, track.fileMatrices);
        }
        appendBytes(out, motion->keys.data(), motion->keys.size() * sizeof(Zelta::Matrix4x4));
    }
    return out;
}

// Runs an entry point of the reader of before, binary or text, over the file
// at path into the model: 0, or -1 and why.
int runBefore(Ostrel::CModel& model, Zelta::IFileManager& files, const char* path, bool binary,
              const std::string& name, const std::function<int(Ostrel::Before::CMdlLoader&)>& entry,
              std::string& why)
{
    auto file = Zelta::Ref<Zelta::IFile>::Adopt(files.Open(path, 0, Zelta::FILE_OPEN_READ, 0));
    Ostrel::Before::CMdlLoader* loader =
        binary ? static_cast<Ostrel::Before::CMdlLoader*>(new Ostrel::Before::CMdlLoaderBin(file.Get(), &model))
               : new Ostrel::Before::CMdlLoaderText(file.Get(), &model);
    loader->setName(name);
    int result = -1;
    try {
        result = entry(*loader) >= 0 ? 0 : -1;
    } catch (const Ostrel::Before::LoadFailure&) {
        why = loader->lastMessage();
    } catch (const Ostrel::Before::ChunkFailure& failure) {
        why = failure.reason;
    }
    loader->release();
    return result;
}

class ModelVariants : public testing::Test {
protected:
    struct Load {
        int result;
        std::string contents;
        std::string why;
        // What setMorph answers from each mesh's first morph target to its
        // last, and what it gives the mesh.
        std::string blends;
    };

    static std::string blends(Ostrel::CModel& model)
    {
        std::string out;
        for (size_t m = 0; m < model.meshes.size(); ++m) {
            Ostrel::SModelMesh& mesh = model.meshes[m];
            if (mesh.morphTargets.empty()) continue;
            std::map<std::string, int> names;
            for (const auto& [name, target] : mesh.morphTargets) names[name] = 0;
            const int answer = model.setMorph(mesh.name.c_str(), names.begin()->first.c_str(),
                                              names.rbegin()->first.c_str());
            auto* fake = static_cast<ModelTest::FakeMesh*>(model.meshes[m].mesh.Get());
            out += "<" + mesh.name + ">";
            appendValue(out, answer);
            appendBytes(out, fake->positionsAndNormals.data(), fake->positionsAndNormals.size() * sizeof(float));
            appendBytes(out, fake->morph.data(), fake->morph.size());
        }
        return out;
    }

    Load loadNow(const std::string& bytes)
    {
        files.put(kPath, bytes);
        auto* model = new Ostrel::CModel(&graphics, &files);
        Load load{model->loadModel(kPath), "", "", ""};
        load.why = model->lastLoadError();
        if (load.result == 0) {
            load.contents = contents(*model);
            load.blends = blends(*model);
        }
        model->release();
        return load;
    }

    Load loadBefore(const std::string& bytes, bool binary)
    {
        files.put(kPath, bytes);
        auto* model = new Ostrel::CModel(&graphics, &files);
        Load load{-1, "", "", ""};
        load.result = runBefore(*model, files, kPath, binary, "sample.mdl",
                                [](Ostrel::Before::CMdlLoader& loader) { return loader.loadModel(); }, load.why);
        if (load.result == 0) {
            load.contents = contents(*model);
            load.blends = blends(*model);
        }
        model->release();
        return load;
    }

    static constexpr const char* kPath = "data/sample.mdl";
    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
};

// Every variant the reader of before loaded loads alike now: the same
// bones, meshes, streams, materials, morph targets and motions.
TEST_F(ModelVariants, EveryModelLoadedBeforeLoadsAlike)
{
    size_t count = 0, loadedBefore = 0, loadedNow = 0;
    std::vector<std::string> otherwise;
    for (const Variant& variant : variants()) {
        ++count;
        const std::string bytes =
            variant.binary ? ModelTest::binaryModel(variant.model) : ModelTest::textModel(variant.model);
        const Load before = loadBefore(bytes, variant.binary);
        const Load now = loadNow(bytes);
        loadedBefore += before.result == 0;
        loadedNow += now.result == 0;
        if (before.result != 0) {
            // A text model keeps ending its load where it did.
            if (!variant.binary) {
                EXPECT_EQ(now.result, -1) << variant.name;
            }
            continue;
        }
        if (now.result != 0) otherwise.push_back(variant.name + ": refused: " + now.why);
        else if (now.contents != before.contents) otherwise.push_back(variant.name + ": loaded otherwise");
    }
    std::printf("%zu variants: %zu loaded before, %zu now\n", count, loadedBefore, loadedNow);
    EXPECT_EQ(otherwise.size(), 0u) << "of " << loadedBefore << " loaded before, for example:\n"
                                    << (otherwise.empty() ? "" : otherwise.front()) << "\n"
                                    << (otherwise.size() > 1 ? otherwise.back() : "");
}

// Valid models of many chunks with tags in their bytes, at sizes where a
// bound that counted what the file's own chunks make (or guessed what a
// chunk found inside a name makes) cut them: many meshes named after each
// chunk tag, a mesh of many vertices whose floats spell a tag, and morph
// targets that give no positions over large meshes. Each loads as the
// reader of before loaded it, and each mesh's first and last morph targets
// blend alike. CI runs the smaller sizes below; MODEL_SHAPES=large runs
// the larger ones (several minutes in the sanitizer build).
TEST_F(ModelVariants, LargeValidShapesLoadAsBefore)
{
    const char* asked = std::getenv("MODEL_SHAPES");
    const bool large = asked && std::strcmp(asked, "large") == 0;
    const int meshes = large ? 10000 : 400;
    const int taggedVertices = large ? 2000 : 400;
    // Without normals each vertex of x "MESH" starts a mesh that reads on
    // through the faces, materials and skin (about 2 KiB) and makes a mesh
    // (about 700 bytes), for the vertex's 16 bytes: past about 350 such
    // vertices that is more than 16 times the file, and the meshes past it
    // are left out, as of a name of "MESH" over and over.
    const int plainTaggedVertices = 320;
    const int morphVertices = large ? 65535 : 20000;
    const int targets = large ? 64 : 16;
    const char* const chunkTags[] = {"VRSN", "FRME", "MESH", "MRPH", "AMST", "EFCT", "CLSN", "TXFL", "PHSX"};

    struct Shape {
        std::string name;
        bool binary;
        ModelDesc model;
    };
    std::vector<Shape> shapes;
    const ModelTest::MeshDesc sample = ModelTest::sampleModel().meshes[0];
    for (const char* tag : chunkTags) {
        // Meshes named TAG_0, TAG_1, ...; the morph target of the first.
        ModelDesc named = sampleOf(2);
        named.meshes.clear();
        for (int i = 0; i < meshes; ++i) {
            named.meshes.push_back(sample);
            named.meshes.back().name = std::string(tag) + "_" + std::to_string(i);
        }
        named.morphs[0].baseMesh = named.meshes[0].name;
        for (bool binary : {true, false}) {
            shapes.push_back({std::to_string(meshes) + (binary ? " binary" : " text") + " meshes named " + tag + "_n",
                              binary, named});
        }
        // A mesh whose vertices' x spell the tag, with y the vertex number
        // or zero (a NUL right after the tag), with normals and texture
        // coordinates or, with y zero, without (then the chunks found in
        // the vertices read on to the faces and materials, and a tag of a
        // mesh makes one mesh per vertex).
        for (const auto& [zeros, streams] : {std::pair{false, true}, {true, true}, {true, false}}) {
            ModelDesc floats = sampleOf(2);
            ModelTest::MeshDesc& mesh = floats.meshes[0];
            ModelTest::MorphDesc& morph = floats.morphs[0];
            float x;
            std::memcpy(&x, tag, 4);
            ModelTest::clearVertices(mesh);
            morph.positions.clear();
            const int vertices = streams ? taggedVertices : plainTaggedVertices;
            for (int i = 0; i < vertices; ++i) {
                const float y = zeros ? 0.0f : static_cast<float>(i);
                mesh.positions.insert(mesh.positions.end(), {x, y, 0.0f});
                if (streams) {
                    mesh.normals.insert(mesh.normals.end(), {0.0f, 0.0f, -1.0f});
                    mesh.texCoords.insert(mesh.texCoords.end(), {0.5f, y});
                }
                morph.positions.insert(morph.positions.end(), {x, y, 1.0f});
            }
            shapes.push_back({std::to_string(vertices) + " vertices of x " + tag + (zeros ? ", y 0" : "") +
                                  (streams ? "" : ", no normals"),
                              true, floats});
        }
    }
    // Morph targets naming their base and giving no positions, over a large
    // mesh with and without normals of its own; in a second file one of
    // them gives normals and one positions.
    for (const auto& [normals, mixed] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        ModelDesc morphs = sampleOf(2);
        ModelTest::MeshDesc& mesh = morphs.meshes[0];
        ModelTest::clearVertices(mesh);
        for (int i = 0; i < morphVertices; ++i) {
            const float a = static_cast<float>(i);
            mesh.positions.insert(mesh.positions.end(), {a, a * 0.5f, 1.0f});
            if (normals) mesh.normals.insert(mesh.normals.end(), {0.0f, a / static_cast<float>(morphVertices), 1.0f});
        }
        morphs.morphs.clear();
        for (int t = 0; t < targets; ++t) {
            ModelTest::MorphDesc target{"t" + std::to_string(t), "body", {}, {}, false};
            if (mixed && t == 1) target.normals.assign(static_cast<size_t>(morphVertices) * 3, 0.25f);
            if (mixed && t == targets - 1) {
                target.positions = mesh.positions;
                target.positionsGiven = true;
            }
            morphs.morphs.push_back(target);
        }
        for (bool binary : {true, false}) {
            shapes.push_back({std::to_string(targets) + " targets without positions over " +
                                  std::to_string(morphVertices) + " vertices" + (normals ? "" : " without normals") +
                                  (mixed ? ", with targets of normals and positions" : "") +
                                  (binary ? ", binary" : ", text"),
                              binary, morphs});
        }
    }

    for (const Shape& shape : shapes) {
        const std::string bytes =
            shape.binary ? ModelTest::binaryModel(shape.model) : ModelTest::textModel(shape.model);
        const Load before = loadBefore(bytes, shape.binary);
        const Load now = loadNow(bytes);
        if (before.result != 0) {
            // A text model keeps ending its load where it did (a binary one
            // leaves out the chunk that ended it).
            if (!shape.binary) {
                EXPECT_EQ(now.result, -1) << shape.name;
            }
            continue;
        }
        EXPECT_EQ(now.result, 0) << shape.name << ": " << now.why;
        EXPECT_TRUE(now.contents == before.contents) << shape.name << ": loaded otherwise";
        EXPECT_TRUE(now.blends == before.blends) << shape.name << ": blends otherwise";
    }
}

// Effects and collisions keep nothing, so a damaged one (or one the scan
// finds in a name) is only left out of a binary model; a text model ends its
// load on it, as on any token out of place.
TEST_F(ModelVariants, EffectsAndCollisionsThatFailAreLeftOut)
{
    for (const char* tag : {"EFCT", "CLSN"}) {
        for (int version : {0, 1, 2}) {
            for (Place place : {Place::Mesh, Place::Bone, Place::Morph, Place::Material}) {
                const std::string name = std::string(tag) + "body";
                SCOPED_TRACE(name + " v" + std::to_string(version) + " place " +
                             std::to_string(static_cast<int>(place)));
                ModelDesc model = sampleOf(version);
                rename(model, place, name);
                const Load now = loadNow(ModelTest::binaryModel(model));
                ASSERT_EQ(now.result, 0) << now.why;
                // Loaded as written: the same as the model written with a
                // name that spells no tag.
                rename(model, place, "Xbody");
                std::string plain = loadNow(ModelTest::binaryModel(model)).contents;
                for (size_t at = plain.find("Xbody"); at != std::string::npos; at = plain.find("Xbody", at)) {
                    plain.replace(at, 5, name);
                }
                EXPECT_TRUE(now.contents == plain);
            }
        }
    }
    const std::string damaged[] = {"CLSN name { x }", "EFCT name { MTRL { 1 } }", "CLSN name x }"};
    for (const std::string& chunk : damaged) {
        SCOPED_TRACE(chunk);
        const Load binary = loadNow(ModelTest::binaryModel(ModelTest::sampleModel()) + chunk + "\n");
        EXPECT_EQ(binary.result, 0) << binary.why;
        const Load text = loadNow(ModelTest::textModel(ModelTest::sampleModel()) + chunk + "\n");
        EXPECT_EQ(text.result, -1);
    }
}

// Cuts of models with tags inside their chunks, at every length: a cut
// inside one of the file's own chunks refuses the file as cut short,
// whatever the chunks found inside it do; a cut at a chunk's end (or in the
// next tag) loads.
TEST_F(ModelVariants, EveryCutInsideTheFilesOwnChunksIsRefused)
{
    const std::string cutShort = "the file ends inside a chunk: it is cut short";
    struct Case {
        const char* name;
        void (*change)(ModelDesc&);
    } cases[] = {
        {"a bone named MRPH", [](ModelDesc& m) { rename(m, Place::Bone, "MRPH"); }},
        {"a bone named MESH_arm", [](ModelDesc& m) { rename(m, Place::Bone, "MESH_arm"); }},
        {"a mesh named MESH_arm", [](ModelDesc& m) { rename(m, Place::Mesh, "MESH_arm"); }},
        {"a key of 3285.1429 (FRME)", [](ModelDesc& m) { m.motions[0].keys[1].m[3][0] = 3285.1429f; }},
        {"MESH in a motion key", [](ModelDesc& m) { plant(&m.motions[0].keys[1].m[3][0], "MESH", 0); }},
        {"MRPH in a morph position", [](ModelDesc& m) { plant(&m.morphs[0].positions[9], "MRPH", 0); }},
        {"AMST in the last vertex", [](ModelDesc& m) { plant(&m.meshes[0].positions[10], "AMST", 1); }},
        {"a material named CLSN", [](ModelDesc& m) { rename(m, Place::Material, "CLSN"); }},
    };
    for (const Case& c : cases) {
        ModelDesc full = sampleOf(2);
        c.change(full);
        // The writer puts frames, meshes, morphs and motions in that order.
        ModelDesc part = full;
        part.frames.clear();
        part.meshes.clear();
        part.morphs.clear();
        part.motions.clear();
        std::vector<size_t> ends{ModelTest::binaryModel(part).size()};
        part.frames = full.frames;
        ends.push_back(ModelTest::binaryModel(part).size());
        part.meshes = full.meshes;
        ends.push_back(ModelTest::binaryModel(part).size());
        part.morphs = full.morphs;
        ends.push_back(ModelTest::binaryModel(part).size());
        const std::string whole = ModelTest::binaryModel(full);
        ends.push_back(whole.size());
        for (size_t size = ends[1] + 5; size <= whole.size(); ++size) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " of " + std::to_string(whole.size()));
            const bool atAnEnd = std::any_of(ends.begin(), ends.end(),
                                             [&](size_t end) { return size >= end && size <= end + 4; });
            const Load load = loadNow(whole.substr(0, size));
            if (atAnEnd) {
                EXPECT_EQ(load.result, 0) << load.why;
            } else {
                EXPECT_EQ(load.result, -1);
                EXPECT_EQ(load.why, cutShort);
            }
        }
    }
}


// ---- long names ---------------------------------------------------------------

// Each kind of name a model, its motion file and its morph file hold.
enum class Named { Bone, Mesh, Morph, MorphFile, Motion, MotionFile, Material };

// A model in one format with a motion file and a morph file beside it (both
// binary), one of its names replaced, and the names to look things up by.
struct NamedFiles {
    std::string model, motion, morph;
    std::string bone = "arm", mesh = "body", target = "smile", fileTarget = "frown", motionName = "wave",
                fileMotion = "walk", material = "cloth";
};

NamedFiles namedFiles(Named kind, const std::string& name, bool binary)
{
    NamedFiles out;
    std::string* const names[] = {&out.bone,       &out.mesh,       &out.target,  &out.fileTarget,
                                  &out.motionName, &out.fileMotion, &out.material};
    *names[static_cast<size_t>(kind)] = name;
    ModelDesc model = ModelTest::sampleModel();
    // The arm: its frame, its skin entry and its motion tracks.
    model.frames[0].children[0].name = out.bone;
    ModelTest::MeshDesc& mesh = model.meshes[0];
    mesh.name = out.mesh;
    mesh.bones[1].name = out.bone;
    mesh.materials[1] = out.material;
    model.morphs[0].name = out.target;
    model.morphs[0].baseMesh = out.mesh;
    model.motions[0].name = out.motionName;
    model.motions[0].tracks[0].bone = out.bone;
    ModelTest::MotionDesc walk = model.motions[0];
    walk.name = out.fileMotion;
    const ModelTest::MorphDesc frown{out.fileTarget, "", {0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 2}, {}};
    out.model = binary ? ModelTest::binaryModel(model) : ModelTest::textModel(model);
    out.motion = ModelTest::binaryMotionFile({walk});
    out.morph = ModelTest::binaryMorphFile({frown});
    return out;
}

// A name of length bytes of lower-case letters, which spell no tag, with a
// tag written from its second byte and one from its middle where given.
std::string longName(size_t length, const char* first, const char* middle)
{
    std::string name(length, 'a');
    for (size_t i = 0; i < length; ++i) name[i] = static_cast<char>('a' + i % 26);
    if (first && length >= 5) name.replace(1, 4, first);
    if (middle && length >= 12) name.replace(length / 2, 4, middle);
    return name;
}

class LongNames : public ModelScriptTest::ModelScripts {
protected:
    static constexpr const char* kModel = "long.mdl";

    // What the script calls of AreKeptWholeAndFoundByName answer of a
    // model, asked through the model's own methods (the bone's create asks
    // for the frame).
    static std::string lookUps(Ostrel::CModel& model, const NamedFiles& f, const std::string& exportPath)
    {
        const auto answer = [](int value) { return "|" + std::to_string(value); };
        const auto truth = [](bool value) { return std::string(value ? "|true" : "|false"); };
        std::string out = answer(model.findFrame(f.bone) ? 0 : -1);
        out += answer(model.exportPhysicsSetting(f.bone.c_str(), exportPath.c_str()));
        out += truth(!model.meshes.empty() && model.meshes[0].name == f.mesh);
        out += answer(model.setMorph(f.mesh.c_str(), f.target.c_str(), f.target.c_str()));
        out += answer(model.setMorph(f.mesh.c_str(), f.fileTarget.c_str(), f.fileTarget.c_str()));
        out += answer(model.getMaterialVisible(kModel, f.mesh.c_str(), f.material.c_str()));
        out += answer(model.setMaterialVisible(kModel, f.mesh.c_str(), f.material.c_str(), 0));
        out += answer(model.getMaterialVisible(kModel, f.mesh.c_str(), f.material.c_str()));
        out += truth(model.getMotionMaxFrameTimeByName(f.motionName.c_str()) > 0.0f);
        out += truth(model.getMotionMaxFrameTimeByName(f.fileMotion.c_str()) > 0.0f);
        return out;
    }

    // Loads the model, its motion and its morph file as lookUps' model, and
    // leaves the script calls that ask what lookUps asks as lookUps().
    static std::string script(const NamedFiles& f, const std::string& exportPath)
    {
        return "::m <- SQModel(\"m\")\n"
               "::names <- {bone = \"" + f.bone + "\", mesh = \"" + f.mesh + "\", target = \"" + f.target +
               "\", fileTarget = \"" + f.fileTarget + "\", motion = \"" + f.motionName + "\", fileMotion = \"" +
               f.fileMotion + "\", material = \"" + f.material + "\"}\n"
               "out = \"\" + m.loadModel(\"long.mdl\")\n"
               "if (out == \"0\") {\n"
               "  m.loadMotion(\"walk.anm\")\n"
               "  out += \"|\" + m.loadMorph(names.mesh, \"frown.mrp\")\n"
               "}\n"
               "function lookUps() {\n"
               "  local bone = SQBone(\"bone\")\n"
               "  out = \"|\" + bone.create(\"m\", names.bone)\n"
               "  out += \"|\" + m.exportPhysicsSetting(names.bone, \"" + exportPath + "\")\n"
               "  out += \"|\" + (m.getMeshName(\"\", 0) == names.mesh)\n"
               "  out += \"|\" + m.setMorph(names.mesh, names.target, names.target)\n"
               "  out += \"|\" + m.setMorph(names.mesh, names.fileTarget, names.fileTarget)\n"
               "  out += \"|\" + m.getMaterialVisible(\"long.mdl\", names.mesh, names.material)\n"
               "  out += \"|\" + m.setMaterialVisible(\"long.mdl\", names.mesh, names.material, 0)\n"
               "  out += \"|\" + m.getMaterialVisible(\"long.mdl\", names.mesh, names.material)\n"
               "  out += \"|\" + (m.getMotionMaxFrameTimeByName(names.motion) > 0)\n"
               "  out += \"|\" + (m.getMotionMaxFrameTimeByName(names.fileMotion) > 0)\n"
               "}\n";
    }

    // The model, its motion and its morph file loaded by the reader of
    // before: the model's answer, then (when it loaded) the morph file's,
    // what the model holds and what lookUps answers.
    struct OldLoad {
        std::string answers;
        std::string contents;
    };
    OldLoad loadBefore(const NamedFiles& f, bool binary, const std::string& exportPath)
    {
        using Loader = Ostrel::Before::CMdlLoader;
        auto* model = new Ostrel::CModel(&graphics, &modelFiles);
        std::string why;
        const int loaded = runBefore(*model, modelFiles, kModel, binary, kModel,
                                     [](Loader& loader) { return loader.loadModel(); }, why);
        OldLoad out{std::to_string(loaded), ""};
        if (loaded == 0) {
            runBefore(*model, modelFiles, "walk.anm", true, "walk.anm",
                      [](Loader& loader) { return loader.loadMotion(); }, why);
            const int morphed = runBefore(*model, modelFiles, "frown.mrp", true, "frown.mrp",
                                          [&](Loader& loader) { return loader.loadMorph(f.mesh); }, why);
            out.answers += "|" + std::to_string(morphed);
            out.contents = contents(*model);
            out.answers += lookUps(*model, f, exportPath);
        }
        model->release();
        return out;
    }
};

// Valid models whose names are longer than a fixed buffer would hold, each
// kind of name in each format (the text format keeps its names as tokens,
// at most 1,023 bytes, and ends a load at a longer one), plain and holding
// tags the byte scan starts chunks at. Each loads as the reader of before
// loaded it, and every script call that finds a thing by its name finds it
// by the whole name the file holds.
//
// CI runs 7 lengths and 2 shapes; MODEL_VARIANTS=all runs 19 lengths up to
// 300,000 bytes and a shape for every tag.
TEST_F(LongNames, AreKeptWholeAndFoundByName)
{
    const bool all = everyVariant();
    const std::vector<size_t> lengths =
        all ? std::vector<size_t>{255, 256, 257, 258, 259, 260, 261, 262, 1000, 1022, 1023, 1024, 1025, 4096,
                                  65535, 65536, 70000, 100000, 300000}
            : std::vector<size_t>{259, 260, 261, 1000, 1022, 1024, 70000};
    struct Shape {
        std::string name;
        const char* first;
        const char* middle;
    };
    std::vector<Shape> shapes{{"plain", nullptr, nullptr}, {"holding MESH and FRME", "MESH", "FRME"}};
    if (all) {
        for (const char* tag : kTags) shapes.push_back({std::string("holding ") + tag, tag, tag});
    }
    const struct {
        Named kind;
        const char* name;
        bool text;  // the text format writes it (no motions there; the motion and morph files are binary)
    } places[] = {{Named::Bone, "bone", true},          {Named::Mesh, "mesh", true},
                  {Named::Morph, "morph target", true}, {Named::MorphFile, "morph file's target", false},
                  {Named::Motion, "motion", false},     {Named::MotionFile, "motion file's motion", false},
                  {Named::Material, "material", true}};
    const std::string exportPath = temporaryFile();
    size_t count = 0, loaded = 0;
    for (const auto& place : places) {
        for (size_t length : lengths) {
            for (const Shape& shape : shapes) {
                for (bool binary : {true, false}) {
                    if (!binary && !place.text) continue;
                    SCOPED_TRACE(std::string(binary ? "binary" : "text") + ", the " + place.name + " named " +
                                 std::to_string(length) + " bytes, " + shape.name);
                    ++count;
                    const NamedFiles f = namedFiles(place.kind, longName(length, shape.first, shape.middle), binary);
                    modelFiles.put(kModel, f.model);
                    modelFiles.put("walk.anm", f.motion);
                    modelFiles.put("frown.mrp", f.morph);
                    const OldLoad before = loadBefore(f, binary, exportPath);

                    std::string answers = Run(script(f, exportPath));
                    auto* shown = object("m");
                    ASSERT_TRUE(shown && shown->model()) << answers;
                    std::string now;
                    if (answers.rfind("0|", 0) == 0) {
                        ++loaded;
                        now = contents(*shown->model());
                        answers += Call("lookUps");
                    }
                    if (!shape.first) {
                        // A plain name is refused only where it is a text
                        // token: with the blank the writer puts before a
                        // brace (in a text model's frames, meshes and morph
                        // targets), a token of at most 1,023 bytes. A text
                        // model holds no motion of its own.
                        const size_t tokenRoom = place.kind == Named::Material ? 1023 : 1022;
                        const bool fits = (binary && place.kind != Named::Material) || length <= tokenRoom;
                        const std::string found =
                            std::string("0|0|0|0|true|0|0|1|0|0|") + (binary ? "true" : "false") + "|true";
                        EXPECT_EQ(answers, fits ? found : "-1");
                    }
                    // A binary model the reader of before refused may load
                    // now (one whose effect or collision chunk fails).
                    if (before.answers == "-1" && binary) continue;
                    EXPECT_TRUE(now == before.contents) << "loaded otherwise";
                    EXPECT_EQ(answers, before.answers);
                }
            }
        }
    }
    std::printf("%zu models with long names, %zu loaded\n", count, loaded);
}

}  // namespace
