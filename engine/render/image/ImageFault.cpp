/*
 * Every setter ends in SetV, which formats into the object's fixed buffer and replaces the earlier
 * text.
 */
#include <cstdarg>
#include <cstdio>

#include "render/image/ImageCodecs.h"

namespace Zelta {

void ImageFault::Set(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    SetV(format, arguments);
    va_end(arguments);
}

void ImageFault::SetV(const char* format, va_list arguments)
{
    // Longer text is cut to 319 characters and still terminated, so m_text cannot overrun.
    std::vsnprintf(m_text, sizeof m_text, format, arguments);
}

void ImageFault::SetPastSideLimit(long long width, long long height)
{
    Set("its size %lldx%lld is past the side limit of %d pixels", width, height, kMaxImageSide);
}

void ImageFault::SetNoMemory(int width, int height)
{
    Set("there is no memory for its %dx%d picture", width, height);
}

}  // namespace Zelta
