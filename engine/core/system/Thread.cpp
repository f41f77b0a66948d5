#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Zelta/Thread.h"

namespace Zelta {

namespace Detail {

// Shared between the CThread object and its worker. The worker holds its own
// reference, so the record outlives whichever of the two goes first.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    CThread::Function function = nullptr;
    void* argument = nullptr;
    pid_t tid = 0;
    bool started = false;
    bool ended = false;
    int suspendCount = 0;
};

}  // namespace Detail

namespace {

void* ThreadEntry(void* parameter)
{
    // Take over the reference Create() handed to us.
    auto* handed = static_cast<std::shared_ptr<Detail::ThreadState>*>(parameter);
    std::shared_ptr<Detail::ThreadState> record = std::move(*handed);
    delete handed;
    CThread::CThreadFunc(record.get());
    return nullptr;
}

// Nice values for the priority levels callers use. Raising above normal needs
// privileges on Linux; without them SetPriority reports failure.
bool NiceForPriority(int priority, int* nice)
{
    switch (priority) {
    case THREAD_PRIORITY_IDLE: *nice = 19; return true;
    case THREAD_PRIORITY_LOWEST: *nice = 10; return true;
    case THREAD_PRIORITY_BELOW_NORMAL: *nice = 5; return true;
    case THREAD_PRIORITY_NORMAL: *nice = 0; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *nice = -5; return true;
    case THREAD_PRIORITY_HIGHEST: *nice = -10; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *nice = -20; return true;
    default: return false;
    }
}

}  // namespace

unsigned long CThread::CThreadFunc(void* parameter)
{
    auto* record = static_cast<Detail::ThreadState*>(parameter);
    Function function;
    void* argument;
    {
        std::lock_guard<std::mutex> hold(record->mutex);
        record->tid = gettid();
        record->started = true;
        function = record->function;
        argument = record->argument;
    }
    record->changed.notify_all();

    if (function) function(argument);

    {
        std::lock_guard<std::mutex> hold(record->mutex);
        record->ended = true;
        record->function = nullptr;
        record->argument = nullptr;
    }
    record->changed.notify_all();
    return 0;
}

CThread::CThread() = default;

CThread::~CThread()
{
    CAutoLock hold(&m_lock);
    // A worker still running keeps its own reference to the record.
    m_thread.reset();
}

void CThread::ForgetEndedThread()
{
    if (!m_thread) return;
    bool ended;
    {
        std::lock_guard<std::mutex> hold(m_thread->mutex);
        ended = m_thread->ended;
    }
    // Outside the record's mutex: this may be the last reference.
    if (ended) m_thread.reset();
}

int CThread::Create(Function function, void* argument)
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    if (m_thread) return 0;

    auto record = std::make_shared<Detail::ThreadState>();
    record->function = function;
    record->argument = argument;

    auto* handed = new std::shared_ptr<Detail::ThreadState>(record);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, ThreadEntry, handed) != 0) {
        delete handed;
        return 0;
    }
    // Nobody joins: the end is reported through the record.
    pthread_detach(thread);

    // Wait for the worker to publish its id, so SetPriority works at once.
    {
        std::unique_lock<std::mutex> wait(record->mutex);
        record->changed.wait(wait, [&] { return record->started; });
    }
    m_thread = std::move(record);
    return 0;
}

int CThread::WaitForExit(int milliseconds)
{
    std::shared_ptr<Detail::ThreadState> record;
    {
        CAutoLock hold(&m_lock);
        ForgetEndedThread();
        record = m_thread;
    }
    if (!record) return 1;

    // Waits outside the object's lock, on our own reference to the record.
    std::unique_lock<std::mutex> wait(record->mutex);
    auto ended = [&] { return record->ended; };
    if (milliseconds < 0) {
        record->changed.wait(wait, ended);
        return 1;
    }
    return record->changed.wait_for(wait, std::chrono::milliseconds(milliseconds), ended) ? 1 : 0;
}

int CThread::SetPriority(unsigned priority)
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    if (!m_thread) return 0;
    int nice = 0;
    if (!NiceForPriority(static_cast<int>(priority), &nice)) return 0;
    pid_t tid;
    {
        std::lock_guard<std::mutex> wait(m_thread->mutex);
        tid = m_thread->tid;
    }
    // On Linux the nice value is per thread when addressed by thread id.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) == 0 ? 1 : 0;
}

void CThread::Resume()
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    if (!m_thread) return;
    std::lock_guard<std::mutex> wait(m_thread->mutex);
    if (m_thread->suspendCount > 0) --m_thread->suspendCount;
}

void CThread::Suspend()
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    if (!m_thread) return;
    std::lock_guard<std::mutex> wait(m_thread->mutex);
    ++m_thread->suspendCount;
}

int CThread::GetSuspendCount()
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    if (!m_thread) return 0;
    std::lock_guard<std::mutex> wait(m_thread->mutex);
    return m_thread->suspendCount;
}

void CThread::Terminate()
{
    CAutoLock hold(&m_lock);
    m_thread.reset();
}

HANDLE CThread::GetHandle()
{
    CAutoLock hold(&m_lock);
    ForgetEndedThread();
    return m_thread ? static_cast<HANDLE>(m_thread.get()) : INVALID_HANDLE_VALUE;
}

}  // namespace Zelta
