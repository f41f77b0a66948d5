#include "scene/ScriptSupport.h"

#include <algorithm>
#include <cmath>

#include "app/App.h"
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
    if (!host) return Zelta::Vector3D();
    const float* v = which == 1 ? host->mathBlock().v1 : host->mathBlock().v2;
    return Zelta::Vector3D(v[0], v[1], v[2]);
}

Zelta::Vector3D eulerDegrees(const Zelta::Matrix4x4& m)
{
    constexpr float kDegrees = 57.29578f;
    const float x = -std::asin(std::clamp(m.m[2][1], -1.0f, 1.0f));
    const float c = std::cos(x);
    float y, z;
    if (std::fabs(c) < 0.001f) {
        z = 0.0f;
        y = std::atan2(-m.m[0][2], m.m[0][0]);
    } else {
        y = std::atan2(m.m[2][0], m.m[2][2]);
        const float s = std::asin(std::clamp(m.m[0][1] / c, -1.0f, 1.0f));
        z = m.m[1][1] < 0.0f ? 3.1415927f - s : s;
    }
    return Zelta::Vector3D(x * kDegrees, y * kDegrees, z * kDegrees);
}

Zelta::IGraphics* applicationGraphics()
{
    return CApp::instance ? CApp::instance->graphics.Get() : nullptr;
}

void setTaskPriority(CRenderingTaskObject* object, int priority)
{
    if (CTask* owner = object->getOwnerTask()) owner->setPriority(object, priority);
}

int taskPriority(CRenderingTaskObject* object)
{
    CTask* owner = object->getOwnerTask();
    return owner ? owner->getPriority(object) : 0;
}

}  // namespace Ostrel::Squirrel
