#pragma once

// A small pool of worker threads for image decoding. Jobs run in the order
// they were queued, several at a time; each returns a completion handle the
// main thread waits on. Jobs touch no GL object and no counted engine
// object that the main thread may hold: they fill buffers and hand them back.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zelta {

class DecodeCompletion {
public:
    void Wait();
    bool IsDone();
    void MarkDone();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
};

class DecodePool {
public:
    // threads 0: one per processor, at least 2 and at most 8.
    explicit DecodePool(unsigned threads = 0);
    ~DecodePool();
    DecodePool(const DecodePool&) = delete;
    DecodePool& operator=(const DecodePool&) = delete;

    // Null when no worker runs and none can be started now (the system
    // refuses threads): the job is not run, and its request fails.
    std::shared_ptr<DecodeCompletion> Submit(std::function<void()> job);
    unsigned GetThreadCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<unsigned>(m_threads.size());
    }
    // Why the last start of the workers failed, when none runs.
    std::string Refusal()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_refusal;
    }

    // The engine's shared pool, started on first use.
    static DecodePool& Shared();

private:
    void Run();
    // Starts the workers that are not running yet; false when none runs.
    bool StartThreads();

    struct Job {
        std::function<void()> work;
        std::shared_ptr<DecodeCompletion> completion;
    };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    const unsigned m_wanted;
    // Held while workers are started or joined.
    std::mutex m_startLock;
    std::vector<std::thread> m_threads;
    std::string m_refusal;
};

}  // namespace Zelta
