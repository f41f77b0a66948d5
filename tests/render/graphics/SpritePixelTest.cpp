// Pixel tests of sprites, sprite masks, shade masks, displacement maps,
// the picture-effect filter and custom effects on llvmpipe: sprites against
// their texture, each effect setter against the post effect it feeds (itself
// checked against CPU references), masks and the shading pyramid against
// CPU references, and the stored forms and change rules of the setters.
#include "GraphicsFixture.h"

#include "Zelta/CustomEffect.h"
#include "Zelta/DeviceState.h"
#include "Zelta/Sprite2D.h"
#include "Zelta/Vector.h"
#include "render/graphics/CustomEffect.h"
#include "render/graphics/Sprite2D.h"
#include "render/graphics/TextureFilter.h"
#include "support/HeapInUse.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

using namespace ZeltaTest;

constexpr int kW = kScreenWidth, kH = kScreenHeight;
const int kWholeRect[4] = {0, 0, kW, kH};
const float kWhole[4] = {0, 0, 1, 1};
const float kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Clip-space corners of a pixel rectangle of the screen.
void PixelCorners(float x0, float y0, float x1, float y1, Vector4D out[4])
{
    auto cx = [](float x) { return 2.0f * x / kW - 1.0f; };
    auto cy = [](float y) { return 1.0f - 2.0f * y / kH; };
    out[0] = Vector4D(cx(x0), cy(y0), 0, 1);
    out[1] = Vector4D(cx(x1), cy(y0), 0, 1);
    out[2] = Vector4D(cx(x0), cy(y1), 0, 1);
    out[3] = Vector4D(cx(x1), cy(y1), 0, 1);
}

uint32_t Packed(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

uint8_t Byte(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

Pixels FullAlpha(Pixels p)
{
    for (size_t i = 3; i < p.size(); i += 4) p[i] = 255;
    return p;
}

class SpritePixelTest : public GraphicsPixelTest {
protected:
    Ref<ISprite2D> Sprite(ITexture* texture, int quads = 1, int filtering = 0)
    {
        return Ref<ISprite2D>::Adopt(graphics->CreateSprite2D(texture, quads, filtering, 0));
    }

    static CSprite2D* Inner(ISprite2D* sprite) { return static_cast<CSprite2D_Export*>(sprite)->GetObject(); }

    // One full-screen quad showing the whole texture, drawn opaque into a
    // fresh target.
    Pixels DrawFull(ISprite2D* sprite, const Pixels* under = nullptr)
    {
        Ref<ITexture> target = under ? TargetWith(*under, kW, kH) : Target(kW, kH);
        graphics->SetRenderTarget(target.Get());
        Vector4D corners[4];
        PixelCorners(0, 0, kW, kH, corners);
        sprite->ClearVertices();
        sprite->AddQuad(corners, nullptr, kCorners);
        sprite->UploadVertices();
        EXPECT_EQ(sprite->Draw(nullptr, nullptr, nullptr), 0);
        graphics->ResetRenderTargets();
        return Read(target.Get());
    }

    // The post effect run straight over the source into a fresh target.
    Pixels Direct(const std::function<void(IPostEffect*, ITexture*)>& effect, ITexture* source)
    {
        Ref<ITexture> target = Target(kW, kH);
        graphics->SetRenderTarget(target.Get());
        Post()->Begin(kWhole);
        effect(Post(), source);
        graphics->ResetRenderTargets();
        return Read(target.Get());
    }

    static size_t Index(int x, int y, int w = kW) { return (static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 4; }
};

TEST_F(SpritePixelTest, SpriteDrawsItsTextureAndWrapPicksTheSampler)
{
    const Pixels picture = Pattern(kW, kH, 11);
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    EXPECT_EQ(graphics->CreateSprite2D(nullptr, 1, 0, 0), nullptr);
    Ref<ISprite2D> sprite = Sprite(texture.Get());
    ASSERT_TRUE(sprite);
    sprite->SetBlendMode(Opaque);
    EXPECT_EQ(MaxDifference(DrawFull(sprite.Get()), picture), 0);
    EXPECT_EQ(Inner(sprite.Get())->GetDrawTexture(), texture.Get()) << "no effect: the sprite's own texture";

    // A quarter-width UV offset: wrap addressing brings the left edge round,
    // clamp addressing would repeat the last column.
    const float shift[2] = {0.25f, 0};
    sprite->SetUVOffset(shift);
    const Pixels wrapped = DrawFull(sprite.Get());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(wrapped[Index(x, y) + c], picture[Index((x + 8) % kW, y) + c]) << x << "," << y;
    // Linear filtering half a texel over: each pixel averages two
    // neighbours, the last column with the first.
    sprite->SetTextureFiltering(1);
    const float halfTexel[2] = {0.5f / kW, 0};
    sprite->SetUVOffset(halfTexel);
    const Pixels blended = DrawFull(sprite.Get());
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c) {
                const int want = (picture[Index(x, y) + c] + picture[Index((x + 1) % kW, y) + c] + 1) / 2;
                worst = std::max(worst, std::abs(blended[Index(x, y) + c] - want));
            }
    EXPECT_LE(worst, 1);
    sprite->SetTextureFiltering(0);
    const float none[2] = {0, 0};
    sprite->SetUVOffset(none);
    EXPECT_FALSE(Inner(sprite.Get())->UsesWrap());
    sprite->SetWrapOffset(0.25f, 0);
    EXPECT_TRUE(Inner(sprite.Get())->UsesWrap());
    // The wrap offset only chooses wrap addressing; the filter is told.
    EXPECT_EQ(MaxDifference(DrawFull(sprite.Get()), picture), 0);
    EXPECT_EQ(Inner(sprite.Get())->GetFilter()->wrap, 1);
    sprite->SetWrapOffset(0, 0);
    DrawFull(sprite.Get());
    EXPECT_EQ(Inner(sprite.Get())->GetFilter()->wrap, 0);
}

// One sprite refilled and drawn once per column in the same frame, more
// times than a buffer keeps regions: each draw shows its own vertices
// (colour) and its own constant block (the pixel offset that moves it), not
// what a later refill wrote.
TEST_F(SpritePixelTest, RefillsWithinOneFrameKeepEachDrawsOwnData)
{
    Ref<ITexture> white = TargetWith(Pixels(static_cast<size_t>(kW) * kH * 4, 255), kW, kH);
    Ref<ISprite2D> sprite = Sprite(white.Get());
    ASSERT_TRUE(sprite);
    sprite->SetBlendMode(Opaque);
    Ref<ITexture> target = Target(kW, kH);
    graphics->SetRenderTarget(target.Get());
    Vector4D column[4];
    PixelCorners(0, 0, 1, kH, column);
    auto colourOf = [](int x) { return Packed(static_cast<uint8_t>(7 * x), static_cast<uint8_t>(255 - 5 * x), 90, 255); };
    for (int x = 0; x < kW; ++x) {
        const uint32_t colour = colourOf(x);
        const uint32_t colours[4] = {colour, colour, colour, colour};
        sprite->ClearVertices();
        sprite->AddQuad(column, colours, kCorners);
        sprite->UploadVertices();
        const Vector2D offset(static_cast<float>(x), 0);
        ASSERT_EQ(sprite->Draw(&offset, nullptr, nullptr), 0);
    }
    graphics->ResetRenderTargets();
    const Pixels drawn = Read(target.Get());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t want = colourOf(x);
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(drawn[Index(x, y) + c], (want >> (8 * c)) & 0xFF) << x << "," << y << " channel " << c;
        }
}

// A batch made with room for many quads (a smoke keeps room for 131,070)
// that draws a few hands the driver those few, frame after frame: storage
// of the refill's size, not of the batch's room, and the quads' indices
// only as far as its draws have reached. What the device keeps of its
// refills to find one that changed nothing follows them as well, never the
// room (some 14.7 MB). Frames that draw more and fewer quads than the one
// before still show exactly their own quads: the columns of the many, and
// last the frame's own colour over the left half.
TEST_F(SpritePixelTest, ABatchWithRoomForManyQuadsSendsOnlyTheQuadsItDraws)
{
    constexpr int kRoom = 131070;
    Ref<ITexture> white = TargetWith(Pixels(static_cast<size_t>(kW) * kH * 4, 255), kW, kH);
    const CGraphicsDevice::BufferTraffic unmade = device->GetBufferTraffic();
    Ref<ISprite2D> sprite = Sprite(white.Get(), kRoom);
    ASSERT_TRUE(sprite);
    sprite->SetBlendMode(Opaque);
    const size_t quadBytes = 4 * static_cast<size_t>(Inner(sprite.Get())->GetVertexBuffer()->stride);
    // Its creation makes and sends its few small constant blocks; the room
    // of its vertices and indices is neither filled nor sent, and gets
    // storage as the draws fill it.
    constexpr size_t kBlocks = 16 * 1024;
    constexpr size_t kQuadIndexBytes = 6 * sizeof(uint32_t);
    const CGraphicsDevice::BufferTraffic made = device->GetBufferTraffic();
    EXPECT_LE(made.storageMade - unmade.storageMade, kBlocks) << "made at creation";
    EXPECT_LE(made.bytesWritten - unmade.bytesWritten, kBlocks) << "sent at creation";
    int mostQuads = 0;
    size_t heapAfterFirst = 0;
    auto columnColour = [](int x) { return Packed(static_cast<uint8_t>(7 * x), 40, 200, 255); };
    struct Frame {
        int quads;
        uint32_t last;
    };
    const Frame frames[] = {{600, Packed(255, 0, 0, 255)},
                            {40, Packed(0, 255, 0, 255)},
                            {2000, Packed(255, 255, 0, 255)},
                            {33, Packed(0, 0, 255, 255)}};
    for (const Frame& frame : frames) {
        SCOPED_TRACE(frame.quads);
        Ref<ITexture> target = Target(kW, kH);
        graphics->SetRenderTarget(target.Get());
        const CGraphicsDevice::BufferTraffic before = device->GetBufferTraffic();
        sprite->ClearVertices();
        for (int i = 0; i + 1 < frame.quads; ++i) {
            Vector4D corners[4];
            PixelCorners(static_cast<float>(i % kW), 0, static_cast<float>(i % kW + 1), kH, corners);
            const uint32_t c = columnColour(i % kW);
            const uint32_t colours[4] = {c, c, c, c};
            sprite->AddQuad(corners, colours, kCorners);
        }
        Vector4D half[4];
        PixelCorners(0, 0, kW / 2, kH, half);
        const uint32_t colours[4] = {frame.last, frame.last, frame.last, frame.last};
        sprite->AddQuad(half, colours, kCorners);
        sprite->UploadVertices();
        ASSERT_EQ(sprite->Draw(nullptr, nullptr, nullptr), 0);
        graphics->ResetRenderTargets();
        const CGraphicsDevice::BufferTraffic after = device->GetBufferTraffic();

        // The vertices, the indices of the quads no earlier frame reached,
        // and the draw's few small constant blocks besides.
        const size_t indices = frame.quads > mostQuads ? static_cast<size_t>(frame.quads) * kQuadIndexBytes : 0;
        mostQuads = std::max(mostQuads, frame.quads);
        const size_t drawn = static_cast<size_t>(frame.quads) * quadBytes + indices;
        EXPECT_LE(after.storageMade - before.storageMade, drawn + kBlocks);
        EXPECT_GE(after.bytesWritten - before.bytesWritten, drawn);
        EXPECT_LE(after.bytesWritten - before.bytesWritten, drawn + kBlocks);

        const Pixels got = Read(target.Get());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const uint32_t want = x < kW / 2 ? frame.last : columnColour(x);
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(got[Index(x, y) + c], (want >> (8 * c)) & 0xFF) << x << "," << y << " channel " << c;
            }
        // The device keeps the refills from the second on: what the heap
        // gained since the first stays within a few times the most quads
        // drawn (the kept copy, the driver's storage of them and its work).
        if (heapAfterFirst == 0) {
            heapAfterFirst = HeapInUse();
            continue;
        }
        const size_t now = HeapInUse(), gained = now > heapAfterFirst ? now - heapAfterFirst : 0;
        EXPECT_LT(gained, 16 * static_cast<size_t>(mostQuads) * quadBytes)
            << "the room is " << static_cast<size_t>(kRoom) * quadBytes << " bytes";
    }
}

// A sprite rebuilt frame after frame with the same quads (as a text is)
// hands the driver nothing once it stands, however long it is, and a frame
// that changes one of its quads sends its quads once.
TEST_F(SpritePixelTest, QuadsThatStandSendNothingWhateverTheirNumber)
{
    Ref<ITexture> white = TargetWith(Pixels(static_cast<size_t>(kW) * kH * 4, 255), kW, kH);
    Ref<ITexture> target = Target(kW, kH);
    // Above and below the most a buffer streams (585 quads), and far above.
    for (const int quads : {1, 500, 600, 2000}) {
        SCOPED_TRACE(quads);
        Ref<ISprite2D> sprite = Sprite(white.Get(), quads);
        ASSERT_TRUE(sprite);
        sprite->SetBlendMode(Opaque);
        const size_t drawn = static_cast<size_t>(quads) * 4 * Inner(sprite.Get())->GetVertexBuffer()->stride;
        uint32_t last = Packed(200, 10, 10, 255);
        const auto frame = [&] {
            graphics->SetRenderTarget(target.Get());
            const CGraphicsDevice::BufferTraffic before = device->GetBufferTraffic();
            sprite->ClearVertices();
            for (int i = 0; i < quads; ++i) {
                Vector4D corners[4];
                PixelCorners(static_cast<float>(i % kW), 0, static_cast<float>(i % kW + 1), kH, corners);
                const uint32_t c = i + 1 == quads ? last : Packed(static_cast<uint8_t>(i), 90, 30, 255);
                const uint32_t colours[4] = {c, c, c, c};
                sprite->AddQuad(corners, colours, kCorners);
            }
            sprite->UploadVertices();
            EXPECT_EQ(sprite->Draw(nullptr, nullptr, nullptr), 0);
            graphics->ResetRenderTargets();
            const CGraphicsDevice::BufferTraffic after = device->GetBufferTraffic();
            return std::pair{after.bytesWritten - before.bytesWritten, after.storageMade - before.storageMade};
        };
        for (int i = 0; i < 3; ++i) frame();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(frame(), std::pair(0ull, 0ull)) << "a standing frame";
        last = Packed(10, 200, 10, 255);
        const auto [sent, made] = frame();
        EXPECT_GE(sent, drawn) << "the changed frame";
        EXPECT_LE(sent + made, 2 * drawn) << "the changed frame";
        EXPECT_EQ(frame(), std::pair(0ull, 0ull)) << "standing again";
        const Pixels got = Read(target.Get());
        const int x = (quads - 1) % kW;
        for (int c = 0; c < 4; ++c) EXPECT_EQ(got[Index(x, kH / 2) + c], (last >> (8 * c)) & 0xFF) << "the last quad";
    }
}

// A frame that streams more than the stream ring's chunk (a sprite refilled
// and drawn again and again with new quads) hands the driver that sprite's
// refills, each the quads it wrote and not the sprite's room, and nothing
// for the sprites that stand between its draws; those still show their own
// quads.
TEST_F(SpritePixelTest, WhatStandsSendsNothingHoweverMuchElseStreams)
{
    Ref<ITexture> white = TargetWith(Pixels(static_cast<size_t>(kW) * kH * 4, 255), kW, kH);
    Ref<ITexture> target = Target(kW, kH);
    // Room for at least 290 quads (a batch given up by another test, with
    // up to twice that room, still streams) of which 50 are drawn: 384
    // draws are some 2 MB a frame.
    constexpr int kRoom = 290, kDrawnQuads = 50, kDraws = 384, kStanding = 16;
    Ref<ISprite2D> mover = Sprite(white.Get(), kRoom);
    ASSERT_TRUE(mover);
    mover->SetBlendMode(Opaque);
    const size_t room = Inner(mover.Get())->GetVertexBuffer()->GetBuffer()->GetDesc().byteWidth;
    const size_t moverBytes = static_cast<size_t>(kDrawnQuads) * 4 * Inner(mover.Get())->GetVertexBuffer()->stride;
    ASSERT_GE(room, 5 * moverBytes);
    std::vector<Ref<ISprite2D>> standing;
    const auto standingColour = [](int i) { return Packed(static_cast<uint8_t>(10 * i), 250, 60, 255); };
    for (int i = 0; i < kStanding; ++i) {
        standing.push_back(Sprite(white.Get(), 4));
        ASSERT_TRUE(standing.back());
        standing.back()->SetBlendMode(Opaque);
    }
    const auto fill = [](ISprite2D* sprite, int quads, float x0, float x1, uint32_t colour) {
        sprite->ClearVertices();
        Vector4D corners[4];
        PixelCorners(x0, 0, x1, kH, corners);
        const uint32_t colours[4] = {colour, colour, colour, colour};
        for (int i = 0; i < quads; ++i) sprite->AddQuad(corners, colours, kCorners);
        sprite->UploadVertices();
    };
    for (int f = 0; f < 5; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        graphics->SetRenderTarget(target.Get());
        const CGraphicsDevice::BufferTraffic before = device->GetBufferTraffic();
        for (int d = 0; d < kDraws; ++d) {
            // The mover's quads lie on the left half, the standing sprites'
            // one column each on the right.
            fill(mover.Get(), kDrawnQuads, 0, kW / 2, Packed(static_cast<uint8_t>(d), static_cast<uint8_t>(f), 0, 255));
            ASSERT_EQ(mover->Draw(nullptr, nullptr, nullptr), 0);
            const int i = d % kStanding;
            fill(standing[i].Get(), 4, kW / 2 + i, kW / 2 + i + 1, standingColour(i));
            ASSERT_EQ(standing[i]->Draw(nullptr, nullptr, nullptr), 0);
        }
        graphics->ResetRenderTargets();
        const CGraphicsDevice::BufferTraffic after = device->GetBufferTraffic();
        if (f >= 2) {
            EXPECT_EQ(after.bytesWritten - before.bytesWritten, kDraws * moverBytes);
            EXPECT_EQ(after.storageMade - before.storageMade, 0u);
        }
        const Pixels got = Read(target.Get());
        for (int i = 0; i < kStanding; ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(got[Index(kW / 2 + i, kH / 2) + c], (standingColour(i) >> (8 * c)) & 0xFF) << "sprite " << i;
        const uint32_t moved = Packed(static_cast<uint8_t>(kDraws - 1), static_cast<uint8_t>(f), 0, 255);
        for (int c = 0; c < 4; ++c) ASSERT_EQ(got[Index(3, kH / 2) + c], (moved >> (8 * c)) & 0xFF) << "the mover";
    }
}

// A clear goes through the framebuffer draws use: the bound target cleared
// before its draws shows the colour where they do not draw, and another
// texture cleared between two draws takes the clear while the draws stay
// on the bound target.
TEST_F(SpritePixelTest, ClearsBetweenDrawsLandOnTheirOwnTexture)
{
    Ref<ITexture> white = TargetWith(Pixels(static_cast<size_t>(kW) * kH * 4, 255), kW, kH);
    Ref<ISprite2D> sprite = Sprite(white.Get());
    ASSERT_TRUE(sprite);
    sprite->SetBlendMode(Opaque);
    Ref<ITexture> target = Target(kW, kH);
    Ref<ITexture> other = Target(kW, kH);
    const float blue[4] = {0, 0, 1, 1}, yellow[4] = {1, 1, 0, 1};
    graphics->ClearRenderTarget(target.Get(), blue);
    graphics->SetRenderTarget(target.Get());
    auto drawColumns = [&](int left, int width, uint32_t colour) {
        Vector4D corners[4];
        PixelCorners(static_cast<float>(left), 0, static_cast<float>(left + width), kH, corners);
        const uint32_t colours[4] = {colour, colour, colour, colour};
        sprite->ClearVertices();
        sprite->AddQuad(corners, colours, kCorners);
        sprite->UploadVertices();
        EXPECT_EQ(sprite->Draw(nullptr, nullptr, nullptr), 0);
    };
    const uint32_t red = Packed(255, 0, 0, 255), green = Packed(0, 255, 0, 255);
    drawColumns(0, kW / 4, red);
    graphics->ClearRenderTarget(other.Get(), yellow);
    drawColumns(kW / 4, kW / 4, green);
    graphics->ResetRenderTargets();

    Pixels want = Solid(kW, kH, {0, 0, 255, 255});
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW / 2; ++x) {
            want[Index(x, y) + 0] = x < kW / 4 ? 255 : 0;
            want[Index(x, y) + 1] = x < kW / 4 ? 0 : 255;
            want[Index(x, y) + 2] = 0;
        }
    EXPECT_EQ(MaxDifference(Read(target.Get()), want), 0);
    EXPECT_EQ(MaxDifference(Read(other.Get()), Solid(kW, kH, {255, 255, 0, 255})), 0);
}

TEST_F(SpritePixelTest, EachEffectSetterFeedsItsPassInStoredForm)
{
    const Pixels picture = FullAlpha(Pattern(kW, kH, 21));
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    const float centre[2] = {8, 4};          // pixels
    const float centreUv[2] = {0.25f, 0.25f};  // the same in texture coordinates
    const Vector2D slanted(3, 4), unit(0.6f, 0.8f);
    const Vector3D mono(0.75f, 0.1f, -0.2f);
    const float monoValues[3] = {0.75f, 0.1f, -0.2f};
    const float rotate = 30, levelMin = 0.1f, levelMax = 0.9f, levelPower = 1.5f;
    const struct {
        const char* name;
        std::function<void(ISprite2D*)> set;
        std::function<void(IPostEffect*, ITexture*)> direct;
    } cases[] = {
        {"negative-positive", [](ISprite2D* s) { s->SetNegaposiPower(0.7f); },
         [](IPostEffect* p, ITexture* t) { p->NegaPosi(kWholeRect, t, 0.7f); }},
        {"monochrome", [&](ISprite2D* s) { s->SetMonochrome(&mono); },
         [&](IPostEffect* p, ITexture* t) { p->Monochrome(kWholeRect, t, monoValues); }},
        {"sepia", [](ISprite2D* s) { s->SetSepiaPower(0.6f); },
         [](IPostEffect* p, ITexture* t) { p->Sepia(kWholeRect, t, 0.6f); }},
        {"colour level", [&](ISprite2D* s) { s->SetColorLevel(&levelMin, &levelMax, &levelPower); },
         [&](IPostEffect* p, ITexture* t) { p->ColorLevel(kWholeRect, t, levelMin, levelMax, levelPower); }},
        {"hue and glow", [](ISprite2D* s) { s->SetColorHue(90); s->SetColorGlow(0.2f); },
         [](IPostEffect* p, ITexture* t) { p->HSV(kWholeRect, t, 90, 0, 0, 0.2f); }},
        {"saturation and brightness", [](ISprite2D* s) { s->SetColorSaturation(-0.5f); s->SetColorBrightness(0.1f); },
         [](IPostEffect* p, ITexture* t) { p->HSV(kWholeRect, t, 0, -0.5f, 0.1f, 0); }},
        {"radial blur", [&](ISprite2D* s) { s->SetRadialBlurCenter(centre); s->SetRadialBlurPower(0.04f); },
         [&](IPostEffect* p, ITexture* t) { p->RadialBlur(kWholeRect, t, centreUv, 0.4f); }},
        {"directional blur", [&](ISprite2D* s) { s->SetDirectionalBlurDirection(&slanted); s->SetDirectionalBlurPower(0.5f); },
         [&](IPostEffect* p, ITexture* t) { const float d[2] = {unit.x, unit.y}; p->DirectionalBlur(kWholeRect, t, d, 1.5f); }},
        {"ripple", [&](ISprite2D* s) { s->SetRippleCenter(centre); s->SetRipplePower(2); s->SetRippleFrequency(3); s->SetRipplePhase(0.5f); },
         [&](IPostEffect* p, ITexture* t) {
             const float phase = 0.5f, frequency = 3, power = 0.2f;
             const int wrap = 0;
             p->Ripple(kWholeRect, t, centreUv, &phase, &frequency, &power, &wrap);
         }},
        {"raster", [&](ISprite2D* s) { s->SetRasterRotate(&rotate); s->SetRasterPower(0.05f); s->SetRasterFrequency(4); s->SetRasterPhase(1); },
         [&](IPostEffect* p, ITexture* t) {
             const float phase = 1, frequency = 4, power = 0.05f;
             const int wrap = 0;
             p->Raster(kWholeRect, t, &rotate, &phase, &frequency, &power, &wrap);
         }},
        {"lens", [&](ISprite2D* s) { s->SetLensCenter(centre); s->SetLensRadius(8); s->SetLensPower(0.5f); },
         [&](IPostEffect* p, ITexture* t) { const float radius = 0.5f, power = 0.5f; p->Lens(kWholeRect, t, centreUv, &radius, &power); }},
        {"page", [&](ISprite2D* s) { s->SetPageDirection(&slanted); s->SetPageMove(0.4f); s->SetPageRadius(0.2f); s->SetPageBackColor(0.2f, 0.4f, 0.6f, 1); },
         [&](IPostEffect* p, ITexture* t) { p->Page(kWholeRect, t, t, unit.x, unit.y, 0.4f, 0.2f, Float4{0.2f, 0.4f, 0.6f, 1}, 0); }},
        {"page rolled", [&](ISprite2D* s) { s->SetPageMove(0.3f); s->SetPageMode(1); },
         [&](IPostEffect* p, ITexture* t) { p->Page(kWholeRect, t, t, 0, 1, 0.3f, 0.3f, Float4{1, 1, 1, 1}, 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<ISprite2D> sprite = Sprite(texture.Get());
        sprite->SetBlendMode(Opaque);
        c.set(sprite.Get());
        const Pixels want = Direct(c.direct, texture.Get());
        EXPECT_GT(MaxDifference(want, picture), 8) << "the effect must show";
        EXPECT_LE(MaxDifference(DrawFull(sprite.Get()), want), 1);
    }
}

TEST_F(SpritePixelTest, PassesRunInChainOrderAndTheResultIsKept)
{
    const Pixels picture = FullAlpha(Pattern(kW, kH, 5));
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    Ref<ISprite2D> sprite = Sprite(texture.Get());
    sprite->SetBlendMode(Opaque);
    // Negative-positive runs before sepia, whatever order they were set in.
    sprite->SetSepiaPower(0.8f);
    sprite->SetNegaposiPower(1.0f);
    Ref<ITexture> middle = Target(kW, kH);
    graphics->SetRenderTarget(middle.Get());
    Post()->Begin(kWhole);
    Post()->NegaPosi(kWholeRect, texture.Get(), 1.0f);
    graphics->ResetRenderTargets();
    const Pixels want = Direct([](IPostEffect* p, ITexture* t) { p->Sepia(kWholeRect, t, 0.8f); }, middle.Get());
    EXPECT_LE(MaxDifference(DrawFull(sprite.Get()), want), 1);

    // Without a change the filter hands back its result without drawing:
    // what is put into that target shows as it is.
    CTextureFilter* filter = Inner(sprite.Get())->GetFilter();
    ITexture* result = Inner(sprite.Get())->GetDrawTexture();
    ASSERT_NE(result, texture.Get());
    const unsigned char marker[4] = {9, 99, 199, 255};
    graphics->FillTexture(result, marker);
    EXPECT_EQ(MaxDifference(DrawFull(sprite.Get()), Solid(kW, kH, {9, 99, 199, 255})), 0);
    EXPECT_EQ(filter->parametersChanged, 0);
    // A change below a thousandth is no change; a larger one rebuilds.
    sprite->SetSepiaPower(0.8004f);
    EXPECT_EQ(filter->parametersChanged, 0);
    sprite->Invalidate();
    EXPECT_LE(MaxDifference(DrawFull(sprite.Get()), want), 1);
    // Back to neutral: the targets go and the texture is drawn as it is.
    sprite->SetSepiaPower(0);
    sprite->SetNegaposiPower(0);
    EXPECT_EQ(MaxDifference(DrawFull(sprite.Get()), picture), 0);
    EXPECT_EQ(filter->workA, nullptr);
    EXPECT_EQ(filter->workB, nullptr);
}

TEST_F(SpritePixelTest, FilterApplyRules)
{
    const Pixels picture = FullAlpha(Pattern(kW, kH, 8));
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    Ref<CTextureFilter> filter = Ref<CTextureFilter>::Adopt(new CTextureFilter(graphics.Get()));
    ITexture* out = texture.Get();
    EXPECT_EQ(filter->Apply(texture.Get(), &out), 0);
    EXPECT_EQ(out, nullptr);

    Ref<ITexture> bound = Target(4, 4);
    graphics->SetRenderTarget(bound.Get());
    filter->sepiaPower = 0.5f;
    filter->parametersChanged = 1;
    ASSERT_EQ(filter->Apply(texture.Get(), &out), 1);
    EXPECT_EQ(out, filter->workB) << "the one pass draws into B";
    EXPECT_EQ(graphics->GetRenderTarget(0), bound.Get()) << "the caller's target is bound again";
    ASSERT_EQ(filter->Apply(texture.Get(), &out), 1);
    EXPECT_EQ(out, filter->workB);

    // A held shade mask reruns the chain each time, and goes once every
    // effect is neutral.
    Ref<IShadeMask> shade = Ref<IShadeMask>::Adopt(graphics->CreateShadeMask());
    ASSERT_TRUE(shade);
    CTextureFilter::Hold(filter->shadeMask, shade->GetTexture());
    const int before = shade->GetTexture()->GetRefCount();
    filter->sepiaPower = 0;
    EXPECT_EQ(filter->Apply(texture.Get(), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(filter->shadeMask, nullptr);
    EXPECT_EQ(shade->GetTexture()->GetRefCount(), before - 1);
    graphics->ResetRenderTargets();

    // Effects that need two values run only with both.
    const struct {
        const char* name;
        std::function<void(CTextureFilter&)> set;
        int applied;
    } pairs[] = {
        {"ripple without frequency", [](CTextureFilter& t) { t.ripplePower = 2; }, 0},
        {"ripple", [](CTextureFilter& t) { t.ripplePower = 2; t.rippleFrequency = 1; }, 1},
        {"raster without power", [](CTextureFilter& t) { t.rasterFrequency = 3; }, 0},
        {"lens without radius", [](CTextureFilter& t) { t.lensPower = 1; }, 0},
        {"page at rest", [](CTextureFilter& t) { t.pageMove = 0; t.pageRadius = 0.9f; }, 0},
    };
    for (const auto& p : pairs) {
        Ref<CTextureFilter> fresh = Ref<CTextureFilter>::Adopt(new CTextureFilter(graphics.Get()));
        p.set(*fresh);
        fresh->parametersChanged = 1;
        EXPECT_EQ(fresh->Apply(texture.Get(), &out), p.applied) << p.name;
    }

    // The source rectangle turns from texels into clamped texture units.
    const struct {
        float in[4], want[4];
    } rects[] = {{{8, 4, 16, 8}, {0.25f, 0.25f, 0.5f, 0.5f}}, {{-10, 0, 64, 8}, {0, 0, 1, 0.5f}}};
    for (const auto& r : rects) {
        std::copy(r.in, r.in + 4, filter->sourceRect);
        filter->sourceRectPending = 1;
        filter->Apply(texture.Get(), &out);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(filter->sourceRect[i], r.want[i]) << i;
        EXPECT_EQ(filter->sourceRectPending, 0);
    }
}

TEST_F(SpritePixelTest, SetterStoredFormsAndChangeRules)
{
    Ref<ITexture> texture = Target(256, 256);
    Ref<ISprite2D> sprite = Sprite(texture.Get());
    CTextureFilter* f = Inner(sprite.Get())->GetFilter();
    // Defaults.
    EXPECT_FLOAT_EQ(sprite->GetShadingDensity(), 0.0625f);
    EXPECT_EQ(f->lensCenter[0], 0.5f);
    EXPECT_EQ(f->pageDirection[1], 1.0f);
    EXPECT_EQ(f->pageRadius, 0.3f);
    EXPECT_EQ(sprite->GetColorLevelMax(), 1.0f);
    EXPECT_EQ(sprite->GetColorLevelPower(), 1.0f);

    const float centre[2] = {128, 64};
    EXPECT_EQ(sprite->SetRadialBlurCenter(centre), 0);
    EXPECT_FLOAT_EQ(f->radialCenter[0], 0.5f);
    EXPECT_FLOAT_EQ(f->radialCenter[1], 0.25f);
    EXPECT_EQ(sprite->SetLensRadius(64), 0);
    EXPECT_FLOAT_EQ(f->lensRadius, 0.25f);
    sprite->SetRadialBlurPower(0.4f);
    EXPECT_FLOAT_EQ(f->radialPower, 4.0f);
    sprite->SetDirectionalBlurPower(0.5f);
    EXPECT_FLOAT_EQ(f->directionalPower, 1.5f);
    const Vector2D d(3, 4);
    sprite->SetDirectionalBlurDirection(&d);
    EXPECT_FLOAT_EQ(f->directionalDirection[0], 0.6f);
    EXPECT_FLOAT_EQ(f->directionalDirection[1], 0.8f);
    sprite->SetShadingParameter(2, 0.5f);
    EXPECT_EQ(f->shadingDensity, 128.0f);
    EXPECT_EQ(sprite->GetShadingDensity(), 0.5f);

    // Which calls count as a change.
    const struct {
        const char* name;
        std::function<void()> call;
        int changes;
    } rules[] = {
        {"same hue", [&] { sprite->SetColorHue(0); }, 0},
        {"new hue", [&] { sprite->SetColorHue(0.5f); }, 1},
        {"NaN hue", [&] { sprite->SetColorHue(std::nanf("")); }, 1},
        {"negative-positive 0.5", [&] { sprite->SetNegaposiPower(0.5f); }, 1},
        {"negative-positive 0.5004", [&] { sprite->SetNegaposiPower(0.5004f); }, 0},
        {"negative-positive 0.501", [&] { sprite->SetNegaposiPower(0.501f); }, 1},
        {"glow 0.3", [&] { sprite->SetColorGlow(0.3f); }, 1},
        {"glow 0.3 again", [&] { sprite->SetColorGlow(0.3f); }, 1},
        {"glow 0", [&] { sprite->SetColorGlow(0); }, 0},
        {"same monochrome", [&] { const Vector3D m(0, 0, 0); sprite->SetMonochrome(&m); }, 1},
        {"same colour level", [&] { const float a = 0, b = 1, c = 1; sprite->SetColorLevel(&a, &b, &c); }, 0},
        {"same page back colour", [&] { sprite->SetPageBackColor(1, 1, 1, 1); }, 0},
        {"same page mode", [&] { sprite->SetPageMode(0); }, 0},
        {"page texture", [&] { sprite->SetPageTexture(texture.Get()); }, 1},
        {"same page texture", [&] { sprite->SetPageTexture(texture.Get()); }, 0},
        {"source rectangle", [&] { const float r[4] = {0, 0, 1, 1}; sprite->SetFilterSourceRect(r); }, 1},
    };
    for (const auto& r : rules) {
        f->parametersChanged = 0;
        r.call();
        EXPECT_EQ(f->parametersChanged, r.changes) << r.name;
    }
    EXPECT_EQ(sprite->GetNegaposiPower(), 0.501f);
    EXPECT_EQ(f->glow, 0.0f) << "glow 0 is stored though it is no change";
    sprite->SetPageTexture(nullptr);

    // Without a texture the pixel-based setters store nothing.
    EXPECT_EQ(sprite->SetTexture(nullptr), 0);
    const float other[2] = {1, 1};
    EXPECT_EQ(sprite->SetRippleCenter(other), -1);
    EXPECT_EQ(sprite->SetLensCenter(other), -1);
    EXPECT_EQ(sprite->SetRadialBlurCenter(other), -1);
    EXPECT_EQ(sprite->SetLensRadius(1), -1);
    EXPECT_FLOAT_EQ(f->radialCenter[0], 0.5f);
}

TEST_F(SpritePixelTest, ReserveQuadsCountsWithoutWriting)
{
    Ref<ITexture> texture = Target(4, 4);
    Ref<ISprite2D> sprite = Sprite(texture.Get(), 2);
    EXPECT_EQ(sprite->ReserveQuads(3), 12u);
    EXPECT_EQ(sprite->GetVertexCount(), 12);
    EXPECT_EQ(Inner(sprite.Get())->GetVertexBuffer()->storedCount, 0);
    EXPECT_EQ(sprite->ReserveQuads(1), 4u);
    EXPECT_EQ(Inner(sprite.Get())->GetVertexBuffer()->storedCount, 4);
}

// The shading blur of a uniform picture: every blur keeps the sum of its
// taps, the levels add their weights, the level of no pixels adds nothing.
TEST_F(SpritePixelTest, ShadingPyramidOverAUniformPicture)
{
    double taps = 0, sum = 0;
    double w[8];
    for (int i = 0; i < 8; ++i) sum += w[i] = std::exp(-(2 * i + 1) * (2 * i + 1) * 0.02);
    for (int i = -7; i <= 7; ++i) taps += w[std::abs(i)] / (2 * sum);
    const double kept = taps * taps;  // across, then down
    const struct {
        int w, h;
        double levels;  // sum of the enabled level weights
    } cases[] = {
        {32, 16, 0.225 + 0.05625 + 0.0140625},  // level 3 (2 x 1) is too faint
        {8, 4, 0.225 + 0.05625},                 // level 2 would be 1 x 0: skipped
        {2, 2, 0.225},                           // only the 1 x 1 level
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Ref<ITexture> texture = TargetWith(Solid(c.w, c.h, {40, 80, 120, 200}), c.w, c.h);
        Ref<ISprite2D> sprite = Sprite(texture.Get());
        sprite->SetBlendMode(Opaque);
        sprite->SetShadingParameter(0, 1.0f / 16);
        sprite->SetShadingPower(1);
        const Pixels got = DrawFull(sprite.Get());
        const double scale = kept * (1 + c.levels);
        const Pixels want = Solid(kW, kH, {Byte(40 * scale), Byte(80 * scale), Byte(120 * scale),
                                           Byte(200 * kept)});
        EXPECT_LE(MaxDifference(got, want), 2);
    }
}

// With a shade mask the blur and the levels apply only where the mask's
// alpha is: the left half stays as it is, the right half shades as without
// a mask. Columns near the edge mix through the coarse levels.
TEST_F(SpritePixelTest, ShadeMaskConfinesTheShading)
{
    Ref<IShadeMask> shade = Ref<IShadeMask>::Adopt(graphics->CreateShadeMask());
    ASSERT_TRUE(shade);
    Pixels maskPicture = Solid(kW, kH, {0, 0, 0, 0});
    for (int y = 0; y < kH; ++y)
        for (int x = kW / 2; x < kW; ++x) maskPicture[Index(x, y) + 3] = 255;
    Ref<ITexture> maskSource = TargetWith(maskPicture, kW, kH);
    ASSERT_EQ(graphics->CopyTexture(maskSource.Get(), shade->GetTexture(), 0), 0);

    double taps = 0, sum = 0;
    double w[8];
    for (int i = 0; i < 8; ++i) sum += w[i] = std::exp(-(2 * i + 1) * (2 * i + 1) * 0.02);
    for (int i = -7; i <= 7; ++i) taps += w[std::abs(i)] / (2 * sum);
    const double kept = taps * taps, scale = kept * (1 + 0.225 + 0.05625 + 0.0140625);

    Ref<ITexture> texture = TargetWith(Solid(kW, kH, {40, 80, 120, 200}), kW, kH);
    Ref<ISprite2D> sprite = Sprite(texture.Get());
    sprite->SetBlendMode(Opaque);
    sprite->SetShadingParameter(0, 1.0f / 16);
    sprite->SetShadingPower(1);
    sprite->SetShadeMask(shade.Get());
    const Pixels got = DrawFull(sprite.Get());
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            if (x >= 12 && x < 20) continue;
            const bool shaded = x >= kW / 2;
            const uint8_t want[4] = {shaded ? Byte(40 * scale) : uint8_t(40), shaded ? Byte(80 * scale) : uint8_t(80),
                                     shaded ? Byte(120 * scale) : uint8_t(120), shaded ? Byte(200 * kept) : uint8_t(200)};
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(got[Index(x, y) + c] - want[c]));
        }
    EXPECT_LE(worst, 2);
    // The mask's texture is held until the filter finds nothing to do.
    EXPECT_EQ(Inner(sprite.Get())->GetFilter()->shadeMask, shade->GetTexture());
    sprite->SetShadingPower(0);
    DrawFull(sprite.Get());
    EXPECT_EQ(Inner(sprite.Get())->GetFilter()->shadeMask, nullptr);
}

TEST_F(SpritePixelTest, ShadingLevelsFollowTheKernel)
{
    const unsigned big[4][2] = {{512, 512}, {256, 256}, {128, 128}, {64, 64}};
    ShadingLevels l = ComputeShadingLevels(0, 16, 1, big);
    const float want[4] = {0.225f, 0.05625f, 0.0140625f, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_FLOAT_EQ(l.weights[k], want[k]) << k;
        EXPECT_EQ(l.enabled[k], k < 3) << k;
    }
    for (int level : {1, 3, 7}) {
        l = ComputeShadingLevels(level, 16, 1, big);
        for (int k = 0; k < 4; ++k) EXPECT_FALSE(l.enabled[k]) << level;
    }
    const unsigned thin[4][2] = {{64, 1}, {32, 0}, {16, 0}, {8, 0}};
    l = ComputeShadingLevels(4, 1000, 10, thin);
    EXPECT_TRUE(l.enabled[0]);
    EXPECT_FALSE(l.enabled[1]);
    EXPECT_EQ(l.weights[1], 0.0f);
}

class MaskPixelTest : public SpritePixelTest {
protected:
    Ref<ISpriteMask> Mask(ITexture* texture, int quads = 2)
    {
        return Ref<ISpriteMask>::Adopt(graphics->CreateSpriteMask(texture, quads));
    }
    static CSpriteMask* InnerMask(ISpriteMask* mask) { return static_cast<CSpriteMask_Export*>(mask)->GetObject(); }

    // Left half of the screen in a colour of the given alpha.
    static void FillMask(ISpriteMask* mask, uint8_t alpha)
    {
        Vector4D corners[4];
        PixelCorners(0, 0, kW / 2, kH, corners);
        const uint32_t colour = Packed(10, 20, 30, alpha);
        const uint32_t colours[4] = {colour, colour, colour, colour};
        mask->ClearVertices();
        mask->AddQuad(corners, colours, kCorners);
        mask->UploadVertices();
    }
};

TEST_F(MaskPixelTest, MaskTargetHoldsItsQuadsOverTransparentWhite)
{
    Ref<ISpriteMask> mask = Mask(nullptr);
    ASSERT_TRUE(mask);
    FillMask(mask.Get(), 100);
    mask->SetBlendMode(Opaque);
    EXPECT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    ITexture* target = InnerMask(mask.Get())->GetMaskTarget();
    const Pixels drawn = Read(target);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const std::array<uint8_t, 4> want = x < kW / 2 ? std::array<uint8_t, 4>{10, 20, 30, 100}
                                                           : std::array<uint8_t, 4>{255, 255, 255, 0};
            for (int c = 0; c < 4; ++c) ASSERT_EQ(drawn[Index(x, y) + c], want[c]) << x << "," << y;
        }
    // Nothing new: the target keeps what was put into it.
    const unsigned char marker[4] = {1, 2, 3, 4};
    graphics->FillTexture(target, marker);
    int clear = 1;
    target->TakeChanged(&clear);
    EXPECT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(MaxDifference(Read(target), Solid(kW, kH, {1, 2, 3, 4})), 0);
    // Invalidate redraws it.
    mask->Invalidate();
    EXPECT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(MaxDifference(Read(target), drawn), 0);
}

TEST_F(MaskPixelTest, MaskedBatchesTakeTheMaskAlphaEvenAfterTheWrapperGoes)
{
    Ref<ISpriteMask> mask = Mask(nullptr);
    FillMask(mask.Get(), 64);
    mask->SetBlendMode(Opaque);
    ASSERT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    const Pixels picture = FullAlpha(Pattern(kW, kH, 3));
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    const Pixels under = Solid(kW, kH, {0, 0, 0, 255});
    for (int inverse : {0, 1}) {
        SCOPED_TRACE(inverse);
        mask->SetInverseAlpha(inverse);
        Ref<ISprite2D> sprite = Sprite(texture.Get());
        sprite->SetBlendMode(Alpha);
        sprite->SetMask(mask.Get());
        if (inverse) mask.Reset();  // the sprite holds the mask itself
        const Pixels got = DrawFull(sprite.Get(), &under);
        int worst = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const float m = x < kW / 2 ? 64 / 255.0f : 0.0f;
                const float a = inverse ? 1 - m : m;
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(got[Index(x, y) + c] - Byte(picture[Index(x, y) + c] * a)));
            }
        EXPECT_LE(worst, 2);
    }
}

TEST_F(MaskPixelTest, DiffuseOnlyWritesAlphaAndLeavesModeZero)
{
    Ref<ISpriteMask> mask = Mask(nullptr);
    mask->SetBlendMode(Alpha);
    mask->SetDiffuseOnly(1);
    EXPECT_EQ(InnerMask(mask.Get())->GetBlendMode(), 0);
    // Alpha 100 over transparent white: written as it is, not blended.
    FillMask(mask.Get(), 100);
    ASSERT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    const Pixels got = Read(InnerMask(mask.Get())->GetMaskTarget());
    EXPECT_EQ(got[Index(0, 0) + 3], 100);
    EXPECT_EQ(got[Index(0, 0)], 10);
    mask->SetDiffuseOnly(0);
    EXPECT_EQ(InnerMask(mask.Get())->GetBlendMode(), 0) << "the forced mode stays until SetBlendMode";
}

// A mask made without a texture has 20-byte vertices: a texture given later
// must not make its quads 28 bytes wide.
TEST_F(MaskPixelTest, LateTextureKeepsTheNarrowVertices)
{
    Ref<ISpriteMask> mask = Mask(nullptr, 1);
    Ref<ITexture> texture = TargetWith(Solid(4, 4, {0, 0, 0, 0}), 4, 4);
    ASSERT_EQ(mask->SetTexture(texture.Get()), 0);
    EXPECT_EQ(InnerMask(mask.Get())->GetVertexBuffer()->stride, 20);
    FillMask(mask.Get(), 77);
    EXPECT_EQ(mask->GetVertexCount(), 4);
    mask->SetBlendMode(Opaque);
    ASSERT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    // Drawn untextured: the vertex colour, not the transparent texture.
    const Pixels got = Read(InnerMask(mask.Get())->GetMaskTarget());
    EXPECT_EQ(got[Index(0, 0) + 3], 77);
    EXPECT_EQ(got[Index(kW - 1, 0) + 3], 0);
}

TEST_F(MaskPixelTest, ResizedTargetsAndFailures)
{
    Ref<ISpriteMask> mask = Mask(nullptr);
    const int size[2] = {8, 4};
    ASSERT_EQ(mask->ResizeTarget(size), 0);
    EXPECT_EQ(InnerMask(mask.Get())->GetMaskTarget()->GetTextureSize()[0], 8);
    const int huge[2] = {1 << 20, 4};
    EXPECT_EQ(mask->ResizeTarget(huge), -1);
    EXPECT_EQ(InnerMask(mask.Get())->GetMaskTarget(), nullptr);
    // Without a target the mask draws into nothing, not into the bound one.
    Ref<ITexture> bound = TargetWith(Solid(kW, kH, {5, 6, 7, 8}), kW, kH);
    graphics->SetRenderTarget(bound.Get());
    FillMask(mask.Get(), 255);
    EXPECT_EQ(mask->Draw(nullptr, nullptr, nullptr), 0);
    graphics->ResetRenderTargets();
    EXPECT_EQ(MaxDifference(Read(bound.Get()), Solid(kW, kH, {5, 6, 7, 8})), 0);

    Ref<IShadeMask> shade = Ref<IShadeMask>::Adopt(graphics->CreateShadeMask());
    ASSERT_TRUE(shade);
    EXPECT_EQ(shade->GetTexture()->GetTextureSize()[0], kW);
    EXPECT_EQ(shade->Resize(huge), -1);
    EXPECT_EQ(shade->GetTexture(), nullptr);
    EXPECT_EQ(shade->Resize(size), 0);
    EXPECT_EQ(shade->GetTexture()->GetTextureSize()[1], 4);
}

TEST_F(SpritePixelTest, DisplacementMapMovesTheLookup)
{
    const float values[2] = {0.25f, 0};
    Ref<IDisplacementMap> map = Ref<IDisplacementMap>::Adopt(graphics->CreateDisplacementMap(values));
    ASSERT_TRUE(map);
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_EQ(static_cast<CDisplacementMap*>(map.Get())->GetValues()[0], 0.25f);
    // Red full: a quarter width to the right (green moves by the second
    // value, 0). The right columns clamp to the texture's last column.
    const unsigned char shift[4] = {255, 128, 0, 255};
    graphics->FillTexture(map->GetTexture(), shift);
    const Pixels picture = FullAlpha(Pattern(kW, kH, 17));
    Ref<ITexture> texture = TargetWith(picture, kW, kH);
    Ref<ISprite2D> sprite = Sprite(texture.Get());
    sprite->SetBlendMode(Opaque);
    sprite->SetDisplacementMap(map.Get());
    const Pixels got = DrawFull(sprite.Get());
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(got[Index(x, y) + c] - picture[Index(std::min(x + 8, kW - 1), y) + c]));
    EXPECT_LE(worst, 6);
}

class CustomEffectPixelTest : public GraphicsPixelTest {};

const char kTintShader[] = R"(#version 330 core
uniform sampler2D Texture0;
layout(std140) uniform PS_CB0 {
    vec4 g_Tint;
};
in vec2 v_TexCoord;
layout(location = 0) out vec4 o_Color;
void main() { o_Color = texture(Texture0, v_TexCoord) * g_Tint; }
)";

TEST_F(CustomEffectPixelTest, GlslFromAPackageDrawsOverTheRectangle)
{
    MountPackage({{"shader/Game/psTint.cso", std::vector<uint8_t>(kTintShader, kTintShader + sizeof(kTintShader) - 1)}});
    Ref<ICustomEffect> effect = Ref<ICustomEffect>::Adopt(graphics->CreateCustomEffect("shader/Game/psTint.cso"));
    ASSERT_TRUE(effect);
    Ref<ICustomEffect> again = Ref<ICustomEffect>::Adopt(graphics->CreateCustomEffect("shader/Game/psTint.cso"));
    ASSERT_TRUE(again);
    EXPECT_EQ(graphics->GetShaderManager()->GetReadCount("shader/Game/psTint.cso"), 2) << "read afresh";

    // Texels the size of the rectangle's pixels.
    const Pixels picture = Pattern(16, 8, 9);
    Ref<ITexture> source = TargetWith(picture, 16, 8);
    effect->SetTexture(0, source.Get());
    effect->SetSampler(0, 1, 1);
    IConstantBuffer* tint = effect->GetConstantBufferSet()->CreatePSBuffer(0, 16);
    const float half[4] = {0.5f, 1.0f, 0.25f, 1.0f};
    tint->SetData(0, 0, half, sizeof(half));

    const Pixels under = Solid(kW, kH, {7, 7, 7, 7});
    Ref<ITexture> target = TargetWith(under, kW, kH);
    graphics->SetRenderTarget(target.Get());
    const int rect[4] = {8, 4, 16, 8};
    EXPECT_GE(effect->Draw(rect), 0);
    graphics->ResetRenderTargets();
    const Pixels got = Read(target.Get());
    int worst = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
            for (int c = 0; c < 4; ++c) {
                // The quad spreads the whole texture over the rectangle.
                const int sx = x - 8, sy = y - 4;
                const int want = inside ? static_cast<int>(std::lround(picture[(static_cast<size_t>(sy) * 16 + sx) * 4 + c] * half[c]))
                                        : 7;
                worst = std::max(worst, std::abs(got[(static_cast<size_t>(y) * kW + x) * 4 + c] - want));
            }
        }
    EXPECT_LE(worst, 1);
}

TEST_F(CustomEffectPixelTest, MissingEmptyAndCompiledShadersAreRefused)
{
    const uint8_t compiled[] = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5, 6, 7, 8};
    MountPackage({{"shader/Game/psCompiled.cso", std::vector<uint8_t>(compiled, compiled + sizeof(compiled))}});
    EXPECT_EQ(graphics->CreateCustomEffect(""), nullptr);
    EXPECT_EQ(graphics->CreateCustomEffect("shader/Game/psMissing.cso"), nullptr);
    EXPECT_EQ(graphics->CreateCustomEffectFromShader(compiled, sizeof(compiled)), nullptr);
    EXPECT_EQ(graphics->CreateCustomEffect("shader/Game/psCompiled.cso"), nullptr);
    Ref<CCustomEffect> effect = Ref<CCustomEffect>::Adopt(new CCustomEffect(graphics.Get()));
    EXPECT_EQ(effect->InitializeWithBytecode(compiled, sizeof(compiled)), -3);
    EXPECT_EQ(effect->InitializeWithFile("shader/Game/psCompiled.cso"), -3);
    // Source in memory works.
    Ref<ICustomEffect> fromMemory =
        Ref<ICustomEffect>::Adopt(graphics->CreateCustomEffectFromShader(kTintShader, sizeof(kTintShader) - 1));
    EXPECT_TRUE(fromMemory);
}

}  // namespace
