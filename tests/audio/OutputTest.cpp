// What is heard, on the player's own output path: SDL pulls the mix on its
// audio thread and its disk driver writes every period to a file, which is
// read back and measured sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "AudioFixtures.h"
#include "MovieFixtures.h"
#include "audio/Movie.h"
#include "audio/SoundDecoder.h"
#include "audio/SoundManager.h"
#include "audio/SoundPlayers.h"
#include "support/NumberedSound.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;
using namespace AudioTest;

// The disk driver writes five times slower than real time, slower still
// under load.
constexpr std::chrono::seconds kOutputLimit{120};

// The sound engine on SDL's disk output, writing 48 kHz float stereo, a
// period (1024 frames, 21 ms of sound) every 100 ms: five times slower than
// it plays. What a voice has queued ahead of the output is kept ahead by
// threads of the program (a stream's feeder refills it as each buffer is
// heard, with 0.3 s left to hear; a looped sound in memory is queued again
// by its notices, at least 0.1 s ahead; a movie's reader decodes ahead). At
// this pace they have five times as long, so a machine too busy to run them
// for that long does not make a gap in what a test judges, while a gap the
// program makes is there at any pace: what each period mixes is the same.
class DiskOutput : public ::testing::Test {
protected:
    void TearDown() override
    {
        Close();
        unsetenv("SDL_DISKAUDIODELAY");
    }

    void Open()
    {
        Close();
        output = dir + "/output" + std::to_string(++opened) + ".raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "100", 1);
        sound = new CSound(2);
        ASSERT_EQ(0, sound->Initialize());
        ASSERT_EQ(Platform::MixerOutput::Device, sound->GetDevice()->GetEngine()->GetOutputKind());
        ASSERT_EQ(2, sound->GetDevice()->GetMasteringVoice()->GetInputChannels());
    }

    // Seconds of sound the driver has written so far.
    double Written()
    {
        std::error_code error;
        const uintmax_t bytes = std::filesystem::file_size(output, error);
        return error ? 0.0 : static_cast<double>(bytes / 8) / 48000.0;
    }

    // The output's time, for a movie's clock (in its 100 ns ticks): a movie
    // plays at the pace of the output, as it plays at the sound card's.
    CMovieFFmpeg::Clock OutputClock()
    {
        return [this] { return static_cast<int64_t>(Written() * 1e7); };
    }

    // Waits until the driver has written the given seconds of sound.
    bool WaitForOutput(double seconds)
    {
        return WaitFor([&] { return Written() >= seconds; }, kOutputLimit);
    }

    // Closes the output and reads it back, interleaved left and right.
    std::vector<float> Heard()
    {
        Close();
        const std::string bytes = ZeltaTest::ReadWholeFile(output);
        std::vector<float> frames(bytes.size() / 4);
        std::memcpy(frames.data(), bytes.data(), frames.size() * 4);
        return frames;
    }

    void Close()
    {
        if (sound) sound->Release();
        sound = nullptr;
    }

    EngineFiles files;
    std::string dir = ZeltaTest::MakeTempDir("heard");
    std::string output;
    int opened = 0;
    CSound* sound = nullptr;
};

// A loop of 5 ms at 48 kHz is 240 frames a pass, and the output takes 1024
// at a time: the loop goes on without a frame of silence. So does a loop of
// a sound of a frame or a few, far fewer than the output takes at a time.
TEST_F(DiskOutput, ShortLoopsPlayWithoutGaps)
{
    struct Case {
        std::string what;
        int kind;  // 1 streamed, 0 in memory
        int clipFrames, startMs, endMs;
        int firstEnd, loopStart, loopEnd;  // the frames heard: [0, firstEnd), then [loopStart, loopEnd) over and over
        size_t checked = 48000;            // frames compared
    };
    std::vector<Case> cases = {
        {"streamed, 10..15 ms of a 48 kHz sound", 1, 2400, 10, 15, 720, 480, 720},
        {"in memory, a sound of 5 ms", 0, 240, 0, 0, 240, 0, 240},
    };
    for (int n = 1; n < 16; ++n) {
        cases.push_back({"in memory, a sound of " + std::to_string(n) + " frames", 0, n, 0, 0, n, 0, n, 12000});
        if (n % 7 == 1) cases.push_back({"streamed, a sound of " + std::to_string(n) + " frames", 1, n, 0, 0, n, 0, n, 12000});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        WaveSpec spec;
        spec.rate = 48000;
        const std::string path = dir + "/clip" + std::to_string(opened) + ".wav";
        // Frame i holds 1000 + i, so every frame heard says where it came from.
        WriteFile(path, WaveBytes(spec, RampPcm(c.clipFrames, 1000)));
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), c.kind, 1, 1, 0));
        sound->Play(1, -1, c.startMs, c.endMs, c.kind == 1 ? -1 : 0);
        ASSERT_EQ(0, sound->Update());  // a streamed play is carried out here; its feeder does the rest
        ASSERT_TRUE(WaitForOutput(static_cast<double>(c.checked) / 48000.0 + 0.5));
        const std::vector<float> heard = Heard();

        size_t start = 0;
        while (start < heard.size() / 2 && heard[start * 2] == 0.0f) ++start;
        ASSERT_GE(heard.size() / 2, start + c.checked);
        const size_t first = static_cast<size_t>(c.firstEnd), pass = static_cast<size_t>(c.loopEnd - c.loopStart);
        for (size_t i = 0; i < c.checked; ++i) {
            const size_t frame = i < first ? i : static_cast<size_t>(c.loopStart) + (i - first) % pass;
            ASSERT_EQ(static_cast<float>(1000 + frame) / 32768.0f, heard[(start + i) * 2])
                << "heard frame " << i << " after the start";
        }
    }
}

// A tone at the output's own rate, its ratio moved off 1 while it is heard:
// every three frames in a row lie on a sine whose pitch is between the old
// and the new one, as the pitch glides from one to the other. A jump in the
// sound's phase where the converter takes over (a click) lies on none of
// them, nor does a pitch that changes in one step; and a step leaves a
// burst above the tone that a glide does not.
TEST_F(DiskOutput, ARatioLeavingOneIsHeardWithoutAClick)
{
    constexpr double kPi = 3.14159265358979323846;
    struct Case {
        const char* what;
        int kind;  // 1 streamed, 0 in memory
        double hz, after;
    };
    const Case cases[] = {
        {"streamed, 3 kHz a little higher", 1, 3000.0, 1.01},
        {"in memory, 3 kHz a little higher", 0, 3000.0, 1.01},
        {"streamed, 1 kHz an octave higher", 1, 1000.0, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> pcm(48000 * 3 * 2);
        for (size_t i = 0; i < pcm.size() / 2; ++i) {
            const double phase = 2 * kPi * c.hz * static_cast<double>(i) / 48000.0;
            const auto v = static_cast<int16_t>(std::lround(16384.0 * std::sin(phase)));
            std::memcpy(&pcm[i * 2], &v, 2);
        }
        Open();
        WaveSpec spec;
        spec.rate = 48000;
        const std::string path = dir + "/tone" + std::to_string(opened) + ".wav";
        WriteFile(path, WaveBytes(spec, pcm));
        const int voice = c.kind == 1 ? -1 : 0;
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), c.kind, 1, 1, 0));
        sound->Play(1, 1, 0, 0, voice);
        ASSERT_EQ(0, sound->Update());
        ASSERT_TRUE(WaitForOutput(0.5));
        sound->SetFrequency(1, static_cast<float>(c.after), voice);
        ASSERT_EQ(0, sound->Update());  // a streamed player takes its command here
        ASSERT_TRUE(WaitForOutput(2.0));
        const std::vector<float> heard = Heard();

        size_t start = 1;
        while (start < heard.size() / 2 && heard[start * 2] == 0.0f) ++start;
        // The tone is 3 s long: at either ratio it is heard through all of these.
        const size_t checked = 48000 + 24000;
        ASSERT_GE(heard.size() / 2, start + checked);
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = start + 1; i + 1 < start + checked; ++i) {
            const double off = OffTheSines(heard[(i - 1) * 2], heard[i * 2], heard[(i + 1) * 2], c.hz,
                                           c.hz * c.after, 48000.0);
            if (off > worst) worst = off, at = i - start;
        }
        // A tone of 0.5 off its sines by 0.005 (-40 dB): the 16-bit frames
        // are off by 0.0001 at most, a click of a tenth of a frame by 0.01.
        EXPECT_LT(worst, 0.005) << "heard frame " << at << " after the start";
        // Past its first frames, nowhere more than -70 dB of the tone above
        // twice its highest pitch; a step of the pitch leaves some -45 dB there.
        double loudest = -200.0;
        for (size_t from = start + 2048; from + 2048 < start + checked; from += 512)
            loudest = std::max(loudest, PowerAbove(heard, 2, from, 2048, 2.0 * c.hz * std::max(1.0, c.after), 48000.0));
        EXPECT_LT(loudest, -70.0) << "power above the tone";
    }
}

// A movie on the output's clock, its sound on the output: every sample is
// heard once, in its place (no gap, so no drift against the picture), to the
// last, and nothing after it.
TEST_F(DiskOutput, AMoviesSoundIsHeardWholeAndInPlace)
{
    Open();
    MovieTest::MovieSpec spec;
    spec.muxer = "avi";
    spec.audioCodec = "pcm_s16le";
    spec.audioRate = 48000;
    spec.frames = 20;  // 2 s
    spec.colour = [](int i, int, int) { return static_cast<uint32_t>(i * 10) << 16; };
    spec.sound = MovieTest::NumberedSound;
    spec.audioPacket = 1000;  // chunks that never line up with the output's periods
    WriteFile(dir + "/movie.avi", MovieTest::EncodeMovie(spec));
    auto* movie = new CMovieFFmpeg(sound->GetDevice());
    movie->SetClock(OutputClock());
    ASSERT_EQ(0, movie->Open(EnginePath(dir + "/movie.avi").c_str(), 0));
    ASSERT_EQ(0, movie->Play(1));
    EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }, kOutputLimit));
    const double ended = Written();
    EXPECT_TRUE(WaitForOutput(ended + 1.0));  // what was left of the sound, and then silence
    movie->Release();
    const std::vector<float> heard = Heard();

    const size_t frames = heard.size() / 2;
    size_t start = 0;
    while (start < frames && heard[start * 2] == 0.0f) ++start;
    const size_t samples = 2 * 48000;
    ASSERT_GE(frames, start + samples);
    for (size_t i = 0; i < samples; ++i)
        ASSERT_EQ(static_cast<int64_t>(i), MovieTest::SampleHeard(heard[(start + i) * 2], heard[(start + i) * 2 + 1]))
            << "heard frame " << i << " after the start";
    for (size_t i = start + samples; i < frames; ++i)
        ASSERT_EQ(-1, MovieTest::SampleHeard(heard[i * 2], heard[i * 2 + 1])) << "after the end, frame " << i - start;
}

// A looping movie whose sound is AAC, on the output's clock: every pass is
// heard at the length the stream declares, the next straight after it, with
// neither the decoder's priming nor the encoder's padding between them. A
// 440 Hz tone whose pass of 0.9 s holds whole cycles runs on without a dip.
TEST_F(DiskOutput, ALoopingMoviesAacSoundIsHeardWithoutSeams)
{
    Open();
    MovieTest::MovieSpec spec;
    spec.muxer = "mp4";
    spec.audioCodec = "aac";
    spec.audioRate = 48000;
    spec.frames = 9;  // 0.9 s: 43,200 samples, padded by the encoder to 44,032
    spec.colour = [](int i, int, int) { return static_cast<uint32_t>(i * 10) << 16; };
    WriteFile(dir + "/tone.mp4", MovieTest::EncodeMovie(spec));
    auto* movie = new CMovieFFmpeg(sound->GetDevice());
    movie->SetClock(OutputClock());
    ASSERT_EQ(0, movie->Open(EnginePath(dir + "/tone.mp4").c_str(), 0));
    ASSERT_EQ(0, movie->Play(3));
    EXPECT_TRUE(WaitFor([&] { return movie->IsPlaying() == 0; }, kOutputLimit));
    EXPECT_TRUE(WaitForOutput(Written() + 1.0));
    movie->Release();
    const std::vector<float> heard = Heard();

    const size_t frames = heard.size() / 2, pass = 43200;
    size_t start = 0;
    while (start < frames && heard[start * 2] == 0.0f) ++start;
    ASSERT_GE(frames, start + 3 * pass);
    // 5 ms windows: the tone at half scale has an RMS of 0.35.
    for (size_t at = 0; at + 240 <= 3 * pass; at += 240) {
        double sum = 0;
        for (size_t i = start + at; i < start + at + 240; ++i) sum += static_cast<double>(heard[i * 2]) * heard[i * 2];
        ASSERT_GT(std::sqrt(sum / 240), 0.3) << "a dip at heard frame " << at << " (pass " << at / pass << ")";
    }
    for (size_t i = start + 3 * pass; i < frames; ++i)
        ASSERT_EQ(0.0f, heard[i * 2]) << "heard past three passes, frame " << i - start;
}

// A streamed sound is heard whole, deep or not, lossless or not: every
// frame of its file once, in order across every buffer the feeder fills,
// then silence. A tail heard twice, frames heard again at a buffer's
// boundary or anything heard after the last frame is a frame out of place.
TEST_F(DiskOutput, AStreamedSoundIsHeardWholeEachFrameOnceAndNothingAfter)
{
    struct Case {
        const char* name;
        int bits;  // FLAC of numbered frames at this depth; 0: an Ogg Vorbis tone
    };
    const Case cases[] = {{"deep.flac", 24}, {"plain.flac", 16}, {"tone.ogg", 0}};
    const size_t frames = 6 * 48000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        // What each frame must be heard as, interleaved left and right.
        std::vector<float> expected(frames * 2);
        if (c.bits) {
            std::vector<int32_t> samples(frames * 2);
            for (size_t i = 0; i < samples.size(); ++i) {
                const double v = MovieTest::NumberedSound(static_cast<int64_t>(i / 2), static_cast<int>(i % 2));
                samples[i] = static_cast<int32_t>(std::lround(v * (1 << (c.bits - 1))));
                expected[i] = static_cast<float>(v);
            }
            WriteFlac(path, 2, 48000, c.bits, samples);
        } else {
            std::vector<float> tone(frames * 2);
            for (size_t i = 0; i < tone.size(); ++i) {
                const double phase = 0.01 * static_cast<double>(i / 2) + static_cast<double>(i % 2);
                tone[i] = static_cast<float>(0.5 * std::sin(phase));
            }
            WriteOgg(path, 2, 48000, tone);
            // A lossy file is heard as its decoder gives it.
            CSoundDecoder* decoder = CreateSoundDecoder(nullptr, EnginePath(path), 1);
            ASSERT_NE(nullptr, decoder);
            std::vector<int16_t> pcm(frames * 2);
            const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
            const uint32_t read = decoder->Read(pcm.data(), bytes, 0);
            decoder->Release();
            ASSERT_EQ(bytes, read);
            for (size_t i = 0; i < pcm.size(); ++i) expected[i] = static_cast<float>(pcm[i]) / 32768.0f;
        }
        Open();
        ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 1, 1, 1, 0));
        sound->Play(1, 1, 0, 0, -1);
        EXPECT_TRUE(WaitFor([&] { return sound->Update() == 0 && sound->IsPlaying(1, -1) == 0; }, kOutputLimit));
        EXPECT_TRUE(WaitForOutput(Written() + 1.0));  // what the output still held, and then silence
        const std::vector<float> heard = Heard();

        const size_t length = heard.size() / 2;
        size_t start = 0;
        while (start < length && heard[start * 2] == 0.0f && heard[start * 2 + 1] == 0.0f) ++start;
        ASSERT_GE(length, start + frames + 24000);
        for (size_t i = 0; i < frames; ++i)
            for (size_t ch = 0; ch < 2; ++ch)
                ASSERT_EQ(expected[i * 2 + ch], heard[(start + i) * 2 + ch])
                    << "heard frame " << i << " after the start, channel " << ch;
        for (size_t i = start + frames; i < length; ++i)
            ASSERT_TRUE(heard[i * 2] == 0.0f && heard[i * 2 + 1] == 0.0f) << "after the end, frame " << i - start;
    }
}

// Counts the frames the mixer mixes, for waiting on the mix itself: an
// effect of a silent submix voice, which the mixer runs at every step.
class MixCounter : public Platform::IAudioEffect {
public:
    void Prepare(int, int) override {}
    void Process(float*, uint32_t count, bool, bool) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames += count;
        }
        m_mixed.notify_all();
    }
    uint64_t Frames()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_frames;
    }
    // Waits until more than seen frames have been mixed; false when the
    // output stopped.
    bool WaitPast(uint64_t seen)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_mixed.wait_for(guard, kOutputLimit, [&] { return m_frames > seen; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_mixed;
    uint64_t m_frames = 0;
};

// A streaming player whose volume commands are slow to be carried out: each
// waits first until the output has mixed two periods more and, while the
// voice is started, until it has been heard for a period more. So is a main
// thread slow between two commands of one frame.
class SlowVolumeStream : public CSoundXAudio2Player {
public:
    SlowVolumeStream(CSoundDeviceObject* device, const std::string& name, MixCounter& mix)
        : CSoundXAudio2Player(device, name, 1), m_mix(mix)
    {
    }
    void DoSetVolume(float volume) override
    {
        Platform::AudioVoice* voice = GetSourceVoice();
        const uint64_t mixed = m_mix.Frames();
        const uint64_t played = voice ? voice->GetState().samplesPlayed : 0;
        for (;;) {
            const uint64_t now = m_mix.Frames();
            const bool heard = !voice || !voice->IsStarted() || voice->GetState().samplesPlayed >= played + 1024;
            if (now >= mixed + 2048 && heard) break;
            if (!m_mix.WaitPast(now)) {
                ADD_FAILURE() << "the output stopped";
                break;
            }
        }
        CSoundXAudio2Player::DoSetVolume(volume);
    }

private:
    MixCounter& m_mix;
};

// 16-bit mono PCM of the numbered sound (frame i holds 1 + i % 16000).
std::vector<uint8_t> NumberedPcm(size_t frames)
{
    std::vector<uint8_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const int16_t v = ZeltaTest::NumberedSample(i);
        std::memcpy(&pcm[i * 2], &v, 2);
    }
    return pcm;
}

// A streamed sound played and resumed with its volume asked for after the
// start, in the same frame, is heard from its first frame and from where it
// paused, however slow the thread carrying out the frame's commands: its
// voice starts once all of them are carried out. Before, the voice started
// at the volume it stood at (0, as an idle or paused sound's is) and the
// output mixed it silent until the volume came.
TEST_F(DiskOutput, AStreamedVoiceStartsWithWhatItsFrameSet)
{
    Open();
    auto mix = std::make_shared<MixCounter>();
    Platform::VoicePtr counting = sound->GetDevice()->GetEngine()->CreateSubmixVoice(2, 48000, {}, {{mix, true}});
    ASSERT_TRUE(counting);
    WaveSpec spec;
    spec.rate = 48000;
    WriteFile(dir + "/numbered.wav", WaveBytes(spec, NumberedPcm(2 * 48000)));
    auto* player = new SlowVolumeStream(sound->GetDevice(), EnginePath(dir + "/numbered.wav"), *mix);
    ASSERT_EQ(0, player->Open());
    player->SetVolume(0.0f, 0);
    sound->Update();
    player->Play(1, 0, 0, 0);
    player->SetVolume(1.0f, 0);
    sound->Update();
    ASSERT_TRUE(WaitForOutput(Written() + 0.3));
    player->Pause(0);
    player->SetVolume(0.0f, 0);
    sound->Update();
    ASSERT_TRUE(WaitForOutput(Written() + 0.2));
    player->Resume(0);
    player->SetVolume(1.0f, 0);
    sound->Update();
    ASSERT_TRUE(WaitForOutput(Written() + 0.3));
    player->Release();
    counting->Destroy();
    const std::vector<float> heard = Heard();

    const ZeltaTest::NumberedHearing hearing = ZeltaTest::HearNumbered(heard.data(), heard.size() / 2, 1);
    ASSERT_EQ("", hearing.fault);
    EXPECT_EQ(1u, hearing.pauses) << "the pause is heard";
    EXPECT_GT(hearing.frames, 48000u / 2) << "the sound was heard";
}

// The plays heard of the numbered sound on the left channel: the frames of
// each, in order, silence left out. fault tells the first frame heard out of
// its place (a play starts at the sound's first frame, and goes on frame by
// frame).
struct PlaysHeard {
    std::vector<size_t> frames;
    std::string fault;
};
PlaysHeard HearPlays(const std::vector<float>& heard)
{
    PlaysHeard plays;
    long previous = 0;
    for (size_t i = 0; i < heard.size() / 2; ++i) {
        const long number = std::lround(heard[i * 2] * 32768.0f);
        if (number == 0) continue;
        if (number == 1) {
            plays.frames.push_back(0);
        } else if (plays.frames.empty() || number != previous + 1) {
            plays.fault = "output frame " + std::to_string(i) + " is " + std::to_string(number) + " after " +
                          std::to_string(previous);
            return plays;
        }
        ++plays.frames.back();
        previous = number;
    }
    return plays;
}

// A streamed sound played again just after a stop is heard whole from its
// first frame, however its old voice ends before the frame that carries out
// the play: muted by the stop, it plays out the rest it had queued; or, the
// stop and the play asked in one frame, it reaches its end before that frame
// carries out either. Its end is not a stop asked after the play. The output
// is held while the stop and the play are asked, so the old voice has not
// ended before; then its end is waited for, and its notices, before the
// frame runs.
TEST_F(DiskOutput, APlayAskedAfterAStopIsHeardWholeHoweverTheOldVoiceEnds)
{
    struct Case {
        const char* what;
        bool frameBetween;  // the stop is carried out before the play is asked
        bool firstWhole;    // the first play is heard to its end, else cut by the stop
    };
    const Case cases[] = {
        {"the muted voice ends after the stop's frame", true, false},
        {"the voice ends before the frame of the stop and the play", false, true},
    };
    // Less than a buffer of the feeder's: all of it is queued at once.
    constexpr size_t kFrames = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::AudioVoice* old = nullptr;
        Platform::AudioMixer* mixer = nullptr;
        // The output is held once the sound is heard, before it ends: a
        // main thread held up for most of its length misses that, and the
        // case starts again.
        for (int attempt = 0; attempt < 5 && !old; ++attempt) {
            Open();
            WaveSpec spec;
            spec.rate = 48000;
            const std::string path = dir + "/numbered" + std::to_string(opened) + ".wav";
            WriteFile(path, WaveBytes(spec, NumberedPcm(kFrames)));
            ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), 1, 1, 1, 0));
            auto* player = dynamic_cast<CSoundXAudio2Player*>(sound->FindPlayer(1));
            ASSERT_NE(nullptr, player);
            sound->Play(1, 1, 0, 0, -1);
            ASSERT_EQ(0, sound->Update());
            Platform::AudioVoice* voice = player->GetSourceVoice();
            ASSERT_NE(nullptr, voice);
            mixer = sound->GetDevice()->GetEngine();
            ASSERT_TRUE(WaitFor([&] { return voice->GetState().samplesPlayed > 0; }, kOutputLimit)) << "heard";
            mixer->StopEngine();  // the period being mixed is finished first
            if (voice->GetState().buffersQueued > 0) old = voice;
        }
        ASSERT_NE(nullptr, old) << "the sound ended before the output was held, each time";
        sound->Stop(1, -1);
        if (c.frameBetween) {
            ASSERT_EQ(0, sound->Update());
        }
        sound->Play(1, 1, 0, 0, -1);
        ASSERT_EQ(0, mixer->StartEngine());
        // The old voice is mixed until the next frame drops it.
        ASSERT_TRUE(WaitFor([&] { return old->GetState().buffersQueued == 0; }, kOutputLimit)) << "ended";
        mixer->WaitForCallbacks();
        EXPECT_EQ(1, sound->IsPlaying(1, -1)) << "the play asked is pending";
        ASSERT_EQ(0, sound->Update());
        EXPECT_TRUE(WaitFor([&] { return sound->Update() == 0 && sound->IsPlaying(1, -1) == 0; }, kOutputLimit));
        ASSERT_TRUE(WaitForOutput(Written() + 0.1));
        const PlaysHeard plays = HearPlays(Heard());
        EXPECT_EQ("", plays.fault);
        EXPECT_EQ(2u, plays.frames.size()) << "the first play and the one after the stop";
        if (!plays.fault.empty() || plays.frames.size() != 2) continue;
        EXPECT_EQ(c.firstWhole, plays.frames[0] == kFrames) << plays.frames[0] << " frames of the first play";
        EXPECT_EQ(kFrames, plays.frames[1]) << "the play after the stop, whole";
    }
}

constexpr double kPi = 3.14159265358979323846;

// 16-bit mono PCM of a cosine at half scale with the given period in frames:
// its first frame and every period's after it are at the peak.
std::vector<uint8_t> PeakedTonePcm(int frames, int period)
{
    std::vector<uint8_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16384.0 * std::cos(2 * kPi * i / period)));
        std::memcpy(&pcm[static_cast<size_t>(i) * 2], &v, 2);
    }
    return pcm;
}

// The first frame in [from, to] of the left channel, heard from start, that
// is off that tone (its frames played step apart) by more than a converter
// may leave; 0 when none is.
size_t OffThePeakedTone(const std::vector<float>& heard, size_t start, size_t from, size_t to, double step, int period)
{
    for (size_t j = from; j <= to; ++j) {
        const double expected = 0.5 * std::cos(2 * kPi * static_cast<double>(j) * step / period);
        if (std::fabs(expected - heard[(start + j) * 2]) > 0.005) return j;
    }
    return 0;
}

// The first frame at or after from whose left channel is not silent, or
// (silent true) the first of 64 or more silent ones (a tone passes through
// 0.0 now and then); the end when there is none.
size_t NextFrame(const std::vector<float>& heard, size_t from, bool silent)
{
    const size_t length = heard.size() / 2;
    size_t i = from;
    while (i < length && (heard[i * 2] == 0.0f) != silent) ++i;
    if (!silent) return i;
    size_t run = i;
    while (run < length && run - i < 64) {
        if (heard[run * 2] != 0.0f) return NextFrame(heard, run, true);
        ++run;
    }
    return i;
}

// A sound at a rate other than the output's, or at another pitch, is heard
// whole: a tone whose last frame is at its peak, played once, follows the
// tone at the output's rate to that frame's place, and the voice ends only
// after it (a voice ended while its converter still holds frames cuts the
// tone off at full level: its end lost and a click). How much a fault
// loses depends on the length, so each rate has lengths of its own.
TEST_F(DiskOutput, AResampledSoundIsHeardWholeToItsLastFrame)
{
    struct Case {
        int rate;
        float ratio;
        int period;  // of the tone, in frames of the file
        int cycles;  // whole periods before the last frame
    };
    const Case cases[] = {
        {8000, 1.0f, 40, 80},   {8000, 1.0f, 40, 83},    {8000, 1.0f, 40, 86},   {8000, 1.0f, 40, 90},
        {22050, 1.0f, 49, 200}, {22050, 1.0f, 49, 203},
        {44100, 1.0f, 98, 100}, {44100, 1.0f, 98, 101},  {47999, 1.0f, 96, 100}, {48000, 0.5f, 96, 50},
        {48000, 0.5f, 96, 51},  {48000, 0.25f, 96, 30},  {48000, 0.25f, 96, 31},
    };
    for (const Case& c : cases) {
        for (int kind : {1, 0}) {
            const int frames = c.period * c.cycles + 1;
            SCOPED_TRACE(std::string(kind ? "streamed" : "in memory") + ", " + std::to_string(frames) + " frames at " +
                         std::to_string(c.rate) + " Hz, ratio " + std::to_string(c.ratio));
            Open();
            WaveSpec spec;
            spec.rate = static_cast<uint32_t>(c.rate);
            const std::string path = dir + "/tone" + std::to_string(opened) + ".wav";
            WriteFile(path, WaveBytes(spec, PeakedTonePcm(frames, c.period)));
            const int voice = kind == 1 ? -1 : 0;
            ASSERT_EQ(0, sound->CreatePlayer(EnginePath(path).c_str(), kind, 1, 1, 0));
            sound->SetFrequency(1, c.ratio, voice);
            sound->Play(1, 1, 0, 0, voice);
            EXPECT_TRUE(WaitFor([&] { return sound->Update() == 0 && sound->IsPlaying(1, voice) == 0; }, kOutputLimit));
            EXPECT_TRUE(WaitForOutput(Written() + 0.2));  // what the output still held, and then silence
            const std::vector<float> heard = Heard();

            // Output frames per frame of the file, and where its last frame is heard.
            const double step = c.rate * static_cast<double>(c.ratio) / 48000.0;
            const auto last = static_cast<size_t>(std::floor((frames - 1) / step));
            const size_t length = heard.size() / 2;
            const size_t start = NextFrame(heard, 0, false);
            ASSERT_GT(length, start + last + 64);
            size_t end = length;
            while (end > start && heard[(end - 1) * 2] == 0.0f) --end;
            // The converter's filter reaches 16 frames of the file either side.
            const auto edge = static_cast<size_t>(std::ceil(16 / step));
            const size_t off = OffThePeakedTone(heard, start, edge, last - edge, step, c.period);
            EXPECT_EQ(0u, off) << "heard off the tone at frame " << off << " of " << last;
            EXPECT_GE(end - start, last + 1) << "the voice ended before its last frame was heard";
            EXPECT_LE(end - start, last + 1 + edge) << "heard past the end";
            const float final = heard[(start + last) * 2];
            EXPECT_GT(final, 0.2f) << "at the last frame's place, where the tone is at its peak";
        }
    }
}

// A voice whose feeder is late runs dry mid-stream: what its converter
// holds is heard to the last frame, and the buffer that comes late is heard
// whole after the gap, from its first frame. Its notices come when the
// frames have been heard, not when the converter took them.
TEST_F(DiskOutput, AConverterGivesAllItHoldsWhenItsFeederIsLate)
{
    struct Ends : Platform::IVoiceCallback {
        std::atomic<int> buffers{0};
        void OnBufferEnd(void*) override { ++buffers; }
    };
    Open();
    Platform::AudioMixer* mixer = sound->GetDevice()->GetEngine();
    auto ends = std::make_shared<Ends>();
    Platform::AudioFormat format;
    format.channels = 1;
    format.sampleRate = 8000;
    format.bitsPerSample = 16;
    Platform::VoicePtr voice = mixer->CreateSourceVoice(format, 2.0f, ends, {}, {});
    ASSERT_NE(nullptr, voice);
    // 3441 and 1601 frames, each ending on a peak: lengths whose last frames
    // the converter still holds when the step that ran the queue dry is full.
    const std::vector<uint8_t> first = PeakedTonePcm(3441, 40), late = PeakedTonePcm(1601, 40);
    Platform::AudioBuffer buffer;
    buffer.data = first.data();
    buffer.bytes = static_cast<uint32_t>(first.size());
    ASSERT_EQ(0, voice->SubmitSourceBuffer(buffer));
    ASSERT_EQ(0, voice->Start());
    ASSERT_TRUE(WaitFor([&] { return ends->buffers == 1; }, kOutputLimit));
    ASSERT_TRUE(WaitForOutput(Written() + 0.1));  // the voice has been dry for a while
    buffer.data = late.data();
    buffer.bytes = static_cast<uint32_t>(late.size());
    buffer.flags = Platform::AudioBuffer::kEndOfStream;
    ASSERT_EQ(0, voice->SubmitSourceBuffer(buffer));
    ASSERT_TRUE(WaitFor([&] { return ends->buffers == 2; }, kOutputLimit));
    ASSERT_TRUE(WaitForOutput(Written() + 0.2));
    voice->Destroy();
    const std::vector<float> heard = Heard();

    const double step = 8000.0 / 48000.0;
    const auto edge = static_cast<size_t>(std::ceil(16 / step));
    size_t at = 0;
    for (const size_t frames : {first.size() / 2, late.size() / 2}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        const auto last = static_cast<size_t>(std::floor(static_cast<double>(frames - 1) / step));
        const size_t start = NextFrame(heard, at, false);
        ASSERT_GT(heard.size() / 2, start + last + 64);
        const size_t off = OffThePeakedTone(heard, start, edge, last - edge, step, 40);
        EXPECT_EQ(0u, off) << "heard off the tone at frame " << off << " of " << last;
        at = NextFrame(heard, start, true);
        EXPECT_GE(at - start, last + 1) << "its last frames were not heard";
        EXPECT_LE(at - start, last + 1 + edge) << "heard past the end";
        EXPECT_GT(heard[(start + last) * 2], 0.2f) << "at the last frame's place, where the tone is at its peak";
    }
    EXPECT_EQ(heard.size() / 2, NextFrame(heard, at, false)) << "heard after the end";
}

}  // namespace
