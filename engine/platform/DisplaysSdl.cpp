/*
 * Answers questions about the screens by asking SDL afresh on each call, with nothing kept between
 * calls. Each query takes the video service through a scoped holder, gives up with zero or false
 * when that fails, and releases it on return, once the answer is in the caller's hands.
 */
#include "platform/Displays.h"

#include "platform/X11Display.h"

#include <SDL2/SDL.h>

namespace Zelta::Platform {
namespace {

// Holds SDL's video service for one query. The service is counted, so this
// costs nothing while the window system or a GL device has it started.
class VideoService {
public:
    VideoService() : m_held(StartVideo() == 0) {}
    ~VideoService()
    {
        // Only a start that succeeded is given back, which keeps the service's user count
        // balanced.
        if (m_held) StopVideo();
    }
    VideoService(const VideoService&) = delete;
    VideoService& operator=(const VideoService&) = delete;
    explicit operator bool() const { return m_held; }

private:
    bool m_held;
};

}  // namespace

int GetDisplayCount()
{
    VideoService video;
    if (!video) return 0;
    const int count = SDL_GetNumVideoDisplays();
    return count > 0 ? count : 0;
}

bool GetDisplayRect(int index, int rect[4])
{
    VideoService video;
    SDL_Rect bounds;
    if (!video || SDL_GetDisplayBounds(index, &bounds) != 0) return false;
    rect[0] = bounds.x;
    rect[1] = bounds.y;
    rect[2] = bounds.w;
    rect[3] = bounds.h;
    return true;
}

bool GetDisplayName(int index, std::string& name)
{
    VideoService video;
    const char* text = video ? SDL_GetDisplayName(index) : nullptr;
    if (!text) return false;
    // Copied while the service is still held, since the text belongs to SDL.
    name = text;
    return true;
}

bool GetDisplayModes(int index, std::vector<DisplayMode>& modes)
{
    // Cleared first, so a false return leaves an empty list.
    modes.clear();
    VideoService video;
    if (!video) return false;
    const int count = SDL_GetNumDisplayModes(index);
    if (count < 0) return false;
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode mode;
        // A mode SDL cannot describe is left out, so the list may be shorter than count.
        if (SDL_GetDisplayMode(index, i, &mode) == 0) modes.push_back({mode.w, mode.h, mode.refresh_rate});
    }
    return true;
}

}  // namespace Zelta::Platform
