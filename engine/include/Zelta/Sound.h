#pragma once

#include "Zelta/Export.h"
#include "Zelta/Interface.h"

namespace Zelta {

// The sound manager handed out by ICore::GetSound. The game addresses every
// sound by an integer handle of its own choosing (FindFreeHandle proposes
// one). Results: 0 success; -1 failure or a command queued for the next
// engine frame; -2 a handle that is not mapped, a voice out of range or an
// operation the player does not support. The voice index matters to
// in-memory players only (negative: all voices). The operations are called
// by position: their order is fixed.
// A voice starts and resumes at its player's volume as it stands then. An
// in-memory player acts at once, so a sound that is to be heard from its
// first frame gets its volume before Play or Resume; a streaming player
// carries out the calls of a frame together and starts its voice after
// them.
class ISound : public IInterface {
public:
    // kind 0 in memory, 1 streaming. On success the handle's earlier player
    // is released first.
    virtual int CreatePlayer(const char* name, int kind, int handle, int voiceCount, int reserved) = 0;
    virtual int Create3DPlayer(const char* name, int reserved, int handle, int voiceCount, int reserved2) = 0;
    virtual void SetListenerPosition(float x, float y, float z) = 0;
    virtual void SetListenerRotation(float x, float y, float z) = 0;
    // loopCount: passes (-1 endless, 0 and 1 once); loop points in ms, 0 and 0
    // for the whole sound.
    virtual int Play(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice) = 0;
    virtual int Stop(int handle, int voice) = 0;
    virtual int Pause(int handle, int voice) = 0;
    virtual int Resume(int handle, int voice) = 0;
    virtual int ReleasePlayer(int handle) = 0;
    virtual int SetLoop(int handle, int loopCount, int loopStartMs, int loopEndMs, int voice) = 0;
    virtual int SetVolume(int handle, float volume, int voice) = 0;
    virtual int SetPan(int handle, float pan, int voice) = 0;
    virtual int SetFrequency(int handle, float ratio, int voice) = 0;
    // Where the next Play of a streaming or 3D player starts.
    virtual int Seek(int handle, int positionMs) = 0;
    virtual int Set3DPosition(int handle, float x, float y, float z) = 0;
    virtual int IsPlaying(int handle, int voice) = 0;
    virtual int IsPaused(int handle, int voice) = 0;
    virtual float GetPulse(int handle, int voice) = 0;
    virtual float GetAmplitude(int handle, int voice) = 0;
    virtual unsigned GetTotalTime(int handle) = 0;
    virtual unsigned GetCurrentTime(int handle) = 0;
    // The smallest unused handle h with first <= h < end (unsigned), or -1.
    virtual int FindFreeHandle(unsigned first, unsigned end) = 0;
    virtual int ApplyEffectA(int handle, int a, int b, int c, int d, int e, int f) = 0;
    // wet/dry percent, feedback percent, delay ms; the last two are not read.
    virtual int SetEcho(int handle, float wetDry, float feedback, float delayMs, float unused, int unused2) = 0;
    virtual int ApplyEffectB(int handle, int a, int b, int c, int d) = 0;
    // 0 off, 1..29 the reverb environments.
    virtual int SetReverbPreset(int handle, int preset) = 0;
    virtual int ApplyEffectC(int handle) = 0;
    virtual int InjectSoundFile(const char* name) = 0;
    virtual int EjectSoundFile(const char* name) = 0;
    virtual int IsDeviceAvailable() = 0;

protected:
    ~ISound() = default;
};

class ITexture;

// One movie, made by ICore::CreateMovie; the caller owns its only reference.
// Times are milliseconds. The picture is RGBA, GetWidth x GetHeight pixels;
// a movie opened with the alpha flag keeps its alpha in the lower half of
// each stored frame and reports half the stored height. The operations are
// called by position: their order is fixed.
class IMovie : public IInterface {
public:
    // 0, or -1 when the file cannot be played; one call per movie.
    virtual int Open(const char* name, int alphaFromLowerHalf) = 0;
    // loopCount: passes (-1 endless, 0 and 1 once); plays on from the
    // current position.
    virtual int Play(int loopCount) = 0;
    // Stops and returns to the start.
    virtual int Stop() = 0;
    // -1 when not playing.
    virtual int Pause() = 0;
    virtual int Resume() = 0;
    virtual int Seek(int milliseconds) = 0;
    // Copies the current frame into a texture of GetWidth x GetHeight.
    virtual int UpdateTexture(ITexture* texture) = 0;
    virtual int CopyFrameToTexture(ITexture* texture) = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int IsPlaying() = 0;
    virtual int IsPaused() = 0;
    // -1 when the movie has no sound voice (the volume is kept for later).
    virtual int SetVolume(float volume) = 0;
    virtual int SetLoop(int loopCount) = 0;
    virtual int GetLoop() = 0;
    // Clamped to 0..1 (NaN is refused and the scale kept); answers -1.
    virtual int SetTimeScale(float scale) = 0;
    virtual int GetTotalTime() = 0;
    virtual int GetCurrentTime() = 0;
    // Always zero-terminated; the name is cut to size - 1 bytes.
    virtual void GetFileName(char* out, unsigned size) = 0;

protected:
    ~IMovie() = default;
};

// Mixing into memory in place of the audio device, for programs (tests) that
// read what the sound manager plays. A sample rate above 0 makes the sound
// managers created afterwards mix at that rate into channels (1, 2 or 6)
// without opening any output; 0 returns to the audio device.
ZELTA_API void SetInMemorySoundOutput(int sampleRate, int channels);
// Mixes frames frames of such a manager into out (interleaved float, the
// channels asked for), after every streaming sound's reader has caught up.
// -1 when the manager mixes to the audio device or has none.
ZELTA_API int RenderSoundOutput(ISound* sound, float* out, unsigned frames);

}  // namespace Zelta
