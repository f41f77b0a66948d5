#pragma once

#include <deque>
#include <unordered_map>

#include "Zelta/Input.h"
#include "Zelta/Interface.h"
#include "Zelta/Thread.h"

namespace Zelta {

class CCore;

// Per-key queues of press and release events, recorded by the window
// procedure and aged once per frame, so that a press, a hold and a release
// each show for their frames however fast they happened.
class CKeyboard : public CBaseObject, public IKeyboard {
public:
    ZELTA_FORWARD_REFCOUNT()

    static constexpr int kDown = 1;
    static constexpr int kUp = 3;

    struct Event {
        int frames;  // engine frames the event has been seen
        int state;   // kDown or kUp
    };

    explicit CKeyboard(CCore* core) : m_core(core) {}
    CCore* GetCore() const { return m_core; }

    int IsKeyDown(int key, int edgeOnly) override;
    int IsKeyUp(int key) override;
    void ClearInput() override;
    int GetKeyState(int key) override;
    int Reserved7() override { return 0; }

    virtual int Initialize() { return 0; }
    virtual void Update();
    virtual void OnKeyDown(int code);
    virtual void OnKeyUp(int code);

private:
    const std::deque<Event>* Find(int key);
    const std::deque<Event>* FindFolded(int key);

    CCore* m_core;
    CCriticalSection m_lock;
    std::unordered_map<int, std::deque<Event>> m_keys;
};

}  // namespace Zelta
