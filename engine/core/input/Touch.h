#pragma once

#include <list>
#include <map>
#include <vector>

#include "Zelta/Input.h"
#include "Zelta/Interface.h"

namespace Zelta {

class CCore;

// Touch contacts by system id, aged frame by frame. Positions are stored in
// virtual-screen pixels, converted when recorded.
class CTouch : public CBaseObject, public ITouch {
public:
    ZELTA_FORWARD_REFCOUNT()

    struct Contact {
        int x = 0, y = 0;
        unsigned earlierTime = 0, latestTime = 0, processedTime = 0;
        int startX = 0, startY = 0;
        int previousX = 0, previousY = 0;
        int state = 0;
        int moveX = 0, moveY = 0;
        float velocityX = 0.0f, velocityY = 0.0f;
        int moving = 0;
        unsigned heldTime = 0;
        std::list<int> pendingStates;
    };

    explicit CTouch(CCore* core);

    // ITouch
    int GetContactNum() override;
    int GetState(const int* index) override;
    int IsMoving(const int* index) override;
    void GetMove(int out[2], const int* index) override;
    void GetPosition(int out[2], const int* index) override;
    unsigned GetTime(const int* index) override;
    Vector2D* GetVelocity(Vector2D* out, const int* index) override;
    void ClearInput() override { m_cleared = 1; }

    // Engine side: 0, or -65535 when touch cannot be used on this window.
    virtual int Initialize();
    virtual void Update();
    // point in desktop pixels; time in milliseconds of the touch records.
    void OnTouchDown(const unsigned* id, const int point[2], const unsigned* time);
    void OnTouchMove(const unsigned* id, const int point[2], const unsigned* time);
    void OnTouchUp(const unsigned* id, const int point[2], const unsigned* time);

    int IsRegistered() const { return m_registered; }

private:
    const Contact* At(const int* index);
    void Convert(const int point[2], int out[2]);
    Contact& Record(const unsigned* id, const int point[2], const unsigned* time);

    CCore* m_core;
    int m_registered = 0;
    std::map<unsigned, Contact> m_contacts;
    float m_threshold = 4.0f;
    int m_cleared = 0;
    unsigned m_stamp = 0;
    std::vector<unsigned> m_activeIds;
};

}  // namespace Zelta
