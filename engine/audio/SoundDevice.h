#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/Interface.h"
#include "Zelta/Thread.h"
#include "platform/Audio3D.h"
#include "platform/AudioMixer.h"

namespace Zelta {

class CSoundXAudio2Player;
class CSoundXAudio2SimplePlayer;

// The engine's volume curve: 0 for v <= 0.001, else v^1.661 (as 10 raised to
// log10(v) x 33.22 x 0.05).
float VolumeToGain(float volume);

// Something that must let go of its voices while the audio engine is rebuilt
// for a new output device (a movie, for instance).
class ISoundDeviceClient {
public:
    virtual void SuspendForDeviceChange() = 0;
    virtual void ResumeAfterDeviceChange() = 0;

protected:
    ~ISoundDeviceClient() = default;
};

// Base of the sound device objects.
class CSoundDeviceObject : public CBaseObject {
public:
    virtual int Initialize() { return 0; }
    virtual int Update() { return 0; }
    virtual void SetListenerPosition(float, float, float) {}
    virtual void SetListenerRotation(float, float, float) {}
    virtual int IsAvailable() { return 1; }

    int GetKind() const { return m_kind; }
    void SetKind(int kind) { m_kind = kind; }

protected:
    CCriticalSection m_lock;  // the device lock
    int m_kind = 0;
};

class CSoundXAudio2DeviceObject;

// Turns output-device notices into engine rebuilds: the open device going
// away, or a new output appearing.
class CSoundXAudio2NotificationClient {
public:
    CSoundXAudio2NotificationClient(CSoundXAudio2DeviceObject* device, const std::string& id);
    void SetDeviceId(const std::string& id);
    // A device's state changed; notPresent when it was disabled, removed or
    // unplugged.
    void OnDeviceStateChanged(const std::string& id, bool notPresent);
    // The default output changed to id (render outputs only reach here).
    void OnDefaultDeviceChanged(const std::string& id);

private:
    CCriticalSection m_lock;
    std::string m_id;
    CSoundXAudio2DeviceObject* m_device;
};

// Refills the buffers of every streaming player of a device on one thread:
// a player whose buffer was heard asks for a feed, and the thread feeds the
// players in the order they asked. Each feed reads a tenth of a second at
// most, and a player keeps four of them queued, so one thread keeps up with
// hundreds of sounds; a thread per playing sound would be hundreds of
// threads, each made and ended as its sound starts and stops.
class CStreamFeeder {
public:
    CStreamFeeder() = default;
    CStreamFeeder(const CStreamFeeder&) = delete;
    CStreamFeeder& operator=(const CStreamFeeder&) = delete;
    ~CStreamFeeder();
    // Starts the thread that feeds, once: false, said, when the system
    // refuses it.
    bool Start();
    // Asks for a feed of player: once, however often asked before it runs.
    void Wake(CSoundXAudio2Player* player);
    // Drops player's feed asked for and waits for one under way: once this
    // returned, the thread no longer touches player.
    void Forget(CSoundXAudio2Player* player);

private:
    void Run();
    bool StartLocked();

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<CSoundXAudio2Player*> m_asked;
    CSoundXAudio2Player* m_feeding = nullptr;
    bool m_quit = false;
    std::thread m_thread;  // started with the first streamed sound loaded
};

// Owns the audio engine (our mixer) and its mastering voice, keeps the 3D
// listener, rebuilds the engine when the output device changes and runs
// every player's per-frame work.
class CSoundXAudio2DeviceObject : public CSoundDeviceObject {
public:
    using EngineFactory =
        std::function<std::unique_ptr<Platform::AudioMixer>(Platform::AudioMixer::DeviceNoticeHandler)>;

    // Without a factory the engine plays on the default SDL output.
    explicit CSoundXAudio2DeviceObject(EngineFactory factory = {});
    ~CSoundXAudio2DeviceObject() override;

    // CreateEngine's answer when the system refused the mixer its thread.
    static constexpr int kMixerThreadRefused = -2;

    int Initialize() override;
    int Update() override;
    // Update with the frame time given (ms).
    int UpdateAt(unsigned now);
    void SetListenerPosition(float x, float y, float z) override;
    void SetListenerRotation(float x, float y, float z) override;
    int IsAvailable() override;

    virtual int CreateEngine();
    virtual Platform::AudioMixer* GetEngine();
    virtual Platform::AudioVoice* GetMasteringVoice();
    virtual std::string GetDeviceId();
    virtual Platform::Listener3D* GetListener();
    virtual const float* GetSpeedOfSound();
    virtual const int* GetLfeFlag();
    virtual void NotifyDeviceChanged();
    virtual int AddSimplePlayer(CSoundXAudio2SimplePlayer* player);
    virtual int AddStreamPlayer(CSoundXAudio2Player* player);
    virtual int RemoveSimplePlayer(CSoundXAudio2SimplePlayer* player);
    virtual int RemoveStreamPlayer(CSoundXAudio2Player* player);
    virtual int AddClient(ISoundDeviceClient* client);
    virtual int RemoveClient(ISoundDeviceClient* client);

    // Sets voice's matrix toward the mastering voice for a pan of -1 (left)
    // .. 1 (right); -2 without a voice, else 0.
    int SetPanMatrix(Platform::AudioVoice* voice, float pan);
    // The levels SetPanMatrix sets, [d * sourceChannels + s]; monoPairsOnly
    // keeps a mono source on the front pair of every layout.
    static std::vector<float> BuildPanMatrix(int sourceChannels, int destinationChannels, uint32_t mask, float pan,
                                             bool monoPairsOnly);

    bool IsDeviceChangePending();
    CStreamFeeder& GetFeeder() { return m_feeder; }

    // The room every positioned sound sends its reverb to: one mono reverb
    // toward the mastering voice that adds only the reverberation. Made when
    // the first positioned sound is opened and again with every new engine,
    // so that a start makes no voice but the sound's own. Null without an
    // engine, or when its voice was refused (the sounds then play dry).
    Platform::VoicePtr GetPositionalReverb();

    // Memory output only (-1 otherwise): waits until every streaming
    // player's feeder has caught up, so what is mixed does not depend on how
    // the feeder thread was scheduled, then renders frames frames.
    int RenderInMemory(float* out, uint32_t frames);

private:
    // Destroys the room (before its engine goes).
    void DropPositionalReverb();

    EngineFactory m_factory;
    std::unique_ptr<Platform::AudioMixer> m_engine;
    std::vector<CSoundXAudio2Player*> m_streamPlayers;
    std::vector<CSoundXAudio2SimplePlayer*> m_simplePlayers;
    std::vector<ISoundDeviceClient*> m_clients;
    std::string m_deviceId;
    float m_speedOfSound = 343.5f;
    Platform::Listener3D m_listener;
    Platform::Vec3f m_newPosition;
    Platform::Vec3f m_rotation;
    int m_listenerDirty = 1;
    int m_lfeFlag = 0;
    int m_lastUpdateTime = -1;
    std::shared_ptr<CSoundXAudio2NotificationClient> m_client;
    std::atomic<int> m_deviceChanged{0};
    // The positioned sounds' room, and whether one was ever asked for (a new
    // engine then makes its own at once).
    std::mutex m_reverbLock;
    Platform::VoicePtr m_positionalReverb;
    bool m_positionalReverbWanted = false;
    // Last: it goes first, after every player (each holds the device).
    CStreamFeeder m_feeder;
};

}  // namespace Zelta
