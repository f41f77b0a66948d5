/*
 * Creates pipeline state objects from engine indices and carries shader constants from CPU memory
 * to the device's staged bindings. Blend, depth-stencil and rasterizer states are constructed
 * directly from a description, while samplers are requested from the device. Constants are first
 * written to a CPU copy, which marks the buffer dirty; Update then uploads the copy, and Bind
 * stages the GPU buffers for the vertex and pixel shaders. Bind uploads nothing, so changed
 * constants reach the GPU only through Update or UpdateAll.
 */
#include "render/States.h"

#include <cstring>

#include "render/GraphicsDevice.h"

namespace Zelta {

// ---- state objects -----------------------------------------------------------

CSampler::CSampler(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) {}

int CSampler::Create(const int& filterKind, const unsigned& addressKind, const float borderColour[4])
{
    return CreateWith(filterKind, addressKind, borderColour, false);
}

// Differs from Create only for filter kind 2, the one kind whose filter depends on mipLinear.
int CSampler::CreateMipLinear(const int& filterKind, const unsigned& addressKind, const float borderColour[4])
{
    return CreateWith(filterKind, addressKind, borderColour, true);
}

int CSampler::CreateWith(int filterKind, unsigned addressKind, const float borderColour[4], bool mipLinear)
{
    SamplerDesc desc;
    // Rejected arguments return before the reset, so the sampler keeps its earlier state. A
    // failure after this point, such as a missing device, returns -1 and leaves no state at all.
    if (BuildSamplerDesc(filterKind, addressKind, borderColour, mipLinear, desc) != 0) return -2;
    m_state.Reset();
    if (m_device) m_state = m_device->CreateSampler(desc);
    return m_state ? 0 : -1;
}

// Cannot report a bad index: the table lookups replace it with their first entry, so the result is
// 0 for any arguments. The other blend, depth-stencil and rasterizer creators work the same way.
int CBlend::Create(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB)
{
    m_state = Ref<CGpuBlendState>::Adopt(
        new CGpuBlendState(BuildBlendDesc(enable, op, src, dest, writeA, writeR, writeG, writeB)));
    return 0;
}

int CBlend::CreateSeparate(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest,
                           int writeA, int writeR, int writeG, int writeB)
{
    m_state = Ref<CGpuBlendState>::Adopt(new CGpuBlendState(BuildBlendSeparateDesc(
        enable, op, src, dest, alphaOp, alphaSrc, alphaDest, writeA, writeR, writeG, writeB)));
    return 0;
}

int CBlend::CreateDisabled(int writeA, int writeR, int writeG, int writeB)
{
    m_state = Ref<CGpuBlendState>::Adopt(new CGpuBlendState(BuildBlendDisabledDesc(writeA, writeR, writeG, writeB)));
    return 0;
}

int CDepthStencil::Create(int depthEnable, int depthWrite, int depthComparison, int stencilEnable,
                          int stencilWriteMask, int stencilReadMask, int stencilComparison, int passOp, int failOp)
{
    m_state = Ref<CGpuDepthStencilState>::Adopt(new CGpuDepthStencilState(
        BuildDepthStencilDesc(depthEnable, depthWrite, depthComparison, stencilEnable, stencilWriteMask,
                              stencilReadMask, stencilComparison, passOp, failOp)));
    return 0;
}

int CDepthStencil::CreateDepthOnly(int depthEnable, int depthWrite, int depthComparison)
{
    m_state = Ref<CGpuDepthStencilState>::Adopt(
        new CGpuDepthStencilState(BuildDepthOnlyDesc(depthEnable, depthWrite, depthComparison)));
    return 0;
}

int CDepthStencil::CreateDisabled()
{
    m_state = Ref<CGpuDepthStencilState>::Adopt(new CGpuDepthStencilState(BuildDepthDisabledDesc()));
    return 0;
}

int CRasterizer::Create(const int& cull, const int& fill)
{
    m_state = Ref<CGpuRasterizerState>::Adopt(new CGpuRasterizerState(BuildRasterizerDesc(cull, fill)));
    return 0;
}

// ---- constant buffers ---------------------------------------------------------

CConstantBuffer::CConstantBuffer(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) {}

// The GPU buffer goes to the device's pool, where a later Create can look for one instead of
// allocating.
CConstantBuffer::~CConstantBuffer()
{
    if (m_buffer && m_device) m_device->GetGLDevice()->GetPool().Put(m_buffer);
}

// Takes its size from m_copy, so the copy must be sized first; an empty one gives -1. The old
// buffer goes to the pool before that check, even if the call then fails.
int CConstantBuffer::Create()
{
    if (!m_device) return -1;
    CResourceDustBox& pool = m_device->GetGLDevice()->GetPool();
    pool.Put(m_buffer);
    if (m_copy.empty()) return -1;
    const auto width = static_cast<unsigned>(m_copy.size());
    m_buffer = pool.TakeConstant(width);
    if (m_buffer) {
        // A pooled buffer may have another width than requested. UpdateBuffer receives only a
        // pointer, so the copy must match the buffer's full width: a 64-byte copy paired with a
        // 256-byte buffer grows to 256, the added bytes being zero.
        m_copy.resize(m_buffer->GetDesc().byteWidth);
        return 0;
    }
    BufferDesc desc;
    desc.byteWidth = width;
    desc.bindFlags = kBindConstantBuffer;
    desc.structureByteStride = 4;
    m_buffer = m_device->CreateBuffer(desc, nullptr);
    return m_buffer ? 0 : -1;
}

namespace {

// Rounds up to whole 16-byte registers: 1 and 16 give 16, 17 gives 32, and zero or negative sizes
// give 0.
int RoundUp16(int size) { return size <= 0 ? 0 : ((size - 1) & ~15) + 16; }

}  // namespace

// A request for 20 bytes gets a 32-byte copy, yet writes stay limited to the first 20. A size of 0
// or less leaves the copy empty, so no GPU buffer is made and later updates do nothing.
CConstantBufferWrap::CConstantBufferWrap(CGraphicsDevice* device, int byteSize)
    : m_buffer(Ref<CConstantBuffer>::Adopt(new CConstantBuffer(device))), m_requestedSize(byteSize > 0 ? byteSize : 0)
{
    m_buffer->Copy().assign(static_cast<size_t>(RoundUp16(m_requestedSize)), 0);
    m_buffer->Create();
}

// A write that does not fit is dropped whole and without notice, leaving both the copy and the
// dirty flag unchanged.
void CConstantBufferWrap::SetData(int registerIndex, int floatOffset, const void* source, int byteCount)
{
    if (registerIndex < 0 || floatOffset < 0 || byteCount < 0 || !source) return;
    // A register holds four floats of 4 bytes, so register 2 with float offset 1 starts at (2 * 4
    // + 1) * 4 = 36. The 64-bit arithmetic keeps a large register index from overflowing before
    // the range check.
    const long long offset = (static_cast<long long>(registerIndex) * 4 + floatOffset) * 4;
    if (offset + byteCount > m_requestedSize) return;
    std::memcpy(m_buffer->Copy().data() + offset, source, static_cast<size_t>(byteCount));
    m_dirty = 1;
}

int CConstantBufferWrap::Update()
{
    // A buffer without a GPU side is never uploaded.
    if (!m_dirty || !m_buffer->GetBuffer()) return 0;
    // Uploads the whole copy, however small the change was.
    m_buffer->GetDevice()->UpdateBuffer(m_buffer->GetBuffer(), m_buffer->Copy().data());
    m_dirty = 0;
    return 0;
}

CConstantBufferSet::CConstantBufferSet(CGraphicsDevice* device) : m_device(Ref<CGraphicsDevice>::Share(device)) {}

CConstantBufferSet::~CConstantBufferSet()
{
    for (auto& buffer : m_vs) buffer.Reset();
    for (auto& buffer : m_ps) buffer.Reset();
}

// Replaces whatever the slot held and returns the pointer the slot itself keeps, so a caller that
// wants it to outlive a later replacement needs its own reference. The buffer is returned even if
// its GPU side could not be created.
IConstantBuffer* CConstantBufferSet::CreateIn(Ref<CConstantBufferWrap>* bank, int index, int byteSize)
{
    if (index < 0 || index >= kSlots) return nullptr;
    bank[index] = Ref<CConstantBufferWrap>::Adopt(new CConstantBufferWrap(m_device.Get(), byteSize));
    return bank[index].Get();
}

void CConstantBufferSet::SetIn(Ref<CConstantBufferWrap>* bank, int index, IConstantBuffer* buffer)
{
    if (index < 0 || index >= kSlots) return;
    // A null pointer, or an IConstantBuffer of another class, fails the cast and empties the slot.
    bank[index] = Ref<CConstantBufferWrap>::Share(dynamic_cast<CConstantBufferWrap*>(buffer));
}

IConstantBuffer* CConstantBufferSet::CreateVSBuffer(int index, int byteSize) { return CreateIn(m_vs, index, byteSize); }
IConstantBuffer* CConstantBufferSet::CreatePSBuffer(int index, int byteSize) { return CreateIn(m_ps, index, byteSize); }
void CConstantBufferSet::SetVSBuffer(int index, IConstantBuffer* buffer) { SetIn(m_vs, index, buffer); }
void CConstantBufferSet::SetPSBuffer(int index, IConstantBuffer* buffer) { SetIn(m_ps, index, buffer); }

IConstantBuffer* CConstantBufferSet::GetVSBuffer(int index)
{
    return (index >= 0 && index < kSlots) ? m_vs[index].Get() : nullptr;
}

IConstantBuffer* CConstantBufferSet::GetPSBuffer(int index)
{
    return (index >= 0 && index < kSlots) ? m_ps[index].Get() : nullptr;
}

// A buffer placed in several slots is uploaded once, because its first Update clears the dirty
// flag.
int CConstantBufferSet::UpdateAll()
{
    for (auto& buffer : m_vs)
        if (buffer) buffer->Update();
    for (auto& buffer : m_ps)
        if (buffer) buffer->Update();
    return 0;
}

// Indexes both banks up to the staged slot count, which therefore must not exceed kSlots.
int CConstantBufferSet::Bind(CShader*)
{
    // Empty slots leave whatever an earlier set staged at that index.
    for (unsigned i = 0; i < StagedState::kConstantBuffers; ++i) {
        if (m_vs[i]) SetVSConstantBuffer(m_device.Get(), i, m_vs[i]->GetBuffer());
        if (m_ps[i]) SetPSConstantBuffer(m_device.Get(), i, m_ps[i]->GetBuffer());
    }
    return 0;
}

void SetVSConstantBuffer(CGraphicsDevice* device, const unsigned& slot, CConstantBuffer* buffer)
{
    if (!device || slot >= static_cast<unsigned>(StagedState::kConstantBuffers)) return;
    // Stages the GPU buffer held at this moment. If the constant buffer is created anew later, it
    // must be staged again for the slot to see the replacement.
    device->Staged().vsConstants[slot] = Ref<CGpuBuffer>::Share(buffer ? buffer->GetBuffer() : nullptr);
}

void SetPSConstantBuffer(CGraphicsDevice* device, const unsigned& slot, CConstantBuffer* buffer)
{
    if (!device || slot >= static_cast<unsigned>(StagedState::kConstantBuffers)) return;
    device->Staged().psConstants[slot] = Ref<CGpuBuffer>::Share(buffer ? buffer->GetBuffer() : nullptr);
}

}  // namespace Zelta
