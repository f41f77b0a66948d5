/*
 * Draws one batch of textured quads with a shader picked from the blend mode and colour blend
 * mode. Create makes the quad streams, the fixed states and the two constant blocks, and has to
 * succeed before Draw, which uses them untested. The setters mostly store numbers, and Draw turns
 * them into a shader entry, a blend state and block contents. Blend modes from 6 on also need a
 * copy of the destination, taken before the batch's own state is set.
 */
#include "render/graphics/Particle3D.h"

#include <cstring>

#include "Zelta/Texture.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/Primitive2D.h"

namespace Zelta {

namespace {

constexpr int kParticleGroup = 54;
// Blend modes from here on blend in the shader against the destination copy.
constexpr int kFirstCopyMode = 6;

// Unchecked: offset + size has to fit the block. The furthest writes in Draw end at byte 192 of
// the vertex block and byte 32 of the pixel block, exactly their sizes.
void Put(std::vector<uint8_t>& block, size_t offset, const void* data, size_t size)
{
    std::memcpy(block.data() + offset, data, size);
}

void PutTransposed(std::vector<uint8_t>& block, size_t offset, const Matrix4x4& m)
{
    Matrix4x4 transposed;
    transposed.Transpose(m);
    Put(block, offset, transposed.m, 64);
}

}  // namespace

// Modes 2 and 4 have rows 1 and 2, modes 5 to 20 have rows 3 to 18, and everything else shares row
// 0. Blend mode 20 with colour blend mode 4 gives 3 × 18 + 2 = 56, the highest entry.
int GetParticleShaderEntry(int blendMode, int colourBlendMode)
{
    int row = 0;
    if (blendMode == 2)
        row = 1;
    else if (blendMode == 4)
        row = 2;
    else if (blendMode >= 5 && blendMode <= 20)
        row = blendMode - 2;
    const int column = colourBlendMode == 3 ? 1 : (colourBlendMode == 4 ? 2 : 0);
    return 3 * row + column;
}

CParticle3D::CParticle3D(CGraphics* graphics) : m_graphics(graphics), m_quads(graphics) { ListenToDeviceState(); }

CParticle3D::~CParticle3D() = default;

int CParticle3D::Create(int vertexCount, int indexCount, ITexture* texture)
{
    const int status = m_quads.Create(vertexCount, indexCount, texture, "particle batch");
    if (status < 0) return status;
    m_colourBlend = Ref<CBlend>::Adopt(new CBlend);
    m_targetBlend = Ref<CBlend>::Adopt(new CBlend);
    // Mode 0 replaces whatever was set before Create, since only now do the blend objects exist to
    // be filled. A cull mode set earlier is kept: the rasterizer below is built from m_cullMode.
    const int initial = 0;
    SetBlendMode(&initial);
    CGraphicsDevice* device = m_graphics->GetDevice();
    const float border[4] = {0, 0, 0, 0};
    // Point clamp (stages 6 and 7), point wrap (5), linear clamp (0).
    const struct {
        int filter;
        unsigned address;
    } samplers[kSamplerCount] = {{1, 1}, {1, 0}, {2, 1}};
    for (int i = 0; i < kSamplerCount; ++i) {
        m_samplers[i] = Ref<CSampler>::Adopt(new CSampler(device));
        m_samplers[i]->Create(samplers[i].filter, samplers[i].address, border);
    }
    m_depth = Ref<CDepthStencil>::Adopt(new CDepthStencil);
    m_depth->CreateDisabled();
    m_rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
    m_rasterizer->Create(m_cullMode, 0);
    m_vertexBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    m_vertexBlock->Copy().assign(kVertexBlockSize, 0);
    m_pixelBlock = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    m_pixelBlock->Copy().assign(kPixelBlockSize, 0);
    return m_vertexBlock->Create() != 0 || m_pixelBlock->Create() != 0 ? -1 : 0;
}

void CParticle3D::SetBlendMode(const int* mode)
{
    m_blendMode = *mode;
    // The unsigned cast turns a negative mode into a huge number, so one test covers both ends. A
    // rejected mode is still stored and still picks the shader, while the blend pair stays as last
    // built.
    if (static_cast<unsigned>(m_blendMode) > 20u || !m_colourBlend || !m_targetBlend) return;
    // Linear dodge keeps its own shader row and blends by alpha over the
    // destination copy like the other shader-computed modes.
    BuildBlendPair(m_blendMode == LinearDodge ? kFirstCopyMode : m_blendMode, *m_colourBlend, *m_targetBlend);
}

int CParticle3D::SetCullMode(const int* cull)
{
    m_cullMode = *cull;
    m_rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
    return m_rasterizer->Create(m_cullMode, 0) < 0 ? -1 : 0;
}

void CParticle3D::SetDither(ITexture* texture, const float offset[2])
{
    // A null texture switches dithering off at the next Draw. A null offset keeps the earlier one.
    m_dither = Ref<ITexture>::Share(texture);
    if (offset) {
        m_ditherOffset[0] = offset[0];
        m_ditherOffset[1] = offset[1];
    }
}

int CParticle3D::Draw(const Matrix4x4* viewProjection)
{
    CShader* shader =
        m_graphics->GetShader(kParticleGroup, static_cast<unsigned>(GetParticleShaderEntry(m_blendMode, m_colourBlendMode)));
    if (!shader) return -1;
    CGraphicsDevice* device = m_graphics->GetDevice();
    m_graphics->SetDepthStencilTarget(nullptr);

    // The destination copy is refreshed before this draw's state is staged:
    // the copy runs a pass of its own.
    ITexture* bound = m_graphics->GetRenderTarget(0);
    // With no render target bound, the screen target is what the batch blends against.
    ITexture* destination = m_blendMode >= kFirstCopyMode ? (bound ? bound : m_graphics->GetScreenTarget()) : nullptr;
    if (destination) {
        destination->UpdateReadCopy(0);
        // Puts back the target the copy pass may have replaced; null is passed on when none was
        // bound.
        m_graphics->SetRenderTarget(bound);
    }
    device->SetShader(shader);
    m_graphics->SetTexture(7, destination);
    m_graphics->SetSampler(7, m_samplers[kPointClamp].Get());

    const bool separateAlpha = device->GetCaps().separateAlphaBlend != 0;
    // The target blend is used only when a render target is bound and the device can blend alpha
    // separately; otherwise the colour blend serves.
    m_graphics->SetBlend(bound && separateAlpha ? m_targetBlend.Get() : m_colourBlend.Get());
    m_graphics->SetDepthStencil(m_depth.Get());
    m_graphics->SetRasterizer(m_rasterizer.Get());

    std::vector<uint8_t>& vertex = m_vertexBlock->Copy();
    PutTransposed(vertex, 0, *viewProjection);
    // Maps clip space to texture space with y flipped: (-1, 1) becomes (0, 0) and (1, -1) becomes
    // (1, 1).
    const Matrix4x4 clipToTexture = Matrix4x4::GetScaling(0.5f, -0.5f, 1.0f) * Matrix4x4::GetTranslation(0.5f, 0.5f, 0.0f);
    PutTransposed(vertex, 128, clipToTexture);
    device->UpdateBuffer(m_vertexBlock->GetBuffer(), vertex.data());
    SetVSConstantBuffer(device, 0, m_vertexBlock.Get());

    std::vector<uint8_t>& pixel = m_pixelBlock->Copy();
    const int32_t zero = 0, dither = m_dither ? 1 : 0;
    Put(pixel, 0, &zero, 4);
    Put(pixel, 12, &dither, 4);
    if (m_dither) {
        int viewport[4];
        m_graphics->GetViewport(viewport);
        const int* size = m_dither->GetTextureSize();
        const float w = static_cast<float>(size[0]), h = static_cast<float>(size[1]);
        // Viewport size over dither size is the number of repeats across the screen: 1280 pixels
        // over a 64-pixel texture give 20. The offset is in dither texels. Without a dither
        // texture these bytes keep old values and the flag at byte 12 is 0.
        const float ratios[4] = {static_cast<float>(viewport[2]) / w, static_cast<float>(viewport[3]) / h,
                                 m_ditherOffset[0] / w, m_ditherOffset[1] / h};
        Put(pixel, 16, ratios, 16);
    }
    device->UpdateBuffer(m_pixelBlock->GetBuffer(), pixel.data());
    SetPSConstantBuffer(device, 0, m_pixelBlock.Get());

    m_graphics->SetTexture(0, m_quads.GetTexture());
    m_graphics->SetSampler(0, m_samplers[kLinearClamp].Get());
    m_graphics->SetTexture(5, m_dither.Get());
    m_graphics->SetSampler(5, m_samplers[kPointWrap].Get());
    m_graphics->SetTexture(6, nullptr);
    m_graphics->SetSampler(6, m_samplers[kPointClamp].Get());

    m_quads.DrawTriangles();

    m_graphics->SetDepthStencilTarget(nullptr);
    // Pairs with UpdateReadCopy above, so it runs only for a destination that was copied.
    if (destination) destination->UseLiveView(0);
    return 0;
}

// Draws the batch with whatever shader, blocks and states are current; nothing is staged here,
// unlike in Draw.
int CParticle3D::DrawGeometry()
{
    m_quads.DrawTriangles();
    return 0;
}

}  // namespace Zelta
