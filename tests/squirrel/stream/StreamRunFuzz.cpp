// Closure streams loaded through the C API and run: whatever passes the
// reader's checks must execute without touching memory outside the VM's own.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "squirrel.h"
#include "sqvm.h"
#include "../api/BudgetedRun.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

SQInteger ReadInput(SQUserPointer up, SQUserPointer dest, SQInteger size)
{
    Input* in = static_cast<Input*>(up);
    size_t want = static_cast<size_t>(size);
    size_t take = want < in->size - in->pos ? want : in->size - in->pos;
    std::memcpy(dest, in->data + in->pos, take);
    in->pos += take;
    return static_cast<SQInteger>(take);
}

void DiscardPrint(HSQUIRRELVM, const SQChar*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    HSQUIRRELVM v = sq_open(1024);
    sq_setprintfunc(v, DiscardPrint);
    // A mutated backward jump loops forever, or grows memory without end:
    // the budget turns either into a script error.
    FuzzBudget::Limit(v, 100000);
    Input in{data, size, 0};
    if (SQ_SUCCEEDED(sq_readclosure(v, ReadInput, &in))) {
        sq_pushroottable(v);
        sq_call(v, 1, SQFalse, SQFalse);
    }
    sq_close(v);
    return 0;
}
