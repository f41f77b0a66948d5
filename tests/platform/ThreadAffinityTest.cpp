// Every thread of a running game may use every processor the process may:
// the main thread after the root's start-up and the GL context, the threads
// the engine starts, and those the GL driver and the audio library start from
// the main thread, which inherit its mask.
#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Zelta/Core.h"
#include "Zelta/Graphics.h"
#include "Zelta/Sound.h"
#include "Zelta/Thread.h"
#include "audio/SoundManager.h"
#include "core/package/PackageReader.h"
#include "core/package/PackageTestSupport.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/GraphicsObject.h"
#include "support/TestEnvironment.h"

namespace {

using namespace Zelta;

// Thread id 0 means the calling thread, so MaskOf(0) has to run on the thread being measured. If
// the call fails, as for a thread that has already ended, the test records it and gets the cleared
// mask back.
cpu_set_t MaskOf(pid_t thread)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    EXPECT_EQ(sched_getaffinity(thread, sizeof mask, &mask), 0) << "thread " << thread;
    return mask;
}

// Linux keeps one directory per live thread here, named by its id. The set is empty when the
// listing cannot be opened.
std::set<pid_t> ThreadIds()
{
    std::set<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (dirent* entry = readdir(tasks)) {
        // Leaves out the "." and ".." entries, which atoi would turn into a thread 0.
        if (entry->d_name[0] != '.') ids.insert(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    closedir(tasks);
    return ids;
}

// The masks of the threads that appeared while start ran.
std::vector<cpu_set_t> MasksOfThreadsStartedBy(const std::function<void()>& start)
{
    const std::set<pid_t> before = ThreadIds();
    start();
    std::vector<cpu_set_t> masks;
    // Compares two listings, so a thread that both starts and ends inside start() is missed; what
    // start() launches must still be running here.
    for (pid_t id : ThreadIds())
        if (!before.count(id)) masks.push_back(MaskOf(id));
    return masks;
}

// A thread body for CThread::Create: out must point to a cpu_set_t that stays alive until the
// thread has written it.
void RecordOwnMask(void* out)
{
    *static_cast<cpu_set_t*>(out) = MaskOf(0);
}

class ThreadAffinity : public testing::Test {
protected:
    void SetUp() override
    {
        // Taken before the engine is created, so any narrowing its start-up does shows as a
        // difference from this mask.
        starting = MaskOf(0);
        // With a single processor each mask would match and the test could not fail. The skip
        // returns from SetUp with core still null.
        if (CPU_COUNT(&starting) < 2) GTEST_SKIP() << "one processor: nothing to widen";
        InstallGraphics();
        core = CreateZelta();
        ASSERT_NE(core, nullptr);
    }

    void TearDown() override
    {
        // TearDown runs after a skip or a failed SetUp too, when there is no core to finalise.
        if (core) {
            core->Finalize();
            ReleaseZelta();
        }
        // The package case leaves its package open, so that its thread is still there to be
        // listed; it is closed here.
        PackageReader::PackageCloseAll();
    }

    cpu_set_t starting;
    ICore* core = nullptr;
};

// The cases run in order on one core: the first initialises it and the audio case uses it
// afterwards. Each yields the masks of the threads it started.
TEST_F(ThreadAffinity, EveryThreadRunsOnEveryProcessor)
{
    struct Case {
        const char* name;
        std::function<std::vector<cpu_set_t>()> start;
    };
    const std::string dir = ZeltaTest::MakeTempDir("affinity");
    const Case cases[] = {
        {"root start-up and GL context",
         [this] {
             // An ASSERT returns only from this inner lambda, which must therefore return void;
             // the outer one still hands back the masks gathered so far.
             return MasksOfThreadsStartedBy([this] {
                 core->SetScreenMode(320, 180, 0, 0);
                 ASSERT_EQ(core->Initialize(), 0);
                 IGraphics* graphics = core->GetGraphics();
                 ASSERT_NE(graphics, nullptr);
                 // A drawn frame: a driver may start its threads on first use.
                 graphics->BeginScene();
                 graphics->EndScene();
                 graphics->Release();
             });
         }},
        {"thread object",
         [] {
             // Declared before the thread, so it is destroyed after it, and read only once the
             // thread has exited.
             cpu_set_t mask;
             CThread thread;
             EXPECT_EQ(thread.Create(&RecordOwnMask, &mask), 0);
             EXPECT_EQ(thread.WaitForExit(-1), 1);
             return std::vector<cpu_set_t>{mask};
         }},
        {"texture decode pool",
         [] {
             constexpr unsigned kThreads = 3;
             DecodePool pool(kThreads);
             // Every job waits for the others, so each worker runs one.
             std::latch together(kThreads);
             std::vector<cpu_set_t> masks(kThreads);
             std::vector<std::shared_ptr<DecodeCompletion>> done;
             for (unsigned i = 0; i < kThreads; ++i) {
                 // i is captured by value because the loop changes it; each job writes its own
                 // element of masks, so they need no lock.
                 done.push_back(pool.Submit([&, i] {
                     together.arrive_and_wait();
                     masks[i] = MaskOf(0);
                 }));
             }
             // The jobs use the latch and masks by reference, so all must finish before this
             // lambda returns.
             for (auto& completion : done) completion->Wait();
             return masks;
         }},
        {"package reader",
         [&dir] {
             QvtPack::WriteOptions options;
             options.key = PackageTest::TestKey();
             const std::string path = dir + "/affinity.qvt";
             std::string error;
             EXPECT_TRUE(QvtPack::WritePackage(path, {{"a.bin", PackageTest::Pattern(4096, 1, true)}}, options, &error))
                 << error;
             return MasksOfThreadsStartedBy([&] {
                 ASSERT_EQ(PackageReader::PackageOpen(path.c_str(), PackageTest::TestKey().data()), 0);
                 // A read in the background is served by the reader's
                 // thread: once it is done, the thread has started.
                 PackageReader::PackageStream* stream = nullptr;
                 ASSERT_EQ(PackageReader::PackageOpenEntry("a.bin", &stream), 0);
                 // The buffer has to outlive the background read, which the wait below ends before
                 // the stream is closed.
                 std::vector<uint8_t> bytes(4096);
                 EXPECT_EQ(PackageReader::PackageReadEntryAsync(stream, bytes.data(), 0, 4096), 0);
                 EXPECT_EQ(PackageReader::PackageWaitEntry(stream), 0);
                 PackageReader::PackageCloseEntry(&stream);
             });
         }},
        {"audio output",
         [this] {
             InstallAudio();
             return MasksOfThreadsStartedBy([this] {
                 ISound* sound = core->GetSound(2);
                 ASSERT_NE(sound, nullptr);
                 sound->Release();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cpu_set_t> masks = c.start();
        // The main thread is checked after each case as well, since threads it starts later
        // inherit its mask.
        masks.push_back(MaskOf(0));
        for (const cpu_set_t& mask : masks) {
            // Compares the sets, not their sizes: a thread moved to other processors fails even if
            // the count agrees. A thread held to one processor of four reports "1 of 4
            // processors".
            EXPECT_TRUE(CPU_EQUAL(&mask, &starting))
                << CPU_COUNT(&mask) << " of " << CPU_COUNT(&starting) << " processors";
        }
    }
}

}  // namespace
