// The game's sound objects over a recording sound manager: opening and
// voices, the composed volume and its fades over simulated frames, loop
// points, seeking, effects, positioned sounds and the null sounds.
#include <gtest/gtest.h>

#include "SoundFixture.h"
#include "sound/Sound.h"

namespace {

using namespace Ostrel;
using OstrelTest::SoundFixture;

using GameSound = SoundFixture;

// Where handle numbering starts. With nothing else open, the first sound gets -4096 and the second
// -4095.
constexpr int kFirstHandle = -4096;

TEST_F(GameSound, FactoriesOpenOnFreshHandlesAndVoicesRotate)
{
    CSound* streamed = createSound(nullptr, "bgm.ogg");
    ASSERT_NE(nullptr, streamed);
    EXPECT_EQ(kFirstHandle, streamed->getHandle());
    EXPECT_EQ(1, streamed->isStream());
    CSound* loaded = loadSound(nullptr, "se.wav");
    ASSERT_NE(nullptr, loaded);
    EXPECT_EQ(kFirstHandle + 1, loaded->getHandle());
    EXPECT_EQ(0, loaded->isStream());
    auto created = sound.of("CreatePlayer");
    ASSERT_EQ(2u, created.size());
    EXPECT_EQ(1, created[0].a) << "streaming";
    EXPECT_EQ(1, created[0].b) << "one voice";
    EXPECT_EQ(0, created[1].a) << "in memory";
    EXPECT_EQ(10, created[1].b) << "ten voices";

    sound.voices.clear();
    // Eleven plays over ten voices use 0 to 9 and come round to 0. The stream has a single voice,
    // so its two plays add two more zeros.
    for (int i = 0; i < 11; ++i) loaded->play();
    for (int i = 0; i < 2; ++i) streamed->play();
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0}), sound.voices);

    sound.missing.insert("absent.wav");
    // When the file cannot be opened, the factories return null and leave no object to release.
    EXPECT_EQ(nullptr, loadSound(nullptr, "absent.wav"));
    EXPECT_EQ(nullptr, createSound3D(nullptr, "absent.wav"));
    // A failed reopen leaves this object with its old name, unlike the script class, which falls
    // back to a null sound.
    EXPECT_EQ(-1, streamed->reopen("absent.wav"));
    EXPECT_EQ("bgm.ogg", streamed->getFileName()) << "a failed reopen keeps the old name";
    EXPECT_EQ(0, streamed->reopen("other.ogg"));
    EXPECT_EQ("other.ogg", streamed->getFileName());
    EXPECT_EQ(1, sound.of("CreatePlayer").back().a) << "reopened in the same kind";

    // Read before release(), after which the object must not be used.
    const int handle = loaded->getHandle();
    loaded->release();
    EXPECT_EQ(handle, sound.of("ReleasePlayer").back().handle) << "the player goes with the object";
    streamed->release();
}

TEST_F(GameSound, VolumeIsComposedAndFadesOverFrames)
{
    CSound* s = createSound(nullptr, "bgm.ogg");
    s->play();
    frame(s);
    EXPECT_FLOAT_EQ(1.0f, sound.lastVolume());

    // The type's volume and a group's volume multiply in.
    app->soundGroups->defineSoundGroup("bgm");
    // The three levels multiply: 1.0 of the sound, 0.5 of the group and 0.8 of the type give 0.4.
    // The unknown group name below is refused with -1 and changes nothing in that product.
    app->soundGroups->findSoundGroup("bgm")->volume.setAction(0.5f, 0.5f, 0, 0);
    EXPECT_EQ(0, s->addSoundGroup("bgm", 0, 1.0f));
    EXPECT_EQ(-1, s->addSoundGroup("nothing", 0, 1.0f));
    s->setType(2);
    app->soundGroups->getSoundTypeVolume(2)->second.volume->setAction(0.8f, 0.8f, 0, 0);
    for (int i = 0; i < 3; ++i) frame(s);
    EXPECT_NEAR(0.4f, sound.lastVolume(), 1e-6);

    // A 100 ms fade to 0 moves every frame and stops the sound where it ends.
    s->setVolume(0.0f, 100, 0);
    std::vector<float> sent;
    for (int i = 0; i < 5; ++i) {
        // Taken anew before each frame, so the check finds the very frame that stops the sound and
        // not just that it stopped at some point.
        const size_t stops = sound.count("Stop");
        frame(s);
        sent.push_back(sound.lastVolume());
        EXPECT_EQ(i == 4 ? stops + 1 : stops, sound.count("Stop")) << "frame " << i;
    }
    // The sound's own volume falls by 0.2 a frame while group and type hold 0.4, so the first
    // value is 0.8 * 0.4 = 0.32 and the steps are 0.08.
    const std::vector<float> expected = {0.32f, 0.24f, 0.16f, 0.08f, 0.0f};
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_NEAR(expected[i], sent[i], 1e-5) << "frame " << i;
    EXPECT_EQ(0, s->isPlaying());
    s->release();
}

TEST_F(GameSound, ImmediateVolumesStopOnlyAtExactlyZero)
{
    CSound* s = loadSound(nullptr, "se.wav");
    const struct {
        float volume;
        float sent;
        // The middle case separates silence from stopping: 0.0005 is sent as 0 yet the sound plays
        // on, while a volume of exactly 0 stops it.
        bool stops;
    } cases[] = {{0.5f, 0.5f, false}, {0.0005f, 0.0f, false}, {0.0f, 0.0f, true}};
    for (const auto& c : cases) {
        // Started again for each case, since one that ends at 0 leaves the sound stopped.
        s->play();
        s->setVolume(c.volume, 0, 0);
        EXPECT_FLOAT_EQ(c.sent, sound.lastVolume()) << c.volume;
        EXPECT_EQ(c.stops, s->isPlaying() == 0) << c.volume;
    }

    // Played at volume 0 it starts, and the next frame stops it again.
    s->play();
    EXPECT_EQ(1, s->isPlaying());
    frame(s);
    EXPECT_EQ(0, s->isPlaying());

    // At time scale 0 a fade up from 0 stays at 0: the sound stops.
    s->setTimeScale(0.0f);
    s->setVolume(1.0f, 500, 0);
    s->play();
    frame(s);
    EXPECT_EQ(0.0f, s->getVolume());
    EXPECT_EQ(0, s->isPlaying());
    s->release();
}

TEST_F(GameSound, LoopPointsSeekAndEffects)
{
    CSound* s = loadSound(nullptr, "se.wav");
    const struct {
        int count, start, end;
        // A loop needs a start of at least 0 and an end no smaller than the start; equal points
        // pass. A refused loop sends nothing and leaves the earlier one in force, so 2, 100, 900
        // survives the three bad cases.
        bool accepted;
    } cases[] = {{1, 500, 500, true}, {2, 100, 900, true}, {3, 500, 400, false}, {3, -1, 400, false}, {3, 0, -1, false}};
    for (const auto& c : cases) {
        const size_t before = sound.count("SetLoop");
        s->setLoop(c.count, c.start, c.end);
        EXPECT_EQ(c.accepted ? before + 1 : before, sound.count("SetLoop")) << c.start << ".." << c.end;
    }
    s->play();
    auto play = sound.of("Play").back();
    EXPECT_EQ(2, play.a);
    EXPECT_EQ(100, play.b);
    EXPECT_EQ(900, play.c) << "the last accepted loop goes with every play";

    // A seek while playing stops all voices and plays on from the next one.
    sound.voices.clear();
    // The play above used voice 0, so playing on after the seek takes voice 1.
    s->seek(250);
    EXPECT_EQ(250, sound.of("Seek").back().a);
    EXPECT_EQ((std::vector<int>{1}), sound.voices);
    s->stop();
    // The position is still sent, but no Play follows, so the list of voices does not grow.
    s->seek(100);
    EXPECT_EQ((std::vector<int>{1}), sound.voices) << "a stopped sound only moves";

    // The recording manager reports 3000 and 1200 for an open handle.
    EXPECT_EQ(1800, s->getDurationTime() - s->getCurrentTime());
    // The manager would answer 0.75 for this open handle, so the 0 comes from the sound itself.
    EXPECT_EQ(0.0f, s->getPulse()) << "not asked while stopped";
    s->play();
    EXPECT_EQ(0.75f, s->getPulse());
    s->setEcho(50, 50, 100, 0, 0);
    EXPECT_EQ(0, s->isPlaying()) << "effects stop the sound first";
    EXPECT_EQ(1u, sound.count("SetEcho"));

    // Timers clamp to their own fade's duration.
    s->setFrequency(2.0f, 1000, 0);
    // 5000 is cut to the 1000 ms of the frequency fade, and -5 below is raised to 0. Each timer
    // has its own limit, not a shared one.
    s->setFrequencyTimer(5000.0f);
    EXPECT_EQ(1000.0f, s->getFrequencyTimer());
    s->setPan(1.0f, 200, 0);
    s->setPanTimer(-5.0f);
    EXPECT_EQ(0.0f, s->getPanTimer());
    s->release();
}

TEST_F(GameSound, PositionedSoundsMoveAndNullSoundsAnswerNothing)
{
    CSound3D* s = createSound3D(nullptr, "steps.wav");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1u, sound.count("Create3DPlayer"));
    s->play();
    s->move3D(10.0f, 0.0f, 0.0f, 100, 0);
    EXPECT_EQ(1, s->isMoving());
    // Five frames of 20 ms cover the 100 ms move, so x goes 2, 4, 6, 8, 10 and the sound then
    // stands still.
    for (int i = 0; i < 5; ++i) frame(s);
    auto moves = sound.of("Set3DPosition");
    ASSERT_EQ(5u, moves.size()) << "one per frame of the move";
    EXPECT_FLOAT_EQ(2.0f, moves[0].value);
    EXPECT_FLOAT_EQ(10.0f, moves[4].value);
    EXPECT_EQ(0, s->isMoving());
    EXPECT_EQ(0.0f, s->getPulse()) << "a positioned sound has no pulse";
    s->setPan(-1.0f, 40, 0);
    // Two frames cover the whole 40 ms, so a pan fade would have had time to be sent.
    frame(s);
    frame(s);
    EXPECT_EQ(0u, sound.count("SetPan")) << "its place pans it";
    s->release();

    CNullSound* null = new CNullSound();
    null->setVolume(0.5f, 0, 0);
    null->play();
    EXPECT_EQ(0.0f, null->getVolume());
    EXPECT_EQ(0, null->isPlaying());
    // The file name is one that would open, so the -1 comes from the null sound and not from the
    // manager.
    EXPECT_EQ(-1, null->create(5, 1.0f, "bgm.ogg"));
    // The count is unsigned: with no Play at all the subtraction would wrap to a huge number and
    // fail as well.
    EXPECT_EQ(0u, sound.count("Play") - 1) << "only the positioned sound played";
    null->release();
    CNullSound3D* null3D = new CNullSound3D();
    null3D->move3D(1.0f, 2.0f, 3.0f, 0, 0);
    // Unlike the volume, the position is kept: y of the immediate move to 1, 2, 3 reads back as 2.
    EXPECT_FLOAT_EQ(2.0f, null3D->getMove3D().y);
    EXPECT_EQ(0, null3D->isMoving());
    null3D->release();
}

TEST_F(GameSound, WithoutASoundInterfaceNothingHappens)
{
    // Only the application's reference is dropped. The recorder belongs to the fixture and can
    // still be asked at the end whether a call reached it.
    app->sound.Reset();
    // A local object, destroyed at the end of the scope, so release() is not called on it.
    CSound s("x");
    EXPECT_EQ(-1, s.create(-5, 1.0f, "bgm.ogg"));
    s.setVolume(0.3f, 0, 0);
    EXPECT_EQ(1.0f, s.getVolume()) << "fades do not start";
    EXPECT_EQ(0, s.isPlaying());
    EXPECT_EQ(nullptr, createSound(nullptr, "bgm.ogg"));
    EXPECT_TRUE(sound.calls.empty());
}

}  // namespace
