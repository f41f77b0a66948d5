#pragma once

namespace Zelta {

// Process-wide platform state, written on the main thread only.
struct PlatformStateRecord {
    bool startedUp = false;  // the root ran the platform start-up
    int sse = 0;
    int touch = 0;
    bool windowSystem = false;  // the window system was started by the start-up
};

PlatformStateRecord& PlatformState();

// Stops what InitializeSystemPlatform started (the window system).
void ShutDownSystemPlatform();

}  // namespace Zelta
