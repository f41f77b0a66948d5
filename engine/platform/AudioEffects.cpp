/*
 * Turns blocks of interleaved float frames into echoed or reverberated ones, in place, for the
 * effect chain of a voice. Prepare takes the layout and rate and lets any earlier state lapse,
 * SwitchOn makes the delay lines, and Process then runs on them without taking memory. Parameters
 * set earlier are only stored; once lines exist, a change refits them at once. Both effects rest
 * on rings that are read before the same slot is overwritten, so a ring's length is its delay.
 * Nothing here locks: in the mixer, parameter changes and processing both run under the voice's
 * mutex.
 */
#include "platform/AudioEffects.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

namespace Zelta::Platform {

// ---- echo ----

void EchoEffect::SetParameters(float wetDry, float feedback, float delayMs)
{
    // NaN passes through std::clamp, since its comparisons are all false, so non-finite values are
    // replaced first. A NaN that got into the feedback loop would stay in the line.
    m_wet = std::clamp(std::isfinite(wetDry) ? wetDry : 0.0f, 0.0f, 1.0f);
    m_feedback = std::clamp(std::isfinite(feedback) ? feedback : 0.0f, 0.0f, 1.0f);
    m_delayMs = std::clamp(std::isfinite(delayMs) ? delayMs : 1.0f, 1.0f, 2000.0f);
    // A line already made follows the new delay; one never switched on waits.
    if (!m_line.empty()) Resize();
}

void EchoEffect::Prepare(int channels, int sampleRate)
{
    m_channels = std::max(1, channels);
    m_rate = std::max(1, sampleRate);
    // The old line may have the wrong channel count. Emptying it makes Process pass the sound
    // through and forces Resize to allocate, even if the length in frames is unchanged.
    m_line = {};
}

bool EchoEffect::SwitchOn() { return Resize(); }

bool EchoEffect::Resize()
{
    // Length in frames, not floats: 500 ms at 48000 Hz gives 24000, and a stereo line then holds
    // 48000 floats.
    const uint32_t length = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(m_delayMs * 0.001 * m_rate)));
    // An unchanged length keeps the line and its position, so altering only the mix or feedback
    // does not cut off echoes already sounding.
    if (length == m_length && !m_line.empty()) return true;
    try {
        // The new line is built aside and swapped in only when complete. If memory is refused, the
        // old line, m_length and m_pos still belong together.
        std::vector<float> line(static_cast<size_t>(length) * static_cast<size_t>(m_channels), 0.0f);
        m_line.swap(line);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_length = length;
    m_pos = 0;
    return true;
}

// The last argument is ignored: when a source has run dry the mixer passes silence, and the echoes
// already in the line go on sounding.
void EchoEffect::Process(float* frames, uint32_t count, bool enabled, bool)
{
    if (!enabled || m_line.empty()) return;
    const size_t ch = static_cast<size_t>(m_channels);
    for (uint32_t i = 0; i < count; ++i) {
        float* line = m_line.data() + static_cast<size_t>(m_pos) * ch;
        float* x = frames + static_cast<size_t>(i) * ch;
        for (size_t c = 0; c < ch; ++c) {
            // This slot was written m_length frames ago. With wet and feedback at 0.5, a single
            // sample of 1 comes out as 0.5 at once, then as 0.5, 0.25 and 0.125 at each further
            // delay.
            const float delayed = line[c];
            // Must come before the next line, which overwrites the input in x[c].
            line[c] = x[c] + delayed * m_feedback;
            x[c] = x[c] * (1.0f - m_wet) + delayed * m_wet;
        }
        if (++m_pos == m_length) m_pos = 0;
    }
}

// ---- reverb ----

namespace {

// The row number is the preset index, and the values follow the member order of I3DL2Parameters,
// so neither may be reordered alone.
const I3DL2Parameters kPresets[kReverbPresetCount] = {
    {-10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},  // DEFAULT
    {-1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},     // GENERIC
    {-1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},    // PADDEDCELL
    {-1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},      // ROOM
    {-1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},     // BATHROOM
    {-1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},  // LIVINGROOM
    {-1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},       // STONEROOM
    {-1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},     // AUDITORIUM
    {-1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},      // CONCERTHALL
    {-1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},        // CAVE
    {-1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},      // ARENA
    {-1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},    // HANGAR
    {-1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},  // CARPETEDHALLWAY
    {-1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},     // HALLWAY
    {-1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},     // STONECORRIDOR
    {-1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},      // ALLEY
    {-1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},    // FOREST
    {-1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},    // CITY
    {-1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},   // MOUNTAINS
    {-1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},   // QUARRY
    {-1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},   // PLAIN
    {-1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},      // PARKINGLOT
    {-1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},        // SEWERPIPE
    {-1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},    // UNDERWATER
    {-1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},      // SMALLROOM
    {-1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},    // MEDIUMROOM
    {-1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},   // LARGEROOM
    {-1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},    // MEDIUMHALL
    {-1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},   // LARGEHALL
    {-1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},            // PLATE
};

// 2000 millibels are a factor of ten in amplitude: -1000 gives about 0.316. The floor of -10000
// gives 0.00001, not zero.
float MillibelsToGain(float mB) { return std::pow(10.0f, std::clamp(mB, -10000.0f, 2000.0f) / 2000.0f); }

// Comb lengths in ms (mutually prime in samples at usual rates) and all-pass lengths.
constexpr float kCombMs[4] = {29.7f, 37.1f, 41.1f, 43.7f};
constexpr float kAllPassMs[2] = {5.0f, 1.7f};
// Below this the reverb's input is let go (a one-pole high-pass).
constexpr float kOffsetCutoffHz = 10.0f;

}  // namespace

const I3DL2Parameters& GetReverbPreset(int index)
{
    // An index out of range gets the first or last preset. The reference is to static data and
    // stays valid.
    return kPresets[std::clamp(index, 0, kReverbPresetCount - 1)];
}

void ReverbEffect::SetParameters(const I3DL2Parameters& parameters)
{
    m_params = parameters;
    if (m_built) Rebuild();
}

void ReverbEffect::Prepare(int channels, int sampleRate)
{
    m_channels = std::max(1, channels);
    m_rate = std::max(1, sampleRate);
    // A decay time of zero marks parameters that were never set; those set before Prepare are
    // kept.
    if (m_params.decayTime <= 0.0f) m_params = GetReverbPreset(0);
    m_built = false;
}

bool ReverbEffect::SwitchOn() { return Rebuild(); }

// Serves both the first build and later changes. Lines whose length stays the same keep their
// contents, so a tail rings on through a change of levels.
bool ReverbEffect::Rebuild()
{
    const I3DL2Parameters& p = m_params;
    const float rate = static_cast<float>(m_rate);
    // At least one sample, because Process reads a slot of each line without checking for an empty
    // one.
    const auto samples = [&](float seconds) { return std::max<uint32_t>(1, static_cast<uint32_t>(seconds * rate)); };
    const float reflections = std::clamp(p.reflectionsDelay, 0.0f, 0.3f);
    // The late delay counts from the first reflection: 7 ms and 11 ms put the tail at 18 ms.
    const float late = reflections + std::clamp(p.reverbDelay, 0.0f, 0.1f);
    // Three unevenly spaced reflections: a delay of 7 ms gives taps at about 7, 12.6 and 19 ms.
    const uint32_t earlyTaps[3] = {samples(reflections), samples(reflections * 1.37f + 0.003f),
                                   samples(reflections * 1.71f + 0.007f)};
    const uint32_t lateTap = samples(late);
    // Density shortens the combs down to 0.6 of their length: the first is 29.7 ms at 100 percent
    // and about 17.8 ms at 0.
    const float densityScale = 0.6f + 0.4f * std::clamp(p.density, 0.0f, 100.0f) / 100.0f;
    const auto combSeconds = [&](int i) { return kCombMs[i] * 0.001f * densityScale; };

    // The lines first: a reverb whose line is refused is off until it is
    // switched on again.
    try {
        // One more than the longest tap, because the current frame is written before the taps are
        // read: a delay equal to the length would wrap round to that frame.
        const uint32_t preLength = std::max({earlyTaps[2], lateTap}) + 1;
        if (m_pre.size() != preLength) {
            m_pre.assign(preLength, 0.0f);
            m_prePos = 0;
        }
        for (int i = 0; i < 4; ++i) {
            Comb& comb = m_combs[i];
            const uint32_t length = samples(combSeconds(i));
            if (comb.line.size() != length) {
                comb.line.assign(length, 0.0f);
                comb.pos = 0;
                comb.store = 0.0f;
            }
        }
        for (int i = 0; i < 2; ++i) {
            const uint32_t length = samples(kAllPassMs[i] * 0.001f);
            if (m_allPasses[i].line.size() != length) {
                m_allPasses[i].line.assign(length, 0.0f);
                m_allPasses[i].pos = 0;
            }
        }
    } catch (const std::bad_alloc&) {
        // Some lines may already have their new length while the taps are still the old ones, so
        // Process must not run on them.
        m_built = false;
        return false;
    }
    std::copy(std::begin(earlyTaps), std::end(earlyTaps), m_earlyTaps);
    m_lateTap = lateTap;
    m_built = true;

    m_roomGain = MillibelsToGain(static_cast<float>(p.room));
    m_hfGain = MillibelsToGain(static_cast<float>(p.roomHF));
    // Pole of a one-pole low-pass at the HF reference: 5000 Hz at a rate of 48000 gives about
    // 0.52.
    m_hfCoeff = std::exp(-2.0f * 3.14159265f * std::clamp(p.hfReference, 20.0f, 20000.0f) / rate);
    m_offsetPole = std::exp(-2.0f * 3.14159265f * kOffsetCutoffHz / rate);
    m_earlyGain = MillibelsToGain(static_cast<float>(p.reflections));
    m_lateGain = MillibelsToGain(static_cast<float>(p.reverb));
    // Stays between 0.3 and 0.7; the all-pass loops die away only with a factor below 1.
    m_diffusion = 0.3f + 0.4f * std::clamp(p.diffusion, 0.0f, 100.0f) / 100.0f;

    const float decay = std::clamp(p.decayTime, 0.1f, 20.0f);
    const float hfDecay = decay * std::clamp(p.decayHFRatio, 0.1f, 2.0f);
    for (int i = 0; i < 4; ++i) {
        Comb& comb = m_combs[i];
        const float seconds = combSeconds(i);
        // Gain per pass for a 60 dB fall over the decay time; the damping
        // makes the high band fall over the HF decay time instead.
        comb.feedback = std::pow(10.0f, -3.0f * seconds / decay);
        const float hf = std::pow(10.0f, -3.0f * seconds / hfDecay);
        // For 29.7 ms, a decay of 1.49 s and an HF ratio of 0.83, feedback is about 0.871 and hf
        // 0.847, giving a damp of 0.028. An HF ratio above 1 would give a negative value and is
        // held at 0, so highs then last as long as lows.
        comb.damp = std::clamp(1.0f - hf / comb.feedback, 0.0f, 0.95f);
        // The tail of noise comes out at about the level that went in.
        comb.inputGain = 0.5f * std::sqrt(1.0f - comb.feedback * comb.feedback);
    }
    return true;
}

void ReverbEffect::Process(float* frames, uint32_t count, bool enabled, bool)
{
    if (!enabled || !m_built) return;
    const size_t ch = static_cast<size_t>(m_channels);
    const uint32_t preLength = static_cast<uint32_t>(m_pre.size());
    const float inScale = 1.0f / static_cast<float>(ch);
    for (uint32_t i = 0; i < count; ++i) {
        float* x = frames + static_cast<size_t>(i) * ch;
        float mono = 0.0f;
        for (size_t c = 0; c < ch; ++c) mono += x[c];
        mono *= inScale;
        // A constant offset is no sound to reverberate: the four combs all
        // ring at 0 Hz, where they add up in step to some eight times what
        // they give noise. Only what moves goes in.
        const float moving = mono - m_offsetIn + m_offsetPole * m_offsetOut;
        m_offsetIn = mono;
        m_offsetOut = moving;
        mono = moving;
        // Room level with its high band cut by roomHF.
        m_hfState = mono + (m_hfState - mono) * m_hfCoeff;
        // The low band passes whole and only the remainder above it is scaled by m_hfGain.
        const float shaped = (m_hfState + (mono - m_hfState) * m_hfGain) * m_roomGain;
        m_pre[m_prePos] = shaped;
        // Adding preLength first keeps the unsigned subtraction from wrapping: position 0, length
        // 10 and delay 3 read slot 7.
        const auto tap = [&](uint32_t delay) { return m_pre[(m_prePos + preLength - delay) % preLength]; };
        const float early = (tap(m_earlyTaps[0]) + 0.7f * tap(m_earlyTaps[1]) + 0.5f * tap(m_earlyTaps[2])) * m_earlyGain;
        const float lateIn = tap(m_lateTap) * m_lateGain;
        // Only after all taps are read, since the lambda uses the current m_prePos.
        if (++m_prePos == preLength) m_prePos = 0;

        float left = 0.0f, right = 0.0f;
        for (int k = 0; k < 4; ++k) {
            Comb& comb = m_combs[k];
            const float out = comb.line[comb.pos];
            comb.store = out * (1.0f - comb.damp) + comb.store * comb.damp;
            // The damped value is what goes round again, so highs lose more on each pass, while
            // the output takes the undamped one.
            comb.line[comb.pos] = lateIn * comb.inputGain + comb.store * comb.feedback;
            if (++comb.pos == comb.line.size()) comb.pos = 0;
            left += out;
            // Odd combs are subtracted, so the two sides carry different tails from the same mono
            // input.
            right += (k & 1) ? -out : out;
        }
        // Each all-pass spreads the tail in time at gain 1 for every
        // frequency: what leaves it is the delayed line less the diffusion
        // times what enters the line (times the input alone, a constant
        // came out of each 2.6 times as loud).
        for (AllPass& ap : m_allPasses) {
            const float buffered = ap.line[ap.pos];
            const float entering = left + buffered * m_diffusion;
            // With a diffusion of 0.7, a single 1 leaves as -0.7 at once and as 0.51 one line
            // length later.
            left = buffered - entering * m_diffusion;
            ap.line[ap.pos] = entering;
            if (++ap.pos == ap.line.size()) ap.pos = 0;
        }
        const float wetL = early + left;
        // Only the left sum went through the all-passes; the right borrows some of their spreading
        // from it.
        const float wetR = early + right * 0.7f + left * 0.3f;
        // Even channels take the left tail and odd ones the right, so a mono voice hears the left
        // alone.
        for (size_t c = 0; c < ch; ++c) x[c] = x[c] * m_dry + ((c & 1) ? wetR : wetL);
    }
}

}  // namespace Zelta::Platform
