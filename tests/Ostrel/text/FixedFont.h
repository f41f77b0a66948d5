#pragma once
// A font whose glyphs all have one size and no overhang (italic ones may
// have an advance correction), as a loaded font
// answers them from its map; for layout tests and benchmarks.

#include "text/Font.h"

namespace OstrelTest {

class FixedFont final : public Ostrel::CFont {
public:
    FixedFont(int w, int h) : CFont(0, {})
    {
        m_cellWidth = w;
        m_cellHeight = h;
    }
    void unload() override {}
    Ostrel::SFontGlyph getGlyph(uint32_t, int italic) override
    {
        Ostrel::SFontGlyph g;
        g.width = m_cellWidth;
        g.height = m_cellHeight;
        if (italic) g.advanceAdjust = italicAdvanceAdjust;
        return g;
    }
    // Italic glyphs lean past their advance by this much (0 or negative).
    int italicAdvanceAdjust = 0;
};

// Registers a text font "text" and a ruby font "ruby" of fixed sizes.
inline void AddFixedFonts(Ostrel::CFontPool& pool, int size, int rubySize, int italicAdvanceAdjust = 0)
{
    auto* text = new FixedFont(size, size);
    text->italicAdvanceAdjust = italicAdvanceAdjust;
    auto* ruby = new FixedFont(rubySize, rubySize);
    pool.setFont("text", text);
    pool.setFont("ruby", ruby);
    text->release();
    ruby->release();
}

}  // namespace OstrelTest
