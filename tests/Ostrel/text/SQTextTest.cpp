// "SQText" from scripts, over fixed fonts in the application's pool and no
// graphics device: the class and its registrations, what the methods reach in
// the text object, the typing-time conversions, packed shake curves, the
// frame hooks of an erased object, and the save block through a file object.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <span>

#include "AppFixture.h"
#include "FixedFont.h"
#include "HostScript.h"
#include "MemoryFiles.h"
#include "SQFile.h"
#include "Squirrel.h"
#include "app/FrameClock.h"
#include "support/TestEnvironment.h"
#include "text/Font.h"
#include "text/SQText.h"
#include "text/TextEnglish.h"
#include "text/TextVertical.h"
#include "../sprite/FakeSprite2D.h"
#include "../sprite/FakeSpriteEngine.h"
#include "sprite/SQEffectSurfaces.h"
#include "sprite/SQSpriteMask.h"
#include "sprite/SQSpriteRenderTarget.h"
#include "sprite/SpriteRenderTarget.h"

namespace {

using namespace Ostrel;
using OstrelTest::PlainTask;

const std::array<ScriptClassRegistration, 2> kClasses = {{
    {"SQText", &Squirrel::SQText::registerClass},
    {"SQFile", &Squirrel::SQFile::registerClass},
}};

class ScriptText : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        prepareEngine();
        app->fontPool = new CFontPool(SFontServices{});
        OstrelTest::AddFixedFonts(*app->fontPool, 16, 8);
        task = pushNew(new PlainTask("scene"));
        ScriptServices services;
        services.files = &files;
        services.scriptClasses = classes();
        host = std::make_unique<CSquirrel>(services);
        host->restart();
    }
    // No graphics device, and the text and file classes only.
    virtual void prepareEngine() {}
    virtual std::span<const ScriptClassRegistration> classes() { return kClasses; }
    void TearDown() override
    {
        host.reset();
        AppFixture::TearDown();
    }
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    Squirrel::SQText* Find(const char* name) { return dynamic_cast<Squirrel::SQText*>(task->findObject(name)); }

    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    PlainTask* task = nullptr;
};

// Methods whose effect on the text object a script can read back.
TEST_F(ScriptText, MethodsReachTheTextObject)
{
    struct Case {
        const char* name;
        const char* script;  // after ::t <- SQText("t"); t.initialize(0); t.setFont("text"); t.setRubyFont("ruby")
        const char* out;
    };
    const Case cases[] = {
        {"FreshTextShowsNothing", "out = t.getString() + \"|\" + t.getTypingAlphaRange()", "|0"},
        {"CreateAnswersZeroEvenForNothing", "out = t.create(\"\") + \"|\" + t.getString() + \"|\" + t.create(\"ab\")",
         "0||0"},
        {"PrintAppends", "t.create(\"ab\"); t.print(\"c\"); out = t.getString()", "abc"},
        {"ExtentOfTheText", "t.create(\"ab\\ncd\"); t.getSize(); out = SQMATH_RET_1 + \",\" + SQMATH_RET_2", "32,32"},
        {"FieldSizeLeavesTheLastTwoAtZero",
         "SQMATH_RET_3 = 5.0; t.setField(300, 200, 1); t.getFieldSize();"
         "out = SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3 + \",\" + t.getFieldType()",
         "300,200,0,1"},
        {"TypingTimeConversions",
         "t.setMinTypingTime(0.02); t.setMaxTypingTime(0.8);"
         "out = format(\"%.4f %.4f\", t.getMinTypingTime(), t.getMaxTypingTime())",
         "0.0200 0.8000"},
        {"BeginTypeBeforeCreateDoesNotLast", "t.beginType(0); t.create(\"ab\"); out = \"\" + t.getBeginType()", "1"},
        {"BeginTypeAfterCreateHolds", "t.create(\"ab\"); t.beginType(0); out = t.getBeginType() + \"\" + t.isTyping()",
         "00"},
        {"BaseAlphaOfACharacter",
         "t.create(\"ab\"); out = t.getCharacterBaseAlpha(1) * 255 + \",\" + t.getCharacterBaseAlpha(2)", "-48,0"},
        {"InitializeDiscardsTheText", "t.create(\"ab\"); t.initialize(7); out = t.getString() + \"|\"", "|"},
        {"CharacterRect", "t.create(\"ab\"); t.getCharacterRect(1); out = SQMATH_RET_1 + \",\" + SQMATH_RET_3", "16,16"},
        {"ShadowColourRegisteredTwiceStillWorks",
         "t.setShadowColor(0, 1.0, 0.5, 0.0, 0, 0); t.getShadowColor(0); out = SQMATH_RET_1 + \",\" + SQMATH_RET_2",
         "1,0.5"},
        {"WrongArgumentType", "t.setRowSpace(1.5)", "error: Incorrect function argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(std::string("::t <- SQText(\"t\"); t.initialize(0); t.setFont(\"text\"); "
                                  "t.setRubyFont(\"ruby\")\n") +
                      c.script),
                  c.out);
    }
}

// Script floats of any value become integers without undefined behaviour
// (the sanitized build stops at the first one that does not): NaN counts as
// 0, a value past the range takes the nearest end.
TEST_F(ScriptText, HostileNumbersBecomeIntegersSafely)
{
    const std::string setUp = "local inf = 1.0e30 * 1.0e30\nlocal nan = inf - inf\n::t <- SQText(\"t\"); t.initialize(0);"
                              " t.setFont(\"text\"); t.create(\"ab\")\n";
    struct Case {
        const char* calls;
        int threshold;
    };
    const Case cases[] = {
        {"t.setTypingThreshold(nan)", 0},
        {"t.setTypingThreshold(1.0e30)", std::numeric_limits<int32_t>::max()},
        {"t.setTypingThreshold(-inf)", std::numeric_limits<int32_t>::min()},
        {"t.setTypingThreshold(0.5)", 127},
        {"t.setTypingSpeed(nan); t.move(inf, nan, 0, 0); t.fade(nan, 0, 0)", -1},
        {"t.setTypingSpeed(inf); t.move(-1.0e30, 1.0e30, 0, 0); t.fade(inf, 0, 0)", -1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Run(setUp + c.calls), "") << c.calls;
        task->updateObjects();
        Find("t")->getText()->draw();
        EXPECT_EQ(Find("t")->getText()->typingThreshold, c.threshold) << c.calls;
    }
}

TEST_F(ScriptText, InitializePicksTheLayout)
{
    for (int type : {0, 1, 2, 7}) {
        SCOPED_TRACE(type);
        ASSERT_EQ(Run("::t <- SQText(\"t\"); t.initialize(" + std::to_string(type) + ")"), "");
        CText* text = Find("t")->getText();
        EXPECT_EQ(dynamic_cast<CTextEnglish*>(text) != nullptr, type == 1);
        EXPECT_EQ(dynamic_cast<CTextVertical*>(text) != nullptr, type == 2);
        EXPECT_EQ(text->getParent(), task) << "the new text hangs under the task";
    }
}

TEST_F(ScriptText, TimeScaleAndPackedShakeCurves)
{
    ASSERT_EQ(Run("::t <- SQText(\"t\"); t.setTimeScale(0.5); t.initialize(0); t.setFont(\"text\");"
                  "t.setRubyFont(\"ruby\"); t.create(\"abc\")\n"
                  "local from = Vector3D(); from.x = 2.0; local to = Vector3D()\n"
                  "t.shakeCharacter(0, from, to, 50, 1, 500, 512)\n"
                  "t.randomShakeCharacter(1, from, to, 50, 1, 500, 30512)\n"),
              "");
    Squirrel::SQText* object = Find("t");
    ASSERT_NE(object, nullptr);
    CText* text = object->getText();
    EXPECT_EQ(text->timeScale, 0.5f) << "the time scale set before initialize reaches the new text";
    EXPECT_EQ(text->typingTween.timeScale, 0.5f);
    ASSERT_TRUE(text->characters[0]->shake);
    EXPECT_EQ(text->characters[0]->shake->getAmplitudeAction().tempo, 12);
    ASSERT_TRUE(text->characters[1]->shake);
    EXPECT_EQ(text->characters[1]->shake->kind, 2u);
    EXPECT_EQ(text->characters[1]->shake->getAmplitudeAction().tempo, 12);
    // Started alike from seed 3, two generators stand at the same draw.
    auto* random = static_cast<CEffectRandomShake*>(text->characters[1]->shake.get());
    CEffectRandomShake seeded;
    seeded.random.Seed(3);
    const Zelta::Vector3D from(2.0f, 0.0f, 0.0f), to;
    seeded.start(&from, &to, 50, 1, 500, 12, 5);
    EXPECT_EQ(random->random.GetInt32(), seeded.random.GetInt32()) << "seed 3 of 30512";
}

TEST_F(ScriptText, ErasedTextNeitherPreparesNorJoinsABatch)
{
    ASSERT_EQ(Run("::t <- SQText(\"t\"); t.initialize(0); t.setFont(\"text\"); t.setRubyFont(\"ruby\");"
                  "t.setTypingSpeed(0.0); t.create(\"ab\"); t.setShadow(2, 1, 1.0, 1.0); t.setErase(1)"),
              "");
    Squirrel::SQText* object = Find("t");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->isBatchable(), 1);
    EXPECT_EQ(object->getBatchKey(), "CText:0_0_0_1_FF000000");
    object->prepareDraw();
    EXPECT_EQ(object->getText()->drawnCount, 0);
    std::vector<uint8_t> batch;
    object->beginBatch(batch);
    object->addToBatch(batch);
    float area[4];
    std::memcpy(area, batch.data(), sizeof area);
    EXPECT_EQ(area[2], 0.0f) << "an erased text adds nothing";
    object->setErase(0);
    object->prepareDraw();
    EXPECT_EQ(object->getText()->drawnCount, 2);
}

TEST_F(ScriptText, SaveAndRestoreThroughAFileObject)
{
    const std::string setUp =
        "::t <- SQText(\"t\"); t.initialize(0); t.setFont(\"text\"); t.setRubyFont(\"ruby\"); t.create(\"abc\")\n";
    EXPECT_EQ(Run(setUp + "out = \"\" + t.serialize(\"t\") + t.serialize(\"missing\")"), "00")
        << "no stream under either name";
    const std::string path = ZeltaTest::MakeTempDir("sqtext") + "/save.dat";
    EXPECT_EQ(Run(setUp + "::f <- SQFile(\"f\"); f.open(\"" + path + "\", 1, 0)\n"
                          "t.moveCharacter(1, 10, 20, 0, 0)\n"
                          "out = \"\" + t.serialize(\"f\")\n"
                          "::f = null\n"),
              "1");
    EXPECT_EQ(Run(setUp + "::f <- SQFile(\"f\"); f.open(\"" + path + "\", 0, 0)\n"
                          "out = \"\" + t.deserialize(\"f\"); t.getCharacterRect(1)\n"
                          "out += \" \" + SQMATH_RET_1 + \",\" + SQMATH_RET_2"),
              "1 26,20");
    // An object saved into the file in a try that an error then leaves: the
    // save was the stopped code's, and the last one stays.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "old";
    EXPECT_EQ(Run(setUp + "::f <- SQFile(\"f\"); f.open(\"" + path + "\", 1, 0)\n"
                          "try { t.serialize(\"f\"); ::none.x <- 1 } catch (e) { out = \"caught\" }\n"
                          "::f = null\n"),
              "caught");
    EXPECT_EQ(ZeltaTest::ReadWholeFile(path), "old");
}

// Over a fake engine, with the mask and displacement-map classes beside the
// text class: what a text takes from the objects it names.
const std::array<ScriptClassRegistration, 4> kMaskClasses = {{
    {"SQText", &Squirrel::SQText::registerClass},
    {"SQSpriteMask", &Squirrel::SQSpriteMask::registerClass},
    {"SQDisplacementMap", &Squirrel::SQDisplacementMap::registerClass},
    {"SQSpriteRenderTarget", &Squirrel::SQSpriteRenderTarget::registerClass},
}};

class ScriptTextOverSprites : public ScriptText {
protected:
    void prepareEngine() override
    {
        app->graphics = Zelta::Ref<Zelta::IGraphics>::Adopt(core.GetGraphics());
        core.graphics.sprite2D = &engineSprite;
        core.graphics.spriteMask = &engineMask;
        core.graphics.displacementMap = &engineMap;
    }
    std::span<const ScriptClassRegistration> classes() override { return kMaskClasses; }
    void TearDown() override
    {
        ScriptText::TearDown();
        EXPECT_EQ(engineSprite.refs, 0);
        EXPECT_EQ(engineMask.refs, 0) << "the mask sprite the text held is gone with it";
        EXPECT_EQ(engineMap.refs, 0) << "the displacement map the text held is gone with it";
    }

    OstrelTest::FakeSprite2D engineSprite;
    OstrelTest::FakeSpriteMask engineMask;
    OstrelTest::FakeTexture mapTexture{64, 64};
    OstrelTest::FakeDisplacementMap engineMap{mapTexture};
};

// A text drops its mask (or displacement map) first, then takes the one the
// named object drives, holds a reference to it and hands its engine object
// to its sprites; a name of another kind, an unknown or an empty one leaves
// none.
TEST_F(ScriptTextOverSprites, MasksAndDisplacementMapsComeFromTheObjectsNamed)
{
    ASSERT_EQ(Run("::t <- SQText(\"t\"); t.initialize(0)\n"
                  "::m <- SQSpriteMask(\"m\"); m.createColor(32, 32, 1.0, 1.0, 1.0)\n"
                  "::d <- SQDisplacementMap(\"d\"); d.create(0.5, 0.25)\n"),
              "");
    Squirrel::SQText* text = Find("t");
    auto* maskObject = task->findObject("m");
    auto* mapObject = task->findObject("d");
    ASSERT_TRUE(text && maskObject && mapObject);
    auto* mask = dynamic_cast<CSpriteMask*>(maskObject->getFrame());
    auto* map = dynamic_cast<CSpriteDisplacementMap*>(mapObject->getFrame());
    ASSERT_TRUE(mask && map);
    ASSERT_EQ(mask->getEngineMask(), &engineMask);

    const struct {
        const char* name;
        bool displacement;  // setDisplacementMap, else setMask
        Zelta::IInterface* engineObject;
        int heldRefs;  // of the mask sprite or the map
    } steps[] = {
        {"m", false, &engineMask, 2},
        {"m", false, &engineMask, 2},  // taken again: still one reference
        {"d", false, nullptr, 1},      // a displacement map is no mask
        {"m", false, &engineMask, 2},
        {"nobody", false, nullptr, 1},
        {"m", false, &engineMask, 2},
        {"", false, nullptr, 1},
        {"d", true, &engineMap, 2},
        {"m", true, nullptr, 1},  // a mask is no displacement map
        {"d", true, &engineMap, 2},
        {"", true, nullptr, 1},
        {"d", true, &engineMap, 2},
    };
    for (const auto& step : steps) {
        if (step.displacement) text->setDisplacementMap(step.name);
        else text->setMask(step.name);
        const std::string label = std::string(step.displacement ? "map " : "mask ") + step.name;
        EXPECT_EQ(step.displacement ? engineSprite.displacementMap : engineSprite.mask, step.engineObject) << label;
        EXPECT_EQ(step.displacement ? map->getRefCount() : mask->getRefCount(), step.heldRefs) << label;
    }
    text->setMask("m");
    EXPECT_EQ(engineSprite.displacementMap, &engineMap) << "the mask leaves the displacement map alone";
    EXPECT_EQ(text->getText()->getMask(), mask);
    EXPECT_EQ(text->getText()->getDisplacementMap(), map);
}

// A text set onto a name draws into the surface the named object drives
// (the script object itself is no surface); a name of another kind, an
// unknown or an empty one puts it back on the task's back buffer.
TEST_F(ScriptTextOverSprites, SurfacesComeFromTheObjectsNamed)
{
    ASSERT_EQ(Run("::t <- SQText(\"t\"); t.initialize(0)\n"
                  "::layer <- SQSpriteRenderTarget(\"layer\"); layer.create(64, 32, 0)\n"
                  "::m <- SQSpriteMask(\"m\"); m.createColor(32, 32, 1.0, 1.0, 1.0)\n"
                  "::again <- SQText(\"again\"); again.setSurface(\"layer\"); again.initialize(0)\n"),
              "");
    Squirrel::SQText* text = Find("t");
    auto* layer = dynamic_cast<Squirrel::SQSpriteRenderTarget*>(task->findObject("layer"));
    ASSERT_TRUE(text && layer && layer->getSurface());
    IRenderTarget* const surface = layer->getSurface();
    IRenderTarget* const screen = task->getBackBuffer();
    ASSERT_NE(surface, screen);
    const struct {
        const char* name;
        IRenderTarget* target;
    } steps[] = {{"layer", surface}, {"m", screen}, {"layer", surface}, {"nobody", screen}, {"layer", surface}, {"", screen}};
    for (const auto& step : steps) {
        text->setSurface(step.name);
        EXPECT_EQ(step.target, text->getRenderTarget()) << step.name;
        EXPECT_EQ(step.target, text->getText()->getRenderTarget()) << step.name;
    }
    ASSERT_TRUE(Find("again"));
    EXPECT_EQ(surface, Find("again")->getText()->getRenderTarget()) << "a text made again";
}

}  // namespace
