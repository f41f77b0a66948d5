#pragma once

// Shader constants and pipeline settings the game program configures once
// and applies before its draws.

#include "Zelta/Interface.h"

namespace Zelta {

class ITexture;
class CShader;

// One constant buffer filled register by register (16 bytes each).
class IConstantBuffer : public IInterface {
public:
    // Copies byteCount bytes to byte (register × 4 + floatOffset) × 4 when
    // the write ends within the buffer's size; otherwise nothing.
    virtual void SetData(int registerIndex, int floatOffset, const void* source, int byteCount) = 0;
    // Uploads the buffer when it was written since the last upload.
    virtual int Update() = 0;

protected:
    ~IConstantBuffer() = default;
};

// Sixteen vertex-shader and sixteen pixel-shader constant buffers.
class IConstantBufferSet : public IInterface {
public:
    virtual IConstantBuffer* CreateVSBuffer(int index, int byteSize) = 0;
    virtual IConstantBuffer* CreatePSBuffer(int index, int byteSize) = 0;
    virtual void SetVSBuffer(int index, IConstantBuffer* buffer) = 0;
    virtual void SetPSBuffer(int index, IConstantBuffer* buffer) = 0;
    virtual IConstantBuffer* GetVSBuffer(int index) = 0;
    virtual IConstantBuffer* GetPSBuffer(int index) = 0;
    virtual int UpdateAll() = 0;
    virtual int Bind(CShader* shader) = 0;

protected:
    ~IConstantBufferSet() = default;
};

// A shader set, 16 textures, 16 samplers, blend, depth-stencil and
// rasterizer state and a constant-buffer set, configured once and applied
// before each draw. Indices of textures and samplers are 0 to 15.
class IDeviceState : public IInterface {
public:
    virtual void SetConstantBufferSet(IConstantBufferSet* set) = 0;
    virtual IConstantBufferSet* GetConstantBufferSet() = 0;
    // A built-in set by group and index; -1 when there is none.
    virtual int SetShader(int group, unsigned index) = 0;
    virtual int SetShaderFiles(int flags, const char* vertexShaderFile, const char* pixelShaderFile) = 0;
    virtual void SetTexture(int index, ITexture* texture) = 0;
    virtual int SetSampler(int index, int filterKind, unsigned addressKind, const float borderColour[4]) = 0;
    virtual int SetSamplerMipLinear(int index, int filterKind, unsigned addressKind, const float borderColour[4]) = 0;
    virtual void CopyResources(IDeviceState* source) = 0;
    virtual int SetDepth(int depthEnable, int depthWrite, int depthComparison) = 0;
    virtual int SetDepthStencil(int depthEnable, int depthWrite, int depthComparison, int stencilEnable,
                                int stencilWriteMask, int stencilReadMask, int stencilComparison, int passOp,
                                int failOp) = 0;
    virtual int SetDepthDisabled() = 0;
    virtual void SetStencilRef(int value) = 0;
    virtual int SetCullMode(const int& cull) = 0;
    virtual int SetBlend(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB) = 0;
    virtual int SetBlendSeparate(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest,
                                 int writeA, int writeR, int writeG, int writeB) = 0;
    virtual int SetBlendDisabled(int writeA, int writeR, int writeG, int writeB) = 0;
    virtual int ReservedA() = 0;
    // Stages everything in the graphics device; -1 without a shader set.
    virtual int Apply() = 0;
    virtual void ApplyConstantBufferSet(IConstantBufferSet* set) = 0;
    // Pushes the staged state to the GPU when a shader set is held.
    virtual void Commit() = 0;
    virtual void ReservedB() = 0;

protected:
    ~IDeviceState() = default;
};

}  // namespace Zelta
