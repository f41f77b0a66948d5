/*
 * Puts a mallopt of its own before the C library's: each call is noted under a lock, then
 * forwarded, and taking the list empties it.
 */
#include "support/MalloptRecorder.h"

#include <dlfcn.h>
#include <malloc.h>

#include <mutex>

namespace ZeltaTest {
namespace {

std::mutex g_lock;
std::vector<MalloptCall> g_calls;

}  // namespace

std::vector<MalloptCall> TakeMalloptCalls()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<MalloptCall> calls;
    calls.swap(g_calls);
    return calls;
}

}  // namespace ZeltaTest

extern "C" int mallopt(int parameter, int value) noexcept
{
    {
        std::lock_guard<std::mutex> lock(ZeltaTest::g_lock);
        ZeltaTest::g_calls.push_back({parameter, value});
    }
    using Mallopt = int (*)(int, int);
    // RTLD_NEXT finds the definition after this one; calling mallopt by name would recurse here.
    static const Mallopt next = reinterpret_cast<Mallopt>(dlsym(RTLD_NEXT, "mallopt"));
    return next ? next(parameter, value) : 0;
}
