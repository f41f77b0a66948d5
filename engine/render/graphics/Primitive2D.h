#pragma once

// The 2D batches: quads (the base of sprites and sprite masks), lines and
// triangles. A batch owns a dynamic vertex buffer the caller fills every
// frame, uploads once and draws with one call; the quad batch adds the blend
// modes, masking, rule-image transitions, a screen-space dither pattern, a
// colour multiplier and displacement maps. Draws read only the vertices
// that were stored: the requested count only tells the caller how large the
// batch should be.

#include <cstdint>

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Sprite2D.h"
#include "render/Buffers.h"
#include "render/States.h"

namespace Zelta {

class CGraphics;
class CVertexStream;
class CShader;
class ITexture;

// What a sprite mask gives the batches it masks: its render target, whether
// it holds a camera (then the target is sampled linearly) and its
// inverse-alpha value.
class CMaskSource {
public:
    virtual ITexture* GetMaskTarget() = 0;
    virtual int HasCamera() = 0;
    virtual float GetInverseAlpha() = 0;

protected:
    virtual ~CMaskSource() = default;
};

// A render target the size of the virtual screen, made again at another
// size on request: what shade masks and displacement maps hold.
class CScreenTarget {
public:
    explicit CScreenTarget(CGraphics* graphics) : m_graphics(graphics) {}
    // 0, or -1 when the target cannot be made (the holder then has none).
    int Create();
    int Resize(const int size[2]);
    ITexture* Get() const { return m_texture.Get(); }

private:
    CGraphics* m_graphics;
    Ref<ITexture> m_texture;
};

// A displacement map: the picture whose red and green move the texture
// lookup, and the strength across and down.
class CDisplacementMap final : public CBaseObject, public IDisplacementMap {
public:
    explicit CDisplacementMap(CGraphics* graphics) : m_target(graphics) {}
    ZELTA_FORWARD_REFCOUNT()
    int Create() override { return m_target.Create(); }
    ITexture* GetTexture() override { return m_target.Get(); }
    int Resize(const int size[2]) override { return m_target.Resize(size); }
    void SetValues(const float values[2]);
    const float* GetValues() const { return m_values; }

private:
    CScreenTarget m_target;
    float m_values[2] = {0, 0};
};

// One 2D vertex: clip-space position and colour (R in the lowest byte).
struct Vertex2D {
    float position[4];
    uint32_t colour;
};
static_assert(sizeof(Vertex2D) == 20);

// The blend unit's settings of a 2D blend mode.
struct BlendModeState {
    int enable;
    int source;       // engine factor index
    int destination;  // engine factor index
    int operation;    // engine operation index
};
// Modes 0..20; mode 8 is stored as 2 and never looked up.
const BlendModeState& GetBlendModeState(int mode);
// The colour state (R, G, B written, alpha kept: for the screen) and the
// render-target state (alpha accumulates) of a mode 0..20.
int BuildBlendPair(int mode, CBlend& colour, CBlend& target);

// Shader variant of a 2D draw.
int Get2DShaderVariant(bool displacement, bool mask, bool transition, bool textured);

// The 144-byte vertex block and the 64-byte pixel block of a quad draw.
constexpr size_t kVertexBlock2DSize = 144;
constexpr size_t kPixelBlock2DSize = 64;
struct VertexBlockValues {
    const float* colour;  // null: no override
    float alpha;
    float multiplier[4];
    float offsetPixels[2];
    float uvOffset[2];
    int viewportWidth, viewportHeight;
};
void WriteVertexBlock2D(uint8_t* block, const VertexBlockValues& values);

class CPrimitive2D : public CBaseObject, public CGraphicsDeviceStateListener {
public:
    CPrimitive2D(CGraphics* graphics, int vertexFormat);
    ~CPrimitive2D() override;

    virtual int Initialize(const unsigned* quads);
    virtual int ResizeHook() { return 0; }
    virtual int IsInvalidated() { return m_invalidated; }
    virtual int HasNewQuads() { return m_quadsAdded; }
    virtual void ClearVertices();
    virtual void UploadVertices();
    virtual int SetBlendMode(int mode);
    virtual void SetMask(IInterface* mask);
    virtual int SetTransitionTexture(ITexture* texture);
    virtual int SetTransition(float a, float b, float c, float d);
    virtual void SetColor(const float colour[4]);
    virtual void Invalidate() { m_invalidated = 1; }
    virtual void SetCamera(IInterface* camera);
    virtual IInterface* GetCamera() { return m_camera; }
    virtual void SetUserData(intptr_t data) { m_userData = data; }
    virtual int GetCorner(unsigned index, float out[4]);
    virtual int GetCornerXY(unsigned index, float out[2]);
    virtual void SetDisplacementMap(CDisplacementMap* map);
    virtual void SetUVOffset(const float offset[2]);
    virtual void AddQuad(const Vector4D positions[4], const uint32_t colours[4]);
    virtual void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4]);
    virtual int Draw(const Vector2D* offset, const float colour[4], const float* alpha);
    virtual void PrepareStages();
    virtual int SetQuadCapacity(const unsigned* quads);
    virtual void SetDither(ITexture* texture, const Vector2D* offset);

    void OnResizeEnd() override;

    int GetVertexCount() const { return m_vertices ? m_vertices->requestedCount : 0; }
    int GetMaxVertexCount() const { return m_vertices ? m_vertices->highWaterMark : 0; }
    int GetBlendMode() const { return m_blendMode; }
    // Forces mode 0 and the alpha-writing shaders (masks use it).
    void SetWriteAlpha(int on) { m_writeAlpha = on; }
    const float* GetTransitionValues() const { return m_transition; }
    CIndexBuffer* GetIndexBuffer() const { return m_indices.Get(); }
    CVertexBuffer* GetVertexBuffer() const { return m_vertices.Get(); }
    ITexture* GetRuleLookup() const { return m_ruleLookup.Get(); }
    const std::vector<uint8_t>& GetVertexBlock() { return m_vertexBlock->Copy(); }
    const std::vector<uint8_t>& GetPixelBlock() { return m_pixelBlock->Copy(); }

protected:
    // flags: 1 plain draw, bit 1 textured (sprites), 5 or 6 mask draws.
    int DrawBatch(int flags, const Vector2D* offset, const float colour[4], const float* alpha);
    // Writes and sends the indices of the first quads when they are not yet.
    int IndexQuads(unsigned quads);
    void UpdateTransitionRule();
    void AppendQuad(const Vertex2D vertices[4]);
    // The dithering form of a built-in set, made on first use; null when
    // it cannot be built.
    CShader* GetDitherShader(int group, int variant);

    CGraphics* m_graphics;
    int m_vertexFormat;
    int m_stride;
    int m_blendMode = -1;
    Ref<ITexture> m_rule;
    Ref<ITexture> m_ruleLookup;
    float m_transition[4] = {0, 0, 0, 0};
    int m_invalidated = 0;
    int m_quadsAdded = 0;
    int m_transitionDirty = 0;
    float m_colour[4] = {1, 1, 1, 1};
    intptr_t m_userData = 0;
    CBaseObject* m_maskObject = nullptr;  // counted
    CMaskSource* m_mask = nullptr;       // the same object's mask part
    unsigned m_capacity = 0;
    // Quads whose indices are written and sent.
    unsigned m_indexedQuads = 0;
    float m_corners[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
    IInterface* m_camera = nullptr;  // counted
    Ref<CDisplacementMap> m_displacement;
    float m_uvOffset[2] = {0, 0};
    int m_writeAlpha = 0;
    int m_resized = 0;
    Ref<CBlend> m_colourBlend;
    Ref<CBlend> m_targetBlend;
    Ref<CBlend> m_alphaPass;
    Ref<CSampler> m_samplers[4];  // point-clamp, point-wrap, linear-clamp, linear-wrap
    Ref<CDepthStencil> m_depth;
    Ref<CRasterizer> m_rasterizer;
    Ref<ITexture> m_dither;
    float m_ditherOffset[2] = {0, 0};
    Ref<CVertexStream> m_stream;
    Ref<CVertexBuffer> m_vertices;
    Ref<CIndexBuffer> m_indices;
    Ref<CConstantBuffer> m_vertexBlock;
    Ref<CConstantBuffer> m_pixelBlock;
    Ref<CShader> m_ditherShader;
    int m_ditherKey = -1;
};

// The quad-batch operations of a wrapper handed to callers, forwarded to
// the batch it owns; the wrapper keeps its own count. Sprite wrappers build
// on it.
template <class Interface, class Object>
class CBatchForwarder : public Interface, public CBaseObject {
public:
    explicit CBatchForwarder(Object* object) : m_object(Ref<Object>::Adopt(object)) {}
    ZELTA_FORWARD_REFCOUNT()

    int GetVertexCount() override { return m_object->GetVertexCount(); }
    int GetMaxVertexCount() override { return m_object->GetMaxVertexCount(); }
    void ClearVertices() override { m_object->ClearVertices(); }
    void AddQuad(const Vector4D positions[4], const uint32_t colours[4]) override
    {
        m_object->AddQuad(positions, colours);
    }
    void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4]) override
    {
        m_object->AddQuadTransformed(matrix, positions, colours);
    }
    void UploadVertices() override { m_object->UploadVertices(); }
    int Draw(const Vector2D* offset, const float colour[4], const float* alpha) override
    {
        return m_object->Draw(offset, colour, alpha);
    }
    int SetBlendMode(int mode) override { return m_object->SetBlendMode(mode); }
    void SetMask(IInterface* mask) override { m_object->SetMask(mask); }
    int SetTransitionTexture(ITexture* texture) override { return m_object->SetTransitionTexture(texture); }
    int SetTransition(float a, float b, float c, float d) override { return m_object->SetTransition(a, b, c, d); }
    void SetCamera(IInterface* camera) override { m_object->SetCamera(camera); }
    void SetUserData(intptr_t data) override { m_object->SetUserData(data); }
    int SetQuadCapacity(const unsigned* quads) override { return m_object->SetQuadCapacity(quads); }
    void SetDither(ITexture* texture, const Vector2D* offset) override { m_object->SetDither(texture, offset); }

    Object* GetObject() const { return m_object.Get(); }

protected:
    Ref<Object> m_object;
};

// The quad batch handed to callers.
class CPrimitive2D_Export final : public CBatchForwarder<IPrimitive2D, CPrimitive2D> {
public:
    using CBatchForwarder::CBatchForwarder;
    CPrimitive2D* GetBatch() const { return GetObject(); }
};

// What the line and triangle batches share: a vertex buffer of 2D vertices,
// the blend states of modes 0..3 and their draw setup.
class CSimplePrimitive2D : public CBaseObject, public CGraphicsDeviceStateListener {
public:
    explicit CSimplePrimitive2D(CGraphics* graphics);
    int InitializeBuffer(int vertexCount);
    int CountVertices() const { return m_vertices ? m_vertices->requestedCount : 0; }
    int CountMaxVertices() const { return m_vertices ? m_vertices->highWaterMark : 0; }
    void Clear();
    void Upload();
    int GetBlendMode() const { return m_blendMode; }

protected:
    int BuildStates(int mode);
    // Binds the buffer, states and constant blocks and draws the stored
    // vertices as kind.
    int DrawStored(int kind, unsigned primitives);

    CGraphics* m_graphics;
    int m_blendMode = 0;
    Ref<CBlend> m_colourBlend;
    Ref<CBlend> m_targetBlend;
    Ref<CDepthStencil> m_depth;
    Ref<CRasterizer> m_rasterizer;
    Ref<CVertexStream> m_stream;
    Ref<CVertexBuffer> m_vertices;
    // The line block of the vertex stage, and a pixel block that asks for no
    // dither (both batches draw with the 2D shaders).
    Ref<CConstantBuffer> m_vertexBlock;
    Ref<CConstantBuffer> m_pixelBlock;
};

// The counting operations both batch interfaces share, over the common
// part.
template <class Interface>
class CSimpleBatch : public CSimplePrimitive2D, public Interface {
public:
    using CSimplePrimitive2D::CSimplePrimitive2D;
    int Release() override { return CBaseObject::Release(); }
    int AddRef() override { return CBaseObject::AddRef(); }
    int GetRefCount() override { return CBaseObject::GetRefCount(); }
    int GetVertexCount() override { return CountVertices(); }
    int GetMaxVertexCount() override { return CountMaxVertices(); }
    void ClearVertices() override { Clear(); }
    void UploadVertices() override { Upload(); }
};

class CLinePrimitive2D final : public CSimpleBatch<ILinePrimitive2D> {
public:
    using CSimpleBatch::CSimpleBatch;

    int Initialize(int vertexCount);
    int AddLine3D(const Matrix4x4* matrix, const Vector3D* p0, const uint32_t* colour0, const Vector3D* p1,
                  const uint32_t* colour1) override;
    int AddLine(const Matrix4x4* matrix, const Vector2D* p0, const Vector2D* p1, const uint32_t* colour) override;
    int Draw() override;
    int SetBlendMode(int mode) override;

private:
    int Append(const Matrix4x4* matrix, const float p0[4], uint32_t colour0, const float p1[4], uint32_t colour1);
};

class CTrianglePrimitive2D final : public CSimpleBatch<ITrianglePrimitive2D> {
public:
    using CSimpleBatch::CSimpleBatch;

    int Initialize(int vertexCount);
    int AddTriangle(const void*, const void*) override { return -1; }
    int Draw() override;
    int SetBlendMode(int mode) override;
};

}  // namespace Zelta
