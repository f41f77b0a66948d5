#pragma once

// Which processors the engine's threads run on. The main thread is kept on
// one processor (steady timing for the frame loop), and on Linux a thread
// inherits the processor mask of the thread that starts it: every thread the
// engine starts therefore widens its own mask first, or parallel work would
// all run on the main thread's one processor.
//
// The set the process started with is read when the module is loaded, before
// anything is pinned, so every copy of this code (the engine library's and a
// program's own) knows it.

namespace Zelta::Platform {

// Keeps the calling thread on the first processor of the starting set.
// Setting ZELTA_KEEP_AFFINITY (to anything but 0) leaves the affinity alone:
// for tests run side by side, whose main threads would all share processor 0.
void PinThreadToFirstProcessor();

// Lets the calling thread run on every processor of the starting set.
void RunOnAllProcessors();

// For threads started by libraries (the audio output's): while it lives, the
// calling thread may run anywhere, so threads started meanwhile inherit the
// whole set; its end gives the calling thread its mask back.
class AllProcessorsScope {
public:
    AllProcessorsScope();
    ~AllProcessorsScope();
    AllProcessorsScope(const AllProcessorsScope&) = delete;
    AllProcessorsScope& operator=(const AllProcessorsScope&) = delete;

private:
    alignas(8) unsigned char m_saved[128];
    bool m_restore = false;
};

}  // namespace Zelta::Platform
