#pragma once

// The 3D particle batch: textured quads placed by world matrices (or free
// geometry) written every frame and drawn once with a view-projection
// matrix, one of the 21 blend modes, a colour blend mode, a cull mode and
// an optional screen-space dither texture. It keeps no particle state of its
// own. Past 10,922 quads its indices are 32-bit (GetIndexSize answers 4).

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Scene3D.h"
#include "render/States.h"
#include "render/graphics/Geometry3D.h"

namespace Zelta {

// Shader-table entry of a blend mode and colour blend mode: 3 × row + column.
int GetParticleShaderEntry(int blendMode, int colourBlendMode);

class CParticle3D final : public CBaseObject, public IParticle3D, public CGraphicsDeviceStateListener {
public:
    static constexpr size_t kVertexBlockSize = 192;
    static constexpr size_t kPixelBlockSize = 32;

    explicit CParticle3D(CGraphics* graphics);
    ~CParticle3D() override;
    ZELTA_FORWARD_REFCOUNT()

    void Begin(const int* vertices, const int* indices) override { m_quads.Begin(*vertices, *indices); }
    void End() override { m_quads.End(); }
    int AddQuad(const Matrix4x4* world, const float size[2], const uint8_t colour[4], const float rect[4]) override
    {
        return m_quads.AddQuad(world, size, colour, rect);
    }
    int AddIndices(const void* indices, unsigned count) override { return m_quads.AddIndices(indices, count); }
    int AddVertices(const void* positions, const void* texCoords, unsigned count) override
    {
        return m_quads.AddVertices(positions, texCoords, count);
    }
    void Advance(unsigned vertexCount, unsigned indexCount) override { m_quads.Advance(vertexCount, indexCount); }
    int GetVertexCount() override { return m_quads.GetVertexCount(); }
    int GetIndexCount() override { return m_quads.GetIndexCount(); }
    int GetIndexSize() override { return m_quads.GetIndexSize(); }
    void SetBlendMode(const int* mode) override;
    int SetCullMode(const int* cull) override;
    void SetDither(ITexture* texture, const float offset[2]) override;
    int Draw(const Matrix4x4* viewProjection) override;
    int DrawGeometry() override;
    void SetColorBlendMode(const int* mode) override { m_colourBlendMode = *mode; }

    int Create(int vertexCount, int indexCount, ITexture* texture);
    ITexture* GetTexture() { return m_quads.GetTexture(); }
    int Bind() { return m_quads.Bind(); }
    int ResizeHook() { return 0; }
    void OnResizeEnd() override { ResizeHook(); }

    const CQuadStreams& GetQuads() const { return m_quads; }
    const std::vector<uint8_t>& GetVertexBlock() const { return m_vertexBlock->Copy(); }
    const std::vector<uint8_t>& GetPixelBlock() const { return m_pixelBlock->Copy(); }
    int GetBlendMode() const { return m_blendMode; }
    int GetColourBlendMode() const { return m_colourBlendMode; }

private:
    CGraphics* m_graphics;
    CQuadStreams m_quads;
    int m_colourBlendMode = 0;
    int m_blendMode = 1;
    int m_cullMode = 2;
    Ref<CConstantBuffer> m_vertexBlock;
    Ref<CConstantBuffer> m_pixelBlock;
    Ref<CBlend> m_colourBlend;
    Ref<CBlend> m_targetBlend;
    enum { kPointClamp, kPointWrap, kLinearClamp, kSamplerCount };
    Ref<CSampler> m_samplers[kSamplerCount];
    Ref<CDepthStencil> m_depth;
    Ref<CRasterizer> m_rasterizer;
    Ref<ITexture> m_dither;
    float m_ditherOffset[2] = {0.0f, 0.0f};
};

}  // namespace Zelta
