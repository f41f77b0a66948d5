#pragma once

// Fonts hand out glyph records: which texture holds a character's cell,
// where, how large, and how far the pen moves. A bitmap font reads its
// glyph table and page images once; a system font rasterises each glyph
// through the engine's font renderer the first time it is asked for and
// copies it into a cache row at the next flush. The system font's rows are
// a bounded cache: the least recently asked rows go at a flush.

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Zelta/Font.h"
#include "app/Object.h"

namespace Zelta {
class IFileManager;
class IGraphics;
class ITexture;
}  // namespace Zelta

namespace Ostrel {

struct SFontGlyph {
    // Not a counted reference: the font holds it until its unload, its
    // destruction, or (a system font) until the row is evicted at a later
    // flush. Who keeps it longer takes a reference. Null for a bitmap-font
    // code without a glyph.
    Zelta::ITexture* texture = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    int32_t overhang = 0;       // 0 or negative: the bitmap starts this far left of the pen
    int32_t advanceAdjust = 0;  // 0 or negative; the pen moves width + advanceAdjust + overhang
};

// The engine objects fonts use. By default the application's.
struct SFontServices {
    Zelta::IFileManager* files = nullptr;
    Zelta::IGraphics* graphics = nullptr;
    Zelta::IFontManager* fonts = nullptr;

    static SFontServices application();
};

class CFont : public CObject {
public:
    explicit CFont(int autoRelease, const SFontServices& services) : autoRelease(autoRelease), m_services(services) {}

    // Drops every glyph and texture.
    virtual void unload() = 0;
    // code: a UTF-16 unit; italic nonzero asks for the italic variant.
    virtual SFontGlyph getGlyph(uint32_t code, int italic) = 0;
    // The glyph's cell (width, height) as far as it is known without
    // rasterising it: never larger than getGlyph would make it. A font whose
    // glyphs cost nothing to look up answers getGlyph's own.
    virtual void measureGlyph(uint32_t code, int italic, int32_t& width, int32_t& height)
    {
        const SFontGlyph glyph = getGlyph(code, italic);
        width = glyph.width;
        height = glyph.height;
    }
    virtual void getCellSize(int32_t& width, int32_t& height) const
    {
        width = m_cellWidth;
        height = m_cellHeight;
    }
    // Copies the glyphs made since the last call into their textures; a
    // system font then lets its least recently asked rows go.
    virtual void flushGlyphs() {}
    // Lets every cached glyph go; they are rasterised again when asked.
    virtual void clearCache() {}

    int32_t autoRelease = 0;

protected:
    // Regular and italic glyphs share one map through the high key bit.
    static uint32_t glyphKey(uint32_t code, int italic) { return italic ? code | 0x80000000u : code; }
    // A glyph entry holds one texture reference.
    using GlyphMap = std::unordered_map<uint32_t, SFontGlyph>;
    static void releaseGlyphs(GlyphMap& glyphs);

    SFontServices m_services;
    int32_t m_cellWidth = 0;
    int32_t m_cellHeight = 0;
};

// Pre-rendered glyphs: directory + name + ".bin" holds 9-byte records
// {u16 code, u8 width, u8 height, u16 x, u16 y, u8 page}, little-endian;
// the pages are directory + name + page number + ".png".
class CBitmapFont final : public CFont {
public:
    using CFont::CFont;
    ~CBitmapFont() override;

    // 0, or -1 for a missing or short table or a page that cannot be had.
    // An empty directory is "media/font/".
    int load(const std::string& name, const std::string& directory);

    void unload() override;
    SFontGlyph getGlyph(uint32_t code, int italic) override;

private:
    std::vector<Zelta::ITexture*> m_pages;
    GlyphMap m_glyphs;
};

struct SSystemFontDesc {
    int32_t size = 24;  // character height in pixels
    int32_t weight = 400;
    int32_t charset = 0;  // index into the engine's character-set table
    int32_t vertical = 0;
    int32_t noAA = 0;
    int32_t bias = 0;  // 0..255, handed to the renderers
    int32_t autoRelease = 0;
    std::string name;              // the pool key
    std::string system_font_name;  // UTF-8 face name
};

// Glyphs are packed along rows by their own cells (advance by line height,
// each with a kCellBorder margin): a row is a texture at least kRowWidth
// wide and one cell high. A flush sends each row it drew into once. After
// each flush the rows asked for least recently are let go until the rows
// held fit kCacheBytes; rows asked for since the last flush stay, so a
// frame that needs more than the bound holds it for that frame only.
class CSystemFont final : public CFont {
public:
    using CFont::CFont;
    ~CSystemFont() override;

    static constexpr int kRowWidth = 1024;
    static constexpr int kCellBorder = 8;
    static constexpr size_t kCacheBytes = size_t{32} << 20;

    // Always 0; without a renderer every glyph is an empty cell.
    int initialize(const SSystemFontDesc& desc);

    // Draws the pending glyphs first: a text laid out since the last flush
    // holds their rows.
    void unload() override;
    SFontGlyph getGlyph(uint32_t code, int italic) override;
    // A glyph not asked for yet is measured by its renderer, not drawn.
    void measureGlyph(uint32_t code, int italic, int32_t& width, int32_t& height) override;
    void flushGlyphs() override;
    void clearCache() override { unload(); }

    size_t cacheTextureCount() const { return m_rows.size(); }
    // Bytes of the row textures the cache holds (4 a pixel).
    size_t cacheBytes() const;
    size_t cachedGlyphCount() const { return m_glyphs.size(); }

private:
    struct Row {
        Zelta::ITexture* texture = nullptr;  // one reference
        int32_t width = 0, height = 0;
        int32_t used = 0;      // pixels taken from the left
        uint64_t lastAsked = 0;
    };
    using RowList = std::list<Row>;
    struct CachedGlyph {
        SFontGlyph glyph;  // holds no reference of its own: its row does
        RowList::iterator row;
    };
    struct Pending {
        Zelta::GlyphData glyph{};
        SFontGlyph cell;
        int32_t italic = 0;
        RowList::iterator row;  // rows go only after the pending are drawn
    };
    Zelta::IFontRenderer* renderer(int italic) const { return italic ? m_italic : m_regular; }
    // The row with room for a slot of that size, made when none has it.
    RowList::iterator rowFor(int32_t slotWidth, int32_t slotHeight);
    void drawPending();
    void dropPending();
    void evictRows();
    void releaseRenderers();

    RowList m_rows;
    std::unordered_map<uint32_t, CachedGlyph> m_glyphs;
    std::vector<Pending> m_pending;
    uint64_t m_asked = 0;         // ticks once per glyph asked for
    uint64_t m_askedAtFlush = 0;  // the tick at the last flush
    int32_t m_noAA = 0;
    Zelta::IFontRenderer* m_regular = nullptr;
    Zelta::IFontRenderer* m_italic = nullptr;
};

// The application's named fonts; the pool holds one reference to each.
class CFontPool : public CObject {
public:
    explicit CFontPool(const SFontServices& services = SFontServices::application()) : m_services(services) {}
    ~CFontPool() override;

    // Replaces (unloading the old font even while others hold it) or
    // creates the font; the new font stays registered even when its load
    // fails. Returns the load result.
    int loadBitmapFont(const std::string& name, const std::string& directory, int autoRelease);
    int loadSystemFont(const SSystemFontDesc& desc);
    // Registers a font made elsewhere under the name, in place of the one
    // there; the pool takes a reference of its own.
    void setFont(const std::string& name, CFont* font);
    // Drops auto-release fonts that only the pool still holds.
    void purgeUnused();
    // Releases the font and forgets the name; false when it is not here.
    bool unloadFont(const std::string& name);
    // No reference; null for a missing name.
    CFont* find(const std::string& name) const;
    // True for a name unloadFont forgot and no load has given again: a text
    // still naming it is told it was unloaded, not that it never was loaded.
    bool wasUnloaded(const std::string& name) const { return m_unloaded.count(name) != 0; }
    void flushGlyphs();

private:
    CFont*& replace(const std::string& name);

    SFontServices m_services;
    std::unordered_map<std::string, CFont*> m_fonts;
    std::unordered_set<std::string> m_unloaded;
};

}  // namespace Ostrel
