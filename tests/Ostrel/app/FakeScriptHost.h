/*
 * Answers run and runState with the state a test stores, and keeps run and restart counts, the
 * script path and the hook for the test to read.
 */
#pragma once

#include <string>

#include "program/App.h"
#include "app/ScriptHost.h"

namespace OstrelTest {

// A script host whose run results the test sets.
class FakeScriptHost : public Ostrel::IScriptHost {
public:
    int state = Ostrel::kScriptSuspended;
    int runs = 0;
    int restarts = 0;
    std::string mainScript;
    Ostrel::ScriptRegistrationHook hook = nullptr;

    int run() override
    {
        ++runs;
        return state;
    }
    int runState() override { return state; }
    void setMainScriptPath(const std::string& path) override { mainScript = path; }
    int restart() override
    {
        ++restarts;
        // CApp::instance must be set before a restart; the tasks are terminated before the hook
        // registers anything anew.
        Ostrel::CApp::instance->terminateTasks();
        if (hook) hook();
        return 0;
    }
    void close() override {}
    Ostrel::ScriptRegistrationHook registrationHook() override { return hook; }
    void setRegistrationHook(Ostrel::ScriptRegistrationHook h) override { hook = h; }
};

}  // namespace OstrelTest
