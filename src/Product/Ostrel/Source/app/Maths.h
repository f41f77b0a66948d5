#pragma once

// Angle arithmetic the game's modules share, kept out of any one module so
// none has to include another for it.

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Ostrel {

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
