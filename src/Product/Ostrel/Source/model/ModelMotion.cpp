#include "model/ModelMotion.h"

#include <algorithm>

#include "model/ModelBase.h"
#include "model/ModelData.h"

namespace Ostrel {

void CModelAnimation::addTrack(CModelFrame* bone, const Zelta::Matrix4x4& first, const Zelta::Matrix4x4& second,
                               int column)
{
    Track track;
    track.bone = bone;
    track.fileMatrices[0] = first;
    track.fileMatrices[1] = second;
    track.column = column;
    tracks.push_back(track);
}

void CModelAnimation::setKeys(std::vector<Zelta::Matrix4x4> table, unsigned keys_, unsigned bones, float fps)
{
    keys = std::move(table);
    keyCount = keys_;
    bonesPerKey = bones;
    speed = fps;
    fileSpeed = fps;
    length = fps != 0.0f ? static_cast<float>(keyCount) / fps * 1000.0f : 0.0f;
}

void CModelAnimation::advance(float step)
{
    timer += step;
    finished = timer >= length ? 1 : 0;
    if (finished && loop) timer -= length;
    timer = std::clamp(timer, 0.0f, std::max(length, 0.0f));

    // A motion of fewer than two keys shows its only key (or nothing): the
    // sampling below needs two rows.
    if (keyCount == 0 || bonesPerKey == 0) return;
    unsigned k = 0, next = 0;
    float f = 0.0f;
    if (keyCount >= 2 && length > 0.0f) {
        const float n = static_cast<float>(loop ? keyCount : keyCount - 2);
        const float p = timer * n / length;
        k = static_cast<unsigned>(std::max(0.0f, p));
        next = k + 1;
        f = p - static_cast<float>(k);
        if (loop) {
            if (k >= keyCount - 1) {
                k = keyCount - 1;
                next = 0;
            }
        } else if (k >= keyCount - 2) {
            k = keyCount - 2;
            next = keyCount - 1;
            f = 1.0f;
        }
    }
    for (const Track& track : tracks) {
        // Tracks outside the key row are refused by the reader; the check
        // keeps a hand-made motion from reading past the table as well.
        if (!track.bone || track.column < 0 || static_cast<unsigned>(track.column) >= bonesPerKey) continue;
        const Zelta::Matrix4x4& a = keys[static_cast<size_t>(k) * bonesPerKey + static_cast<unsigned>(track.column)];
        const Zelta::Matrix4x4& b = keys[static_cast<size_t>(next) * bonesPerKey + static_cast<unsigned>(track.column)];
        track.bone->localMatrix = a * (1.0f - f) + b * f;
    }
}

void CModelMotionStack::clear()
{
    index = 0;
    for (Entry& entry : entries) releaseAndClear(entry.motion);
    entries.clear();
}

void CModelMotionStack::append(CModelAnimation* motion, int frames)
{
    if (motion) motion->addRef();
    entries.push_back(Entry{motion, frames, 0});
}

CModelMotionManager::~CModelMotionManager()
{
    releaseAndClear(active);
    releaseAndClear(stack);
}

void CModelMotionManager::setActive(CModelAnimation* motion)
{
    if (motion == active) return;
    releaseAndClear(active);
    active = motion;
    if (motion) {
        motion->addRef();
        motion->timer = 0.0f;
        motion->finished = 0;
    }
}

void CModelMotionManager::clear()
{
    releaseAndClear(active);
    layerTimer = 0.0f;
    stack->clear();
}

void CModelMotionManager::advance(float step)
{
    if (stack->index < stack->entries.size()) {
        const CModelMotionStack::Entry& entry = stack->entries[stack->index];
        bool due;
        if (entry.frames >= 0) {
            layerTimer += step;
            due = layerTimer > static_cast<float>(entry.frames);
        } else {
            due = !active || active->finished;
        }
        if (due) {
            setActive(entry.motion);
            layerTimer = 0.0f;
            if (model) model->startCrossFade(1.0f);
            ++stack->index;
            if (stack->index < stack->entries.size() && !stack->entries[stack->index].motion) stack->index = 0;
        }
    }
    if (active) active->advance(step);
}

void CModelMotionManager::setIndex(unsigned newIndex)
{
    stack->index = newIndex;
    if (newIndex >= 1 && newIndex <= stack->entries.size()) {
        setActive(stack->entries[newIndex - 1].motion);
        layerTimer = 0.0f;
        if (model) model->startCrossFade(1.0f);
    }
}

int CModelMotionManager::remaining() const
{
    if (stack->entries.size() < 2) return 0;
    return static_cast<int>(stack->entries.size()) - static_cast<int>(stack->index);
}

int CModelMotionManager::hasRemaining() const
{
    return !stack->entries.empty() && stack->index < stack->entries.size() ? 1 : 0;
}

}  // namespace Ostrel
