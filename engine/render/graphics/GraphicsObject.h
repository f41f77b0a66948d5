#pragma once

// The graphics object: the IGraphics the game program holds, over the
// graphics device. It owns the shader manager, the post effect, the screen
// target and the texture name cache, and runs the frame: BeginScene waits
// for the texture decodes started before it, EndScene draws the screen
// target into the window's buffer.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zelta/Graphics.h"
#include "Zelta/Interface.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/TextureCache.h"

namespace Zelta {

class IFileManager;
class CShaderManagerDX11;
class CShader;
class CSampler;
class CBlend;
class CDepthStencil;
class CRasterizer;
class CTexture;
enum class BlankStart;
class IPostEffect;
class CPostEffectDX11;
class DecodeCompletion;
struct TextureDecodeJob;

// What renderer objects hold to keep the vertex format they draw with.
class CVertexStream : public CBaseObject {
public:
    explicit CVertexStream(int flags) : m_flags(flags) {}
    int GetFlags() const { return m_flags; }

private:
    int m_flags;
};

// One texture decode on its way: the completion, the job's results and the
// texture, which the decode keeps alive until the main thread finished it.
struct PendingDecode {
    std::shared_ptr<DecodeCompletion> completion;
    std::shared_ptr<TextureDecodeJob> job;
    Ref<CTexture> texture;
};

class CGraphics : public GraphicsObjectHooks, public IGraphics {
public:
    explicit CGraphics(CGraphicsDevice* device);
    ~CGraphics() override;
    ZELTA_FORWARD_REFCOUNT()

    // ---- IGraphics ---------------------------------------------------
    int BeginScene() override;
    int EndScene() override;
    int ReloadShaders() override;
    int Clear(int flags, const unsigned char rgba[4]) override;
    int ClearRenderTarget(ITexture* target, const float rgba[4]) override;
    int ClearDepthStencil(ITexture* depth) override;
    int ClearCurrentDepthStencil() override;
    int ClearStencil(ITexture* depth) override;
    int ClearBoundDepthStencil() override;
    int Present() override;
    int SetRenderTargets(ITexture* const* targets, unsigned count) override;
    int SetRenderTarget(ITexture* target) override;
    int SetDepthStencilTarget(ITexture* depth) override;
    ITexture* GetRenderTarget(unsigned index) override;
    ITexture* GetScreenTarget() override { return m_screenTarget; }
    int ResetRenderTargets() override;
    IDeviceState* CreateDeviceState() override;
    IConstantBufferSet* CreateConstantBufferSet() override;
    ICustomEffect* CreateCustomEffectFromShader(const void* bytecode, size_t size) override;
    ICustomEffect* CreateCustomEffect(const char* pixelShaderFile) override;
    ITexture* CreateTexture(int width, int height) override;
    ITexture* CreateEmptyTexture() override;
    ITexture* GetTexture(const char* name, int lockable, const int subRect[4]) override;
    ITexture* CreateScreenCopy(int width, int height) override;
    ITexture* CreateRenderTarget(int width, int height, int formatIndex, int keptA, int keptB,
                                 int noReadCopy) override;
    ITexture* GetNamedRenderTarget(const char* name, int width, int height, int formatIndex, int keptA, int keptB,
                                   int noReadCopy) override;
    ITexture* GetTemporaryRenderTarget(unsigned index, unsigned width, unsigned height, int formatIndex, int keptA,
                                       int keptB, int noReadCopy) override;
    ITexture* LoadTexture(const char* name) override;
    ITexture* GetWhiteTexture() override;
    ITexture* GetDitherTexture() override;
    ITexture* CreateDepthTexture(int width, int height, int kept) override;
    int ReloadTexture(const char* key) override;
    ILinePrimitive2D* CreateLinePrimitive2D(int vertexCount) override;
    ITrianglePrimitive2D* CreateTrianglePrimitive2D(int triangleCount) override;
    IPrimitive2D* CreatePrimitive2D(int quadCount) override;
    ISprite2D* CreateSprite2D(ITexture* texture, int quadCount, int filtering, int extra) override;
    ISpriteMask* CreateSpriteMask(ITexture* texture, int quadCount) override;
    IPrimitive3D* CreatePrimitive3D(int triangleCount) override;
    ISprite3D* CreateSprite3D(int quadCount, ITexture* texture) override;
    IParticle3D* CreateParticle3D(int particleCount, ITexture* texture) override;
    ILinePrimitive3D* CreateLinePrimitive3D(int lineCount) override;
    IMesh* CreateMesh() override;
    ICamera* CreateCamera() override;
    IPointLight* CreatePointLight() override;
    IDisplacementMap* CreateDisplacementMap(const void* values) override;
    IShadeMask* CreateShadeMask() override;
    void* GetDirect3D() override;
    int CopyTexture(ITexture* source, ITexture* target, int filter) override;
    int DrawTextureToTarget(ITexture* source, ITexture* target, int flag) override;
    int CopyTextureRect(ITexture* source, const int sourceRect[4], ITexture* target, const int targetRect[4]) override;
    int FillTexture(ITexture* target, const unsigned char rgba[4]) override;
    int Reserved1(int, int, int) override { return 0; }
    int Reserved2() override { return 0; }
    int Reserved3(int) override { return -1; }
    float Reserved4() override { return 0.0f; }
    void Reserved5(int) override {}
    int Reserved6() override { return -1; }
    int Reserved7() override { return -1; }
    int SaveTexture(const char* fileName, ITexture* texture, int format) override;
    int SaveTextureToDisk(const DiskPath& path, ITexture* texture, int format) override;
    int CopyTextureRects(ITexture* source, const int* sourceRects, ITexture* target,
                         const int* targetRects, size_t count) override;
    ITexture* CreateClearTexture(int width, int height) override;
    void SetPresentCallback(void (*callback)()) override { m_presentCallback = callback; }

    // ---- the root's view ----------------------------------------------
    int Initialize() override;
    int Finalize() override;
    int PresentFrame() override;
    int ResetBackBuffer() override;
    IGraphics* GetGraphicsInterface() override { return this; }

    // ---- engine-internal operations -----------------------------------
    CGraphicsDevice* GetDevice() const { return m_device.Get(); }
    CShaderManagerDX11* GetShaderManager() const { return m_shaderManager.Get(); }
    // Built-in shader set; null when the manager has none or its shaders
    // did not compile. Stream-output sets have a geometry shader in place
    // of the pixel shader.
    CShader* GetShader(const int& group, const unsigned& index);
    // The shader manager's makers, for engine code with shaders of its own;
    // null without a manager.
    CShader* CreateShader(int flags, const std::string& vertexShaderFile, const std::string& pixelShaderFile);
    CShader* CreatePostEffectShader(const std::string& pixelShaderFile);
    CShader* CreatePostEffectShaderFromMemory(const void* bytecode, size_t size);
    int GetBlendModeShaderGroup(int blendMode) const;
    int GetVertexStride(int flags) const;
    int SetSampler(const int& index, CSampler* sampler);
    int SetBlend(CBlend* blend);
    int SetDepthStencil(CDepthStencil* state);
    int SetRasterizer(CRasterizer* state);
    void SetScissorRect(const int rect[4]);
    int* GetViewport(int rect[4]) const;
    float GetMinDepth() const { return m_viewport.minDepth; }
    float GetMaxDepth() const { return m_viewport.maxDepth; }
    void SetViewport(const int rect[4], const float& minDepth, const float& maxDepth);
    int* GetBackBufferSize(int size[2]) const;
    IPostEffect* GetPostEffect() const;
    CVertexStream* CreateVertexStream(const int& flags);
    CVertexBuffer* CreateVertexBuffer(int count, int stride, int flag);
    CIndexBuffer* CreateIndexBuffer(int count, int flag);
    void UnbindShaders();
    int SetIndexBuffer(CIndexBuffer* buffer);
    int SetVertexBuffer(const unsigned& slot, CVertexBuffer* buffer);
    int SetVertexStream(CVertexStream*) { return 0; }
    int SetTexture(int index, ITexture* texture);
    int SetRenderSurface(const unsigned& index, CSurface* surface);
    int Draw(const int& kind, const int& startVertex, const unsigned& primitiveCount);
    int DrawIndexed(const int& kind, const int& vertexCount, const unsigned& primitiveCount);
    int DrawIndexedTriangles(const int& baseVertex, const int& vertexCount, const int& startIndex,
                             const unsigned& triangleCount);
    int GetApiKindFlag() const { return m_apiKind; }
    int AddTexture(const std::string& key, ITexture* texture);
    int RemoveTexture(const std::string& key, const ITexture* owner = nullptr);
    int FillSurface(CSurface* target, const unsigned char rgba[4]);
    int CopyScreenToSurface(CSurface* target, int filter);
    int CopyScreenToTexture(ITexture* target, int filter);
    int DrawSurface(CSurface* source, CSurface* target, const int& filter);

    void AddPendingDecode(PendingDecode pending);
    void WaitPendingDecodes();
    size_t GetPendingDecodeCount() const { return m_pending.size(); }

    // Files are opened through this manager; without one, through the
    // engine root's.
    void SetFileManager(IFileManager* manager) { m_fileManager = manager; }
    IFileManager* GetFileManager() const;
    ITexture* FindTexture(const std::string& key) const { return m_cache.Find(key); }
    int IsSceneOpen() const { return m_sceneOpen; }

private:
    ITexture* CreateBlankTexture(int width, int height, BlankStart start);
    void FillSharedTextures();
    void DiscardPendingDecodes();

    Ref<CGraphicsDevice> m_device;
    struct ViewportRecord {
        int x = 0, y = 0, width = 0, height = 0;
        float minDepth = 0.0f, maxDepth = 1.0f;
    } m_viewport;
    Ref<CShaderManagerDX11> m_shaderManager;
    Ref<CPostEffectDX11> m_postEffect;
    std::recursive_mutex m_lock;
    int m_apiKind = 1;
    int m_sceneOpen = 0;
    TextureNameCache m_cache;
    // The last refusal of a procedural picture said, not said again in a row.
    std::string m_noiseRefusalSaid;
    ITexture* m_screenTarget = nullptr;
    std::vector<ITexture*> m_boundTargets;
    void (*m_presentCallback)() = nullptr;
    std::vector<PendingDecode> m_pending;
    IFileManager* m_fileManager = nullptr;
};

// The form the engine builds; the window's buffer is the device's own.
class CGraphicsDX11 final : public CGraphics {
public:
    using CGraphics::CGraphics;
};

// The graphics object made for the device; null when that fails.
CGraphics* CreateGraphicsObject(CGraphicsDevice* device);
// Makes roots created from now on draw through the GL device with this
// module's graphics objects.
void InstallGraphics();
// The graphics object in use (the last one created and not yet destroyed),
// no reference; null when there is none.
CGraphics* GetGraphicsObject();

}  // namespace Zelta
