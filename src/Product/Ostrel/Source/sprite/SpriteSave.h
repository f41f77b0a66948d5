#pragma once

// A sprite's own save block: the running shake and the afterimage trail, the
// state a script cannot restore by calling setters again. The block is part
// of the save files: end offset, tagged shake kind (0 none, 1 plain, 2
// random), then for a shake a tag and its payload, then the trail's block.

#include "animation/AfterImage.h"
#include "animation/EffectShake.h"
#include "app/File.h"

namespace Ostrel {

// 1 when written, 0 when the kind or the shake could not be written; the
// stream is left at the block's end.
int saveSpriteState(CFile& stream, CEffectShake* shake, CAfterImage& trail);
// 1 when read, 0 on a short read or a tag that does not match its offset.
// The current shake is replaced by the saved one (none for kind 0); a shake
// whose payload fails stays attached. The stream is left at the block's end.
[[nodiscard]] int loadSpriteState(CFile& stream, CEffectShake*& shake, CAfterImage& trail);

}  // namespace Ostrel
