#pragma once

// CPU references of the blend modes, shared by the pixel tests of the 2D
// batches and the particle batches: the colour a mode leaves over a
// destination pixel.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Zelta/Primitive2D.h"

namespace ZeltaTest {

using namespace Zelta;

struct Rgba {
    uint8_t r, g, b, a;
    uint32_t Packed() const { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }
};

inline float Unit(uint8_t v) { return v / 255.0f; }
inline uint8_t Byte(float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// The blend formulas of the shader-computed modes, per channel.
inline float Dodge(float d, float s) { return s >= 1 ? 1 : std::min(1.0f, d / (1 - s)); }
inline float Burn(float d, float s) { return d >= 1 ? 1 : (s <= 0 ? 0 : 1 - std::min(1.0f, (1 - d) / s)); }
inline float ShaderBlend(int mode, float d, float s)
{
    switch (mode) {
    case Overlay: return d < 0.5f ? 2 * d * s : 1 - 2 * (1 - d) * (1 - s);
    case ColorDodge: return Dodge(d, s);
    case LinearDodge: return std::min(1.0f, d + s);
    case ColorBurn: return Burn(d, s);
    case LinearBurn: return std::max(0.0f, d + s - 1);
    case SoftLight: {
        if (s <= 0.5f) return d - (1 - 2 * s) * d * (1 - d);
        const float lifted = d <= 0.25f ? ((16 * d - 12) * d + 4) * d : std::sqrt(d);
        return d + (2 * s - 1) * (lifted - d);
    }
    case HardLight: return s < 0.5f ? 2 * d * s : 1 - 2 * (1 - d) * (1 - s);
    case VividLight: return s < 0.5f ? Burn(d, 2 * s) : Dodge(d, 2 * s - 1);
    case LinearLight: return std::clamp(d + 2 * s - 1, 0.0f, 1.0f);
    case PinLight: return s < 0.5f ? std::min(d, 2 * s) : std::max(d, 2 * s - 1);
    case HardMix: return d + s >= 1 ? 1.0f : 0.0f;
    case Darken: return std::min(d, s);
    case Lighten: return std::max(d, s);
    case Difference: return std::fabs(d - s);
    default: return d + s - 2 * d * s;  // Exclusion
    }
}

// What a quad of colour s leaves over destination d on a render target
// (colour and alpha written, alpha accumulating). The 2D batches draw linear
// dodge as Add; particles blend it in the shader like the modes after it.
inline Rgba Reference(int mode, Rgba d, Rgba s, bool linearDodgeAsAdd = true)
{
    if (mode == LinearDodge && linearDodgeAsAdd) mode = Add;
    const float sa = Unit(s.a);
    const float sc[3] = {Unit(s.r), Unit(s.g), Unit(s.b)}, dc[3] = {Unit(d.r), Unit(d.g), Unit(d.b)};
    float out[3];
    for (int i = 0; i < 3; ++i) {
        switch (mode) {
        case Opaque: out[i] = sc[i]; break;
        case Alpha: out[i] = sc[i] * sa + dc[i] * (1 - sa); break;
        case Add: out[i] = sc[i] * sa + dc[i]; break;
        case Subtract: out[i] = dc[i] - sc[i] * sa; break;
        case Mul: out[i] = dc[i] * (1 + (sc[i] - 1) * sa); break;
        case Screen: out[i] = sc[i] * sa * (1 - dc[i]) + dc[i]; break;
        default: out[i] = ShaderBlend(mode, dc[i], sc[i]) * sa + dc[i] * (1 - sa); break;
        }
    }
    const float alpha = mode == Opaque ? sa : std::min(1.0f, sa + Unit(d.a));
    return {Byte(out[0]), Byte(out[1]), Byte(out[2]), Byte(alpha)};
}

}  // namespace ZeltaTest
