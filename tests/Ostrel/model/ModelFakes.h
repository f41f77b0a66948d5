/*
 * Serves files from a map of paths and records what is sent to the graphics objects, without
 * rendering. Bytes go in through put, and Open wraps a copy of them in a file object with its own
 * read position. ModelGraphics hands out meshes, device states and constant buffer sets that start
 * with one reference for the caller and delete themselves at the last Release. Uploads land in
 * public members, while draw, apply and update calls are at most counted or logged. A test must
 * therefore read these members while something still holds the object.
 */
#pragma once

// Fakes with state for the model tests: files held in memory behind a file
// manager, and a graphics device whose meshes, constant buffers and device
// states keep what they are given, so a test reads back what a reader or
// the model uploaded.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "FakeEngine.h"
#include "SceneFakes.h"
#include "Zelta/DeviceState.h"
#include "Zelta/FileManager.h"
#include "Zelta/IFile.h"
#include "Zelta/Scene3D.h"

namespace ModelTest {

// Deleted when the last reference goes, like an engine object.
template <class Interface>
class Owned : public Interface {
public:
    virtual ~Owned() = default;
    int AddRef() override { return ++refs; }
    int Release() override
    {
        const int left = --refs;
        // The count is kept in a local because refs is gone once the object deletes itself. Such
        // an object has to come from new.
        if (left == 0) delete this;
        return left;
    }
    int GetRefCount() override { return refs; }
    // The first reference belongs to whoever created the object, so one Release with no AddRef
    // before it deletes it.
    int refs = 1;
};

// Given a piece size, a read hands out at most that many bytes, as a pipe
// or a slow stream does, though more are there.
class MemoryFile final : public Owned<Zelta::IFile> {
public:
    explicit MemoryFile(std::vector<uint8_t> bytes, unsigned piece = 0) : m_bytes(std::move(bytes)), m_piece(piece) {}
    int Close() override { return 0; }
    int IsOpened() override { return 1; }
    int Write(const void*, int) override { return 0; }
    // Hands out the smallest of the bytes asked for, the bytes left and the piece size. With 10
    // bytes held and a piece of 4, reads of 8 return 4, 4, 2 and then 0, so a reader has to go on
    // until it has enough or gets 0.
    unsigned Read(void* buffer, unsigned n) override
    {
        const size_t left = m_position < m_bytes.size() ? m_bytes.size() - m_position : 0;
        // A piece of 0 is replaced by left, which takes the limit out of the minimum instead of
        // making every read empty.
        const size_t count = std::min<size_t>({n, left, m_piece ? m_piece : left});
        // An empty read skips the copy, since an empty vector's data may be null and memcpy must
        // not be given a null pointer even for 0 bytes.
        if (count) std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return static_cast<unsigned>(count);
    }
    unsigned Load() override { return static_cast<unsigned>(m_bytes.size()); }
    unsigned GetFileSize() override { return static_cast<unsigned>(m_bytes.size()); }
    unsigned SeekStart(int offset) override { return move(offset); }
    // Counts back from the last byte, not from the end: in a file of 10 bytes an offset of 0 lands
    // on 9 and an offset of -1 on 10. In an empty file an offset of 0 gives -1, which move raises
    // to 0.
    unsigned SeekEnd(int offset) override { return move(static_cast<int64_t>(m_bytes.size()) - offset - 1); }
    unsigned Seek(int offset) override { return move(static_cast<int64_t>(m_position) + offset); }
    unsigned GetFilePosition() override { return static_cast<unsigned>(m_position); }
    void* GetLoadData() override { return m_bytes.data(); }
    int SetCurrentPath(const char*, int) override { return 0; }
    const char* GetFileName() override { return ""; }
    int BeginAsyncAccess() override { return 0; }
    int EndAsyncAccess() override { return 0; }
    int WaitComplete() override { return 0; }
    int Flush() override { return 0; }

private:
    unsigned move(int64_t target)
    {
        // The target is signed and 64 bits wide, so a seek before the start arrives as a negative
        // number and stops at 0 instead of wrapping. A seek past the end stops at the size, where
        // Read returns 0.
        m_position = static_cast<size_t>(std::clamp<int64_t>(target, 0, static_cast<int64_t>(m_bytes.size())));
        return static_cast<unsigned>(m_position);
    }
    std::vector<uint8_t> m_bytes;
    unsigned m_piece;
    size_t m_position = 0;
};

class MemoryFileManager final : public OstrelTest::Counted<Zelta::IFileManager> {
public:
    // Keyed by the exact path string: a path that differs in case or in its slashes is another
    // file.
    std::map<std::string, std::vector<uint8_t>> files;
    unsigned piece = 0;  // the most bytes a read of its files hands out; 0 for no limit
    // Putting a path again replaces its bytes. Files already open keep the copy they were opened
    // with.
    void put(const std::string& path, const std::string& bytes) { files[path].assign(bytes.begin(), bytes.end()); }
    void put(const std::string& path, const std::vector<uint8_t>& bytes) { files[path] = bytes; }

    int SetByteTable(const unsigned char*) override { return 0; }
    int Mount(const char*, const void*, const int*) override { return -1; }
    int Unmount(const char*) override { return -1; }
    int IsMounted(const char*) override { return 0; }
    // Missing files answer null here; the engine's manager answers a closed
    // file, which the model treats the same.
    Zelta::IFile* Open(const char* path, int, int, int) override
    {
        auto it = files.find(path);
        // The piece size is passed on here, so changing it affects only files opened later. The
        // caller owns the one reference of the new file.
        return it == files.end() ? nullptr : new MemoryFile(it->second, piece);
    }
    int CreateDirectory(const char*) override { return -1; }
    int DeleteFile(const char*) override { return -1; }
    int MoveFile(const char*, const char*) override { return -1; }
    int CopyFile(const char*, const char*, const int*) override { return 0; }
    Zelta::IArchive* GetArchive(int) override { return nullptr; }
    int OpenURL(const char*) override { return -1; }
    int GetFileTime(const char*, Zelta::DateTime*) override { return 0; }
    // Looks in the same map as Open, so a file put once is found by either call.
    Zelta::IFile* OpenDiskFile(const Zelta::DiskPath& path, int mode, int compressed) override
    {
        return Open(path.c_str(), 0, mode, compressed);
    }
    int CreateDiskDirectory(const Zelta::DiskPath&) override { return -1; }
    int DeleteDiskFile(const Zelta::DiskPath&) override { return -1; }
    int MoveDiskFile(const Zelta::DiskPath&, const Zelta::DiskPath&) override { return -1; }
    int CopyDiskFile(const Zelta::DiskPath&, const Zelta::DiskPath&, bool) override { return 0; }
    int GetDiskFileTime(const Zelta::DiskPath&, const char*, Zelta::DateTime*) override { return 0; }
    int OpenDiskAddress(const Zelta::DiskPath&) override { return -1; }
};

class FakeConstantBuffer final : public Owned<Zelta::IConstantBuffer> {
public:
    // A negative size makes an empty buffer, which then drops every write of one byte or more.
    explicit FakeConstantBuffer(int size) : bytes(static_cast<size_t>(std::max(0, size))) {}
    void SetData(int reg, int floatOffset, const void* source, int byteCount) override
    {
        // A register is four floats, or 16 bytes: register 2 with float offset 1 starts at byte (2
        // * 4 + 1) * 4 = 36. Widening to 64 bits first keeps a large register number from
        // overflowing.
        const int64_t at = (int64_t{reg} * 4 + floatOffset) * 4;
        // A write that doesn't fit is dropped whole and not counted. In a buffer of 64 bytes, 16
        // bytes at register 3 end at 64 and fit, while 20 bytes there are dropped.
        if (at < 0 || byteCount < 0 || at + byteCount > static_cast<int64_t>(bytes.size())) return;
        std::memcpy(bytes.data() + at, source, static_cast<size_t>(byteCount));
        ++writes;
    }
    int Update() override { return 0; }
    template <class T>
    T at(int reg, int index = 0) const
    {
        T value;
        std::memcpy(&value, bytes.data() + reg * 16 + index * sizeof(T), sizeof(T));
        return value;
    }
    std::vector<uint8_t> bytes;
    int writes = 0;  // SetData calls that wrote
};

class FakeConstantBufferSet final : public Owned<Zelta::IConstantBufferSet> {
public:
    // Each filled slot holds a reference of its own, so a buffer set in several slots is released
    // once for each.
    ~FakeConstantBufferSet() override
    {
        for (auto* list : {&vs, &ps}) {
            for (Zelta::IConstantBuffer* buffer : *list) {
                if (buffer) buffer->Release();
            }
        }
    }
    Zelta::IConstantBuffer* CreateVSBuffer(int index, int size) override { return create(vs, index, size); }
    Zelta::IConstantBuffer* CreatePSBuffer(int index, int size) override { return create(ps, index, size); }
    void SetVSBuffer(int index, Zelta::IConstantBuffer* buffer) override { set(vs, index, buffer); }
    void SetPSBuffer(int index, Zelta::IConstantBuffer* buffer) override { set(ps, index, buffer); }
    Zelta::IConstantBuffer* GetVSBuffer(int index) override { return index >= 0 && index < 16 ? vs[index] : nullptr; }
    Zelta::IConstantBuffer* GetPSBuffer(int index) override { return index >= 0 && index < 16 ? ps[index] : nullptr; }
    int UpdateAll() override
    {
        ++updates;
        return 0;
    }
    int Bind(Zelta::CShader*) override { return 0; }

    std::vector<Zelta::IConstantBuffer*> vs = std::vector<Zelta::IConstantBuffer*>(16, nullptr);
    std::vector<Zelta::IConstantBuffer*> ps = std::vector<Zelta::IConstantBuffer*>(16, nullptr);
    int updates = 0;

private:
    Zelta::IConstantBuffer* create(std::vector<Zelta::IConstantBuffer*>& list, int index, int size)
    {
        auto* buffer = new FakeConstantBuffer(size);
        set(list, index, buffer);
        // For a slot from 0 to 15, the new buffer's count goes from 1 to 2 in set and back to 1
        // here, leaving the slot as its owner. The pointer returned is borrowed: a caller that
        // keeps it beyond the slot's use must call AddRef.
        buffer->Release();
        return buffer;
    }
    void set(std::vector<Zelta::IConstantBuffer*>& list, int index, Zelta::IConstantBuffer* buffer)
    {
        if (index < 0 || index >= 16) return;
        // The new buffer gains its reference before the old one loses its own. In the other order,
        // setting the buffer a slot already holds as its last owner would delete it and then store
        // it. Null empties the slot.
        if (buffer) buffer->AddRef();
        if (list[index]) list[index]->Release();
        list[index] = buffer;
    }
};

// Keeps the settings a test asks about.
class FakeDeviceState final : public Owned<Zelta::IDeviceState> {
public:
    ~FakeDeviceState() override
    {
        if (constants) constants->Release();
    }
    void SetConstantBufferSet(Zelta::IConstantBufferSet* set) override
    {
        // Takes the new set before releasing the old, so that setting the same set again can't
        // delete it.
        if (set) set->AddRef();
        if (constants) constants->Release();
        constants = set;
    }
    // Adds no reference: the set stays owned by this state, and a caller must not release it.
    Zelta::IConstantBufferSet* GetConstantBufferSet() override { return constants; }
    int SetShader(int g, unsigned v) override
    {
        group = g;
        variant = static_cast<int>(v);
        return 0;
    }
    int SetShaderFiles(int, const char*, const char*) override { return 0; }
    // Textures are stored as plain pointers with no reference taken, unlike the constant buffer
    // set, so an entry here doesn't keep its texture alive.
    void SetTexture(int index, Zelta::ITexture* texture) override { textures[index] = texture; }
    int SetSampler(int, int, unsigned, const float*) override { return 0; }
    int SetSamplerMipLinear(int, int, unsigned, const float*) override { return 0; }
    // Only counts the call: the textures and constants of this state stay as they were.
    void CopyResources(Zelta::IDeviceState*) override { ++copies; }
    // Leaves stencilOn as the last SetDepthStencil set it.
    int SetDepth(int enable, int write, int comparison) override
    {
        depth = {enable, write, comparison};
        return 0;
    }
    int SetDepthStencil(int enable, int write, int comparison, int stencil, int, int, int, int, int) override
    {
        depth = {enable, write, comparison};
        stencilOn = stencil;
        return 0;
    }
    int SetDepthDisabled() override
    {
        depth = {0, 0, 0};
        return 0;
    }
    void SetStencilRef(int value) override { stencilRef = value; }
    int SetCullMode(const int& c) override
    {
        cull = c;
        return 0;
    }
    int SetBlend(int enable, int op, int src, int dest, int, int, int, int) override
    {
        blend = {enable, op, src, dest};
        return 0;
    }
    int SetBlendSeparate(int enable, int op, int src, int dest, int, int, int, int, int, int, int) override
    {
        // Keeps the same four values as SetBlend, so a test can't tell from blend which of the two
        // calls was made.
        blend = {enable, op, src, dest};
        return 0;
    }
    int SetBlendDisabled(int a, int r, int g, int b) override
    {
        blend = {0, 0, 1, 0};
        writes = {a, r, g, b};
        return 0;
    }
    int ReservedA() override { return 0; }
    int Apply() override
    {
        ++applies;
        return 0;
    }
    void ApplyConstantBufferSet(Zelta::IConstantBufferSet*) override {}
    void Commit() override {}
    void ReservedB() override {}

    Zelta::IConstantBufferSet* constants = nullptr;
    // The fields that start at -1 show that their setter has not run, as long as no call passes -1
    // itself.
    int group = -1, variant = -1, cull = -1, stencilRef = -1, stencilOn = 0, copies = 0, applies = 0;
    // Empty until the first call that sets them, so a test should check the size before it reads
    // an element.
    std::vector<int> depth, blend, writes;
    std::map<int, Zelta::ITexture*> textures;
};

// A mesh that keeps every stream as bytes. Like the engine without memory,
// it makes no buffer of more than room elements.
class FakeMesh final : public Owned<Zelta::IMesh> {
public:
    explicit FakeMesh(int room = INT_MAX) : room(room) {}
    int Create(int n) override
    {
        // Refused before anything changes, so a mesh that fails to grow keeps its earlier count
        // and streams. A count equal to room is accepted.
        if (n > room) return -1;
        vertexCount = n;
        // Only these four streams are emptied. Skin, morph and index bytes outlast a second Create
        // until they are set again.
        for (auto* stream : {&positions, &normals, &texCoords, &tangents}) stream->clear();
        return 0;
    }
    int CreateIndexBuffer(int n) override
    {
        if (n > room) return -1;
        // This count chooses the index width, so it must be set before SetIndices. Changing it
        // later without new indices would make index read the old bytes at the wrong width.
        indexCount = n;
        indices.clear();
        return 0;
    }
    int GetVertexCount() override { return vertexCount; }
    int GetIndexCount() override { return indexCount; }
    // The last argument is the bytes per element for each stream: 24 here is six floats per
    // vertex, so 4 vertices keep 96 bytes.
    int SetMorphData(const void* d, unsigned n) override { return keep(morph, d, n, 24); }
    int SetSkinData(const void* d, unsigned n) override { return keep(skin, d, n, 20); }
    int SetTangents(const void* d, unsigned n) override { return keep(tangents, d, n, 24); }
    int SetNormals(const void* d, unsigned n) override { return keep(normals, d, n, 12); }
    int SetTexCoords(const void* d, unsigned n) override { return keep(texCoords, d, n, 8); }
    int SetPositions(const void* d, unsigned n) override { return keep(positions, d, n, 16); }
    int SetIndices(const void* d, unsigned n) override { return keep(indices, d, n, indexSize()); }
    int CreateSkinStream() override { hasSkin = 1; return 0; }
    int HasSkinStream() override { return hasSkin; }
    int GetBonesPerVertex() override { return 4; }
    int GetMaxBoneIndex() override { return 255; }
    int CreateMorphStream() override { hasMorph = 1; return 0; }
    int HasMorphStream() override { return hasMorph; }
    int SetPositionsAndNormals(const float* data, unsigned n) override
    {
        if (n > static_cast<unsigned>(vertexCount)) return -1;
        // Six floats per vertex, so 4 vertices keep 24 floats. A call with fewer vertices than the
        // mesh has replaces the whole list with a shorter one.
        positionsAndNormals.assign(data, data + 6 * static_cast<size_t>(n));
        return 0;
    }
    int CreateInputLayout() override { ++layouts; return 0; }
    int DrawFromStreamOutput(int first, int triangles) override
    {
        draws.emplace_back(first, triangles);
        return 0;
    }
    int SetStreamOutputTarget() override { return 0; }
    int DrawToStreamOutput(int, int) override { ++skinningDraws; return 0; }
    // Points into the stored stream, so the pointer is good only until the next SetPositions or
    // Create. It is null before positions are set.
    void* GetPositionData() override { return positions.empty() ? nullptr : positions.data(); }
    void* GetNormalData() override { return normals.empty() ? nullptr : normals.data(); }
    int Bind() override { return 0; }

    // The engine's width: 16-bit up to kMaxShortIndexCount indices.
    int indexSize() const { return indexCount <= Zelta::kMaxShortIndexCount ? 2 : 4; }
    // Reads index i of those kept, which must exist, at the width in use: i = 3 starts at byte 6
    // with 16-bit indices and at byte 12 with 32-bit ones.
    uint32_t index(size_t i) const
    {
        // Starts at zero because a 16-bit index fills only two of the four bytes. On a
        // little-endian machine those are the low two, so bytes 34 12 (hex) read as 0x1234.
        uint32_t value = 0;
        std::memcpy(&value, indices.data() + i * static_cast<size_t>(indexSize()), static_cast<size_t>(indexSize()));
        return value;
    }

    int room;
    int vertexCount = 0, indexCount = 0, hasSkin = 0, hasMorph = 0, layouts = 0, skinningDraws = 0;
    std::vector<uint8_t> positions, normals, texCoords, tangents, skin, morph, indices;
    std::vector<float> positionsAndNormals;
    std::vector<std::pair<int, int>> draws;

private:
    // Replaces the stream with a copy of n * size bytes, so the caller may free its data
    // afterwards. The source must hold that many, and n is not compared with the vertex or index
    // count.
    int keep(std::vector<uint8_t>& stream, const void* data, unsigned n, int size)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        stream.assign(bytes, bytes + static_cast<size_t>(n) * static_cast<size_t>(size));
        return 0;
    }
};

class ModelGraphics : public OstrelTest::FakeGraphics {
public:
    ~ModelGraphics()
    {
        // Cameras belong to this object and are deleted with it, so none may be used after it is
        // gone.
        for (OstrelTest::FakeCamera* camera : cameras) delete camera;
    }
    Zelta::ICamera* CreateCamera() override
    {
        cameras.push_back(new OstrelTest::FakeCamera());
        return cameras.back();
    }
    std::vector<OstrelTest::FakeCamera*> cameras;
    // The most vertices or indices a mesh's buffers hold.
    int meshRoom = INT_MAX;
    // The limit is copied into the mesh, so a test must set meshRoom before the mesh is made;
    // meshes that exist keep theirs.
    Zelta::IMesh* CreateMesh() override { return new FakeMesh(meshRoom); }
    Zelta::IDeviceState* CreateDeviceState() override { return new FakeDeviceState(); }
    Zelta::IConstantBufferSet* CreateConstantBufferSet() override { return new FakeConstantBufferSet(); }
};

}  // namespace ModelTest
