#pragma once

// An application over the fake engine whose graphics device hands out
// recording sprite batches, with a frame clock the test moves.

#include <gtest/gtest.h>

#include <cstdint>

#include "../app/AppFixture.h"
#include "FakeSprite2D.h"
#include "app/FrameClock.h"
#include "sprite/Sprite.h"

namespace OstrelTest {

class SpriteFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
        core.graphics.sprite2D = &engineSprite;
        core.graphics.primitive2D = &colourPrimitive;
        Ostrel::frameClock() = Ostrel::CFrameClock{};
        clockTime = 1000;
        Ostrel::frameClock().advanceTo(clockTime);
    }
    void TearDown() override
    {
        AppFixture::TearDown();
        EXPECT_EQ(engineSprite.refs, 0) << "every batch reference was given back";
        EXPECT_EQ(colourPrimitive.refs, 0);
        EXPECT_EQ(texture.refs, 0);
    }

    // One frame in the task's order, the clock moved by ms first.
    void frame(Ostrel::CSprite& sprite, uint32_t ms = 16)
    {
        clockTime += ms;
        Ostrel::frameClock().advanceTo(clockTime);
        sprite.updateTransform();
        sprite.prepareDraw();
        sprite.draw();
        sprite.update();
    }

    static void expectCorner(const Zelta::Vector4D& c, float x, float y)
    {
        EXPECT_NEAR(c.x, x, 1e-3f);
        EXPECT_NEAR(c.y, y, 1e-3f);
    }

    FakeSprite2D engineSprite;
    FakePrimitive2D colourPrimitive;
    NamedTexture texture{128, 64, ""};
    const int rect[4] = {32, 16, 64, 32};
    uint32_t clockTime = 0;
};

}  // namespace OstrelTest
