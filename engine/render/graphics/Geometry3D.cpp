/*
 * Builds vertex and index data on the CPU, uploads it and draws it: coloured primitives, textured
 * quads and multi-stream meshes. Primitives and quads follow one cycle, in which Begin empties the
 * chosen buffers, the Add methods append through the Staging helpers, End uploads, and a draw call
 * binds and issues the result. Meshes instead replace whole streams at once, and their input
 * layout is built from the flags gathered while streams were created. Indexed draws take their
 * counts from Drawable, which keeps them within the stored indices.
 */
#include "render/graphics/Geometry3D.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Platform.h"
#include "Zelta/Texture.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderTable.h"
#include "render/graphics/GraphicsObject.h"

namespace Zelta {

// ---- staging ----------------------------------------------------------------------

namespace Staging {

namespace {

template <class Buffer>
void ResetCounts(Buffer* buffer)
{
    if (!buffer) return;
    buffer->storedCount = 0;
    buffer->requestedCount = 0;
}

// Reserves room and copies into it. A null data pointer leaves the reserved elements for the
// caller to fill and still returns 0; a count of 0 succeeds even when Reserve yields nothing.
template <class Buffer>
int AppendTo(Buffer* buffer, const void* data, unsigned count, int elementSize)
{
    if (!buffer) return -1;
    void* out = buffer->Reserve(count);
    if (!out) return count == 0 ? 0 : -1;
    if (count > 0 && data) std::memcpy(out, data, static_cast<size_t>(count) * static_cast<size_t>(elementSize));
    return 0;
}

}  // namespace

void Reset(CVertexBuffer* buffer) { ResetCounts(buffer); }
void Reset(CIndexBuffer* buffer) { ResetCounts(buffer); }
int Append(CVertexBuffer* buffer, const void* data, unsigned count)
{
    return AppendTo(buffer, data, count, buffer ? buffer->stride : 0);
}
int Append(CIndexBuffer* buffer, const void* data, unsigned count)
{
    return AppendTo(buffer, data, count, buffer ? buffer->indexSize : 0);
}
// Counts elements as present without supplying data, for callers that write them into the buffer's
// memory themselves.
void Advance(CVertexBuffer* buffer, unsigned count)
{
    if (buffer && count) buffer->Reserve(count);
}
void Advance(CIndexBuffer* buffer, unsigned count)
{
    if (buffer && count) buffer->Reserve(count);
}
unsigned Drawable(const CIndexBuffer* buffer)
{
    if (!buffer) return 0;
    // The smaller count wins: 12 requested and 6 stored give 6. A negative count gives 0.
    return static_cast<unsigned>(std::max(0, std::min(buffer->requestedCount, buffer->storedCount)));
}

}  // namespace Staging

// Returns a new buffer the caller adopts, or null with a logged message naming owner when count is
// negative or above kMaxShortIndexCount.
CIndexBuffer* CreateShortIndexBuffer(CGraphics* graphics, int count, int flag, const char* owner)
{
    if (count < 0 || count > kMaxShortIndexCount) {
        CDebug("%s: %d indices do not fit 16-bit indices (at most %d)\n", owner, count, kMaxShortIndexCount);
        return nullptr;
    }
    return graphics->CreateIndexBuffer(count, flag);
}

// ---- coloured triangle and line lists ---------------------------------------------

int CPrimitive3D::Create(int vertexCount, int indexCount, int vertexFlag, int indexFlag)
{
    m_vertices = Ref<CVertexBuffer>::Adopt(
        m_graphics->CreateVertexBuffer(vertexCount, m_graphics->GetVertexStride(PositionColor), vertexFlag));
    if (!m_vertices) return -1;
    m_indices = Ref<CIndexBuffer>::Adopt(CreateShortIndexBuffer(m_graphics, indexCount, indexFlag, "3D primitive"));
    if (!m_indices) return -1;
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(PositionColor));
    return m_stream ? 0 : -1;
}

// Gives all the points one colour by expanding xyz triples into 16-byte vertices: point 2 comes
// from floats 6, 7 and 8. Does nothing while m_writeVertices is 0.
int CPrimitive3D::AddColoredVertices(const float* xyz, unsigned count, const uint32_t* colour)
{
    if (!m_writeVertices || !xyz || !colour) return 0;
    const unsigned n = count & 0xFFFFu;
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    static_assert(sizeof(Vertex) == 16);
    std::vector<Vertex> vertices(n);
    for (unsigned i = 0; i < n; ++i) vertices[i] = {xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2], *colour};
    AddVertices(vertices.data(), n);
    return 0;
}

int CPrimitive3D::AddVertices(const void* data, unsigned count)
{
    return Staging::Append(m_vertices.Get(), data, count);
}

int CPrimitive3D::AddIndices(const void* data, unsigned count)
{
    return Staging::Append(m_indices.Get(), data, count);
}

void CPrimitive3D::Advance(unsigned vertexCount, unsigned indexCount)
{
    if (m_writeVertices) Staging::Advance(m_vertices.Get(), vertexCount);
    if (m_writeIndices) Staging::Advance(m_indices.Get(), indexCount);
}

// The flags are remembered for Advance and End, so a buffer not chosen here keeps its earlier
// contents and is not uploaded again.
void CPrimitive3D::Begin(int vertices, int indices)
{
    if (vertices) Staging::Reset(m_vertices.Get());
    if (indices) Staging::Reset(m_indices.Get());
    m_writeVertices = vertices;
    m_writeIndices = indices;
}

void CPrimitive3D::End()
{
    if (m_writeVertices && m_vertices) m_vertices->Upload();
    if (m_writeIndices && m_indices) m_indices->UploadStored();
}

int CPrimitive3D::Bind()
{
    if (m_graphics->SetVertexStream(m_stream.Get()) < 0) return -1;
    if (m_graphics->SetVertexBuffer(0, m_vertices.Get()) < 0) return -1;
    return m_graphics->SetIndexBuffer(m_indices.Get()) < 0 ? -1 : 0;
}

int CPrimitive3D::Draw()
{
    Bind();
    m_graphics->GetDevice()->CommitState();
    // Integer division drops an incomplete primitive: 8 indices at 3 each draw 2 triangles.
    const unsigned primitives = Staging::Drawable(m_indices.Get()) / GetIndicesPerPrimitive();
    m_graphics->DrawIndexed(GetKind(), 0, primitives);
    return 0;
}

// ---- textured quads ---------------------------------------------------------------

int CQuadStreams::Create(int vertexCount, int indexCount, ITexture* texture, const char* owner)
{
    if (!texture) return -2;
    // The old references go first; after a failure below, the members not reached yet are null
    // instead of pairing old buffers with new ones.
    m_positions.Reset();
    m_texCoords.Reset();
    m_indices.Reset();
    m_stream.Reset();
    m_positions = Ref<CVertexBuffer>::Adopt(
        m_graphics->CreateVertexBuffer(vertexCount, m_graphics->GetVertexStride(PositionColor), 1));
    if (!m_positions) return -1;
    m_texCoords =
        Ref<CVertexBuffer>::Adopt(m_graphics->CreateVertexBuffer(vertexCount, m_graphics->GetVertexStride(TexCoord), 1));
    if (!m_texCoords) return -1;
    // Callers ask GetIndexSize how to write their own indices, so a batch
    // too large for 16-bit indices takes 32-bit ones instead of refusing.
    m_indices = Ref<CIndexBuffer>::Adopt(m_graphics->CreateIndexBuffer(indexCount, 1));
    if (!m_indices) {
        CDebug("%s: no index buffer for %d indices\n", owner, indexCount);
        return -1;
    }
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(PositionColor | TexCoord));
    if (!m_stream) return -1;
    m_texture = Ref<ITexture>::Share(texture);
    return 0;
}

void CQuadStreams::Begin(int vertices, int indices)
{
    if (vertices) {
        Staging::Reset(m_positions.Get());
        Staging::Reset(m_texCoords.Get());
    }
    if (indices) Staging::Reset(m_indices.Get());
    m_writeVertices = vertices;
    m_writeIndices = indices;
}

void CQuadStreams::End()
{
    if (m_writeVertices) {
        if (m_positions) m_positions->Upload();
        if (m_texCoords) m_texCoords->Upload();
    }
    if (m_writeIndices && m_indices) m_indices->UploadStored();
    // With both flags cleared, AddQuad and Advance do nothing until the next Begin.
    m_writeVertices = 0;
    m_writeIndices = 0;
}

// Adds one quad centred on the origin of world. Indices come before vertices because the base
// index is the vertex count before this quad's corners are appended.
int CQuadStreams::AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4], const float rect[4])
{
    if (m_writeIndices) {
        uint32_t quad[6] = {0, 0, 0, 0, 0, 0};
        // A transparent quad keeps its four vertices but draws nothing: the
        // vertex blocks of later quads stay where callers expect them.
        if (colour[3] != 0) {
            const auto base = static_cast<uint32_t>(m_positions ? m_positions->storedCount : 0);
            // Corners run top left, top right, bottom left, bottom right. With 4 vertices already
            // stored the indices are 4, 5, 6 and 6, 5, 7, two triangles sharing a diagonal.
            const uint32_t corners[6] = {base, base + 1, base + 2, base + 2, base + 1, base + 3};
            std::memcpy(quad, corners, sizeof(quad));
        }
        int added;
        if (GetIndexSize() == 4) {
            added = AddIndices(quad, 6);
        } else {
            uint16_t narrow[6];
            for (int k = 0; k < 6; ++k) narrow[k] = static_cast<uint16_t>(quad[k]);
            added = AddIndices(narrow, 6);
        }
        if (added < 0) return -1;
    }
    if (!m_writeVertices) return 0;
    struct Position {
        float x, y, z;
        uint32_t colour;
    } positions[4];
    // Half extents: a size of 4 by 2 puts corners at x -2 and 2, y -1 and 1.
    const float w = size[0] / 2.0f, h = size[1] / 2.0f;
    const float corners[4][2] = {{-w, h}, {w, h}, {-w, -h}, {w, -h}};
    uint32_t packed;
    // Copied as four bytes in their given order, whatever the byte order of the machine.
    std::memcpy(&packed, colour, sizeof(packed));
    for (int i = 0; i < 4; ++i) {
        Vector3D corner(corners[i][0], corners[i][1], 0.0f);
        corner.TransformCoord(*world);
        positions[i] = {corner.x, corner.y, corner.z, packed};
    }
    float texel[2] = {0.0f, 0.0f};
    m_texture->GetSize(texel);
    // Half a texel is taken off each side so that filtering does not blend in neighbours of the
    // rectangle. rect is x, y, width, height in texels, and texel is a factor per texel: at 1/256,
    // x 0 and width 64 give 0.5/256 to 63.5/256.
    const float left = (rect[0] + 0.5f) * texel[0], top = (rect[1] + 0.5f) * texel[1];
    const float right = (rect[0] + rect[2] - 0.5f) * texel[0], bottom = (rect[1] + rect[3] - 0.5f) * texel[1];
    const float uv[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    return AddVertices(positions, uv, 4) < 0 ? -1 : 0;
}

// A vertex has the same index in both streams, so both must receive equal counts.
int CQuadStreams::AddVertices(const void* positions, const void* texCoords, unsigned count)
{
    const int first = Staging::Append(m_positions.Get(), positions, count);
    const int second = Staging::Append(m_texCoords.Get(), texCoords, count);
    return first < 0 || second < 0 ? -1 : 0;
}

void CQuadStreams::Advance(unsigned vertexCount, unsigned indexCount)
{
    if (m_writeVertices) {
        Staging::Advance(m_positions.Get(), vertexCount);
        Staging::Advance(m_texCoords.Get(), vertexCount);
    }
    if (m_writeIndices) Staging::Advance(m_indices.Get(), indexCount);
}

int CQuadStreams::Bind()
{
    if (m_graphics->SetVertexStream(m_stream.Get()) < 0) return -1;
    if (m_graphics->SetVertexBuffer(0, m_positions.Get()) < 0) return -1;
    if (m_graphics->SetVertexBuffer(1, m_texCoords.Get()) < 0) return -1;
    return m_graphics->SetIndexBuffer(m_indices.Get()) < 0 ? -1 : 0;
}

int CQuadStreams::DrawTriangles()
{
    Bind();
    m_graphics->GetDevice()->CommitState();
    return m_graphics->DrawIndexed(kTriangleList, 0, Staging::Drawable(m_indices.Get()) / 3);
}

int CSprite3D::Draw()
{
    m_quads.DrawTriangles();
    return 0;
}

void CSprite3D::SetUserObject(IInterface* object, const int pair[2])
{
    m_userObject = Ref<IInterface>::Share(object);
    if (pair) {
        m_userPair[0] = pair[0];
        m_userPair[1] = pair[1];
    }
}

// ---- meshes -----------------------------------------------------------------------

const int CMesh::kStreamFlags[kStreamCount] = {PositionColor, TexCoord, Normal, TangentBinormal, Skin, Morph};

// Makes the basic streams afresh, drops the skin stream and input layout, and rebuilds m_flags
// from 0. Call CreateOptional for further streams and then CreateInputLayout, since the layout is
// made from the flags as they stand at that moment.
int CMesh::Create(int vertexCount)
{
    m_vertexCount = vertexCount;
    m_flags = 0;
    m_stream.Reset();
    for (int s = kPosition; s <= kTangent; ++s) {
        m_streams[s].Reset();
        m_streams[s] = Ref<CVertexBuffer>::Adopt(
            m_graphics->CreateVertexBuffer(vertexCount, m_graphics->GetVertexStride(kStreamFlags[s]), 1));
        if (!m_streams[s]) return -1;
        m_flags |= static_cast<unsigned>(kStreamFlags[s]);
    }
    m_streams[kSkin].Reset();
    m_streamOutput.Reset();
    auto output = Ref<CVertexBuffer>::Adopt(new CVertexBuffer(m_graphics->GetDevice()));
    // Failure here is not an error of Create: m_streamOutput stays null and DrawFromStreamOutput
    // returns -1.
    if (output->CreateStreamOut(vertexCount, 96, 0) == 0) m_streamOutput = std::move(output);
    // A morph stream made before stays, and so does its flag.
    if (m_streams[kMorph]) m_flags |= static_cast<unsigned>(Morph);
    return 0;
}

int CMesh::CreateIndexBuffer(int indexCount)
{
    m_indices.Reset();
    m_indices = Ref<CIndexBuffer>::Adopt(m_graphics->CreateIndexBuffer(indexCount, 1));
    return m_indices ? 0 : -1;
}

int CMesh::Replace(CVertexBuffer* stream, const void* data, unsigned count)
{
    if (!stream) return -1;
    Staging::Reset(stream);
    if (Staging::Append(stream, data, count) < 0) return -1;
    stream->Upload();
    return 0;
}

int CMesh::SetIndices(const void* data, unsigned count)
{
    if (!m_indices) return -1;
    Staging::Reset(m_indices.Get());
    if (Staging::Append(m_indices.Get(), data, count) < 0) return -1;
    m_indices->UploadStored();
    return 0;
}

int CMesh::CreateOptional(Stream stream)
{
    // An existing stream is kept with its contents and counts as success.
    if (m_streams[stream]) return 0;
    m_streams[stream] = Ref<CVertexBuffer>::Adopt(
        m_graphics->CreateVertexBuffer(m_vertexCount, m_graphics->GetVertexStride(kStreamFlags[stream]), 1));
    if (!m_streams[stream]) return -1;
    m_flags |= static_cast<unsigned>(kStreamFlags[stream]);
    return 0;
}

// Splits interleaved input, six floats per vertex, into the position and normal streams. Requires
// a morph stream.
int CMesh::SetPositionsAndNormals(const float* data, unsigned count)
{
    CVertexBuffer* positions = m_streams[kPosition].Get();
    CVertexBuffer* normals = m_streams[kNormal].Get();
    if (!m_streams[kMorph] || !positions || !normals) return -1;
    // More source elements than the mesh has vertices would write past the
    // streams.
    if (count > static_cast<unsigned>(std::max(0, m_vertexCount)) || (count > 0 && !data)) return -1;
    // Both streams are advanced by the full m_vertexCount, even when count is smaller.
    for (CVertexBuffer* stream : {positions, normals}) {
        Staging::Reset(stream);
        Staging::Advance(stream, static_cast<unsigned>(m_vertexCount));
    }
    auto* positionBytes = static_cast<uint8_t*>(GetPositionData());
    auto* normalBytes = static_cast<uint8_t*>(GetNormalData());
    for (unsigned i = 0; i < count; ++i) {
        // Vertex 2 reads position floats 12 to 14 into byte 32 and normal floats 15 to 17 into
        // byte 24. The 12-byte copy leaves the colour at the end of each 16-byte position element
        // untouched.
        std::memcpy(positionBytes + static_cast<size_t>(i) * 16, data + 6 * static_cast<size_t>(i), 12);
        std::memcpy(normalBytes + static_cast<size_t>(i) * 12, data + 6 * static_cast<size_t>(i) + 3, 12);
    }
    positions->Upload();
    normals->Upload();
    return 0;
}

int CMesh::CreateInputLayout()
{
    m_stream.Reset();
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(static_cast<int>(m_flags)));
    return m_stream ? 0 : -1;
}

int CMesh::Bind()
{
    if (m_graphics->SetVertexStream(m_stream.Get()) < 0) return -1;
    for (int s = kPosition; s < kStreamCount; ++s) {
        // Skin and morph are optional; a missing one is skipped without shifting the slots of the
        // others.
        if (s >= kSkin && !m_streams[s]) continue;
        if (m_graphics->SetVertexBuffer(static_cast<unsigned>(s), m_streams[s].Get()) < 0) return -1;
    }
    return m_graphics->SetIndexBuffer(m_indices.Get()) < 0 ? -1 : 0;
}

int CMesh::SetStreamOutputTarget()
{
    StagedState& staged = m_graphics->GetDevice()->Staged();
    staged.streamOutputs[0] = m_streamOutput ? Ref<CGpuBuffer>::Share(m_streamOutput->GetBuffer()) : Ref<CGpuBuffer>();
    // Staged here and made current by the CommitState in DrawToStreamOutput; offset 0 starts the
    // capture at the buffer's beginning.
    staged.streamOffsets[0] = 0;
    return 0;
}

int CMesh::DrawToStreamOutput(int startVertex, int count)
{
    Bind();
    CGraphicsDevice* device = m_graphics->GetDevice();
    device->CommitState();
    // Never more vertices than the streams hold.
    const int available = std::max(0, m_vertexCount - std::max(0, startVertex));
    // With 100 vertices, start 90 and count 20 leave 10 to draw; a negative count draws none.
    const unsigned drawn = static_cast<unsigned>(std::clamp(count, 0, available));
    const int status = m_graphics->Draw(kPointList, startVertex, drawn);
    // Detached at once, so later draws do not write to the buffer and DrawFromStreamOutput can
    // read it.
    device->ClearStreamOutputTargets();
    return status;
}

// Leaves the vertex stream alone, so the caller first sets a layout that matches the captured
// vertices.
int CMesh::DrawFromStreamOutput(int startIndex, int triangles)
{
    if (!m_streamOutput || m_graphics->SetVertexBuffer(0, m_streamOutput.Get()) < 0) return -1;
    if (m_graphics->SetIndexBuffer(m_indices.Get()) < 0) return -1;
    m_graphics->GetDevice()->CommitState();
    const unsigned stored = Staging::Drawable(m_indices.Get());
    const unsigned first = static_cast<unsigned>(std::max(0, startIndex));
    // Testing first < stored keeps the unsigned subtraction from wrapping. With 36 stored indices
    // and start 30, 2 triangles remain, so a request for 5 draws 2.
    const unsigned available = first < stored ? (stored - first) / 3 : 0;
    const unsigned drawn = std::min(static_cast<unsigned>(std::max(0, triangles)), available);
    return m_graphics->DrawIndexedTriangles(0, 0, static_cast<int>(first), drawn);
}

// Returns the stream's CPU-side memory, or null without a stream; writes need an Upload
// afterwards, as in SetPositionsAndNormals.
void* CMesh::GetPositionData()
{
    return m_streams[kPosition] ? m_streams[kPosition]->CopyData() : nullptr;
}

void* CMesh::GetNormalData() { return m_streams[kNormal] ? m_streams[kNormal]->CopyData() : nullptr; }

}  // namespace Zelta
