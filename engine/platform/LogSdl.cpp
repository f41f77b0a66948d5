/*
 * Formats a printf-style message and hands it to SDL's log as application information.
 */
#include "platform/Log.h"

#include <SDL2/SDL.h>

#include <cstdarg>

namespace Zelta::Platform {

void LogMessage(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SDL_LogMessageV(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_INFO, format, arguments);
    va_end(arguments);
}

}  // namespace Zelta::Platform
