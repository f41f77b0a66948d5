/*
 * Sets the environment, lets both flag parsers trim argv, then runs the tests.
 */
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"
#include "support/TestTimeLimit.h"

int main(int argc, char** argv)
{
    ZeltaTest::SetHeadlessDefaults();
    testing::InitGoogleTest(&argc, argv);
    ZeltaTest::InstallTimeLimit(&argc, argv);
    return RUN_ALL_TESTS();
}
