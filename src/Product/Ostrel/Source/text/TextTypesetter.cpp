/*
 * Lays out marked-up text as positioned glyphs and then draws them into one new texture. typeset
 * hands each token's text to the state on top of a stack; the states share the pen, glyph list and
 * extents kept in the typesetter. Rubies are placed only after every state has finished, because
 * they stand on final body positions, and margins come last. Call initialize, then set the
 * spacings, then resetPen, typeset and createTexture. In vertical text x counts leftwards from the
 * right edge, so it is negative until createTexture adds the texture width.
 */
#include "TextTypesetter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <system_error>

#include "NGCode.h"
#include "TextLayout.h"
#include "TextTokenizer.h"
#include "Zelta/Graphics.h"
#include "Zelta/TextCodec.h"
#include "Zelta/Texture.h"

namespace Ostrel {

namespace {

constexpr char16_t kTab = 9, kLineFeed = 10, kReturn = 13, kSpace = 0x20;

// Carriage returns are dropped, so a CR LF pair breaks the line once, through its line feed.
bool skipped(char16_t c) { return c == kTab || c == kReturn; }

// Pens and run widths stay within ±kPenReach: far past any texture, and far
// enough from the ends of an int that the few bounded steps added to one
// (a spacing, a margin, a cell) cannot overflow, however long the text.
constexpr int64_t kPenReach = int64_t{1} << 28;
// The sum must be 64-bit before it gets here, which is why callers widen one operand with
// int64_t{...}; widening the finished int sum would come too late.
int32_t reach(int64_t value) { return static_cast<int32_t>(std::clamp(value, -kPenReach, kPenReach)); }

// The codec writes wide characters, while the states take char16_t, so each wide unit is copied
// into exactly one output unit.
std::u16string toUtf16(const std::string& utf8)
{
    std::wstring wide;
    Zelta::Utf8ToUtf16(utf8, wide);
    std::u16string out;
    out.reserve(wide.size());
    for (wchar_t w : wide) out.push_back(static_cast<char16_t>(w));
    return out;
}

// Where one collected run of glyphs ends and the pitch that goes before
// each of them (the first of a run has none).
struct SCollectedLine {
    // An index into the typesetter's glyph list, one past the line's last glyph, whereas pitch
    // counts from the line's first glyph.
    size_t end = 0;
    std::vector<int32_t> pitch;  // indexed from first; pitch[i] goes before glyph first + i
    int32_t width = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Line states

class CTextTyping::CState_Base : public CTextTyping::CState {
public:
    using CState::CState;
    // Lines may break at any character. One that would pass the edge either hangs over it or
    // starts a new line, and the character before it may be carried along, as the three character
    // tables decide.
    int typeText(const std::u16string& text) override
    {
        CTextTyping& d = *m_data;
        const bool v = d.vertical();
        for (char16_t c : text) {
            if (skipped(c)) continue;
            if (c == kLineFeed) {
                d.newLine();
                continue;
            }
            // A reference to the pen itself, not a copy: when newLine resets the pen below, along
            // sees the new value.
            int32_t& along = v ? d.penY : d.penX;
            // The pitch is added before the fit test, so it counts towards the line; a wrap then
            // discards it, since newLine sets the pen back to 0.
            along = reach(int64_t{along} + d.pitchBefore(c));
            STypingGlyph g = d.rasterise(d.currentFont(), c);
            const int32_t a = d.advance(g);
            // A glyph ending exactly on the edge fits. With area[2] at 100 and the pen at 90, an
            // advance of 10 stays and one of 12 does not.
            if (along + a > (v ? d.area[3] : d.area[2])) {
                const bool small = isNGCode(ngCodeSmallKana, c);
                // At most two glyphs hang past the edge of a line, and one from the small kana
                // table may only be the first of them. With hangCount at 1, a small kana wraps,
                // while another head-of-line character still hangs and makes it 2.
                if ((isNGCode(ngCodeHeadOfLine, c) || small) && d.hangCount < 2 && (!small || d.hangCount == 0)) {
                    ++d.hangCount;
                } else {
                    // Decided before newLine, which clears prevChar. A zero prevChar means that
                    // this line has no previous character to carry.
                    const bool carry = !d.glyphs.empty() && d.prevChar && isNGCode(ngCodeEndOfLine, d.prevChar);
                    d.newLine();
                    if (carry) {
                        // The glyph already placed at the end of the old line is moved to the
                        // start of the new one, and the pen goes just behind it. Its index does
                        // not change, so rubies, which refer to glyphs by index, still find it.
                        STypingGlyph& last = d.glyphs.back();
                        if (v) {
                            last.x = d.penX - d.metric(d.textFont, 0);
                            last.y = 0;
                        } else {
                            last.x = 0;
                            last.y = d.penY;
                        }
                        along = d.advance(last);
                    }
                    d.prevChar = 0;
                    d.hangCount = 0;
                }
            }
            place(d, g);
            d.glyphs.push_back(g);
            d.prevChar = c;
        }
        return 1;
    }

private:
    // Puts the cell at the pen, shifted along the line by its bearing, then moves the pen on. In a
    // column penX is the right edge and the text font's width leads to the left one. With a row
    // space of 4 and a width of 20, the first column has penX -4, x -24 and extentX 24; the next
    // has penX -28, x -48 and extentX 48.
    static void place(CTextTyping& d, STypingGlyph& g)
    {
        if (d.vertical()) {
            g.y = d.penY + g.overhang();
            g.x = d.penX - d.metric(d.textFont, 0);
            d.penY = reach(int64_t{d.penY} + d.advance(g));
            d.extentY = std::max(d.extentY, d.penY);
            d.extentX = std::max(d.extentX, std::abs(d.penX - d.metric(d.textFont, 0)));
        } else {
            g.x = d.penX + g.overhang();
            g.y = d.penY;
            d.penX = reach(int64_t{d.penX} + d.advance(g));
            d.extentX = std::max(d.extentX, d.penX);
            d.extentY = std::max(d.extentY, d.penY + d.metric(d.currentFont(), 1));
        }
    }
};

// The vertical base differs only in its axis, which the shared code reads
// from the typing type.
class CTextTyping::CState_BaseVertical : public CTextTyping::CState_Base {
public:
    using CState_Base::CState_Base;
};

// Holds back the glyphs of the current word, with x counted from the start of the word, until a
// space, a line feed, a centred block or the end of the text settles where the word goes.
class CTextTyping::CState_BaseWardwrap : public CTextTyping::CState {
public:
    explicit CState_BaseWardwrap(CTextTyping* data) : CState(data), m_lineWidth(data->penX) {}
    int typeText(const std::u16string& text) override
    {
        CTextTyping& d = *m_data;
        for (char16_t c : text) {
            if (skipped(c)) continue;
            if (c == kLineFeed) {
                // The held word belongs to the line that is ending, so it must be placed before
                // the pen moves down.
                placeWord();
                d.newLine();
                m_lineWidth = 0;
                continue;
            }
            STypingGlyph g = d.rasterise(d.currentFont(), c);
            const int32_t p = d.pitchBefore(c);
            const int32_t a = d.advance(g);
            g.x = m_wordWidth + g.overhang() + p;
            m_lineWidth = reach(int64_t{m_lineWidth} + a + p);
            m_wordWidth = reach(int64_t{m_wordWidth} + a + p);
            m_word.push_back(g);
            // The space is part of the word it ends and counts in the fit test. With area[2] at
            // 100, the pen at 60, a word of 38 and a space of 8, the total is 106 and the word
            // moves to the next line.
            if (c == kSpace) placeWord();
            d.prevChar = c;
        }
        return 1;
    }
    // The last word usually has no space after it. Its glyphs hold renderer references that
    // releaseLayoutData can reach only through the glyph list, so they must be handed over before
    // the state is destroyed.
    int finish() override
    {
        placeWord();
        return 1;
    }
    int resume() override
    {
        // The centred block has moved the pen since this state was suspended; the next word must
        // be measured from where the pen is now.
        m_lineWidth = m_data->penX;
        return 0;
    }
    int suspend() override
    {
        placeWord();
        return 0;
    }

private:
    // Moves the held word to the next line if it does not fit on this one, breaks it between
    // glyphs if it is wider than a whole line, then hands its glyphs to the shared list.
    void placeWord()
    {
        CTextTyping& d = *m_data;
        if (m_word.empty()) return;
        if (m_lineWidth > d.area[2]) {
            // At the line start a new line would gain no room and only leave an empty line, so the
            // word stays and is broken below.
            if (d.penX != 0) d.newLine();
            m_lineWidth = m_wordWidth;
        }
        int32_t offset = 0;
        bool broken = false;
        for (STypingGlyph& g : m_word) {
            if (d.penX + g.x + offset + d.advance(g) > d.area[2] && d.penX + g.x + offset > 0) {
                // Start the rest of the word at the line start (a glyph
                // already at the start stays: it cannot go further left).
                d.newLine();
                // g.x is still counted from the word start here, so its negative brings this glyph
                // to 0. With area[2] at 100 and glyphs 30 wide at 0, 30, 60 and 90, the fourth
                // would end at 120: offset becomes -90, it lands at 0, and the next one, at 120,
                // lands at 30.
                offset = -g.x;
                broken = true;
            }
            g.x = d.penX + g.x + offset;
            g.y = d.penY;
        }
        d.penX = broken ? m_word.back().x + d.advance(m_word.back()) : m_lineWidth;
        d.extentX = std::max(d.extentX, d.penX);
        d.extentY = std::max(d.extentY, d.penY + d.metric(d.currentFont(), 1));
        // The copies in the shared list take over the renderer references, so the word is cleared
        // without freeing its glyphs.
        for (STypingGlyph& g : m_word) d.glyphs.push_back(g);
        m_word.clear();
        m_wordWidth = 0;
    }

    std::vector<STypingGlyph> m_word;
    int32_t m_wordWidth = 0;
    // Already includes the held word, so placeWord can test the fit with a single comparison.
    int32_t m_lineWidth = 0;
};

// Centring states collect glyphs unplaced and lay them out line by line
// when the line, the block or the text ends.
class CTextTyping::CState_Cneter : public CTextTyping::CState {
public:
    // m_first is the first glyph not yet laid out. Starting at the current count leaves the glyphs
    // of the text before the block where they are.
    explicit CState_Cneter(CTextTyping* data) : CState(data), m_first(static_cast<uint32_t>(data->glyphs.size())) {}
    int typeText(const std::u16string& text) override
    {
        CTextTyping& d = *m_data;
        for (char16_t c : text) {
            if (skipped(c)) continue;
            if (c == kLineFeed) {
                layOut();
                d.newLine();
                continue;
            }
            // Glyphs go into the shared list at once, in source order, but keep x and y at 0 until
            // layOut reaches them.
            d.glyphs.push_back(d.rasterise(d.currentFont(), c));
        }
        return 1;
    }
    int finish() override
    {
        layOut();
        return 1;
    }

protected:
    // Takes glyphs from m_first on for as long as they fit. With a length of 100, advances of 30
    // and a pitch of 5, the widths are 30, 65 and 100, and the fourth glyph would make 135, so the
    // line takes three.
    virtual SCollectedLine fill() const
    {
        CTextTyping& d = *m_data;
        const int32_t length = d.vertical() ? d.area[3] : d.area[2];
        SCollectedLine line;
        int32_t w = 0;
        size_t i = m_first;
        for (; i < d.glyphs.size(); ++i) {
            const char16_t c = static_cast<char16_t>(d.glyphs[i].image.code);
            // prevChar may still hold a character from before this line, so the first glyph is
            // given no pitch explicitly.
            const int32_t p = w > 0 ? d.pitchBefore(c) : 0;
            line.pitch.push_back(p);
            const int32_t a = d.advance(d.glyphs[i]);
            // A first glyph wider than the whole line still takes the line
            // alone, so that laying out always moves on.
            if (w + p + a > length && i > m_first) break;
            d.prevChar = c;
            w = reach(int64_t{w} + p + a);
        }
        line.end = i;
        line.width = w;
        return line;
    }

    // Cuts the waiting glyphs into lines with fill and centres each one. fill takes at least one
    // glyph each time, so the loop ends.
    void layOut()
    {
        CTextTyping& d = *m_data;
        const bool v = d.vertical();
        while (m_first < d.glyphs.size()) {
            const SCollectedLine line = fill();
            const int32_t length = v ? d.area[3] : d.area[2];
            // Two glyphs of 30 with a pitch of 10 are 70 wide; in a length of 100 they start at 15
            // and 55.
            const int32_t start = (length - line.width) / 2;
            int32_t& along = v ? d.penY : d.penX;
            // A line wider than the area centres left of the line start;
            // at the start it needs no new line of its own.
            if (start < along && along > 0) d.newLine();
            along = start;
            for (size_t i = m_first; i < line.end; ++i) {
                STypingGlyph& g = d.glyphs[i];
                const size_t next = i + 1 - m_first;
                // pitch[i] goes before glyph i, so the gap to add after this glyph is the next
                // glyph's entry; the last entry has none after it.
                const int32_t after = next < line.pitch.size() ? line.pitch[next] : 0;
                if (v) {
                    g.y = d.penY + g.overhang();
                    g.x = d.penX - d.metric(d.currentFont(), 0);
                } else {
                    g.x = d.penX + g.overhang();
                    g.y = d.penY;
                }
                along = reach(int64_t{along} + d.advance(g) + after);
            }
            if (v) {
                d.extentY = std::max(d.extentY, d.penY);
                d.extentX = std::max(d.extentX, std::abs(d.penX - d.metric(d.textFont, 0)));
            } else {
                d.extentX = std::max(d.extentX, d.penX);
                d.extentY = std::max(d.extentY, d.penY + d.metric(d.currentFont(), 1));
            }
            m_first = static_cast<uint32_t>(line.end);
        }
    }

    uint32_t m_first;
};

class CTextTyping::CState_CneterVertical : public CTextTyping::CState_Cneter {
public:
    using CState_Cneter::CState_Cneter;
};

// Only the choice of line ends differs. Collecting, centring and placing are inherited, and layOut
// calls this fill through the virtual.
class CTextTyping::CState_CneterWardwrap : public CTextTyping::CState_Cneter {
public:
    using CState_Cneter::CState_Cneter;

protected:
    // Lines break only after spaces; a line ending in a space is centred
    // without that space (and the pitch before it).
    SCollectedLine fill() const override
    {
        CTextTyping& d = *m_data;
        SCollectedLine line;
        // lineW is the width up to and including the last space that fitted; wordW is what has
        // been gathered since.
        int32_t lineW = 0, wordW = 0;
        bool overflow = false;
        size_t space = m_first;
        bool spaceFitted = false;
        size_t i = m_first;
        for (; i < d.glyphs.size(); ++i) {
            const STypingGlyph& g = d.glyphs[i];
            const char16_t c = static_cast<char16_t>(g.image.code);
            const int32_t p = wordW > 0 || lineW > 0 ? d.pitchBefore(c) : 0;
            line.pitch.push_back(p);
            wordW = reach(int64_t{wordW} + p + d.advance(g));
            d.prevChar = c;
            if (c != kSpace) continue;
            if (lineW + wordW > d.area[2]) {
                overflow = true;
                break;
            }
            lineW = reach(int64_t{lineW} + wordW);
            wordW = 0;
            space = i;
            spaceFitted = true;
        }
        if (overflow) {
            // The space stays on the line it ends, so the next line begins with a word. If no
            // space fitted, a single glyph is taken, which keeps layOut moving.
            line.end = spaceFitted ? space + 1 : m_first + 1;
            if (spaceFitted) {
                const STypingGlyph& s = d.glyphs[space];
                // A word of 40, a pitch of 2 and a space of 8 make lineW 50; the line is centred
                // as 40 wide, though the space still belongs to it.
                line.width = lineW - d.advance(s) - line.pitch[space - m_first];
            } else {
                line.width = d.advance(d.glyphs[m_first]);
            }
            // The scan ran on past the chosen end. Trimming makes layOut find no pitch after the
            // line's last glyph.
            line.pitch.resize(line.end - m_first);
            return line;
        }
        line.end = i;
        line.width = wordW >= 1 ? lineW + wordW : lineW;
        return line;
    }
};

// ---------------------------------------------------------------------------
// The typesetter

CTextTyping::~CTextTyping() { releaseLayoutData(); }

// Sets the font pointers to null and empties the lists without releasing anything, so on an object
// that has been typeset releaseLayoutData must come first.
void CTextTyping::initLayoutData()
{
    textFont = rubyFont = textItalicFont = rubyItalicFont = nullptr;
    prevChar = 0;
    rowSpace = pitchFull = pitchHalf = rubyOffset = 0;
    rubyMarginRate = 0.0f;
    hangCount = italic = 0;
    glyphs.clear();
    rubies.clear();
    states.clear();
}

// Type 1 wraps by words, 2 sets columns, and other values set plain lines. a[0] and a[1] are the
// margins, a[2] the line length and a[3] the column length. A width or height of 0 or less lets
// createTexture use the measured extent. The spacings, fonts and glyphs are left alone.
void CTextTyping::initialize(int type, int width, int height, const int a[4])
{
    typingType = type;
    textureWidth = width;
    textureHeight = height;
    std::copy(a, a + 4, area);
    penX = type == 2 ? area[2] : 0;
    penY = 0;
    extentX = extentY = 0;
    shadowOffsetX = shadowOffsetY = 0;
    shadowColor = 0;
    shadowAlpha = 0xFF000000u;
    fontColor = 0xFFFFFF;
    shadowType = 0;
    charset = 10;
}

// Leaves one row space before the first line or column, so rowSpace must be set beforehand. A
// negative one counts as 0 here, though newLine still uses it as it is.
void CTextTyping::resetPen()
{
    const int32_t s = std::max(rowSpace, 0);
    if (vertical()) {
        penX = -s;
        penY = 0;
    } else {
        penX = 0;
        penY = s;
    }
    hangCount = italic = 0;
}

// The result owns its image and one counted reference to the renderer; both are given back by
// freeGlyph. Copying a glyph does not add a reference, so just one of its copies may be freed.
// Without a renderer the glyph is empty, and drawing and freeing pass over it.
STypingGlyph CTextTyping::rasterise(Zelta::IFontRenderer* renderer, char16_t code) const
{
    STypingGlyph g;
    if (!renderer) return g;
    renderer->RenderGlyph(&g.image, code, 0);
    // The centring states read the character back from here when they work out pitches and look
    // for spaces.
    g.image.code = code;
    g.renderer = renderer;
    renderer->AddRef();
    return g;
}

// A cell of 20 with a bearing of 2 and an overhang of -1 moves the pen by 21.
int32_t CTextTyping::advance(const STypingGlyph& g) const
{
    return (vertical() ? g.image.cellHeight : g.image.cellWidth) + g.advanceAdjust() + g.overhang();
}

// A single character of 0x100 or above on either side makes the gap a full one: "A" after U+3042
// gets pitchFull, "A" after "B" gets pitchHalf. A zero prevChar marks a line start, which has no
// gap.
int32_t CTextTyping::pitchBefore(char16_t c) const
{
    if (prevChar == 0) return 0;
    return prevChar >= 0x100 || c >= 0x100 ? pitchFull : pitchHalf;
}

int32_t CTextTyping::metric(Zelta::IFontRenderer* renderer, int index) const
{
    if (!renderer) return 0;
    int m[2] = {0, 0};
    renderer->GetMetrics(m);
    return m[index];
}

// Rows go down and columns go left, by the row space plus the size of the font in use, which is
// the italic one inside italics. With a row space of 4 and a height of 24, penY goes from 4 to 32.
// The extents are not touched, so empty lines at the end add nothing to the texture.
void CTextTyping::newLine()
{
    if (vertical()) {
        penY = 0;
        penX = reach(int64_t{penX} - rowSpace - metric(currentFont(), 0));
    } else {
        penX = 0;
        penY = reach(int64_t{penY} + rowSpace + metric(currentFont(), 1));
    }
    prevChar = 0;
    hangCount = 0;
}

// The new state reads the pen or the glyph count as it is made, so the state below must have
// placed its held glyphs by then.
void CTextTyping::pushState(bool centring)
{
    std::unique_ptr<CState> state;
    if (typingType == 1)
        state = centring ? std::unique_ptr<CState>(new CState_CneterWardwrap(this))
                         : std::unique_ptr<CState>(new CState_BaseWardwrap(this));
    else if (typingType == 2)
        state = centring ? std::unique_ptr<CState>(new CState_CneterVertical(this))
                         : std::unique_ptr<CState>(new CState_BaseVertical(this));
    else
        state = centring ? std::unique_ptr<CState>(new CState_Cneter(this))
                         : std::unique_ptr<CState>(new CState_Base(this));
    states.push_back(std::move(state));
}

// Needs a state below the one removed. That state resumes last, so that it reads the pen the
// finished block has left behind.
void CTextTyping::popState()
{
    states.back()->suspend();
    states.back()->finish();
    states.pop_back();
    states.back()->resume();
}

// Expects empty font slots, as it overwrites them without releasing. Renderers made before a
// failure stay in their slots until releaseLayoutData or the destructor releases them.
int CTextTyping::typeset(Zelta::IFontManager* fonts, int textSize, int rubySize, int weight, int alphaBias,
                         const char* faceName, const std::string& text)
{
    if (!fonts || !faceName) return -1;
    const int v = vertical() ? 1 : 0;
    // The order must match sizes, and the odd places must be the italic fonts, because i % 2 is
    // passed as the italic flag.
    Zelta::IFontRenderer** slots[4] = {&textFont, &textItalicFont, &rubyFont, &rubyItalicFont};
    const int sizes[4] = {textSize, textSize, rubySize, rubySize};
    for (int i = 0; i < 4; ++i) {
        *slots[i] = fonts->CreateFontRenderer(faceName, charset, sizes[i], weight, v, i % 2, alphaBias);
        if (!*slots[i]) return -1;
    }
    CTextTokenizer tokenizer;
    if (!tokenizer.tokenize(text, 1)) return -1;
    pushState(false);
    size_t centred = 0;  // open CENTER blocks
    bool rubyOpen = false;
    for (const auto& line : tokenizer.lines)
        for (const STextToken& token : line) {
            const STextTag tag = readTextTag(token);
            switch (tag.kind) {
            case ETextTag::Ruby:
                // Without a reading an open ruby stays open over it.
                if (tag.reading) {
                    // The reading is rasterised now and placed in placeRubies, when the body has
                    // its final position. Until a closer is seen, end stays equal to first.
                    STypingRuby& ruby = rubies.emplace_back();
                    ruby.first = ruby.end = static_cast<uint32_t>(glyphs.size());
                    Zelta::IFontRenderer* font = italic ? rubyItalicFont : rubyFont;
                    for (char16_t c : toUtf16(*tag.reading))
                        if (!skipped(c) && c != kLineFeed) ruby.glyphs.push_back(rasterise(font, c));
                    rubyOpen = true;
                }
                break;
            case ETextTag::RubyEnd:
                // A closer without its opening ruby is ignored.
                if (rubyOpen) rubies.back().end = static_cast<uint32_t>(glyphs.size());
                rubyOpen = false;
                break;
            case ETextTag::Italic: italic = 1; break;
            case ETextTag::ItalicEnd: italic = 0; break;
            case ETextTag::Centre:
                // Suspending first puts a held word into the glyph list; otherwise the centring
                // state would start its count too early and take that word for its own.
                states.back()->suspend();
                pushState(true);
                states.back()->resume();
                ++centred;
                break;
            case ETextTag::CentreEnd:
                // The base state is never popped by a stray closer.
                if (centred > 0) {
                    popState();
                    --centred;
                }
                break;
            case ETextTag::Small:
            case ETextTag::SmallEnd:
            case ETextTag::Other:
            case ETextTag::None: break;
            }
            // Comes after the switch, so the text of a tag already uses the state and font which
            // that tag selects.
            if (!token.text.empty()) states.back()->typeText(toUtf16(token.text));
        }
    // From the top down, so that centred blocks left open are laid out before the state beneath
    // them finishes.
    for (auto it = states.rbegin(); it != states.rend(); ++it) (*it)->finish();
    states.clear();
    placeRubies();
    addMargins();
    return 0;
}

// A reading with as many glyphs as its body is set glyph over glyph; any other is spread evenly
// over the whole run. Body positions must be final, and still without margins.
void CTextTyping::placeRubies()
{
    const bool v = vertical();
    const float textFirst = static_cast<float>(metric(textFont, 0));
    const float textSecond = static_cast<float>(metric(textFont, 1));
    auto w = [v](const STypingGlyph& g) {
        return static_cast<float>((v ? g.image.cellHeight : g.image.cellWidth) + g.advanceAdjust() - g.overhang());
    };
    for (STypingRuby& ruby : rubies) {
        const size_t n = ruby.glyphs.size();
        // A ruby with no body glyph to stand on (an empty base at the end of
        // the text) is dropped.
        if (n == 0 || ruby.first >= glyphs.size()) {
            // Clearing the vector alone would not give back the images and renderer references.
            for (STypingGlyph& g : ruby.glyphs) freeGlyph(g);
            ruby.glyphs.clear();
            continue;
        }
        // A ruby that was never closed has m at 0, so its reading is spread over the single glyph
        // at first.
        const size_t m = ruby.end > ruby.first ? ruby.end - ruby.first : 0;
        if (n == m) {
            for (size_t k = 0; k < n; ++k) {
                const STypingGlyph& body = glyphs[ruby.first + k];
                STypingGlyph& r = ruby.glyphs[k];
                const float rm0 = static_cast<float>(metric(r.renderer, 0));
                const float rm1 = static_cast<float>(metric(r.renderer, 1));
                if (!v) {
                    // Centres the reading glyph on its body glyph, rounding to the nearest pixel:
                    // a body 24 wide at 48 and a reading 12 wide give 54.5, cut to 54.
                    r.x = static_cast<int32_t>((w(body) - w(r)) * 0.5f + body.x + 0.5f);
                    // The reading's bottom edge lies a quarter of the body cell below that cell's
                    // top. A body 24 high at y 30 and a reading 12 high give 24 with no offset.
                    r.y = static_cast<int32_t>(body.image.cellHeight * 0.25f + rubyOffset + body.y - rm1 + 0.5f);
                } else {
                    r.y = static_cast<int32_t>((w(body) - w(r)) * 0.5f + body.y + 0.5f);
                    r.x = static_cast<int32_t>(body.x + textFirst - rm0 + rubyOffset + body.image.cellWidth * 0.25f +
                                               0.5f);
                }
            }
            continue;
        }
        // Spread over the run, which may go over several lines or columns.
        const size_t last = std::min<size_t>(std::max(ruby.end, ruby.first + 1), glyphs.size());
        const STypingGlyph& b0 = glyphs[ruby.first];
        float across = v ? b0.image.cellWidth * 0.25f + b0.x + 0.5f + rubyOffset
                         : b0.image.cellHeight * 0.25f + b0.y + 0.5f + rubyOffset;
        float runWidth = 0.0f, maxEnd = 0.0f;
        bool wrapped = false;
        int32_t segStart = v ? b0.y : b0.x, segLine = v ? b0.x : b0.y;
        float segEnd = 0.0f;
        for (size_t i = ruby.first; i < last; ++i) {
            const STypingGlyph& g = glyphs[i];
            const int32_t line = v ? g.x : g.y;
            // A glyph further down, or further left in columns, shows that the body has wrapped.
            // The finished piece is added to the run: 60 to 100 on one line and 0 to 20 on the
            // next make 60, with maxEnd 100.
            if (v ? line < segLine : line > segLine) {
                runWidth += segEnd - static_cast<float>(segStart);
                wrapped = true;
                segLine = line;
                segStart = v ? g.y : g.x;
            }
            segEnd = static_cast<float>((v ? g.y + g.image.cellHeight : g.x + g.image.cellWidth) + g.overhang());
            maxEnd = std::max(maxEnd, segEnd);
        }
        runWidth += segEnd - static_cast<float>(segStart);
        float rubyWidth = 0.0f;
        for (const STypingGlyph& g : ruby.glyphs) rubyWidth += static_cast<float>(advance(g));
        const float spacing =
            spreadRubySpacing(runWidth, rubyWidth, n, rubyMarginRate, metric(rubyFont, v ? 1 : 0));
        const float spread = n >= 2 ? static_cast<float>(n - 1) * spacing + rubyWidth : rubyWidth;
        // Centres the spread reading on the run. For a run of 60 starting at 60, three glyphs of
        // 12 with a spacing of 6 take 48, so the pen starts at 66. A reading wider than the run
        // starts before it.
        float pen = static_cast<float>(v ? b0.y : b0.x) - (spread - runWidth) * 0.5f;
        for (STypingGlyph& r : ruby.glyphs) {
            const int32_t cell = v ? r.image.cellHeight : r.image.cellWidth;
            // A reading glyph follows the body to the next line once its middle reaches the end of
            // the longest piece. With maxEnd at 100 and a cell of 12, a pen of 92 stays, while 96
            // moves on and becomes -4.
            if (wrapped && maxEnd <= static_cast<float>(cell / 2) + pen) {
                pen -= maxEnd;
                if (v)
                    across -= static_cast<float>(rowSpace) + textFirst;
                else
                    across += static_cast<float>(rowSpace) + textSecond;
            }
            if (v) {
                r.y = static_cast<int32_t>(pen) + r.overhang();
                r.x = static_cast<int32_t>(textFirst) + static_cast<int32_t>(across) - metric(r.renderer, 0);
            } else {
                r.x = static_cast<int32_t>(pen) + r.overhang();
                r.y = static_cast<int32_t>(across) - metric(r.renderer, 1);
            }
            // The pen stays a float and each glyph is cut to whole pixels on its own, so fractions
            // of the spacing do not build up into drift.
            pen += static_cast<float>(cell) + spacing + static_cast<float>(r.overhang() + r.advanceAdjust());
        }
    }
}

// Readings may reach past the body, so they widen the extent before the margins are added. It must
// run once per layout, as each run adds the margins again.
void CTextTyping::addMargins()
{
    const bool v = vertical();
    for (const STypingRuby& ruby : rubies)
        for (const STypingGlyph& g : ruby.glyphs) {
            if (v)
                extentY = std::max(extentY, g.y + g.image.cellHeight);
            else
                extentX = std::max(extentX, g.x + g.image.cellWidth);
        }
    extentX += 2 * area[0];
    extentY += 2 * area[1];
    // Columns are measured from the right edge, so their margin moves them left. With a margin of
    // 8, a column 24 wide at -24 goes to -32; the extent is 40, and createTexture brings the
    // column to 8, leaving 8 on either side.
    const int32_t dx = v ? -area[0] : area[0];
    auto move = [&](STypingGlyph& g) {
        g.x += dx;
        g.y += area[1];
    };
    for (STypingGlyph& g : glyphs) move(g);
    for (STypingRuby& ruby : rubies)
        for (STypingGlyph& g : ruby.glyphs) move(g);
}

void blurOutline(uint32_t* pixels, int width, int rows, int pitchPixels, int radius, uint32_t opacity)
{
    // Indexed by |dx| + |dy|, in 256ths. A radius of 3 reaches 3 + 3 = 6, the last entry, so
    // raising the cap on r needs a longer table.
    static constexpr uint32_t kWeight[7] = {256, 240, 196, 128, 64, 32, 16};
    const int r = std::min(radius, 3);
    // A band reads up to three rows beyond its own, which another thread may be writing; the copy
    // also keeps blurred values from being blurred again.
    const std::vector<uint32_t> snapshot(pixels, pixels + static_cast<size_t>(rows) * pitchPixels);
    auto band = [&](int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < pitchPixels; ++x) {
                uint32_t sum = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        const int sx = x + dx, sy = y + dy;
                        if (sy < 0 || sy >= rows || sx < 0 || sx >= width) continue;
                        const uint32_t alpha = snapshot[static_cast<size_t>(sy) * pitchPixels + sx] >> 24;
                        // An opaque neighbour one step away adds 255 * 240 >> 8 = 239. Several
                        // neighbours can pass 255, hence the cap after the loops.
                        sum += (alpha * kWeight[std::abs(dx) + std::abs(dy)]) >> 8;
                    }
                sum = std::min<uint32_t>(sum, 255);
                uint32_t& px = pixels[static_cast<size_t>(y) * pitchPixels + x];
                px = (px & 0xFFFFFFu) | (((sum * opacity) >> 8) << 24);
            }
    };
    std::future<void> bands[4];
    bool told = false;
    for (int k = 0; k < 4; ++k) {
        // The bands meet without gap or overlap, so no two threads write the same pixel: 10 rows
        // give 0-2, 2-5, 5-7 and 7-10, each end excluded.
        const int first = k * rows / 4, end = k == 3 ? rows : (k + 1) * rows / 4;
        // A band the system refuses a thread for is made here: the picture
        // comes out the same, only later. Said once for the outline.
        try {
            bands[k] = std::async(std::launch::async, band, first, end);
        } catch (const std::system_error& error) {
            if (!told)
                std::fprintf(stderr,
                             "quillmere_Trial: a text's outline is blurred on the game's thread: no thread could be "
                             "started for it: %s\n",
                             error.what());
            told = true;
            band(first, end);
        }
    }
    // The threads use the snapshot and the caller's pixels by reference, so all must be done
    // before returning. A band made on this thread has no valid future.
    for (auto& b : bands)
        if (b.valid()) b.get();
}

Zelta::ITexture* CTextTyping::createTexture(Zelta::IGraphics* graphics)
{
    if (!graphics) return nullptr;
    const int W = textureWidth > 0 ? textureWidth : extentX;
    const int H = textureHeight > 0 ? textureHeight : extentY;
    // Turns distances from the right edge into texture positions. It changes the stored glyphs, so
    // vertical text allows one call per layout.
    if (vertical()) {
        for (STypingGlyph& g : glyphs) g.x += W;
        for (STypingRuby& ruby : rubies)
            for (STypingGlyph& g : ruby.glyphs) g.x += W;
    }
    // Made clear and not sent: the one Unlock below sends the whole text.
    Zelta::ITexture* texture = graphics->CreateClearTexture(W, H);
    if (!texture) return nullptr;
    if (texture->Lock(6, 0) < 0 || !texture->GetPixels()) {
        // Never sent, it would draw whatever its storage held.
        texture->Release();
        return nullptr;
    }
    auto* pixels = static_cast<uint32_t*>(texture->GetPixels());
    const int pitch = texture->GetPitch();
    const int pitchPixels = pitch / 4;
    // Gives a colour to fully clear pixels and leaves their alpha at 0. They stay invisible, but
    // filtered sampling at glyph edges then mixes in this colour instead of black.
    auto fillTransparent = [&](uint32_t colour) {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W && x < pitchPixels; ++x) {
                uint32_t& px = pixels[static_cast<size_t>(y) * pitchPixels + x];
                if ((px >> 24) == 0) px = colour & 0xFFFFFFu;
            }
    };
    auto drawAll = [&](int dx, int dy, uint32_t colour) {
        auto draw = [&](const STypingGlyph& g) {
            if (g.renderer) g.renderer->DrawGlyph(&g.image, pixels, g.x + dx, g.y + dy, pitch, H, colour);
        };
        for (const STypingGlyph& g : glyphs) draw(g);
        for (const STypingRuby& ruby : rubies)
            for (const STypingGlyph& g : ruby.glyphs) draw(g);
    };
    if (shadowType != 0) {
        fillTransparent(shadowColor);
        const bool outline = shadowType == 15;
        // The addition joins the two parts only while shadowAlpha keeps to the top byte and
        // shadowColor to the lower three: 0x80000000 and 0x102030 give 0x80102030. An outline is
        // drawn opaque because blurOutline applies the opacity afterwards, and it would otherwise
        // count twice.
        const uint32_t colour = (shadowAlpha + shadowColor) | (outline ? 0xFF000000u : 0u);
        drawAll(outline ? 0 : shadowOffsetX, outline ? 0 : shadowOffsetY, colour);
        // For an outline shadowOffsetX is the blur radius, not a shift. The blur must come before
        // the text is drawn, or it would soften the text too.
        if (outline) blurOutline(pixels, W, H, pitchPixels, shadowOffsetX, shadowAlpha >> 24);
    }
    fillTransparent(fontColor);
    drawAll(0, 0, fontColor | 0xFF000000u);
    fillTransparent(shadowColor);
    texture->Unlock();
    return texture;
}

// The image goes back to the renderer before the reference that keeps the renderer alive is
// dropped. The null pointer then makes a second call do nothing.
void CTextTyping::freeGlyph(STypingGlyph& g)
{
    if (!g.renderer) return;
    g.renderer->FreeGlyph(&g.image);
    g.renderer->Release();
    g.renderer = nullptr;
}

// May be called repeatedly, and again by the destructor, because the pointers are set to null and
// the lists emptied. The pen, extents and colours keep their values.
void CTextTyping::releaseLayoutData()
{
    for (STypingGlyph& g : glyphs) freeGlyph(g);
    for (STypingRuby& ruby : rubies)
        for (STypingGlyph& g : ruby.glyphs) freeGlyph(g);
    for (Zelta::IFontRenderer** font : {&textFont, &rubyFont, &textItalicFont, &rubyItalicFont}) {
        if (*font) (*font)->Release();
        *font = nullptr;
    }
    states.clear();
    glyphs.clear();
    rubies.clear();
}

}  // namespace Ostrel
