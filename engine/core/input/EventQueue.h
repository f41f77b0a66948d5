#pragma once

#include <deque>

namespace Zelta::InputDetail {

// Ages the front event of one key's or button's queue by a frame: a press
// shows for two frames and a release for one, then gives way to the next
// event; a press with nothing behind it stays (the key is held). The devices
// number their states differently, so they pass their own down and up.
template <class Event>
void AgeFrontEvent(std::deque<Event>& queue, int down, int up)
{
    if (queue.empty()) return;
    Event& front = queue.front();
    if (front.state == down && front.frames < 2) ++front.frames;
    else if (front.state == up && front.frames < 1) ++front.frames;
    else if (front.state == up) queue.pop_front();
    else if (queue.size() > 1) queue.pop_front();
}

}  // namespace Zelta::InputDetail
