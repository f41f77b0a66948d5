// Particle batches on llvmpipe against CPU references: every blend row
// with every colour column over a non-uniform destination, the shader
// entry each mode selects, transparent particles, dither, cull modes, and
// batches past the 16-bit index limit.
#include <algorithm>

#include "BlendReference.h"
#include "GraphicsFixture.h"

#include "Zelta/Scene3D.h"
#include "render/graphics/Particle3D.h"

namespace {

using namespace ZeltaTest;

// The colour column applied to a texel, per channel.
uint8_t Column(int colourMode, uint8_t texel, uint8_t colour)
{
    const float t = Unit(texel), c = Unit(colour);
    if (colourMode == 3) return Byte(t - c);
    if (colourMode == 4) return Byte(t * c);
    return Byte(t + c);
}

Rgba DestinationAt(int x, int y)
{
    return {static_cast<uint8_t>(x * 8), static_cast<uint8_t>(255 - x * 8), static_cast<uint8_t>(y * 16), 96};
}

class Particle3DPixelTest : public GraphicsPixelTest {
protected:
    static constexpr Rgba kTexel = {100, 180, 40, 255};

    void SetUp() override
    {
        GraphicsPixelTest::SetUp();
        texture = TargetWith(Solid(4, 4, {kTexel.r, kTexel.g, kTexel.b, kTexel.a}), 4, 4);
        Pixels destination(static_cast<size_t>(kScreenWidth) * kScreenHeight * 4);
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const Rgba d = DestinationAt(x, y);
                const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 4;
                destination[i] = d.r, destination[i + 1] = d.g, destination[i + 2] = d.b, destination[i + 3] = d.a;
            }
        this->destination = destination;
    }

    Ref<IParticle3D> Batch(int particles)
    {
        return Ref<IParticle3D>::Adopt(graphics->CreateParticle3D(particles, texture.Get()));
    }

    // One particle covering the screen (identity view-projection).
    static void FillScreen(IParticle3D* batch, const uint8_t colour[4])
    {
        const int on = 1;
        batch->Begin(&on, &on);
        const Matrix4x4 world = Matrix4x4::MatrixIdentity();
        const float size[2] = {2, 2};
        const float rect[4] = {0, 0, 4, 4};
        EXPECT_EQ(batch->AddQuad(&world, size, colour, rect), 0);
        batch->End();
    }

    // Draws the batch over the destination picture; the worst channel
    // difference from want(x, y).
    template <class Want>
    int DrawOver(IParticle3D* batch, Want want)
    {
        Ref<ITexture> target = TargetWith(destination, kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        const Matrix4x4 identity = Matrix4x4::MatrixIdentity();
        EXPECT_EQ(batch->Draw(&identity), 0);
        graphics->ResetRenderTargets();
        const Pixels pixels = Read(target.Get());
        int worst = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                const Rgba w = want(x, y);
                const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 4;
                const int channels[4] = {w.r, w.g, w.b, w.a};
                for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(pixels[i + k] - channels[k]));
            }
        return worst;
    }

    Ref<ITexture> texture;
    Pixels destination;
};

TEST_F(Particle3DPixelTest, EveryBlendRowAndColourColumnMatchesTheReference)
{
    Ref<IParticle3D> batch = Batch(1);
    ASSERT_TRUE(batch);
    for (int colourMode : {0, 3, 4}) {
        // Colours whose combination with the texel is a whole byte, so the
        // threshold modes compare the same values on both sides.
        const uint8_t mixed[4] = {60, 90, 200, 160}, masks[4] = {255, 0, 255, 160};
        const uint8_t* colour = colourMode == 4 ? masks : mixed;
        FillScreen(batch.Get(), colour);
        const Rgba source = {Column(colourMode, kTexel.r, colour[0]), Column(colourMode, kTexel.g, colour[1]),
                             Column(colourMode, kTexel.b, colour[2]),
                             Byte(Unit(kTexel.a) * Unit(colour[3]))};
        batch->SetColorBlendMode(&colourMode);
        for (int mode = 0; mode <= 20; ++mode) {
            batch->SetBlendMode(&mode);
            const int worst = DrawOver(batch.Get(), [&](int x, int y) {
                return Reference(mode, DestinationAt(x, y), source, false);
            });
            EXPECT_LE(worst, 3) << "mode " << mode << " colour mode " << colourMode;
        }
        // Outside 0..20: the states stay as they were (alpha blending here)
        // with the Blend row's shader.
        const int alpha = Alpha;
        batch->SetBlendMode(&alpha);
        for (int outside : {-1, 21}) {
            batch->SetBlendMode(&outside);
            EXPECT_LE(DrawOver(batch.Get(), [&](int x, int y) { return Reference(Alpha, DestinationAt(x, y), source); }),
                      3)
                << outside;
        }
    }
}

TEST_F(Particle3DPixelTest, ShaderEntryOfEachModeAndColumn)
{
    const struct {
        int mode, colourMode, entry;
    } cases[] = {{0, 0, 0},   {1, 2, 0},    {3, 0, 0},    {-1, 0, 0},   {21, 4, 2},   {2, 3, 4},
                 {4, 4, 8},   {5, 0, 9},    {6, 0, 12},   {8, 3, 19},   {20, 4, 56},  {2, 1, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(GetParticleShaderEntry(c.mode, c.colourMode), c.entry) << c.mode << "," << c.colourMode;
}

TEST_F(Particle3DPixelTest, TransparentParticlesKeepTheirVerticesAndDrawNothing)
{
    Ref<IParticle3D> batch = Batch(2);
    ASSERT_TRUE(batch);
    const int on = 1, off = 0;
    const Matrix4x4 world = Matrix4x4::MatrixIdentity();
    const float size[2] = {2, 2};
    const float rect[4] = {0, 0, 4, 4};
    const uint8_t clear[4] = {255, 0, 0, 0};
    batch->Begin(&on, &on);
    ASSERT_EQ(batch->AddQuad(&world, size, clear, rect), 0);
    batch->End();
    EXPECT_EQ(batch->GetVertexCount(), 4);
    EXPECT_EQ(batch->GetIndexCount(), 6);
    EXPECT_EQ(batch->GetIndexSize(), 2);
    const auto* indices = static_cast<const uint16_t*>(
        static_cast<CParticle3D*>(batch.Get())->GetQuads().GetIndices()->CopyData());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(indices[i], 0) << i;
    const int opaque = Opaque;
    batch->SetBlendMode(&opaque);
    EXPECT_EQ(DrawOver(batch.Get(), [](int x, int y) { return DestinationAt(x, y); }), 0);
    // With both write flags clear an add does nothing.
    EXPECT_EQ(batch->AddQuad(&world, size, clear, rect), 0);
    EXPECT_EQ(batch->GetVertexCount(), 4);
    // Past capacity: -1 before any vertex is added; the counts still grow.
    batch->Begin(&off, &on);
    const uint8_t solid[4] = {1, 2, 3, 4};
    EXPECT_EQ(batch->AddQuad(&world, size, solid, rect), 0);
    EXPECT_EQ(batch->AddQuad(&world, size, solid, rect), 0);
    EXPECT_EQ(batch->AddQuad(&world, size, solid, rect), -1);
    EXPECT_EQ(batch->GetIndexCount(), 18);
    EXPECT_EQ(batch->GetVertexCount(), 4);
    // The draw takes the twelve stored indices, never the eighteen
    // requested (the index buffer holds twelve); they name vertices that
    // were reserved but never written, so nothing shows.
    batch->End();
    EXPECT_EQ(DrawOver(batch.Get(), [](int x, int y) { return DestinationAt(x, y); }), 0);
}

// A refill sends only the vertices it wrote, into the stream ring, whose
// storage earlier draws wrote: the rest of the batch's room, which a draw
// may still name, reads as zeros there and never as what was written
// before. The batch first goes round the whole ring (up to its largest
// size) with a second quad that covers the screen, then names that quad's
// vertices without writing them.
TEST_F(Particle3DPixelTest, VerticesNoRefillWroteReadAsZerosWhereverTheRingWasWritten)
{
    constexpr int kQuads = 512;
    Ref<IParticle3D> batch = Batch(kQuads);
    ASSERT_TRUE(batch);
    const int opaque = Opaque, on = 1, off = 0;
    batch->SetBlendMode(&opaque);
    auto* quads = &static_cast<CParticle3D*>(batch.Get())->GetQuads();
    const size_t room = quads->GetPositions()->GetBuffer()->GetDesc().byteWidth +
                        quads->GetTexCoords()->GetBuffer()->GetDesc().byteWidth;
    ASSERT_LE(room, size_t{128} << 10);
    const Matrix4x4 world = Matrix4x4::MatrixIdentity();
    const float rect[4] = {0, 0, 4, 4}, none[2] = {0, 0}, screen[2] = {2, 2};
    Ref<ITexture> target = TargetWith(destination, kScreenWidth, kScreenHeight);
    const size_t draws = (size_t{64} << 20) / room + 16;
    for (size_t d = 0; d < draws; ++d) {
        // Each refill differs from the last, so each goes into the ring.
        const uint8_t solid[4] = {static_cast<uint8_t>(d), 200, 30, 255};
        batch->Begin(&on, &on);
        for (int q = 0; q < kQuads; ++q) ASSERT_EQ(batch->AddQuad(&world, q == 1 ? screen : none, solid, rect), 0);
        batch->End();
        graphics->SetRenderTarget(target.Get());
        ASSERT_EQ(batch->Draw(&world), 0);
        graphics->ResetRenderTargets();
        // Draws done before their chunk comes round again: the ring stays
        // as it is rather than growing into fresh storage.
        if (d % 8 == 0) Read(target.Get());
    }
    // One transparent quad's vertices, then indices alone for a solid quad
    // after it: they name vertices 4 to 7, which no refill wrote.
    const uint8_t clear[4] = {255, 0, 0, 0}, solid[4] = {1, 2, 3, 255};
    batch->Begin(&on, &on);
    ASSERT_EQ(batch->AddQuad(&world, screen, clear, rect), 0);
    batch->End();
    batch->Begin(&off, &on);
    ASSERT_EQ(batch->AddQuad(&world, screen, solid, rect), 0);
    batch->End();
    EXPECT_EQ(batch->GetVertexCount(), 4);
    const auto* indices = static_cast<const uint16_t*>(quads->GetIndices()->CopyData());
    EXPECT_EQ(*std::max_element(indices, indices + 6), 7);
    EXPECT_EQ(DrawOver(batch.Get(), [](int x, int y) { return DestinationAt(x, y); }), 0);
}

TEST_F(Particle3DPixelTest, CullModesAndDitherConstants)
{
    Ref<IParticle3D> batch = Batch(1);
    ASSERT_TRUE(batch);
    const uint8_t colour[4] = {0, 0, 0, 255};
    FillScreen(batch.Get(), colour);
    const int opaque = Opaque, multiply = 4;
    batch->SetBlendMode(&opaque);
    batch->SetColorBlendMode(&multiply);
    // The quad's corners run clockwise on screen: a front face.
    const struct {
        int cull;
        bool drawn;
    } cases[] = {{0, true}, {1, false}, {2, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(batch->SetCullMode(&c.cull), 0);
        const int worst = DrawOver(batch.Get(), [&](int x, int y) {
            return c.drawn ? Rgba{0, 0, 0, 255} : DestinationAt(x, y);
        });
        EXPECT_EQ(worst, 0) << c.cull;
    }

    auto* inner = static_cast<CParticle3D*>(batch.Get());
    auto intAt = [&](size_t byte) {
        int32_t v;
        std::memcpy(&v, inner->GetPixelBlock().data() + byte, 4);
        return v;
    };
    auto floatAt = [&](size_t byte) {
        float v;
        std::memcpy(&v, inner->GetPixelBlock().data() + byte, 4);
        return v;
    };
    Ref<ITexture> dither = Ref<ITexture>::Adopt(graphics->GetDitherTexture());
    ASSERT_TRUE(dither);
    const float offset[2] = {2, 1};
    batch->SetDither(dither.Get(), offset);
    DrawOver(batch.Get(), [](int, int) { return Rgba{0, 0, 0, 255}; });
    EXPECT_EQ(intAt(12), 1);
    const float expected[4] = {kScreenWidth / 4.0f, kScreenHeight / 4.0f, 0.5f, 0.25f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(floatAt(16 + 4 * static_cast<size_t>(i)), expected[i]) << i;
    // Without a dither texture the flag clears and the ratios stay.
    batch->SetDither(nullptr, offset);
    DrawOver(batch.Get(), [](int, int) { return Rgba{0, 0, 0, 255}; });
    EXPECT_EQ(intAt(12), 0);
    EXPECT_FLOAT_EQ(floatAt(16), expected[0]);
    // The vertex block holds the view-projection and clip-to-texture matrices.
    float clipToTexture[16];
    std::memcpy(clipToTexture, inner->GetVertexBlock().data() + 128, 64);
    EXPECT_EQ(clipToTexture[0], 0.5f);   // x scale
    EXPECT_EQ(clipToTexture[3], 0.5f);   // x offset (transposed)
    EXPECT_EQ(clipToTexture[5], -0.5f);  // y scale
    EXPECT_EQ(clipToTexture[7], 0.5f);
}

TEST_F(Particle3DPixelTest, BatchesPastTheSixteenBitIndexLimitTakeThirtyTwoBitIndices)
{
    EXPECT_FALSE(Batch(-1));
    EXPECT_FALSE(Ref<IParticle3D>::Adopt(graphics->CreateParticle3D(1, nullptr)));
    // 10,922 particles need 65,532 indices, 10,923 need 65,538; 16,383 is
    // the most a particle system's vertex budget lets through.
    const struct {
        int particles;
        int indexSize;
    } cases[] = {{10922, 2}, {10923, 4}, {16383, 4}};
    const Matrix4x4 world = Matrix4x4::MatrixIdentity();
    const Matrix4x4 outside = Matrix4x4::GetTranslation(8.0f, 8.0f, 0.0f);
    const float size[2] = {2, 2};
    const float rect[4] = {0, 0, 4, 4};
    const uint8_t colour[4] = {0, 0, 0, 255};
    for (const auto& c : cases) {
        Ref<IParticle3D> batch = Batch(c.particles);
        ASSERT_TRUE(batch) << c.particles;
        EXPECT_EQ(batch->GetIndexSize(), c.indexSize) << c.particles;
        const int on = 1;
        batch->Begin(&on, &on);
        // Every quad but the last lies outside the view: only indices that
        // reach the last four vertices draw anything.
        for (int i = 0; i + 1 < c.particles; ++i)
            ASSERT_EQ(batch->AddQuad(&outside, size, colour, rect), 0) << c.particles << " quad " << i;
        ASSERT_EQ(batch->AddQuad(&world, size, colour, rect), 0) << c.particles;
        EXPECT_EQ(batch->AddQuad(&world, size, colour, rect), -1) << c.particles;
        batch->End();
        const void* indices = static_cast<CParticle3D*>(batch.Get())->GetQuads().GetIndices()->CopyData();
        const size_t last = 6 * static_cast<size_t>(c.particles) - 1;
        const uint32_t lastIndex = c.indexSize == 4 ? static_cast<const uint32_t*>(indices)[last]
                                                    : static_cast<const uint16_t*>(indices)[last];
        EXPECT_EQ(lastIndex, 4u * static_cast<uint32_t>(c.particles - 1) + 3u) << c.particles;
        const int alpha = Alpha;
        batch->SetBlendMode(&alpha);
        EXPECT_LE(DrawOver(batch.Get(), [](int, int) { return kTexel; }), 3) << c.particles;
    }
}

}  // namespace
