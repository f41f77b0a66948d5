#pragma once

// The graphics benchmarks' start: a hidden GL device whose virtual screen
// and window are width × height, with a graphics object over it, in a
// process whose allocator is set as the game program sets it.

#include <cstdlib>

#include "program/HeapPolicy.h"
#include "render/GraphicsDevice.h"
#include "render/graphics/GraphicsObject.h"

namespace ZeltaBench {

// false when the device or the graphics object cannot start.
inline bool StartOffscreenGraphics(int width, int height, Zelta::Ref<Zelta::CGraphicsDevice>& device,
                                   Zelta::Ref<Zelta::CGraphics>& graphics)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    device = Zelta::Ref<Zelta::CGraphicsDevice>::Adopt(new Zelta::CGraphicsDevice);
    device->Screen().virtualWidth = width;
    device->Screen().virtualHeight = height;
    if (device->Initialize(nullptr, width, height) != 0) return false;
    // The allocator policy the game program sets for this renderer, so the
    // figures are the program's.
    Ostrel::keepFreedHeapFor(device->GetRendererName());
    graphics = Zelta::Ref<Zelta::CGraphics>::Adopt(Zelta::CreateGraphicsObject(device.Get()));
    return graphics->Initialize() == 0;
}

}  // namespace ZeltaBench
