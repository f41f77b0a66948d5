/*
 * Remembers the processor mask read at load time, then narrows the calling thread to one processor
 * of it or widens the thread back to all of it. If that read failed, the thread's mask is left
 * alone throughout.
 */
#include "platform/ThreadAffinity.h"

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace Zelta::Platform {
namespace {

struct StartingSet {
    cpu_set_t set;
    bool known = false;
};

StartingSet ReadStartingSet()
{
    StartingSet start;
    CPU_ZERO(&start.set);
    start.known = sched_getaffinity(0, sizeof start.set, &start.set) == 0;
    return start;
}

// Read at load time: before main, so before the root pins the main thread.
const StartingSet g_starting = ReadStartingSet();

static_assert(sizeof(cpu_set_t) <= 128, "AllProcessorsScope keeps a cpu_set_t");

}  // namespace

void PinThreadToFirstProcessor()
{
    const char* keep = std::getenv("ZELTA_KEEP_AFFINITY");
    if (keep && *keep && std::strcmp(keep, "0") != 0) return;
    if (!g_starting.known) return;
    // The lowest processor in the starting set wins: a process started on 4 to 7 is pinned to 4,
    // not 0.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &g_starting.set)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        (void)sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

void RunOnAllProcessors()
{
    if (g_starting.known) (void)sched_setaffinity(0, sizeof g_starting.set, &g_starting.set);
}

AllProcessorsScope::AllProcessorsScope()
{
    cpu_set_t saved;
    if (!g_starting.known || sched_getaffinity(0, sizeof saved, &saved) != 0) return;
    std::memcpy(m_saved, &saved, sizeof saved);
    // Stays false when widening fails, so the destructor then changes nothing.
    m_restore = sched_setaffinity(0, sizeof g_starting.set, &g_starting.set) == 0;
}

// Must run on the thread that built the scope, since pid 0 means the calling thread.
AllProcessorsScope::~AllProcessorsScope()
{
    if (!m_restore) return;
    cpu_set_t saved;
    std::memcpy(&saved, m_saved, sizeof saved);
    (void)sched_setaffinity(0, sizeof saved, &saved);
}

}  // namespace Zelta::Platform
