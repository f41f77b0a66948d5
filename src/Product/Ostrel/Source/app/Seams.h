#pragma once

// Thin stand-ins for the classes of the text, sound-group, particle,
// scene and model modules that the application's start-up, frame loop and
// render pass touch. Each keeps the name and the operations its module gives
// it; when a module lands, its real class replaces the one here (delete it
// from this header and Seams.cpp, include the module's header instead).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "app/Object.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel {

// 3D scene of a render target (scene module).
class CScene : public CObject {
public:
    // The viewport; the camera goes back to its defaults.
    void initialize(int /*x*/, int /*y*/, int /*width*/, int /*height*/) {}
    void releaseResources() {}
    // Renders this frame's entries into the target (null: the screen).
    void render(Zelta::ITexture* /*target*/) {}
    // Start-up switches the default pipeline off, so this builds nothing.
    void buildDefaultPipeline() {}
    // Self shadow, then drop shadow.
    void updateShadows() {}
};

// The model subset set-up table (model module), built once by the
// application's initialisation.
void initModelSubsetSetupTable();
// Empties the two particle-definition caches (particle module).
void clearParticleCaches();

}  // namespace Ostrel
