#pragma once

// Fonts and glyphs: the game program registers font files, makes a renderer
// per face and size, and asks it for one glyph bitmap at a time, which it
// blends into its own glyph atlases. The operations are called by position:
// their order is fixed.

#include <cstdint>

#include "Zelta/Interface.h"

namespace Zelta {

// One rendered glyph. The game program keeps copies in its glyph cache and
// stores its atlas position in the two reserved fields of its copy.
struct GlyphData {
    int32_t valid;         // 1 after RenderGlyph
    int32_t left;          // bitmap's left offset inside the cell
    int32_t top;           // bitmap's top offset inside the cell
    int32_t bitmapWidth;   // black-box width rounded up to a multiple of 4
    int32_t bitmapHeight;  // rows of the bitmap
    int32_t reserved0;
    int32_t reserved1;
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t overhang;  // 0, or the negative amount bearing and cell exceed the advance by
    int32_t bearing;   // the glyph origin's x when negative, else 0
    int32_t code;      // UTF-16 character code
    int32_t oneBit;    // 1: one bit per pixel; 0: gray levels 0..64
    int32_t bitmapSize;  // bytes of the bitmap; 0: nothing to draw
    int32_t rowPitch;
    int32_t spare0;
    int32_t spare1;
    uint8_t* bitmap;  // allocated by RenderGlyph, freed by FreeGlyph
};

class IFontRenderer : public IInterface {
public:
    // out[0] cell width, out[1] cell height.
    virtual int* GetMetrics(int out[2]) = 0;
    virtual GlyphData* RenderGlyph(GlyphData* out, unsigned code, int oneBit) = 0;
    // Frees the bitmap and clears the pointer; the other fields stay.
    virtual void FreeGlyph(GlyphData* glyph) = 0;
    // Blends the glyph, coloured (0xAARRGGBB), into 32-bit pixels with its
    // cell's top-left corner at (x, y); pitch in bytes, rows of the buffer.
    virtual int DrawGlyph(const GlyphData* glyph, uint32_t* pixels, int x, int y, unsigned pitch, int rows,
                          uint32_t colour) = 0;
    // The cell RenderGlyph would give the code, as far as it is known
    // without drawing the glyph: across the advance exactly (the line
    // height), along it at least as long as RenderGlyph makes it (a bitmap
    // may reach past the advance). Fills out as RenderGlyph does, without
    // a bitmap (valid stays 0): nothing is rasterised.
    virtual GlyphData* MeasureGlyph(GlyphData* out, unsigned code, int oneBit) = 0;

protected:
    ~IFontRenderer() = default;
};

class IFontManager : public IInterface {
public:
    // Registers a font file (package entry or disk path) for this process;
    // 0, -3 when the file cannot be opened, or -1 (said on the standard
    // error) when there is no memory to read it.
    virtual int AddFontFile(const char* path) = 0;
    // charsetIndex 0..12 picks the character set; a renderer with one
    // reference for the caller.
    virtual IFontRenderer* CreateFontRenderer(const char* face, int charsetIndex, int size, int weight,
                                              int vertical, int italic, int grayBias) = 0;
    virtual int GetFaceCount() = 0;
    virtual const char* GetFaceName(unsigned index) = 0;

protected:
    ~IFontManager() = default;
};

}  // namespace Zelta
