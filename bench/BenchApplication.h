#pragma once

// The benchmarks that run the game's own application start it here:
// offscreen, and with the dummy sound driver (the application opens sound
// too; a machine without a sound device must still run them). The window
// title says which benchmark it is.

#include <cstdio>
#include <cstdlib>

#include "app/Object.h"
#include "app/Task.h"
#include "program/App.h"
#include "program/Startup.h"

namespace ZeltaBench {

// false, said on stderr, when the application did not start.
inline bool StartApplication(int width, int height, const char* title)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    if (Ostrel::createApplication(width, height, title, nullptr, nullptr) == 0) return true;
    std::fprintf(stderr, "the application did not start\n");
    return false;
}

// Ends the application as the program does, if it is there.
inline void EndApplication()
{
    if (!Ostrel::CApp::instance) return;
    Ostrel::CApp::instance->finalize();
    Ostrel::releaseAndClear(Ostrel::CApp::instance);
}

// A task that only holds the objects made while it is on top.
class HolderTask : public Ostrel::CTask {
public:
    HolderTask() { setName("BENCH"); }
    int step() override { return 0; }
    int render() override { return 0; }
};

// The application at 1280 x 720 with a HolderTask on top, for benchmarks
// that make script objects into one task; ended with this object.
struct HolderApplication {
    bool ready = false;

    explicit HolderApplication(const char* title)
    {
        if (!StartApplication(1280, 720, title)) return;
        Ostrel::CApp::instance->registerTask(new HolderTask());
        ready = Ostrel::CApp::instance->pushTask("BENCH") == 0;
    }
    ~HolderApplication() { EndApplication(); }
    HolderApplication(const HolderApplication&) = delete;
    HolderApplication& operator=(const HolderApplication&) = delete;
};

}  // namespace ZeltaBench
