// The script host inside the application over the fake engine: the root
// task drives it frame by frame, F2 restarts a failed script, SQDes asks for
// a restart (which a failure that follows it cancels), and the start-up
// registrations come back after a restart.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppScriptFixture.h"
#include "Squirrel.h"
#include "program/App.h"
#include "app/Settings.h"
#include "program/Startup.h"
#include "app/SystemState.h"
#include "app/Task.h"

namespace {

using Ostrel::CApp;

class AppScriptHost : public OstrelTest::AppScriptFixture {
protected:
    void SetUp() override
    {
        AppScriptFixture::SetUp();
        host->setRegistrationHook(&Ostrel::registerProgramScriptExtensions);
    }
    void Start(const std::string& mainScript)
    {
        files.files["media/script/main.nut"] = mainScript;
        ASSERT_EQ(app->pushTask("MAIN"), 0);
    }
    int Step()
    {
        app->topTask()->step();
        return host->runState();
    }
    bool Global(const char* name) { return SquirrelContext::GetRootTable().HasSlot(name); }
};

TEST_F(AppScriptHost, RootTaskRunsTheMainScriptAndF2RestartsItAfterAFailure)
{
    Start("SystemCall(\"started\")\nSuspend()\nthrow \"stop\"");
    EXPECT_EQ(host->mainScriptPath(), "media/script/main.nut");
    EXPECT_EQ(Step(), 2);
    EXPECT_EQ(Step(), -1);
    EXPECT_EQ(files.openedURLs.size(), 1u);

    // F2 released while the script runs changes nothing; after the failure
    // the scripts start again from the beginning.
    core.input.keyboard.released = {60};
    Ostrel::appFrameHook();
    EXPECT_EQ(Step(), 2);
    EXPECT_EQ(files.openedURLs.size(), 2u);
    Ostrel::appFrameHook();
    EXPECT_EQ(files.openedURLs.size(), 2u) << "a suspended script is not restarted";
}

TEST_F(AppScriptHost, StartupRegistrationsComeBackAfterARestart)
{
    Start("Suspend()");
    for (int round = 0; round < 2; ++round) {
        host->restart();
        EXPECT_TRUE(Global("IsEcoMode")) << round;
        EXPECT_TRUE(Global("GetActiveMonitorInfo")) << round;
        EXPECT_TRUE(Global("SQSampler1D")) << round;
        EXPECT_TRUE(Global("SQDes")) << round;
        EXPECT_TRUE(Global("SQProcess")) << round;
    }
}

TEST_F(AppScriptHost, DevelopmentResetRequestsARestartAndTheScriptRunsOn)
{
    Start("SQDes(\"d\").reset()\n::after <- GetScreenWidth()\nSuspend()");
    EXPECT_EQ(Step(), 2);
    EXPECT_EQ(app->systemState->resetRequested, 1);
    EXPECT_EQ(SquirrelContext::GetRootTable().GetSlotValue("after").ToInteger(), 640);
}

// A step that fails ends the game with its box also when the script asked
// for a reset before it failed: the reset would start the scripts again and
// clear the failure.
TEST_F(AppScriptHost, AResetAskedForBeforeAFailureDoesNotGoAhead)
{
    Start("SQDes(\"d\").reset()\nthrow \"stop\"");
    core.updates = {0, 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(app->run(), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(app->endedByScriptFailure()) << said;
    ASSERT_NE(said.find("エラーの詳細：stop"), std::string::npos) << said;
    EXPECT_EQ(said.find("エラーの詳細：stop"), said.rfind("エラーの詳細：stop")) << "main.nut ran again: " << said;
}

TEST_F(AppScriptHost, ScriptObjectsLiveWithTheirInstancesAcrossARestart)
{
    Start("::keep <- SQProcess(\"p\")\nSuspend()");
    EXPECT_EQ(Step(), 2);
    Ostrel::CTask* task = app->topTask();
    ASSERT_NE(task->findObject("p"), nullptr);
    host->restart();
    EXPECT_EQ(task->findObject("p"), nullptr) << "the closed VM's instances took their objects off the task's list";
}

}  // namespace
