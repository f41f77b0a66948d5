/*
 * Lays out text word by word: characters are buffered at positions relative to the word's start
 * and placed once the word's end is known. Pass::run feeds units to join, which grows the buffer,
 * and endWord decides on wrapping or cutting before it moves the buffer to the owner's pen. The
 * pen, extents and line height live in the owner, so appended text goes on where the last call
 * stopped. Appended text makes new records; otherwise the existing characters only get new
 * positions. layoutRecords ends with computeCorners, which needs those positions.
 */
#include "text/TextEnglish.h"

#include <cstdint>
#include <cwctype>

#include "Zelta/TextCodec.h"
#include "app/AppServices.h"
#include "text/Font.h"
#include "text/TextTokenizer.h"

namespace Ostrel {

namespace {

// Characters a word may end with past the field's edge (at most two).
bool isTrailing(int32_t code) {
  switch (code) {
  case ' ':
  case '.':
  case ')':
  case '"':
  case '?':
  case '!':
  case '\'':
  case '}':
    return true;
  default:
    return false;
  }
}

bool isLineBreak(uint32_t c) { return c == 13 || c == 10; }

} // namespace

// The state of one layout call: fonts, the word being measured, the centred
// run and the record index.
class CTextEnglish::Pass {
public:
  Pass(CTextEnglish &owner, CFont &font, CFont &rubyFont, bool appending)
      : o(owner), font(font), rubyFont(rubyFont), appending(appending) {
    int32_t cellWidth = 0;
    font.getCellSize(cellWidth, cellHeight);
    if (appending)
      i = o.characters.size();
  }

  void run(const std::vector<std::vector<STextToken>> &lines) {
    walkTokens(
        lines, [&](const STextToken &token) { tag(token); },
        [&](const std::wstring &units) {
          letters = 0;
          for (size_t j = 0; j < units.size(); ++j) {
            const uint32_t c = static_cast<uint32_t>(units[j]);
            o.prevWide = 0;
            bool wordEnds = false, lineBreak = false;
            if (c > 255) {
              o.prevWide = 1;
            } else if (isLineBreak(c)) {
              lineBreak = wordEnds = true;
              // Any two neighbouring break units count as one break, so CR LF starts a single
              // line, and so does LF LF within the same run.
              if (j + 1 < units.size() && isLineBreak(units[j + 1]))
                ++j;
            } else if (c == ' ') {
              wordEnds = true;
            } else if (c != 9 && std::iswalnum(static_cast<wint_t>(c))) {
              ++letters;
            }
            // A word ends with its run of units at the latest, so the buffer is empty whenever tag
            // changes the style or the centred run.
            if (j + 1 == units.size())
              wordEnds = true;
            // A tab is dropped but still counts for the typing.
            if (!lineBreak && c != 9)
              join(c, units, j);
            if (wordEnds)
              endWord(j, lineBreak);
            ++n;
          }
        });
  }

private:
  CFont &fontOf(int small) { return small ? rubyFont : font; }
  SFontGlyph glyphOf(const STextCharacter &r) {
    return fontOf(r.small).getGlyph(static_cast<uint32_t>(r.code), r.italic);
  }

  void tag(const STextToken &token) {
    switch (readTextTag(token).kind) {
    case ETextTag::Italic:
      italic = 1;
      break;
    case ETextTag::ItalicEnd:
      italic = 0;
      break;
    case ETextTag::Small:
      small = 1;
      break;
    case ETextTag::SmallEnd:
      small = 0;
      break;
    case ETextTag::Centre:
      centreActive = true;
      startPen = o.penX;
      startCharacter = static_cast<long>(i);
      break;
    case ETextTag::CentreEnd:
      centreActive = false;
      if (!centreRun())
        centreRun();
      // Without a character yet the pen stays where it is.
      if (i > 0) {
        const STextCharacter *last = o.characters[i - 1];
        const SFontGlyph g = glyphOf(*last);
        o.penX = clampedPen(static_cast<double>(last->pos.x) + last->width +
                            g.advanceAdjust);
      }
      break;
    // English text shows no reading: the base arrives as a text run and is
    // laid out as ordinary text.
    case ETextTag::Ruby:
    case ETextTag::RubyEnd:
    case ETextTag::Other:
    case ETextTag::None:
      break;
    }
  }

  void join(uint32_t c, const std::wstring &units, size_t j) {
    const SFontGlyph g = fontOf(small).getGlyph(c, italic);
    if (!italic) {
      const STextCharacter *previous =
          !word.empty() ? &word.back()
                        : (i > 0 ? o.characters[i - 1] : nullptr);
      // Upright text after italic starts past the italic lean.
      if (previous && previous->italic)
        wordPenX -= static_cast<float>(glyphOf(*previous).advanceAdjust);
    }
    // The x is relative to the word and the y is 0 until endWord adds the pen. The delay falls by
    // 48 per unit, so n = 3 gives -144.
    STextCharacter record =
        makeTextRecord(g, wordPenX + static_cast<float>(g.overhang), 0.0f, c,
                       italic, -48.0f * static_cast<float>(n), 0);
    record.small = small;
    word.push_back(record);
    wordUnits.push_back(j);
    const int32_t advance = g.advanceAdjust + g.width + g.overhang;
    // This adds the pitch that followed the previous character, while wordPenX also takes the one
    // after this character. Two glyphs of advance 10 with pitch 2 and a further unit behind them
    // give a wordPenX of 24 but a wordWidth of 22, if pitchAfter began at 0.
    wordWidth += static_cast<float>(advance) + pitchAfter;
    wordPenX += static_cast<float>(advance);
    // Looks ahead for the next unit that counts, as the pitch is wide only between two units above
    // 255. If the run holds no such unit, no pitch is added.
    for (size_t k = j + 1; k < units.size(); ++k) {
      const uint32_t next = static_cast<uint32_t>(units[k]);
      if (next == '#' || next == '{' || next == '}' || isLineBreak(next))
        continue;
      const int32_t pitch = c > 255 && next > 255 ? o.pitchWide : o.pitchNarrow;
      wordPenX += static_cast<float>(pitch);
      pitchAfter = static_cast<float>(pitch);
      break;
    }
  }

  // Decides where the buffered word goes, places it and empties the buffer. j is the caller's unit
  // index and is set back when part of the word must be laid out again.
  void endWord(size_t &j, bool lineBreak) {
    // Up to two closing characters may stand past the field's edge.
    for (size_t k = 0; k < 2 && k < word.size(); ++k) {
      // The tail is read backwards: in "yes!) " the space and the bracket are left out, while the
      // exclamation mark still counts.
      const STextCharacter &r = word[word.size() - 1 - k];
      if (!isTrailing(r.code))
        break;
      wordWidth -= static_cast<float>(glyphOf(r).width);
    }
    const float field = static_cast<float>(o.fieldWidth);
    // centreRun is reached only on overflow, and a false from it means the run has already moved
    // to a new line, so newLine would skip one more. With a field of 300 and the pen at 250, a
    // word of 60 gives 310 and wraps.
    if (letters > 0 && static_cast<float>(o.penX) + wordWidth > field &&
        centreRun())
      newLine();
    if (wordWidth > field && !word.empty()) {
      size_t keep = word.size();
      while (keep > 0) {
        const STextCharacter &r = word[keep - 1];
        const SFontGlyph g = glyphOf(r);
        if (static_cast<double>(r.pos.x) - g.advanceAdjust + o.penX +
                g.width <=
            o.fieldWidth)
          break;
        --keep;
      }
      // A character wider than the whole field stands alone at the
      // start of a line; elsewhere it waits for the next line.
      if (keep == 0 && o.penX == 0)
        keep = 1;
      // keep is the index of the first cut character, whose unit becomes the next one run handles.
      // If that unit is number 0, the unsigned j wraps round and the loop's increment brings it
      // back to 0.
      if (keep < word.size()) {
        // The cut characters are handled again on the next line.
        j = wordUnits[keep] - 1;
        word.resize(keep);
        wordUnits.resize(keep);
        if (keep > 0) {
          const STextCharacter &last = word.back();
          const SFontGlyph g = glyphOf(last);
          wordPenX = last.pos.x + static_cast<float>(g.width - g.advanceAdjust);
        } else {
          wordPenX = 0.0f;
        }
      }
      lineBreak = true;
    }
    for (STextCharacter &r : word) {
      r.pos.x += static_cast<float>(o.penX);
      r.pos.y += static_cast<float>(o.penY);
      o.lineHeight = std::max(o.lineHeight, r.height);
      if (!appending) {
        if (i < o.characters.size())
          o.characters[i]->pos = r.pos;
      } else {
        const SFontGlyph g =
            fontOf(r.small).getGlyph(static_cast<uint32_t>(r.code), italic);
        r.glyphTexture = g.texture;
        o.records.push_back(r);
        o.characters.push_back(&o.records.back());
      }
      ++i;
    }
    o.penX = clampedPen(static_cast<double>(o.penX) + wordPenX);
    o.extentWidth = std::max(o.extentWidth, o.penX);
    o.extentHeight = std::max(
        o.extentHeight, clampedPen(static_cast<double>(o.penY) + o.lineHeight));
    // A first false means the run moved down and startPen became 0. The second call then cannot
    // move it again and centres it before the next line starts.
    if (lineBreak) {
      if (!centreRun())
        centreRun();
      newLine();
    }
    word.clear();
    wordUnits.clear();
    wordPenX = wordWidth = 0.0f;
  }

  int64_t lineAdvance() const {
    return int64_t{o.lineHeight ? o.lineHeight : cellHeight} + o.rowSpace;
  }

  // The extent must take penX, and penY the line height, before these are reset. For fieldType 1
  // the pen returns to the top when another row would not fit: penY 48 and a cell of 24 exceed a
  // height of 60.
  void newLine() {
    o.extentWidth = std::max(o.extentWidth, o.penX);
    o.penX = 0;
    o.penY = clampedPen(static_cast<double>(o.penY + lineAdvance()));
    o.extentHeight = o.penY;
    o.lineHeight = 0;
    o.lineCount += 1;
    if (int64_t{cellHeight} + o.penY > o.fieldHeight && o.fieldType == 1)
      o.penY = 0;
  }

  // True when the run stands centred (or there was none); false when it
  // moved to a new line instead.
  bool centreRun() {
    if (startCharacter < 0 || static_cast<size_t>(startCharacter) >= i) {
      if (!centreActive)
        startCharacter = -1;
      startPen = 0;
      return true;
    }
    STextCharacter *first = o.characters[static_cast<size_t>(startCharacter)];
    STextCharacter *last = o.characters[i - 1];
    const SFontGlyph gf = glyphOf(*first), gl = glyphOf(*last);
    // Half the free space, less the starting pen. With a field of 400, startPen and first at 40,
    // the pen at 140 and glyph corrections of 0, the shift is (400 + 40 - 140) / 2 - 40 = 110, so
    // the run spans 150 to 250.
    const int64_t shift = (int64_t{o.fieldWidth} + clampedPen(first->pos.x) -
                           o.penX - gf.overhang + gl.advanceAdjust) /
                              2 -
                          startPen;
    if (startPen != 0 && static_cast<float>(startPen) >
                             static_cast<float>(gl.advanceAdjust) +
                                 first->pos.x + static_cast<float>(shift)) {
      o.penX = clampedPen(static_cast<double>(int64_t{o.penX} - startPen));
      const int64_t before = o.penY;
      o.penY = clampedPen(static_cast<double>(o.penY + lineAdvance()));
      const int64_t grow = o.penY - before;
      o.extentHeight = o.penY;
      o.lineHeight = 0;
      o.lineCount += 1;
      for (size_t k = static_cast<size_t>(startCharacter); k < i; ++k)
        o.characters[k]->pos += Zelta::Vector2D(-static_cast<float>(startPen),
                                                static_cast<float>(grow));
      startPen = 0;
      return false;
    }
    for (size_t k = static_cast<size_t>(startCharacter); k < i; ++k)
      o.characters[k]->pos.x += static_cast<float>(shift);
    // While the element is open, the next line's run begins at the next character placed.
    startCharacter = centreActive ? static_cast<long>(i) : -1;
    startPen = 0;
    return true;
  }

  CTextEnglish &o;
  CFont &font;
  CFont &rubyFont;
  bool appending;
  int32_t cellHeight = 0;
  std::vector<STextCharacter> word;
  std::vector<size_t> wordUnits; // the unit each buffered record came from
  float wordPenX = 0.0f, wordWidth = 0.0f, pitchAfter = 0.0f;
  int letters = 0;
  int italic = 0, small = 0;
  bool centreActive = false;
  int32_t startPen = 0;
  long startCharacter = -1;
  size_t i = 0;
  unsigned n = 0;
};

int CTextEnglish::layoutRecords(const std::string &appended) {
  CFont *textFont = nullptr;
  CFont *rubyFont = nullptr;
  CTextTokenizer tokenizer;
  // A re-layout starts with the flag clear: print then always pitches.
  if (!beginLayout(appended, 0, textFont, rubyFont, tokenizer))
    return -1;
  const bool appending = !appended.empty();
  Pass(*this, *textFont, *rubyFont, appending).run(tokenizer.lines);
  computeCorners();
  return 0;
}

// computeCorners adds these offsets to corners whose y grows upwards, so a positive rubyOffset
// raises small characters. Zeroing first keeps repeated calls from adding up.
void CTextEnglish::adjustCharacterOffsets() {
  for (STextCharacter &record : records)
    for (Zelta::Vector4D &offset : record.cornerOffsets)
      offset = Zelta::Vector4D(0, 0, 0, 0);
  for (STextCharacter *record : characters)
    if (record->small)
      for (Zelta::Vector4D &offset : record->cornerOffsets)
        offset.y += static_cast<float>(rubyOffset);
}

} // namespace Ostrel
