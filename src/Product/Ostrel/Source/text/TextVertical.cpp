/*
 * Lays tokenized text out in columns and hands the result to the text object's record lists. Tags
 * change the state of a pass, and characters move a pen kept in the owner and become pending
 * records whose x grows from column to column. Centring and ruby placement work on those pending
 * records by index, so they need the unmirrored coordinates. Only when all tokens are walked is x
 * mirrored; the records are then either appended to the owner or used to reposition the ones it
 * already holds.
 */
#include "text/TextVertical.h"

#include <algorithm>
#include <cstdint>

#include "Zelta/TextCodec.h"
#include "app/AppServices.h"
#include "text/Font.h"
#include "text/NGCode.h"
#include "text/TextTokenizer.h"

namespace Ostrel {

namespace {

// Length of a glyph down the column, without its overhang.
int32_t visibleHeight(const SFontGlyph& g) { return g.height - g.overhang + g.advanceAdjust; }

// Mirrors layout x so that column 0 ends at the right edge, each glyph
// centred on the mean width of the records given.
void mirror(std::vector<STextCharacter>& records, int32_t fieldWidth)
{
    // Keeps the division by the record count below away from zero.
    if (records.empty()) return;
    float mean = 0.0f;
    for (const STextCharacter& r : records) mean += static_cast<float>(r.width);
    mean /= static_cast<float>(records.size());
    for (STextCharacter& r : records) {
        const float width = static_cast<float>(r.width);
        // In a field 400 wide with a mean of 24, a glyph 24 wide at x 0 lands at 376. One 12 wide
        // lands at 382, which leaves 6 on either side of it within the same column.
        r.pos.x = static_cast<float>(fieldWidth) - r.pos.x - width - (mean - width) * 0.5f;
    }
}

}  // namespace

// The state of one layout call: fonts, the pending records, the centred run
// and the open ruby.
class CTextVertical::Pass {
public:
    // Pen, column and line state is used through the owner and outlives the pass; italic, centring
    // and ruby state starts anew with each pass.
    Pass(CTextVertical& owner, CFont& font, CFont& rubyFont) : o(owner), font(font), rubyFont(rubyFont)
    {
        font.getCellSize(cellWidth, cellHeight);
        rubyFont.getCellSize(rubyCellWidth, rubyCellHeight);
    }

    void run(const std::vector<std::vector<STextToken>>& lines)
    {
        walkTokens(lines, [&](const STextToken& token) { tag(token); },
                   [&](const std::wstring& units) {
                       walkLineUnits(
                           units, n,
                           [&] {
                               // The first call may only move the run to a new column and return
                               // true. It has then set startPen to 0, so the second call cannot
                               // move it again and centres it there.
                               if (centreRun()) centreRun();
                               newColumn();
                           },
                           [&](uint32_t c) { character(c); });
                   });
    }

    std::vector<STextCharacter> pending, pendingRuby;

private:
    SFontGlyph glyphOf(const STextCharacter& r) { return font.getGlyph(static_cast<uint32_t>(r.code), r.italic); }
    // The column width is 0 until a character is placed, so an empty column advances by the font's
    // cell width. The sum is made in 64 bits so that it cannot overflow before it is clamped.
    int64_t columnAdvance() const { return int64_t{o.columnWidth ? o.columnWidth : cellWidth} + o.rowSpace; }

    void tag(const STextToken& token)
    {
        const STextTag tag = readTextTag(token);
        switch (tag.kind) {
        case ETextTag::Ruby:
            // An empty reading means that no ruby is open, and RubyEnd then places nothing. The
            // base characters are those pending from rubyStart on.
            reading.clear();
            if (tag.reading) {
                Zelta::Utf8ToUtf16(*tag.reading, reading);
                rubyStart = pending.size();
            }
            break;
        case ETextTag::RubyEnd:
            if (!reading.empty()) placeRuby();
            reading.clear();
            break;
        case ETextTag::Italic: italic = 1; break;
        case ETextTag::ItalicEnd: italic = 0; break;
        case ETextTag::Centre:
            centreActive = true;
            startPen = o.penY;
            startCharacter = static_cast<long>(pending.size());
            startRuby = static_cast<long>(pendingRuby.size());
            break;
        case ETextTag::CentreEnd:
            centreActive = false;
            if (centreRun()) centreRun();
            startCharacter = startRuby = -1;
            // Without a character yet the pen stays where it is.
            if (!pending.empty()) {
                const STextCharacter& last = pending.back();
                // Centring shifts the records but not the pen, so the pen is set again from the
                // end of the last record; text after the run would otherwise start at the
                // uncentred place.
                o.penY = clampedPen(static_cast<double>(last.pos.y) + last.height + glyphOf(last).advanceAdjust);
            }
            break;
        // Vertical text has no small style.
        case ETextTag::Small:
        case ETextTag::SmallEnd:
        case ETextTag::Other:
        case ETextTag::None: break;
        }
    }

    void newColumn()
    {
        o.penY = 0;
        // Must come before columnWidth is cleared, since the advance is taken from it: a column 24
        // wide with a row space of 4 moves the pen by 28.
        o.penX = clampedPen(static_cast<double>(o.penX + columnAdvance()));
        o.extentWidth = o.penX;
        o.columnWidth = 0;
        o.lineCount += 1;
        o.prevWide = 0;
        hold = 0;
        o.atLineStart = 1;
        o.smallKanaRun = 0;
        o.lastCode = 0;
        // With field type 1, a column whose cell would cross the field's width starts again at x
        // 0: pen 84 and cell 24 give 108 in a field of 100. The extent has already taken the pen
        // from before this reset.
        if (int64_t{cellWidth} + o.penX > o.fieldWidth && o.fieldType == 1) o.penX = 0;
    }

    // Centres the open run down the column; true when it moved to a new
    // column instead.
    bool centreRun()
    {
        // No character has joined the run yet. While centring is on, the start index is kept, so
        // that characters still to come belong to the run.
        if (startCharacter < 0 || static_cast<size_t>(startCharacter) >= pending.size()) {
            if (!centreActive) startCharacter = startRuby = -1;
            startPen = 0;
            return false;
        }
        const STextCharacter& first = pending[static_cast<size_t>(startCharacter)];
        const STextCharacter& last = pending.back();
        const SFontGlyph gf = glyphOf(first), gl = glyphOf(last);
        // For a run from 40 to 140 in a field 480 high, leaving out overhang and adjustment, this
        // is (480 + 40 - 140) / 2 - 40 = 150. The run then stands from 190 to 290, with 190 free
        // at both ends.
        const int64_t shift =
            (int64_t{o.fieldHeight} + clampedPen(first.pos.y) - o.penY - gf.overhang + gl.advanceAdjust) / 2 - startPen;
        const size_t fromRuby = static_cast<size_t>(std::max(0L, startRuby));
        // Centred, the run would reach back over the text before it in this column. A run from 300
        // to 400 in a field of 480 would start at 190, so it moves to the next column, from 0 to
        // 100, for the next call to centre.
        if (startPen != 0 && static_cast<float>(startPen) > static_cast<float>(gl.advanceAdjust + shift) + first.pos.y) {
            const int64_t oldX = o.penX;
            o.penY = clampedPen(static_cast<double>(int64_t{o.penY} - startPen));
            o.penX = clampedPen(static_cast<double>(o.penX + columnAdvance()));
            o.extentWidth = o.penX;
            o.columnWidth = 0;
            o.lineCount += 1;
            hold = 0;
            o.atLineStart = 1;
            const Zelta::Vector2D by(static_cast<float>(o.penX - oldX), -static_cast<float>(startPen));
            for (size_t k = static_cast<size_t>(startCharacter); k < pending.size(); ++k) pending[k].pos += by;
            for (size_t k = fromRuby; k < pendingRuby.size(); ++k) pendingRuby[k].pos += by;
            startPen = 0;
            return true;
        }
        for (size_t k = static_cast<size_t>(startCharacter); k < pending.size(); ++k)
            pending[k].pos.y += static_cast<float>(shift);
        // Only ruby at the same x as the last one follows the shift; the run's ruby at another x
        // keeps its place.
        if (!pendingRuby.empty())
            for (size_t k = fromRuby; k < pendingRuby.size(); ++k)
                if (pendingRuby[k].pos.x == pendingRuby.back().pos.x) pendingRuby[k].pos.y += static_cast<float>(shift);
        // While centring stays on, the next run opens right behind this one, so each column is
        // centred by itself.
        startCharacter = centreActive ? static_cast<long>(pending.size()) : -1;
        startRuby = centreActive ? static_cast<long>(pendingRuby.size()) : -1;
        startPen = 0;
        return false;
    }

    void character(uint32_t c)
    {
        // When upright text follows an italic character, the advance adjustment of that last glyph
        // is taken off the pen again.
        if (!italic && o.penY > 0 && !pending.empty() && pending.back().italic)
            o.penY = clampedPen(static_cast<double>(int64_t{o.penY} - glyphOf(pending.back()).advanceAdjust));
        const SFontGlyph g = font.getGlyph(c, italic);
        o.columnWidth = std::max(o.columnWidth, g.width);
        // Pitch goes between characters, never before the first of a column. The wide pitch needs
        // both neighbours above code 255.
        if (!o.atLineStart)
            o.penY = clampedPen(static_cast<double>(int64_t{o.penY} + ((c > 255 && o.prevWide) ? o.pitchWide : o.pitchNarrow)));
        const int64_t advance = int64_t{g.advanceAdjust} + g.height + g.overhang;
        o.atLineStart = 0;
        // An opening bracket that would leave no room below it goes to the
        // next column with its successor.
        if (int64_t{o.pitchWide} + g.height + advance + o.penY > o.fieldHeight && isNGCode(ngCodeEndOfLine, c))
            o.penY = o.fieldHeight;
        const bool small = isNGCode(ngCodeSmallKana, c);
        // A bracket sent on above has the pen at the field's height, so its advance takes it into
        // this branch too. The fit is not tested again after the break, so a glyph taller than the
        // field is still placed.
        if (advance + o.penY > o.fieldHeight) {
            // A character allowed to hang stays in this column beyond the field's height, and hold
            // counts it until the next break.
            if (hangsPastLineEnd(c, hold, o.smallKanaRun, o.lastCode)) {
                ++hold;
            } else {
                // When centreRun returns true it has already moved the run and the pen to the next
                // column; newColumn would then skip one and part the character from its run.
                if (!centreRun()) newColumn();
                o.atLineStart = 1;
                hold = 0;
            }
        }
        o.penY = clampedPen(static_cast<double>(int64_t{o.penY} + g.overhang));
        // With n = 2 the delay is -96, so the record stays invisible until the typing value has
        // passed 96.
        pending.push_back(makeTextRecord(g, static_cast<float>(o.penX), static_cast<float>(o.penY), c, italic,
                                         -48.0f * static_cast<float>(n), 0));
        o.penY = clampedPen(static_cast<double>(int64_t{o.penY} + g.advanceAdjust + g.height));
        o.atLineStart = 0;
        // This and the two fields below describe the previous character to the next call, so they
        // change only after the pitch and overflow tests have read them.
        o.lastCode = static_cast<int32_t>(c);
        o.extentHeight = std::max(o.extentHeight, o.penY);
        o.extentWidth = std::max(o.extentWidth, clampedPen(static_cast<double>(int64_t{o.penX} + o.columnWidth)));
        o.smallKanaRun = small ? o.smallKanaRun + 1 : 0;
        o.prevWide = c > 255 ? 1 : 0;
    }

    void placeRuby()
    {
        // A reading without base characters has nothing to stand beside.
        if (rubyStart >= pending.size()) return;
        const size_t m = reading.size(), b = pending.size() - rubyStart;
        const auto add = [&](size_t k, float x, float y, float delay) {
            const uint32_t code = static_cast<uint32_t>(reading[k]);
            pendingRuby.push_back(makeTextRecord(rubyFont.getGlyph(code, italic), x, y, code, italic, delay, 1));
        };
        // With as many units as base characters, each unit is centred on its own base and typed
        // together with it.
        if (m == b) {
            for (size_t k = 0; k < m; ++k) {
                const STextCharacter& base = pending[rubyStart + k];
                const SFontGlyph gr = rubyFont.getGlyph(static_cast<uint32_t>(reading[k]), italic);
                const SFontGlyph gb = font.getGlyph(static_cast<uint32_t>(base.code), italic);
                const float y = static_cast<float>(clampedPen(
                    static_cast<float>(base.height - gb.overhang + gb.advanceAdjust - visibleHeight(gr)) * 0.5f +
                    base.pos.y + 0.5f));
                // Layout x is mirrored later, so going left here puts the ruby on the right of its
                // column.
                const float x = static_cast<float>(clampedPen(base.pos.x - static_cast<float>(rubyCellWidth)));
                add(k, x, y, base.typedAlpha);
            }
            return;
        }
        const STextCharacter& first = pending[rubyStart];
        const STextCharacter& last = pending.back();
        float top = first.pos.y, lastBottom = 0.0f, maxBottom = 0.0f, sum = 0.0f;
        int32_t columnX = clampedPen(first.pos.x);
        bool multiColumn = false;
        for (size_t k = rubyStart; k < pending.size(); ++k) {
            const STextCharacter& base = pending[k];
            if (clampedPen(base.pos.x) != columnX) {
                // A change of x ends one column's part of the base text. Parts from 400 to 448 and
                // from 0 to 24 add up to a length of 72.
                sum += lastBottom - top;
                top = base.pos.y;
                columnX = clampedPen(base.pos.x);
                multiColumn = true;
            }
            lastBottom = static_cast<float>(base.height + base.overhang) + base.pos.y;
            maxBottom = k == rubyStart ? lastBottom : std::max(maxBottom, lastBottom);
        }
        const float baseLength = lastBottom - top + sum;
        float rubyLength = 0.0f;
        for (wchar_t unit : reading) {
            const SFontGlyph gr = rubyFont.getGlyph(static_cast<uint32_t>(unit), italic);
            rubyLength += static_cast<float>(gr.overhang + gr.advanceAdjust + gr.height);
        }
        const float spacing = spreadRubySpacing(baseLength, rubyLength, m, o.rubyMarginRate, rubyCellHeight);
        if (m >= 2) rubyLength += spacing * static_cast<float>(m - 1);
        // Centres the reading on the base: 60 of ruby over 72 of base starts 6 below the first
        // character, and a longer reading starts above it.
        float y = first.pos.y - (rubyLength - baseLength) * 0.5f;
        float x = first.pos.x;
        const float tFirst = first.typedAlpha, tLast = last.typedAlpha;
        for (size_t k = 0; k < m; ++k) {
            const SFontGlyph gr = rubyFont.getGlyph(static_cast<uint32_t>(reading[k]), italic);
            // A unit whose middle reaches the lowest base end goes on in the next column. With
            // maxBottom 448, y 445 and height 12, the middle is at 451, so y becomes -3.
            if (multiColumn && y + static_cast<float>(gr.height / 2) >= maxBottom) {
                y -= maxBottom;
                x += static_cast<float>(columnAdvance());
            }
            // Spreads the delays from the first base character's to the last's: three units
            // between -48 and -144 get -48, -96 and -144. A single unit takes the midpoint, as m -
            // 1 would be a zero divisor.
            const float t = m == 1 ? 0.5f : static_cast<float>(k) / static_cast<float>(m - 1);
            add(k, static_cast<float>(clampedPen(x - static_cast<float>(rubyCellWidth))),
                static_cast<float>(clampedPen(y)), tFirst + t * (tLast - tFirst));
            y += static_cast<float>(gr.height + gr.advanceAdjust + gr.overhang) + spacing;
        }
    }

    CTextVertical& o;
    CFont& font;
    CFont& rubyFont;
    int32_t cellWidth = 0, cellHeight = 0, rubyCellWidth = 0, rubyCellHeight = 0;
    int italic = 0;
    bool centreActive = false;
    // The pen where the open run began; 0 once the run has been moved or centred, which also rules
    // out a further move.
    int32_t startPen = 0;
    // Indices into pending and pendingRuby; -1 while no run is open.
    long startCharacter = -1, startRuby = -1;
    int hold = 0;
    std::wstring reading;
    size_t rubyStart = 0;
    // Starts at 0 in every pass, so appended text counts its delays from its own beginning.
    unsigned n = 0;
};

void CTextVertical::clear()
{
    CText::clear();
    atLineStart = 1;
}

// Appended text adds records; an empty string lays the present text out again and changes
// positions only. Returns -1, with no pass run, when beginLayout fails.
int CTextVertical::layoutRecords(const std::string& appended)
{
    CFont* textFont = nullptr;
    CFont* rubyFont = nullptr;
    CTextTokenizer tokenizer;
    if (!beginLayout(appended, 1, textFont, rubyFont, tokenizer)) return -1;
    const bool appending = !appended.empty();
    Pass pass(*this, *textFont, *rubyFont);
    pass.run(tokenizer.lines);
    // Text and ruby are mirrored apart, each against its own mean width, so that narrow ruby does
    // not shift the text.
    mirror(pass.pending, fieldWidth);
    mirror(pass.pendingRuby, fieldWidth);
    if (appending) {
        // Each record keeps the glyph it was laid out from: texture, cell
        // and style come from one lookup.
        for (STextCharacter& r : pass.pending) {
            records.push_back(r);
            // The list holds pointers into records, so records must keep its elements in place as
            // it grows.
            characters.push_back(&records.back());
        }
        for (STextCharacter& r : pass.pendingRuby) {
            records.push_back(r);
            rubies.push_back(&records.back());
        }
    } else {
        // Only the position is taken over, so a record keeps its glyph and the alpha it has
        // reached. The double bound covers a pass that yields more or fewer records than are held.
        for (size_t k = 0; k < pass.pending.size() && k < characters.size(); ++k) characters[k]->pos = pass.pending[k].pos;
        for (size_t k = 0; k < pass.pendingRuby.size() && k < rubies.size(); ++k) rubies[k]->pos = pass.pendingRuby[k].pos;
    }
    computeCorners();
    return 0;
}

void CTextVertical::adjustCharacterOffsets()
{
    for (STextCharacter& record : records)
        for (Zelta::Vector4D& offset : record.cornerOffsets) offset = Zelta::Vector4D(0, 0, 0, 0);
}

}  // namespace Ostrel
