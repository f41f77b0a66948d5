#pragma once

// Packs the glyphs of a text's records into one atlas: largest cells first,
// each glyph with a 2-pixel border, equal glyphs sharing a cell. The atlas
// texture is allocated in multiples of 512 and never shrinks.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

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

// What makes two records' glyphs equal: the same character from the same
// cell of the same font texture. A character of another face (a font
// loaded again under its name at another size, another font in the same
// text) comes from another texture or cell, so it never takes a cell made
// for the old one. Ruby and small records (bit 31 of the code) and italic
// ones (bit 30) have cells of their own.
struct SGlyphCellKey {
    const Zelta::ITexture* texture = nullptr;
    int32_t srcX = 0, srcY = 0, width = 0, height = 0;
    uint32_t code = 0;
    bool operator==(const SGlyphCellKey&) const = default;
};
struct SGlyphCellKeyHash {
    size_t operator()(const SGlyphCellKey& key) const;
};
using SGlyphCells = std::unordered_map<SGlyphCellKey, SGlyphCell, SGlyphCellKeyHash>;

SGlyphCellKey glyphCellKey(const STextCharacter& record);

// Replaces `cells` with the cells of every record and gives each record
// its atlas cell; the old cells' textures are let go only afterwards.
SAtlasPacking packGlyphAtlas(std::deque<STextCharacter>& records, SGlyphCells& cells);

// The smallest multiple of 512 not below the size; 0 stays 0.
int32_t atlasExtent(int32_t used);

// The border each glyph cell of an atlas has on every side.
constexpr int32_t kAtlasCellBorder = 2;

// Whether no atlas can hold glyph cells of at least these sizes (before
// their borders): one of them wider or taller than a texture's side, or all
// of them together covering more than the largest texture has pixels. Each
// packing places the cells side by side, so this holds for the cells'
// real sizes whenever it holds for sizes they cannot be below.
bool atlasCannotHold(const std::vector<std::pair<int32_t, int32_t>>& cells);

}  // namespace Ostrel
