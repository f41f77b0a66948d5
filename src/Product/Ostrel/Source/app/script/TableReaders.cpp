#include "TableReaders.h"

namespace Ostrel::Squirrel {

namespace {

bool lookUp(const SquirrelObject& table, const char* key, SquirrelObject& value)
{
    if (table.GetType() != OT_TABLE || !key || !table.HasSlot(key)) return false;
    value = table.GetSlotValue(key);
    return true;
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
    case OT_INTEGER:
    case OT_FLOAT: out = value.ToInteger(); break;
    case OT_BOOL: out = value.GetObjectHandle()._unVal.nInteger ? 1 : 0; break;
    default: out = 0; break;
    }
    return 1;
}

}  // namespace Ostrel::Squirrel
