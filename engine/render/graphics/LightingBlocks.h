#pragma once

// Constant blocks of the screen-space lighting passes: deferred directional
// lighting, ambient-occlusion creation and blur, and the separable
// subsurface blur. They rebuild view-space positions from a depth buffer
// with matrices derived from the camera. Plain functions, tested without a
// device; matrices are stored transposed.

#include <cstdint>

#include "Zelta/Matrix4x4.h"

namespace Zelta {

class ICamera;

// The camera's projection with, for a perspective camera, a depth column
// giving clip z = (view z - near) / (far - near); an orthographic camera's
// projection as it is.
Matrix4x4 GetLinearDepthProjection(ICamera* camera);
// Takes (texture u, texture v, linear depth, 1) to (clip x, clip y, view z, 1).
Matrix4x4 GetTextureToViewDepth(float nearZ, float farZ);

// 25 entries (weight, weight, weight, offset): the centre first, then the
// taps from -3 to 3 without it.
void MakeSubsurfaceKernel(float kernel[25][4]);

constexpr int kDeferredLightingBlockSize = 224;
constexpr int kCreateAOBlockSize = 160;
constexpr int kBlurAOBlockSize = 16;
constexpr int kBlurSSSBlockSize = 432;

// withInverseView: also bytes 160..223 (the single-variant form).
void WriteDeferredLightingBlock(uint8_t* block, ICamera* camera, const float colour[4], const float light[4],
                                bool withInverseView);
void WriteCreateAOBlock(uint8_t* block, const int rect[4], ICamera* camera, float radius, float value1,
                        float value2);
// Direction 0 across, 1 down; others write nothing.
void WriteBlurAOBlock(uint8_t* block, const int rect[4], int direction);
void WriteBlurSSSBlock(uint8_t* block, const int rect[4], ICamera* camera, int direction);

}  // namespace Zelta
