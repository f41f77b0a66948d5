/*
 * Fills the constant blocks of the deferred lighting, ambient occlusion and subsurface blur passes
 * from a camera, a target rectangle and a few settings. Values go to fixed byte offsets in a
 * buffer the caller owns, and bytes a writer skips keep their old content. The depth-reading
 * passes share a linear-depth convention, 0 at the near plane and 1 at the far plane, so the two
 * matrix builders must change together.
 */
#include "render/graphics/LightingBlocks.h"

#include <cmath>
#include <cstring>

#include "Zelta/Scene3D.h"

namespace Zelta {

namespace {

// The offset is in bytes but the count is in floats. Nothing checks the block's size, so the
// caller must provide enough room.
void PutFloats(uint8_t* block, size_t byte, const float* values, size_t count)
{
    std::memcpy(block + byte, values, count * sizeof(float));
}

void PutMatrix(uint8_t* block, size_t byte, const Matrix4x4& m)
{
    // The matrices keep translation in the fourth row; the block receives them transposed, 64
    // bytes each.
    Matrix4x4 transposed;
    transposed.Transpose(m);
    PutFloats(block, byte, &transposed.m[0][0], 16);
}

// The two matrices every depth-reading pass starts from: U then Pinv.
void PutDepthMatrices(uint8_t* block, ICamera* camera)
{
    PutMatrix(block, 0, GetTextureToViewDepth(*camera->GetNear(), *camera->GetFar()));
    PutMatrix(block, 64, GetLinearDepthProjection(camera).GetInverse());
}

}  // namespace

Matrix4x4 GetLinearDepthProjection(ICamera* camera)
{
    Matrix4x4 projection = *camera->GetProjectionMatrix();
    if (!camera->IsOrthographic()) {
        const float n = *camera->GetNear();
        const float f = *camera->GetFar();
        // Makes z linear before any divide by w: near 1 and far 101 give 0.01 and -0.01, so a view
        // depth of 51 becomes 0.5. Near and far must differ.
        projection.m[2][2] = 1.0f / (f - n);
        projection.m[3][2] = n / (n - f);
    }
    return projection;
}

Matrix4x4 GetTextureToViewDepth(float nearZ, float farZ)
{
    const Matrix4x4 clipToTexture(0.5f, 0.0f, 0.0f, 0.0f, 0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.5f,
                                  0.0f, 1.0f);
    Matrix4x4 depthScale;
    depthScale.Identity();
    depthScale.m[2][2] = farZ - nearZ;
    Matrix4x4 depthShift;
    depthShift.Identity();
    depthShift.m[3][2] = nearZ;
    // Applied left to right to a row vector: undo the texture mapping with its flipped y, then
    // scale and shift depth. With near 1 and far 101, (0, 0, 0.5) becomes (-1, 1, 51).
    return clipToTexture.GetInverse() * depthScale * depthShift;
}

void MakeSubsurfaceKernel(float kernel[25][4])
{
    const float divisor = 3.0f * 3.0f;
    float offsets[25];
    for (int i = 0; i < 25; ++i) {
        const float h = 0.25f * static_cast<float>(i) - 3.0f;
        // Squaring h while keeping its sign crowds the taps near the centre; the ends stay at -3
        // and 3.
        offsets[i] = (h < 0.0f ? -1.0f : 1.0f) * h * h * 3.0f / divisor;
    }
    // Centre first, then the taps in order around it.
    int slot = 0;
    auto put = [&](int i) {
        const float before = i > 0 ? std::fabs(offsets[i] - offsets[i - 1]) : 0.0f;
        const float after = i < 24 ? std::fabs(offsets[i] - offsets[i + 1]) : 0.0f;
        // Half the distance to both neighbours, so widely spaced outer taps weigh more; an end tap
        // has one neighbour only.
        const float weight = (before + after) / 2.0f;
        kernel[slot][0] = kernel[slot][1] = kernel[slot][2] = weight;
        kernel[slot][3] = offsets[i];
        ++slot;
    };
    put(12);
    for (int i = 0; i < 25; ++i)
        if (i != 12) put(i);
}

void WriteDeferredLightingBlock(uint8_t* block, ICamera* camera, const float colour[4], const float light[4],
                                bool withInverseView)
{
    Vector4D direction(light[0], light[1], light[2], light[3]);
    direction.Transform(*camera->GetViewMatrix());
    direction.Normalize();
    const float l[4] = {direction.x, direction.y, direction.z, direction.w};
    PutFloats(block, 0, l, 4);
    PutFloats(block, 16, colour, 4);
    PutMatrix(block, 32, GetTextureToViewDepth(*camera->GetNear(), *camera->GetFar()));
    PutMatrix(block, 96, GetLinearDepthProjection(camera).GetInverse());
    // Without the inverse view the block ends at byte 160; with it, at 224.
    if (withInverseView) PutMatrix(block, 160, *camera->GetInverseViewMatrix());
}

void WriteCreateAOBlock(uint8_t* block, const int rect[4], ICamera* camera, float radius, float value1,
                        float value2)
{
    PutDepthMatrices(block, camera);
    const float fovRadians = camera->GetFovDegrees() / 57.29578f;
    const float values[7] = {static_cast<float>(rect[2]),
                             static_cast<float>(rect[3]),
                             radius,
                             radius * radius,
                             value1,
                             std::fabs(static_cast<float>(rect[3]) * (-0.5f / std::tan(fovRadians / 2.0f))),
                             value2};
    PutFloats(block, 128, values, 7);
}

void WriteBlurAOBlock(uint8_t* block, const int rect[4], int direction)
{
    // One texel along the blur axis; any other direction writes nothing.
    if (direction == 0) {
        const float values[2] = {1.0f / static_cast<float>(rect[2]), 0.0f};
        PutFloats(block, 0, values, 2);
    } else if (direction == 1) {
        const float values[2] = {0.0f, 1.0f / static_cast<float>(rect[3])};
        PutFloats(block, 0, values, 2);
    }
}

void WriteBlurSSSBlock(uint8_t* block, const int rect[4], ICamera* camera, int direction)
{
    // Another direction leaves the header alone, yet the depth range and kernel are still written.
    if (direction == 0 || direction == 1) {
        const float header[4] = {direction == 0 ? static_cast<float>(rect[3]) / static_cast<float>(rect[2]) : 0.0f,
                                 direction == 0 ? 0.0f : 1.0f, 0.0f, camera->GetFovDegrees()};
        PutFloats(block, 0, header, 4);
    }
    const float n = *camera->GetNear();
    const float f = *camera->GetFar();
    const float depth[3] = {n, f, f - n};
    PutFloats(block, 16, depth, 3);
    float kernel[25][4];
    MakeSubsurfaceKernel(kernel);
    PutFloats(block, 32, &kernel[0][0], 100);
}

}  // namespace Zelta
