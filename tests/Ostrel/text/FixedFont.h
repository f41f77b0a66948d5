#pragma once
// A font whose glyphs all have one size and no overhang, as a loaded font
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
    Ostrel::SFontGlyph getGlyph(uint32_t, int) override
    {
        Ostrel::SFontGlyph g;
        g.width = m_cellWidth;
        g.height = m_cellHeight;
        return g;
    }
};

}  // namespace OstrelTest
