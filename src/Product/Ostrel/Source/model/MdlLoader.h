#pragma once

// The model file readers' common base: the read cursor over the file, the
// token reader both formats use, the material, effect and collision
// grammars, the pieces of mesh building both formats share, and the final
// step that prepares every mesh for drawing.
//
// Model files are outside input. Every count is checked against the bytes
// left before anything is allocated or read, every index against what it
// indexes; a failure ends the load (a LoadFailure is thrown, its reason kept
// as the loader's last message) or, in the binary format, only the chunk (a
// ChunkFailure is thrown and caught where the chunk started). A text file
// that ends inside a chunk (a count the bytes left cannot hold included) is
// cut short and refused. The binary scan also finds tags inside other
// chunks' bytes; a chunk found there that runs past the end is only left
// out, and the file is cut short when one of its own chunks, walked from its
// start, runs past the end.
//
// Each chunk starts where the scan found its tag, so chunks may overlap:
// the reader's work and memory are bounded by the file. The bytes it
// examines, the tables it fills per vertex, what it remembers of the
// blocks it skips, and the objects made by a chunk that starts inside the
// bytes another chunk has read (each counted as the bytes it holds: its
// record, the strings and tables it owns, and what it hands the engine)
// come to at most kPassesPerFile times the file's bytes,
// plus what the objects of the file's own chunks hold (counted alike),
// plus 1 MiB; a chunk past that is left out (binary) or ends the load
// (text). The objects of the file's own chunks, read one after another
// from its start, are not counted against it: a whole file loads whatever
// it makes, and the chunks found inside it may make as much again. Names
// are kept whole: a binary name is as long as the file's bytes up to its
// NUL (or its length) say, a text name as long as a token may be.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/FileAccessCash.h"
#include "Zelta/IFile.h"
#include "app/Object.h"
#include "model/ModelData.h"

namespace Ostrel {

class CModel;

// Ends the whole load; the reason is the loader's last message.
struct LoadFailure {};

// Ends one chunk of a binary file; the rest of the file still loads.
struct ChunkFailure {
    const char* reason;
};

class CMdlLoader : public CObject {
public:
    // Deepest frame nesting a file may use: each level is a recursion.
    static constexpr int kMaxFrameDepth = 256;
    // How many times over its own bytes a load may examine the file (what
    // chunks found inside others make counted in).
    static constexpr int64_t kPassesPerFile = 16;
    // What a remembered skip holds (a node of m_skipped, with its
    // allocation's own bytes), and the least a skip passes to be remembered.
    static constexpr int64_t kRememberedSkipBytes = 64;
    // The constants the last step of a load gives each mesh: its transform,
    // and a skinned mesh's bone matrices.
    static constexpr int kTransformConstantBytes = 320;
    static constexpr int kBoneConstantBytes = 16388;
    static constexpr const char* kCutShortReason = "the file ends inside a chunk: it is cut short";
    static constexpr const char* kOverlapReason =
        "its chunks overlap so much that reading them would examine its bytes more than 16 times over";

    CMdlLoader(Zelta::IFile* file, CModel* model);
    ~CMdlLoader() override;

    // The name the meshes record as their model name.
    void setName(const std::string& name) override { m_modelName = name; }

    // Entry points; failures are thrown (see above).
    virtual int loadModel();
    virtual int loadMotion() = 0;
    // -1 when the model has no mesh of that name.
    virtual int loadMorph(const std::string& meshName);

    // The message of the failure that ended the last load (kept for logs).
    const std::string& lastMessage() const { return m_message; }
    // What a load that succeeded left out of the model and why, said once
    // (empty when nothing needs saying).
    const std::string& note() const { return m_note; }
    int getVersion() const { return m_version; }

protected:
    static constexpr int kTokenCapacity = 1024;
    struct MeshBuild;

    [[noreturn]] void failWithMessage(const std::string& text);
    [[noreturn]] void fail(const std::string& text);
    // The file ends where a chunk still needs bytes: the text format ends
    // the load; the binary format ends the chunk, and the load too when
    // the chunk is one of the file's own (see settleChunks).
    [[noreturn]] virtual void cutShort();
    // A count or index that does not match what it describes: the binary
    // format drops the chunk, the text format ends the load.
    [[noreturn]] virtual void mismatch(const char* message) = 0;

    // Raw bytes.
    void loadBytes();
    size_t remaining() const { return m_position < m_end ? static_cast<size_t>(m_end - m_position) : 0; }
    bool atEnd() const { return m_position >= m_end; }
    // The byte at the position without consuming it; -1 at the end.
    int peekByte();
    // Counts n bytes examined against what the file allows.
    void examine(int64_t n);
    // An object the running chunk makes, holding bytes: counted as examined
    // when the chunk starts inside bytes another chunk has read, and added
    // to what the file allows when it is one of the file's own.
    void holdObject(int64_t bytes);
    // Around each chunk's read: whether the chunk whose tag starts at start
    // lies inside what the chunks that overlap no other have read, and
    // (after it) the bytes it read, kept when it overlaps none.
    void startChunk(int64_t start);
    void endChunk();
    // Makes the target one of vertexCount vertices, all at zero, holding
    // none yet; morphVertices gives it its vertices when the file gives
    // positions or normals (bytes of the file for each).
    static void startMorphTarget(SModelMorphTarget& target, int vertexCount);
    static std::vector<SModelMorphVertex>& morphVertices(SModelMorphTarget& target);
    // Where the next NUL byte at or after from is; the end when there is none.
    int64_t nextZero(int64_t from);
    // n bytes; the file is cut short when fewer remain.
    void readBytes(void* buffer, size_t n);
    int32_t readInt32();
    // A tag of four bytes as the scan sees it; false with four or fewer
    // bytes left.
    [[nodiscard]] bool readTag(char tag[4]);
    // Whether the next four bytes spell tag, without consuming them; false
    // (the chunk has run out) when fewer remain.
    bool peekTag(const char* tag);
    // count elements of elementSize bytes fit in what is left (and count is
    // not negative).
    bool fits(int64_t count, int64_t elementSize) const;
    // The file is cut short when count elements (not negative) do not fit.
    void needRoom(int64_t count, int64_t elementSize);
    // needRoom, and the elements counted as examined. A count checked
    // against what it describes is checked between the two: a block that
    // is refused is not read, so not counted.
    void needBytes(int64_t count, int64_t elementSize);

    // Tokens.
    const char* readToken();
    std::string readText();
    float readFloatToken();
    int readIntToken();
    void expect(const char* text);
    // A skip remembered (see m_skipped).
    struct SkippedBlock {
        int64_t from;
        int64_t end;
    };
    using SkippedBlocks = std::map<int64_t, SkippedBlock>;
    // Passes over tokens up to the next opening brace and the block it
    // opens; a stretch or block it read once, when long, it does not read
    // again (see m_skipped).
    void skipBlock();
    bool tokenHas(char c) const;
    // Remembers the skip that reached opening from from (and counts it).
    SkippedBlocks::iterator rememberSkip(int64_t opening, int64_t from);

    // The chunks each format reads its own way.
    virtual void readVersion() = 0;
    virtual void readFrame(CModelFrame* parent) = 0;
    virtual void readMesh() = 0;
    virtual void readMorph() = 0;
    virtual void readMotionSet() = 0;
    // One morph target of a morph file.
    virtual void readMorphMesh(SModelMesh& mesh) = 0;
    // A frame chunk met by the scan of a model file.
    virtual void readRootFrame() = 0;
    // The texture-file list: a text between braces, not used.
    virtual void readTextureFileList() = 0;
    // Runs the chunk whose tag starts at start; the binary format drops a
    // chunk that fails (tokenFailuresToo: also one whose tokens are not
    // what they should be) and records how it ended, the text format lets
    // the failure end the load.
    virtual void runChunk(int64_t start, const std::function<void()>& read, bool tokenFailuresToo = false) = 0;
    // After every chunk of a load has run: ends the load when the file is
    // cut short (binary; the text format has ended it already).
    virtual void settleChunks() {}

    // Shared grammars.
    void readMaterials(SModelMesh& mesh);
    // The subsets of a material list (ranges from version 1 on, one id per
    // face before), then its material blocks; each integer comes from
    // readInteger and takes at least bytesEach bytes of the file.
    void readMaterialList(MeshBuild& build, const std::function<int32_t()>& readInteger, int64_t bytesEach);
    void readEffect();
    void readCollision();
    void finish();

    // The top-level scan shared by every file kind: the handler gets each
    // tag with the position just after it and answers whether it used the
    // tag; an unused tag moves the scan one byte on.
    void scan(const std::function<bool(const char* tag)>& handler);

    // A mesh while its chunk is read.
    struct MeshBuild {
        SModelMesh mesh;
        std::vector<uint32_t> indices;
        int faceCount = 0;
        // The bytes of vertex streams handed to the engine.
        int64_t streamBytes = 0;
    };
    // The mesh takes the name as it is: a name may be as long as the file.
    MeshBuild startMesh(std::string name);
    // The faces' indices; f faces of 3 indices.
    void setFaceCount(MeshBuild& build, int64_t faces);
    // Subsets from ranges of faces (version 1 and above).
    static void subsetsFromRanges(MeshBuild& build, const std::vector<std::pair<int32_t, int32_t>>& ranges);
    // Subsets from one material id per face (version 0).
    static void subsetsFromIds(MeshBuild& build, const std::vector<int32_t>& ids);
    // Gives the mesh its count vertices (16 bytes each); a mesh whose
    // buffers cannot be made ends the load.
    void setVertices(MeshBuild& build, const std::vector<uint8_t>& vertices, int count);
    // Checks the indices, uploads them, clamps the subsets and adds the mesh
    // to the model, counting what it holds; false (nothing added) when an
    // index is out of range. An index buffer that cannot be made ends the
    // load.
    bool addMesh(MeshBuild& build);
    // What a mesh holds once the load has made its constants.
    static int64_t meshBytes(const MeshBuild& build);

    // The influence table of a skin: four weights and four bone numbers per
    // vertex.
    struct SkinTable {
        struct Entry {
            float weights[4] = {1.0f, 0.0f, 0.0f, 0.0f};
            uint8_t bones[4] = {255, 255, 255, 255};
        };
        std::vector<Entry> entries;
        int boneParameter = 0;
        std::vector<std::string> boneNames;
    };
    SkinTable startSkin(const SModelMesh& mesh);
    // Gives the vertex's first free slot to the bone; false when the vertex
    // is outside the mesh or has no free slot left.
    static bool addInfluence(SkinTable& skin, int32_t vertex, float weight, int boneNumber, int slotsPerVertex);
    // One BONE entry's offset matrix into the mesh and the bone.
    void setBoneOffset(SModelMesh& mesh, SkinTable& skin, const std::string& boneName,
                       const Zelta::Matrix4x4& offset);
    // Uploads the table and points the mesh at its bones' skin matrices.
    void applySkin(SModelMesh& mesh, SkinTable& skin);

    // A morph target read from a model file joins its base mesh; without
    // normals the mesh's own are taken (one copy shared by the mesh's
    // targets that hold no vertices).
    void addModelMorph(SModelMesh& mesh, const std::string& name, SModelMorphTarget& target, bool normalsGiven);
    // A morph target read from a morph file joins the mesh; its first one
    // gives the mesh a morph stream and the constants to drive it.
    void addFileMorph(SModelMesh& mesh, const std::string& name, SModelMorphTarget& target);

    // What a morph target of that name holds in its mesh.
    static int64_t morphBytes(const std::string& name, const SModelMorphTarget& target);
    // What a bone of that name holds in the model.
    static int64_t boneBytes(const std::string& name);

    // The skinning pass variant: one for a morph stream, one for a skin.
    static unsigned skinningVariant(Zelta::IMesh* mesh);

    int m_version = 0;
    std::unique_ptr<Zelta::CFileAccessCash> m_cache;
    CModel* m_model;
    std::vector<uint8_t> m_bytes;
    int64_t m_position = 0;
    int64_t m_end = 0;
    char m_token[kTokenCapacity] = {};
    std::string m_modelName;
    std::string m_message;
    std::string m_note;
    int m_frameDepth = 0;
    // Set when a read inside the running chunk met the end of the file.
    bool m_ranOut = false;
    // Bytes examined so far and the most the file allows (growing with
    // what its own chunks make); past it every chunk still to run is left
    // out.
    int64_t m_examined = 0;
    int64_t m_examineLimit = 0;
    bool m_overLimit = false;
    // What the chunks that start outside every other chunk's bytes have
    // read, as stretches from their start to their end (merged where they
    // touch), and whether the running chunk starts inside one of them.
    std::map<int64_t, int64_t> m_readSpans;
    int64_t m_chunkStart = 0;
    bool m_chunkInside = false;
    // The normals of each base mesh as this load's first morph target of
    // it without normals found them, by the mesh's engine object, held so
    // that no other mesh takes its address while the load runs (the
    // model's list of meshes moves as it grows).
    struct BaseNormals {
        Zelta::Ref<Zelta::IMesh> mesh;
        std::shared_ptr<const std::vector<float>> normals;
    };
    std::map<const Zelta::IMesh*, BaseNormals> m_baseNormals;
    // What skipBlock found, by the position just past each opening brace
    // it reached: the earliest position it started from to reach it, and
    // the end of the block it opens (-1 before that is known). A skip is
    // remembered only where its stretch or its block passed at least as
    // many bytes as remembering it holds (kRememberedSkipBytes), which is
    // counted as examined: a file of short blocks skips them as it reads
    // them, and what is remembered stays within the bound.
    SkippedBlocks m_skipped;
    // The last NUL search: from m_zeroFrom on, the first NUL is at m_zeroAt.
    int64_t m_zeroFrom = -1;
    int64_t m_zeroAt = -1;
};

}  // namespace Ostrel
