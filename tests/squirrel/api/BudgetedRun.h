// Shared by the interpreter fuzz targets: runs whatever a loader leaves on the
// stack in a fresh VM, with an instruction budget so endless loops end and an
// allocation limit so runaway growth ends as a script error, not a time-out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "squirrel.h"
#include "sqvm.h"
#include "support/HeapInUse.h"

// The sanitizers' allocator reports every allocation to hooks; they are
// used when they are there (the heap in use is counted otherwise).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));

namespace FuzzBudget {

// What one run may allocate, all allocations together: this bounds its time
// as well as its memory (text rebuilt longer at every step holds little but
// copies without end). Without the sanitizers' hooks, the heap in use is
// bounded instead.
constexpr size_t kAllocationLimit = size_t(1) << 30;

inline std::atomic<size_t> g_allocated{0};

inline void CountAllocation(const volatile void*, size_t size) {
    g_allocated.fetch_add(size, std::memory_order_relaxed);
}
inline void IgnoreFree(const volatile void*) {}

inline bool CountsEveryAllocation() {
    static const bool counting = __sanitizer_install_malloc_and_free_hooks &&
                                 __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
    return counting;
}

using ZeltaTest::HeapInUse;

inline size_t Allocated() {
    return CountsEveryAllocation() ? g_allocated.load(std::memory_order_relaxed) : HeapInUse();
}

inline size_t g_allocatedAtStart = 0;

// Allocated since the run started (or heap growth, without hooks).
inline size_t AllocatedInRun() {
    const size_t now = Allocated();
    return now > g_allocatedAtStart ? now - g_allocatedAtStart : 0;
}

// Bounds what scripts run next in v may do: `operations` budget charges and
// kAllocationLimit bytes from now.
inline void Limit(HSQUIRRELVM v, int64_t operations) {
    g_allocatedAtStart = Allocated();
    v->_sharedstate->_opsbudget = operations;
    v->_sharedstate->_heapinuse = AllocatedInRun;
    v->_sharedstate->_heaplimit = kAllocationLimit;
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
