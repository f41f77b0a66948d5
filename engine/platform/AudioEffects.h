#pragma once

#include <cstdint>
#include <vector>

#include "platform/AudioMixer.h"

// The two effects our voices can carry besides the game's own: an echo
// (a delay line with feedback) and a room reverb driven by I3DL2 parameters.
namespace Zelta::Platform {

class EchoEffect : public IAudioEffect {
public:
    // wetDry and feedback 0..1; delay 1..2000 ms (values are clamped).
    void SetParameters(float wetDry, float feedback, float delayMs);
    float GetWetDry() const { return m_wet; }
    float GetFeedback() const { return m_feedback; }
    float GetDelay() const { return m_delayMs; }

    void Prepare(int channels, int sampleRate) override;
    bool SwitchOn() override;
    void Process(float* frames, uint32_t count, bool enabled, bool valid) override;

private:
    // Makes the delay line for the delay and layout set; false when its
    // memory is refused (the old line, if any, stays).
    bool Resize();

    int m_channels = 1;
    int m_rate = 48000;
    float m_wet = 0.5f;
    float m_feedback = 0.5f;
    float m_delayMs = 500.0f;
    // One ring per channel, interleaved; made when the echo is first
    // switched on (half a second of every channel is no small block).
    std::vector<float> m_line;
    uint32_t m_length = 1;
    uint32_t m_pos = 0;
};

// An I3DL2 environment: levels in millibels, times in seconds, diffusion and
// density in percent, the HF reference in Hz.
struct I3DL2Parameters {
    int room, roomHF;
    float roomRolloff;
    float decayTime, decayHFRatio;
    int reflections;
    float reflectionsDelay;
    int reverb;
    float reverbDelay;
    float diffusion, density, hfReference;
};

// The 30 published I3DL2 environments, DEFAULT first, in their usual order.
constexpr int kReverbPresetCount = 30;
const I3DL2Parameters& GetReverbPreset(int index);

// A reverb of our own: early reflections from a tapped delay, a late tail
// from four damped comb filters and two all-passes, all shaped by the I3DL2
// parameters, from its input less any constant offset. The dry signal
// passes at dryLevel (1 as an insert effect, 0 on a send-only reverb
// submix).
class ReverbEffect : public IAudioEffect {
public:
    explicit ReverbEffect(float dryLevel = 1.0f) : m_dry(dryLevel) {}
    void SetParameters(const I3DL2Parameters& parameters);

    void Prepare(int channels, int sampleRate) override;
    bool SwitchOn() override;
    void Process(float* frames, uint32_t count, bool enabled, bool valid) override;

private:
    struct Comb {
        std::vector<float> line;
        uint32_t pos = 0;
        float feedback = 0.0f;
        float inputGain = 0.0f;
        float damp = 0.0f;
        float store = 0.0f;
    };
    struct AllPass {
        std::vector<float> line;
        uint32_t pos = 0;
    };
    // Sets the coefficients and lines from the parameters; false when the
    // memory for a line is refused.
    bool Rebuild();

    float m_dry;
    // The lines are made when the reverb is first switched on.
    bool m_built = false;
    int m_channels = 2;
    int m_rate = 48000;
    I3DL2Parameters m_params{};
    float m_roomGain = 0.0f, m_hfGain = 1.0f, m_hfCoeff = 0.0f, m_hfState = 0.0f;
    float m_offsetPole = 1.0f, m_offsetIn = 0.0f, m_offsetOut = 0.0f;  // the input's high-pass
    float m_earlyGain = 0.0f, m_lateGain = 0.0f, m_diffusion = 0.5f;
    std::vector<float> m_pre;  // pre-delay line (mono)
    uint32_t m_prePos = 0;
    uint32_t m_earlyTaps[3] = {1, 1, 1};
    uint32_t m_lateTap = 1;
    Comb m_combs[4];
    AllPass m_allPasses[2];
};

}  // namespace Zelta::Platform
