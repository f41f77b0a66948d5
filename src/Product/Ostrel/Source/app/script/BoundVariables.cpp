#include "BoundVariables.h"

#include <cstring>
#include <string>

namespace SqPlus {

namespace {

std::string recordKey(const char* name)
{
    std::string key = "_v";
    key.append(name, strnlen(name, 255));
    return key;
}

// The record under "_v" + the key at stack index 2 of stack value 1, found
// raw (no delegates), or null.
VariableRecord* findRecord(HSQUIRRELVM v)
{
    const SQChar* name = nullptr;
    if (SQ_FAILED(sq_getstring(v, 2, &name))) return nullptr;
    std::string key = recordKey(name);
    SQInteger top = sq_gettop(v);
    VariableRecord* record = nullptr;
    sq_push(v, 1);
    sq_pushstring(v, key.c_str(), static_cast<SQInteger>(key.size()));
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
        SQUserPointer payload = nullptr;
        sq_getuserdata(v, -1, &payload, nullptr);
        record = static_cast<VariableRecord*>(payload);
    }
    sq_settop(v, top);
    return record;
}

SQInteger setVar(const VariableRecord& record, void* field, HSQUIRRELVM v)
{
    if (record.kind != VAR_TYPE_FLOAT) return sq_throwerror(v, "unsupported variable kind");
    SQFloat value = 0.0f;
    if (SQ_FAILED(sq_getfloat(v, 3, &value))) value = 0.0f;
    *static_cast<float*>(field) = value;
    sq_pushfloat(v, value);
    return 1;
}

SQInteger getVar(const VariableRecord& record, const void* field, HSQUIRRELVM v)
{
    if (record.kind != VAR_TYPE_FLOAT) return sq_throwerror(v, "unsupported variable kind");
    sq_pushfloat(v, *static_cast<const float*>(field));
    return 1;
}

// Record and field of a table access; null record after raising the error.
VariableRecord* tableVarInfo(HSQUIRRELVM v)
{
    VariableRecord* record = findRecord(v);
    if (!record) sq_throwerror(v, "getVarInfo: Could not retrieve UserData");
    return record;
}

// Record and field of an instance access: the field lies in the native
// object the instance keeps for the record's owner type.
VariableRecord* instanceVarInfo(HSQUIRRELVM v, void** field)
{
    VariableRecord* record = findRecord(v);
    if (!record) {
        sq_throwerror(v, "getInstanceVarInfo: Could not retrieve UserData");
        return nullptr;
    }
    void* object = InstanceObject(v, record->ownerType);
    // A script error, as every error a script can raise: its try catches it.
    if (!object) {
        sq_throwerror(v, "Invalid Instance Type");
        return nullptr;
    }
    *field = static_cast<char*>(object) + record->place;
    return record;
}

template <bool Write>
SQInteger tableAccess(HSQUIRRELVM v)
{
    if (sq_gettype(v, 1) != OT_TABLE) return -1;
    VariableRecord* record = tableVarInfo(v);
    if (!record) return -1;
    void* field = reinterpret_cast<void*>(record->place);
    return Write ? setVar(*record, field, v) : getVar(*record, field, v);
}

template <bool Write>
SQInteger instanceAccess(HSQUIRRELVM v)
{
    if (sq_gettype(v, 1) != OT_INSTANCE) return -1;
    void* field = nullptr;
    VariableRecord* record = instanceVarInfo(v, &field);
    if (!record) return -1;
    return Write ? setVar(*record, field, v) : getVar(*record, field, v);
}

}  // namespace

VariableRecord::VariableRecord(std::intptr_t place_, std::int32_t kind_, ClassTypeBase* ownerType_,
                               ClassTypeBase* valueType_)
    : place(place_), kind(kind_), ownerType(ownerType_), valueType(valueType_), size(4), access(0)
{
    SquirrelObject& root = SquirrelContext::GetRootTable();
    SquirrelObject types;
    void* existing = nullptr;
    if (root.RawGetUserData("__SqTypes", &existing)) types = root.GetSlotValue("__SqTypes");
    if (types.GetType() != OT_TABLE) {
        types = SquirrelContext::CreateTable();
        root.SetSlotObject("__SqTypes", types);
    }
    const char* name = valueType ? valueType->GetTypeName() : nullptr;
    if (name) types.SetIndexString(static_cast<int>(TypeKey(valueType)), name);
}

VariableRecord* FindOrCreateVariableRecord(SquirrelObject& object, const char* name)
{
    std::string key = recordKey(name);
    void* payload = nullptr;
    if (object.RawGetUserData(key.c_str(), &payload) && payload) return static_cast<VariableRecord*>(payload);
    object.NewUserData(key.c_str(), sizeof(VariableRecord));
    if (!object.RawGetUserData(key.c_str(), &payload) || !payload) throw SquirrelError("Could not create UserData.");
    return static_cast<VariableRecord*>(payload);
}

void InstallTableAccessors(SquirrelObject& table)
{
    SquirrelObject delegate = table.GetDelegate();
    if (delegate.GetType() == OT_TABLE && delegate.HasSlot("_set")) return;
    SquirrelObject accessors = SquirrelContext::CreateTable();
    SquirrelContext::CreateFunctionInObject(accessors, &setTableVar, "_set", "sn|b|s");
    SquirrelContext::CreateFunctionInObject(accessors, &getTableVar, "_get", "s");
    table.SetDelegate(accessors);
}

SQInteger setTableVar(HSQUIRRELVM v) { return tableAccess<true>(v); }
SQInteger getTableVar(HSQUIRRELVM v) { return tableAccess<false>(v); }
SQInteger setInstanceVar(HSQUIRRELVM v) { return instanceAccess<true>(v); }
SQInteger getInstanceVar(HSQUIRRELVM v) { return instanceAccess<false>(v); }

void BindGlobalFloat(const char* name, float* field)
{
    SquirrelObject root = SquirrelContext::GetRootTable();
    VariableRecord* record = FindOrCreateVariableRecord(root, name);
    *record = VariableRecord(reinterpret_cast<std::intptr_t>(field), VAR_TYPE_FLOAT, nullptr, ClassType<float>::Get());
    InstallTableAccessors(root);
}

void BindMemberFloat(SquirrelObject& classHandle, ClassTypeBase* ownerType, const char* name, std::size_t offset)
{
    VariableRecord* record = FindOrCreateVariableRecord(classHandle, name);
    *record = VariableRecord(static_cast<std::intptr_t>(offset), VAR_TYPE_FLOAT, ownerType, ClassType<float>::Get());
    Ostrel::bindMemberVariables(classHandle);
}

}  // namespace SqPlus

namespace Ostrel {

void bindMemberVariables(SquirrelObject& classHandle)
{
    if (classHandle.HasSlot("_set")) return;
    SquirrelContext::CreateFunctionInObject(classHandle, &SqPlus::setInstanceVar, "_set", "sn|b|s|x");
    SquirrelContext::CreateFunctionInObject(classHandle, &SqPlus::getInstanceVar, "_get", "s");
}

}  // namespace Ostrel
