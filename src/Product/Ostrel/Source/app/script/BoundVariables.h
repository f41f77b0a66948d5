#pragma once
// Native float fields that scripts read and write as ordinary slots: globals
// of the root table (the math exchange block) and members of bound classes
// (the value classes). The VM routes a missing slot to the "_get"/"_set"
// accessors, which find the field through a record stored under "_v" + name.

#include <cstddef>
#include <cstdint>

#include "SqPlus.h"
#include "SquirrelObject.h"

namespace SqPlus {

enum VariableKind : std::int32_t {
    VAR_TYPE_FLOAT = 2,
};

// The payload of a user-data value, which also keeps the table or class
// and the name the record was made for: the accessors take a record only
// there (a global's on the root table it was made in, a member's on an
// instance of its class or of a class derived from it). The place is
// pointer-sized: for a global it is the field's absolute address.
struct VariableRecord {
    std::intptr_t place = 0;
    std::int32_t kind = 0;
    ClassTypeBase* ownerType = nullptr;
    ClassTypeBase* valueType = nullptr;
    std::int16_t size = 0;
    std::uint16_t access = 0;

    VariableRecord() = default;
    // Also enters the value type's name in the root table's "__SqTypes".
    VariableRecord(std::intptr_t place, std::int32_t kind, ClassTypeBase* ownerType, ClassTypeBase* valueType);
};

// The record made in object (the root table or a class) for name, made now
// when there is none.
VariableRecord* FindOrCreateVariableRecord(SquirrelObject& object, const char* name);
void InstallTableAccessors(SquirrelObject& table);

SQInteger setTableVar(HSQUIRRELVM v);
SQInteger getTableVar(HSQUIRRELVM v);
SQInteger setInstanceVar(HSQUIRRELVM v);
SQInteger getInstanceVar(HSQUIRRELVM v);

// A read-write float of the root table under name, living at field (which
// must stay where it is while the VM lives).
void BindGlobalFloat(const char* name, float* field);
// A read-write float member of a bound class, at offset inside the native
// object of the owner type.
void BindMemberFloat(SquirrelObject& classHandle, ClassTypeBase* ownerType, const char* name, std::size_t offset);

}  // namespace SqPlus

namespace Ostrel {
// Gives a class the "_set" and "_get" accessors unless it has "_set".
void bindMemberVariables(SquirrelObject& classHandle);
}  // namespace Ostrel
