// The game program calls the engine's interfaces by position, so each
// operation must keep its slot.
#include <gtest/gtest.h>

#include "Zelta/Core.h"
#include "Zelta/Input.h"
#include "Zelta/Network.h"
#include "support/SlotOf.h"

namespace {

using namespace Zelta;

using ZeltaTest::SlotOf;

// Slots count from 0 in the order of the interface's table, and the checks sample it. An operation
// added between Update at 2 and GetPlatformName at 4 would push the latter to 5 and shift the
// later ones with it.
TEST(SlotOrder, RootOperationsKeepTheirPositions)
{
    EXPECT_EQ(0, SlotOf(&ICore::Initialize));
    EXPECT_EQ(2, SlotOf(&ICore::Update));
    EXPECT_EQ(4, SlotOf(&ICore::GetPlatformName));
    EXPECT_EQ(10, SlotOf(&ICore::GetFrameRate));
    EXPECT_EQ(20, SlotOf(&ICore::PeekFileManager));
    EXPECT_EQ(26, SlotOf(&ICore::GetWindowHandle));
    EXPECT_EQ(29, SlotOf(&ICore::SetWindowProcHook));
    EXPECT_EQ(31, SlotOf(&ICore::GetGraphics));
    EXPECT_EQ(34, SlotOf(&ICore::GetInput));
    EXPECT_EQ(37, SlotOf(&ICore::CreatePhysicsWorld));
    EXPECT_EQ(41, SlotOf(&ICore::SetScreenMode));
    EXPECT_EQ(47, SlotOf(&ICore::GetOSName));
    EXPECT_EQ(53, SlotOf(&ICore::GetVertexShaderModelText));
    // A reserved entry keeps its place in the table; dropping it would move IsAntiAliasType from
    // 60 to 59.
    EXPECT_EQ(55, SlotOf(&ICore::Reserved55));
    EXPECT_EQ(60, SlotOf(&ICore::IsAntiAliasType));
}

// Release, AddRef and GetRefCount take slots 0 to 2, so an interface's own operations begin at 3.
// A fourth counting operation would move all of them.
TEST(SlotOrder, DeviceAndSocketOperationsFollowTheCountingThree)
{
    EXPECT_EQ(0, SlotOf(&IInput::Release));
    EXPECT_EQ(1, SlotOf(&IInput::AddRef));
    EXPECT_EQ(2, SlotOf(&IInput::GetRefCount));
    EXPECT_EQ(3, SlotOf(&IInput::GetMouse));
    EXPECT_EQ(6, SlotOf(&IInput::GetTouch));
    EXPECT_EQ(3, SlotOf(&IKeyboard::IsKeyDown));
    EXPECT_EQ(7, SlotOf(&IKeyboard::Reserved7));
    EXPECT_EQ(3, SlotOf(&IMouse::SetPosition));
    EXPECT_EQ(15, SlotOf(&IMouse::GetMoveY));
    EXPECT_EQ(22, SlotOf(&IMouse::GetLeftButtonState));
    EXPECT_EQ(26, SlotOf(&IMouse::ClearInput));
    EXPECT_EQ(3, SlotOf(&IGamepad::GetButtonState));
    EXPECT_EQ(6, SlotOf(&IGamepad::SetVibration));
    EXPECT_EQ(3, SlotOf(&ITouch::GetContactNum));
    EXPECT_EQ(10, SlotOf(&ITouch::ClearInput));
    // Slot 5 leaves two slots, 3 and 4, between the counting three and CreateSocket.
    EXPECT_EQ(5, SlotOf(&INetwork::CreateSocket));
    EXPECT_EQ(3, SlotOf(&ISocket::Connect));
    EXPECT_EQ(12, SlotOf(&ISocket::IsCompleted));
}

}  // namespace
