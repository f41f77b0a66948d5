// Loads arbitrary bytes as a closure stream and runs what loads, with an
// instruction budget so endless loops end. Nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "squirrel.h"
#include "sqvm.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

SQInteger ReadInput(SQUserPointer up, SQUserPointer dest, SQInteger size) {
    auto* in = static_cast<Input*>(up);
    size_t n = in->size - in->pos;
    if (static_cast<size_t>(size) < n) n = static_cast<size_t>(size);
    memcpy(dest, in->data + in->pos, n);
    in->pos += n;
    return static_cast<SQInteger>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HSQUIRRELVM v = sq_open(1024);
    v->_sharedstate->_opsbudget = 100000;
    Input in{data, size, 0};
    try {
        if (SQ_SUCCEEDED(sq_readclosure(v, ReadInput, &in))) {
            sq_pushroottable(v);
            sq_call(v, 1, SQFalse, SQFalse);
            // A script that suspended is resumed until it ends or fails.
            for (int i = 0; i < 8 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; i++)
                sq_wakeupvm(v, SQFalse, SQFalse, SQFalse);
        }
    } catch (const std::bad_alloc&) {
    }
    sq_collectgarbage(v);
    sq_close(v);
    return 0;
}
