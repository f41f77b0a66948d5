/*
 * Draws image effects as one textured quad each. An effect stages a shader by group and variant,
 * fills the CPU copy of its constant block, uploads it, binds its textures and ends in
 * DrawQuadWithValue, which places the quad and issues the draw. Initialize has to succeed first,
 * since the effects use the blocks it makes without testing them. Begin sets the blend, depth and
 * rasterizer states and the source rectangle, which the effects rely on but do not set. An effect
 * whose shader is not available draws nothing and returns 0.
 */
#include "render/graphics/PostEffect.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "Zelta/Texture.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderManager.h"
#include "render/ShaderTable.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/LightingBlocks.h"

namespace Zelta {

// Byte sizes indexed by the block enum, so both have to change together. The block writers receive
// a bare pointer and no length, which makes these numbers their only bound. The entries 224, 160,
// 16 and 432 in the last row equal the sizes declared in LightingBlocks.h.
const int kPostEffectBlockSizes[kBlockCount] = {96, 128, 240, 32, 48, 32, 48, 16, 16, 32,
                                                16, 16,  16,  16, 224, 160, 16, 432, 16, 16};

namespace {

// Group numbers handed to GetShader through Stage. They are keys into the shader table and not a
// sequence: 34 stands between 27 and 28 here. Changing one makes its effect load another group's
// shaders.
enum PostEffectGroup : int {
    kGroupSimple = 22,
    kGroupSimpleAlphaBlend = 23,
    kGroupBrightPass = 24,
    kGroupDownSample = 25,
    kGroupGaussianFilter = 26,
    kGroupGaussianBlur = 27,
    kGroupMultipleGaussian = 34,
    kGroupDOF = 28,
    kGroupBloom = 29,
    kGroupToneMapping = 30,
    kGroupHSV = 31,
    kGroupNegaPosi = 32,
    kGroupRadialBlur = 33,
    kGroupColorLevel = 35,
    kGroupTransitionRule = 36,
    kGroupDirectionalBlur = 37,
    kGroupRipple = 38,
    kGroupRaster = 39,
    kGroupLens = 40,
    kGroupMonochrome = 41,
    kGroupSepia = 42,
    kGroupPage = 43,
    kGroupCreateAO = 73,
    kGroupBlurAO = 74,
    kGroupDeferredLighting = 77,
    kGroupBlurSSS = 78,
};

// The bloom shader reads this many levels after the base picture.
constexpr unsigned kMaxBloomLevels = 8;

// Neither side is ever below 1: a null texture gives (1, 1), and a size of 0 × 64 gives (1, 64).
void TextureSize(ITexture* texture, float out[2])
{
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    out[0] = size ? static_cast<float>(std::max(size[0], 1)) : 1.0f;
    out[1] = size ? static_cast<float>(std::max(size[1], 1)) : 1.0f;
}

// A null texture leaves (1, 1). GaussianBlurWith does not use this helper because its default is
// (0, 0).
void Texel(ITexture* texture, float out[2])
{
    out[0] = out[1] = 1.0f;
    if (texture) texture->GetSize(out);
}

// The Gaussian filters' table block: 13 offsets, then 13 weights, one
// 16-byte register each.
constexpr int kFilterTableSize = 26 * 16;

// A write that would pass the end of the block is dropped whole and not cut short. The last weight
// of the filter table goes to bytes 400 to 415 and just fits the 416.
void Put(std::vector<uint8_t>& block, size_t offset, const void* data, size_t size)
{
    if (offset + size <= block.size()) std::memcpy(block.data() + offset, data, size);
}

}  // namespace

CPostEffect::CPostEffect(CGraphics* graphics) : m_graphics(graphics)
{
    ListenToDeviceState();
    int size[2] = {0, 0};
    graphics->GetBackBufferSize(size);
    m_fullWidth = size[0];
    m_fullHeight = size[1];
    // Integer division rounds down, so a back buffer 1366 wide has a quarter width of 341.
    // GaussianFilterWith compares source sizes with these numbers exactly.
    m_halfWidth = m_fullWidth / 2;
    m_halfHeight = m_fullHeight / 2;
    m_quarterWidth = m_fullWidth / 4;
    m_quarterHeight = m_fullHeight / 4;

    int viewport[4];
    graphics->GetViewport(viewport);
    // Remembers which size the 4x4 offsets below were computed for; DownSample reuses them only
    // for a source of that size.
    m_gridSize[0] = viewport[2];
    m_gridSize[1] = viewport[3];
    MakeDownSample4x4Offsets(static_cast<unsigned>(std::max(1, viewport[2])),
                             static_cast<unsigned>(std::max(1, viewport[3])), m_downSampleGrid);
    // Prepares the filter tables for full, half and quarter size at scale 1, the sizes
    // GaussianFilterWith looks up before computing a table of its own. Sides are raised to 1
    // because a tiny back buffer can halve to 0.
    const int sizes[3][2] = {{m_fullWidth, m_fullHeight}, {m_halfWidth, m_halfHeight}, {m_quarterWidth, m_quarterHeight}};
    for (int i = 0; i < 3; ++i)
        MakeGaussian13(static_cast<unsigned>(std::max(1, sizes[i][0])), static_cast<unsigned>(std::max(1, sizes[i][1])),
                       m_gaussianOffsets[i], m_gaussianWeights[i], 1.0f);

    CGraphicsDevice* device = graphics->GetDevice();
    m_opaqueBlend = Ref<CBlend>::Adopt(new CBlend);
    m_opaqueBlend->CreateDisabled(1, 1, 1, 1);
    const float clear[4] = {0, 0, 0, 0};
    struct SamplerSetting {
        int filter;
        unsigned address;
        bool mipLinear;
    } const samplers[kSamplerCount] = {{1, 1, false}, {2, 1, false}, {2, 1, true}, {2, 3, false}, {2, 0, false}};
    // The rows of the table above have to stand in the order of SamplerKind, because BindTexture
    // uses that value as the index.
    for (int i = 0; i < kSamplerCount; ++i) {
        m_samplers[i] = Ref<CSampler>::Adopt(new CSampler(device));
        if (samplers[i].mipLinear)
            m_samplers[i]->CreateMipLinear(samplers[i].filter, samplers[i].address, clear);
        else
            m_samplers[i]->Create(samplers[i].filter, samplers[i].address, clear);
    }
    m_depthState = Ref<CDepthStencil>::Adopt(new CDepthStencil);
    m_depthState->CreateDisabled();
    m_rasterizer = Ref<CRasterizer>::Adopt(new CRasterizer);
    m_rasterizer->Create(0, 0);
}

CPostEffect::~CPostEffect() = default;

// Fills the four corners and the indices 0 to 3 of the shared quad. The stored and requested
// counts are zeroed before each Reserve so that the fill does not count on from earlier contents.
// Returns -1 on a null buffer or a failed Reserve; if the index Reserve fails, the vertices are
// already uploaded.
int FillScreenQuad(CVertexBuffer* vertices, CIndexBuffer* indices)
{
    if (!vertices || !indices) return -1;
    vertices->storedCount = 0;
    vertices->requestedCount = 0;
    auto* out = static_cast<float*>(vertices->Reserve(4));
    if (!out) return -1;
    // The order suits a triangle strip: corners 0, 1, 2 make one triangle and 1, 2, 3 the other.
    // Swapping the last two would leave part of the square uncovered.
    const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        // Two four-component vectors with the same unit-square corner, 32 bytes per vertex, so the
        // ScreenQuad stride has to be 32. The corners never change: the vertex block moves them to
        // the wanted rectangle at each draw.
        const float vertex[8] = {corners[i][0], corners[i][1], 0, 1, corners[i][0], corners[i][1], 0, 1};
        std::memcpy(out + i * 8, vertex, sizeof(vertex));
    }
    vertices->Upload();
    indices->storedCount = 0;
    indices->requestedCount = 0;
    auto* numbers = static_cast<uint16_t*>(indices->Reserve(4));
    if (!numbers) return -1;
    for (uint16_t i = 0; i < 4; ++i) numbers[i] = i;
    indices->Upload();
    return 0;
}

// Stops with -1 at the first failure and keeps what was made until then. The objects are created
// first, then the quad is filled, then the blocks are made, and RestoreDeviceObjects runs last,
// when everything exists.
int CPostEffect::Initialize()
{
    m_quadVertices = Ref<CVertexBuffer>::Adopt(m_graphics->CreateVertexBuffer(4, GetVertexStride(ScreenQuad), 1));
    if (!m_quadVertices) return -1;
    m_quadIndices = Ref<CIndexBuffer>::Adopt(m_graphics->CreateIndexBuffer(4, 1));
    if (!m_quadIndices) return -1;
    m_quadStream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(ScreenQuad));
    if (!m_quadStream) return -1;
    if (CreateDeviceObjects() < 0) return -1;

    if (FillScreenQuad(m_quadVertices.Get(), m_quadIndices.Get()) < 0) return -1;

    CGraphicsDevice* device = m_graphics->GetDevice();
    for (int i = 0; i < kBlockCount; ++i) {
        m_blocks[i] = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
        // The CPU copy gets its full size here, and the effects write into it in place. It starts
        // as zeros, so bytes that an effect never writes reach the shader as 0.
        m_blocks[i]->Copy().assign(static_cast<size_t>(kPostEffectBlockSizes[i]), 0);
        if (m_blocks[i]->Create() != 0) return -1;
    }
    m_filterTable = Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device));
    m_filterTable->Copy().assign(kFilterTableSize, 0);
    if (m_filterTable->Create() != 0) return -1;
    RestoreDeviceObjects();
    return 0;
}

void CPostEffect::OnResizeEnd()
{
    // Restoring is skipped when creation failed, as in Initialize, but here the failure is not
    // reported to the caller.
    if (CreateDeviceObjects() >= 0) RestoreDeviceObjects();
}

// Null for a number out of range or a block not made yet. The result points at the live copy, so
// the next effect that uses the block changes what it shows.
const std::vector<uint8_t>* CPostEffect::GetBlock(int block) const
{
    if (block < 0 || block >= kBlockCount || !m_blocks[block]) return nullptr;
    return &m_blocks[block]->Copy();
}

int CPostEffect::DrawQuad(const int rect[4], CShader* shader) { return DrawQuadWithValue(rect, shader, 1.0f); }

// The shader parameter is ignored, because Stage has already set the shader on the device. The
// value travels to the shader in the vertex block; DrawQuad passes 1. Returns -1 when the vertex
// block or the quad has not been made.
int CPostEffect::DrawQuadWithValue(const int rect[4], CShader*, float value)
{
    CConstantBuffer* block = m_blocks[kBlockVertex].Get();
    if (!block || !m_quadVertices) return -1;
    int viewport[4];
    // Read at every draw, so the rectangle is placed against the viewport of the moment and not
    // the one seen by the constructor.
    m_graphics->GetViewport(viewport);
    auto& bytes = block->Copy();
    WriteQuadVertexBlock(bytes.data(), rect, viewport[2], viewport[3], value, m_sourceRect);
    CGraphicsDevice* device = m_graphics->GetDevice();
    device->UpdateBuffer(block->GetBuffer(), bytes.data());
    SetVSConstantBuffer(device, 0, block);

    m_graphics->SetVertexStream(m_quadStream.Get());
    m_graphics->SetVertexBuffer(0, m_quadVertices.Get());
    m_graphics->SetIndexBuffer(m_quadIndices.Get());
    // Has to come after the shader, textures, blocks and streams are set and before the draw. The
    // 2 that follows counts triangles, which a strip makes from the four indices.
    device->CommitState();
    return m_graphics->Draw(kTriangleStrip, 0, 2);
}

void CPostEffect::Begin(const float sourceRect[4])
{
    m_graphics->UnbindShaders();
    m_graphics->SetBlend(m_opaqueBlend.Get());
    m_graphics->SetDepthStencil(m_depthState.Get());
    m_graphics->SetRasterizer(m_rasterizer.Get());
    // A null rectangle keeps the one from an earlier Begin, and it applies to every quad drawn
    // until another is given.
    if (sourceRect) std::memcpy(m_sourceRect, sourceRect, sizeof(m_sourceRect));
}

// Returns null and leaves the device's shader as it was when the table has none for this pair. The
// variant is unsigned, so effects that take a signed one turn negatives away before casting.
CShader* CPostEffect::Stage(int group, unsigned variant)
{
    CShader* shader = m_graphics->GetShader(group, variant);
    if (!shader) return nullptr;
    m_graphics->GetDevice()->SetShader(shader);
    return shader;
}

// Texture and sampler are set together, also for a null texture, which clears a picture left in
// the slot by an earlier effect.
void CPostEffect::BindTexture(int slot, ITexture* texture, SamplerKind sampler)
{
    m_graphics->SetTexture(slot, texture);
    m_graphics->SetSampler(slot, m_samplers[sampler].Get());
}

// Sends the whole CPU copy, so the block has to be completely written before this call. Slot 0
// takes an effect's own block and slot 1 the Gaussian filter table.
void CPostEffect::UploadPixelBlock(CConstantBuffer* buffer, unsigned slot)
{
    CGraphicsDevice* device = m_graphics->GetDevice();
    device->UpdateBuffer(buffer->GetBuffer(), buffer->Copy().data());
    SetPSConstantBuffer(device, slot, buffer);
}

int CPostEffect::CopyWith(const int rect[4], ITexture* source, int useValue, float value, SamplerKind sampler)
{
    // A nonzero useValue picks the alpha-blend group and passes the value on. With 0 the value
    // argument is ignored and the quad is drawn with 1.
    CShader* shader = Stage(useValue ? kGroupSimpleAlphaBlend : kGroupSimple, 0);
    if (!shader) return 0;
    BindTexture(0, source, sampler);
    return useValue ? DrawQuadWithValue(rect, shader, value) : DrawQuad(rect, shader);
}

int CPostEffect::Copy(const int rect[4], ITexture* source, int useValue, float value)
{
    return CopyWith(rect, source, useValue, value, kPointClamp);
}

int CPostEffect::CopyLinear(const int rect[4], ITexture* source, int useValue, float value)
{
    return CopyWith(rect, source, useValue, value, kLinearClamp);
}

int CPostEffect::BrightPassFilter(const int rect[4], ITexture* source)
{
    CShader* shader = Stage(kGroupBrightPass, 0);
    if (!shader) return 0;
    BindTexture(0, source, kPointClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::DownSample(const int rect[4], ITexture* source, int mode)
{
    // Variant 1 is for mode 4 alone; every other mode gets variant 0 and differs only in the
    // offsets in the block.
    CShader* shader = Stage(kGroupDownSample, mode == 4 ? 1 : 0);
    if (!shader) return 0;
    CConstantBuffer* block = m_blocks[kBlockDownSample].Get();
    const int* size = source ? source->GetTextureSize() : nullptr;
    const int tw = size ? size[0] : 1, th = size ? size[1] : 1;
    // The grid made in the constructor is right only for mode 16 and a source of exactly the
    // remembered size. In all other cases the offsets are worked out for the source at hand. A
    // null source counts as 1 × 1.
    if (mode == 16 && tw == m_gridSize[0] && th == m_gridSize[1])
        std::memcpy(block->Copy().data(), m_downSampleGrid, sizeof(m_downSampleGrid));
    else
        WriteDownSampleBlock(block->Copy().data(), mode, tw, th);
    UploadPixelBlock(block, 0);
    BindTexture(0, source, kPointClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::GaussianFilterWith(const int rect[4], ITexture* source, float scale, unsigned variant,
                                    SamplerKind sampler)
{
    CShader* shader = Stage(kGroupGaussianFilter, variant);
    if (!shader) return 0;
    const int* size = source ? source->GetTextureSize() : nullptr;
    const int tw = size ? std::max(1, size[0]) : 1, th = size ? std::max(1, size[1]) : 1;
    const Float2* offsets = nullptr;
    const Float4* weights = nullptr;
    const int stored[3][2] = {{m_fullWidth, m_fullHeight}, {m_halfWidth, m_halfHeight}, {m_quarterWidth, m_quarterHeight}};
    // The stored tables were made with scale 1, so any other scale needs a fresh one. With a 1920
    // × 1080 back buffer, a 960 × 540 source finds table 1, while a 512 × 512 source finds none.
    // The loop ends at the first match.
    if (scale == 1.0f)
        for (int i = 0; i < 3 && !offsets; ++i)
            if (tw == stored[i][0] && th == stored[i][1]) {
                offsets = m_gaussianOffsets[i];
                weights = m_gaussianWeights[i];
            }
    // Declared outside the branch because offsets and weights may point at them until the copy
    // loop below is done.
    Float2 ownOffsets[13];
    Float4 ownWeights[13];
    if (!offsets) {
        MakeGaussian13(static_cast<unsigned>(tw), static_cast<unsigned>(th), ownOffsets, ownWeights, scale);
        offsets = ownOffsets;
        weights = ownWeights;
    }
    // The shaders read the table from their second pixel block.
    auto& table = m_filterTable->Copy();
    // Offsets are two floats, padded to a 16-byte register. Offset i goes to byte 16 × i and
    // weight i to byte 16 × (13 + i), so the weights run from byte 208 to the end at 416.
    for (int i = 0; i < 13; ++i) {
        const float offset[4] = {offsets[i].x, offsets[i].y, 0.0f, 0.0f};
        Put(table, static_cast<size_t>(i) * 16, offset, sizeof(offset));
        Put(table, static_cast<size_t>(13 + i) * 16, &weights[i], sizeof(Float4));
    }
    UploadPixelBlock(m_filterTable.Get(), 1);
    BindTexture(0, source, sampler);
    return DrawQuad(rect, shader);
}

int CPostEffect::GaussianFilter(const int rect[4], ITexture* source, float scale)
{
    return GaussianFilterWith(rect, source, scale, 0, kLinearClamp);
}

int CPostEffect::GaussianFilterProjectionShadow(const int rect[4], ITexture* source, float scale)
{
    // Same table as the plain filter, but shader variant 1 and point sampling, so the source
    // texels are read without blending neighbours.
    return GaussianFilterWith(rect, source, scale, 1, kPointClamp);
}

int CPostEffect::MultipleGaussianWith(const int rect[4], ITexture* base, ITexture* const levels[],
                                      const float weights[], unsigned count, ITexture* mask, unsigned variant)
{
    CShader* shader = Stage(kGroupMultipleGaussian, variant);
    if (!shader) return 0;
    // The block and the shader have room for four levels; more are ignored
    // rather than written past the block and the texture slots.
    count = std::min(count, kMaxBlurLevels);
    // Either array missing means no levels at all: the weights stay 0 and the draw goes on with
    // the base picture.
    if (!levels || !weights) count = 0;
    CConstantBuffer* block = m_blocks[kBlockMultipleGaussian].Get();
    // The shader always adds four levels: weights of levels not given are 0.
    float levelWeights[kMaxBlurLevels] = {};
    if (count) std::memcpy(levelWeights, weights, count * sizeof(float));
    Put(block->Copy(), 0, levelWeights, sizeof(levelWeights));
    UploadPixelBlock(block, 0);
    BindTexture(0, base, kPointClamp);
    // Slot 1 belongs to the mask and is left untouched by the plain variant. The levels start at
    // slot 2 in both variants: with a count of 2 they fill slots 2 and 3, and slots 4 and 5 are
    // cleared.
    if (variant == 1) BindTexture(1, mask, kPointClamp);
    for (unsigned i = 0; i < count; ++i) BindTexture(2 + static_cast<int>(i), levels[i], kLinearClamp);
    // Slots of levels not given this time must not keep an older picture.
    for (unsigned i = count; i < kMaxBlurLevels; ++i) BindTexture(2 + static_cast<int>(i), nullptr, kLinearClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::MultipleGaussianBlurCommit(const int rect[4], ITexture* base, ITexture* const levels[],
                                            const float weights[], unsigned count)
{
    return MultipleGaussianWith(rect, base, levels, weights, count, nullptr, 0);
}

int CPostEffect::MultipleGaussianBlurCommitWithMask(const int rect[4], ITexture* base, ITexture* const levels[],
                                                    const float weights[], unsigned count, ITexture* mask)
{
    return MultipleGaussianWith(rect, base, levels, weights, count, mask, 1);
}

int CPostEffect::GaussianBlurWith(const int rect[4], ITexture* source, ITexture* mask, bool masked,
                                  const float weights[8], int direction, float spread)
{
    // A negative direction would become a huge variant after the cast below. Directions 0 to 2
    // keep to their own set of shaders; masked direction 1, for example, is variant 4.
    if (direction < 0) return 0;
    // The masked shaders follow the three plain ones.
    CShader* shader = Stage(kGroupGaussianBlur, static_cast<unsigned>(direction) + (masked ? 3 : 0));
    if (!shader) return 0;
    float texel[2] = {0.0f, 0.0f};
    if (source) source->GetSize(texel);
    // Stands in for missing weights, so a null pointer gives eight zeros and not a crash in the
    // block writers.
    const float none[8] = {};
    CConstantBuffer* block = m_blocks[kBlockGaussianBlur].Get();
    // Both forms share one block, but each has its own writer, which has to match the shader
    // variant chosen above.
    if (masked)
        WriteGaussianBlurMaskBlock(block->Copy().data(), weights ? weights : none, direction, spread, texel);
    else
        WriteGaussianBlurBlock(block->Copy().data(), weights ? weights : none, direction, spread, texel);
    UploadPixelBlock(block, 0);
    BindTexture(0, source, kLinearClamp);
    if (masked) BindTexture(1, mask, kLinearClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::GaussianBlur(const int rect[4], ITexture* source, const float weights[8], int direction,
                              float spread)
{
    return GaussianBlurWith(rect, source, nullptr, false, weights, direction, spread);
}

int CPostEffect::GaussianBlurWithMask(const int rect[4], ITexture* source, ITexture* mask, const float weights[8],
                                      int direction, float spread)
{
    return GaussianBlurWith(rect, source, mask, true, weights, direction, spread);
}

// ---- image effects -----------------------------------------------------------------

template <class Write>
int CPostEffect::DrawWithBlock(const int rect[4], int group, unsigned variant, int block, ITexture* source,
                               SamplerKind sampler, Write write)
{
    // The shader comes first, so the write callback does not run at all when there is none. The
    // callback receives the start of the block's copy and may also bind textures, as the lighting
    // passes do, because it runs before the quad is drawn.
    CShader* shader = Stage(group, variant);
    if (!shader) return 0;
    CConstantBuffer* buffer = m_blocks[block].Get();
    write(buffer->Copy().data());
    UploadPixelBlock(buffer, 0);
    // A null source leaves slot 0 alone, which lets the callback or the caller fill it. A given
    // source is bound after the callback and would replace a texture the callback put in slot 0.
    if (source) BindTexture(0, source, sampler);
    return DrawQuad(rect, shader);
}

int CPostEffect::DOFBlur(const int rect[4], ITexture* source, ITexture* depth, const void*, const void*, const void*,
                         int variant, const void*)
{
    // The unnamed parameters are not used. The depth texture goes to slot 3, and slots 1 and 2 are
    // not touched here, while DOFFilter sets all four slots.
    if (variant < 0) return 0;
    CShader* shader = Stage(kGroupDOF, static_cast<unsigned>(variant));
    if (!shader) return 0;
    BindTexture(0, source, kLinearClamp);
    BindTexture(3, depth, kLinearClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::DOFFilter(const int rect[4], ITexture* t0, ITexture* t1, ITexture* t2, ITexture* t3)
{
    CShader* shader = Stage(kGroupDOF, 0);
    if (!shader) return 0;
    ITexture* textures[4] = {t0, t1, t2, t3};
    for (int i = 0; i < 4; ++i) BindTexture(i, textures[i], kLinearClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::Bloom(const int rect[4], ITexture* base, ITexture* const blooms[], unsigned count)
{
    CShader* shader = Stage(kGroupBloom, 0);
    if (!shader) return 0;
    BindTexture(0, base, kPointClamp);
    // Only the levels the shader reads are bound, whatever count says.
    const unsigned levels = blooms ? std::min(count, kMaxBloomLevels) : 0u;
    // Walks all eight level slots so that pictures from an earlier, longer list do not stay bound.
    // With a count of 3, slots 1 to 3 get levels and slots 4 to 8 get null.
    for (unsigned i = 0; i < kMaxBloomLevels; ++i)
        BindTexture(static_cast<int>(i + 1), i < levels ? blooms[i] : nullptr, kLinearClamp);
    return DrawQuad(rect, shader);
}

int CPostEffect::ToneMapping(const int rect[4], ITexture* source, int pass, ITexture* second, ITexture* third)
{
    if (pass < 0) return 0;
    CShader* shader = Stage(kGroupToneMapping, static_cast<unsigned>(pass));
    if (!shader) return 0;
    // The pass number is the shader variant and also decides the inputs. Pass 3 reads the third
    // and second textures and ignores the source, pass 4 reads the source and the second, and the
    // others read the source alone.
    if (pass == 3) {
        BindTexture(0, third, kPointClamp);
        BindTexture(1, second, kPointClamp);
    } else if (pass == 4) {
        BindTexture(0, source, kPointClamp);
        BindTexture(1, second, kPointClamp);
    } else {
        BindTexture(0, source, kPointClamp);
    }
    return DrawQuad(rect, shader);
}

int CPostEffect::Ripple(const int rect[4], ITexture* source, const float center[2], const float* phase,
                        const float* frequency, const float* power, const int* wrap)
{
    float size[2];
    TextureSize(source, size);
    // A nonzero wrap repeats the picture where the shader samples outside it; otherwise the border
    // sampler is used, made with all-zero colour. The callback holds references to locals, which
    // is fine because it is called before DrawWithBlock returns.
    return DrawWithBlock(rect, kGroupRipple, 0, kBlockRipple, source, *wrap ? kLinearWrap : kLinearBorder,
                         [&](uint8_t* block) { WriteRippleBlock(block, size, *phase, *frequency, *power, center); });
}

int CPostEffect::Raster(const int rect[4], ITexture* source, const float* angle, const float* phase,
                        const float* frequency, const float* power, const int* wrap)
{
    float size[2];
    TextureSize(source, size);
    // Chooses between wrap and border sampling as Ripple does, with the angle as an extra input to
    // the block.
    return DrawWithBlock(rect, kGroupRaster, 0, kBlockRaster, source, *wrap ? kLinearWrap : kLinearBorder,
                         [&](uint8_t* block) { WriteRasterBlock(block, size, *angle, *phase, *frequency, *power); });
}

int CPostEffect::Lens(const int rect[4], ITexture* source, const float center[2], const float* radius,
                      const float* power)
{
    float size[2];
    TextureSize(source, size);
    return DrawWithBlock(rect, kGroupLens, 0, kBlockLens, source, kLinearClamp,
                         [&](uint8_t* block) { WriteLensBlock(block, size, center, *radius, *power); });
}

int CPostEffect::Page(const int rect[4], ITexture* source, ITexture* back, float dx, float dy, float move,
                      float radius, Float4 colour, int mode)
{
    // The mode is used directly as the shader variant, so a negative one draws nothing.
    if (mode < 0) return 0;
    CShader* shader = Stage(kGroupPage, static_cast<unsigned>(mode));
    if (!shader) return 0;
    CConstantBuffer* buffer = m_blocks[kBlockPage].Get();
    WritePageBlock(buffer->Copy().data(), dx, dy, move, radius, colour);
    UploadPixelBlock(buffer, 0);
    BindTexture(0, source, kLinearClamp);
    // Sets the texture only: the sampler of slot 1 is not changed by this effect.
    m_graphics->SetTexture(1, back);
    return DrawQuad(rect, shader);
}

namespace {

// Writes the first n floats of a 16-byte colour block.
auto Floats(std::initializer_list<float> values)
{
    // Capturing an initializer_list copies a reference to its array and not the floats. The array
    // lives until the end of the full expression containing the braces, so the result has to be
    // used inside the same call, as the effects below do. Kept in a variable, it would read dead
    // memory.
    return [values](uint8_t* block) {
        size_t i = 0;
        // The floats are packed from byte 0, four bytes apart, so four values fill 16 bytes. Bytes
        // past the last value are not written.
        for (float v : values) std::memcpy(block + 4 * i++, &v, sizeof(v));
    };
}

}  // namespace

int CPostEffect::HSV(const int rect[4], ITexture* source, float hue, float saturation, float brightness, float glow)
{
    return DrawWithBlock(rect, kGroupHSV, 0, kBlockHSV, source, kPointClamp,
                         Floats({hue, saturation, brightness, glow}));
}

int CPostEffect::NegaPosi(const int rect[4], ITexture* source, float power)
{
    return DrawWithBlock(rect, kGroupNegaPosi, 0, kBlockNegaPosi, source, kPointClamp, Floats({power}));
}

int CPostEffect::Monochrome(const int rect[4], ITexture* source, const float values[3])
{
    // Three floats take bytes 0 to 11; what follows in the block keeps the zeros from Initialize.
    return DrawWithBlock(rect, kGroupMonochrome, 0, kBlockMonochrome, source, kPointClamp,
                         Floats({values[0], values[1], values[2]}));
}

int CPostEffect::Sepia(const int rect[4], ITexture* source, float power)
{
    return DrawWithBlock(rect, kGroupSepia, 0, kBlockSepia, source, kPointClamp, Floats({power}));
}

int CPostEffect::RadialBlur(const int rect[4], ITexture* source, const float center[2], float power)
{
    float texel[2];
    Texel(source, texel);
    // Sampled linearly because a blur reads between texels; the colour effects above read with
    // point sampling.
    return DrawWithBlock(rect, kGroupRadialBlur, 0, kBlockRadialBlur, source, kLinearClamp,
                         [&](uint8_t* block) { WriteRadialBlurBlock(block, center, power, texel); });
}

int CPostEffect::ColorLevel(const int rect[4], ITexture* source, float minimum, float maximum, float power)
{
    return DrawWithBlock(rect, kGroupColorLevel, 0, kBlockColorLevel, source, kPointClamp,
                         [&](uint8_t* block) { WriteColorLevelBlock(block, minimum, maximum, power); });
}

int CPostEffect::UpdateTransitionRule(const int rect[4], float a, float b, float c, float rate)
{
    // A rate of 0 or less picks variant 1 and a positive one variant 0. No source is passed, so
    // the shader sees the textures the caller has bound.
    return DrawWithBlock(rect, kGroupTransitionRule, rate <= 0.0f ? 1 : 0, kBlockTransitionRule, nullptr,
                         kPointClamp, [&](uint8_t* block) { WriteTransitionRuleBlock(block, a, b, c, rate); });
}

int CPostEffect::DirectionalBlur(const int rect[4], ITexture* source, const float direction[2], float power)
{
    float texel[2];
    Texel(source, texel);
    return DrawWithBlock(rect, kGroupDirectionalBlur, 0, kBlockDirectionalBlur, source, kLinearClamp,
                         [&](uint8_t* block) { WriteDirectionalBlurBlock(block, direction, power, texel); });
}

// ---- screen-space lighting ------------------------------------------------------

void CPostEffect::BindTextures(ITexture* const textures[], unsigned count)
{
    // Fills slots from 0 up with point sampling, so depth and other stored values are not blended.
    // A null array binds nothing. The count is not limited here, so the caller has to keep it
    // within the texture slots.
    for (unsigned i = 0; i < count && textures; ++i) BindTexture(static_cast<int>(i), textures[i], kPointClamp);
}

int CPostEffect::DeferredLighting(const int rect[4], ICamera* camera, const float colour[4], const float light[4],
                                  ITexture* const textures[], const unsigned* count, ITexture* extra)
{
    return DrawWithBlock(rect, kGroupDeferredLighting, 0, kBlockDeferredLighting, nullptr, kPointClamp,
                         [&](uint8_t* block) {
                             // The last argument asks for bytes 160 to 223 as well, which fills
                             // all 224 bytes of the block.
                             WriteDeferredLightingBlock(block, camera, colour, light, true);
                             BindTextures(textures, *count);
                             // Bound after the list, so slot 7 holds this texture even if the list
                             // was long enough to reach it.
                             BindTexture(7, extra, kLinearMipClamp);
                         });
}

int CPostEffect::DeferredLightingByVariant(const int rect[4], ICamera* camera, const float colour[4],
                                           const float light[4], ITexture* const textures[], const unsigned* count,
                                           const int* variant)
{
    if (*variant < 0) return 0;
    return DrawWithBlock(rect, kGroupDeferredLighting, static_cast<unsigned>(*variant), kBlockDeferredLighting, nullptr,
                         kPointClamp, [&](uint8_t* block) {
                             // Shares its block with DeferredLighting but does not write bytes 160
                             // to 223, which keep what an earlier call left there.
                             WriteDeferredLightingBlock(block, camera, colour, light, false);
                             BindTextures(textures, *count);
                         });
}

int CPostEffect::CreateAOBuffer(const int rect[4], ICamera* camera, const float* radius, const float* value1,
                                const float* value2, ITexture* const textures[], const unsigned* count)
{
    return DrawWithBlock(rect, kGroupCreateAO, 0, kBlockCreateAO, nullptr, kPointClamp, [&](uint8_t* block) {
        // The rectangle goes into the block as well as into the quad, so both have to come from
        // the same argument.
        WriteCreateAOBlock(block, rect, camera, *radius, *value1, *value2);
        BindTextures(textures, *count);
    });
}

int CPostEffect::BlurAOBuffer(const int rect[4], ITexture* source, const int* direction)
{
    // Meant to be run once with direction 0 and once with 1. Any other number writes nothing, and
    // the quad is then drawn with the block of the previous call.
    return DrawWithBlock(rect, kGroupBlurAO, 0, kBlockBlurAO, source, kPointClamp,
                         [&](uint8_t* block) { WriteBlurAOBlock(block, rect, *direction); });
}

int CPostEffect::BlurSSSBuffer(const int rect[4], ICamera* camera, ITexture* t0, ITexture* t1, ITexture* t2,
                               const int* direction)
{
    // The first texture is bound by DrawWithBlock to slot 0 with point sampling, and the callback
    // adds the other two. For slot 2 only the texture is set, so its sampler stays as it was.
    return DrawWithBlock(rect, kGroupBlurSSS, 0, kBlockBlurSSS, t0, kPointClamp, [&](uint8_t* block) {
        WriteBlurSSSBlock(block, rect, camera, *direction);
        BindTexture(1, t1, kLinearClamp);
        m_graphics->SetTexture(2, t2);
    });
}

}  // namespace Zelta
