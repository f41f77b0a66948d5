// Opens a real window on the display (an X server; CI runs it under Xvfb),
// runs frames and closes it the way the player would.
#include "core/root/RootTestSupport.h"
#include "platform/GLContext.h"
#include "platform/SdlWindow.h"
#include "platform/WindowSystem.h"
#include "platform/X11Display.h"
#include "support/XDisplay.h"

// After everything else: the X headers define words such as None as macros.
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

// The window's X id; 0 where it is not an X window.
unsigned long X11IdOf(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    return SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.window : 0;
}

TEST_F(RootTest, RealWindowRunsFramesUntilClosed)
{
    Zelta::Platform::SetClock(nullptr);  // real time on a real window
    Open(640, 360);
    EXPECT_TRUE(IsWindow(core->GetWindowHandle()));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, core->Update());
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    int result = 0;
    for (int i = 0; i < 10 && result == 0; ++i) result = core->Update();
    EXPECT_EQ(-65535, result);
    EXPECT_EQ((std::vector<UINT>{WM_CLOSE, WM_DESTROY}), Seen({WM_CLOSE, WM_DESTROY}));
}

// A window another client destroys is destroyed for the game too: its
// procedure hears WM_DESTROY, once, and the game's loop ends. The engine
// learns it from the X server's error when it next asks about the window
// (here where the pointer is), before any event is read; or, when nothing
// asks about it (hidden, it draws nothing), from the server's news of the
// destruction. The error itself ends nothing.
TEST_F(RootTest, AWindowAnotherClientDestroysIsDestroyedForTheGame)
{
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden first, asked nothing" : "asked about");
        TearDown();
        SetUp();
        Zelta::Platform::SetClock(nullptr);
        Open(640, 360);
        SDL_Window* window = Zelta::Platform::GetSdlWindow(core->GetWindowHandle());
        const unsigned long id = X11IdOf(window);
        if (!id) GTEST_SKIP() << "needs an X display (SDL_VIDEODRIVER=x11)";
        ZeltaTest::XLock x;
        if (hidden) {
            XUnmapWindow(x.display(), id);
            XSync(x.display(), False);
            for (int i = 0; i < 10 && !(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN); ++i) core->Update();
            ASSERT_TRUE(SDL_GetWindowFlags(window) & SDL_WINDOW_HIDDEN);
        }
        XDestroyWindow(x.display(), id);
        XSync(x.display(), False);
        EXPECT_FALSE(Zelta::Platform::X11WindowLost(window));
        if (!hidden) {
            POINT pointer{};
            Zelta::Platform::GetCursorPos(&pointer);
            EXPECT_TRUE(Zelta::Platform::X11WindowLost(window)) << "the server's error about the game's window was dropped";
        }
        int result = 0;
        for (int i = 0; i < 10 && result == 0; ++i) result = core->Update();
        EXPECT_EQ(-65535, result) << "the game went on without its window";
        EXPECT_EQ((std::vector<UINT>{WM_DESTROY}), Seen({WM_CLOSE, WM_DESTROY}));
    }
}

// A window the game has lost is not drawn to: presenting answers that
// nothing was shown, and nothing goes through the window's connection (the
// software driver would copy the picture into a buffer sized from the
// server's answers about a window it no longer has).
TEST_F(RootTest, AWindowTheGameHasLostIsNotPresented)
{
    Zelta::Platform::SetClock(nullptr);
    Open(640, 360);
    SDL_Window* window = Zelta::Platform::GetSdlWindow(core->GetWindowHandle());
    const unsigned long id = X11IdOf(window);
    if (!id) GTEST_SKIP() << "needs an X display (SDL_VIDEODRIVER=x11)";
    std::string error;
    std::unique_ptr<Zelta::Platform::GLContext> context =
        Zelta::Platform::GLContext::CreateOnSdlWindow(window, 640, 360, &error);
    ASSERT_TRUE(context) << error;
    EXPECT_EQ(0, context->Present(0));
    {
        ZeltaTest::XLock x;
        XDestroyWindow(x.display(), id);
        XSync(x.display(), False);
    }
    POINT pointer{};
    Zelta::Platform::GetCursorPos(&pointer);
    ASSERT_TRUE(Zelta::Platform::X11WindowLost(window));
    EXPECT_EQ(2, context->Present(0)) << "a lost window was presented";
}

// The X connection breaking while a request is written must not end the
// program before the break can be told: any start of the video service
// leaves a write to a pipe or socket whose reader has gone to fail, even in
// a program that installed no close signals. Run in a fresh process, where
// nothing started the service before.
TEST(VideoStart, LeavesAWriteToABrokenPipeToFail)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_DFL);
            if (Zelta::Platform::StartVideo() != 0) std::_Exit(2);
            int fds[2];
            if (pipe(fds) != 0) std::_Exit(3);
            close(fds[0]);
            const bool failed = write(fds[1], "x", 1) < 0 && errno == EPIPE;
            std::_Exit(failed ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

// In a death test's process: the video service started on the test's own
// server, and a window shown there. The process ends with status 2 to 4
// where the server, the service or the window cannot be had.
SDL_Window* ShownOnItsOwnServer(const ZeltaTest::XServer& server)
{
    if (!server.failure().empty()) std::_Exit(2);
    if (Zelta::Platform::StartVideo() != 0) std::_Exit(3);
    SDL_Window* shown = SDL_CreateWindow("shown", 0, 0, 64, 64, 0);
    if (!shown) std::_Exit(4);
    return shown;
}

// Once the connection to the X server broke and the break was found, what
// the window system goes on to ask the server to make is not made (a window
// asked for is none), and nothing of it ends the program: the first cursor
// and a second one, the empty cursor that hides the pointer over a window,
// a window. Each in a fresh process, on a server of its own that goes once a
// window shows under the pointer.
TEST(VideoStart, NothingIsMadeOnABrokenConnectionAndNothingEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // 6 where something asked for was made that can be told.
        int (*ask)();
    };
    const Case cases[] = {
        {"two cursors",
         [] {
             SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
             SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
             return 0;
         }},
        {"the pointer hidden",
         [] {
             SDL_ShowCursor(SDL_DISABLE);
             return 0;
         }},
        {"a window", [] { return SDL_CreateWindow("made", 0, 0, 64, 64, SDL_WINDOW_HIDDEN) ? 6 : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ZeltaTest::XServer server(640, 480, false);
                SDL_Window* shown = ShownOnItsOwnServer(server);
                SDL_WarpMouseInWindow(shown, 32, 32);
                SDL_PumpEvents();
                server.stop();
                if (Zelta::Platform::CheckX11Connection()) std::_Exit(5);
                std::_Exit(c.ask());
            },
            testing::ExitedWithCode(0), "");
    }
}

// GL faulting on an answer that never came, while a window or a context is
// made, ends the program as the break does (status 0) also where the
// server's last news is still unread on the connection when it went. Run in
// a fresh process, on a server of its own.
TEST(VideoStart, AFaultAsTheServerGoesWithNewsUnreadEndsTheProgramAsTheBreakDoes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ZeltaTest::XServer server(640, 480, false);
            SDL_Window* shown = ShownOnItsOwnServer(server);
            // News for the window from another client, which nothing reads.
            Display* other = XOpenDisplay(server.name().c_str());
            if (!other) std::_Exit(5);
            XEvent news{};
            news.xclient.type = ClientMessage;
            news.xclient.window = X11IdOf(shown);
            news.xclient.message_type = XInternAtom(other, "ZELTA_TEST_NEWS", False);
            news.xclient.format = 32;
            XSendEvent(other, news.xclient.window, False, 0, &news);
            XSync(other, False);
            XCloseDisplay(other);
            server.stop();
            const Zelta::Platform::EndProgramOnX11Break ending;
            // GL's fault.
            std::raise(SIGSEGV);
            std::_Exit(6);
        },
        testing::ExitedWithCode(0), "");
}

// A user of the engine that starts the video service without looking at the
// display first holds its first connection to the X server to the end of
// its process: a server that resets when its last client leaves keeps what
// it holds when the service stops and starts again (a box shown and closed).
// Run in a fresh process, on a server of its own whose screen bears a mark
// that a reset would clear.
TEST(VideoStart, AServerThatResetsWhenItsLastClientLeavesNeverResetsAsTheServiceStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ZeltaTest::XServer server(640, 480, false, ZeltaTest::XServer::Reset::WhenLastClientLeaves);
            // The server goes before the process ends: it holds what the
            // process was started with, the test's word of its end too.
            const auto end = [&](int status) {
                server.stop();
                std::_Exit(status);
            };
            if (!server.failure().empty()) end(2);
            const unsigned long marked = 0x5a17;
            Atom mark = None;
            {
                ZeltaTest::XLock lock;
                Display* display = lock.display();
                if (!display) end(3);
                mark = XInternAtom(display, "ZELTA_TEST_MARK", False);
                XChangeProperty(display, DefaultRootWindow(display), mark, XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&marked), 1);
                XSync(display, False);
            }
            if (Zelta::Platform::StartVideo() != 0) end(4);
            // The service's connections are the only ones left.
            server.letGo();
            Zelta::Platform::StopVideo();
            if (Zelta::Platform::StartVideo() != 0) end(5);
            Zelta::Platform::StopVideo();
            ZeltaTest::XLock lock;
            Display* display = lock.display();
            if (!display) end(6);
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long left = 0;
            unsigned char* data = nullptr;
            bool kept = false;
            if (XGetWindowProperty(display, DefaultRootWindow(display), mark, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &count, &left, &data) == Success &&
                data) {
                // Items of a 32-bit property come as longs.
                kept = format == 32 && count == 1 && *reinterpret_cast<const unsigned long*>(data) == marked;
                XFree(data);
            }
            end(kept ? 0 : 7);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
