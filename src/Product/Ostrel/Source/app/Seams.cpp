#include "app/Seams.h"

namespace Ostrel {


}  // namespace Ostrel
