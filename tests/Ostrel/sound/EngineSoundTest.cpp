// Script sounds on the engine's own sound manager: once on SDL's dummy output
// (the path the game takes), then mixing into memory so that the samples
// show what the scripts asked for, and on SDL's disk output, stepped as the
// game steps, for what is heard when. The recording manager of the other tests
// must not hide what the real one does with the same calls.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include "HostScript.h"
#include "MemoryFiles.h"
#include "SoundFixture.h"
#include "Squirrel.h"
#include "Zelta/Core.h"
#include "sound/SQSound.h"
#include "sound/Sound.h"
#include "support/NumberedSound.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Ostrel;

// Mono 16-bit PCM at rate whose frame i holds sample(i).
void writeWave(const std::string& path, uint32_t frames, uint32_t rate, const std::function<uint16_t(uint32_t)>& sample)
{
    const uint32_t dataBytes = frames * 2;
    std::vector<uint8_t> bytes(44 + dataBytes);
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    std::memcpy(&bytes[0], "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(&bytes[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(&bytes[36], "data", 4);
    put32(40, dataBytes);
    for (uint32_t i = 0; i < frames; ++i) put16(44 + i * 2, sample(i));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
}

// 8 kHz mono 16-bit PCM holding one value (one second at half scale unless
// told).
void writeWave(const std::string& path, uint32_t frames = 8000, uint16_t value = 16384)
{
    writeWave(path, frames, 8000, [value](uint32_t) { return value; });
}

const std::array<ScriptClassRegistration, 3> kClasses = {{
    {"SQSound", &Squirrel::SQSound::registerClass},
    {"SQSound3D", &Squirrel::SQSound3D::registerClass},
    {"SQSoundDevice", &Squirrel::SQSoundDevice::registerClass},
}};

class EngineSound : public OstrelTest::AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        root = Zelta::CreateZelta();
        ASSERT_NE(nullptr, root);
        root->GetFileManager()->Release();  // made on first use; the root keeps its own reference
        app->sound = Zelta::Ref<Zelta::ISound>::Adopt(root->GetSound(2));
        ASSERT_TRUE(app->sound);
        task = pushNew(new OstrelTest::PlainTask("scene"));
        ScriptServices services;
        services.files = &files;
        services.scriptClasses = kClasses;
        host = std::make_unique<CSquirrel>(services);
        host->restart();
        Ostrel::frameClock().advanceTo(1000);
    }
    void TearDown() override
    {
        host.reset();
        app->sound.Reset();
        AppFixture::TearDown();
        Zelta::ReleaseZelta();
    }
    // A frame of the main loop, then the engine's frame that carries out the
    // sound commands.
    void frame()
    {
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        app->soundGroups->update();
        task->updateObjects();
        root->Update();
    }

    Zelta::ICore* root = nullptr;
    OstrelTest::MemoryFiles files;
    std::unique_ptr<CSquirrel> host;
    OstrelTest::PlainTask* task = nullptr;
};

TEST_F(EngineSound, AScriptSoundPlaysAndItsFadeToSilenceStopsIt)
{
    const std::string path = ZeltaTest::MakeTempDir("game-sound") + "/tone.wav";
    writeWave(path);
    const std::string name = "file:///" + path;
    EXPECT_EQ("0 0 -1", OstrelTest::RunMainScript(*host, files,
                                                 "::s <- SQSound(\"bgm\")\n"
                                                 "out = s.create(\"" + name + "\") + \" \"\n"
                                                 "out += s.create(\"" + name + "\") + \" \"\n"
                                                 "out += SQSound(\"x\").load(\"file:///absent.wav\")\n"
                                                 "s.play()\n"
                                                 "s.setVolume(0.0, 100, 0)"));
    const int handle = -4096;
    frame();
    EXPECT_EQ(1, app->sound->IsPlaying(handle, -1)) << "the play reached the engine";
    EXPECT_EQ(1000u, app->sound->GetTotalTime(handle));
    float samples[2] = {};
    EXPECT_EQ(-1, Zelta::RenderSoundOutput(app->sound.Get(), samples, 1)) << "the device pulls its own samples";
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(0, app->sound->IsPlaying(handle, -1)) << "the fade ended at 0 and stopped it";
}

// The engine's sound manager mixing 8 kHz stereo into memory: every frame of
// the main loop is followed by its 20 ms of mixed samples.
class MixedSound : public EngineSound {
protected:
    void SetUp() override
    {
        Zelta::SetInMemorySoundOutput(8000, 2);
        EngineSound::SetUp();
        dir = ZeltaTest::MakeTempDir("mixed-sound");
        writeWave(dir + "/tone.wav");
        writeWave(dir + "/short.wav", 1600);         // 0.2 s
        writeWave(dir + "/quiet.wav", 8000, 8192);  // quarter scale
    }
    void TearDown() override
    {
        EngineSound::TearDown();
        Zelta::SetInMemorySoundOutput(0, 0);
    }
    std::string file(const char* name) const { return "file:///" + dir + "/" + name; }

    struct Level {
        float left = 0, right = 0;
    };
    // Runs a frame and mixes its 20 ms; the level of each channel is the
    // mean of the frame's last quarter (past the ramps volume changes take).
    Level mixFrame()
    {
        frame();
        std::array<float, 160 * 2> out{};
        EXPECT_EQ(0, Zelta::RenderSoundOutput(app->sound.Get(), out.data(), 160));
        Level level;
        for (size_t i = 120; i < 160; ++i) {
            level.left += out[i * 2] / 40.0f;
            level.right += out[i * 2 + 1] / 40.0f;
        }
        return level;
    }

    std::string dir;
};

// The loudness curve of the engine's volumes: gain = volume^1.661.
float gainOf(float volume) { return std::pow(volume, 1.661f); }

TEST_F(MixedSound, ScriptSoundsAsMixed)
{
    // level: the left channel against a half-scale sound at volume 1 (the
    // reference, mixed first), or for positioned sounds right minus left.
    // Fades move the volume in equal steps, one each frame, the first on the
    // frame that plays.
    struct Check {
        int frame;
        float low, high;
    };
    struct Case {
        const char* name;
        std::string script;
        bool balance;
        std::vector<Check> checks;
    };
    auto near = [](int frame, float gain) { return Check{frame, gain * 0.98f - 0.002f, gain * 1.02f + 0.002f}; };
    const Case cases[] = {
        {"fade down reaches its volume and stays",
         "::s <- SQSound(\"fade\"); s.load(\"" + file("tone.wav") + "\"); s.play()\n"
         "s.setVolume(0.25, 200, 0)",
         false,
         {near(1, gainOf(0.925f)), near(5, gainOf(0.625f)), near(10, gainOf(0.25f)), near(20, gainOf(0.25f))}},
        {"fade up from quiet", "::s <- SQSound(\"up\"); s.create(\"" + file("tone.wav") +
                                   "\"); s.setVolume(0.25, 0, 0); s.play()\n"
                                   "s.setVolume(1.0, 100, 0)",
         false, {near(2, gainOf(0.55f)), near(5, 1.0f), near(12, 1.0f)}},
        {"a single pass ends", "::s <- SQSound(\"once\"); s.create(\"" + file("short.wav") + "\"); s.play()", false,
         {near(5, 1.0f), near(20, 0.0f)}},
        {"an endless loop continues past the end",
         "::s <- SQSound(\"loop\"); s.create(\"" + file("short.wav") + "\"); s.setLoop(-1, 0, 0); s.play()", false,
         {near(5, 1.0f), near(20, 1.0f), near(40, 1.0f)}},
        {"the same file again is the same sound, stopped",
         "::s <- SQSound(\"same\"); s.create(\"" + file("tone.wav") + "\"); s.play()\n"
         "out = s.create(\"" + file("tone.wav") + "\")",
         false, {near(3, 0.0f)}},
        {"another file reopens the sound",
         "::s <- SQSound(\"other\"); s.create(\"" + file("tone.wav") + "\"); s.play()\n"
         "s.create(\"" + file("quiet.wav") + "\"); s.play()",
         false, {near(3, 0.5f)}},
        {"the listener turns away from a positioned sound",
         "::p <- SQSound3D(\"steps\"); p.create(\"" + file("tone.wav") + "\")\n"
         "p.move3D(3.0, 0.0, 0.0, 0, 0); p.play()\n"
         "::d <- SQSoundDevice(\"ears\"); d.rotateListener(0.0, 180.0, 0.0, 200, 0)",
         true, {{2, 0.05f, 2.0f}, {5, -0.02f, 0.02f}, {16, -2.0f, -0.05f}}},
    };

    host->restart();
    ASSERT_EQ("", OstrelTest::RunMainScript(*host, files,
                                            "::r <- SQSound(\"ref\"); r.load(\"" + file("tone.wav") + "\"); r.play()"));
    float reference = 0;
    for (int i = 0; i < 3; ++i) reference = mixFrame().left;
    ASSERT_GT(reference, 0.05f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->restart();  // the sounds of the last case are released with its script
        for (int i = 0; i < 3; ++i) mixFrame();
        ASSERT_EQ(0.0f, mixFrame().left) << "silence between cases";
        OstrelTest::RunMainScript(*host, files, c.script);
        int at = 0;
        for (const Check& check : c.checks) {
            Level level;
            while (at < check.frame) level = mixFrame(), ++at;
            const float value = (c.balance ? level.right - level.left : level.left) / reference;
            EXPECT_GE(value, check.low) << "frame " << check.frame;
            EXPECT_LE(value, check.high) << "frame " << check.frame;
        }
    }
}

// The engine's sound manager behind a main thread that is slow right after
// it asks for a voice to start or resume: each Play and Resume is carried to
// the engine, then slow() runs before the caller goes on. Everything else
// passes as it is.
class SlowAfterStarts : public OstrelTest::FakeSound {
public:
    SlowAfterStarts(Zelta::ISound* engine, std::function<void()> slow)
        : m_engine(Zelta::Ref<Zelta::ISound>::Share(engine)), m_slow(std::move(slow))
    {
    }
    int Play(int handle, int loops, int start, int end, int voice) override
    {
        const int result = m_engine->Play(handle, loops, start, end, voice);
        m_slow();
        return result;
    }
    int Resume(int handle, int voice) override
    {
        const int result = m_engine->Resume(handle, voice);
        m_slow();
        return result;
    }
    int CreatePlayer(const char* name, int kind, int handle, int voices, int reserved) override
    {
        return m_engine->CreatePlayer(name, kind, handle, voices, reserved);
    }
    int Stop(int handle, int voice) override { return m_engine->Stop(handle, voice); }
    int Pause(int handle, int voice) override { return m_engine->Pause(handle, voice); }
    int ReleasePlayer(int handle) override { return m_engine->ReleasePlayer(handle); }
    int SetLoop(int handle, int loops, int start, int end, int voice) override
    {
        return m_engine->SetLoop(handle, loops, start, end, voice);
    }
    int SetVolume(int handle, float volume, int voice) override { return m_engine->SetVolume(handle, volume, voice); }
    int SetPan(int handle, float pan, int voice) override { return m_engine->SetPan(handle, pan, voice); }
    int SetFrequency(int handle, float ratio, int voice) override
    {
        return m_engine->SetFrequency(handle, ratio, voice);
    }
    int IsPlaying(int handle, int voice) override { return m_engine->IsPlaying(handle, voice); }
    int IsPaused(int handle, int voice) override { return m_engine->IsPaused(handle, voice); }
    int FindFreeHandle(unsigned first, unsigned end) override { return m_engine->FindFreeHandle(first, end); }

private:
    Zelta::Ref<Zelta::ISound> m_engine;
    std::function<void()> m_slow;
};

// The engine's sound manager on SDL's disk output, 48 kHz float stereo,
// stepped as the game steps it: the engine's frame carries out the sound
// commands, then the scripts run, then the sound groups and the sounds'
// own fades. Each frame waits for the output to take a period, so that
// whatever a frame leaves set is heard.
class DiskSound : public EngineSound {
protected:
    void SetUp() override
    {
        dir = ZeltaTest::MakeTempDir("disk-sound");
        output = dir + "/output.raw";
        if (const char* driver = std::getenv("SDL_AUDIODRIVER")) oldDriver = driver;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        EngineSound::SetUp();
    }
    void TearDown() override
    {
        if (slowed) {
            app->sound = engineSound;
            slowed.reset();
            engineSound.Reset();
        }
        EngineSound::TearDown();
        if (writes >= 0) close(writes);
        if (oldDriver) setenv("SDL_AUDIODRIVER", oldDriver->c_str(), 1);
        else unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
    }

    uintmax_t written()
    {
        std::error_code error;
        const uintmax_t bytes = std::filesystem::file_size(output, error);
        return error ? 0 : bytes;
    }

    // What the output has taken since it held from bytes: interleaved left
    // and right.
    std::vector<float> heardSince(uintmax_t from)
    {
        std::ifstream file(output, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(from));
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<float> heard(bytes.size() / 4);
        std::memcpy(heard.data(), bytes.data(), heard.size() * 4);
        return heard;
    }

    // Waits until the output has taken periods more, woken by the driver's
    // writes to its file.
    void waitForPeriods(int periods)
    {
        if (writes < 0) {
            writes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            ASSERT_GE(writes, 0);
            ASSERT_GE(inotify_add_watch(writes, output.c_str(), IN_MODIFY), 0) << output;
        }
        const uintmax_t until = written() + 1024 * 8 * static_cast<uintmax_t>(periods);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (written() < until) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the output stopped";
            pollfd ready{writes, POLLIN, 0};
            poll(&ready, 1, 1000);
            char events[4096];
            while (read(writes, events, sizeof events) > 0) {
            }
        }
    }
    void waitForPeriod() { waitForPeriods(1); }

    // The game's sound manager becomes the engine's behind a main thread
    // that waits for the output to take two periods after each start, or
    // the engine's own again.
    void slowAfterStarts(bool slow)
    {
        if (!slowed) {
            engineSound = app->sound;
            slowed = std::make_unique<SlowAfterStarts>(engineSound.Get(), [this] { waitForPeriods(2); });
        }
        app->sound = slow ? Zelta::Ref<Zelta::ISound>::Share(slowed.get()) : engineSound;
    }

    // One frame of the game, with the scripts' part given. The scripts
    // run on for a period after it, as a busy one does.
    void gameFrame(std::initializer_list<CSound*> sounds, const std::function<void()>& scripts = {})
    {
        waitForPeriod();
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        root->Update();
        if (scripts) {
            scripts();
            waitForPeriod();
        }
        app->soundGroups->update();
        for (CSound* sound : sounds) sound->update();
    }
    void gameFrame(CSound& sound, const std::function<void()>& scripts = {}) { gameFrame({&sound}, scripts); }

    std::string dir, output;
    std::optional<std::string> oldDriver;
    int writes = -1;  // inotify of the output's writes
    Zelta::Ref<Zelta::ISound> engineSound;
    std::unique_ptr<SlowAfterStarts> slowed;
};

// The disk output taking a period every 100 ms, five times slower than it
// plays. A streamed sound's reader refills its read-ahead as each buffer is
// heard, with 0.3 s left to hear; at this pace it has 1.5 s, so a machine too
// busy to run it for 0.3 s does not make a gap in what a test judges: the
// mix of each period is what it is at any pace.
class SlowDiskSound : public DiskSound {
protected:
    void SetUp() override
    {
        setenv("SDL_DISKAUDIODELAY", "100", 1);
        DiskSound::SetUp();
    }
    void TearDown() override
    {
        DiskSound::TearDown();
        unsetenv("SDL_DISKAUDIODELAY");
    }
};


// A sound is heard from its first frame and, paused and resumed, goes on
// from the frame where it paused, each time: the frames heard, silence left
// out, are the sound's frames in order from the first, with none left out.
// So also when the main thread is slow right after it asks for the start or
// the resume, long enough for the output to mix two periods: idle or
// paused, a sound's volume control holds it at 0, and a voice started
// before its volume came would mix its first period silent. A resume that
// the sound's fade still took for paused sent it silence for a frame while
// it played on.
TEST_F(DiskSound, ASoundIsHeardFromItsFirstFrameAndGoesOnFromWhereItPaused)
{
    const std::string path = dir + "/numbered.wav";
    writeWave(path, 4 * 48000, 48000, [](uint32_t i) { return static_cast<uint16_t>(ZeltaTest::NumberedSample(i)); });
    for (const bool slow : {false, true}) {
        slowAfterStarts(slow);
        for (const bool streamed : {true, false}) {
            SCOPED_TRACE(std::string(slow ? "slow after a start, " : "") + (streamed ? "streamed" : "in memory"));
            CSound* sound = streamed ? createSound(task, "file:///" + path) : loadSound(task, "file:///" + path);
            ASSERT_NE(nullptr, sound);
            // Idle for a few frames, its volume control falls to 0.
            for (int k = 0; k < 3; ++k) gameFrame(*sound);
            const uintmax_t from = written();
            gameFrame(*sound, [&] { sound->play(); });
            for (int i = 0; i < 16; ++i) {
                for (int k = 0; k < 3; ++k) gameFrame(*sound);
                gameFrame(*sound, [&] { sound->pause(); });
                for (int k = 0; k < 3; ++k) gameFrame(*sound);
                gameFrame(*sound, [&] { sound->onResume(); });
            }
            for (int k = 0; k < 3; ++k) gameFrame(*sound);
            gameFrame(*sound, [&] { sound->stop(); });
            gameFrame(*sound);
            sound->release();

            const std::vector<float> heard = heardSince(from);
            const ZeltaTest::NumberedHearing hearing = ZeltaTest::HearNumbered(heard.data(), heard.size() / 2, 1024);
            ASSERT_EQ("", hearing.fault);
            EXPECT_GE(hearing.pauses, 16u) << "each pause is heard";
            EXPECT_GT(hearing.frames, 16u * 2048u) << "the sound was heard between the pauses";
        }
    }
}

// What is heard of a sound does not depend on how slow the main thread is
// after it asks for the start, whatever the sound's rate and length,
// streamed or in memory: each sound is played once as the game runs and
// once with the main thread held for two periods after the start, and both
// are heard alike, a sound at a constant level adding up to its frames at
// the output's rate. A voice that started before its volume came lost its
// first period, and a sound shorter than that was not heard at all. A fixed
// set runs every time; ZELTA_SOUND_SHAPES=<count> (and
// ZELTA_SOUND_SHAPES_SEED=<seed>) runs that many drawn at random by hand.
TEST_F(DiskSound, WhatIsHeardOfASoundDoesNotDependOnTheMainThread)
{
    struct Shape {
        uint32_t rate, frames;
        bool streamed;
    };
    std::vector<Shape> shapes = {{8000, 1, false},     {11025, 700, true},   {22050, 1023, false},
                                 {44100, 3000, true},  {48000, 1024, false}, {96000, 30000, true},
                                 {48000, 1, true},     {32000, 5000, false}};
    if (const char* count = std::getenv("ZELTA_SOUND_SHAPES")) {
        const char* seed = std::getenv("ZELTA_SOUND_SHAPES_SEED");
        std::mt19937 random(seed ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20261214u);
        shapes.clear();
        for (int i = std::atoi(count); i > 0; --i) {
            // Lengths spread evenly over the orders of magnitude from 1 to 30000.
            const double magnitude = std::uniform_real_distribution<double>(0.0, std::log(30000.0))(random);
            shapes.push_back({std::uniform_int_distribution<uint32_t>(8000, 96000)(random),
                              static_cast<uint32_t>(std::exp(magnitude)), random() % 2 == 0});
        }
    }
    const std::string path = dir + "/level.wav";
    // The sum of the left channel heard from the play to the end of the
    // sound, and a little after.
    auto hear = [&](const Shape& shape, bool slow) -> double {
        slowAfterStarts(slow);
        CSound* sound = shape.streamed ? createSound(task, "file:///" + path) : loadSound(task, "file:///" + path);
        EXPECT_NE(nullptr, sound);
        if (!sound) return 0.0;
        for (int k = 0; k < 3; ++k) gameFrame(*sound);
        const uintmax_t from = written();
        gameFrame(*sound, [&] { sound->play(); });
        for (int k = 0; k < 200 && sound->isPlaying(); ++k) gameFrame(*sound);
        EXPECT_EQ(0, sound->isPlaying()) << "the sound ended";
        waitForPeriods(3);
        sound->release();
        const std::vector<float> heard = heardSince(from);
        double sum = 0.0;
        for (size_t i = 0; i + 1 < heard.size(); i += 2) sum += heard[i];
        return sum;
    };
    int wrong = 0;
    for (const Shape& shape : shapes) {
        const std::string what = std::string(shape.streamed ? "streamed, " : "in memory, ") +
                                 std::to_string(shape.frames) + " frames at " + std::to_string(shape.rate) + " Hz";
        SCOPED_TRACE(what);
        writeWave(path, shape.frames, shape.rate, [](uint32_t) { return uint16_t{16384}; });
        const double asRun = hear(shape, false), slow = hear(shape, true);
        // A converter's last few frames come out short of the level, which
        // makes much of a sound of a few frames: the whole of one is the
        // level's sum only from some frames on. A period is 512.
        const double expected = 0.5 * shape.frames * 48000.0 / shape.rate;
        const bool alike = std::fabs(slow - asRun) <= 1e-6 * expected + 1e-3;
        const bool whole = expected < 16.0 || std::fabs(asRun - expected) <= 1e-3 * expected + 1.5;
        if (!alike || !whole) ++wrong;
        EXPECT_TRUE(alike) << "heard " << slow << " with the main thread slow, " << asRun << " as it runs";
        EXPECT_TRUE(whole) << "heard " << asRun << " of " << expected;
    }
    if (std::getenv("ZELTA_SOUND_SHAPES")) std::printf("%d of %zu shapes heard wrong\n", wrong, shapes.size());
}

// 48 kHz mono 16-bit PCM holding one value.
void writeLevel(const std::string& path, uint32_t frames, uint16_t value)
{
    writeWave(path, frames, 48000, [value](uint32_t) { return value; });
}

// The left channel heard from the first frame that is not silent, frames of
// it (fewer when the output holds fewer).
std::vector<float> heardFromItsStart(const std::vector<float>& heard, size_t frames)
{
    size_t start = 0;
    while (start < heard.size() / 2 && heard[start * 2] == 0.0f) ++start;
    std::vector<float> left;
    for (size_t i = start; i < heard.size() / 2 && left.size() < frames; ++i) left.push_back(heard[i * 2]);
    return left;
}

// A sound of a group is ducked by a higher priority of the group that plays:
// started in the frame that starts the higher one, it is heard at its ducked
// level from its first frame; started in the frame that stops the higher
// one, at its full level from its first frame. Its start volume counts every
// sound of the group asked to play or stop in the frame so far; a stream,
// which starts with the next frame, also those asked after it. The higher
// sound is silent, so the lower one is all that is heard. The scripts run on
// for two periods after they ask: a sound loaded whole starts at once.
TEST_F(SlowDiskSound, ASoundIsHeardFromItsFirstFrameAtTheLevelItsGroupGivesItThatFrame)
{
    writeLevel(dir + "/half.wav", 48000, 16384);
    writeLevel(dir + "/silent.wav", 4 * 48000, 0);
    app->soundGroups->defineSoundGroup("bgm");
    const float ducked = 0.5f * std::pow(0.3f, 1.661f);
    struct Case {
        const char* what;
        bool streamed, higherPlaysBefore;
        std::function<void(CSound& low, CSound& high)> frame;
        float level;
    };
    auto higherFirst = [](CSound& low, CSound& high) { high.play(), low.play(); };
    auto higherAfter = [](CSound& low, CSound& high) { low.play(), high.play(); };
    auto higherStops = [](CSound& low, CSound& high) { high.stop(), low.play(); };
    const Case cases[] = {
        {"streamed, the higher one asked to play first", true, false, higherFirst, ducked},
        {"streamed, the higher one asked to play after", true, false, higherAfter, ducked},
        {"streamed, the higher one, playing, asked to stop", true, true, higherStops, 0.5f},
        {"in memory, the higher one asked to play first", false, false, higherFirst, ducked},
        {"in memory, the higher one, playing, asked to stop", false, true, higherStops, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string half = "file:///" + dir + "/half.wav";
        CSound* low = c.streamed ? createSound(task, half) : loadSound(task, half);
        CSound* high = createSound(task, "file:///" + dir + "/silent.wav");
        ASSERT_TRUE(low && high);
        ASSERT_EQ(0, low->addSoundGroup("bgm", 1, 0.3f));
        ASSERT_EQ(0, high->addSoundGroup("bgm", 2, 0.5f));
        for (int k = 0; k < 3; ++k) gameFrame({low, high});
        if (c.higherPlaysBefore) {
            gameFrame({low, high}, [&] { high->play(); });
            for (int k = 0; k < 5; ++k) gameFrame({low, high});
        }
        const uintmax_t from = written();
        gameFrame({low, high}, [&] {
            c.frame(*low, *high);
            waitForPeriods(2);
        });
        // Five frames: 100 ms, as long as a fade of the level takes.
        for (int k = 0; k < 6; ++k) gameFrame({low, high});
        waitForPeriods(2);
        const std::vector<float> heard = heardFromItsStart(heardSince(from), 4800);
        ASSERT_EQ(4800u, heard.size()) << "100 ms heard";
        for (size_t i = 0; i < heard.size(); ++i)
            ASSERT_NEAR(c.level, heard[i], c.level * 1e-3f) << "heard frame " << i;
        low->release();
        high->release();
        for (int k = 0; k < 2; ++k) frame();
    }
}

// A fade up from volume 0 asked in the frame that plays is heard from its
// first step and rises to its end without a frame at 0: its first step is
// audible for the volume control of the sound. Each frame lets the output mix
// two periods, so a frame whose volume falls to 0 is heard.
TEST_F(SlowDiskSound, AFadeUpFromSilenceRisesWithoutAHole)
{
    writeLevel(dir + "/half.wav", 4 * 48000, 16384);  // longer than the frames below hear
    CSound* sound = createSound(task, "file:///" + dir + "/half.wav");
    ASSERT_NE(nullptr, sound);
    gameFrame(*sound, [&] { sound->setVolume(0.0f, 0, 0); });
    for (int k = 0; k < 3; ++k) gameFrame(*sound);
    const uintmax_t from = written();
    gameFrame(*sound, [&] {
        sound->play();
        sound->setVolume(1.0f, 500, 0);
    });
    // 500 ms are 25 frames.
    for (int k = 0; k < 30; ++k) {
        waitForPeriod();
        gameFrame(*sound);
    }
    const std::vector<float> heard = heardFromItsStart(heardSince(from), 4 * 48000);
    ASSERT_GT(heard.size(), 25u * 2048u) << "the 25 frames of the rise heard";
    for (size_t i = 1; i < heard.size(); ++i)
        ASSERT_GE(heard[i], heard[i - 1]) << "heard frame " << i << " of the rise";
    EXPECT_NEAR(0.5f, heard.back(), 1e-4f) << "at its end";
    sound->release();
}

}  // namespace
