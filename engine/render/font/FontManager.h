#pragma once

// Fonts on FreeType. Font files registered through the file manager stay in
// memory for the life of the process, private to it; a renderer finds its
// face among them by any of the face's names, then among the fonts
// installed on the system, and otherwise takes a stand-in face as a font
// mapper would. A vertical renderer stands East Asian characters upright in
// the vertical forms the font's own features choose (shaped by HarfBuzz) and
// lays Latin runs on their side. Glyphs come back in the layout the game
// program's atlases expect: 65 gray levels in rows padded to four bytes, or one bit per pixel
// in rows padded to 32-bit words.

#include <memory>
#include <string>
#include <vector>

#include "Zelta/Font.h"
#include "Zelta/Interface.h"

namespace Zelta {

class IFileManager;
struct FontFace;

// Character sets by the index CreateFontRenderer takes; indices outside the
// table take the default set.
int CharsetFromIndex(int index);
constexpr int kDefaultCharset = 1;

// What a renderer measures once: the line's ascent and height and the
// widest advance of its face at its size, in pixels.
struct FontMetrics {
    int height = 0;
    int ascent = 0;
    int maxCharWidth = 0;
};

// The glyph's black box and advance as the rasteriser reports them.
struct GlyphBox {
    int width = 0;  // black-box width before padding
    int originX = 0;
    int originY = 0;  // top of the black box above the baseline
    int advance = 0;
};

// Fills the record's placement fields (left, top, bitmap width, cell,
// bearing, overhang) from the box; the vertical form applies the rules to
// the cell height.
void PlaceGlyph(const FontMetrics& metrics, const GlyphBox& box, int vertical, GlyphData& out);

// Blends the glyph into the buffer (see IFontRenderer::DrawGlyph).
int BlendGlyph(const GlyphData& glyph, int vertical, int grayBias, uint32_t* pixels, int x, int y, unsigned pitch,
               int rows, uint32_t colour);

class CFontRendererFreeType final : public CBaseObject, public IFontRenderer {
public:
    CFontRendererFreeType() = default;
    ~CFontRendererFreeType() override;
    ZELTA_FORWARD_REFCOUNT()

    // The face is the one found for the name; the renderer is made even
    // when only a stand-in face (or none) exists.
    int Create(const char* face, int charsetIndex, int size, int weight, int vertical, int italic, int grayBias);

    int* GetMetrics(int out[2]) override;
    GlyphData* RenderGlyph(GlyphData* out, unsigned code, int oneBit) override;
    void FreeGlyph(GlyphData* glyph) override;
    int DrawGlyph(const GlyphData* glyph, uint32_t* pixels, int x, int y, unsigned pitch, int rows,
                  uint32_t colour) override;
    GlyphData* MeasureGlyph(GlyphData* out, unsigned code, int oneBit) override;

    const FontMetrics& GetFontMetrics() const { return m_metrics; }
    int GetCharset() const { return m_charset; }
    // The family name of the face in use; empty without one.
    std::string GetFamilyName() const;

private:
    // Loads the code's outline into the face's slot as drawing takes it
    // (emboldened, sheared, turned upright) and its advance in 26.6
    // pixels; false when the face has no glyph to load. The face is locked
    // by the caller.
    bool LoadGlyph(unsigned code, int oneBit, long& advance);

    std::unique_ptr<FontFace> m_face;
    FontMetrics m_metrics;
    int m_cell[2] = {0, 0};
    int m_vertical = 0;
    int m_italic = 0;
    int m_bold = 0;
    int m_grayBias = 0;
    int m_charset = kDefaultCharset;
};

class CFontManager final : public IFontManager, public CBaseObject {
public:
    // Files are opened through the given manager; without one, through the
    // engine root's.
    explicit CFontManager(IFileManager* files = nullptr) : m_files(files) {}
    ZELTA_FORWARD_REFCOUNT()

    int AddFontFile(const char* path) override;
    IFontRenderer* CreateFontRenderer(const char* face, int charsetIndex, int size, int weight, int vertical,
                                      int italic, int grayBias) override;
    int GetFaceCount() override { return static_cast<int>(m_faceNames.size()); }
    const char* GetFaceName(unsigned index) override
    {
        return index < m_faceNames.size() ? m_faceNames[index].c_str() : nullptr;
    }

private:
    IFileManager* m_files;
    // Never filled: faces are not enumerated.
    std::vector<std::string> m_faceNames;
};

// Registers font bytes for the process; the number of faces they hold.
int RegisterFontData(std::vector<uint8_t> bytes);
// Faces registered so far in this process.
int GetRegisteredFaceCount();

// Makes this manager the one the engine root hands out.
void InstallFonts();

}  // namespace Zelta
