/*
 * Carries vectors between the scene's scripts and the engine through the script math block, and
 * turns rotation matrices into angles.
 */
#include "scene/ScriptSupport.h"

#include "app/AppServices.h"
#include "app/Maths.h"
#include "app/script/ScriptMath.h"
#include "app/script/Squirrel.h"

namespace Ostrel::Squirrel {

void returnVector(float x, float y, float z, float w)
{
    const float values[4] = {x, y, z, w};
    putScriptMathResult(values, 4);
}

Zelta::Vector3D shakeVector(int which)
{
    CSquirrel* host = CSquirrel::active();
    // With no active script host the amplitude is a default vector. Any which other than 1 selects
    // the second one.
    if (!host) return Zelta::Vector3D();
    const float* v = which == 1 ? host->mathBlock().v1 : host->mathBlock().v2;
    return Zelta::Vector3D(v[0], v[1], v[2]);
}

Zelta::Vector3D eulerDegrees(const Zelta::Matrix4x4& m)
{
    Zelta::Vector3D out;
    matrixToEulerDegrees(m, out);
    return out;
}

}  // namespace Ostrel::Squirrel
