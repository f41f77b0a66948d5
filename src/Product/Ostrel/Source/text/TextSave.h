#pragma once

// The running state of a text's records in the game's state stream: per
// record its cell, place, typing values, effect tweens, colours and shake;
// for the text its shake, its two afterimage trails and its position-fix
// rules. Every field stands behind a tag holding its own stream offset.

#include <vector>

#include "animation/AfterImage.h"
#include "app/File.h"
#include "text/TextLayout.h"

namespace Ostrel {

// The parts of a text that its save block holds.
struct STextSaveParts {
    CountedRef<CEffectShake>& shake;
    std::vector<STextCharacter*>& characters;
    std::vector<STextCharacter*>& rubies;
    CAfterImage& characterTrail;
    CAfterImage& rubyTrail;
    std::vector<SPositionFixRule>& rules;
};

// 1 when every write succeeded, else 0. The block's end offset is patched
// in every case, so a reader can skip the block.
int serializeTextRecord(CFile& stream, STextCharacter& record);
int serializeTextState(CFile& stream, STextSaveParts parts);

// Into the live records: a saved count must be 0 (nothing restored) or
// the live count. 1 when the block was read completely and every record's
// cell lies inside its live glyph (the live cell for a glyph without a
// texture), else 0 and the record or text is left as it was; the stream
// always continues at the block's end.
int deserializeTextRecord(CFile& stream, STextCharacter& record);
int deserializeTextState(CFile& stream, STextSaveParts parts);

}  // namespace Ostrel
