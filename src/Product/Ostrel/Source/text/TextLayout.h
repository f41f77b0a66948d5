#pragma once

// Horizontal layout of marked-up message text: characters and ruby become
// records with positions in a rectangular field, with Japanese line
// breaking (hanging punctuation, carried opening brackets, small kana),
// centred runs, ruby over single characters or spread over a base, and
// per-pair position fixes. The text object draws and animates the records.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "Zelta/TextCodec.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "animation/DrawQuad.h"
#include "animation/EffectShake.h"
#include "text/TextTokenizer.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel {

class CFont;
class CFontPool;
struct SFontGlyph;

// Holds one reference to a counted object; copies hold their own.
template <class T>
class CountedRef {
public:
    CountedRef() = default;
    // Takes over the caller's reference.
    explicit CountedRef(T* adopted) : m_object(adopted) {}
    CountedRef(const CountedRef& other) : m_object(other.m_object)
    {
        if (m_object) m_object->addRef();
    }
    CountedRef& operator=(const CountedRef& other)
    {
        if (other.m_object) other.m_object->addRef();
        reset(other.m_object);
        return *this;
    }
    ~CountedRef() { reset(); }
    // Releases the object held and adopts the given reference.
    void reset(T* adopted = nullptr)
    {
        T* old = m_object;
        m_object = adopted;
        if (old) old->release();
    }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// One character or ruby record: its glyph, place, typing and effects.
struct STextCharacter {
    STextCharacter();

    // The font's texture, not counted: the text's atlas cells hold it from
    // the layout that made the record on.
    Zelta::ITexture* glyphTexture = nullptr;
    int32_t srcX = 0, srcY = 0, width = 0, height = 0;
    Zelta::Vector2D pos;  // top-left of the cell in the field, y downward
    float typedAlpha = 0.0f;  // at creation the typing delay
    float typingDelay = 0.0f;
    int32_t code = 0;
    int32_t atlasX = 0, atlasY = 0, atlasWidth = 0, atlasHeight = 0;  // the glyph's cell in the atlas
    int32_t isRuby = 0;
    int32_t italic = 0;
    int32_t small = 0;
    int32_t advanceAdjust = 0;
    int32_t overhang = 0;
    int32_t drawIndex = -1;
    int32_t dirty = 0;
    int32_t fadeActive = 0, moveActive = 0, scaleActive = 0, rotateActive = 0;
    CAction<float> fadeTween;
    CAction<Zelta::Vector2D> moveTween;
    CAction<Zelta::Vector2D> scaleTween;
    CAction<Zelta::Vector3D> rotateTween;
    int32_t ownColor = 0;
    CAction<Zelta::Vector3D> colorTweens[4];
    uint32_t colors[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    CountedRef<CEffectShake> shake;
    Zelta::Vector4D cornerOffsets[4] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
    Zelta::Vector2D center;      // relative to the field's centre, y downward
    Zelta::Vector4D corners[4];  // relative to the field's centre, y upward
    Zelta::Matrix4x4 transform;  // the record's own effects, rebuilt when dirty
    SDrawQuad quad{};            // what the record drew last
};

// A new record of the glyph at (x, y) with its typing delay; every effect
// at its neutral value.
STextCharacter makeTextRecord(const SFontGlyph& g, float x, float y, uint32_t code, int italic, float delay, int ruby);

// Walks every token of every line: its tag, then its text as UTF-16 units.
template <class OnTag, class OnUnits>
void walkTokens(const std::vector<std::vector<STextToken>>& lines, OnTag&& onTag, OnUnits&& onUnits)
{
    for (const auto& line : lines)
        for (const STextToken& token : line) {
            onTag(token);
            if (token.text.empty()) continue;
            std::wstring units;
            Zelta::Utf8ToUtf16(token.text, units);
            onUnits(units);
        }
}

// The units of a token in line-broken Japanese text: a carriage return or
// line feed (a pair taken once) breaks the line, a tab is dropped, anything
// else is a character; n counts every unit handled.
template <class OnBreak, class OnCharacter>
void walkLineUnits(const std::wstring& units, unsigned& n, OnBreak&& onBreak, OnCharacter&& onCharacter)
{
    const auto isBreak = [](wchar_t unit) { return unit == 13 || unit == 10; };
    for (size_t k = 0; k < units.size(); ++k) {
        const uint32_t c = static_cast<uint32_t>(units[k]);
        if (isBreak(units[k])) {
            onBreak();
            if (k + 1 < units.size() && isBreak(units[k + 1])) ++k;
        } else if (c != 9) {
            onCharacter(c);
        }
        ++n;
    }
}

// Whether a character reaching past the end of its line may hang there:
// closing marks and small kana, at most two in a row, but not a small kana
// right after a hung character nor one repeating the small kana before it.
bool hangsPastLineEnd(uint32_t c, int hold, int32_t smallKanaRun, int32_t lastCode);
// The space between the characters of a reading spread along its base
// (negative: they overlap); 0 for one character or a base shorter than it.
// The margin rate is the share of the base left free; NaN counts as 0. One
// rule for the text objects and the text textures, so a script's ruby
// stands alike on both.
float spreadRubySpacing(float baseLength, float rubyLength, size_t count, float marginRate, int32_t rubyCell);

// A pen position in whole pixels, worked out in wider arithmetic: a script's
// pitches, spaces and offsets may be any int, so a sum of them can pass what
// an int32_t holds. There it stops at the end (nothing placed that far is on
// any screen); NaN is 0.
int32_t clampedPen(double position);

struct SPositionFixRule {
    uint32_t first = 0;
    uint32_t second = 0;
    float offset = 0.0f;
};

class CTextLayout {
public:
    virtual ~CTextLayout() = default;

    // A non-empty text is appended after the existing records from the
    // current pen; an empty one lays the stored `text` out again and only
    // moves the records. 0, or -1 for a missing font (everything is
    // cleared) or markup the tokenizer rejects.
    int layout(const std::string& appended);
    // Zeroes every record's corner offsets, then applies the position fixes.
    virtual void adjustCharacterOffsets();
    // Centres and corners of every record, after the offsets.
    void computeCorners();
    // Offset 0 removes the pair's rule; another offset replaces it; a new
    // pair is appended (even with 0).
    void addPositionFixRule(uint32_t first, uint32_t second, float offset);
    // Empties the records and resets the pen.
    virtual void clear();

    // The pool the fonts come from; the application's when null.
    CFontPool* fontPool = nullptr;
    std::string fontName;
    std::string rubyFontName;
    std::string text;
    int32_t fieldWidth = 0, fieldHeight = 0;
    int32_t fieldType = 0;  // 1: a page that overflows starts again at the top
    int32_t pitchWide = 0, pitchNarrow = 0;
    int32_t rowSpace = 0;
    int32_t rubyOffset = 0;
    float rubyMarginRate = 0.0f;

    int32_t penX = 0, penY = 0, columnWidth = 0, lineHeight = 0;
    int32_t extentWidth = 0, extentHeight = 0;
    int32_t lineCount = 1;
    int32_t atLineStart = 0;
    int32_t prevWide = 0;
    int32_t smallKanaRun = 0;
    int32_t lastCode = 0;

    std::deque<STextCharacter> records;
    std::vector<STextCharacter*> characters;
    std::vector<STextCharacter*> rubies;
    std::vector<SPositionFixRule> positionFixRules;

protected:
    // The start of every layout call: looks both fonts up (a missing one
    // clears the text), resets the pen of a re-layout with the line start
    // flag given, and tokenizes what is laid out. False fails the layout. A
    // missing font of the application's pool (or the own one) is said on
    // the standard error.
    bool beginLayout(const std::string& appended, int32_t lineStart, CFont*& font, CFont*& rubyFont,
                     CTextTokenizer& tokenizer);

private:
    class Pass;
    // Why the last layout found no fonts, as it was said; empty once it did.
    std::string m_missingFontSaid;
};

}  // namespace Ostrel
