// Mixing 64 streaming voices into 48 kHz stereo, each like a streaming
// player's (16-bit 44.1 kHz stereo, so every voice resamples; a submix per
// voice for its pan; the amplitude sampler, and an echo and a reverb that are
// off, in its chain), with one
// shared reverb that every voice also sends to. The baseline sums the same
// 64 streams straight into the output with no resampling, routing or effects.
// The counter "realtime" is seconds of audio mixed per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/SoundPlayers.h"
#include "platform/AudioEffects.h"
#include "platform/AudioMixer.h"

namespace {

using namespace Zelta::Platform;

constexpr int kVoices = 64;
constexpr int kOutputRate = 48000;
constexpr int kSourceRate = 44100;
constexpr uint32_t kStep = 480;  // 10 ms, one output period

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

BENCHMARK(MixerWithSixtyFourStreams)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselinePlainSum)->Unit(benchmark::kMillisecond);

}  // namespace
