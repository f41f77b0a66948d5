// A text no atlas can hold, on the real engine offscreen: N distinct CJK
// characters of a new 1,000-pixel system font ("VL Gothic"), whose cells
// need an atlas past the largest texture. The text as the program makes it
// now: create, refused before a glyph is drawn. Beside it in the same run,
// the old figure: what the program did before it refused, done by hand:
// every glyph rasterised into the font's cache rows as the layout asked
// for it, the rows drawn at the frame's flush, and then the atlas's render
// target asked for and refused. N = 100 and 300 (the 600 took the
// old program 78.7 s on the sanitizer build).
// Counters: ms_new and ms_old (the fastest of each side), old_over_new.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "BenchApplication.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "program/App.h"
#include "text/Font.h"
#include "text/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1280, kHeight = 720;

struct Fixture {
    bool ready = false;

    Fixture() { ready = ZeltaBench::StartApplication(kWidth, kHeight, "Text refusal bench") && Load("ruby", 14); }
    ~Fixture() { ZeltaBench::EndApplication(); }

    static bool Load(const char* name, int size)
    {
        Ostrel::SSystemFontDesc desc;
        desc.name = name;
        desc.system_font_name = "VL Gothic";
        desc.size = size;
        desc.charset = 10;
        return Ostrel::CApp::instance->fontPool->loadSystemFont(desc) == 0;
    }

    static std::u16string Units(int n)
    {
        std::u16string out;
        for (int k = 0; k < n; ++k) out += static_cast<char16_t>(0x4E00 + k);
        return out;
    }
    static std::string Page(int n)
    {
        std::string out;
        for (char16_t c : Units(n))
            out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        return out;
    }

    // One refusal with a new font; seconds, or a negative when the text
    // was not refused.
    double Refusal(int n, bool old)
    {
        if (!Load("large", 1000)) return -1.0;
        Ostrel::CFontPool* pool = Ostrel::CApp::instance->fontPool;
        const auto start = Clock::now();
        if (old) {
            Ostrel::CFont* font = pool->find("large");
            for (char16_t c : Units(n)) font->getGlyph(c, 0);
            pool->flushGlyphs();
            Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
            if (Zelta::ITexture* atlas = graphics->CreateRenderTarget(24576, 25600, 2, 0, 0, 0)) {
                atlas->Release();
                return -1.0;
            }
        } else {
            auto* text = new Ostrel::CText("large", kWidth, kHeight);
            text->rubyFontName = "ruby";
            const int result = text->create(Page(n));
            pool->flushGlyphs();
            text->release();
            if (result == 0) return -1.0;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        pool->unloadFont("large");
        return seconds;
    }
};

void BM_RefusedText(benchmark::State& state)
{
    static Fixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("no application");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    double now = 1e9, before = 1e9;
    bool oldFirst = false;
    for (auto _ : state) {
        oldFirst = !oldFirst;
        const double b0 = oldFirst ? fixture.Refusal(n, true) : 0.0;
        const double a = fixture.Refusal(n, false);
        const double b = oldFirst ? b0 : fixture.Refusal(n, true);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("the text was not refused");
            return;
        }
        now = std::min(now, a);
        before = std::min(before, b);
    }
    state.counters["ms_new"] = now * 1000.0;
    state.counters["ms_old"] = before * 1000.0;
    state.counters["old_over_new"] = before / now;
}
BENCHMARK(BM_RefusedText)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
