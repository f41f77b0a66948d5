/*
 * Draws a pixel shader over a rectangle of the current target, using a four-vertex quad and the
 * effect's own device state and constants. One of the Initialize methods must succeed first: it
 * obtains a shader, hands it to the state and builds the quad with fixed culling, depth and blend
 * settings. Each Draw then refills vertex block 0 from the rectangle and viewport, uploads the
 * constants, applies the state, binds the quad and draws.
 */
#include "render/graphics/CustomEffect.h"

#include "render/ShaderManager.h"
#include "render/ShaderTable.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/PostEffect.h"
#include "render/graphics/PostEffectTables.h"

namespace Zelta {

// Shared by CreateQuad, which sizes the buffer, and Draw, which fills and uploads that many bytes;
// they must agree.
constexpr int kVertexBlockSize = 96;

CCustomEffect::CCustomEffect(CGraphics* graphics)
    : m_graphics(graphics),
      m_constants(Ref<CConstantBufferSet>::Adopt(new CConstantBufferSet(graphics->GetDevice()))),
      m_state(Ref<CDeviceState>::Adopt(new CDeviceState(graphics->GetDevice(), graphics->GetShaderManager())))
{
    ListenToDeviceState();
}

// The state is dropped before the constant set it was given.
CCustomEffect::~CCustomEffect()
{
    m_vertices.Reset();
    m_indices.Reset();
    m_stream.Reset();
    m_state.Reset();
    m_constants.Reset();
}

// Takes over the caller's reference: a shader without a pixel shader is released here, a usable
// one passes to the state.
int CCustomEffect::InstallShader(CShader* shader)
{
    if (!shader || !shader->pixelShader) {
        if (shader) shader->Release();
        return -3;
    }
    m_state->AdoptShader(shader);
    return CreateQuad();
}

int CCustomEffect::InitializeWithFile(const char* pixelShaderFile)
{
    if (!pixelShaderFile) return -3;
    return InstallShader(m_graphics->CreatePostEffectShader(pixelShaderFile));
}

int CCustomEffect::InitializeWithBytecode(const void* bytecode, size_t size)
{
    return InstallShader(m_graphics->CreatePostEffectShaderFromMemory(bytecode, size));
}

int CCustomEffect::CreateQuad()
{
    m_vertices = Ref<CVertexBuffer>::Adopt(m_graphics->CreateVertexBuffer(4, GetVertexStride(ScreenQuad), 1));
    if (!m_vertices) return -1;
    m_indices = Ref<CIndexBuffer>::Adopt(m_graphics->CreateIndexBuffer(4, 1));
    if (!m_indices) return -1;
    m_stream = Ref<CVertexStream>::Adopt(m_graphics->CreateVertexStream(ScreenQuad));
    if (!m_stream) return -1;
    if (FillScreenQuad(m_vertices.Get(), m_indices.Get()) < 0) return -1;
    const int cullBack = 0;
    m_state->SetCullMode(cullBack);
    m_state->SetDepthDisabled();
    m_state->SetBlendDisabled(1, 1, 1, 1);
    m_constants->CreateVSBuffer(0, kVertexBlockSize);
    m_state->SetConstantBufferSet(m_constants.Get());
    return 0;
}

int CCustomEffect::Draw(const int rect[4])
{
    if (!rect) return -1;
    int viewport[4];
    m_graphics->GetViewport(viewport);
    uint8_t block[kVertexBlockSize] = {};
    const float whole[4] = {0, 0, 1, 1};
    // Viewport width and height are read for each draw, so the block follows a change of target
    // size.
    WriteQuadVertexBlock(block, rect, viewport[2], viewport[3], 1.0f, whole);
    if (IConstantBuffer* buffer = m_constants->GetVSBuffer(0)) buffer->SetData(0, 0, block, kVertexBlockSize);
    m_constants->UpdateAll();
    const int applied = m_state->Apply();
    if (applied < 0) return applied;
    m_graphics->SetVertexStream(m_stream.Get());
    m_graphics->SetVertexBuffer(0, m_vertices.Get());
    m_graphics->SetIndexBuffer(m_indices.Get());
    m_state->Commit();
    // Four vertices make two strip triangles, hence a primitive count of 2.
    const int status = m_graphics->Draw(kTriangleStrip, 0, 2);
    return status < 0 ? status : 0;
}

int CCustomEffect::DrawFullTarget()
{
    int viewport[4];
    m_graphics->GetViewport(viewport);
    return Draw(viewport);
}

void CCustomEffect::SetTexture(int index, ITexture* texture) { m_state->SetTexture(index, texture); }

void CCustomEffect::SetSampler(int index, int filterKind, int addressKind)
{
    const float border[4] = {0, 0, 0, 0};
    m_state->SetSampler(index, filterKind, static_cast<unsigned>(addressKind), border);
}

}  // namespace Zelta
