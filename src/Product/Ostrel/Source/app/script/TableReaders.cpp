/*
 * Both readers fetch through one shared lookup and differ in how they convert what it finds.
 */
#include "TableReaders.h"

namespace Ostrel::Squirrel {

namespace {

bool lookUp(const SquirrelObject& table, const char* key, SquirrelObject& value)
{
    // The type test comes first, so HasSlot is asked of tables alone and with a real key.
    if (table.GetType() != OT_TABLE || !key || !table.HasSlot(key)) return false;
    value = table.GetSlotValue(key);
    return true;
}

}  // namespace

std::optional<float> tableFloat(const SquirrelObject& table, const char* key)
{
    SquirrelObject value;
    if (!lookUp(table, key, value)) return std::nullopt;
    return value.ToFloat();
}

std::optional<int> tableInt(const SquirrelObject& table, const char* key)
{
    SquirrelObject value;
    if (!lookUp(table, key, value)) return std::nullopt;
    switch (value.GetType()) {
    case OT_INTEGER:
    case OT_FLOAT: return value.ToInteger();
    // The raw union member is tested, so whatever nonzero value it holds becomes 1.
    case OT_BOOL: return value.GetObjectHandle()._unVal.nInteger ? 1 : 0;
    default: return 0;
    }
}

}  // namespace Ostrel::Squirrel
