#pragma once

// The animated face of a character: named expressions blended over two
// channels of names, blinking at random intervals, a mouth that follows the
// voice level and a timeline of faces applied one after another; and three
// queues of timed weight changes (face focus, eye focus, named face effect).
// This is state for the scripts: nothing draws it.

#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"

namespace Ostrel {

class CFile;
class CModelBase;

// One named expression.
struct SModelFaceRecord {
    std::string channelASecond;  // channel A name once the change is over
    std::string channelAFirst;   // channel A target during the change
    std::string channelBFirst;   // channel B target during the change
    std::string channelBSecond;  // channel B name once the change is over
    float speed = 0.0f;          // blend step per frame; 0 changes at once
};

// Faces applied in turn, each when the face time since the previous applied
// face reaches its time; an entry named "LOOP" starts over.
class CAddFace : public CObject {
public:
    unsigned index = 0;  // next entry
    unsigned count = 0;  // entries added
    std::vector<std::string> names;
    std::vector<int32_t> times;  // ms

    void clear();
    void add(const std::string& name, int32_t ms);
};

class CModelFace : public CObject {
public:
    static constexpr int kBlinkIntervalCount = 20;

    // owner: the model whose time scale the face follows.
    explicit CModelFace(const CModelBase* owner);
    ~CModelFace() override;

    void setChannelNames(const std::string& a, const std::string& b);
    // Keeps an existing record of that name.
    void addRecord(const std::string& name, const SModelFaceRecord& record);
    // The record of that name, created empty (speed 0) when missing.
    SModelFaceRecord& record(const std::string& name) { return records[name]; }
    // Null when no record has that name.
    SModelFaceRecord* findRecord(const std::string& name);
    void applyFace(const std::string& name);
    // Applies the timeline's next face when it is due; 1 when it did.
    int stepTimeline();
    void updateMouth(float level);
    void updateExpression();

    // The face's save block; 1 when complete, 0 otherwise. The records, the
    // channel names and the owner are not saved.
    int saveState(CFile& stream);
    [[nodiscard]] int loadState(CFile& stream);

    CAddFace* timeline;
    std::string channelAName;
    std::pair<std::string, std::string> channelA;  // from, to
    std::string channelBName;
    std::pair<std::string, std::string> channelB;  // from, to
    std::map<std::string, SModelFaceRecord> records;
    const CModelBase* owner;
    std::string currentFace;
    float changeSpeed = 0.15f;
    float blendA = 0.0f;
    float blendB = 0.0f;
    float blink = 0.0f;
    float mouth = 0.0f;
    float blinkSpeed = 0.25f;
    float mouthSpeed = 0.05f;
    float mouthMax = 1.0f;
    uint32_t blinkIntervals[kBlinkIntervalCount];
    uint32_t lastBlinkTime;
    uint32_t blinkInterval;
    int blinking = 0;
    int changing = 0;
    float faceTimer = 0.0f;  // ms since the last applied face

private:
    float modelTimeScale() const;
    // An entry of blinkIntervals drawn from a generator seeded with time.
    uint32_t drawBlinkInterval(uint32_t time) const;
};

// One queued weight change; focus entries leave the name empty.
struct SModelFaceActionEntry {
    std::string name;
    float value = 0.0f;
    unsigned frames = 0;  // easing time, ms
    int tempo = 0;        // easing curve
    unsigned delay = 0;   // wait before easing, ms
};

// A weight that waits its delay, then eases towards the entry's value.
class CModelFaceWeight : public CObject {
public:
    CModelFaceWeight();

    CAction<float> weight;
    float delay = 0.0f;
    float delayTotal = 0.0f;
    float delayScale = 1.0f;
    int active = 0;
};

// The gaze weights carry a target that no operation reads.
class CModelFocusFace : public CModelFaceWeight {
public:
    Zelta::Vector2D limitMin{-1.0f, -0.1f};
    Zelta::Vector2D limitMax{1.0f, 0.1f};
    Zelta::Vector3D target{0.0f, 0.0f, 0.0f};
};

class CModelFocusEye : public CModelFocusFace {};

class CModelFaceEffect : public CModelFaceWeight {
public:
    std::string name;
};

// A queue of entries played one after another on one weight.
class CModelFaceQueue {
public:
    // name: where a started entry's name goes (the effect), or null.
    explicit CModelFaceQueue(CModelFaceWeight& weight, std::string* name = nullptr)
        : m_weight(weight), m_name(name)
    {
    }

    // Empties the queue: index -1, the weight inactive.
    void clear();
    // Appends; the first entry of an empty queue starts at once.
    void push(const SModelFaceActionEntry& entry);
    // One frame: the delay, then the easing, then the next entry.
    void update();
    // Time played from the first entry, ms.
    float time() const;
    // Jumps to time t from the first entry.
    void seek(float t);

    int index() const { return m_index; }
    const std::deque<SModelFaceActionEntry>& entries() const { return m_entries; }

private:
    void start(int position);

    CModelFaceWeight& m_weight;
    std::string* m_name;
    int m_index = -1;
    std::deque<SModelFaceActionEntry> m_entries;
};

class CModelFaceActionManager : public CObject {
public:
    CModelFaceActionManager();
    ~CModelFaceActionManager() override;

    void clearQueues();
    void clearFocusFace();
    void clearFocusEye();
    void clearFaceEffect();
    void pushFocusFace(float value, unsigned frames, int tempo, unsigned delay);
    void pushFocusEye(float value, unsigned frames, int tempo, unsigned delay);
    void pushFaceEffect(const std::string& name, float value, unsigned frames, int tempo, unsigned delay);
    // Once per frame: the face, eye and effect queues in that order.
    void update();
    float getFocusEyeTime() const { return m_eyeQueue.time(); }
    float getFocusFaceTime() const { return m_faceQueue.time(); }
    void setFocusEyeTime(float t) { m_eyeQueue.seek(t); }
    void setFocusFaceTime(float t) { m_faceQueue.seek(t); }
    // The manager's and every queue's time and delay scale.
    void setTimeScale(float t);

    const CModelFocusEye& focusEye() const { return m_focusEye; }
    const CModelFocusFace& focusFace() const { return m_focusFace; }
    const CModelFaceEffect& faceEffect() const { return m_faceEffect; }
    const CModelFaceQueue& eyeQueue() const { return m_eyeQueue; }
    const CModelFaceQueue& faceQueue() const { return m_faceQueue; }
    const CModelFaceQueue& effectQueue() const { return m_effectQueue; }
    float timeScale = 1.0f;

private:
    CModelFocusEye m_focusEye;
    CModelFaceQueue m_eyeQueue{m_focusEye};
    CModelFocusFace m_focusFace;
    CModelFaceQueue m_faceQueue{m_focusFace};
    CModelFaceEffect m_faceEffect;
    CModelFaceQueue m_effectQueue{m_faceEffect, &m_faceEffect.name};
};

}  // namespace Ostrel
