// The character script class run from scripts through the host: the
// character is the driven model until a load replaces it by a plain one,
// the character methods reach it either way, lip timelines from files
// (damaged ones included) drive its mouth, voices are found by name and
// kind, and its save block reads back.

#include <gtest/gtest.h>

#include <cstring>

#include "ModelScriptFixture.h"
#include "model/ModelCharacter.h"
#include "model/ModelFace.h"

namespace {

using namespace Ostrel;
using ModelScriptTest::kShow;

// A lip file: an int32 count, then (time, weight) float pairs; `count`
// may claim more or fewer keys than follow.
std::vector<uint8_t> lipFile(int32_t count, std::initializer_list<std::pair<float, float>> keys)
{
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &count, 4);
    for (const auto& [time, weight] : keys) {
        for (float f : {time, weight}) {
            const auto* p = reinterpret_cast<const uint8_t*>(&f);
            out.insert(out.end(), p, p + 4);
        }
    }
    return out;
}

class CharacterScripts : public ModelScriptTest::ModelScripts {
protected:
    Squirrel::SQModelCharacter* character(const char* name)
    {
        return dynamic_cast<Squirrel::SQModelCharacter*>(task->findObject(name));
    }
};

TEST_F(CharacterScripts, TheCharacterIsDrivenUntilALoadReplacesItByAPlainModel)
{
    ASSERT_EQ("0|3|0",
              Run("::c <- SQModelCharacter(\"c\")\n"
                  "out = c.loadEmotion(\"sample.mdl\"); c.setPriority(3); out += \"|\" + c.getPriority()\n"
                  "c.initFace(\"brow\", \"mouth\"); c.makeFace(\"smile\", \"a\", \"b\", \"c\", \"d\")\n"
                  "c.setChangeFaceSpeed(\"smile\", 0); c.setFace(\"smile\")\n"
                  "c.focusEye(1.0, 10, 0, 5); out += \"|\" + c.getFocusEyeTimer()\n"
                  "function later() {\n"
                  "  out = c.loadModel(\"sample.mdl\"); c.setTimeScale(2.0)\n"
                  "  c.setFocusEyeTimer(8.0); out += \"|\" + c.getFocusEyeTimer() + \"|\" + c.getMeshNum(\"\")\n"
                  "}\n"
                  "function missing() { c.link(\"x\") }\n"));
    Squirrel::SQModelCharacter* c = character("c");
    ASSERT_NE(c, nullptr);
    CModelCharacter* held = c->character();
    EXPECT_EQ(c->model(), held) << "before loadModel the character is the driven model";
    ASSERT_NE(held->getFace(), nullptr) << "loadEmotion ran the character's own load";
    EXPECT_EQ(held->getFace()->currentFace, "smile");

    ASSERT_EQ("0|8|1", Call("later"));
    ASSERT_NE(c->model(), nullptr);
    EXPECT_NE(c->model(), held);
    EXPECT_EQ(dynamic_cast<CModelCharacter*>(c->model()), nullptr) << "a load makes a plain model";
    EXPECT_EQ(c->model()->getName(), "c");
    EXPECT_EQ(held->getRefCount(), 1);
    EXPECT_EQ(c->model()->timeScale, 2.0f);
    EXPECT_EQ(held->timeScale, 2.0f) << "the time scale reaches the character too";
    EXPECT_EQ(c->timeScale(), 2.0f);
    EXPECT_EQ("error", Call("missing")) << "link is no method of characters";
}

TEST_F(CharacterScripts, LipTimelinesDriveTheMouthAndTrustTheirCountOnlyAsFarAsTheData)
{
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        unsigned keysLoaded;
        unsigned firstStepAt;  // clock (ms) of the first frame after loading at 10000
        float mouthAfterFirst;
        size_t keysAfterFirst;
        int indexAfterFirst;
    } cases[] = {
        {"three keys, 0.7 s in", lipFile(3, {{0.0f, 0.2f}, {0.5f, 0.8f}, {1.0f, 0.0f}}), 3, 10700, 0.8f, 3, 1},
        {"three keys, 1.2 s in", lipFile(3, {{0.0f, 0.2f}, {0.5f, 0.8f}, {1.0f, 0.0f}}), 3, 11200, 0.0f, 0, 0},
        {"one key", lipFile(1, {{0.0f, 0.6f}}), 1, 10000, 0.6f, 0, 0},
        {"first key later than now", lipFile(2, {{2.0f, 0.3f}, {3.0f, 0.9f}}), 2, 10100, 0.9f, 0, 0},
        {"count beyond the data", lipFile(1000, {{0.0f, 0.4f}, {5.0f, 0.7f}}), 2, 10100, 0.4f, 2, 0},
        {"half a key after the count", [] {
             auto f = lipFile(2, {{0.0f, 0.5f}});
             f.resize(f.size() + 4);
             return f;
         }(),
         1, 10100, 0.5f, 0, 0},
        {"negative count", lipFile(-5, {{0.0f, 0.4f}}), 0, 10100, 0.0f, 0, 0},
        {"shorter than a count", {1, 0}, 0, 10100, 0.0f, 0, 0},
    };
    // Lip files are read through the state-stream file class: loose files
    // here, since the test engine has no file manager.
    const std::string path = temporaryFile();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, c.file);
        core.time = 10000;
        ASSERT_EQ("0|0", Run("::c <- SQModelCharacter(\"c\"); c.loadEmotion(\"sample.mdl\")\n"
                             "out = c.loadLipTimeline(\"" + path + ".missing\") + \"|\" +"
                             " c.loadLipTimeline(\"" + path + "\")"));
        Squirrel::SQModelCharacter* object = character("c");
        ASSERT_EQ(object->lipKeyCount(), c.keysLoaded);
        // The override shows the mouth weight in the face on the next frame.
        object->character()->setMouthWeightEnable(1);
        core.time = c.firstStepAt;
        frameClock().advanceTo(frameClock().stamp + 20);
        object->update();
        EXPECT_FLOAT_EQ(object->character()->getFace()->mouth, c.mouthAfterFirst);
        EXPECT_EQ(object->lipKeyCount(), c.keysAfterFirst);
        EXPECT_EQ(object->lipIndex(), c.indexAfterFirst);
    }
}

TEST_F(CharacterScripts, VoicesAreSoundObjectsFoundByName)
{
    const struct {
        const char* name;
        const char* voice;
        bool isSound;
    } cases[] = {
        {"a sound object", "v", true},
        {"an empty name", "", false},
        {"an unknown name", "nobody", false},
        {"an object of another kind", "n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ("", Run(std::string("::c <- SQModelCharacter(\"c\"); ::v <- SQSound(\"v\"); ::n <- SQNull3D(\"n\")\n"
                                      "c.setVoice(\"v\"); c.setVoice(\"") +
                          c.voice + "\")"));
        auto* sound = dynamic_cast<Squirrel::SQSound*>(task->findObject("v"));
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(character("c")->character()->voice(), c.isSound ? sound->getSound() : nullptr);
    }
}

TEST_F(CharacterScripts, TheSaveBlockHoldsTheFaceOfTheDrivenCharacter)
{
    const std::string file = temporaryFile();
    // Without a face the block is written and answers 0; with one it reads
    // back into another character, whose face takes the saved name.
    EXPECT_EQ("0,1|0,1",
              Run("::bare <- SQModelCharacter(\"bare\"); ::c <- SQModelCharacter(\"c\")\n"
                  "c.loadEmotion(\"sample.mdl\"); c.setFace(\"wink\")\n"
                  "::f <- SQFile(\"save\"); f.open(\"" + file + "\", 1, 0)\n"
                  "out = bare.serialize(\"save\") + \",\" + c.serialize(\"save\")\n"
                  "f.open(\"" + file + "\", 0, 0)\n"
                  "::d <- SQModelCharacter(\"d\"); d.loadEmotion(\"sample.mdl\")\n"
                  "out += \"|\" + bare.deserialize(\"save\") + \",\" + d.deserialize(\"save\")"));
    EXPECT_EQ(character("d")->character()->getFace()->currentFace, "wink");
}

}  // namespace
