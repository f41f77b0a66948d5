// Shared by the interpreter fuzz targets: runs whatever a loader leaves on the
// stack in a fresh VM, with an instruction budget so endless loops end and a
// memory limit so runaway growth ends as a script error, not a time-out.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "squirrel.h"
#include "sqvm.h"

// AddressSanitizer keeps its own heap; its count is used when it is there.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace FuzzBudget {

// What one run may add to the heap.
constexpr size_t kHeapLimit = size_t(256) << 20;

inline size_t HeapInUse() {
    if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

inline size_t g_heapAtStart = 0;

// Heap growth since the run started.
inline size_t HeapGrowth() {
    const size_t now = HeapInUse();
    return now > g_heapAtStart ? now - g_heapAtStart : 0;
}

// Bounds what scripts run next in v may do: `operations` instructions and
// kHeapLimit bytes of heap growth from now.
inline void Limit(HSQUIRRELVM v, int64_t operations) {
    g_heapAtStart = HeapInUse();
    v->_sharedstate->_opsbudget = operations;
    v->_sharedstate->_heapinuse = HeapGrowth;
    v->_sharedstate->_heaplimit = kHeapLimit;
}

}  // namespace FuzzBudget

// `load(v)` pushes a closure and returns its result; what loads is called
// with the root table, and a script that suspended is resumed until it ends
// or fails. Running out of memory only ends the run. Returns the error that
// ended the run, empty when it ran to its end.
template <typename Load>
std::string RunBudgeted(Load&& load) {
    HSQUIRRELVM v = sq_open(1024);
    FuzzBudget::Limit(v, 100000);
    std::string error;
    try {
        if (SQ_SUCCEEDED(load(v))) {
            sq_pushroottable(v);
            bool ok = SQ_SUCCEEDED(sq_call(v, 1, SQFalse, SQFalse));
            for (int i = 0; ok && i < 8 && sq_getvmstate(v) == SQ_VMSTATE_SUSPENDED; i++)
                ok = SQ_SUCCEEDED(sq_wakeupvm(v, SQFalse, SQFalse, SQFalse));
            if (!ok) {
                sq_getlasterror(v);
                const SQChar* text = nullptr;
                error = SQ_SUCCEEDED(sq_getstring(v, -1, &text)) && text ? text : "(not a string)";
            }
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    sq_collectgarbage(v);
    sq_close(v);
    return error;
}
