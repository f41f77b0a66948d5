/*
 * Turns character codes into texture cells, either from page images read at load or from cells
 * rasterised on demand. The system font works in two phases: getGlyph reserves a place in a row
 * and returns its coordinates at once, while the pixels wait in m_pending until a flush draws
 * them. A text can therefore be laid out before its glyphs are in the texture. Pending entries and
 * cached glyphs hold iterators into the row list, so both have to go before their row does. The
 * pool keeps fonts by name and passes the flush on to them.
 */
#include "text/Font.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "Zelta/FileManager.h"
#include "Zelta/Graphics.h"
#include "Zelta/IFile.h"
#include "Zelta/ReadFully.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"

namespace Ostrel {

namespace {

void releaseTexture(Zelta::ITexture*& texture)
{
    if (texture) texture->Release();
    texture = nullptr;
}

// The whole file, or false when it cannot be read in full.
bool readWholeFile(Zelta::IFileManager* files, const std::string& path, std::vector<uint8_t>& bytes)
{
    if (!files) return false;
    Zelta::IFile* file = files->Open(path.c_str(), 0, Zelta::FILE_OPEN_READ, 0);
    if (!file) return false;
    bool ok = false;
    if (file->IsOpened()) {
        const unsigned size = file->GetFileSize();
        // This value is taken as a failed size query. A size of 0 is a success and leaves the
        // buffer empty.
        if (size != 0xFFFFFFFFu) {
            bytes.resize(size);
            ok = size == 0 || Zelta::ReadFully(file, bytes.data(), size) == size;
        }
    }
    file->Release();
    return ok;
}

constexpr size_t kBitmapRecordSize = 9;

// Low byte first, whatever the machine's own order: the bytes 0x34 0x12 give 0x1234.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

SFontServices SFontServices::application()
{
    // Without an application all three pointers stay null; the fonts test each one before using
    // it.
    SFontServices services;
    if (IAppServices* app = appServices()) {
        services.files = app->fileSystem();
        services.graphics = app->graphicsDevice();
        services.fonts = app->engineFonts();
    }
    return services;
}

void CFont::releaseGlyphs(GlyphMap& glyphs)
{
    for (auto& [key, glyph] : glyphs) releaseTexture(glyph.texture);
    glyphs.clear();
}

// --- bitmap font ---

CBitmapFont::~CBitmapFont() { unload(); }

void CBitmapFont::unload()
{
    // Glyphs and pages hold separate references to the same textures, so both sets have to be
    // released.
    releaseGlyphs(m_glyphs);
    for (Zelta::ITexture*& page : m_pages) releaseTexture(page);
    m_pages.clear();
}

int CBitmapFont::load(const std::string& name, const std::string& directory)
{
    unload();
    std::string folder = directory.empty() ? "media/font/" : directory;
    if (folder.back() != '/') folder += '/';

    std::vector<uint8_t> table;
    if (!readWholeFile(m_services.files, folder + name + ".bin", table))
        return sayIfNotFound(-1, "font table", folder + name + ".bin");
    const size_t records = table.size() / kBitmapRecordSize;  // a partial tail is ignored

    // Pages are numbered without gaps from 0 to the highest one named, which keeps every record's
    // page byte a valid index into m_pages below. An empty table still asks for page 0.
    int lastPage = 0;
    for (size_t i = 0; i < records; ++i) lastPage = std::max<int>(lastPage, table[i * kBitmapRecordSize + 8]);
    for (int page = 0; page <= lastPage; ++page) {
        const std::string pageName = folder + name + std::to_string(page) + ".png";
        Zelta::ITexture* texture =
            m_services.graphics ? m_services.graphics->GetTexture(pageName.c_str(), 0, nullptr) : nullptr;
        if (!texture) return sayIfNotFound(-1, "font picture", pageName);
        m_pages.push_back(texture);
    }

    int32_t cellWidth = 0, cellHeight = 0;
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* record = &table[i * kBitmapRecordSize];
        const uint32_t code = read16(record);
        // Skipping before AddRef matters: emplace would refuse the duplicate, and the reference
        // taken for it would never be released.
        if (m_glyphs.count(code)) continue;  // the first record of a code wins
        SFontGlyph glyph;
        glyph.texture = m_pages[record[8]];
        glyph.texture->AddRef();
        glyph.width = record[2];
        glyph.height = record[3];
        glyph.x = read16(record + 4);
        glyph.y = read16(record + 6);
        m_glyphs.emplace(code, glyph);
        cellWidth = std::max(cellWidth, glyph.width);
        cellHeight = std::max(cellHeight, glyph.height);
    }
    m_cellWidth = cellWidth;
    m_cellHeight = cellHeight;
    return 0;
}

SFontGlyph CBitmapFont::getGlyph(uint32_t code, int italic)
{
    // Only plain codes are stored: an italic request finds nothing.
    auto found = m_glyphs.find(glyphKey(code, italic));
    if (found != m_glyphs.end()) return found->second;
    // A code without a glyph still reports the largest cell of the font, with a null texture, so
    // it has a size in the layout.
    SFontGlyph empty;
    empty.width = m_cellWidth;
    empty.height = m_cellHeight;
    return empty;
}

// --- system font ---

CSystemFont::~CSystemFont()
{
    unload();
    releaseRenderers();
}

void CSystemFont::releaseRenderers()
{
    if (m_regular) m_regular->Release();
    if (m_italic) m_italic->Release();
    m_regular = m_italic = nullptr;
}

int CSystemFont::initialize(const SSystemFontDesc& desc)
{
    // The old glyphs go first, because drawing and freeing the pending ones needs the renderers
    // that made them.
    unload();
    releaseRenderers();
    m_cellWidth = m_cellHeight = 0;
    if (Zelta::IFontManager* fonts = m_services.fonts) {
        const char* face = desc.system_font_name.c_str();
        m_regular = fonts->CreateFontRenderer(face, desc.charset, desc.size, desc.weight, desc.vertical, 0, desc.bias);
        m_italic = fonts->CreateFontRenderer(face, desc.charset, desc.size, desc.weight, desc.vertical, 1, desc.bias);
    }
    if (m_regular) {
        int cell[2] = {0, 0};
        m_regular->GetMetrics(cell);
        m_cellWidth = cell[0];
        m_cellHeight = cell[1];
    }
    m_noAA = desc.noAA;
    return 0;
}

// Each glyph's data is handed back to the renderer that filled it, picked by the stored italic
// flag. The renderers must therefore outlive the pending list.
void CSystemFont::dropPending()
{
    for (Pending& pending : m_pending)
        if (Zelta::IFontRenderer* made = renderer(pending.italic)) made->FreeGlyph(&pending.glyph);
    m_pending.clear();
}

void CSystemFont::unload()
{
    drawPending();
    // The map is cleared before the rows because its entries hold iterators into m_rows. They own
    // no texture reference, so clearing is enough here.
    m_glyphs.clear();
    for (Row& row : m_rows) releaseTexture(row.texture);
    m_rows.clear();
}

size_t CSystemFont::cacheBytes() const
{
    size_t bytes = 0;
    for (const Row& row : m_rows) bytes += static_cast<size_t>(row.width) * static_cast<size_t>(row.height) * 4;
    return bytes;
}

// Takes the first row that fits. A row 40 high accepts slots from 30 to 40 high, since 40 / 4 = 10
// is the most that may be wasted; a slot 29 high needs another row. A row without a texture is
// never chosen again.
CSystemFont::RowList::iterator CSystemFont::rowFor(int32_t slotWidth, int32_t slotHeight)
{
    // Vertical cells differ in height: a row takes slots of its height or
    // up to a quarter lower, so a short cell wastes little of a tall row.
    for (auto row = m_rows.begin(); row != m_rows.end(); ++row)
        if (row->texture && row->height >= slotHeight && row->height - slotHeight <= row->height / 4 &&
            row->width - row->used >= slotWidth)
            return row;
    Row row;
    // A slot wider than kRowWidth gets a row of exactly its own width.
    row.width = std::max(kRowWidth, slotWidth);
    row.height = slotHeight;
    // Made clear and not sent: the flush that draws its first glyphs sends
    // it whole, once.
    row.texture = m_services.graphics ? m_services.graphics->CreateClearTexture(row.width, row.height) : nullptr;
    m_rows.push_back(row);
    return std::prev(m_rows.end());
}

SFontGlyph CSystemFont::getGlyph(uint32_t code, int italic)
{
    const uint32_t key = glyphKey(code, italic);
    // The tick serves as the clock for eviction: a row's lastAsked is the tick of the latest
    // request for one of its glyphs.
    ++m_asked;
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end()) {
        found->second.row->lastAsked = m_asked;
        return found->second.glyph;
    }

    Zelta::IFontRenderer* maker = renderer(italic);
    if (!maker) {
        SFontGlyph empty;
        empty.width = m_cellWidth;
        empty.height = m_cellHeight;
        return empty;
    }

    // This reference stays valid to the end of the method because nothing below adds to m_pending.
    Pending& pending = m_pending.emplace_back();
    pending.italic = italic ? 1 : 0;
    maker->RenderGlyph(&pending.glyph, code, m_noAA);
    // A cell of no size still takes a slot: its pen values are cached too.
    const int32_t cellWidth = std::max(pending.glyph.cellWidth, 0);
    const int32_t cellHeight = std::max(pending.glyph.cellHeight, 0);
    const auto row = rowFor(cellWidth + 2 * kCellBorder, cellHeight + 2 * kCellBorder);
    row->lastAsked = m_asked;
    pending.row = row;

    SFontGlyph glyph;
    glyph.texture = row->texture;
    // With a border of 8, a cell 20 wide takes a slot of 20 + 16 = 36. In a new row its x is 8 and
    // used becomes 36, so the next cell starts at x = 44.
    glyph.x = row->used + kCellBorder;
    glyph.y = kCellBorder;
    glyph.width = pending.glyph.cellWidth;
    glyph.height = pending.glyph.cellHeight;
    glyph.overhang = pending.glyph.bearing;
    glyph.advanceAdjust = pending.glyph.overhang;
    row->used += cellWidth + 2 * kCellBorder;
    m_glyphs[key] = {glyph, row};
    pending.cell = glyph;
    return glyph;
}

// Measuring an uncached glyph neither reserves a slot nor advances the tick. A cached one goes
// through getGlyph, which also marks its row as recently asked.
void CSystemFont::measureGlyph(uint32_t code, int italic, int32_t& width, int32_t& height)
{
    auto found = m_glyphs.find(glyphKey(code, italic));
    Zelta::IFontRenderer* maker = renderer(italic);
    if (found != m_glyphs.end() || !maker) {
        CFont::measureGlyph(code, italic, width, height);
        return;
    }
    Zelta::GlyphData measured{};
    maker->MeasureGlyph(&measured, code, m_noAA);
    width = std::max(measured.cellWidth, 0);
    height = std::max(measured.cellHeight, 0);
}

void CSystemFont::drawPending()
{
    // Each row the pending glyphs fall in is locked once, so it is sent
    // once however its glyphs were asked for; rows are drawn in the order
    // their first glyph was asked for, glyphs in the order they were. A row
    // that cannot be locked keeps its glyphs out.
    std::unordered_map<const Row*, size_t> rowOrder;
    // emplace keeps the first number a row was given. Glyphs in rows B, A, B number B as 0 and A
    // as 1, and the stable sort then yields B, B, A with the two B glyphs in their original order.
    for (const Pending& pending : m_pending) rowOrder.emplace(&*pending.row, rowOrder.size());
    std::stable_sort(m_pending.begin(), m_pending.end(), [&](const Pending& a, const Pending& b) {
        return rowOrder.at(&*a.row) < rowOrder.at(&*b.row);
    });
    for (auto first = m_pending.begin(), end = first; first != m_pending.end(); first = end) {
        Row& row = *first->row;
        // The end of the run is found before anything can skip the row, so the continue below
        // moves on to the next row's glyphs.
        end = std::find_if(first, m_pending.end(), [&](const Pending& p) { return &*p.row != &row; });
        Zelta::ITexture* texture = row.texture;
        if (!texture || texture->Lock(6, 0) < 0) continue;
        if (auto* pixels = static_cast<uint32_t*>(texture->GetPixels())) {
            const auto pitch = static_cast<unsigned>(texture->GetPitch());
            const int* size = texture->GetTextureSize();
            for (auto pending = first; pending != end; ++pending)
                renderer(pending->italic)
                    ->DrawGlyph(&pending->glyph, pixels, pending->cell.x, pending->cell.y, pitch, size ? size[1] : 0,
                                0xFFFFFFFFu);
        }
        texture->Unlock();
    }
    // Frees the data of all pending glyphs, including those whose row could not be locked.
    dropPending();
}

void CSystemFont::evictRows()
{
    size_t held = cacheBytes();
    while (held > kCacheBytes) {
        // The row with the smallest tick goes first. A row 1024 wide and 40 high counts 163,840
        // bytes, so 204 such rows fit the 32 MiB bound and the 205th starts eviction.
        auto oldest = std::min_element(m_rows.begin(), m_rows.end(),
                                       [](const Row& a, const Row& b) { return a.lastAsked < b.lastAsked; });
        // If even the oldest row was asked for after the last flush, so were all the others, and
        // the loop ends above the bound. With a last flush at tick 10, a row at 8 may go and one
        // at 11 stays.
        if (oldest == m_rows.end() || oldest->lastAsked > m_askedAtFlush) break;
        // The row's glyphs leave the map first, since their iterators would dangle. Asking for one
        // again then rasterises it anew.
        std::erase_if(m_glyphs, [&](const auto& entry) { return entry.second.row == oldest; });
        held -= static_cast<size_t>(oldest->width) * static_cast<size_t>(oldest->height) * 4;
        // A text that copied from the row holds its own reference to it.
        releaseTexture(oldest->texture);
        m_rows.erase(oldest);
    }
}

// The order is fixed: no pending glyph may point at a row when rows are evicted, and eviction must
// compare with the previous flush's tick before it is overwritten.
void CSystemFont::flushGlyphs()
{
    drawPending();
    evictRows();
    m_askedAtFlush = m_asked;
}

// --- pool ---

CFontPool::~CFontPool()
{
    for (auto& [name, font] : m_fonts) releaseAndClear(font);
}

// Returns the map's own slot for the name, null after the old font is released, for the caller to
// fill. The name also stops counting as unloaded.
CFont*& CFontPool::replace(const std::string& name)
{
    m_unloaded.erase(name);
    CFont*& entry = m_fonts[name];
    if (entry) {
        entry->unload();
        releaseAndClear(entry);
    }
    return entry;
}

int CFontPool::loadBitmapFont(const std::string& name, const std::string& directory, int autoRelease)
{
    CFont*& entry = replace(name);
    auto* font = new CBitmapFont(autoRelease, m_services);
    font->setName(name);
    // Registered before loading, so a failed load still leaves the font findable under its name.
    entry = font;
    return font->load(name, directory);
}

int CFontPool::loadSystemFont(const SSystemFontDesc& desc)
{
    CFont*& entry = replace(desc.name);
    auto* font = new CSystemFont(desc.autoRelease, m_services);
    font->setName(desc.name);
    entry = font;
    return font->initialize(desc);
}

void CFontPool::setFont(const std::string& name, CFont* font)
{
    // The reference is taken before replace releases the old entry, so passing the font already
    // registered does not destroy it.
    if (font) font->addRef();
    CFont*& entry = replace(name);
    entry = font;
    // replace has created an empty slot even for a null font; it is removed so that the name is
    // absent.
    if (!font) m_fonts.erase(name);
}

void CFontPool::purgeUnused()
{
    for (auto it = m_fonts.begin(); it != m_fonts.end();) {
        CFont* font = it->second;
        // A count of 1 is the pool's own reference. Fonts dropped here are not recorded in
        // m_unloaded.
        if (font && font->autoRelease && font->getRefCount() <= 1) {
            releaseAndClear(it->second);
            it = m_fonts.erase(it);
        } else {
            ++it;
        }
    }
}

bool CFontPool::unloadFont(const std::string& name)
{
    auto found = m_fonts.find(name);
    if (found == m_fonts.end()) return false;
    // Unlike replace, this does not call unload, so anyone still holding the font keeps its
    // glyphs.
    releaseAndClear(found->second);
    m_fonts.erase(found);
    m_unloaded.insert(name);
    return true;
}

CFont* CFontPool::find(const std::string& name) const
{
    auto found = m_fonts.find(name);
    return found == m_fonts.end() ? nullptr : found->second;
}

void CFontPool::flushGlyphs()
{
    for (auto& [name, font] : m_fonts)
        if (font) font->flushGlyphs();
}

}  // namespace Ostrel
