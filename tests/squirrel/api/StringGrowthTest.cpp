// Text built by one-character appends: every step makes a new string, but
// the buffers of long strings are reused, so the heap is not asked for a new
// buffer (and given one back) at every step.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "squirrel.h"

namespace {

std::atomic<size_t> g_longAllocations{0};

}  // namespace

// Counts the allocations large enough to be a long string's buffer.
void* operator new(std::size_t size) {
    if (size >= 1024) g_longAllocations++;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(StringGrowth, AppendsReuseLongBuffers) {
    HSQUIRRELVM v = sq_open(1024);
    const char* script = "local s = \"\"\nfor (local i = 0; i < 20000; i++) s += \"x\"\nreturn s.len()";
    ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, script, static_cast<SQInteger>(strlen(script)), "append", SQFalse)));
    sq_pushroottable(v);
    const size_t before = g_longAllocations;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)));
    const size_t allocations = g_longAllocations - before;
    SQInteger length = 0;
    sq_getinteger(v, -1, &length);
    EXPECT_EQ(length, 20000);
    // About 19,000 of the appends make a string of 1 KiB or more.
    EXPECT_LT(allocations, 200u);
    sq_close(v);
}

}  // namespace
