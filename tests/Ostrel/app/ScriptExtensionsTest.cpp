// The script globals the program registers for itself.

#include <gtest/gtest.h>

#include "../script/ScriptTestVM.h"
#include "AppFixture.h"
#include "app/Settings.h"
#include "program/Startup.h"

namespace {

using namespace OstrelTest;

class ScriptExtensionsTest : public AppFixture {};

TEST_F(ScriptExtensionsTest, EcoModeAndMonitorInfo)
{
    ScriptVM vm;
    Ostrel::registerProgramScriptExtensions();
    Ostrel::ecoMode = 1;
    EXPECT_EQ(vm.Run("print(IsEcoMode())"), "1");
    Ostrel::ecoMode = 0;
    EXPECT_EQ(vm.Run("print(IsEcoMode())"), "0");
    // The fake engine has no window, so no monitor holds it.
    EXPECT_EQ(vm.Run("print(GetActiveMonitorInfo() == null)"), "true");
    EXPECT_EQ(vm.Run("print(typeof SQSampler1D)"), "class");
    EXPECT_EQ(vm.Run("print(typeof SQSmoke)"), "class");
}

}  // namespace
