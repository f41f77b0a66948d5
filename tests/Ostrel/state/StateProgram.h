#pragma once
// The game program headless, as far as the script state needs it: the
// application object with one task on top (which owns the scripts' file
// objects), and the script host with "SQFile" and the state globals. Every
// Run starts a fresh VM.

#include <array>
#include <memory>
#include <string>

#include "../script/MemoryFiles.h"
#include "Squirrel.h"
#include "program/App.h"
#include "app/Task.h"
#include "app/script/SQFile.h"
#include "app/script/ScriptState.h"

namespace OstrelTest {

class StateTask final : public Ostrel::CTask {
public:
    StateTask() { setName("MAIN"); }
    int step() override { return 0; }
    int render() override { return 0; }
};

class StateProgram {
public:
    StateProgram()
    {
        app = new Ostrel::CApp("Test", 640, 360, nullptr);
        Ostrel::CApp::instance = app;
        task = new StateTask();
        app->taskStack.push_back(task);
        Ostrel::ScriptServices services;
        services.files = &files;
        services.codePage = 65001;
        services.savePathRoot = &saveRoot;
        services.scriptClasses = kClasses;
        Ostrel::Squirrel::installScriptStateServices(services);
        host = std::make_unique<Ostrel::CSquirrel>(services);
    }
    ~StateProgram()
    {
        host.reset();
        app->taskStack.clear();
        task->release();
        Ostrel::CApp::instance = nullptr;
        app->release();
    }
    StateProgram(const StateProgram&) = delete;
    StateProgram& operator=(const StateProgram&) = delete;

    // Runs the source as the main script of a fresh VM: the text the script
    // collected in ::out, or "error: " and the first line of the report.
    std::string Run(const std::string& source) { return RunMain("::out <- \"\"\n" + source); }
    // The same for a main script file of these bytes (source or an image)
    // that sets ::out itself.
    std::string RunMain(const std::string& bytes)
    {
        files.files["media/script/main.nut"] = bytes;
        host->setMainScriptPath("media/script/main.nut");
        // What the last VM held went with it.
        sq_resetobject(&held());
        host->restart();
        if (host->run() < 0) return Failure();
        return Global("out");
    }
    // Runs `n` more frames of the main script, each waking it where it
    // waits: what it collected in ::out, or "error: " and the first line of
    // the report once it fails.
    std::string Frames(int n)
    {
        for (int i = 0; i < n; i++)
            if (host->run() < 0) return Failure();
        return Global("out");
    }
    // From the next Run on, scripts get `Hold(f)`: the host keeps f as the
    // engine keeps a script callback (a counted reference of its own), and
    // CallHeld calls it as the engine calls one, the root table as `this`.
    void AllowHolding() { host->registrationCallbacks.push_back(&RegisterHold); }
    std::string CallHeld()
    {
        if (sq_isnull(held())) return "nothing held";
        HSQUIRRELVM v = SquirrelContext::GetVM();
        SquirrelObject function;
        sq_pushobject(v, held());
        function.AttachToStack(-1);
        sq_pop(v, 1);
        if (host->callFunction(SquirrelContext::GetRootTable(), function) < 0) return Failure();
        return Global("out");
    }
    // Runs more source in the current VM, without a restart.
    std::string More(const std::string& source)
    {
        files.files["media/script/more.nut"] = "::out <- \"\"\n" + source;
        if (host->importScript("media/script/more.nut", 0) < 0) return "error: " + Ostrel::scriptErrorText;
        return Global("out");
    }
    // One program for the whole process (fuzz targets, benchmarks), set up
    // by the source on first use and never torn down.
    static StateProgram& Shared(const char* source)
    {
        static StateProgram* shared = [source] {
            auto* made = new StateProgram();
            made->Run(source);
            return made;
        }();
        return *shared;
    }
    std::string Global(const char* name)
    {
        SquirrelObject value = SquirrelContext::GetRootTable().GetSlotValue(name);
        if (value.GetType() == OT_STRING) return value.ToString();
        if (value.GetType() == OT_INTEGER) return std::to_string(value.ToInteger());
        return value.IsNull() ? "null" : "?";
    }

    static std::string Failure()
    {
        const std::string& text = Ostrel::scriptErrorText;
        const std::string prefix = "エラーの詳細：";
        const size_t from = text.rfind(prefix, 0) == 0 ? prefix.size() : 0;
        return "error: " + text.substr(from, text.find('\n') - from);
    }
    static HSQOBJECT& held()
    {
        static HSQOBJECT object = [] {
            HSQOBJECT o;
            sq_resetobject(&o);
            return o;
        }();
        return object;
    }
    static SQInteger Hold(HSQUIRRELVM v)
    {
        if (!sq_isnull(held())) sq_release(v, &held());
        sq_getstackobj(v, 2, &held());
        sq_addref(v, &held());
        return 0;
    }
    static void RegisterHold(HSQUIRRELVM v)
    {
        sq_pushroottable(v);
        sq_pushstring(v, "Hold", -1);
        sq_newclosure(v, &Hold, 0);
        sq_newslot(v, -3, SQFalse);
        sq_pop(v, 1);
    }

    static constexpr std::array<Ostrel::ScriptClassRegistration, 1> kClasses = {{
        {"SQFile", &Ostrel::Squirrel::SQFile::registerClass},
    }};
    MemoryFiles files;
    std::string saveRoot = "./";
    Ostrel::CApp* app = nullptr;
    StateTask* task = nullptr;
    std::unique_ptr<Ostrel::CSquirrel> host;
};

}  // namespace OstrelTest
