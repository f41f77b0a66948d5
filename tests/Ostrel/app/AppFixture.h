#pragma once

// An application object over the fake engine, without start-up: the tests
// of tasks and the render pass arrange the task stack themselves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeApp.h"
#include "FakeEngine.h"
#include "program/App.h"
#include "sprite/SpriteRenderTarget.h"
#include "app/Task.h"
#include "app/TaskMain.h"

namespace OstrelTest {

class AppFixture : public testing::Test {
protected:
    void SetUp() override { app = startFakeApp(core); }

    void TearDown() override
    {
        endFakeApp(app, core);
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
