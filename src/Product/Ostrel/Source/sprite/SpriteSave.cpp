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
    uint32_t kind = 0;
    if (!block.ok() || !block.readTagged(&kind, 4)) return 0;
    releaseAndClear(state.shake);
    if (kind == 1 || kind == 2) {
        state.shake = kind == 1 ? new CEffectShake() : new CEffectRandomShake();
        if (!block.readTag() || !state.shake->deserialize(stream)) return 0;
    }
    state.trailRead = state.trail.deserialize(stream) != 0;
    return 1;
}

void restoreSpriteState(SSpriteState& state, CEffectShake*& shake, CAfterImage& trail)
{
    std::swap(shake, state.shake);
    if (state.trailRead) trail.restoreFrom(std::move(state.trail));
}

int loadSpriteState(CFile& stream, CEffectShake*& shake, CAfterImage& trail)
{
    SSpriteState state;
    if (!readSpriteState(stream, state)) return 0;
    restoreSpriteState(state, shake, trail);
    return 1;
}

}  // namespace Ostrel
