/*
 * A recursive lock, and a scope guard holding it from construction to destruction.
 */
#include "Zelta/Thread.h"

#include <mutex>

namespace Zelta {

namespace Detail {
struct CriticalSectionState {
    std::recursive_mutex mutex;
};
}  // namespace Detail

CCriticalSection::CCriticalSection() : m_state(std::make_unique<Detail::CriticalSectionState>()) {}

// unique_ptr needs the complete state type here.
CCriticalSection::~CCriticalSection() = default;

void CCriticalSection::Enter() { m_state->mutex.lock(); }

void CCriticalSection::Leave() { m_state->mutex.unlock(); }

// The owning thread can succeed again; each success needs its own Leave.
int CCriticalSection::TryEnter() { return m_state->mutex.try_lock() ? 1 : 0; }

// With a null lock the guard does nothing.
CAutoLock::CAutoLock(CCriticalSection* lock) : m_lock(lock)
{
    if (m_lock) m_lock->Enter();
}

CAutoLock::~CAutoLock()
{
    if (m_lock) m_lock->Leave();
}

}  // namespace Zelta
