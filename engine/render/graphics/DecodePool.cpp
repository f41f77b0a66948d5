#include "render/graphics/DecodePool.h"

#include <algorithm>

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
{
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { Run(); });
    }
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Queued jobs still run: their completions are waited on elsewhere.
    for (auto& thread : m_threads) thread.join();
}

std::shared_ptr<DecodeCompletion> DecodePool::Submit(std::function<void()> job)
{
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
