#include "app/Seams.h"

namespace Ostrel {

void initModelSubsetSetupTable() {}
void clearParticleCaches() {}

}  // namespace Ostrel
