#include "render/graphics/PerlinNoise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <memory>

#include "Zelta/Allocation.h"
#include "render/graphics/DecodePool.h"
#include "render/graphics/TextureCache.h"

namespace Zelta {

namespace {

uint32_t XorShift(uint32_t v)
{
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 15;
    return v;
}

float GradientComponent(uint32_t m) { return static_cast<float>(m % 10000u) * 0.0002f - 1.0f; }

float Fade(float t) { return t * t * t * ((t * 6.0f - 15.0f) * t + 10.0f); }

uint8_t ToPixel(float t)
{
    // A NaN fails both comparisons and lands on 0 through the cast guard.
    const float scaled = ((t * 4.5f) + 1.0f) * 127.5f;
    if (!(scaled > -1.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    const int p = static_cast<int>(scaled);
    return static_cast<uint8_t>(p < 0 ? 0 : p);
}

}  // namespace

namespace {

// The lattice cell (its low 8 bits: the lattice repeats every 256 cells)
// and the offset into it of one coordinate. Past the int range every float
// is a whole number, so such a point is on a lattice line, offset 0; its
// cell is read from the value itself, as the int conversion would be
// undefined there.
void Cell(float v, uint32_t& cell, float& offset)
{
    if (std::fabs(v) < 2.0e9f) {
        const int whole = static_cast<int>(v);
        cell = static_cast<uint32_t>(whole) & 255u;
        offset = v - static_cast<float>(whole);
        return;
    }
    const float low = std::fmod(v, 256.0f);  // exact, and a whole number
    cell = static_cast<uint32_t>(static_cast<int>(low)) & 255u;
    offset = 0.0f;
}

}  // namespace

float CPerlinNoiseLoader::Noise(const float* x, const float* y) const
{
    // A point at no finite place has no lattice.
    if (!std::isfinite(*x) || !std::isfinite(*y)) return 0.0f;
    uint32_t xi = 0, yi = 0;
    float sx = 0.0f, sy = 0.0f;
    Cell(*x, xi, sx);
    Cell(*y, yi, sy);
    const float wx0 = 1.0f - Fade(sx), wx1 = 1.0f - Fade(1.0f - sx);
    const float wy0 = 1.0f - Fade(sy), wy1 = 1.0f - Fade(1.0f - sy);
    auto corner = [this](uint32_t a, uint32_t b, float ox, float oy) {
        const uint32_t h = XorShift(XorShift(m_hashSeed + a) + b);
        const float gx = GradientComponent(XorShift(h)), gy = GradientComponent(XorShift(h + 1u));
        return gx * ox + gy * oy;
    };
    const float c00 = corner(xi, yi, sx, sy), c10 = corner(xi + 1, yi, sx - 1.0f, sy);
    const float c01 = corner(xi, yi + 1, sx, sy - 1.0f), c11 = corner(xi + 1, yi + 1, sx - 1.0f, sy - 1.0f);
    const float a = c00 * wx0 * wy0;
    const float r0 = (c10 * wx1 * wy0 - a) * sx + a;
    const float b = c01 * wx0 * wy1;
    const float r1 = (c11 * wx1 * wy1 - b) * sx + b;
    return (r1 - r0) * sy + r0;
}

float CPerlinNoiseLoader::Fractal(float a, float b, unsigned octaves, float persistence) const
{
    float sum = 0.0f, weight = 0.0f, amplitude = 1.0f, frequency = 1.0f;
    for (unsigned i = 0; i < octaves; ++i) {
        const float x = a * frequency, y = b * frequency;
        // An octave whose sample point is past the float range (its
        // frequency or the point overflowed) has no lattice to sample: it
        // adds nothing, neither noise nor weight.
        if (std::isfinite(x) && std::isfinite(y)) {
            const float n = Noise(&x, &y);
            weight = weight + amplitude;
            sum = n * amplitude + sum;
        }
        amplitude = amplitude * persistence;
        frequency = frequency * 2.0f;
    }
    return sum / weight;
}

unsigned NoiseOctavesThatCount(unsigned octaves, float persistence)
{
    // From octave kMostNoiseOctaves on the frequency, 2 to that power, is
    // past the float range: every sample point is infinite (or NaN at the
    // origin) and the octave adds nothing, whatever the persistence.
    unsigned count = std::min(octaves, kMostNoiseOctaves);
    // An octave whose amplitude is exactly 0 adds n × 0 = ±0 to the sum and
    // ±0 to the weight (the noise of a finite point is finite), and every
    // octave after it has amplitude 0 too (0 × p is 0 for a finite p): from
    // the first such octave on the sum and the weight keep their values,
    // but for the sign of a zero sum, which maps to the same pixel. The
    // amplitudes are stepped exactly as the sum steps them. A persistence
    // of 1 or more never reaches 0; NaN never does either.
    float amplitude = 1.0f;
    for (unsigned i = 0; i < count; ++i) {
        if (amplitude == 0.0f && std::isfinite(persistence)) return i;
        amplitude = amplitude * persistence;
    }
    return count;
}

void CPerlinNoiseLoader::RenderRows(const Band& band)
{
    for (unsigned i = band.first; i < band.end; ++i)
        for (unsigned j = 0; j < m_width; ++j) {
            const float a = static_cast<float>(j) * *band.fx, b = static_cast<float>(i) * *band.fy;
            m_pixels[static_cast<size_t>(i) * m_width + j] = ToPixel(Fractal(a, b, *band.octaves, *band.persistence));
        }
}

void CPerlinNoiseLoader::RenderRowsSeamless(const Band& band)
{
    const unsigned octaves = *band.octaves;
    const float persistence = *band.persistence, fx = *band.fx, fy = *band.fy;
    for (unsigned i = band.first; i < band.end; ++i)
        for (unsigned j = 0; j < m_width; ++j) {
            const float u = *band.du * static_cast<float>(j), v = *band.dv * static_cast<float>(i);
            const float a = fx * static_cast<float>(j), b = fy * static_cast<float>(i);
            const float a2 = static_cast<float>(j + m_width) * fx, b2 = static_cast<float>(i + m_height) * fy;
            float t = Fractal(a, b, octaves, persistence) * u * v;
            t = Fractal(a, b2, octaves, persistence) * u * (1.0f - v) + t;
            t = Fractal(a2, b, octaves, persistence) * (1.0f - u) * v + t;
            t = Fractal(a2, b2, octaves, persistence) * (1.0f - u) * (1.0f - v) + t;
            m_pixels[static_cast<size_t>(i) * m_width + j] = ToPixel(t);
        }
}

int CPerlinNoiseLoader::Generate(const unsigned* width, const unsigned* height, const float* scaleX,
                                 const float* scaleY, const unsigned* octaves, const float* persistence,
                                 const unsigned* seed, const int* seamless)
{
    m_width = *width;
    m_height = *height;
    m_hashSeed = XorShift(*seed);
    // The octaves past the count that can change a pixel are not run.
    const unsigned counted = NoiseOctavesThatCount(*octaves, *persistence);
    if (!TryAllocate([&] { m_pixels.assign(static_cast<size_t>(m_width) * m_height, 0); }) || m_pixels.empty())
        return -1;
    const float fx = 1.0f / *scaleX, fy = 1.0f / *scaleY;
    const float du = 1.0f / static_cast<float>(m_width), dv = 1.0f / static_cast<float>(m_height);
    const unsigned q = m_height / 4;
    std::vector<Band> bands;
    for (unsigned k = 0; k < 4; ++k)
        bands.push_back({this, k * q, std::min((k + 1) * q, m_height), &du, &dv, &fx, &fy, &counted, persistence});
    if (m_height % 4 != 0) bands.push_back({this, 4 * q, m_height, &du, &dv, &fx, &fy, &counted, persistence});
    const bool wrap = *seamless != 0;
    std::vector<std::shared_ptr<DecodeCompletion>> done;
    bool refused = false;
    for (const Band& band : bands) {
        auto completion = DecodePool::Shared().Submit([this, &band, wrap] {
            if (wrap)
                RenderRowsSeamless(band);
            else
                RenderRows(band);
        });
        if (!completion) {
            refused = true;
            break;
        }
        done.push_back(std::move(completion));
    }
    // The bands handed out use this frame's locals: waited for either way.
    for (auto& completion : done) completion->Wait();
    if (refused) {
        std::fprintf(stderr, "Zelta: a noise picture is not made: no thread could be started to make it: %s\n",
                     DecodePool::Shared().Refusal().c_str());
        m_pixels.clear();
        return -1;
    }
    return 0;
}

int CPerlinNoiseLoader::CopyPixels(const int* layout, const unsigned* pitch, void* destination) const
{
    if (*layout != 2) return -2;
    if (static_cast<uint64_t>(*pitch) < static_cast<uint64_t>(m_width) * 4) return -1;
    auto* out = static_cast<uint8_t*>(destination);
    for (unsigned y = 0; y < m_height; ++y)
        for (unsigned x = 0; x < m_width; ++x) {
            uint8_t* p = out + static_cast<size_t>(y) * *pitch + static_cast<size_t>(x) * 4;
            p[0] = p[1] = p[2] = m_pixels[static_cast<size_t>(y) * m_width + x];
            p[3] = 255;
        }
    return 0;
}

std::string NoiseRefusal(const NoiseRequest& request)
{
    char why[256] = {};
    if (request.width > static_cast<unsigned>(kMaxImageSide) || request.height > static_cast<unsigned>(kMaxImageSide)) {
        std::snprintf(why, sizeof why, "its size %ux%u is past the side limit of %d pixels", request.width,
                      request.height, kMaxImageSide);
        return why;
    }
    const unsigned counted = NoiseOctavesThatCount(request.octaves, request.persistence);
    const uint64_t samples = uint64_t{request.width} * request.height * counted * (request.seamless ? 4u : 1u);
    if (samples <= kMostNoiseSamples) return std::string();
    std::snprintf(why, sizeof why,
                  "its %ux%u pixels of %u octaves%s take %llu noise samples, past the limit of %llu "
                  "(as many as the largest picture has pixels)",
                  request.width, request.height, counted, request.seamless ? ", four times for a seamless picture," : "",
                  static_cast<unsigned long long>(samples), static_cast<unsigned long long>(kMostNoiseSamples));
    return why;
}

int GeneratePerlinNoise(const NoiseRequest& request, std::vector<uint8_t>& gray)
{
    Ref<CPerlinNoiseLoader> loader = Ref<CPerlinNoiseLoader>::Adopt(new CPerlinNoiseLoader);
    if (loader->Generate(&request.width, &request.height, &request.scaleX, &request.scaleY, &request.octaves,
                         &request.persistence, &request.seed, &request.seamless) < 0)
        return -1;
    return TryAllocate([&] { gray = loader->GetPixels(); }) ? 0 : -1;
}

}  // namespace Zelta
