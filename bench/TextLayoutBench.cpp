// Text layout: a 2,000-character page of mixed kanji and kana with ruby laid
// out from scratch (tokenize, line breaking, ruby, corners) and its glyphs
// packed into the atlas, once per iteration; and the same page shown by a
// text object, laid out and its draw list built (every quad transformed,
// coloured and bounded) per iteration. Both against the floor every layout
// pays: tokenizing the same page and converting its runs to UTF-16. The
// floor bounds the layout from below and is no alternative to it: the gap
// is what line breaking, ruby, glyph lookup and atlas packing cost, and no
// ratio goal applies. The engine's part (uploading and drawing two batches)
// is not measured.

#include <benchmark/benchmark.h>

#include <string>

#include "Zelta/TextCodec.h"
#include "FixedFont.h"
#include "text/Font.h"
#include "program/App.h"
#include "text/NGCode.h"
#include "text/Text.h"
#include "text/TextAtlas.h"
#include "text/TextLayout.h"
#include "text/TextTokenizer.h"

namespace {

// About 2,000 characters: sentences of kanji and kana with punctuation,
// every fourth sentence with a short ruby.
std::string Page()
{
    const char* sentences[] = {"朝の駅は人で溢れていた。", "彼女は小さな声で「おはよう」と言った。",
                               "窓の外では雨がしとしとと降り続いている。",
                               "僕たちはその日、初めて海の向こうにある街の話をしたのだった。"};
    std::string page;
    size_t characters = 0;
    for (int k = 0; characters < 2000; ++k) {
        if (k % 4 == 0) {
            page += "#{けんとう}見当#";
            characters += 2;
        }
        const std::string sentence = sentences[k % 4];
        page += sentence;
        characters += sentence.size() / 3;
        if (k % 6 == 5) page += "\n";
    }
    return page;
}

struct PageFixture {
    PageFixture()
    {
        if (Ostrel::ngCodeHeadOfLine.empty()) Ostrel::initNGCodeTables();
        OstrelTest::AddFixedFonts(pool, 28, 12);
    }
    Ostrel::CFontPool pool{Ostrel::SFontServices{}};
    const std::string page = Page();
};

void BM_LayOutAndPackPage(benchmark::State& state)
{
    PageFixture fixture;
    size_t characters = 0;
    for (auto _ : state) {
        Ostrel::CTextLayout layout;
        layout.fontPool = &fixture.pool;
        layout.fontName = "text";
        layout.rubyFontName = "ruby";
        layout.fieldWidth = 1200;
        layout.fieldHeight = 2000;
        layout.rowSpace = 8;
        layout.atLineStart = 1;
        layout.layout(fixture.page);
        Ostrel::SGlyphCells cells;
        benchmark::DoNotOptimize(Ostrel::packGlyphAtlas(layout.records, cells));
        characters = layout.characters.size();
    }
    state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_LayOutAndPackPage)->Unit(benchmark::kMillisecond);

void BM_LayOutAndDrawPage(benchmark::State& state)
{
    PageFixture fixture;
    // A bare application gives the screen size the draw list maps to.
    auto* app = new Ostrel::CApp("bench", 1280, 720, nullptr);
    Ostrel::CApp::instance = app;
    auto* text = new Ostrel::CText("text", 1200, 2000);
    text->fontPool = &fixture.pool;
    text->rubyFontName = "ruby";
    text->rowSpace = 8;
    size_t drawn = 0;
    for (auto _ : state) {
        text->create(fixture.page);
        text->pushAll();
        text->updateTransform();
        text->prepareDraw();
        drawn = static_cast<size_t>(text->drawnCount);
    }
    state.counters["quads"] = static_cast<double>(drawn);
    text->release();
    Ostrel::CApp::instance = nullptr;
    app->release();
}
BENCHMARK(BM_LayOutAndDrawPage)->Unit(benchmark::kMillisecond);

// Baseline: the page tokenized and its runs converted, nothing laid out.
void BM_TokenizeAndConvertPage(benchmark::State& state)
{
    PageFixture fixture;
    for (auto _ : state) {
        Ostrel::CTextTokenizer tokenizer;
        tokenizer.tokenize(fixture.page, 1);
        size_t units = 0;
        std::wstring wide;
        for (const auto& line : tokenizer.lines)
            for (const auto& token : line) {
                Zelta::Utf8ToUtf16(token.text, wide);
                units += wide.size();
            }
        benchmark::DoNotOptimize(units);
    }
}
BENCHMARK(BM_TokenizeAndConvertPage)->Unit(benchmark::kMillisecond);

}  // namespace
