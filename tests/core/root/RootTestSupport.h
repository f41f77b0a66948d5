#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Zelta/Core.h"
#include "core/root/CoreObject.h"
#include "platform/Clock.h"
#include "platform/SdlWindow.h"

namespace ZeltaTest {

// Simulated time: sleeping is what moves it.
class FakeClock : public Zelta::Platform::Clock {
public:
    std::uint64_t NowMilliseconds() override { return now; }
    void SleepMilliseconds(unsigned milliseconds) override
    {
        sleeps.push_back(milliseconds);
        now += milliseconds;
    }

    std::uint64_t now = 100000;
    std::vector<unsigned> sleeps;
};

struct RecordedMessage {
    Zelta::UINT message;
    Zelta::WPARAM wParam;
    Zelta::LPARAM lParam;
};

// A root on the simulated clock, with a hook that records what reaches the
// game and answers WM_DESTROY with the quit message, as the game does.
class RootTest : public testing::Test {
protected:
    void SetUp() override
    {
        Zelta::Platform::SetClock(&clock);
        messages().clear();
        core = Zelta::CreateZelta();
        root = static_cast<Zelta::CCore*>(core);
    }

    void TearDown() override
    {
        core->Finalize();
        Zelta::ReleaseZelta();
        Zelta::Platform::SetClock(nullptr);
    }

    // Opens a window of (w, h) over a virtual screen of (rw, rh).
    void Open(unsigned w = 1280, unsigned h = 720, unsigned rw = 1280, unsigned rh = 720, int keepAspect = 0)
    {
        core->SetTitle("zelta test");
        core->SetScreenSize(rw, rh);
        core->SetScreenMode(w, h, 0, keepAspect);
        core->SetWindowProcHook(&Hook);
        ASSERT_EQ(0, core->Initialize());
        Drain();
    }

    // Lets the window system's start-up events pass and forgets them.
    void Drain()
    {
        core->Update();
        messages().clear();
    }

    Uint32 WindowId() { return SDL_GetWindowID(Zelta::Platform::GetSdlWindow(core->GetWindowHandle())); }

    void PushKey(SDL_Scancode code, bool down)
    {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.windowID = WindowId();
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = code;
        SDL_PushEvent(&e);
    }

    void PushWindowEvent(Uint8 event)
    {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = WindowId();
        e.window.event = event;
        SDL_PushEvent(&e);
    }

    static std::vector<RecordedMessage>& messages()
    {
        static std::vector<RecordedMessage> list;
        return list;
    }

    static Zelta::LRESULT Hook(Zelta::HWND window, Zelta::UINT message, Zelta::WPARAM wParam, Zelta::LPARAM lParam)
    {
        messages().push_back(RecordedMessage{message, wParam, lParam});
        if (message == Zelta::WM_DESTROY) {
            Zelta::PostQuitMessage(0);
            return 0;
        }
        return Zelta::DefWindowProc(window, message, wParam, lParam);
    }

    // The messages among those of interest that reached the hook, in order.
    static std::vector<Zelta::UINT> Seen(std::initializer_list<Zelta::UINT> interesting)
    {
        std::vector<Zelta::UINT> seen;
        for (const RecordedMessage& m : messages()) {
            for (Zelta::UINT i : interesting) {
                if (m.message == i) seen.push_back(m.message);
            }
        }
        return seen;
    }

    FakeClock clock;
    Zelta::ICore* core = nullptr;
    Zelta::CCore* root = nullptr;
};

}  // namespace ZeltaTest
