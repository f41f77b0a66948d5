// A short text after a long trailed one: the text's character batch once
// held every quad of a 500-character text with 1,024 afterimages (512,500
// quads), and now draws the five quads of a short text each frame into a
// 1280 × 720 target. Side by side in one run:
//   kept   - the batch keeps the room it once had, as batches did before
//            they gave back what they held far above need (the old figure);
//   shrunk - the same batch asked for the short text's five quads, as the
//            text asks after the trail is off and the text short;
//   fresh  - a batch made for five quads, what a new text costs.
// Each frame fills, uploads and draws the quads; reading one pixel of the
// target ends the frame. Counters: ms per frame of each, kept_over_shrunk and
// shrunk_over_fresh, and the vertex bytes each batch holds.
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "OffscreenGraphics.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/Sprite2D.h"

#include "GLBenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace Zelta;
using namespace BenchSupport;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr unsigned kTrailedQuads = 1025u * 500u;
constexpr unsigned kShortQuads = 5;

struct Fixture {
    Ref<CGraphicsDevice> device;
    Ref<CGraphics> graphics;
    Ref<ITexture> target;
    Ref<ISprite2D> kept, shrunk, fresh;
    bool ready = false;

    Fixture()
    {
        if (!ZeltaBench::StartOffscreenGraphics(kWidth, kHeight, device, graphics)) return;
        target = Ref<ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        ITexture* white = graphics->GetWhiteTexture();
        kept = Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(white, kTrailedQuads, 1, 1));
        shrunk = Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(white, kTrailedQuads, 1, 1));
        fresh = Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(white, kShortQuads, 1, 1));
        if (white) white->Release();
        ready = target && kept && shrunk && fresh;
        if (!ready) return;
        // The trailed frames once filled the kept and shrunk batches whole;
        // then the text asks for the short text's quads.
        for (ISprite2D* batch : {kept.Get(), shrunk.Get()}) Frame(batch, kTrailedQuads);
        shrunk->SetQuadCapacity(&kShortQuads);
    }

    ~Fixture()
    {
        kept.Reset();
        shrunk.Reset();
        fresh.Reset();
        target.Reset();
        if (graphics) graphics->Finalize();
        graphics.Reset();
        device.Reset();
    }

    void Frame(ISprite2D* batch, unsigned quads)
    {
        graphics->SetRenderTarget(target.Get());
        batch->ClearVertices();
        const uint32_t colours[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (unsigned k = 0; k < quads; ++k) {
            const float x = -0.9f + 0.02f * static_cast<float>(k % 80);
            const Vector4D corners[4] = {Vector4D(x, 0.5f, 0, 1), Vector4D(x + 0.01f, 0.5f, 0, 1),
                                         Vector4D(x, 0.4f, 0, 1), Vector4D(x + 0.01f, 0.4f, 0, 1)};
            batch->AddQuad(corners, colours, uv);
        }
        batch->UploadVertices();
        const Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        batch->Draw(&origin, nullptr, &one);
        graphics->ResetRenderTargets();
        ReadOnePixel(target->GetSurface()->texture->GetName());
    }

    static double VertexBytes(ISprite2D* batch)
    {
        const CVertexBuffer* vertices = static_cast<CSprite2D_Export*>(batch)->GetObject()->GetVertexBuffer();
        return vertices ? static_cast<double>(vertices->GetCopySize()) : 0.0;
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_ShortTextAfterALongTrail(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double seconds[3] = {0, 0, 0};
    int64_t frames = 0;
    for (auto _ : state) {
        ISprite2D* batches[3] = {f.kept.Get(), f.shrunk.Get(), f.fresh.Get()};
        for (int k = 0; k < 3; ++k) {
            const auto start = Clock::now();
            f.Frame(batches[k], kShortQuads);
            seconds[k] += std::chrono::duration<double>(Clock::now() - start).count();
        }
        ++frames;
    }
    if (frames == 0) return;
    const double n = static_cast<double>(frames);
    state.counters["kept_ms"] = seconds[0] * 1000.0 / n;
    state.counters["shrunk_ms"] = seconds[1] * 1000.0 / n;
    state.counters["fresh_ms"] = seconds[2] * 1000.0 / n;
    state.counters["kept_over_shrunk"] = seconds[0] / seconds[1];
    state.counters["shrunk_over_fresh"] = seconds[1] / seconds[2];
    state.counters["kept_MB"] = Fixture::VertexBytes(f.kept.Get()) / 1048576.0;
    state.counters["shrunk_MB"] = Fixture::VertexBytes(f.shrunk.Get()) / 1048576.0;
}
BENCHMARK(BM_ShortTextAfterALongTrail)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

}  // namespace
