/*
 * Plays game sounds through the engine's sound manager, which knows a player only by its integer
 * handle. Opening releases what the handle had, makes a new player and sends its first volume;
 * afterwards setters start fades held in the object, and the owner's per-frame update advances
 * them and sends what moved. The volume sent multiplies the sound's own fade by the levels of its
 * volume control, which the application's sound groups hand out. The factories at the end find a
 * handle, open the file and hand back a ready sound or null.
 */
#include "sound/Sound.h"

#include <algorithm>

#include "Zelta/Sound.h"
#include "animation/SoundGroups.h"
#include "app/AppServices.h"
#include "app/Task.h"

namespace Ostrel {

namespace {

constexpr int kAllVoices = -1;
// play() moves on by one voice per call, so a loaded sound can start ten times before its first
// voice is used again.
constexpr unsigned kLoadedVoices = 10;

// A fade starts from the value reached so far, so one begun halfway through another does not jump:
// a volume at 0.4 sent to 1.0 rises from 0.4.
void startFade(CAction<float>& fade, float target, int duration, int curve)
{
    // Clamped before the cast, since -1 taken as unsigned would be a duration of 4294967295.
    const unsigned time = static_cast<unsigned>(std::max(duration, 0));
    fade.setAction(fade.now, target, time, curve);
}

}  // namespace

CSound::CSound(const std::string& name) : CTaskObject(name)
{
    m_volume.setAction(1.0f, 1.0f, 0, 0);
    m_pan.setAction(0.0f, 0.0f, 0, 0);
    m_frequency.setAction(1.0f, 1.0f, 0, 0);
    if (CSoundGroupController* groups = appSoundGroups()) m_volumeControl = groups->addVolumeControl();
}

CSound::~CSound()
{
    // Both services are looked up again and skipped when null, so a sound can outlive either of
    // them.
    if (Zelta::ISound* sound = engine()) sound->ReleasePlayer(m_handle);
    if (CSoundGroupController* groups = appSoundGroups(); m_volumeControl && groups)
        groups->removeVolumeControl(&m_volumeControl);
}

Zelta::ISound* CSound::engine() { return appSound(); }

// Kind 1 streams, kind 0 is decoded in memory. The handle and voice count are stored even when the
// open fails, so the destructor releases that handle; the file name and the kind are stored only
// on success, so isStream() stays -1 after a failed first open.
int CSound::open(int handle, float volume, const std::string& name, int kind, unsigned voices, bool positioned)
{
    m_volume.setAction(volume, volume, 0, 0);
    m_handle = handle;
    // A stream has a single voice, so the rotation has to stand at 0 before play() names a voice.
    if (kind == 1) m_voiceIndex = 0;
    m_voiceCount = voices;
    Zelta::ISound* sound = engine();
    if (!sound) return -1;
    sound->ReleasePlayer(handle);
    const int made = positioned ? sound->Create3DPlayer(name.c_str(), kind, handle, static_cast<int>(voices), 1)
                                : sound->CreatePlayer(name.c_str(), kind, handle, static_cast<int>(voices), 1);
    if (made < 0) return -1;
    applyVolume();
    m_fileName = name;
    m_streamKind = kind;
    return 0;
}

int CSound::create(int handle, float volume, const std::string& name) { return open(handle, volume, name, 1, 1, false); }

int CSound::load(int handle, float volume, const std::string& name, unsigned voices)
{
    return open(handle, volume, name, 0, voices, false);
}

// Keeps the handle, the fades and the loop settings and replaces only the player. The old player
// is released first, so after a -1 none is left on the handle, while the stored file name stays
// the former one.
int CSound::reopen(const std::string& name)
{
    Zelta::ISound* sound = engine();
    if (!sound) return -1;
    sound->ReleasePlayer(m_handle);
    const int made = m_streamKind == 0
                         ? sound->CreatePlayer(name.c_str(), 0, m_handle, static_cast<int>(m_voiceCount), 1)
                         : sound->CreatePlayer(name.c_str(), 1, m_handle, 1, 1);
    if (made < 0) return -1;
    // The present values live in the fades, and a new player has to be told them; the loop
    // settings go along with the next play().
    sound->SetPan(m_handle, m_pan.now, kAllVoices);
    sound->SetFrequency(m_handle, m_frequency.now, kAllVoices);
    applyVolume();
    m_fileName = name;
    return 0;
}

void CSound::markControl(int audible)
{
    if (m_volumeControl) m_volumeControl->markPlaying(audible);
}

// The volume a sound is heard at is in place before its voice starts or
// resumes. Idle or paused, the volume control holds it at 0; sent after the
// start, that volume would be the one the output mixes until the new one
// comes, and a main thread slow in between loses the sound's first period.
// Whatever the kind: a stream's commands wait for the engine's frame, which
// then finds its volume ahead of its start.
void CSound::sendStartVolume()
{
    if (m_volumeControl) m_volumeControl->startPlaying();
    applyVolume();
}

void CSound::play()
{
    Zelta::ISound* sound = engine();
    if (!sound) return;
    sendStartVolume();
    sound->Play(m_handle, m_loopCount, m_loopStart, m_loopEnd, static_cast<int>(m_voiceIndex));
    // Takes the next voice and wraps after the last: with 3 voices the plays use 0, 1, 2, 0. With
    // one voice the index stays 0.
    m_voiceIndex = m_voiceIndex + 1 < m_voiceCount ? m_voiceIndex + 1 : 0;
}

void CSound::playLoop(int count, int start, int end)
{
    // Rejected loop points leave the earlier ones in place, and the sound still plays with those.
    setLoop(count, start, end);
    play();
}

void CSound::stop()
{
    if (Zelta::ISound* sound = engine()) sound->Stop(m_handle, kAllVoices);
    markControl(0);
    applyVolume();
}

void CSound::pause()
{
    if (Zelta::ISound* sound = engine()) sound->Pause(m_handle, kAllVoices);
    markControl(0);
    applyVolume();
}

void CSound::onResume()
{
    sendStartVolume();
    if (Zelta::ISound* sound = engine()) sound->Resume(m_handle, kAllVoices);
}

float CSound::typeLevel() const
{
    if (m_volumeControl && m_volumeControl->typeVolume && m_volumeControl->typeVolume->volume)
        return m_volumeControl->typeVolume->volume->now;
    return 1.0f;
}

void CSound::applyVolume()
{
    Zelta::ISound* sound = engine();
    if (!sound || !m_volumeControl) return;
    // A nowNoPower at or below 0.001 is sent as full silence, the same limit stepFades() uses to
    // judge a sound audible.
    const float v = m_volume.nowNoPower <= 0.001f ? 0.0f : m_volume.now;
    // With a group volume of 0.5, a type level of 0.8, a control level of 1 and a fade at 0.5 the
    // player is sent 0.2.
    const float composed = (m_volumeControl->groupVolume * typeLevel()) * (m_volumeControl->level.now * v);
    sound->SetVolume(m_handle, composed, kAllVoices);
}

void CSound::stepFades(bool sendPan)
{
    Zelta::ISound* sound = engine();
    if (!sound) return;
    // Audible is judged at the volume this frame sends: judged before the
    // fade moved, a fade up from 0 would leave the volume control silent for
    // the frame after its first step, a hole in the rise.
    const bool fading = m_volume.update() != 0;
    if (m_volumeControl) {
        const int audible = m_volume.nowNoPower > 0.001f && isPlaying() != 0 && isPaused() == 0 &&
                            m_volumeControl->groupVolume * typeLevel() > 0.0f;
        // A switch between audible and not must reach applyVolume() below even when no fade is
        // running.
        if (m_volumeControl->playing != audible) m_volumeControl->changed = 1;
        m_volumeControl->playing = audible;
    }
    // setType() links the control to the controller's own entry, so a type can fade while this
    // sound's volume is at rest.
    const bool typeChanged = m_volumeControl && m_volumeControl->typeVolume &&
                             (m_volumeControl->typeVolume->isFading || m_volumeControl->typeVolume->wasFading);
    if (fading || (m_volumeControl && m_volumeControl->changed) || typeChanged) {
        applyVolume();
        // Only an exact 0 stops the voices; at 0.0005 the player is sent silence but runs on.
        if (m_volume.nowNoPower == 0.0f) sound->Stop(m_handle, kAllVoices);
    }
    // update() stands left of the && so that a positioned sound's pan fade still advances, though
    // its value is not sent.
    if (m_pan.update() && sendPan) sound->SetPan(m_handle, m_pan.now, kAllVoices);
    if (m_frequency.update()) sound->SetFrequency(m_handle, m_frequency.now, kAllVoices);
    if (m_volumeControl) m_volumeControl->changed = 0;
}

int CSound::update()
{
    stepFades(true);
    return 0;
}

void CSound::setVolume(float target, int duration, int curve)
{
    if (!engine()) return;
    startFade(m_volume, target, duration, curve);
    if (duration != 0) return;
    applyVolume();
    // An immediate volume of 0 ends playback rather than muting it, as a fade that arrives at 0
    // does in stepFades().
    if (!m_volume.active && m_volume.nowNoPower == 0.0f) engine()->Stop(m_handle, kAllVoices);
}

void CSound::setPan(float target, int duration, int curve)
{
    if (!engine()) return;
    startFade(m_pan, target, duration, curve);
    if (duration == 0) engine()->SetPan(m_handle, m_pan.now, kAllVoices);
}

void CSound::setFrequency(float target, int duration, int curve)
{
    if (!engine()) return;
    startFade(m_frequency, target, duration, curve);
    if (duration == 0) engine()->SetFrequency(m_handle, m_frequency.now, kAllVoices);
}

// Equal start and end pass, as with the initial 0 and 0. Accepted values go to the player and are
// also kept, because play() hands them over again on each start.
void CSound::setLoop(int count, int start, int end)
{
    Zelta::ISound* sound = engine();
    // Rejected loop points change nothing; the program keeps no log.
    if (!sound || start < 0 || end < 0 || end < start) return;
    sound->SetLoop(m_handle, count, start, end, kAllVoices);
    m_loopCount = count;
    m_loopStart = start;
    m_loopEnd = end;
}

void CSound::setType(int type)
{
    m_soundType = type;
    CSoundGroupController* groups = appSoundGroups();
    if (!m_volumeControl || !groups) return;
    // The address of the controller's entry is kept, not a copy, so later changes to the type's
    // volume reach this sound without another call.
    m_volumeControl->typeVolume = &groups->getSoundTypeVolume(type)->second;
}

void CSound::setTimeScale(float scale)
{
    m_timeScale = scale;
    m_volume.timeScale = m_pan.timeScale = m_frequency.timeScale = scale;
}

void CSound::seek(int milliseconds)
{
    Zelta::ISound* sound = engine();
    if (!sound) return;
    // Read before stop(), after which the sound no longer plays. A sound that was not playing is
    // only moved and stays silent.
    const int wasPlaying = isPlaying();
    if (wasPlaying) stop();
    sound->Seek(m_handle, milliseconds);
    if (wasPlaying) play();
}

int CSound::isPlaying()
{
    Zelta::ISound* sound = engine();
    return sound ? sound->IsPlaying(m_handle, kAllVoices) : 0;
}

int CSound::isPaused()
{
    Zelta::ISound* sound = engine();
    return sound ? sound->IsPaused(m_handle, kAllVoices) : 0;
}

int CSound::getDurationTime()
{
    Zelta::ISound* sound = engine();
    return sound ? static_cast<int>(sound->GetTotalTime(m_handle)) : 0;
}

int CSound::getCurrentTime()
{
    Zelta::ISound* sound = engine();
    return sound ? static_cast<int>(sound->GetCurrentTime(m_handle)) : 0;
}

float CSound::getPulse()
{
    Zelta::ISound* sound = engine();
    return sound && sound->IsPlaying(m_handle, kAllVoices) ? sound->GetPulse(m_handle, 0) : 0.0f;
}

float CSound::getAmplitude()
{
    Zelta::ISound* sound = engine();
    return sound && sound->IsPlaying(m_handle, kAllVoices) ? sound->GetAmplitude(m_handle, 0) : 0.0f;
}

// The effects take hold from the next play.
void CSound::applyEffectA(float a, float b, float c, float d, int e, float f)
{
    stop();
    if (Zelta::ISound* sound = engine())
        sound->ApplyEffectA(m_handle, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d), e,
                            static_cast<int>(f));
}

void CSound::setEcho(float wetDry, float feedback, float delay, float d, int e)
{
    stop();
    if (Zelta::ISound* sound = engine()) sound->SetEcho(m_handle, wetDry, feedback, delay, d, e);
}

void CSound::applyEffectB(float a, float b, float c, float d)
{
    stop();
    if (Zelta::ISound* sound = engine())
        sound->ApplyEffectB(m_handle, static_cast<int>(a), static_cast<int>(b), static_cast<int>(c), static_cast<int>(d));
}

void CSound::setPresetReverb(int preset)
{
    stop();
    if (Zelta::ISound* sound = engine()) sound->SetReverbPreset(m_handle, preset);
}

void CSound::applyEffectC()
{
    stop();
    if (Zelta::ISound* sound = engine()) sound->ApplyEffectC(m_handle);
}

int CSound::addSoundGroup(const std::string& group, int priority, float level)
{
    SoundGroup* found = appSoundGroups()
                            ? appSoundGroups()->findSoundGroup(group)
                            : nullptr;
    if (!found || !m_volumeControl) return -1;
    m_volumeControl->addSoundGroup(std::clamp(level, 0.0f, 1.0f), priority, found);
    return 0;
}

void CSound::setVolumeControlFadeTime(int upTime, int upCurve, int downTime, int downCurve)
{
    if (m_volumeControl) m_volumeControl->setFadeTimes(upTime, upCurve, downTime, downCurve);
}

// ---- positioned sounds ----

CSound3D::CSound3D(const std::string& name) : CSound(name) { m_position.setAction({}, {}, 0, 0); }

int CSound3D::create(int handle, float volume, const std::string& name) { return open(handle, volume, name, 1, 1, true); }

int CSound3D::load(int handle, float volume, const std::string& name, unsigned voices)
{
    return open(handle, volume, name, 0, voices, true);
}

int CSound3D::update()
{
    Zelta::ISound* sound = engine();
    if (!sound) return 0;
    stepFades(false);
    if (m_position.update()) sound->Set3DPosition(m_handle, m_position.now.x, m_position.now.y, m_position.now.z);
    return 0;
}

void CSound3D::move3D(float x, float y, float z, int duration, int curve)
{
    m_position.setAction(m_position.now, Zelta::Vector3D(x, y, z), static_cast<unsigned>(std::max(duration, 0)), curve);
    Zelta::ISound* sound = engine();
    if (sound && duration == 0) sound->Set3DPosition(m_handle, m_position.now.x, m_position.now.y, m_position.now.z);
}

// ---- factories ----

namespace {

template <class Sound>
Sound* openNew(CTask* owner, const std::string& file, bool streaming)
{
    Zelta::ISound* sound = appSound();
    // The bounds convert to 0xFFFFF000 and 0xFFFFFFFF, the top 4096 unsigned values. Without the
    // engine the handle is 0 and the open below fails.
    const int handle = sound ? sound->FindFreeHandle(static_cast<unsigned>(-4096), static_cast<unsigned>(-1)) : 0;
    auto* made = new Sound(file);
    made->setOwnerTask(owner);
    const int result = streaming ? made->create(handle, 1.0f, file) : made->load(handle, 1.0f, file, kLoadedVoices);
    if (result < 0) {
        // The caller does not know this sound yet, so a failed open has to release it before null
        // goes back.
        made->release();
        return nullptr;
    }
    return made;
}

}  // namespace

CSound* createSound(CTask* owner, const std::string& file) { return openNew<CSound>(owner, file, true); }
CSound* loadSound(CTask* owner, const std::string& file) { return openNew<CSound>(owner, file, false); }
CSound3D* createSound3D(CTask* owner, const std::string& file) { return openNew<CSound3D>(owner, file, true); }
CSound3D* loadSound3D(CTask* owner, const std::string& file) { return openNew<CSound3D>(owner, file, false); }

// Ostrel:: is needed: inside the class the plain name finds the member, which takes no owner, and
// the call would not compile.
CSound* CTask::createSound(const std::string& file) { return Ostrel::createSound(this, file); }
CSound* CTask::loadSound(const std::string& file) { return Ostrel::loadSound(this, file); }
CSound3D* CTask::createSound3D(const std::string& file) { return Ostrel::createSound3D(this, file); }
CSound3D* CTask::loadSound3D(const std::string& file) { return Ostrel::loadSound3D(this, file); }

}  // namespace Ostrel
