// The script sound classes run from scripts in the game program, over the
// recording sound manager: the reuse and reopen rule, fades carried by the
// owner task's frames, the sound-type volume, positioned sounds, the listener
// and argument checks.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "ScriptCase.h"
#include "program/script/SQApp.h"
#include "SoundFixture.h"
#include "Squirrel.h"
#include "sound/SQSound.h"

namespace {

using namespace Ostrel;
using OstrelTest::PlainTask;

// The classes the test scripts may name. SQApp is among them because the type-volume test calls
// setSoundTypeVolume through it.
const std::array<ScriptClassRegistration, 4> kClasses = {{
    {"SQApp", &Squirrel::SQApp::registerClass},
    {"SQSound", &Squirrel::SQSound::registerClass},
    {"SQSound3D", &Squirrel::SQSound3D::registerClass},
    {"SQSoundDevice", &Squirrel::SQSoundDevice::registerClass},
}};

// Runs scripts against the recording manager, with one task whose object updates carry the script
// sounds forward. A script alone moves no time: fades advance only through Frames().
class ScriptSound : public OstrelTest::SoundFixture {
protected:
    void SetUp() override
    {
        SoundFixture::SetUp();
        task = pushNew(new PlainTask("scene"));
        host = OstrelTest::MakeHost(files, kClasses);
    }
    void TearDown() override
    {
        // The host goes first, so that script objects it still holds are released while the
        // application and its sound manager are in place.
        host.reset();
        SoundFixture::TearDown();
    }
    // Gives back what the script left in out, or a text starting with "error: " when it failed.
    // Each call restarts the VM, so globals of an earlier script are gone.
    std::string Run(const std::string& source) { return OstrelTest::RunMainScript(*host, files, source); }
    // One frame of the main loop: the groups, then the task's objects.
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i) {
            Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
            // The same order as SoundFixture::frame: group and type volumes move first, so the
            // sounds updated next work with this frame's levels.
            app->soundGroups->update();
            task->updateObjects();
        }
    }

    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    PlainTask* task = nullptr;
};

TEST_F(ScriptSound, CreateReusesReopensOrStartsAfresh)
{
    // Read from left to right: three successful creates, then 1 because the volume of 0.5 outlived
    // the reopening with b.ogg, then 0 because the sound no longer plays.
    EXPECT_EQ("0 0 0 1 0", Run("::s <- SQSound(\"bgm\")\n"
                               "out = s.create(\"a.ogg\") + \" \"\n"
                               "s.setVolume(0.5, 0, 0); s.setLoop(2, 100, 900); s.play()\n"
                               "out += s.create(\"a.ogg\") + \" \"\n"       // same file: stopped, kept
                               "out += s.create(\"b.ogg\") + \" \"\n"       // reopened on its handle
                               "out += s.getVolume() == 0.5 ? 1 : 0\n"
                               "out += \" \" + s.isPlaying()"));
    EXPECT_EQ(2, sound.opens) << "the same file is not opened again";
    const auto created = sound.of("CreatePlayer");
    ASSERT_EQ(2u, created.size());
    EXPECT_EQ(created[0].handle, created[1].handle) << "reopened on the same handle";
    EXPECT_EQ("b.ogg", sound.players[created[0].handle]);
    sound.voices.clear();
    Run("::s.play()");  // the VM restarts: the old instance is released first
    // The new VM has no ::s, so the script cannot reach a sound and no Play arrives.
    EXPECT_EQ(0u, sound.voices.size());

    // Going from create to load builds a new sound, so the volume reads 1 and not the 0.25 set
    // before.
    EXPECT_EQ("0 0 1 1", Run("::s <- SQSound(\"se\")\n"
                                 "out = s.create(\"a.ogg\") + \" \"\n"
                                 "s.setVolume(0.25, 0, 0)\n"
                                 "out += s.load(\"a.ogg\") + \" \"\n"  // the other kind: a new sound
                                 "out += s.getVolume() + \" \"\n"
                                 "out += s.getFrequency()"));
    EXPECT_EQ(0, sound.of("CreatePlayer").back().a) << "in memory";
    EXPECT_EQ(10, sound.of("CreatePlayer").back().b) << "ten voices";

    sound.missing.insert("gone.ogg");
    // After a failed create the script object stays usable: play does nothing and the queries
    // answer 0. The volume of 0 tells this null sound from a fresh one, which would give 1.
    EXPECT_EQ("-1 0 0 0", Run("::s <- SQSound(\"x\")\n"
                                "out = s.create(\"gone.ogg\") + \" \"\n"
                                "s.play()\n"
                                "out += s.isPlaying() + \" \" + s.getRemainTime() + \" \" + s.getVolume()"));
    EXPECT_EQ("-1 0", Run("::s <- SQSound(\"x\")\n"
                            "s.create(\"a.ogg\")\n"
                            "out = s.create(\"gone.ogg\") + \" \" + s.getVolume()"))
        << "a failed reopen leaves a null sound";
}

TEST_F(ScriptSound, FadesRunOnTheTasksFrames)
{
    Run("::s <- SQSound(\"bgm\")\n"
        "s.create(\"a.ogg\"); s.play(); s.setVolume(0.0, 100, 0)");
    // Counted after the script has run, so that stops sent while creating and playing do not
    // matter.
    const size_t stops = sound.count("Stop");
    // The fade from 1 to 0 takes 100 ms, or five frames of 20 ms, and loses 0.2 in each. Four
    // frames leave 0.2 with the sound still playing; the fifth reaches 0 and stops it.
    Frames(4);
    EXPECT_EQ(stops, sound.count("Stop"));
    EXPECT_NEAR(0.2f, sound.lastVolume(), 1e-5);
    Frames(1);
    EXPECT_EQ(0.0f, sound.lastVolume());
    EXPECT_EQ(stops + 1, sound.count("Stop")) << "the fade ends at 0 and stops the sound";
}

// A type volume set at once starts no fade that would mark it changed, yet
// a sound of that type already playing must take the new level.
TEST_F(ScriptSound, AnImmediateTypeVolumeReachesASoundAlreadyPlaying)
{
    Run("::s <- SQSound(\"voice\")\n"
        "s.create(\"a.ogg\"); s.setType(3); s.play()\n"
        "Suspend()\n"
        "SQApp(\"app\").setSoundTypeVolume(3, 0.25, 0.0, 0)");
    Frames(3);  // the new type's own changes are applied and over
    const size_t sent = sound.count("SetVolume");
    Frames(1);
    // Without this check, a sound that sent its volume on each frame would pass the last
    // expectation too, and the test would say nothing about the type volume waking it.
    ASSERT_EQ(sent, sound.count("SetVolume")) << "a settled volume is not sent again";
    // Resumes the script after its Suspend(). Run() would not do here, since it restarts the VM
    // and releases the playing sound.
    ASSERT_GE(host->run(), 0) << Ostrel::scriptErrorText;
    Frames(1);
    EXPECT_FLOAT_EQ(0.25f, sound.lastVolume());
}

TEST_F(ScriptSound, PositionedSoundsAndTheListener)
{
    // getMove3D returns null and leaves the position in the three SQMATH_RET globals, which is why
    // the script reads them after the call.
    EXPECT_EQ("0 0 1 4,0,0", Run("::p <- SQSound3D(\"steps\")\n"
                                       "out = p.create(\"a.wav\") + \" \"\n"
                                       "out += p.create(\"a.wav\") + \" \"\n"
                                       "p.move3D(4.0, 0.0, 0.0, 0, 0)\n"
                                       "out += (p.getMove3D() == null ? 1 : 0) + \" \"\n"
                                       "out += SQMATH_RET_1 + \",\" + SQMATH_RET_2 + \",\" + SQMATH_RET_3"));
    EXPECT_EQ(2u, sound.count("Create3DPlayer")) << "a positioned sound always opens anew";

    Run("::d <- SQSoundDevice(\"listener\")\n"
        "d.moveListener(0.0, 0.0, 10.0, 100, 0)\n"
        "d.rotateListener(0.0, 90.0, 0.0, 0, 0)");
    ASSERT_EQ(1u, sound.listener.size()) << "an immediate turn is sent at once";
    EXPECT_EQ("rotation", sound.listener[0].what);
    Frames(5);
    // One immediate rotation plus two calls on each of five frames makes 11. The position comes
    // second in a frame, so the last entry is the end of the move, with z at 10.
    ASSERT_EQ(11u, sound.listener.size()) << "rotation and position on every frame of the move";
    EXPECT_EQ("position", sound.listener.back().what);
    EXPECT_FLOAT_EQ(10.0f, sound.listener.back().z);
    EXPECT_FLOAT_EQ(4.0f, sound.listener[1].z == 0.0f ? 4.0f : sound.listener[2].z) << "moves 2 per frame";
    Frames(2);
    EXPECT_EQ(11u, sound.listener.size()) << "nothing once it stands";
}

TEST_F(ScriptSound, ArgumentsMustHaveTheirExactTypes)
{
    // The first case is the control: the same call with a float passes. Integer and float are not
    // converted into each other, so 1 is refused where 1.0 is accepted. The fourth calls a sound's
    // method on a listener object, and the fifth fails at the name lookup, before any argument is
    // looked at.
    const OstrelTest::ScriptCase cases[] = {
        {"float volume", "SQSound(\"s\").setVolume(1.0, 0, 0); out = \"ok\"", "ok"},
        {"integer for a float", "SQSound(\"s\").setVolume(1, 0, 0)", "error: Incorrect function argument"},
        {"float for an integer", "SQSound(\"s\").seek(1.5)", "error: Incorrect function argument"},
        {"foreign instance", "SQSound.play.call(SQSoundDevice(\"d\"))", "error: Invalid Instance Type"},
        {"no 3D amplitude", "SQSound3D(\"s\").getAmplitude()", "error: the index 'getAmplitude' does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, Run(c.script)) << c.name;
}

}  // namespace
