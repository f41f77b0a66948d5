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
#include <string>
#include <vector>

#include "ModelFakes.h"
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
            appendBytes(out, target->vertices.data(), target->vertices.size() * sizeof(Ostrel::SModelMorphVertex));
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

class ModelVariants : public testing::Test {
protected:
    struct Load {
        int result;
        std::string contents;
        std::string why;
    };

    Load loadNow(const std::string& bytes)
    {
        files.put(kPath, bytes);
        auto* model = new Ostrel::CModel(&graphics, &files);
        Load load{model->loadModel(kPath), "", ""};
        load.why = model->lastLoadError();
        if (load.result == 0) load.contents = contents(*model);
        model->release();
        return load;
    }

    Load loadBefore(const std::string& bytes, bool binary)
    {
        files.put(kPath, bytes);
        auto* model = new Ostrel::CModel(&graphics, &files);
        auto file = Zelta::Ref<Zelta::IFile>::Adopt(files.Open(kPath, 0, Zelta::FILE_OPEN_READ, 0));
        Ostrel::Before::CMdlLoader* loader = binary
                                                 ? static_cast<Ostrel::Before::CMdlLoader*>(
                                                       new Ostrel::Before::CMdlLoaderBin(file.Get(), model))
                                                 : new Ostrel::Before::CMdlLoaderText(file.Get(), model);
        loader->setName("sample.mdl");
        Load load{-1, "", ""};
        try {
            load.result = loader->loadModel() >= 0 ? 0 : -1;
        } catch (const Ostrel::Before::LoadFailure&) {
            load.why = loader->lastMessage();
        } catch (const Ostrel::Before::ChunkFailure& failure) {
            load.why = failure.reason;
        }
        loader->release();
        if (load.result == 0) load.contents = contents(*model);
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

}  // namespace
