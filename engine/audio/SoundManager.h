#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "Zelta/Thread.h"
#include "audio/SoundDevice.h"
#include "core/root/SoundHooks.h"

namespace Zelta {

class CSoundPlayer;

// The sound manager behind ISound: one player per handle, players released
// while still sounding kept until they fall silent, and the sound device
// driven once per engine frame.
class CSound : public SoundManagerHooks {
public:
    // Kind -1 or 2 makes the audio device (recorded as kind 2); any other
    // kind leaves the manager without one. The factory, when given, makes
    // the device's audio engine (tests render into memory with it).
    explicit CSound(int kind, CSoundXAudio2DeviceObject::EngineFactory factory = {});
    ~CSound() override;

    // The device's result, or -1 without a device.
    int Initialize() override;
    int Update() override;

    int CreatePlayer(const char* name, int kind, int handle, int voiceCount, int reserved) override;
    int Create3DPlayer(const char* name, int reserved, int handle, int voiceCount, int reserved2) override;
    void SetListenerPosition(float x, float y, float z) override;
    void SetListenerRotation(float x, float y, float z) override;
    int Play(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice) override;
    int Stop(int handle, int voice) override;
    int Pause(int handle, int voice) override;
    int Resume(int handle, int voice) override;
    int ReleasePlayer(int handle) override;
    int SetLoop(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice) override;
    int SetVolume(int handle, float volume, int voice) override;
    int SetPan(int handle, float pan, int voice) override;
    int SetFrequency(int handle, float ratio, int voice) override;
    int Seek(int handle, int positionMs) override;
    int Set3DPosition(int handle, float x, float y, float z) override;
    int IsPlaying(int handle, int voice) override;
    int IsPaused(int handle, int voice) override;
    float GetPulse(int handle, int voice) override;
    float GetAmplitude(int handle, int voice) override;
    unsigned GetTotalTime(int handle) override;
    unsigned GetCurrentTime(int handle) override;
    int FindFreeHandle(unsigned first, unsigned end) override;
    int ApplyEffectA(int handle, int a, int b, int c, int d, int e, int f) override;
    int SetEcho(int handle, float wetDry, float feedback, float delayMs, float unused, int unused2) override;
    int ApplyEffectB(int handle, int a, int b, int c, int d) override;
    int SetReverbPreset(int handle, int preset) override;
    int ApplyEffectC(int handle) override;
    int InjectSoundFile(const char* name) override;
    int EjectSoundFile(const char* name) override;
    int IsDeviceAvailable() override;

    int GetKind() const { return m_kind; }
    CSoundXAudio2DeviceObject* GetDevice() const { return m_device; }
    // The player mapped to handle (no reference added), or null.
    CSoundPlayer* FindPlayer(int handle);
    size_t GetFinishingCount();

private:
    CSoundPlayer* MakePlayer(const char* name, int kind, int voiceCount, bool positional);
    int Bind(int handle, CSoundPlayer* player);
    template <class R, class F>
    R Forward(int handle, R absent, F&& call);

    int m_kind = 0;
    CSoundXAudio2DeviceObject* m_device = nullptr;
    std::map<uint32_t, CSoundPlayer*> m_players;
    CCriticalSection m_lock;
    std::deque<CSoundPlayer*> m_finishing;
};

// Makes roots created from now on use this sound manager and the movie
// stand-in (registered where the library is assembled, or by a test).
void InstallAudio();

}  // namespace Zelta
