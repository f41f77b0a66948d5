/*
 * Turns the binary format's tagged chunks into frames, meshes, morph targets and motions of the
 * model. A tag met by the scan goes to runChunk, which runs its reader, catches a ChunkFailure and
 * records where the chunk began, where it stopped and how it ended. The readers share the base
 * class's position and loop on nextTag until a closing brace or the end of the bytes. Running out
 * sets m_ranOut, and settleChunks judges the recorded runs after the scan. Morphs look up meshes
 * and motion tracks look up frames, so those must already be in the model.
 */
#include "model/MdlLoaderBin.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "model/Model.h"

namespace Ostrel {

namespace {

// A tag is four bytes with no NUL after it, so it is compared by length, never as a C string.
bool is(const char* tag, const char* name) { return std::memcmp(tag, name, 4) == 0; }

// Four rows of four 4-byte floats, copied straight into a matrix.
constexpr int64_t kMatrixBytes = 64;

}  // namespace

void CMdlLoaderBin::cutShort()
{
    // The flag outlives the exception: runChunk catches the failure and then reads the flag to
    // tell a chunk that met the end from one that was merely malformed.
    m_ranOut = true;
    throw ChunkFailure{kCutShortReason};
}

// Leading blanks are dropped, and the name then runs to its NUL, which is consumed but not kept.
// For the bytes "  arm" and a NUL the result is "arm", with the position just past the NUL.
// Without a NUL before the end the chunk is cut short.
std::string CMdlLoaderBin::readString()
{
    int c = peekByte();
    while (c == ' ' || c == '\t') {
        ++m_position;
        c = peekByte();
    }
    // Every tag found inside a name starts a name of its own that runs to
    // the same NUL: the NUL is searched once, and each name is examined
    // whole, as it is copied whole.
    const int64_t zero = nextZero(m_position);
    if (zero >= m_end) cutShort();
    const int64_t length = zero - m_position;
    examine(length);
    std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_position), static_cast<size_t>(length));
    m_position = zero + 1;
    return text;
}

float CMdlLoaderBin::readFloat32()
{
    float value;
    readBytes(&value, 4);
    return value;
}

// The bytes are checked against what is left and counted as examined before the position moves, so
// a skip cannot carry it past the end.
void CMdlLoaderBin::skipBytes(int64_t n)
{
    needBytes(n, 1);
    m_position += n;
}

// The brace is optional: another byte is left where it is and gives 0. At the end nothing is
// thrown, but m_ranOut is set, so a chunk that lacks just its last brace still counts as having
// run out.
int CMdlLoaderBin::readBrace()
{
    const int c = peekByte();
    if (c < 0) m_ranOut = true;
    if (c == '{' || c == '}') {
        ++m_position;
        return c;
    }
    return 0;
}

// False means either that the block closed or that the bytes ran out; callers leave their loop in
// both cases, and m_ranOut tells the two apart.
bool CMdlLoaderBin::nextTag(char tag[4])
{
    if (closes()) return false;
    if (remaining() < 4) {
        m_ranOut = true;
        return false;
    }
    readBytes(tag, 4);
    return true;
}

// Opening braces are passed over without counting depth, and one closing brace ends the block. On
// "{{VRTX" it stops at V and answers false; on "{}" it consumes both and answers true.
bool CMdlLoaderBin::closes()
{
    for (;;) {
        const int c = peekByte();
        if (c < 0) {
            m_ranOut = true;
            return true;
        }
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

void CMdlLoaderBin::readFrame(CModelFrame* parent)
{
    // The recursion below goes one level deeper per nested frame, so this bound keeps a file from
    // exhausting the stack.
    if (m_frameDepth >= kMaxFrameDepth) throw ChunkFailure{"frames nested too deeply"};
    ++m_frameDepth;
    const std::string name = readString();
    holdObject(boneBytes(name));
    // The frame joins the model before its children are read, so children can name it as parent.
    // Frames read before a later failure in the chunk therefore stay in the model, unlike a mesh,
    // which is added last.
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
            // An unknown tag is not skipped as a block: its four bytes and one more are passed,
            // and the search for a tag or closing brace resumes there.
            skipBytes(1);
        }
    }
    --m_frameDepth;
}

void CMdlLoaderBin::readMesh()
{
    MeshBuild build = startMesh(readString());
    Zelta::IMesh* mesh = build.mesh.mesh.Get();
    readBrace();
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "VRTX")) {
            readBrace();
            const int32_t n = readInt32();
            // The room is checked before the vector is sized from the file's count. A negative
            // count is refused by the next line, before it can be converted to a huge size.
            needBytes(n, 16);
            if (n < 0) mismatch("頂点数が不正です");
            std::vector<uint8_t> vertices(static_cast<size_t>(n) * 16);
            readBytes(vertices.data(), vertices.size());
            setVertices(build, vertices, n);
            readBrace();
        } else if (is(tag, "FACE")) {
            readBrace();
            const int32_t f = readInt32();
            // The limit keeps three indices per face within a 32-bit int: at most 715827882 faces.
            if (f < 0 || f > INT32_MAX / 3) mismatch("面数が不正です");
            const int64_t indexCount = int64_t{f} * 3;
            // The file keeps 2 bytes per index up to 65534 indices.
            const int64_t width = indexCount <= 65534 ? 2 : 4;
            // For example, 21844 faces give 65532 indices of 2 bytes, 131064 bytes in all; one
            // face more gives 65535 indices of 4 bytes, 262140 bytes.
            needBytes(indexCount, width);
            setFaceCount(build, f);
            std::vector<uint8_t> bytes(static_cast<size_t>(indexCount * width));
            readBytes(bytes.data(), bytes.size());
            for (size_t i = 0; i < build.indices.size(); ++i) {
                // Starting from zero matters for 2-byte indices: the copy fills just the low half
                // on a little-endian machine, and the upper half must stay clear.
                uint32_t value = 0;
                std::memcpy(&value, bytes.data() + i * static_cast<size_t>(width), static_cast<size_t>(width));
                build.indices[i] = value;
            }
            readBrace();
        } else if (is(tag, "NRML") || is(tag, "TSPC") || is(tag, "TXUV")) {
            readBrace();
            const int32_t n = readInt32();
            const int64_t size = is(tag, "NRML") ? 12 : is(tag, "TSPC") ? 24 : 8;
            needRoom(n, size);
            // The streams must match the vertex count the mesh already has, so in a mesh with
            // vertices the VRTX block has to come before them.
            if (n != build.mesh.vertexCount) mismatch("頂点数と要素数が不一致");
            examine(n * size);
            std::vector<uint8_t> data(static_cast<size_t>(n * size));
            readBytes(data.data(), data.size());
            build.streamBytes += static_cast<int64_t>(data.size());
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
    // The mesh reaches the model here, after its whole chunk has been read; a failure thrown
    // earlier leaves no half-built mesh behind.
    if (!addMesh(build)) mismatch("頂点番号が範囲外です");
}

void CMdlLoaderBin::readSkin(SModelMesh& mesh)
{
    SkinTable skin = startSkin(mesh);
    const int slots = mesh.mesh->GetBonesPerVertex();
    const int maxBones = mesh.mesh->GetMaxBoneIndex();
    // A skin that cannot be used does not stop the reading: the remaining BONE blocks are still
    // consumed so that the mesh's next tag is found. The table is then not uploaded.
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
        // An influence takes 8 bytes, a 4-byte vertex number and a 4-byte weight. They are stored
        // as two runs, all the numbers and then all the weights, hence the two loops below.
        needBytes(c, 8);
        if (c < 0) mismatch("影響頂点数が不正です");
        std::vector<int32_t> vertices(static_cast<size_t>(c));
        std::vector<float> weights(static_cast<size_t>(c));
        for (int32_t& v : vertices) v = readInt32();
        for (float& w : weights) w = readFloat32();
        Zelta::Matrix4x4 offset;
        readBytes(offset.m, kMatrixBytes);
        readBrace();
        // Bone numbers are bytes and 255 marks a free slot.
        const int boneNumber = static_cast<int>(skin.boneNames.size());
        // Numbers start at 0 for the first bone, so maxBones itself is already one too many.
        if (boneNumber >= maxBones) failed = true;
        for (size_t i = 0; i < vertices.size() && !failed; ++i) {
            if (!addInfluence(skin, vertices[i], weights[i], boneNumber, slots)) failed = true;
        }
        setBoneOffset(mesh, skin, name, offset);
    }
    if (!failed) applySkin(mesh, skin);
}

void CMdlLoaderBin::readMorph()
{
    const std::string name = readString();
    readBrace();
    // This points into the model's list of meshes, which may move when it grows; it holds because
    // no mesh is added while a morph chunk is read.
    SModelMesh* base = nullptr;
    SModelMorphTarget target;
    bool normalsGiven = false;
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "BASE")) {
            readBrace();
            base = m_model->findMesh(m_modelName, readString());
            if (base) startMorphTarget(target, base->vertexCount);
            readBrace();
        } else if (is(tag, "STRM")) {
            readBrace();
            // The integer is read to move past it; its value is not kept.
            readInt32();
            readBrace();
        } else if (is(tag, "VRTX") || is(tag, "NRML")) {
            readBrace();
            const int32_t n = readInt32();
            needRoom(n, 12);
            // BASE has to come before the vertex data: without a base mesh there is no count to
            // compare with and no target to fill.
            if (!base || n != base->vertexCount) mismatch("モーフ頂点数が不一致");
            examine(int64_t{n} * 12);
            const bool normals = is(tag, "NRML");
            for (SModelMorphVertex& vertex : morphVertices(target)) {
                readBytes(normals ? vertex.normal : vertex.position, 12);
            }
            // One NRML block is enough to set this for good; if it stays false, addModelMorph
            // takes the normals from the base mesh.
            normalsGiven = normalsGiven || normals;
            readBrace();
        } else {
            skipBlock();
        }
    }
    if (!base) mismatch("モーフ情報の対象メッシュが不明");
    if (base->vertexCount > 0) addModelMorph(*base, name, target, normalsGiven);
}

void CMdlLoaderBin::readMotionSet()
{
    if (m_version == 0 || m_version == 1) readMotionSetV1();
    else if (m_version == 2) readMotionV2();
}

void CMdlLoaderBin::readMotionSetV1()
{
    readBrace();
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "ANIM")) {
            readBrace();
            // The inner loop shares the outer one's tag buffer and consumes the closing brace of
            // ANIM, so the outer loop goes on with what follows it.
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

void CMdlLoaderBin::readMotionV2()
{
    const std::string name = readString();
    // Found inside another chunk's bytes, the motion holds two more copies
    // of its name: its own and the model's key for it.
    holdObject(2 * static_cast<int64_t>(name.size()));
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

    // The index block may be absent, and then the motion gets no tracks. peekTag consumes nothing,
    // so the four tag bytes are skipped by hand.
    if (peekTag("INDX")) {
        skipBytes(4);
        readBrace();
        // Each entry holds at least its two integers and two matrices.
        needBytes(boneCount, 8 + 2 * kMatrixBytes);
        // The check above asks for 136 bytes per entry, so 10 bones need at least 1360. Names come
        // on top of that and are checked one by one.
        for (int32_t i = 0; i < boneCount; ++i) {
            const int32_t column = readInt32();
            const int32_t length = readInt32();
            if (length < 0) mismatch("名前の長さが不正です");
            if (!fits(length, 1)) cutShort();
            std::string bone(static_cast<size_t>(length), '\0');
            readBytes(bone.data(), bone.size());
            // The name ends at its first NUL, as a C string would.
            bone.resize(std::strlen(bone.c_str()));
            Zelta::Matrix4x4 first, second;
            // Both matrices are read before the frame is looked up, because an entry whose bone
            // the model lacks must still be passed in full.
            readBytes(first.m, kMatrixBytes);
            readBytes(second.m, kMatrixBytes);
            CModelFrame* frame = m_model->findFrame(bone);
            // A column outside the key row would read past the key table.
            if (frame && column >= 0 && column < boneCount) motion->addTrack(frame, first, second, column);
        }
        readBrace();
    }
    if (!peekTag("AKEY")) mismatch("キーがありません");
    skipBytes(4);
    readBrace();
    // Widened before multiplying: 100000 keys of 50000 bones make 5000000000 matrices, which a
    // 32-bit int cannot hold.
    const int64_t matrices = int64_t{keyCount} * boneCount;
    needBytes(matrices, kMatrixBytes);
    std::vector<Zelta::Matrix4x4> keys(static_cast<size_t>(matrices));
    for (Zelta::Matrix4x4& key : keys) readBytes(key.m, kMatrixBytes);
    motion->setKeys(std::move(keys), static_cast<unsigned>(keyCount), static_cast<unsigned>(boneCount),
                    static_cast<float>(fps));
    readBrace();
    // The chunk's own closing brace: without it the file ends inside.
    readBrace();
    // The motion with its tables (its names are counted above).
    holdObject(static_cast<int64_t>(sizeof(CModelAnimation) +
                                    motion->tracks.capacity() * sizeof(CModelAnimation::Track) +
                                    motion->keys.capacity() * sizeof(Zelta::Matrix4x4)));
    // Registering comes last, so a motion that failed on the way never becomes reachable by name.
    m_model->registerMotion(name, motion);
}

void CMdlLoaderBin::readMorphMesh(SModelMesh& mesh)
{
    const std::string name = readString();
    readBrace();
    SModelMorphTarget target;
    startMorphTarget(target, mesh.vertexCount);
    // No count of file vertices matches -1, so normals that come before the positions are refused,
    // even an empty block of them.
    int32_t vertexCount = -1;
    char tag[4];
    while (nextTag(tag)) {
        if (is(tag, "VRTX")) {
            readBrace();
            const int32_t n = readInt32();
            needRoom(n, 16);
            // Raised through failWithMessage, not mismatch: a morph file made for another mesh is
            // a failure of the load and not of one chunk.
            if (n != mesh.vertexCount) failWithMessage("頂点数が対象メッシュと不一致");
            examine(int64_t{n} * 16);
            for (SModelMorphVertex& vertex : morphVertices(target)) {
                readBytes(vertex.position, 12);
                // A vertex takes 16 bytes in the file, but the target keeps just the 12 of its
                // position.
                skipBytes(4);
            }
            vertexCount = n;
            readBrace();
        } else if (is(tag, "NRML")) {
            readBrace();
            const int32_t n = readInt32();
            needRoom(n, 12);
            if (n < 0 || n != vertexCount) mismatch("頂点数と法線数が不一致");
            examine(int64_t{n} * 12);
            for (SModelMorphVertex& vertex : morphVertices(target)) readBytes(vertex.normal, 12);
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
    if (peekByte() != '{') runChunk(m_position - 4, [&] { readFrame(nullptr); });
}

void CMdlLoaderBin::readTextureFileList()
{
    readBrace();
    readText();
    readBrace();
}

// The outcome starts as Failed and becomes Read if the reader returns. RanOut then overrides
// either, because a reader can return normally after meeting the end. A LoadFailure passes through
// unless tokenFailuresToo is set; when it is swallowed, the earlier message is put back so that it
// does not describe a load that went on.
void CMdlLoaderBin::runChunk(int64_t start, const std::function<void()>& read, bool tokenFailuresToo)
{
    ChunkRun run{start, start, ChunkRun::Failed};
    // Past the bytes the file allows to be examined, no chunk is read.
    if (m_overLimit) {
        // Recorded as failed with no length, so settleChunks can no longer tell where the chunks
        // after it start.
        m_runs.push_back(run);
        return;
    }
    m_ranOut = false;
    const std::string message = m_message;
    startChunk(start);
    try {
        read();
        run.outcome = ChunkRun::Read;
    } catch (const ChunkFailure&) {
    } catch (const LoadFailure&) {
        if (!tokenFailuresToo) throw;
        m_message = message;
    }
    run.end = m_position;
    endChunk();
    if (m_ranOut) run.outcome = ChunkRun::RanOut;
    m_runs.push_back(run);
}

void CMdlLoaderBin::settleChunks()
{
    // The file's own chunks follow one another from its start; a tag found
    // before the end of the one being walked lies inside it, and what its
    // chunk did stands. Past a chunk that failed, where the next one starts
    // cannot be told.
    std::stable_sort(m_runs.begin(), m_runs.end(),
                     [](const ChunkRun& a, const ChunkRun& b) { return a.start < b.start; });
    // Suppose a chunk read from 0 to 100, with runs starting at 40 and 100 that both ran out. The
    // one at 40 lies inside and is passed over; the one at 100 ends the load. Had the chunk at 100
    // failed and stopped at 130, a run from 150 that ran out would just be noted.
    int64_t next = 0;
    bool told = true;
    bool untoldRanOut = false;
    for (const ChunkRun& run : m_runs) {
        if (run.start < next) continue;
        if (!told) {
            untoldRanOut = untoldRanOut || run.outcome == ChunkRun::RanOut;
            continue;
        }
        if (run.outcome == ChunkRun::RanOut) fail(kCutShortReason);
        next = run.end;
        told = run.outcome == ChunkRun::Read;
    }
    if (m_overLimit) {
        m_note = std::string("chunks are left out: ") + kOverlapReason;
    } else if (untoldRanOut) {
        m_note = "a chunk that runs past the end of the file is left out (it follows a damaged chunk, so whether "
                 "the file is cut short cannot be told)";
    }
}

int CMdlLoaderBin::loadMotion()
{
    scan([&](const char* tag) {
        const int64_t start = m_position - 4;
        // The version picks the motion tag, so VRSN must come before the motion; until one is
        // read, the initial 0 selects AMST. Above 2 neither tag is used.
        if (is(tag, "VRSN")) {
            runChunk(start, [&] { readVersion(); });
        } else if (m_version == 2 && is(tag, "ANIM")) {
            runChunk(start, [&] { readMotionV2(); });
        } else if (m_version < 2 && is(tag, "AMST")) {
            runChunk(start, [&] { readMotionSetV1(); });
        } else {
            return false;
        }
        return true;
    });
    // Needs the runs of the whole file, so it follows the scan; it may still end the load after
    // motions have been registered.
    settleChunks();
    return 0;
}

}  // namespace Ostrel
