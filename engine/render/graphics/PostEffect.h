#pragma once

// The post effect: one screen-aligned quad drawn with a built-in post-effect
// shader into the target the caller bound, reading textures and a small
// block of constants. Built and kept by the graphics object; engine code
// reaches it through that object only.

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "render/Buffers.h"
#include "render/States.h"
#include "render/graphics/PostEffectTables.h"

namespace Zelta {

class ITexture;
class ICamera;
class CShader;
class CGraphics;
class CVertexStream;

// Every drawing operation returns the status of its quad draw (0 drawn, -1
// refused), or 0 without drawing when no shader set exists for it. rect:
// x, y, width, height in pixels of the current viewport.
// Writes the unit quad every screen pass draws (four 32-byte vertices whose
// position and texture coordinate are the corner) and its four indices,
// and uploads both. 0, or -1 when the buffers cannot take them.
int FillScreenQuad(CVertexBuffer* vertices, CIndexBuffer* indices);

class IPostEffect : public IInterface {
public:
    virtual void Begin(const float sourceRect[4]) = 0;
    virtual int Copy(const int rect[4], ITexture* source, int useValue, float value) = 0;
    virtual int CopyLinear(const int rect[4], ITexture* source, int useValue, float value) = 0;
    virtual int BrightPassFilter(const int rect[4], ITexture* source) = 0;
    // mode 16: 4 × 4 taps; 4: 2 × 2 taps.
    virtual int DownSample(const int rect[4], ITexture* source, int mode) = 0;
    virtual int GaussianFilter(const int rect[4], ITexture* source, float scale) = 0;
    virtual int GaussianFilterProjectionShadow(const int rect[4], ITexture* source, float scale) = 0;
    virtual int MultipleGaussianBlurCommit(const int rect[4], ITexture* base, ITexture* const levels[],
                                           const float weights[], unsigned count) = 0;
    virtual int MultipleGaussianBlurCommitWithMask(const int rect[4], ITexture* base, ITexture* const levels[],
                                                   const float weights[], unsigned count, ITexture* mask) = 0;
    // direction 0 horizontal, 1 vertical, 2 both.
    virtual int GaussianBlur(const int rect[4], ITexture* source, const float weights[8], int direction,
                             float spread) = 0;
    virtual int GaussianBlurWithMask(const int rect[4], ITexture* source, ITexture* mask, const float weights[8],
                                     int direction, float spread) = 0;
    // Depth of field: variant 0 both ways, 1 across, 2 down; the blur
    // amount is the depth texture's red. The unnamed arguments are not read.
    virtual int DOFBlur(const int rect[4], ITexture* source, ITexture* depth, const void*, const void*, const void*,
                        int variant, const void*) = 0;
    virtual int DOFFilter(const int rect[4], ITexture* t0, ITexture* t1, ITexture* t2, ITexture* t3) = 0;
    virtual int Bloom(const int rect[4], ITexture* base, ITexture* const blooms[], unsigned count) = 0;
    // pass 0 log, 1 down-scale, 2 exp, 3 adapt, 4 final.
    virtual int ToneMapping(const int rect[4], ITexture* source, int pass, ITexture* second, ITexture* third) = 0;
    virtual int Ripple(const int rect[4], ITexture* source, const float center[2], const float* phase,
                       const float* frequency, const float* power, const int* wrap) = 0;
    virtual int Raster(const int rect[4], ITexture* source, const float* angle, const float* phase,
                       const float* frequency, const float* power, const int* wrap) = 0;
    virtual int Lens(const int rect[4], ITexture* source, const float center[2], const float* radius,
                     const float* power) = 0;
    // mode 0 plain curl, 1 rolled.
    virtual int Page(const int rect[4], ITexture* source, ITexture* back, float dx, float dy, float move, float radius,
                     Float4 colour, int mode) = 0;
    virtual int HSV(const int rect[4], ITexture* source, float hue, float saturation, float brightness,
                    float glow) = 0;
    virtual int NegaPosi(const int rect[4], ITexture* source, float power) = 0;
    virtual int Monochrome(const int rect[4], ITexture* source, const float values[3]) = 0;
    virtual int Sepia(const int rect[4], ITexture* source, float power) = 0;
    virtual int RadialBlur(const int rect[4], ITexture* source, const float center[2], float power) = 0;
    virtual int ColorLevel(const int rect[4], ITexture* source, float minimum, float maximum, float power) = 0;
    // Renders a transition's rule lookup into the bound target; the block
    // holds c, b, a, rate in this order.
    virtual int UpdateTransitionRule(const int rect[4], float a, float b, float c, float rate) = 0;
    virtual int DirectionalBlur(const int rect[4], ITexture* source, const float direction[2], float power) = 0;
    // Screen-space lighting: view-space positions are rebuilt from a depth
    // buffer with the camera's projection. textures[0 .. *count - 1] go to
    // slots 0 on; extra (the single-variant form only) to slot 7.
    virtual int DeferredLighting(const int rect[4], ICamera* camera, const float colour[4], const float light[4],
                                 ITexture* const textures[], const unsigned* count, ITexture* extra) = 0;
    virtual int DeferredLightingByVariant(const int rect[4], ICamera* camera, const float colour[4],
                                          const float light[4], ITexture* const textures[], const unsigned* count,
                                          const int* variant) = 0;
    virtual int CreateAOBuffer(const int rect[4], ICamera* camera, const float* radius, const float* value1,
                               const float* value2, ITexture* const textures[], const unsigned* count) = 0;
    // *direction 0 across, 1 down.
    virtual int BlurAOBuffer(const int rect[4], ITexture* source, const int* direction) = 0;
    virtual int BlurSSSBuffer(const int rect[4], ICamera* camera, ITexture* t0, ITexture* t1, ITexture* t2,
                              const int* direction) = 0;

protected:
    ~IPostEffect() = default;
};

// Constant blocks, one per operation family, in this order.
enum PostEffectBlock : int {
    kBlockVertex, kBlockDownSample, kBlockGaussianBlur, kBlockRipple, kBlockRaster, kBlockLens, kBlockPage,
    kBlockHSV, kBlockNegaPosi, kBlockRadialBlur, kBlockMultipleGaussian, kBlockColorLevel, kBlockTransitionRule,
    kBlockDirectionalBlur, kBlockDeferredLighting, kBlockCreateAO, kBlockBlurAO, kBlockBlurSSS, kBlockMonochrome,
    kBlockSepia, kBlockCount
};

class CPostEffect : public CBaseObject, public IPostEffect, public CGraphicsDeviceStateListener {
public:
    explicit CPostEffect(CGraphics* graphics);
    ~CPostEffect() override;
    ZELTA_FORWARD_REFCOUNT()

    virtual int CreateDeviceObjects() { return 0; }
    virtual void RestoreDeviceObjects() {}
    virtual int DrawQuad(const int rect[4], CShader* shader);
    virtual int DrawQuadWithValue(const int rect[4], CShader* shader, float value);
    virtual int Initialize();

    void Begin(const float sourceRect[4]) override;
    int Copy(const int rect[4], ITexture* source, int useValue, float value) override;
    int CopyLinear(const int rect[4], ITexture* source, int useValue, float value) override;
    int BrightPassFilter(const int rect[4], ITexture* source) override;
    int DownSample(const int rect[4], ITexture* source, int mode) override;
    int GaussianFilter(const int rect[4], ITexture* source, float scale) override;
    int GaussianFilterProjectionShadow(const int rect[4], ITexture* source, float scale) override;
    int MultipleGaussianBlurCommit(const int rect[4], ITexture* base, ITexture* const levels[],
                                   const float weights[], unsigned count) override;
    int MultipleGaussianBlurCommitWithMask(const int rect[4], ITexture* base, ITexture* const levels[],
                                           const float weights[], unsigned count, ITexture* mask) override;
    int GaussianBlur(const int rect[4], ITexture* source, const float weights[8], int direction,
                     float spread) override;
    int GaussianBlurWithMask(const int rect[4], ITexture* source, ITexture* mask, const float weights[8],
                             int direction, float spread) override;

    int DOFBlur(const int rect[4], ITexture* source, ITexture* depth, const void*, const void*, const void*,
                int variant, const void*) override;
    int DOFFilter(const int rect[4], ITexture* t0, ITexture* t1, ITexture* t2, ITexture* t3) override;
    int Bloom(const int rect[4], ITexture* base, ITexture* const blooms[], unsigned count) override;
    int ToneMapping(const int rect[4], ITexture* source, int pass, ITexture* second, ITexture* third) override;
    int Ripple(const int rect[4], ITexture* source, const float center[2], const float* phase, const float* frequency,
               const float* power, const int* wrap) override;
    int Raster(const int rect[4], ITexture* source, const float* angle, const float* phase, const float* frequency,
               const float* power, const int* wrap) override;
    int Lens(const int rect[4], ITexture* source, const float center[2], const float* radius,
             const float* power) override;
    int Page(const int rect[4], ITexture* source, ITexture* back, float dx, float dy, float move, float radius,
             Float4 colour, int mode) override;
    int HSV(const int rect[4], ITexture* source, float hue, float saturation, float brightness, float glow) override;
    int NegaPosi(const int rect[4], ITexture* source, float power) override;
    int Monochrome(const int rect[4], ITexture* source, const float values[3]) override;
    int Sepia(const int rect[4], ITexture* source, float power) override;
    int RadialBlur(const int rect[4], ITexture* source, const float center[2], float power) override;
    int ColorLevel(const int rect[4], ITexture* source, float minimum, float maximum, float power) override;
    int UpdateTransitionRule(const int rect[4], float a, float b, float c, float rate) override;
    int DirectionalBlur(const int rect[4], ITexture* source, const float direction[2], float power) override;
    int DeferredLighting(const int rect[4], ICamera* camera, const float colour[4], const float light[4],
                         ITexture* const textures[], const unsigned* count, ITexture* extra) override;
    int DeferredLightingByVariant(const int rect[4], ICamera* camera, const float colour[4], const float light[4],
                                  ITexture* const textures[], const unsigned* count, const int* variant) override;
    int CreateAOBuffer(const int rect[4], ICamera* camera, const float* radius, const float* value1,
                       const float* value2, ITexture* const textures[], const unsigned* count) override;
    int BlurAOBuffer(const int rect[4], ITexture* source, const int* direction) override;
    int BlurSSSBuffer(const int rect[4], ICamera* camera, ITexture* t0, ITexture* t1, ITexture* t2,
                      const int* direction) override;

    void OnResizeEnd() override;

    // The CPU copy of a constant block (tests read what was written).
    const std::vector<uint8_t>* GetBlock(int block) const;
    const float* GetSourceRect() const { return m_sourceRect; }

protected:
    enum SamplerKind { kPointClamp, kLinearClamp, kLinearMipClamp, kLinearBorder, kLinearWrap, kSamplerCount };

    // Stages the shader set (group, variant); null when there is none.
    CShader* Stage(int group, unsigned variant);
    void BindTexture(int slot, ITexture* texture, SamplerKind sampler);
    // Uploads a block and binds it as pixel-shader constant buffer slot.
    void UploadPixelBlock(CConstantBuffer* buffer, unsigned slot);
    int CopyWith(const int rect[4], ITexture* source, int useValue, float value, SamplerKind sampler);
    int GaussianFilterWith(const int rect[4], ITexture* source, float scale, unsigned variant, SamplerKind sampler);
    int MultipleGaussianWith(const int rect[4], ITexture* base, ITexture* const levels[], const float weights[],
                             unsigned count, ITexture* mask, unsigned variant);
    // The separable blur; masked: the masked shaders and block, mask on slot 1.
    int GaussianBlurWith(const int rect[4], ITexture* source, ITexture* mask, bool masked, const float weights[8],
                         int direction, float spread);
    // The one-source effects with a block: stages (group, variant), lets
    // write fill the block's CPU copy, uploads it, binds the source at slot
    // 0 and draws. 0 without drawing when the shader set does not exist.
    template <class Write>
    int DrawWithBlock(const int rect[4], int group, unsigned variant, int block, ITexture* source,
                      SamplerKind sampler, Write write);
    // Binds textures[0 .. count - 1] at slots 0 on with point clamp.
    void BindTextures(ITexture* const textures[], unsigned count);

    CGraphics* m_graphics;  // not counted: the graphics object owns this one
    int m_fullWidth = 0, m_fullHeight = 0;
    int m_halfWidth = 0, m_halfHeight = 0;
    int m_quarterWidth = 0, m_quarterHeight = 0;
    Float2 m_gaussianOffsets[3][16] = {};
    Float4 m_gaussianWeights[3][16] = {};
    Float2 m_downSampleGrid[16] = {};
    int m_gridSize[2] = {0, 0};
    float m_sourceRect[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    Ref<CConstantBuffer> m_blocks[kBlockCount];
    // The 13-tap table of the Gaussian filters, for their shader.
    Ref<CConstantBuffer> m_filterTable;
    Ref<CBlend> m_opaqueBlend;
    Ref<CSampler> m_samplers[kSamplerCount];
    Ref<CDepthStencil> m_depthState;
    Ref<CRasterizer> m_rasterizer;
    Ref<CVertexBuffer> m_quadVertices;
    Ref<CIndexBuffer> m_quadIndices;
    Ref<CVertexStream> m_quadStream;
};

class CPostEffectDX11 final : public CPostEffect {
public:
    explicit CPostEffectDX11(CGraphics* graphics) : CPostEffect(graphics) {}
};

// Sizes of the constant blocks, in block order.
extern const int kPostEffectBlockSizes[kBlockCount];

}  // namespace Zelta
