#pragma once

// Readers of script tables for the classes that take their settings as a
// table (smoke layers, particle definitions, model materials): a key that is
// missing, or an argument that is not a table, gives no value, so every
// setting keeps its default until the script gives one.
//
// Looking a key up runs script when the table has a delegate (its _get), and
// that script may change or drop the object whose method is reading. The
// readers therefore answer values and write through nothing: a caller reads
// what it needs into locals first and changes its object afterwards.

#include <optional>

#include "SquirrelObject.h"

namespace Ostrel::Squirrel {

// When table is a table holding key: the value as a float (integers
// converted, any other type 0); else nothing.
std::optional<float> tableFloat(const SquirrelObject& table, const char* key);
// The same for an int: a bool gives 0 or 1, a float is truncated towards
// zero (saturated at the int range, NaN 0), any other type 0.
std::optional<int> tableInt(const SquirrelObject& table, const char* key);

}  // namespace Ostrel::Squirrel
