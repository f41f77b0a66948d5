#pragma once
// Game sound objects. Each owns one player of the engine's sound manager,
// addressed by an integer handle, and adds what the engine lacks: volume,
// pan and frequency fades, loop settings kept between plays, a rotation over
// the voices of an in-memory player, and the composition of its volume with
// the application's sound groups and sound-type volumes. Owners run update()
// once per frame. Without the application's sound interface every
// operation does nothing, opens fail and queries answer 0.
#include <string>

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"

namespace Zelta {
class ISound;
}

namespace Ostrel {

class CTask;
class CVolumeControl;

class CSound : public CTaskObject {
public:
    explicit CSound(const std::string& name);
    ~CSound() override;

    int update() override;

    // Opens name streaming (create) or decoded in memory with that many
    // voices (load) on handle; 0 or -1.
    virtual int create(int handle, float volume, const std::string& name);
    virtual int load(int handle, float volume, const std::string& name, unsigned voices);
    // A new player for name on the same handle, of the same kind.
    virtual int reopen(const std::string& name);
    virtual const std::string& getFileName() const { return m_fileName; }
    // 1 streaming, 0 in memory, -1 not opened.
    virtual int isStream() const { return m_streamKind; }
    virtual void play();
    virtual void playLoop(int count, int start, int end);
    virtual void stop();
    virtual void pause();
    virtual void onResume();
    virtual void applyVolume();
    virtual void setVolume(float target, int duration, int curve);
    virtual void setPan(float target, int duration, int curve);
    virtual void setFrequency(float target, int duration, int curve);
    // Loop points in milliseconds; rejected (silently) when negative or
    // when end < start.
    virtual void setLoop(int count, int start, int end);
    virtual void setType(int type);
    virtual void setTimeScale(float scale);
    virtual void seek(int milliseconds);
    virtual int isPlaying();
    virtual int isPaused();
    virtual float getVolume() { return m_volume.now; }
    virtual float getPan() { return m_pan.now; }
    virtual float getFrequency() { return m_frequency.now; }
    virtual int getDurationTime();
    virtual int getCurrentTime();
    virtual float getPulse();
    virtual float getAmplitude();
    virtual void applyEffectA(float a, float b, float c, float d, int e, float f);
    virtual void setEcho(float wetDry, float feedback, float delay, float d, int e);
    virtual void applyEffectB(float a, float b, float c, float d);
    virtual void setPresetReverb(int preset);
    virtual void applyEffectC();
    // 0, or -1 when no group has that name.
    virtual int addSoundGroup(const std::string& group, int priority, float level);
    virtual void setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve);
    virtual void setVolumeTimer(float time) { m_volume.setTimer(time); }
    virtual void setPanTimer(float time) { m_pan.setTimer(time); }
    virtual void setFrequencyTimer(float time) { m_frequency.setTimer(time); }
    virtual float getVolumeTimer() { return m_volume.timer; }
    virtual float getPanTimer() { return m_pan.timer; }
    virtual float getFrequencyTimer() { return m_frequency.timer; }

    int getHandle() const { return m_handle; }
    unsigned getVoiceIndex() const { return m_voiceIndex; }
    int getLoopCount() const { return m_loopCount; }
    CVolumeControl* getVolumeControl() const { return m_volumeControl; }

protected:
    // The application's sound interface, or null.
    static Zelta::ISound* engine();
    int open(int handle, float volume, const std::string& name, int kind, unsigned voices, bool positioned);
    // The sound-type volume (1 without a type).
    float typeLevel() const;
    void markControl(int audible);
    // Marks the sound audible and sends the volume it starts at.
    void sendStartVolume();
    // The per-frame step of the fades and the volume control; pan is sent
    // only when sendPan (a positioned sound's place sets its panning).
    void stepFades(bool sendPan);

    int m_handle = 0;
    unsigned m_voiceIndex = 0;
    unsigned m_voiceCount = 1;
    int m_soundType = -1;
    CAction<float> m_volume;
    CAction<float> m_pan;
    CAction<float> m_frequency;
    int m_loopCount = 1;
    int m_loopStart = 0;
    int m_loopEnd = 0;
    std::string m_fileName;
    int m_streamKind = -1;
    float m_timeScale = 1.0f;
    CVolumeControl* m_volumeControl = nullptr;
};

// A sound placed in the scene: an emitter position with its own fade. Its
// volume is composed like a plain sound's.
class CSound3D : public CSound {
public:
    explicit CSound3D(const std::string& name);

    int update() override;
    int create(int handle, float volume, const std::string& name) override;
    int load(int handle, float volume, const std::string& name, unsigned voices) override;
    float getPulse() override { return 0.0f; }
    virtual void move3D(float x, float y, float z, int duration, int curve);
    virtual Zelta::Vector3D getMove3D() { return m_position.now; }
    virtual int isMoving() { return m_position.active; }

protected:
    CAction<Zelta::Vector3D> m_position;
};

// What a sound whose file could not be opened becomes: handle 0, which no
// player ever has; plays nothing and answers 0. Its own state (volume
// fades, loop settings, groups) still changes.
template <class Base>
class CNullSoundOf : public Base {
public:
    CNullSoundOf() : Base("") {}
    int update() override { return 0; }
    int create(int, float, const std::string&) override { return -1; }
    int load(int, float, const std::string&, unsigned) override { return -1; }
    void play() override {}
    void playLoop(int, int, int) override {}
    void stop() override {}
    void pause() override {}
    void onResume() override {}
    void setPan(float, int, int) override {}
    void setFrequency(float, int, int) override {}
    void setType(int) override {}
    void seek(int) override {}
    int isPlaying() override { return 0; }
    int isPaused() override { return 0; }
    int getDurationTime() override { return 0; }
    int getCurrentTime() override { return 0; }
    float getVolume() override { return 0.0f; }
    float getPan() override { return 0.0f; }
    float getFrequency() override { return 0.0f; }
    float getPulse() override { return 0.0f; }
    float getAmplitude() override { return 0.0f; }
    void applyEffectA(float, float, float, float, int, float) override {}
    void setEcho(float, float, float, float, int) override {}
    void applyEffectB(float, float, float, float) override {}
    void setPresetReverb(int) override {}
    void applyEffectC() override {}
};

class CNullSound : public CNullSoundOf<CSound> {};

class CNullSound3D : public CNullSoundOf<CSound3D> {
public:
    int isMoving() override { return 0; }
};

// The factories of a task's sounds: a fresh handle from the engine, opened
// at volume 1 (load with 10 voices); null when the file cannot be opened.
CSound* createSound(CTask* owner, const std::string& file);
CSound* loadSound(CTask* owner, const std::string& file);
CSound3D* createSound3D(CTask* owner, const std::string& file);
CSound3D* loadSound3D(CTask* owner, const std::string& file);

}  // namespace Ostrel
