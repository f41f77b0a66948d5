/*
 * Reads the text form of model, motion and morph files. The chunk readers walk blocks token by
 * token: nextTag() gives the next tag of the open block, expect() checks the braces, and
 * skipBlock() steps over unknown tags. Meshes are gathered in a MeshBuild and handed over by
 * addMesh() once their block is closed. The version must be read before the meshes and mesh
 * morphs, because m_version decides how many values a vertex has. A mismatch ends the load with a
 * message, and motion blocks are parsed without keeping anything from them.
 */
#include "model/MdlLoaderText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "model/Model.h"

namespace Ostrel {

namespace {

// Compares exactly four bytes, so the tag from the scan needs no terminating NUL; same() below
// compares whole tokens instead.
bool is(const char* tag, const char* name) { return std::memcmp(tag, name, 4) == 0; }
bool same(const char* token, const char* name) { return std::strcmp(token, name) == 0; }

// A colour component of 0..1 as a byte, truncated; anything outside the
// range (or not a number) is held at the nearest end.
uint8_t colourByte(float value)
{
    // For example 0.5 becomes 127.5 and is stored as 127.
    const float scaled = value * 255.0f;
    // The negated test also catches NaN, for which every comparison is false; a plain "<= 0" would
    // let it through to the cast.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// The product is formed in 64 bits, as a large count would overflow int: 1,000,000,000 vertices of
// 7 values make 7,000,000,000.
int CMdlLoaderText::readCount(int valuesEach, const char* message)
{
    const int n = readIntToken();
    if (!fits(int64_t{n} * valuesEach, 1)) failWithMessage(message);
    return n;
}

// Returns false once a closing brace has been read, so the caller's loop has then consumed the end
// of its own block. An empty token at the end of the file means the block was never closed, which
// goes to cutShort().
bool CMdlLoaderText::nextTag()
{
    readToken();
    if (tokenHas('}')) return false;
    if (m_token[0] == 0 && atEnd()) cutShort();
    return true;
}

// Zero means vertices of three values; any other version adds four colour values to each vertex in
// readMesh() and readMorphMesh().
void CMdlLoaderText::readVersion()
{
    expect("{");
    m_version = readIntToken();
    expect("}");
}

void CMdlLoaderText::readFrame(CModelFrame* parent)
{
    // Child frames are read by recursion, so this limit also bounds the call stack that a deeply
    // nested file can use.
    if (m_frameDepth >= kMaxFrameDepth) failWithMessage("フレームの階層が深すぎます");
    ++m_frameDepth;
    const std::string name = readText();
    holdObject(boneBytes(name));
    auto* frame = new CModelFrame(name, parent);
    // The frame joins the model before its block is read, so a parent is always added ahead of its
    // children.
    m_model->addBone(frame);
    expect("{");
    while (nextTag()) {
        if (same(m_token, "FRME")) {
            readFrame(frame);
        } else if (same(m_token, "TRNS")) {
            expect("{");
            Zelta::Matrix4x4 matrix;
            for (auto& row : matrix.m) {
                for (float& value : row) value = readFloatToken();
            }
            frame->setRestMatrix(matrix);
            expect("}");
        } else {
            skipBlock();
        }
    }
    --m_frameDepth;
}

void CMdlLoaderText::readMesh()
{
    MeshBuild build = startMesh(readToken());
    Zelta::IMesh* mesh = build.mesh.mesh.Get();
    expect("{");
    while (nextTag()) {
        if (same(m_token, "VRTX")) {
            expect("{");
            // Three position values, followed by four colour components when the version is not 0.
            const int valuesEach = m_version != 0 ? 7 : 3;
            const int n = readCount(valuesEach, "頂点数が不正です");
            // Each vertex takes 16 bytes whatever the version: 12 for the position and 4 for the
            // colour. Vertex 2 thus starts at byte 32, with its colour at byte 44.
            std::vector<uint8_t> vertices(static_cast<size_t>(n) * 16);
            for (int i = 0; i < n; ++i) {
                float xyz[3];
                for (float& value : xyz) value = readFloatToken();
                // Without colours in the file, the vertex keeps 255 in all four components.
                uint8_t colour[4] = {255, 255, 255, 255};
                if (m_version != 0) {
                    for (uint8_t& byte : colour) byte = colourByte(readFloatToken());
                }
                std::memcpy(vertices.data() + static_cast<size_t>(i) * 16, xyz, 12);
                std::memcpy(vertices.data() + static_cast<size_t>(i) * 16 + 12, colour, 4);
            }
            setVertices(build, vertices, n);
            expect("}");
        } else if (same(m_token, "FACE")) {
            expect("{");
            const int f = readCount(3, "面数が不正です");
            setFaceCount(build, f);
            for (uint32_t& index : build.indices) {
                const int value = readIntToken();
                // Every negative number becomes the largest index, so -5 cannot pass as a small
                // one. The indices are not checked here; a false result of addMesh() at the end is
                // reported as an index out of range.
                index = value < 0 ? UINT32_MAX : static_cast<uint32_t>(value);
            }
            expect("}");
        } else if (same(m_token, "NRML") || same(m_token, "TSPC") || same(m_token, "TXUV")) {
            const bool normals = same(m_token, "NRML"), tangents = same(m_token, "TSPC");
            const int valuesEach = normals ? 3 : tangents ? 6 : 2;
            const char* message = normals    ? "頂点数と法線数が不一致"
                                  : tangents ? "頂点数と接空間座標が不一致"
                                             : "頂点数とテクスチャ座標数が不一致";
            expect("{");
            const int n = readIntToken();
            // The stream must have one entry for each vertex, so its count is compared with the
            // mesh's before anything is allocated.
            if (n != build.mesh.vertexCount || !fits(int64_t{n} * valuesEach, 1)) failWithMessage(message);
            std::vector<float> values(static_cast<size_t>(n) * static_cast<size_t>(valuesEach));
            for (float& value : values) value = readFloatToken();
            // Keeps the running size of the extra streams: 100 tangents are 600 floats and add
            // 2400 bytes.
            build.streamBytes += static_cast<int64_t>(values.size() * sizeof(float));
            if (normals) mesh->SetNormals(values.data(), static_cast<unsigned>(n));
            else if (tangents) mesh->SetTangents(values.data(), static_cast<unsigned>(n));
            else mesh->SetTexCoords(values.data(), static_cast<unsigned>(n));
            expect("}");
        } else if (same(m_token, "MLST")) {
            expect("{");
            readMaterialList(build, [this] { return readIntToken(); }, 1);
        } else if (same(m_token, "SKIN")) {
            // No closing brace is expected after this call, because the loop in readSkin()
            // consumes it.
            expect("{");
            readSkin(build.mesh);
        } else {
            skipBlock();
        }
    }
    if (!addMesh(build)) failWithMessage("頂点番号が範囲外です");
}

// Each BONE block holds a name, a count, all vertex numbers, then all weights, and last the offset
// matrix. The influences are collected in a table first and applied to the mesh only when the
// whole block has passed its checks.
void CMdlLoaderText::readSkin(SModelMesh& mesh)
{
    SkinTable skin = startSkin(mesh);
    const int slots = mesh.mesh->GetBonesPerVertex();
    while (nextTag()) {
        if (!same(m_token, "BONE")) {
            skipBlock();
            continue;
        }
        expect("{");
        const std::string name = readText();
        // Each influence needs two values, a vertex number and a weight.
        const int c = readCount(2, "影響頂点数が不正です");
        std::vector<int32_t> vertices(static_cast<size_t>(c));
        std::vector<float> weights(static_cast<size_t>(c));
        for (int32_t& v : vertices) v = readIntToken();
        for (float& w : weights) w = readFloatToken();
        Zelta::Matrix4x4 offset;
        for (auto& row : offset.m) {
            for (float& value : row) value = readFloatToken();
        }
        expect("}");
        // Taken from the number of names already in the table, before setBoneOffset() is given
        // this bone.
        const int boneNumber = static_cast<int>(skin.boneNames.size());
        for (size_t i = 0; i < vertices.size(); ++i) {
            // A bone number at the free-slot mark could not be stored: the
            // bone limit below ends the load anyway.
            if (boneNumber >= 255) break;
            if (vertices[i] < 0 || vertices[i] >= mesh.vertexCount) failWithMessage("頂点番号が範囲外です");
            // A false result means that the vertex has no room for another bone within its slots.
            if (!addInfluence(skin, vertices[i], weights[i], boneNumber, slots)) {
                failWithMessage("ブレンディング数オーバー");
            }
        }
        setBoneOffset(mesh, skin, name, offset);
    }
    // Checked after the loop, so that the message can give the full number of bones.
    const int maxBones = mesh.mesh->GetMaxBoneIndex();
    if (static_cast<int>(skin.boneNames.size()) > maxBones) {
        failWithMessage("頂点に影響しているボーン数が限界値を超えています（" + std::to_string(skin.boneNames.size()) +
                        "）");
    }
    applySkin(mesh, skin);
}

// BASE must come before VRTX and NRML, since it names the mesh whose vertex count sizes the target
// and is compared with theirs.
void CMdlLoaderText::readMorph()
{
    const std::string name = readText();
    expect("{");
    SModelMesh* base = nullptr;
    SModelMorphTarget target;
    bool normalsGiven = false;
    while (nextTag()) {
        if (same(m_token, "BASE")) {
            expect("{");
            base = m_model->findMesh(m_modelName, readText());
            if (!base) fail("モーフ情報の対象メッシュが不明");
            startMorphTarget(target, base->vertexCount);
            expect("}");
        } else if (same(m_token, "STRM")) {
            expect("{");
            // The number is read only to get past it.
            readIntToken();
            expect("}");
        } else if (same(m_token, "VRTX") || same(m_token, "NRML")) {
            const bool normals = same(m_token, "NRML");
            if (!base) fail("モーフ情報の対象メッシュが不明");
            expect("{");
            const int n = readIntToken();
            if (n != base->vertexCount || !fits(int64_t{n} * 3, 1)) {
                failWithMessage(normals ? "モーフ法線数が不一致" : "モーフ頂点数が不一致");
            }
            // Positions and normals fill the same vertex array in separate passes, so the two
            // blocks may come in either order.
            for (SModelMorphVertex& vertex : morphVertices(target)) {
                float* out = normals ? vertex.normal : vertex.position;
                for (int i = 0; i < 3; ++i) out[i] = readFloatToken();
            }
            normalsGiven = normalsGiven || normals;
            expect("}");
        } else {
            skipBlock();
        }
    }
    // A chunk without BASE, or for a mesh without vertices, adds nothing and is not an error.
    if (base && base->vertexCount > 0) addModelMorph(*base, name, target, normalsGiven);
}

// Walks the motion set only to move past it. The loop ends at the first token that is neither LOOP
// nor ANIM, which includes the closing brace and the empty token at the end of the file.
void CMdlLoaderText::readMotionSet()
{
    readToken();
    expect("{");
    for (;;) {
        readToken();
        if (same(m_token, "LOOP")) {
            expect("{");
            expect("}");
        } else if (same(m_token, "ANIM")) {
            expect("{");
            while (nextTag()) {
                // A nested brace pair is consumed here whole; otherwise its closing brace would be
                // taken for the end of the ANIM block.
                if (m_token[0] == '{') {
                    readText();
                    expect("}");
                } else if (same(m_token, "AKEY") || same(m_token, "SAME")) {
                    expect("{");
                    expect("}");
                }
            }
        } else {
            return;
        }
    }
}

void CMdlLoaderText::readMorphMesh(SModelMesh& mesh)
{
    const std::string name = readToken();
    expect("{");
    SModelMorphTarget target;
    startMorphTarget(target, mesh.vertexCount);
    // Stays at -1 until VRTX is read, so normals with a count of 0 or more are refused when they
    // come first.
    int vertexCount = -1;
    while (nextTag()) {
        if (same(m_token, "VRTX")) {
            expect("{");
            const int n = readIntToken();
            const int valuesEach = m_version != 0 ? 7 : 3;
            if (n != mesh.vertexCount || !fits(int64_t{n} * valuesEach, 1)) {
                failWithMessage("頂点数が対象メッシュと不一致");
            }
            for (SModelMorphVertex& vertex : morphVertices(target)) {
                for (float& value : vertex.position) value = readFloatToken();
                if (m_version != 0) {
                    // Morph targets keep no colour, yet the four values must be read to reach the
                    // next vertex.
                    for (int i = 0; i < 4; ++i) readFloatToken();
                }
            }
            vertexCount = n;
            expect("}");
        } else if (same(m_token, "NRML")) {
            expect("{");
            const int n = readIntToken();
            if (n != vertexCount || !fits(int64_t{n} * 3, 1)) failWithMessage("頂点数と法線数が不一致");
            for (SModelMorphVertex& vertex : morphVertices(target)) {
                for (float& value : vertex.normal) value = readFloatToken();
            }
            expect("}");
        } else {
            skipBlock();
        }
    }
    addFileMorph(mesh, name, target);
}

void CMdlLoaderText::readRootFrame()
{
    // Steps back over the four-byte tag, so that the chunk starts at its tag.
    runChunk(m_position - 4, [&] { readFrame(nullptr); });
}

void CMdlLoaderText::readTextureFileList()
{
    expect("{");
    readText();
    expect("}");
}

// Catches nothing: a failing read leaves by exception, skips endChunk() and ends the load. The
// flag for token failures therefore has no effect here.
void CMdlLoaderText::runChunk(int64_t start, const std::function<void()>& read, bool)
{
    startChunk(start);
    read();
    endChunk();
}

int CMdlLoaderText::loadMotion()
{
    scan([&](const char* tag) {
        if (is(tag, "VRSN")) {
            readVersion();
        } else if (is(tag, "AMST")) {
            readMotionSet();
        } else {
            // Tells the scan that the tag was not handled here.
            return false;
        }
        return true;
    });
    return 0;
}

}  // namespace Ostrel
