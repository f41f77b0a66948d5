// What a frame pays for what stands, on the GL device offscreen, each beside
// the old figure in the same run:
//   StandingMovie     - a paused 1280 x 720 movie shown in a frame: its
//                       texture updated through the movie (now: nothing is
//                       sent) against its picture copied into the texture
//                       every frame (what the movie did before);
//   StandingTexts/N   - 100 batches of N quads (a text of N characters)
//                       rebuilt with the same quads and drawn every frame,
//                       against the same batches whose last quad changes
//                       every frame, which sends what a standing batch sent
//                       before: all of it, in new storage once above 585;
//   StandingBesideAFullRing - 1,000 batches of 4 quads that stand, drawn
//                       between the draws of a batch that streams some 2 MB
//                       a frame, against the same 1,000 changed every frame
//                       (sent again every frame, as when the ring moved on).
//   ChangingShortBatches - 1,000 batches with room for 290 quads that draw 4
//                       quads, all changed every frame: what each streams is
//                       the 4 quads it wrote, not its room (one side only:
//                       the old figure is the same case on the build before).
// Reading a pixel of the target ends each frame. Counters: ms per frame of
// each side, old_over_new, and the bytes each side's frame handed the driver.
#include "Zelta/Sprite2D.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "OffscreenFrame.h"
#include "render/GraphicsDevice.h"
#include "render/Surface.h"
#include "render/graphics/GraphicsObject.h"

#include "AudioFixtures.h"
#include "MovieFixtures.h"
#include "audio/Movie.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <vector>

using namespace Zelta;

namespace {

constexpr int kWidth = 1280, kHeight = 720;

struct Fixture : ZeltaBench::OffscreenFrame {
    Fixture() : OffscreenFrame(kWidth, kHeight) {}

    Ref<ISprite2D> Batch(unsigned quads) const
    {
        return Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(white, quads, 1, 1));
    }
    std::vector<Ref<ISprite2D>> Batches(int count, unsigned quads) const
    {
        std::vector<Ref<ISprite2D>> batches;
        for (int i = 0; i < count; ++i) batches.push_back(Batch(quads));
        return batches;
    }
    // The batch's quads, a row of small ones; the last one's colour is
    // given.
    static void Fill(ISprite2D* batch, unsigned quads, uint32_t last)
    {
        batch->ClearVertices();
        const uint32_t colours[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        const uint32_t lastColours[4] = {last, last, last, last};
        const float uv[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        for (unsigned k = 0; k < quads; ++k) {
            const float x = -0.9f + 0.02f * static_cast<float>(k % 80);
            const float y = 0.9f - 0.02f * static_cast<float>(k / 80 % 80);
            const Vector4D corners[4] = {Vector4D(x, y, 0, 1), Vector4D(x + 0.01f, y, 0, 1),
                                         Vector4D(x, y - 0.01f, 0, 1), Vector4D(x + 0.01f, y - 0.01f, 0, 1)};
            batch->AddQuad(corners, k + 1 == quads ? lastColours : colours, uv);
        }
        batch->UploadVertices();
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

// Three frames of each side first (a batch streams from its second refill
// on), then each iteration a frame of the new side and one of the old.
void SideBySide(benchmark::State& state, const Fixture& f, const std::function<void()>& now,
                const std::function<void()>& old)
{
    for (int warm = 0; warm < 3; ++warm) {
        double s = 0, b = 0;
        f.Frame(now, s, b);
        f.Frame(old, s, b);
    }
    double seconds[2] = {0, 0}, bytes[2] = {0, 0};
    int64_t frames = 0;
    for (auto _ : state) {
        f.Frame(now, seconds[0], bytes[0]);
        f.Frame(old, seconds[1], bytes[1]);
        ++frames;
    }
    if (frames == 0) return;
    const double n = static_cast<double>(frames);
    state.counters["new_ms"] = seconds[0] * 1000.0 / n;
    state.counters["old_ms"] = seconds[1] * 1000.0 / n;
    state.counters["old_over_new"] = seconds[1] / seconds[0];
    state.counters["new_bytes"] = bytes[0] / n;
    state.counters["old_bytes"] = bytes[1] / n;
}

// A 1280 x 720 movie of two frames, made once in a temporary folder; empty
// when the encoder is missing.
const std::string& Movie()
{
    static std::string name;
    if (!name.empty()) return name;
    char pattern[] = "/tmp/frame_cost_bench.XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) return name;
    MovieTest::MovieSpec spec;
    spec.width = kWidth;
    spec.height = kHeight;
    spec.frames = 2;
    spec.colour = [](int i, int x, int y) { return static_cast<uint32_t>((x * 3 + y * 5 + i * 40) & 0xFFFFFF); };
    const std::vector<uint8_t> bytes = MovieTest::EncodeMovie(spec);
    if (bytes.empty()) return name;
    const std::string path = std::string(dir) + "/movie.mp4";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    name = AudioTest::EnginePath(path);
    return name;
}

void BM_StandingMovie(benchmark::State& state)
{
    Fixture& f = Shared();
    AudioTest::EngineFiles files;
    if (!f.ready || Movie().empty()) {
        state.SkipWithError("no GL device or no movie encoder");
        return;
    }
    auto* movie = new CMovieFFmpeg(nullptr);
    Ref<ITexture> texture = Ref<ITexture>::Adopt(f.graphics->CreateTexture(kWidth, kHeight));
    if (movie->Open(Movie().c_str(), 0) < 0 || !texture || movie->Play(1) < 0 || movie->Pause() < 0) {
        state.SkipWithError("the movie cannot be played");
        movie->Release();
        return;
    }
    for (int i = 0; i < 10000 && movie->GetFrameTime() < 0; ++i) usleep(1000);
    movie->CopyFrameToTexture(texture.Get());
    // The old copy: the same picture through the texture's lock each frame.
    std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 4, 0x80);
    SideBySide(
        state, f, [&] { movie->UpdateTexture(texture.Get()); },
        [&] {
            if (texture->Lock(6, 0) < 0) return;
            auto* pixels = static_cast<uint8_t*>(texture->GetPixels());
            for (int y = 0; pixels && y < kHeight; ++y)
                std::memcpy(pixels + static_cast<size_t>(y) * texture->GetPitch(),
                            picture.data() + static_cast<size_t>(y) * kWidth * 4, static_cast<size_t>(kWidth) * 4);
            texture->Unlock();
        });
    movie->Release();
}
BENCHMARK(BM_StandingMovie)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

void BM_StandingTexts(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    const auto quads = static_cast<unsigned>(state.range(0));
    constexpr int kTexts = 100;
    std::vector<Ref<ISprite2D>> standing = f.Batches(kTexts, quads), changing = f.Batches(kTexts, quads);
    uint32_t colour = 0xFF000000u;
    const auto frame = [&](std::vector<Ref<ISprite2D>>& batches, bool change) {
        ++colour;
        for (auto& batch : batches) {
            Fixture::Fill(batch.Get(), quads, change ? colour : 0xFFFFFFFFu);
            f.Draw(batch.Get());
        }
    };
    SideBySide(state, f, [&] { frame(standing, false); }, [&] { frame(changing, true); });
}
BENCHMARK(BM_StandingTexts)->Arg(600)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_StandingBesideAFullRing(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    // The mover streams 200 quads a draw from room for 290.
    constexpr int kStanding = 1000, kMoverDraws = 96;
    constexpr unsigned kMoverQuads = 200, kStandingQuads = 4;
    Ref<ISprite2D> mover = f.Batch(290);
    std::vector<Ref<ISprite2D>> standing = f.Batches(kStanding, kStandingQuads),
                                changing = f.Batches(kStanding, kStandingQuads);
    uint32_t colour = 0xFF000000u;
    const auto frame = [&](std::vector<Ref<ISprite2D>>& batches, bool change) {
        ++colour;
        size_t next = 0;
        for (int d = 0; d < kMoverDraws; ++d) {
            Fixture::Fill(mover.Get(), kMoverQuads, colour + static_cast<uint32_t>(d));
            f.Draw(mover.Get());
            for (; next < batches.size() * static_cast<size_t>(d + 1) / kMoverDraws; ++next) {
                Fixture::Fill(batches[next].Get(), kStandingQuads, change ? colour : 0xFFFFFFFFu);
                f.Draw(batches[next].Get());
            }
        }
    };
    SideBySide(state, f, [&] { frame(standing, false); }, [&] { frame(changing, true); });
}
BENCHMARK(BM_StandingBesideAFullRing)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

void BM_ChangingShortBatches(benchmark::State& state)
{
    Fixture& f = Shared();
    if (!f.ready) {
        state.SkipWithError("no GL device");
        return;
    }
    constexpr int kBatches = 1000;
    constexpr unsigned kRoom = 290, kQuads = 4;
    std::vector<Ref<ISprite2D>> batches = f.Batches(kBatches, kRoom);
    uint32_t colour = 0xFF000000u;
    const auto frame = [&] {
        ++colour;
        for (auto& batch : batches) {
            Fixture::Fill(batch.Get(), kQuads, colour);
            f.Draw(batch.Get());
        }
    };
    double seconds = 0, bytes = 0;
    for (int warm = 0; warm < 3; ++warm) f.Frame(frame, seconds, bytes);
    seconds = bytes = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        f.Frame(frame, seconds, bytes);
        ++frames;
    }
    if (frames == 0) return;
    state.counters["ms"] = seconds * 1000.0 / static_cast<double>(frames);
    state.counters["bytes"] = bytes / static_cast<double>(frames);
}
BENCHMARK(BM_ChangingShortBatches)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
