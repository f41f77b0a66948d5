// The screen-space lighting passes on llvmpipe: deferred directional light
// against a CPU reference over a G-buffer, the occlusion blur, occlusion of
// a flat surface, the subsurface blur, and the shader sets of the scene,
// particle and lighting groups.
#include "GraphicsFixture.h"

#include "Zelta/Scene3D.h"
#include "render/ShaderTable.h"
#include "render/graphics/Camera.h"
#include "render/graphics/LightingBlocks.h"

#include <functional>

namespace {

using namespace ZeltaTest;

// The camera below uses the same 2:1 aspect, and Channel assumes this width, so these sizes cannot
// change alone.
constexpr int kW = 16, kH = 8;
const float kWhole[4] = {0, 0, 1, 1};
const int kRect[4] = {0, 0, kW, kH};

// Takes a byte offset, not a float index, and does not check it against the block's size. Copying
// the bytes avoids reading a float through a byte pointer.
float FloatAt(const std::vector<uint8_t>& block, size_t byte)
{
    float value;
    std::memcpy(&value, block.data() + byte, sizeof(value));
    return value;
}

// Works only for pictures kW wide, and returns the stored byte as 0..1.
float Channel(const Pixels& p, int x, int y, int c) { return p[(static_cast<size_t>(y) * kW + x) * 4 + c] / 255.0f; }

class LightingPixelTest : public GraphicsPixelTest {
protected:
    Pixels Run(const std::function<int()>& effect)
    {
        // Binding the target, Begin, the effect, unbinding and reading back must keep this order.
        Ref<ITexture> target = Target(kW, kH);
        graphics->SetRenderTarget(target.Get());
        Post()->Begin(kWhole);
        EXPECT_EQ(effect(), 0);
        graphics->SetRenderTarget(nullptr);
        return Read(target.Get());
    }

    // The eye must be neither at the origin, which is the point looked at, nor straight above or
    // below it, where the view direction would be parallel to up.
    Ref<CCamera> MakeCamera(const Vector3D& eye)
    {
        Ref<CCamera> camera = Ref<CCamera>::Adopt(new CCamera);
        const Vector3D target(0, 0, 0), up(0, 1, 0);
        camera->SetLookAt(&eye, &target, &up);
        // A quarter-turn field of view, aspect 2 and depths from 1 to 101. The subsurface test
        // relies on this angle when it expects 90 degrees.
        camera->SetPerspectiveAspect(3.14159265f / 2, 2.0f, 1.0f, 101.0f);
        camera->Update();
        return camera;
    }

    CPostEffect* Effects() { return static_cast<CPostEffect*>(Post()); }
};

TEST_F(LightingPixelTest, EveryShaderOfTheSceneParticleAndLightingGroupsBuilds)
{
    for (int group : {44, 45, 46, 47, 48, 49, 50, 54, 56, 57, 72, 73, 74, 77, 78}) {
        // Without this an empty group would pass unnoticed, since the loop below would have
        // nothing to build.
        ASSERT_GT(GetShaderGroupSize(group), 0) << group;
        for (int i = 0; i < GetShaderGroupSize(group); ++i)
            EXPECT_NE(graphics->GetShader(group, static_cast<unsigned>(i)), nullptr) << group << "/" << i;
    }
    EXPECT_EQ(GetShaderGroupSize(54), 58);
}

TEST_F(LightingPixelTest, DeferredLightMatchesLambertOverTheGBuffer)
{
    // Albedo varies per pixel; normals turn across the columns.
    Pixels albedo = Pattern(kW, kH, 7), normals(static_cast<size_t>(kW) * kH * 4), occlusion = Solid(kW, kH, {128, 0, 0, 255});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            // Runs from -1.5 in the first column to 1.5 in the last, turning the normals from
            // nearly -x through -z to nearly +x. Each light therefore meets both lit and unlit
            // columns.
            const float angle = (x - 7.5f) * 0.2f;
            const float n[3] = {std::sin(angle), 0.1f * (y - 4), -std::cos(angle)};
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // Normalises, then maps -1..1 onto the bytes 0..255; a component of 0 is stored as
            // 128.
            for (int c = 0; c < 3; ++c)
                normals[(static_cast<size_t>(y) * kW + x) * 4 + c] =
                    static_cast<uint8_t>(std::lround((n[c] / length * 0.5f + 0.5f) * 255.0f));
            normals[(static_cast<size_t>(y) * kW + x) * 4 + 3] = 255;
        }
    Ref<ITexture> albedoTexture = TargetWith(albedo, kW, kH), normalTexture = TargetWith(normals, kW, kH);
    Ref<ITexture> occlusionTexture = TargetWith(occlusion, kW, kH);
    // The order matters: albedo first, normals second.
    ITexture* const textures[2] = {albedoTexture.Get(), normalTexture.Get()};
    const unsigned count = 2;
    const float colour[4] = {1.0f, 0.8f, 0.5f, 1.0f};
    // Light travelling along +z in world space; the camera on -x looks along
    // +x, so in view space the light travels along -x.
    const float light[4] = {0, 0, 1, 0};
    Ref<CCamera> camera = MakeCamera(Vector3D(-10, 0, 0));

    // Returns the expected value of one channel for a given light direction. The direction is
    // copied into l0..l2 because the pointer parameter is gone once this lambda returns; the
    // pictures are captured by reference and live until the test ends.
    auto reference = [&](const float l[3], float occluded) {
        return [&, l0 = l[0], l1 = l[1], l2 = l[2], occluded](int x, int y, int c) {
            float n[3], dot = 0;
            // Decodes the stored bytes instead of reusing the exact normals, so the rounding to
            // eight bits is part of the expected result too.
            for (int k = 0; k < 3; ++k) n[k] = Channel(normals, x, y, k) * 2 - 1;
            const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // The light vector points the way the light travels, so a surface facing the light has
            // a normal against it, and the minus sign makes that positive. Dividing by length
            // restores a unit normal.
            dot = -(n[0] * l0 + n[1] * l1 + n[2] * l2) / length;
            // Alpha is the albedo's, unlit. Surfaces turned away are clamped to black.
            return c == 3 ? Channel(albedo, x, y, 3)
                          : Channel(albedo, x, y, c) * colour[c] * std::max(dot, 0.0f) * occluded;
        };
    };
    const float world[3] = {0, 0, 1}, view[3] = {-1, 0, 0};
    const int second = 1;
    const struct {
        const char* name;
        std::function<int()> effect;
        std::function<float(int, int, int)> want;
    } cases[] = {
        // World-space normals, the light turned back, scaled by occlusion.
        {"world", [&] { return Post()->DeferredLighting(kRect, camera.Get(), colour, light, textures, &count,
                                                         occlusionTexture.Get()); },
         reference(world, 128.0f / 255.0f)},
        // The same normals read as view-space ones.
        {"view", [&] { return Post()->DeferredLightingByVariant(kRect, camera.Get(), colour, light, textures,
                                                                 &count, &second); },
         reference(view, 1.0f)},
    };
    for (const auto& c : cases) {
        const Pixels got = Run(c.effect);
        float worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::fabs(Channel(got, x, y, k) - c.want(x, y, k)));
        EXPECT_LE(worst, 3.0f / 255.0f) << c.name;
    }

    // A variant without a shader set draws and writes nothing.
    const std::vector<uint8_t> before = *Effects()->GetBlock(kBlockDeferredLighting);
    const int missing = 2;
    EXPECT_EQ(Post()->DeferredLightingByVariant(kRect, camera.Get(), colour, light, textures, &count, &missing), 0);
    EXPECT_EQ(*Effects()->GetBlock(kBlockDeferredLighting), before);
}

TEST_F(LightingPixelTest, OcclusionOfAFlatSurfaceAndItsBlur)
{
    // A wall facing the camera at one depth occludes nothing.
    Ref<ITexture> normal = TargetWith(Solid(kW, kH, {128, 128, 0, 255}), kW, kH);
    Ref<ITexture> depth = TargetWith(Solid(kW, kH, {51, 0, 0, 255}), kW, kH);
    ITexture* const textures[2] = {normal.Get(), depth.Get()};
    const unsigned count = 2;
    const float radius = 2.0f, strength = 1.0f, bias = 0.05f;
    Ref<CCamera> camera = MakeCamera(Vector3D(0, 0, -10));
    const Pixels flat = Run([&] { return Post()->CreateAOBuffer(kRect, camera.Get(), &radius, &strength, &bias, textures, &count); });
    // Only red is checked, with 2 of 255 allowed below full white.
    for (size_t i = 0; i < flat.size(); i += 4) ASSERT_GE(flat[i], 253) << i / 4;
    // Float 37, at byte 148, has to be half the target height, 4.
    EXPECT_FLOAT_EQ(FloatAt(*Effects()->GetBlock(kBlockCreateAO), 4 * 37), kH / 2.0f);

    // The blur along rows: seven binomial taps with clamped edges.
    Pixels stripes(static_cast<size_t>(kW) * kH * 4);
    // Columns 0, 4, 8 and 12 are white in every channel, the rest zero.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) stripes[(static_cast<size_t>(y) * kW + x) * 4 + c] = x % 4 == 0 ? 255 : 0;
    Ref<ITexture> source = TargetWith(stripes, kW, kH);
    const int across = 0;
    const Pixels blurred = Run([&] { return Post()->BlurAOBuffer(kRect, source.Get(), &across); });
    const float weights[7] = {1, 6, 15, 20, 15, 6, 1};
    for (int x = 0; x < kW; ++x) {
        float want = 0;
        // At x = 4 only the middle tap hits white, giving 20 / 64. At x = 0 the clamped taps
        // repeat the white column, giving (1 + 6 + 15 + 20) / 64 = 42 / 64.
        for (int k = -3; k <= 3; ++k) want += (std::clamp(x + k, 0, kW - 1) % 4 == 0 ? 1.0f : 0.0f) * weights[k + 3];
        want /= 64.0f;
        // Every row must give the same value.
        for (int y = 0; y < kH; ++y) EXPECT_NEAR(Channel(blurred, x, y, 0), want, 2.0f / 255.0f) << x << "," << y;
    }
    EXPECT_FLOAT_EQ(FloatAt(*Effects()->GetBlock(kBlockBlurAO), 0), 1.0f / kW);
}

TEST_F(LightingPixelTest, SubsurfaceBlurKeepsPixelsWithoutWidthAndAveragesTheRest)
{
    const Pixels picture = Pattern(kW, kH, 3);
    // Red holds the scatter width; zero has to leave a pixel exactly as it was.
    Pixels widths = Solid(kW, kH, {0, 0, 0, 255});
    // The right half scatters.
    for (int y = 0; y < kH; ++y)
        for (int x = kW / 2; x < kW; ++x) widths[(static_cast<size_t>(y) * kW + x) * 4] = 255;
    Ref<ITexture> colour = TargetWith(picture, kW, kH), depth = TargetWith(Solid(kW, kH, {0, 0, 0, 255}), kW, kH),
                  width = TargetWith(widths, kW, kH);
    Ref<CCamera> camera = MakeCamera(Vector3D(0, 0, -10));
    const int across = 0;
    const Pixels got =
        Run([&] { return Post()->BlurSSSBuffer(kRect, camera.Get(), colour.Get(), depth.Get(), width.Get(), &across); });
    int changed = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                // Alpha must match the source in both halves; only the colours on the right may
                // change.
                const size_t i = (static_cast<size_t>(y) * kW + x) * 4 + static_cast<size_t>(c);
                if (x < kW / 2)
                    ASSERT_EQ(got[i], picture[i]) << x << "," << y;
                else if (c < 3)
                    changed += got[i] != picture[i] ? 1 : 0;
                else
                    EXPECT_EQ(got[i], picture[i]);
            }
    // The right half has 64 pixels with 3 colours each, so more than 128 of 192 channels must
    // change. Some may keep their value by chance.
    EXPECT_GT(changed, kW * kH);
    const std::vector<uint8_t>& block = *Effects()->GetBlock(kBlockBlurSSS);
    EXPECT_FLOAT_EQ(FloatAt(block, 0), static_cast<float>(kH) / kW);
    // The fourth float is the camera's field of view in degrees, set above as half of pi.
    EXPECT_NEAR(FloatAt(block, 12), 90.0f, 1e-3f);
}

}  // namespace
