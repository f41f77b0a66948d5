#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"
#include "Zelta/Thread.h"
#include "audio/SoundDecoder.h"
#include "audio/SoundDevice.h"
#include "platform/Audio3D.h"
#include "platform/AudioEffects.h"
#include "platform/AudioMixer.h"

namespace Zelta {

// The engine root's clock and frame time in ms (a steady clock without a root).
unsigned SoundTimeNow();
unsigned SoundFrameTime();

// A command of the player base, carried out at the next engine frame.
struct SoundPlayerCommand {
    enum Code : int32_t {
        kPlay = 0, kSetLoop = 1, kStop = 2, kPause = 3, kResume = 4, kSetVolume = 5,
        kSetPan = 6, kSetFrequency = 7, kSeek = 8, kRelease = 9, kSet3DPosition = 10,
    };
    union Argument {
        int32_t i;
        float f;
    };
    int32_t code = 0;
    Argument args[3] = {{0}, {0}, {0}};

    static SoundPlayerCommand Ints(int32_t code, int32_t a = 0, int32_t b = 0, int32_t c = 0);
    static SoundPlayerCommand Floats(int32_t code, float a, float b = 0.0f, float c = 0.0f);
};

// The values ApplyEffectA/B carry (no player acts on them).
struct SoundEffectRecord {
    int32_t values[6] = {};
};

// SetEcho's five values: wet/dry percent, feedback percent, delay ms, and two
// that no player reads.
struct SoundEchoRecord {
    float wetDry = 0.0f;
    float feedback = 0.0f;
    float delayMs = 0.0f;
    float unused = 0.0f;
    int32_t unused2 = 0;
};

// Base of the sound manager's players: what every player has, and the
// command queue that turns the manager's calls into work at the next frame.
class CSoundPlayer : public CBaseObject {
public:
    CSoundPlayer(CSoundDeviceObject* device, const std::string& name, int voiceCount);

    // Queues a release command on every call, then drops the reference.
    int Release() override;
    virtual int Reserved(int) { return 0; }
    virtual float GetPulse();
    virtual float GetAmplitude();
    virtual int PushCommand(const SoundPlayerCommand& command);
    virtual int Open() = 0;
    virtual int Play(int loopCount, int startMs, int endMs, int voice);
    virtual int Stop(int voice);
    virtual int Pause(int voice);
    virtual int Resume(int voice);
    virtual int SetVolume(float volume, int voice);
    virtual int SetPan(float pan, int voice);
    virtual int SetFrequency(float ratio, int voice);
    virtual int SetLoop(int loopCount, int startMs, int endMs, int voice);
    virtual int Seek(int positionMs);
    virtual int Set3DPosition(float x, float y, float z);
    virtual void ClearPlayRequest();
    virtual int IsPlaying(int voice);
    virtual int IsPaused(int voice);
    virtual unsigned GetTotalTime() = 0;
    virtual unsigned GetCurrentTime() = 0;
    virtual int ApplyEffectA(const SoundEffectRecord& record) = 0;
    virtual int SetEcho(const SoundEchoRecord& record) = 0;
    virtual int ApplyEffectB(const SoundEffectRecord& record) = 0;
    virtual int SetReverbPreset(int preset) = 0;
    virtual int ApplyEffectC() = 0;

    const std::string& GetName() const { return m_name; }
    // The queued commands, oldest first (for inspection).
    std::vector<SoundPlayerCommand> PeekCommands();

protected:
    // Takes the queue, leaving it empty.
    std::vector<SoundPlayerCommand> TakeCommands();
    // A queued pause or resume has been carried out.
    void PauseRequestDone();
    // Playing, or asked to play, and not asked to stop since (under the
    // command lock).
    bool PlayingAsAsked() const;

    CSoundDeviceObject* m_device;
    std::string m_name;
    int m_voiceCount;
    // Written by the audio threads, read by the main thread.
    std::atomic<float> m_pulse{0.0f};
    std::atomic<float> m_amplitude{0.0f};
    float m_volume = 1.0f;
    float m_pan = 0.0f;
    float m_frequency = 1.0f;
    CCriticalSection m_commandLock;
    std::vector<SoundPlayerCommand> m_commands;
    std::atomic<int> m_playing{0};
    // A play or a stop asked since the last frame (the last asked of the two).
    std::atomic<int> m_playRequest{0};
    std::atomic<int> m_stopRequest{0};
    std::atomic<int> m_paused{0};
    // Pauses and resumes queued but not yet carried out, and what the last
    // asked for: the paused state answered meanwhile, so that a caller who
    // resumes does not see the sound still paused until the next frame and
    // silence it (under the command lock).
    int m_pauseRequests = 0;
    int m_pauseRequested = 0;
};

// The streaming player's per-pass level meter: passes the audio unchanged
// and keeps the mean absolute sample value of the last pass.
class CAmplitudeSampler : public Platform::IAudioEffect {
public:
    void Prepare(int channels, int) override { m_channels = channels; }
    void Process(float* frames, uint32_t count, bool enabled, bool valid) override;
    float GetLevel() const { return m_level.load(std::memory_order_relaxed); }

private:
    int m_channels = 1;
    std::atomic<float> m_level{0.0f};
};

// Where a source voice's notices go: to the player while it lives. The
// player cuts the link in its destructor, after which notices still queued
// go nowhere.
template <class Player>
class VoiceNoticeLink : public Platform::IVoiceCallback {
public:
    explicit VoiceNoticeLink(Player* player) : m_player(player) {}
    void Cut()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_player = nullptr;
    }
    void OnBufferStart(void* context) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_player) m_player->OnBufferStart(context);
    }
    void OnBufferEnd(void* context) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_player) m_player->OnBufferEnd(context);
    }
    void OnStreamEnd() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_player) m_player->OnStreamEnd();
    }
private:
    std::mutex m_lock;
    Player* m_player;
};

// One piece of a streaming buffer: the data of one pass, submitted to the
// voice on its own so that a change of the loop count can take back whole
// passes.
struct StreamBufferContext {
    uint64_t start = 0;
    float pulse = 0.0f;
    // The pass the data belongs to (counted since the voice was made), where
    // the reader stood after it, and whether it ends the sound.
    uint32_t pass = 0;
    uint32_t end = 0;
    bool endOfStream = false;
    // The buffer it is a piece of, and whether it is that buffer's last.
    int buffer = 0;
    bool lastOfBuffer = true;
    // Where in the buffer its data lies.
    uint32_t offset = 0;
    uint32_t bytes = 0;
};

// Plays one file by streaming it through four rotating buffers of a tenth
// of a second, kept queued by a feeder thread. A loop shorter than a buffer
// fills each buffer with as many passes as it takes, so the queue always
// holds far more than the output asks for at a time.
class CSoundXAudio2Player : public CSoundPlayer, public CGraphicsDeviceStateListener {
public:
    static constexpr int kBufferCount = 4;

    CSoundXAudio2Player(CSoundDeviceObject* device, const std::string& name, int voiceCount);
    ~CSoundXAudio2Player() override;

    int Open() override;
    unsigned GetTotalTime() override;
    unsigned GetCurrentTime() override;
    int ApplyEffectA(const SoundEffectRecord&) override { return 0; }
    int SetEcho(const SoundEchoRecord& record) override;
    int ApplyEffectB(const SoundEffectRecord&) override { return 0; }
    int SetReverbPreset(int preset) override;
    int ApplyEffectC() override { return 0; }

    virtual int CreateVoice();
    virtual void DestroyVoice();
    virtual void SuspendForDeviceChange();
    virtual void ResumeAfterDeviceChange();
    virtual void DoPlay(int loopCount, int startMs, int endMs);
    virtual void DoSetLoop(int loopCount, int startMs, int endMs);
    virtual void DoPause();
    virtual void DoResume();
    virtual void DoStop();
    virtual void DoSetVolume(float volume);
    virtual void DoSetPan(float pan);
    virtual void DoSetFrequency(float ratio);
    virtual void DoSeek(int positionMs);
    virtual void Update();
    virtual float ComputePulse(const uint8_t* buffer, uint32_t bytes);
    virtual int SubmitBuffer(int index);
    // Fills and queues the buffers the voice has room for (the device's
    // feeder thread).
    void Feed();

    // Voice notices (mixer dispatch thread).
    void OnBufferStart(void* context);
    void OnBufferEnd(void* context);
    void OnStreamEnd();

    void OnDeviceLost() override { PauseForWindow(true); }
    void OnResizeBegin() override { PauseForWindow(true); }
    void OnWindowMoveBegin() override { PauseForWindow(true); }
    void OnDeviceRestored() override { PauseForWindow(false); }
    void OnWindowMoveEnd() override { PauseForWindow(false); }

    // For inspection.
    uint32_t GetBufferSize() const { return m_bufferSize; }
    uint32_t BytesFromMs(int ms) const;
    Platform::AudioVoice* GetSourceVoice() const { return m_source.get(); }
    Platform::AudioVoice* GetSubmixVoice() const { return m_submix.get(); }
    uint32_t GetQueuedCount();
    bool IsEndFlagSet();
    // Waits, at most timeoutMs, until the feeder has filled every buffer or
    // reached the end, or the player stops (for mixing into memory).
    void WaitUntilFed(unsigned timeoutMs);

protected:
    double MsFromBytes(uint64_t bytes) const;
    unsigned Now() const;
    // Steps of Update every streaming player shares: drops a stopped voice,
    // reads the level, advances the play position.
    void UpdatePlayState();
    void RunCommand(const SoundPlayerCommand& command);
    // Starts the voice a play or resume of this frame asked for, once every
    // command of the frame has been carried out: what a frame sets (the
    // volume above all) is in place before the voice is heard, however slow
    // the thread carrying the commands out. Not while stopped or paused.
    void StartAskedVoice();
    // A new voice starts reading from the top with nothing queued.
    void ResetStreamState();
    // The voice has played to its end: the play it carried is over. It is
    // not a stop asked for: a play asked meanwhile still starts, whole.
    void EndHeardPlay();
    void StartFeeder();
    // Asks the device's feeder thread to fill the buffers heard.
    void WakeFeeder();
    void PauseForWindow(bool stop);
    // A new loop count counts passes from the one being heard: read-ahead
    // that no longer fits (a later pass, or an end that more passes now
    // follow) is taken back and the reader returns to where the buffers
    // kept end. Under the command lock.
    void FitReadAheadToLoop(int loopCount);
    // Reads from the read position into the buffer at offset, up to end:
    // what is left of a buffer's tenth of a second, or the rest before the
    // loop end when less than a buffer would follow it.
    uint32_t FillBuffer(int index, uint32_t offset, uint32_t end);
    // Reads the next piece of buffer index at offset: the rest of the pass
    // the reader is in (or as much of it as fits), moving to the next pass
    // at its end. Its bytes are 0 when there was nothing to read.
    StreamBufferContext ReadPiece(int index, uint32_t offset);

    Platform::VoicePtr m_source, m_submix;
    CSoundDecoder* m_decoder = nullptr;
    CSoundXAudio2DeviceObject* m_xdevice = nullptr;
    int m_last3DUpdateTime = -1;
    int m_loopCount = 0;
    uint32_t m_seekPosition = 0;
    uint32_t m_loopStart = 0;
    uint64_t m_loopEnd = 0;
    uint32_t m_bufferSize = 0;
    std::vector<uint8_t> m_buffers[kBufferCount];
    uint32_t m_filled[kBufferCount] = {};
    // The pieces of each buffer. A buffer is filled again only once its last
    // piece has ended, so the mixer never holds a piece that moves.
    std::vector<StreamBufferContext> m_contexts[kBufferCount];
    int m_endFlag = 0;
    bool m_startAsked = false;  // under the command lock
    uint32_t m_queued = 0;
    uint32_t m_readPosition = 0;
    uint32_t m_pass = 0;  // the reader's pass
    std::atomic<int> m_quit{0};
    int m_nextBuffer = 0;
    int m_lastBuffer = 0;  // the buffer submitted last
    double m_elapsed = 0.0;
    uint64_t m_lastSamplesPlayed = 0;
    unsigned m_lastTime = 0;
    std::vector<float> m_levels;
    std::shared_ptr<Platform::ReverbEffect> m_reverb;
    std::shared_ptr<Platform::EchoEffect> m_echo;
    std::shared_ptr<CAmplitudeSampler> m_sampler;
    int m_reverbPreset = 0;
    SoundEchoRecord m_echoValues;
    std::shared_ptr<VoiceNoticeLink<CSoundXAudio2Player>> m_link;
};

// A streaming player with a position in space: each frame the 3D calculation
// against the device's listener sets its Doppler ratio, speaker matrix,
// low-pass filters and reverb send.
class CSoundX3DAudioPlayer : public CSoundXAudio2Player {
public:
    CSoundX3DAudioPlayer(CSoundDeviceObject* device, const std::string& name, int voiceCount);
    ~CSoundX3DAudioPlayer() override;

    int Open() override;
    int CreateVoice() override;
    void DestroyVoice() override;
    void Update() override;
    int SetEcho(const SoundEchoRecord&) override { return -1; }
    int SetReverbPreset(int) override { return -1; }
    virtual void SetEmitterPosition(float x, float y, float z);

    const Platform::DspSettings3D& GetDspSettings() const { return m_dsp; }
    const Platform::Emitter3D& GetEmitter() const { return m_emitter; }
    Platform::AudioVoice* GetReverbVoice() const { return m_reverbVoice.get(); }
    // Update with the frame time given (ms).
    void UpdateAt(unsigned now);

private:
    // The 3D calculation for the frame at now, applied to the voice.
    void Place(unsigned now);

    std::unique_ptr<Platform::Audio3D> m_calculator;
    Platform::DspSettings3D m_dsp;
    Platform::Emitter3D m_emitter;
    Platform::Cone3D m_cone;
    std::vector<float> m_azimuths, m_matrix;
    Platform::Vec3f m_newPosition;
    // The device's room, which the voice sends its reverb to (null: dry).
    Platform::VoicePtr m_reverbVoice;
    // What the voice was last given.
    struct Placed {
        bool valid = false;
        float doppler = 0.0f, direct = 0.0f, reverbFilter = 0.0f, reverbLevel = 0.0f;
        std::vector<float> matrix;
    } m_placed;
};

// A voice record of the in-memory player; also the context of its buffers.
struct SimpleVoiceRecord {
    Platform::VoicePtr voice;
    std::atomic<int> loop{0};
    std::atomic<int> playing{0};
    std::atomic<int> paused{0};
    float pan = 0.0f;
    float frequency = 1.0f;
};

// Decodes a whole file into memory once and plays it on up to N voices at
// once; its operations act at once on the caller's thread.
class CSoundXAudio2SimplePlayer : public CSoundPlayer, public CGraphicsDeviceStateListener {
public:
    CSoundXAudio2SimplePlayer(CSoundDeviceObject* device, const std::string& name, int voiceCount);
    ~CSoundXAudio2SimplePlayer() override;

    int Open() override;
    int Play(int loopCount, int startMs, int endMs, int voice) override;
    int Stop(int voice) override;
    int Pause(int voice) override;
    int Resume(int voice) override;
    int SetVolume(float volume, int voice) override;
    int SetPan(float pan, int voice) override;
    int SetFrequency(float ratio, int voice) override;
    int SetLoop(int loopCount, int startMs, int endMs, int voice) override;
    int Seek(int) override { return -1; }
    int IsPlaying(int voice) override;
    int IsPaused(int voice) override;
    unsigned GetTotalTime() override;
    unsigned GetCurrentTime() override { return 0; }
    int ApplyEffectA(const SoundEffectRecord&) override { return -1; }
    int SetEcho(const SoundEchoRecord&) override { return -1; }
    int ApplyEffectB(const SoundEffectRecord&) override { return -1; }
    int SetReverbPreset(int) override { return -1; }
    int ApplyEffectC() override { return -1; }

    virtual void SuspendForDeviceChange();
    virtual void ResumeAfterDeviceChange();
    virtual void Update();
    // Play with the frame time given (ms).
    int PlayAt(unsigned now, int loopCount, int voice);

    void OnBufferStart(void*) {}
    void OnBufferEnd(void* context);
    void OnStreamEnd() {}

    void OnDeviceLost() override { PauseForWindow(true); }
    void OnResizeBegin() override { PauseForWindow(true); }
    void OnWindowMoveBegin() override { PauseForWindow(true); }
    void OnDeviceRestored() override { PauseForWindow(false); }
    void OnWindowMoveEnd() override { PauseForWindow(false); }

    Platform::VoicePtr GetVoice(int index);

private:
    bool Ready() const { return m_decoder != nullptr; }
    // Runs each(index, record) on the selected voices (all for a negative
    // index): -2 for an index past the count, notReady when one voice of a
    // player without data is asked for, else 0.
    template <class F>
    int ForVoices(int voice, int notReady, F&& each);
    void WaitForLoader();
    int CreateVoice(int index);
    int StartRecord(SimpleVoiceRecord& record);
    // Submits whole passes until the record's voice has enough queued: one
    // when it plays once, more when it loops. Under the voice lock.
    int QueuePasses(SimpleVoiceRecord& record);
    // A looped sound of a few frames would otherwise queue thousands.
    static constexpr uint64_t kMaxQueuedPasses = 64;
    // The sound repeated whole, long enough that kMaxQueuedPasses of it hold
    // two tenths of a second (tenth: a tenth's bytes); empty when one pass
    // is that long already, or the memory for it was refused. Under the
    // voice lock.
    const std::vector<uint8_t>& LoopBlock(uint64_t tenth);
    void DestroyRecordVoice(SimpleVoiceRecord& record);
    void PauseForWindow(bool stop);
    static void LoaderThread(void* self);

    // The loader's end, told by the loader itself: the thread is detached,
    // so its stack is given back on its own thread, never on the game's
    // by a join in the frame that first plays the sound.
    struct LoadEnd {
        std::mutex lock;
        std::condition_variable told;
        bool done = false;
    };
    std::shared_ptr<LoadEnd> m_loadEnd;
    std::vector<uint8_t> m_data;  // written by the loader, read once it has ended
    std::vector<uint8_t> m_loopBlock;
    uint32_t m_dataSize = 0;      // the decoder's claim while loading, then what was read
    CSoundDecoder* m_decoder = nullptr;
    std::unique_ptr<SimpleVoiceRecord[]> m_records;
    int m_recordCount = 0;
    unsigned m_lastSinglePlayTime = 0xFFFFFFFFu;
    CSoundXAudio2DeviceObject* m_xdevice = nullptr;
    std::mutex m_voiceLock;  // the records' voice pointers

protected:
    std::shared_ptr<VoiceNoticeLink<CSoundXAudio2SimplePlayer>> m_link;
};

}  // namespace Zelta
