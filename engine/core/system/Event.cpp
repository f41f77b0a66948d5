#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Zelta/Thread.h"

namespace Zelta {

namespace Detail {

// What an event handle points at: the set it belongs to and its place there.
struct EventSlot {
    EventSetState* set = nullptr;
    unsigned index = 0;
};

// All events of one set share a mutex and a condition, so "any" and "all"
// waits see a consistent picture of the whole set.
struct EventSetState {
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled[CEvent::kMaxEvents] = {};
    EventSlot slots[CEvent::kMaxEvents];
};

}  // namespace Detail

namespace {

constexpr int kTimedOut = -1;

// Index of the lowest signalled event among the first count, or -1.
int LowestSignalled(const Detail::EventSetState& state, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (state.signalled[i]) return static_cast<int>(i);
    }
    return -1;
}

bool AllSignalled(const Detail::EventSetState& state, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (!state.signalled[i]) return false;
    }
    return true;
}

}  // namespace

CEvent::CEvent() : CEvent(0, 1) {}

CEvent::CEvent(int initialState, unsigned count)
    : m_state(std::make_unique<Detail::EventSetState>()),
      m_count(count < kMaxEvents ? count : kMaxEvents)
{
    for (unsigned i = 0; i < kMaxEvents; ++i) {
        m_state->slots[i].set = m_state.get();
        m_state->slots[i].index = i;
    }
    for (unsigned i = 0; i < m_count; ++i) m_state->signalled[i] = initialState != 0;
}

CEvent::~CEvent() = default;

void CEvent::Set(int index)
{
    if (index < 0 || static_cast<unsigned>(index) >= m_count) return;
    // Every waiter re-checks under the mutex; the first to look takes the
    // signal, which is what an auto-reset event does. Notifying under the
    // mutex lets a woken waiter destroy the set as soon as it returns.
    std::lock_guard<std::mutex> hold(m_state->mutex);
    m_state->signalled[index] = true;
    m_state->changed.notify_all();
}

void CEvent::Reset(int index)
{
    if (index < 0 || static_cast<unsigned>(index) >= m_count) return;
    std::lock_guard<std::mutex> hold(m_state->mutex);
    m_state->signalled[index] = false;
}

int CEvent::IsSignal(unsigned index)
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    int lowest = LowestSignalled(*m_state, m_count);
    if (lowest < 0) return 0;
    // The wait reports (and so clears) the lowest signalled event even when
    // it is not the one asked about.
    m_state->signalled[lowest] = false;
    return static_cast<unsigned>(lowest) == index ? 1 : 0;
}

int CEvent::IsSignalAll()
{
    std::lock_guard<std::mutex> hold(m_state->mutex);
    if (m_count == 0) return 1;
    if (!AllSignalled(*m_state, m_count)) return 0;
    for (unsigned i = 0; i < m_count; ++i) m_state->signalled[i] = false;
    return 1;
}

int CEvent::Wait(int milliseconds)
{
    if (m_count == 0) return kTimedOut;
    std::unique_lock<std::mutex> hold(m_state->mutex);
    auto ready = [this] { return LowestSignalled(*m_state, m_count) >= 0; };
    if (milliseconds < 0) {
        m_state->changed.wait(hold, ready);
    } else if (!m_state->changed.wait_for(hold, std::chrono::milliseconds(milliseconds), ready)) {
        return kTimedOut;
    }
    int lowest = LowestSignalled(*m_state, m_count);
    m_state->signalled[lowest] = false;
    return lowest;
}

HANDLE CEvent::GetHandle(unsigned index)
{
    if (index >= m_count) return INVALID_HANDLE_VALUE;
    return &m_state->slots[index];
}

}  // namespace Zelta
