#include "core/input/Mouse.h"

#include <algorithm>
#include <cmath>

#include "core/input/EventQueue.h"
#include "core/root/CoreObject.h"
#include "core/root/GraphicsDeviceHooks.h"
#include "platform/WindowSystem.h"
#include "Zelta/NumberCast.h"

namespace Zelta {

CMouse::CMouse(CCore* core) : m_core(core)
{
    ListenToDeviceState();
    m_stamp = core ? static_cast<float>(core->GetFrameTime()) : 0.0f;
}

void CMouse::ToVirtual(int point[2])
{
    if (m_core && m_core->GetGraphicsDevice()) m_core->GetGraphicsDevice()->ClientToVirtualScreen(point);
}

void CMouse::MoveToVirtual(const int move[2])
{
    float scale[2] = {1.0f, 1.0f};
    if (m_core && m_core->GetGraphicsDevice()) m_core->GetGraphicsDevice()->GetClientToVirtualScale(scale);
    // Scaled as a distance, rounded to the nearest pixel either way, and
    // what the rounding left over goes on to the next frame: however the
    // pointer went, the frames' movements add up to its whole way, and a
    // way back to where it was adds up to nothing. A new scale (another
    // mode or window size) starts afresh.
    int* out[2] = {&m_moveX, &m_moveY};
    for (int axis = 0; axis < 2; ++axis) {
        if (scale[axis] != m_moveScale[axis]) {
            m_moveScale[axis] = scale[axis];
            m_moveCarry[axis] = 0.0;
        }
        const double exact = m_moveCarry[axis] + static_cast<double>(move[axis]) * static_cast<double>(scale[axis]);
        const double whole = std::floor(exact + 0.5);
        m_moveCarry[axis] = exact - whole;
        *out[axis] = SaturatingCast<int>(whole);
    }
}

void CMouse::CursorInClient(int point[2])
{
    POINT p{0, 0};
    Platform::GetCursorPos(&p);
    if (m_core) Platform::ScreenToClient(m_core->GetWindowHandle(), &p);
    point[0] = p.x;
    point[1] = p.y;
}

POINT CMouse::ClientOrigin()
{
    POINT origin{0, 0};
    if (m_core) Platform::ClientToScreen(m_core->GetWindowHandle(), &origin);
    return origin;
}

int CMouse::Initialize()
{
    POINT s{0, 0};
    Platform::GetCursorPos(&s);
    m_lastX = s.x;
    m_lastY = s.y;
    return 0;
}

void CMouse::OnJump(int x, int y)
{
    const POINT origin = ClientOrigin();
    m_lastX = origin.x + x;
    m_lastY = origin.y + y;
}

void CMouse::RecordButton(std::deque<Event>& queue, int down)
{
    if (down) {
        if (queue.empty()) queue.push_back(Event{0, kDown});
        return;
    }
    if (queue.empty() || queue.back().state != kDown) return;
    if (queue.front().frames >= 1) queue.pop_back();
    queue.push_back(Event{0, kUp});
}

void CMouse::OnLeftButton(int down)
{
    if (m_touchSuppression > 0.0f) return;
    RecordButton(m_buttons[0], down);
}

void CMouse::OnRightButton(int down)
{
    if (m_touchSuppression > 0.0f) return;
    RecordButton(m_buttons[1], down);
}

void CMouse::OnMiddleButton(int down)
{
    RecordButton(m_buttons[2], down);
}

void CMouse::OnWheel(int value)
{
    const int v = static_cast<short>(value & 0xFFFF);
    if (v == 0) {
        m_wheel.clear();
        return;
    }
    const int kind = v > 0 ? kWheelForward : kWheelBackward;
    // Consecutive steps in one direction make one wheel event.
    if (!m_wheel.empty() && m_wheel.back().state == kind) m_wheel.back().frames = 0;
    else m_wheel.push_back(Event{0, kind});
}

void CMouse::OnResizeBegin()
{
    OnLeftButton(0);
    OnRightButton(0);
    OnMiddleButton(0);
    OnWheel(0);
}

void CMouse::Update()
{
    const unsigned frameTime = m_core ? m_core->GetFrameTime() : 0;
    if (m_touchSuppression > 0.0f) {
        const float interval = m_core ? m_core->GetFrameInterval() : 1.0f;
        m_touchSuppression -= (static_cast<float>(frameTime) - m_stamp) / interval;
        if (!(m_touchSuppression > 0.0f)) m_touchSuppression = 0.0f;
    }
    m_stamp = static_cast<float>(frameTime);

    bool allEmpty = true;
    for (std::deque<Event>& queue : m_buttons) {
        if (queue.empty()) continue;
        allEmpty = false;
        InputDetail::AgeFrontEvent(queue, kDown, kUp);
    }
    if (!m_wheel.empty()) {
        if (m_wheel.front().frames < 1) ++m_wheel.front().frames;
        else m_wheel.pop_front();
    }
    if (m_wheel.empty() && allEmpty) m_cleared = 0;

    if (m_keeping) KeepPlacedPointer();

    POINT s{0, 0};
    Platform::GetCursorPos(&s);
    const POINT origin = ClientOrigin();
    int p[2] = {s.x - origin.x, s.y - origin.y};
    if (s.x != m_keptAt.x || s.y != m_keptAt.y) m_heldShort = false;

    // Frame movement: how far the pointer went on the desktop since the last
    // update, read where the position is read. The window moving under a
    // still pointer (placed, centred, made full screen) is no movement, and
    // neither is a motion the window system reports late or held to the
    // window's edge as the pointer leaves it.
    const int move[2] = {s.x - m_lastX, s.y - m_lastY};
    m_lastX = s.x;
    m_lastY = s.y;
    MoveToVirtual(move);

    SetClientPosition(p);

    m_deltaX = m_x - m_previousX;
    m_deltaY = m_y - m_previousY;
    m_deltaZ = m_z - m_previousZ;
    m_previousX = m_x;
    m_previousY = m_y;
    m_previousZ = m_z;

    m_screenDeltaX = s.x - m_screenX;
    m_screenDeltaY = s.y - m_screenY;
    m_screenX = s.x;
    m_screenY = s.y;
}

void CMouse::SetClientPosition(const int point[2])
{
    int p[2] = {point[0], point[1]};
    ToVirtual(p);
    m_x = p[0];
    m_y = p[1];
}

int CMouse::ButtonState(const std::deque<Event>& queue) const
{
    if (m_cleared || queue.empty()) return 0;
    const Event& f = queue.front();
    if (f.state == kUp) return 1;
    return f.frames >= 2 ? 3 : 2;
}

int CMouse::GetWheelState()
{
    if (m_cleared || m_wheel.empty()) return kWheelNone;
    return m_wheel.front().state;
}

void CMouse::GetPointStoodFor(int point[2])
{
    POINT now{0, 0};
    Platform::GetCursorPos(&now);
    const bool unmoved = m_heldShort && now.x == m_keptAt.x && now.y == m_keptAt.y;
    point[0] = unmoved ? m_kept[0] : m_x;
    point[1] = unmoved ? m_kept[1] : m_y;
}

int CMouse::SetPosition(const int position[2])
{
    if (!position || !m_core) return static_cast<int>(Platform::GetMessageTime());
    m_heldShort = !Place(position);
    m_kept[0] = position[0];
    m_kept[1] = position[1];
    Platform::GetCursorPos(&m_keptAt);
    m_keeping = true;
    return static_cast<int>(Platform::GetMessageTime());
}

// A window manager that carries out a screen mode switch after the engine
// stopped waiting for it moves and sizes the picture under the pointer put
// over a point of it. Until the manager is done, or the player moves the
// pointer, the pointer is kept over that point, as the switch would have
// left it had the manager been on time.
void CMouse::KeepPlacedPointer()
{
    POINT now{0, 0};
    Platform::GetCursorPos(&now);
    if (now.x != m_keptAt.x || now.y != m_keptAt.y) {
        m_keeping = false;
        m_heldShort = false;
        return;
    }
    const bool awaiting = Platform::WindowAwaitsManager(m_core->GetWindowHandle()) != 0;
    m_heldShort = !Place(m_kept);
    Platform::GetCursorPos(&m_keptAt);
    m_keeping = awaiting;
}

bool CMouse::Place(const int position[2])
{
    // A pointer that already shows the position stays: the warp would move
    // it by the rounding of the two mappings alone (a pixel, left of or
    // above the window or where the window is larger than the virtual
    // screen), as when a screen reset puts back where the pointer is.
    int live[2];
    CursorInClient(live);
    ToVirtual(live);
    if (live[0] == position[0] && live[1] == position[1]) return true;
    GraphicsDeviceHooks* device = m_core->GetGraphicsDevice();
    const bool fullScreen = device && device->IsFullScreen();
    int p[2] = {position[0], position[1]};
    if (!fullScreen) {
        // A virtual screen never sized counts as the window's size.
        const unsigned rw = m_core->GetRenderWidth(), rh = m_core->GetRenderHeight();
        const unsigned sw = m_core->GetScreenWidth(), sh = m_core->GetScreenHeight();
        const float kx = rw && sw ? static_cast<float>(sw) / static_cast<float>(rw) : 1.0f;
        const float ky = rh && sh ? static_cast<float>(sh) / static_cast<float>(rh) : 1.0f;
        // Rounded to the nearest pixel on both sides of the window's corner:
        // a point left of or above it is put where it reads.
        p[0] = SaturatingCast<int>(std::floor(static_cast<float>(p[0]) * kx + 0.5f));
        p[1] = SaturatingCast<int>(std::floor(static_cast<float>(p[1]) * ky + 0.5f));
    }
    // The window and screen offsets added below must not overflow: a point
    // far off any screen is held at the edge of the 16-bit range window
    // coordinates have.
    for (int& v : p) v = std::clamp(v, -32768, 32767);
    HWND window = m_core->GetWindowHandle();
    POINT q{p[0], p[1]};
    Platform::ClientToScreen(window, &q);
    if (fullScreen) {
        RECT rect{0, 0, 0, 0};
        Platform::GetWindowRect(window, &rect);
        float scale[2] = {1.0f, 1.0f};
        device->GetFullScreenScale(scale);
        q.x -= rect.left;
        q.y -= rect.top;
        q.x = SaturatingCast<int>(std::floor(static_cast<float>(q.x) / scale[0] + 0.5f));
        q.y = SaturatingCast<int>(std::floor(static_cast<float>(q.y) / scale[1] + 0.5f));
        if (device->GetKeepAspect()) {
            int box[4];
            device->GetLetterbox(box);
            q.x += box[0];
            q.y += box[1];
        }
        q.x += rect.left;
        q.y += rect.top;
    }
    // The warp is a jump, not a movement: the way the pointer was taken
    // moves the point the next frame measures from along with it.
    POINT before{0, 0}, after{0, 0};
    Platform::GetCursorPos(&before);
    Platform::SetCursorPos(q.x, q.y);
    Platform::GetCursorPos(&after);
    m_lastX += after.x - before.x;
    m_lastY += after.y - before.y;
    return after.x == q.x && after.y == q.y;
}

}  // namespace Zelta
