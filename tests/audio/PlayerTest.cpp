// The sound manager and its players over an engine rendering into memory:
// handles, commands, exact loop and seek positions, the in-memory player's
// voices, 3D placement, device changes; and one run on SDL's dummy output.
#include <SDL2/SDL.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "AudioFixtures.h"
#include "audio/FFmpegCalls.h"
#include "audio/SoundManager.h"
#include "audio/SoundPlayers.h"
#include "support/PiecewiseArchive.h"
#include "support/RefusedAllocations.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;
using namespace AudioTest;
using Platform::AudioMixer;

class SoundManager : public ::testing::Test {
protected:
    void SetUp() override { Make(1); }
    void TearDown() override
    {
        if (sound) sound->Release();
    }

    void Make(int channels)
    {
        if (sound) sound->Release();
        sound = new CSound(2, [this, channels](AudioMixer::DeviceNoticeHandler handler) -> std::unique_ptr<AudioMixer> {
            if (refuse) return nullptr;
            ++engines;
            notices = std::move(handler);
            return AudioMixer::CreateInMemory(8000, channels);
        });
        ASSERT_EQ(0, sound->Initialize());
    }

    AudioMixer& Mixer() { return *sound->GetDevice()->GetEngine(); }
    std::string Wave(const char* name, const std::vector<uint8_t>& pcm, uint16_t channels = 1)
    {
        WaveSpec spec;
        spec.channels = channels;
        const std::string path = dir + "/" + name;
        WriteFile(path, WaveBytes(spec, pcm));
        return EnginePath(path);
    }
    CSoundXAudio2Player* Streaming(int handle) { return dynamic_cast<CSoundXAudio2Player*>(sound->FindPlayer(handle)); }

    // Runs frames: each an engine frame, then 10 ms of mixing.
    std::vector<float> Run(int frames, CSoundXAudio2Player* fed = nullptr)
    {
        std::vector<float> all;
        const int channels = Mixer().GetMasteringVoice()->GetInputChannels();
        std::vector<float> out(80 * static_cast<size_t>(channels));
        for (int i = 0; i < frames; ++i) {
            sound->Update();
            if (fed) fed->WaitUntilFed(5000);
            Mixer().Render(out.data(), 80);
            all.insert(all.end(), out.begin(), out.end());
        }
        return all;
    }

    static std::vector<int> Frames(const std::vector<float>& mono)
    {
        std::vector<int> frames;
        for (float v : mono) frames.push_back(static_cast<int>(std::lround(v * 32768.0f)));
        return frames;
    }

    EngineFiles files;
    std::string dir = ZeltaTest::MakeTempDir("players");
    CSound* sound = nullptr;
    int engines = 0;
    bool refuse = false;  // the next engines cannot be made
    AudioMixer::DeviceNoticeHandler notices;
};

TEST_F(SoundManager, FindFreeHandleComparesUnsigned)
{
    EXPECT_EQ(-4096, sound->FindFreeHandle(0xFFFFF000u, 0xFFFFFFFFu));
    EXPECT_EQ(-1, sound->FindFreeHandle(5, 5));
    EXPECT_EQ(-1, sound->FindFreeHandle(9, 3));
    const std::string name = Wave("short.wav", RampPcm(8));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 5, 1, 0));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, -4096, 1, 0));
    EXPECT_EQ(-4095, sound->FindFreeHandle(0xFFFFF000u, 0xFFFFFFFFu));
    EXPECT_EQ(6, sound->FindFreeHandle(5, 100));
    EXPECT_EQ(4, sound->FindFreeHandle(4, 100));
    EXPECT_EQ(-1, sound->FindFreeHandle(5, 6));
    for (int h = -4095; h < -1; h += 7) ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 0, h, 1, 0));
    EXPECT_EQ(-4094, sound->FindFreeHandle(0xFFFFF000u, 0xFFFFFFFFu));
    for (int h = 10; h < 20; ++h) ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 0, h, 1, 0));
    EXPECT_EQ(-1, sound->FindFreeHandle(10, 20));  // every handle of the range in use
    EXPECT_EQ(20, sound->FindFreeHandle(10, 21));
}

TEST_F(SoundManager, FailedCreationKeepsTheOldPlayerAndAbsentHandlesAnswerNeutrally)
{
    const std::string name = Wave("ramp.wav", RampPcm(8000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 3, 1, 0));
    CSoundPlayer* old = sound->FindPlayer(3);
    EXPECT_EQ(-1, sound->CreatePlayer(name.c_str(), 2, 3, 1, 0));  // no such kind
    EXPECT_EQ(-1, sound->CreatePlayer((dir + "/missing.wav").c_str(), 1, 3, 1, 0));
    EXPECT_EQ(-2, sound->CreatePlayer(name.c_str(), 0, 3, 0, 0) == 0 ? 0 : -2);  // no voices
    // A header whose byte rate disagrees with its rate and frame, or whose
    // rate no voice can play, sizes no buffers: it is refused.
    WaveSpec lying, fast;
    lying.byteRate = 0xFFFFFFFF;
    fast.rate = 2147483647;  // its byte rate agrees: 4294967294
    for (const WaveSpec& spec : {lying, fast}) {
        WriteFile(dir + "/crafted.wav", WaveBytes(spec, RampPcm(8000)));
        const std::string crafted = EnginePath(dir + "/crafted.wav");
        for (int kind : {0, 1}) EXPECT_EQ(-1, sound->CreatePlayer(crafted.c_str(), kind, 3, 1, 0));
    }
    EXPECT_EQ(old, sound->FindPlayer(3));

    EXPECT_EQ(-2, sound->Play(99, 1, 0, 0, -1));
    EXPECT_EQ(0, sound->IsPlaying(99, -1));
    EXPECT_EQ(0.0f, sound->GetPulse(99, 0));
    EXPECT_EQ(0u, sound->GetTotalTime(99));
    EXPECT_EQ(-2, sound->ReleasePlayer(99));
    EXPECT_EQ(-2, sound->InjectSoundFile("anything"));
    EXPECT_EQ(-2, sound->EjectSoundFile("anything"));
    EXPECT_EQ(1, sound->IsDeviceAvailable());
    EXPECT_EQ(1000u, sound->GetTotalTime(3));
}

TEST_F(SoundManager, AStreamWhoseDataCannotBeReadEnds)
{
    // Files that open and then give nothing to a looped play: the play ends;
    // it does not stay playing, waiting for a buffer that never comes.
    const char* files[] = {
        "unreadable-frames.flac",  // damaged past its header: every read, from the loop start too, is empty
        "empty-pass.ogg",          // no samples at all: the last pass has nothing in it
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string name = EnginePath(ZeltaTest::DataDir() + "/audio/decoder_corpus/" + file);
        ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
        ASSERT_NE(nullptr, Streaming(1));
        sound->Play(1, 2, 0, 40, -1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            Run(1);
        } while (sound->IsPlaying(1, -1) && std::chrono::steady_clock::now() < until);
        EXPECT_EQ(0, sound->IsPlaying(1, -1));
    }
}

TEST_F(SoundManager, CommandsWaitForTheNextFrame)
{
    const std::string name = Wave("ramp.wav", RampPcm(8000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    CSoundPlayer* player = sound->FindPlayer(1);
    EXPECT_EQ(-1, sound->Play(1, 1, 0, 0, -1));
    EXPECT_EQ(1, sound->IsPlaying(1, -1));  // the request counts before the frame
    EXPECT_EQ(-1, sound->Stop(1, -1));
    EXPECT_EQ(0, sound->IsPlaying(1, -1));
    EXPECT_EQ(-1, sound->SetLoop(1, -5, 0, 0, -1));
    const auto queued = player->PeekCommands();
    ASSERT_EQ(3u, queued.size());
    EXPECT_EQ(SoundPlayerCommand::kSetLoop, queued[2].code);
    EXPECT_EQ(-1, queued[2].args[0].i);
    Run(1);
    EXPECT_TRUE(player->PeekCommands().empty());
    EXPECT_EQ(0, sound->IsPlaying(1, -1));  // played, then stopped, in that frame
    player->AddRef();
    player->Release();  // another holder keeps it: the release is still queued, as a stop
    ASSERT_EQ(1u, player->PeekCommands().size());
    EXPECT_EQ(SoundPlayerCommand::kRelease, player->PeekCommands()[0].code);
}

// A pause or a resume waits for the frame too, but is answered at once, as a
// play is: a caller that has resumed a sound must not find it still paused
// (and silence it). A sound that is not playing does not pause.
TEST_F(SoundManager, PausesAndResumesAreAnsweredBeforeTheirFrame)
{
    const std::string name = Wave("ramp.wav", RampPcm(8000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    sound->Play(1, -1, 0, 0, -1);
    Run(1, Streaming(1));
    enum Call { kNone, kPause, kResume, kStop };
    struct Step {
        const char* what;
        Call call;
        bool frame;  // an engine frame follows
        int paused;
    };
    const Step steps[] = {
        {"a pause", kPause, false, 1},
        {"carried out", kNone, true, 1},
        {"a resume", kResume, false, 0},
        {"a pause after it", kPause, false, 1},
        {"and a resume", kResume, false, 0},
        {"both carried out", kNone, true, 0},
        {"paused again", kPause, true, 1},
        {"stopped", kStop, true, 0},
        {"a pause when stopped", kPause, false, 0},
        {"carried out", kNone, true, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.call == kPause) sound->Pause(1, -1);
        if (step.call == kResume) sound->Resume(1, -1);
        if (step.call == kStop) sound->Stop(1, -1);
        if (step.frame) Run(1, Streaming(1));
        EXPECT_EQ(step.paused, sound->IsPaused(1, -1));
    }
}

TEST_F(SoundManager, LoopPassesAndSeeksLandOnExactFrames)
{
    // 4 s of frames numbered 0..31999 at 8 kHz.
    const std::string name = Wave("ramp.wav", RampPcm(32000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 7, 1, 0));
    CSoundXAudio2Player* player = Streaming(7);
    ASSERT_NE(nullptr, player);
    EXPECT_EQ(1600u, player->GetBufferSize());
    EXPECT_EQ(16000u, player->BytesFromMs(1000));

    struct Case {
        int count, start, end, seekMs;
        std::vector<std::pair<int, int>> spans;  // frame ranges [a, b) expected in order
    };
    const Case cases[] = {
        {2, 1000, 3000, 0, {{0, 24000}, {8000, 32000}}},          // two passes: to the loop end, then to the end
        {0, 0, 0, 0, {{0, 32000}}},                               // once
        {1, 0, 0, 2500, {{20000, 32000}}},                        // from the seek position
        {3, 500, 9000, 0, {{0, 32000}, {4000, 32000}, {4000, 32000}}},  // a loop end past the data is cut to it
        {-1, 3000, 3500, 3600, {{28800, 32000}, {0, 28000}, {24000, 28000}, {24000, 28000}}},  // seek past the loop end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        size_t total = 0;
        for (auto [a, b] : c.spans) total += static_cast<size_t>(b - a);
        if (c.seekMs) sound->Seek(7, c.seekMs);
        sound->Play(7, c.count, c.start, c.end, -1);
        const int frames = static_cast<int>(total / 80) + (c.count == -1 ? 0 : 20);
        const std::vector<int> got = Frames(Run(frames, player));
        size_t at = 0;
        for (auto [a, b] : c.spans) {
            for (int f = a; f < b; ++f, ++at) {
                ASSERT_EQ(f, got[at]) << "output frame " << at;
            }
        }
        if (c.count != -1) {
            for (; at < got.size(); ++at) ASSERT_EQ(0, got[at]) << "after the end, output frame " << at;
            EXPECT_EQ(0, sound->IsPlaying(7, -1));
        } else {
            EXPECT_EQ(1, sound->IsPlaying(7, -1));
            sound->Stop(7, -1);
            Run(2);
            EXPECT_EQ(0, sound->IsPlaying(7, -1));
        }
    }
}

TEST_F(SoundManager, ALoopSwitchedOffEndsWithThePassBeingHeard)
{
    // Both players read ahead of what is heard (the in-memory one keeps a
    // second pass queued, the streaming one four buffers): a change of the
    // loop count counts passes from the one being heard, never from the
    // read-ahead.
    struct Case {
        const char* what;
        int kind;  // 0 in memory, 1 streaming
        int clipFrames, playCount, startMs, endMs;
        int setAfter;  // engine frames of 80 output frames before SetLoop
        int setCount;
        std::vector<std::pair<int, int>> spans;  // frame ranges [a, b) expected in order
    };
    const Case cases[] = {
        {"in memory, before anything is heard", 0, 400, -1, 0, 0, 0, 1, {{0, 400}}},
        {"in memory, first pass", 0, 400, -1, 0, 0, 3, 1, {{0, 400}}},
        {"in memory, second pass", 0, 400, -1, 0, 0, 6, 1, {{0, 400}, {0, 400}}},
        {"in memory, once made endless", 0, 420, 1, 0, 0, 3, -1, {{0, 420}, {0, 420}, {0, 420}, {0, 420}}},
        {"streaming, a pass shorter than a buffer", 1, 400, -1, 0, 0, 3, 1, {{0, 400}}},
        {"streaming, before anything is heard", 1, 2000, -1, 0, 0, 0, 1, {{0, 2000}}},
        {"streaming, passes of two buffers", 1, 2000, -1, 0, 0, 3, 1, {{0, 2000}}},
        {"streaming, two passes more", 1, 2000, -1, 0, 0, 3, 3, {{0, 2000}, {0, 2000}, {0, 2000}}},
        // Heard at frame 15200, 800 frames before the loop end, while the
        // reader is already past it: the last pass runs on to the end.
        {"streaming, loop points", 1, 32000, -1, 1000, 2000, 190, 1, {{0, 32000}}},
        {"streaming, once made endless", 1, 2000, 1, 0, 0, 3, -1, {{0, 2000}, {0, 2000}, {0, 2000}}},
    };
    int handle = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Wave(("clip" + std::to_string(++handle) + ".wav").c_str(), RampPcm(c.clipFrames));
        ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), c.kind, handle, 1, 0));
        CSoundXAudio2Player* fed = c.kind == 1 ? Streaming(handle) : nullptr;
        sound->Play(handle, c.playCount, c.startMs, c.endMs, -1);
        std::vector<int> got = Frames(Run(c.setAfter, fed));
        sound->SetLoop(handle, c.setCount, c.startMs, c.endMs, -1);
        std::vector<int> expected;
        for (auto [a, b] : c.spans)
            for (int f = a; f < b; ++f) expected.push_back(f);
        const int endless = c.setCount == -1;
        const int frames = static_cast<int>(expected.size() / 80) + (endless ? 0 : 10) - c.setAfter;
        const std::vector<int> rest = Frames(Run(frames, fed));
        got.insert(got.end(), rest.begin(), rest.end());
        ASSERT_GE(got.size(), expected.size());
        expected.resize(got.size(), 0);  // then silence
        const auto wrong = std::mismatch(expected.begin(), expected.end(), got.begin());
        EXPECT_TRUE(wrong.first == expected.end())
            << "output frame " << (wrong.first - expected.begin()) << " is " << *wrong.second << ", not "
            << *wrong.first;
        EXPECT_EQ(endless, sound->IsPlaying(handle, -1));
        sound->ReleasePlayer(handle);
        Run(3);
    }
}

TEST_F(SoundManager, PanVolumeAndPositionOfAStream)
{
    Make(2);
    const std::string name = Wave("dc.wav", HalfScalePcm(32000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    CSoundXAudio2Player* player = Streaming(1);
    sound->Seek(1, 2000);
    sound->Play(1, 1, 0, 0, -1);
    sound->SetPan(1, -0.5f, -1);  // left: the right side at half
    std::vector<float> out = Run(2, player);
    EXPECT_GE(sound->GetCurrentTime(1), 2000u);  // starts from the seek position
    EXPECT_LE(sound->GetCurrentTime(1), 2100u);
    EXPECT_FLOAT_EQ(0.5f, out[out.size() - 2]);
    EXPECT_FLOAT_EQ(0.25f, out[out.size() - 1]);
    sound->SetVolume(1, 0.5f, -1);
    sound->SetPan(1, 1.0f, -1);
    out = Run(1, player);
    EXPECT_NEAR(0.0f, out[out.size() - 2], 1e-6f);
    EXPECT_NEAR(0.5f * VolumeToGain(0.5f), out[out.size() - 1], 1e-6f);
    sound->SetVolume(1, 7.0f, -1);  // clamped to 1
    out = Run(1, player);
    EXPECT_FLOAT_EQ(0.5f, out[out.size() - 1]);
}

TEST_F(SoundManager, DeepAndFastSourcesGoStraightToTheOutput)
{
    // 24-bit at 96 kHz: no submix (so a pan is only kept), and no echo or
    // reverb above 48 kHz.
    Make(2);
    WaveSpec spec;
    spec.bits = 24;
    spec.rate = 96000;
    std::vector<uint8_t> pcm;
    for (int i = 0; i < 96000; ++i) pcm.push_back(0), pcm.push_back(0), pcm.push_back(0x40);  // 0.5
    const std::string path = dir + "/deep.wav";
    WriteFile(path, WaveBytes(spec, pcm));
    ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 1, 1, 1, 0));
    CSoundXAudio2Player* player = Streaming(1);
    EXPECT_EQ(28800u, player->GetBufferSize());
    sound->Play(1, 1, 0, 0, -1);
    sound->SetPan(1, 1.0f, -1);
    const std::vector<float> out = Run(3, player);
    EXPECT_EQ(nullptr, player->GetSubmixVoice());
    EXPECT_NEAR(0.5f, out[out.size() - 2], 1e-4f);  // both sides: the pan changed nothing
    EXPECT_EQ(out[out.size() - 2], out[out.size() - 1]);
    EXPECT_EQ(-1, sound->SetEcho(1, 50.0f, 50.0f, 100.0f, 0.0f, 0));
    EXPECT_EQ(-1, sound->SetReverbPreset(1, 4));
}

TEST_F(SoundManager, PulseAndAmplitudeFollowTheLevel)
{
    // The pulse puts a buffer's level in dB (20 log10 of its RMS, averaged
    // over the channels) from -96..20 onto 0..1; the amplitude is twice the
    // mean absolute sample.
    struct Case {
        const char* name;
        float level;
        double pulse, amplitude;
    };
    const Case cases[] = {
        {"full.wav", 1.0f, 0.8276, 2.0},   // 0 dB
        {"quiet.wav", 0.1f, 0.6552, 0.2},  // -20 dB
        {"silent.wav", 0.0f, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = Wave(c.name, SquarePcm(16000, 2, 20, c.level), 2);
        ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
        CSoundXAudio2Player* player = Streaming(1);
        sound->Play(1, -1, 0, 0, -1);
        Run(30, player);
        EXPECT_NEAR(c.pulse, sound->GetPulse(1, 0), 1e-3);
        EXPECT_NEAR(c.amplitude, sound->GetAmplitude(1, 0), 1e-3);
        sound->Pause(1, -1);
        Run(3, player);
        EXPECT_EQ(1, sound->IsPaused(1, -1));
        const std::vector<float> paused = Run(3, player);
        for (float v : paused) ASSERT_EQ(0.0f, v);
        EXPECT_EQ(0, sound->ReleasePlayer(1));  // paused: released at once
    }
}

TEST_F(SoundManager, EffectsAnswerOnceAVoiceExists)
{
    const std::string name = Wave("ramp.wav", RampPcm(8000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    EXPECT_EQ(-1, sound->SetEcho(1, 50.0f, 20.0f, 100.0f, 0.0f, 0));  // no effect before the first play
    EXPECT_EQ(-1, sound->SetReverbPreset(1, 3));
    sound->Play(1, -1, 0, 0, -1);
    Run(1, Streaming(1));
    EXPECT_EQ(0, sound->SetEcho(1, 150.0f, 20.0f, 5000.0f, 0.0f, 0));
    Platform::AudioVoice* voice = Streaming(1)->GetSourceVoice();
    EXPECT_TRUE(voice->IsEffectEnabled(1));
    voice->SetEffectParameters(1, [](Platform::IAudioEffect& e) {
        auto& echo = static_cast<Platform::EchoEffect&>(e);
        EXPECT_EQ(1.0f, echo.GetWetDry());
        EXPECT_EQ(2000.0f, echo.GetDelay());
    });
    EXPECT_EQ(0, sound->SetEcho(1, 0.0f, 0.0f, 0.0f, 0.0f, 0));
    EXPECT_FALSE(voice->IsEffectEnabled(1));
    EXPECT_EQ(0, sound->SetReverbPreset(1, 8));
    EXPECT_TRUE(voice->IsEffectEnabled(2));
    EXPECT_EQ(0, sound->SetReverbPreset(1, 0));
    EXPECT_FALSE(voice->IsEffectEnabled(2));
    EXPECT_EQ(-1, sound->SetReverbPreset(1, 30));
    EXPECT_EQ(0, sound->ApplyEffectA(1, 1, 2, 3, 4, 5, 6));
}

TEST_F(SoundManager, ReleasingAPlayingPlayerLetsItFinishMuted)
{
    const std::string name = Wave("ramp.wav", RampPcm(8000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    sound->Play(1, -1, 0, 0, -1);
    Run(2, Streaming(1));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));  // rebinding moves the old one aside
    EXPECT_EQ(1u, sound->GetFinishingCount());
    EXPECT_EQ(0, sound->IsPlaying(1, -1));
    Run(3);
    EXPECT_EQ(0u, sound->GetFinishingCount());

    sound->Play(1, -1, 0, 0, -1);
    Run(2, Streaming(1));
    sound->Pause(1, -1);
    Run(1);
    EXPECT_EQ(0, sound->ReleasePlayer(1));  // paused: released at once
    EXPECT_EQ(0u, sound->GetFinishingCount());
    EXPECT_EQ(nullptr, sound->FindPlayer(1));
}

// A frame that starts, changes and drops many sounds does not wait for the
// mix: both kinds of player, started looping, turned down, stopped and
// released, all while a mix step is held.
TEST_F(SoundManager, AFrameOfManySoundsDoesNotWaitForTheMix)
{
    const std::string name = Wave("loop.wav", RampPcm(8000));
    constexpr int kSounds = 24;
    auto frames = [&] {
        for (int h = 1; h <= kSounds; ++h) {
            ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), h % 2, h, 2, 0));
            sound->Play(h, -1, 0, 0, -1);
        }
        ASSERT_EQ(0, sound->Update());
        for (int h = 1; h <= kSounds; ++h) {
            EXPECT_EQ(1, sound->IsPlaying(h, -1)) << "sound " << h;
            sound->SetVolume(h, 0.5f, -1);
        }
        ASSERT_EQ(0, sound->Update());
        for (int h = 1; h <= kSounds; h += 2) sound->Stop(h, -1);
        ASSERT_EQ(0, sound->Update());
        for (int h = 1; h <= kSounds; ++h) sound->ReleasePlayer(h);
        ASSERT_EQ(0, sound->Update());
    };
    EXPECT_TRUE(ReturnsWhileAMixIsHeld(Mixer(), frames)) << "a frame waited for the mix";
    Run(3);
    EXPECT_EQ(0u, sound->GetFinishingCount());
}

// Streaming sounds are fed by one thread of the device, however many play:
// a thread per sound made hundreds of threads in a busy scene.
TEST_F(SoundManager, PlayingStreamsShareOneFeederThread)
{
    const auto threads = [] {
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    const std::string name = Wave("loop.wav", RampPcm(8000));
    const size_t before = threads();
    constexpr int kSounds = 16;
    for (int h = 1; h <= kSounds; ++h) {
        ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, h, 1, 0));
        sound->Play(h, -1, 0, 0, -1);
    }
    Run(1);
    for (int h = 1; h <= kSounds; ++h) {
        Streaming(h)->WaitUntilFed(5000);
        EXPECT_EQ(CSoundXAudio2Player::kBufferCount, Streaming(h)->GetQueuedCount()) << "sound " << h;
    }
    EXPECT_EQ(before + 1, threads());
    std::vector<float> heard = Run(2);
    EXPECT_NE(heard.end(), std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; }));
}

// The system refuses threads as it refuses memory. A streamed sound whose
// feeding thread cannot start is not loaded, and a mixer whose thread
// cannot start is not made: each said once, nothing ends the program, and
// with threads back the same sound loads and is heard.
TEST_F(SoundManager, AThreadTheSystemRefusesFailsItsRequestOnly)
{
    const std::string name = Wave("loop.wav", RampPcm(8000));
    testing::internal::CaptureStderr();
    {
        ZeltaTest::RefusedAllocations refusal({.threads = true});
        EXPECT_EQ(-1, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
        EXPECT_EQ(-1, sound->Create3DPlayer(name.c_str(), 1, 2, 1, 0));
        EXPECT_EQ(nullptr, AudioMixer::CreateInMemory(8000, 1));
    }
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string streamLine = "Zelta: a streamed sound is not loaded: no thread could be started to feed it: "
                              "Resource temporarily unavailable\n";
    const std::string mixerLine = "Zelta: the sound mixer cannot start: no thread could be started: "
                              "Resource temporarily unavailable\n";
    size_t sounds = 0;
    for (size_t at = said.find(streamLine); at != std::string::npos; at = said.find(streamLine, at + 1)) ++sounds;
    EXPECT_EQ(sounds, 2u) << said;
    EXPECT_NE(said.find(mixerLine), std::string::npos) << said;
    EXPECT_EQ(said.find(mixerLine), said.rfind(mixerLine)) << said;

    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    sound->Play(1, -1, 0, 0, -1);
    const std::vector<float> heard = Run(3, Streaming(1));
    EXPECT_NE(heard.end(), std::find_if(heard.begin(), heard.end(), [](float v) { return v != 0.0f; }));
}

// A loaded sound's loader tells its own end and is never joined: the first
// start waits for the sound's data, not for the loader's thread to end (and
// give its stack back on the game's thread). Here the loader's thread is held
// at its end, its data in: the start goes ahead all the same.
TEST_F(SoundManager, AFirstStartDoesNotWaitForTheLoaderThreadToEnd)
{
    struct Latch {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false;
    };
    // Runs at the end of the thread that read the sound, after its loader.
    struct HeldEnd {
        std::shared_ptr<Latch> latch;
        ~HeldEnd()
        {
            if (!latch) return;
            std::unique_lock<std::mutex> lock(latch->lock);
            latch->changed.wait_for(lock, std::chrono::seconds(60), [this] { return latch->released; });
        }
    };
    auto latch = std::make_shared<Latch>();
    ZeltaTest::PiecewiseArchive* files = ZeltaTest::PiecewiseArchive::Install(0);
    ASSERT_NE(nullptr, files);
    files->entries["held/blip.wav"] = WaveBytes(WaveSpec{}, RampPcm(400));
    files->onRead = [latch, game = std::this_thread::get_id()] {
        if (std::this_thread::get_id() == game) return;
        thread_local HeldEnd end;
        end.latch = latch;
        std::lock_guard<std::mutex> guard(latch->lock);
        latch->held = true;
    };
    ASSERT_EQ(0, sound->CreatePlayer("held/blip.wav", 0, 1, 1, 0));
    std::future<int> started = std::async(std::launch::async, [this] { return sound->Play(1, 1, 0, 0, -1); });
    const bool startedWhileHeld = started.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> guard(latch->lock);
        EXPECT_TRUE(latch->held) << "the sound was read on a thread of its own";
        latch->released = true;
        latch->changed.notify_all();
    }
    EXPECT_TRUE(startedWhileHeld) << "the start waited for the loader's thread to end";
    EXPECT_EQ(0, started.get());
    files->onRead = nullptr;
    EXPECT_EQ(1, sound->IsPlaying(1, -1));
}

TEST_F(SoundManager, InMemoryPlayerVoices)
{
    const std::string name = Wave("blip.wav", RampPcm(400));  // 50 ms
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 0, 2, 10, 0));
    auto* player = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
    ASSERT_NE(nullptr, player);
    EXPECT_EQ(-2, player->PlayAt(1, 1, 3));
    EXPECT_EQ(0, player->PlayAt(1, 1, 4));  // a second single play in the same frame is dropped
    EXPECT_EQ(1, player->IsPlaying(3));
    EXPECT_EQ(0, player->IsPlaying(4));
    EXPECT_EQ(1, player->IsPlaying(-1));
    EXPECT_EQ(-2, player->PlayAt(2, 1, 10));
    EXPECT_EQ(-2, sound->Play(2, 1, 0, 0, 10));
    EXPECT_EQ(-1, sound->Seek(2, 100));
    EXPECT_EQ(-1, sound->SetEcho(2, 1, 1, 1, 1, 1));
    EXPECT_EQ(0u, sound->GetCurrentTime(2));
    const std::vector<int> once = Frames(Run(10));
    for (int f = 0; f < 400; ++f) ASSERT_EQ(f, once[static_cast<size_t>(f)]);
    EXPECT_EQ(0, once[400]);
    EXPECT_EQ(0, player->IsPlaying(3));
    EXPECT_EQ(nullptr, player->GetVoice(3));  // the frame dropped the finished voice

    EXPECT_EQ(0, player->PlayAt(3, -1, -1));  // every voice, looping
    EXPECT_EQ(1, player->IsPlaying(9));
    const std::vector<int> looped = Frames(Run(20));
    for (size_t f = 0; f < looped.size(); ++f) ASSERT_EQ(10 * static_cast<int>(f % 400), looped[f]) << f;
    EXPECT_EQ(0, player->SetPan(0.5f, 2));
    EXPECT_EQ(0, sound->Stop(2, -1));
    EXPECT_EQ(0, player->IsPlaying(-1));
    EXPECT_EQ(0, player->PlayAt(4, 2, -1));  // counts above 1 play once
    Run(10);
    EXPECT_EQ(0, player->IsPlaying(-1));
}

// A damaged header can claim far more sound than the file holds: the
// in-memory player takes room for no more than the file, keeps what the
// decoder delivers and ends with it. A claim larger than the memory left
// (here: no block of 64 MiB or more) does not refuse a file of a few
// hundred bytes.
TEST_F(SoundManager, AnInMemorySoundEndsWithWhatItsFileHolds)
{
    std::vector<int32_t> samples(400);
    for (int f = 0; f < 400; ++f) samples[static_cast<size_t>(f)] = f;
    const std::string path = dir + "/claims.flac";
    WriteFlac(path, 1, 8000, 16, samples);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_GT(bytes.size(), 26u);
    // The stream info's sample count (36 bits from byte 21): 100 MB of
    // sound, and 3 GB.
    for (const uint64_t claimed : {uint64_t{50000000}, uint64_t{1500000000}}) {
        SCOPED_TRACE(claimed);
        bytes[21] = static_cast<uint8_t>((bytes[21] & 0xF0) | ((claimed >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(22 + i)] = static_cast<uint8_t>(claimed >> (24 - 8 * i));
        WriteFile(path, bytes);

        {
            ZeltaTest::RefusedAllocations refusal({64 << 20, 0});
            ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 0, 2, 1, 0));
        }
        auto* player = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
        ASSERT_NE(nullptr, player);
        EXPECT_EQ(-2, player->PlayAt(1, 1, 0));
        const std::vector<int> heard = Frames(Run(10));
        for (int f = 0; f < 400; ++f) ASSERT_EQ(f, heard[static_cast<size_t>(f)]);
        EXPECT_EQ(0, player->IsPlaying(0));
        sound->ReleasePlayer(2);
    }
}

// A sound whose room cannot grow while it loads keeps what it has and says
// why it ends early: 600,000 bytes of sound from a FLAC file of a few
// kilobytes, with no block of 256 KiB to be had (the loader grows its room
// in steps of 256 KiB).
TEST_F(SoundManager, ASoundCutShortForWantOfMemorySaysSo)
{
    std::vector<int32_t> samples(300000);
    for (size_t f = 0; f < samples.size(); ++f) samples[f] = static_cast<int32_t>(f % 64);
    const std::string path = dir + "/long.flac";
    WriteFlac(path, 1, 8000, 16, samples);
    testing::internal::CaptureStderr();
    size_t refused = 0;
    {
        ZeltaTest::RefusedAllocations refusal({256 << 10, 0});
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 0, 2, 1, 0));
        // A start waits for the loader's data.
        auto* player = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
        ASSERT_NE(nullptr, player);
        player->PlayAt(1, 0, 0);
        refused = refusal.Refused();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_GT(refused, 0u);
    EXPECT_NE(said.find("the sound \"" + EnginePath(path) +
                        "\" is cut short after 0 bytes: there is no memory to read the rest\n"),
              std::string::npos)
        << said;
    sound->ReleasePlayer(2);
}

// A sound loaded into memory is loaded whole, whatever the size of its
// frames: a decoder that answers whole frames only gives less than a read
// that is no whole number of them asks for, and that is not the end of the
// sound. Each file here holds far more than one read of the loader, in
// frames that do not divide it; every frame holds a level that is never 0,
// so the last frame heard says how much was loaded. Sounds of more than two
// channels are not heard from the in-memory player (its pan matrix gives
// them no level), but its voice still plays every frame it was given.
TEST_F(SoundManager, ASoundLoadedIntoMemoryIsWholeWhateverItsFrameSize)
{
    enum Kind { kWave, kFlac, kOgg };
    struct Case {
        const char* what;
        Kind kind;
        int channels, bits;
    };
    const Case cases[] = {
        {"FLAC, 24-bit stereo", kFlac, 2, 24},      {"FLAC, 24-bit mono", kFlac, 1, 24},
        {"FLAC, 16-bit, six channels", kFlac, 6, 16}, {"Ogg Vorbis, six channels", kOgg, 6, 16},
        {"Ogg Vorbis, three channels", kOgg, 3, 16},  {"WAVE, 16-bit, three channels", kWave, 3, 16},
        {"WAVE, 24-bit stereo", kWave, 2, 24},
    };
    constexpr int kRate = 8000, kFrames = 100000;  // 12.5 s: 300 KB and more in each file
    // Between 0.25 and 0.75 of full scale, on every channel.
    const auto level = [](int frame) { return 0.5 + 0.25 * std::sin(frame * 0.01); };
    int handle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* extension = c.kind == kOgg ? ".ogg" : c.kind == kFlac ? ".flac" : ".wav";
        const std::string path = dir + "/whole" + std::to_string(++handle) + extension;
        const size_t channels = static_cast<size_t>(c.channels);
        const int peak = (1 << (c.bits - 1)) - 1;
        if (c.kind == kOgg) {
            std::vector<float> samples;
            for (int f = 0; f < kFrames; ++f) samples.insert(samples.end(), channels, static_cast<float>(level(f)));
            WriteOgg(path, c.channels, kRate, samples);
        } else {
            std::vector<int32_t> samples;
            for (int f = 0; f < kFrames; ++f)
                samples.insert(samples.end(), channels, static_cast<int32_t>(std::lround(level(f) * peak)));
            if (c.kind == kFlac) {
                WriteFlac(path, c.channels, kRate, c.bits, samples);
            } else {
                std::vector<uint8_t> pcm;
                for (int32_t v : samples)
                    for (int b = 0; b < c.bits / 8; ++b) pcm.push_back(static_cast<uint8_t>(v >> (8 * b)));
                WaveSpec spec;
                spec.channels = static_cast<uint16_t>(c.channels);
                spec.rate = kRate;
                spec.bits = static_cast<uint16_t>(c.bits);
                WriteFile(path, WaveBytes(spec, pcm));
            }
        }
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 0, handle, 1, 0));
        auto* player = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(handle));
        ASSERT_NE(nullptr, player);
        EXPECT_EQ(-2, player->PlayAt(static_cast<unsigned>(handle), 1, 0));
        const size_t outputs = static_cast<size_t>(Mixer().GetMasteringVoice()->GetInputChannels());
        std::vector<float> out(kRate * outputs);
        size_t rendered = 0, heard = 0;
        // Two seconds past the file's end, at most.
        while (player->IsPlaying(0) && rendered < kFrames + 2 * kRate) {
            Mixer().Render(out.data(), kRate);
            for (size_t i = 0; i < out.size(); ++i)
                if (out[i] != 0.0f) heard = rendered + i / outputs + 1;
            rendered += kRate;
        }
        EXPECT_EQ(0, player->IsPlaying(0));
        ASSERT_NE(nullptr, player->GetVoice(0));
        EXPECT_EQ(static_cast<uint64_t>(kFrames), player->GetVoice(0)->GetState().samplesPlayed) << "frames played";
        if (c.channels <= 2) {
            EXPECT_EQ(static_cast<size_t>(kFrames), heard) << "frames heard";
        }
    }
}

// A file that holds no frames at all plays nothing and ends at once, in
// memory as streamed, once or looped, on one voice or on all: a script that
// waits for its end goes on.
TEST_F(SoundManager, ASoundWithNoFramesEndsAtOnce)
{
    const std::string name = Wave("zero_len.wav", {});
    struct Case {
        const char* what;
        int kind;  // 0 in memory, 1 streamed
        int loopCount, voice;
    };
    const Case cases[] = {
        {"in memory, once, one voice", 0, 1, 0},
        {"in memory, looped, one voice", 0, -1, 0},
        {"in memory, once, every voice", 0, 1, -1},
        {"in memory, looped, every voice", 0, -1, -1},
        {"streamed, once", 1, 1, -1},
        {"streamed, looped", 1, -1, -1},
    };
    int handle = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++handle;
        ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), c.kind, handle, 2, 0));
        sound->Play(handle, c.loopCount, 0, 0, c.voice);
        // Ten frames are ten updates and 100 ms of mixing: far past the end
        // of nothing, and far short of forever.
        for (float v : Run(10, c.kind == 1 ? Streaming(handle) : nullptr)) ASSERT_EQ(0.0f, v);
        EXPECT_EQ(0, sound->IsPlaying(handle, -1));
        EXPECT_EQ(0, sound->IsPlaying(handle, 0));
    }
}

TEST_F(SoundManager, PositionedSoundIsHeardFromItsSide)
{
    Make(2);
    const std::string name = Wave("dc.wav", HalfScalePcm(16000));
    ASSERT_EQ(0, sound->Create3DPlayer(name.c_str(), 0, 4, 1, 0));
    auto* player = dynamic_cast<CSoundX3DAudioPlayer*>(sound->FindPlayer(4));
    ASSERT_NE(nullptr, player);
    sound->Set3DPosition(4, 3.0f, 0.0f, 0.0f);
    sound->SetPan(4, -1.0f, -1);  // no effect on a positioned sound
    sound->Play(4, -1, 0, 0, -1);
    const std::vector<float> out = Run(20, player);
    ASSERT_NE(nullptr, player->GetReverbVoice());
    const float left = out[out.size() - 2], right = out[out.size() - 1];
    EXPECT_GT(right, left + 0.3f);  // fed and audible, from the right (the reverb adds to both sides)
    float direct[2] = {};
    ASSERT_EQ(0, player->GetSourceVoice()->GetOutputMatrix(Mixer().GetMasteringVoice().get(), 1, 2, direct));
    EXPECT_NEAR(0.0f, direct[0], 1e-6f);
    // The volume curve at 3 of 14 units, and the listener's cone at 90 degrees
    // (15 degrees into its 75..165 degree fall from 1 to 0.75).
    EXPECT_NEAR((1.0f - 3.0f / 14.0f) * (1.0f - 0.25f * 15.0f / 90.0f), direct[1], 1e-5f);
    EXPECT_NEAR(3.0f, player->GetDspSettings().emitterToListenerDistance, 1e-5f);
    EXPECT_FLOAT_EQ(1.0f, player->GetDspSettings().dopplerFactor);
}

// A positioned sound of a constant comes out, once settled, at what its
// direct path gives it, and on the way never louder than the constant is:
// the reverb takes in only what moves. Its four combs all ring at 0 Hz, and
// with all-passes that raised their sum seven times more, half scale came
// out at nearly 4 after a rise of a third of a second.
TEST_F(SoundManager, APositionedConstantComesOutAtItsDirectLevel)
{
    Make(2);
    const std::string name = Wave("dc4.wav", HalfScalePcm(4 * 8000));
    ASSERT_EQ(0, sound->Create3DPlayer(name.c_str(), 1, 4, 1, 0));
    auto* player = dynamic_cast<CSoundX3DAudioPlayer*>(sound->FindPlayer(4));
    ASSERT_NE(nullptr, player);
    sound->Set3DPosition(4, 3.0f, 0.0f, 0.0f);
    sound->Play(4, 1, 0, 0, -1);
    const std::vector<float> out = Run(390, player);  // 3.9 s: the reverb's onset has died away
    ASSERT_NE(nullptr, player->GetReverbVoice());
    EXPECT_GT(player->GetDspSettings().reverbLevel, 0.25f) << "sent to the reverb";
    float loudest = 0.0f;
    for (float v : out) loudest = std::max(loudest, std::fabs(v));
    EXPECT_LE(loudest, 0.5f);
    float direct[2] = {};
    ASSERT_EQ(0, player->GetSourceVoice()->GetOutputMatrix(Mixer().GetMasteringVoice().get(), 1, 2, direct));
    EXPECT_NEAR(0.5f * direct[0], out[out.size() - 2], 1e-3f);
    EXPECT_NEAR(0.5f * direct[1], out[out.size() - 1], 1e-3f);
}

// Positioned sounds send their reverb to one room, made with the first one
// loaded: a start makes no voice but the sound's own, so a first start costs
// the game's thread what a start after a stop does. A new engine makes its
// own room before the sounds come back.
TEST_F(SoundManager, PositionedSoundsShareOneRoomMadeBeforeTheirFirstStart)
{
    Make(2);
    const std::string name = Wave("ramp.wav", RampPcm(16000));
    ASSERT_EQ(0, sound->Create3DPlayer(name.c_str(), 1, 4, 1, 0));
    ASSERT_EQ(0, sound->Create3DPlayer(name.c_str(), 1, 5, 1, 0));
    auto* near = dynamic_cast<CSoundX3DAudioPlayer*>(sound->FindPlayer(4));
    auto* far = dynamic_cast<CSoundX3DAudioPlayer*>(sound->FindPlayer(5));
    ASSERT_TRUE(near && far);
    ASSERT_NE(nullptr, near->GetReverbVoice()) << "the room is made with the sound's data, before a start";
    const Platform::VoicePtr room = sound->GetDevice()->GetPositionalReverb();
    EXPECT_EQ(room.get(), near->GetReverbVoice());
    EXPECT_EQ(room.get(), far->GetReverbVoice());
    sound->Set3DPosition(5, 0.0f, 0.0f, 10.0f);
    for (const char* start : {"the first start", "a start after a stop"}) {
        SCOPED_TRACE(start);
        sound->Play(4, -1, 0, 0, -1);
        sound->Play(5, -1, 0, 0, -1);
        Run(2, near);
        for (CSoundX3DAudioPlayer* player : {near, far}) {
            ASSERT_NE(nullptr, player->GetSourceVoice());
            EXPECT_EQ(room.get(), player->GetReverbVoice()) << "the start made a room of its own";
            float level = -1.0f;
            EXPECT_EQ(0, player->GetSourceVoice()->GetOutputMatrix(room.get(), 1, 1, &level)) << "sent to the room";
            EXPECT_FLOAT_EQ(player->GetDspSettings().reverbLevel, level);
        }
        sound->Stop(4, -1);
        sound->Stop(5, -1);
        Run(2);
        EXPECT_EQ(nullptr, near->GetSourceVoice());
        EXPECT_TRUE(room->IsAlive()) << "the room stays for the next start";
    }

    sound->Play(4, -1, 0, 0, -1);
    Run(2, near);
    const int enginesBefore = engines;
    notices(AudioMixer::DeviceNotice::Added, "headphones");
    Run(1, near);
    ASSERT_EQ(enginesBefore + 1, engines);
    EXPECT_FALSE(room->IsAlive()) << "the old engine's room went with it";
    Platform::AudioVoice* newRoom = near->GetReverbVoice();
    ASSERT_NE(nullptr, newRoom);
    EXPECT_NE(room.get(), newRoom);
    EXPECT_TRUE(newRoom->IsAlive());
    sound->Play(5, -1, 0, 0, -1);
    Run(1, near);
    EXPECT_EQ(newRoom, far->GetReverbVoice()) << "the sound started after the change shares the new room";
}

// A frame of playing sounds that stand takes none of the locks their
// voices' mixes hold: it reads how far each has been heard without one, and
// gives a positioned sound's voice nothing again while the calculation
// gives the same. With hundreds of sounds the frame otherwise follows the
// mix voice by voice, waiting at each. Here the voice's lock is held (the
// trim of its queue keeps everything and holds it) while the frame runs.
TEST_F(SoundManager, AFrameDoesNotWaitForTheMixOfSoundsThatStand)
{
    Make(2);
    const std::string name = Wave("ramp.wav", RampPcm(16000));
    for (const bool positioned : {false, true}) {
        SCOPED_TRACE(positioned ? "positioned" : "streamed");
        const int handle = positioned ? 2 : 1;
        ASSERT_EQ(0, positioned ? sound->Create3DPlayer(name.c_str(), 1, handle, 1, 0)
                                : sound->CreatePlayer(name.c_str(), 1, handle, 1, 0));
        CSoundXAudio2Player* stream = Streaming(handle);
        if (positioned) sound->Set3DPosition(handle, 3.0f, 0.0f, 1.0f);
        sound->Play(handle, -1, 0, 0, -1);
        Run(3, stream);
        stream->WaitUntilFed(5000);  // no feed under way takes the voice's lock
        ASSERT_NE(nullptr, stream->GetSourceVoice());
        const unsigned heard = stream->GetCurrentTime();
        struct Latch {
            std::mutex lock;
            std::condition_variable changed;
            bool held = false, released = false;
        } latch;
        std::thread holder([&] {
            stream->GetSourceVoice()->TrimSourceBuffers([&](void*) {
                std::unique_lock<std::mutex> lock(latch.lock);
                if (!latch.held) {
                    latch.held = true;
                    latch.changed.notify_all();
                    latch.changed.wait_for(lock, std::chrono::seconds(60), [&] { return latch.released; });
                }
                return true;
            });
        });
        {
            std::unique_lock<std::mutex> lock(latch.lock);
            ASSERT_TRUE(latch.changed.wait_for(lock, std::chrono::seconds(20), [&] { return latch.held; }));
        }
        std::future<void> frame = std::async(std::launch::async, [this] { sound->Update(); });
        const bool ranWhileHeld = frame.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        {
            std::lock_guard<std::mutex> guard(latch.lock);
            latch.released = true;
            latch.changed.notify_all();
        }
        holder.join();
        frame.get();
        EXPECT_TRUE(ranWhileHeld) << "the frame waited for the voice's mix";
        Run(3, stream);
        EXPECT_GT(stream->GetCurrentTime(), heard) << "the time heard goes on";
        sound->Stop(handle, -1);
        Run(1);
    }
}

TEST_F(SoundManager, EmitterSpeedComesFromMovesBetweenFrames)
{
    Make(2);
    const std::string name = Wave("ramp.wav", RampPcm(32000));
    ASSERT_EQ(0, sound->Create3DPlayer(name.c_str(), 0, 4, 1, 0));
    auto* player = dynamic_cast<CSoundX3DAudioPlayer*>(sound->FindPlayer(4));
    ASSERT_NE(nullptr, player);
    sound->Play(4, -1, 0, 0, -1);
    player->UpdateAt(1000);  // plays; the first frame has no speed
    EXPECT_EQ(0.0f, player->GetEmitter().velocity.z);
    sound->Set3DPosition(4, 0.0f, 0.0f, 1.0f);
    player->UpdateAt(1000);  // moved, but no time passed
    EXPECT_EQ(0.0f, player->GetEmitter().velocity.z);
    sound->Set3DPosition(4, 0.0f, 0.0f, 2.0f);
    player->UpdateAt(1016);
    EXPECT_FLOAT_EQ(62.499996f, player->GetEmitter().velocity.z);
    const float doppler = player->GetDspSettings().dopplerFactor;
    EXPECT_NEAR(343.5f / (343.5f + 62.499996f), doppler, 1e-5f);  // going away: lower
    EXPECT_FLOAT_EQ(doppler, player->GetSourceVoice()->GetFrequencyRatio());
    sound->SetFrequency(4, 2.0f, -1);  // the calculation owns the ratio
    player->UpdateAt(1032);
    EXPECT_FLOAT_EQ(1.0f, player->GetSourceVoice()->GetFrequencyRatio());  // standing still again
}

TEST_F(SoundManager, WindowMovesAndALostGraphicsDeviceHoldTheVoices)
{
    const std::string name = Wave("ramp.wav", RampPcm(32000));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 1, 1, 1, 0));
    ASSERT_EQ(0, sound->CreatePlayer(name.c_str(), 0, 2, 2, 0));
    CSoundXAudio2Player* stream = Streaming(1);
    auto* simple = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
    sound->Play(1, -1, 0, 0, -1);
    simple->PlayAt(1, -1, -1);
    Run(2, stream);
    for (const bool lost : {true, false}) {
        if (lost) stream->OnDeviceLost(), simple->OnDeviceLost();
        else stream->OnWindowMoveBegin(), simple->OnWindowMoveBegin();
        EXPECT_FALSE(stream->GetSourceVoice()->IsStarted());
        EXPECT_FALSE(simple->GetVoice(1)->IsStarted());
        EXPECT_EQ(1, sound->IsPlaying(1, -1));  // the flags stay
        if (lost) stream->OnDeviceRestored(), simple->OnDeviceRestored();
        else stream->OnWindowMoveEnd(), simple->OnWindowMoveEnd();
        EXPECT_TRUE(stream->GetSourceVoice()->IsStarted());
        EXPECT_TRUE(simple->GetVoice(1)->IsStarted());
    }
    sound->Pause(1, -1);
    Run(1, stream);
    stream->OnWindowMoveEnd();  // a paused sound stays paused
    EXPECT_FALSE(stream->GetSourceVoice()->IsStarted());
}

TEST_F(SoundManager, TheNullSoundHasNoTimeAndEndsAtOnce)
{
    ASSERT_EQ(0, sound->CreatePlayer("", 1, 1, 1, 0));
    EXPECT_EQ(0u, sound->GetTotalTime(1));
    sound->Seek(1, 1000);
    sound->Play(1, 1, 500, 1000, -1);
    Run(5, Streaming(1));
    EXPECT_EQ(0, sound->IsPlaying(1, -1));
    EXPECT_EQ(0u, sound->GetCurrentTime(1));

    ASSERT_EQ(0, sound->CreatePlayer("", 0, 2, 1, 0));  // in memory: 65536 bytes of silence
    auto* simple = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
    EXPECT_EQ(-2, simple->PlayAt(1, 1, 0));
    EXPECT_EQ(1, simple->IsPlaying(0));
    const std::vector<float> out = Run(45);  // 16384 frames at 44.1 kHz
    for (float v : out) ASSERT_EQ(0.0f, v);
    EXPECT_EQ(0, simple->IsPlaying(0));
}

TEST_F(SoundManager, DefaultDeviceChangesRebuildTheEngineOnce)
{
    const std::string ramp = Wave("ramp.wav", RampPcm(32000));
    const std::string blip = Wave("blip.wav", RampPcm(400));
    ASSERT_EQ(0, sound->CreatePlayer(ramp.c_str(), 1, 1, 1, 0));
    ASSERT_EQ(0, sound->CreatePlayer(blip.c_str(), 0, 2, 2, 0));
    auto* simple = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
    sound->Play(1, 1, 0, 0, -1);
    simple->PlayAt(1, -1, 0);  // looping
    simple->PlayAt(2, 1, 1);   // once
    Run(10, Streaming(1));
    ASSERT_EQ(1, engines);

    notices(AudioMixer::DeviceNotice::Removed, "some other device");  // not ours: ignored
    EXPECT_FALSE(sound->GetDevice()->IsDeviceChangePending());
    notices(AudioMixer::DeviceNotice::Added, "headphones");
    notices(AudioMixer::DeviceNotice::Added, "headphones");
    EXPECT_TRUE(sound->GetDevice()->IsDeviceChangePending());
    Run(1, Streaming(1));
    EXPECT_EQ(2, engines);
    EXPECT_EQ(1, sound->IsPlaying(1, -1));
    EXPECT_EQ(1, simple->IsPlaying(0));
    EXPECT_EQ(0, simple->IsPlaying(1));  // one-shot voices are dropped
    // The stream goes on from where it was read to, plus the looping blip.
    const std::vector<int> more = Frames(Run(1, Streaming(1)));
    EXPECT_GT(more[0], 800);

    // The output the rebuilt engine uses is the one watched now: its removal
    // is noticed and the engine moves to an output that exists.
    notices(AudioMixer::DeviceNotice::Removed, Mixer().GetDeviceName());
    EXPECT_TRUE(sound->GetDevice()->IsDeviceChangePending());
    Run(1, Streaming(1));
    EXPECT_EQ(3, engines);
    EXPECT_EQ(1, sound->IsPlaying(1, -1));
}

// A device-change client that, while the engine is being rebuilt, gets the
// system's notice (from its own thread) that the new output went away too.
struct OutputLostDuringRebuild : ISoundDeviceClient {
    AudioMixer::DeviceNoticeHandler* notices = nullptr;
    CSoundXAudio2DeviceObject* device = nullptr;
    bool armed = false;
    void SuspendForDeviceChange() override {}
    void ResumeAfterDeviceChange() override
    {
        if (!armed) return;
        armed = false;
        const std::string name = device->GetDeviceId();
        std::thread([this, name] { (*notices)(AudioMixer::DeviceNotice::Removed, name); }).join();
    }
};

TEST_F(SoundManager, AnOutputLostWhileTheEngineIsRebuiltIsNotMissed)
{
    OutputLostDuringRebuild client;
    client.notices = &notices;
    client.device = sound->GetDevice();
    sound->GetDevice()->AddClient(&client);
    client.armed = true;
    notices(AudioMixer::DeviceNotice::Added, "headphones");
    EXPECT_EQ(0, sound->Update());
    EXPECT_EQ(2, engines);
    EXPECT_TRUE(sound->GetDevice()->IsDeviceChangePending());
    EXPECT_EQ(0, sound->Update());
    EXPECT_EQ(3, engines);
    EXPECT_FALSE(sound->GetDevice()->IsDeviceChangePending());
    sound->GetDevice()->RemoveClient(&client);
}

TEST_F(SoundManager, AFailedRebuildIsTriedAgainEveryFrame)
{
    const std::string ramp = Wave("ramp.wav", RampPcm(32000));
    ASSERT_EQ(0, sound->CreatePlayer(ramp.c_str(), 1, 1, 1, 0));
    sound->Play(1, -1, 0, 0, -1);
    Run(3, Streaming(1));
    refuse = true;
    notices(AudioMixer::DeviceNotice::Removed, "");  // the output in use went away
    EXPECT_EQ(-1, sound->Update());
    EXPECT_EQ(0, sound->IsDeviceAvailable());
    sound->SetVolume(1, 0.5f, -1);  // waits with the player
    EXPECT_EQ(-1, sound->Update());
    EXPECT_EQ(1u, sound->FindPlayer(1)->PeekCommands().size());
    refuse = false;
    EXPECT_EQ(0, sound->Update());
    EXPECT_EQ(1, sound->IsDeviceAvailable());
    EXPECT_TRUE(sound->FindPlayer(1)->PeekCommands().empty());
    EXPECT_EQ(1, sound->IsPlaying(1, -1));
    const std::vector<int> frames = Frames(Run(2, Streaming(1)));
    EXPECT_GT(frames.back(), 0);  // playing on the new engine
}

// A play whose voice cannot be made (here the output went away and no new
// one could be opened) plays nothing, and says so: a script that waits for
// the sound's end goes on.
TEST_F(SoundManager, APlayWhoseVoiceCannotBeMadeIsNotPlaying)
{
    const std::string blip = Wave("blip.wav", RampPcm(400));
    ASSERT_EQ(0, sound->CreatePlayer(blip.c_str(), 0, 2, 2, 0));
    auto* simple = dynamic_cast<CSoundXAudio2SimplePlayer*>(sound->FindPlayer(2));
    ASSERT_NE(nullptr, simple);
    refuse = true;
    notices(AudioMixer::DeviceNotice::Removed, "");
    EXPECT_EQ(-1, sound->Update());
    ASSERT_EQ(0, sound->IsDeviceAvailable());
    EXPECT_EQ(-1, simple->PlayAt(1, 1, 0));
    EXPECT_EQ(0, simple->IsPlaying(0));
    EXPECT_EQ(-1, simple->PlayAt(2, -1, -1));  // every voice, looping
    EXPECT_EQ(0, simple->IsPlaying(-1));
    EXPECT_EQ(-1, sound->Update());
    EXPECT_EQ(0, sound->IsPlaying(2, -1));
}

// Holds the mixer's notice thread where a notice has left the mixer's queue
// and not yet reached its player, as a busy machine can: the next notice of
// the kind armed waits there until let go, or 2 s at most.
class NoticeGate {
public:
    enum Kind { kNone, kBufferEnd, kStreamEnd };
    void Arm(Kind kind)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_armed = kind;
    }
    void Pass(Kind kind)
    {
        std::unique_lock<std::mutex> g(m_lock);
        if (kind != m_armed) return;
        m_armed = kNone;
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(g, std::chrono::seconds(2), [&] { return m_open; });
    }
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(60), [&] { return m_held; });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    Kind m_armed = kNone;
    bool m_held = false, m_open = false;
};

template <class Player>
class HeldNoticeLink : public VoiceNoticeLink<Player> {
public:
    HeldNoticeLink(Player* player, NoticeGate& gate) : VoiceNoticeLink<Player>(player), m_gate(gate) {}
    void OnBufferEnd(void* context) override
    {
        m_gate.Pass(NoticeGate::kBufferEnd);
        VoiceNoticeLink<Player>::OnBufferEnd(context);
    }
    void OnStreamEnd() override
    {
        m_gate.Pass(NoticeGate::kStreamEnd);
        VoiceNoticeLink<Player>::OnStreamEnd();
    }

private:
    NoticeGate& m_gate;
};

// A player of one voice whose notices pass the gate.
template <class Player>
class HeldNoticePlayer : public Player {
public:
    HeldNoticePlayer(CSoundDeviceObject* device, const std::string& name, NoticeGate& gate) : Player(device, name, 1)
    {
        this->m_link = std::make_shared<HeldNoticeLink<Player>>(this, gate);
    }
};

// A sound played again just as its voice ended (stopped first, or at once:
// a sound in memory starts again from the top) is not ended by that voice's
// end notice, however late the notice comes: the notice thread is held where
// the notice that ends the play has left the mixer's queue and not yet
// reached the player, while the stop and the play are carried out, and let
// go once they are (or after its bound, when carrying them out waits for the
// notice). The new play is heard whole.
TEST_F(SoundManager, AnOldVoicesLateEndNoticeDoesNotEndTheNextPlay)
{
    struct Case {
        const char* what;
        bool streamed, stopFirst;
    };
    const Case cases[] = {
        {"streamed, stopped and played", true, true},
        {"in memory, stopped and played", false, true},
        {"in memory, played again", false, false},
    };
    const std::string name = Wave("ramp.wav", RampPcm(400, 1000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool streamed = c.streamed;
        NoticeGate gate;
        CSoundXAudio2Player* stream = nullptr;
        CSoundXAudio2SimplePlayer* simple = nullptr;
        CSoundPlayer* player;
        if (streamed) player = stream = new HeldNoticePlayer<CSoundXAudio2Player>(sound->GetDevice(), name, gate);
        else player = simple = new HeldNoticePlayer<CSoundXAudio2SimplePlayer>(sound->GetDevice(), name, gate);
        ASSERT_EQ(0, player->Open());
        const int voice = streamed ? -1 : 0;
        // As the manager's frame does: the commands carried out, the
        // requests answered since cleared.
        auto play = [&](unsigned now) {
            if (simple) {
                simple->PlayAt(now, 1, 0);
                return;
            }
            player->Play(1, 0, 0, voice);
            sound->Update();
            player->ClearPlayRequest();
        };

        gate.Arm(streamed ? NoticeGate::kStreamEnd : NoticeGate::kBufferEnd);
        play(1);
        if (stream) stream->WaitUntilFed(5000);
        std::thread mixing([&] {
            std::vector<float> out(800);
            Mixer().Render(out.data(), 800);  // past the end: the mix waits for the notice
        });
        ASSERT_TRUE(gate.WaitHeld()) << "the end notice came";
        std::atomic<bool> replayed{false};
        std::thread replay([&] {
            if (c.stopFirst) player->Stop(voice);
            play(2);
            replayed = true;
            gate.LetGo();
        });
        // Carrying out a stop must never wait for a notice that waits for it.
        ASSERT_TRUE(WaitFor([&] { return replayed.load(); }, std::chrono::seconds(60))) << "the replay returned";
        replay.join();
        mixing.join();
        EXPECT_EQ(1, player->IsPlaying(voice)) << "the play after the stop";

        const std::vector<int> heard = Frames(Run(10, stream));
        const auto first = std::find(heard.begin(), heard.end(), 1000);
        ASSERT_NE(heard.end(), first) << "the new play was heard";
        ASSERT_GE(heard.end() - first, 400);
        for (int f = 0; f < 400; ++f) ASSERT_EQ(1000 + f, first[f]) << "frame " << f << " of the new play";
        EXPECT_EQ(0, player->IsPlaying(voice)) << "ended by its own end";
        player->Release();
        sound->Update();
    }
}

TEST(SoundDevice, ListenerMovesAndPanMatrices)
{
    CSoundXAudio2DeviceObject device([](AudioMixer::DeviceNoticeHandler) { return AudioMixer::CreateInMemory(8000, 2); });
    ASSERT_EQ(0, device.Initialize());
    device.UpdateAt(100);
    EXPECT_EQ(0.0f, device.GetListener()->velocity.x);  // the first update has no speed
    device.SetListenerPosition(1.0f, 0.0f, 0.0f);
    device.UpdateAt(116);
    EXPECT_FLOAT_EQ(62.499996f, device.GetListener()->velocity.x);
    device.SetListenerPosition(2.0f, 0.0f, 0.0f);
    device.UpdateAt(116);
    EXPECT_EQ(0.0f, device.GetListener()->velocity.x);  // no time passed: no speed

    EXPECT_EQ(0.0f, VolumeToGain(0.001f));
    EXPECT_EQ(1.0f, VolumeToGain(1.0f));
    EXPECT_NEAR(0.3162f, VolumeToGain(0.5f), 1e-3f);
    EXPECT_EQ(-2, device.SetPanMatrix(nullptr, 0.0f));

    struct Case {
        int sources;
        uint32_t mask;
        int outputs;
        float pan;
        std::vector<float> levels;  // [d * sources + s]
    };
    const Case cases[] = {
        {2, 3, 2, 0.0f, {1, 0, 0, 1}},
        {2, 3, 2, 1.0f, {0, 0, 0.5f, 0.5f}},
        {2, 51, 4, -1.0f, {0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0}},  // front and back pairs alike
        {1, 3, 2, 0.5f, {0.5f, 1}},
        {1, 4, 1, 0.7f, {1}},
        {1, 63, 6, -0.5f, {1, 0.5f, 0, 0, 1, 0.5f}},
        {3, 3, 2, 0.0f, {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.levels, CSoundXAudio2DeviceObject::BuildPanMatrix(c.sources, c.outputs, c.mask, c.pan, false))
            << "mask " << c.mask << " pan " << c.pan;
    }
    EXPECT_EQ((std::vector<float>{1, 0.5f, 0, 0, 0, 0}), CSoundXAudio2DeviceObject::BuildPanMatrix(1, 6, 63, -0.5f, true));
}

// The real output path: SDL's dummy driver pulls the mix on its own thread.

// Plays a 0.3 s tone to its end on the real output; true when it was heard.
bool ToneIsHeardToItsEnd(CSound* sound, const std::string& dir)
{
    WriteFile(dir + "/tone.wav", WaveBytes({}, SquarePcm(2400, 1, 40)));
    if (sound->CreatePlayer(EnginePath(dir + "/tone.wav").c_str(), 1, 1, 1, 0) != 0) return false;
    sound->Play(1, 1, 0, 0, -1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool heard = false;
    while (sound->IsPlaying(1, -1) && std::chrono::steady_clock::now() < until) {
        sound->Update();
        heard = heard || sound->GetAmplitude(1, 0) > 0.5f;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return heard && sound->IsPlaying(1, -1) == 0;
}

TEST(SoundOnSdl, AStreamPlaysToItsEndOnTheDummyOutput)
{
    AudioTest::EngineFiles files;
    CSound* sound = new CSound(2);
    ASSERT_EQ(0, sound->Initialize());
    EXPECT_EQ(1, sound->IsDeviceAvailable());
    EXPECT_EQ(Platform::MixerOutput::Device, sound->GetDevice()->GetEngine()->GetOutputKind());
    EXPECT_TRUE(ToneIsHeardToItsEnd(sound, ZeltaTest::MakeTempDir("sdl")));
    sound->Release();
}

// A sound output whose mixing thread the system refuses is not opened, and
// the sound manager starts all the same, without a device to play on (the
// start-up warns and the game goes on without sound): the refusal is said
// once, and the frames go on.
TEST(SoundOnSdl, AMixerWhoseThreadIsRefusedLeavesTheGameWithoutSound)
{
    AudioTest::EngineFiles files;
    CSound* sound = new CSound(2);
    testing::internal::CaptureStderr();
    {
        ZeltaTest::RefusedThreads refused;
        EXPECT_EQ(0, sound->Initialize());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(0, sound->IsDeviceAvailable());
    const std::string line = "Zelta: the sound mixer cannot start: no thread could be started: ";
    EXPECT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line), said.rfind(line)) << said;
    EXPECT_EQ(0, sound->Update());
    sound->Release();
}

// SDL's own device events, as its hot-plug thread sends them.
TEST(SoundOnSdl, TheOutputFollowsSdlDeviceEvents)
{
    AudioTest::EngineFiles files;
    CSound* sound = new CSound(2);
    ASSERT_EQ(0, sound->Initialize());
    CSoundXAudio2DeviceObject* device = sound->GetDevice();
    auto push = [](uint32_t type, uint32_t which) {
        SDL_Event event{};
        event.adevice.type = type;
        event.adevice.which = which;
        event.adevice.iscapture = 0;
        SDL_PushEvent(&event);
    };
    auto openOutput = [] {
        for (SDL_AudioDeviceID id = 1; id < 64; ++id)
            if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_STOPPED) return id;
        return SDL_AudioDeviceID{0};
    };
    push(SDL_AUDIODEVICEADDED, 0);  // announced at start-up: nothing new
    EXPECT_FALSE(device->IsDeviceChangePending());
    push(SDL_AUDIODEVICEADDED, 99);  // a new output
    EXPECT_TRUE(device->IsDeviceChangePending());
    ASSERT_EQ(0, sound->Update());
    ASSERT_NE(0u, openOutput());

    // The output the rebuilt engine opened goes away: the engine moves to
    // one that exists, and sound is heard there.
    push(SDL_AUDIODEVICEREMOVED, openOutput());
    EXPECT_TRUE(device->IsDeviceChangePending());
    ASSERT_EQ(0, sound->Update());
    EXPECT_FALSE(device->IsDeviceChangePending());
    EXPECT_EQ(1, sound->IsDeviceAvailable());
    EXPECT_EQ(Platform::MixerOutput::Device, device->GetEngine()->GetOutputKind());
    EXPECT_NE(0u, openOutput());
    EXPECT_TRUE(ToneIsHeardToItsEnd(sound, ZeltaTest::MakeTempDir("sdl")));
    sound->Release();
}

// A movie cannot play while the libraries it is read with cannot be mapped
// for want of memory, and movies play once memory is back; the reason is
// said once however often it is met. The shortage is a real one, as a
// player's `ulimit -v` makes it: the address space is held to what the
// process has. In a process of its own, since the libraries, once loaded,
// stay for the rest of the process.
// Loads the libraries with the address space held to what the process has,
// twice, then with it given back; says how each went and how often the
// reason was said.
void LoadThroughAShortage()
{
    testing::internal::CaptureStderr();
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    rlimit held = limit;
    held.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (256 << 10);
    setrlimit(RLIMIT_AS, &held);
    const bool duringShortage = LoadFFmpeg();
    const bool again = LoadFFmpeg();
    setrlimit(RLIMIT_AS, &limit);
    const bool after = LoadFFmpeg();
    const std::string said = testing::internal::GetCapturedStderr();
    size_t times = 0;
    for (size_t at = said.find("movies cannot play"); at != std::string::npos; at = said.find("movies cannot play", at + 1))
        ++times;
    std::fprintf(stderr, "during the shortage %d %d, after it %d, said %zu times\n", duringShortage, again, after, times);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(MovieLibraries, ALoadRefusedWhileMemoryRanShortSucceedsOnceMemoryIsBack)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LoadThroughAShortage(), testing::ExitedWithCode(0), "during the shortage 0 0, after it 1, said 1 times");
}

}  // namespace
