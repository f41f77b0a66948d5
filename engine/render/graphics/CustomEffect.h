#pragma once

// A pixel shader of the game's own, drawn over a rectangle of the current
// target with a unit quad, device state and constant-buffer set of the
// effect's own. The shader is GLSL source, read from a file (through the
// graphics object's shader sources and file manager) or handed over in
// memory.

#include <cstddef>

#include "Zelta/CustomEffect.h"
#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "render/Buffers.h"
#include "render/DeviceStateObject.h"
#include "render/States.h"

namespace Zelta {

class CGraphics;
class CShader;
class CVertexStream;

class CCustomEffect final : public ICustomEffect, public CBaseObject, public CGraphicsDeviceStateListener {
public:
    explicit CCustomEffect(CGraphics* graphics);
    ~CCustomEffect() override;
    ZELTA_FORWARD_REFCOUNT()

    void Reserved() override {}
    int Draw(const int rect[4]) override;
    int DrawFullTarget() override;
    IDeviceState* GetDeviceState() override { return m_state.Get(); }
    IConstantBufferSet* GetConstantBufferSet() override { return m_constants.Get(); }
    void SetTexture(int index, ITexture* texture) override;
    void SetSampler(int index, int filterKind, int addressKind) override;

    // 0; -3 when no pixel shader can be made from the file or the bytes;
    // -1 when the quad's buffers cannot be made.
    int InitializeWithFile(const char* pixelShaderFile);
    int InitializeWithBytecode(const void* bytecode, size_t size);
    int CreateQuad();

private:
    int InstallShader(CShader* shader);

    CGraphics* m_graphics;
    Ref<CVertexBuffer> m_vertices;
    Ref<CIndexBuffer> m_indices;
    Ref<CVertexStream> m_stream;
    Ref<CConstantBufferSet> m_constants;
    Ref<CDeviceState> m_state;
};

}  // namespace Zelta
