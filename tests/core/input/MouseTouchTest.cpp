#include <SDL2/SDL.h>

#include <limits>
#include <vector>

#include "Zelta/Input.h"
#include "Zelta/Vector.h"
#include "core/input/InputObject.h"
#include "core/input/Mouse.h"
#include "core/input/Touch.h"
#include "platform/WindowSystem.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;

class PointerTest : public ZeltaTest::RootTest {
protected:
    void OpenWithInput(unsigned w, unsigned h, unsigned rw, unsigned rh, int keepAspect = 0)
    {
        Open(w, h, rw, rh, keepAspect);
        input = Ref<IInput>::Adopt(core->GetInput());
        mouse = Ref<IMouse>::Adopt(input->GetMouse());
        touch = Ref<ITouch>::Adopt(input->GetTouch());
        core->Update();
    }

    void Motion(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = WindowId();
        e.motion.x = x;
        e.motion.y = y;
        SDL_PushEvent(&e);
    }

    void Finger(Uint32 type, SDL_FingerID id, float x, float y)
    {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        e.tfinger.windowID = WindowId();
        e.tfinger.timestamp = SDL_GetTicks();
        SDL_PushEvent(&e);
    }

    void Send(UINT message) { SendMessage(core->GetWindowHandle(), message, 0, MAKELPARAM(1, 1)); }

    CMouse* MouseObject()
    {
        CMouse* m = nullptr;
        static_cast<CInput*>(root->GetInputObject())->GetMouseObject(&m);
        m->Release();  // the hub keeps it alive
        return m;
    }

    Ref<IInput> input;
    Ref<IMouse> mouse;
    Ref<ITouch> touch;
};

TEST_F(PointerTest, PositionsAreInVirtualScreenPixels)
{
    struct Case {
        const char* name;
        unsigned w, h, rw, rh;
        int keepAspect;
        int client[2];
        int expected[2];
    };
    const Case cases[] = {
        {"same size", 1280, 720, 1280, 720, 0, {200, 100}, {200, 100}},
        {"window twice the virtual screen", 1280, 720, 640, 360, 0, {200, 100}, {100, 50}},
        {"letterboxed window", 1280, 800, 1280, 720, 1, {640, 40}, {640, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        OpenWithInput(c.w, c.h, c.rw, c.rh, c.keepAspect);
        Motion(c.client[0], c.client[1]);
        core->Update();
        EXPECT_EQ(c.expected[0], mouse->GetX());
        EXPECT_EQ(c.expected[1], mouse->GetY());
        mouse = {};
        touch = {};
        input = {};
    }
}

TEST_F(PointerTest, FrameMovementSumsTheFramesMoves)
{
    OpenWithInput(1280, 720, 640, 360);
    Motion(100, 100);
    core->Update();
    Motion(120, 110);
    Motion(140, 120);
    core->Update();
    EXPECT_EQ(20, mouse->GetMoveX());  // 40 window pixels, halved
    EXPECT_EQ(10, mouse->GetMoveY());
    EXPECT_EQ(20, mouse->GetDeltaX());
    core->Update();
    EXPECT_EQ(0, mouse->GetMoveX());
}

// A frame's movement is the pointer's way scaled to the virtual screen
// (here a window pixel is half a virtual one), and what its rounding leaves
// goes on to the next frame: the frames add up to the whole way, and a way
// back to where the pointer was adds up to nothing.
TEST_F(PointerTest, FrameMovementsAddUpToThePointersWay)
{
    struct Case {
        const char* name;
        std::vector<int> steps;  // window pixels, one a frame
        std::vector<int> moves;  // virtual pixels
    };
    const Case cases[] = {
        {"right a pixel a frame, back at once", {1, 1, 1, -3}, {1, 0, 1, -2}},
        {"left a pixel a frame, back at once", {-1, -1, -1, 3}, {0, -1, 0, 1}},
    };
    OpenWithInput(1280, 720, 640, 360);
    for (const Case& c : cases) {
        int x = 400;
        Motion(x, 200);
        core->Update();
        std::vector<int> moves;
        for (const int step : c.steps) {
            Motion(x += step, 200);
            core->Update();
            moves.push_back(mouse->GetMoveX());
        }
        EXPECT_EQ(c.moves, moves) << c.name;
    }
}

TEST_F(PointerTest, WarpingIsAJumpWithoutMovement)
{
    OpenWithInput(1280, 720, 1280, 720);
    Motion(10, 10);
    core->Update();
    const int to[2] = {300, 200};
    mouse->SetPosition(to);
    core->Update();
    EXPECT_EQ(300, mouse->GetX());
    EXPECT_EQ(200, mouse->GetY());
    EXPECT_EQ(0, mouse->GetMoveX());
    EXPECT_EQ(0, mouse->GetMoveY());
    core->Update();
    EXPECT_EQ(0, mouse->GetMoveX());
}

// Until a mouse event comes the pointer reads as still: when the window
// starts, when it is moved under the pointer (up and left here, so that the
// pointer stays right of and below the window's corner, where a client
// pixel maps to a whole virtual one), and when the engine puts the pointer
// where it already is (as resetting the screen at start-up does).
TEST_F(PointerTest, NoMovementBeforeTheFirstMouseEvent)
{
    OpenWithInput(640, 360, 1280, 720);  // centred on the desktop
    // A display with a pointer of its own may have it over the window, which
    // is a mouse event; the offscreen display has none.
    if (SDL_GetMouseFocus()) GTEST_SKIP() << "the display reported its pointer over the window";
    auto expectStill = [&](const char* when) {
        for (int frame = 0; frame < 2; ++frame) {
            core->Update();
            EXPECT_EQ(0, mouse->GetMoveX()) << when << ", frame " << frame;
            EXPECT_EQ(0, mouse->GetMoveY()) << when << ", frame " << frame;
        }
    };
    expectStill("started");
    RECT rect{};
    ASSERT_TRUE(Platform::GetWindowRect(core->GetWindowHandle(), &rect));
    ASSERT_TRUE(Platform::SetWindowPos(core->GetWindowHandle(), rect.left - 40, rect.top - 30, 0, 0));
    expectStill("window moved");
    const int own[2] = {mouse->GetX(), mouse->GetY()};
    mouse->SetPosition(own);
    expectStill("put where it is");
    Motion(100, 60);
    core->Update();
    const int moved[2] = {mouse->GetMoveX(), mouse->GetMoveY()};
    EXPECT_EQ(mouse->GetX() - own[0], moved[0]) << "a move is the pointer's change";
    EXPECT_EQ(mouse->GetY() - own[1], moved[1]);
    EXPECT_EQ(200, mouse->GetX());
}

// A script may warp to any int; scaled to the window, the point must not
// overflow on its way to the window system, and it lands on the edge it
// points past.
TEST_F(PointerTest, WarpingFarOffTheScreenStaysDefined)
{
    OpenWithInput(1280, 720, 640, 360);
    const int far[2] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    mouse->SetPosition(far);
    core->Update();
    EXPECT_EQ(640, mouse->GetX());
    EXPECT_EQ(0, mouse->GetY());
}

TEST_F(PointerTest, ButtonStatesFollowTheirQueue)
{
    OpenWithInput(1280, 720, 1280, 720);
    std::vector<int> left;
    Send(WM_LBUTTONDOWN);
    for (int i = 0; i < 3; ++i) {
        core->Update();
        left.push_back(mouse->GetLeftButtonState());
    }
    Send(WM_LBUTTONUP);
    for (int i = 0; i < 2; ++i) {
        core->Update();
        left.push_back(mouse->GetLeftButtonState());
    }
    EXPECT_EQ((std::vector<int>{2, 3, 3, 1, 0}), left);
}

TEST_F(PointerTest, ClearedInputReadsNothingUntilTheQueuesRunEmpty)
{
    OpenWithInput(1280, 720, 1280, 720);
    Send(WM_LBUTTONDOWN);
    core->Update();
    mouse->ClearInput();
    core->Update();
    EXPECT_EQ(0, mouse->GetLeftButtonState());  // still held
    Send(WM_LBUTTONUP);
    core->Update();
    EXPECT_EQ(0, mouse->GetLeftButtonState());
    core->Update();  // the release is reported (and still hidden)
    core->Update();  // every queue was empty: input reads again
    Send(WM_RBUTTONDOWN);
    core->Update();
    EXPECT_EQ(2, mouse->GetRightButtonState());
}

TEST_F(PointerTest, WheelStepsInOneDirectionMerge)
{
    OpenWithInput(1280, 720, 1280, 720);
    CMouse* m = MouseObject();
    m->OnWheel(120);
    m->OnWheel(120);
    core->Update();
    EXPECT_EQ(6, mouse->GetWheelState());
    core->Update();
    EXPECT_EQ(4, mouse->GetWheelState());
    m->OnWheel(0xFF88);  // -120 as a 16-bit word
    core->Update();
    EXPECT_EQ(5, mouse->GetWheelState());
}

TEST_F(PointerTest, TouchContactsGoDownHoldAndLift)
{
    OpenWithInput(1280, 720, 1280, 720);
    Finger(SDL_FINGERDOWN, 7, 0.5f, 0.25f);
    core->Update();
    ASSERT_EQ(1, touch->GetContactNum());
    const int first = 0, second = 1;
    int position[2];
    touch->GetPosition(position, &first);
    EXPECT_EQ(640, position[0]);
    EXPECT_EQ(180, position[1]);
    EXPECT_EQ(1, touch->GetState(&first));
    EXPECT_EQ(0, touch->GetState(&second));
    // The first finger moved the mouse there, as a jump.
    EXPECT_EQ(640, mouse->GetX());
    EXPECT_EQ(0, mouse->GetMoveX());
    core->Update();
    EXPECT_EQ(2, touch->GetState(&first));
    Finger(SDL_FINGERUP, 7, 0.5f, 0.25f);
    core->Update();
    EXPECT_EQ(3, touch->GetState(&first));
    core->Update();
    EXPECT_EQ(0, touch->GetContactNum());
    EXPECT_EQ(0, touch->GetState(&first));
}

TEST_F(PointerTest, TouchMovesBeyondTwoPixelsCount)
{
    OpenWithInput(1000, 1000, 1000, 1000);
    struct Case {
        float dx, dy;
        int moving;
    };
    const Case cases[] = {{0.002f, 0.0f, 0}, {0.001f, 0.001f, 0}, {0.003f, 0.0f, 1}};
    SDL_FingerID id = 1;
    for (const Case& c : cases) {
        Finger(SDL_FINGERDOWN, id, 0.5f, 0.5f);
        core->Update();
        Finger(SDL_FINGERMOTION, id, 0.5f + c.dx, 0.5f + c.dy);
        core->Update();
        core->Update();
        const int index = 0;
        EXPECT_EQ(c.moving, touch->IsMoving(&index)) << c.dx << ", " << c.dy;
        Finger(SDL_FINGERUP, id, 0.5f, 0.5f);
        core->Update();
        core->Update();
        ++id;
    }
}

TEST_F(PointerTest, TouchHeldTimeGrowsAtMostATenthOfASecondPerFrame)
{
    OpenWithInput(1280, 720, 1280, 720);
    Finger(SDL_FINGERDOWN, 3, 0.1f, 0.1f);
    core->Update();
    const int index = 0;
    const unsigned start = touch->GetTime(&index);
    clock.now += 5000;  // a very long frame
    core->Update();
    EXPECT_EQ(start + 100, touch->GetTime(&index));
    core->Update();
    EXPECT_EQ(start + 116, touch->GetTime(&index));
}

TEST_F(PointerTest, TouchSuppressesMouseButtonsButNotTheMiddleOne)
{
    OpenWithInput(1280, 720, 1280, 720);
    Finger(SDL_FINGERDOWN, 9, 0.5f, 0.5f);
    core->Update();
    Send(WM_LBUTTONDOWN);
    MouseObject()->OnMiddleButton(1);
    core->Update();
    EXPECT_EQ(0, mouse->GetLeftButtonState());
    EXPECT_EQ(2, mouse->GetMiddleButtonState());
    // A hundred frames' time later the buttons count again.
    for (int i = 0; i < 110; ++i) core->Update();
    Send(WM_LBUTTONDOWN);
    core->Update();
    EXPECT_EQ(2, mouse->GetLeftButtonState());
}

TEST_F(PointerTest, TouchVelocityIsPixelsPerMillisecond)
{
    OpenWithInput(1000, 1000, 1000, 1000);
    CTouch* t = nullptr;
    static_cast<CInput*>(root->GetInputObject())->GetTouchObject(&t);
    Ref<CTouch> held = Ref<CTouch>::Adopt(t);
    RECT rect{};
    Platform::GetWindowRect(core->GetWindowHandle(), &rect);
    const unsigned id = 4;
    const int down[2] = {rect.left + 100, rect.top + 100};
    const int moved[2] = {rect.left + 120, rect.top + 100};
    const unsigned t0 = 1000, t1 = 1010;
    t->OnTouchDown(&id, down, &t0);
    core->Update();
    t->OnTouchMove(&id, moved, &t1);
    core->Update();
    const int index = 0;
    Vector2D v;
    EXPECT_EQ(&v, touch->GetVelocity(&v, &index));
    EXPECT_FLOAT_EQ(2.0f, v.x);  // 20 pixels in 10 ms
    EXPECT_EQ(0.0f, v.y);
    int move[2];
    touch->GetMove(move, &index);
    EXPECT_EQ(20, move[0]);
}

}  // namespace
