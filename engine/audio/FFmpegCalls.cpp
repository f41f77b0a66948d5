#include "audio/FFmpegCalls.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace Zelta {

namespace {

#define ZELTA_FFMPEG_STRING(text) #text
#define ZELTA_FFMPEG_SONAME(library, major) "lib" library ".so." ZELTA_FFMPEG_STRING(major)

// The versions the engine was built against: another major version may
// lay out its structures differently.
const char* const kLibraries[] = {
    ZELTA_FFMPEG_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    ZELTA_FFMPEG_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    ZELTA_FFMPEG_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    ZELTA_FFMPEG_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    ZELTA_FFMPEG_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};

FFmpegCalls g_calls;
// Set, once every call was found, after g_calls: read without the lock.
std::atomic<bool> g_loaded{false};
// Under the lock: the libraries opened so far (they stay loaded for the
// rest of the process, as linked ones would, so the addresses never go
// stale), and the reasons said so far.
std::mutex g_lock;
void* g_handles[std::size(kLibraries)] = {};
std::vector<std::string> g_said;

void SayOnce(const std::string& why)
{
    if (std::find(g_said.begin(), g_said.end(), why) != g_said.end()) return;
    g_said.push_back(why);
    Platform::LogMessage("movies cannot play: %s", why.c_str());
}

// Opens the libraries not open yet and finds every call. A failure is not
// kept: a library that could not be mapped while memory ran short opens
// once memory is back, and one that is missing is looked for again (and
// said once).
bool Load()
{
    for (size_t i = 0; i < std::size(kLibraries); ++i) {
        if (g_handles[i]) continue;
        g_handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!g_handles[i]) {
            const char* error = ::dlerror();
            SayOnce(error ? error : kLibraries[i]);
            return false;
        }
    }
    auto find = [&](const char* name) -> void* {
        for (void* handle : g_handles)
            if (void* address = ::dlsym(handle, name)) return address;
        SayOnce(std::string("FFmpeg has no ") + name);
        return nullptr;
    };
    FFmpegCalls calls;
#define ZELTA_FFMPEG_FIND(name)                                                                 \
    calls.name = reinterpret_cast<decltype(calls.name)>(find(#name));                           \
    if (!calls.name) return false;
    ZELTA_FFMPEG_CALLS(ZELTA_FFMPEG_FIND)
#undef ZELTA_FFMPEG_FIND
    // FFmpeg writes its own lines to the standard error, naming neither the
    // program nor the movie ("moov atom not found"); the movie player says
    // which movie cannot be played and why instead.
    calls.av_log_set_level(AV_LOG_QUIET);
    g_calls = calls;
    return true;
}

}  // namespace

bool LoadFFmpeg()
{
    if (g_loaded.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_loaded.load(std::memory_order_relaxed)) return true;
    try {
        if (!Load()) return false;
    } catch (const std::bad_alloc&) {
        return false;  // a reason that could not be kept: tried again next time
    }
    g_loaded.store(true, std::memory_order_release);
    return true;
}

const FFmpegCalls& FFmpeg() { return g_calls; }

}  // namespace Zelta
