/*
 * Pure arithmetic with no shared state.
 */
#include "app/Maths.h"

#include <algorithm>
#include <cmath>

#include "app/MathConstants.h"

namespace Ostrel {

uint8_t colorByte(float value)
{
    // NaN fails both comparisons of std::clamp's ordering: count it as 0.
    if (!(value > 0.0f)) return 0;
    // Capping at 1 before scaling keeps the cast within a byte, even for infinity; 0.5 gives
    // 127.5, stored as 127.
    return static_cast<uint8_t>(std::min(value, 1.0f) * 255.0f);
}

void matrixToEulerDegrees(const Zelta::Matrix4x4& m, Zelta::Vector3D& out)
{
    // Rounding can leave an element just past 1, for which asin would give NaN.
    const float x = -std::asin(std::clamp(m.m[2][1], -1.0f, 1.0f));
    const float c = std::cos(x);
    float y, z;
    if (std::fabs(c) < 0.001f) {
        z = 0.0f;
        y = std::atan2(-m.m[0][2], m.m[0][0]);
    } else {
        y = std::atan2(m.m[2][0], m.m[2][2]);
        const float s = std::asin(std::clamp(m.m[0][1] / c, -1.0f, 1.0f));
        // asin reaches only ±90 degrees. The cosine of X is not negative here, so m[1][1] has the
        // sign of Z's cosine: a Z of 120 gives s = 60, turned back into 120.
        z = m.m[1][1] < 0.0f ? kPi - s : s;
    }
    out.Set(x * kDegreesPerRadian, y * kDegreesPerRadian, z * kDegreesPerRadian);
}

SViewProjection defaultCamera(const Zelta::Vector2D& target)
{
    SViewProjection camera;
    camera.view.LookAt(Zelta::Vector3D(0.0f, 0.0f, -1000.0f), Zelta::Vector3D(0.0f, 0.0f, 0.0f),
                       Zelta::Vector3D(0.0f, 1.0f, 0.0f));
    camera.projection.Ortho(target.x, target.y, 0.0f, 120000.0f);
    return camera;
}

}  // namespace Ostrel
