/*
 * Reads a chunked binary model file by moving one shared position, m_position, forward through its
 * bytes. Small helpers for strings, braces and tags do the stepping, and the mesh, skin, frame,
 * morph and motion readers are loops over nextTag() built on them. Counts are checked before
 * buffers are sized from them, and a bad one throws ChunkFailure, which chunk() turns into a
 * skipped chunk. m_version has to be read before any motion data, because it selects the motion
 * layout.
 */
#include "MdlLoaderBin.h"

#include <cstring>
#include <vector>

#include "model/Model.h"

namespace Ostrel::Before {

namespace {

// Compares exactly four bytes, since the tags filled by nextTag() carry no terminating NUL.
bool is(const char* tag, const char* name) { return std::memcmp(tag, name, 4) == 0; }

// Sixteen 4-byte floats.
constexpr int64_t kMatrixBytes = 64;

}  // namespace

// Catches ChunkFailure alone, so other exceptions go on to the caller. The position is not rolled
// back: after a failure it stays wherever the body stopped reading.
template <class F>
bool CMdlLoaderBin::chunk(F&& body)
{
    try {
        body();
        return true;
    } catch (const ChunkFailure&) {
        return false;
    }
}

// Blanks after the first other character belong to the text. The bytes ' ', 'A', 0 give "A" and
// leave the position just past the NUL; a lone NUL gives an empty string.
std::string CMdlLoaderBin::readString()
{
    int c = peekByte();
    while (c == ' ' || c == '\t') {
        ++m_position;
        c = peekByte();
    }
    std::string text;
    for (;;) {
        // A negative peek means the data ran out before the NUL, so the partial text is dropped.
        if (c < 0) throw ChunkFailure{"unterminated string"};
        ++m_position;
        if (c == 0) return text;
        text.push_back(static_cast<char>(c));
        c = peekByte();
    }
}

// The bytes are copied unconverted, so the host must share the file's byte order.
float CMdlLoaderBin::readFloat32()
{
    float value;
    readBytes(&value, 4);
    return value;
}

void CMdlLoaderBin::skipBytes(int64_t n)
{
    // Skipping exactly the remaining bytes is allowed and leaves the position at the end.
    if (n < 0 || n > static_cast<int64_t>(remaining())) throw ChunkFailure{"skip past the end of the file"};
    m_position += n;
}

// Accepts either kind of brace and leaves any other byte unread, so callers can place it around a
// payload without testing whether the braces are present.
int CMdlLoaderBin::readBrace()
{
    const int c = peekByte();
    if (c == '{' || c == '}') {
        ++m_position;
        return c;
    }
    return 0;
}

// closes() must run first, as it steps over opening braces that would otherwise become part of the
// tag. One to three leftover bytes end the loop unread.
bool CMdlLoaderBin::nextTag(char tag[4])
{
    if (closes() || remaining() < 4) return false;
    readBytes(tag, 4);
    return true;
}

// Opening braces are passed over without counting depth. For "{}" it consumes both bytes and
// returns true; for "{ANIM" it stops at 'A' and returns false.
bool CMdlLoaderBin::closes()
{
    for (;;) {
        const int c = peekByte();
        if (c < 0) return true;
        if (c == '}') {
            ++m_position;
            return true;
        }
        if (c != '{') return false;
        ++m_position;
    }
}

void CMdlLoaderBin::readVersion()
{
    readBrace();
    m_version = readIntToken();
    readBrace();
}

// Calls itself for nested FRME tags, passing the new frame as parent, with the depth limit
// bounding the recursion. The frame joins the model before its body is parsed, so a later failure
// inside the body does not undo that.
void CMdlLoaderBin::readFrame(CModelFrame* parent)
{
    if (m_frameDepth >= kMaxFrameDepth) throw ChunkFailure{"frames nested too deeply"};
    ++m_frameDepth;
    const std::string name = readString();
    auto* frame = new CModelFrame(name, parent);
    m_model->addBone(frame);
    readBrace();
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "FRME")) {
            readFrame(frame);
        } else if (is(tag, "TRNS")) {
            readBrace();
            Zelta::Matrix4x4 matrix;
            readBytes(matrix.m, kMatrixBytes);
            frame->setRestMatrix(matrix);
            readBrace();
        } else {
            // nextTag() has already taken four bytes, so an unknown tag moves the position by five
            // and the scan resumes right there, without skipBlock().
            skipBytes(1);
        }
    }
    --m_frameDepth;
}

// Gathers everything in a MeshBuild and hands it to the model only at the end, so a chunk that
// throws midway adds no mesh.
void CMdlLoaderBin::readMesh()
{
    const std::string name = readString();
    MeshBuild build = startMesh(name);
    Zelta::IMesh* mesh = build.mesh.mesh.Get();
    readBrace();
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "VRTX")) {
            readBrace();
            const int32_t n = readInt32();
            // Has to precede the allocation, so that a refused count never sizes the vector.
            if (!fits(n, 16)) mismatch("頂点数が不正です");
            std::vector<uint8_t> vertices(static_cast<size_t>(n) * 16);
            readBytes(vertices.data(), vertices.size());
            setVertices(build, vertices, n);
            readBrace();
        } else if (is(tag, "FACE")) {
            readBrace();
            const int32_t f = readInt32();
            // The limit keeps three indices per face within int32_t: 715827882 faces give
            // 2147483646 indices.
            if (f < 0 || f > INT32_MAX / 3) mismatch("面数が不正です");
            // With 21844 faces there are 65532 indices of 2 bytes, 131064 bytes in all; one face
            // more gives 65535 indices, which take 4 bytes each, 262140 in all.
            const int64_t indexCount = int64_t{f} * 3;
            // The file keeps 2 bytes per index up to 65534 indices.
            const int64_t width = indexCount <= 65534 ? 2 : 4;
            if (!fits(indexCount, width)) mismatch("面数が不正です");
            setFaceCount(build, f);
            std::vector<uint8_t> bytes(static_cast<size_t>(indexCount * width));
            readBytes(bytes.data(), bytes.size());
            for (size_t i = 0; i < build.indices.size(); ++i) {
                // Cleared on each pass because a 2-byte index overwrites only half of it, the low
                // half on a little-endian host.
                uint32_t value = 0;
                std::memcpy(&value, bytes.data() + i * static_cast<size_t>(width), static_cast<size_t>(width));
                build.indices[i] = value;
            }
            readBrace();
        } else if (is(tag, "NRML") || is(tag, "TSPC") || is(tag, "TXUV")) {
            readBrace();
            const int32_t n = readInt32();
            const int64_t size = is(tag, "NRML") ? 12 : is(tag, "TSPC") ? 24 : 8;
            // Compares with the vertex count already held by the build, so these elements depend
            // on the vertices having been set first.
            if (n != build.mesh.vertexCount || !fits(n, size)) mismatch("頂点数と要素数が不一致");
            std::vector<uint8_t> data(static_cast<size_t>(n * size));
            readBytes(data.data(), data.size());
            if (is(tag, "NRML")) mesh->SetNormals(data.data(), static_cast<unsigned>(n));
            else if (is(tag, "TSPC")) mesh->SetTangents(data.data(), static_cast<unsigned>(n));
            else mesh->SetTexCoords(data.data(), static_cast<unsigned>(n));
            readBrace();
        } else if (is(tag, "MLST")) {
            readBrace();
            readMaterialList(build, [this] { return readInt32(); }, 4);
        } else if (is(tag, "SKIN")) {
            readBrace();
            readSkin(build.mesh);
        } else {
            skipBlock();
        }
    }
    // Index checking waits until the whole body is read, because the loop accepts FACE and VRTX in
    // either order.
    if (!addMesh(build)) mismatch("頂点番号が範囲外です");
}

// Two kinds of failure are kept apart. A bad influence count throws and drops the whole mesh,
// while too many bones or a refused influence only sets failed, so the mesh survives without
// applySkin(). Later BONE blocks are still read after that, which keeps the position in step with
// the file.
void CMdlLoaderBin::readSkin(SModelMesh& mesh)
{
    SkinTable skin = startSkin(mesh);
    const int slots = mesh.mesh->GetBonesPerVertex();
    const int maxBones = mesh.mesh->GetMaxBoneIndex();
    bool failed = false;
    char tag[4];
    while (nextTag(tag)) {
        if (!is(tag, "BONE")) {
            skipBlock();
            continue;
        }
        readBrace();
        const std::string name = readString();
        const int32_t c = readInt32();
        // Each influence takes 8 bytes, split over two arrays: all vertex numbers first, then all
        // weights. Three influences take 24 bytes before the matrix.
        if (!fits(c, 8)) mismatch("影響頂点数が不正です");
        std::vector<int32_t> vertices(static_cast<size_t>(c));
        std::vector<float> weights(static_cast<size_t>(c));
        for (int32_t& v : vertices) v = readInt32();
        for (float& w : weights) w = readFloat32();
        Zelta::Matrix4x4 offset;
        readBytes(offset.m, kMatrixBytes);
        readBrace();
        // Bone numbers are bytes and 255 marks a free slot.
        const int boneNumber = static_cast<int>(skin.boneNames.size());
        // The number must stay below the limit: with a limit of 255, bone 254 is accepted and bone
        // 255 sets failed.
        if (boneNumber >= maxBones) failed = true;
        for (size_t i = 0; i < vertices.size() && !failed; ++i) {
            if (!addInfluence(skin, vertices[i], weights[i], boneNumber, slots)) failed = true;
        }
        setBoneOffset(mesh, skin, name, offset);
    }
    if (!failed) applySkin(mesh, skin);
}

// BASE has to come before VRTX and NRML, because it finds the mesh and sizes the target that they
// fill. A morph of a mesh without vertices is read but not added.
void CMdlLoaderBin::readMorph()
{
    const std::string name = readString();
    readBrace();
    SModelMesh* base = nullptr;
    SModelMorphTarget target;
    bool normalsGiven = false;
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "BASE")) {
            readBrace();
            base = m_model->findMesh(m_modelName, readString());
            if (base) target.vertices.assign(static_cast<size_t>(std::max(0, base->vertexCount)), {});
            readBrace();
        } else if (is(tag, "STRM")) {
            readBrace();
            // Read only to move past it; the value is dropped.
            readInt32();
            readBrace();
        } else if (is(tag, "VRTX") || is(tag, "NRML")) {
            readBrace();
            const int32_t n = readInt32();
            if (!base || n != base->vertexCount || !fits(n, 12)) mismatch("モーフ頂点数が不一致");
            const bool normals = is(tag, "NRML");
            for (SModelMorphVertex& vertex : target.vertices) {
                readBytes(normals ? vertex.normal : vertex.position, 12);
            }
            normalsGiven = normalsGiven || normals;
            readBrace();
        } else {
            skipBlock();
        }
    }
    if (!base) mismatch("モーフ情報の対象メッシュが不明");
    if (base->vertexCount > 0) addModelMorph(*base, name, target, normalsGiven);
}

// For any other version nothing is read here.
void CMdlLoaderBin::readMotionSet()
{
    if (m_version == 0 || m_version == 1) readMotionSetV1();
    else if (m_version == 2) readMotionV2();
}

// Steps through the tags and braces without adding a motion to the model. The inner loop may reuse
// tag because the outer loop refills it before testing it again.
void CMdlLoaderBin::readMotionSetV1()
{
    readBrace();
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "ANIM")) {
            readBrace();
            while (nextTag(tag)) {
                if (is(tag, "FRME") || is(tag, "AKEY") || is(tag, "SAME")) {
                    readBrace();
                    readBrace();
                }
            }
        } else if (is(tag, "LOOP") || is(tag, "OFST")) {
            readBrace();
            readBrace();
        }
    }
}

// Fixed header first, then an optional INDX table tying bones to key columns, then a required AKEY
// block. The motion is registered last, so a failure before that leaves the model without it.
void CMdlLoaderBin::readMotionV2()
{
    const std::string name = readString();
    readBrace();
    const int32_t fps = readInt32();
    const int32_t keyCount = readInt32();
    const int32_t boneCount = readInt32();
    if (keyCount < 0 || boneCount < 0) mismatch("キー数が不正です");
    auto* motion = new CModelAnimation(name);
    // The model keeps its own reference; ours goes whatever happens here.
    struct Holder {
        CModelAnimation* motion;
        ~Holder() { motion->release(); }
    } holder{motion};

    // peekTag() leaves the tag unread, hence the explicit skip of four bytes.
    if (peekTag("INDX")) {
        skipBytes(4);
        readBrace();
        // Each entry holds at least its two integers and two matrices.
        if (!fits(boneCount, 8 + 2 * kMatrixBytes)) mismatch("ボーン数が不正です");
        for (int32_t i = 0; i < boneCount; ++i) {
            const int32_t column = readInt32();
            const int32_t length = readInt32();
            if (length < 0 || static_cast<size_t>(length) > remaining()) mismatch("名前の長さが不正です");
            std::string bone(static_cast<size_t>(length), '\0');
            readBytes(bone.data(), bone.size());
            // The name ends at its first NUL, as a C string would.
            bone.resize(std::strlen(bone.c_str()));
            Zelta::Matrix4x4 first, second;
            readBytes(first.m, kMatrixBytes);
            readBytes(second.m, kMatrixBytes);
            // Looked up only after the whole entry is read, so an unknown bone loses its track
            // without shifting the entries that follow.
            CModelFrame* frame = m_model->findFrame(bone);
            // A column outside the key row would read past the key table.
            if (frame && column >= 0 && column < boneCount) motion->addTrack(frame, first, second, column);
        }
        readBrace();
    }
    if (!peekTag("AKEY")) mismatch("キーがありません");
    skipBytes(4);
    readBrace();
    // Widened before multiplying, as two valid counts can exceed 32 bits: 100000 keys of 50000
    // bones make 5000000000 matrices.
    const int64_t matrices = int64_t{keyCount} * boneCount;
    if (!fits(matrices, kMatrixBytes)) mismatch("キー数が不正です");
    std::vector<Zelta::Matrix4x4> keys(static_cast<size_t>(matrices));
    for (Zelta::Matrix4x4& key : keys) readBytes(key.m, kMatrixBytes);
    motion->setKeys(std::move(keys), static_cast<unsigned>(keyCount), static_cast<unsigned>(boneCount),
                    static_cast<float>(fps));
    readBrace();
    m_model->registerMotion(name, motion);
}

void CMdlLoaderBin::readMorphMesh(SModelMesh& mesh)
{
    const std::string name = readString();
    readBrace();
    SModelMorphTarget target;
    target.vertices.assign(static_cast<size_t>(std::max(0, mesh.vertexCount)), {});
    // Starting at -1 refuses an NRML block that comes before VRTX, even one with a count of 0.
    int32_t vertexCount = -1;
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "VRTX")) {
            readBrace();
            const int32_t n = readInt32();
            // Calls failWithMessage() directly, unlike the normals check below, whose mismatch()
            // throws a ChunkFailure.
            if (n != mesh.vertexCount || !fits(n, 16)) failWithMessage("頂点数が対象メッシュと不一致");
            for (SModelMorphVertex& vertex : target.vertices) {
                readBytes(vertex.position, 12);
                // Vertices take 16 bytes in the file, of which the morph keeps the first 12.
                skipBytes(4);
            }
            vertexCount = n;
            readBrace();
        } else if (is(tag, "NRML")) {
            readBrace();
            const int32_t n = readInt32();
            if (n != vertexCount || !fits(n, 12)) mismatch("頂点数と法線数が不一致");
            for (SModelMorphVertex& vertex : target.vertices) readBytes(vertex.normal, 12);
            readBrace();
        } else {
            skipBlock();
        }
    }
    addFileMorph(mesh, name, target);
}

void CMdlLoaderBin::readRootFrame()
{
    // "FRME{" is the frame tag of a motion set, not a frame.
    if (peekByte() != '{') chunk([&] { readFrame(nullptr); });
}

void CMdlLoaderBin::readTextureFileList()
{
    readBrace();
    readText();
    readBrace();
}

// Gives callers a virtual way into chunk(), which as a template cannot be virtual itself. The
// success flag is dropped.
void CMdlLoaderBin::runChunk(const std::function<void()>& read) { chunk(read); }

// The callback returns true for a tag it handled, even when the chunk inside failed, and false for
// the rest. VRSN must come before the motions, since m_version decides whether ANIM or AMST is
// accepted.
int CMdlLoaderBin::loadMotion()
{
    scan([&](const char* tag) {
        if (is(tag, "VRSN")) {
            readVersion();
        } else if (m_version == 2 && is(tag, "ANIM")) {
            chunk([&] { readMotionV2(); });
        } else if (m_version < 2 && is(tag, "AMST")) {
            chunk([&] { readMotionSetV1(); });
        } else {
            return false;
        }
        return true;
    });
    return 0;
}

}  // namespace Ostrel::Before
