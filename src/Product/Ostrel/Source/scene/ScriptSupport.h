#pragma once

// What the scene's script classes share: vector results, the shake
// amplitudes scripts leave in the math block, Euler angles of a rotation,
// tweens started from their current value, and the generic methods of the
// drawing classes (priority and erase flag).

#include "Zelta/Matrix4x4.h"
#include "Zelta/Vector.h"
#include "animation/Action.h"
#include "app/Object.h"
#include "app/Task.h"
#include "app/script/RenderingMethods.h"
#include "app/script/SqPlus.h"

namespace Zelta {
class IGraphics;
}

namespace Ostrel::Squirrel {

// x, y, z, w into "SQMATH_RET_1" to "SQMATH_RET_4".
void returnVector(float x, float y, float z, float w);
inline void returnVector(const Zelta::Vector3D& v, float w = 0.0f) { returnVector(v.x, v.y, v.z, w); }
// The start ("SQMATH_V3_1_*", which 1) or end ("SQMATH_V3_2_*", which 2)
// amplitude of a shake request.
Zelta::Vector3D shakeVector(int which);
// Euler angles in degrees (x, y, z) of a rotation matrix, inverse of the
// engine's RotationZXY (the model module's conversion).
Zelta::Vector3D eulerDegrees(const Zelta::Matrix4x4& m);

// A tween from the current value to a target.
template <class T>
void tweenTo(CAction<T>& action, const T& target, int frames, int tempo)
{
    const T from = action.nowNoPower;
    action.setAction(from, target, static_cast<unsigned>(frames), tempo);
}

// Sets the value at once: value and powered value.
template <class T>
void setValue(CAction<T>& action, const T& value)
{
    action.nowNoPower = value;
    action.now = ActionDetail::scaled(value, action.power);
}

// The value of a vector tween as x, y, z.
inline Zelta::Vector3D valueOf(const CAction<Zelta::Vector3D>& action) { return action.now; }

}  // namespace Ostrel::Squirrel
