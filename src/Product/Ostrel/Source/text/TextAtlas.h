#pragma once

// Packs the glyphs of a text's records into one atlas: largest cells first,
// each glyph with a 2-pixel border, equal glyphs sharing a cell. The atlas
// texture is allocated in multiples of 512 and never shrinks.

#include <cstdint>
#include <deque>
#include <unordered_map>

#include "Zelta/Interface.h"
#include "Zelta/Texture.h"
#include "text/TextLayout.h"

namespace Ostrel {

struct SGlyphCell {
    // The font's texture, counted: the text copies from it again whenever
    // its atlas is redrawn, also after the font has let the texture go.
    Zelta::Ref<Zelta::ITexture> texture;
    int32_t srcX = 0, srcY = 0, width = 0, height = 0;
    int32_t atlasX = 0, atlasY = 0, atlasWidth = 0, atlasHeight = 0;
};

struct SAtlasPacking {
    int32_t usedWidth = 0, usedHeight = 0;
    int32_t characterCount = 0, rubyCount = 0;
};

// Ruby and small records (bit 31) and italic ones (bit 30) have cells of
// their own.
uint32_t glyphCellKey(const STextCharacter& record);

// Replaces `cells` with the cells of every record and gives each record
// its atlas cell; the old cells' textures are let go only afterwards.
SAtlasPacking packGlyphAtlas(std::deque<STextCharacter>& records, std::unordered_map<uint32_t, SGlyphCell>& cells);

// The smallest multiple of 512 not below the size; 0 stays 0.
int32_t atlasExtent(int32_t used);

}  // namespace Ostrel
