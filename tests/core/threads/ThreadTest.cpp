/*
 * Checks the lock, the event set and the thread object against real threads, without sleeping to
 * get the timing right. Event behaviour that needs a single thread is a table of steps run in
 * order on one event set, so each step sees what the earlier ones left. The thread tests park a
 * worker on a gate: they wait until it has started, examine the thread object while the worker is
 * surely alive, and then release it. Each gate has to outlive its worker, which uses it through a
 * bare pointer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Zelta/Thread.h"

namespace {

using Zelta::CAutoLock;
using Zelta::CCriticalSection;
using Zelta::CEvent;
using Zelta::CThread;
using Zelta::INVALID_HANDLE_VALUE;

// Runs probe on another thread and reports whether it could take the lock.
bool OtherThreadCanEnter(CCriticalSection& lock)
{
    bool entered = false;
    // The lock is reentrant, so a try from the thread that holds it would succeed and prove
    // nothing. Whoever enters must also leave, hence the Leave inside the probe.
    std::thread probe([&] {
        entered = lock.TryEnter() != 0;
        if (entered) lock.Leave();
    });
    // The join also makes the plain bool readable here without a race.
    probe.join();
    return entered;
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads)
{
    CCriticalSection lock;
    lock.Enter();
    lock.Enter();
    EXPECT_FALSE(OtherThreadCanEnter(lock));
    lock.Leave();
    EXPECT_FALSE(OtherThreadCanEnter(lock)) << "still held once";
    lock.Leave();
    EXPECT_TRUE(OtherThreadCanEnter(lock));
}

TEST(CriticalSection, AutoLockLeavesOnEveryPath)
{
    CCriticalSection lock;
    try {
        CAutoLock hold(&lock);
        EXPECT_FALSE(OtherThreadCanEnter(lock));
        // Unwinding destroys the auto lock before the handler runs, so the lock must be free after
        // the try block.
        throw std::runtime_error("leave early");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(OtherThreadCanEnter(lock));
}

// One step of an event scenario and the result it must give.
struct EventStep {
    enum Kind { Set, Reset, IsSignal, IsSignalAll, Wait0, HandleValid } kind;
    // The event index for the kinds that take one; IsSignalAll and Wait0 ignore it.
    int argument;
    // Ignored for Set and Reset, which give no result.
    int expected;
};

struct EventCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    int initialState;
    unsigned count;
    std::vector<EventStep> steps;
};

class EventScenario : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventScenario, StepsGiveExpectedResults)
{
    const EventCase& c = GetParam();
    CEvent events(c.initialState, c.count);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const EventStep& s = c.steps[i];
        int got = 0;
        switch (s.kind) {
        // Here continue moves on to the next step, while the break of the querying kinds leads to
        // the comparison below.
        case EventStep::Set: events.Set(s.argument); continue;
        case EventStep::Reset: events.Reset(s.argument); continue;
        case EventStep::IsSignal: got = events.IsSignal(static_cast<unsigned>(s.argument)); break;
        case EventStep::IsSignalAll: got = events.IsSignalAll(); break;
        case EventStep::Wait0: got = events.Wait(0); break;
        case EventStep::HandleValid:
            got = events.GetHandle(static_cast<unsigned>(s.argument)) != INVALID_HANDLE_VALUE;
            break;
        }
        EXPECT_EQ(got, s.expected) << "step " << i;
    }
}

using S = EventStep;
// A successful query consumes what it reports. With events 0 and 1 both set, IsSignal(1) first
// gives 0, because event 0 is the lowest signalled and is the one cleared; asked again it gives 1,
// and then IsSignal(0) gives 0. IsSignalAll clears all events when it succeeds, so the wait after
// it times out with -1, but a failed one clears nothing and the wait still finds event 1. A count
// of 100 leaves 64 events, with 63 as the last valid index.
INSTANTIATE_TEST_SUITE_P(
    Events, EventScenario,
    ::testing::Values(
        EventCase{"NothingSignalledWaitTimesOut", 0, 3, {{S::Wait0, 0, -1}, {S::IsSignal, 0, 0}}},
        EventCase{"LowestSignalledCountsAndIsCleared", 1, 2,
                  {{S::IsSignal, 1, 0}, {S::IsSignal, 1, 1}, {S::IsSignal, 0, 0}}},
        EventCase{"WaitReportsLowestThenNext", 0, 4,
                  {{S::Set, 3, 0}, {S::Set, 1, 0}, {S::Wait0, 0, 1}, {S::Wait0, 0, 3}, {S::Wait0, 0, -1}}},
        EventCase{"AutoResetAfterOneWait", 0, 1, {{S::Set, 0, 0}, {S::Wait0, 0, 0}, {S::Wait0, 0, -1}}},
        EventCase{"ResetClears", 1, 2, {{S::Reset, 0, 0}, {S::Reset, 1, 0}, {S::Wait0, 0, -1}}},
        EventCase{"AllNeedsEveryEvent", 0, 3,
                  {{S::Set, 0, 0}, {S::Set, 2, 0}, {S::IsSignalAll, 0, 0}, {S::Set, 1, 0},
                   {S::IsSignalAll, 0, 1}, {S::Wait0, 0, -1}}},
        EventCase{"FailedAllWaitLeavesEventsSignalled", 0, 2,
                  {{S::Set, 1, 0}, {S::IsSignalAll, 0, 0}, {S::Wait0, 0, 1}}},
        EventCase{"HandlesStopAtCount", 0, 2,
                  {{S::HandleValid, 0, 1}, {S::HandleValid, 1, 1}, {S::HandleValid, 2, 0},
                   {S::HandleValid, 64, 0}}},
        EventCase{"IndicesPastCountAreIgnored", 0, 2,
                  {{S::Set, 2, 0}, {S::Set, 63, 0}, {S::Set, -1, 0}, {S::Reset, 64, 0}, {S::Wait0, 0, -1}}},
        EventCase{"CountIsCappedAt64", 1, 100,
                  {{S::HandleValid, 63, 1}, {S::HandleValid, 64, 0}, {S::IsSignalAll, 0, 1}}},
        EventCase{"EmptySetNeverReports", 1, 0, {{S::Wait0, 0, -1}, {S::IsSignal, 0, 0}, {S::HandleValid, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

TEST(Event, DefaultIsOneClearedEvent)
{
    CEvent event;
    EXPECT_EQ(event.GetCount(), 1u);
    EXPECT_EQ(event.Wait(0), -1);
    event.Set(0);
    EXPECT_EQ(event.IsSignal(0), 1);
}

TEST(Event, EndlessWaitWakesOnSetFromAnotherThread)
{
    CEvent events(0, 8);
    // Set may run before or after the wait begins: the signal stays until a wait takes it, so both
    // orders give 5.
    std::thread setter([&] { events.Set(5); });
    EXPECT_EQ(events.Wait(-1), 5);
    setter.join();
}

TEST(Event, OneSignalWakesOneOfTwoWaiters)
{
    CEvent events(0, 1);
    CEvent done(0, 2);
    std::atomic<int> woken{0};
    auto waiter = [&](int slot) {
        // The count goes up before done is set, so the main thread sees it once its own wait
        // returns.
        if (events.Wait(-1) == 0) ++woken;
        done.Set(slot);
    };
    std::thread a(waiter, 0), b(waiter, 1);
    events.Set(0);
    // Either waiter may win, so slot 0 or 1 is accepted. Waiting here also ensures the first
    // signal was consumed before the second Set; two sets in a row could merge into one and leave
    // a join blocked.
    EXPECT_GE(done.Wait(-1), 0);
    EXPECT_EQ(woken.load(), 1);
    events.Set(0);  // release the other waiter
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
}

// Worker that reports it started, blocks until released and reports its
// end (so a test can outlive a worker it no longer holds a thread object for).
struct Gate {
    CEvent started{0, 1};
    CEvent release{0, 1};
    CEvent finished{0, 1};
    std::atomic<int> runs{0};
    // Takes a void pointer to fit CThread::Create; p must point to a Gate. The run is counted
    // before started is set, so a test that waited for started can rely on runs.
    static void Run(void* p)
    {
        auto* gate = static_cast<Gate*>(p);
        ++gate->runs;
        gate->started.Set(0);
        gate->release.Wait(-1);
        gate->finished.Set(0);
    }
};

// The cast is unchecked: p must point to a std::atomic<int>.
void CountRun(void* p) { ++*static_cast<std::atomic<int>*>(p); }

TEST(Thread, FreshObjectHasNoThread)
{
    CThread thread;
    // With no thread to wait for, even an endless wait returns 1 at once.
    EXPECT_EQ(thread.WaitForExit(-1), 1);
    EXPECT_EQ(thread.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(thread.SetPriority(Zelta::THREAD_PRIORITY_NORMAL), 0);
    thread.Terminate();
    thread.Suspend();
    thread.Resume();
    EXPECT_EQ(thread.GetHandle(), INVALID_HANDLE_VALUE);
}

TEST(Thread, ObjectIsReusableAfterFunctionReturns)
{
    CThread thread;
    std::atomic<int> runs{0};
    for (int round = 1; round <= 3; ++round) {
        EXPECT_EQ(thread.Create(CountRun, &runs), 0);
        // Waiting for the exit lets the next round's Create start a thread; while one runs, Create
        // would do nothing.
        EXPECT_EQ(thread.WaitForExit(-1), 1);
        EXPECT_EQ(thread.GetHandle(), INVALID_HANDLE_VALUE);
        EXPECT_EQ(runs.load(), round);
    }
}

TEST(Thread, CreateWhileRunningDoesNothing)
{
    CThread thread;
    Gate gate;
    std::atomic<int> other{0};
    thread.Create(Gate::Run, &gate);
    gate.started.Wait(-1);
    Zelta::HANDLE handle = thread.GetHandle();
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    thread.Create(CountRun, &other);
    EXPECT_EQ(thread.GetHandle(), handle);
    // A timeout of 0 only polls: 0 means still running, 1 means no thread is left.
    EXPECT_EQ(thread.WaitForExit(0), 0) << "still blocked on the gate";
    gate.release.Set(0);
    EXPECT_EQ(thread.WaitForExit(-1), 1);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST(Thread, SuspendCountsAndPriorityAnswers)
{
    CThread thread;
    Gate gate;
    thread.Create(Gate::Run, &gate);
    gate.started.Wait(-1);
    thread.Suspend();
    thread.Suspend();
    thread.Resume();
    // Two suspends less one resume leave 1. The worker must still reach its end below with that
    // count outstanding.
    EXPECT_EQ(thread.GetSuspendCount(), 1);
    // Lowering is always allowed; an unknown level is refused.
    EXPECT_EQ(thread.SetPriority(static_cast<unsigned>(Zelta::THREAD_PRIORITY_LOWEST)), 1);
    EXPECT_EQ(thread.SetPriority(7u), 0);
    gate.release.Set(0);
    EXPECT_EQ(thread.WaitForExit(-1), 1);
}

TEST(Thread, TerminateForgetsTheThreadWithoutKillingIt)
{
    CThread thread;
    Gate gate;
    thread.Create(Gate::Run, &gate);
    gate.started.Wait(-1);
    thread.Terminate();
    EXPECT_EQ(thread.GetHandle(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(thread.WaitForExit(0), 1);

    // The object takes a new thread while the old one still runs.
    std::atomic<int> runs{0};
    thread.Create(CountRun, &runs);
    EXPECT_EQ(thread.WaitForExit(-1), 1);
    EXPECT_EQ(runs.load(), 1);

    // The abandoned worker finishes its function normally.
    gate.release.Set(0);
    // The thread object can no longer wait for this worker, so finished is the only sign that it
    // got through its function before the gate goes away.
    EXPECT_EQ(gate.finished.Wait(-1), 0);
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST(Thread, DestroyingObjectWhileWorkerRunsIsSafe)
{
    Gate gate;
    {
        // The inner scope destroys the object while the worker is blocked. The destructor must not
        // wait for it, since release is set only afterwards and the test would hang.
        CThread thread;
        thread.Create(Gate::Run, &gate);
        gate.started.Wait(-1);
    }
    // The worker outlives its object and still ends cleanly.
    gate.release.Set(0);
    EXPECT_EQ(gate.finished.Wait(-1), 0);
}

}  // namespace
