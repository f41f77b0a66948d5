#pragma once

// Helpers shared by the standard library bindings.

#include "squirrel.h"

// Instances carry one of these tags on their class; the stream methods accept
// any class whose tag chain includes the stream tag.
#define SQSTD_STREAM_TAG_VALUE 0x80000000u
#define SQSTD_FILE_TYPE_TAG ((SQUserPointer)(uintptr_t)(SQSTD_STREAM_TAG_VALUE | 0x00000001u))
#define SQSTD_BLOB_TYPE_TAG ((SQUserPointer)(uintptr_t)(SQSTD_STREAM_TAG_VALUE | 0x00000002u))
#define SQSTD_STREAM_TYPE_TAG_PTR ((SQUserPointer)(uintptr_t)SQSTD_STREAM_TAG_VALUE)

namespace sqstd {

// Adds the functions (a list ended by a null name) as slots of the table or
// class on top of the stack.
void RegisterFunctions(HSQUIRRELVM v, const SQRegFunction* functions);

// Creates (once per VM) the `stream` base class, stored in the registry and
// in the root table, then pushes a new class named `name` derived from it,
// tagged `typetag`, holding `methods`; the class is stored in the registry
// under `regkey` and in the table on top of the stack under `name`. Finally
// adds `globals` to that table. Returns SQ_ERROR when the table is missing.
SQRESULT DeclareStreamClass(HSQUIRRELVM v, const SQChar* name, SQUserPointer typetag, const SQChar* regkey,
                            const SQRegFunction* methods, const SQRegFunction* globals);

// Pushes the class stored in the registry under `regkey`; false (nothing
// pushed) when it is not there.
bool PushRegistryClass(HSQUIRRELVM v, const SQChar* regkey);

}  // namespace sqstd
