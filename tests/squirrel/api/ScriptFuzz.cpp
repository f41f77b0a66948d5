// Compiles arbitrary text and runs what compiles, with an instruction budget
// so endless loops end. Exercises the interpreter with every shape of code the
// compiler can produce.

#include <cstddef>
#include <cstdint>

#include "BudgetedRun.h"

namespace {

void DiscardPrint(HSQUIRRELVM, const SQChar*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunBudgeted([&](HSQUIRRELVM v) {
        sq_setprintfunc(v, DiscardPrint);
        return sq_compilebuffer(v, reinterpret_cast<const SQChar*>(data), static_cast<SQInteger>(size), "fuzz",
                                SQFalse);
    });
    return 0;
}
