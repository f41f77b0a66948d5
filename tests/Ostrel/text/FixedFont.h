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

}  // namespace OstrelTest
