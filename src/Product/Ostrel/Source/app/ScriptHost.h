#pragma once

// What the application and its root task need of the script host. The host
// that runs "main.nut" implements this interface; until it is built,
// createScriptHost() hands out a stand-in (ScriptHostStandIn.cpp) that runs
// nothing and always reports a suspended script.

#include <memory>
#include <string>

namespace Ostrel {

// Run states the host reports from run() and runState().
enum ScriptRunState : int {
    kScriptError = -1,      // the script failed
    kScriptEnded = 0,       // returned, or could not be loaded
    kScriptRunning = 1,
    kScriptSuspended = 2,   // waiting for the next frame
};

// Runs once per VM initialisation, after the master registration.
using ScriptRegistrationHook = void (*)();

class IScriptHost {
public:
    virtual ~IScriptHost() = default;

    // Resumes (first call: loads and starts) the main script for one frame.
    virtual int run() = 0;
    virtual int runState() = 0;
    virtual void setMainScriptPath(const std::string& path) = 0;
    // Every registered task terminates its objects, the VM is closed and
    // initialised again (running the registration hook).
    virtual int restart() = 0;
    // Closes the VM for good.
    virtual void close() = 0;

    virtual ScriptRegistrationHook registrationHook() = 0;
    virtual void setRegistrationHook(ScriptRegistrationHook hook) = 0;
};

// Builds the host; its construction initialises the VM.
std::unique_ptr<IScriptHost> createScriptHost();

}  // namespace Ostrel
