// Loads arbitrary bytes as a closure stream and runs what loads, with an
// instruction budget so endless loops end. Nothing may crash or leak.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "BudgetedRun.h"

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
    Input in{data, size, 0};
    RunBudgeted([&](HSQUIRRELVM v) { return sq_readclosure(v, ReadInput, &in); });
    return 0;
}
