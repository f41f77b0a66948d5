#pragma once

// Texture-coordinate scroll entries set per material by the script. The
// entries are kept and follow the model's time scale; nothing advances their
// offsets and no draw reads them.

#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "app/Object.h"

namespace Ostrel {

class CModel;

class CModelTextureAnimationManager : public CObject {
public:
    explicit CModelTextureAnimationManager(CModel* model) : model(model) {}

    struct Entry {
        int kind = 0;  // 0 colour, 1 bump, 2 the third texture
        std::string firstName;
        std::string secondName;
        Zelta::Vector2D offset;
        Zelta::Vector2D speed;
    };

    // An existing entry of that kind and names restarts with the new speed;
    // a new one is added only for a speed other than (0, 0).
    void setEntry(const std::string& firstName, const std::string& secondName, const Zelta::Vector2D& speed,
                  int kind);

    CModel* model;
    float timeScale = 1.0f;
    std::vector<Entry> entries;
};

}  // namespace Ostrel
