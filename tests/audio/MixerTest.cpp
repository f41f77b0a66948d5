// The mixer rendering into memory: formats, resampling, matrices, filters,
// effects, buffer notices and voice destruction, against analytic results
// and measured spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "AudioFixtures.h"
#include "platform/AudioEffects.h"
#include "platform/AudioMixer.h"
#include "support/RefusedAllocations.h"

// The converters made on each thread. The program's own src_callback_new
// stands in front of the library's and passes every call on.
namespace {
thread_local size_t g_convertersMade = 0;
}  // namespace

extern "C" void* src_callback_new(long (*pull)(void*, float**), int type, int channels, int* error, void* data)
{
    using Make = void* (*)(long (*)(void*, float**), int, int, int*, void*);
    static const auto next = reinterpret_cast<Make>(::dlsym(RTLD_NEXT, "src_callback_new"));
    ++g_convertersMade;
    return next(pull, type, channels, error, data);
}

namespace {

using namespace Zelta::Platform;
using namespace AudioTest;

constexpr double kPi = 3.14159265358979323846;

// PCM of a sine in the given format: amplitude 0.5, frequency hz.
std::vector<uint8_t> SinePcm(const AudioFormat& f, double hz, int frames)
{
    std::vector<uint8_t> data(static_cast<size_t>(frames) * f.BytesPerFrame());
    uint8_t* out = data.data();
    for (int i = 0; i < frames; ++i) {
        const double v = 0.5 * std::sin(2 * kPi * hz * i / f.sampleRate);
        for (int c = 0; c < f.channels; ++c) {
            switch (f.bitsPerSample) {
            case 8: *out++ = static_cast<uint8_t>(std::lround(v * 127.0) + 128); break;
            case 16: {
                const int16_t s = static_cast<int16_t>(std::lround(v * 32767.0));
                std::memcpy(out, &s, 2);
                out += 2;
                break;
            }
            case 24: {
                const int32_t s = static_cast<int32_t>(std::lround(v * 8388607.0));
                out[0] = static_cast<uint8_t>(s), out[1] = static_cast<uint8_t>(s >> 8), out[2] = static_cast<uint8_t>(s >> 16);
                out += 3;
                break;
            }
            case 32:
                if (f.isFloat) {
                    const float s = static_cast<float>(v);
                    std::memcpy(out, &s, 4);
                } else {
                    const int32_t s = static_cast<int32_t>(std::llround(v * 2147483647.0));
                    std::memcpy(out, &s, 4);
                }
                out += 4;
                break;
            }
        }
    }
    return data;
}

// Mono float PCM holding value in every frame.
std::vector<uint8_t> ConstantPcm(float value, int frames)
{
    std::vector<uint8_t> data(static_cast<size_t>(frames) * 4);
    for (int i = 0; i < frames; ++i) std::memcpy(&data[static_cast<size_t>(i) * 4], &value, 4);
    return data;
}

std::vector<float> Render(AudioMixer& mixer, uint32_t frames)
{
    std::vector<float> out(static_cast<size_t>(frames) * mixer.GetMasteringVoice()->GetInputChannels());
    mixer.Render(out.data(), frames);
    return out;
}

// The amplitude of the hz component of channel 0 over n frames from `from`,
// through the Blackman-Harris window.
double ToneAmplitude(const std::vector<float>& out, int channels, size_t from, size_t n, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double weight = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double w = BlackmanHarris(i, n);
        sum += w * out[(from + i) * static_cast<size_t>(channels)] * std::polar(1.0, -2.0 * kPi * hz * static_cast<double>(i) / rate);
        weight += w;
    }
    return 2.0 * std::abs(sum) / weight;
}

struct Spectrum {
    double tone;       // amplitude at the tone
    double worstSpur;  // largest amplitude anywhere else, and where
    double spurHz;
};

// The tone, and the largest component more than the window's main lobe away
// from it at every bin of an n-point transform (n a power of two).
Spectrum Analyse(const std::vector<float>& out, int channels, size_t from, size_t n, double hz, double rate)
{
    double weight = 0.0;
    const std::vector<std::complex<double>> x = WindowedTransform(out, channels, from, n, weight);
    Spectrum s{ToneAmplitude(out, channels, from, n, hz, rate), 0.0, 0.0};
    const double bin = rate / static_cast<double>(n);
    for (size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * bin;
        if (std::fabs(f - hz) <= 5 * bin) continue;
        const double a = 2.0 * std::abs(x[k]) / weight;
        if (a > s.worstSpur) s.worstSpur = a, s.spurHz = f;
    }
    return s;
}

double Decibels(double ratio) { return 20.0 * std::log10(ratio); }

AudioBuffer Whole(const std::vector<uint8_t>& data, uint32_t flags = 0, void* context = nullptr)
{
    AudioBuffer b;
    b.data = data.data();
    b.bytes = static_cast<uint32_t>(data.size());
    b.flags = flags;
    b.context = context;
    return b;
}

TEST(AudioMixer, SineThroughEveryFormatAndRatioMatchesTheAnalyticWave)
{
    struct Case {
        int bits;
        bool isFloat;
        int sourceRate;
        float ratio;
        double bound;  // RMS error
    };
    const Case cases[] = {
        {8, false, 48000, 1.0f, 0.006},   {16, false, 48000, 1.0f, 1e-4}, {24, false, 48000, 1.0f, 1e-5},
        {32, false, 48000, 1.0f, 1e-6},   {32, true, 48000, 1.0f, 1e-6},  {16, false, 44100, 1.0f, 2e-3},
        {16, false, 22050, 1.0f, 4e-3},   {16, false, 48000, 0.5f, 2e-3}, {16, false, 48000, 1.7f, 2e-3},
        {24, false, 96000, 1.0f, 1e-3},   {8, false, 11025, 2.0f, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + " rate " + std::to_string(c.sourceRate) + " ratio " +
                     std::to_string(c.ratio));
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        AudioFormat f{2, c.sourceRate, c.bits, c.isFloat};
        const double hz = 440.0;
        const auto pcm = SinePcm(f, hz, c.sourceRate);  // one second
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_TRUE(voice);
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.ratio));
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        const uint32_t frames = 9000;
        const auto out = Render(*mixer, frames);
        // Output frame i reads source position i * step.
        const double step = c.ratio * c.sourceRate / 48000.0;
        double error = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            const double expected = 0.5 * std::sin(2 * kPi * hz * (i * step) / c.sourceRate);
            error += (out[i * 2] - expected) * (out[i * 2] - expected) + (out[i * 2 + 1] - expected) * (out[i * 2 + 1] - expected);
        }
        EXPECT_LT(std::sqrt(error / (2.0 * frames)), c.bound);
        EXPECT_EQ(static_cast<uint64_t>(std::floor(frames * step)), voice->GetState().samplesPlayed);
    }
}

// What the mixer's rate at ratio 1 plays is the data itself, sample for
// sample, whatever its format.
TEST(AudioMixer, SourcesAtTheMixersRateAreBitExact)
{
    for (const AudioFormat& f : {AudioFormat{2, 48000, 16, false}, AudioFormat{1, 48000, 24, false},
                                 AudioFormat{2, 48000, 32, true}}) {
        SCOPED_TRACE(f.bitsPerSample);
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        const auto pcm = SinePcm(f, 10000.0, 4800);
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        const auto out = Render(*mixer, 4800);
        for (size_t i = 0; i < 4800; ++i) {
            float sample = 0.0f;
            if (f.bitsPerSample == 16) {
                int16_t v;
                std::memcpy(&v, &pcm[i * 4], 2);
                sample = static_cast<float>(v) / 32768.0f;
            } else if (f.bitsPerSample == 24) {
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(pcm[i * 3]) << 8 |
                                                       static_cast<uint32_t>(pcm[i * 3 + 1]) << 16 |
                                                       static_cast<uint32_t>(pcm[i * 3 + 2]) << 24) >> 8;
                sample = static_cast<float>(v) / 8388608.0f;
            } else {
                std::memcpy(&sample, &pcm[i * 8], 4);
            }
            ASSERT_EQ(sample, out[i * 2]) << "frame " << i;
        }
    }
}

// A 10 kHz tone from 44.1 kHz is the hard case of resampling to 48 kHz: an
// interpolator between neighbouring frames leaves images of it across the
// band and dulls it.
TEST(AudioMixer, ResampledTonesKeepTheirLevelWithNoSpur)
{
    struct Case {
        int rate;
        float ratio;
        double hz;  // the tone in the source
    };
    const Case cases[] = {
        {44100, 1.0f, 10000.0},
        {22050, 1.0f, 7000.0},
        {48000, 1.25f, 8000.0},  // a frequency ratio on the mixer's own rate
        {96000, 1.0f, 15000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz at ratio " + std::to_string(c.ratio));
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        const AudioFormat f{1, c.rate, 16, false};
        const auto pcm = SinePcm(f, c.hz, c.rate);
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.ratio));
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        const auto out = Render(*mixer, 24000);
        const double heard = c.hz * c.ratio;
        const Spectrum s = Analyse(out, 2, 4000, 16384, heard, 48000.0);
        EXPECT_NEAR(0.0, Decibels(s.tone / 0.5), 0.1) << "level";
        EXPECT_LT(Decibels(s.worstSpur / s.tone), -60.0) << "spur at " << s.spurHz << " Hz";
    }
}

// A ratio that changes while a sound plays moves its pitch from there on,
// without a click where it changes: every step between neighbouring output
// frames stays within what the faster tone itself can make.
TEST(AudioMixer, FrequencyRatioChangesMoveThePitchWithoutAClick)
{
    struct Case {
        int rate;
        float before, after;
    };
    const Case cases[] = {{48000, 1.0f, 1.5f}, {48000, 1.5f, 1.0f}, {44100, 1.0f, 0.8f}, {48000, 1.0f, 0.999f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.before) + " to " + std::to_string(c.after));
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        const AudioFormat f{1, c.rate, 16, false};
        const double hz = 440.0;
        const auto pcm = SinePcm(f, hz, c.rate * 2);
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.before));
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        auto out = Render(*mixer, 4000);
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.after));
        const auto rest = Render(*mixer, 28000);
        out.insert(out.end(), rest.begin(), rest.end());
        const double limit = 2.0 * kPi * hz * std::max(c.before, c.after) / 48000.0 * 0.5 * 1.05;
        for (size_t i = 1000; i + 1 < out.size() / 2; ++i)
            ASSERT_LE(std::fabs(out[(i + 1) * 2] - out[i * 2]), limit) << "output frame " << i;
        const Spectrum s = Analyse(out, 2, 8000, 16384, hz * c.after, 48000.0);
        EXPECT_NEAR(0.0, Decibels(s.tone / 0.5), 0.1) << "the tone at its new pitch";
        EXPECT_LT(Decibels(s.worstSpur / s.tone), -60.0) << "spur at " << s.spurHz << " Hz";
    }
}

// A sound at the mixer's own rate is copied straight across until its ratio
// first leaves 1; from there the converter carries the same wave on, its
// pitch gliding to the new one, with no jump in its phase. Until the switch
// the output is the analytic wave; from there every three frames in a row
// lie on a sine whose pitch is between the old and the new one, and once
// the glide is over, on the new one. A jump of the phase lies off them all.
TEST(AudioMixer, TheConverterTakesOverInPhaseWhenTheRatioFirstLeavesOne)
{
    struct Case {
        double hz;
        float after;
    };
    const Case cases[] = {{3000.0, 1.01f}, {500.0, 1.001f}, {3000.0, 0.99f}, {2000.0, 1.5f}, {1000.0, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz, 1 to " + std::to_string(c.after));
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        const AudioFormat f{1, 48000, 32, true};
        const auto pcm = SinePcm(f, c.hz, 48000 * 3);
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        const uint32_t before = 48000;
        auto out = Render(*mixer, before);
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.after));
        const auto rest = Render(*mixer, 24000);
        out.insert(out.end(), rest.begin(), rest.end());
        const double low = c.hz * std::min(1.0f, c.after), high = c.hz * std::max(1.0f, c.after);
        const size_t glide = 1024;  // the glide lasts one step of the mixer (512 frames); this is past it
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = before - 1000; i < before + 20000; ++i) {
            double off;
            if (i < before) {
                off = std::fabs(out[i * 2] - 0.5 * std::sin(2 * kPi * c.hz * static_cast<double>(i) / 48000.0));
            } else {
                const double from = i < before + glide ? low : c.hz * c.after;
                const double to = i < before + glide ? high : c.hz * c.after;
                off = OffTheSines(out[(i - 1) * 2], out[i * 2], out[(i + 1) * 2], from, to, 48000.0);
            }
            if (off > worst) worst = off, at = i;
        }
        EXPECT_LT(Decibels(worst / 0.5), -60.0) << "at output frame " << at << ", the switch at " << before;
    }
}

// A ratio that changes moves the pitch over the next few milliseconds, the
// first change as every later one: a change that lands at once, a step, is
// heard as a click, a burst across the band above the tone. A sound at the
// mixer's own rate is read straight across until its ratio first leaves 1,
// and the converter that takes over from there ramps as it does for every
// later change of the same size. Around each change the power above 6 kHz
// of a 1 kHz tone doubling its pitch is measured; the first may lie no
// higher than a later one.
TEST(AudioMixer, TheFirstPitchChangeRampsAsEveryLaterOneDoes)
{
    struct Case {
        int mixerRate, soundRate;
    };
    for (const Case c : {Case{48000, 48000}, Case{44100, 44100}, Case{48000, 44100}, Case{44100, 48000}}) {
        SCOPED_TRACE("a " + std::to_string(c.soundRate) + " Hz sound on a " + std::to_string(c.mixerRate) +
                     " Hz mixer");
        auto mixer = AudioMixer::CreateInMemory(c.mixerRate, 2);
        const AudioFormat f{1, c.soundRate, 32, true};
        const auto pcm = SinePcm(f, 1000.0, c.soundRate * 4);
        VoicePtr voice = mixer->CreateSourceVoice(f, 4.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
        ASSERT_EQ(0, voice->Start());
        // Half a second at ratio 1, then 2, 1 and 2 again, a quarter second each.
        const uint32_t steady = static_cast<uint32_t>(c.mixerRate / 2), part = static_cast<uint32_t>(c.mixerRate / 4);
        std::vector<float> out = Render(*mixer, steady);
        std::vector<size_t> changes;
        for (const float ratio : {2.0f, 1.0f, 2.0f}) {
            changes.push_back(out.size() / 2);
            ASSERT_EQ(0, voice->SetFrequencyRatio(ratio));
            const auto more = Render(*mixer, part);
            out.insert(out.end(), more.begin(), more.end());
        }
        // 2048 frames from a quarter of them before the change: the whole
        // ramp, and some steady tone on either side.
        const auto around = [&](size_t change) { return PowerAbove(out, 2, change - 512, 2048, 6000.0, c.mixerRate); };
        const double first = around(changes[0]), later = around(changes[2]);
        EXPECT_LT(later, -70.0) << "a later change";
        EXPECT_LT(first, later + 6.0) << "the first change, against " << later << " dB for a later one";
    }
}

// A resampled sound is heard to its end: what the converter has read ahead
// when the queue runs dry still comes out, and then every frame has played.
TEST(AudioMixer, AResampledSoundIsHeardToItsLastFrame)
{
    struct Case {
        int rate;
        float ratio;
    };
    for (const Case& c : {Case{44100, 1.0f}, Case{22050, 1.0f}, Case{48000, 0.5f}, Case{96000, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz at ratio " + std::to_string(c.ratio));
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        const AudioFormat f{1, c.rate, 32, true};
        const int frames = c.rate / 10;
        const auto data = ConstantPcm(0.5f, frames);
        VoicePtr voice = mixer->CreateSourceVoice(f, 2.0f, nullptr, {}, {});
        ASSERT_EQ(0, voice->SetFrequencyRatio(c.ratio));
        ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(data, AudioBuffer::kEndOfStream)));
        ASSERT_EQ(0, voice->Start());
        const size_t heard = static_cast<size_t>(frames / (c.ratio * c.rate / 48000.0));  // output frames
        const auto out = Render(*mixer, static_cast<uint32_t>(heard + 2000));
        // Away from the edges, where the filter rings, the sound is there.
        for (size_t i = 300; i + 300 < heard; ++i) ASSERT_NEAR(0.5f, out[i * 2], 2e-3f) << "output frame " << i;
        for (size_t i = heard + 300; i < heard + 2000; ++i) ASSERT_EQ(0.0f, out[i * 2]) << "output frame " << i;
        EXPECT_EQ(static_cast<uint64_t>(frames), voice->GetState().samplesPlayed);
    }
}

TEST(AudioMixer, FrequencyRatiosBelowTheFloorAreRefusedAndTheOldOneKept)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    VoicePtr voice = mixer->CreateSourceVoice({1, 48000, 16, false}, 2.0f, nullptr, {}, {});
    ASSERT_TRUE(voice);
    EXPECT_EQ(0, voice->SetFrequencyRatio(1.0f / 1024.0f));
    EXPECT_EQ(0, voice->SetFrequencyRatio(0.75f));
    EXPECT_EQ(-1, voice->SetFrequencyRatio(1.0f / 2048.0f));
    EXPECT_EQ(-1, voice->SetFrequencyRatio(std::nanf("")));
    EXPECT_FLOAT_EQ(0.75f, voice->GetFrequencyRatio());
    EXPECT_EQ(0, voice->SetFrequencyRatio(8.0f));
    EXPECT_FLOAT_EQ(2.0f, voice->GetFrequencyRatio());  // cut to the voice's maximum
    EXPECT_FALSE(mixer->CreateSourceVoice({1, 48000, 12, false}, 2.0f, nullptr, {}, {}));
}

// A constant source makes every matrix entry readable in the output.
TEST(AudioMixer, MatricesVolumesAndSubmixesScaleEachPath)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 6);
    std::vector<uint8_t> dc(2 * 480 * 2);
    for (size_t i = 0; i < dc.size() / 2; ++i) {
        const int16_t v = i % 2 ? 8192 : 16384;  // left 0.5, right 0.25
        std::memcpy(&dc[i * 2], &v, 2);
    }
    VoicePtr submix = mixer->CreateSubmixVoice(2, 48000, {}, {});
    ASSERT_TRUE(submix);
    VoicePtr voice = mixer->CreateSourceVoice({2, 48000, 16, false}, 1.0f, nullptr, {{submix, false}}, {});
    ASSERT_TRUE(voice);
    const float toSubmix[4] = {1.0f, 0.0f, 0.5f, 0.5f};  // L = l; R = (l + r) / 2
    ASSERT_EQ(0, voice->SetOutputMatrix(submix.get(), 2, 2, toSubmix));
    float toMaster[12] = {};
    toMaster[0 * 2 + 0] = 1.0f;  // front left  <- L
    toMaster[1 * 2 + 1] = 1.0f;  // front right <- R
    toMaster[4 * 2 + 0] = 0.5f;  // back left   <- L / 2
    toMaster[5 * 2 + 1] = 2.0f;  // back right  <- 2 R
    ASSERT_EQ(0, submix->SetOutputMatrix(nullptr, 2, 6, toMaster));
    EXPECT_EQ(-1, submix->SetOutputMatrix(nullptr, 2, 2, toMaster));  // wrong shape
    voice->SetVolume(0.5f);
    submix->SetVolume(2.0f);
    mixer->GetMasteringVoice()->SetVolume(0.5f);
    voice->SubmitSourceBuffer(Whole(dc));
    voice->Start();
    const auto out = Render(*mixer, 256);
    // Source after volume: l 0.25, r 0.125; submix L 0.25, R 0.1875, then x2, then master x0.5.
    const float expected[6] = {0.25f, 0.1875f, 0.0f, 0.0f, 0.125f, 0.375f};
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(expected[c], out[100 * 6 + c], 1e-6) << "channel " << c;
}

// The state-variable low-pass's response H(z) = f^2 z^-1 / ((1 - z^-1)^2 + f q z^-1 (1 - z^-1) + f^2 z^-1).
double LowPassGain(double f, double q, double omega)
{
    const std::complex<double> zi = std::polar(1.0, -omega);
    const std::complex<double> one(1.0, 0.0);
    const auto h = f * f * zi / ((one - zi) * (one - zi) + f * q * zi * (one - zi) + f * f * zi);
    return std::abs(h);
}

TEST(AudioMixer, SendLowPassFollowsTheFilterResponse)
{
    const float cutoff = CutoffToRadianFrequency(2000.0f, 48000);
    for (const double hz : {100.0, 1000.0, 2000.0, 6000.0, 12000.0}) {
        SCOPED_TRACE(hz);
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        AudioFormat f{1, 48000, 32, true};
        const auto pcm = SinePcm(f, hz, 48000);
        VoicePtr voice = mixer->CreateSourceVoice(f, 1.0f, nullptr, {{mixer->GetMasteringVoice(), true}}, {});
        ASSERT_TRUE(voice);
        ASSERT_EQ(0, voice->SetOutputFilterParameters(nullptr, {FilterType::LowPass, cutoff, 1.0f}));
        EXPECT_EQ(-1, voice->SetOutputFilterParameters(nullptr, {FilterType::LowPass, 1.5f, 1.0f}));
        voice->SubmitSourceBuffer(Whole(pcm));
        voice->Start();
        const auto out = Render(*mixer, 24000);
        double power = 0.0;
        for (size_t i = 12000; i < 24000; ++i) power += static_cast<double>(out[i * 2]) * out[i * 2];
        const double amplitude = std::sqrt(2.0 * power / 12000.0);
        EXPECT_NEAR(LowPassGain(cutoff, 1.0, 2 * kPi * hz / 48000.0), amplitude / 0.5, 0.005);
    }
}

TEST(AudioMixer, EchoRepeatsAnImpulseAfterItsDelayWithItsFeedback)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    auto echo = std::make_shared<EchoEffect>();
    AudioFormat f{1, 48000, 32, true};
    std::vector<uint8_t> impulse(48000 * 4, 0);
    const float one = 1.0f;
    std::memcpy(impulse.data(), &one, 4);
    VoicePtr voice = mixer->CreateSourceVoice(f, 1.0f, nullptr, {}, {{echo, true}});
    ASSERT_TRUE(voice);
    voice->SetEffectParameters(0, [](IAudioEffect& e) { static_cast<EchoEffect&>(e).SetParameters(0.5f, 0.25f, 10.0f); });
    voice->SubmitSourceBuffer(Whole(impulse));
    voice->Start();
    const auto out = Render(*mixer, 2000);
    std::vector<std::pair<size_t, float>> peaks;
    for (size_t i = 0; i < 2000; ++i)
        if (std::fabs(out[i * 2]) > 1e-6f) peaks.emplace_back(i, out[i * 2]);
    ASSERT_EQ(5u, peaks.size());
    const std::pair<size_t, float> expected[] = {{0, 0.5f}, {480, 0.5f}, {960, 0.125f}, {1440, 0.03125f}, {1920, 0.0078125f}};
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(expected[k].first, peaks[k].first);
        EXPECT_FLOAT_EQ(expected[k].second, peaks[k].second);
    }
}

TEST(AudioMixer, ReverbPresetsAddATailThatDecays)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    auto reverb = std::make_shared<ReverbEffect>(0.0f);
    reverb->SetParameters(GetReverbPreset(8));  // concert hall
    VoicePtr room = mixer->CreateSubmixVoice(2, 48000, {}, {{reverb, true}});
    AudioFormat f{1, 48000, 32, true};
    std::vector<uint8_t> impulse(4800 * 4, 0);
    const float one = 1.0f;
    std::memcpy(impulse.data(), &one, 4);
    VoicePtr voice = mixer->CreateSourceVoice(f, 1.0f, nullptr, {{room, false}}, {});
    voice->SubmitSourceBuffer(Whole(impulse));
    voice->Start();
    const auto out = Render(*mixer, 48000 * 3);
    auto energy = [&](size_t from, size_t to) {
        double e = 0;
        for (size_t i = from; i < to; ++i) e += out[i * 2] * out[i * 2];
        return e;
    };
    EXPECT_EQ(0.0, energy(0, 100));  // nothing before the reflections
    const double early = energy(0, 24000), late = energy(96000, 120000);
    EXPECT_GT(early, 0.0);
    EXPECT_GT(late, 0.0);
    EXPECT_LT(late, early * 0.01);  // a 3.9 s decay falls more than 20 dB in 2 s
    EXPECT_EQ(-10000, GetReverbPreset(0).room);
    EXPECT_EQ(kReverbPresetCount - 1, 29);
}

// A preset's room and reverb levels set the level of its tail: white noise
// comes out of a send-only reverb at the room level times the reverb level
// (the preset's reflections lie 26 dB below), within 2 dB. The all-passes
// spread the tail in time at gain 1; made with the diffusion applied to
// their input alone, they raised it by some 8 dB (and a constant by 7
// times).
TEST(AudioMixer, AReverbsTailCarriesNoiseAtItsLevels)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    auto reverb = std::make_shared<ReverbEffect>(0.0f);
    const I3DL2Parameters& generic = GetReverbPreset(1);
    reverb->SetParameters(generic);
    VoicePtr room = mixer->CreateSubmixVoice(1, 48000, {}, {{reverb, true}});
    ASSERT_TRUE(room);
    const size_t frames = 2 * 48000;
    std::vector<float> noise(frames);
    uint32_t state = 20261215u;
    double power = 0.0;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
        power += static_cast<double>(v) * v;
    }
    std::vector<uint8_t> pcm(frames * 4);
    std::memcpy(pcm.data(), noise.data(), pcm.size());
    VoicePtr voice = mixer->CreateSourceVoice(AudioFormat{1, 48000, 32, true}, 1.0f, nullptr, {{room, false}}, {});
    ASSERT_TRUE(voice);
    ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(pcm)));
    ASSERT_EQ(0, voice->Start());
    const std::vector<float> out = Render(*mixer, static_cast<uint32_t>(frames));
    // The second second, once the tail has built up.
    double heard = 0.0;
    for (size_t i = frames / 2; i < frames; ++i) heard += static_cast<double>(out[i * 2]) * out[i * 2];
    const double gain = std::sqrt(heard / (frames / 2) / (power / frames));
    const double level = std::pow(10.0, (generic.room + generic.reverb) / 2000.0);
    EXPECT_NEAR(0.0, 20.0 * std::log10(gain / level), 2.0) << "gain " << gain << " for " << level;
}

// Starting a voice costs the thread that starts it little, and the same
// whatever else plays. The voices are made as a streaming sound makes its
// own: a submix, and a 44.1 kHz source into it through an echo and a reverb
// that are off. A frame that started 300 of them spent most of its time in
// the echo's half-second line, in the converter, and in ordering every
// submix again for each new one.
TEST(AudioMixer, StartingAVoiceCostsTheCallerTheSameWhateverElsePlays)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    const AudioFormat f{1, 44100, 16, false};
    const std::vector<uint8_t> pcm = SinePcm(f, 441.0, 4410);
    struct Cost {
        size_t allocations, bytes, converters;
    };
    std::vector<VoicePtr> voices;
    auto start = [&] {
        const std::vector<EffectDescriptor> chain = {{std::make_shared<EchoEffect>(), false},
                                                     {std::make_shared<ReverbEffect>(), false}};
        const size_t converters = g_convertersMade;
        const ZeltaTest::ThreadAllocations made;
        VoicePtr submix = mixer->CreateSubmixVoice(1, 44100, {}, {});
        VoicePtr source = mixer->CreateSourceVoice(f, 1024.0f, nullptr, {{submix, true}}, chain);
        EXPECT_TRUE(submix && source);
        if (source) {
            EXPECT_EQ(0, source->SubmitSourceBuffer(Whole(pcm)));
            EXPECT_EQ(0, source->Start());
        }
        const Cost cost{made.Count(), made.Bytes(), g_convertersMade - converters};
        voices.push_back(std::move(submix));
        voices.push_back(std::move(source));
        return cost;
    };
    const Cost alone = start();
    for (int i = 0; i < 299; ++i) start();
    const Cost among300 = start();
    for (const Cost& cost : {alone, among300}) {
        // The voice's own blocks of a mix step, its queue and its sends.
        EXPECT_LT(cost.bytes, 32u * 1024u);
        EXPECT_EQ(0u, cost.converters) << "the converter is made when the voice is first mixed";
    }
    // The lists of voices grow now and then (their room doubles), and never
    // by a block per voice already there.
    EXPECT_LE(among300.allocations, alone.allocations + 2);

    // Each source is heard, converted, from the first step.
    const size_t converters = g_convertersMade;
    const std::vector<float> out = Render(*mixer, 512);
    EXPECT_EQ(301u, g_convertersMade - converters);
    float loudest = 0.0f;
    for (size_t i = 256; i < 512; ++i) loudest = std::max(loudest, out[i * 2]);
    EXPECT_NEAR(301 * 0.5, loudest, 301 * 0.05);
}

// An echo's line is made when it is switched on: refused, the echo stays
// off and the voice plays on dry; given, it echoes.
TEST(AudioMixer, AnEchoSwitchedOnLaterMakesItsLineThen)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    auto echo = std::make_shared<EchoEffect>();
    echo->SetParameters(0.5f, 0.0f, 10.0f);
    std::vector<uint8_t> impulse(48000 * 4, 0);
    const float one = 1.0f;
    std::memcpy(impulse.data(), &one, 4);
    VoicePtr voice = mixer->CreateSourceVoice({1, 48000, 32, true}, 1.0f, nullptr, {}, {{echo, false}});
    ASSERT_TRUE(voice);
    {
        ZeltaTest::RefusedAllocations refused({.heapBytes = 480 * sizeof(float)});
        EXPECT_EQ(-1, voice->EnableEffect(0));
        EXPECT_GT(refused.Refused(), 0u);
    }
    EXPECT_FALSE(voice->IsEffectEnabled(0));
    ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(impulse)));
    ASSERT_EQ(0, voice->Start());
    std::vector<float> out = Render(*mixer, 1000);
    EXPECT_EQ(1.0f, out[0]);
    EXPECT_EQ(0.0f, out[480 * 2]);
    ASSERT_EQ(0, voice->EnableEffect(0));
    ASSERT_EQ(0, voice->Stop());
    ASSERT_EQ(0, voice->FlushSourceBuffers());
    ASSERT_EQ(0, voice->SubmitSourceBuffer(Whole(impulse)));
    ASSERT_EQ(0, voice->Start());
    out = Render(*mixer, 1000);
    EXPECT_EQ(0.5f, out[0]);
    EXPECT_EQ(0.5f, out[480 * 2]);
}

// Submixes are mixed before the submixes they send to, however they were
// made, destroyed and sent on again: a constant 1 sent into every submix
// reaches the mastering voice once for each way there is, in the same step.
// Graphs by a fixed set of seeds; ZELTA_SUBMIX_GRAPHS asks for more by hand.
TEST(AudioMixer, SubmixesAreMixedBeforeTheirTargetsWhateverTheirHistory)
{
    const char* asked = std::getenv("ZELTA_SUBMIX_GRAPHS");
    const uint32_t graphs = asked ? static_cast<uint32_t>(std::strtoul(asked, nullptr, 10)) : 40;
    const std::vector<uint8_t> ones = ConstantPcm(1.0f, 512);
    for (uint32_t seed = 1; seed <= graphs; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        auto mixer = AudioMixer::CreateInMemory(48000, 1);
        struct Node {
            VoicePtr voice;
            std::vector<size_t> targets;  // indices of earlier nodes; empty: the mastering voice
            bool alive = true;
        };
        std::vector<Node> nodes;
        auto sendsTo = [&](const std::vector<size_t>& targets) {
            std::vector<SendDescriptor> sends;
            for (size_t t : targets) sends.push_back({nodes[t].voice, false});
            return sends;
        };
        auto someTargets = [&](size_t below) {
            std::vector<size_t> targets;
            for (size_t t = 0; t < below; ++t)
                if (nodes[t].alive && pick(3) == 0) targets.push_back(t);
            return targets;
        };
        auto make = [&](size_t count) {
            for (size_t i = 0; i < count; ++i) {
                Node node;
                node.targets = someTargets(nodes.size());
                node.voice = mixer->CreateSubmixVoice(1, 48000, sendsTo(node.targets), {});
                ASSERT_TRUE(node.voice);
                nodes.push_back(std::move(node));
            }
        };
        make(4 + pick(6));
        for (size_t k = 0, n = pick(3); k < n; ++k) {
            Node& gone = nodes[pick(nodes.size())];
            gone.voice->Destroy();
            gone.alive = false;
        }
        make(1 + pick(6));
        for (size_t k = 0, n = pick(3); k < n; ++k) {
            const size_t i = pick(nodes.size());
            if (!nodes[i].alive) continue;
            nodes[i].targets = someTargets(i);
            ASSERT_EQ(0, nodes[i].voice->SetOutputVoices(sendsTo(nodes[i].targets)));
        }
        // Ways to the mastering voice, by construction: a send to a
        // destroyed submix carries nothing.
        std::vector<double> ways(nodes.size(), 0.0);
        double expected = 0.0;
        std::vector<size_t> alive;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!nodes[i].alive) continue;
            if (nodes[i].targets.empty()) ways[i] = 1.0;
            for (size_t t : nodes[i].targets) ways[i] += ways[t];
            expected += ways[i];
            alive.push_back(i);
        }
        VoicePtr source = mixer->CreateSourceVoice({1, 48000, 32, true}, 1.0f, nullptr, sendsTo(alive), {});
        ASSERT_TRUE(source);
        ASSERT_EQ(0, source->SubmitSourceBuffer(Whole(ones)));
        ASSERT_EQ(0, source->Start());
        const std::vector<float> out = Render(*mixer, 512);
        EXPECT_EQ(expected, out[0]);
        EXPECT_EQ(expected, out[511]);
    }
}

struct Recorder : IVoiceCallback {
    std::mutex lock;
    std::vector<std::string> events;
    void Add(std::string e)
    {
        std::lock_guard<std::mutex> g(lock);
        events.push_back(std::move(e));
    }
    void OnBufferStart(void* c) override { Add("start " + std::to_string(reinterpret_cast<uintptr_t>(c))); }
    void OnBufferEnd(void* c) override { Add("end " + std::to_string(reinterpret_cast<uintptr_t>(c))); }
    void OnStreamEnd() override { Add("stream end"); }
};

TEST(AudioMixer, BufferNoticesComeInOrderAndStateCountsWhatWasRead)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    auto recorder = std::make_shared<Recorder>();
    AudioFormat f{1, 48000, 16, false};
    std::vector<uint8_t> a(100 * 2, 1), b(300 * 2, 1), c(50 * 2, 1);
    VoicePtr voice = mixer->CreateSourceVoice(f, 1.0f, recorder, {}, {});
    voice->SubmitSourceBuffer(Whole(a, 0, reinterpret_cast<void*>(1)));
    voice->SubmitSourceBuffer(Whole(b, 0, reinterpret_cast<void*>(2)));
    voice->SubmitSourceBuffer(Whole(c, AudioBuffer::kEndOfStream, reinterpret_cast<void*>(3)));
    EXPECT_EQ(3u, voice->GetState().buffersQueued);
    voice->Start();
    Render(*mixer, 200);
    {
        std::lock_guard<std::mutex> g(recorder->lock);
        EXPECT_EQ((std::vector<std::string>{"start 1", "end 1", "start 2"}), recorder->events);
    }
    EXPECT_EQ(2u, voice->GetState().buffersQueued);
    EXPECT_EQ(reinterpret_cast<void*>(2), voice->GetState().currentContext);
    Render(*mixer, 400);
    std::unique_lock<std::mutex> g(recorder->lock);
    EXPECT_EQ((std::vector<std::string>{"start 1", "end 1", "start 2", "end 2", "start 3", "end 3", "stream end"}),
              recorder->events);
    EXPECT_EQ(450u, voice->GetState().samplesPlayed);
    EXPECT_EQ(0u, voice->GetState().buffersQueued);
    recorder->events.clear();
    g.unlock();
    voice->SubmitSourceBuffer(Whole(a, 0, reinterpret_cast<void*>(4)));
    voice->SubmitSourceBuffer(Whole(b, 0, reinterpret_cast<void*>(5)));
    Render(*mixer, 10);
    voice->FlushSourceBuffers();  // the buffer being read stays, the rest end
    Render(*mixer, 200);
    g.lock();
    EXPECT_EQ((std::vector<std::string>{"start 4", "end 5", "end 4"}), recorder->events);
    const std::vector<uint8_t> odd(3, 0);
    EXPECT_EQ(-1, voice->SubmitSourceBuffer(Whole(odd)));  // not whole frames
    const AudioBuffer some[] = {Whole(a), Whole(odd)};
    EXPECT_EQ(-1, voice->SubmitSourceBuffers(some));
    EXPECT_EQ(0u, voice->GetState().buffersQueued) << "all or nothing";
    recorder->events.clear();
    g.unlock();

    // A trim keeps the head even before it is read, drops from the first
    // buffer refused on, and tells nobody: the caller knows what it dropped.
    for (uintptr_t id : {6, 7, 8, 9}) voice->SubmitSourceBuffer(Whole(a, 0, reinterpret_cast<void*>(id)));
    std::vector<uintptr_t> asked;
    EXPECT_EQ(2, voice->TrimSourceBuffers([&](void* c) {
        const auto id = reinterpret_cast<uintptr_t>(c);
        asked.push_back(id);
        return id != 6 && id != 8;
    }));
    EXPECT_EQ((std::vector<uintptr_t>{6, 7, 8}), asked);
    Render(*mixer, 300);
    g.lock();
    EXPECT_EQ((std::vector<std::string>{"start 6", "end 6", "start 7", "end 7"}), recorder->events);
}

// Stopping a voice and flushing it lets go of everything it held, the
// buffer it was reading and what its resampler had read ahead of the output
// included: when it starts again, only what was submitted since is heard.
// A buffer the resampler had taken whole, its end not yet heard, ends then.
TEST(AudioMixer, AStoppedVoiceFlushedKeepsNothingOfWhatItRead)
{
    struct Case {
        int rate;
        int frames;       // of the first buffer
        uint32_t heard;   // output frames before the stop
    };
    for (const Case c : {Case{48000, 4800, 1000}, Case{44100, 4800, 1000}, Case{44100, 1000, 1034}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.frames) + " frames");
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        auto recorder = std::make_shared<Recorder>();
        const AudioFormat f{1, c.rate, 32, true};
        const auto before = ConstantPcm(0.25f, c.frames), after = ConstantPcm(-0.5f, 4800);
        VoicePtr voice = mixer->CreateSourceVoice(f, 1.0f, recorder, {}, {});
        voice->SubmitSourceBuffer(Whole(before, 0, reinterpret_cast<void*>(1)));
        voice->Start();
        Render(*mixer, c.heard);
        voice->Stop();
        ASSERT_EQ(0, voice->FlushSourceBuffers());
        voice->SubmitSourceBuffer(Whole(after, 0, reinterpret_cast<void*>(2)));
        voice->Start();
        const auto out = Render(*mixer, 2000);
        for (size_t i = 0; i < 2000; ++i) ASSERT_LT(out[i * 2], 0.0f) << "output frame " << i;
        EXPECT_NEAR(-0.5f, out[1500 * 2], 1e-3f);
        std::lock_guard<std::mutex> g(recorder->lock);
        EXPECT_EQ((std::vector<std::string>{"start 1", "end 1", "start 2"}), recorder->events);
    }
}

// Callbacks that destroy voices (their own and others) while the mix runs
// on another thread: once Destroy returned, no notice of the voice arrives,
// and nothing deadlocks.
TEST(AudioMixer, VoicesDestroyedDuringCallbacksAndMixing)
{
    for (int round = 0; round < 20; ++round) {
        auto mixer = AudioMixer::CreateInMemory(48000, 2);
        AudioFormat f{1, 48000, 16, false};
        std::vector<uint8_t> pcm(64 * 2, 0);
        struct Destroyer : IVoiceCallback {
            VoicePtr self;
            std::mutex lock;
            std::atomic<int> calls{0};
            std::atomic<bool> dead{false};
            std::atomic<int> afterDeath{0};
            void OnBufferEnd(void*) override
            {
                if (dead) ++afterDeath;
                ++calls;
                std::lock_guard<std::mutex> g(lock);
                if (self && calls > 3) {
                    self->Destroy();  // from inside its own callback
                    dead = true;
                }
            }
        };
        std::vector<std::shared_ptr<Destroyer>> callbacks;
        std::vector<VoicePtr> voices;
        for (int i = 0; i < 16; ++i) {
            auto cb = std::make_shared<Destroyer>();
            VoicePtr v = mixer->CreateSourceVoice(f, 1.0f, cb, {}, {});
            for (int k = 0; k < 8; ++k) v->SubmitSourceBuffer(Whole(pcm));
            v->Start();
            if (i % 2 == 0) {
                std::lock_guard<std::mutex> g(cb->lock);
                cb->self = v;
            }
            callbacks.push_back(cb);
            voices.push_back(v);
        }
        std::atomic<bool> stop{false};
        std::thread mixing([&] {
            std::vector<float> out(128 * 2);
            while (!stop) mixer->Render(out.data(), 128);
        });
        for (int i = 1; i < 16; i += 2) {
            voices[static_cast<size_t>(i)]->Destroy();  // from the main thread, mid-mix
            callbacks[static_cast<size_t>(i)]->dead = true;
        }
        stop = true;
        mixing.join();
        for (auto& cb : callbacks) {
            EXPECT_EQ(0, cb->afterDeath.load());
            std::lock_guard<std::mutex> g(cb->lock);
            cb->self.reset();
        }
        EXPECT_EQ(-1, voices[1]->Start());  // a destroyed voice does nothing
    }
}

// A notice of a voice under way when the voice is destroyed (here the
// notice thread is held in it) ends before Destroy returns: a caller that
// goes on to make a new voice for the same callback never has an old
// voice's notice arrive after it. The notice waits to be let go by the
// destroy's return, or 2 s at most.
TEST(AudioMixer, DestroyWaitsForANoticeOfItsVoiceUnderWay)
{
    auto mixer = AudioMixer::CreateInMemory(48000, 2);
    struct Held : IVoiceCallback {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, destroyed = false;
        std::vector<std::string> ended;  // each stream end, as it returned
        void OnStreamEnd() override
        {
            std::unique_lock<std::mutex> g(lock);
            held = true;
            changed.notify_all();
            changed.wait_for(g, std::chrono::seconds(2), [&] { return destroyed; });
            ended.push_back(destroyed ? "after the destroy" : "before the destroy");
        }
    };
    auto callback = std::make_shared<Held>();
    const auto pcm = ConstantPcm(0.25f, 100);
    VoicePtr voice = mixer->CreateSourceVoice(AudioFormat{1, 48000, 32, true}, 1.0f, callback, {}, {});
    voice->SubmitSourceBuffer(Whole(pcm, AudioBuffer::kEndOfStream));
    voice->Start();
    std::thread mixing([&] { Render(*mixer, 200); });  // returns once its notices have run
    {
        std::unique_lock<std::mutex> g(callback->lock);
        ASSERT_TRUE(callback->changed.wait_for(g, std::chrono::seconds(60), [&] { return callback->held; }))
            << "the stream end came";
    }
    voice->Destroy();
    std::vector<std::string> endedByThen;
    {
        std::lock_guard<std::mutex> g(callback->lock);
        endedByThen = callback->ended;
        callback->destroyed = true;
        callback->changed.notify_all();
    }
    mixing.join();
    EXPECT_EQ(std::vector<std::string>{"before the destroy"}, endedByThen);
    std::lock_guard<std::mutex> g(callback->lock);
    EXPECT_EQ(std::vector<std::string>{"before the destroy"}, callback->ended);
}

// The game's thread never waits for a mix: with a mix step held inside a
// voice (after two playing voices were mixed in it), starting, stopping,
// changing and dropping sounds returns, and the next step is heard changed.
// Each playing voice is a constant 0.25 on the left; expected is the left
// level of the step after the held one (NaN: not checked).
TEST(AudioMixer, ChangesReturnWhileAMixStepIsUnderWay)
{
    struct Playing {
        std::unique_ptr<AudioMixer> mixer = AudioMixer::CreateInMemory(48000, 2);
        std::vector<uint8_t> pcm = ConstantPcm(0.25f, 48000);
        std::vector<VoicePtr> voices;
        VoicePtr Start()
        {
            VoicePtr v = mixer->CreateSourceVoice(AudioFormat{1, 48000, 32, true}, 4.0f, nullptr, {}, {});
            if (!v) return nullptr;
            v->SetVolume(1.0f);
            v->SubmitSourceBuffer(Whole(pcm));
            v->Start();
            voices.push_back(v);
            return v;
        }
    };
    struct Case {
        const char* name;
        std::function<void(Playing&)> change;
        double expected;
    };
    const double kNotChecked = std::nan("");
    const Case cases[] = {
        {"start a sound", [](Playing& p) { ASSERT_NE(nullptr, p.Start()); }, 0.75},
        {"start and drop 200 sounds",
         [](Playing& p) {
             std::vector<VoicePtr> made;
             for (int i = 0; i < 200; ++i) made.push_back(p.Start());
             for (VoicePtr& v : made) v->Destroy();
         },
         0.5},
        {"stop", [](Playing& p) { for (VoicePtr& v : p.voices) EXPECT_EQ(0, v->Stop()); }, 0.0},
        {"volume", [](Playing& p) { for (VoicePtr& v : p.voices) EXPECT_EQ(0, v->SetVolume(0.5f)); }, 0.25},
        {"drop", [](Playing& p) { for (VoicePtr& v : p.voices) v->Destroy(); }, 0.0},
        {"pan",
         [](Playing& p) {
             const float right[2] = {0.0f, 1.0f};
             for (VoicePtr& v : p.voices) EXPECT_EQ(0, v->SetOutputMatrix(nullptr, 1, 2, right));
         },
         0.0},
        {"pitch", [](Playing& p) { for (VoicePtr& v : p.voices) EXPECT_EQ(0, v->SetFrequencyRatio(2.0f)); }, kNotChecked},
        {"queue, flush and read the state",
         [](Playing& p) {
             for (VoicePtr& v : p.voices) {
                 EXPECT_EQ(0, v->SubmitSourceBuffer(Whole(p.pcm)));
                 EXPECT_EQ(0, v->FlushSourceBuffers());
                 EXPECT_EQ(1u, v->GetState().buffersQueued);
             }
         },
         0.5},
        {"route through a submix that is then dropped",
         [](Playing& p) {
             VoicePtr submix = p.mixer->CreateSubmixVoice(2, 48000, {}, {});
             ASSERT_NE(nullptr, submix);
             EXPECT_EQ(0, p.voices[0]->SetOutputVoices({{submix, false}}));
             submix->Destroy();
         },
         0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playing p;
        ASSERT_NE(nullptr, p.Start());
        ASSERT_NE(nullptr, p.Start());
        EXPECT_NEAR(0.5, Render(*p.mixer, 256)[0], 1e-6);
        EXPECT_TRUE(ReturnsWhileAMixIsHeld(*p.mixer, [&] { c.change(p); })) << "the change waited for the mix";
        const std::vector<float> next = Render(*p.mixer, 256);
        if (!std::isnan(c.expected)) {
            EXPECT_NEAR(c.expected, next[0], 1e-6);
        }
    }
}

}  // namespace
