#pragma once
// The native methods quillmere_Trial binds, read from the registrations in a
// VM of the test's own, and how each class is made ready for its methods:
// the walks over every bound method take their list from here, so a method
// bound later is walked without a line in a test.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "../script/ScriptTestVM.h"
#include "Ostrel/ProgramRunner.h"
#include "SqPlus.h"
#include "Squirrel.h"
#include "program/Startup.h"
#include "support/TestEnvironment.h"

namespace OstrelTest {

struct BoundMethod {
    std::string className;
    std::string name;
    std::vector<std::string> parameters;
    bool takesScriptValue() const
    {
        return std::find(parameters.begin(), parameters.end(), "any value") != parameters.end();
    }
};

inline std::vector<std::string> splitList(const std::string& list)
{
    std::vector<std::string> items;
    for (size_t at = 0; at < list.size();) {
        const size_t end = std::min(list.find(", ", at), list.size());
        items.push_back(list.substr(at, end - at));
        at = end + 2;
    }
    return items;
}

// Every native method of every class the program registers, with its
// parameters, in name order.
inline std::vector<BoundMethod> programMethods()
{
    OstrelTest::ScriptVM vm;
    for (const Ostrel::ScriptClassRegistration& entry : Ostrel::applicationScriptServices().scriptClasses)
        if (entry.registerClass) entry.registerClass();
    Ostrel::registerProgramScriptExtensions();
    HSQUIRRELVM v = vm.v;
    std::vector<BoundMethod> methods;
    const SQInteger top = sq_gettop(v);
    sq_pushroottable(v);
    sq_pushnull(v);
    while (SQ_SUCCEEDED(sq_next(v, -2))) {
        const SQChar* className = nullptr;
        if (sq_gettype(v, -1) == OT_CLASS && SQ_SUCCEEDED(sq_getstring(v, -2, &className))) {
            sq_pushnull(v);
            while (SQ_SUCCEEDED(sq_next(v, -2))) {
                const SQChar* name = nullptr;
                if (sq_gettype(v, -1) == OT_NATIVECLOSURE && SQ_SUCCEEDED(sq_getstring(v, -2, &name)) &&
                    std::string(name) != "constructor")
                    methods.push_back({className, name, splitList(SqPlus::BoundParameters(v, -1, name))});
                sq_pop(v, 2);
            }
            sq_pop(v, 1);
        }
        sq_pop(v, 2);
    }
    sq_settop(v, top);
    std::sort(methods.begin(), methods.end(), [](const BoundMethod& a, const BoundMethod& b) {
        return std::tie(a.className, a.name) < std::tie(b.className, b.name);
    });
    return methods;
}

// How a class is made ready for its methods to get past their first checks,
// how it is reloaded, how a reload fails, and the strings its methods are
// given in turn. `::o` is the object walked; each case makes a new one.
struct ClassSetup {
    std::string make;
    std::string reload;
    std::string fail;
    std::vector<std::string> strings;
};

inline const std::map<std::string, ClassSetup>& classSetups()
{
    static const std::string model = "::o.loadModel(\"file:///sample.mdl\")";
    static const std::string modelFails = "::o.loadModel(\"file:///missing.mdl\")";
    static const std::string sphere = "createSphere(1.0, {x = 0, y = 0, z = 0}, 0.5, 1)";
    static const std::map<std::string, ClassSetup> setups = {
        {"SQSmoke", {"::o.create(\"\"); ::o.addLayer({}); ::o.addLayer({})", "::o.create(\"\")", "", {}}},
        {"SQModel", {model, model, modelFails, {"", "body", "skin 01"}}},
        {"SQModelCharacter", {model, model, modelFails, {"", "body", "skin 01"}}},
        {"SQParticle", {"::o.createFromTable({}, 0)", "::o.createFromTable({}, 0)", "::o.create(\"missing\", 0)", {}}},
        {"SQRigidBody",
         {"::world <- SQPhysics(\"world\"); ::world.init(1)\n::other <- SQRigidBody(\"other\"); ::other." + sphere +
              "\n::o." + sphere,
          "::o." + sphere + "; ::other." + sphere, "::other = null", {"joint", "other"}}},
        {"SQSpriteRenderTarget", {"::o.create(64, 32, 0)", "::o.create(64, 32, 0)", "", {}}},
        {"SQCamera", {"", "::o.resetTimeline()", "", {}}},
        // A line packs its ends' colours only once it is made.
        {"SQLine", {"::o.create(1)", "::o.create(1)", "", {}}},
        {"SQText",
         {"::app.loadSystemFont({name = \"f\", system_font_name = \"DejaVu Sans\", size = 16})\n"
          "::o.initialize(0); ::o.setFont(\"f\"); "
          "::o.setRubyFont(\"f\")\n::o.setField(300, 100, 0); ::o.create(\"ab #{xy}cd# ef\")",
          "::o.create(\"ab #{xy}cd# ef\")", "", {"ab #{xy}cd# ef"}}},
    };
    return setups;
}

// The end of a walk's script: its objects dropped, the number of calls it
// made shown ("walked: N calls, M raised"), and the game ended.
inline std::string walkEnding(size_t calls)
{
    return "::o <- null; ::other <- null\n"
           "::app.setCloseCallback(null)\n"
           "::app.showMessageBox(\"walked\", \"" +
           std::to_string(calls) +
           " calls, \" + ::raised + \" raised\", 0)\n"
           "::app.exit()\n"
           "while (true) Suspend()\n";
}

// A game folder a walk runs in: its script, a small screen, saves in
// saveFolder (spelt as SAVE_PATH takes it), and the sample model the model
// classes load. Empty when it cannot be made.
inline std::string makeWalkGame(const std::string& script, const std::string& windowName,
                                const std::string& saveFolder, const std::string& key)
{
    const std::string game = ZeltaTest::MakeTempDir("game");
    const std::string setting = "[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\nWINDOW_NAME=\"" + windowName +
                                "\"\nCODE_PAGE=\"UTF8\"\n[App]\nSAVE_PATH=\"" + saveFolder + "\"\n";
    if (!packFiles(game + "/system.qvt", {{"Setting.ini", setting}}, key) ||
        !packFiles(game + "/script.qvt", {{"media/script/main.nut", script}}, key))
        return std::string();
    std::error_code failed;
    std::filesystem::copy_file(std::string(TEST_DATA_DIR) + "/model/corpus-binary/sample", game + "/sample.mdl",
                               failed);
    return failed ? std::string() : game;
}

}  // namespace OstrelTest
