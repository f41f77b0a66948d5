#pragma once

// Gray fractal gradient noise for the "noise://" and "snoise://" texture
// names. The lattice gradients come from hashing the cell's corner with a
// seeded xorshift, so no permutation table is built per seed; rows are
// computed in bands on the decode pool.

#include <cstdint>
#include <string>
#include <vector>

#include "Zelta/Interface.h"
#include "render/image/ImageCodecs.h"

namespace Zelta {

struct NoiseRequest;

class CPerlinNoiseLoader : public CBaseObject {
public:
    // Rows [first, end) of the picture with the sampling steps shared by
    // every band.
    struct Band {
        CPerlinNoiseLoader* loader;
        unsigned first, end;
        const float* du;
        const float* dv;
        const float* fx;
        const float* fy;
        const unsigned* octaves;
        const float* persistence;
    };

    // 0, or -1 when width × height is 0.
    int Generate(const unsigned* width, const unsigned* height, const float* scaleX, const float* scaleY,
                 const unsigned* octaves, const float* persistence, const unsigned* seed, const int* seamless);
    // Gray g becomes (g, g, g, 255). layout must be 2 (RGBA bytes): else -2;
    // a pitch below 4 × width: -1.
    int CopyPixels(const int* layout, const unsigned* pitch, void* destination) const;
    float Noise(const float* x, const float* y) const;
    void RenderRows(const Band& band);
    void RenderRowsSeamless(const Band& band);

    unsigned GetWidth() const { return m_width; }
    unsigned GetHeight() const { return m_height; }
    const std::vector<uint8_t>& GetPixels() const { return m_pixels; }
    uint32_t GetHashSeed() const { return m_hashSeed; }

private:
    float Fractal(float a, float b, unsigned octaves, float persistence) const;

    unsigned m_width = 0;
    unsigned m_height = 0;
    std::vector<uint8_t> m_pixels;
    uint32_t m_hashSeed = 0;
};

// The generator the texture code calls for procedural names.
int GeneratePerlinNoise(const NoiseRequest& request, std::vector<uint8_t>& gray);

// Octaves from this one on have a frequency (2 to the octave's number) past
// the float range: their sample points are not finite and they add nothing.
constexpr unsigned kMostNoiseOctaves = 128;

// How many of the octaves asked for can change a pixel: at most
// kMostNoiseOctaves, and none from the first whose amplitude (the
// persistence to the octave's number, as the sum steps it) is exactly 0.
// A picture made with this count is the picture made with the count asked
// for, pixel for pixel.
unsigned NoiseOctavesThatCount(unsigned octaves, float persistence);

// The noise samples a picture takes are bounded as a loaded picture's
// pixels are: at most as many as the largest picture has pixels.
constexpr uint64_t kMostNoiseSamples = uint64_t{kMaxImageSide} * kMaxImageSide;

// Why a procedural picture is not made (its size past the side limit, or
// its samples, pixels × octaves that count × 4 for a seamless one, past
// kMostNoiseSamples), in the words said after its name; empty when it is
// made.
std::string NoiseRefusal(const NoiseRequest& request);

}  // namespace Zelta
