// Compiles arbitrary text and runs what compiles, with an instruction budget
// so endless loops end. Exercises the interpreter with every shape of code the
// compiler can produce.

#include <cstddef>
#include <cstdint>
#include <new>

#include "squirrel.h"
#include "sqvm.h"

namespace {

void DiscardPrint(HSQUIRRELVM, const SQChar*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, DiscardPrint);
    v->_sharedstate->_opsbudget = 100000;
    try {
        if (SQ_SUCCEEDED(sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data), static_cast<SQInteger>(size),
                                          "fuzz", SQFalse))) {
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQFalse);
            for (int i = 0; i < 8 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; i++)
                sq_wakeupvm(v, SQFalse, SQFalse, SQFalse);
        }
    } catch (const std::bad_alloc&) {
    }
    sq_collectgarbage(v);
    sq_close(v);
    return 0;
}
