// The script host over an in-memory file manager: frame stepping, error
// reports, imports, script images, the preprocessor and restarts.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "MemoryFiles.h"
#include "Squirrel.h"

namespace {

using Ostrel::CSquirrel;
using Ostrel::scriptErrorText;

// Starts a host over in-memory files, steps its main script with run() and looks at the results,
// the script's globals and the global error text. A step answers 2 while the script is suspended,
// 0 once it has ended and -1 when it failed. Start must come first, because it creates the host
// the other helpers use. Between steps, tests enter the VM through callFunction, as the engine
// does for callbacks. The error text is shared by the whole program and also decides whether the
// next step may run, so some tests clear it before provoking an error of their own.
class Host : public ::testing::Test {
protected:
    void Start(const std::string& mainScript)
    {
        files.files["media/script/main.nut"] = mainScript;
        Ostrel::ScriptServices services;
        services.files = &files;
        services.terminateTaskObjects = [this] { ++terminations; };
        // On a second Start in one test the new host is constructed before the assignment destroys
        // the old one.
        host = std::make_unique<CSquirrel>(services);
        host->setMainScriptPath("media/script/main.nut");
    }
    // run() results until the script stops being suspended (at most limit).
    std::string Frames(int limit = 20)
    {
        std::string results;
        for (int i = 0; i < limit; ++i) {
            int r = host->run();
            results += std::to_string(r) + " ";
            // The result that ends the loop is already in the text, so three suspensions and an
            // end read "2 2 2 0 ". The limit stops a script that suspends for ever.
            if (r != 2) break;
        }
        return results;
    }
    // A global of the script as text (empty when missing).
    std::string Global(const char* name)
    {
        SquirrelObject value = SquirrelContext::GetRootTable().GetSlotValue(name);
        if (value.GetType() == OT_STRING) return value.ToString();
        if (value.GetType() == OT_INTEGER) return std::to_string(value.ToInteger());
        // Any other type gives "?", so a value of the wrong type is not mistaken for a missing
        // one.
        return value.IsNull() ? "" : "?";
    }
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    int terminations = 0;
};

TEST_F(Host, MainScriptRunsOneStepPerFrame)
{
    // Each of the first three steps raises n and suspends. The fourth resumes with n = 3, leaves
    // the loop, sets done and ends.
    Start("::n <- 0\nwhile (n < 3) { n++; Suspend() }\n::done <- \"yes\"");
    EXPECT_EQ(Frames(), "2 2 2 0 ");
    EXPECT_EQ(Global("done"), "yes");
    EXPECT_EQ(host->run(), 0) << "an ended script stays ended";
}

TEST_F(Host, MainScriptThatNeverSuspendsEndsInItsFirstStep)
{
    Start("::done <- 1");
    EXPECT_EQ(Frames(), "0 ");
    EXPECT_TRUE(scriptErrorText.empty());
}

TEST_F(Host, MissingMainScriptEndsWithoutAReport)
{
    Start("");
    // Emptying the files after Start is early enough, because the main script is read by the first
    // run() and not when its path is set.
    files.files.clear();
    EXPECT_EQ(host->run(), 0);
    EXPECT_TRUE(scriptErrorText.empty());
}

TEST_F(Host, RuntimeErrorIsReportedWithCallStackAndLocals)
{
    Start("Suspend()\n"
          "function fail(a) {\n"
          "  local f = 1.5, b = true, s = \"txt\", t = {}, n = null\n"
          "  throw \"boom\"\n"
          "}\n"
          "fail(7)\n");
    EXPECT_EQ(Frames(), "2 -1 ");
    // Compared in full, blank lines included: the entry for a null local ends with a line break of
    // its own, which leaves an empty line before the next one.
    EXPECT_EQ(scriptErrorText,
              "エラーの詳細：boom"
              "\nスクリプトファイル：media/script/main.nut\nfunction名：fail 4行目"
              "\nスクリプトファイル：media/script/main.nut\nfunction名：main 6行目"
              "\nLOCALS"
              // Locals in the VM's order, innermost level first.
              "\n[n] NULL\n\n[t] TABLE\n[s] \"txt\"\n[b] true\n[f] 1.5\n[a] 7\n[this] TABLE"
              "\n[this] TABLE\n");
}

TEST_F(Host, ErrorObjectThatIsNoStringIsReportedAsUnknown)
{
    Start("throw 5");
    EXPECT_EQ(host->run(), -1);
    // rfind with position 0 can match only at the start, so this asks whether the report begins
    // with the given text. The same form is used throughout the file.
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：不明\n", 0), 0u) << scriptErrorText;
}

TEST_F(Host, CompileErrorIsReportedInTwoLines)
{
    Start("local x = \n}");
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(scriptErrorText.rfind("\nスクリプトのコンパイルに失敗しました\nmedia/script/main.nut 2行、", 0), 0u)
        << scriptErrorText;
    // The column and the compiler's own wording are left open; only the fixed text between them is
    // checked.
    EXPECT_NE(scriptErrorText.find("文字目 : error "), std::string::npos) << scriptErrorText;
}

TEST_F(Host, ReportTextIsNeverUsedAsAFormat)
{
    // Used as a printf format, %s and %n would read arguments that were not passed, and %n would
    // even write through one. The text must come out unchanged.
    Start("throw \"%s%n%d\"");
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：%s%n%d\n", 0), 0u) << scriptErrorText;
}

TEST_F(Host, ImportsRunFilesInTheRootTable)
{
    files.files["media/script/lib.nut"] = "function twice(x) { return x * 2 }";
    files.files["media/script/cmd.nut"] = "function hello() { return \"hi\" }";
    files.files["media/other/direct.nut"] = "::direct <- 1";
    // A bare name is found under media/script/, and a full path works as well. Import defines
    // twice in the root table, while IncludeFile puts hello into CCommand, which therefore has to
    // exist first. A missing file answers -1 and does not fail the step.
    Start("::a <- Import(\"lib.nut\")\n::b <- twice(4)\n::missing <- Import(\"none.nut\")\n"
          "CCommand <- {}\n::c <- IncludeFile(\"cmd.nut\")\n::d <- CCommand.hello()\n"
          "::e <- Import(\"media/other/direct.nut\")");
    EXPECT_EQ(Frames(), "0 ");
    EXPECT_EQ(Global("a"), "0");
    EXPECT_EQ(Global("b"), "8");
    EXPECT_EQ(Global("missing"), "-1");
    EXPECT_EQ(Global("c"), "0");
    EXPECT_EQ(Global("d"), "hi");
    EXPECT_EQ(Global("e"), "0");
    EXPECT_EQ(Global("direct"), "1");
}

TEST_F(Host, ImportErrorsFailTheStep)
{
    files.files["media/script/bad.nut"] = "throw \"inner\"";
    files.files["media/script/good.nut"] = "::good <- 1";
    // The import returns 0, and its failure is reported twice: by the VM and
    // once more naming the file, each report ending its last line.
    Start("::r <- Import(\"bad.nut\")\nSuspend()");
    // Captured to show that the step prints exactly the text it keeps, with nothing added.
    testing::internal::CaptureStderr();
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), scriptErrorText) << "said once, with no blank line after";
    EXPECT_EQ(Global("r"), "0");
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：inner", 0), 0u) << scriptErrorText;
    EXPECT_NE(scriptErrorText.find("\n[this] TABLE\nエラーの詳細：bad.nut\n"), std::string::npos) << scriptErrorText;
    EXPECT_EQ(scriptErrorText.back(), '\n') << scriptErrorText;

    // A later load in the same step empties the text again.
    Start("Import(\"bad.nut\")\nImport(\"good.nut\")\nSuspend()");
    // The step fails on error text that is still there when it suspends. Loading good.nut emptied
    // it, so the answer is 2 although the first import failed.
    EXPECT_EQ(host->run(), 2);
}

TEST_F(Host, AFileThatImportsItselfWithoutEndIsReported)
{
    // The innermost Import is refused before its file runs (the limit of
    // nested calls): it answers 0 with the error reported, and the step fails.
    files.files["media/script/a.nut"] = "::n++\nlocal r = Import(\"a.nut\")\n::answers.append(r)";
    // Every level that runs raises n once and, after its inner Import returns, appends one answer.
    // If each answer is 0, zeros equals n whatever the depth limit is. The refused innermost
    // Import does not count in n, as its file never ran.
    Start("::n <- 0\n::answers <- []\n::r <- Import(\"a.nut\")\n::zeros <- 0\n"
          "foreach (a in ::answers) if (a == 0) ::zeros++\nSuspend()");
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(Global("r"), "0");
    EXPECT_EQ(Global("zeros"), Global("n")) << "every Import answered 0";
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：stack overflow", 0), 0u) << scriptErrorText;
    EXPECT_NE(scriptErrorText.find("エラーの詳細：a.nut"), std::string::npos) << scriptErrorText;
}

TEST_F(Host, CompileErrorInAnImportUnwindsToTheHost)
{
    files.files["media/script/broken.nut"] = "function (";
    // A script's try cannot catch this error: neither the catch block nor the line after it runs,
    // so both globals stay missing.
    Start("try { Import(\"broken.nut\") } catch (e) { ::caught <- e }\n::after <- 1");
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(Global("caught"), "");
    EXPECT_EQ(Global("after"), "");
    EXPECT_NE(scriptErrorText.find("media/script/broken.nut"), std::string::npos) << scriptErrorText;
}

TEST_F(Host, SuspendOnlyStraightFromScriptCode)
{
    // The comparison function is called by the native sort, so suspending there would have to cut
    // through a native call. The VM refuses and the step fails.
    Start("[2, 1].sort(function(a, b) { Suspend(); return 0 })");
    EXPECT_EQ(host->run(), -1);
    EXPECT_NE(scriptErrorText.find("cannot suspend through native calls/metamethods"), std::string::npos)
        << scriptErrorText;
}

TEST_F(Host, SuspendRefusesASuspendedVM)
{
    Start("function again() { Suspend() }\nSuspend()");
    EXPECT_EQ(host->run(), 2);
    // Removes any earlier text, so that what is found below comes from the call.
    scriptErrorText.clear();
    // The main script is still suspended on this VM when the callback tries to suspend it again.
    EXPECT_EQ(host->callFunction(SquirrelObject(), SquirrelContext::GetRootTable().GetSlotValue("again")), -1);
    EXPECT_NE(scriptErrorText.find("cannot suspend an already suspended vm"), std::string::npos) << scriptErrorText;
}

TEST_F(Host, CallFunctionReportsFailures)
{
    Start("function ok() { ::called <- this.mark }\nfunction bad() { throw \"x\" }\n::mark <- \"root\"\n"
          "::other <- {mark = \"other\"}");
    EXPECT_EQ(host->run(), 0);
    SquirrelObject& root = SquirrelContext::GetRootTable();
    // A null object as receiver stands for the root table, so this.mark reads "root". The second
    // call passes a table of its own and reads "other".
    EXPECT_EQ(host->callFunction(SquirrelObject(), root.GetSlotValue("ok")), 0);
    EXPECT_EQ(Global("called"), "root");
    EXPECT_EQ(host->callFunction(root.GetSlotValue("other"), root.GetSlotValue("ok")), 0);
    EXPECT_EQ(Global("called"), "other");
    scriptErrorText.clear();
    EXPECT_EQ(host->callFunction(SquirrelObject(), root.GetSlotValue("bad")), -1);
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：x", 0), 0u);
}

// A callback the engine runs between steps fails: no script runs until the
// step that fails on it, neither another callback nor the main script, whose
// import would empty the report and lose the error.
TEST_F(Host, AnErrorReportedBetweenStepsFailsTheNextStepBeforeAnyScriptRuns)
{
    files.files["media/script/frame.nut"] = "::imported <- 1";
    Start("function fail() { throw \"closing\" }\nfunction other() { ::otherRan <- 1 }\n"
          "::n <- 0\nwhile (true) { n++; Suspend(); Import(\"frame.nut\") }");
    // Stops at the Suspend with n = 1, just before the Import. Resuming would run that Import, so
    // a missing imported shows that the script stood still.
    EXPECT_EQ(host->run(), 2);
    SquirrelObject& root = SquirrelContext::GetRootTable();
    EXPECT_EQ(host->callFunction(SquirrelObject(), root.GetSlotValue("fail")), -1);
    // Answers -1 without calling the function, because the error of the callback before it is
    // still waiting for a step.
    EXPECT_EQ(host->callFunction(SquirrelObject(), root.GetSlotValue("other")), -1);
    EXPECT_EQ(Global("otherRan"), "") << "a callback ran after the error";
    EXPECT_EQ(host->run(), -1);
    EXPECT_EQ(Global("n"), "1") << "the main script was resumed after the error";
    EXPECT_EQ(Global("imported"), "");
    EXPECT_EQ(scriptErrorText.rfind("エラーの詳細：closing", 0), 0u) << scriptErrorText;
    EXPECT_EQ(host->runState(), -1);
}

// The report of a callback that failed between steps is printed once: as
// the host closes when no step came to print it (the callback asked to
// quit before it failed), and not again when a step printed it.
TEST_F(Host, AReportIsPrintedOnceAlsoWhenNoStepFollowsIt)
{
    for (const bool stepped : {false, true}) {
        SCOPED_TRACE(stepped ? "a step came" : "no step came");
        Start("function fail() { throw \"closing\" }\nwhile (true) Suspend()");
        EXPECT_EQ(host->run(), 2);
        EXPECT_EQ(host->callFunction(SquirrelObject(), SquirrelContext::GetRootTable().GetSlotValue("fail")), -1);
        if (stepped) {
            // Takes up what the step prints, so the capture below holds only what closing the host
            // prints.
            testing::internal::CaptureStderr();
            EXPECT_EQ(host->run(), -1);
            EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("エラーの詳細：closing\n", 0), 0u);
        }
        testing::internal::CaptureStderr();
        // Destroying the host prints a report that no step has printed. With a step in between
        // there is nothing left to print.
        host.reset();
        const std::string printed = testing::internal::GetCapturedStderr();
        if (stepped) EXPECT_EQ(printed, "") << "printed again as the host closed";
        else EXPECT_EQ(printed.rfind("エラーの詳細：closing\n", 0), 0u) << printed;
    }
}

// Global because the hook is a plain function pointer and cannot carry a counter of its own. Tests
// set it to zero before use.
int g_hookRuns = 0;
void countingHook()
{
    ++g_hookRuns;
    SquirrelContext::GetRootTable().SetSlotInteger("hooked", g_hookRuns);
}

TEST_F(Host, RestartTerminatesObjectsAndRegistersAgain)
{
    g_hookRuns = 0;
    Start("SQMATH_RET_1 = 5\n::mine <- 1\nSuspend()");
    host->setRegistrationHook(&countingHook);
    // The hook runs while a new VM is being set up, so it takes a restart after setting it before
    // hooked appears.
    host->restart();
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(Global("hooked"), "1");
    EXPECT_EQ(host->run(), 2);
    // The script's SQMATH_RET_1 and ret[0] are the same value, seen from the script and from the
    // host. The host owns it, so the restart below has to set it back to 0.
    EXPECT_EQ(host->mathBlock().ret[0], 5.0f);
    host->restart();
    EXPECT_EQ(Global("hooked"), "2");
    EXPECT_EQ(Global("mine"), "") << "the new VM starts empty";
    EXPECT_EQ(host->mathBlock().ret[0], 0.0f);
    // After a restart -1 does not mean a failure, only that no step has run yet; the next run()
    // answers 2.
    EXPECT_EQ(host->runState(), -1);
    EXPECT_EQ(host->run(), 2) << "the main script is loaded afresh";
}

}  // namespace
