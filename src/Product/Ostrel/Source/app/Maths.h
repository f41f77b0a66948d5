#pragma once

// Angle arithmetic the game's modules share, kept out of any one module so
// none has to include another for it.

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"

namespace Ostrel {

// Euler angles in degrees of a rotation matrix; where X is a quarter turn
// (gimbal lock) Z is 0 and Y carries the rest.
void matrixToEulerDegrees(const Zelta::Matrix4x4& m, Zelta::Vector3D& out);

}  // namespace Ostrel
