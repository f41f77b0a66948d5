#pragma once

// Every picture the renderer draws or draws into: image textures, render
// targets and depth textures answer the same interface. The operations are
// called by position: their order is fixed.

#include "Zelta/Interface.h"

namespace Zelta {

class CSurface;
class CGpuView;

// The longest side of any texture the renderer makes, a picture or a
// render target: larger ones are refused.
constexpr int kMaxTextureSide = 16384;

// Texture kinds GetType answers.
enum TextureType : int {
    kTextureImage = 0,
    kTextureRenderTarget = 1,
    kTextureDepth = 2,
};

class ITexture : public IInterface {
public:
    // The view a shader samples through (for a depth texture its depth
    // view); the holder inside the texture, never null.
    virtual const Ref<CGpuView>* GetResourceView() = 0;
    // No reference added; null while an image texture has no picture.
    virtual CSurface* GetSurface() = 0;
    // Writes 1/image width and 1/image height (the texel size in texture
    // coordinates) and returns out.
    virtual float* GetSize(float out[2]) = 0;
    // Width and height of the GPU texture.
    virtual const int* GetTextureSize() = 0;
    virtual int GetType() = 0;
    // Index into the device format table.
    virtual int GetFormat() = 0;
    virtual int Lock(int mode, int flags) = 0;
    virtual int Unlock() = 0;
    // Row pitch and first pixel while locked; 0 and null otherwise.
    virtual int GetPitch() = 0;
    virtual void* GetPixels() = 0;
    // Clears length bytes of buffer, then copies at most length bytes of the
    // name (no terminator when the name fills the buffer).
    virtual void GetName(char* buffer, unsigned length) = 0;
    virtual int TakeChanged(const int* clear) = 0;
    virtual int SaveSnapshot(int reserved) = 0;
    virtual int RestoreSnapshot(int reserved) = 0;
    virtual int ReleaseSnapshot() = 0;
    virtual int UpdateReadCopy(int reserved) = 0;
    virtual void UseLiveView(int reserved) = 0;
    // Nonzero while the texture has no picture yet (or never will).
    virtual int IsEmpty() = 0;

protected:
    ~ITexture() = default;
};

}  // namespace Zelta
