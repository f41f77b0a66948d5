#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Our own software mixer: source voices read queued PCM buffers, convert them
// to float, resample them to the mixer's rate and by a frequency ratio (with
// a band-limited converter; a source at the mixer's rate and ratio 1 is read
// as it is, bit for bit) and send them through output matrices and optional
// low-pass filters into submix voices and finally into the mastering voice,
// whose mix goes to the sound card (SDL) or, for tests and offline work, into
// memory when the caller asks for it.
//
// Threading: the game's thread never waits for a mix. Each voice has a lock
// of its own, which the mix holds only while it mixes that voice; the voice
// list has another, which the mix holds only to copy the list when it has
// changed. So an operation on a voice waits at most for that voice's own
// part of a step under way, and making or destroying voices waits for none.
// Buffer callbacks are handed to a dispatch thread and run there with no
// mixer lock held, so a callback may call any voice operation, including
// destroying its own voice. Destroying a voice waits for its own part of a
// step under way and for a callback of that voice under way (not when a
// callback destroys it), and once Destroy returned the mix reads none of its
// buffers and no callback of that voice runs or starts: a caller that goes
// on to make another voice for the same callback hears nothing more of the
// old one. So a voice must not be destroyed under a lock its callbacks take.
namespace Zelta::Platform {

// PCM layout of the data a source voice reads.
struct AudioFormat {
    int channels = 0;
    int sampleRate = 0;
    // 8 (unsigned), 16, 24 or 32 (signed integers), or 32 with isFloat.
    int bitsPerSample = 0;
    bool isFloat = false;

    int BytesPerFrame() const { return channels * (bitsPerSample / 8); }
};

// Whether a source voice can be made for the format: 1 to 8 channels, 1000
// to 384000 frames a second, 8, 16, 24 or 32-bit integers or 32-bit floats.
[[nodiscard]] bool IsPlayableFormat(const AudioFormat& format);

// Speaker masks of the mastering voice.
constexpr uint32_t kSpeakerMaskMono = 0x4;
constexpr uint32_t kSpeakerMaskStereo = 0x3;
constexpr uint32_t kSpeakerMask51 = 0x3F;  // L, R, C, LFE, back L, back R

// One buffer of a source voice's queue. The data stays the caller's and must
// live until the buffer's OnBufferEnd (or until the voice is flushed or
// destroyed).
struct AudioBuffer {
    static constexpr uint32_t kEndOfStream = 0x40;
    const uint8_t* data = nullptr;
    uint32_t bytes = 0;
    uint32_t flags = 0;
    void* context = nullptr;
};

struct VoiceState {
    void* currentContext = nullptr;  // context of the buffer being read
    uint32_t buffersQueued = 0;      // including the one being read
    uint64_t samplesPlayed = 0;      // source frames the output has passed since the voice was made
};

// The state-variable filter of a send, in the usual radian form:
// frequency = 2 sin(pi * cutoff / sample rate), 0..1 (1 lets everything
// through); oneOverQ 0 < x <= 1.5.
enum class FilterType { LowPass, BandPass, HighPass, Notch };
struct FilterParameters {
    FilterType type = FilterType::LowPass;
    float frequency = 1.0f;
    float oneOverQ = 1.0f;
};

// The frequency of a low-pass filter that cuts at hz for a given sample rate.
float CutoffToRadianFrequency(float hz, int sampleRate);

// Buffer notices of a source voice. They run on the mixer's dispatch thread.
class IVoiceCallback {
public:
    virtual ~IVoiceCallback() = default;
    virtual void OnBufferStart(void* /*context*/) {}
    virtual void OnBufferEnd(void* /*context*/) {}
    virtual void OnStreamEnd() {}
};

// An effect of a voice's chain: processes interleaved float frames in place.
// It keeps the channel count of the voice. Process runs on the mixing thread
// for every pass, enabled or not (a disabled effect must leave the samples
// as they are); valid is false when the voice had nothing to play.
class IAudioEffect {
public:
    virtual ~IAudioEffect() = default;
    // Called when the effect joins a chain, on the thread that makes the
    // voice: it records the layout and makes nothing, since a voice is
    // started on the game's thread and an effect that is off needs nothing.
    virtual void Prepare(int channels, int sampleRate) = 0;
    // Called, under the voice's lock, each time the effect is switched on
    // (and when it joins a chain switched on): makes what it needs to run.
    // False when that memory is refused; the effect then stays off.
    virtual bool SwitchOn() { return true; }
    virtual void Process(float* frames, uint32_t count, bool enabled, bool valid) = 0;
};

struct EffectDescriptor {
    std::shared_ptr<IAudioEffect> effect;
    bool initiallyEnabled = true;
};

class AudioVoice;
using VoicePtr = std::shared_ptr<AudioVoice>;

struct SendDescriptor {
    VoicePtr target;
    bool useFilter = false;
};

class AudioMixer;
namespace Detail {
struct MixerCore;
struct VoiceData;
}  // namespace Detail

// A voice: source, submix or mastering. Operations on a destroyed voice (or
// one whose mixer went away) do nothing and report failure (-1).
class AudioVoice {
public:
    ~AudioVoice();
    AudioVoice(const AudioVoice&) = delete;
    AudioVoice& operator=(const AudioVoice&) = delete;

    int GetInputChannels() const;
    int GetSampleRate() const;
    bool IsAlive() const;

    int SetVolume(float volume);
    float GetVolume() const;
    // Replaces the sends; an empty list sends to the mastering voice.
    int SetOutputVoices(const std::vector<SendDescriptor>& sends);
    // levels[d * sourceChannels + s]; target null means the first send.
    int SetOutputMatrix(const AudioVoice* target, int sourceChannels, int destinationChannels, const float* levels);
    int GetOutputMatrix(const AudioVoice* target, int sourceChannels, int destinationChannels, float* levels) const;
    // Only on sends made with useFilter.
    int SetOutputFilterParameters(const AudioVoice* target, const FilterParameters& parameters);
    // -1 when the effect cannot have what it needs to run (it stays off).
    int EnableEffect(unsigned index);
    int DisableEffect(unsigned index);
    bool IsEffectEnabled(unsigned index) const;
    // Runs setter(effect) under the voice's lock, so no pass sees half a change.
    int SetEffectParameters(unsigned index, const std::function<void(IAudioEffect&)>& setter);

    // Source voices only.
    int Start();
    int Stop(bool playTails = false);
    int SubmitSourceBuffer(const AudioBuffer& buffer);
    // Queues buffers in order at once: the mix sees all of them or, when one
    // is refused, none.
    int SubmitSourceBuffers(std::span<const AudioBuffer> buffers);
    int FlushSourceBuffers();
    // Asks keep(context) of every queued buffer in order and drops the first
    // one after the head that it refuses, with all behind it, without
    // notices. The head (being read, or next to be) always stays, so what is
    // heard is never cut. keep runs under the voice's lock. Returns the number
    // dropped, or -1.
    int TrimSourceBuffers(const std::function<bool(void* context)>& keep);
    // Ratios below 1/1024 are refused and the old one kept; ratios above the
    // voice's maximum are cut to it.
    int SetFrequencyRatio(float ratio);
    float GetFrequencyRatio() const;
    VoiceState GetState() const;
    // GetState's samplesPlayed without waiting for the voice's part of a mix
    // step under way: as of the voice's last step (or flush).
    uint64_t GetSamplesPlayed() const;
    bool IsStarted() const;

    // Waits for the voice's own part of a mix step under way, removes the
    // voice from the mix, drops its pending callbacks and waits for one under
    // way. Idempotent.
    void Destroy();

private:
    friend class AudioMixer;
    friend struct Detail::MixerCore;
    AudioVoice() = default;
    std::shared_ptr<Detail::MixerCore> m_core;
    // Shared with the mix, which may still hold it for a step under way.
    std::shared_ptr<Detail::VoiceData> m_data;
};

// Where a mixer sends its mastering voice's mix.
enum class MixerOutput {
    Memory,  // the caller pulls frames with Render
    Device,  // SDL's audio device pulls them on its own thread
};

class AudioMixer {
public:
    // A device-change notice from the system: Removed when the open device
    // went away, Added when a new output appeared (with its name).
    enum class DeviceNotice { Removed, Added };
    using DeviceNoticeHandler = std::function<void(DeviceNotice, const std::string&)>;

    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // A mixer rendering into memory at this rate and layout (2 or 6 channels).
    static std::unique_ptr<AudioMixer> CreateInMemory(int sampleRate, int channels);
    // A mixer on the default SDL output (48 kHz float; stereo or 5.1 as the
    // device offers), or null when no output can be opened.
    static std::unique_ptr<AudioMixer> CreateOnDevice(DeviceNoticeHandler notices = {});
    // Mixers this thread asked for that were not made because the system
    // refused their mixing thread, counted since the thread began. A caller
    // that tells a missing output from a refused thread compares the count
    // before and after its creation.
    static unsigned RefusedThreadStarts();

    MixerOutput GetOutputKind() const;
    // The name of the output device ("" for memory).
    std::string GetDeviceName() const;

    const VoicePtr& GetMasteringVoice() const;
    uint32_t GetChannelMask() const;

    VoicePtr CreateSourceVoice(const AudioFormat& format, float maxFrequencyRatio,
                               std::shared_ptr<IVoiceCallback> callback,
                               const std::vector<SendDescriptor>& sends,
                               const std::vector<EffectDescriptor>& chain);
    // Submix voices run at the mixer's rate (sources are resampled on the way
    // in); the rate given is only recorded.
    VoicePtr CreateSubmixVoice(int channels, int sampleRate, const std::vector<SendDescriptor>& sends,
                               const std::vector<EffectDescriptor>& chain);

    // Device output: pause / resume pulling. Memory output: nothing to do.
    void StopEngine();
    int StartEngine();

    // Memory output: mixes frames frames into out (interleaved float, the
    // mastering voice's channels) and then waits until every callback of this
    // step has run. The device output's thread uses the same step.
    void Render(float* out, uint32_t frames);
    // Waits until the dispatch thread has run every queued callback. Never
    // call it from a callback.
    void WaitForCallbacks();

private:
    AudioMixer() = default;
    std::shared_ptr<Detail::MixerCore> m_core;
};

}  // namespace Zelta::Platform
