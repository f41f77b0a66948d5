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

}  // namespace Zelta
