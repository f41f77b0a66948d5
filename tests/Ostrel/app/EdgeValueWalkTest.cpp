// Every bound method, walked in quillmere_Trial with each argument at the
// edges of its kind while the others hold plain values: the ends of a 32-bit
// integer, -1 and 65536; ±2^31, ±1e30, ±3e38 (near the largest float: twice
// it is infinite), ±infinity and NaN as floats; an empty string and one of
// 4,800 characters; a table whose every key the method reads holds one of
// those numbers, or a table of them. Each call must answer, refuse or raise
// an error the script catches, and a frame runs over what it left; the
// sanitizer build ends the program on an integer that overflows, a float
// converted to an integer it does not fit, or memory misused.
//
// A call that makes an object's source (a colour, a picture's
// sub-rectangle) is followed by a split of that source and a frame, so a
// source of the largest size a method takes meets what splitting and drawing
// do with its size.
//
// The methods come from the registrations (BoundMethods.h), so a method
// bound later is walked without a line here. Only the calls that end the
// program are left out: the walk has to reach its end to be read.
//
// A second walk makes one object of every class and calls random methods
// of random objects with random arguments (edges, small and wide numbers,
// names of the other objects), a frame after every few calls, so that what
// one call leaves meets what another asks: a fixed set of seeds in CI,
// RANDOM_WALK_SEEDS and RANDOM_WALK_CALLS (calls a seed) by hand.
//
// EDGE_VALUE_WALK_ALL=1 walks, by hand, every combination of plain and edge
// values across a method's arguments (up to kMostCombinations a method) in
// place of one argument at a time, and calls the methods that take no
// argument (in CI they have no edge to take) once each.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "BoundMethods.h"
#include "Ostrel/ProgramRunner.h"
#include "support/TestEnvironment.h"

namespace {

using OstrelTest::BoundMethod;
using OstrelTest::ClassSetup;
using OstrelTest::Program;

const std::string kKey = QUILLMERE_TEST_KEY;

// Calls that end the program before the walk is read.
const std::set<std::string> kEndsTheProgram = {"SQApp.exit"};

constexpr size_t kMostCombinations = 256;

// The plain arguments of the methods that need more than the plain value of
// each kind to reach what they do with their table (a text texture is made
// only of a text, with a face, under a "text://" name). A text must be one
// the tokenizer takes whole, a short ruby closed by its "#": a text it
// refuses is never laid out, and no size in the table reaches the
// typesetter. A line break and a ruby make the row and ruby sizes count; a
// reading of two over a base of three is spread over its base, so the ruby
// margin rate counts too. A split face of one cell is no grid: two by two of
// the 64 x 32 surface reach the merging of its cells. A sprite made of a
// picture takes the one the walk's script makes first.
const std::map<std::string, std::vector<std::string>> kPlainArguments = {
    {"SQApp.loadTextTexture", {"\"DejaVu Sans\"", "{text = \"a #{xy}bcd#\\nc\"}", "\"text://walk\""}},
    {"SQSpriteRenderTarget.splitFace", {"2", "2", "0.5", "1", "1"}},
    {"SQSprite.create", {"\"text://picture\"", "0", "0", "16", "16"}},
    {"SQSpriteMask.create", {"\"text://picture\"", "0", "0", "16", "16"}},
};

// The calls that make the object's source: each is followed by a split of
// the source into two by two cells and a frame that draws them.
const std::set<std::string> kMakeTheSource = {"SQSprite.create", "SQSprite.createColor", "SQSpriteMask.create",
                                              "SQSpriteMask.createColor"};
const char* const kSplitAndDraw = "try { ::o.splitFace(2, 2, 0.0, 1, 1) } catch (e) { ::raised++ }\nSuspend()\n";

// An edge value as a script expression, and whether a frame runs right
// after the call that gives it. A float a method keeps (a colour, a fade, a
// rate) often becomes an integer only when a frame draws it, and the next
// call replaces what it kept; so NaN (which passes every clamp) and the
// infinities (what any float past an int's range becomes at the first
// product), alone or in a table, are each drawn once.
struct Edge {
    std::string value;
    bool drawn = false;
};

// The edge values of a parameter's kind; none for a value class (null reads
// as its default, and nothing else is taken). A table is given with every
// key the method reads at each number edge, and with every key a table
// whose keys are (a key read as a table: a colour, an area), over the keys
// of its plain table (`plain`).
std::vector<Edge> edgeValues(const std::string& parameter, const std::string& plain = "{}")
{
    // The largest last: what a method keeps is then the edge that asks the
    // most of what comes after it (a size kept until a later call applies it).
    const std::vector<std::string> integers = {"-1", "65536", "(-0x7fffffff - 1)", "0x7fffffff"};
    const std::vector<std::string> floats = {"-1.0",   "65536.0", "-2147483648.0", "2147483648.0",
                                             "-1.0e30", "-3.0e38", "(-::inf)",      "::nan",
                                             "1.0e30",  "3.0e38",  "::inf"};
    const std::vector<std::string> strings = {"\"\"", "::long"};
    const std::set<std::string> drawn = {"(-::inf)", "::nan", "::inf"};
    const bool any = parameter == "any value";
    std::vector<Edge> edges;
    if (any) edges.push_back({"null"});
    for (const auto* kind : {&integers, &floats, &strings})
        if (any || parameter == (kind == &integers ? "integer" : kind == &floats ? "float" : "string"))
            for (const std::string& edge : *kind) edges.push_back({edge, drawn.count(edge) != 0});
    if (any)
        for (const auto* kind : {&integers, &floats})
            for (const std::string& edge : *kind) {
                const bool inDrawn = drawn.count(edge) != 0;
                edges.push_back({"::edgeTable(" + plain + ", " + edge + ")", inDrawn});
                edges.push_back({"::edgeTable(" + plain + ", ::edgeTable({}, " + edge + "))", inDrawn});
            }
    return edges;
}

// A plain argument of each kind: what the class's setup gives its strings,
// else a short name.
std::vector<std::string> plainArguments(const BoundMethod& method, const ClassSetup& setup)
{
    const auto given = kPlainArguments.find(method.className + "." + method.name);
    if (given != kPlainArguments.end() && given->second.size() == method.parameters.size()) return given->second;
    std::vector<std::string> plain;
    size_t string = 0;
    for (const std::string& parameter : method.parameters) {
        if (parameter == "integer") plain.push_back("1");
        else if (parameter == "float") plain.push_back("1.0");
        else if (parameter == "string")
            plain.push_back("\"" + (string < setup.strings.size() ? setup.strings[string++] : std::string("e")) + "\"");
        else if (parameter == "any value") plain.push_back("{}");
        else plain.push_back("null");
    }
    return plain;
}

std::string joined(const std::vector<std::string>& arguments)
{
    std::string list;
    for (const std::string& argument : arguments) list += (list.empty() ? "" : ", ") + argument;
    return list;
}

// One call's arguments, and whether a frame draws what it left.
struct ArgumentList {
    std::string arguments;
    bool drawn = false;
};

// The argument lists a method is called with: each argument at each of its
// edges alone, or (all) every combination of them.
std::vector<ArgumentList> argumentLists(const BoundMethod& method, const ClassSetup& setup, bool all)
{
    const std::vector<std::string> plain = plainArguments(method, setup);
    std::vector<ArgumentList> lists;
    if (!all) {
        for (size_t p = 0; p < plain.size(); ++p)
            for (const Edge& edge : edgeValues(method.parameters[p], plain[p])) {
                std::vector<std::string> arguments = plain;
                arguments[p] = edge.value;
                lists.push_back({joined(arguments), edge.drawn});
            }
        return lists;
    }
    std::vector<std::vector<Edge>> choices;
    for (size_t p = 0; p < plain.size(); ++p) {
        std::vector<Edge> values = edgeValues(method.parameters[p], plain[p]);
        values.insert(values.begin(), {plain[p]});
        choices.push_back(values);
    }
    std::vector<size_t> at(choices.size(), 0);
    while (lists.size() < kMostCombinations) {
        ArgumentList list;
        std::vector<std::string> arguments;
        for (size_t p = 0; p < choices.size(); ++p) {
            arguments.push_back(choices[p][at[p]].value);
            list.drawn = list.drawn || choices[p][at[p]].drawn;
        }
        list.arguments = joined(arguments);
        lists.push_back(list);
        size_t p = 0;
        while (p < at.size() && ++at[p] == choices[p].size()) at[p++] = 0;
        if (p == at.size()) break;
    }
    return lists;
}

// What every walk's script starts with: the application object, the count
// of calls that raised, and the awkward values the arguments draw on.
const char* const kWalkPreamble =
    "::app <- SQApp(\"walk\")\n"
    "::raised <- 0\n"
    "::inf <- (function() { local big = 1.0e30, inf = big; for (local i = 0; i < 12; i++) inf *= big; "
    "return inf })()\n"
    "::nan <- ::inf - ::inf\n"
    // 4,800 characters a text lays out whole (with a ruby every twelve).
    "::long <- (function() { local s = \"\"; for (local i = 0; i < 400; i++) s += \"ab #{xy}cd# \"; "
    "return s })()\n"
    // A table holding the keys of `base`, whose every other key answers
    // `value`: what a method reads of it is the edge, whatever its keys.
    "::edgeTable <- function(base, value) { "
    "return delegate {_get = function(key) : (value) { return value }} : clone base }\n"
    // A picture the sprites are made of.
    "if (::app.loadTextTexture(\"DejaVu Sans\", {text = \"ab\", text_size = 16}, \"text://picture\") != 1) "
    "::app.showMessageBox(\"setup failed\", \"no picture\", 0)\n";

struct Walk {
    std::string script;
    size_t methods = 0;
    size_t calls = 0;
};

Walk makeWalk(const std::vector<BoundMethod>& methods, bool all)
{
    Walk walk;
    std::ostringstream s;
    s << kWalkPreamble;
    size_t object = 0;
    for (const BoundMethod& method : methods) {
        if (kEndsTheProgram.count(method.className + "." + method.name)) continue;
        const auto found = OstrelTest::classSetups().find(method.className);
        const ClassSetup setup = found == OstrelTest::classSetups().end() ? ClassSetup{} : found->second;
        const std::vector<ArgumentList> lists = argumentLists(method, setup, all);
        if (lists.empty()) continue;
        ++walk.methods;
        // Said as it starts, so that a fault's report follows the method's name.
        s << "::app.showMessageBox(\"walking\", \"" << method.className << "." << method.name << "\", 0)\n"
          << "::o <- " << method.className << "(\"e" << object++ << "\")\n"
          << "try {\n" << setup.make << "\n} catch (e) { ::app.showMessageBox(\"setup failed\", e, 0) }\n";
        const bool makesTheSource = kMakeTheSource.count(method.className + "." + method.name) != 0;
        for (const ArgumentList& list : lists) {
            s << "try { ::o." << method.name << "(" << list.arguments << ") } catch (e) { ::raised++ }\n";
            if (makesTheSource) s << kSplitAndDraw;
            else if (list.drawn) s << "Suspend()\n";
            ++walk.calls;
        }
        // A frame runs over what the calls left.
        s << "Suspend()\n";
    }
    s << OstrelTest::walkEnding(walk.calls);
    walk.script = s.str();
    return walk;
}

// A random argument of a parameter's kind; `names` are the walked objects'.
std::string randomArgument(const std::string& parameter, const ClassSetup& setup,
                           const std::vector<std::string>& names, std::mt19937& random)
{
    const auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    const auto integer = [&]() -> std::string {
        switch (random() % 3) {
        case 0: return pick({"0", "1", "2", "7", "15", "16", "255", "256", "4096", "65535", "-1", "65536",
                             "(-0x7fffffff - 1)", "0x7fffffff"});
        case 1: return std::to_string(static_cast<int>(random() % 2000) - 500);
        default: return "(" + std::to_string(static_cast<int32_t>(random())) + ")";
        }
    };
    const auto number = [&]() -> std::string {
        if (random() % 2) return pick({"0.0", "0.5", "1.0", "-1.0", "100.0", "65536.0", "-2147483648.0",
                                       "2147483648.0", "-1.0e30", "-3.0e38", "(-::inf)", "::nan", "1.0e30",
                                       "3.0e38", "::inf"});
        return std::to_string(static_cast<double>(static_cast<int>(random() % 200001) - 100000) / 100.0);
    };
    const auto text = [&]() -> std::string {
        std::vector<std::string> strings = {"\"\"", "::long", "\"e\"", "\"media/picture/a.png\"",
                                            "\"text://picture\""};
        for (const std::string& s : setup.strings) strings.push_back("\"" + s + "\"");
        for (int i = 0; i < 4; ++i) strings.push_back("\"" + names[random() % names.size()] + "\"");
        return pick(strings);
    };
    if (parameter == "integer") return integer();
    if (parameter == "float") return number();
    if (parameter == "string") return text();
    if (parameter == "any value") {
        switch (random() % 6) {
        case 0: return "null";
        case 1: return "{}";
        case 2: return "[]";
        case 3: return integer();
        case 4: return number();
        default: return text();
        }
    }
    return "null";
}

// For each seed: one object of every class, made ready, then `calls` calls
// of random methods with random arguments, a frame after every 16, and now
// and then an object made anew.
Walk makeRandomWalk(const std::vector<BoundMethod>& methods, const std::vector<unsigned>& seeds, size_t calls)
{
    std::map<std::string, std::vector<const BoundMethod*>> byClass;
    for (const BoundMethod& method : methods)
        if (!method.parameters.empty() && !kEndsTheProgram.count(method.className + "." + method.name))
            byClass[method.className].push_back(&method);
    std::vector<std::string> classes, names;
    for (const auto& entry : byClass) {
        names.push_back("r" + std::to_string(classes.size()));
        classes.push_back(entry.first);
    }
    const auto setupOf = [](const std::string& className) {
        const auto found = OstrelTest::classSetups().find(className);
        return found == OstrelTest::classSetups().end() ? ClassSetup{} : found->second;
    };
    const auto make = [&](std::ostringstream& s, size_t i) {
        s << "::o <- " << classes[i] << "(\"" << names[i] << "\"); ::r[" << i << "] = ::o\n"
          << "try {\n" << setupOf(classes[i]).make << "\n} catch (e) { ::app.showMessageBox(\"setup failed\", e, 0) }\n";
    };
    Walk walk;
    walk.methods = byClass.size();
    std::ostringstream s;
    s << kWalkPreamble << "::r <- array(" << classes.size() << ")\n";
    for (const unsigned seed : seeds) {
        std::mt19937 random(seed);
        s << "::app.showMessageBox(\"walking\", \"seed " << seed << "\", 0)\n";
        for (size_t i = 0; i < classes.size(); ++i) make(s, i);
        for (size_t call = 0; call < calls; ++call) {
            const size_t i = random() % classes.size();
            if (random() % 64 == 0) make(s, i);
            const std::vector<const BoundMethod*>& of = byClass[classes[i]];
            const BoundMethod& method = *of[random() % of.size()];
            std::vector<std::string> arguments;
            for (const std::string& parameter : method.parameters)
                arguments.push_back(randomArgument(parameter, setupOf(classes[i]), names, random));
            s << "try { ::r[" << i << "]." << method.name << "(" << joined(arguments) << ") } catch (e) { ::raised++ }\n";
            ++walk.calls;
            if (call % 16 == 15) s << "Suspend()\n";
        }
        s << "Suspend()\n";
    }
    s << "::r <- null\n" << OstrelTest::walkEnding(walk.calls);
    walk.script = s.str();
    return walk;
}

// What a walk's program must show: its end reached with every call made, no
// class left unready, and no fault the sanitizers found.
void expectWalkedCleanly(Program& program, const Walk& walk, int timeoutMs)
{
    const int status = program.wait(timeoutMs);
    const std::string tail = program.output.substr(program.output.size() - std::min<size_t>(program.output.size(), 6000));
    EXPECT_EQ(status, 0) << tail;
    EXPECT_NE(program.output.find("walked: " + std::to_string(walk.calls) + " calls"), std::string::npos) << tail;
    // A class's setup gets it ready, or its methods are walked on nothing.
    EXPECT_EQ(program.output.find("setup failed"), std::string::npos) << program.output;
    for (const char* fault : {"AddressSanitizer", "runtime error", "LeakSanitizer"}) {
        const size_t at = program.output.find(fault);
        EXPECT_EQ(at, std::string::npos) << program.output.substr(at == std::string::npos ? 0 : (at > 3000 ? at - 3000 : 0), 6000);
    }
}

class EdgeValueWalk : public OstrelTest::AppFixture {};

TEST_F(EdgeValueWalk, EveryBoundMethodTakesEdgeValuesWithoutOverflowOrFault)
{
    const std::vector<BoundMethod> methods = OstrelTest::programMethods();
    // The methods the walk found faults in first must be among those read.
    std::set<std::string> found;
    for (const BoundMethod& method : methods) found.insert(method.className + "." + method.name);
    for (const char* known : {"SQText.setPitchSpace", "SQText.setRubyOffset", "SQApp.setConfig_ScreenSize"})
        EXPECT_TRUE(found.count(known)) << known;

    const char* allText = std::getenv("EDGE_VALUE_WALK_ALL");
    const bool all = allText && std::string(allText) == "1";
    const Walk walk = makeWalk(methods, all);
    std::cout << "walking " << walk.methods << " methods, " << walk.calls << " calls" << std::endl;
    if (const char* keep = std::getenv("EDGE_VALUE_WALK_SCRIPT")) std::ofstream(keep) << walk.script;

    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    const std::string game = OstrelTest::makeWalkGame(walk.script, "Walk", "save", kKey);
    ASSERT_FALSE(game.empty());

    Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}});
    // The walk by hand is some eight times the one in CI.
    expectWalkedCleanly(program, walk, all ? 60 * 60 * 1000 : Program::kGenerousMs);
}

TEST_F(EdgeValueWalk, RandomCallsWithRandomArgumentsLeaveNoOverflowOrFault)
{
    std::vector<unsigned> seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    size_t calls = 400;
    if (const char* text = std::getenv("RANDOM_WALK_SEEDS")) {
        seeds.clear();
        for (unsigned seed = 1; seed <= static_cast<unsigned>(std::atoi(text)); ++seed) seeds.push_back(seed);
    }
    if (const char* text = std::getenv("RANDOM_WALK_CALLS")) calls = static_cast<size_t>(std::atoi(text));
    const bool byHand = std::getenv("RANDOM_WALK_SEEDS") || std::getenv("RANDOM_WALK_CALLS");
    const Walk walk = makeRandomWalk(OstrelTest::programMethods(), seeds, calls);
    std::cout << "walking " << walk.methods << " classes, " << seeds.size() << " seeds, " << walk.calls << " calls"
              << std::endl;
    if (const char* keep = std::getenv("EDGE_VALUE_WALK_SCRIPT")) std::ofstream(keep) << walk.script;

    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    const std::string game = OstrelTest::makeWalkGame(walk.script, "Walk", "save", kKey);
    ASSERT_FALSE(game.empty());
    Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}});
    expectWalkedCleanly(program, walk, byHand ? 4 * 60 * 60 * 1000 : Program::kGenerousMs);
}

}  // namespace
