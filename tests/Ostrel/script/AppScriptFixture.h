#pragma once
// The application over the fake engine with a real script host whose files
// are in memory: the base of the tests that run scripts inside the program.

#include <gtest/gtest.h>

#include "MemoryFiles.h"
#include "Ostrel/app/FakeEngine.h"
#include "Squirrel.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"

namespace OstrelTest {

class AppScriptFixture : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Ostrel::createApplication(640, 360, "Game", nullptr, nullptr), 0);
        app = Ostrel::CApp::instance;
        // The application's own services, with the script files in memory.
        Ostrel::ScriptServices services = Ostrel::applicationScriptServices();
        services.files = &files;
        host = new Ostrel::CSquirrel(services);
        app->squirrel.reset(host);
    }
    void TearDown() override
    {
        app->finalize();
        Ostrel::releaseAndClear(Ostrel::CApp::instance);
        Ostrel::pendingMounts.clear();
        Ostrel::savePathRoot.clear();
    }

    FakeCore core;
    FakeEngineScope engine{core};
    MemoryFiles files;
    Ostrel::CApp* app = nullptr;
    Ostrel::CSquirrel* host = nullptr;
};

}  // namespace OstrelTest
