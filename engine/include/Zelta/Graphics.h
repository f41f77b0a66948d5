#pragma once

// The renderer's front door: frames, render targets, and the factories of
// every renderer object. The operations are called by position: their order
// is fixed. Factories hand out one reference owned by the caller; getters
// that say so add none.

#include <cstddef>

#include "Zelta/Interface.h"
#include "Zelta/Texture.h"

namespace Zelta {

class IDeviceState;
class IConstantBufferSet;
class ICustomEffect;
class ILinePrimitive2D;
class ITrianglePrimitive2D;
class IPrimitive2D;
class ISprite2D;
class ISpriteMask;
class IPrimitive3D;
class ISprite3D;
class IParticle3D;
class ILinePrimitive3D;
class IMesh;
class ICamera;
class IPointLight;
class IDisplacementMap;
class IShadeMask;
class DiskPath;

// Image file kinds SaveTexture writes; any other value writes PNG.
enum SaveTextureFormat : int { kSaveBitmap = 0, kSaveJpeg = 1, kSavePng = 2 };

// Clear flags: colour targets, depth, stencil.
enum GraphicsClearFlags : int { kClearColour = 1, kClearDepthBuffer = 2, kClearStencilBuffer = 4 };

class IGraphics : public IInterface {
public:
    virtual int BeginScene() = 0;
    virtual int EndScene() = 0;
    virtual int ReloadShaders() = 0;
    virtual int Clear(int flags, const unsigned char rgba[4]) = 0;
    virtual int ClearRenderTarget(ITexture* target, const float rgba[4]) = 0;
    virtual int ClearDepthStencil(ITexture* depth) = 0;
    virtual int ClearCurrentDepthStencil() = 0;
    virtual int ClearStencil(ITexture* depth) = 0;
    virtual int ClearBoundDepthStencil() = 0;
    // 0 shown, 2 not presentable now, 3 display changed, -1 no device.
    virtual int Present() = 0;
    virtual int SetRenderTargets(ITexture* const* targets, unsigned count) = 0;
    // Null binds the screen target alone.
    virtual int SetRenderTarget(ITexture* target) = 0;
    virtual int SetDepthStencilTarget(ITexture* depth) = 0;
    // No reference; null while the screen target is bound there.
    virtual ITexture* GetRenderTarget(unsigned index) = 0;
    // No reference.
    virtual ITexture* GetScreenTarget() = 0;
    virtual int ResetRenderTargets() = 0;
    virtual IDeviceState* CreateDeviceState() = 0;
    virtual IConstantBufferSet* CreateConstantBufferSet() = 0;
    virtual ICustomEffect* CreateCustomEffectFromShader(const void* bytecode, size_t size) = 0;
    virtual ICustomEffect* CreateCustomEffect(const char* pixelShaderFile) = 0;
    // A lockable image texture, white, sent as it is made.
    virtual ITexture* CreateTexture(int width, int height) = 0;
    virtual ITexture* CreateEmptyTexture() = 0;
    // subRect: x, y, width, height in image pixels, or null for the whole
    // picture. The texture is ready after the next BeginScene.
    virtual ITexture* GetTexture(const char* name, int lockable, const int subRect[4]) = 0;
    // -1 for either size takes the virtual screen's.
    virtual ITexture* CreateScreenCopy(int width, int height) = 0;
    virtual ITexture* CreateRenderTarget(int width, int height, int formatIndex, int keptA, int keptB,
                                         int noReadCopy) = 0;
    virtual ITexture* GetNamedRenderTarget(const char* name, int width, int height, int formatIndex, int keptA,
                                           int keptB, int noReadCopy) = 0;
    virtual ITexture* GetTemporaryRenderTarget(unsigned index, unsigned width, unsigned height, int formatIndex,
                                               int keptA, int keptB, int noReadCopy) = 0;
    virtual ITexture* LoadTexture(const char* name) = 0;
    virtual ITexture* GetWhiteTexture() = 0;
    virtual ITexture* GetDitherTexture() = 0;
    virtual ITexture* CreateDepthTexture(int width, int height, int kept) = 0;
    // 0, -2 no image texture under the key, -3 the reload failed.
    virtual int ReloadTexture(const char* key) = 0;
    virtual ILinePrimitive2D* CreateLinePrimitive2D(int vertexCount) = 0;
    virtual ITrianglePrimitive2D* CreateTrianglePrimitive2D(int triangleCount) = 0;
    virtual IPrimitive2D* CreatePrimitive2D(int quadCount) = 0;
    virtual ISprite2D* CreateSprite2D(ITexture* texture, int quadCount, int filtering, int extra) = 0;
    virtual ISpriteMask* CreateSpriteMask(ITexture* texture, int quadCount) = 0;
    virtual IPrimitive3D* CreatePrimitive3D(int triangleCount) = 0;
    virtual ISprite3D* CreateSprite3D(int quadCount, ITexture* texture) = 0;
    virtual IParticle3D* CreateParticle3D(int particleCount, ITexture* texture) = 0;
    virtual ILinePrimitive3D* CreateLinePrimitive3D(int lineCount) = 0;
    virtual IMesh* CreateMesh() = 0;
    virtual ICamera* CreateCamera() = 0;
    virtual IPointLight* CreatePointLight() = 0;
    virtual IDisplacementMap* CreateDisplacementMap(const void* values) = 0;
    virtual IShadeMask* CreateShadeMask() = 0;
    // The renderer's device, opaque outside the engine; no reference.
    virtual void* GetDirect3D() = 0;
    // Filter 0 or 1 point, 2 or 3 linear; -2 for others.
    virtual int CopyTexture(ITexture* source, ITexture* target, int filter) = 0;
    virtual int DrawTextureToTarget(ITexture* source, ITexture* target, int flag) = 0;
    virtual int CopyTextureRect(ITexture* source, const int sourceRect[4], ITexture* target,
                                const int targetRect[4]) = 0;
    virtual int FillTexture(ITexture* target, const unsigned char rgba[4]) = 0;
    virtual int Reserved1(int, int, int) = 0;
    virtual int Reserved2() = 0;
    virtual int Reserved3(int) = 0;
    virtual float Reserved4() = 0;
    virtual void Reserved5(int) = 0;
    virtual int Reserved6() = 0;
    virtual int Reserved7() = 0;
    // format: kSaveBitmap, kSaveJpeg, else PNG. 0, or -1 when the texture
    // cannot be read or the file cannot be written.
    virtual int SaveTexture(const char* fileName, ITexture* texture, int format) = 0;
    // Runs after every Present; null stops it.
    virtual void SetPresentCallback(void (*callback)()) = 0;
    // SaveTexture at a disk path taken as it is, nothing in it spelt again.
    virtual int SaveTextureToDisk(const DiskPath& path, ITexture* texture, int format) = 0;
    // What count CopyTextureRect calls from one source into one target draw,
    // in one draw rather than a draw each: the lists hold count rectangles
    // of 4 ints (x, y, width, height), the source's i-th going to the
    // target's i-th. -1 when a texture or a list is null.
    virtual int CopyTextureRects(ITexture* source, const int* sourceRects, ITexture* target,
                                 const int* targetRects, size_t count) = 0;
    // A lockable image texture as CreateTexture makes, but transparent black
    // (every byte 0) and not sent as it is made: its first Unlock sends the
    // whole picture, so a maker that fills it at once hands the driver one
    // upload. Until then it draws what the driver left in its storage.
    virtual ITexture* CreateClearTexture(int width, int height) = 0;

protected:
    ~IGraphics() = default;
};

}  // namespace Zelta
