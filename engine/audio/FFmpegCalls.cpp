#include "audio/FFmpegCalls.h"

#include <dlfcn.h>

#include <mutex>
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
bool g_loaded = false;

bool Load()
{
    std::vector<void*> handles;
    for (const char* library : kLibraries) {
        void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = ::dlerror();
            Platform::LogMessage("movies cannot play: %s", error ? error : library);
            return false;
        }
        handles.push_back(handle);
    }
    auto find = [&](const char* name) -> void* {
        for (void* handle : handles)
            if (void* address = ::dlsym(handle, name)) return address;
        Platform::LogMessage("movies cannot play: FFmpeg has no %s", name);
        return nullptr;
    };
    FFmpegCalls calls;
    // The libraries stay loaded for the rest of the process, as linked ones
    // would, so the addresses never go stale.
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
    static std::once_flag once;
    std::call_once(once, [] { g_loaded = Load(); });
    return g_loaded;
}

const FFmpegCalls& FFmpeg() { return g_calls; }

}  // namespace Zelta
