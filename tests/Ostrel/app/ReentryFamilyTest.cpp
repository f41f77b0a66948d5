// Every bound method that takes a script value (a table, an array, an
// instance), walked in quillmere_Trial with arguments whose reads run script
// that re-enters the very object: it calls the method again, reloads the
// object, fails to, or releases what it holds. Each call must do what it
// does for plain values or raise an error the script catches; the sanitizer
// build ends the program on any use of freed memory.
//
// The list of methods comes from the registrations themselves: every class
// the program registers is walked for the natives whose parameter list (the
// one their argument faults show) takes "any value", so a method bound later
// is walked without a line here. What a class needs to be set up, and how it
// is reloaded, is the one thing said by hand (BoundMethods.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AppFixture.h"
#include "BoundMethods.h"
#include "Ostrel/ProgramRunner.h"
#include "SqPlus.h"
#include "Squirrel.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::BoundMethod;
using OstrelTest::ClassSetup;
using OstrelTest::Program;
using OstrelTest::classSetups;
using OstrelTest::programMethods;

const std::string kKey = QUILLMERE_TEST_KEY;

bool releasesSomething(const std::string& name)
{
    for (const char* word : {"release", "clear", "remove", "erase", "unload", "delete", "reset"})
        if (name.rfind(word, 0) == 0) return true;
    return false;
}

// A plain argument of each kind; a script value is `value`.
std::string arguments(const BoundMethod& method, const ClassSetup& setup, const std::string& value)
{
    std::string list;
    size_t string = 0;
    for (const std::string& parameter : method.parameters) {
        if (!list.empty()) list += ", ";
        if (parameter == "integer") list += "0";
        else if (parameter == "float") list += "0.0";
        else if (parameter == "string")
            list += "\"" + (string < setup.strings.size() ? setup.strings[string++] : std::string()) + "\"";
        else if (parameter == "any value") list += value;
        else list += "null";  // a value class: null reads as its default
    }
    return list;
}

// What the walk calls: the script, and how many calls it makes.
struct Walk {
    std::string script;
    size_t methods = 0;
    size_t reentries = 0;
    size_t calls = 0;
};

// The values a read gets, and the forms the argument takes.
const char* const kShapes[] = {"number", "table", "array"};
const char* const kKinds[] = {"table", "instance", "array"};

Walk makeWalk(const std::vector<BoundMethod>& methods)
{
    Walk walk;
    std::ostringstream s;
    // A read of any key runs ::reenter (once at a time, for the first 48
    // reads of a call) and answers a value of the shape: a number, a table or
    // an array of tables that do the same, two levels deep. The getter runs
    // with the probe as `this`: what it calls is named from the root, or the
    // name would be read from the probe itself.
    s << "::app <- SQApp(\"walk\")\n"
         "::busy <- false\n"
         "::reenter <- function() {}\n"
         "::budget <- 0\n"
         "::raised <- 0\n"
         "class Probe { getter = null; function _get(k) { return getter(k) } }\n"
         "function probe(shape, kind, depth) {\n"
         "  local getter = function(k) : (shape, depth) {\n"
         "    if (!::busy && ::budget > 0) {\n"
         "      ::busy = true; ::budget--; try { ::reenter() } catch (e) {} ::busy = false\n"
         "    }\n"
         "    if (depth >= 2 || shape == \"number\") return 7.0\n"
         "    if (shape == \"table\") return ::probe(shape, \"table\", depth + 1)\n"
         "    return [::probe(shape, \"table\", depth + 1), ::probe(shape, \"table\", depth + 1)]\n"
         "  }\n"
         "  if (kind == \"array\") return [probe(shape, \"table\", depth + 1), probe(shape, \"table\", depth + 1)]\n"
         "  if (kind == \"instance\") { local p = Probe(); p.getter = getter; return p }\n"
         "  return delegate { _get = getter } : {}\n"
         "}\n";
    size_t object = 0;
    for (const BoundMethod& method : methods) {
        if (!method.takesScriptValue()) continue;
        const auto found = classSetups().find(method.className);
        const ClassSetup setup = found == classSetups().end() ? ClassSetup{} : found->second;
        // The re-entries: the method again (adds), the class reloaded, a
        // failed reload, and every method that releases or clears.
        std::vector<std::string> reentries;
        const std::string plain = arguments(method, setup, "{}");
        reentries.push_back("::o." + method.name + "(" + plain + ")");
        if (!setup.reload.empty()) reentries.push_back(setup.reload);
        if (!setup.fail.empty()) reentries.push_back(setup.fail);
        std::string releases;
        for (const BoundMethod& other : methods) {
            if (other.className != method.className || !releasesSomething(other.name)) continue;
            releases += "try { ::o." + other.name + "(" + arguments(other, setup, "{}") + ") } catch (e) {}\n";
        }
        if (!releases.empty()) reentries.push_back(releases);
        ++walk.methods;
        walk.reentries += reentries.size();
        // Said as it starts, so that a fault's report follows the method's name.
        s << "::app.showMessageBox(\"walking\", \"" << method.className << "." << method.name << "\", 0)\n";
        for (const std::string& reentry : reentries) {
            for (const char* shape : kShapes) {
                for (const char* kind : kKinds) {
                    s << "::o <- " << method.className << "(\"o" << object++ << "\")\n"
                      << setup.make << "\n"
                      << "::reenter = function() {\n" << reentry << "\n}\n"
                      << "::budget = 48\n"
                      << "try { ::o." << method.name << "("
                      << arguments(method, setup, std::string("probe(\"") + shape + "\", \"" + kind + "\", 0)")
                      << ") } catch (e) { ::raised++ }\n"
                      << "::reenter = function() {}\n";
                    ++walk.calls;
                }
            }
            // A frame runs over what the calls left.
            s << "Suspend()\n";
        }
    }
    s << OstrelTest::walkEnding(walk.calls);
    walk.script = s.str();
    return walk;
}

class ReentryFamily : public OstrelTest::AppFixture {};

TEST_F(ReentryFamily, EveryMethodTakingAScriptValueSurvivesReadsThatReenterItsObject)
{
    const std::vector<BoundMethod> methods = programMethods();
    // The walk finds the methods named in the registrations: these must be
    // among them, or the list is not read from where the methods are bound.
    std::set<std::string> found;
    for (const BoundMethod& method : methods)
        if (method.takesScriptValue()) found.insert(method.className + "." + method.name);
    for (const char* known : {"SQSmoke.addLayer", "SQSmoke.setLayerParameter", "SQModel.setMaterialTable",
                              "SQParticle.createFromTable",
                              "SQRigidBody.attachWithBallJoint", "SQCamera.setTimeline", "SQSprite.pushSplitAction",
                              "SQApp.loadTextTexture"})
        EXPECT_TRUE(found.count(known)) << known;

    const Walk walk = makeWalk(methods);
    std::cout << "walking " << walk.methods << " methods with " << walk.reentries << " re-entries in all, "
              << walk.calls << " calls" << std::endl;
    if (const char* keep = std::getenv("REENTRY_WALK_SCRIPT")) std::ofstream(keep) << walk.script;

    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    const std::string game = OstrelTest::makeWalkGame(walk.script, "Walk", "save", kKey);
    ASSERT_FALSE(game.empty());

    Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}});
    const int status = program.wait();
    EXPECT_EQ(status, 0) << program.output;
    EXPECT_NE(program.output.find("walked: " + std::to_string(walk.calls) + " calls"), std::string::npos)
        << program.output;
    for (const char* fault : {"AddressSanitizer", "runtime error", "LeakSanitizer"})
        EXPECT_EQ(program.output.find(fault), std::string::npos) << program.output;
}

}  // namespace
