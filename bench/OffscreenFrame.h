#pragma once

// The frame benchmarks' stage: the offscreen GL device and graphics object
// at width × height, a render target of that size the frames draw into and
// the engine's white texture; a frame run into the target and ended by
// reading one of its pixels, timed, with the bytes it handed the driver.

#include <chrono>
#include <functional>

#include "GLBenchSupport.h"
#include "OffscreenGraphics.h"
#include "Zelta/Primitive2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "render/Surface.h"

namespace ZeltaBench {

struct OffscreenFrame {
    Zelta::Ref<Zelta::CGraphicsDevice> device;
    Zelta::Ref<Zelta::CGraphics> graphics;
    Zelta::Ref<Zelta::ITexture> target;
    Zelta::ITexture* white = nullptr;
    bool ready = false;

    OffscreenFrame(int width, int height)
    {
        if (!StartOffscreenGraphics(width, height, device, graphics)) return;
        target = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(width, height, 2, 0, 0, 0));
        white = graphics->GetWhiteTexture();
        ready = target && white;
    }
    ~OffscreenFrame()
    {
        if (white) white->Release();
        target.Reset();
        if (graphics) graphics->Finalize();
        graphics.Reset();
        device.Reset();
    }
    OffscreenFrame(const OffscreenFrame&) = delete;
    OffscreenFrame& operator=(const OffscreenFrame&) = delete;

    // Draws a batch at its place, opaque.
    static void Draw(Zelta::IPrimitive2D* batch)
    {
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        batch->Draw(&origin, nullptr, &one);
    }
    // Runs a frame, ends it by reading a pixel; adds its seconds and the
    // bytes sent.
    void Frame(const std::function<void()>& body, double& seconds, double& bytes) const
    {
        const unsigned long long before = device->GetBufferTraffic().bytesWritten;
        const auto start = std::chrono::steady_clock::now();
        graphics->SetRenderTarget(target.Get());
        body();
        graphics->ResetRenderTargets();
        BenchSupport::ReadOnePixel(target->GetSurface()->texture->GetName());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        bytes += static_cast<double>(device->GetBufferTraffic().bytesWritten - before);
    }
};

}  // namespace ZeltaBench
