/*
 * Loads a model, or morph targets for one of its meshes, by holding the bytes in memory and trying
 * a four-byte tag at one offset after another. Some chunks are read as the scan meets them;
 * meshes, morphs and the like are noted by position and read afterwards, so they can refer to
 * frames that stand later in the bytes. The readers share m_position and the last token in
 * m_token, and give up by throwing LoadFailure with the reason in m_message. Because a chunk can
 * be found inside another's bytes, work is counted against a limit set from the size. The graphics
 * objects for drawing are made last, once the meshes are complete.
 */
#include "model/MdlLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Zelta/Graphics.h"
#include "model/Model.h"

namespace Ostrel {

namespace {

// A quote and a zero byte separate too, so readToken splits quoted text at its blanks. Braces are
// left out because they are tokens themselves, and the -1 of the end is no separator, which stops
// the skipping loops.
bool isTokenSeparator(int c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '"' || c == 0;
}

bool isBrace(int c) { return c == '{' || c == '}'; }

// Skin matrices of bones the file names but the model lacks: such a bone
// number moves its vertices by nothing.
const Zelta::Matrix4x4& identityMatrix()
{
    // applySkin stores the address of this matrix in meshes, so it has static storage and outlives
    // the loader.
    static const Zelta::Matrix4x4 identity;
    return identity;
}

}  // namespace

CMdlLoader::CMdlLoader(Zelta::IFile* file, CModel* model)
    : m_cache(std::make_unique<Zelta::CFileAccessCash>(file)), m_model(model)
{
    // The loader keeps its own reference to the model until the destructor. A null model is
    // accepted here, but both load methods go through the pointer.
    if (m_model) m_model->addRef();
}

CMdlLoader::~CMdlLoader()
{
    m_cache.reset();
    if (m_model) m_model->release();
}

// Leaves by exception, so the code after a failed check does not run and needs no return of its
// own.
void CMdlLoader::failWithMessage(const std::string& text)
{
    m_message = text;
    throw LoadFailure{};
}

void CMdlLoader::fail(const std::string& text)
{
    m_message = text;
    throw LoadFailure{};
}

void CMdlLoader::cutShort() { fail(kCutShortReason); }

// ---- raw bytes ------------------------------------------------------------------

void CMdlLoader::loadBytes()
{
    // The byte scan looks at every position of the file: it runs over the
    // bytes in memory, read once through the read-ahead cache.
    const unsigned size = m_cache->GetFileSize();
    // A size of all ones counts as no size: the buffer stays empty and the load ends with the
    // message for an empty file.
    m_bytes.resize(size == 0xFFFFFFFFu ? 0 : size);
    m_cache->SeekStart(0);
    size_t done = 0;
    while (done < m_bytes.size()) {
        const unsigned chunk = static_cast<unsigned>(std::min<size_t>(m_bytes.size() - done, 0x10000));
        const unsigned got = m_cache->Read(m_bytes.data() + done, chunk);
        // A read that gives nothing ends the loop, and the buffer is then trimmed to what arrived.
        // The end of the data is thus what was read, not what the size promised.
        if (got == 0) break;
        done += got;
    }
    m_bytes.resize(done);
    m_end = static_cast<int64_t>(done);
    // No chunk can be read from no bytes: that is no model, not an empty one.
    if (done == 0) fail("the file is empty");
    m_position = 0;
    m_examined = 0;
    // The limit grows with the size, and the 1,048,576 added to it leaves room for work on very
    // small files.
    m_examineLimit = kPassesPerFile * m_end + (int64_t{1} << 20);
    m_overLimit = false;
    m_baseNormals.clear();
    m_skipped.clear();
    m_readSpans.clear();
    m_chunkInside = false;
    // With both ends at -1 the remembered stretch covers no real position, so the first call of
    // nextZero has to search.
    m_zeroFrom = m_zeroAt = -1;
}

void CMdlLoader::examine(int64_t n)
{
    // The sum runs on across chunks, so bytes read twice cost twice. A sum equal to the limit
    // still passes.
    m_examined += n;
    if (m_examined <= m_examineLimit) return;
    m_overLimit = true;
    mismatch(kOverlapReason);
}

// An object of 1000 bytes made by a chunk outside the others raises the limit by 1000; made by a
// chunk inside another, it uses up 1000 of what is left.
void CMdlLoader::holdObject(int64_t bytes)
{
    // What the file's own chunks make, chunks found inside them may make
    // again.
    if (m_chunkInside) examine(bytes);
    else m_examineLimit += bytes;
}

void CMdlLoader::startChunk(int64_t start)
{
    m_chunkStart = start;
    // The spans are disjoint, so only the last one beginning at or before start can contain it.
    // With a span from 100 to 200, a chunk at 150 is inside and one at 200 is not, because the end
    // is exclusive.
    auto after = m_readSpans.upper_bound(start);
    m_chunkInside = after != m_readSpans.begin() && start < std::prev(after)->second;
}

void CMdlLoader::endChunk()
{
    // A chunk inside another adds nothing to what was read: chunks after
    // the one it is inside are not inside it, however far it read.
    if (m_chunkInside) return;
    // The new stretch is merged with those it touches, which keeps the spans disjoint as
    // startChunk needs. With 0 to 50 and 80 to 90 known, a chunk from 50 to 85 first joins the one
    // before it, then the one after it, and leaves a single span from 0 to 90.
    int64_t first = m_chunkStart;
    int64_t last = std::max(m_position, first);
    auto span = m_readSpans.upper_bound(first);
    if (span != m_readSpans.begin() && std::prev(span)->second >= first) {
        span = std::prev(span);
        first = span->first;
        last = std::max(last, span->second);
        span = m_readSpans.erase(span);
    }
    while (span != m_readSpans.end() && span->first <= last) {
        last = std::max(last, span->second);
        span = m_readSpans.erase(span);
    }
    m_readSpans.emplace(first, last);
}

void CMdlLoader::startMorphTarget(SModelMorphTarget& target, int vertexCount)
{
    // Only the count is kept at first: an empty list stands for a target whose vertices are zeros,
    // so targets that are never written to cost no vertex memory. A negative count becomes 0.
    target.vertices.clear();
    target.vertices.shrink_to_fit();
    target.vertexCount = std::max(0, vertexCount);
}

std::vector<SModelMorphVertex>& CMdlLoader::morphVertices(SModelMorphTarget& target)
{
    // The first call makes the list at full length; later calls find it filled and leave what was
    // written. Calling this just to look therefore ends the cheap form of the target.
    if (target.vertices.empty()) target.vertices.assign(static_cast<size_t>(target.vertexCount), {});
    return target.vertices;
}

int64_t CMdlLoader::nextZero(int64_t from)
{
    // Chunks found inside a name start one after another in it: the search
    // of the first one answers the rest.
    if (from >= m_zeroFrom && from <= m_zeroAt) return m_zeroAt;
    const auto* begin = m_bytes.data() + from;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, static_cast<size_t>(m_end - from)));
    m_zeroFrom = from;
    m_zeroAt = zero ? from + (zero - begin) : m_end;
    return m_zeroAt;
}

// Looks without moving and gives -1 at the end. The byte is counted here, so the token readers can
// step m_position forward without counting it again.
int CMdlLoader::peekByte()
{
    if (atEnd()) return -1;
    examine(1);
    return m_bytes[static_cast<size_t>(m_position)];
}

void CMdlLoader::readBytes(void* buffer, size_t n)
{
    // Either the full n bytes are copied or the load fails with the position unmoved; a caller
    // never gets a partly filled buffer.
    if (n > remaining()) cutShort();
    if (n == 0) return;
    examine(static_cast<int64_t>(n));
    std::memcpy(buffer, m_bytes.data() + m_position, n);
    m_position += static_cast<int64_t>(n);
}

int32_t CMdlLoader::readInt32()
{
    uint8_t bytes[4];
    readBytes(bytes, 4);
    // The bytes are joined lowest first, whatever the order of the machine: 01 02 00 00 gives 513.
    // The shifts work on unsigned values so that a high top byte does not overflow a signed one.
    return static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24);
}

bool CMdlLoader::readTag(char tag[4])
{
    // A tag needs at least one byte behind it: with exactly four bytes left the scan ends.
    // peekTag, in contrast, accepts a tag in the last four bytes.
    if (remaining() <= 4) return false;
    // The scan passes each byte once: it is not counted against the file.
    std::memcpy(tag, m_bytes.data() + m_position, 4);
    m_position += 4;
    return true;
}

bool CMdlLoader::peekTag(const char* tag)
{
    if (remaining() < 4) {
        // The flag lets a caller tell bytes that ran out from a different tag, as both answer
        // false. The position does not move either way.
        m_ranOut = true;
        return false;
    }
    return std::memcmp(m_bytes.data() + m_position, tag, 4) == 0;
}

bool CMdlLoader::fits(int64_t count, int64_t elementSize) const
{
    if (count < 0 || elementSize < 0) return false;
    if (elementSize == 0) return true;
    // Dividing what remains avoids a product that could overflow. With 10 bytes left and elements
    // of 4, a count of 2 fits and 3 does not.
    return count <= static_cast<int64_t>(remaining()) / elementSize;
}

void CMdlLoader::needRoom(int64_t count, int64_t elementSize)
{
    // A negative count passes here and in needBytes, so the caller must refuse it before using it
    // as a size; it can then do so with its own message.
    if (count >= 0 && !fits(count, elementSize)) cutShort();
}

void CMdlLoader::needBytes(int64_t count, int64_t elementSize)
{
    if (count < 0) return;
    needRoom(count, elementSize);
    // What a count announces is examined (and held) before it is read.
    examine(count * elementSize);
}

// ---- tokens -------------------------------------------------------------------------

const char* CMdlLoader::readToken()
{
    int c = peekByte();
    while (c >= 0 && isTokenSeparator(c)) {
        ++m_position;
        c = peekByte();
    }
    if (c >= 0 && isBrace(c)) {
        m_token[0] = static_cast<char>(c);
        m_token[1] = 0;
        ++m_position;
        return m_token;
    }
    size_t n = 0;
    while (c >= 0 && !isTokenSeparator(c) && !isBrace(c)) {
        // The check keeps one place for the closing zero, so a token may have at most
        // kTokenCapacity - 1 characters.
        if (n + 1 >= kTokenCapacity) failWithMessage("トークンが長すぎます");
        m_token[n++] = static_cast<char>(c);
        ++m_position;
        c = peekByte();
    }
    m_token[n] = 0;
    return m_token;
}

// Reads a name that may contain blanks: "Left arm" comes back whole, where readToken would stop
// after Left. Blanks before it and at its end are dropped, so an unquoted body before a brace
// gives body. The closing quote is left unread, and readToken later skips it as a separator. Two
// quotes with nothing between them give an empty text.
std::string CMdlLoader::readText()
{
    int c = peekByte();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';') {
        ++m_position;
        c = peekByte();
    }
    if (c == '"') {
        ++m_position;
        c = peekByte();
    }
    std::string text;
    // A brace in place of the name is taken as the text itself, so a following expect of an
    // opening brace would look past it.
    if (c >= 0 && isBrace(c)) {
        ++m_position;
        text.assign(1, static_cast<char>(c));
    } else {
        while (c >= 0 && c != '\t' && c != '\r' && c != '\n' && c != ',' && c != ';' && c != '"' && !isBrace(c) &&
               c != 0) {
            if (text.size() + 1 >= kTokenCapacity) failWithMessage("トークンが長すぎます");
            text.push_back(static_cast<char>(c));
            ++m_position;
            c = peekByte();
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    // The text is also put in m_token so that tokenHas sees what was read last. It fits because
    // the loop above holds it to the same capacity.
    std::memcpy(m_token, text.c_str(), text.size() + 1);
    return text;
}

// A token that begins with no number gives 0 and raises no error.
float CMdlLoader::readFloatToken() { return static_cast<float>(std::atof(readToken())); }

int CMdlLoader::readIntToken()
{
    const long value = std::strtol(readToken(), nullptr, 10);
    // Where long is wider than int the value is brought into range: 3000000000 gives 2147483647.
    // Digits before other characters still count, so 12abc gives 12.
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

bool CMdlLoader::tokenHas(char c) const { return std::strchr(m_token, c) != nullptr; }

void CMdlLoader::expect(const char* text)
{
    readToken();
    // An empty token at the end means that the bytes were cut, which is told apart from a wrong
    // token.
    if (m_token[0] == 0 && atEnd()) cutShort();
    if (std::strcmp(m_token, text) != 0) {
        failWithMessage(std::string(text) + "読み込みエラー：" + m_token);
    }
}

void CMdlLoader::skipBlock()
{
    // Chunks found inside other chunks' bytes skip the same blocks from
    // neighbouring positions: a long skip is remembered, and a skip from
    // inside a stretch it passed ends where it did, read once. Braces are
    // tokens of their own, so from anywhere in a stretch the first opening
    // brace is the same, no token is longer, and the stretches that lead to
    // two openings never meet: the first remembered opening past a position
    // is the only one a skip from there can reach.
    const int64_t from = m_position;
    // Entries are keyed by the position just past an opening brace. If a skip from 1000 reached
    // 9000, a skip from 5000 goes straight to 9000, while one from 900 has to walk.
    auto known = m_skipped.upper_bound(from);
    if (known != m_skipped.end() && known->second.from <= from) {
        m_position = known->first;
    } else {
        for (;;) {
            readToken();
            if (tokenHas('{')) break;
            if (m_token[0] == 0 && atEnd()) cutShort();
        }
        known = m_skipped.find(m_position);
        // The walk began before the remembered stretch and ended at the same opening, so the
        // stretch is widened to start here. A new entry is made only when the walk was long enough
        // to be worth its cost.
        if (known != m_skipped.end()) known->second.from = from;
        else if (m_position - from >= kRememberedSkipBytes) known = rememberSkip(m_position, from);
    }
    // An end below 0 means that the block was entered but its closing brace not yet reached. When
    // the end is known, m_token is set to the brace that a full walk would have left there.
    if (known != m_skipped.end() && known->second.end >= 0) {
        m_position = known->second.end;
        std::memcpy(m_token, "}", 2);
        return;
    }
    const int64_t open = m_position;
    int depth = 1;
    while (depth > 0) {
        readToken();
        if (m_token[0] == 0 && atEnd()) cutShort();
        if (tokenHas('{')) ++depth;
        if (tokenHas('}')) --depth;
    }
    // The way to the brace may be short and the block itself long, so the length is tested again
    // before the end is stored.
    if (known == m_skipped.end() && m_position - open >= kRememberedSkipBytes) known = rememberSkip(open, from);
    if (known != m_skipped.end()) known->second.end = m_position;
}

CMdlLoader::SkippedBlocks::iterator CMdlLoader::rememberSkip(int64_t opening, int64_t from)
{
    // What is remembered is counted as what is examined is.
    examine(kRememberedSkipBytes);
    return m_skipped.emplace(opening, SkippedBlock{from, -1}).first;
}

// ---- shared grammars --------------------------------------------------------------

void CMdlLoader::readMaterials(SModelMesh& mesh)
{
    static const char* const kEmptyTags[] = {"DFSE", "ABNT", "EMSV", "SPCR", "TXFL", "BUMP", "TOON",
                                             "CLNG", "SHDW", "ALPH", "BLND", "ABZW", "BBTX", "TECH"};
    size_t k = 0;
    while (!atEnd()) {
        readToken();
        if (tokenHas('}')) return;
        if (std::strcmp(m_token, "MTRL") != 0) {
            skipBlock();
            continue;
        }
        const std::string name = readText();
        // Blocks past the mesh's subsets are read and dropped.
        SModelSubset* subset = k < mesh.subsets.size() ? &mesh.subsets[k] : nullptr;
        if (subset) subset->name = name;
        expect("{");
        for (;;) {
            readToken();
            if (tokenHas('}')) break;
            if (m_token[0] == 0 && atEnd()) cutShort();
            const bool empty = std::any_of(std::begin(kEmptyTags), std::end(kEmptyTags),
                                           [&](const char* tag) { return std::strcmp(m_token, tag) == 0; });
            if (empty) {
                // These blocks must be empty: anything between their braces fails the load of the
                // chunk here.
                expect("{");
                expect("}");
            } else if (std::strcmp(m_token, "SBST") == 0) {
                expect("{");
                const int count = readIntToken();
                // Every record carries two integers of at least one digit
                // and a separator each.
                needBytes(count, 4);
                if (count < 0) failWithMessage("バウンディング数が不正です");
                // The list has the announced length whatever follows. BUND records beyond it are
                // read and dropped; if there are fewer, the last shapes keep just their two
                // integers.
                std::vector<SModelCullShape> shapes(static_cast<size_t>(count));
                for (SModelCullShape& shape : shapes) {
                    shape.fileValues[0] = readIntToken();
                    shape.fileValues[1] = readIntToken();
                }
                size_t next = 0;
                for (;;) {
                    readToken();
                    if (tokenHas('}') || std::strcmp(m_token, "BUND") != 0) break;
                    expect("{");
                    SModelCullShape read;
                    read.kind = readIntToken();
                    const int values = read.kind == 0 ? 4 : read.kind == 1 ? 6 : read.kind == 2 ? 15 : -1;
                    if (values < 0) {
                        skipBlock();
                    } else {
                        for (int i = 0; i < values; ++i) read.values[i] = readFloatToken();
                    }
                    read.bone = m_model->findFrame(readText());
                    expect("}");
                    if (next < shapes.size()) {
                        // The two integers came from the list before the BUND records, so they are
                        // copied into the new record before it replaces the shape whole.
                        read.fileValues[0] = shapes[next].fileValues[0];
                        read.fileValues[1] = shapes[next].fileValues[1];
                        shapes[next] = read;
                    }
                    ++next;
                }
                if (subset) subset->cullShapes = std::move(shapes);
            } else {
                skipBlock();
            }
        }
        ++k;
    }
}

void CMdlLoader::readEffect()
{
    // The name is not used, but reading it moves the position to the opening brace that expect
    // needs.
    readText();
    expect("{");
    for (;;) {
        readToken();
        if (tokenHas('}')) return;
        if (m_token[0] == 0 && atEnd()) cutShort();
        if (std::strcmp(m_token, "DESC") == 0) {
            expect("{");
            for (;;) {
                readToken();
                if (tokenHas('}')) break;
                if (m_token[0] == 0 && atEnd()) cutShort();
                if (std::strcmp(m_token, "NAME") == 0 || std::strcmp(m_token, "MTRL") == 0) {
                    expect("{");
                    expect("}");
                } else {
                    skipBlock();
                }
            }
        } else if (std::strcmp(m_token, "MTRL") == 0 || std::strcmp(m_token, "TXFL") == 0) {
            expect("{");
            expect("}");
        } else {
            skipBlock();
        }
    }
}

void CMdlLoader::readCollision()
{
    readText();
    expect("{");
    expect("}");
}

void CMdlLoader::scan(const std::function<bool(const char* tag)>& handler)
{
    loadBytes();
    char tag[4];
    while (readTag(tag)) {
        // The tag took four bytes, so going back three moves the scan on by one: after xMES is
        // refused, MESH is tried next. When the handler accepts a tag, the scan goes on from
        // wherever it left m_position.
        if (!handler(tag)) m_position -= 3;
    }
}

int CMdlLoader::loadModel()
{
    // Only positions are noted for these chunks, and the scan goes on through their contents, so
    // tags inside them are found too. A mesh that stands before its frames can still look them up
    // later.
    std::vector<int64_t> meshes, morphs, motionSets, effects, collisions;
    bool chunks = false;
    scan([&](const char* tag) {
        const auto is = [tag](const char* name) { return std::memcmp(tag, name, 4) == 0; };
        // Noted positions lie just past the tag, while chunk spans begin at the tag, hence the 4
        // taken off here and again below.
        const int64_t start = m_position - 4;
        if (is("VRSN")) {
            // Returning here leaves chunks unset, so a version by itself does not count as a
            // model.
            runChunk(start, [&] { readVersion(); });
            return true;
        }
        if (is("FRME")) {
            readRootFrame();
        } else if (is("MESH")) {
            meshes.push_back(m_position);
        } else if (is("MRPH")) {
            morphs.push_back(m_position);
        } else if (is("AMST")) {
            motionSets.push_back(m_position);
        } else if (is("EFCT")) {
            effects.push_back(m_position);
        } else if (is("CLSN")) {
            collisions.push_back(m_position);
        } else if (is("TXFL")) {
            runChunk(start, [&] { readTextureFileList(); });
        } else if (is("PHSX")) {
            runChunk(start, [] {});
        } else {
            return false;
        }
        chunks = true;
        return true;
    });
    // A file with no chunk but its version (a file cut before its first
    // chunk among them) gives no model, as an empty one does.
    if (!chunks) fail("the file holds no chunk of a model");
    const auto each = [&](const std::vector<int64_t>& positions, void (CMdlLoader::*read)(), bool resultIgnored) {
        for (int64_t at : positions) {
            m_position = at;
            runChunk(at - 4, [&] { (this->*read)(); }, resultIgnored);
        }
    };
    // Meshes come before morphs because a morph target is stored in a mesh that must already
    // exist.
    each(meshes, &CMdlLoader::readMesh, false);
    each(morphs, &CMdlLoader::readMorph, false);
    each(motionSets, &CMdlLoader::readMotionSet, false);
    // Nothing of these two is kept: whatever is wrong in them only leaves
    // them out.
    each(effects, &CMdlLoader::readEffect, true);
    each(collisions, &CMdlLoader::readCollision, true);
    settleChunks();
    // Runs after the chunks are read, because it decides from a mesh's skin and morph targets
    // which streams and buffers to set up.
    finish();
    return 0;
}

int CMdlLoader::loadMorph(const std::string& meshName)
{
    // An unknown mesh name ends the call before the file is read, so the model stays as it was.
    if (!m_model->findMeshByName(meshName)) return -1;
    std::vector<int64_t> positions;
    scan([&](const char* tag) {
        if (std::memcmp(tag, "VRSN", 4) == 0) {
            runChunk(m_position - 4, [&] { readVersion(); });
        } else if (std::memcmp(tag, "MESH", 4) == 0) {
            positions.push_back(m_position);
        } else {
            return false;
        }
        return true;
    });
    for (int64_t at : positions) {
        m_position = at;
        // Morph targets add no meshes: the mesh stays where it is.
        SModelMesh* mesh = m_model->findMeshByName(meshName);
        runChunk(at - 4, [&] { readMorphMesh(*mesh); });
    }
    // finish is not called here: addFileMorph itself gives a mesh that is already set up what its
    // first target needs.
    settleChunks();
    return 0;
}

// Reads the faces of each subset in one of two forms, then the materials. bytesEach is the size
// taken for one integer when a count is checked against the bytes left, which happens before
// memory is reserved for it.
void CMdlLoader::readMaterialList(MeshBuild& build, const std::function<int32_t()>& readInteger, int64_t bytesEach)
{
    int32_t materialCount;
    if (m_version >= 1) {
        const int32_t n = readInteger();
        needBytes(n, 2 * bytesEach);
        if (n < 0) mismatch("範囲数が不正です");
        std::vector<std::pair<int32_t, int32_t>> ranges(static_cast<size_t>(n));
        for (auto& range : ranges) {
            range.first = readInteger();
            range.second = readInteger();
        }
        subsetsFromRanges(build, ranges);
        // In this form no separate count follows: the number of ranges serves as the number of
        // materials.
        materialCount = n;
    } else {
        const int32_t m = readInteger();
        needRoom(m, bytesEach);
        // The comparison also refuses a negative count, which needRoom lets through, and it stands
        // before the list is counted and made.
        if (m != build.faceCount) mismatch("面数とマテリアルリスト数の不一致");
        examine(int64_t{m} * bytesEach);
        std::vector<int32_t> ids(static_cast<size_t>(m));
        for (int32_t& id : ids) id = readInteger();
        subsetsFromIds(build, ids);
        materialCount = readInteger();
    }
    // With no materials the reader must not be started: it would go on to the next closing brace
    // or the end and take what follows for material blocks.
    if (materialCount != 0) readMaterials(build.mesh);
}

// ---- mesh building -----------------------------------------------------------------

CMdlLoader::MeshBuild CMdlLoader::startMesh(std::string name)
{
    MeshBuild build;
    build.mesh.modelName = m_modelName;
    build.mesh.name = std::move(name);
    Zelta::IGraphics* graphics = m_model->graphics();
    if (graphics) build.mesh.mesh = Zelta::Ref<Zelta::IMesh>::Adopt(graphics->CreateMesh());
    // A model without graphics ends here too, since the mesh pointer then stays empty and later
    // steps use it unchecked.
    if (!build.mesh.mesh) mismatch("メッシュを作成できません");
    return build;
}

void CMdlLoader::setFaceCount(MeshBuild& build, int64_t faces)
{
    // The bound keeps three indices per face within an int: 715827882 faces make 2147483646
    // indices.
    if (faces < 0 || faces > INT32_MAX / 3) mismatch("面数が不正です");
    build.faceCount = static_cast<int>(faces);
    build.indices.assign(static_cast<size_t>(faces) * 3, 0);
}

void CMdlLoader::subsetsFromRanges(MeshBuild& build, const std::vector<std::pair<int32_t, int32_t>>& ranges)
{
    build.mesh.subsets.clear();
    for (const auto& [first, last] : ranges) {
        SModelSubset subset;
        // Ranges name faces with both ends included: 10 to 19 gives first index 30 and 10 faces.
        // Odd values are only held to the int range here; addMesh fits them to the real index
        // count.
        subset.firstIndex = static_cast<int>(std::clamp<int64_t>(int64_t{first} * 3, INT32_MIN, INT32_MAX));
        int64_t faces = int64_t{last} - first + 1;
        // A single range may end with the face count instead of the last face: 0 to 100 in a mesh
        // of 100 faces means 100 faces, not 101.
        if (ranges.size() == 1 && last == build.faceCount) faces = int64_t{last} - first;
        subset.faceCount = static_cast<int>(std::clamp<int64_t>(faces, INT32_MIN, INT32_MAX));
        build.mesh.subsets.push_back(std::move(subset));
    }
}

void CMdlLoader::subsetsFromIds(MeshBuild& build, const std::vector<int32_t>& ids)
{
    build.mesh.subsets.clear();
    for (size_t face = 0; face < ids.size(); ++face) {
        // A new subset starts where the id changes, not once per id: 0, 0, 1, 0 gives three
        // subsets of 2, 1 and 1 faces at indices 0, 6 and 9. The ids are not kept, so materials
        // are matched by this order.
        if (face == 0 || ids[face] != ids[face - 1]) {
            SModelSubset subset;
            subset.firstIndex = static_cast<int>(face * 3);
            build.mesh.subsets.push_back(std::move(subset));
        }
        ++build.mesh.subsets.back().faceCount;
    }
}

void CMdlLoader::setVertices(MeshBuild& build, const std::vector<uint8_t>& vertices, int count)
{
    if (build.mesh.mesh->Create(count) < 0) fail("頂点バッファを作成できません");
    // The engine reads count positions from the buffer, so the caller must have filled that many.
    // The 16 bytes added for each go into the size that meshBytes reports.
    build.mesh.mesh->SetPositions(vertices.data(), static_cast<unsigned>(count));
    build.mesh.vertexCount = count;
    build.streamBytes += int64_t{count} * 16;
}

bool CMdlLoader::addMesh(MeshBuild& build)
{
    SModelMesh& mesh = build.mesh;
    const auto vertexCount = static_cast<uint32_t>(std::max(0, mesh.vertexCount));
    for (uint32_t index : build.indices) {
        // One index past the vertices refuses the whole mesh, before an index buffer is made or
        // the model is changed.
        if (index >= vertexCount) return false;
    }
    if (!build.indices.empty()) {
        const size_t count = build.indices.size();
        if (mesh.mesh->CreateIndexBuffer(static_cast<int>(count)) < 0) fail("インデックスバッファを作成できません");
        // The engine keeps up to kMaxShortIndexCount indices in 16 bits.
        if (count <= static_cast<size_t>(Zelta::kMaxShortIndexCount)) {
            std::vector<uint16_t> shorts(build.indices.begin(), build.indices.end());
            mesh.mesh->SetIndices(shorts.data(), static_cast<unsigned>(count));
        } else {
            mesh.mesh->SetIndices(build.indices.data(), static_cast<unsigned>(count));
        }
    }
    // Subsets draw only what the index buffer holds.
    const int64_t indexCount = static_cast<int64_t>(build.indices.size());
    for (SModelSubset& subset : mesh.subsets) {
        const int64_t first = std::clamp<int64_t>(subset.firstIndex, 0, indexCount);
        // With 300 indices, a subset of 20 faces from index 270 is cut to 10. A negative start or
        // count becomes 0.
        const int64_t faces = std::clamp<int64_t>(subset.faceCount, 0, (indexCount - first) / 3);
        subset.firstIndex = static_cast<int>(first);
        subset.faceCount = static_cast<int>(faces);
    }
    // The size is taken while build still owns the mesh, and a refusal here leaves the model's
    // list untouched. After the move below, the caller must not use build.mesh.
    holdObject(meshBytes(build));
    mesh.attachBone = m_model->findFrame(mesh.name);
    m_model->meshes.push_back(std::move(mesh));
    return true;
}

// Estimates the memory a finished mesh takes, from list capacities and an allowance of four
// pointers per map node. It reads skinned and the final index list, so the skin must be applied
// and the indices filled before.
int64_t CMdlLoader::meshBytes(const MeshBuild& build)
{
    const SModelMesh& mesh = build.mesh;
    const auto texts = [](const std::vector<std::string>& list) {
        int64_t bytes = static_cast<int64_t>(list.capacity() * sizeof(std::string));
        for (const std::string& text : list) bytes += static_cast<int64_t>(text.capacity());
        return bytes;
    };
    int64_t bytes = int64_t{sizeof(SModelMesh)} + static_cast<int64_t>(mesh.name.capacity() + mesh.modelName.capacity());
    bytes += static_cast<int64_t>(mesh.subsets.capacity() * sizeof(SModelSubset));
    for (const SModelSubset& subset : mesh.subsets) {
        bytes += static_cast<int64_t>(subset.name.capacity() + subset.cullShapes.capacity() * sizeof(SModelCullShape));
    }
    for (const auto& [name, offset] : mesh.skinOffsets) {
        bytes += static_cast<int64_t>(sizeof(std::pair<const std::string, Zelta::Matrix4x4>) + 4 * sizeof(void*) +
                                      name.capacity());
    }
    bytes += texts(mesh.skinBoneNames) + static_cast<int64_t>(mesh.boneMatrices.capacity() * sizeof(void*));
    // The engine's streams and indices, and the constants finish() makes.
    const int64_t vertices = std::max(0, mesh.vertexCount);
    bytes += build.streamBytes + (mesh.skinned ? vertices * int64_t{sizeof(SkinTable::Entry)} : 0);
    bytes += static_cast<int64_t>(build.indices.size()) *
             (build.indices.size() <= static_cast<size_t>(Zelta::kMaxShortIndexCount) ? 2 : 4);
    bytes += kTransformConstantBytes + (mesh.skinned ? kBoneConstantBytes : 0);
    return bytes;
}

CMdlLoader::SkinTable CMdlLoader::startSkin(const SModelMesh& mesh)
{
    // The table grows with the vertices the mesh read: counted whatever the
    // chunk.
    examine(int64_t{std::max(0, mesh.vertexCount)} * int64_t{sizeof(SkinTable::Entry)});
    SkinTable skin;
    skin.entries.resize(static_cast<size_t>(std::max(0, mesh.vertexCount)));
    return skin;
}

bool CMdlLoader::addInfluence(SkinTable& skin, int32_t vertex, float weight, int boneNumber, int slotsPerVertex)
{
    if (vertex < 0 || static_cast<size_t>(vertex) >= skin.entries.size()) return false;
    SkinTable::Entry& entry = skin.entries[static_cast<size_t>(vertex)];
    const int slots = std::clamp(slotsPerVertex, 0, 4);
    for (int slot = 0; slot < slots; ++slot) {
        // Bone number 255 marks a free slot, so a vertex fills its slots in the order of the
        // calls. A real bone number must lie from 0 to 254: 255 would leave the slot free, and
        // larger ones lose their high bits.
        if (entry.bones[slot] != 255) continue;
        entry.weights[slot] = weight;
        entry.bones[slot] = static_cast<uint8_t>(boneNumber);
        // Keeps the highest number of slots that some vertex uses: if the fullest vertex has three
        // influences, this ends at 3.
        skin.boneParameter = std::max(skin.boneParameter, slot + 1);
        return true;
    }
    // The influence is dropped when the vertex has no free slot left.
    return false;
}

void CMdlLoader::setBoneOffset(SModelMesh& mesh, SkinTable& skin, const std::string& boneName,
                               const Zelta::Matrix4x4& offset)
{
    // A bone's number is its place in this list, so the order of the calls matters. The name is
    // added even when the model lacks the frame, otherwise the numbers after it would shift.
    skin.boneNames.push_back(boneName);
    mesh.skinOffsets[boneName] = offset;
    if (CModelFrame* bone = m_model->findFrame(boneName)) bone->offsetMatrix = offset;
}

void CMdlLoader::applySkin(SModelMesh& mesh, SkinTable& skin)
{
    // The entries go to the engine as one raw block, so their size must not change unnoticed.
    static_assert(sizeof(SkinTable::Entry) == 20);
    mesh.skinned = 1;
    mesh.boneParameter = skin.boneParameter;
    mesh.mesh->CreateSkinStream();
    mesh.mesh->SetSkinData(skin.entries.data(), static_cast<unsigned>(skin.entries.size()));
    mesh.boneCount = static_cast<unsigned>(skin.boneNames.size());
    mesh.skinBoneNames = skin.boneNames;
    mesh.boneMatrices.clear();
    for (const std::string& name : skin.boneNames) {
        CModelFrame* bone = m_model->findFrame(name);
        // Pointers are stored, not copies, so later changes of a frame's skin matrix reach the
        // mesh. A bone that is not found still takes its place, which keeps the matrices in step
        // with the bone numbers.
        mesh.boneMatrices.push_back(bone ? &bone->skinMatrix : &identityMatrix());
    }
}

void CMdlLoader::addModelMorph(SModelMesh& mesh, const std::string& name, SModelMorphTarget& target,
                               bool normalsGiven)
{
    if (!normalsGiven) {
        if (const auto* normals = static_cast<const float*>(mesh.mesh->GetNormalData())) {
            if (!target.vertices.empty()) {
                for (size_t i = 0; i < target.vertices.size(); ++i) {
                    // Twelve bytes are the three floats of one normal. The target must not have
                    // more vertices than the mesh, because the mesh's normals are read at the same
                    // index.
                    std::memcpy(target.vertices[i].normal, normals + 3 * i, 12);
                }
            } else {
                // A target of zeros takes the mesh's normals as they are
                // now: every such target of the mesh shares one copy.
                BaseNormals& shared = m_baseNormals[mesh.mesh.Get()];
                if (!shared.normals) {
                    const size_t count = 3 * static_cast<size_t>(target.vertexCount);
                    holdObject(static_cast<int64_t>(count * sizeof(float)));
                    // The entry also holds a reference to the mesh: the map is keyed by its
                    // address, which must not pass to another mesh while the entry exists.
                    shared = {mesh.mesh, std::make_shared<const std::vector<float>>(normals, normals + count)};
                }
                target.baseNormals = shared.normals;
            }
        }
    }
    holdObject(morphBytes(name, target));
    mesh.mesh->CreateMorphStream();
    mesh.morphTargets[name] = std::move(target);
}

void CMdlLoader::addFileMorph(SModelMesh& mesh, const std::string& name, SModelMorphTarget& target)
{
    holdObject(morphBytes(name, target));
    mesh.morphTargets[name] = std::move(target);
    mesh.skinChanged = true;
    // If the stream exists, the new target needs nothing more. Otherwise this is the first one and
    // the mesh may already be set up for drawing, so its layout, shader and buffers are brought up
    // to date below.
    if (mesh.mesh->HasMorphStream()) return;
    mesh.mesh->CreateMorphStream();
    mesh.mesh->CreateInputLayout();
    // The stream must have been created before this, since the variant is worked out from the
    // streams the mesh has.
    if (mesh.skinningState) mesh.skinningState->SetShader(72, skinningVariant(mesh.mesh.Get()));
    if (!mesh.skinningConstants) return;
    Zelta::IConstantBuffer* buffer = mesh.skinningConstants->CreateVSBuffer(2, 20);
    mesh.morphBuffer = Zelta::Ref<Zelta::IConstantBuffer>::Share(buffer);
    for (SModelSubset& subset : mesh.subsets) {
        // The subsets have constant sets of their own, so the new buffer must be put in slot 2 of
        // each set that exists.
        if (subset.constants) subset.constants->SetVSBuffer(2, buffer);
    }
}

int64_t CMdlLoader::morphBytes(const std::string& name, const SModelMorphTarget& target)
{
    // The map's entry: its node, the name and the target's vertices.
    return static_cast<int64_t>(sizeof(std::pair<const std::string, SModelMorphTarget>) + 4 * sizeof(void*) +
                                name.capacity() + target.vertices.capacity() * sizeof(SModelMorphVertex));
}

int64_t CMdlLoader::boneBytes(const std::string& name)
{
    // The frame, its name, and its place in the model's list and its
    // parent's.
    return static_cast<int64_t>(sizeof(CModelFrame) + name.capacity() + 2 * sizeof(void*));
}

unsigned CMdlLoader::skinningVariant(Zelta::IMesh* mesh)
{
    // Counts the streams: 0 for neither, 1 for one of them whichever it is, 2 for both.
    return (mesh->HasMorphStream() ? 1u : 0u) + (mesh->HasSkinStream() ? 1u : 0u);
}

void CMdlLoader::finish()
{
    Zelta::IGraphics* graphics = m_model->graphics();
    const float noBorder[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (SModelMesh& mesh : m_model->meshes) {
        // Meshes of earlier loads are ready already.
        if (mesh.skinningState || !graphics) continue;
        mesh.mesh->CreateInputLayout();
        auto constants = Zelta::Ref<Zelta::IConstantBufferSet>::Adopt(graphics->CreateConstantBufferSet());
        if (!constants) continue;
        mesh.transformBuffer = Zelta::Ref<Zelta::IConstantBuffer>::Share(constants->CreateVSBuffer(0, 320));
        if (mesh.skinned) {
            mesh.boneBuffer = Zelta::Ref<Zelta::IConstantBuffer>::Share(constants->CreateVSBuffer(1, 16388));
        }
        if (!mesh.morphTargets.empty()) {
            mesh.morphBuffer = Zelta::Ref<Zelta::IConstantBuffer>::Share(constants->CreateVSBuffer(2, 20));
        }
        auto state = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics->CreateDeviceState());
        if (!state) continue;
        state->SetShader(72, skinningVariant(mesh.mesh.Get()));
        state->SetBlendDisabled(0, 0, 0, 0);
        state->SetDepthDisabled();
        state->SetCullMode(2);
        state->SetConstantBufferSet(constants.Get());
        state->SetSampler(7, 1, 1, noBorder);
        mesh.skinningConstants = constants;
        mesh.skinningState = state;

        for (SModelSubset& subset : mesh.subsets) {
            subset.constants = Zelta::Ref<Zelta::IConstantBufferSet>::Adopt(graphics->CreateConstantBufferSet());
            if (subset.constants) {
                subset.constants->SetVSBuffer(0, mesh.transformBuffer.Get());
                // A mesh without skin or morph targets has no buffer for that slot, and null is
                // passed for it. The slot numbers match those used when the buffers were made.
                subset.constants->SetVSBuffer(1, mesh.boneBuffer.Get());
                subset.constants->SetVSBuffer(2, mesh.morphBuffer.Get());
            }
            subset.mainState = Zelta::Ref<Zelta::IDeviceState>::Adopt(graphics->CreateDeviceState());
            if (!subset.mainState) continue;
            subset.mainState->SetBlendDisabled(0, 1, 1, 1);
            subset.mainState->SetDepth(1, 1, 3);
            subset.mainState->SetCullMode(2);
            subset.mainState->SetConstantBufferSet(subset.constants.Get());
        }
    }
    if (!m_model->bones.empty()) {
        CModelFrame* first = m_model->bones.front();
        // The first bone is hung under the model once; the test keeps a later load from attaching
        // it again.
        if (first->getParent() != m_model) first->setParent(m_model);
    }
}

}  // namespace Ostrel
