#pragma once

// Whole-texture operations the graphics object and its render targets need
// beyond the device's passes: exact copies between textures of one size and
// format, and depth clears of one texture whatever is bound. Each keeps the
// framebuffer bindings it found.

#include "render/GpuObjects.h"

namespace Zelta {

// Copies every texel of source into target (same size). 0, or -1.
int CopyTextureContents(CGpuTexture* source, CGpuTexture* target);
// Clears a depth texture's depth to 1 (when depth) and stencil to 0 (when
// stencil and the format has one). 0, or -1.
int ClearDepthTexture(CGpuTexture* target, bool depth, bool stencil);

}  // namespace Zelta
