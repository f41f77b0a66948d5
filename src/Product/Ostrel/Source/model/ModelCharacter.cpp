/*
 * Adds a face to the model: named expressions, a timeline that plays them, a mouth driven by a
 * voice, and queues for gaze and face effects. A successful loadModel creates the face, and the
 * face operations do nothing until then; the queues exist from construction and work without it.
 * Each update steps the face first, then applies the script overrides, then runs the model's own
 * update and finally the queues. Names from scripts pass through textOrEmpty, so null counts as an
 * empty name.
 */
#include "model/ModelCharacter.h"

#include <algorithm>

#include "app/File.h"
#include "app/FrameClock.h"
#include "app/MathConstants.h"
#include "sound/Sound.h"

namespace Ostrel {

namespace {

// The blend speed makeFace gives a new record.
constexpr float kDefaultChangeSpeed = 0.15f;


}  // namespace

CModelCharacter::CModelCharacter(const std::string& name, Zelta::IGraphics* graphics, Zelta::IFileManager* files)
    : CModel(graphics, files), m_actionManager(new CModelFaceActionManager)
{
    setName(name);
}

CModelCharacter::~CModelCharacter()
{
    releaseAndClear(m_actionManager);
    releaseAndClear(m_face);
    releaseAndClear(m_voice);
}

// The face is replaced only after the base load succeeds. Expressions, channel names and queued
// faces given to the old face go with it, so scripts have to set them up again after each load.
int CModelCharacter::loadModel(const char* path)
{
    if (CModel::loadModel(path) < 0) return -1;
    releaseAndClear(m_face);
    m_face = new CModelFace(this);
    applyFrameNames();
    return 0;
}

float CModelCharacter::voiceLevel()
{
    if (!m_voice || !m_voice->isPlaying() || m_voice->isPaused()) return 0.0f;
    return m_voice->getPulse();
}

int CModelCharacter::update()
{
    if (m_face) {
        CAddFace& timeline = *m_face->timeline;
        // Face time runs only while the timeline still has entries to reach.
        if (timeline.index < timeline.count) m_face->faceTimer += frameClock().step(timeScale);
        // The next entry waits until the current expression change has finished.
        if (!m_face->changing) m_face->stepTimeline();
        m_face->updateMouth(voiceLevel());
        m_face->updateExpression();
        // The overrides come after updateMouth and updateExpression so that they have the last
        // word, but they hold off during an expression change. Weights are limited to 0 to 1: 1.4
        // is applied as 1.
        if (m_mouthWeightEnabled && !m_face->changing) m_face->mouth = std::clamp(m_mouthWeight, 0.0f, 1.0f);
        if (m_faceBlendEnabled && !m_face->changing) m_face->blendA = std::clamp(m_faceBlend, 0.0f, 1.0f);
    }
    CModel::update();
    m_actionManager->update();
    return 0;
}

void CModelCharacter::setTimeScale(float t)
{
    CModel::setTimeScale(t);
    if (m_actionManager) m_actionManager->setTimeScale(timeScale);
}

int CModelCharacter::serialize(CFile& stream)
{
    SaveBlockWriter block(stream);
    // The tag is written before the face is checked, so a character without a face still leaves a
    // block that can be read past.
    const bool ok = block.writeTag() && m_face && m_face->saveState(stream) == 1;
    block.finish();
    return ok ? 1 : 0;
}

int CModelCharacter::deserialize(CFile& stream)
{
    SaveBlockReader block(stream);
    const bool ok = block.ok() && block.readTag() && m_face && block.require(m_face->loadState(stream) == 1);
    // finish stands first in the condition so that it runs even after a failed read; behind ok it
    // would be skipped and the stream left in the middle of the block.
    return block.finish() && ok ? 1 : 0;
}

void CModelCharacter::initFace(const char* channelA, const char* channelB)
{
    if (m_face) m_face->setChannelNames(textOrEmpty(channelA), textOrEmpty(channelB));
}

void CModelCharacter::makeFace(const char* name, const char* a, const char* b, const char* c, const char* d)
{
    if (!m_face) return;
    SModelFaceRecord record;
    record.channelAFirst = textOrEmpty(a);
    record.channelASecond = textOrEmpty(b);
    // Channel B takes its names in reverse: d becomes the first and c the second, unlike a and b
    // above.
    record.channelBFirst = textOrEmpty(d);
    record.channelBSecond = textOrEmpty(c);
    record.speed = kDefaultChangeSpeed;
    m_face->addRecord(textOrEmpty(name), record);
}

void CModelCharacter::setChangeFaceSpeed(const char* name, unsigned milliseconds)
{
    SModelFaceRecord* record = m_face ? m_face->findRecord(textOrEmpty(name)) : nullptr;
    // Speed is the share of the change covered by one frame: a duration ten frames long gives 0.1.
    // Zero milliseconds gives speed 0 instead of a division by zero. An unknown name changes
    // nothing.
    if (record) record->speed = milliseconds ? kFrameMilliseconds / static_cast<float>(milliseconds) : 0.0f;
}

// Clears the timeline first, otherwise faces queued by addFace would still follow and replace this
// one.
void CModelCharacter::setFace(const char* name)
{
    if (!m_face) return;
    m_face->timeline->clear();
    m_face->applyFace(textOrEmpty(name));
}

void CModelCharacter::addFace(const char* name, int milliseconds)
{
    if (m_face) m_face->timeline->add(textOrEmpty(name), milliseconds);
}

void CModelCharacter::focusFace(unsigned frames, float value, int tempo, unsigned delay)
{
    m_actionManager->clearFocusFace();
    addFocusFace(frames, value, tempo, delay);
}

void CModelCharacter::addFocusFace(unsigned frames, float value, int tempo, unsigned delay)
{
    // The manager takes the value before the frames, the reverse of this method. Both are plain
    // numbers, so mixing them up would still compile.
    m_actionManager->pushFocusFace(value, frames, tempo, delay);
}

void CModelCharacter::focusEye(unsigned frames, float value, int tempo, unsigned delay)
{
    m_actionManager->clearFocusEye();
    addFocusEye(frames, value, tempo, delay);
}

void CModelCharacter::addFocusEye(unsigned frames, float value, int tempo, unsigned delay)
{
    m_actionManager->pushFocusEye(value, frames, tempo, delay);
}

void CModelCharacter::faceEffect(const char* name, unsigned frames, float value, int tempo, unsigned delay)
{
    m_actionManager->clearFaceEffect();
    addFaceEffect(name, frames, value, tempo, delay);
}

void CModelCharacter::addFaceEffect(const char* name, unsigned frames, float value, int tempo, unsigned delay)
{
    m_actionManager->pushFaceEffect(textOrEmpty(name), value, frames, tempo, delay);
}

// The new reference is taken before the old one is dropped, so passing the sound already held does
// not destroy it. Null just removes the voice, and the mouth level falls to 0.
void CModelCharacter::setVoice(CSound* voice)
{
    if (voice) voice->addRef();
    releaseAndClear(m_voice);
    m_voice = voice;
}

void CModelCharacter::setFrameNameEyeL(const char* name) { m_eyeFrameNameL = textOrEmpty(name); }
void CModelCharacter::setFrameNameEyeR(const char* name) { m_eyeFrameNameR = textOrEmpty(name); }
void CModelCharacter::setFrameNameHead(const char* name) { m_headFrameName = textOrEmpty(name); }
void CModelCharacter::setFrameNameSpineRoot(const char* name) { m_spineRootFrameName = textOrEmpty(name); }

// Hands each name back to its own setter. The setters are virtual, so a subclass that overrides
// one gets its name again after each successful load.
void CModelCharacter::applyFrameNames()
{
    // Copies first: each setter replaces the string the name came from.
    const std::string eyeL = m_eyeFrameNameL;
    const std::string eyeR = m_eyeFrameNameR;
    const std::string head = m_headFrameName;
    const std::string spineRoot = m_spineRootFrameName;
    setFrameNameEyeL(eyeL.c_str());
    setFrameNameEyeR(eyeR.c_str());
    setFrameNameHead(head.c_str());
    setFrameNameSpineRoot(spineRoot.c_str());
}

// These four go straight to the queue manager, so they can be used before a model is loaded.
float CModelCharacter::getFocusEyeTimer() { return m_actionManager->getFocusEyeTime(); }
float CModelCharacter::getFocusFaceTimer() { return m_actionManager->getFocusFaceTime(); }
void CModelCharacter::setFocusEyeTimer(float t) { m_actionManager->setFocusEyeTime(t); }
void CModelCharacter::setFocusFaceTimer(float t) { m_actionManager->setFocusFaceTime(t); }

}  // namespace Ostrel
