/*
 * Gives scripts a character they can pose, and plays timed mouth weights on it. Script calls for
 * face, gaze, effects and voice go straight on to the character in m_character, some with
 * arguments reordered or cast on the way. The lip timeline works over time instead: a load fills
 * the key list and notes the clock, then each update adds the clock time that has passed and sets
 * the weight of the key now due. An empty key list is the sign that no timeline runs, so a failed
 * load and a finished playback both leave it empty. Scripts can use the class once registerClass
 * has run.
 */
#include "model/SQModelCharacter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Zelta/Core.h"
#include "app/AppServices.h"
#include "app/File.h"
#include "app/Task.h"
#include "app/script/SqPlus.h"
#include "model/ModelCharacter.h"
#include "scene/ScriptSupport.h"
#include "sound/SQSound.h"

namespace Ostrel::Squirrel {

namespace {

// The window clock in seconds.
float clockSeconds()
{
    // appTime counts milliseconds, so a reading of 1500 becomes 1.5, the unit in which the lip
    // keys store their times.
    return static_cast<float>(appTime()) * 0.001f;
}

// The sound a sound script object owns, or null for any other object.
CSound* soundOf(CTaskObject* object)
{
    // The two sound classes are tried one after the other, each with its own getSound. A
    // dynamic_cast of null gives null, so a failed object lookup may be passed in directly and
    // falls through to the last return.
    if (auto* plain = dynamic_cast<SQSound*>(object)) return plain->getSound();
    if (auto* positioned = dynamic_cast<SQSound3D*>(object)) return positioned->getSound();
    return nullptr;
}

}  // namespace

// A null name reaches the base class as it is, but the character gets an empty string in its
// place.
SQModelCharacter::SQModelCharacter(const char* name)
    : SQModel(name), m_character(new CModelCharacter(name ? name : ""))
{
    // Makes the new character the driven model as well. m_character stays a separate pointer, so
    // the character methods still have their target after a load has put another model in the
    // driven place.
    holdModel(m_character);
}

// Gives up this class's own hold on the character. The SQModel destructor runs after this body, as
// C++ destroys the base last.
SQModelCharacter::~SQModelCharacter() { releaseAndClear(m_character); }

// Needs at least one key: with an empty list, last would be -1 and the index below would run out
// of range, which is why update checks first. Weights are held from key to key, not blended. With
// keys at 0, 0.5 and 1.0 s and 0.6 s elapsed, key 0 fails since 0.6 is past 0.5, and key 1
// matches, so its weight is set and m_lipIndex becomes 1.
void SQModelCharacter::stepLipTimeline()
{
    const float now = clockSeconds();
    // Elapsed time is built from clock differences, so m_lipLastTime must be moved on right after,
    // or the same stretch would be counted again at the next step.
    m_lipElapsed += now - m_lipLastTime;
    m_lipLastTime = now;
    const int last = static_cast<int>(m_lipKeys.size()) - 1;
    // The search resumes at the key that matched last time, so keys already passed are not looked
    // at again.
    for (int i = m_lipIndex;; ++i) {
        // The last key has no successor to bound it, so reaching it ends the playback: its weight
        // is set and stays as the final one, and the emptied list makes update skip this method
        // until another load. A file with a single key takes this branch at its first step.
        if (i >= last) {
            m_character->setMouthWeight(m_lipKeys[static_cast<size_t>(last)].value);
            m_lipKeys.clear();
            return;
        }
        const LipKey& key = m_lipKeys[static_cast<size_t>(i)];
        // Both bounds are inclusive, so at exactly the time of the next key the earlier one still
        // matches. The read at i + 1 stays in range because the branch above has already handled i
        // >= last.
        if (key.time <= m_lipElapsed && m_lipElapsed <= m_lipKeys[static_cast<size_t>(i) + 1].time) {
            m_character->setMouthWeight(key.value);
            m_lipIndex = i;
            return;
        }
    }
}

int SQModelCharacter::update()
{
    // The timeline goes first so that, while the character is still the driven model, its new
    // mouth weight is in place for the update that follows.
    if (!m_lipKeys.empty()) stepLipTimeline();
    return SQModel::update();
}

void SQModelCharacter::setTimeScale(float scale)
{
    // The base call covers the driven model. The character needs its own call because after a load
    // it is no longer that model.
    SQModel::setTimeScale(scale);
    m_character->setTimeScale(scale);
}

void SQModelCharacter::initFace(const char* channelA, const char* channelB) { m_character->initFace(channelA, channelB); }

void SQModelCharacter::makeFace(const char* name, const char* a, const char* b, const char* c, const char* d)
{
    m_character->makeFace(name, a, b, c, d);
}

void SQModelCharacter::setFace(const char* name) { m_character->setFace(name); }

void SQModelCharacter::addFace(const char* name, int milliseconds) { m_character->addFace(name, milliseconds); }

void SQModelCharacter::setChangeFaceSpeed(const char* name, int milliseconds)
{
    // The cast wraps a negative time: -1 would arrive as 4294967295 where unsigned has 32 bits.
    // addFace, in contrast, hands its int on unchanged.
    m_character->setChangeFaceSpeed(name, static_cast<unsigned>(milliseconds));
}

void SQModelCharacter::focusFace(float value, int frames, int tempo, int delay)
{
    // Scripts give the value first and the frames second, while the character takes the frames
    // first. The other focus and effect methods below swap the two in the same way. Frames and
    // delay are cast to unsigned, so negative numbers turn into very large ones.
    m_character->focusFace(static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::addFocusFace(float value, int frames, int tempo, int delay)
{
    m_character->addFocusFace(static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::focusEye(float value, int frames, int tempo, int delay)
{
    m_character->focusEye(static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::addFocusEye(float value, int frames, int tempo, int delay)
{
    m_character->addFocusEye(static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::faceEffect(const char* name, float value, int frames, int tempo, int delay)
{
    m_character->faceEffect(name, static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::addFaceEffect(const char* name, float value, int frames, int tempo, int delay)
{
    m_character->addFaceEffect(name, static_cast<unsigned>(frames), value, tempo, static_cast<unsigned>(delay));
}

void SQModelCharacter::faceLookAt(float x, float y, float z) { m_character->faceLookAt(x, y, z); }

void SQModelCharacter::setFrameNameEyeL(const char* name) { m_character->setFrameNameEyeL(name); }
void SQModelCharacter::setFrameNameEyeR(const char* name) { m_character->setFrameNameEyeR(name); }
void SQModelCharacter::setFrameNameHead(const char* name) { m_character->setFrameNameHead(name); }
void SQModelCharacter::setFrameNameSpineRoot(const char* name) { m_character->setFrameNameSpineRoot(name); }

// Holds only until the next update while a lip timeline runs, since each step sets the weight
// anew.
void SQModelCharacter::setMouthWeight(float weight) { m_character->setMouthWeight(weight); }

void SQModelCharacter::setVoice(const char* name)
{
    CTask* owner = getOwnerTask();
    // The name is tested for null before its first character is read, and the owner before it is
    // searched. Any failure yields null, which is still passed on below, so the character is told
    // of a failed lookup too.
    CSound* voice = name && *name && owner ? soundOf(owner->findObject(name)) : nullptr;
    m_character->setVoice(voice);
}

int SQModelCharacter::loadLipTimeline(const char* path)
{
    // The old timeline is dropped before the file is opened, so each failure further down leaves
    // an empty list and not the former keys.
    m_lipKeys.clear();
    m_lipElapsed = 0.0f;
    m_lipIndex = 0;
    CFile file(path ? path : "");
    if (file.isOpened()) {
        int32_t count = 0;
        // A negative count must be refused here, because the cast to unsigned below would turn it
        // into a huge one.
        if (file.read(&count, 4) == 4 && count > 0) {
            // The count is trusted only as far as the file holds keys.
            const uint32_t held = file.remaining() / sizeof(LipKey);
            // The count itself has been read by now, so remaining covers the key data alone. With
            // a count of 10 and 24 bytes left, 24 / 8 gives 3 keys.
            m_lipKeys.resize(std::min(static_cast<uint32_t>(count), held));
            const unsigned bytes = static_cast<unsigned>(m_lipKeys.size() * sizeof(LipKey));
            // The bytes go straight into the LipKey structs, so the order and size of their two
            // floats are the file format. A short read discards all keys, not just the ones it
            // missed.
            if (file.read(m_lipKeys.data(), bytes) != bytes) m_lipKeys.clear();
        }
        file.close();
    }
    // Taken after the read, so the time spent loading does not count as playback and the first
    // step starts from zero elapsed.
    m_lipLastTime = clockSeconds();
    return 0;
}

float SQModelCharacter::getFocusEyeTimer() { return m_character->getFocusEyeTimer(); }
float SQModelCharacter::getFocusFaceTimer() { return m_character->getFocusFaceTimer(); }
void SQModelCharacter::setFocusEyeTimer(float t) { m_character->setFocusEyeTimer(t); }
void SQModelCharacter::setFocusFaceTimer(float t) { m_character->setFocusFaceTimer(t); }

void SQModelCharacter::registerClass()
{
    using T = SQModelCharacter;
    using M = SQModel;
    SqPlus::SQClassDef<T> definition("SQModelCharacter");
    SquirrelObject& c = definition.RegisterNamedConstructor();
    HSQUIRRELVM v = definition.VM();
    // Registers a member under the script class of T even when it belongs to SQModel, which lets
    // the inherited methods below share one helper with the character's own.
    auto bind = [&](auto member, const char* name) { SqPlus::RegisterMethodAs<T>(v, c, member, name); };
    registerRenderingMethods<T>(v, c);
    bind(&M::loadModel, "loadModel");
    bind(&M::loadEmotion, "loadEmotion");
    bind(&M::loadMotion, "loadMotion");
    bind(&M::loadMesh, "loadMesh");
    bind(&M::setMeshVisible, "setMeshVisible");
    bind(&M::setMeshDrawToEnd, "setMeshDrawToEnd");
    bind(&M::eraseMesh, "eraseMesh");
    bind(&M::loadMorph, "loadMorph");
    bind(&M::loadMorphList, "loadMorphList");
    bind(&M::eraseMorph, "eraseMorph");
    bind(&M::clearMorph, "clearMorph");
    bind(&M::loadMaterial, "loadMaterial");
    bind(&M::setMaterialVisible, "setMaterialVisible");
    bind(&M::getMaterialVisible, "getMaterialVisible");
    bind(&M::setMaterialDiffuseColor, "setMaterialDiffuseColor");
    bind(&M::clearMaterial, "clearMaterial");
    bind(&M::remake, "remake");
    bind(&M::waitMotion, "waitMotion");
    bind(&M::switchMotion, "switchMotion");
    bind(&M::resetPose, "resetPose");
    bind(&M::eraseMotion, "eraseMotion");
    bind(&M::setMotion, "setMotion");
    bind(&M::addMotion, "addMotion");
    bind(&M::setLayerMotion, "setLayerMotion");
    bind(&M::addLayerMotion, "addLayerMotion");
    bind(&M::changeLayerActiveMotionFrameTime, "changeLayerActiveMotionFrameTime");
    bind(&M::setLayerActiveMotionIndex, "setLayerActiveMotionIndex");
    bind(&M::setLayerActiveMotionTimer, "setLayerActiveMotionTimer");
    bind(&M::setStopAllMotion, "setStopAllMotion");
    bind(&M::move, "move");
    bind(&M::scale, "scale");
    bind(&M::rotate, "rotate");
    bind(&M::shake, "shake");
    bind(&M::randomShake, "randomShake");
    bind(&M::resetSpline, "resetSpline");
    bind(&M::setSpline, "setSpline");
    bind(&M::beginSpline, "beginSpline");
    bind(&M::getMove, "getMove");
    // The script name differs from the method name here, as it does for serialize, deserialize and
    // the setFrameName_ group. Scripts depend on the strings, so a method can be renamed but its
    // string cannot.
    bind(&M::getScaleValue, "getScale");
    bind(&M::getRotate, "getRotate");
    bind(&M::getMorphWeight, "getMorphWeight");
    bind(&M::isMoving, "isMoving");
    bind(&M::isScaling, "isScaling");
    bind(&M::isRotating, "isRotating");
    bind(&M::setMotionSpeed, "setMotionSpeed");
    bind(&M::setMotionLoop, "setMotionLoop");
    bind(&M::setAnimationColorUV, "setAnimationColorUV");
    bind(&M::setAnimationBumpUV, "setAnimationBumpUV");
    bind(&M::setDiffuseColor, "setDiffuseColor");
    bind(&M::exportPhysicsSetting, "exportPhysicsSetting");
    bind(&M::importPhysicsSetting, "importPhysicsSetting");
    bind(&M::erasePhysicsObject, "erasePhysicsObject");
    bind(&M::enablePhysics, "enablePhysics");
    bind(&M::physicsKinematic, "physicsKinematic");
    bind(&M::resetPhysics, "resetPhysics");
    bind(&M::isMotionOver, "isMotionOver");
    bind(&M::isRemainMotion, "isRemainMotion");
    bind(&M::checkHitCollisionLine, "checkHitCollisionLine");
    bind(&M::checkHitCollisionPoint, "checkHitCollisionPoint");
    bind(&M::checkSortHitCollisionLine, "checkSortHitCollisionLine");
    bind(&M::getModelName, "getModelName");
    bind(&M::getMeshNum, "getMeshNum");
    bind(&M::getMeshName, "getMeshName");
    bind(&M::getMeshVisible, "getMeshVisible");
    bind(&M::getMaterialNum, "getMaterialNum");
    bind(&M::getMaterialName, "getMaterialName");
    bind(&M::getMorphNum, "getMorphNum");
    bind(&M::getMorphName, "getMorphName");
    bind(&M::getActiveMorphName, "getActiveMorphName");
    bind(&M::getMotionMaxFrameTimeByName, "getMotionMaxFrameTimeByName");
    bind(&M::getOriginalMotionSpeedByName, "getOriginalMotionSpeedByName");
    bind(&M::getLayerActiveMotionFrameTime, "getLayerActiveMotionFrameTime");
    bind(&M::getLayerActiveMotionIndex, "getLayerActiveMotionIndex");
    bind(&M::getLayerActiveMotionTimer, "getLayerActiveMotionTimer");
    bind(&M::getMoveTimer, "getMoveTimer");
    bind(&M::getScaleTimer, "getScaleTimer");
    bind(&M::getRotateTimer, "getRotateTimer");
    bind(&M::getSplineTimer, "getSplineTimer");
    bind(&M::getMorphTimer, "getMorphTimer");
    bind(&M::getShakeTimer, "getShakeTimer");
    bind(&M::setMoveTimer, "setMoveTimer");
    bind(&M::setScaleTimer, "setScaleTimer");
    bind(&M::setRotateTimer, "setRotateTimer");
    bind(&M::setSplineTimer, "setSplineTimer");
    bind(&M::setMorphTimer, "setMorphTimer");
    bind(&M::setShakeTimer, "setShakeTimer");
    bind(&M::serializeState, "serialize");
    bind(&M::deserializeState, "deserialize");
    // Bound from T and not from M: the SQModel version alone would leave the character's time
    // scale untouched after a load.
    bind(&T::setTimeScale, "setTimeScale");
    bind(&T::initFace, "initFace");
    bind(&T::makeFace, "makeFace");
    bind(&T::setFace, "setFace");
    bind(&T::addFace, "addFace");
    bind(&T::setChangeFaceSpeed, "setChangeFaceSpeed");
    bind(&T::focusFace, "focusFace");
    bind(&T::addFocusFace, "addFocusFace");
    bind(&T::focusEye, "focusEye");
    bind(&T::addFocusEye, "addFocusEye");
    bind(&T::faceEffect, "faceEffect");
    bind(&T::addFaceEffect, "addFaceEffect");
    bind(&T::faceLookAt, "faceLookAt");
    bind(&T::setFrameNameEyeL, "setFrameName_EyeL");
    bind(&T::setFrameNameEyeR, "setFrameName_EyeR");
    bind(&T::setFrameNameHead, "setFrameName_Head");
    bind(&T::setFrameNameSpineRoot, "setFrameName_SpineRoot");
    // Scripts reach setMouthWeight under this string, so changing it would break their calls.
    bind(&T::setMouthWeight, "setMouseWeight");
    bind(&T::setVoice, "setVoice");
    bind(&T::loadLipTimeline, "loadLipTimeline");
    bind(&T::getFocusEyeTimer, "getFocusEyeTimer");
    bind(&T::getFocusFaceTimer, "getFocusFaceTimer");
    bind(&T::setFocusEyeTimer, "setFocusEyeTimer");
    bind(&T::setFocusFaceTimer, "setFocusFaceTimer");
    // Registered a second time, replacing the first with the same binding.
    void (T::*setErase)(int) = &T::setErase;
    // setErase is inherited, and the pointer typed on T makes RegisterMethod see the derived
    // class. It also names the exact signature wanted, one int.
    SqPlus::RegisterMethod(v, c, setErase, "setErase");
}

}  // namespace Ostrel::Squirrel
