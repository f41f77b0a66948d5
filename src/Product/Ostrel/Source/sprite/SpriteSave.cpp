#include "sprite/SpriteSave.h"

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

int loadSpriteState(CFile& stream, CEffectShake*& shake, CAfterImage& trail)
{
    SaveBlockReader block(stream);
    uint32_t kind = 0;
    if (!block.ok() || !block.readTagged(&kind, 4)) return 0;
    releaseAndClear(shake);
    if (kind == 1 || kind == 2) {
        shake = kind == 1 ? new CEffectShake() : new CEffectRandomShake();
        if (!block.readTag() || !shake->deserialize(stream)) return 0;
    }
    trail.deserialize(stream);
    return 1;
}

}  // namespace Ostrel
