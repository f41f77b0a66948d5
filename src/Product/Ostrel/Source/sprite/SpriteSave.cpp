/*
 * Writes and reads a sprite's shake and trail as one block. Loading goes through a separate
 * SSpriteState, which loadSpriteState hands to the sprite only after the whole block has been
 * read.
 */
#include "sprite/SpriteSave.h"

#include <utility>

namespace Ostrel {

int saveSpriteState(CFile& stream, CEffectShake* shake, CAfterImage& trail)
{
    SaveBlockWriter block(stream);
    const uint32_t kind = shake ? shake->kind : 0;
    if (!block.writeTagged(&kind, 4)) return 0;
    if (kind != 0) {
        if (!block.writeTag() || !shake->serialize(stream)) return 0;
    }
    trail.serialize(stream);
    return 1;
}

int readSpriteState(CFile& stream, SSpriteState& state)
{
    SaveBlockReader block(stream);
    releaseAndClear(state.shake);
    // Any kind but a shake's goes on to the trail without one.
    const bool ok = block.ok() && readShakePart(stream, block, state.shake) &&
                    block.require(state.trail.deserialize(stream) == 1);
    // finish() comes first in the test so that it runs after a failed part too and can still move
    // the stream to the block's end.
    return block.finish() && ok ? 1 : 0;
}

void restoreSpriteState(SSpriteState& state, CEffectShake*& shake, CAfterImage& trail)
{
    // After the swap the state holds the sprite's old shake, and its destructor releases it.
    std::swap(shake, state.shake);
    trail.restoreFrom(std::move(state.trail));
}

int loadSpriteState(CFile& stream, CEffectShake*& shake, CAfterImage& trail)
{
    SSpriteState state;
    if (!readSpriteState(stream, state)) return 0;
    restoreSpriteState(state, shake, trail);
    return 1;
}

}  // namespace Ostrel
