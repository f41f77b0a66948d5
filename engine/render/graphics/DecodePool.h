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

    std::shared_ptr<DecodeCompletion> Submit(std::function<void()> job);
    unsigned GetThreadCount() const { return static_cast<unsigned>(m_threads.size()); }

    // The engine's shared pool, started on first use.
    static DecodePool& Shared();

private:
    void Run();

    struct Job {
        std::function<void()> work;
        std::shared_ptr<DecodeCompletion> completion;
    };
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace Zelta
