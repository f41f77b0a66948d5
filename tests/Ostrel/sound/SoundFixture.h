#pragma once

// An application over the fake engine whose sound manager records calls,
// stepped frame by frame as the main loop does: the sound-group controller,
// then the owners' updates.
#include "AppFixture.h"
#include "RecordingSound.h"
#include "animation/SoundGroups.h"
#include "app/FrameClock.h"

namespace OstrelTest {

class SoundFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app->sound = Zelta::Ref<Zelta::ISound>::Share(&sound);
        Ostrel::frameClock().advanceTo(1000);
    }
    void TearDown() override
    {
        app->sound.Reset();
        AppFixture::TearDown();
    }

    // One 20 ms frame (an exact step of the animated values).
    template <class... Owners>
    void frame(Owners*... owners)
    {
        Ostrel::frameClock().advanceTo(Ostrel::frameClock().stamp + 20);
        app->soundGroups->update();
        (owners->update(), ...);
    }

    RecordingSound sound;
};

}  // namespace OstrelTest
