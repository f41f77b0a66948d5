#pragma once

// The lowest layer of the renderer: the GL device (the GL context and its
// display outputs), and the graphics device with the built-in fill and copy passes, the window-to-
// virtual-screen sizes and the staged pipeline state that one commit pushes
// to GL before a draw.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Zelta/Interface.h"
#include "Zelta/Window.h"
#include "core/screen/ScreenMapping.h"
#include "render/DeviceCaps.h"
#include "render/GpuObjects.h"
#include "render/ResourceDustBox.h"
#include "render/Surface.h"

namespace Zelta {

namespace Platform {
class GLContext;
}

class CShader;
class CVertexBuffer;
class CIndexBuffer;

// Swap-chain settings the device keeps for the window.
struct SwapChainDesc {
    int width = 1280;
    int height = 720;
    int format = kFormatR8G8B8A8Unorm;
    int bufferCount = 4;
    int windowed = 1;
};

class CGLDevice : public CBaseObject {
public:
    CGLDevice();
    ~CGLDevice() override;

    // Binds a GL context to the window (null: a hidden window of the
    // description's size, for headless use). 1, or 0 on failure.
    int CreateSwapChain(HWND window);
    void GetCaps(DeviceCaps& caps) const;
    int EnumerateDisplayModes();
    int GetOutputDeviceName(const unsigned& index, char* buffer, const unsigned& length) const;
    void GetOutputRect(int rect[4]) const;

    Platform::GLContext* GetContext() const { return m_context.get(); }
    CResourceDustBox& GetPool() { return m_pool; }
    SwapChainDesc& GetSwapChainDesc() { return m_swapChain; }
    unsigned GetOutputCount() const { return static_cast<unsigned>(m_outputs.size()); }
    unsigned GetCurrentOutput() const { return m_currentOutput; }
    int SelectOutput(unsigned index);
    int GetPresentInterval() const { return m_presentInterval; }
    void SetPresentInterval(int interval) { m_presentInterval = interval; }
    // GL 3.3 with the features the renderer leans on stands where the top
    // capability level does; 0 until a context exists.
    static constexpr unsigned kContextFeatureLevel = 0xb000;
    unsigned GetFeatureLevel() const { return m_featureLevel; }
    const std::string& GetLastError() const { return m_lastError; }

private:
    std::unique_ptr<Platform::GLContext> m_context;
    std::vector<int> m_outputs;
    SwapChainDesc m_swapChain;
    unsigned m_currentOutput = 0;
    std::vector<std::array<int, 3>> m_displayModes;
    int m_presentInterval = 1;
    unsigned m_featureLevel = 0;
    std::string m_lastError;
    CResourceDustBox m_pool;
};

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};

struct ScissorRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Every binding the setters write and CommitState pushes to GL.
struct StagedState {
    static constexpr int kVertexSlots = 32;
    static constexpr int kSamplers = 16;
    static constexpr int kResources = 128;
    static constexpr int kConstantBuffers = 14;
    static constexpr int kStreamOutputs = 4;
    static constexpr int kViewports = 16;

    Ref<CGpuBuffer> vertexBuffers[kVertexSlots];
    unsigned strides[kVertexSlots] = {};
    unsigned offsets[kVertexSlots] = {};
    Ref<CGpuBuffer> indexBuffer;
    int indexFormat = 57;  // 16-bit indices
    std::vector<Ref<CGpuView>> renderTargets;
    Ref<CGpuView> depthStencil;
    Viewport viewports[kViewports];
    ScissorRect scissors[kViewports];
    Ref<CGpuSampler> samplers[kSamplers];
    Ref<CGpuView> resources[kResources];
    Ref<CGpuBuffer> vsConstants[kConstantBuffers];
    Ref<CGpuBuffer> psConstants[kConstantBuffers];
    Ref<CGpuBuffer> streamOutputs[kStreamOutputs];
    unsigned streamOffsets[kStreamOutputs] = {};
    Ref<CGpuBlendState> blend;
    float blendFactor[4] = {1, 1, 1, 1};
    unsigned sampleMask = 0xFFFFFFFF;
    Ref<CGpuRasterizerState> rasterizer;
    Ref<CGpuDepthStencilState> depthStencilState;
    uint8_t stencilRef = 0xFF;
    Ref<CGpuShader> vertexShader;
    Ref<CGpuShader> pixelShader;
    Ref<CGpuShader> geometryShader;
    Ref<CGpuInputLayout> inputLayout;
};

// Uniform-block bindings: vertex-shader constant buffer i at i, pixel-shader
// constant buffer i at kPixelConstantBinding + i.
constexpr unsigned kPixelConstantBinding = 14;

class CGraphicsDevice : public CBaseObject {
public:
    enum ClearFlags { kClearTarget = 1, kClearDepth = 2, kClearStencil = 4 };

    CGraphicsDevice();
    ~CGraphicsDevice() override;

    // window: the window-system window to draw into, or null for a hidden
    // one of the given client size. 0, -1 when GL cannot start, -2 when the
    // device has already started (it is left as it was).
    int Initialize(HWND window, int clientWidth, int clientHeight);
    int SetScreenMode(int width, int height, int fullScreen, int keepAspect);
    int ReapplyScreenMode();
    int ResizeBackBuffer();
    // The window's drawable no longer has the back buffer's size (it was
    // resized from outside, or the window manager sized it late).
    bool IsWindowResized() const;
    void ClientToVirtualScreen(int point[2]) const { m_screen.ClientToVirtualScreen(point); }
    void FitTextureSize(int& width, int& height) const { Zelta::FitTextureSize(m_caps, width, height); }

    int SetRenderTargetView(const unsigned& index, CSurface* surface);
    // depth: a depth surface (its depth-stencil view) or null. -2 for a
    // surface without one (the depth target is unbound).
    int SetDepthStencilView(CSurface* depth);
    void SetViewports(const int rect[4], const float& minDepth, const float& maxDepth);
    void SetShader(CShader* shader);
    int SetIndexBuffer(CIndexBuffer* buffer);
    int SetVertexBuffer(const unsigned& slot, CVertexBuffer* buffer);
    void ClearStreamOutputTargets();
    void UnbindShaders();
    void CommitState();
    int Clear(int flags, const unsigned char rgba[4]);
    int Draw(const int& kind, const int& startVertex, const unsigned& count);
    int DrawIndexed(const int& kind, int baseVertex, int startIndex, unsigned count);
    int FillSurface(CSurface* target, const unsigned char rgba[4]);
    // Clears a surface's colour to rgba whatever is staged. 0, or -1 for a
    // surface that is no render target.
    int ClearSurface(CSurface* target, const float rgba[4]);
    int DrawSurface(CSurface* source, CSurface* target, const int& filter);
    int DrawSurfaceRect(CSurface* source, const int sourceRect[4], CSurface* target, const int targetRect[4],
                        const int& filter);
    // Rectangle i of the source into rectangle i of the target (4 ints
    // each: x, y, width, height in pixels), as DrawSurfaceRect copies one,
    // all in one draw (one per kCopyBatch rectangles).
    static constexpr size_t kCopyBatch = 64;
    int DrawSurfaceRects(CSurface* source, const int* sourceRects, CSurface* target,
                         const int* targetRects, size_t count, const int& filter);
    // 0 shown, 2 the window cannot show it now, 3 the display changed,
    // -1 no device.
    int Present();
    void SetDisplayChanged() { m_displayChanged = 1; }

    // ---- GL object creation (used by buffers, textures, states, shaders) --
    Ref<CGpuBuffer> CreateBuffer(const BufferDesc& desc, const void* initialData);
    // Replaces the contents of a buffer: its first bytes from data (all of
    // it by default); the rest reads as undefined until written again. A
    // vertex buffer's draws read only what its refill wrote, so the storage
    // a refill hands the driver is as large as the refill, not the buffer.
    void UpdateBuffer(CGpuBuffer* buffer, const void* data, size_t bytes = SIZE_MAX);
    // What buffers have cost the driver since the device started: bytes of
    // storage it was asked to make (creations and orphaned storage, which it
    // allocates and clears whole) and bytes copied into buffers (the stream
    // ring included) and into textures whose contents are given (as they are
    // made) or replaced; how many times texture contents were given or
    // replaced, and the draws issued (the device's own copies included).
    struct BufferTraffic {
        unsigned long long storageMade = 0;
        unsigned long long bytesWritten = 0;
        unsigned long long textureUpdates = 0;
        unsigned long long draws = 0;
    };
    const BufferTraffic& GetBufferTraffic() const;
    // pixels: rows top first, pitch bytes apart (null leaves it undefined).
    Ref<CGpuTexture> CreateTexture(int width, int height, int format, unsigned bindFlags, const void* pixels,
                                   int pitch);
    // Replaces the whole contents of an RGBA8 texture.
    void UpdateTexture(CGpuTexture* texture, const void* pixels, int pitch);
    Ref<CGpuView> CreateView(ViewKind kind, CGpuTexture* texture);
    Ref<CGpuSampler> CreateSampler(const SamplerDesc& desc);
    // Compiles GLSL text for a stage; null when it does not compile.
    Ref<CGpuShader> CreateShader(ShaderStage stage, const void* source, size_t size,
                                 const std::vector<std::string>& capturedOutputs);
    // Links the program a draw with these shaders uses (kept for those
    // draws); false when they do not link. A draw links on its own; this
    // lets a caller learn it without drawing.
    bool LinkProgram(CGpuShader* vertexShader, CGpuShader* pixelShader, CGpuShader* geometryShader);
    // The whole contents of a buffer (for tests and read-backs).
    int ReadBuffer(CGpuBuffer* buffer, std::vector<uint8_t>& bytes);
    // Surface to RGBA bytes, rows top first.
    int ReadPixels(CSurface* surface, std::vector<uint8_t>& rgba);
    // Whether GL samples block-compressed textures itself.
    bool HasBlockCompression() const { return m_hasS3tc; }

    // ---- state and sizes ----------------------------------------------
    StagedState& Staged() { return m_staged; }
    CGLDevice* GetGLDevice() const { return m_glDevice.Get(); }
    const DeviceCaps& GetCaps() const { return m_caps; }
    const std::array<int, 10>& GetFormatTable() const { return m_formatTable; }
    const SupportedFormats& GetSupportedFormats() const { return m_formats; }
    ScreenMapping& Screen() { return m_screen; }
    const ScreenMapping& Screen() const { return m_screen; }
    CSurface* GetBackBuffer() const { return m_backBuffer.Get(); }
    const std::string& GetRendererName() const;
    // Status of the device's GL (for tests): the GL error code, 0 for none.
    unsigned TakeGLError();

    struct Impl;

private:
    void CheckFormats();
    int CreateBuiltInResources();
    // Draws the vertices (corner position, then texture coordinate) as a
    // strip of one quad or as a list of triangles.
    int RunCopyPass(CSurface* source, CGpuBuffer* vertices, unsigned vertexCount, bool strip,
                    const float positionMatrix[16], const float uvMatrix[16], CSurface* target, int filter);
    void BindVertexInput(CGpuInputLayout* layout);
    // Writes the staged buffers a draw reads that stream through the ring
    // into its current chunk, all in one.
    void StreamDrawData();

    Ref<CGLDevice> m_glDevice;
    DeviceCaps m_caps;
    std::array<int, 10> m_formatTable{};
    SupportedFormats m_formats;
    ScreenMapping m_screen;
    Ref<CSurface> m_backBuffer;
    StagedState m_staged;
    int m_displayChanged = 0;
    bool m_hasS3tc = false;
    std::unique_ptr<Impl> m_impl;
};

class GraphicsDeviceHooks;
class CGraphics;

// Makes the graphics object for a device; null when that fails.
using GraphicsObjectFactory = CGraphics* (*)(CGraphicsDevice* device);

// Makes roots created from now on draw through the GL device (registered
// where the library is assembled, or by a test). Their graphics objects come
// from graphicsFactory; without one a root gets no graphics object.
void InstallGraphicsDevice(GraphicsObjectFactory graphicsFactory = nullptr);
// The GL device behind a root's device hooks; null for any other device.
CGraphicsDevice* GetLinkedGraphicsDevice(GraphicsDeviceHooks* hooks);

}  // namespace Zelta
