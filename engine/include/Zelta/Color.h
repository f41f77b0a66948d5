#pragma once

// Colour value of four float channels, usually 0..1. Scripts see it as a
// plain record; the engine defines no arithmetic of its own for it.

namespace Zelta {

struct ColorF {
    float red = 0.0f;
    float green = 0.0f;
    float blue = 0.0f;
    float alpha = 0.0f;

    ColorF() = default;
    ColorF(float r, float g, float b, float a = 1.0f) : red(r), green(g), blue(b), alpha(a) {}
};

} // namespace Zelta
