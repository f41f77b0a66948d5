#pragma once
// Another program acting at the very moment this one makes a system call:
// armed with what to do, the next call of the kind runs it, once. Linked
// into a test program, the calls here stand in front of the C library's.

#include <functional>

namespace ZeltaTest {

// Right after the next ftruncate (whatever file it cuts) has been made: a
// disk filled the moment room is given back, say.
void AfterNextTruncate(std::function<void()> act);
// Right before the next copy_file_range: a file grown as its copy begins.
void BeforeNextCopyRange(std::function<void()> act);

}  // namespace ZeltaTest
