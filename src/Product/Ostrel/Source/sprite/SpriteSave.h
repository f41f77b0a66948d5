#pragma once

// A sprite's own save block: the running shake and the afterimage trail, the
// state a script cannot restore by calling setters again. The block is part
// of the save files: end offset, tagged shake kind (0 none, 1 plain, 2
// random), then for a shake a tag and its payload, then the trail's block.

#include "animation/AfterImage.h"
#include "animation/EffectShake.h"
#include "app/File.h"

namespace Ostrel {

// A sprite's saved state read apart from the sprite. A block that fails
// halfway must leave the sprite as it was, so the reader fills this and the
// sprite takes it over only once everything around it has been read too.
struct SSpriteState {
    SSpriteState() = default;
    SSpriteState(const SSpriteState&) = delete;
    SSpriteState& operator=(const SSpriteState&) = delete;
    ~SSpriteState() { releaseAndClear(shake); }

    CEffectShake* shake = nullptr;  // the saved shake, held here; null for none
    CAfterImage trail;
};

// 1 when written, 0 when the kind or the shake could not be written; the
// stream is left at the block's end.
int saveSpriteState(CFile& stream, CEffectShake* shake, CAfterImage& trail);
// 1 when the whole block was read, 0 on a short read, a tag that does not
// match its offset, a shake or trail block that fails, or a block the
// stream cannot reach the end of. The stream is left at the block's end
// whenever it can be.
[[nodiscard]] int readSpriteState(CFile& stream, SSpriteState& state);
// The sprite's shake becomes the saved one (none for kind 0) and its trail
// the saved trail.
void restoreSpriteState(SSpriteState& state, CEffectShake*& shake, CAfterImage& trail);
// Both in one: on a failure the shake and the trail stay as they were.
[[nodiscard]] int loadSpriteState(CFile& stream, CEffectShake*& shake, CAfterImage& trail);

}  // namespace Ostrel
