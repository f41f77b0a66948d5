/*
 * Checks the engine's root object: how it is created, started and released, how the objects it
 * hands out count references, and how it passes device and window notices to listeners. The
 * CoreFactory tests make the root themselves with CreateZelta and end with ReleaseZelta, because a
 * root left behind would be handed to the next caller. The others run in the RootTest fixture and
 * call Open only where they need a window. The getters follow different reference rules, so each
 * test gives back exactly the references its own calls added.
 */
#include <cstring>
#include <string>
#include <vector>

#include "Zelta/FileManager.h"
#include "Zelta/Input.h"
#include "Zelta/Network.h"
#include "Zelta/Sound.h"
#include "audio/SoundManager.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "core/root/RootTestSupport.h"

namespace {

using namespace Zelta;
using ZeltaTest::RootTest;

// The second CreateZelta returns the existing root and adds no reference: the count stays 1, so a
// single ReleaseZelta ends it.
TEST(CoreFactory, CreatesOneRootAndReleasesIt)
{
    ReleaseZelta();  // without a root: nothing happens
    ICore* first = CreateZelta();
    ICore* second = CreateZelta();
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, static_cast<CCore*>(first)->GetRefCount());
    EXPECT_EQ(GetCoreObject(), static_cast<CCore*>(first));
    first->Finalize();
    ReleaseZelta();
    EXPECT_EQ(nullptr, GetCoreObject());
}

// Finalize is left out on purpose. The handle is copied first because the root can no longer be
// asked for it after ReleaseZelta.
TEST(CoreFactory, RootReleasedWithoutFinalizeStillClosesItsWindow)
{
    ICore* core = CreateZelta();
    core->SetScreenMode(320, 240, 0, 0);
    ASSERT_EQ(0, core->Initialize());
    HWND window = core->GetWindowHandle();
    ASSERT_TRUE(IsWindow(window));
    ReleaseZelta();
    EXPECT_FALSE(IsWindow(window));
}

// A screen size no window can take fails the start, before the window is
// placed with it, and leaves no window.
TEST(CoreFactory, ASizeNoWindowCanTakeFailsTheStart)
{
    // As signed 32-bit numbers the first three cases hold a negative side: 0x80000000 is
    // -2147483648 and 0xFFFFFFFF is -1. 16385 is one past 2^14 and stays positive, so a check of
    // the sign alone would let it through.
    const struct {
        unsigned width, height;
    } sizes[] = {{0x80000000u, 240}, {320, 0x80000000u}, {0xFFFFFFFFu, 240}, {320, 16385}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        ICore* core = CreateZelta();
        core->SetScreenMode(size.width, size.height, 0, 0);
        EXPECT_EQ(-1, core->Initialize());
        EXPECT_EQ(nullptr, core->GetWindowHandle());
        // Each pass must release its root even though the start failed, or the next CreateZelta
        // would return the failed one.
        core->Finalize();
        ReleaseZelta();
    }
}

// Unlike a failed first start, which leaves no window, a refused second start must leave the open
// window as it was.
TEST_F(RootTest, SecondInitializeFailsAndKeepsTheWindow)
{
    Open(640, 360);
    HWND window = core->GetWindowHandle();
    EXPECT_EQ(-1, core->Initialize());
    EXPECT_EQ(window, core->GetWindowHandle());
    EXPECT_TRUE(IsWindow(window));
}

// Two rules are checked: GetInput adds a reference for the caller on its first call only, while
// GetNetwork and GetFileManager add one on every call. Hence one Release for the input but two for
// each of the others.
TEST_F(RootTest, LazyGettersCountTheirReferences)
{
    Open(640, 360);
    // Peeking does not create the file manager; it stays null until GetFileManager is first
    // called.
    EXPECT_EQ(nullptr, core->PeekFileManager());

    IInput* input = core->GetInput();
    ASSERT_NE(nullptr, input);
    EXPECT_EQ(2, input->GetRefCount());  // the root's and ours
    EXPECT_EQ(input, core->GetInput());   // later calls add none
    EXPECT_EQ(2, input->GetRefCount());
    input->Release();

    INetwork* network = core->GetNetwork();
    ASSERT_NE(nullptr, network);
    EXPECT_EQ(network, core->GetNetwork());
    EXPECT_EQ(3, network->GetRefCount());  // every call adds one
    network->Release();
    network->Release();

    IFileManager* files = core->GetFileManager();
    ASSERT_NE(nullptr, files);
    EXPECT_EQ(files, core->PeekFileManager());  // peeking adds nothing
    EXPECT_EQ(2, files->GetRefCount());
    EXPECT_EQ(files, core->GetFileManager());
    EXPECT_EQ(3, files->GetRefCount());
    files->Release();
    files->Release();
    // Both of the test's references are gone by now, so the file manager lives on the root's own.
    EXPECT_EQ(0, core->Update());  // the frame ticks the file manager

    EXPECT_EQ(nullptr, core->CreatePhysicsWorld());
}

// While there is no sound manager, kind 0 gives null and creates nothing. Once kind 2 has made
// one, the argument no longer matters and 0 returns the same manager.
TEST_F(RootTest, SoundNeedsAnOutputKind)
{
    Zelta::InstallAudio();
    Open(640, 360);
    EXPECT_EQ(nullptr, core->GetSound(0));
    ISound* sound = core->GetSound(2);
    ASSERT_NE(nullptr, sound);
    EXPECT_EQ(2, sound->GetRefCount());
    EXPECT_EQ(sound, core->GetSound(0));  // later calls: same manager, no reference
    EXPECT_EQ(2, sound->GetRefCount());
    sound->Release();
}

// The root keeps no reference to a movie, so the count is 1 and the caller's Release destroys it.
// Each movie adds one listener and must take it away again when destroyed, or the root would
// notify a dead object.
TEST_F(RootTest, MoviesAreNewObjectsThatListenToTheDevice)
{
    Zelta::InstallAudio();
    const size_t before = root->GetListenerCount();
    IMovie* a = core->CreateMovie();
    IMovie* b = core->CreateMovie();
    ASSERT_NE(nullptr, a);
    EXPECT_NE(a, b);
    EXPECT_EQ(1, a->GetRefCount());
    EXPECT_EQ(before + 2, root->GetListenerCount());
    a->Release();
    b->Release();
    EXPECT_EQ(before, root->GetListenerCount());
}

TEST_F(RootTest, FrameRateSetsTheInterval)
{
    EXPECT_EQ(0, core->SetFrameRate(30));
    EXPECT_FLOAT_EQ(33.333332f, core->GetFrameInterval());
    EXPECT_EQ(30u, *core->GetFrameRate());
}

// Indexes are passed by pointer and run from 0 to count - 1, so the count itself is the first
// invalid one. A machine without outputs checks only that refusal.
TEST_F(RootTest, OutputSelectionChecksTheIndex)
{
    const unsigned count = core->GetOutputCount();
    EXPECT_EQ(-2, core->SelectOutput(&count));
    if (count > 0) {
        const unsigned first = 0;
        EXPECT_EQ(0, core->SelectOutput(&first));
        char name[64];
        unsigned size = sizeof name;
        EXPECT_EQ(0, core->GetOutputName(&first, name, &size));
        unsigned tiny = 1;
        EXPECT_EQ(-1, core->GetOutputName(&first, name, &tiny));
    }
}

TEST_F(RootTest, SystemTextsCopyWithoutOverrun)
{
    char probe[256];
    std::memset(probe, 0, sizeof probe);
    // Passing one byte less than the array keeps the last zero from memset, so probe is terminated
    // even if the text fills all the room it is given.
    core->GetMemorySize(probe, sizeof probe - 1);
    const std::string text = probe;
    ASSERT_FALSE(text.empty()) << "the machine's memory size is known on Linux";

    // A buffer exactly as long as the text gets it without a terminator.
    std::vector<char> exact(text.size() + 1, 'x');
    EXPECT_EQ(exact.data(), core->GetMemorySize(exact.data(), static_cast<unsigned>(text.size())));
    EXPECT_EQ(0, std::memcmp(exact.data(), text.data(), text.size()));
    // The vector is one byte longer than the length passed, and this extra byte shows that nothing
    // was written past the end.
    EXPECT_EQ('x', exact[text.size()]);

    std::vector<char> none(4, 'x');
    core->GetMemorySize(none.data(), 0);
    EXPECT_EQ('x', none[0]);

    EXPECT_EQ(nullptr, core->GetOSName(nullptr, 10));
}

// No window is opened here, and the level reads 0.0. The return value is a length in bytes, so
// each of the two Japanese characters counts for more than one. A buffer that is too short gives
// -1 and an empty string, not a cut text.
TEST_F(RootTest, ShaderModelTextFollowsTheDeviceLevel)
{
    char text[32];
    const int n = core->GetVertexShaderModelText(text, sizeof text);
    EXPECT_EQ(std::string("VS0.0以上"), text);
    EXPECT_EQ(static_cast<int>(std::strlen(text)), n);
    // Filled with x so that the zero found afterwards must have been written by the call.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(-1, core->GetPixelShaderModelText(tiny, sizeof tiny));
    EXPECT_EQ('\0', tiny[0]);
}

// Appends one word per notice to a log the test owns, which must outlive the listener. Notices not
// overridden here fall to the base class and leave no trace.
struct NoticeLog : CGraphicsDeviceStateListener {
    explicit NoticeLog(std::vector<std::string>* log) : log(log) {}
    void OnDeviceLost() override { log->push_back("lost"); }
    void OnDeviceRestored() override { log->push_back("restored"); }
    void OnResizeBegin() override { log->push_back("resize-begin"); }
    void OnWindowMoveEnd() override { log->push_back("move-end"); }
    std::vector<std::string>* log;
};

// Three additions of two listeners give two notices, so a repeated addition is ignored and one
// removal is enough. Both write the same word, so this counts notices; the next test checks their
// order.
TEST_F(RootTest, ListenersAreKeptOnceInAddressOrder)
{
    std::vector<std::string> log;
    NoticeLog pair[2] = {NoticeLog(&log), NoticeLog(&log)};
    root->AddDeviceStateListener(&pair[1]);
    root->AddDeviceStateListener(&pair[0]);
    root->AddDeviceStateListener(&pair[1]);
    const size_t count = root->GetListenerCount();
    root->NotifyDeviceLost();
    EXPECT_EQ((std::vector<std::string>{"lost", "lost"}), log);

    root->RemoveDeviceStateListener(&pair[1]);
    root->RemoveDeviceStateListener(&pair[1]);  // not registered any more: nothing
    EXPECT_EQ(count - 1, root->GetListenerCount());
    log.clear();
    root->NotifyWindowMoveEnd();
    EXPECT_EQ((std::vector<std::string>{"move-end"}), log);
    // The root holds plain addresses of these stack objects, so both must be removed before the
    // test returns.
    root->RemoveDeviceStateListener(&pair[0]);
}

// Array elements lie at rising addresses, so a tag is also its listener's place in address order.
// Added as 2, 0, 1, they are notified as 0, 1, 2: the order of registration does not count.
TEST_F(RootTest, NoticesGoFromLowestAddressUp)
{
    std::vector<int> order;
    struct Tagged : CGraphicsDeviceStateListener {
        int tag = 0;
        std::vector<int>* order = nullptr;
        void OnResizeBegin() override { order->push_back(tag); }
    };
    Tagged listeners[3];
    for (int i = 0; i < 3; ++i) {
        listeners[i].tag = i;
        listeners[i].order = &order;
    }
    root->AddDeviceStateListener(&listeners[2]);
    root->AddDeviceStateListener(&listeners[0]);
    root->AddDeviceStateListener(&listeners[1]);
    root->NotifyResizeBegin();
    EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
    for (Tagged& l : listeners) root->RemoveDeviceStateListener(&l);
}

}  // namespace
