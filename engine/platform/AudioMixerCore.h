#pragma once

// Inside of the mixer, shared by its memory and device outputs.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/AudioMixer.h"

namespace Zelta::Platform::Detail {

enum class VoiceKind { Source, Submix, Master };
enum class EventKind { BufferStart, BufferEnd, StreamEnd };

struct Event {
    uint64_t serial;
    EventKind kind;
    void* context;
};

struct SendData {
    // Held, so that a mix step under way may still sum into a target that
    // was destroyed meanwhile; a send to a dead target is skipped.
    std::shared_ptr<VoiceData> target;
    bool useFilter = false;
    std::vector<float> matrix;  // [d * sourceChannels + s]
    FilterParameters filter;
    std::vector<float> low, band;  // filter state per channel
};

struct EffectSlot {
    std::shared_ptr<IAudioEffect> effect;
    bool enabled = true;
};

// An end notice of a buffer a resampler has taken, held until the output
// has passed the buffer's last frame (frame: the input frames taken up to
// and with it).
struct HeldNotice {
    uint64_t frame;
    EventKind kind;
    void* context;
};

struct QueuedBuffer {
    AudioBuffer buffer;
    uint32_t frames = 0;
    uint32_t cursor = 0;
    bool started = false;
};

struct Resampler;

struct VoiceData {
    // The voice's own lock: its settings, queue and play state. The mix holds
    // it only while it mixes this voice, so a caller changing a voice waits
    // at most for that one voice's part of a step, never for the whole mix.
    std::mutex mutex;
    VoiceKind kind = VoiceKind::Source;
    AudioVoice* owner = nullptr;
    uint64_t serial = 0;
    // Written under the mixer lock and the voice's own; read without them
    // where a send's target is checked.
    std::atomic<bool> alive{false};
    int channels = 0;
    int rate = 0;
    AudioFormat format;
    float volume = 1.0f;
    float ratio = 1.0f;
    float maxRatio = 1.0f;
    std::shared_ptr<IVoiceCallback> callback;
    std::vector<SendData> sends;
    std::vector<EffectSlot> chain;
    // Source voices: the queue and the play state.
    std::deque<QueuedBuffer> queue;
    bool started = false;
    uint64_t samplesPlayed = 0;
    // samplesPlayed as the mix or a flush last left it, read without the
    // voice's lock: the game's thread reads it for every playing sound each
    // frame, and waiting there for each voice's part of the mix under way
    // made it follow the mix voice by voice.
    std::atomic<uint64_t> samplesPlayedShown{0};
    // A source whose frames are not the mixer's (another rate, or a
    // frequency ratio other than 1) goes through a band-limited resampler.
    // Once it has started, the resampler holds the stream (it has read ahead
    // of what was heard) until the queue runs dry; a source read straight
    // across keeps its last frames, so a resampler that takes over mid-way
    // starts with the history it would have had.
    std::unique_ptr<Resampler> resampler;
    bool resampling = false;
    std::vector<float> history;
    uint32_t historyFrames = 0;
    std::vector<float> work;   // a source's output of one step
    // A submix's or the master's sum of one step: the mixing thread's alone.
    std::vector<float> input;
    // A submix's place in the mixing order: the longest way to the mastering
    // voice (0 for it) when it was placed (under the mixer lock).
    int depth = 0;
};

struct MixerCore : std::enable_shared_from_this<MixerCore> {
    // The mixer lock: the voice list, the submix order and the sends between
    // voices. The mix takes it only to take a copy of the list when it
    // changed, so making or destroying a voice never waits for a mix.
    std::mutex lock;
    std::vector<std::shared_ptr<VoiceData>> voices;  // sources and submixes, in creation order
    std::vector<VoiceData*> submixOrder;
    uint64_t graphVersion = 0;  // counts changes of the two lists
    VoiceData* master = nullptr;
    VoicePtr masterRef;
    int sampleRate = 48000;
    uint32_t channelMask = kSpeakerMaskStereo;
    uint64_t nextSerial = 0;

    // The mixing thread's own: one step at a time, over its copy of the voice
    // list (which keeps the voices' data while the step runs).
    std::mutex stepLock;
    std::vector<std::shared_ptr<VoiceData>> mixVoices;
    std::vector<VoiceData*> mixSubmixes;
    uint64_t mixVersion = UINT64_MAX;
    std::vector<float> filtered;

    // Notices of the current step, handed to the dispatch thread at its end.
    std::mutex pendingLock;
    std::vector<Event> pending;

    // Dispatch thread.
    std::mutex queueLock;
    std::condition_variable queueSignal, idleSignal;
    std::deque<Event> events;
    std::unordered_map<uint64_t, std::shared_ptr<IVoiceCallback>> callbacks;
    uint64_t delivering = 0;  // the serial of the voice whose notice is under way, 0 when none
    bool quit = false;
    std::thread dispatcher;

    // Output.
    MixerOutput output = MixerOutput::Memory;
    std::string deviceName;
    uint32_t device = 0;
    bool eventWatch = false;
    std::vector<std::string> knownDevices;
    AudioMixer::DeviceNoticeHandler notices;
    std::mutex noticeLock;

    VoicePtr NewVoice(VoiceKind kind, int channels, int rate);
    // Prepares the chain, makes the sends and puts the voice into the mix;
    // null when a send or an effect is refused.
    VoicePtr AddVoice(VoicePtr voice, const std::vector<SendDescriptor>& sends,
                      const std::vector<EffectDescriptor>& chain);
    std::vector<SendData> MakeSends(const VoiceData& source, const std::vector<SendDescriptor>& list);
    // Orders every submix again (sends of a submix changed).
    void ReorderSubmixes();
    // Puts a new submix into the order, the others staying where they are.
    void PlaceSubmix(VoiceData& v);
    void Emit(VoiceData& v, EventKind kind, void* context);
    // Takes up to wanted frames from the queue. With held given, the end
    // notices of the buffers taken go there, numbered from firstFrame, instead
    // of out at once.
    uint32_t Fetch(VoiceData& v, float* out, uint32_t wanted, std::vector<HeldNotice>* held = nullptr,
                   uint64_t firstFrame = 0);
    // Source frames per output frame: the rate conversion times the ratio.
    double SourceStep(const VoiceData& v) const;
    bool RenderSource(VoiceData& v, uint32_t n);
    bool Resample(VoiceData& v, float* out, uint32_t n, double step);
    // Sends the held end notices of the frames up to heard.
    void ReleaseHeld(VoiceData& v, uint64_t heard);
    // Forgets what the resampler read ahead and what the voice last played;
    // the end notices of the frames let go are sent.
    void DropReadAhead(VoiceData& v);
    void RunChain(VoiceData& v, float* data, uint32_t n, bool valid);
    void ApplyFilter(SendData& send, const float* in, float* out, uint32_t frames, int channels);
    void SendOut(VoiceData& v, const float* data, uint32_t n);
    void MixStep(float* out, uint32_t n);
    // Mixes frames in steps; a voice changed meanwhile is heard changed from
    // the next step (or, when the mix has not reached it yet, this one).
    void Step(float* out, uint32_t frames);
    // Hands the notices of the step to the dispatch thread.
    void HandOverNotices();
    // False, said, when the system refuses the thread.
    bool StartDispatch();
    void DispatchLoop();
    void WaitIdle();
    void Forget(VoiceData& v);
    void RemoveVoice(VoiceData& v);
    void CloseDevice();
    void Shutdown();
};

}  // namespace Zelta::Platform::Detail
