/*
 * Lays glyph cells out in a rectangle that grows as needed and writes each record's place in it.
 * packGlyphAtlas makes a key per record, lets equal keys share one cell and asks a local packer
 * for a spot for each new key; the packer tries the gaps left by earlier cells before it grows.
 * The size reported is the raw extent, which atlasExtent rounds up for the texture.
 * atlasCannotHold works apart from the packing, as an early test on sizes alone.
 */
#include "text/TextAtlas.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace Ostrel {

namespace {

constexpr int32_t kCellBorder = kAtlasCellBorder;

struct FreeRect {
    int32_t x, y, w, h;
};

// Four 10 x 12 cells go to (0,0), (10,0), (0,12) and (10,12): two columns, then a row once width
// 20 exceeds height 12, and the gap right of that row's first cell takes the fourth.
class Packer {
public:
    // The top-left corner of a new cw x ch cell.
    void place(int32_t cw, int32_t ch, int32_t& x, int32_t& y)
    {
        for (auto it = m_free.begin(); it != m_free.end(); ++it) {
            if (it->w < cw || it->h < ch) continue;
            // Copied because the erase invalidates the iterator; addFree may then move the
            // vector's storage, so the loop has to end here.
            const FreeRect fit = *it;
            m_free.erase(it);
            x = fit.x;
            y = fit.y;
            addFree({fit.x + cw, fit.y, fit.w - cw, ch});
            addFree({fit.x, fit.y + ch, fit.w, fit.h - ch});
            return;
        }
        if (height < width) {  // a new row below
            x = 0;
            y = height;
            width = std::max(width, cw);
            addFree({cw, height, width - cw, ch});
            height += ch;
        } else {  // a new column to the right
            x = width;
            y = 0;
            height = std::max(height, ch);
            addFree({width, ch, cw, height - ch});
            width += cw;
        }
    }

    int32_t width = 0, height = 0;

private:
    void addFree(const FreeRect& r)
    {
        if (r.w > 0 && r.h > 0) m_free.push_back(r);
    }
    std::vector<FreeRect> m_free;
};

}  // namespace

SGlyphCellKey glyphCellKey(const STextCharacter& record)
{
    SGlyphCellKey key{record.glyphTexture, record.srcX, record.srcY, record.width, record.height,
                      static_cast<uint32_t>(record.code)};
    if (record.isRuby || record.small) key.code |= 0x80000000u;
    if (record.italic) key.code |= 0x40000000u;
    return key;
}

size_t SGlyphCellKeyHash::operator()(const SGlyphCellKey& key) const
{
    size_t h = std::hash<const void*>()(key.texture);
    for (const uint32_t part : {static_cast<uint32_t>(key.srcX), static_cast<uint32_t>(key.srcY),
                                static_cast<uint32_t>(key.width), static_cast<uint32_t>(key.height), key.code})
        h = h * 1000003u ^ part;
    return h;
}

SAtlasPacking packGlyphAtlas(std::deque<STextCharacter>& records, SGlyphCells& cells)
{
    SAtlasPacking result;
    // The records' glyph pointers may be kept alive only by the old cells.
    SGlyphCells packed;
    std::vector<STextCharacter*> order;
    order.reserve(records.size());
    for (STextCharacter& record : records) order.push_back(&record);
    // The areas are compared in 64 bits so that the product cannot overflow. The stable sort keeps
    // equal areas in record order.
    std::stable_sort(order.begin(), order.end(), [](const STextCharacter* a, const STextCharacter* b) {
        return int64_t{a->width} * a->height > int64_t{b->width} * b->height;
    });

    Packer packer;
    for (STextCharacter* record : order) {
        // Counts records that share a cell too, since each one is drawn with a quad of its own.
        ++(record->isRuby ? result.rubyCount : result.characterCount);
        auto [entry, added] = packed.try_emplace(glyphCellKey(*record));
        SGlyphCell& cell = entry->second;
        if (added) {
            int32_t x = 0, y = 0;
            packer.place(record->width + 2 * kCellBorder, record->height + 2 * kCellBorder, x, y);
            cell = {Zelta::Ref<Zelta::ITexture>::Share(record->glyphTexture),
                    record->srcX,
                    record->srcY,
                    record->width,
                    record->height,
                    x + kCellBorder,
                    y + kCellBorder,
                    record->width,
                    record->height};
        }
        record->atlasX = cell.atlasX;
        record->atlasY = cell.atlasY;
        record->atlasWidth = cell.atlasWidth;
        record->atlasHeight = cell.atlasHeight;
    }
    cells.swap(packed);
    result.usedWidth = packer.width;
    result.usedHeight = packer.height;
    return result;
}

int32_t atlasExtent(int32_t used)
{
    // 1 and 512 both give 512, 513 gives 1024.
    if (used <= 0) return 0;
    return (used + 511) / 512 * 512;
}

bool atlasCannotHold(const std::vector<std::pair<int32_t, int32_t>>& cells)
{
    constexpr int64_t side = Zelta::kMaxTextureSide;
    int64_t area = 0;
    for (const auto& [width, height] : cells) {
        const int64_t w = int64_t{std::max(width, 0)} + 2 * kCellBorder;
        const int64_t h = int64_t{std::max(height, 0)} + 2 * kCellBorder;
        if (w > side || h > side) return true;
        area += w * h;
        // Tested after each cell, so the sum stays below twice the side squared and cannot
        // overflow.
        if (area > side * side) return true;
    }
    return false;
}

}  // namespace Ostrel
