// Mixing 64 streaming voices into 48 kHz stereo, each like a streaming
// player's (16-bit 44.1 kHz stereo, so every voice resamples; a submix per
// voice for its pan; the amplitude sampler, and an echo and a reverb that are
// off, in its chain), with one
// shared reverb that every voice also sends to. The baseline sums the same
// 64 streams straight into the output with no resampling, routing or effects.
// The counter "realtime" is seconds of audio mixed per second of one core.
//
// Starting sounds while the mixer runs: a thread mixes 384 such streams (no
// submix or effects) a period every 10 ms, as the output pulls them,
// while the game's thread starts N sounds the way a streaming player does
// (submix, source with its chain, a buffer, volume, pan, start) and then
// drops them. "HeldForWholeSteps" puts back the old locking beside it: one
// lock that the mix holds for each whole step and every voice call takes.
// And the frame that starts 100, 300 or 1,000 sounds (FrameStartingSounds).
//
// FirstStarts/kind: the game's thread in the frame that starts 300 sounds
// for the first time through the sound manager, on SDL's dummy output:
// /0 loaded into memory (their loaders done), /1 streamed, /2 positioned.
// Each start is a play and the manager's frame that carries it out.
// Counters (ms): first_cpu, the game thread's processor time in that frame,
// and first_wall; again_cpu and again_wall, the same sounds started after a
// stop(); next_cpu and next_wall, the most of the ten frames after the first
// start. Built against the code before a change, the same source gives the
// old figure.
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioFixtures.h"
#include "audio/SoundManager.h"
#include "audio/SoundPlayers.h"
#include "core/root/CoreObject.h"
#include "platform/AudioEffects.h"
#include "platform/AudioMixer.h"

#include <samplerate.h>

namespace {

using namespace Zelta::Platform;

constexpr int kVoices = 64;
constexpr int kOutputRate = 48000;
constexpr int kSourceRate = 44100;
constexpr uint32_t kStep = 480;  // 10 ms, one output period
// Sounds already playing while more start: enough that a step of the mix
// takes a good part of its period, as with the hundreds a busy scene holds.
constexpr int kPlaying = 384;

std::vector<int16_t> Music(int frames, int seed)
{
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kSourceRate;
        const double v = 0.2 * std::sin(2 * 3.14159265 * (110.0 + seed * 7.0) * t) + 0.05 * std::sin(2 * 3.14159265 * 1900.0 * t);
        pcm[static_cast<size_t>(i) * 2] = static_cast<int16_t>(v * 32767);
        pcm[static_cast<size_t>(i) * 2 + 1] = static_cast<int16_t>(-v * 32767);
    }
    return pcm;
}

// A mixer with kPlaying streams already playing, and a second of music in a
// buffer for the sounds a benchmark starts.
struct BusyMixer {
    std::unique_ptr<AudioMixer> mixer = AudioMixer::CreateInMemory(kOutputRate, 2);
    const AudioFormat format{2, kSourceRate, 16, false};
    const std::vector<int16_t> music = Music(kSourceRate, 1);
    AudioBuffer buffer;
    std::vector<VoicePtr> playing;

    BusyMixer()
    {
        buffer.data = reinterpret_cast<const uint8_t*>(music.data());
        buffer.bytes = static_cast<uint32_t>(music.size() * sizeof(int16_t));
        for (int v = 0; v < kPlaying; ++v) {
            VoicePtr voice = mixer->CreateSourceVoice(format, 4.0f, nullptr, {}, {});
            for (int k = 0; k < 4000; ++k) voice->SubmitSourceBuffer(buffer);
            voice->SetVolume(1.0f / kPlaying);
            voice->Start();
            playing.push_back(voice);
        }
    }
    BusyMixer(const BusyMixer&) = delete;  // the buffer points into music
    BusyMixer& operator=(const BusyMixer&) = delete;
};

// Pulls a period from the mixer every 10 ms, as the output does, at once
// while behind, until stopped; with `wholeStep`, each pull holds that lock
// for the whole step, as the old single mixer lock was held.
class MixingThread {
public:
    MixingThread(AudioMixer& mixer, std::mutex* wholeStep)
        : m_thread([this, &mixer, wholeStep] {
              std::vector<float> out(kStep * 2);
              auto due = std::chrono::steady_clock::now();
              while (!m_stop) {
                  {
                      std::unique_lock<std::mutex> held;
                      if (wholeStep) held = std::unique_lock<std::mutex>(*wholeStep);
                      mixer.Render(out.data(), kStep);
                  }
                  due += std::chrono::milliseconds(10);
                  std::this_thread::sleep_until(due);
              }
          })
    {
    }
    ~MixingThread() { Stop(); }
    MixingThread(const MixingThread&) = delete;
    MixingThread& operator=(const MixingThread&) = delete;

    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void MixerWithSixtyFourStreams(benchmark::State& state)
{
    auto mixer = AudioMixer::CreateInMemory(kOutputRate, 2);
    auto reverb = std::make_shared<ReverbEffect>(0.0f);
    reverb->SetParameters(GetReverbPreset(8));
    VoicePtr room = mixer->CreateSubmixVoice(2, kOutputRate, {}, {{reverb, true}});
    std::vector<std::vector<int16_t>> data;
    std::vector<VoicePtr> voices, submixes;
    const AudioFormat format{2, kSourceRate, 16, false};
    for (int v = 0; v < kVoices; ++v) {
        // A streaming player keeps four buffers of a tenth of a second in
        // rotation: the voice reads those same four over and over.
        data.push_back(Music(kSourceRate * 4 / 10, v));
        VoicePtr submix = mixer->CreateSubmixVoice(2, kSourceRate, {}, {});
        std::vector<EffectDescriptor> chain = {{std::make_shared<Zelta::CAmplitudeSampler>(), true},
                                               {std::make_shared<EchoEffect>(), false},
                                               {std::make_shared<ReverbEffect>(), false}};
        VoicePtr voice = mixer->CreateSourceVoice(format, 4.0f, nullptr, {{submix, true}, {room, true}}, chain);
        const float send[4] = {0.2f, 0.0f, 0.0f, 0.2f};
        voice->SetOutputMatrix(room.get(), 2, 2, send);
        voice->SetFrequencyRatio(1.0f + 0.001f * static_cast<float>(v));
        const uint32_t quarter = static_cast<uint32_t>(data.back().size() * sizeof(int16_t) / 4);
        for (int k = 0; k < 40000; ++k) {  // plays for an hour
            AudioBuffer buffer;
            buffer.data = reinterpret_cast<const uint8_t*>(data.back().data()) + quarter * static_cast<uint32_t>(k % 4);
            buffer.bytes = quarter;
            voice->SubmitSourceBuffer(buffer);
        }
        voice->SetVolume(1.0f / kVoices);
        voice->Start();
        voices.push_back(voice);
        submixes.push_back(submix);
    }
    std::vector<float> out(kStep * 2);
    for (auto _ : state) {
        for (int period = 0; period < kOutputRate / static_cast<int>(kStep); ++period) mixer->Render(out.data(), kStep);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BaselinePlainSum(benchmark::State& state)
{
    std::vector<std::vector<int16_t>> data;
    for (int v = 0; v < kVoices; ++v) data.push_back(Music(kSourceRate * 4 / 10, v));
    std::vector<float> out(kStep * 2);
    size_t position = 0;
    const size_t frames = static_cast<size_t>(kSourceRate) * 4 / 10;
    for (auto _ : state) {
        for (int period = 0; period < kOutputRate / static_cast<int>(kStep); ++period) {
            std::memset(out.data(), 0, out.size() * sizeof(float));
            for (const auto& pcm : data) {
                const int16_t* in = pcm.data() + ((position % frames) * 2);
                const size_t n = std::min<size_t>(kStep, frames - position % frames);
                for (size_t i = 0; i < n * 2; ++i) out[i] += static_cast<float>(in[i]) * (1.0f / 32768.0f / kVoices);
            }
            position += kStep;
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.counters["realtime"] = benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate);
}

// Starts and drops N sounds per iteration while another thread mixes;
// with wholeSteps, each voice call waits for the mixing thread's step as the
// old single mixer lock made it wait.
void StartSounds(benchmark::State& state, bool wholeSteps)
{
    const int count = static_cast<int>(state.range(0));
    BusyMixer busy;
    AudioMixer* mixer = busy.mixer.get();
    const AudioFormat& format = busy.format;
    const AudioBuffer& buffer = busy.buffer;
    std::mutex step;  // the old single lock, when wholeSteps
    MixingThread output(*mixer, wholeSteps ? &step : nullptr);
    auto call = [&](auto&& f) {
        std::unique_lock<std::mutex> held(step, std::defer_lock);
        if (wholeSteps) held.lock();
        return f();
    };
    const float pan[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    std::vector<VoicePtr> sources, submixes;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            VoicePtr submix = call([&] { return mixer->CreateSubmixVoice(2, kSourceRate, {}, {}); });
            std::vector<EffectDescriptor> chain = {{std::make_shared<Zelta::CAmplitudeSampler>(), true},
                                                   {std::make_shared<EchoEffect>(), false},
                                                   {std::make_shared<ReverbEffect>(), false}};
            VoicePtr source = call([&] { return mixer->CreateSourceVoice(format, 4.0f, nullptr, {{submix, true}}, chain); });
            call([&] { return source->SubmitSourceBuffer(buffer); });
            call([&] { return source->SetVolume(0.5f); });
            call([&] { return source->SetFrequencyRatio(1.0f); });
            call([&] { return submix->SetOutputMatrix(nullptr, 2, 2, pan); });
            call([&] { return source->Start(); });
            sources.push_back(source);
            submixes.push_back(submix);
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            call([&] { return sources[i]->SetVolume(0.0f); });
            call([&] { sources[i]->Destroy(); return 0; });
            call([&] { submixes[i]->Destroy(); return 0; });
        }
        sources.clear();
        submixes.clear();
    }
    output.Stop();
    state.counters["per sound"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void StartSoundsWhileMixing(benchmark::State& state) { StartSounds(state, false); }
void StartSoundsHeldForWholeSteps(benchmark::State& state) { StartSounds(state, true); }

// The game's thread in the frame that starts N streaming sounds, as a
// streaming player starts each (a submix; a source with the meter, an echo
// and a reverb that are off, into it; volume, pan, ratio, the echo's and
// the reverb's settings; a buffer; start), while a thread mixes the 384
// playing. Only the starts are timed; the sounds are dropped after.
// "WithTodaysSetUp" puts back beside it the set-up the game's thread did
// before: the echo's and the reverb's lines made whether on or off, the
// voice's converter made as the voice is, and every submix ordered again
// for each one made or dropped (SetOutputVoices of a submix orders them
// all, as making and dropping one did).
void FrameStartingSounds(benchmark::State& state, bool todaysSetUp)
{
    const int count = static_cast<int>(state.range(0));
    BusyMixer busy;
    AudioMixer* mixer = busy.mixer.get();
    const AudioFormat& format = busy.format;
    const AudioBuffer& buffer = busy.buffer;
    // Reordered in place of the submix order the old code made for each
    // submix made or dropped.
    VoicePtr reordered = mixer->CreateSubmixVoice(2, kOutputRate, {}, {});
    MixingThread output(*mixer, nullptr);
    const float pan[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    std::vector<VoicePtr> sources, submixes;
    std::vector<SRC_STATE*> converters;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            VoicePtr submix = mixer->CreateSubmixVoice(2, kSourceRate, {}, {});
            auto echo = std::make_shared<EchoEffect>();
            auto reverb = std::make_shared<ReverbEffect>();
            if (todaysSetUp) {
                reordered->SetOutputVoices({});
                echo->Prepare(2, kOutputRate);
                echo->SwitchOn();
                reverb->Prepare(2, kOutputRate);
                reverb->SwitchOn();
                int error = 0;
                converters.push_back(src_callback_new([](void*, float**) -> long { return 0; }, SRC_SINC_FASTEST, 2,
                                                      &error, nullptr));
            }
            std::vector<EffectDescriptor> chain = {{std::make_shared<Zelta::CAmplitudeSampler>(), true},
                                                   {echo, false},
                                                   {reverb, false}};
            VoicePtr source = mixer->CreateSourceVoice(format, 1024.0f, nullptr, {{submix, true}}, chain);
            source->SetVolume(0.5f);
            submix->SetOutputMatrix(nullptr, 2, 2, pan);
            source->SetFrequencyRatio(1.0f);
            source->SetEffectParameters(1, [](IAudioEffect& e) { static_cast<EchoEffect&>(e).SetParameters(0.0f, 0.0f, 1.0f); });
            source->DisableEffect(1);
            source->SetEffectParameters(2, [](IAudioEffect& e) { static_cast<ReverbEffect&>(e).SetParameters(GetReverbPreset(0)); });
            source->DisableEffect(2);
            source->SubmitSourceBuffer(buffer);
            source->Start();
            sources.push_back(source);
            submixes.push_back(submix);
        }
        state.PauseTiming();
        for (size_t i = 0; i < sources.size(); ++i) {
            sources[i]->Destroy();
            submixes[i]->Destroy();
            if (todaysSetUp) reordered->SetOutputVoices({});
        }
        for (SRC_STATE* converter : converters) src_delete(converter);
        converters.clear();
        sources.clear();
        submixes.clear();
        state.ResumeTiming();
    }
    output.Stop();
    state.counters["per sound"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void FrameStartingSoundsNow(benchmark::State& state) { FrameStartingSounds(state, false); }
void FrameStartingSoundsWithTodaysSetUp(benchmark::State& state) { FrameStartingSounds(state, true); }

double ThreadMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1.0e6;
}

double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void FirstStarts(benchmark::State& state)
{
    constexpr int kSounds = 300;
    const int kind = static_cast<int>(state.range(0));
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    static AudioTest::EngineFiles files;
    static const std::string name = [] {
        char pattern[] = "/tmp/audio_mix_bench.XXXXXX";
        const char* dir = mkdtemp(pattern);
        AudioTest::WaveSpec spec;
        spec.channels = 2;
        spec.rate = kSourceRate;
        const std::string path = std::string(dir ? dir : "/tmp") + "/one-second.wav";
        AudioTest::WriteFile(path, AudioTest::WaveBytes(spec, AudioTest::SquarePcm(kSourceRate, 2, 100, 0.25f)));
        return AudioTest::EnginePath(path);
    }();
    double firstCpu = 0, firstWall = 0, againCpu = 0, againWall = 0, nextCpu = 0, nextWall = 0;
    for (auto _ : state) {
        auto* sound = new Zelta::CSound(2);
        if (sound->Initialize() < 0) {
            state.SkipWithError("no sound output");
            sound->Release();
            return;
        }
        for (int h = 1; h <= kSounds; ++h) {
            const int made = kind == 2 ? sound->Create3DPlayer(name.c_str(), 1, h, 1, 0)
                                       : sound->CreatePlayer(name.c_str(), kind, h, kind == 0 ? 10 : 1, 0);
            if (made < 0) {
                state.SkipWithError("a sound was not made");
                sound->Release();
                return;
            }
        }
        // The loaders read a second of sound each: long done after this.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        sound->Update();
        // A new frame time: a loaded sound starts once a frame.
        const auto nextFrame = [] {
            if (Zelta::CCore* core = Zelta::GetCoreObject()) core->WaitFrame();
        };
        const auto frame = [&](double& cpu, double& wall) {
            nextFrame();
            const double c = ThreadMs(), w = WallMs();
            for (int h = 1; h <= kSounds; ++h) sound->Play(h, 1, 0, 0, 0);
            sound->Update();
            cpu += ThreadMs() - c;
            wall += WallMs() - w;
        };
        frame(firstCpu, firstWall);
        double mostCpu = 0, mostWall = 0;
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            nextFrame();
            const double c = ThreadMs(), w = WallMs();
            sound->Update();
            mostCpu = std::max(mostCpu, ThreadMs() - c);
            mostWall = std::max(mostWall, WallMs() - w);
        }
        nextCpu += mostCpu;
        nextWall += mostWall;
        for (int h = 1; h <= kSounds; ++h) sound->Stop(h, -1);
        sound->Update();
        sound->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
        frame(againCpu, againWall);
        sound->Release();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_cpu"] = firstCpu / n;
    state.counters["first_wall"] = firstWall / n;
    state.counters["again_cpu"] = againCpu / n;
    state.counters["again_wall"] = againWall / n;
    state.counters["next_cpu"] = nextCpu / n;
    state.counters["next_wall"] = nextWall / n;
}

BENCHMARK(FirstStarts)->Arg(0)->Arg(1)->Arg(2)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MixerWithSixtyFourStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameStartingSoundsNow)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FrameStartingSoundsWithTodaysSetUp)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StartSoundsWhileMixing)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StartSoundsHeldForWholeSteps)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BaselinePlainSum)->Unit(benchmark::kMillisecond);

}  // namespace
