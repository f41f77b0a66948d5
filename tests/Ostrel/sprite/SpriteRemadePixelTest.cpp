// Script objects that make their sprite again while they draw into a
// surface, drawn by the real engine offscreen: the surface is smaller than
// the screen, so a sprite laid out against the screen instead lands at
// another place and size. Each way of making a sprite again must leave the
// surface's pixels exactly as a fresh object with the same settings does.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "MovieFixtures.h"
#include "Squirrel.h"
#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/FrameClock.h"
#include "app/Task.h"
#include "program/App.h"
#include "program/Startup.h"
#include "sprite/SQSprite.h"
#include "sprite/SQSpriteRenderTarget.h"

namespace {

using Ostrel::CApp;
using Ostrel::Squirrel::SQSpriteRenderTarget;

constexpr int kScreenW = 320, kScreenH = 240, kLayerW = 160, kLayerH = 120;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    explicit Picture(Zelta::ITexture* target)
    {
        const int* size = target->GetTextureSize();
        width = size[0];
        height = size[1];
        EXPECT_EQ(target->Lock(0, 0), 0);
        for (int y = 0; y < height; ++y) {
            const auto* row = static_cast<const uint8_t*>(target->GetPixels()) + y * target->GetPitch();
            rgba.insert(rgba.end(), row, row + width * 4);
        }
        target->Unlock();
    }

    // The smallest rectangle (x0, y0, x1, y1) holding every pixel that is
    // not transparent; x1 < x0 when there is none.
    std::array<int, 4> drawn() const
    {
        std::array<int, 4> box{width, height, -1, -1};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (rgba[(static_cast<size_t>(y) * width + x) * 4 + 3] != 0) {
                    box[0] = std::min(box[0], x);
                    box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x);
                    box[3] = std::max(box[3], y);
                }
        return box;
    }
};

class RemadeSprites : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Ostrel::createApplication(kScreenW, kScreenH, "Remade", nullptr, nullptr), 0);
        ASSERT_EQ(CApp::instance->pushTask("MAIN"), 0);
        task = CApp::instance->topTask();
        Ostrel::ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<Ostrel::CSquirrel>(services);
        // The folder the engine spells "<TEMP>".
        const char* tmp = std::getenv("TMPDIR");
        folderName = "remade-" + std::to_string(::getpid());
        folder = std::filesystem::path(tmp && tmp[0] == '/' ? tmp : "/tmp") / folderName;
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        host.reset();
        if (CApp::instance) {
            CApp::instance->finalize();
            Ostrel::releaseAndClear(CApp::instance);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
            CApp::instance->render();
        }
    }

    // The layer's pixels after the script ran and two frames were drawn.
    Picture Layer(const std::string& script)
    {
        EXPECT_EQ("", Run("::layer <- SQSpriteRenderTarget(\"layer\"); layer.create(" + std::to_string(kLayerW) +
                          ", " + std::to_string(kLayerH) + ", 0)\n" + script));
        Frames(2);
        auto* layer = dynamic_cast<SQSpriteRenderTarget*>(task->findObject("layer"));
        EXPECT_NE(layer, nullptr);
        return Picture(layer->getSurface()->getTexture());
    }

    // A 40 x 40 movie of one colour, in a file the engine opens by path.
    std::string Movie()
    {
        MovieTest::MovieSpec spec;
        spec.muxer = "avi";
        spec.width = spec.height = 40;
        spec.frames = 4;
        spec.colour = [](int, int, int) { return 0x2060E0u; };
        const std::vector<uint8_t> bytes = MovieTest::EncodeMovie(spec);
        EXPECT_FALSE(bytes.empty());
        const std::filesystem::path path = folder / "square.avi";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return "<TEMP>" + folderName + "/square.avi";
    }

    static constexpr std::array<Ostrel::ScriptClassRegistration, 2> kClasses = {{
        {"SQSprite", &Ostrel::Squirrel::SQSprite::registerClass},
        {"SQSpriteRenderTarget", &SQSpriteRenderTarget::registerClass},
    }};
    std::unique_ptr<Ostrel::CSquirrel> host;
    OstrelTest::MemoryFiles files;
    Ostrel::CTask* task = nullptr;
    std::filesystem::path folder;
    std::string folderName;
};

TEST_F(RemadeSprites, AnObjectMadeAgainOnASurfaceDrawsAsAFreshOne)
{
    const std::string movie = Movie();
    // Each way an object makes its sprite: the object, what it was made as
    // before (empty: the same as after), and how it is made again. A fresh
    // object is made the second way only.
    const std::string sprite = "::o <- SQSprite(\"o\")";
    const std::string picture = "o.create(\"noise://40/40/8/8/2/0.5/3\", -1, 0, 0, 0)";
    const struct {
        const char* name;
        std::string make, before, again;
    } ways[] = {
        {"create", sprite, "", picture},
        {"createSubresource", sprite, "", "o.createSubresource(\"noise://40/40/8/8/2/0.5/4\", 0, 0, 0, 0)"},
        {"createColor", sprite, "", "o.createColor(40, 40, 1.0, 0.5, 0.0)"},
        {"createMovie", sprite, "", "o.createMovie(\"" + movie + "\", 0)"},
        {"create after createScreen", sprite, "o.createScreen(-1, 0, 0, 0)", picture},
        {"create after createScene", sprite, "o.createScene(-1, 0, 0, 0)", picture},
        {"a surface's create", "::o <- SQSpriteRenderTarget(\"o\")", "", "o.create(40, 40, 0)"},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Inside a surface object: a green square drawn into it.
        const std::string inside = "::c <- SQSprite(\"c\"); c.createColor(40, 40, 0.0, 1.0, 0.0); c.setSurface(\"o\")\n";
        const std::string after = "o.move(20.0, 20.0, 0, 0)\n" + inside;
        const std::string before = way.before.empty() ? way.again : way.before;
        const Picture fresh = Layer(way.make + "\n" + way.again + "\no.setSurface(\"layer\")\n" + after);
        const Picture remade =
            Layer(way.make + "\n" + before + "\no.setSurface(\"layer\")\n" + way.again + "\n" + after);
        EXPECT_EQ(fresh.drawn(), (std::array<int, 4>{20, 20, 59, 59})) << "the fresh object fills its 40 pixels";
        EXPECT_EQ(remade.drawn(), fresh.drawn());
        EXPECT_TRUE(remade.rgba == fresh.rgba) << "the pixels of the object made again differ";
    }
}

}  // namespace
