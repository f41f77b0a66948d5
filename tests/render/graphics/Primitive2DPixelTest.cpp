// Pixel tests of the 2D batches on llvmpipe against CPU references: every
// blend mode over a non-uniform destination with partial alpha, masks,
// rule-image transitions, dither, lines and triangles, and the batch rules
// (stored counts, capacity growth, index widths, blend-mode storage).
#include "BlendReference.h"
#include "GraphicsFixture.h"

#include "Zelta/Primitive2D.h"
#include "Zelta/Vector.h"
#include "render/graphics/Primitive2D.h"

#include <functional>
#include <set>
#include <string>

namespace {

using namespace ZeltaTest;

// A pixel rectangle of the 32 × 16 screen as a quad in clip space.
struct PixelQuad {
    // Edges in pixels, y counted downwards from the top. The right and bottom edges are exclusive:
    // 0 to 16 covers columns 0 to 15, since a pixel is drawn when its centre lies inside.
    float x0, y0, x1, y1;
    Rgba colour;
};

// Turns pixel edges into clip-space corners at depth 0 and w 1, so the tests can state positions
// in whole pixels and know exactly which ones a quad covers.
void AddPixelQuad(IPrimitive2D* batch, const PixelQuad& q)
{
    // The left edge 0 gives -1, the middle 16 gives 0 and the right edge 32 gives 1.
    auto cx = [](float x) { return 2.0f * x / kScreenWidth - 1.0f; };
    // Clip space has y pointing up, so the sign flips: pixel row 0 gives 1 and row 16 gives -1.
    auto cy = [](float y) { return 1.0f - 2.0f * y / kScreenHeight; };
    // Corner order is top left, top right, bottom left, bottom right. The two triangles of a quad
    // rely on it, so swapping two entries would fold the quad.
    const Vector4D corners[4] = {Vector4D(cx(q.x0), cy(q.y0), 0, 1), Vector4D(cx(q.x1), cy(q.y0), 0, 1),
                                 Vector4D(cx(q.x0), cy(q.y1), 0, 1), Vector4D(cx(q.x1), cy(q.y1), 0, 1)};
    // The same colour at four corners interpolates to a constant, so a reference can be worked out
    // without regard to the position inside the quad.
    const uint32_t colours[4] = {q.colour.Packed(), q.colour.Packed(), q.colour.Packed(), q.colour.Packed()};
    // The result is not looked at, so a quad that finds no room is dropped without failing here.
    // OnlyStoredQuadsAreDrawn depends on that.
    batch->AddQuad(corners, colours);
}

// Rises by 8 per column: 0 at the left, 248 at the right.
uint8_t ColumnLevel(int x) { return static_cast<uint8_t>(x * 8); }

class Primitive2DPixelTest : public GraphicsPixelTest {
protected:
    // Adopt takes over the reference the create call hands out, so the batch is released when the
    // returned Ref goes. The argument is the room in quads.
    Ref<IPrimitive2D> Batch(int quads)
    {
        return Ref<IPrimitive2D>::Adopt(graphics->CreatePrimitive2D(quads));
    }

    // Gives access to state the interface does not show, such as the stored mode and the buffers.
    // The cast is unchecked, so pass only batches that came from CreatePrimitive2D, and don't keep
    // the pointer longer than the batch.
    CPrimitive2D* Inner(IPrimitive2D* batch) { return static_cast<CPrimitive2D_Export*>(batch)->GetBatch(); }

    // Fills, uploads and draws the quads into the bound target.
    int DrawQuads(IPrimitive2D* batch, const std::vector<PixelQuad>& quads, const Vector2D* offset = nullptr,
                  const float* colour = nullptr, const float* alpha = nullptr)
    {
        // Starts the fill afresh so that one batch can be drawn many times. Without it, the blend
        // mode test, which puts two quads per mode into a batch of four, would run out of room in
        // its third round.
        batch->ClearVertices();
        for (const auto& q : quads) AddPixelQuad(batch, q);
        batch->UploadVertices();
        // Null arguments leave the quads where they are and with the colours given at their
        // corners.
        return batch->Draw(offset, colour, alpha);
    }

    // One full-screen quad of colour over the destination; the worst
    // difference from alpha blending with colour whose alpha column x
    // should get.
    int DrawOver(IPrimitive2D* batch, const Pixels& destination, Rgba colour, const std::function<float(int)>& alphaAt,
                 std::string& where)
    {
        // A new target per call keeps the destination picture itself unchanged, because the
        // reference below reads it again for the same pixels.
        Ref<ITexture> target = TargetWith(destination, kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        EXPECT_EQ(DrawQuads(batch, {{0, 0, 32, 16, colour}}), 0);
        graphics->ResetRenderTargets();
        return Worst(Read(target.Get()), [&](int x, int y) {
            Rgba s = colour;
            // The source alpha is replaced, not scaled, by alphaAt. That matches the batch only
            // for a colour with alpha 255, which is what the mask and transition tests pass.
            s.a = Byte(alphaAt(x));
            return Reference(Alpha, At(destination, x, y), s);
        }, &where);
    }

    // Reads a tightly packed picture of the screen's width, without a bounds check. Pixel 12,8
    // starts at byte (8 * 32 + 12) * 4 = 1072. Pictures of another width, such as the rule lookup,
    // must be indexed by hand.
    static Rgba At(const Pixels& p, int x, int y)
    {
        const size_t i = (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x)) * 4;
        return {p[i], p[i + 1], p[i + 2], p[i + 3]};
    }

    // Compares every pixel with the reference; the worst channel difference.
    static int Worst(const Pixels& got, const std::function<Rgba(int, int)>& want, std::string* where = nullptr)
    {
        // Starting at 0 with a strict comparison means that where names the first pixel with the
        // largest difference, and stays as it was when the pictures are equal.
        int worst = 0;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
                // want runs exactly once per pixel, row by row. The dither test counts matches
                // inside its callback and needs this.
                const Rgba g = At(got, x, y), w = want(x, y);
                const int d = std::max({std::abs(g.r - w.r), std::abs(g.g - w.g), std::abs(g.b - w.b), std::abs(g.a - w.a)});
                if (d > worst) {
                    worst = d;
                    if (where)
                        *where = std::to_string(x) + "," + std::to_string(y) + " got " + std::to_string(g.r) + " " +
                                 std::to_string(g.g) + " " + std::to_string(g.b) + " " + std::to_string(g.a) +
                                 " want " + std::to_string(w.r) + " " + std::to_string(w.g) + " " +
                                 std::to_string(w.b) + " " + std::to_string(w.a);
                }
            }
        return worst;
    }
};

// A destination with every pixel different and alpha from 0 to 255.
Pixels Destination(const std::vector<Rgba>& sources)
{
    // Fixed arguments give the same picture on each call, so tests that build it again compare
    // like with like.
    Pixels picture = Pattern(kScreenWidth, kScreenHeight, 5);
    for (size_t i = 0; i < picture.size(); i += 4) {
        // 37 shares no factor with 256, so the screen's 512 pixels go through every alpha value
        // exactly twice. Pixel 7, for example, gets 259 % 256 = 3.
        picture[i + 3] = static_cast<uint8_t>((i / 4 * 37) % 256);
        // Hard mix switches at d + s = 1: keep the destination off that edge.
        for (const Rgba& s : sources)
            for (int c = 0; c < 3; ++c) {
                // With a source red of 180, a destination red of 75 would sit on the edge and
                // becomes 76. Sources used together differ by far more than 1 per channel, so
                // stepping off one source's edge cannot land on the other's.
                const uint8_t sc = c == 0 ? s.r : c == 1 ? s.g : s.b;
                if (picture[i + c] + sc == 255) ++picture[i + c];
            }
    }
    return picture;
}

// Draws two half-screen quads with different partial alphas per mode and compares colour and alpha
// with the CPU formula. One batch goes through the modes in turn, so states left over from the
// previous mode would show up as well.
TEST_F(Primitive2DPixelTest, EveryBlendModeOverAPartialAlphaDestination)
{
    const Rgba left{180, 90, 30, 153}, right{40, 220, 128, 100};
    const Pixels destination = Destination({left, right});
    Ref<IPrimitive2D> batch = Batch(4);
    ASSERT_TRUE(batch);
    for (int mode = 0; mode <= 20; ++mode) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        Ref<ITexture> target = TargetWith(destination, kScreenWidth, kScreenHeight);
        ASSERT_EQ(graphics->SetRenderTarget(target.Get()), 0);
        ASSERT_EQ(batch->SetBlendMode(mode), 0);
        ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 16, 16, left}, {16, 0, 32, 16, right}}), 0);
        // The target is unbound before its pixels are read back.
        graphics->ResetRenderTargets();
        const Pixels got = Read(target.Get());
        std::string where;
        const int worst = Worst(got, [&](int x, int y) {
            return Reference(mode, At(destination, x, y), x < 16 ? left : right);
        }, &where);
        // Two steps of 255 are allowed for rounding differences between the rasteriser and the CPU
        // formula.
        EXPECT_LE(worst, 2) << where;
    }
}

// Checks that blending into the screen target changes the colour channels as the reference says
// but leaves the destination alpha alone, unlike the render targets of the test above.
TEST_F(Primitive2DPixelTest, OnTheScreenTargetAlphaStaysAsItWas)
{
    const Rgba colour{200, 100, 50, 128};
    for (int mode : {Alpha, Overlay, Difference}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const Pixels destination = Destination({colour});
        // A plain pointer without a Ref: the screen target belongs to graphics and must not be
        // released here.
        ITexture* screen = graphics->GetScreenTarget();
        ASSERT_EQ(screen->Lock(6, 0), 0);
        // Rows are copied one at a time because the pitch of the locked surface may be larger than
        // the 128 bytes of a picture row.
        for (int y = 0; y < kScreenHeight; ++y)
            std::memcpy(static_cast<uint8_t*>(screen->GetPixels()) + y * screen->GetPitch(),
                        destination.data() + static_cast<size_t>(y) * kScreenWidth * 4, kScreenWidth * 4);
        ASSERT_EQ(screen->Unlock(), 0);
        ASSERT_EQ(graphics->BeginScene(), 0);
        Ref<IPrimitive2D> batch = Batch(1);
        batch->SetBlendMode(mode);
        ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 32, 16, colour}}), 0);
        // Read while the scene is still open, so that the picture is what the draw left behind.
        const Pixels got = Read(screen);
        graphics->EndScene();
        std::string where;
        EXPECT_LE(Worst(got, [&](int x, int y) {
            const Rgba d = At(destination, x, y);
            Rgba want = Reference(mode, d, colour);
            // The reference gives the alpha of a full blend, so it is put back to the
            // destination's before comparing.
            want.a = d.a;
            return want;
        }, &where), 2) << where;
    }
}

// Separates what SetBlendMode answers from what it stores: LinearDodge succeeds but is kept as
// Add, while -1 and 21 are answered with their own value and stored all the same.
TEST_F(Primitive2DPixelTest, BlendModesAreStoredAsTheBatchRules)
{
    Ref<IPrimitive2D> batch = Batch(2);
    CPrimitive2D* inner = Inner(batch.Get());
    EXPECT_EQ(inner->GetBlendMode(), 0) << "a new batch draws opaque";
    const struct {
        int asked, result, stored;
    } cases[] = {{LinearDodge, 0, Add}, {Exclusion, 0, Exclusion}, {21, 21, 21}, {-1, -1, -1}, {Alpha, 0, Alpha}};
    for (const auto& c : cases) {
        EXPECT_EQ(batch->SetBlendMode(c.asked), c.result) << c.asked;
        EXPECT_EQ(inner->GetBlendMode(), c.stored) << c.asked;
    }
    // With the flag set, the call still answers 0 for success although the mode asked for is not
    // the one kept.
    inner->SetWriteAlpha(1);
    EXPECT_EQ(batch->SetBlendMode(Screen), 0);
    EXPECT_EQ(inner->GetBlendMode(), 0) << "writing alpha forces mode 0";

    // A mode outside the table keeps the states of the last valid one and
    // draws with the plain shaders: here alpha blending from above.
    inner->SetWriteAlpha(0);
    // The order matters: Alpha sets the states that 21 then leaves in place. The write-alpha flag
    // had to be cleared first, or Alpha would have been stored as mode 0.
    batch->SetBlendMode(Alpha);
    batch->SetBlendMode(21);
    const Pixels destination = Solid(kScreenWidth, kScreenHeight, {0, 0, 200, 255});
    Ref<ITexture> target = TargetWith(destination, kScreenWidth, kScreenHeight);
    graphics->SetRenderTarget(target.Get());
    const Rgba red{255, 0, 0, 128};
    ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 32, 16, red}}), 0);
    graphics->ResetRenderTargets();
    EXPECT_LE(Worst(Read(target.Get()), [&](int, int) { return Reference(Alpha, {0, 0, 200, 255}, red); }), 2);
}

// Overfilling a batch must neither fail the draw nor spill past its room, and growing it
// afterwards must make the same three quads fit.
TEST_F(Primitive2DPixelTest, OnlyStoredQuadsAreDrawn)
{
    Ref<IPrimitive2D> batch = Batch(2);
    Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255}), kScreenWidth, kScreenHeight);
    graphics->SetRenderTarget(target.Get());
    const Rgba white{255, 255, 255, 255};
    // Three quads into room for two: the third is dropped, the counts say so.
    ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 8, 16, white}, {8, 0, 16, 16, white}, {16, 0, 32, 16, white}}), 0);
    // Counted at six per quad, so the two stored quads make 12 and the refused third adds nothing.
    EXPECT_EQ(batch->GetVertexCount(), 12);
    EXPECT_EQ(batch->GetMaxVertexCount(), 12);
    graphics->ResetRenderTargets();
    Pixels got = Read(target.Get());
    // Column 12 lies in the second quad, column 20 in the third.
    EXPECT_EQ(At(got, 12, 8).r, 255);
    EXPECT_EQ(At(got, 20, 8).r, 0) << "the quad that did not fit is not drawn";

    // Growing the batch keeps room for all; counters restart.
    const unsigned three = 3;
    ASSERT_EQ(batch->SetQuadCapacity(&three), 0);
    // A change of capacity empties the batch, so quads have to be added again before the next
    // draw.
    EXPECT_EQ(batch->GetVertexCount(), 0);
    // The target keeps the picture of the first draw. Column 20 was black there, so white at that
    // place can come only from the third quad.
    graphics->SetRenderTarget(target.Get());
    ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 8, 16, white}, {8, 0, 16, 16, white}, {16, 0, 32, 16, white}}), 0);
    graphics->ResetRenderTargets();
    got = Read(target.Get());
    EXPECT_EQ(At(got, 20, 8).r, 255);

    // An empty batch draws nothing and answers 0.
    batch->ClearVertices();
    EXPECT_EQ(batch->Draw(nullptr, nullptr, nullptr), 0);
}

// Every refill orphans the whole vertex buffer and the CPU copy spans it:
// a batch asked for far less than it holds (a text after a long trail)
// gives the rest back, small and moderate shrinks keep what is there, and
// the quads drawn after a shrink land where they should.
TEST_F(Primitive2DPixelTest, ABatchAskedForFarLessGivesTheRestBack)
{
    Ref<IPrimitive2D> batch = Batch(3);
    CPrimitive2D* inner = Inner(batch.Get());
    const auto held = [&] {
        // Fetched again on each call, since a change of capacity may put other buffers in place.
        const CVertexBuffer* vertices = inner->GetVertexBuffer();
        const size_t stride = static_cast<size_t>(vertices->stride);
        // The GPU buffer and the CPU copy must agree in size, and the index room must follow at
        // six indices per four vertices. Both are checked after each step, not just the quad count
        // that is returned.
        EXPECT_EQ(vertices->GetBuffer()->GetDesc().byteWidth, vertices->GetCopySize());
        EXPECT_EQ(inner->GetIndexBuffer()->capacity, vertices->capacity / 4 * 6);
        return vertices->GetCopySize() / (4 * stride);
    };
    // A capacity request in quads and the room the batch should have afterwards.
    struct Step {
        unsigned asked;
        size_t quadsHeld;
    };
    // The steps build on each other, so their order is part of the test. 50,000 is exactly a
    // quarter of 200,000 and keeps the room, while 49,999 falls just below. At the end 1,000 quads
    // are held, which is under the 1,024 limit, so even a request for 0 changes nothing.
    const Step steps[] = {
        {200000, 200000},  // grows to what is asked
        {50000, 200000},   // a quarter: kept
        {49999, 49999},    // below a quarter: given back
        {5, 256},          // a shrunk batch keeps room for 256
        {200, 256},
        {1000, 1000},
        {0, 1000},         // up to 1,024 are never given back
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.asked);
        ASSERT_EQ(batch->SetQuadCapacity(&step.asked), 0);
        EXPECT_EQ(held(), step.quadsHeld);
    }

    const unsigned three = 3;
    // The batch still holds room for 1,000 after this, so the draw below uses far less than the
    // buffers contain.
    ASSERT_EQ(batch->SetQuadCapacity(&three), 0);
    Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255}), kScreenWidth, kScreenHeight);
    graphics->SetRenderTarget(target.Get());
    const Rgba white{255, 255, 255, 255};
    // The gap between the quads is deliberate: column 12 must stay black, which would fail if
    // indices joined corners of different quads.
    ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 8, 16, white}, {16, 0, 24, 16, white}}), 0);
    graphics->ResetRenderTargets();
    const Pixels got = Read(target.Get());
    EXPECT_EQ(At(got, 4, 8).r, 255);
    EXPECT_EQ(At(got, 12, 8).r, 0);
    EXPECT_EQ(At(got, 20, 8).r, 255);
}

// The width follows the number of indices, not the highest vertex number: 10,922 quads need 65,532
// indices and stay at 16 bits, while 10,923 need 65,538 and take 32, though their last vertex,
// 43,691, would still fit in 16.
TEST_F(Primitive2DPixelTest, SixteenAndThirtyTwoBitIndicesDrawTheSame)
{
    const Rgba colours[3] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (int quads : {3, 10922, 10923}) {
        SCOPED_TRACE(testing::Message() << quads << " quads");
        Ref<IPrimitive2D> batch = Batch(quads);
        ASSERT_TRUE(batch);
        EXPECT_EQ(Inner(batch.Get())->GetIndexBuffer()->uses32Bit, quads > 10922 ? 1 : 0);
        Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {9, 9, 9, 255}), kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        std::vector<PixelQuad> list;
        // Three blocks side by side over columns 0 to 23 and rows 4 to 11, whatever the room of
        // the batch, so one expected picture serves all three sizes.
        for (int i = 0; i < 3; ++i) list.push_back({i * 8.0f, 4, i * 8.0f + 8, 12, colours[i]});
        ASSERT_EQ(DrawQuads(batch.Get(), list), 0);
        graphics->ResetRenderTargets();
        const Pixels got = Read(target.Get());
        EXPECT_LE(Worst(got, [&](int x, int y) {
            // The test for x < 24 must come first, as it keeps x / 8 within the three colours.
            return (x < 24 && y >= 4 && y < 12) ? colours[x / 8] : Rgba{9, 9, 9, 255};
        }), 0);
    }
}

TEST_F(Primitive2DPixelTest, OffsetColourOverrideAndMultiplier)
{
    Ref<IPrimitive2D> batch = Batch(1);
    CPrimitive2D* inner = Inner(batch.Get());
    batch->SetBlendMode(Opaque);
    const float half[4] = {0.5f, 1.0f, 1.0f, 1.0f};
    // The multiplier belongs to the batch and stays set, while the offset, override and alpha
    // below are given per draw.
    inner->SetColor(half);
    Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255}), kScreenWidth, kScreenHeight);
    graphics->SetRenderTarget(target.Get());
    // In pixels with y downwards, not in clip space.
    const Vector2D offset(4, 2);
    const float override[4] = {1.0f, 0.2f, 0.4f, 1.0f};
    const float alpha = 0.5f;
    ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 8, 8, {10, 20, 30, 255}}}, &offset, override, &alpha), 0);
    graphics->ResetRenderTargets();
    const Pixels got = Read(target.Get());
    // Moved 4 right and 2 down; colour is the override times the multiplier,
    // alpha the override's times the draw's.
    EXPECT_LE(Worst(got, [&](int x, int y) {
        // Red is 1.0 * 0.5, or 127.5 rounded to 128. Green is 0.2 * 255 = 51, blue 0.4 * 255 =
        // 102, and alpha 1.0 * 0.5 gives 128. The corner colour 10, 20, 30 has no part in it.
        return (x >= 4 && x < 12 && y >= 2 && y < 10) ? Rgba{128, 51, 102, 128} : Rgba{0, 0, 0, 255};
    }), 1);
}

// A mask for tests: a render target and its settings.
class TestMask final : public CBaseObject, public IInterface, public CMaskSource {
public:
    // Takes its own share of the target, since the caller keeps the reference it holds. A null
    // target is allowed and stands for one that could not be made.
    explicit TestMask(ITexture* target, float inverse) : m_target(Ref<ITexture>::Share(target)), m_inverse(inverse) {}
    ZELTA_FORWARD_REFCOUNT()
    ITexture* GetMaskTarget() override { return m_target.Get(); }
    int HasCamera() override { return 0; }
    // The test uses 0 for alpha scaled by the mask and 1 for alpha scaled by one minus the mask.
    float GetInverseAlpha() override { return m_inverse; }

private:
    Ref<ITexture> m_target;
    float m_inverse;
};

TEST_F(Primitive2DPixelTest, MasksScaleAlphaByTheMaskTarget)
{
    // Mask alpha rises across the screen.
    Pixels maskPicture = Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 0});
    // i / 4 is the pixel number and its remainder by the width is the column, so the mask is the
    // same in every row.
    for (size_t i = 0; i < maskPicture.size(); i += 4) maskPicture[i + 3] = ColumnLevel(static_cast<int>(i / 4 % kScreenWidth));
    Ref<ITexture> maskTarget = TargetWith(maskPicture, kScreenWidth, kScreenHeight);
    // Alpha 255 leaves the mask as the sole source of partial alpha, as DrawOver expects.
    const Rgba colour{250, 120, 10, 255};
    const Pixels destination = Destination({colour});
    for (float inverse : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "inverse " << inverse);
        Ref<TestMask> mask = Ref<TestMask>::Adopt(new TestMask(maskTarget.Get(), inverse));
        Ref<IPrimitive2D> batch = Batch(1);
        batch->SetBlendMode(Alpha);
        // TestMask has several bases, so the cast picks the interface part that SetMask takes.
        batch->SetMask(static_cast<IInterface*>(mask.Get()));
        std::string where;
        EXPECT_LE(DrawOver(batch.Get(), destination, colour, [&](int x) {
            // Column 16 has level 128, a factor of 0.502, or 0.498 when inverted.
            const float m = ColumnLevel(x) / 255.0f;
            return inverse > 0 ? 1 - m : m;
        }, where), 2) << where;
        batch->SetMask(nullptr);
    }
    // A mask whose target could not be made (a resize the memory refused)
    // masks nothing, as a mask that could not be made at all, whichever way
    // it was set.
    for (float inverse : {0.0f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "no target, inverse " << inverse);
        Ref<TestMask> mask = Ref<TestMask>::Adopt(new TestMask(nullptr, inverse));
        Ref<IPrimitive2D> batch = Batch(1);
        batch->SetBlendMode(Alpha);
        batch->SetMask(static_cast<IInterface*>(mask.Get()));
        std::string where;
        // The factor is 1 for both settings: a missing target must not count as mask alpha 0 or 1,
        // since one of the two settings would then hide the quad.
        EXPECT_LE(DrawOver(batch.Get(), destination, colour, [](int) { return 1.0f; }, where), 2) << where;
        batch->SetMask(nullptr);
    }
}

TEST_F(Primitive2DPixelTest, TransitionsFollowAGradientRule)
{
    Pixels rulePicture = Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255});
    for (size_t i = 0; i < rulePicture.size(); i += 4)
        for (int c = 0; c < 3; ++c) rulePicture[i + c] = ColumnLevel(static_cast<int>(i / 4 % kScreenWidth));
    Ref<ITexture> rule = TargetWith(rulePicture, kScreenWidth, kScreenHeight);
    const Rgba colour{30, 200, 90, 255};
    const Pixels destination = Destination({colour});
    const struct {
        // Alpha goes from a to b as the rule is passed. c is how far the transition has come, from
        // 0 to 1, and rate is the width of the soft edge, with 0 for a hard one.
        float a, b, c, rate;
    } cases[] = {{0, 1, 0.5f, 0}, {0, 1, 0.5f, 0.25f}, {1, 0.2f, 0.3f, 0}, {0, 1, 1.0f, 0}};
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.a << " " << t.b << " " << t.c << " " << t.rate);
        // A new batch per case, because the refusal checked next holds only while no rule image
        // has been set.
        Ref<IPrimitive2D> batch = Batch(1);
        batch->SetBlendMode(Alpha);
        EXPECT_EQ(batch->SetTransition(t.a, t.b, t.c, t.rate), -1) << "no rule image yet";
        ASSERT_EQ(batch->SetTransitionTexture(rule.Get()), 0);
        ASSERT_EQ(batch->SetTransition(t.a, t.b, t.c, t.rate), 0);
        std::string where;
        EXPECT_LE(DrawOver(batch.Get(), destination, colour, [&](int x) {
            const float r = ColumnLevel(x) / 255.0f;
            // With c = 0.5, column 15 (level 120, 0.471) is reached and column 16 (128, 0.502) is
            // not. The c >= 1 case is needed since a rule value of 1 is not below 1 and would
            // otherwise stay behind at the end.
            const float reached = t.rate <= 0 ? ((t.c >= 1 || r < t.c) ? 1.0f : 0.0f)
                                              : std::clamp((t.c * (1 + t.rate) - r) / t.rate, 0.0f, 1.0f);
            return t.a + (t.b - t.a) * reached;
        }, where), 3) << where;
    }
}

TEST_F(Primitive2DPixelTest, TransitionValuesAreClampedAndTheLookupUpdatesWithoutQuads)
{
    Ref<IPrimitive2D> batch = Batch(1);
    Ref<ITexture> rule = Target(4, 4);
    ASSERT_EQ(batch->SetTransitionTexture(rule.Get()), 0);
    // The first two values are out of range and come back as 0 and 1. The last is kept at 7, so
    // the rate has no upper limit of 1.
    ASSERT_EQ(batch->SetTransition(-1, 2, 0.5f, 7), 0);
    const float* values = Inner(batch.Get())->GetTransitionValues();
    EXPECT_EQ(values[0], 0.0f);
    EXPECT_EQ(values[1], 1.0f);
    EXPECT_EQ(values[2], 0.5f);
    EXPECT_EQ(values[3], 7.0f);
    // An empty batch draws nothing but renders the pending lookup.
    ASSERT_EQ(batch->SetTransition(0.25f, 0.75f, 0.5f, 0), 0);
    EXPECT_EQ(batch->Draw(nullptr, nullptr, nullptr), 0);
    ITexture* lookup = Inner(batch.Get())->GetRuleLookup();
    ASSERT_NE(lookup, nullptr);
    Pixels got;
    ASSERT_EQ(device->ReadPixels(lookup->GetSurface(), got), 0);
    // Four rows of 256 entries with four bytes each.
    ASSERT_EQ(got.size(), 256u * 4 * 4);
    for (int row = 0; row < 4; ++row)
        for (int i = 0; i < 256; ++i) {
            // Entries 0 to 127 are below 0.5 and hold the second value, 0.75 * 255 = 191. Entries
            // from 128 on hold the first, 0.25 * 255 = 64.
            const int want = i / 255.0f < 0.5f ? 191 : 64;
            ASSERT_NEAR(got[(static_cast<size_t>(row) * 256 + i) * 4], want, 1) << row << "," << i;
        }
}

TEST_F(Primitive2DPixelTest, DitherSpreadsFractionalColoursOverThePattern)
{
    Ref<ITexture> dither = Ref<ITexture>::Adopt(graphics->GetDitherTexture());
    const unsigned char bayer[4][4] = {{15, 135, 45, 165}, {195, 75, 225, 105}, {60, 180, 30, 150}, {240, 120, 210, 90}};
    // Values between two whole bytes, so that a shift of less than one byte step can change the
    // rounding.
    const float colour[4] = {100.3f / 255.0f, 50.6f / 255.0f, 200.1f / 255.0f, 1.0f};
    for (bool on : {false, true}) {
        SCOPED_TRACE(on ? "dithered" : "plain");
        Ref<IPrimitive2D> batch = Batch(1);
        batch->SetBlendMode(Opaque);
        if (on) batch->SetDither(dither.Get(), nullptr);
        Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {0, 0, 0, 255}), kScreenWidth, kScreenHeight);
        graphics->SetRenderTarget(target.Get());
        const float one = 1.0f;
        ASSERT_EQ(DrawQuads(batch.Get(), {{0, 0, 32, 16, {0, 0, 0, 255}}}, nullptr, colour, &one), 0);
        graphics->ResetRenderTargets();
        const Pixels got = Read(target.Get());
        int exact = 0;
        std::string where;
        const int worst = Worst(got, [&](int x, int y) {
            // The pattern repeats every four pixels and moves a colour by less than half a byte
            // step either way. Red 100.3 ends up between 99.86 and 100.74, so it rounds to 100 or
            // 101 depending on the pixel.
            const float shift = on ? (bayer[y % 4][x % 4] / 255.0f - 0.5f) / 255.0f : 0.0f;
            const Rgba want{Byte(colour[0] + shift), Byte(colour[1] + shift), Byte(colour[2] + shift), 255};
            const Rgba g = At(got, x, y);
            exact += g.r == want.r && g.g == want.g && g.b == want.b;
            return want;
        }, &where);
        EXPECT_LE(worst, 1) << where;
        // The limit of 1 above would also accept a picture without dither, so at least 460 of the
        // 512 pixels have to match exactly.
        EXPECT_GE(exact, kScreenWidth * kScreenHeight * 9 / 10);
        std::set<int> reds;
        for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) reds.insert(At(got, x, y).r);
        // Dithered red must show both 100 and 101, plain red a single value.
        EXPECT_EQ(reds.size(), on ? 2u : 1u);
    }
}

// Covers lines on a render target, where they replace what is there, and on the screen, where they
// blend, then checks that triangle batches accept the calls but leave the picture alone.
TEST_F(Primitive2DPixelTest, LinesDrawTheirPixelsAndTrianglesNone)
{
    Ref<ILinePrimitive2D> lines = Ref<ILinePrimitive2D>::Adopt(graphics->CreateLinePrimitive2D(4));
    ASSERT_TRUE(lines);
    // Through the centres of row 8 and of column 20.
    const float row = 1.0f - 2.0f * 8.5f / kScreenHeight, column = 2.0f * 20.5f / kScreenWidth - 1.0f;
    const Vector2D a(-1.0f, row), b(1.0f, row), c(column, 1.0f), d(column, -1.0f);
    const uint32_t red = Rgba{255, 0, 0, 128}.Packed(), blue = Rgba{0, 0, 255, 255}.Packed();
    lines->ClearVertices();
    EXPECT_EQ(lines->AddLine(nullptr, &a, &b, &red), 0);
    const Vector3D c3(c.x, c.y, 0), d3(d.x, d.y, 0);
    // Takes a colour for each end; equal ones keep the line uniform.
    EXPECT_EQ(lines->AddLine3D(nullptr, &c3, &blue, &d3, &blue), 0);
    EXPECT_EQ(lines->AddLine(nullptr, &a, &b, &red), -1) << "full";
    // Three lines at two vertices each: the refused line is counted too, unlike a refused quad in
    // the 2D quad batch.
    EXPECT_EQ(lines->GetVertexCount(), 6);
    lines->UploadVertices();
    EXPECT_EQ(lines->GetMaxVertexCount(), 6);
    EXPECT_EQ(lines->SetBlendMode(Alpha), 0);
    EXPECT_EQ(lines->SetBlendMode(Screen), 0) << "modes past 3 keep the last states";

    // On a render target lines write colour and alpha unblended.
    Ref<ITexture> target = TargetWith(Solid(kScreenWidth, kScreenHeight, {0, 100, 0, 255}), kScreenWidth, kScreenHeight);
    graphics->SetRenderTarget(target.Get());
    ASSERT_EQ(lines->Draw(), 0);
    graphics->ResetRenderTargets();
    const Pixels got = Read(target.Get());
    EXPECT_LE(Worst(got, [&](int x, int y) {
        // Tested before the row because the blue line was added second and covers the red one
        // where they cross at 20,8.
        if (x == 20) return Rgba{0, 0, 255, 255};
        // The source alpha 128 arrives unchanged and red stays at 255, which shows that no
        // blending took place.
        if (y == 8 && x >= 1 && x <= 30) return Rgba{255, 0, 0, 128};
        if (y == 8) return At(got, x, y);  // the line's ends follow the rasteriser's rules
        return Rgba{0, 100, 0, 255};
    }), 0);

    // On the screen the colour state blends by alpha.
    Ref<ILinePrimitive2D> one = Ref<ILinePrimitive2D>::Adopt(graphics->CreateLinePrimitive2D(2));
    one->AddLine(nullptr, &a, &b, &red);
    one->UploadVertices();
    one->SetBlendMode(Alpha);
    ASSERT_EQ(graphics->BeginScene(), 0);
    const unsigned char green[4] = {0, 100, 0, 255};
    graphics->Clear(1, green);
    ASSERT_EQ(one->Draw(), 0);
    const Pixels screen = Read(graphics->GetScreenTarget());
    graphics->EndScene();
    // About 128 red and 50 green: half of the line over half of the background.
    const Rgba blended = Reference(Alpha, {0, 100, 0, 255}, {255, 0, 0, 128});
    EXPECT_NEAR(At(screen, 10, 8).r, blended.r, 1);
    EXPECT_NEAR(At(screen, 10, 8).g, blended.g, 1);
    // The background's alpha remains, not the line's 128.
    EXPECT_EQ(At(screen, 10, 8).a, 255);

    Ref<ITrianglePrimitive2D> triangles = Ref<ITrianglePrimitive2D>::Adopt(graphics->CreateTrianglePrimitive2D(2));
    ASSERT_TRUE(triangles);
    EXPECT_EQ(triangles->AddTriangle(nullptr, nullptr), -1);
    EXPECT_EQ(triangles->GetVertexCount(), 0);
    triangles->UploadVertices();
    graphics->SetRenderTarget(target.Get());
    EXPECT_EQ(triangles->Draw(), 0);
    graphics->ResetRenderTargets();
    // Drawn into the target that already holds the lines, so a byte-for-byte match with the
    // earlier picture proves that no pixel was touched.
    EXPECT_EQ(Read(target.Get()), got) << "nothing drawn";
}

TEST_F(Primitive2DPixelTest, EveryBlendShaderCompiles)
{
    // Asks for 12 variants of each listed group. A failure does not stop the loop, so one run
    // names every pair that gives no shader.
    for (int group : {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})
        for (unsigned variant = 0; variant < 12; ++variant)
            EXPECT_NE(graphics->GetShader(group, variant), nullptr) << group << "/" << variant;
}

}  // namespace
