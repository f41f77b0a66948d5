/*
 * Runs a character's expression state and plays queued weight changes frame by frame. In the face,
 * applyFace starts a change, updateExpression blends it to its end, and blinking and mouth
 * movement wait while it runs; stepTimeline feeds applyFace from a timed list. saveState and
 * loadState carry that state through one tagged block whose field order they must share.
 * Separately, each queue drives one weight through a delay and then an easing per entry, and the
 * action manager steps its three queues together. Both halves take their pace from the shared
 * frame clock.
 */
#include "model/ModelFace.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Zelta/Random.h"
#include "app/File.h"
#include "app/FrameClock.h"
#include "app/MathConstants.h"
#include "model/ModelBase.h"

namespace Ostrel {

namespace {

// Voice levels up to this keep the mouth shut.
constexpr float kMouthThreshold = 0.22f;
// Every saved string takes at least its length word.
constexpr uint32_t kLengthWordBytes = 4;

}  // namespace

void CAddFace::clear()
{
    index = 0;
    count = 0;
    names.clear();
    times.clear();
}

void CAddFace::add(const std::string& name, int32_t ms)
{
    names.push_back(name);
    times.push_back(ms);
    ++count;
}

CModelFace::CModelFace(const CModelBase* ownerModel) : timeline(new CAddFace), owner(ownerModel)
{
    // The choices run from 0 to 5700 ms in steps of 300. An interval of 0 lets the next blink
    // start at the next idle update.
    for (int i = 0; i < kBlinkIntervalCount; ++i) blinkIntervals[i] = static_cast<uint32_t>(i) * 300u;
    lastBlinkTime = frameClock().stamp;
    blinkInterval = drawBlinkInterval(lastBlinkTime);
}

CModelFace::~CModelFace() { releaseAndClear(timeline); }

void CModelFace::setChannelNames(const std::string& a, const std::string& b)
{
    channelAName = a;
    channelBName = b;
}

void CModelFace::addRecord(const std::string& name, const SModelFaceRecord& faceRecord)
{
    records.emplace(name, faceRecord);
}

SModelFaceRecord* CModelFace::findRecord(const std::string& name)
{
    const auto it = records.find(name);
    return it == records.end() ? nullptr : &it->second;
}

void CModelFace::applyFace(const std::string& name)
{
    // An unknown name gets an empty record here, so the face changes at once to empty channel
    // names.
    const SModelFaceRecord& next = record(name);
    channelA.second = next.channelAFirst;
    channelB.second = next.channelBFirst;
    changing = 1;
    mouth = 0.0f;
    blendA = 0.0f;
    blendB = 0.0f;
    changeSpeed = next.speed;
    // A speed of 0 would never move the blends, so they start full and the next updateExpression
    // settles the change.
    if (changeSpeed == 0.0f) {
        blendA = 1.0f;
        blendB = 1.0f;
    }
    // Timeline times count from this reset, so each is a wait after the previous face, not a time
    // from the start.
    faceTimer = 0.0f;
    currentFace = name;
}

int CModelFace::stepTimeline()
{
    CAddFace& t = *timeline;
    // The count is checked against both lists, as they are public and can differ in length.
    if (t.index >= t.count || t.index >= t.names.size() || t.index >= t.times.size()) return 0;
    if (faceTimer < static_cast<float>(t.times[t.index])) return 0;
    applyFace(t.names[t.index]);
    ++t.index;
    // The marker is skipped as soon as it comes up, so its own time is never waited for. With A,
    // B, LOOP, applying B moves the index to 2 and straight back to 0, and A's time is the next
    // wait.
    if (t.index < t.names.size() && t.names[t.index] == "LOOP") t.index = 0;
    return 1;
}

void CModelFace::updateMouth(float level)
{
    // applyFace has set the mouth to 0, and it stays there until the change is over.
    if (changing) return;
    if (level > kMouthThreshold) {
        mouthMax = level > 1.0f ? 0.75f : level;
        // The level sets both the peak and the pace: level 0.5 at speed 0.05, with frame speed and
        // time scale 1, adds 0.025 a frame.
        mouth += frameClock().frameSpeed * mouthSpeed * mouthMax * modelTimeScale();
        if (mouth >= mouthMax || mouth < 0.0f) {
            mouthSpeed = -mouthSpeed;
            mouth = std::max(mouthMax, 0.0f);
        }
        return;
    }
    mouth = 0.0f;
    // Silence also restores the positive speed, so the next sound begins by opening the mouth.
    mouthSpeed = 0.05f;
    mouthMax = 1.0f;
}

void CModelFace::updateExpression()
{
    const float timeScale = modelTimeScale();
    if (changing) {
        const float s = timeScale * changeSpeed * frameClock().frameSpeed;
        // At speed 0.15, with frame speed and time scale 1, the seventh update reaches 1.05, is
        // capped at 1 and ends the change.
        blendA = std::min(1.0f, blendA + s);
        blendB = std::min(1.0f, blendB + s);
        const SModelFaceRecord& current = record(currentFace);
        // The pair now becomes the record's own names, replacing the old "from" name, before the
        // blend returns to 0. The record is looked up again by currentFace, so edits made to it
        // during the change count.
        if (blendA >= 1.0f) channelA = {current.channelAFirst, current.channelASecond};
        if (blendB >= 1.0f) channelB = {current.channelBFirst, current.channelBSecond};
        if (blendA >= 1.0f && blendB >= 1.0f) {
            changing = 0;
            blendA = 0.0f;
            blendB = 0.0f;
        }
        return;
    }
    const uint32_t now = frameClock().stamp;
    if (!blinking) {
        // A slowed model waits longer between blinks; a hurried one does
        // not wait less than the real time.
        const float elapsed = static_cast<float>(now - lastBlinkTime) * std::min(timeScale, 1.0f);
        if (elapsed >= static_cast<float>(blinkInterval)) {
            blinking = 1;
            blink = 0.0f;
            // A blink must start upwards, whatever sign the speed was left or loaded with.
            blinkSpeed = std::fabs(blinkSpeed);
        }
        return;
    }
    // At speed 0.25 and time scale 1 the value reaches 1 in four updates and is back at 0 after
    // four more. Only then is the next interval drawn.
    blink += timeScale * blinkSpeed;
    if (blink >= 1.0f) {
        blinkSpeed = -blinkSpeed;
    } else if (blink <= 0.0f) {
        blinkSpeed = -blinkSpeed;
        lastBlinkTime = now;
        blinkInterval = drawBlinkInterval(now);
        blinking = 0;
    }
    blink = std::clamp(blink, 0.0f, 1.0f);
}

float CModelFace::modelTimeScale() const { return owner ? owner->timeScale : 1.0f; }

uint32_t CModelFace::drawBlinkInterval(uint32_t time) const
{
    // The seed is the time itself, so equal stamps and tables give equal intervals.
    Zelta::CRandom generator(static_cast<int>(time));
    return blinkIntervals[generator.GetInt(0, kBlinkIntervalCount - 1)];
}

int CModelFace::saveState(CFile& stream)
{
    SaveBlockWriter block(stream);
    bool ok = true;
    // After the first failure ok stops all later writes, while block.finish() still runs. Every
    // field passed here must be four bytes wide.
    const auto word = [&](const void* field) { ok = ok && block.writeTagged(field, 4); };
    const auto text = [&](const std::string& field) { ok = ok && block.writeTag() && writeString(stream, field); };
    word(&timeline->index);
    word(&timeline->count);
    const uint32_t nameCount = static_cast<uint32_t>(timeline->names.size());
    word(&nameCount);
    // List elements carry no tag of their own, unlike their count; loadState reads them the same
    // way.
    for (const std::string& name : timeline->names) ok = ok && writeString(stream, name);
    const uint32_t timeCount = static_cast<uint32_t>(timeline->times.size());
    word(&timeCount);
    for (const int32_t& ms : timeline->times) ok = ok && stream.write32(&ms);
    text(channelA.first);
    text(channelA.second);
    text(channelB.first);
    text(channelB.second);
    text(currentFace);
    // loadState assigns its eight values by position, so its targets list must keep this order.
    for (const float* f : {&changeSpeed, &blendA, &blendB, &blink, &mouth, &blinkSpeed, &mouthSpeed, &mouthMax}) {
        word(f);
    }
    for (const uint32_t& interval : blinkIntervals) word(&interval);
    word(&lastBlinkTime);
    word(&blinkInterval);
    word(&blinking);
    word(&changing);
    word(&faceTimer);
    block.finish();
    return ok ? 1 : 0;
}

int CModelFace::loadState(CFile& stream)
{
    // Read apart from the face, which takes it all only once the whole block
    // has been read.
    SaveBlockReader block(stream);
    const auto word = [&](void* field) { return block.readTagged(field, 4); };
    const auto text = [&](std::string& field) { return block.readTag() && block.readString(field); };
    unsigned index = 0, count = 0;
    uint32_t nameCount = 0, timeCount = 0;
    std::vector<std::string> names;
    std::vector<int32_t> times;
    std::pair<std::string, std::string> a, b;
    std::string face;
    float values[8] = {};
    uint32_t intervals[kBlinkIntervalCount] = {};
    uint32_t lastBlink = 0, interval = 0;
    int isBlinking = 0, isChanging = 0;
    float timer = 0.0f;
    // A list's count comes from the file: each element takes at least four
    // bytes, so a count larger than the block can hold is damage, not a
    // size to allocate.
    bool ok = block.ok() && word(&index) && word(&count) && block.readTag() &&
              block.readCount(nameCount, kLengthWordBytes);
    if (ok) names.resize(nameCount);
    // If the count failed, the list is still empty and the loop does not run, so ok cannot turn
    // true again.
    for (std::string& name : names) {
        if (!(ok = block.readString(name))) break;
    }
    ok = ok && block.readTag() && block.readCount(timeCount, kLengthWordBytes);
    if (ok) times.resize(timeCount);
    for (int32_t& ms : times) {
        if (!(ok = block.read32(&ms))) break;
    }
    ok = ok && text(a.first) && text(a.second) && text(b.first) && text(b.second) && text(face);
    for (float& value : values) ok = ok && word(&value);
    for (uint32_t& each : intervals) ok = ok && word(&each);
    ok = ok && word(&lastBlink) && word(&interval) && word(&isBlinking) && word(&isChanging) && word(&timer);
    // finish() stands first so that it runs even after a failed read. Nothing in the face has been
    // touched up to here.
    if (!block.finish() || !ok) return 0;

    CAddFace& t = *timeline;
    t.names = std::move(names);
    t.times = std::move(times);
    // A stored count or index beyond the stored lists would send the
    // timeline past their ends: both are held to the entries present.
    const uint32_t entries = static_cast<uint32_t>(std::min(t.names.size(), t.times.size()));
    // With three names, two times, a stored count of 5 and index of 4, both become 2 and
    // stepTimeline finds nothing due.
    t.count = std::min(count, entries);
    t.index = std::min(index, t.count);
    channelA = std::move(a);
    channelB = std::move(b);
    currentFace = std::move(face);
    float* const targets[] = {&changeSpeed, &blendA, &blendB, &blink, &mouth, &blinkSpeed, &mouthSpeed, &mouthMax};
    for (size_t k = 0; k < std::size(targets); ++k) *targets[k] = values[k];
    std::copy(std::begin(intervals), std::end(intervals), blinkIntervals);
    lastBlinkTime = lastBlink;
    blinkInterval = interval;
    blinking = isBlinking;
    changing = isChanging;
    faceTimer = timer;
    return 1;
}

CModelFaceWeight::CModelFaceWeight()
{
    weight.power = 1.0f;
    weight.timeScale = 1.0f;
}

void CModelFaceQueue::clear()
{
    m_entries.clear();
    m_index = -1;
    // The weight keeps its value, so the next entry pushed eases from there.
    m_weight.active = 0;
}

void CModelFaceQueue::push(const SModelFaceActionEntry& entry)
{
    m_entries.push_back(entry);
    // Played entries stay in the queue until clear(), so a push after the last one has finished is
    // picked up by the next update() instead.
    if (m_entries.size() == 1) start(0);
}

void CModelFaceQueue::start(int position)
{
    const SModelFaceActionEntry& entry = m_entries[static_cast<size_t>(position)];
    m_index = position;
    // Easing begins at the weight's present value, which joins entries without a jump. The
    // position must be a valid entry.
    m_weight.weight.setAction(m_weight.weight.nowNoPower, entry.value, entry.frames, entry.tempo);
    m_weight.active = 1;
    m_weight.delay = static_cast<float>(entry.delay);
    // delay counts down while delayTotal keeps the full length, which time() and seek() need.
    m_weight.delayTotal = m_weight.delay;
    if (m_name) *m_name = entry.name;
}

void CModelFaceQueue::update()
{
    CModelFaceWeight& w = m_weight;
    if (w.active) {
        if (w.delay > 0.0f) {
            // With 10 ms left and a step of 16 ms, delay becomes -6 and the easing timer 6. The
            // negative value stays, so later frames go straight to the easing.
            w.delay -= frameClock().frameSpeed * kFrameMilliseconds * w.delayScale;
            if (w.delay > 0.0f) return;
            // The easing takes up the part of this frame the delay did not.
            if (w.delay < 0.0f) w.weight.setTimer(-w.delay);
        }
        if (w.weight.update()) return;
    }
    // Reached when the weight is inactive or its easing reports the end, so the next entry starts
    // in the same frame. After the last entry the index stays on it.
    if (static_cast<size_t>(m_index + 1) < m_entries.size()) start(m_index + 1);
}

float CModelFaceQueue::time() const
{
    if (m_index < 0) return 0.0f;
    uint32_t before = 0;
    for (int i = 0; i < m_index && static_cast<size_t>(i) < m_entries.size(); ++i) {
        // An entry lasts its delay plus its easing time, the same length seek() uses.
        before += m_entries[static_cast<size_t>(i)].frames + m_entries[static_cast<size_t>(i)].delay;
    }
    const float played = static_cast<float>(before);
    if (static_cast<size_t>(m_index) >= m_entries.size()) return played;
    // After a 300 ms entry, one with a 50 ms delay and 20 ms left gives 300 + 30 = 330.
    if (m_weight.delay > 0.0f) return m_weight.delayTotal - m_weight.delay + played;
    return m_weight.delayTotal + m_weight.weight.timer + played;
}

void CModelFaceQueue::seek(float t)
{
    CModelFaceWeight& w = m_weight;
    float value = w.weight.nowNoPower;
    int current = -1;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const float length = static_cast<float>(m_entries[i].frames + m_entries[i].delay);
        current = static_cast<int>(i);
        if (t < length) break;
        // Each entry passed hands on its target value and takes its length off t, which becomes
        // the time inside the current entry. With lengths 300 and 150, t = 350 stops at the second
        // entry with 50 left.
        value = m_entries[i].value;
        t -= length;
    }
    m_index = current;
    if (current >= 0) {
        // The weight stands where the entries before this one left it.
        w.weight.setAction(w.weight.nowNoPower, value, 0, w.weight.tempo);
        w.delay = 0.0f;
        w.delayTotal = 0.0f;
        w.active = 1;
        start(current);
    }
    w.active = 1;
    // With a delay of 100, t = 130 puts the easing at 30 ms, while t = 40 leaves 60 ms of delay
    // and the easing at 0.
    if (t >= w.delayTotal) {
        w.delay = 0.0f;
        w.weight.setTimer(t - w.delayTotal);
    } else {
        w.delay = w.delayTotal - t;
        w.weight.setTimer(0.0f);
    }
}

CModelFaceActionManager::CModelFaceActionManager() { clearQueues(); }

CModelFaceActionManager::~CModelFaceActionManager() { clearQueues(); }

void CModelFaceActionManager::clearQueues()
{
    clearFocusFace();
    clearFocusEye();
    clearFaceEffect();
}

void CModelFaceActionManager::clearFocusFace() { m_faceQueue.clear(); }
void CModelFaceActionManager::clearFocusEye() { m_eyeQueue.clear(); }
// The effect's name outlives the clear; it changes when the next entry starts.
void CModelFaceActionManager::clearFaceEffect() { m_effectQueue.clear(); }

void CModelFaceActionManager::pushFocusFace(float value, unsigned frames, int tempo, unsigned delay)
{
    m_faceQueue.push({std::string(), value, frames, tempo, delay});
}

void CModelFaceActionManager::pushFocusEye(float value, unsigned frames, int tempo, unsigned delay)
{
    m_eyeQueue.push({std::string(), value, frames, tempo, delay});
}

void CModelFaceActionManager::pushFaceEffect(const std::string& name, float value, unsigned frames, int tempo,
                                             unsigned delay)
{
    m_effectQueue.push({name, value, frames, tempo, delay});
}

void CModelFaceActionManager::update()
{
    // The gaze targets would follow the viewer's eye; a model has no camera
    // to ask, so they stay where they are.
    m_faceQueue.update();
    m_eyeQueue.update();
    m_effectQueue.update();
}

void CModelFaceActionManager::setTimeScale(float t)
{
    timeScale = t;
    // The casts give the list one pointer type, since the three weights are of different classes.
    // Easing and delay get the same scale, so an entry's two phases keep their proportions.
    for (CModelFaceWeight* w : {static_cast<CModelFaceWeight*>(&m_focusEye), static_cast<CModelFaceWeight*>(&m_focusFace),
                                static_cast<CModelFaceWeight*>(&m_faceEffect)}) {
        w->weight.timeScale = t;
        w->delayScale = t;
    }
}

}  // namespace Ostrel
