// Shared by the interpreter fuzz targets: runs whatever a loader leaves on the
// stack in a fresh VM, with an instruction budget so endless loops end.
#pragma once

#include <new>

#include "squirrel.h"
#include "sqvm.h"

// `load(v)` pushes a closure and returns its result; what loads is called
// with the root table, and a script that suspended is resumed until it ends
// or fails. Running out of memory only ends the run.
template <typename Load>
void RunBudgeted(Load&& load) {
    HSQUIRRELVM v = sq_open(1024);
    v->_sharedstate->_opsbudget = 100000;
    try {
        if (SQ_SUCCEEDED(load(v))) {
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQFalse);
            for (int i = 0; i < 8 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; i++)
                sq_wakeupvm(v, SQFalse, SQFalse, SQFalse);
        }
    } catch (const std::bad_alloc&) {
    }
    sq_collectgarbage(v);
    sq_close(v);
}
