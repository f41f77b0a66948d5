#include "animation/SoundGroups.h"

#include <algorithm>

namespace Ostrel {

namespace {

// A stopped record standing at value.
void standAt(CAction<float>& action, float value) { action.setAction(value, value, 0, 0); }

} // namespace

SoundGroup::SoundGroup() { standAt(volume, 1.0f); }

CVolumeControl::CVolumeControl() { standAt(level, 1.0f); }

void CVolumeControl::addSoundGroup(float levelWhileDucked, const int& priority, SoundGroup* group)
{
    if (!group) return;
    const float clamped = std::clamp(levelWhileDucked, 0.0f, 1.0f);
    for (Membership& m : memberships)
        if (m.group == group) {
            m.level = clamped;
            m.priority = priority;
            return;
        }
    memberships.push_back(Membership{group, priority, clamped});
}

bool CVolumeControl::isActive() const
{
    return changed || (typeVolume && (typeVolume->isFading || typeVolume->wasFading));
}

void CVolumeControl::setFadeTimes(int upTime, int upCurve, int downTime, int downCurve)
{
    fadeUpTime = static_cast<uint32_t>(std::max(upTime, 0));
    fadeUpCurve = upCurve;
    fadeDownTime = static_cast<uint32_t>(std::max(downTime, 0));
    fadeDownCurve = downCurve;
}

void CVolumeControl::markPlaying(int32_t audible)
{
    playing = audible;
    changed = 1;
    restart = 1;
}

void CVolumeControl::startPlaying()
{
    markPlaying(1);
    // The groups' top priorities of the last update miss every sound asked
    // to play or stop since: the sound would start at full volume beside a
    // higher priority that has just started, or ducked by one that has just
    // stopped.
    if (controller) controller->countTopPriorities();
    update();
    // A sound asked to play or stop later in the frame counts too: the
    // frame's own update jumps to the level it gives, as this one did.
    restart = 1;
}

void CVolumeControl::update()
{
    groupVolume = 1.0f;
    for (const Membership& m : memberships) {
        groupVolume *= m.group->volume.now;
        if (m.group->isFading || m.group->wasFading) changed = 1;
    }

    const bool silent = !playing || groupVolume <= 0.0f || (typeVolume && typeVolume->volume->now == 0.0f);
    float target = 1.0f;
    if (silent) {
        target = 0.0f;
        muted = 1;
    } else {
        // Lowered by the level of every group in which a playing sound has a
        // higher priority.
        for (const Membership& m : memberships)
            if (m.priority < m.group->topPriority) target *= m.level;
    }

    if (target != level.dst) {
        const bool rising = target > level.dst;
        level.setAction(level.now, target, rising ? fadeUpTime : fadeDownTime, rising ? fadeUpCurve : fadeDownCurve);
        changed = 1;
    }
    if (level.update()) changed = 1;
    // A sound that starts, becomes silent or stops being silent takes its
    // level at once; it fades only while it keeps playing.
    if (restart || muted) level.finish();
    restart = 0;
    muted = silent ? 1 : 0;
}

void CSoundGroupController::defineSoundGroup(const std::string& name)
{
    auto& group = groups[name];
    if (!group) group = std::make_unique<SoundGroup>();
}

SoundGroup* CSoundGroupController::findSoundGroup(const std::string& name) const
{
    const auto it = groups.find(name);
    return it == groups.end() ? nullptr : it->second.get();
}

CSoundGroupController::SoundTypeMap::iterator CSoundGroupController::getSoundTypeVolume(int type)
{
    auto it = soundTypes.find(type);
    if (it != soundTypes.end()) return it;
    SoundTypeVolume entry;
    entry.volume = std::make_unique<CAction<float>>();
    standAt(*entry.volume, 1.0f);
    return soundTypes.emplace(type, std::move(entry)).first;
}

CVolumeControl* CSoundGroupController::addVolumeControl()
{
    controls.push_back(std::make_unique<CVolumeControl>());
    controls.back()->controller = this;
    return controls.back().get();
}

void CSoundGroupController::countTopPriorities()
{
    for (auto& [name, group] : groups) group->topPriority = 0;
    for (const auto& control : controls)
        if (control->playing)
            for (const CVolumeControl::Membership& m : control->memberships)
                m.group->topPriority = std::max(m.group->topPriority, m.priority);
}

void CSoundGroupController::removeVolumeControl(CVolumeControl** control)
{
    if (!control || !*control) return;
    const auto it = std::find_if(controls.begin(), controls.end(),
                                 [&](const std::unique_ptr<CVolumeControl>& c) { return c.get() == *control; });
    if (it != controls.end()) controls.erase(it);
    *control = nullptr;
}

void CSoundGroupController::update()
{
    for (auto& [name, group] : groups) {
        group->wasFading = group->isFading;
        group->isFading = group->volume.update();
    }
    for (auto& [name, group] : groups) group->lastTopPriority = group->topPriority;
    countTopPriorities();
    for (auto& [type, entry] : soundTypes) {
        entry.wasFading = entry.isFading;
        entry.isFading = entry.volume->update();
    }
    for (const auto& control : controls) control->update();
}

void CSoundGroupController::clear()
{
    controls.clear();
    groups.clear();
    soundTypes.clear();
}

} // namespace Ostrel
