#include "render/graphics/DecodePool.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace Zelta {

void DecodeCompletion::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
}

bool DecodeCompletion::IsDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

void DecodeCompletion::MarkDone()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = true;
    }
    m_changed.notify_all();
}

DecodePool::DecodePool(unsigned threads)
    : m_wanted(threads == 0 ? std::clamp(std::thread::hardware_concurrency(), 2u, 8u) : threads)
{
    StartThreads();
}

bool DecodePool::StartThreads()
{
    // The system refuses threads as it refuses memory. Those started work
    // on (and are joined at the end); the rest are asked for again with the
    // next job, so a pool that had none can work once threads are there.
    std::lock_guard<std::mutex> guard(m_startLock);
    std::string refusal;
    while (m_threads.size() < m_wanted) {
        try {
            std::thread started([this] { Run(); });
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.push_back(std::move(started));
        } catch (const std::system_error& error) {
            refusal = error.what();
            break;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_threads.empty()) m_refusal = refusal;
    return !m_threads.empty();
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Queued jobs still run: their completions are waited on elsewhere.
    std::lock_guard<std::mutex> guard(m_startLock);
    for (auto& thread : m_threads) thread.join();
}

std::shared_ptr<DecodeCompletion> DecodePool::Submit(std::function<void()> job)
{
    if (GetThreadCount() < m_wanted && !StartThreads()) return nullptr;
    auto completion = std::make_shared<DecodeCompletion>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back({std::move(job), completion});
    }
    m_wake.notify_one();
    return completion;
}

void DecodePool::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (job.work) job.work();
        // The job's captures go before the main thread hears it is done.
        job.work = nullptr;
        job.completion->MarkDone();
    }
}

DecodePool& DecodePool::Shared()
{
    static DecodePool pool;
    return pool;
}

}  // namespace Zelta
