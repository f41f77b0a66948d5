#pragma once
// The script sound classes: "SQSound" (a plain sound), "SQSound3D" (a
// positioned sound) and "SQSoundDevice" (the listener). The first two hold
// one sound object, a null sound until an open succeeds, and forward their
// methods to it; the owner task runs their update once per frame.
#include <type_traits>

#include "animation/Action.h"
#include "app/Object.h"
#include "sound/Sound.h"

namespace Ostrel::Squirrel {

template <class Sound, class Null>
class SQSoundOf : public SQObject {
public:
    static constexpr bool kPositioned = std::is_base_of_v<CSound3D, Sound>;

    explicit SQSoundOf(const char* name);
    ~SQSoundOf() override;

    static void registerClass();
    int update() override { return m_sound->update(); }

    // Plain sounds reuse or reopen what they hold; positioned sounds always
    // open anew. 0, or -1 with a null sound held.
    int create(const char* file) { return open(file, true); }
    int load(const char* file) { return open(file, false); }

    void play() { m_sound->play(); }
    void stop() { m_sound->stop(); }
    void pause() { m_sound->pause(); }
    void onResume() { m_sound->onResume(); }
    void setVolume(float v, int time, int curve) { m_sound->setVolume(v, time, curve); }
    void setPan(float v, int time, int curve) { m_sound->setPan(v, time, curve); }
    void setFrequency(float v, int time, int curve) { m_sound->setFrequency(v, time, curve); }
    void setLoop(int count, int start, int end) { m_sound->setLoop(count, start, end); }
    void setType(int type) { m_sound->setType(type); }
    float getVolume() { return m_sound->getVolume(); }
    float getPan() { return m_sound->getPan(); }
    float getFrequency() { return m_sound->getFrequency(); }
    float getPulse() { return m_sound->getPulse(); }
    float getAmplitude() { return m_sound->getAmplitude(); }
    int getDurationTime() { return m_sound->getDurationTime(); }
    int getRemainTime()
    {
        const int current = m_sound->getCurrentTime();
        return m_sound->getDurationTime() - current;
    }
    void seek(int ms) { m_sound->seek(ms); }
    int isPlaying() { return m_sound->isPlaying(); }
    int isPaused() { return m_sound->isPaused(); }
    void setEcho(float a, float b, float c, float d, int e) { m_sound->setEcho(a, b, c, d, e); }
    void setPresetReverb(int preset) { m_sound->setPresetReverb(preset); }
    void addSoundGroup(const char* group, int priority, float level)
    {
        m_sound->addSoundGroup(group ? group : "", priority, level);
    }
    void setVolumeControlFadeTime(int up, int upCurve, int down, int downCurve)
    {
        m_sound->setVolumeControlFadeTime(up, upCurve, down, downCurve);
    }
    void setTimeScale(float scale) { m_sound->setTimeScale(scale); }
    void setVolumeTimer(float t) { m_sound->setVolumeTimer(t); }
    void setPanTimer(float t) { m_sound->setPanTimer(t); }
    void setFrequencyTimer(float t) { m_sound->setFrequencyTimer(t); }
    float getVolumeTimer() { return m_sound->getVolumeTimer(); }
    float getPanTimer() { return m_sound->getPanTimer(); }
    float getFrequencyTimer() { return m_sound->getFrequencyTimer(); }
    // Positioned sounds only.
    void move3D(float x, float y, float z, int time, int curve);
    void getMove3D();
    int isMoving();

    Sound* getSound() const { return m_sound; }

private:
    int open(const char* file, bool streaming);

    Sound* m_sound = nullptr;
};

using SQSound = SQSoundOf<CSound, CNullSound>;
using SQSound3D = SQSoundOf<CSound3D, CNullSound3D>;

// The listener: a position and a rotation, each faded over frames.
class SQSoundDevice : public SQObject {
public:
    explicit SQSoundDevice(const char* name);

    static void registerClass();
    int update() override;

    void moveListener(float x, float y, float z, int time, int curve);
    void rotateListener(float x, float y, float z, int time, int curve);

    CAction<Zelta::Vector3D> listenerPosition;
    CAction<Zelta::Vector3D> listenerRotation;
};

}  // namespace Ostrel::Squirrel
