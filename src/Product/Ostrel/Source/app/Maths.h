#pragma once

// Arithmetic the game's modules share (angles, colour bytes, the default
// camera), kept out of any one module so none has to include another for it.

#include <cstdint>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Ostrel {

// A float in [0, 1] as a colour byte: clamped, × 255, truncated; NaN is 0,
// as every number that is none becomes 0 on its way to an integer.
uint8_t colorByte(float value);

// Euler angles in degrees of a rotation matrix; where X is a quarter turn
// (gimbal lock) Z is 0 and Y carries the rest.
void matrixToEulerDegrees(const Zelta::Matrix4x4& m, Zelta::Vector3D& out);

// The camera of every drawing object that has none of its own: at z -1000
// looking at the origin, Ortho(W, H, 0, 120000) over the render target.
struct SViewProjection {
    Zelta::Matrix4x4 view;
    Zelta::Matrix4x4 projection;
};
SViewProjection defaultCamera(const Zelta::Vector2D& target);

}  // namespace Ostrel
