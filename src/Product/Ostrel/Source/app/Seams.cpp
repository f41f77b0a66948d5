#include "app/Seams.h"

namespace Ostrel {

void clearParticleCaches() {}

}  // namespace Ostrel
