#pragma once

#include <memory>

#include "Zelta/Export.h"
#include "Zelta/Handle.h"

namespace Zelta {

namespace Detail {
struct CriticalSectionState;
struct EventSetState;
struct ThreadState;
}  // namespace Detail

// Re-entrant lock: the owning thread may enter it again, and must leave it as
// many times as it entered.
class ZELTA_API CCriticalSection {
public:
    CCriticalSection();
    virtual ~CCriticalSection();

    // A live lock cannot be duplicated: a copy would guard nothing.
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter();
    void Leave();
    // Enters only when the lock is free or already ours; 1 when entered.
    int TryEnter();

private:
    std::unique_ptr<Detail::CriticalSectionState> m_state;
};

// Holds a lock for the life of a scope, on every way out of it.
class ZELTA_API CAutoLock {
public:
    explicit CAutoLock(CCriticalSection* lock);
    virtual ~CAutoLock();

    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCriticalSection* m_lock;
};

// A set of up to 64 auto-reset events that can be waited on together. A wait
// that reports an event also clears it; when several are signalled, the one
// with the lowest index is reported.
class ZELTA_API CEvent {
public:
    static constexpr unsigned kMaxEvents = 64;

    // One event, not signalled.
    CEvent();
    // count events (at most kMaxEvents; more are not created), each signalled
    // when initialState is nonzero.
    CEvent(int initialState, unsigned count);
    virtual ~CEvent();

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    // Signal / clear one event; an index without an event is ignored.
    virtual void Set(int index);
    virtual void Reset(int index);
    // 1 when a zero-time "any" wait reports exactly this index (which clears it).
    virtual int IsSignal(unsigned index);
    // Zero-time "all" wait: 0 when not every event is signalled, else 1 (and
    // every event is cleared).
    virtual int IsSignalAll();
    // Waits until any event is signalled (-1 milliseconds: no limit); the
    // index of the lowest signalled event, which is cleared, or -1 on timeout
    // or when the set holds no event.
    virtual int Wait(int milliseconds);
    // The handle of event index, INVALID_HANDLE_VALUE past the count.
    virtual HANDLE GetHandle(unsigned index);

    unsigned GetCount() const { return m_count; }

private:
    std::unique_ptr<Detail::EventSetState> m_state;
    unsigned m_count = 0;
};

// Thread priorities: the values callers pass to CThread::SetPriority.
enum : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

// One worker thread running a plain function. The object is reusable: once
// the function returned (or Terminate abandoned it), Create starts a new one.
//
// The worker never touches this object: it reports its end through a shared
// record, so neither a waiter nor the destructor can race the end-of-thread
// clean-up.
class ZELTA_API CThread {
public:
    using Function = void (*)(void*);

    CThread();
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts function(argument) unless a thread runs already. Always 0; when
    // the system cannot start a thread the object stays without one.
    virtual int Create(Function function, void* argument);
    // 1 when no thread runs or it ended within the time (-1: no limit), 0 when
    // the time ran out.
    virtual int WaitForExit(int milliseconds);
    // One of the THREAD_PRIORITY_ values; 1 when applied, 0 when no thread
    // runs, the value is unknown or the system refused it.
    virtual int SetPriority(unsigned priority);
    // Suspend/Resume keep a suspend count only: a thread cannot be stopped
    // from outside safely here (it might hold a lock the caller needs).
    virtual void Resume();
    virtual void Suspend();
    // Forgets the running thread: the object has no thread afterwards and may
    // start another. The abandoned thread is not killed; it runs its function
    // to the end on its own, because killing it could leave locks held.
    virtual void Terminate();
    // The running thread's handle, INVALID_HANDLE_VALUE when none.
    virtual HANDLE GetHandle();

    // Suspend count of the running thread (0 when none).
    int GetSuspendCount();

    // Thread procedure: runs the function, then marks the record ended.
    static unsigned long CThreadFunc(void* record);

private:
    // Drops the record of a thread that has ended. Called under m_lock.
    void ForgetEndedThread();

    std::shared_ptr<Detail::ThreadState> m_thread;
    CCriticalSection m_lock;
};

}  // namespace Zelta
