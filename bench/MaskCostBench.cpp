// What sprite masks cost a frame, on the GL device offscreen at 1280 x 720,
// each beside the same frame with plain sprites in their place:
//   MaskCreationFrame/N - a frame that makes N colour masks of 64 x 64 (the
//                         quads a mask sprite gives), draws each into its
//                         target and draws a 64 x 64 sprite through each,
//                         against a frame that makes and draws N 64 x 64
//                         sprites; what was made is released after the
//                         frame's clock stops;
//   MaskStandingFrame/N - the same N masks and masked sprites made before,
//                         drawn again with nothing changed, against N
//                         standing sprites.
// Reading a pixel of the target ends each frame. Counters: ms per frame of
// each side, mask_over_sprite, the bytes of mask targets made in a frame
// (and for each mask), and the bytes each side's frame handed the driver.
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "OffscreenFrame.h"
#include "render/graphics/Sprite2D.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

using namespace Zelta;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kSide = 64;
// The quads a mask sprite asks for (its picture and afterimages).
constexpr int kMaskQuads = 6;

using Fixture = ZeltaBench::OffscreenFrame;

Fixture& Shared()
{
    static Fixture fixture(kWidth, kHeight);
    return fixture;
}

// The i-th 64 x 64 square of a grid over the screen, in clip space.
void Square(int i, Vector4D corners[4])
{
    const float w = 2.0f * kSide / kWidth, h = 2.0f * kSide / kHeight;
    const float x = -1.0f + w * static_cast<float>(i % (kWidth / kSide));
    const float y = 1.0f - h * static_cast<float>(i / (kWidth / kSide) % (kHeight / kSide));
    corners[0] = Vector4D(x, y, 0, 1);
    corners[1] = Vector4D(x + w, y, 0, 1);
    corners[2] = Vector4D(x, y - h, 0, 1);
    corners[3] = Vector4D(x + w, y - h, 0, 1);
}

const uint32_t kWhite[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};

// N masks, each with the sprite drawn through it (none when masked is
// false), and the bytes of the masks' targets.
struct Scene {
    std::vector<Ref<ISpriteMask>> masks;
    std::vector<Ref<ISprite2D>> sprites;
    double targetBytes = 0;

    Scene(const Fixture& f, int count, bool masked)
    {
        for (int i = 0; i < count; ++i) {
            Vector4D corners[4];
            Square(i, corners);
            if (masked) {
                Ref<ISpriteMask> mask = Ref<ISpriteMask>::Adopt(f.graphics->CreateSpriteMask(nullptr, kMaskQuads));
                if (!mask) continue;
                mask->AddQuad(corners, kWhite);
                mask->UploadVertices();
                if (auto* exported = dynamic_cast<CSpriteMask_Export*>(mask.Get()))
                    if (ITexture* own = exported->GetObject()->GetMaskTarget())
                        targetBytes += 4.0 * own->GetTextureSize()[0] * own->GetTextureSize()[1];
                masks.push_back(mask);
            }
            Ref<ISprite2D> sprite = Ref<ISprite2D>::Adopt(f.graphics->CreateSprite2D(f.white, 1, 1, 1));
            if (!sprite) continue;
            if (masked && !masks.empty()) sprite->SetMask(masks.back().Get());
            const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
            sprite->AddQuad(corners, kWhite, uv);
            sprite->UploadVertices();
            sprites.push_back(sprite);
        }
    }
    // The masks drawn into their targets (a mask whose quads and target
    // stand draws nothing), then the sprites.
    void DrawAll()
    {
        for (Ref<ISpriteMask>& mask : masks) Fixture::Draw(mask.Get());
        for (Ref<ISprite2D>& sprite : sprites) Fixture::Draw(sprite.Get());
    }
};

void Report(benchmark::State& state, int64_t frames, const double seconds[2], const double bytes[2],
            double targetBytes, int count)
{
    if (frames == 0) return;
    const double n = static_cast<double>(frames);
    state.counters["mask_ms"] = seconds[0] * 1000.0 / n;
    state.counters["sprite_ms"] = seconds[1] * 1000.0 / n;
    state.counters["mask_over_sprite"] = seconds[0] / seconds[1];
    state.counters["mask_bytes_sent"] = bytes[0] / n;
    state.counters["sprite_bytes_sent"] = bytes[1] / n;
    state.counters["target_bytes_made"] = targetBytes / n;
    state.counters["target_bytes_a_mask"] = targetBytes / n / count;
}

void BM_MaskCreationFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    double seconds[2] = {0, 0}, bytes[2] = {0, 0}, targetBytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            std::unique_ptr<Scene> scene;
            f.Frame(
                [&] {
                    scene = std::make_unique<Scene>(f, count, side == 0);
                    scene->DrawAll();
                },
                seconds[side], bytes[side]);
            if (side == 0) targetBytes += scene->targetBytes;
        }
        ++frames;
    }
    Report(state, frames, seconds, bytes, targetBytes, count);
}
BENCHMARK(BM_MaskCreationFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MaskStandingFrame(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    Scene scenes[2] = {Scene(f, count, true), Scene(f, count, false)};
    // The first frames draw the masks and fill the batches' own storage.
    for (int warm = 0; warm < 3; ++warm) {
        double s = 0, b = 0;
        for (Scene& scene : scenes) f.Frame([&] { scene.DrawAll(); }, s, b);
    }
    double seconds[2] = {0, 0}, bytes[2] = {0, 0};
    int64_t frames = 0;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) f.Frame([&] { scenes[side].DrawAll(); }, seconds[side], bytes[side]);
        ++frames;
    }
    Report(state, frames, seconds, bytes, 0, count);
    state.counters["target_bytes_held"] = scenes[0].targetBytes;
}
BENCHMARK(BM_MaskStandingFrame)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
