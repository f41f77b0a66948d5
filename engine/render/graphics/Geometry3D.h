#pragma once

// The 3D geometry containers: coloured triangle and line lists, textured 3D
// quads, and meshes with a vertex stream per attribute. Everything is staged
// in the buffers' CPU copies and uploaded whole; adds count every request in
// the running count, but draws read only what was stored. The coloured lists
// keep 16-bit indices and are refused above kMaxShortIndexCount rather than
// wrapped to a size that silently draws nothing; textured quads switch to
// 32-bit indices past it.

#include <cstdint>

#include "Zelta/Scene3D.h"
#include "render/Buffers.h"

namespace Zelta {

class CGraphics;
class CVertexStream;

// The running-count rules shared by every batch of this kind: each add first
// grows the running count, then fits or fails as a whole.
namespace Staging {
void Reset(CVertexBuffer* buffer);
void Reset(CIndexBuffer* buffer);
// -1 without a buffer or when the elements do not fit (nothing written).
int Append(CVertexBuffer* buffer, const void* data, unsigned count);
int Append(CIndexBuffer* buffer, const void* data, unsigned count);
// Grows the running count and, when it fits, the stored count; no copy.
void Advance(CVertexBuffer* buffer, unsigned count);
void Advance(CIndexBuffer* buffer, unsigned count);
// What a draw may use: the running count, never more than was stored.
unsigned Drawable(const CIndexBuffer* buffer);
}  // namespace Staging

// An index buffer for a batch of 16-bit indices; null (with a message) when
// count is negative or above kMaxShortIndexCount.
CIndexBuffer* CreateShortIndexBuffer(CGraphics* graphics, int count, int flag, const char* owner);

class CPrimitive3D : public CBaseObject, public ILinePrimitive3D {
public:
    explicit CPrimitive3D(CGraphics* graphics) : m_graphics(graphics) {}
    ZELTA_FORWARD_REFCOUNT()

    int AddColoredVertices(const float* xyz, unsigned count, const uint32_t* colour) override;
    int AddVertices(const void* data, unsigned count) override;
    int AddIndices(const void* data, unsigned count) override;
    void Advance(unsigned vertexCount, unsigned indexCount) override;
    int GetVertexCount() override { return m_vertices ? m_vertices->requestedCount : 0; }
    int GetIndexCount() override { return m_indices ? m_indices->requestedCount : 0; }
    void Begin(int vertices, int indices) override;
    void End() override;
    int Draw() override;

    int Create(int vertexCount, int indexCount, int vertexFlag, int indexFlag);
    int Bind();
    CVertexBuffer* GetVertexBuffer() const { return m_vertices.Get(); }
    CIndexBuffer* GetIndexBuffer() const { return m_indices.Get(); }

protected:
    // Topology and indices per primitive of Draw.
    virtual int GetKind() const { return 3; }
    virtual unsigned GetIndicesPerPrimitive() const { return 3; }

private:
    CGraphics* m_graphics;
    int m_writeVertices = 0;
    int m_writeIndices = 0;
    Ref<CVertexBuffer> m_vertices;
    Ref<CIndexBuffer> m_indices;
    Ref<CVertexStream> m_stream;
};

class CLinePrimitive3D final : public CPrimitive3D {
public:
    using CPrimitive3D::CPrimitive3D;

protected:
    int GetKind() const override { return 1; }
    unsigned GetIndicesPerPrimitive() const override { return 2; }
};

// Textured quads in two streams (positions and colours; texture
// coordinates) with 16-bit indices, or 32-bit ones when the index count
// passes kMaxShortIndexCount: the common part of 3D sprites and particle
// batches.
class CQuadStreams {
public:
    explicit CQuadStreams(CGraphics* graphics) : m_graphics(graphics) {}

    // -2 without a texture, -1 when a buffer cannot be made.
    int Create(int vertexCount, int indexCount, ITexture* texture, const char* owner);
    void Begin(int vertices, int indices);
    // Uploads what the write flags select, then clears them.
    void End();
    int AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4], const float rect[4]);
    int AddVertices(const void* positions, const void* texCoords, unsigned count);
    int AddIndices(const void* data, unsigned count) { return Staging::Append(m_indices.Get(), data, count); }
    void Advance(unsigned vertexCount, unsigned indexCount);
    int GetVertexCount() const { return m_positions ? m_positions->requestedCount : 0; }
    int GetIndexCount() const { return m_indices ? m_indices->requestedCount : 0; }
    int GetIndexSize() const { return m_indices && m_indices->uses32Bit ? 4 : 2; }
    int Bind();
    // Bind, commit, and an indexed triangle list of what was stored.
    int DrawTriangles();
    ITexture* GetTexture() const { return m_texture.Get(); }
    CVertexBuffer* GetPositions() const { return m_positions.Get(); }
    CVertexBuffer* GetTexCoords() const { return m_texCoords.Get(); }
    CIndexBuffer* GetIndices() const { return m_indices.Get(); }
    CGraphics* GetGraphics() const { return m_graphics; }

private:
    CGraphics* m_graphics;
    int m_writeVertices = 0;
    int m_writeIndices = 0;
    Ref<CVertexBuffer> m_positions;
    Ref<CVertexBuffer> m_texCoords;
    Ref<CIndexBuffer> m_indices;
    Ref<CVertexStream> m_stream;
    Ref<ITexture> m_texture;
};

class CSprite3D final : public CBaseObject, public ISprite3D {
public:
    explicit CSprite3D(CGraphics* graphics) : m_quads(graphics) {}
    ZELTA_FORWARD_REFCOUNT()

    void Begin(const int& vertices, const int& indices) override { m_quads.Begin(vertices, indices); }
    void End() override { m_quads.End(); }
    int AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4], const float rect[4]) override
    {
        return m_quads.AddQuad(world, size, colour, rect);
    }
    int AddVertices(const void* positions, const void* texCoords, unsigned count) override
    {
        return m_quads.AddVertices(positions, texCoords, count);
    }
    int AddIndices(const void* data, unsigned count) override { return m_quads.AddIndices(data, count); }
    void Advance(unsigned vertexCount, unsigned indexCount) override { m_quads.Advance(vertexCount, indexCount); }
    int Draw() override;
    int GetVertexCount() override { return m_quads.GetVertexCount(); }
    int GetIndexCount() override { return m_quads.GetIndexCount(); }
    int GetIndexSize() override { return m_quads.GetIndexSize(); }
    void SetUserValue1(const int& value) override { m_userValue1 = value; }
    void SetUserValue2(const int& value) override { m_userValue2 = value; }
    void SetUserObject(IInterface* object, const int pair[2]) override;

    int Create(int vertexCount, int indexCount, ITexture* texture)
    {
        return m_quads.Create(vertexCount, indexCount, texture, "3D sprite");
    }
    int Bind() { return m_quads.Bind(); }
    const CQuadStreams& GetQuads() const { return m_quads; }

private:
    CQuadStreams m_quads;
    int m_userValue1 = 1;
    int m_userValue2 = 2;
    Ref<IInterface> m_userObject;
    int m_userPair[2] = {0, 0};
};

class CMesh final : public CBaseObject, public IMesh {
public:
    explicit CMesh(CGraphics* graphics) : m_graphics(graphics) {}
    ZELTA_FORWARD_REFCOUNT()

    int Create(int vertexCount) override;
    int CreateIndexBuffer(int indexCount) override;
    int GetVertexCount() override { return m_streams[kPosition] ? m_streams[kPosition]->requestedCount : 0; }
    int GetIndexCount() override { return m_indices ? m_indices->requestedCount : 0; }
    int SetMorphData(const void* data, unsigned count) override { return Replace(m_streams[kMorph].Get(), data, count); }
    int SetSkinData(const void* data, unsigned count) override { return Replace(m_streams[kSkin].Get(), data, count); }
    int SetTangents(const void* data, unsigned count) override
    {
        return Replace(m_streams[kTangent].Get(), data, count);
    }
    int SetNormals(const void* data, unsigned count) override { return Replace(m_streams[kNormal].Get(), data, count); }
    int SetTexCoords(const void* data, unsigned count) override
    {
        return Replace(m_streams[kTexCoord].Get(), data, count);
    }
    int SetPositions(const void* data, unsigned count) override
    {
        return Replace(m_streams[kPosition].Get(), data, count);
    }
    int SetIndices(const void* data, unsigned count) override;
    int CreateSkinStream() override { return CreateOptional(kSkin); }
    int HasSkinStream() override { return m_streams[kSkin] ? 1 : 0; }
    int GetBonesPerVertex() override { return 4; }
    int GetMaxBoneIndex() override { return 255; }
    int CreateMorphStream() override { return CreateOptional(kMorph); }
    int HasMorphStream() override { return m_streams[kMorph] ? 1 : 0; }
    int SetPositionsAndNormals(const float* data, unsigned count) override;
    int CreateInputLayout() override;
    int DrawFromStreamOutput(int startIndex, int triangles) override;
    int SetStreamOutputTarget() override;
    int DrawToStreamOutput(int startVertex, int count) override;
    void* GetPositionData() override;
    void* GetNormalData() override;
    int Bind() override;

    unsigned GetStreamFlags() const { return m_flags; }
    CVertexBuffer* GetStreamOutput() const { return m_streamOutput.Get(); }

private:
    enum Stream { kPosition, kTexCoord, kNormal, kTangent, kSkin, kMorph, kStreamCount };
    static const int kStreamFlags[kStreamCount];

    int Replace(CVertexBuffer* stream, const void* data, unsigned count);
    int CreateOptional(Stream stream);

    CGraphics* m_graphics;
    unsigned m_flags = 0;
    Ref<CVertexBuffer> m_streams[kStreamCount];
    Ref<CVertexBuffer> m_streamOutput;
    Ref<CIndexBuffer> m_indices;
    Ref<CVertexStream> m_stream;
    int m_vertexCount = 0;
};

}  // namespace Zelta
