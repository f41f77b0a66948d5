#include "TableReaders.h"

#include <cmath>
#include <limits>

namespace Ostrel::Squirrel {

namespace {

bool lookUp(const SquirrelObject& table, const char* key, SquirrelObject& value)
{
    if (table.GetType() != OT_TABLE || !key || !table.HasSlot(key)) return false;
    value = table.GetSlotValue(key);
    return true;
}

// A float truncated towards zero; values beyond the int range saturate
// instead of being undefined.
int truncatedInt(float f)
{
    if (std::isnan(f)) return 0;
    if (f >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (f <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(f);
}

}  // namespace

int getTableFloat(const SquirrelObject& table, const char* key, float& out)
{
    SquirrelObject value;
    if (!lookUp(table, key, value)) return 0;
    out = value.ToFloat();
    return 1;
}

int getTableInt(const SquirrelObject& table, const char* key, int& out)
{
    SquirrelObject value;
    if (!lookUp(table, key, value)) return 0;
    switch (value.GetType()) {
    case OT_INTEGER: out = value.ToInteger(); break;
    case OT_FLOAT: out = truncatedInt(value.ToFloat()); break;
    case OT_BOOL: out = value.GetObjectHandle()._unVal.nInteger ? 1 : 0; break;
    default: out = 0; break;
    }
    return 1;
}

}  // namespace Ostrel::Squirrel
