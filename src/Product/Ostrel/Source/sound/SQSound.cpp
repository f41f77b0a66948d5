/*
 * Gives scripts sound players and control of the listener. One template serves both plain and
 * positioned sounds, with kPositioned choosing at compile time what each kind can do. A player
 * object always holds a sound: a silent null one stands in until open succeeds and again after it
 * fails, so methods can call through m_sound without a check. The listener device keeps position
 * and rotation as tweens, which its move and rotate methods start and its update advances and
 * passes to the sound engine.
 */
#include "sound/SQSound.h"

#include <algorithm>
#include <cstring>

#include "Zelta/Sound.h"
#include "app/AppServices.h"
#include "app/script/ScriptMath.h"
#include "app/script/SqPlus.h"

namespace Ostrel::Squirrel {

template <class Sound, class Null>
SQSoundOf<Sound, Null>::SQSoundOf(const char* name) : SQObject(name ? name : "")
{
    // Stands in until a file is opened, so a script may call play or setVolume straight away.
    m_sound = new Null();
}

template <class Sound, class Null>
SQSoundOf<Sound, Null>::~SQSoundOf()
{
    releaseAndClear(m_sound);
}

// Opens a file as a stream or a loaded sound and returns 0 on success. A positioned sound is
// always replaced, even by the same file. A plain one is stopped first and its player is kept when
// the kind matches, so opening the same file again only stops it.
template <class Sound, class Null>
int SQSoundOf<Sound, Null>::open(const char* file, bool streaming)
{
    const std::string name = file ? file : "";
    CTask* owner = getOwnerTask();
    if constexpr (kPositioned) {
        // The engine silences a player released while it plays.
        releaseAndClear(m_sound);
        m_sound = streaming ? createSound3D(owner, name) : loadSound3D(owner, name);
    } else {
        m_sound->stop();
        if (m_sound->isStream() == (streaming ? 1 : 0)) {
            // Already open in this kind: the same file stays, another one
            // replaces the player and keeps the fades and settings.
            if (m_sound->getFileName() == name) return 0;
            // A negative result means the player could not take the new file; it is then dropped
            // for a null sound, so the old file cannot be played by mistake.
            if (m_sound->reopen(name) >= 0) return 0;
            releaseAndClear(m_sound);
            m_sound = new Null();
            return sayIfNotFound(-1, "sound", name);
        }
        // Reached when the kind changes between streamed and loaded: a new player is made, and the
        // settings of the old one are lost with it.
        releaseAndClear(m_sound);
        m_sound = streaming ? createSound(owner, name) : loadSound(owner, name);
    }
    if (m_sound) return 0;
    // Creation left a null pointer, so the null sound is put back before the failure is reported;
    // later calls depend on m_sound being set.
    m_sound = new Null();
    return sayIfNotFound(-1, "sound", name);
}

template <class Sound, class Null>
void SQSoundOf<Sound, Null>::move3D(float x, float y, float z, int time, int curve)
{
    // The test has to be if constexpr: the explicit instantiations below compile every method for
    // both kinds, and the discarded branch keeps this call out of the plain sound's version.
    if constexpr (kPositioned) m_sound->move3D(x, y, z, time, curve);
}

template <class Sound, class Null>
void SQSoundOf<Sound, Null>::getMove3D()
{
    if constexpr (kPositioned) {
        const Zelta::Vector3D p = m_sound->getMove3D();
        // The script picks the position up from the math results, with the fourth value set to 0.
        // A plain sound leaves those results untouched.
        const float values[4] = {p.x, p.y, p.z, 0.0f};
        putScriptMathResult(values, 4);
    }
}

template <class Sound, class Null>
int SQSoundOf<Sound, Null>::isMoving()
{
    if constexpr (kPositioned) return m_sound->isMoving();
    return 0;
}

template <class Sound, class Null>
void SQSoundOf<Sound, Null>::registerClass()
{
    using T = SQSoundOf<Sound, Null>;
    // Scripts see two separate classes, and a method that only one kind supports is registered for
    // that kind alone, so calling it on the other fails in the script.
    SqPlus::SQClassDef<T> definition(kPositioned ? "SQSound3D" : "SQSound");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &T::create, "create");
    SqPlus::RegisterMethod(v, c, &T::load, "load");
    SqPlus::RegisterMethod(v, c, &T::play, "play");
    SqPlus::RegisterMethod(v, c, &T::stop, "stop");
    SqPlus::RegisterMethod(v, c, &T::pause, "pause");
    SqPlus::RegisterMethod(v, c, &T::onResume, "onResume");
    SqPlus::RegisterMethod(v, c, &T::setVolume, "setVolume");
    SqPlus::RegisterMethod(v, c, &T::setPan, "setPan");
    SqPlus::RegisterMethod(v, c, &T::setFrequency, "setFrequency");
    SqPlus::RegisterMethod(v, c, &T::setLoop, "setLoop");
    SqPlus::RegisterMethod(v, c, &T::setType, "setType");
    SqPlus::RegisterMethod(v, c, &T::getVolume, "getVolume");
    SqPlus::RegisterMethod(v, c, &T::getPan, "getPan");
    SqPlus::RegisterMethod(v, c, &T::getFrequency, "getFrequency");
    SqPlus::RegisterMethod(v, c, &T::getPulse, "getPulse");
    if constexpr (!kPositioned) SqPlus::RegisterMethod(v, c, &T::getAmplitude, "getAmplitude");
    SqPlus::RegisterMethod(v, c, &T::getDurationTime, "getDurationTime");
    SqPlus::RegisterMethod(v, c, &T::getRemainTime, "getRemainTime");
    // A second script name for the same method as getDurationTime.
    SqPlus::RegisterMethod(v, c, &T::getDurationTime, "getTotalTime");
    if constexpr (kPositioned) SqPlus::RegisterMethod(v, c, &T::getMove3D, "getMove3D");
    SqPlus::RegisterMethod(v, c, &T::seek, "seek");
    if constexpr (kPositioned) SqPlus::RegisterMethod(v, c, &T::move3D, "move3D");
    SqPlus::RegisterMethod(v, c, &T::isPlaying, "isPlaying");
    SqPlus::RegisterMethod(v, c, &T::isPaused, "isPaused");
    if constexpr (kPositioned) SqPlus::RegisterMethod(v, c, &T::isMoving, "isMoving");
    SqPlus::RegisterMethod(v, c, &T::setEcho, "setEcho");
    SqPlus::RegisterMethod(v, c, &T::setPresetReverb, "setPresetReverb");
    if constexpr (!kPositioned) {
        SqPlus::RegisterMethod(v, c, &T::addSoundGroup, "addSoundGroup");
        SqPlus::RegisterMethod(v, c, &T::setVolumeControlFadeTime, "setVolumeControlFadeTime");
        SqPlus::RegisterMethod(v, c, &T::setTimeScale, "setTimeScale");
        SqPlus::RegisterMethod(v, c, &T::setVolumeTimer, "setVolumeTimer");
        SqPlus::RegisterMethod(v, c, &T::setPanTimer, "setPanTimer");
        SqPlus::RegisterMethod(v, c, &T::setFrequencyTimer, "setFrequencyTimer");
        SqPlus::RegisterMethod(v, c, &T::getVolumeTimer, "getVolumeTimer");
        SqPlus::RegisterMethod(v, c, &T::getPanTimer, "getPanTimer");
        SqPlus::RegisterMethod(v, c, &T::getFrequencyTimer, "getFrequencyTimer");
    }
}

// The method bodies live in this source file, so these two instantiations are what other files
// link against; another sound type would need its own line here.
template class SQSoundOf<CSound, CNullSound>;
template class SQSoundOf<CSound3D, CNullSound3D>;

// ---- the listener ----

SQSoundDevice::SQSoundDevice(const char* name) : SQObject(name ? name : "")
{
    // Both tweens start at rest at zero, which gives the first move or rotation a defined starting
    // value.
    listenerPosition.setAction({}, {}, 0, 0);
    listenerRotation.setAction({}, {}, 0, 0);
}

int SQSoundDevice::update()
{
    // Both tweens are advanced before the test, so that one moving does not hold up the other. If
    // either changed, both values are sent; without a sound engine the tweens still run on.
    const int moved = listenerPosition.update();
    const int turned = listenerRotation.update();
    Zelta::ISound* sound = appSound();
    if ((moved || turned) && sound) {
        sound->SetListenerRotation(listenerRotation.now.x, listenerRotation.now.y, listenerRotation.now.z);
        sound->SetListenerPosition(listenerPosition.now.x, listenerPosition.now.y, listenerPosition.now.z);
    }
    return 0;
}

void SQSoundDevice::moveListener(float x, float y, float z, int time, int curve)
{
    // Starts from the current value, so a new move during an old one goes on without a jump.
    // Negative times are raised to 0 first, as -1 cast to unsigned would become a tween of over
    // four billion frames.
    listenerPosition.setAction(listenerPosition.now, Zelta::Vector3D(x, y, z), static_cast<unsigned>(std::max(time, 0)),
                               curve);
    Zelta::ISound* sound = appSound();
    // A time of 0 takes effect at once and does not wait for the next update.
    if (time == 0 && sound) sound->SetListenerPosition(x, y, z);
}

void SQSoundDevice::rotateListener(float x, float y, float z, int time, int curve)
{
    // Works as moveListener does, on its own tween, so a move and a rotation can overlap with
    // different times and curves.
    listenerRotation.setAction(listenerRotation.now, Zelta::Vector3D(x, y, z), static_cast<unsigned>(std::max(time, 0)),
                               curve);
    Zelta::ISound* sound = appSound();
    if (time == 0 && sound) sound->SetListenerRotation(x, y, z);
}

void SQSoundDevice::registerClass()
{
    SqPlus::SQClassDef<SQSoundDevice> definition("SQSoundDevice");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    SqPlus::RegisterMethod(v, c, &SQSoundDevice::moveListener, "moveListener");
    SqPlus::RegisterMethod(v, c, &SQSoundDevice::rotateListener, "rotateListener");
}

}  // namespace Ostrel::Squirrel
