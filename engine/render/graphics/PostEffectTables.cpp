/*
 * Computes the numbers the post effects feed to their shaders and copies them into raw constant
 * blocks at fixed byte positions. Nothing is kept between calls: a writer takes plain values,
 * derives its figures and stores them through memcpy, so the caller owns the block and must supply
 * the full size named in the signature. The tap builders rest on one Gaussian function, the quad
 * and down-sample writers call the matrix and grid builders first, and the two separable blurs and
 * the two wave effects each share one inner routine. Positions a writer does not name keep their
 * old bytes.
 */
#include "render/graphics/PostEffectTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Zelta {

// Sigma must not be zero, since at the centre that gives 0 / 0. The constant divisor drops out of
// the tap tables, which divide by their own sum afterwards.
float Gaussian(float x, float y, float sigma)
{
    const float twoPi = 6.2831855f;
    const float variance = sigma * sigma;
    return std::exp(-(x * x + y * y) / (2.0f * variance)) / std::sqrt(twoPi * variance);
}

namespace {

// One routine for both diamonds: radius 2 keeps |r| + |c| <= 2, radius 1
// keeps |r| + |c| < 2.
int MakeGaussianDiamond(int radius, bool scaledOffsets, unsigned width, unsigned height, Float2* offsets,
                        Float4* weights, float scale)
{
    // Radius 2 gives rows of 1, 3, 5, 3 and 1 taps, 13 in total; radius 1 gives 1, 3 and 1, so 5.
    // The arrays passed in must have exactly that room, as n is not checked against them.
    const int limit = radius == 2 ? 2 : 1;
    float sum = 0.0f;
    int n = 0;
    for (int r = -radius; r <= radius; ++r)
        for (int c = -radius; c <= radius; ++c) {
            if (std::abs(r) + std::abs(c) > limit) continue;
            const float k = scaledOffsets ? scale : 1.0f;
            // The outer index moves along x and the inner one along y. With width 256 and scale 1
            // the first tap of the 13 is r = -2, c = 0, at (-2 / 256, 0).
            offsets[n] = {r * k / static_cast<float>(width), c * k / static_cast<float>(height)};
            // Scale is both the tap spacing and sigma, so it cancels in the exponent, leaving -(r²
            // + c²) / 2. After normalising, the weights are the same for any usable scale: with 5
            // taps about 0.292 in the centre and 0.177 on the four sides.
            const float g = Gaussian(r * scale, c * scale, scale);
            weights[n] = {g, g, g, g};
            sum += g;
            ++n;
        }
    // The test also fails for a NaN sum, which a scale of 0 produces; the weights are then left
    // undivided.
    if (sum > 0.0f)
        for (int i = 0; i < n; ++i) {
            weights[i].x /= sum;
            weights[i].y /= sum;
            weights[i].z /= sum;
            weights[i].w /= sum;
        }
    return n;
}

void PutFloats(uint8_t* block, size_t byteOffset, const float* values, size_t count)
{
    std::memcpy(block + byteOffset, values, count * sizeof(float));
}

}  // namespace

void MakeGaussian13(unsigned width, unsigned height, Float2 offsets[13], Float4 weights[13], float scale)
{
    MakeGaussianDiamond(2, true, width, height, offsets, weights, scale);
}

void MakeGaussian5(unsigned width, unsigned height, Float2 offsets[5], Float4 weights[5], float scale)
{
    MakeGaussianDiamond(1, false, width, height, offsets, weights, scale);
}

void MakeDownSample4x4Offsets(unsigned width, unsigned height, Float2 out[16])
{
    // Taps sit at -2, -1, 0 and 1 texels on both axes, j along x and i along y. With width 100 the
    // x offsets are -0.02, -0.01, 0 and 0.01.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = {(j - 2) / static_cast<float>(width), (i - 2) / static_cast<float>(height)};
}

void MakeDownSample2x2Offsets(unsigned width, unsigned height, Float2 out[4])
{
    // The same pattern with taps at -1 and 0 texels.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[2 * i + j] = {(j - 1) / static_cast<float>(width), (i - 1) / static_cast<float>(height)};
}

void MakeQuadMatrix(const int rect[4], int viewportWidth, int viewportHeight, float out[16])
{
    // S (scale to the rectangle, move to its corner) times V (viewport to
    // clip space); with S and V this sparse the product is written out.
    const float sx = static_cast<float>(rect[2]), sy = static_cast<float>(rect[3]);
    const float tx = static_cast<float>(rect[0]), ty = static_cast<float>(rect[1]);
    // An empty viewport gives a scale of 0 instead of a division by zero, and every corner then
    // lands on (-1, 1).
    const float vx = viewportWidth ? 2.0f / static_cast<float>(viewportWidth) : 0.0f;
    const float vy = viewportHeight ? -2.0f / static_cast<float>(viewportHeight) : 0.0f;
    // Rectangle {320, 180, 640, 360} in a 1280 × 720 viewport gives scales 1 and -1 and
    // translation (-0.5, 0.5), so corner (0, 0) goes to (-0.5, 0.5) and corner (1, 1) to (0.5,
    // -0.5). The zero third row and column drop z.
    const float m[16] = {sx * vx, 0, 0, 0, 0, sy * vy, 0, 0, 0, 0, 0, 0, tx * vx - 1.0f, ty * vy + 1.0f, 0, 1};
    std::memcpy(out, m, sizeof(m));
}

void WriteQuadVertexBlock(uint8_t block[96], const int rect[4], int viewportWidth, int viewportHeight, float value,
                          const float sourceRect[4])
{
    float matrix[16], transposed[16];
    MakeQuadMatrix(rect, viewportWidth, viewportHeight, matrix);
    // Transposing moves the translation from elements 12 and 13 to elements 3 and 7.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) transposed[c * 4 + r] = matrix[r * 4 + c];
    std::memcpy(block, &value, sizeof(value));
    std::memcpy(block + 16, transposed, sizeof(transposed));
    std::memcpy(block + 80, sourceRect, sizeof(float) * 4);
}

int WriteDownSampleBlock(uint8_t block[128], int mode, int textureWidth, int textureHeight)
{
    // Sizes of zero or less become 1 before the cast, as a negative int would turn into a huge
    // unsigned and zero would divide by zero.
    const unsigned w = static_cast<unsigned>(textureWidth > 0 ? textureWidth : 1);
    const unsigned h = static_cast<unsigned>(textureHeight > 0 ? textureHeight : 1);
    if (mode == 16) {
        Float2 grid[16];
        MakeDownSample4x4Offsets(w, h, grid);
        std::memcpy(block, grid, sizeof(grid));
        return 16;
    }
    if (mode == 4) {
        Float2 grid[4];
        MakeDownSample2x2Offsets(w, h, grid);
        std::memcpy(block, grid, sizeof(grid));
        return 4;
    }
    return 0;
}

namespace {

// Both separable-blur blocks: weights, the x offsets, the near and far
// offset pairs of the named direction and the step. The masked shader reads
// its far pairs as the step alone and both pair sets as transposed 4 × 4
// matrices.
void WriteBlurBlock(uint8_t block[240], const float weights[8], int direction, float spread, const float texel[2],
                    bool masked)
{
    float nx[8], ny[8];
    for (int i = 0; i < 8; ++i) {
        // Offsets run backwards from the centre: 0, -1, ... -7 steps of spread texels.
        nx[i] = -(i * spread * texel[0]);
        ny[i] = -(i * spread * texel[1]);
    }
    const float s8 = 8.0f * spread;
    PutFloats(block, 0, weights, 8);
    // The x offsets are written for any direction, like the weights and the step; only the pairs
    // at bytes 96 to 223 depend on it.
    PutFloats(block, 32, nx, 8);
    if (direction == 0 || direction == 1) {
        const bool x = direction == 0;
        float near[16], far[16];
        for (int i = 0; i < 8; ++i) {
            near[2 * i] = x ? nx[i] : 0.0f;
            near[2 * i + 1] = x ? 0.0f : ny[i];
            if (masked) {
                far[2 * i] = x ? s8 * texel[0] : 0.0f;
                far[2 * i + 1] = x ? 0.0f : s8 * texel[1];
            } else {
                // Eight steps are added to the near offset, so the far taps run 8, 7, ... 1 steps
                // and, with the near 0 to -7, cover -7 to 8 without a gap or a repeat.
                far[2 * i] = x ? nx[i] + s8 * texel[0] : 0.0f;
                far[2 * i + 1] = x ? 0.0f : ny[i] + s8 * texel[1];
            }
        }
        if (masked) {
            // Stored as the transpose of a 4 × 4 matrix read row by row.
            float nearT[16], farT[16];
            // A row holds two (x, y) pairs, so after the transpose the first four floats are the x
            // values of pairs 0, 2, 4 and 6.
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) {
                    nearT[c * 4 + r] = near[r * 4 + c];
                    farT[c * 4 + r] = far[r * 4 + c];
                }
            std::memcpy(near, nearT, sizeof(near));
            std::memcpy(far, farT, sizeof(far));
        }
        PutFloats(block, 96, near, 16);
        PutFloats(block, 160, far, 16);
    }
    const float step[2] = {s8 * texel[0], s8 * texel[1]};
    PutFloats(block, 224, step, 2);
}

}  // namespace

void WriteGaussianBlurBlock(uint8_t block[240], const float weights[8], int direction, float spread,
                            const float texel[2])
{
    WriteBlurBlock(block, weights, direction, spread, texel, false);
}

void WriteGaussianBlurMaskBlock(uint8_t block[240], const float weights[8], int direction, float spread,
                                const float texel[2])
{
    WriteBlurBlock(block, weights, direction, spread, texel, true);
}

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kPiOver64 = 0.049087387f;

void SetFloat(uint8_t* block, int index, float value)
{
    // The index counts floats, not bytes: index 8 is byte 32.
    std::memcpy(block + static_cast<size_t>(index) * sizeof(float), &value, sizeof(value));
}

// Aspect, 1, phase and frequency in radians, amplitude: the wave registers
// the ripple and the raster share.
void WriteWave(uint8_t* block, const float texture[2], float phase, float frequency, float power)
{
    const float th = texture[1];
    SetFloat(block, 0, texture[0] / th);
    SetFloat(block, 1, 1.0f);
    // Phase counts whole turns, so 1 comes back to the same angle as 0.
    SetFloat(block, 2, phase * kTwoPi);
    SetFloat(block, 3, frequency * kPiOver64 * th);
    // Frequency grows and amplitude shrinks with the texture height, which must not be zero. At
    // height 256, frequency 1 gives 4π and power 2 gives an amplitude of 1.
    SetFloat(block, 4, power * 128.0f / th);
}

}  // namespace

void WriteRippleBlock(uint8_t block[32], const float texture[2], float phase, float frequency, float power,
                      const float center[2])
{
    WriteWave(block, texture, phase, frequency, power);
    SetFloat(block, 5, center[0]);
    SetFloat(block, 6, center[1]);
}

void WriteRasterBlock(uint8_t block[48], const float texture[2], float angleDegrees, float phase, float frequency,
                      float power)
{
    WriteWave(block, texture, phase, frequency, power);
    // (1, 0, 0) and (0, 1, 0) turned about z.
    const float radians = angleDegrees * 0.017453292f;
    const float c = std::cos(radians), s = std::sin(radians);
    // At 90 degrees the two turned axes are (0, 1) and (-1, 0), up to rounding. Floats 5 to 7
    // between the wave and the axes are not written.
    SetFloat(block, 8, c);
    SetFloat(block, 9, s);
    SetFloat(block, 10, -s);
    SetFloat(block, 11, c);
}

void WriteLensBlock(uint8_t block[32], const float texture[2], const float center[2], float radius, float power)
{
    SetFloat(block, 0, texture[0] / texture[1]);
    SetFloat(block, 1, 1.0f);
    SetFloat(block, 2, power);
    SetFloat(block, 3, radius);
    SetFloat(block, 4, center[0]);
    SetFloat(block, 5, center[1]);
}

void WritePageBlock(uint8_t block[48], float dx, float dy, float move, float radius, const Float4& colour)
{
    SetFloat(block, 0, move);
    SetFloat(block, 4, dx);
    SetFloat(block, 5, dy);
    SetFloat(block, 6, std::fabs(dx) + std::fabs(dy));
    // The floor keeps a zero or negative radius positive.
    SetFloat(block, 7, radius < 0.0001f ? 0.0001f : radius);
    const float rgba[4] = {colour.x, colour.y, colour.z, colour.w};
    for (int i = 0; i < 4; ++i) SetFloat(block, 8 + i, rgba[i]);
}

void WriteRadialBlurBlock(uint8_t block[32], const float center[2], float power, const float texel[2])
{
    SetFloat(block, 0, center[0]);
    SetFloat(block, 1, center[1]);
    SetFloat(block, 2, power);
    SetFloat(block, 4, texel[0]);
    SetFloat(block, 5, texel[1]);
}

void WriteDirectionalBlurBlock(uint8_t block[16], const float direction[2], float power, const float texel[2])
{
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
    // Only the angle of the direction counts, not its length, and a zero direction gives a zero
    // step. Direction (3, 4) with power 10 and texels of 0.01 gives (0.06, 0.08).
    const float dx = length > 0.0f ? direction[0] / length : 0.0f, dy = length > 0.0f ? direction[1] / length : 0.0f;
    SetFloat(block, 0, texel[0] * power * dx);
    SetFloat(block, 1, texel[1] * power * dy);
}

void WriteColorLevelBlock(uint8_t block[16], float minimum, float maximum, float power)
{
    SetFloat(block, 0, minimum);
    SetFloat(block, 1, maximum);
    // A power of 0 becomes 0.1 and a power of 25 becomes 10.
    SetFloat(block, 2, power < 0.1f ? 0.1f : std::min(power, 10.0f));
}

void WriteTransitionRuleBlock(uint8_t block[16], float a, float b, float c, float rate)
{
    SetFloat(block, 0, c);
    SetFloat(block, 1, b);
    SetFloat(block, 2, a);
    SetFloat(block, 3, rate);
}

}  // namespace Zelta
