/*
 * Zeroes the caller's buffer for queries that answer through a pointer; a null buffer is left
 * alone, and where a pointer is returned it is the one passed in, null included.
 */
#include "app/NullDevices.h"

#include "Zelta/Vector.h"

namespace Ostrel {

Zelta::Vector2D* INullGamepad::GetThumbValue(Zelta::Vector2D* out, unsigned, int)
{
    if (out) out->Set(0.0f, 0.0f);
    return out;
}

void INullTouch::GetMove(int out[2], const int*)
{
    if (out) out[0] = out[1] = 0;
}

void INullTouch::GetPosition(int out[2], const int*)
{
    if (out) out[0] = out[1] = 0;
}

Zelta::Vector2D* INullTouch::GetVelocity(Zelta::Vector2D* out, const int*)
{
    if (out) out->Set(0.0f, 0.0f);
    return out;
}

float* INullTexture::GetSize(float out[2])
{
    if (out) out[0] = out[1] = 0.0f;
    return out;
}

}  // namespace Ostrel
