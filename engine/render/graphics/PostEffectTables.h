#pragma once

// The arithmetic behind the post effects: Gaussian weights and tap tables,
// down-sampling grids, the quad placement matrix and the constant blocks of
// the blurs. Plain functions over plain arrays, tested without a device.

#include <cstdint>

namespace Zelta {

struct Float2 {
    float x, y;
};
struct Float4 {
    float x, y, z, w;
};

// exp(-(x² + y²) / (2σ²)) / sqrt(2πσ²).
float Gaussian(float x, float y, float sigma);

// 13 taps over the diamond |r| + |c| <= 2 (r outer, c inner), each weight
// normalised by the sum of all 13.
void MakeGaussian13(unsigned width, unsigned height, Float2 offsets[13], Float4 weights[13], float scale);
// 5 taps over |r| + |c| < 2; offsets without the scale.
void MakeGaussian5(unsigned width, unsigned height, Float2 offsets[5], Float4 weights[5], float scale);

// 4 × 4 and 2 × 2 down-sampling grids around a texel, rows outer.
void MakeDownSample4x4Offsets(unsigned width, unsigned height, Float2 out[16]);
void MakeDownSample2x2Offsets(unsigned width, unsigned height, Float2 out[4]);

// The quad matrix: unit quad corner (u, v) to the pixel rectangle
// {x, y, width, height} of a viewport of vw × vh, in clip space with y down.
// Row-vector layout, row by row.
void MakeQuadMatrix(const int rect[4], int viewportWidth, int viewportHeight, float out[16]);
// The 96-byte vertex block of a screen quad: value in the first float, the
// quad matrix transposed, then the source rectangle.
void WriteQuadVertexBlock(uint8_t block[96], const int rect[4], int viewportWidth, int viewportHeight, float value,
                          const float sourceRect[4]);

// Writes the 128-byte down-sample block for a mode: 16 writes a 4 × 4 grid,
// 4 a 2 × 2 grid in the first 32 bytes; any other mode leaves it untouched.
// Returns the number of offsets written.
int WriteDownSampleBlock(uint8_t block[128], int mode, int textureWidth, int textureHeight);

// The multiple-Gaussian commit accepts this many levels.
constexpr unsigned kMaxBlurLevels = 4;
// The separable blurs take this many weights.
constexpr int kBlurTaps = 8;

// Writes the 240-byte separable-blur block (only the bytes the direction
// names). texel: the source's reciprocal image size.
void WriteGaussianBlurBlock(uint8_t block[240], const float weights[8], int direction, float spread,
                            const float texel[2]);
// The masked variant: the offset blocks are stored as transposed 4 × 4
// matrices.
void WriteGaussianBlurMaskBlock(uint8_t block[240], const float weights[8], int direction, float spread,
                                const float texel[2]);

// Blocks of the image effects. Each writes only the floats its effect
// names; the others keep what the block held. texture: the source's
// allocated size; texel: its reciprocal image size.
void WriteRippleBlock(uint8_t block[32], const float texture[2], float phase, float frequency, float power,
                      const float center[2]);
void WriteRasterBlock(uint8_t block[48], const float texture[2], float angleDegrees, float phase, float frequency,
                      float power);
void WriteLensBlock(uint8_t block[32], const float texture[2], const float center[2], float radius, float power);
void WritePageBlock(uint8_t block[48], float dx, float dy, float move, float radius, const Float4& colour);
void WriteRadialBlurBlock(uint8_t block[32], const float center[2], float power, const float texel[2]);
void WriteDirectionalBlurBlock(uint8_t block[16], const float direction[2], float power, const float texel[2]);
// Power clamped to 0.1 .. 10.
void WriteColorLevelBlock(uint8_t block[16], float minimum, float maximum, float power);
// c, b, a, rate: the reverse of the argument order.
void WriteTransitionRuleBlock(uint8_t block[16], float a, float b, float c, float rate);

}  // namespace Zelta
