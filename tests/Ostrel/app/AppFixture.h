#pragma once

// An application object over the fake engine, without start-up: the tests
// of tasks and the render pass arrange the task stack themselves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeEngine.h"
#include "app/App.h"
#include "app/NullDevices.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/Task.h"
#include "app/TaskMain.h"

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

class AppFixture : public testing::Test {
protected:
    void SetUp() override
    {
        app = new Ostrel::CApp("Test", 640, 360, nullptr);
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
    }

    void TearDown() override
    {
        app->terminateTasks();
        app->releaseTasks();
        // Shut down through the application itself, over the fake engine.
        FakeEngineScope engine(core);
        app->finalize();
        Ostrel::CApp::instance = nullptr;
        app->release();
        EXPECT_EQ(core.input.keyboard.refs, 0);
        EXPECT_EQ(core.input.mouse.refs, 0);
    }

    // Registers the task and puts it on top (begun).
    template <class T>
    T* pushNew(T* task)
    {
        app->registerTask(task);
        EXPECT_EQ(app->pushTask(task->getName()), 0);
        return task;
    }

    FakeCore core;
    Ostrel::CApp* app = nullptr;
};

}  // namespace OstrelTest
