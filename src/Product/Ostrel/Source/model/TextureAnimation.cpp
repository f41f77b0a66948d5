/*
 * Keeps texture scroll entries in a plain list searched from the front, where kind and both names
 * together form the key, so adding through here makes no duplicates.
 */
#include "model/TextureAnimation.h"

namespace Ostrel {

void CModelTextureAnimationManager::setEntry(const std::string& firstName, const std::string& secondName,
                                             const Zelta::Vector2D& speed, int kind)
{
    for (Entry& entry : entries) {
        if (entry.kind == kind && entry.firstName == firstName && entry.secondName == secondName) {
            entry.firstName = firstName;
            entry.secondName = secondName;
            entry.offset = Zelta::Vector2D(0.0f, 0.0f);
            entry.speed = speed;
            return;
        }
    }
    // Tested only after the search, so (0, 0) still stops a listed entry, which stays listed with
    // its offset zeroed.
    if (speed.x == 0.0f && speed.y == 0.0f) return;
    entries.push_back(Entry{kind, firstName, secondName, Zelta::Vector2D(0.0f, 0.0f), speed});
}

}  // namespace Ostrel
