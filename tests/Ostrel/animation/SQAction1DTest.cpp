// "SQAction1D" driven from scripts through the script host.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "MemoryFiles.h"
#include "HostScript.h"
#include "Squirrel.h"
#include "animation/SQAction1D.h"

namespace {

// Checks a scripted action by the text its scripts produce, then checks one object directly from
// C++. Each test gets a host built over in-memory files with the class below registered. The first
// test sends a table of short scripts through that one host, and each run creates its own action
// and compares what is left in ::out. The second test uses no script: it moves the process-wide
// frame clock by hand and looks at the object's fields and getters.
const std::array<Ostrel::ScriptClassRegistration, 1> kClasses = {{
    {"SQAction1D", &Ostrel::Squirrel::SQAction1D::registerClass},
}};

class SQAction1DTest : public testing::Test {
protected:
    void SetUp() override
    {
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<Ostrel::CSquirrel>(services);
    }
    // Runs the script after "local a = SQAction1D("t");" and answers what it
    // left in ::out, or "error: " and the error text.
    std::string run(const std::string& source)
    {
        // The prelude empties ::out and makes a new action, so no case inherits state from the one
        // before. The closing concatenation turns a bare number into text: a script that stores
        // the integer tempo 0 yields "0".
        return OstrelTest::RunMainScript(*host, files,
                                         "::out <- \"\"\nlocal a = SQAction1D(\"t\");\n" + source + "\n::out = \"\" + ::out;");
    }

    // Declared before the host, which is given its address, so it is destroyed after the host.
    OstrelTest::MemoryFiles files;
    std::unique_ptr<Ostrel::CSquirrel> host;
};

TEST_F(SQAction1DTest, MethodsFromAScript)
{
    struct Case {
        const char* name;
        const char* script;
        const char* expected;
    };
    // Float parameters need a decimal point, since an integer is refused, as the last two cases
    // show. Tempo 500 gives 8 * 50/100 = 4, the linear value, where curve 1 would give 8 * 0.25 =
    // 2. An action time of -1 wraps to 4294967295 and prints with six significant digits. After
    // setSrc(20.0) half way, the value is 20 + (10 - 20) * 0.5 = 15, and setDst(40.0) then makes
    // it 30.
    const Case cases[] = {
        {"a quarter of the time", "a.setAction(0.0, 100.0, 1000, 0); a.setTimer(250.0);"
                                  "::out = a.getNow() + \" \" + a.getRate() + \" \" + a.isActive();",
         "25 0.25 1"},
        {"equal ends on a fresh object do not run", "a.setAction(3.0, 3.0, 500, 0); ::out = a.isActive() + \" \" + a.getNow();",
         "0 3"},
        {"time 0 stands at the end", "a.setAction(1.0, 9.0, 0, 5);"
                                     "::out = a.isActive() + \" \" + a.getSrc() + \" \" + a.getDst() + \" \" + a.getNow();",
         "0 9 9 9"},
        {"a timer past the end clamps and keeps running", "a.setAction(0.0, 10.0, 100, 0); a.setTimer(1000000000.0);"
                                                          "::out = a.getTimer() + \" \" + a.getNow() + \" \" + a.isActive();",
         "100 10 1"},
        {"power on a stopped action", "a.setAction(0.0, 4.0, 0, 0); a.setPower(2.0); ::out = a.getNow() + \" \" + a.getNowNoPower();",
         "8 4"},
        {"power on a running action", "a.setAction(0.0, 4.0, 100, 0); a.setTimer(50.0); a.setPower(0.5); ::out = a.getNow();",
         "1"},
        {"finish once", "a.setAction(0.0, 4.0, 100, 0); a.setPower(3.0); local f = a.finish();"
                        "::out = f + \" \" + a.getNow() + \" \" + a.finish() + \" \" + a.getTimer();",
         "1 12 0 0"},
        {"a tempo above 160 given to setAction is 0", "a.setAction(0.0, 1.0, 100, 161); ::out = a.getTempo();", "0"},
        {"setTempo stores any index and evaluates it linearly", "a.setAction(0.0, 8.0, 100, 1); a.setTimer(50.0); a.setTempo(500);"
                                                                "::out = a.getTempo() + \" \" + a.getNow();",
         "500 4"},
        {"a negative tempo evaluates linearly", "a.setAction(0.0, 8.0, 100, -3); a.setTimer(25.0); ::out = a.getTempo() + \" \" + a.getNow();",
         "-3 2"},
        {"a negative action time is a very long one", "a.setActionTime(-1); ::out = a.getActionTime();", "4.29497e+09"},
        {"setters recompute a running action", "a.setAction(0.0, 10.0, 100, 0); a.setTimer(50.0); a.setSrc(20.0); local s = a.getNow();"
                                               "a.setDst(40.0); ::out = s + \" \" + a.getNow();",
         "15 30"},
        {"setNow keeps the ends and timer", "a.setAction(0.0, 10.0, 100, 0); a.setTimer(30.0); a.setPower(2.0); a.setNow(5.0);"
                                            "::out = a.getNow() + \" \" + a.getNowNoPower() + \" \" + a.getTimer();",
         "10 5 30"},
        {"resetTimer restarts", "a.setAction(0.0, 10.0, 100, 0); a.setTimer(70.0); a.resetTimer(); ::out = a.getTimer() + \" \" + a.getNow();",
         "0 0"},
        {"setActive changes the flag only", "a.setAction(0.0, 10.0, 100, 0); a.setActive(0); a.setTimer(0.0); a.setActive(0);"
                                            "::out = a.isActive() + \" \" + a.getRate();",
         "0 0"},
        {"time scale is kept", "a.setTimeScale(0.5); ::out = a.getTimeScale() + \" \" + a.getPower();", "0.5 1"},
        {"rate of an empty action", "::out = a.getRate();", "0"},
        {"an integer for a float is refused", "a.setTimer(5);", "error: Incorrect function argument"},
        {"a float for an integer is refused", "a.setAction(0.0, 1.0, 100.0, 0);", "error: Incorrect function argument"},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.script), c.expected) << c.name;
}

// The task-object step advances the record by the frame, remembering the
// running flag it had; scripts see it through isActive.
TEST_F(SQAction1DTest, UpdateRemembersTheRunningFlag)
{
    // The clock is shared by the whole process, so start from a known state whatever ran earlier.
    Ostrel::frameClock() = Ostrel::CFrameClock{};
    Ostrel::frameClock().advanceTo(1000);
    Ostrel::Squirrel::SQAction1D a("x");
    a.setAction(0.0f, 1.0f, 20, 0);
    // The step equals the action's full 20 ms, so a single update brings it to its end.
    Ostrel::frameClock().advanceTo(1020);
    EXPECT_EQ(a.update(), 0);
    EXPECT_EQ(a.action.active, 0);
    EXPECT_EQ(a.wasActive, 1);
    // Still 1 although the record has stopped: the flag saved before the advance keeps the action
    // running for scripts in the frame where it ends.
    EXPECT_EQ(a.isActive(), 1);
    EXPECT_EQ(a.getNow(), 1.0f);
    // This fixture has no TearDown that resets the clock, so the test must do it for those that
    // follow.
    Ostrel::frameClock() = Ostrel::CFrameClock{};
}

} // namespace
