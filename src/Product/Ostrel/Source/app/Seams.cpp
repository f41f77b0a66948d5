#include "app/Seams.h"

namespace Ostrel {

void initModelSubsetSetupTable() {}

}  // namespace Ostrel
