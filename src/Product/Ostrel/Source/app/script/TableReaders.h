#pragma once

// Readers of script tables for the classes that take their settings as a
// table (smoke layers, particle definitions, model materials): a key that is
// missing, or an argument that is not a table, leaves the caller's value as
// it was, so every setting keeps its default until the script gives one.

#include "SquirrelObject.h"

namespace Ostrel::Squirrel {

// When table is a table holding key: out = the value as a float (integers
// converted, any other type 0) and 1; else 0 with out unchanged.
int getTableFloat(const SquirrelObject& table, const char* key, float& out);
// The same for an int: a bool gives 0 or 1, a float is truncated towards
// zero (saturated at the int range, NaN 0), any other type 0.
int getTableInt(const SquirrelObject& table, const char* key, int& out);

}  // namespace Ostrel::Squirrel
