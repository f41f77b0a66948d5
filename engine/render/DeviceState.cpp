/*
 * Keeps a set of pipeline state (blend, depth-stencil, rasterizer, shader, textures, samplers,
 * constants) and puts it on the device in two steps. The setters change only what the object
 * holds; Apply copies that into the device's staged state through the Stage functions and binds
 * the constants, and Commit then asks the device to commit. Without a shader Apply fails and
 * Commit does nothing, so a shader has to be set first. The Stage functions write to the staged
 * state shared by everything that uses the device, so what one object staged stays until something
 * stages over it.
 */
#include "render/DeviceStateObject.h"

#include "Zelta/Texture.h"
#include "render/GraphicsDevice.h"
#include "render/ShaderManager.h"

namespace Zelta {

void StageBlend(CGraphicsDevice* device, CBlend* blend)
{
    device->Staged().blend = Ref<CGpuBlendState>::Share(blend ? blend->GetState() : nullptr);
    device->Staged().sampleMask = 0xFFFFFFFF;
}

void StageDepthStencil(CGraphicsDevice* device, CDepthStencil* state)
{
    device->Staged().depthStencilState = Ref<CGpuDepthStencilState>::Share(state ? state->GetState() : nullptr);
    // The reference value lives in the state object, so with a null state the one staged before
    // stays.
    if (state) device->Staged().stencilRef = static_cast<uint8_t>(state->stencilReference & 0xFF);
}

void StageRasterizer(CGraphicsDevice* device, CRasterizer* state)
{
    device->Staged().rasterizer = Ref<CGpuRasterizerState>::Share(state ? state->GetState() : nullptr);
}

void StageSampler(CGraphicsDevice* device, int index, CSampler* sampler)
{
    if (index < 0 || index >= StagedState::kSamplers) return;
    device->Staged().samplers[index] = Ref<CGpuSampler>::Share(sampler ? sampler->GetState() : nullptr);
}

void StageTexture(CGraphicsDevice* device, int index, ITexture* texture)
{
    // An index out of range is ignored, while a null texture, or one without a view, empties the
    // slot.
    if (index < 0 || index >= StagedState::kResources) return;
    const Ref<CGpuView>* view = texture ? texture->GetResourceView() : nullptr;
    device->Staged().resources[index] = view ? *view : Ref<CGpuView>();
}

// The three state objects are made here, so that the setters can rebuild them in place without
// testing for null.
CDeviceState::CDeviceState(CGraphicsDevice* device, CShaderManager* shaders)
    : m_device(Ref<CGraphicsDevice>::Share(device)),
      m_shaders(Ref<CShaderManager>::Share(shaders)),
      m_depthStencil(Ref<CDepthStencil>::Adopt(new CDepthStencil)),
      m_rasterizer(Ref<CRasterizer>::Adopt(new CRasterizer)),
      m_blend(Ref<CBlend>::Adopt(new CBlend))
{
}

CDeviceState::~CDeviceState()
{
    // The device and the shader manager are not reset here: as members they are released after
    // this body, so they outlast what is let go in it.
    m_rasterizer.Reset();
    m_blend.Reset();
    m_depthStencil.Reset();
    m_shader.Reset();
    m_constants.Reset();
    for (auto& texture : m_textures) texture.Reset();
    for (auto& sampler : m_samplers) sampler.Reset();
}

void CDeviceState::SetConstantBufferSet(IConstantBufferSet* set)
{
    // A set of another class casts to null and clears the one held, as a null set does.
    m_constants = Ref<CConstantBufferSet>::Share(dynamic_cast<CConstantBufferSet*>(set));
}

IConstantBufferSet* CDeviceState::GetConstantBufferSet() { return m_constants.Get(); }

int CDeviceState::SetShader(int group, unsigned index)
{
    // A failed lookup also drops the shader held before, so Apply returns -1 until another is set.
    m_shader = Ref<CShader>::Share(m_shaders ? m_shaders->GetShader(group, index) : nullptr);
    return m_shader ? 0 : -1;
}

// Takes over the caller's reference, where SetShader shares one that the manager keeps.
void CDeviceState::AdoptShader(CShader* shader) { m_shader = Ref<CShader>::Adopt(shader); }

int CDeviceState::SetShaderFiles(int flags, const char* vertexShaderFile, const char* pixelShaderFile)
{
    // A missing name leaves the current shader in place; a failed creation below clears it.
    if (!vertexShaderFile || !pixelShaderFile) return -1;
    m_shader = Ref<CShader>::Adopt(m_shaders ? m_shaders->CreateShader(flags, vertexShaderFile, pixelShaderFile)
                                             : nullptr);
    return m_shader ? 0 : -1;
}

void CDeviceState::SetTexture(int index, ITexture* texture)
{
    if (index < 0 || index >= kSlots) return;
    m_textures[index] = Ref<ITexture>::Share(texture);
}

int CDeviceState::SetSampler(int index, int filterKind, unsigned addressKind, const float borderColour[4])
{
    if (index < 0 || index >= kSlots) return -1;
    // A new sampler each time, not the old one rebuilt: CopyResources lets several states hold the
    // same sampler, and a change in place would reach them all.
    m_samplers[index] = Ref<CSampler>::Adopt(new CSampler(m_device.Get()));
    return m_samplers[index]->Create(filterKind, addressKind, borderColour);
}

int CDeviceState::SetSamplerMipLinear(int index, int filterKind, unsigned addressKind, const float borderColour[4])
{
    if (index < 0 || index >= kSlots) return -1;
    m_samplers[index] = Ref<CSampler>::Adopt(new CSampler(m_device.Get()));
    return m_samplers[index]->CreateMipLinear(filterKind, addressKind, borderColour);
}

// Shares the source's textures and samplers slot by slot, its empty slots included, so what stood
// here is replaced. Shader, constants and the other states stay as they are.
void CDeviceState::CopyResources(IDeviceState* source)
{
    auto* other = dynamic_cast<CDeviceState*>(source);
    if (!other || other == this) return;
    for (int i = 0; i < kSlots; ++i) {
        m_textures[i] = other->m_textures[i];
        m_samplers[i] = other->m_samplers[i];
    }
}

int CDeviceState::SetDepth(int depthEnable, int depthWrite, int depthComparison)
{
    return m_depthStencil->CreateDepthOnly(depthEnable, depthWrite, depthComparison);
}

int CDeviceState::SetDepthStencil(int depthEnable, int depthWrite, int depthComparison, int stencilEnable,
                                  int stencilWriteMask, int stencilReadMask, int stencilComparison, int passOp,
                                  int failOp)
{
    return m_depthStencil->Create(depthEnable, depthWrite, depthComparison, stencilEnable, stencilWriteMask,
                                  stencilReadMask, stencilComparison, passOp, failOp);
}

int CDeviceState::SetDepthDisabled() { return m_depthStencil->CreateDisabled(); }

// Only stored here, and staged by the next Apply. The low 8 bits count: 261 is kept as 5.
void CDeviceState::SetStencilRef(int value) { m_depthStencil->stencilReference = value & 0xFF; }

int CDeviceState::SetCullMode(const int& cull) { return m_rasterizer->Create(cull, 0); }

int CDeviceState::SetBlend(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB)
{
    return m_blend->Create(enable, op, src, dest, writeA, writeR, writeG, writeB);
}

int CDeviceState::SetBlendSeparate(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest,
                                   int writeA, int writeR, int writeG, int writeB)
{
    return m_blend->CreateSeparate(enable, op, src, dest, alphaOp, alphaSrc, alphaDest, writeA, writeR, writeG,
                                   writeB);
}

int CDeviceState::SetBlendDisabled(int writeA, int writeR, int writeG, int writeB)
{
    return m_blend->CreateDisabled(writeA, writeR, writeG, writeB);
}

int CDeviceState::Apply()
{
    CGraphicsDevice* device = m_device.Get();
    StageBlend(device, m_blend.Get());
    StageDepthStencil(device, m_depthStencil.Get());
    StageRasterizer(device, m_rasterizer.Get());
    // Blend, depth-stencil and rasterizer are already staged when this fails; textures, samplers
    // and constants are not.
    if (!m_shader) return -1;
    device->SetShader(m_shader.Get());
    // Empty slots are staged too, so that no texture or sampler of an earlier state is left in
    // them.
    for (int i = 0; i < kSlots; ++i) StageTexture(device, i, m_textures[i].Get());
    for (int i = 0; i < kSlots; ++i) StageSampler(device, i, m_samplers[i].Get());
    if (m_constants) m_constants->Bind(m_shader.Get());
    return 0;
}

void CDeviceState::ApplyConstantBufferSet(IConstantBufferSet* set)
{
    // Binds the set for the current shader without keeping it: the next Apply binds the set held
    // in m_constants, if there is one.
    if (auto* constants = dynamic_cast<CConstantBufferSet*>(set)) constants->Bind(m_shader.Get());
}

void CDeviceState::Commit()
{
    if (m_shader) m_device->CommitState();
}

}  // namespace Zelta
