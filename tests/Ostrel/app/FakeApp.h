#pragma once

// An application object over the fake engine, without start-up, for the
// tests and the fuzz targets that arrange the task stack themselves.

#include <string>
#include <vector>

#include "FakeEngine.h"
#include "program/App.h"
#include "app/NullDevices.h"
#include "app/Task.h"

namespace OstrelTest {

// A task whose step and render only count.
class PlainTask : public Ostrel::CTask {
public:
    explicit PlainTask(const std::string& name, std::vector<std::string>* log = nullptr) : m_log(log)
    {
        setName(name);
    }
    int begin() override
    {
        note("begin");
        return Ostrel::CTask::begin();
    }
    int end() override
    {
        note("end");
        return Ostrel::CTask::end();
    }
    int reset() override
    {
        note("reset");
        return Ostrel::CTask::reset();
    }
    int step() override
    {
        note("step");
        return 0;
    }
    int render() override { return 0; }

private:
    void note(const char* what)
    {
        if (m_log) m_log->push_back(getName() + " " + what);
    }
    std::vector<std::string>* m_log;
};

// The application, installed as the instance, with the fake core's input
// devices and the null devices of tasks below the top.
inline Ostrel::CApp* startFakeApp(FakeCore& core)
{
    auto* app = new Ostrel::CApp("Test", 640, 360, nullptr);
    Ostrel::CApp::instance = app;
    app->core = &core;
    app->keyboard = Zelta::Ref<Zelta::IKeyboard>::Adopt(core.input.GetKeyboard());
    app->mouse = Zelta::Ref<Zelta::IMouse>::Adopt(core.input.GetMouse());
    app->gamepad = Zelta::Ref<Zelta::IGamepad>::Adopt(core.input.GetGamepad());
    app->touch = Zelta::Ref<Zelta::ITouch>::Adopt(core.input.GetTouch());
    app->nullKeyboard = new Ostrel::INullKeyboard();
    app->nullMouse = new Ostrel::INullMouse();
    app->nullGamepad = new Ostrel::INullGamepad();
    app->nullTouch = new Ostrel::INullTouch();
    app->nullTexture = new Ostrel::INullTexture();
    return app;
}

// Ends the tasks and shuts the application down through itself, over the
// fake engine.
inline void endFakeApp(Ostrel::CApp* app, FakeCore& core)
{
    app->terminateTasks();
    app->releaseTasks();
    FakeEngineScope engine(core);
    app->finalize();
    Ostrel::CApp::instance = nullptr;
    app->release();
}

}  // namespace OstrelTest
