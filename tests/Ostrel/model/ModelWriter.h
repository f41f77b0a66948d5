/*
 * Walks plain description structs and appends block after block to one string, which is returned
 * as the whole file. A test builds a description or takes sampleModel(), changes it, and passes it
 * to binaryModel() or textModel(), which share materialBlocks() and count(). Blocks nest by braces
 * in both formats; the binary one puts raw numbers and zero-terminated names between them. Counts
 * come from the vector sizes unless an override replaces them, and an override leaves the data as
 * they are. Motions have binary writers alone.
 */
#pragma once

// Writes model, motion and morph files in the binary and the text format
// from a small description, for the reader tests, the fuzz corpora and the
// benchmark. A test damages a file by editing the description (or the bytes)
// before writing it.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Zelta/Matrix4x4.h"

namespace ModelTest {

// Children are held by value, so copying a frame copies the subtree below it; children added to
// the original later do not reach the copy.
struct FrameDesc {
    std::string name;
    Zelta::Matrix4x4 local;
    std::vector<FrameDesc> children;
};

// vertices[i] and weights[i] form one pair. The file states their number once, from vertices, so a
// well-formed bone needs two lists of equal length.
struct BoneDesc {
    std::string name;
    std::vector<int32_t> vertices;
    std::vector<float> weights;
    Zelta::Matrix4x4 offset;
};

// Holds the material assignment for both layouts side by side, so one description can be written
// as version 0 or 2 by changing ModelDesc::version alone. Vertices are counted from positions.
struct MeshDesc {
    std::string name;
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<uint8_t> colours;  // r, g, b, a per vertex (empty: white)
    std::vector<float> normals;    // x, y, z per vertex (empty: none)
    std::vector<float> texCoords;  // u, v per vertex (empty: none)
    std::vector<uint32_t> indices; // 3 per face
    // Version 1 and above: face ranges; version 0: one material id per face.
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<int32_t> materialIds;
    std::vector<std::string> materials;
    // Raw text placed inside the first material block (SBST and the like).
    std::string firstMaterialBody;
    std::vector<BoneDesc> bones;
    bool skin = false;
    // Raw bytes placed among the mesh's blocks, after its skin.
    std::string blocksAfter;
    // Counts written in place of the real ones (-1 keeps the real one).
    int32_t vertexCountOverride = -1;
    int32_t normalCountOverride = -1;
};

struct MorphDesc {
    std::string name;
    std::string baseMesh;
    std::vector<float> positions;
    std::vector<float> normals;
    // false: no VRTX block at all (the target's positions stay zero).
    bool positionsGiven = true;
};

struct IndexDesc {
    int32_t column;
    std::string bone;
    int32_t nameLengthOverride = -1;
};

// keyCount and boneCount are written as given, not derived from keys, so a well-formed motion
// needs keyCount * boneCount matrices.
struct MotionDesc {
    std::string name;
    int32_t fps = 60;
    int32_t keyCount = 0;
    int32_t boneCount = 0;
    std::vector<IndexDesc> tracks;
    std::vector<Zelta::Matrix4x4> keys;  // keyCount x boneCount
};

struct ModelDesc {
    int version = 2;
    std::vector<FrameDesc> frames;
    std::vector<MeshDesc> meshes;
    std::vector<MorphDesc> morphs;
    std::vector<MotionDesc> motions;  // binary only
};

class Bytes {
public:
    std::string out;
    void raw(const std::string& s) { out += s; }
    void cstr(const std::string& s)
    {
        out += s;
        out.push_back('\0');
    }
    template <class T>
    void put(const T& value)
    {
        // Copies the value in the byte order of the machine that runs the test. The argument's
        // type sets the width, four bytes for int32_t and one for uint8_t, so changing a type at a
        // call shifts the data behind it.
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.append(bytes, sizeof(T));
    }
    void matrix(const Zelta::Matrix4x4& m) { out.append(reinterpret_cast<const char*>(m.m), 64); }
    void floats(const std::vector<float>& values)
    {
        for (float v : values) put(v);
    }
};

// Empties the mesh's per-vertex streams (positions, colours, normals,
// texture coordinates), for vertices of a test's own.
inline void clearVertices(MeshDesc& mesh)
{
    // The writers index non-empty colours by the vertex count taken from positions, so longer
    // positions beside old colours would read past the end. Indices, ranges and bones stay and
    // refer to whatever vertices come next.
    mesh.positions.clear();
    mesh.colours.clear();
    mesh.normals.clear();
    mesh.texCoords.clear();
}

inline int32_t count(const std::vector<float>& values, int each, int32_t override_ = -1)
{
    // Integer division drops an incomplete last element: 12 floats at 3 each give 4, and so do 13.
    // An override of 0 counts as given and yields 0. The divisor must not be 0.
    return override_ >= 0 ? override_ : static_cast<int32_t>(values.size() / static_cast<size_t>(each));
}

inline void binaryFrame(Bytes& b, const FrameDesc& frame)
{
    b.raw("FRME");
    b.cstr(frame.name);
    b.raw("{TRNS{");
    b.matrix(frame.local);
    b.raw("}");
    // Children go in before the closing brace, so the nesting of the blocks is the hierarchy; a
    // leaf closes right after its matrix.
    for (const FrameDesc& child : frame.children) binaryFrame(b, child);
    b.raw("}");
}

inline std::string materialBlocks(const MeshDesc& mesh)
{
    // The same quoted text serves both formats, so a binary file carries its materials as text
    // too. The final brace closes the MLST block that the caller opened; with no materials the
    // result is just that brace.
    std::string text;
    for (size_t i = 0; i < mesh.materials.size(); ++i) {
        text += " MTRL \"" + mesh.materials[i] + "\" { DFSE { } ";
        if (i == 0) text += mesh.firstMaterialBody + " ";
        text += "}";
    }
    return text + " }";
}

inline std::string binaryModel(const ModelDesc& model)
{
    Bytes b;
    b.raw("BIN");
    b.raw("VRSN{" + std::to_string(model.version) + "}");
    for (const FrameDesc& frame : model.frames) binaryFrame(b, frame);
    for (const MeshDesc& mesh : model.meshes) {
        const int32_t n = static_cast<int32_t>(mesh.positions.size() / 3);
        b.raw("MESH");
        b.cstr(mesh.name);
        b.raw("{VRTX{");
        // With four vertices and an override of 100 the block says 100 but still holds 64 bytes:
        // four times 12 position bytes and 4 colour bytes.
        b.put(mesh.vertexCountOverride >= 0 ? mesh.vertexCountOverride : n);
        for (int32_t v = 0; v < n; ++v) {
            for (int k = 0; k < 3; ++k) b.put(mesh.positions[static_cast<size_t>(v) * 3 + k]);
            for (int k = 0; k < 4; ++k) {
                b.put(mesh.colours.empty() ? uint8_t{255} : mesh.colours[static_cast<size_t>(v) * 4 + k]);
            }
        }
        b.raw("}FACE{");
        const int32_t faces = static_cast<int32_t>(mesh.indices.size() / 3);
        b.put(faces);
        for (uint32_t index : mesh.indices) {
            // The number of indices picks the width, not their largest value. 21844 faces have
            // 65532 indices and take two bytes per index; one face more gives 65535 and four
            // bytes. The sample's 6 indices take 12 bytes.
            if (mesh.indices.size() <= 65534) b.put(static_cast<uint16_t>(index));
            else b.put(index);
        }
        b.raw("}");
        if (!mesh.normals.empty()) {
            b.raw("NRML{");
            b.put(count(mesh.normals, 3, mesh.normalCountOverride));
            b.floats(mesh.normals);
            b.raw("}");
        }
        if (!mesh.texCoords.empty()) {
            b.raw("TXUV{");
            b.put(count(mesh.texCoords, 2));
            b.floats(mesh.texCoords);
            b.raw("}");
        }
        b.raw("MLST{");
        // From version 1 the block opens with the number of ranges and their pairs. Version 0 has
        // the number of ids, the ids, and then the number of materials, which the newer layout
        // does not state.
        if (model.version >= 1) {
            b.put(static_cast<int32_t>(mesh.ranges.size()));
            for (auto [first, last] : mesh.ranges) {
                b.put(first);
                b.put(last);
            }
        } else {
            b.put(static_cast<int32_t>(mesh.materialIds.size()));
            for (int32_t id : mesh.materialIds) b.put(id);
            b.put(static_cast<int32_t>(mesh.materials.size()));
        }
        b.raw(materialBlocks(mesh));
        if (mesh.skin) {
            b.raw("SKIN{");
            for (const BoneDesc& bone : mesh.bones) {
                b.raw("BONE{");
                b.cstr(bone.name);
                b.put(static_cast<int32_t>(bone.vertices.size()));
                for (int32_t v : bone.vertices) b.put(v);
                b.floats(bone.weights);
                b.matrix(bone.offset);
                b.raw("}");
            }
            b.raw("}");
        }
        b.raw(mesh.blocksAfter);
        b.raw("}");
    }
    for (const MorphDesc& morph : model.morphs) {
        b.raw("MRPH");
        b.cstr(morph.name);
        b.raw("{BASE{");
        b.cstr(morph.baseMesh);
        b.raw("}");
        if (morph.positionsGiven) {
            // Positions here take 12 bytes each with no colour behind them, unlike the mesh's VRTX
            // block above and the one in binaryMorphFile().
            b.raw("VRTX{");
            b.put(count(morph.positions, 3));
            b.floats(morph.positions);
            b.raw("}");
        }
        if (!morph.normals.empty()) {
            b.raw("NRML{");
            b.put(count(morph.normals, 3));
            b.floats(morph.normals);
            b.raw("}");
        }
        b.raw("}");
    }
    for (const MotionDesc& motion : model.motions) {
        b.raw("AMST");
        b.cstr(motion.name);
        b.raw("{");
        b.put(motion.fps);
        b.put(motion.keyCount);
        b.put(motion.boneCount);
        b.raw("INDX{");
        for (const IndexDesc& track : motion.tracks) {
            b.put(track.column);
            // For the bone "arm", -1 writes 3, 0 writes 0 and -5 writes -5, so a test can state a
            // negative length. The name follows without a terminator, so this number alone tells
            // where it ends.
            b.put(track.nameLengthOverride >= 0 || track.nameLengthOverride < -1
                      ? track.nameLengthOverride
                      : static_cast<int32_t>(track.bone.size()));
            b.raw(track.bone);
            b.matrix(Zelta::Matrix4x4());
            b.matrix(Zelta::Matrix4x4());
        }
        b.raw("}AKEY{");
        for (const Zelta::Matrix4x4& key : motion.keys) b.matrix(key);
        b.raw("}}");
    }
    return b.out;
}

// A motion file: the version chunk, then one ANIM chunk per motion.
inline std::string binaryMotionFile(const std::vector<MotionDesc>& motions, int version = 2)
{
    ModelDesc model;
    model.version = version;
    model.motions = motions;
    std::string bytes = binaryModel(model);
    // The model writer files motions under AMST; motion files use ANIM.
    for (size_t at = bytes.find("AMST"); at != std::string::npos; at = bytes.find("AMST", at)) {
        // Both tags have four bytes, so nothing behind them moves. The search covers the whole
        // string, so motion and bone names must not contain the old tag.
        bytes.replace(at, 4, "ANIM");
    }
    return bytes;
}

// A morph file for one mesh: one MESH chunk per target.
inline std::string binaryMorphFile(const std::vector<MorphDesc>& targets, int32_t countOverride = -1)
{
    Bytes b;
    b.raw("BIN");
    b.raw("VRSN{1}");
    for (const MorphDesc& target : targets) {
        b.raw("MESH");
        b.cstr(target.name);
        b.raw("{");
        if (target.positionsGiven) {
            b.raw("VRTX{");
            const int32_t n = count(target.positions, 3);
            b.put(countOverride >= 0 ? countOverride : n);
            for (int32_t v = 0; v < n; ++v) {
                for (int k = 0; k < 3; ++k) b.put(target.positions[static_cast<size_t>(v) * 3 + k]);
                // Four bytes fill the place that a colour has in a mesh vertex, which keeps the
                // stride at 16 bytes.
                b.put(uint32_t{0xFFFFFFFF});
            }
            b.raw("}");
        }
        if (!target.normals.empty()) {
            b.raw("NRML{");
            b.put(count(target.normals, 3));
            b.floats(target.normals);
            b.raw("}");
        }
        b.raw("}");
    }
    return b.out;
}

inline std::string number(float value)
{
    char text[32];
    // Nine significant digits are enough to get the same float back from the text: 0.1f becomes
    // 0.100000001. The longest such result stays far below 32 characters.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

inline std::string textMatrix(const Zelta::Matrix4x4& m)
{
    std::string text;
    for (const auto& row : m.m) {
        for (float v : row) text += number(v) + " ";
    }
    return text;
}

inline void textFrame(std::string& out, const FrameDesc& frame)
{
    out += "FRME " + frame.name + " {\n TRNS { " + textMatrix(frame.local) + "}\n";
    for (const FrameDesc& child : frame.children) textFrame(out, child);
    out += "}\n";
}

inline std::string textList(const std::vector<float>& values)
{
    std::string text;
    for (float v : values) text += number(v) + " ";
    return text;
}

inline std::string textModel(const ModelDesc& model)
{
    std::string out = "VRSN { " + std::to_string(model.version) + " }\n";
    for (const FrameDesc& frame : model.frames) textFrame(out, frame);
    for (const MeshDesc& mesh : model.meshes) {
        const size_t n = mesh.positions.size() / 3;
        out += "MESH " + mesh.name + " {\n VRTX { ";
        out += std::to_string(mesh.vertexCountOverride >= 0 ? mesh.vertexCountOverride : static_cast<int32_t>(n)) + " ";
        for (size_t v = 0; v < n; ++v) {
            for (int k = 0; k < 3; ++k) out += number(mesh.positions[v * 3 + k]) + " ";
            // Version 0 text has no colours, while binaryModel() writes them in every version.
            if (model.version != 0) {
                for (int k = 0; k < 4; ++k) {
                    const float c = mesh.colours.empty() ? 1.0f : mesh.colours[v * 4 + k] / 255.0f;
                    out += number(c) + " ";
                }
            }
        }
        out += "}\n FACE { " + std::to_string(mesh.indices.size() / 3) + " ";
        for (uint32_t index : mesh.indices) out += std::to_string(index) + " ";
        out += "}\n";
        if (!mesh.normals.empty()) {
            out += " NRML { " + std::to_string(count(mesh.normals, 3, mesh.normalCountOverride)) + " " +
                   textList(mesh.normals) + "}\n";
        }
        if (!mesh.texCoords.empty()) {
            out += " TXUV { " + std::to_string(count(mesh.texCoords, 2)) + " " + textList(mesh.texCoords) + "}\n";
        }
        out += " MLST { ";
        if (model.version >= 1) {
            out += std::to_string(mesh.ranges.size()) + " ";
            for (auto [first, last] : mesh.ranges) out += std::to_string(first) + " " + std::to_string(last) + " ";
        } else {
            out += std::to_string(mesh.materialIds.size()) + " ";
            for (int32_t id : mesh.materialIds) out += std::to_string(id) + " ";
            out += std::to_string(mesh.materials.size()) + " ";
        }
        out += materialBlocks(mesh) + "\n";
        if (mesh.skin) {
            out += " SKIN {\n";
            for (const BoneDesc& bone : mesh.bones) {
                out += "  BONE { \"" + bone.name + "\" " + std::to_string(bone.vertices.size()) + " ";
                for (int32_t v : bone.vertices) out += std::to_string(v) + " ";
                out += textList(bone.weights) + textMatrix(bone.offset) + "}\n";
            }
            out += " }\n";
        }
        out += mesh.blocksAfter + "}\n";
    }
    for (const MorphDesc& morph : model.morphs) {
        out += "MRPH " + morph.name + " {\n BASE { " + morph.baseMesh + " }\n";
        if (morph.positionsGiven) {
            out += " VRTX { " + std::to_string(count(morph.positions, 3)) + " " + textList(morph.positions) + "}\n";
        }
        if (!morph.normals.empty()) {
            out += " NRML { " + std::to_string(count(morph.normals, 3)) + " " + textList(morph.normals) + "}\n";
        }
        out += "}\n";
    }
    return out;
}

// The sample: two bones (root, arm under it), one skinned, morphed mesh of
// four vertices and two faces in two materials, one morph target and a
// two-key motion of the arm.
inline ModelDesc sampleModel()
{
    ModelDesc model;
    model.version = 2;
    FrameDesc root{"root", Zelta::Matrix4x4::GetTranslation(0.0f, 1.0f, 0.0f), {}};
    root.children.push_back(FrameDesc{"arm", Zelta::Matrix4x4::GetTranslation(2.0f, 0.0f, 0.0f), {}});
    model.frames.push_back(root);

    MeshDesc mesh;
    mesh.name = "body";
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.colours = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    mesh.normals = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
    mesh.texCoords = {0, 1, 1, 1, 1, 0, 0, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    // Two faces, one per material, stated both ways: each range covers a single face, so its last
    // index is included, and the ids below say the same for version 0.
    mesh.ranges = {{0, 0}, {1, 1}};
    mesh.materialIds = {0, 1};
    mesh.materials = {"skin 01", "cloth"};
    mesh.firstMaterialBody = "SBST { 1 7 8 BUND { 0 0.5 0.5 0 2 root } }";
    mesh.skin = true;
    // Weights sum to 1 per vertex: 0.75 + 0.25 for vertex 0 and 0.5 + 0.5 for vertex 2, while
    // vertices 1 and 3 belong to the root alone.
    mesh.bones.push_back(BoneDesc{"root", {0, 1, 2, 3}, {0.75f, 1.0f, 0.5f, 1.0f}, Zelta::Matrix4x4()});
    // Undoes the arm's rest position: (0, 1, 0) from the root plus (2, 0, 0) gives (2, 1, 0), and
    // this offset is its negative.
    mesh.bones.push_back(BoneDesc{"arm", {0, 2}, {0.25f, 0.5f}, Zelta::Matrix4x4::GetTranslation(-2.0f, -1.0f, 0.0f)});
    model.meshes.push_back(mesh);

    // The body's own x and y with z raised from 0 to 1, given as full positions rather than
    // differences. The empty normals leave out the NRML block.
    MorphDesc smile{"smile", "body", {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1}, {}};
    model.morphs.push_back(smile);

    MotionDesc wave;
    wave.name = "wave";
    wave.fps = 30;
    wave.keyCount = 2;
    wave.boneCount = 1;
    wave.tracks.push_back(IndexDesc{0, "arm"});
    wave.keys = {Zelta::Matrix4x4::GetTranslation(2.0f, 0.0f, 0.0f), Zelta::Matrix4x4::GetTranslation(4.0f, 0.0f, 0.0f)};
    model.motions.push_back(wave);
    return model;
}

}  // namespace ModelTest
