// A text's first print of a page of new glyphs on the real engine,
// offscreen: a new 32-px system font, a text of N distinct CJK characters
// laid out, the font's flush, the text drawn once into a render target (its
// atlas built), and one pixel of the target read back to end the frame.
// Beside it in the same run, iteration by iteration (each side first every
// other time, after one unmeasured print of each), the old figure: the
// same frame with what the program did before done by hand, each new cache
// row cleared by an upload of its own (after the layout, where the program
// cleared each as it made it), and the atlas built by one copy (one draw) a
// glyph cell, where the text now copies each row's cells in one draw.
// N = 200 and 1,500. The file builds against the program before the change
// as well, whose own first print is then the "new" side: compare that too.
// Counters: ms_new and ms_old, the fastest first print of each side,
// old_over_new, the rows the page touched and the distinct glyphs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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
    Zelta::Ref<Zelta::ITexture> target, pixel;

    Fixture()
    {
        if (!ZeltaBench::StartApplication(kWidth, kHeight, "Glyph page bench")) return;
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        target = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(kWidth, kHeight, 2, 0, 0, 0));
        pixel = Zelta::Ref<Zelta::ITexture>::Adopt(graphics->CreateRenderTarget(1, 1, 2, 0, 0, 0));
        ready = target.Get() && pixel.Get() && Load("ruby", 14);
    }
    ~Fixture()
    {
        target.Reset();
        pixel.Reset();
        ZeltaBench::EndApplication();
    }

    static bool Load(const char* name, int size)
    {
        Ostrel::SSystemFontDesc desc;
        desc.name = name;
        desc.system_font_name = "VL Gothic";
        desc.size = size;
        desc.charset = 10;
        return Ostrel::CApp::instance->fontPool->loadSystemFont(desc) == 0;
    }

    // N distinct characters from U+4E00 on, as UTF-8.
    static std::string Page(int n)
    {
        std::string out;
        for (int k = 0; k < n; ++k) {
            const uint32_t c = 0x4E00 + static_cast<uint32_t>(k);
            out += {char(0xE0 | (c >> 12)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        }
        return out;
    }

    // One first print with a new font; seconds, or a negative on failure.
    double FirstPrint(const std::string& page, bool old, size_t& rows, size_t& glyphs)
    {
        if (!Load("page", 32)) return -1.0;
        Zelta::IGraphics* graphics = Ostrel::CApp::instance->graphics.Get();
        Ostrel::CFontPool* pool = Ostrel::CApp::instance->fontPool;
        const auto start = Clock::now();
        auto* text = new Ostrel::CText("page", kWidth, kHeight);
        text->rubyFontName = "ruby";
        text->setTypingSpeed(0.0f);
        text->setField(100000, 100000, 0);
        if (text->create(page) != 0) {
            text->release();
            return -1.0;
        }
        std::set<Zelta::ITexture*> touched;
        for (const auto& [key, cell] : text->glyphCells) touched.insert(cell.texture.Get());
        if (old) {
            // A row was cleared by a lock, an upload, of its own when made.
            for (Zelta::ITexture* row : touched)
                if (row->Lock(6, 0) >= 0) {
                    if (void* pixels = row->GetPixels())
                        std::memset(pixels, 0, static_cast<size_t>(row->GetPitch()) * row->GetTextureSize()[1]);
                    row->Unlock();
                }
        }
        pool->flushGlyphs();
        text->updateTransform();
        text->prepareDraw();
        Zelta::ITexture* screen = graphics->GetRenderTarget(0);
        graphics->SetRenderTarget(target.Get());
        const unsigned char blue[4] = {0, 0, 255, 255};
        graphics->FillTexture(target.Get(), blue);
        if (old && text->getAtlasTexture()) {
            // The atlas as it was built where the draw builds it: a copy,
            // a draw, a glyph cell.
            const unsigned char transparentWhite[4] = {0xFF, 0xFF, 0xFF, 0x00};
            graphics->FillTexture(text->getAtlasTexture(), transparentWhite);
            for (const auto& [key, cell] : text->glyphCells) {
                const int source[4] = {cell.srcX, cell.srcY, cell.width, cell.height};
                const int into[4] = {cell.atlasX, cell.atlasY, cell.atlasWidth, cell.atlasHeight};
                graphics->CopyTextureRect(cell.texture.Get(), source, text->getAtlasTexture(), into);
            }
            text->atlasDirty = 0;
        }
        text->draw();
        graphics->SetRenderTarget(screen);
        const int from[4] = {40, 40, 1, 1}, to[4] = {0, 0, 1, 1};
        graphics->CopyTextureRect(target.Get(), from, pixel.Get(), to);
        if (pixel->Lock(6, 0) >= 0) pixel->Unlock();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rows = touched.size();
        glyphs = text->glyphCells.size();
        text->release();
        return seconds;
    }
};

void BM_FirstPrintOfNewGlyphs(benchmark::State& state)
{
    static Fixture fixture;
    if (!fixture.ready) {
        state.SkipWithError("no application");
        return;
    }
    const std::string page = Fixture::Page(static_cast<int>(state.range(0)));
    // The fastest print of each side: other work on the machine only adds.
    double now = 1e9, before = 1e9;
    size_t rows = 0, glyphs = 0;
    // One of each first: the first draws of a kind make the driver's
    // programs, which no later print pays again.
    fixture.FirstPrint(page, false, rows, glyphs);
    fixture.FirstPrint(page, true, rows, glyphs);
    bool oldFirst = false;
    for (auto _ : state) {
        // Each side goes first every other time.
        oldFirst = !oldFirst;
        const double b0 = oldFirst ? fixture.FirstPrint(page, true, rows, glyphs) : 0.0;
        const double a = fixture.FirstPrint(page, false, rows, glyphs);
        const double b = oldFirst ? b0 : fixture.FirstPrint(page, true, rows, glyphs);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("the text was not printed");
            return;
        }
        now = std::min(now, a);
        before = std::min(before, b);
    }
    state.counters["ms_new"] = now * 1000.0;
    state.counters["ms_old"] = before * 1000.0;
    state.counters["old_over_new"] = before / now;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["glyphs"] = static_cast<double>(glyphs);
}
BENCHMARK(BM_FirstPrintOfNewGlyphs)->Arg(200)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
