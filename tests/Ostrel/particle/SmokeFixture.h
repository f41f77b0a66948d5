#pragma once

// A task over the fake engine with the smoke class registered in a script
// host: scripts make and set up smoke objects, the test runs their frames in
// the task's order and reads the points and the quads they hand to a
// recording sprite batch.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "../app/AppFixture.h"
#include "../sprite/FakeSprite2D.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "SmokeSurface.h"
#include "particle/SQSmoke.h"

namespace OstrelTest {

// The sprite batch, also recording what the transition and camera get.
class SmokeSprite : public FakeSprite2D {
public:
    int SetTransition(float a, float b, float c, float d) override
    {
        calls.push_back("SetTransition " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) +
                        " " + std::to_string(d));
        return 0;
    }
    int SetTransitionTexture(Zelta::ITexture* texture) override
    {
        calls.push_back(texture ? "SetTransitionTexture" : "SetTransitionTexture null");
        return 0;
    }
    void SetCamera(Zelta::IInterface* camera) override { calls.push_back(camera ? "SetCamera" : "SetCamera null"); }
    void SetMask(Zelta::IInterface* mask) override { calls.push_back(mask ? "SetMask" : "SetMask null"); }
    void SetDisplacementMap(Zelta::IInterface* map) override
    {
        calls.push_back(map ? "SetDisplacementMap" : "SetDisplacementMap null");
    }
};

class SmokeFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
        core.graphics.sprite2D = &sprite;
        core.graphics.loadable["smoke.png"] = &texture;
        core.graphics.loadable["wipe.png"] = &mask;
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        clockTime = 1000;
        Ostrel::frameClock().advanceTo(clockTime);
        Ostrel::Squirrel::SQSmoke::windStep() = 0;
        task = pushNew(new PlainTask("scene"));
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<Ostrel::CSquirrel>(services);
        host->restart();
    }
    void TearDown() override
    {
        host.reset();
        AppFixture::TearDown();
        EXPECT_EQ(sprite.refs, 0) << "every batch reference was given back";
        EXPECT_EQ(texture.refs, 0);
        EXPECT_EQ(mask.refs, 0);
    }

    // A fresh VM running the source as its main script.
    std::string Run(const std::string& source) { return RunMainScript(*host, files, source); }
    // More source in the same VM, its objects kept: "out", or "error: ".
    std::string More(const std::string& source)
    {
        Ostrel::scriptErrorText.clear();
        files.files["media/script/more.nut"] = "\xEF\xBB\xBF::out <- \"\"\n" + source;
        host->importScript("media/script/more.nut", 0);
        if (!Ostrel::scriptErrorText.empty()) return "error: " + Ostrel::scriptErrorText;
        const SQChar* out = SquirrelContext::GetRootTable().GetSlotValue("out").ToString();
        return out ? out : "";
    }

    Ostrel::Squirrel::SQSmoke* Smoke(const std::string& name = "smoke")
    {
        return dynamic_cast<Ostrel::Squirrel::SQSmoke*>(task->findObject(name));
    }

    // One frame of the task: transform, draw preparation, draw, update.
    void Frame(Ostrel::Squirrel::SQSmoke& smoke, uint32_t ms = 20)
    {
        clockTime += ms;
        Ostrel::frameClock().advanceTo(clockTime);
        smoke.updateTransform();
        smoke.prepareDraw();
        smoke.draw();
        smoke.update();
    }

    static constexpr std::array<Ostrel::ScriptClassRegistration, 1> kClasses = {{
        {"SQSmoke", &Ostrel::Squirrel::SQSmoke::registerClass},
    }};

    SmokeSprite sprite;
    FakeTexture texture{64, 128};
    FakeTexture mask{32, 32};
    MemoryFiles files;
    std::unique_ptr<Ostrel::CSquirrel> host;
    PlainTask* task = nullptr;
    uint32_t clockTime = 0;
};

}  // namespace OstrelTest
