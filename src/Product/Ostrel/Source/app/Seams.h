#pragma once

// Thin stand-ins for the classes of the particle and model modules that the
// application's start-up, frame loop and render pass touch. Each keeps the name and the operations its module gives
// it; when a module lands, its real class replaces the one here (delete it
// from this header and Seams.cpp, include the module's header instead).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "app/Object.h"
#include "scene/Scene.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel {

// The model subset set-up table (model module), built once by the
// application's initialisation.
void initModelSubsetSetupTable();

}  // namespace Ostrel
