// Every relation a script makes from one object to another by name (what it
// draws into, its mask, its displacement map, its camera, the node it hangs
// below, a bone, a font, a copy or capture source), made into loops of one,
// two and three objects in quillmere_Trial. The loops are drawn for frames,
// a part of them dropped by the script, the game reset with the rest alive,
// the loops made again and the game ended with them alive. Nothing may be
// drawn inside itself (the stack runs out) nor freed while it is held (the
// sanitizer build stops the program), and the game ends with 0.
//
// The relations come from the registrations: every bound method of the
// relation names below whose first parameter is a string, on whatever class
// binds it, so a class that binds one later is walked without a line here.
// What a class needs to be made is the one thing said by hand.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
using OstrelTest::Program;

const std::string kKey = QUILLMERE_TEST_KEY;

// The methods that name another object of the task.
const std::set<std::string> kRelationNames = {
    "link",          "setSurface",       "setMask",  "setDisplacementMap", "setCamera",        "setSceneCamera",
    "setCopyTarget", "setCaptureTarget", "setFont",  "setRubyFont",        "attachRigidBody", "attachWithBallJoint",
};

bool isRelation(const BoundMethod& method)
{
    if (method.parameters.empty() || method.parameters[0] != "string") return false;
    // A bone is made over the model it names.
    return kRelationNames.count(method.name) != 0 || (method.className == "SQBone" && method.name == "create");
}

// How an object of the class is made ready to draw or hold; `%` is the
// object. A class not listed is used as it is constructed.
const std::map<std::string, std::string>& classSetups()
{
    static const std::string model = "%.loadModel(\"file:///sample.mdl\")";
    static const std::map<std::string, std::string> setups = {
        {"SQSprite", "%.createColor(32, 32, 1.0, 0.0, 0.0)"},
        {"SQSpriteMask", "%.createColor(32, 32, 1.0, 1.0, 1.0)"},
        {"SQSpriteRenderTarget", "%.create(64, 64, 0)"},
        {"SQDisplacementMap", "%.create(64.0, 64.0)"},
        {"SQShadeMask", "%.create()"},
        {"SQText", "%.initialize(0); %.create(\"ab\")"},
        {"SQLine", "%.create(2)"},
        {"SQNull3D", "%.create()"},
        {"SQSmoke", "%.create(\"\"); %.addLayer({})"},
        {"SQParticle", "%.createFromTable({}, 0)"},
        {"SQModel", model},
        {"SQModelCharacter", model},
    };
    return setups;
}

std::string replaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The call naming `target`, other parameters plain.
std::string relationCall(const BoundMethod& method, const std::string& object, const std::string& target)
{
    std::string list;
    bool named = false;
    for (const std::string& parameter : method.parameters) {
        if (!list.empty()) list += ", ";
        if (parameter == "string") {
            list += named ? "\"body\"" : "\"" + target + "\"";
            named = true;
        } else if (parameter == "integer") {
            list += "0";
        } else if (parameter == "float") {
            list += "1.0";
        } else {
            list += "null";
        }
    }
    return "try { " + object + "." + method.name + "(" + list + ") } catch (e) {}";
}

// A loop: object i takes relation i towards object i + 1, the last towards
// the first.
using Loop = std::vector<const BoundMethod*>;

// Loops of one, two and three relations, each once up to rotation: all of
// one, every pairStride-th of two and every tripleStride-th of three.
std::vector<Loop> makeLoops(const std::vector<const BoundMethod*>& relations, size_t pairStride,
                            size_t tripleStride)
{
    std::vector<Loop> loops;
    const size_t n = relations.size();
    for (size_t a = 0; a < n; ++a) loops.push_back({relations[a]});
    size_t counted = 0;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a; b < n; ++b)
            if (counted++ % pairStride == 0) loops.push_back({relations[a], relations[b]});
    counted = 0;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a; b < n; ++b)
            for (size_t c = a; c < n; ++c) {
                // The rotation that starts at its smallest index, once.
                if (c == a && b > a) continue;
                if (counted++ % tripleStride == 0) loops.push_back({relations[a], relations[b], relations[c]});
            }
    return loops;
}

std::string makeScript(const std::vector<Loop>& loops)
{
    std::ostringstream s;
    s << "::app <- SQApp(\"loops\")\n"
         "::des <- SQDes(\"des\")\n"
         "::held <- []\n"
         "local mark = GetSavePathRoot() + \"reset.mark\"\n"
         "local afterReset = IsFileExist(mark)\n";
    size_t object = 0;
    std::vector<std::pair<size_t, size_t>> spans;  // first object, count
    for (size_t l = 0; l < loops.size(); ++l) {
        const Loop& loop = loops[l];
        const size_t first = object;
        for (size_t i = 0; i < loop.size(); ++i, ++object) {
            const std::string name = "L" + std::to_string(l) + "_" + std::to_string(i);
            const std::string self = "::held[" + std::to_string(object) + "]";
            s << "::held.append(" << loop[i]->className << "(\"" << name << "\"))\n";
            const auto setup = classSetups().find(loop[i]->className);
            if (setup != classSetups().end()) s << "try { " << replaceAll(setup->second, "%", self) << " } catch (e) {}\n";
        }
        for (size_t i = 0; i < loop.size(); ++i) {
            const std::string self = "::held[" + std::to_string(first + i) + "]";
            const std::string next = "L" + std::to_string(l) + "_" + std::to_string((i + 1) % loop.size());
            s << relationCall(*loop[i], self, next) << "\n";
        }
        spans.emplace_back(first, loop.size());
    }
    s << "for (local i = 0; i < 2; i++) Suspend()\n"
         "if (!afterReset) {\n";
    // Every other loop dropped by the script, in turns from its first
    // object or from its last.
    for (size_t l = 0; l < spans.size(); l += 2) {
        const auto [first, count] = spans[l];
        for (size_t i = 0; i < count; ++i) {
            const size_t at = (l / 2) % 2 ? first + count - 1 - i : first + i;
            s << "  ::held[" << at << "] = null\n";
        }
    }
    s << "  collectgarbage()\n"
         "  Suspend()\n"
         "  local f = SQFile(\"mark\"); f.open(mark, 1, 0); f.writeInteger(1); f = null\n"
         "  ::app.showMessageBox(\"resetting\", \"" << loops.size() << " loops\", 0)\n"
         "  ::des.reset()\n"
         "  while (true) Suspend()\n"
         "}\n"
         "::app.setCloseCallback(null)\n"
         "::app.showMessageBox(\"ending\", \"" << loops.size() << " loops\", 0)\n"
         "::app.exit()\n"
         "while (true) Suspend()\n";
    return s.str();
}

class RelationLoops : public OstrelTest::AppFixture {};

TEST_F(RelationLoops, LoopsOfEveryRelationAreDrawnDroppedResetAndEnded)
{
    const std::vector<BoundMethod> methods = OstrelTest::programMethods();
    std::vector<const BoundMethod*> relations;
    std::set<std::string> found;
    for (const BoundMethod& method : methods) {
        if (!isRelation(method)) continue;
        relations.push_back(&method);
        found.insert(method.className + "." + method.name);
    }
    // These must be among them, or the list is not read from where the
    // methods are bound.
    for (const char* known : {"SQSprite.setSurface", "SQSprite.setMask", "SQSprite.setDisplacementMap",
                              "SQSprite.setCamera", "SQSprite.link", "SQDisplacementMap.setSurface",
                              "SQSpriteRenderTarget.setSurface", "SQNull3D.link", "SQText.setFont", "SQBone.create"})
        EXPECT_TRUE(found.count(known)) << known;

    // Every surface is filled each frame on the sanitizer build's software
    // renderer: CI takes every loop of one and two and a share of those of
    // three; by hand RELATION_LOOPS_STRIDES="1 1" takes them all.
    size_t pairStride = 1, tripleStride = 100;
    if (const char* strides = std::getenv("RELATION_LOOPS_STRIDES")) {
        std::istringstream(strides) >> pairStride >> tripleStride;
        pairStride = std::max<size_t>(pairStride, 1);
        tripleStride = std::max<size_t>(tripleStride, 1);
    }
    const std::vector<Loop> loops = makeLoops(relations, pairStride, tripleStride);
    const std::string script = makeScript(loops);
    std::cout << relations.size() << " relations, " << loops.size() << " loops (of two every " << pairStride
              << "th, of three every " << tripleStride << "th)" << std::endl;
    if (const char* keep = std::getenv("RELATION_LOOPS_SCRIPT")) std::ofstream(keep) << script;

    const std::string runtime = ZeltaTest::MakeTempDir("runtime");
    // The mark of the reset goes into a save folder that is there.
    const std::string saves = ZeltaTest::MakeTempDir("saves");
    const std::string game = OstrelTest::makeWalkGame(script, "Loops", "file:///" + saves, kKey);
    ASSERT_FALSE(game.empty());

    Program program(game, {{"XDG_RUNTIME_DIR", runtime}, {"QUILLMERE_PACKAGE_KEY", ""}});
    const int status = program.wait();
    EXPECT_EQ(status, 0) << program.output;
    const std::string count = std::to_string(loops.size()) + " loops";
    // Once: the mark of the reset was found after it.
    const size_t reset = program.output.find("resetting: " + count);
    EXPECT_NE(reset, std::string::npos) << program.output;
    EXPECT_EQ(program.output.find("resetting: ", reset + 1), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("ending: " + count), std::string::npos) << program.output;
    for (const char* fault : {"AddressSanitizer", "runtime error", "LeakSanitizer", "stack-overflow"})
        EXPECT_EQ(program.output.find(fault), std::string::npos) << program.output;
}

}  // namespace
