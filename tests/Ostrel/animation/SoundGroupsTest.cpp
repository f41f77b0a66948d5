#include <gtest/gtest.h>

#include "FrameClockFixture.h"
#include "animation/SoundGroups.h"

using Ostrel::CSoundGroupController;
using Ostrel::CVolumeControl;
using Ostrel::SoundGroup;

namespace {

class SoundGroupsTest : public FrameClockTest {
protected:
    // One due frame of 20 ms (an exact step) through the controller.
    void step()
    {
        frame(20);
        groups.update();
    }

    CVolumeControl* playingIn(SoundGroup* group, int priority, float level)
    {
        CVolumeControl* c = groups.addVolumeControl();
        c->addSoundGroup(level, priority, group);
        c->playing = 1;
        return c;
    }

    CSoundGroupController groups;
};

} // namespace

// Priorities 1 and 2 with levels 0.3 and 0.5 in one group: the lower one fades
// down to 0.3 over 100 ms while the higher plays at full, and back up when
// the higher one stops (which itself falls silent at once).
TEST_F(SoundGroupsTest, DuckingByPriority)
{
    groups.defineSoundGroup("bgm");
    SoundGroup* g = groups.findSoundGroup("bgm");
    CVolumeControl* low = playingIn(g, 1, 0.3f);
    step();
    EXPECT_EQ(low->level.now, 1.0f);
    CVolumeControl* high = playingIn(g, 2, 0.5f);
    step();
    EXPECT_EQ(g->topPriority, 2);
    EXPECT_EQ(high->level.now, 1.0f);
    EXPECT_NEAR(low->level.now, 1.0f - 0.7f * 0.2f, 1e-6f); // 20 of 100 ms
    for (int i = 0; i < 4; ++i) step();
    EXPECT_EQ(low->level.now, 0.3f);
    EXPECT_EQ(low->level.active, 0);

    high->playing = 0;
    high->changed = 0;
    step();
    EXPECT_EQ(high->level.now, 0.0f); // silent: at once
    EXPECT_EQ(high->changed, 1);
    EXPECT_NEAR(low->level.now, 0.3f + 0.7f * 0.2f, 1e-6f);
    for (int i = 0; i < 4; ++i) step();
    EXPECT_EQ(low->level.now, 1.0f);
}

// A sound that starts takes at once the level its groups give it in its
// frame, counting every sound asked to play or stop so far in that frame,
// whoever's update ran last; and the frame's update, which counts those
// asked after it too, takes its level at once as well instead of fading to
// it. Priorities 1 (level 0.3) and 2 in one group.
TEST_F(SoundGroupsTest, AStartTakesTheLevelItsFrameGivesIt)
{
    struct Case {
        const char* what;
        bool highPlaysBefore;
        void (*frame)(CVolumeControl& low, CVolumeControl& high);
        float atStart, afterUpdate;
    };
    const Case cases[] = {
        {"the higher one started first", false,
         [](CVolumeControl& low, CVolumeControl& high) { high.startPlaying(), low.startPlaying(); }, 0.3f, 0.3f},
        {"the higher one started after", false,
         [](CVolumeControl& low, CVolumeControl& high) { low.startPlaying(), high.startPlaying(); }, 1.0f, 0.3f},
        {"the higher one, playing, stopped first", true,
         [](CVolumeControl& low, CVolumeControl& high) { high.markPlaying(0), low.startPlaying(); }, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSoundGroupController controller;
        controller.defineSoundGroup("bgm");
        SoundGroup* g = controller.findSoundGroup("bgm");
        CVolumeControl* low = controller.addVolumeControl();
        low->addSoundGroup(0.3f, 1, g);
        CVolumeControl* high = controller.addVolumeControl();
        high->addSoundGroup(0.5f, 2, g);
        high->playing = c.highPlaysBefore ? 1 : 0;
        for (int i = 0; i < 8; ++i) {
            frame(20);
            controller.update();
        }
        frame(20);
        c.frame(*low, *high);
        EXPECT_FLOAT_EQ(c.atStart, low->level.now) << "as it starts";
        controller.update();
        EXPECT_FLOAT_EQ(c.afterUpdate, low->level.now) << "after the frame's update";
    }
}

TEST_F(SoundGroupsTest, WhatNeverLowersASound)
{
    groups.defineSoundGroup("se");
    SoundGroup* g = groups.findSoundGroup("se");
    CVolumeControl* alone = groups.addVolumeControl();
    alone->playing = 1;
    CVolumeControl* member = playingIn(g, -3, 0.2f);
    playingIn(g, 0, 0.1f);
    for (int i = 0; i < 3; ++i) step();
    EXPECT_EQ(alone->groupVolume, 1.0f);
    EXPECT_EQ(alone->level.now, 1.0f);
    // Priority 0 and below raise nothing: the top priority starts at 0.
    EXPECT_EQ(g->topPriority, 0);
    EXPECT_NEAR(member->level.now, 0.2f, 1e-6f); // -3 is below the top of 0
}

// A group fading to 0 takes its members to silence; on the frame it reaches
// 0 they jump, not fade, to level 0.
TEST_F(SoundGroupsTest, GroupVolumeFade)
{
    groups.defineSoundGroup("voice");
    SoundGroup* g = groups.findSoundGroup("voice");
    CVolumeControl* c = playingIn(g, 0, 1.0f);
    step();
    g->volume.setAction(g->volume.now, 0.0f, 100, 0);
    g->isFading = 1;
    for (int i = 0; i < 4; ++i) {
        c->changed = 0;
        step();
        EXPECT_NEAR(c->groupVolume, 1.0f - 0.2f * (i + 1), 1e-6f);
        EXPECT_EQ(c->level.now, 1.0f);
        EXPECT_EQ(c->changed, 1);
    }
    step();
    EXPECT_EQ(c->groupVolume, 0.0f);
    EXPECT_EQ(c->level.now, 0.0f);
    EXPECT_EQ(c->muted, 1);
}

// A type volume of 0 mutes its sounds at once; raising it makes them jump
// back to their target.
TEST_F(SoundGroupsTest, TypeVolumeMutesAndRestores)
{
    auto entry = groups.getSoundTypeVolume(4);
    EXPECT_EQ(entry->second.volume->now, 1.0f);
    EXPECT_EQ(entry->second.isFading, 1);
    groups.defineSoundGroup("bgm");
    SoundGroup* g = groups.findSoundGroup("bgm");
    CVolumeControl* low = playingIn(g, 1, 0.5f);
    playingIn(g, 2, 1.0f);
    low->typeVolume = &entry->second;
    step();
    step();
    EXPECT_EQ(low->level.now, 0.5f);
    entry->second.volume->setAction(1.0f, 0.0f, 0, 0);
    step();
    EXPECT_EQ(low->level.now, 0.0f);
    entry->second.volume->setAction(0.0f, 1.0f, 0, 0);
    step();
    EXPECT_EQ(low->level.now, 0.5f); // its ducked target, at once
    // The same entry comes back for the same type.
    EXPECT_EQ(&groups.getSoundTypeVolume(4)->second, &entry->second);
}

TEST_F(SoundGroupsTest, ChangesAreReportedUntilApplied)
{
    auto entry = groups.getSoundTypeVolume(1);
    CVolumeControl* c = groups.addVolumeControl();
    c->typeVolume = &entry->second;
    c->playing = 1;
    EXPECT_TRUE(c->isActive()); // new: changed
    step();
    c->changed = 0;
    EXPECT_TRUE(c->isActive()); // the type entry still reports last frame's fade flag
    step();
    EXPECT_FALSE(c->isActive());
    entry->second.volume->setAction(1.0f, 0.5f, 100, 0);
    step();
    EXPECT_TRUE(c->isActive());
}

TEST_F(SoundGroupsTest, GroupsAndControlsBookkeeping)
{
    groups.defineSoundGroup("a");
    SoundGroup* first = groups.findSoundGroup("a");
    first->volume.setAction(1.0f, 0.25f, 0, 0);
    groups.defineSoundGroup("a");
    EXPECT_EQ(groups.findSoundGroup("a"), first);
    EXPECT_EQ(first->volume.now, 0.25f);
    EXPECT_EQ(groups.findSoundGroup("b"), nullptr);

    CVolumeControl* c = groups.addVolumeControl();
    c->addSoundGroup(2.0f, 1, first);
    c->addSoundGroup(-1.0f, 5, first); // the same group: updated, clamped
    c->addSoundGroup(0.5f, 1, nullptr);
    ASSERT_EQ(c->memberships.size(), 1u);
    EXPECT_EQ(c->memberships[0].level, 0.0f);
    EXPECT_EQ(c->memberships[0].priority, 5);

    groups.removeVolumeControl(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_TRUE(groups.controls.empty());
    groups.clear();
    EXPECT_TRUE(groups.groups.empty());
}
