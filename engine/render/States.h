/*
 * Holds GPU pipeline states and shader constants behind reference-counted objects. The state
 * classes start empty: GetState has nothing to return until a creation call succeeds. Constants
 * are handled in three layers: one class pairs CPU bytes with a GPU buffer, a wrapper adds the
 * size limit and dirty tracking, and a set arranges wrappers in separate vertex and pixel shader
 * banks. The usual path is to create a buffer in a slot, set its data, update it and bind the set.
 */
#pragma once

// State objects made from engine indices, and constant buffers with a CPU
// copy. Each creation operation replaces the GPU state the object held.

#include <vector>

#include "Zelta/DeviceState.h"
#include "Zelta/Interface.h"
#include "render/GpuObjects.h"
#include "render/StateTables.h"

namespace Zelta {

class CGraphicsDevice;

// Keeps a device reference because its state is made by the device, unlike the blend,
// depth-stencil and rasterizer classes below, which need none.
class CSampler : public CBaseObject {
public:
    explicit CSampler(CGraphicsDevice* device);
    int Create(const int& filterKind, const unsigned& addressKind, const float borderColour[4]);
    int CreateMipLinear(const int& filterKind, const unsigned& addressKind, const float borderColour[4]);
    CGpuSampler* GetState() const { return m_state.Get(); }

private:
    int CreateWith(int filterKind, unsigned addressKind, const float borderColour[4], bool mipLinear);
    Ref<CGraphicsDevice> m_device;
    Ref<CGpuSampler> m_state;
};

class CBlend : public CBaseObject {
public:
    int Create(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB);
    int CreateSeparate(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest, int writeA,
                       int writeR, int writeG, int writeB);
    int CreateDisabled(int writeA, int writeR, int writeG, int writeB);
    CGpuBlendState* GetState() const { return m_state.Get(); }

private:
    Ref<CGpuBlendState> m_state;
};

class CDepthStencil : public CBaseObject {
public:
    int Create(int depthEnable, int depthWrite, int depthComparison, int stencilEnable, int stencilWriteMask,
               int stencilReadMask, int stencilComparison, int passOp, int failOp);
    int CreateDepthOnly(int depthEnable, int depthWrite, int depthComparison);
    int CreateDisabled();
    CGpuDepthStencilState* GetState() const { return m_state.Get(); }

    // Only the low 8 bits are used.
    int stencilReference = 0;

private:
    Ref<CGpuDepthStencilState> m_state;
};

class CRasterizer : public CBaseObject {
public:
    int Create(const int& cull, const int& fill);
    CGpuRasterizerState* GetState() const { return m_state.Get(); }

private:
    Ref<CGpuRasterizerState> m_state;
};

// The CPU copy decides the size of the GPU buffer, so it has to be filled or sized before Create.
class CConstantBuffer : public CBaseObject {
public:
    explicit CConstantBuffer(CGraphicsDevice* device);
    ~CConstantBuffer() override;
    // (Re)creates the GPU buffer with the CPU copy's size.
    int Create();
    CGpuBuffer* GetBuffer() const { return m_buffer.Get(); }
    // Gives direct access to the bytes. Resizing them here does not resize the GPU buffer; that
    // takes another Create.
    std::vector<uint8_t>& Copy() { return m_copy; }
    CGraphicsDevice* GetDevice() const { return m_device.Get(); }

private:
    Ref<CGraphicsDevice> m_device;
    Ref<CGpuBuffer> m_buffer;
    // After a successful Create this is exactly as long as the GPU buffer, which uploads rely on.
    std::vector<uint8_t> m_copy;
};

// Collects writes in the CPU copy and uploads them together on the next Update, so several SetData
// calls cost one upload.
class CConstantBufferWrap final : public IConstantBuffer, public CBaseObject {
public:
    CConstantBufferWrap(CGraphicsDevice* device, int byteSize);
    ZELTA_FORWARD_REFCOUNT()

    void SetData(int registerIndex, int floatOffset, const void* source, int byteCount) override;
    int Update() override;

    CConstantBuffer* GetBuffer() const { return m_buffer.Get(); }
    int IsDirty() const { return m_dirty; }
    int GetRequestedSize() const { return m_requestedSize; }

private:
    // Starts set so that the first Update uploads the zeroed copy even if nothing was written.
    int m_dirty = 1;
    Ref<CConstantBuffer> m_buffer;
    // The limit for SetData, in bytes. It can be smaller than the copy, which is rounded up to 16
    // and may grow to a pooled buffer's width.
    int m_requestedSize = 0;
};

class CConstantBufferSet final : public IConstantBufferSet, public CBaseObject {
public:
    // Slots in each bank; valid indices run from 0 to 15. An index outside is ignored when setting
    // and gives null when creating or reading.
    static constexpr int kSlots = 16;

    explicit CConstantBufferSet(CGraphicsDevice* device);
    ~CConstantBufferSet() override;
    ZELTA_FORWARD_REFCOUNT()

    IConstantBuffer* CreateVSBuffer(int index, int byteSize) override;
    IConstantBuffer* CreatePSBuffer(int index, int byteSize) override;
    void SetVSBuffer(int index, IConstantBuffer* buffer) override;
    void SetPSBuffer(int index, IConstantBuffer* buffer) override;
    IConstantBuffer* GetVSBuffer(int index) override;
    IConstantBuffer* GetPSBuffer(int index) override;
    int UpdateAll() override;
    int Bind(CShader* shader) override;

private:
    // Both helpers take the bank as a bare pointer, so it must point to an array of kSlots
    // entries: their index check relies on that length.
    IConstantBuffer* CreateIn(Ref<CConstantBufferWrap>* bank, int index, int byteSize);
    void SetIn(Ref<CConstantBufferWrap>* bank, int index, IConstantBuffer* buffer);

    Ref<CGraphicsDevice> m_device;
    // An empty slot is skipped by both UpdateAll and Bind.
    Ref<CConstantBufferWrap> m_vs[kSlots];
    Ref<CConstantBufferWrap> m_ps[kSlots];
};

// Stage a constant buffer for the vertex or pixel shader at slot 0..13;
// null clears the slot.
void SetVSConstantBuffer(CGraphicsDevice* device, const unsigned& slot, CConstantBuffer* buffer);
void SetPSConstantBuffer(CGraphicsDevice* device, const unsigned& slot, CConstantBuffer* buffer);

}  // namespace Zelta
