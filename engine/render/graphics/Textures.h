#pragma once

// The three kinds of texture: image textures (pictures loaded from files or
// made blank, with a CPU copy of their pixels), render targets and depth
// textures.

#include <memory>
#include <string>
#include <vector>

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "Zelta/Texture.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

struct TextureDecodeJob;
struct NoiseRequest;

// Fills gray with width × height bytes (rows top first) for a procedural
// picture; 0, or negative when it cannot. The engine's gradient noise is
// installed from the start; tests may put another in its place. Returns the
// generator it replaced.
using NoiseGenerator = int (*)(const NoiseRequest& request, std::vector<uint8_t>& gray);
NoiseGenerator SetNoiseGenerator(NoiseGenerator generator);


// How a blank picture starts. White: every texel white, sent as the texture
// is made (the blank texture a script or the engine's own small textures
// get). Unsent: every byte 0 (transparent black) in the pixel copy and the
// GPU storage made without data, so that a maker that fills the picture at
// once sends it once, with its first Unlock; drawn before that, it shows
// what the driver left there.
enum class BlankStart { White, Unsent };

class CTexture final : public CGraphicsDeviceStateListener, public CBaseObject, public ITexture {
public:
    explicit CTexture(CGraphicsDevice* device);
    ~CTexture() override;
    ZELTA_FORWARD_REFCOUNT()

    // Creation operations; each first gives up the picture held.
    virtual int Reload();
    virtual int CreateBlank(int width, int height, int lockable, BlankStart start);
    // Procedural pictures come from the installed noise generator: -1 when
    // there is none or it fails.
    virtual int CreateNoise(int width, int height, const float* scaleX, const float* scaleY, const unsigned* octaves,
                            const float* persistence, const unsigned* seed, const int* seamless, int lockable);
    virtual int LoadFile(const char* name, int lockable, const int* subRect);
    virtual int ReservedCreate(int, int, int, int) { return -1; }
    virtual int LoadWholeFile(const char* name);
    virtual int LoadMemory(const void* data, int size);

    // ITexture
    const Ref<CGpuView>* GetResourceView() override { return &m_view; }
    CSurface* GetSurface() override { return m_surface.Get(); }
    float* GetSize(float out[2]) override;
    const int* GetTextureSize() override { return m_textureSize; }
    int GetType() override { return kTextureImage; }
    int GetFormat() override { return m_format; }
    int Lock(int mode, int flags) override;
    int Unlock() override;
    int GetPitch() override { return m_locked ? m_lockPitch : 0; }
    void* GetPixels() override { return m_locked ? m_lockPixels : nullptr; }
    void GetName(char* buffer, unsigned length) override;
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return -1; }
    int RestoreSnapshot(int) override { return -1; }
    int ReleaseSnapshot() override { return -1; }
    int UpdateReadCopy(int) override { return -1; }
    void UseLiveView(int) override {}
    int IsEmpty() override { return m_surface ? 0 : 1; }

    // Main thread, after the job's completion: builds the GPU texture from
    // the decoded pixels (when the job still belongs to the current load)
    // and drops the job's file and decoder.
    void FinishDecode(TextureDecodeJob& job);

    const std::string& GetCacheKey() const { return m_cacheKey; }
    int GetImageWidth() const { return m_imageWidth; }
    int GetImageHeight() const { return m_imageHeight; }
    int GetMipCount() const { return m_mipCount; }

private:
    // Says on the standard error that the picture is not shown (or shown in
    // part) and why, so that a blank sprite or a -1 can be traced to the
    // file; the load answers as before. A line is said once for the
    // texture: loaded again (a reload after the device was lost) to the
    // same end, it says nothing new, until a load shows its picture whole.
    void Say(const char* verdict, const ImageFault& why);
    void ReleasePicture();
    void SetSizes(int width, int height);
    // The pixel copy, bytes long and every byte value; false when there is
    // no memory for it (the copy is then empty).
    bool FillPixels(size_t bytes, uint8_t value);
    // GPU texture, view and surface, with the pixel copy sent, or with
    // storage alone; 0 or -1.
    int Upload(int deviceFormat, bool sendPixels = true);

    Ref<CGraphicsDevice> m_device;
    Ref<CSurface> m_surface;
    int m_mipCount = 1;
    int m_lockable = 0;
    std::string m_fileName;
    std::string m_cacheKey;
    bool m_registered = false;
    int m_locked = 0;
    float m_texel[2] = {1.0f, 1.0f};
    int m_imageWidth = 0, m_imageHeight = 0;
    int m_textureSize[2] = {0, 0};
    int m_format = 2;
    Ref<CGpuView> m_view;
    Ref<CGpuTexture> m_gpuTexture;
    PixelBuffer m_pixels;
    int m_lockPitch = 0;
    void* m_lockPixels = nullptr;
    int m_subRect[4] = {0, 0, 0, 0};
    bool m_hasSubRect = false;
    // Bumped by every creation operation: a decode started for an earlier
    // load finds it changed and leaves the texture alone.
    unsigned m_generation = 0;
    // The last line Say wrote.
    std::string m_said;
};

class CRenderTargetTexture final : public CGraphicsDeviceStateListener, public CBaseObject, public ITexture {
public:
    explicit CRenderTargetTexture(CGraphicsDevice* device);
    ~CRenderTargetTexture() override;
    ZELTA_FORWARD_REFCOUNT()

    int Create(int width, int height, int formatIndex, int keptA, int keptB, int noReadCopy);
    int CreateSurface(int index);
    void SetName(const std::string& name);

    const Ref<CGpuView>* GetResourceView() override;
    CSurface* GetSurface() override { return m_surfaces[0].Get(); }
    float* GetSize(float out[2]) override;
    const int* GetTextureSize() override { return m_textureSize; }
    int GetType() override { return kTextureRenderTarget; }
    int GetFormat() override { return m_format; }
    int Lock(int mode, int flags) override;
    int Unlock() override;
    int GetPitch() override { return m_locked ? m_lockPitch : 0; }
    void* GetPixels() override { return m_locked ? m_staging.data() : nullptr; }
    void GetName(char* buffer, unsigned length) override;
    int TakeChanged(const int* clear) override;
    int SaveSnapshot(int) override;
    int RestoreSnapshot(int) override;
    int ReleaseSnapshot() override;
    int UpdateReadCopy(int) override;
    void UseLiveView(int) override { m_liveView = 1; }
    int IsEmpty() override { return 0; }

    const std::string& GetRegisteredName() const { return m_name; }
    int IsLiveView() const { return m_liveView; }

private:
    Ref<CGraphicsDevice> m_device;
    int m_kept[2] = {0, 0};
    int m_noReadCopy = 0;
    int m_changed = 0;
    int m_liveView = 1;
    std::string m_name;
    Ref<CSurface> m_surfaces[2];
    Ref<CGpuView> m_views[2];
    Ref<CGpuTexture> m_textures[2];
    Ref<CGpuTexture> m_snapshot;
    // The staging copy: the whole target read back at Lock, written back at
    // Unlock.
    std::vector<uint8_t> m_staging;
    int m_lockPitch = 0;
    int m_locked = 0;
    float m_texel[2] = {1.0f, 1.0f};
    int m_width = 0, m_height = 0;
    int m_textureSize[2] = {0, 0};
    int m_format = 2;
};

class CDepthTexture final : public CGraphicsDeviceStateListener, public CBaseObject, public ITexture {
public:
    explicit CDepthTexture(CGraphicsDevice* device);
    ~CDepthTexture() override;
    ZELTA_FORWARD_REFCOUNT()

    virtual int Create(int width, int height, int kept);

    const Ref<CGpuView>* GetResourceView() override { return &m_depthView; }
    CSurface* GetSurface() override { return m_surface.Get(); }
    float* GetSize(float out[2]) override;
    const int* GetTextureSize() override { return m_textureSize; }
    int GetType() override { return kTextureDepth; }
    int GetFormat() override { return m_format; }
    int Lock(int, int) override { return -1; }
    int Unlock() override { return -1; }
    int GetPitch() override { return 0; }
    void* GetPixels() override { return nullptr; }
    void GetName(char* buffer, unsigned length) override;
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return -1; }
    int RestoreSnapshot(int) override { return -1; }
    int ReleaseSnapshot() override { return -1; }
    int UpdateReadCopy(int) override { return -1; }
    void UseLiveView(int) override {}
    int IsEmpty() override { return 0; }

private:
    Ref<CGraphicsDevice> m_device;
    Ref<CSurface> m_surface;
    int m_kept = 0;
    float m_texel[2] = {1.0f, 1.0f};
    int m_width = 0, m_height = 0;
    int m_textureSize[2] = {0, 0};
    int m_format = 9;
    Ref<CGpuTexture> m_gpuTexture;
    Ref<CGpuView> m_depthView;
};

// Copies min(name length, length) bytes of name into a cleared buffer.
void CopyTextureName(const std::string& name, char* buffer, unsigned length);

}  // namespace Zelta
