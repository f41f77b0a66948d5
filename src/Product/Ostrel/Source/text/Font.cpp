#include "text/Font.h"

#include <algorithm>
#include <cstring>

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
        if (size != 0xFFFFFFFFu) {
            bytes.resize(size);
            ok = size == 0 || Zelta::ReadFully(file, bytes.data(), size) == size;
        }
    }
    file->Release();
    return ok;
}

constexpr size_t kBitmapRecordSize = 9;

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

SFontServices SFontServices::application()
{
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

int CSystemFont::glyphsPerTexture() const
{
    // A cell wider than a row still gets a texture of its own.
    return std::max(1, kCacheWidth / std::max(1, m_cellWidth + 2 * kCellBorder));
}

void CSystemFont::dropPending()
{
    for (Pending& pending : m_pending)
        if (Zelta::IFontRenderer* made = renderer(pending.italic)) made->FreeGlyph(&pending.glyph);
    m_pending.clear();
}

void CSystemFont::unload()
{
    releaseGlyphs(m_glyphs);
    for (Zelta::ITexture*& texture : m_cacheTextures) releaseTexture(texture);
    m_cacheTextures.clear();
    dropPending();
}

SFontGlyph CSystemFont::getGlyph(uint32_t code, int italic)
{
    const uint32_t key = glyphKey(code, italic);
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end()) return found->second;

    Zelta::IFontRenderer* maker = renderer(italic);
    if (!maker) {
        SFontGlyph empty;
        empty.width = m_cellWidth;
        empty.height = m_cellHeight;
        return empty;
    }

    const int rowHeight = m_cellHeight + 2 * kCellBorder;
    const size_t number = m_glyphs.size();
    const size_t perTexture = static_cast<size_t>(glyphsPerTexture());
    const size_t textureIndex = number / perTexture;
    const size_t column = number % perTexture;
    while (m_cacheTextures.size() < textureIndex + 1) {
        Zelta::ITexture* texture =
            m_services.graphics ? m_services.graphics->CreateTexture(kCacheWidth, rowHeight) : nullptr;
        if (texture && texture->Lock(6, 0) >= 0) {
            if (void* pixels = texture->GetPixels())
                std::memset(pixels, 0, static_cast<size_t>(texture->GetPitch()) * static_cast<size_t>(rowHeight));
            texture->Unlock();
        }
        m_cacheTextures.push_back(texture);
    }

    Pending& pending = m_pending.emplace_back();
    pending.italic = italic ? 1 : 0;
    maker->RenderGlyph(&pending.glyph, code, m_noAA);

    SFontGlyph& glyph = m_glyphs[key];
    glyph.texture = m_cacheTextures[textureIndex];
    if (glyph.texture) glyph.texture->AddRef();
    glyph.x = (m_cellWidth + 2 * kCellBorder) * static_cast<int32_t>(column) + kCellBorder;
    glyph.y = kCellBorder;
    glyph.width = pending.glyph.cellWidth;
    glyph.height = pending.glyph.cellHeight;
    glyph.overhang = pending.glyph.bearing;
    glyph.advanceAdjust = pending.glyph.overhang;
    pending.cell = glyph;
    return glyph;
}

void CSystemFont::flushGlyphs()
{
    Zelta::ITexture* locked = nullptr;
    uint32_t* pixels = nullptr;
    unsigned pitch = 0;
    const int rows = m_cellHeight + 2 * kCellBorder;
    for (const Pending& pending : m_pending) {
        if (pending.cell.texture != locked) {
            if (locked) locked->Unlock();
            locked = pending.cell.texture;
            if (!locked) break;
            if (locked->Lock(6, 0) < 0) {
                locked = nullptr;
                break;
            }
            pixels = static_cast<uint32_t*>(locked->GetPixels());
            pitch = static_cast<unsigned>(locked->GetPitch());
            if (!pixels) break;
        }
        renderer(pending.italic)
            ->DrawGlyph(&pending.glyph, pixels, pending.cell.x, pending.cell.y, pitch, rows, 0xFFFFFFFFu);
    }
    if (locked) locked->Unlock();
    dropPending();
}

// --- pool ---

CFontPool::~CFontPool()
{
    for (auto& [name, font] : m_fonts) releaseAndClear(font);
}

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
    if (font) font->addRef();
    CFont*& entry = replace(name);
    entry = font;
    if (!font) m_fonts.erase(name);
}

void CFontPool::purgeUnused()
{
    for (auto it = m_fonts.begin(); it != m_fonts.end();) {
        CFont* font = it->second;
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
