/*
 * Lays out text one character at a time, with readings above their base, a few characters allowed
 * past the line's end, and centred runs. layout has beginLayout find the fonts, reset the pen
 * unless text is appended, and split the text into tokens. Pass walks these: character places each
 * unit, and tag opens and closes elements. placeRuby runs when a reading's element closes, since
 * it needs the base characters placed. The pen and the last-character state live in the owner and
 * carry over to appended text. computeCorners comes last and turns pen positions into corners
 * around the field's centre.
 */
#include "text/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Zelta/TextCodec.h"
#include "app/AppServices.h"
#include "text/Font.h"
#include "text/NGCode.h"
#include "text/TextTokenizer.h"

namespace Ostrel {

STextCharacter::STextCharacter()
{
    // Every effect rests at its neutral value.
    fadeTween.setAction(1.0f, 1.0f, 0, 0);
    moveTween.setAction(Zelta::Vector2D(0, 0), Zelta::Vector2D(0, 0), 0, 0);
    scaleTween.setAction(Zelta::Vector2D(1, 1), Zelta::Vector2D(1, 1), 0, 0);
    rotateTween.setAction(Zelta::Vector3D(0, 0, 0), Zelta::Vector3D(0, 0, 0), 0, 0);
    for (auto& tween : colorTweens) tween.setAction(Zelta::Vector3D(1, 1, 1), Zelta::Vector3D(1, 1, 1), 0, 0);
}

STextCharacter makeTextRecord(const SFontGlyph& g, float x, float y, uint32_t code, int italic, float delay, int ruby)
{
    STextCharacter record;
    record.glyphTexture = g.texture;
    record.srcX = g.x;
    record.srcY = g.y;
    record.width = g.width;
    record.height = g.height;
    record.overhang = g.overhang;
    record.advanceAdjust = g.advanceAdjust;
    record.pos = Zelta::Vector2D(x, y);
    record.code = static_cast<int32_t>(code);
    // placeRuby reads typedAlpha back to time a reading with its base. The layout passes -48 times
    // the unit's number, so number 2 gives -96.
    record.typedAlpha = record.typingDelay = delay;
    record.isRuby = ruby;
    record.italic = italic;
    return record;
}

bool hangsPastLineEnd(uint32_t c, int hold, int32_t smallKanaRun, int32_t lastCode)
{
    // hold is how many characters already hang past the edge, and two is the limit. A small kana
    // is refused if it would start a run behind another hanging character, or if it repeats the
    // small kana before it. With hold 1 and smallKanaRun 1 a different small kana still hangs;
    // with smallKanaRun 0 it does not.
    const bool small = isNGCode(ngCodeSmallKana, c);
    if (hold >= 2 || !(small || isNGCode(ngCodeHeadOfLine, c))) return false;
    return !(small && ((smallKanaRun == 0 && hold >= 1) || (static_cast<int32_t>(c) == lastCode && smallKanaRun > 0)));
}

float spreadRubySpacing(float baseLength, float rubyLength, size_t count, float marginRate, int32_t rubyCell)
{
    if (baseLength < rubyLength || count < 2) return 0.0f;
    const float gaps = static_cast<float>(count - 1);
    // A margin that is no number (a rate of NaN, or an infinite one over a
    // base of no length) is none: the rate counts as 0, as NaN does wherever
    // a number becomes a place.
    float margin = marginRate * baseLength;
    if (std::isnan(margin)) margin = 0.0f;
    // The margin narrows the room, but not below the reading's own length. Base 100, reading 40,
    // three characters and a rate of 0.2 leave 80, so each of the two gaps gets 20.
    const float available = std::max(baseLength - margin, rubyLength);
    const float perGap = (available - rubyLength) / gaps;
    const float overlap = static_cast<float>(rubyCell) * -0.25f;
    // The cap shares at most half the base length among the gaps. In the same case with a rate of
    // 0, each gap would be 30 but is held to 25.
    return perGap < overlap ? overlap : std::min(perGap, baseLength * 0.5f / gaps);
}

int32_t clampedPen(double position)
{
    // Only NaN differs from itself. The clamp must come before the cast, because converting a
    // double outside the int range is undefined; inside it the fraction is cut, so 57.5 becomes
    // 57.
    if (position != position) return 0;
    return static_cast<int32_t>(std::clamp(position, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

namespace {

int32_t visibleWidth(const SFontGlyph& g) { return g.width - g.overhang + g.advanceAdjust; }

}  // namespace

// The state of one layout call: fonts, indexes, the open elements.
class CTextLayout::Pass {
public:
    Pass(CTextLayout& owner, CFont& font, CFont& rubyFont, bool appending)
        : o(owner), font(font), rubyFont(rubyFont), appending(appending)
    {
        font.getCellSize(cellWidth, cellHeight);
        rubyFont.getCellSize(rubyCellWidth, rubyCellHeight);
        if (appending) {
            i = o.characters.size();
            j = o.rubies.size();
        }
    }

    void run(const std::vector<std::vector<STextToken>>& lines)
    {
        walkTokens(lines, [&](const STextToken& token) { tag(token); },
                   [&](const std::wstring& units) {
                       walkLineUnits(
                           units, n,
                           [&] {
                               // True here means the run moved to a new line, the reverse of the
                               // result in CTextEnglish::Pass. The second call then centres it
                               // there, and newLine starts the line that the break asks for.
                               if (centreRun()) centreRun();
                               newLine();
                           },
                           [&](uint32_t c) { character(c); });
                   });
    }

private:
    void tag(const STextToken& token)
    {
        const STextTag tag = readTextTag(token);
        switch (tag.kind) {
        case ETextTag::Ruby:
            reading.clear();
            if (tag.reading) Zelta::Utf8ToUtf16(*tag.reading, reading);
            rubyStart = i;
            break;
        case ETextTag::RubyEnd:
            if (!reading.empty()) placeRuby();
            reading.clear();
            break;
        case ETextTag::Italic: italic = 1; break;
        case ETextTag::ItalicEnd: italic = 0; break;
        case ETextTag::Centre:
            centreActive = true;
            startPen = o.penX;
            startCharacter = static_cast<long>(i);
            startRuby = static_cast<long>(j);
            break;
        case ETextTag::CentreEnd:
            // Also without an open run: the pen then only comes back to the
            // end of the last character.
            centreActive = false;
            if (centreRun()) centreRun();
            startCharacter = startRuby = -1;
            if (i > 0) {
                // centreRun shifts the characters in place without moving penX, so the pen is set
                // to the end of the last one, where the following text goes on.
                const STextCharacter* last = o.characters[i - 1];
                const SFontGlyph g = font.getGlyph(static_cast<uint32_t>(last->code), last->italic);
                o.penX = clampedPen(static_cast<double>(last->width + g.advanceAdjust) + last->pos.x);
            }
            break;
        case ETextTag::Small:
        case ETextTag::SmallEnd:
        case ETextTag::Other:
        case ETextTag::None: break;
        }
    }

    int64_t lineAdvance() const { return int64_t{o.lineHeight ? o.lineHeight : cellHeight} + o.rowSpace; }

    void newLine()
    {
        o.penX = 0;
        o.penY = clampedPen(static_cast<double>(o.penY + lineAdvance()));
        o.extentHeight = o.penY;
        o.lineHeight = 0;
        o.lineCount += 1;
        o.prevWide = 0;
        hold = 0;
        o.atLineStart = 1;
        o.smallKanaRun = 0;
        o.lastCode = 0;
        // For fieldType 1 the pen returns to the top when a further row does not fit: with a cell
        // of 24 and a height of 60, penY 48 becomes 0. extentHeight was taken before that and
        // stays 48.
        if (o.fieldType == 1 && int64_t{o.penY} + cellHeight > o.fieldHeight) o.penY = 0;
    }

    void moveRubies(size_t from, float dx, float dy, bool sameRowAsLast)
    {
        if (startRuby < 0 || j == 0) return;
        const float lastY = o.rubies[j - 1]->pos.y;
        for (size_t k = from; k < j; ++k) {
            STextCharacter* ruby = o.rubies[k];
            // A reading is placed when its element closes, so one whose base broke over two lines
            // can have characters above the earlier line, which was centred already. Those must
            // not shift again.
            if (sameRowAsLast && ruby->pos.y != lastY) continue;
            ruby->pos.x += dx;
            ruby->pos.y += dy;
        }
    }

    // Centres the open run; true when it had to move to a new line instead.
    bool centreRun()
    {
        if (startCharacter < 0 || static_cast<size_t>(startCharacter) >= i) {
            if (!centreActive) startCharacter = startRuby = -1;
            startPen = 0;
            return false;
        }
        const STextCharacter* first = o.characters[static_cast<size_t>(startCharacter)];
        const STextCharacter* last = o.characters[i - 1];
        const SFontGlyph gf = font.getGlyph(static_cast<uint32_t>(first->code), first->italic);
        const SFontGlyph gl = font.getGlyph(static_cast<uint32_t>(last->code), last->italic);
        // With a field of 400, startPen and first at 200, the pen at 350 and glyph corrections of
        // 0, this is (400 + 200 - 350) / 2 - 200 = -75. The run would start at 125, left of
        // startPen and so over the text before it, and the branch below moves it down instead.
        const int64_t shift = (int64_t{o.fieldWidth} + clampedPen(first->pos.x) - o.penX - gf.overhang + gl.advanceAdjust) / 2 -
                              startPen;
        if (startPen != 0 && static_cast<float>(startPen) > static_cast<float>(gl.advanceAdjust + shift) + first->pos.x) {
            const int64_t oldY = o.penY;
            o.penX = clampedPen(static_cast<double>(int64_t{o.penX} - startPen));
            o.penY = clampedPen(static_cast<double>(o.penY + lineAdvance()));
            o.extentHeight = o.penY;
            o.lineHeight = 0;
            o.lineCount += 1;
            hold = 0;
            o.atLineStart = 1;
            // Taking startPen off brings the run to the line's left edge. The example then spans 0
            // to 150, and as startPen becomes 0, the second call shifts it by (400 - 150) / 2 =
            // 125.
            const float dx = -static_cast<float>(startPen), dy = static_cast<float>(o.penY - oldY);
            for (size_t k = static_cast<size_t>(startCharacter); k < i; ++k) {
                o.characters[k]->pos.x += dx;
                o.characters[k]->pos.y += dy;
            }
            moveRubies(static_cast<size_t>(std::max(0L, startRuby)), dx, dy, false);
            startPen = 0;
            return true;
        }
        for (size_t k = static_cast<size_t>(startCharacter); k < i; ++k)
            o.characters[k]->pos.x += static_cast<float>(shift);
        moveRubies(static_cast<size_t>(std::max(0L, startRuby)), static_cast<float>(shift), 0.0f, true);
        // While the element is open, each further line is centred as a run of its own.
        startCharacter = centreActive ? static_cast<long>(i) : -1;
        startRuby = centreActive ? static_cast<long>(j) : -1;
        startPen = 0;
        return false;
    }

    void character(uint32_t c)
    {
        if (!italic && o.penX > 0 && i > 0 && o.characters[i - 1]->italic) {
            const STextCharacter* previous = o.characters[i - 1];
            o.penX = clampedPen(static_cast<double>(
                int64_t{o.penX} - font.getGlyph(static_cast<uint32_t>(previous->code), previous->italic).advanceAdjust));
        }
        const SFontGlyph g = font.getGlyph(c, italic);
        o.lineHeight = std::max(o.lineHeight, g.height);
        // The pitch goes in front of a character and not behind it, so none is left over at a
        // line's end. It is wide only when both neighbours are above 255.
        if (!o.atLineStart)
            o.penX = clampedPen(static_cast<double>(int64_t{o.penX} + ((c > 255 && o.prevWide) ? o.pitchWide : o.pitchNarrow)));
        // The bracket test below assumes a successor as wide as the bracket itself. With a field
        // of 240, the pen at 200, an advance and width of 24 and a pitchWide of 0, the sum of 248
        // is too much, so the pen jumps to 240 and the next test finds no room.
        const int64_t advance = int64_t{g.overhang} + g.advanceAdjust + g.width;
        o.atLineStart = 0;

        // An opening bracket that would leave no room for its successor
        // goes to the next line with it.
        if (o.penX + advance + g.width + o.pitchWide > o.fieldWidth && isNGCode(ngCodeEndOfLine, c))
            o.penX = o.fieldWidth;
        const bool small = isNGCode(ngCodeSmallKana, c);
        if (o.penX + advance > o.fieldWidth) {
            if (hangsPastLineEnd(c, hold, o.smallKanaRun, o.lastCode)) {
                ++hold;
            } else {
                // A run that centreRun moved already stands on a new line. newLine is needed only
                // when the run was centred in place or there was none.
                if (!centreRun()) newLine();
                o.atLineStart = 1;
                hold = 0;
            }
        }
        o.penX = clampedPen(static_cast<double>(int64_t{o.penX} + g.overhang));
        const float x = static_cast<float>(o.penX), y = static_cast<float>(o.penY);
        if (appending) {
            o.records.push_back(makeTextRecord(g, x, y, c, italic, -48.0f * static_cast<float>(n), 0));
            // characters and rubies keep addresses of elements in records, so adding to records
            // must not move the elements already there.
            o.characters.push_back(&o.records.back());
        } else if (i < o.characters.size()) {
            // A re-layout rewrites the position alone; texture, delay and effects stay as they
            // are.
            o.characters[i]->pos = Zelta::Vector2D(x, y);
        }
        o.penX = clampedPen(static_cast<double>(int64_t{o.penX} + g.advanceAdjust + g.width));
        ++i;
        o.extentWidth = std::max(o.extentWidth, o.penX);
        o.extentHeight = std::max(o.extentHeight, clampedPen(static_cast<double>(int64_t{o.penY} + o.lineHeight)));
        // These are kept in the owner so that the first appended character still sees them, while
        // hold lives in Pass and starts at 0 in each call.
        o.prevWide = c > 255 ? 1 : 0;
        o.lastCode = static_cast<int32_t>(c);
        o.smallKanaRun = small ? o.smallKanaRun + 1 : 0;
    }

    void placeRuby()
    {
        // A reading without base characters has nothing to stand over.
        if (rubyStart >= i || i > o.characters.size()) return;
        // With equal counts each reading character stands over one base character; otherwise the
        // whole reading is spread over the whole base.
        const size_t m = reading.size(), b = i - rubyStart;
        struct Placed {
            float x, y, delay;
        };
        std::vector<Placed> placed;
        if (m == b) {
            for (size_t k = 0; k < m; ++k) {
                const STextCharacter* base = o.characters[rubyStart + k];
                const SFontGlyph gr = rubyFont.getGlyph(static_cast<uint32_t>(reading[k]), italic);
                const SFontGlyph gb = font.getGlyph(static_cast<uint32_t>(base->code), italic);
                // The 0.5 rounds, since clampedPen cuts the fraction. A base 24 wide at x 50 with
                // a reading character 10 wide, both without corrections, gives 7 + 50 + 0.5 =
                // 57.5, so 57.
                const float x = static_cast<float>(clampedPen(
                    static_cast<float>(base->width - gb.overhang + gb.advanceAdjust - visibleWidth(gr)) * 0.5f +
                    base->pos.x + 0.5f));
                const float y = static_cast<float>(clampedPen(
                    base->pos.y - static_cast<float>(int64_t{rubyCellHeight} - o.rubyOffset) +
                    static_cast<float>(base->height) * 0.25f + 0.5f));
                placed.push_back({x, y, base->typedAlpha});
            }
        } else {
            const STextCharacter* first = o.characters[rubyStart];
            const STextCharacter* last = o.characters[i - 1];
            float left = first->pos.x, lastRight = 0.0f, maxRight = 0.0f, sum = 0.0f;
            int32_t rowY = clampedPen(first->pos.y);
            bool multiLine = false;
            for (size_t k = rubyStart; k < i; ++k) {
                const STextCharacter* base = o.characters[k];
                if (clampedPen(base->pos.y) != rowY) {
                    // A new row closes the width of the one before, so a base with 60 on one line
                    // and 40 on the next counts as 100.
                    sum += lastRight - left;
                    left = base->pos.x;
                    rowY = clampedPen(base->pos.y);
                    multiLine = true;
                }
                lastRight = static_cast<float>(base->width + base->overhang) + base->pos.x;
                maxRight = k == rubyStart ? lastRight : std::max(maxRight, lastRight);
            }
            const float baseWidth = lastRight - left + sum;
            float rubyWidth = 0.0f;
            for (wchar_t unit : reading)
                rubyWidth += static_cast<float>(visibleWidth(rubyFont.getGlyph(static_cast<uint32_t>(unit), italic)));
            const float spacing = spreadRubySpacing(baseWidth, rubyWidth, m, o.rubyMarginRate, rubyCellWidth);
            if (m >= 2) rubyWidth += spacing * static_cast<float>(m - 1);
            float x = first->pos.x - (rubyWidth - baseWidth) * 0.5f;
            float lineY = static_cast<float>(o.rubyOffset) + first->pos.y + static_cast<float>(cellHeight) * 0.25f + 0.5f;
            const float tFirst = first->typedAlpha, tLast = last->typedAlpha;
            for (size_t k = 0; k < m; ++k) {
                const SFontGlyph gr = rubyFont.getGlyph(static_cast<uint32_t>(reading[k]), italic);
                // Once the middle of a reading character reaches the base's rightmost edge, the
                // reading goes on over the next row, counted from x 0: an x of 210 with a maxRight
                // of 200 becomes 10.
                if (multiLine && x + static_cast<float>(gr.width / 2) >= maxRight) {
                    x -= maxRight;
                    lineY += static_cast<float>(lineAdvance());
                }
                // Spreads the typing delays evenly from the first to the last base character: -96
                // to -192 over three gives -96, -144 and -192. A single character takes the
                // middle, which also avoids dividing by 0.
                const float t = m == 1 ? 0.5f : static_cast<float>(k) / static_cast<float>(m - 1);
                placed.push_back({static_cast<float>(clampedPen(x)),
                                  static_cast<float>(clampedPen(lineY - static_cast<float>(rubyCellHeight))),
                                  tFirst + t * (tLast - tFirst)});
                x += static_cast<float>(gr.width + gr.advanceAdjust + gr.overhang) + spacing;
            }
        }
        // Reading characters are stored in records too, but are listed in rubies and not in
        // characters, so j counts apart from i.
        for (size_t k = 0; k < m; ++k, ++j) {
            if (appending) {
                const uint32_t code = static_cast<uint32_t>(reading[k]);
                o.records.push_back(makeTextRecord(rubyFont.getGlyph(code, italic), placed[k].x, placed[k].y, code, italic,
                                               placed[k].delay, 1));
                o.rubies.push_back(&o.records.back());
            } else if (j < o.rubies.size()) {
                o.rubies[j]->pos = Zelta::Vector2D(placed[k].x, placed[k].y);
            }
        }
    }

    CTextLayout& o;
    CFont& font;
    CFont& rubyFont;
    const bool appending;
    int32_t cellWidth = 0, cellHeight = 0, rubyCellWidth = 0, rubyCellHeight = 0;
    size_t i = 0, j = 0;
    int italic = 0;
    bool centreActive = false;
    int32_t startPen = 0;
    // -1 means that no run is open.
    long startCharacter = -1, startRuby = -1;
    int hold = 0;
    std::wstring reading;
    size_t rubyStart = 0;
    unsigned n = 0;
};

bool CTextLayout::beginLayout(const std::string& appended, int32_t lineStart, CFont*& font, CFont*& rubyFont,
                              CTextTokenizer& tokenizer)
{
    CFontPool* pool = fontPool ? fontPool : appFontPool();
    font = pool ? pool->find(fontName) : nullptr;
    rubyFont = pool ? pool->find(rubyFontName) : nullptr;
    if (!font || !rubyFont) {
        // A text needs both fonts to draw at all; which one it lacks is said,
        // once for as long as it lacks it.
        const auto lacking = [pool](const char* kind, const std::string& name) {
            if (name.empty())
                return std::string("it has no ") + kind + " (set it with " +
                       (std::string(kind) == "font" ? "setFont" : "setRubyFont") + ")";
            return std::string("its ") + kind + " \"" + name + "\" " +
                   (pool && pool->wasUnloaded(name) ? "was unloaded (unloadFont)" : "was never loaded");
        };
        const std::string why = !font ? lacking("font", fontName) : lacking("ruby font", rubyFontName);
        // The message comes again only when the reason changes. Finding both fonts clears the
        // memory, so a later loss is said once more.
        if (pool && why != m_missingFontSaid)
            std::fprintf(stderr, "quillmere_Trial: a text draws nothing: %s\n", why.c_str());
        m_missingFontSaid = why;
        clear();
        return false;
    }
    m_missingFontSaid.clear();
    // Only a full re-layout resets the line state; appended text needs it as the last call left
    // it. The records are kept, because the pass writes new positions into them.
    if (appended.empty()) {
        atLineStart = lineStart;
        penX = penY = columnWidth = lineHeight = 0;
        extentWidth = extentHeight = 0;
        lineCount = 1;
        prevWide = smallKanaRun = lastCode = 0;
    }
    return tokenizer.tokenize(appended.empty() ? text : appended, 1);
}

int CTextLayout::layout(const std::string& appended)
{
    CFont* font = nullptr;
    CFont* rubyFont = nullptr;
    CTextTokenizer tokenizer;
    if (!beginLayout(appended, 1, font, rubyFont, tokenizer)) return -1;
    Pass(*this, *font, *rubyFont, !appended.empty()).run(tokenizer.lines);
    computeCorners();
    return 0;
}

void CTextLayout::adjustCharacterOffsets()
{
    for (STextCharacter& record : records)
        for (Zelta::Vector4D& offset : record.cornerOffsets) offset = Zelta::Vector4D(0, 0, 0, 0);
    // Written as k + 1 because size() - 1 would wrap round on an empty list.
    for (size_t k = 0; k + 1 < characters.size(); ++k) {
        STextCharacter* a = characters[k];
        const STextCharacter* b = characters[k + 1];
        if (a->pos.y != b->pos.y || a->small != b->small || a->italic != b->italic) continue;
        for (const SPositionFixRule& rule : positionFixRules)
            if (rule.first == static_cast<uint32_t>(a->code) && rule.second == static_cast<uint32_t>(b->code)) {
                // Corners 1 and 3 are the right-hand ones in computeCorners, so the rule moves
                // this glyph's right edge and leaves its left edge and the next glyph where they
                // are.
                a->cornerOffsets[1] = a->cornerOffsets[3] = Zelta::Vector4D(rule.offset, 0, 0, 0);
                break;
            }
    }
}

void CTextLayout::computeCorners()
{
    adjustCharacterOffsets();
    const float halfW = static_cast<float>(fieldWidth) * 0.5f, halfH = static_cast<float>(fieldHeight) * 0.5f;
    // The corners use half sizes cut to whole numbers while the centre does not: a field width of
    // 641 gives 320 here and 320.5 there.
    const float hw = static_cast<float>(static_cast<int32_t>(halfW)), hh = static_cast<float>(static_cast<int32_t>(halfH));
    for (STextCharacter& r : records) {
        const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
        r.center = Zelta::Vector2D(w * 0.5f + r.pos.x - halfW, h * 0.5f + r.pos.y - halfH);
        const float left = r.pos.x - hw, right = w + r.pos.x - hw;
        // The corners' y grows upwards from the field's centre. In a 640 by 480 field, a 24 by 24
        // glyph at (100, 50) gets left -220, right -196, top 190 and bottom 166, while center
        // keeps y growing downwards and is (-208, -178).
        const float top = hh - r.pos.y, bottom = hh - (h + r.pos.y);
        const Zelta::Vector4D corners[4] = {{left, top, 0, 1}, {right, top, 0, 1}, {left, bottom, 0, 1}, {right, bottom, 0, 1}};
        for (int k = 0; k < 4; ++k) {
            r.corners[k] = corners[k];
            r.corners[k].x += r.cornerOffsets[k].x;
            r.corners[k].y += r.cornerOffsets[k].y;
            r.corners[k].z += r.cornerOffsets[k].z;
            r.corners[k].w += r.cornerOffsets[k].w;
        }
    }
}

void CTextLayout::addPositionFixRule(uint32_t first, uint32_t second, float offset)
{
    // A pair keeps one rule, because adjustCharacterOffsets stops at the first match. An offset of
    // 0 removes it, and the loop must end there, as erase leaves the iterator invalid.
    for (auto it = positionFixRules.begin(); it != positionFixRules.end(); ++it)
        if (it->first == first && it->second == second) {
            if (offset == 0.0f)
                positionFixRules.erase(it);
            else
                it->offset = offset;
            return;
        }
    positionFixRules.push_back({first, second, offset});
}

void CTextLayout::clear()
{
    // characters and rubies point into records, so all three must be emptied together or the lists
    // would dangle.
    records.clear();
    characters.clear();
    rubies.clear();
    atLineStart = prevWide = 0;
    penX = penY = columnWidth = lineHeight = 0;
    extentWidth = extentHeight = 0;
    lineCount = 1;
}

}  // namespace Ostrel
