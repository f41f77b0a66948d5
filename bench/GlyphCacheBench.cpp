// The system font's glyph cache: 1,000 distinct CJK characters of a 256-px
// font on the real engine, eight a frame with the frame's flush, as five
// texts of 200 large characters ask for them. Each iteration starts from a
// new font. Beside it, in the same run, the old figure from the same font's
// metrics: the old cache gave every glyph a slot as wide as the face's
// widest cell (1.35 × its largest advance) in 1,024-pixel rows one line high
// and kept every glyph until unloaded.
// Counters: ms_per_glyph; held_MB after the run and old_held_MB;
// bytes_per_glyph (the rows held over the glyphs they hold) and
// old_bytes_per_glyph; the ratios old over new of both.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "BenchApplication.h"
#include "program/App.h"
#include "text/Font.h"

namespace {

constexpr int kSize = 256;
constexpr uint32_t kGlyphs = 1000;
constexpr uint32_t kPerFrame = 8;

struct Fixture {
    bool ready = false;

    Fixture() { ready = ZeltaBench::StartApplication(640, 360, "Glyph cache bench"); }
    ~Fixture() { ZeltaBench::EndApplication(); }

    // A new 256-px font under the name "large".
    static Ostrel::CSystemFont* LoadFont()
    {
        Ostrel::SSystemFontDesc desc;
        desc.name = "large";
        desc.system_font_name = "VL Gothic";
        desc.size = kSize;
        desc.charset = 10;
        Ostrel::CFontPool* pool = Ostrel::CApp::instance->fontPool;
        if (pool->loadSystemFont(desc) != 0) return nullptr;
        return dynamic_cast<Ostrel::CSystemFont*>(pool->find("large"));
    }
};

void BM_DistinctLargeGlyphs(benchmark::State& state)
{
    static Fixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("no application");
        return;
    }
    Ostrel::CSystemFont* font = nullptr;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        font = Fixture::LoadFont();
        state.ResumeTiming();
        if (!font) break;
        const auto start = std::chrono::steady_clock::now();
        for (uint32_t k = 0; k < kGlyphs; ++k) {
            font->getGlyph(0x4E00 + k, 0);
            if (k % kPerFrame == kPerFrame - 1) font->flushGlyphs();
        }
        font->flushGlyphs();
        font->flushGlyphs();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (!font || font->cachedGlyphCount() == 0) {
        state.SkipWithError("no font");
        return;
    }
    int32_t cellWidth = 0, cellHeight = 0;
    font->getCellSize(cellWidth, cellHeight);
    const int32_t border = Ostrel::CSystemFont::kCellBorder;
    const double oldRow = 1024.0 * (cellHeight + 2 * border) * 4.0;
    const uint32_t oldPerRow = static_cast<uint32_t>(std::max(1, 1024 / (cellWidth + 2 * border)));
    const double oldHeld = oldRow * static_cast<double>((kGlyphs + oldPerRow - 1) / oldPerRow);
    const double held = static_cast<double>(font->cacheBytes());
    const double perGlyph = held / static_cast<double>(font->cachedGlyphCount());
    const double oldPerGlyph = oldRow / oldPerRow;

    state.counters["ms_per_glyph"] =
        seconds * 1000.0 / (static_cast<double>(kGlyphs) * static_cast<double>(state.iterations()));
    state.counters["held_MB"] = held / 1048576.0;
    state.counters["old_held_MB"] = oldHeld / 1048576.0;
    state.counters["held_old_over_new"] = oldHeld / held;
    state.counters["bytes_per_glyph"] = perGlyph;
    state.counters["old_bytes_per_glyph"] = oldPerGlyph;
    state.counters["per_glyph_old_over_new"] = oldPerGlyph / perGlyph;
}
BENCHMARK(BM_DistinctLargeGlyphs)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
