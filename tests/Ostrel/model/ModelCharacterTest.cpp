// Characters over simulated frames: face changes and blinking, the mouth
// from a voice of known level, the overrides, the face timeline, the gaze and
// effect queues, and the face save block, whole and damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameClockFixture.h"
#include "ModelFakes.h"
#include "ModelWriter.h"
#include "SaveStream.h"
#include "Zelta/Random.h"
#include "model/ModelCharacter.h"
#include "sound/Sound.h"

namespace {

using Ostrel::CModelCharacter;
using Ostrel::CModelFace;

constexpr float kFrameMs = 16.666666f;

// A voice whose level and play state the test sets.
class FakeVoice : public Ostrel::CSound {
public:
    FakeVoice() : CSound("voice") {}
    int isPlaying() override { return playing; }
    int isPaused() override { return paused; }
    float getPulse() override { return pulse; }
    int playing = 1;
    int paused = 0;
    float pulse = 0.0f;
};

class Character : public FrameClockTest {
protected:
    void SetUp() override
    {
        FrameClockTest::SetUp();
        Ostrel::initModelSubsetSetupTable();
        files.put("sample.mdl", ModelTest::binaryModel(ModelTest::sampleModel()));
        character = make();
    }
    void TearDown() override
    {
        character->release();
        FrameClockTest::TearDown();
    }
    CModelCharacter* make()
    {
        auto* c = new CModelCharacter("hero", &graphics, &files);
        EXPECT_EQ(c->loadModel("sample.mdl"), 0);
        return c;
    }
    // One frame of exactly one 60-Hz step, 17 ms of frame time later.
    static void oneFrame()
    {
        frame(17);
        clock().frameSpeed = 1.0f;
        clock().maxFrameStep = kFrameMs;
    }
    void run(int frames)
    {
        for (int i = 0; i < frames; ++i) {
            oneFrame();
            character->update();
        }
    }
    CModelFace& face() { return *character->getFace(); }

    ModelTest::ModelGraphics graphics;
    ModelTest::MemoryFileManager files;
    CModelCharacter* character = nullptr;
};

TEST_F(Character, FaceComesWithEachSuccessfulLoadOnly)
{
    auto* fresh = new CModelCharacter("other", &graphics, &files);
    EXPECT_EQ(fresh->getFace(), nullptr);
    // Without a face every face operation and the update do nothing.
    fresh->initFace("a", "b");
    fresh->makeFace("smile", "a", "b", "c", "d");
    fresh->setChangeFaceSpeed("smile", 10);
    fresh->setFace("smile");
    fresh->addFace("smile", 10);
    EXPECT_EQ(fresh->update(), 0);
    EXPECT_EQ(fresh->loadModel("missing.mdl"), -1);
    EXPECT_EQ(fresh->getFace(), nullptr);
    fresh->release();

    character->makeFace("smile", "a", "b", "c", "d");
    CModelFace* first = character->getFace();
    EXPECT_EQ(character->loadModel("missing.mdl"), -1);
    EXPECT_EQ(character->getFace(), first);
    ASSERT_EQ(character->loadModel("sample.mdl"), 0);
    EXPECT_NE(character->getFace(), nullptr);
    EXPECT_EQ(face().findRecord("smile"), nullptr);
    EXPECT_EQ(std::string(character->getFrameNameHead()), "Bip01Head");
    EXPECT_EQ(std::string(character->getFrameNameEyeL()), "eye_L1");
    EXPECT_EQ(std::string(character->getFrameNameSpineRoot()), "");
    EXPECT_EQ(character->getFrameLinkEyeL() | character->getFrameLinkEyeR() | character->getFrameLinkHead() |
                  character->getFrameLinkSpineRoot(),
              0u);
}

TEST_F(Character, FaceChangeBlendsBothChannelsThenSettles)
{
    struct Case {
        const char* name;
        int speedMs;  // -1 keeps the record's own speed
        int frames;   // updates until the change is over
    } cases[] = {
        {"default speed 0.15 per frame", -1, 7},
        {"33 ms: about half per frame", 33, 2},
        {"0 ms: at once", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(character->loadModel("sample.mdl"), 0);
        character->initFace("mouthSet", "eyeSet");
        character->makeFace("smile", "A1", "A2", "B2", "B1");
        if (c.speedMs >= 0) character->setChangeFaceSpeed("smile", static_cast<unsigned>(c.speedMs));
        character->setFace("smile");
        EXPECT_EQ(face().channelA.second, "A1");
        EXPECT_EQ(face().channelB.second, "B1");
        int frames = 0;
        while (face().changing && frames < 100) {
            run(1);
            ++frames;
            if (face().changing) {
                EXPECT_GT(face().blendA, 0.0f);
                EXPECT_LT(face().blendA, 1.0f);
                EXPECT_EQ(face().blendA, face().blendB);
            }
        }
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(face().channelA, std::make_pair(std::string("A1"), std::string("A2")));
        EXPECT_EQ(face().channelB, std::make_pair(std::string("B1"), std::string("B2")));
        EXPECT_EQ(face().blendA, 0.0f);
        EXPECT_EQ(face().currentFace, "smile");
        EXPECT_EQ(face().channelAName, "mouthSet");
    }
    // A face no record bears completes at once with empty names.
    character->setFace("unknown");
    run(1);
    EXPECT_FALSE(face().changing);
    EXPECT_EQ(face().channelA, std::make_pair(std::string(), std::string()));
    // An unknown name leaves the records' speeds alone and creates nothing.
    character->setChangeFaceSpeed("nobody", 0);
    EXPECT_EQ(face().findRecord("nobody"), nullptr);
}

// The first wait comes from a generator seeded with the frame time at which
// the face was made; each blink closes and opens in steps of 0.25 times the
// model's time scale; the wait uses the time scale only up to 1.
TEST_F(Character, BlinksAfterSeededWaitsInSteps)
{
    struct Case {
        const char* name;
        float timeScale;
        std::vector<float> blink;  // values over one blink
    } cases[] = {
        {"time scale 1", 1.0f, {0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f}},
        {"time scale 2 blinks in half the frames", 2.0f, {0.5f, 1.0f, 0.5f, 0.0f}},
        {"time scale 0.5", 0.5f,
         {0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 0.875f, 0.75f, 0.625f, 0.5f, 0.375f, 0.25f,
          0.125f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(character->loadModel("sample.mdl"), 0);
        character->setTimeScale(c.timeScale);
        const uint32_t made = clock().stamp;
        EXPECT_EQ(face().lastBlinkTime, made);
        EXPECT_EQ(face().blinkInterval, 300u * static_cast<uint32_t>(Zelta::CRandom(static_cast<int>(made)).GetInt(0, 19)));
        const float wait = static_cast<float>(face().blinkInterval) / std::min(c.timeScale, 1.0f);
        while (!face().blinking) {
            ASSERT_LT(clock().stamp - made, 20000u);
            run(1);
        }
        // The blink starts on the first frame on which the wait is over.
        EXPECT_GE(static_cast<float>(clock().stamp - made), wait - 0.01f);
        EXPECT_LT(static_cast<float>(clock().stamp - made), wait + 17.0f);
        EXPECT_EQ(face().blink, 0.0f);
        std::vector<float> seen;
        while (face().blinking && seen.size() < 40) {
            run(1);
            seen.push_back(face().blink);
        }
        EXPECT_EQ(seen, c.blink);
        // The next wait is drawn afresh, seeded with the frame the blink ended.
        EXPECT_EQ(face().lastBlinkTime, clock().stamp);
        EXPECT_EQ(face().blinkInterval,
                  300u * static_cast<uint32_t>(Zelta::CRandom(static_cast<int>(clock().stamp)).GetInt(0, 19)));
    }
}

// The mouth opens at 0.05 x level per frame up to the level (0.75 above
// level 1), then falls back; at or below 0.22, or from a paused or silent
// voice, it is shut.
TEST_F(Character, MouthFollowsTheVoiceLevel)
{
    struct Case {
        const char* name;
        float pulse;
        int playing;
        int paused;
        float afterOne;   // mouth after one frame
        float bound;      // mouthMax
    } cases[] = {
        {"level 0.5", 0.5f, 1, 0, 0.025f, 0.5f},
        {"level 3.0 uses the bound 0.75", 3.0f, 1, 0, 0.0375f, 0.75f},
        {"level 0.22 keeps it shut", 0.22f, 1, 0, 0.0f, 1.0f},
        {"a paused voice is silent", 0.9f, 1, 1, 0.0f, 1.0f},
        {"a stopped voice is silent", 0.9f, 0, 0, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(character->loadModel("sample.mdl"), 0);
        auto* voice = new FakeVoice;
        voice->pulse = c.pulse;
        voice->playing = c.playing;
        voice->paused = c.paused;
        character->setVoice(voice);
        EXPECT_EQ(voice->getRefCount(), 2);
        voice->release();
        run(1);
        EXPECT_FLOAT_EQ(face().mouth, c.afterOne);
        EXPECT_EQ(face().mouthMax, c.bound);
        if (c.afterOne > 0.0f) {
            // Opening takes 20 frames, then the mouth turns and closes.
            run(19);
            EXPECT_FLOAT_EQ(face().mouth, c.bound);
            EXPECT_LT(face().mouthSpeed, 0.0f);
            run(10);
            EXPECT_NEAR(face().mouth, c.bound / 2.0f, 1e-4f);
            // Silence shuts it and resets the speed and bound.
            voice->pulse = 0.0f;
            run(1);
            EXPECT_EQ(face().mouth, 0.0f);
            EXPECT_EQ(face().mouthSpeed, 0.05f);
            EXPECT_EQ(face().mouthMax, 1.0f);
        }
    }
    // Giving up the voice releases the character's reference.
    auto* voice = new FakeVoice;
    character->setVoice(voice);
    character->setVoice(nullptr);
    EXPECT_EQ(voice->getRefCount(), 1);
    voice->release();
}

TEST_F(Character, OverridesClampAndWaitForTheChange)
{
    struct Case {
        float value;
        float expected;
    } cases[] = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}};
    character->setMouthWeightEnable(1);
    character->setFaceBlendEnable(1);
    for (const Case& c : cases) {
        character->setMouthWeight(c.value);
        character->setFaceBlend(c.value);
        run(1);
        EXPECT_EQ(face().mouth, c.expected) << c.value;
        EXPECT_EQ(face().blendA, c.expected) << c.value;
    }
    // During a change the blend belongs to the change.
    character->makeFace("smile", "a", "b", "c", "d");
    character->setFace("smile");
    run(1);
    EXPECT_FLOAT_EQ(face().blendA, 0.15f);
    EXPECT_EQ(face().mouth, 0.0f);
    character->setMouthWeightEnable(0);
    character->setFaceBlendEnable(0);
    run(10);
    EXPECT_EQ(face().mouth, 0.0f);
    EXPECT_EQ(face().blendA, 0.0f);
}

// Timeline times count from the previous applied face, the face time runs
// during a change too, and "LOOP" starts the list over.
TEST_F(Character, TimelineAppliesFacesInTurnAndLoops)
{
    character->makeFace("smile", "a", "b", "c", "d");
    character->makeFace("frown", "e", "f", "g", "h");
    character->addFace("smile", 500);
    character->addFace("frown", 250);
    character->addFace("LOOP", 0);
    std::vector<std::pair<int, std::string>> applied;
    std::string last;
    for (int f = 1; f <= 120; ++f) {
        run(1);
        if (face().faceTimer == 0.0f) applied.emplace_back(f, face().currentFace);
    }
    ASSERT_GE(applied.size(), 4u);
    EXPECT_EQ(applied[0].second, "smile");
    EXPECT_EQ(applied[1].second, "frown");
    EXPECT_EQ(applied[2].second, "smile");
    EXPECT_EQ(applied[3].second, "frown");
    EXPECT_NEAR(applied[0].first, 30, 1);
    EXPECT_NEAR(applied[1].first - applied[0].first, 15, 1);
    EXPECT_NEAR(applied[2].first - applied[1].first, 30, 1);

    // setFace empties the timeline.
    character->setFace("frown");
    EXPECT_EQ(face().timeline->count, 0u);
    EXPECT_TRUE(face().timeline->names.empty());
    run(60);
    EXPECT_EQ(face().currentFace, "frown");
}

// Each queue waits its entry's delay, then eases; the next entry starts only
// after both are over, and the queue time runs with the frames throughout.
TEST_F(Character, QueuesPlayEntriesInTurn)
{
    Ostrel::CModelFaceActionManager& manager = *character->actionManager();
    character->focusEye(100, 1.0f, 0, 50);
    // The first entry of an empty queue starts in the same call.
    EXPECT_EQ(manager.eyeQueue().index(), 0);
    EXPECT_EQ(manager.focusEye().delay, 50.0f);
    character->addFocusEye(100, 0.25f, 0, 0);
    EXPECT_EQ(manager.eyeQueue().index(), 0);
    character->faceEffect("wink", 50, 0.5f, 0, 0);
    character->addFaceEffect("blush", 50, 1.0f, 0, 0);
    EXPECT_EQ(manager.faceEffect().name, "wink");

    float lastTime = 0.0f;
    bool reachedOne = false;
    for (int f = 1; f <= 30; ++f) {
        run(1);
        const float value = manager.focusEye().weight.now;
        if (manager.eyeQueue().index() == 0) {
            reachedOne = value == 1.0f;
            EXPECT_GE(character->getFocusEyeTimer(), lastTime);
        } else {
            EXPECT_TRUE(reachedOne) << "second entry started before the first ended, frame " << f;
        }
        lastTime = character->getFocusEyeTimer();
    }
    EXPECT_EQ(manager.eyeQueue().index(), 1);
    EXPECT_EQ(manager.focusEye().weight.now, 0.25f);
    EXPECT_EQ(manager.faceEffect().name, "blush");
    EXPECT_EQ(manager.faceEffect().weight.now, 1.0f);
    // Past the last entry the time stays at the whole queue's length.
    EXPECT_NEAR(character->getFocusEyeTimer(), 250.0f, 1e-3f);

    // focusEye replaces the queue.
    character->focusEye(10, 0.0f, 0, 0);
    EXPECT_EQ(manager.eyeQueue().entries().size(), 1u);
    EXPECT_EQ(manager.eyeQueue().index(), 0);
    EXPECT_EQ(character->getFocusFaceTimer(), 0.0f);

    // The time scale reaches every queue's easing and delay.
    character->setTimeScale(2.0f);
    EXPECT_EQ(manager.focusFace().delayScale, 2.0f);
    EXPECT_EQ(manager.faceEffect().weight.timeScale, 2.0f);
}

// Seeking puts the weight where the entries before left it and starts the
// entry the time falls into; reading the time back gives the same time.
TEST_F(Character, SeekingAQueueLandsInsideTheRightEntry)
{
    struct Case {
        float t;
        int index;
        float delay;   // left of the entry's delay
        float timer;   // easing time within the entry
        float value;   // weight after the seek
        float readBack;
    } cases[] = {
        {0.0f, 0, 5.0f, 0.0f, 0.0f, 0.0f},
        {3.0f, 0, 2.0f, 0.0f, 0.0f, 3.0f},
        {10.0f, 0, 0.0f, 5.0f, 0.5f, 10.0f},
        {20.0f, 1, 0.0f, 5.0f, 0.75f, 20.0f},
        {34.0f, 1, 0.0f, 19.0f, 0.05f, 34.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        character->focusFace(10, 1.0f, 0, 5);
        character->addFocusFace(20, 0.0f, 0, 0);
        character->setFocusFaceTimer(c.t);
        const Ostrel::CModelFaceActionManager& manager = *character->actionManager();
        EXPECT_EQ(manager.faceQueue().index(), c.index);
        EXPECT_FLOAT_EQ(manager.focusFace().delay, c.delay);
        EXPECT_FLOAT_EQ(manager.focusFace().weight.timer, c.timer);
        EXPECT_FLOAT_EQ(manager.focusFace().weight.now, c.value);
        EXPECT_FLOAT_EQ(character->getFocusFaceTimer(), c.readBack);
    }
}

class CharacterSave : public Character {
protected:
    // A character in the middle of things: a timeline part played, a blink
    // running, a face applied.
    void prepare()
    {
        character->initFace("mouthSet", "eyeSet");
        character->makeFace("smile", "A1", "A2", "B2", "B1");
        character->setFace("smile");
        character->addFace("smile", 100);
        character->addFace("LOOP", 0);
        run(4);
        face().mouth = 0.375f;
        face().blinkIntervals[3] = 1234;
    }
    // Writes the character's block followed by a marker word.
    std::string save(CModelCharacter& c, int expected)
    {
        stream.beginWrite();
        EXPECT_EQ(c.serialize(stream.stream), expected);
        stream.stream.write32(&kMarker);
        return stream.bytes();
    }
    // Reads the block back and checks the stream continues at its end.
    int restore(CModelCharacter& c)
    {
        stream.beginRead(0);
        const int result = c.deserialize(stream.stream);
        uint32_t marker = 0;
        EXPECT_TRUE(stream.stream.read32(&marker));
        EXPECT_EQ(marker, kMarker);
        return result;
    }
    static constexpr uint32_t kMarker = 0x5ca1ab1e;
    SaveStream stream{"character_save"};
};

TEST_F(CharacterSave, FaceRoundTripsWithoutItsRecords)
{
    prepare();
    const std::string bytes = save(*character, 1);
    CModelCharacter* copy = make();
    copy->makeFace("other", "x", "y", "z", "w");
    ASSERT_EQ(restore(*copy), 1);
    const CModelFace& a = face();
    const CModelFace& b = *copy->getFace();
    EXPECT_EQ(b.timeline->index, a.timeline->index);
    EXPECT_EQ(b.timeline->count, 2u);
    EXPECT_EQ(b.timeline->names, a.timeline->names);
    EXPECT_EQ(b.timeline->times, a.timeline->times);
    EXPECT_EQ(b.channelA, a.channelA);
    EXPECT_EQ(b.channelB, a.channelB);
    EXPECT_EQ(b.currentFace, "smile");
    EXPECT_EQ(b.mouth, 0.375f);
    EXPECT_EQ(b.blendA, a.blendA);
    EXPECT_EQ(b.faceTimer, a.faceTimer);
    EXPECT_EQ(b.blinkIntervals[3], 1234u);
    EXPECT_EQ(b.lastBlinkTime, a.lastBlinkTime);
    EXPECT_EQ(b.blinkInterval, a.blinkInterval);
    EXPECT_EQ(b.changing, a.changing);
    // Records and channel names stay the restoring face's own.
    EXPECT_EQ(b.channelAName, "");
    EXPECT_NE(b.records.count("other"), 0u);
    EXPECT_EQ(b.records.count("smile"), 0u);
    copy->release();

    // Without a face the block is the two header words, and reads back as 0.
    auto* bare = new CModelCharacter("bare", &graphics, &files);
    EXPECT_EQ(save(*bare, 0).size(), 8u + 4u);
    EXPECT_EQ(restore(*bare), 0);
    EXPECT_EQ(restore(*character), 0);
    bare->release();
}

// Offsets of the face block's words after the character's two header words.
constexpr size_t kFaceEnd = 8;
constexpr size_t kIndex = 16;
constexpr size_t kCount = 24;
constexpr size_t kNameCount = 32;
constexpr size_t kFirstNameLength = 36;

TEST_F(CharacterSave, DamagedFaceBlocksAreReadSafely)
{
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        int result;
        unsigned index;  // restored timeline position
        unsigned count;
        size_t at2 = 0;  // a second word changed, when nonzero
        uint32_t value2 = 0;
    } cases[] = {
        // An index and count beyond the stored lists are held to them.
        {"count beyond the lists", kCount, 1000, 1, 0, 2},
        {"index beyond the count", kIndex, 77, 1, 2, 2},
        // Counts and lengths larger than the bytes left are damage.
        {"huge name count", kNameCount, 0xfffffff0u, 0, 0, 0},
        {"name longer than the block", kFirstNameLength, 0x7fffffffu, 0, 0, 0},
        {"wrong field tag", kCount - 4, 3, 0, 0, 0},
        {"block end before its fields", kFaceEnd, 20, 0, 0, 0},
        // The end word is as much damage as the count: a block claiming 4 GB
        // allows no list longer than the stream.
        {"huge block end and name count", kNameCount, 0x3ffffff0u, 0, 0, 0, kFaceEnd, 0xfffffff8u},
    };
    prepare();
    const std::string good = save(*character, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        SaveStream::setWord(bytes, c.at, c.value);
        if (c.at2) SaveStream::setWord(bytes, c.at2, c.value2);
        stream.rewrite(bytes);
        CModelCharacter* copy = make();
        copy->setFace("before");
        EXPECT_EQ(restore(*copy), c.result);
        CModelFace& f = *copy->getFace();
        if (c.result) {
            EXPECT_EQ(f.timeline->index, c.index);
            EXPECT_EQ(f.timeline->count, c.count);
            EXPECT_EQ(f.currentFace, "smile");
        } else {
            // The timeline never points past its lists, and the fields after
            // the damage are the face's own.
            EXPECT_LE(f.timeline->count, f.timeline->names.size());
            EXPECT_LE(f.timeline->index, f.timeline->count);
            EXPECT_EQ(f.currentFace, "before");
        }
        // Playing on is safe either way.
        for (int i = 0; i < 20; ++i) {
            oneFrame();
            copy->update();
        }
        copy->release();
    }

    // Bytes after the face inside the character's block (a longer block) are
    // skipped: the face is restored and the stream continues at the end.
    {
        std::string longer = good;
        const uint32_t end = SaveStream::word(good, 0);
        longer.insert(end, "spare...");
        SaveStream::setWord(longer, 0, end + 8);
        stream.rewrite(longer);
        CModelCharacter* copy = make();
        EXPECT_EQ(restore(*copy), 1);
        EXPECT_EQ(copy->getFace()->currentFace, "smile");
        copy->release();
    }

    // A stream cut inside the face block: 0, and nothing read past the end.
    std::string cut = good.substr(0, kFirstNameLength + 2);
    stream.rewrite(cut);
    stream.beginRead(0);
    CModelCharacter* copy = make();
    EXPECT_EQ(copy->deserialize(stream.stream), 0);
    copy->release();
}

}  // namespace
