#pragma once

// Reads the script table of one split action (the argument of a script
// sprite's pushSplitAction) into the record the split faces play. Keys are
// looked up by name; a missing key or a value of another type leaves its
// field at its default, so no table stops the reader.

#include <cstdint>

#include "sprite/SplitFaces.h"

class SquirrelObject;

namespace Ostrel {

// False, with out untouched, when params is not a table. seed is what the
// record takes when the table names none (the engine time, milliseconds).
bool readSplitAction(const SquirrelObject& params, int32_t seed, CSplitFaces::SplitActionDesc& out);

}  // namespace Ostrel
