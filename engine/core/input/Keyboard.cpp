#include "core/input/Keyboard.h"

#include "core/input/EventQueue.h"

namespace Zelta {
namespace {

// Queries fold a right-hand key onto its left-hand twin, and a left-hand key
// answers for both: control, alt, Windows key and shift each count as one key.
int FoldRightHand(int key)
{
    switch (key) {
    case 157: return 29;   // control
    case 184: return 56;   // alt
    case 220: return 219;  // Windows key
    case 54: return 42;    // shift
    default: return key;
    }
}

int RightHandTwin(int key)
{
    switch (key) {
    case 29: return 157;
    case 56: return 184;
    case 219: return 220;
    case 42: return 54;
    default: return 0;
    }
}

}  // namespace

const std::deque<CKeyboard::Event>* CKeyboard::Find(int key)
{
    auto it = m_keys.find(key);
    if (it == m_keys.end() || it->second.empty()) return nullptr;
    return &it->second;
}

void CKeyboard::OnKeyDown(int code)
{
    CAutoLock lock(&m_lock);
    // A key still down, or whose release is still being reported, ignores
    // further key-down messages (the system's auto-repeat among them).
    if (Find(code)) return;
    m_keys[code].push_back(Event{0, kDown});
}

void CKeyboard::OnKeyUp(int code)
{
    CAutoLock lock(&m_lock);
    auto it = m_keys.find(code);
    if (it == m_keys.end() || it->second.empty() || it->second.back().state != kDown) return;
    std::deque<Event>& queue = it->second;
    if (queue.front().frames >= 1) queue.pop_back();
    queue.push_back(Event{0, kUp});
}

void CKeyboard::Update()
{
    CAutoLock lock(&m_lock);
    for (auto it = m_keys.begin(); it != m_keys.end();) {
        std::deque<Event>& queue = it->second;
        InputDetail::AgeFrontEvent(queue, kDown, kUp);
        if (queue.empty()) it = m_keys.erase(it);
        else ++it;
    }
}

const std::deque<CKeyboard::Event>* CKeyboard::FindFolded(int key)
{
    const int left = FoldRightHand(key);
    if (const std::deque<Event>* queue = Find(left)) return queue;
    const int right = RightHandTwin(left);
    return right ? Find(right) : nullptr;
}

int CKeyboard::IsKeyDown(int key, int edgeOnly)
{
    CAutoLock lock(&m_lock);
    const std::deque<Event>* queue = FindFolded(key);
    if (!queue || queue->front().state != kDown) return 0;
    if (!edgeOnly) return 1;
    return queue->front().frames < 2 ? 1 : 0;
}

int CKeyboard::IsKeyUp(int key)
{
    CAutoLock lock(&m_lock);
    const std::deque<Event>* queue = FindFolded(key);
    return queue && queue->front().state == kUp ? 1 : 0;
}

int CKeyboard::GetKeyState(int key)
{
    CAutoLock lock(&m_lock);
    const std::deque<Event>* queue = Find(key);
    if (!queue) return 0;
    if (queue->front().state == kUp) return 3;
    return queue->front().frames < 2 ? 1 : 2;
}

void CKeyboard::ClearInput()
{
    CAutoLock lock(&m_lock);
    for (auto& [code, queue] : m_keys) {
        if (!queue.empty()) OnKeyUp(code);
    }
}

}  // namespace Zelta
