/*
 * Turns touch down, move and up reports into contacts that are polled by index. The handlers
 * convert and store each point at once but only queue the state change. Update then takes at most
 * one queued state per contact each frame and works out movement, velocity and held time. A
 * contact's state goes from 1 on touch to 2 while held and 3 on release, after which it is
 * removed. Update does nothing until Initialize has registered the window.
 */
#include "core/input/Touch.h"

#include <algorithm>

#include "Zelta/Platform.h"
#include "Zelta/Vector.h"
#include "core/root/CoreObject.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "platform/WindowSystem.h"

namespace Zelta {

CTouch::CTouch(CCore* core) : m_core(core)
{
    m_stamp = core ? core->GetFrameTime() : 0;
}

int CTouch::Initialize()
{
    if (!IsSuportTouch()) return -65535;
    if (!m_core || !Platform::RegisterTouchWindow(m_core->GetWindowHandle())) return -65535;
    m_registered = 1;
    return 0;
}

void CTouch::Convert(const int point[2], int out[2])
{
    // Desktop pixels to window-client pixels (the window system's windows
    // report their client origin), then to the virtual screen.
    RECT rect{0, 0, 0, 0};
    HWND window = m_core ? m_core->GetWindowHandle() : nullptr;
    out[0] = point[0];
    out[1] = point[1];
    if (Platform::GetWindowRect(window, &rect)) {
        out[0] -= rect.left;
        out[1] -= rect.top;
    }
    if (m_core && m_core->GetGraphicsDevice()) m_core->GetGraphicsDevice()->ClientToVirtualScreen(out);
}

CTouch::Contact& CTouch::Record(const unsigned* id, const int point[2], const unsigned* time)
{
    Contact& c = m_contacts[*id];
    c.previousX = c.x;
    c.previousY = c.y;
    // Times shift together with positions, so the distance and the interval used for velocity span
    // the same two reports.
    c.earlierTime = c.latestTime;
    c.latestTime = *time;
    int p[2];
    Convert(point, p);
    c.x = p[0];
    c.y = p[1];
    return c;
}

void CTouch::OnTouchDown(const unsigned* id, const int point[2], const unsigned* time)
{
    if (!id || !point || !time) return;
    Contact& c = m_contacts[*id];
    // Equal times make the first interval zero, which Update turns into zero velocity.
    c.earlierTime = c.latestTime = *time;
    int p[2];
    Convert(point, p);
    c.x = c.startX = c.previousX = p[0];
    c.y = c.startY = c.previousY = p[1];
    c.pendingStates.push_back(1);
    c.heldTime = 0;
    // Ids are listed once, in order of touch, so index 0 is the oldest contact still listed.
    if (std::find(m_activeIds.begin(), m_activeIds.end(), *id) == m_activeIds.end()) m_activeIds.push_back(*id);
}

void CTouch::OnTouchMove(const unsigned* id, const int point[2], const unsigned* time)
{
    if (!id || !point || !time) return;
    Record(id, point, time);
}

void CTouch::OnTouchUp(const unsigned* id, const int point[2], const unsigned* time)
{
    if (!id || !point || !time) return;
    Record(id, point, time).pendingStates.push_back(3);
}

void CTouch::Update()
{
    if (!m_registered) return;
    const unsigned now = m_core ? m_core->GetFrameTime() : 0;
    for (auto it = m_contacts.begin(); it != m_contacts.end();) {
        Contact& c = it->second;
        // One state per frame keeps a quick tap visible: a down and an up queued together show as
        // 1, then 3 in the next frame. A queued state also goes before removal, so an id touched
        // again in time keeps its record.
        if (!c.pendingStates.empty()) {
            c.state = c.pendingStates.front();
            c.pendingStates.pop_front();
        } else if (c.state == 1) {
            c.state = 2;
        } else if (c.state == 3) {
            // Runs one update after the release was shown. The id leaves the list before the map
            // entry that it->first refers to is erased.
            m_activeIds.erase(std::remove(m_activeIds.begin(), m_activeIds.end(), it->first), m_activeIds.end());
            it = m_contacts.erase(it);
            continue;
        }
        c.moveX = c.x - c.previousX;
        c.moveY = c.y - c.previousY;
        // Without a new report, or on release, the last velocity stays readable.
        if (c.state != 3 && c.latestTime != c.processedTime) {
            const unsigned dt = c.latestTime - c.earlierTime;
            if (dt == 0) {
                c.velocityX = c.velocityY = 0.0f;
            } else {
                // Pixels per millisecond: 20 pixels in 10 ms give 2.0.
                const float k = 1.0f / static_cast<float>(dt);
                c.velocityX = static_cast<float>(c.moveX) * k;
                c.velocityY = static_cast<float>(c.moveY) * k;
            }
            c.processedTime = c.latestTime;
        }
        // A frame without a new report then shows no movement.
        c.previousX = c.x;
        c.previousY = c.y;
        // A long stall between updates adds no more than 100 to the held time.
        c.heldTime += std::min(now - m_stamp, 100u);
        if (!c.moving && c.state == 2) {
            const float dx = static_cast<float>(c.x - c.startX);
            const float dy = static_cast<float>(c.y - c.startY);
            // The threshold is compared with the squared distance: with 4.0, an offset of (2, 0)
            // is not yet a move, while (2, 1) gives 5 and is. Once set, the flag is not taken back
            // by returning to the start.
            if (dx * dx + dy * dy > m_threshold) c.moving = 1;
        }
        ++it;
    }
    // ClearInput hides the contacts until every one has been lifted and removed.
    if (m_activeIds.empty()) m_cleared = 0;
    m_stamp = now;
}

const CTouch::Contact* CTouch::At(const int* index)
{
    if (m_cleared) return nullptr;
    // A null or negative index means the first contact.
    const int i = index && *index > 0 ? *index : 0;
    if (static_cast<size_t>(i) >= m_activeIds.size()) return nullptr;
    auto it = m_contacts.find(m_activeIds[static_cast<size_t>(i)]);
    return it == m_contacts.end() ? nullptr : &it->second;
}

int CTouch::GetContactNum()
{
    return m_cleared ? 0 : static_cast<int>(m_activeIds.size());
}

int CTouch::GetState(const int* index)
{
    const Contact* c = At(index);
    // 0 means no such contact, cleared input, or a contact that no Update has seen yet.
    return c ? c->state : 0;
}

int CTouch::IsMoving(const int* index)
{
    const Contact* c = At(index);
    return c ? c->moving : 0;
}

void CTouch::GetMove(int out[2], const int* index)
{
    if (!out) return;
    const Contact* c = At(index);
    out[0] = c ? c->moveX : 0;
    out[1] = c ? c->moveY : 0;
}

void CTouch::GetPosition(int out[2], const int* index)
{
    if (!out) return;
    const Contact* c = At(index);
    out[0] = c ? c->x : 0;
    out[1] = c ? c->y : 0;
}

unsigned CTouch::GetTime(const int* index)
{
    const Contact* c = At(index);
    return c ? c->heldTime : 0;
}

Vector2D* CTouch::GetVelocity(Vector2D* out, const int* index)
{
    if (!out) return out;
    const Contact* c = At(index);
    out->x = c ? c->velocityX : 0.0f;
    out->y = c ? c->velocityY : 0.0f;
    return out;
}

}  // namespace Zelta
