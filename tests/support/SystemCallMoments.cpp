#include "support/SystemCallMoments.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace ZeltaTest {
namespace {

std::mutex g_lock;
std::function<void()> g_afterTruncate;
std::function<void()> g_beforeCopyRange;

// Taken out before it runs: what it does may make the same call.
void RunOnce(std::function<void()>& armed)
{
    std::function<void()> act;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        act = std::exchange(armed, nullptr);
    }
    if (!act) return;
    const int kept = errno;
    act();
    errno = kept;
}

}  // namespace

void AfterNextTruncate(std::function<void()> act)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_afterTruncate = std::move(act);
}

void BeforeNextCopyRange(std::function<void()> act)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_beforeCopyRange = std::move(act);
}

}  // namespace ZeltaTest

// The system calls themselves do the work: no lookup of the next
// definition.
extern "C" int ftruncate(int fd, off_t length) noexcept
{
    const int result = static_cast<int>(syscall(SYS_ftruncate, fd, length));
    ZeltaTest::RunOnce(ZeltaTest::g_afterTruncate);
    return result;
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset, size_t length,
                                   unsigned flags)
{
    ZeltaTest::RunOnce(ZeltaTest::g_beforeCopyRange);
    return syscall(SYS_copy_file_range, in, inOffset, out, outOffset, length, flags);
}
