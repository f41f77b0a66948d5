#pragma once
// Engine stand-ins for fonts: textures with memory pixels that count their
// references, a graphics object that hands them out by name, and a font
// renderer with fixed cells that records what it rasterises and draws.

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Ostrel/app/FakeEngine.h"
#include "Zelta/Font.h"

namespace OstrelTest {

class MemoryTexture final : public Zelta::ITexture {
public:
    MemoryTexture(std::string name, int w, int h, int* live, uint32_t fill = 0xDEADBEEF)
        : name(std::move(name)), size{w, h}, pixels(static_cast<size_t>(w) * h, fill), m_live(live)
    {
        ++*m_live;
    }
    int Release() override
    {
        if (--refs) return refs;
        --*m_live;
        delete this;
        return 0;
    }
    int AddRef() override { return ++refs; }
    int GetRefCount() override { return refs; }
    const Zelta::Ref<Zelta::CGpuView>* GetResourceView() override { return nullptr; }
    Zelta::CSurface* GetSurface() override { return nullptr; }
    float* GetSize(float out[2]) override { return out; }
    const int* GetTextureSize() override { return size; }
    int GetType() override { return 0; }
    int GetFormat() override { return 0; }
    int Lock(int, int) override
    {
        if (failLock) return -1;
        ++locks;
        return 0;
    }
    int Unlock() override
    {
        ++sends;
        return 0;
    }
    int GetPitch() override { return size[0] * 4; }
    void* GetPixels() override { return pixels.data(); }
    void GetName(char*, unsigned) override {}
    int TakeChanged(const int*) override { return 0; }
    int SaveSnapshot(int) override { return 0; }
    int RestoreSnapshot(int) override { return 0; }
    int ReleaseSnapshot() override { return 0; }
    int UpdateReadCopy(int) override { return 0; }
    void UseLiveView(int) override {}
    int IsEmpty() override { return 0; }

    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * size[0] + x]; }

    std::string name;
    int size[2];
    std::vector<uint32_t> pixels;
    int refs = 1;
    int locks = 0;
    // Whole pictures handed to the driver: one as it was made (the engine's
    // white blank texture), and one an unlock.
    int sends = 0;
    bool failLock = false;

private:
    int* m_live;
};

// Page images exist for the names in `images`; made textures are kept
// (without a reference) in `created`. As the engine's, a texture made
// blank is white and sent as it is made, one made clear is 0 and not sent.
class TextureGraphics : public FakeGraphics {
public:
    Zelta::ITexture* CreateTexture(int w, int h) override
    {
        MemoryTexture* texture = CreateClearTexture(w, h);
        std::fill(texture->pixels.begin(), texture->pixels.end(), 0xFFFFFFFFu);
        texture->sends = 1;
        return texture;
    }
    MemoryTexture* CreateClearTexture(int w, int h) override
    {
        auto* texture = new MemoryTexture("", w, h, &live, 0);
        created.push_back(texture);
        return texture;
    }
    Zelta::ITexture* GetTexture(const char* name, int, const int*) override
    {
        asked.push_back(name);
        if (!images.count(name)) return nullptr;
        return new MemoryTexture(name, 256, 256, &live);
    }
    std::set<std::string> images;
    std::vector<std::string> asked;
    std::vector<MemoryTexture*> created;
    int live = 0;  // textures not yet destroyed
};

// Every glyph is a glyphWidth x cellHeight cell (glyphWidth is the font's
// cell width unless given, or widthOf's answer for the code); drawing writes the code (with bit 16 for
// italic) into the cell's top-left pixel.
class FixedRenderer final : public Zelta::IFontRenderer {
public:
    FixedRenderer(int w, int h, int italic, std::vector<std::string>* log, int glyphWidth = 0,
                  int (*widthOf)(unsigned) = nullptr)
        : cell{w, h}, glyphWidth(glyphWidth ? glyphWidth : w), widthOf(widthOf), italic(italic), m_log(log)
    {
    }
    int Release() override
    {
        if (--refs) return refs;
        delete this;
        return 0;
    }
    int AddRef() override { return ++refs; }
    int GetRefCount() override { return refs; }
    int* GetMetrics(int out[2]) override
    {
        out[0] = cell[0];
        out[1] = cell[1];
        return out;
    }
    Zelta::GlyphData* RenderGlyph(Zelta::GlyphData* out, unsigned code, int oneBit) override
    {
        *out = {};
        out->valid = 1;
        out->code = static_cast<int32_t>(code);
        out->cellWidth = widthOf ? widthOf(code) : glyphWidth;
        out->cellHeight = cell[1];
        out->bearing = -1;
        out->overhang = -2;
        out->oneBit = oneBit;
        out->bitmap = new uint8_t[1];
        ++bitmaps;
        m_log->push_back((italic ? "render italic " : "render ") + std::to_string(code));
        return out;
    }
    // The cell RenderGlyph gives, without a bitmap or a log line.
    Zelta::GlyphData* MeasureGlyph(Zelta::GlyphData* out, unsigned code, int oneBit) override
    {
        *out = {};
        out->code = static_cast<int32_t>(code);
        out->cellWidth = widthOf ? widthOf(code) : glyphWidth;
        out->cellHeight = cell[1];
        out->oneBit = oneBit;
        ++measured;
        return out;
    }
    void FreeGlyph(Zelta::GlyphData* glyph) override
    {
        if (glyph->bitmap) --bitmaps;
        delete[] glyph->bitmap;
        glyph->bitmap = nullptr;
    }
    int DrawGlyph(const Zelta::GlyphData* glyph, uint32_t* pixels, int x, int y, unsigned pitch, int,
                  uint32_t colour) override
    {
        pixels[y * (pitch / 4) + x] = static_cast<uint32_t>(glyph->code) | (italic ? 0x10000u : 0u);
        m_log->push_back("draw " + std::to_string(glyph->code) + " at " + std::to_string(x) + "," +
                         std::to_string(y) + (colour == 0xFFFFFFFFu ? " white" : " coloured"));
        return 0;
    }
    int cell[2];
    int glyphWidth;
    int (*widthOf)(unsigned);
    int italic;
    int refs = 1;
    static inline int bitmaps = 0;  // rendered and not yet freed
    static inline int measured = 0;  // cells measured without drawing

private:
    std::vector<std::string>* m_log;
};

class FixedFonts final : public Counted<Zelta::IFontManager> {
public:
    int AddFontFile(const char*) override { return 0; }
    Zelta::IFontRenderer* CreateFontRenderer(const char* face, int, int size, int, int, int italic, int) override
    {
        faces.push_back(face);
        return new FixedRenderer(cellWidth ? cellWidth : size * 2, size, italic, &log, glyphWidth, widthOf);
    }
    int GetFaceCount() override { return 0; }
    const char* GetFaceName(unsigned) override { return nullptr; }
    int cellWidth = 0;   // 0: twice the size
    int glyphWidth = 0;  // 0: the cell width
    int (*widthOf)(unsigned) = nullptr;  // when set, each code's own cell width
    std::vector<std::string> faces;
    std::vector<std::string> log;
};

}  // namespace OstrelTest
