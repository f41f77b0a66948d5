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

float CPerlinNoiseLoader::Noise(const float* x, const float* y) const
{
    // Far outside the int range the lattice cell is meaningless; the
    // conversion would be undefined, so such points sit on cell 0.
    const int ix = std::fabs(*x) < 2.0e9f ? static_cast<int>(*x) : 0;
    const int iy = std::fabs(*y) < 2.0e9f ? static_cast<int>(*y) : 0;
    const float sx = *x - static_cast<float>(ix), sy = *y - static_cast<float>(iy);
    const uint32_t xi = static_cast<uint32_t>(ix) & 255u, yi = static_cast<uint32_t>(iy) & 255u;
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
        const float n = Noise(&x, &y);
        weight = weight + amplitude;
        sum = n * amplitude + sum;
        amplitude = amplitude * persistence;
        frequency = frequency * 2.0f;
    }
    return sum / weight;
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
    if (!TryAllocate([&] { m_pixels.assign(static_cast<size_t>(m_width) * m_height, 0); }) || m_pixels.empty())
        return -1;
    const float fx = 1.0f / *scaleX, fy = 1.0f / *scaleY;
    const float du = 1.0f / static_cast<float>(m_width), dv = 1.0f / static_cast<float>(m_height);
    const unsigned q = m_height / 4;
    std::vector<Band> bands;
    for (unsigned k = 0; k < 4; ++k)
        bands.push_back({this, k * q, std::min((k + 1) * q, m_height), &du, &dv, &fx, &fy, octaves, persistence});
    if (m_height % 4 != 0) bands.push_back({this, 4 * q, m_height, &du, &dv, &fx, &fy, octaves, persistence});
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

int GeneratePerlinNoise(const NoiseRequest& request, std::vector<uint8_t>& gray)
{
    Ref<CPerlinNoiseLoader> loader = Ref<CPerlinNoiseLoader>::Adopt(new CPerlinNoiseLoader);
    if (loader->Generate(&request.width, &request.height, &request.scaleX, &request.scaleY, &request.octaves,
                         &request.persistence, &request.seed, &request.seamless) < 0)
        return -1;
    return TryAllocate([&] { gray = loader->GetPixels(); }) ? 0 : -1;
}

}  // namespace Zelta
