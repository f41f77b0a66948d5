#pragma once

// The game program's bundle of pipeline settings. Applying stages it in the
// graphics device; committing pushes the staged state to the GPU.

#include "Zelta/DeviceState.h"
#include "render/States.h"

namespace Zelta {

class CGraphicsDevice;
class CShaderManager;
class CShader;

class CDeviceState final : public IDeviceState, public CBaseObject {
public:
    static constexpr int kSlots = 16;

    CDeviceState(CGraphicsDevice* device, CShaderManager* shaders);
    ~CDeviceState() override;
    ZELTA_FORWARD_REFCOUNT()

    void SetConstantBufferSet(IConstantBufferSet* set) override;
    IConstantBufferSet* GetConstantBufferSet() override;
    int SetShader(int group, unsigned index) override;
    int SetShaderFiles(int flags, const char* vertexShaderFile, const char* pixelShaderFile) override;
    void SetTexture(int index, ITexture* texture) override;
    int SetSampler(int index, int filterKind, unsigned addressKind, const float borderColour[4]) override;
    int SetSamplerMipLinear(int index, int filterKind, unsigned addressKind, const float borderColour[4]) override;
    void CopyResources(IDeviceState* source) override;
    int SetDepth(int depthEnable, int depthWrite, int depthComparison) override;
    int SetDepthStencil(int depthEnable, int depthWrite, int depthComparison, int stencilEnable, int stencilWriteMask,
                        int stencilReadMask, int stencilComparison, int passOp, int failOp) override;
    int SetDepthDisabled() override;
    void SetStencilRef(int value) override;
    int SetCullMode(const int& cull) override;
    int SetBlend(int enable, int op, int src, int dest, int writeA, int writeR, int writeG, int writeB) override;
    int SetBlendSeparate(int enable, int op, int src, int dest, int alphaOp, int alphaSrc, int alphaDest, int writeA,
                         int writeR, int writeG, int writeB) override;
    int SetBlendDisabled(int writeA, int writeR, int writeG, int writeB) override;
    int ReservedA() override { return 0; }
    int Apply() override;
    void ApplyConstantBufferSet(IConstantBufferSet* set) override;
    void Commit() override;
    void ReservedB() override {}

    CShader* GetShader() const { return m_shader.Get(); }
    // Takes over the caller's reference to a shader set made elsewhere,
    // releasing the set held before.
    void AdoptShader(CShader* shader);

private:
    Ref<CGraphicsDevice> m_device;
    Ref<CShaderManager> m_shaders;
    Ref<CDepthStencil> m_depthStencil;
    Ref<CRasterizer> m_rasterizer;
    Ref<CBlend> m_blend;
    Ref<CShader> m_shader;
    Ref<CConstantBufferSet> m_constants;
    Ref<ITexture> m_textures[kSlots];
    Ref<CSampler> m_samplers[kSlots];
};

// Staging of single state objects, as the graphics object does it: the
// blend state resets the sample mask, the depth-stencil state brings its
// stencil reference; null clears the stage.
void StageBlend(CGraphicsDevice* device, CBlend* blend);
void StageDepthStencil(CGraphicsDevice* device, CDepthStencil* state);
void StageRasterizer(CGraphicsDevice* device, CRasterizer* state);
void StageSampler(CGraphicsDevice* device, int index, CSampler* sampler);
void StageTexture(CGraphicsDevice* device, int index, ITexture* texture);

}  // namespace Zelta
