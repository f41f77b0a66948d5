#pragma once

// The typesetter: renders a marked-up text once, on the processor, into a
// new texture (glyphs, ruby and a drop shadow or an outline). Line states
// decide where the glyphs go: plain or word-wrapped lines, vertical columns,
// and centred runs of each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zelta/Font.h"

namespace Zelta {
class IGraphics;
class ITexture;
}  // namespace Zelta

namespace Ostrel {

// A rasterised glyph with its cell's top-left corner in texture pixels and a
// reference to the renderer that made it (which draws and frees it).
struct STypingGlyph {
    Zelta::GlyphData image{};
    int32_t x = 0;
    int32_t y = 0;
    Zelta::IFontRenderer* renderer = nullptr;

    // The engine record's bearing and overhang, as the layout uses them.
    int32_t overhang() const { return image.bearing; }
    int32_t advanceAdjust() const { return image.overhang; }
};

struct STypingRuby {
    uint32_t first = 0;
    uint32_t end = 0;
    std::vector<STypingGlyph> glyphs;
};

class CTextTyping {
public:
    class CState {
    public:
        explicit CState(CTextTyping* data) : m_data(data) {}
        virtual ~CState() = default;
        virtual int typeText(const std::u16string& text) = 0;
        virtual int finish() { return 1; }
        virtual int resume() { return 0; }
        virtual int suspend() { return 0; }

    protected:
        CTextTyping* m_data;
    };
    class CState_Base;
    class CState_BaseVertical;
    class CState_BaseWardwrap;
    class CState_Cneter;
    class CState_CneterVertical;
    class CState_CneterWardwrap;

    CTextTyping() { initLayoutData(); }
    virtual ~CTextTyping();
    CTextTyping(const CTextTyping&) = delete;
    CTextTyping& operator=(const CTextTyping&) = delete;

    void initLayoutData();
    void initialize(int typingType, int textureWidth, int textureHeight, const int area[4]);
    void resetPen();
    // 0, or -1 when a renderer cannot be made or the markup is broken (what
    // was laid out so far stays).
    int typeset(Zelta::IFontManager* fonts, int textSize, int rubySize, int weight, int alphaBias,
                const char* faceName, const std::string& text);
    // A counted texture (null only when the engine makes none).
    Zelta::ITexture* createTexture(Zelta::IGraphics* graphics);
    void releaseLayoutData();

    // Layout data shared with the line states.
    int32_t penX = 0, penY = 0;
    int32_t area[4] = {0, 0, 0, 0};
    int32_t extentX = 0, extentY = 0;
    Zelta::IFontRenderer* textFont = nullptr;
    Zelta::IFontRenderer* rubyFont = nullptr;
    Zelta::IFontRenderer* textItalicFont = nullptr;
    Zelta::IFontRenderer* rubyItalicFont = nullptr;
    uint16_t prevChar = 0;
    int32_t rowSpace = 0;
    int32_t pitchFull = 0, pitchHalf = 0;
    int32_t rubyOffset = 0;
    float rubyMarginRate = 0.0f;
    int32_t hangCount = 0;
    int32_t italic = 0;
    std::vector<STypingGlyph> glyphs;
    std::vector<STypingRuby> rubies;
    std::vector<std::unique_ptr<CState>> states;

    int32_t charset = 10;
    uint32_t fontColor = 0xFFFFFF;
    int32_t shadowOffsetX = 0, shadowOffsetY = 0;
    int32_t textureWidth = 0, textureHeight = 0;
    uint32_t shadowColor = 0;
    uint32_t shadowAlpha = 0xFF000000u;
    int32_t shadowType = 0;
    int32_t typingType = 0;

    // Helpers of the line states.
    bool vertical() const { return typingType == 2; }
    Zelta::IFontRenderer* currentFont() const { return italic ? textItalicFont : textFont; }
    STypingGlyph rasterise(Zelta::IFontRenderer* renderer, char16_t code) const;
    int32_t advance(const STypingGlyph& g) const;
    int32_t pitchBefore(char16_t c) const;
    int32_t metric(Zelta::IFontRenderer* renderer, int index) const;
    void newLine();

private:
    void pushState(bool centring);
    void popState();
    void placeRubies();
    void addMargins();
    void freeGlyph(STypingGlyph& g);
};

// The alpha-only outline blur of radius min(radius, 3) over width x rows
// pixels (pitch in pixels), scaled by the opacity byte; four row bands run
// in parallel and read only a snapshot.
void blurOutline(uint32_t* pixels, int width, int rows, int pitchPixels, int radius, uint32_t opacity);

}  // namespace Ostrel
