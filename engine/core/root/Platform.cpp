/*
 * Starts and stops the process-wide platform services and answers capability questions from one
 * shared record. InitializeSystemPlatform fills that record; until then the SSE and touch queries
 * answer 0. FinalizeSystemPlatform clears only those two flags and leaves the window system
 * running, so initialization can be repeated before ShutDownSystemPlatform stops it.
 */
#include "Zelta/Platform.h"

#include "core/root/CoreObject.h"
#include "core/root/PlatformState.h"
#include "platform/SystemInfo.h"
#include "platform/WindowSystem.h"

namespace Zelta {

PlatformStateRecord& PlatformState()
{
    static PlatformStateRecord state;
    return state;
}

void InitializeSystemPlatform(CCore* root)
{
    PlatformStateRecord& state = PlatformState();
    Platform::RaiseProcessPriority();
    state.sse = Platform::HasSse() ? 1 : 0;
    // Without a root the count is simply not passed on.
    if (root) root->SetProcessorCount(Platform::GetProcessorCount());
    // Touch arrives as events from whatever touch screen the window system
    // finds; without one there are simply no touch events.
    state.touch = 1;
    // A start that fails leaves the flag false, so the next initialization tries again and
    // shutdown has nothing to stop.
    if (!state.windowSystem) state.windowSystem = Platform::StartWindowSystem() == 0;
}

void FinalizeSystemPlatform()
{
    PlatformStateRecord& state = PlatformState();
    state.touch = 0;
    state.sse = 0;
}

void ShutDownSystemPlatform()
{
    PlatformStateRecord& state = PlatformState();
    if (state.windowSystem) {
        Platform::StopWindowSystem();
        // Clearing the flag makes a second shutdown do nothing and lets a later initialization
        // start the window system again.
        state.windowSystem = false;
    }
}

int IsSuportSSE()
{
    return PlatformState().sse;
}

int IsSuportTouch()
{
    return PlatformState().touch;
}

HINSTANCE GetDllModuleHandle()
{
    return nullptr;
}

void GetDeviceName(std::string& operatingSystem, std::string& processor, std::string& physicalMemory,
                   std::string& directXVersion, std::string& displayAdapter, std::string& displayMemory)
{
    // The graphics texts come from the device once it has a context.
    (void)directXVersion;
    (void)displayAdapter;
    (void)displayMemory;
    std::string text = Platform::ReadOperatingSystemName();
    // An empty reading leaves the caller's string as it was, so a default put there beforehand
    // survives.
    if (!text.empty()) operatingSystem = text;
    text = Platform::ReadProcessorName();
    if (!text.empty()) processor = text;
    text = Platform::ReadPhysicalMemoryText();
    if (!text.empty()) physicalMemory = text;
}

int ShowMessageBox(const char* text, const char* title, unsigned style)
{
    return Platform::ShowMessageBox(text, title, style);
}

CDebug::CDebug(const char*, ...) {}

void CDebug::Print(const char*, ...) {}

}  // namespace Zelta
