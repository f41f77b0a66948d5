#pragma once

// The process-wide table of material set-ups, one per material kind (1 to
// 4), filled once by the application's initialisation.

#include <functional>
#include <unordered_map>

#include "Zelta/Graphics.h"

namespace Ostrel {

struct SModelSubset;

// Builds a material's render states from its material record on the
// model's device.
using ModelSubsetSetup = std::function<void(SModelSubset&, Zelta::IGraphics*)>;
std::unordered_map<int, ModelSubsetSetup>& modelSubsetSetupTable();
// Clears the table and puts the four set-ups in.
void initModelSubsetSetupTable();

}  // namespace Ostrel
