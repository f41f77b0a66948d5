#include "BoundVariables.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace SqPlus {

namespace {

// A record's user data: the record, what it was made in, then the variable's
// name and a zero byte. Scripts can copy a record to any slot of any table
// or instance; what it was made for decides where the accessors take it.
struct RecordBlock {
    VariableRecord record;
    // The root table of a global, the class of a member (identity only).
    const void* holder = nullptr;
};

// The type tag of every record's user data: other user data is no record.
const char kRecordTag = 0;
void* recordTag() { return const_cast<char*>(&kRecordTag); }

std::string_view variableName(const char* name) { return std::string_view(name, strnlen(name, 255)); }

std::string recordKey(const char* name)
{
    std::string key = "_v";
    key.append(variableName(name));
    return key;
}

const void* identity(const HSQOBJECT& object) { return object._unVal.pRefCounted; }

const void* stackIdentity(HSQUIRRELVM v, SQInteger index)
{
    HSQOBJECT object;
    sq_resetobject(&object);
    sq_getstackobj(v, index, &object);
    return identity(object);
}

// The record block at a stack index, or null when the value there is no
// record the binder made.
RecordBlock* blockAt(HSQUIRRELVM v, SQInteger index)
{
    if (sq_gettype(v, index) != OT_USERDATA) return nullptr;
    SQUserPointer payload = nullptr;
    SQUserPointer tag = nullptr;
    if (SQ_FAILED(sq_getuserdata(v, index, &payload, &tag)) || tag != recordTag() || !payload) return nullptr;
    if (sq_getsize(v, index) <= static_cast<SQInteger>(sizeof(RecordBlock))) return nullptr;
    return static_cast<RecordBlock*>(payload);
}

// The name a record was made for.
std::string_view blockName(const RecordBlock& block) { return reinterpret_cast<const char*>(&block + 1); }

// What the accessors find under "_v" + the name at stack index 2 of stack
// value 1, looked up raw (no delegates).
struct Found {
    std::string name;
    // A record the binder made, under that key, null when there is none.
    RecordBlock* block = nullptr;
    // Some value is there, a record or not.
    bool occupied = false;

    bool madeFor(const void* holder) const { return block && block->holder == holder && blockName(*block) == name; }
};

Found findRecord(HSQUIRRELVM v)
{
    Found found;
    const SQChar* name = nullptr;
    if (SQ_FAILED(sq_getstring(v, 2, &name))) return found;
    found.name = variableName(name);
    std::string key = recordKey(name);
    SQInteger top = sq_gettop(v);
    sq_push(v, 1);
    sq_pushstring(v, key.c_str(), static_cast<SQInteger>(key.size()));
    if (SQ_SUCCEEDED(sq_rawget(v, -2)) && sq_gettype(v, -1) == OT_USERDATA) {
        found.occupied = true;
        found.block = blockAt(v, -1);
    }
    sq_reseterror(v);
    sq_settop(v, top);
    return found;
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

// The error for a record found under a variable's key that was made for
// another variable, table or class; nothing is read or written.
void refuseForeignRecord(HSQUIRRELVM v, const char* prefix, const std::string& name, const char* owner)
{
    const std::string text =
        std::string(prefix) + ": the record under '_v" + name + "' was not made for " + owner + " '" + name + "'";
    sq_throwerror(v, text.c_str());
}

// Record of a table access, made for a global of this very table; null
// after raising the error.
VariableRecord* tableVarInfo(HSQUIRRELVM v)
{
    const Found found = findRecord(v);
    if (!found.occupied) {
        sq_throwerror(v, "getVarInfo: Could not retrieve UserData");
        return nullptr;
    }
    if (!found.madeFor(stackIdentity(v, 1)) || found.block->record.ownerType) {
        refuseForeignRecord(v, "getVarInfo", found.name, "this table's variable");
        return nullptr;
    }
    return &found.block->record;
}

// Whether the class of instance stack value 1, or one of its bases, is the
// class with the identity given.
bool classInHierarchy(HSQUIRRELVM v, const void* holder)
{
    const SQInteger top = sq_gettop(v);
    bool found = false;
    if (SQ_SUCCEEDED(sq_getclass(v, 1))) {
        while (sq_gettype(v, -1) == OT_CLASS) {
            if (stackIdentity(v, -1) == holder) {
                found = true;
                break;
            }
            if (SQ_FAILED(sq_getbase(v, -1))) break;
        }
    }
    sq_reseterror(v);
    sq_settop(v, top);
    return found;
}

// Record and field of an instance access: a member record of the
// instance's class or one of its bases, its field inside the native object
// the instance keeps for the record's owner type.
VariableRecord* instanceVarInfo(HSQUIRRELVM v, void** field)
{
    const Found found = findRecord(v);
    if (!found.occupied) {
        sq_throwerror(v, "getInstanceVarInfo: Could not retrieve UserData");
        return nullptr;
    }
    if (!found.block || blockName(*found.block) != found.name || !found.block->record.ownerType ||
        !classInHierarchy(v, found.block->holder)) {
        refuseForeignRecord(v, "getInstanceVarInfo", found.name, "a member of this instance's class named");
        return nullptr;
    }
    VariableRecord* record = &found.block->record;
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
    const std::string key = recordKey(name);
    const std::string_view variable = variableName(name);
    const void* holder = identity(object.GetObjectHandle());
    HSQUIRRELVM v = SquirrelContext::GetVM();
    const SQInteger top = sq_gettop(v);
    object.Push();
    sq_pushstring(v, key.c_str(), static_cast<SQInteger>(key.size()));
    RecordBlock* existing = SQ_SUCCEEDED(sq_rawget(v, -2)) ? blockAt(v, -1) : nullptr;
    sq_reseterror(v);
    sq_settop(v, top);
    // Only a record made here for this name is bound again; anything else a
    // script left under the key is replaced.
    if (existing && existing->holder == holder && blockName(*existing) == variable) return &existing->record;

    const auto size = static_cast<unsigned>(sizeof(RecordBlock) + variable.size() + 1);
    auto* block = static_cast<RecordBlock*>(object.NewUserData(key.c_str(), size, recordTag()));
    if (!block) throw SquirrelError("Could not create UserData.");
    new (block) RecordBlock();
    block->holder = holder;
    std::memcpy(reinterpret_cast<char*>(block + 1), variable.data(), variable.size());
    return &block->record;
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
