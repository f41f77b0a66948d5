#pragma once
// Calls a script closure from native code with the root table as `this`,
// through the binding layer's one call under construction.

#include "SquirrelObject.h"
#include "sqobject.h"

namespace Ostrel::Squirrel {

enum class ScriptCallResult {
    Done,     // the call ran; its result is in `result`
    Refused,  // another call was being prepared: nothing was called
    Failed,   // the callee raised a script error (already reported)
};

// Only script closures are called: anything else answers false.
inline bool isScriptClosure(const ::SQObject& o) { return sqtype(o) == OT_CLOSURE; }

inline ScriptCallResult callScript(const ::SQObject& function, const ::SQObject* argument, SQObjectPtr* result = nullptr)
{
    if (!SquirrelContext::BeginCall(SquirrelObject(function))) return ScriptCallResult::Refused;
    try {
        if (argument) SquirrelContext::PushParam(SquirrelObject(*argument));
        SquirrelObject value = SquirrelContext::EndCall();
        if (result) *result = value.GetObjectHandle();
        return ScriptCallResult::Done;
    } catch (const SquirrelError&) {
        return ScriptCallResult::Failed;
    }
}

}  // namespace Ostrel::Squirrel
