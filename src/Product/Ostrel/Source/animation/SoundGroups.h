#pragma once

// Sound volume groups. Every sound that plays carries a CVolumeControl that
// combines three volumes the script drives: the volume of each named group
// the sound belongs to, the volume of its sound type (voice, music, ...),
// and a per-group priority scheme that lowers (ducks) a sound while a sound
// of higher priority in the same group plays. The application owns one
// controller and advances it once per due frame; fades are animated values.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "animation/Action.h"

namespace Ostrel {

class CSoundGroupController;

struct SoundGroup {
    SoundGroup();

    int32_t lastTopPriority = 0;
    // Highest priority (at least 0) among the playing members this frame.
    int32_t topPriority = 0;
    int32_t wasFading = 1;
    // The volume fade advanced this frame; set by the script when it starts one.
    int32_t isFading = 1;
    CAction<float> volume; // 0..1
};

struct SoundTypeVolume {
    int32_t wasFading = 1;
    int32_t isFading = 1;
    std::unique_ptr<CAction<float>> volume;
};

class CVolumeControl {
public:
    struct Membership {
        SoundGroup* group;
        int32_t priority;
        float level; // the sound's level while a higher priority plays, 0..1
    };

    CVolumeControl();

    // Joins a group (null is ignored); an existing membership of that group
    // takes the new level (clamped to 0..1) and priority.
    void addSoundGroup(float level, const int& priority, SoundGroup* group);
    // Recomputes the level from the groups, the type volume and the
    // priorities; the controller calls it every frame, the owner when it
    // starts playing.
    void update();
    // The owner re-applies its volume only while this holds.
    bool isActive() const;
    // Fade up and down times in ms (negative counts as 0) and their curves.
    void setFadeTimes(int upTime, int upCurve, int downTime, int downCurve);
    // The owner's sound stops being heard (0) or starts (1): its volume is
    // re-applied and the next update jumps to its level.
    void markPlaying(int32_t audible);
    // The owner's sound is about to start or resume: the level is taken at
    // once, counting every sound of its groups asked to play or stop so far
    // this frame, so that the volume the owner sends before its voice starts
    // is the one it is heard at; the frame's update takes its level at once
    // again.
    void startPlaying();

    std::vector<Membership> memberships;
    CAction<float> level;          // ducking and muting level, faded to its target
    uint32_t fadeUpTime = 100;     // ms
    int32_t fadeUpCurve = 0;
    uint32_t fadeDownTime = 100;   // ms
    int32_t fadeDownCurve = 0;
    int32_t playing = 0;           // the owner's sound is audible; kept by the owner
    int32_t changed = 1;           // the volume must be re-applied; cleared by the owner
    int32_t restart = 1;           // the next update jumps to its target
    int32_t muted = 0;             // the target was 0 because the control was silent
    SoundTypeVolume* typeVolume = nullptr;
    float groupVolume = 1.0f;      // product of the current volumes of its groups
    CSoundGroupController* controller = nullptr;  // the one that made it, if any
};

class CSoundGroupController {
public:
    using SoundTypeMap = std::unordered_map<int, SoundTypeVolume>;

    // Creates the group when the name is new; an existing group is kept.
    void defineSoundGroup(const std::string& name);
    // The group of that name, or null.
    SoundGroup* findSoundGroup(const std::string& name) const;
    // The entry of a sound type, created at volume 1.0 when missing. Owners
    // keep a pointer to its value (entries never move).
    SoundTypeMap::iterator getSoundTypeVolume(int type);
    // A new control, owned by the controller and updated with the others.
    CVolumeControl* addVolumeControl();
    // Deletes the control and sets the pointer to null.
    void removeVolumeControl(CVolumeControl** control);
    // The per-frame step, after the top task's update and before rendering.
    void update();
    // Each group's top priority from the controls playing now.
    void countTopPriorities();
    // Deletes every group, control and type volume.
    void clear();

    std::unordered_map<std::string, std::unique_ptr<SoundGroup>> groups;
    std::vector<std::unique_ptr<CVolumeControl>> controls;
    SoundTypeMap soundTypes;
};

} // namespace Ostrel
