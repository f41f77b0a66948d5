// Pixel tests of the image post effects on llvmpipe: each effect over a
// non-uniform picture against a CPU reference, and the operations whose
// shader set does not exist drawing nothing.
#include "GraphicsFixture.h"

#include <functional>

namespace {

using namespace ZeltaTest;

// The 2:1 shape lets swapped axes show up as wrong pixels. The distortion test hard-codes the
// matching aspect of 2, so a change of these sizes has to reach that constant as well.
constexpr int kW = 16, kH = 8;
// Begin takes this area in fractions of the target, while the effects take kRect in pixels. Both
// cover the whole target, so each pixel read back has been through the effect.
const float kWhole[4] = {0, 0, 1, 1};
const int kRect[4] = {0, 0, kW, kH};

// Channels in the byte order of the picture, alpha last, with 255 stored as 1.0. References may
// leave 0..1 while they calculate, because Render clamps at the end.
struct Colour {
    float c[4];
};

// Does no bounds check, so callers pass coordinates inside the picture or clamp them first.
Colour Texel(const Pixels& p, int w, int x, int y)
{
    // Widening y before the multiplication keeps the whole index in size_t. In a picture 16 wide,
    // texel (3, 2) starts at byte (2 * 16 + 3) * 4 = 140.
    const size_t i = (static_cast<size_t>(y) * w + x) * 4;
    return {{p[i] / 255.0f, p[i + 1] / 255.0f, p[i + 2] / 255.0f, p[i + 3] / 255.0f}};
}

// What a lookup outside the picture gives: Clamp repeats the nearest edge texel, Wrap tiles the
// picture, and Border yields transparent black.
enum class Edge { Clamp, Wrap, Border };

// Bilinear lookup at (u, v) with texel centres at half-integers.
Colour Sample(const Pixels& p, int w, int h, float u, float v, Edge edge)
{
    // The half-texel shift makes a texel centre land on a whole number, so sampling there returns
    // that texel unblended. With w = 16, u = 0.25 gives x = 3.5, an equal mix of columns 3 and 4.
    const float x = u * w - 0.5f, y = v * h - 0.5f;
    // A plain cast would round towards zero. For x = -0.25, floor gives column -1 with fraction
    // 0.75, where the cast would give column 0 with a negative weight.
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const float fx = x - x0, fy = y - y0;
    auto fetch = [&](int tx, int ty) -> Colour {
        if (edge == Edge::Wrap) {
            // The remainder keeps the sign of a negative operand, hence the second step: -1 % 16
            // is -1, adding 16 gives 15, and the last remainder leaves 15.
            tx = ((tx % w) + w) % w;
            ty = ((ty % h) + h) % h;
        } else if (edge == Edge::Border && (tx < 0 || ty < 0 || tx >= w || ty >= h)) {
            // Tested for each of the four texels rather than for the lookup point, so a sample
            // that straddles the edge fades gradually towards transparent black.
            return {{0, 0, 0, 0}};
        }
        // Only changes coordinates in Clamp mode; the wrapped ones and those that passed the
        // border test are already in range.
        return Texel(p, w, std::clamp(tx, 0, w - 1), std::clamp(ty, 0, h - 1));
    };
    const Colour a = fetch(x0, y0), b = fetch(x0 + 1, y0), c = fetch(x0, y0 + 1), d = fetch(x0 + 1, y0 + 1);
    Colour out;
    // Mixes along x in the upper and the lower row, then mixes the two results along y. Alpha is
    // filtered like the colours, without premultiplying.
    for (int i = 0; i < 4; ++i)
        out.c[i] = (a.c[i] * (1 - fx) + b.c[i] * fx) * (1 - fy) + (c.c[i] * (1 - fx) + d.c[i] * fx) * fy;
    return out;
}

// Builds the expected picture by calling pixel once per target pixel. It passes both the centre in
// 0..1 coordinates, for references that sample, and the integer position, for those that read a
// texel directly.
Pixels Render(int w, int h, const std::function<Colour(float u, float v, int x, int y)>& pixel)
{
    Pixels out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The half-pixel offset matches the one in Sample, so a reference that looks up its
            // own (u, v) gets the source texel back.
            const Colour c = pixel((x + 0.5f) / w, (y + 0.5f) / h, x, y);
            // Clamping comes before the cast, since a value past 1 would otherwise wrap round in
            // eight bits. Rounding is to nearest: 0.5 becomes 127.5 and is stored as 128.
            for (int i = 0; i < 4; ++i)
                out[(static_cast<size_t>(y) * w + x) * 4 + i] =
                    static_cast<uint8_t>(std::lround(std::clamp(c.c[i], 0.0f, 1.0f) * 255.0f));
        }
    return out;
}

// A picture with partial alpha and every pixel different.
Pixels Picture(uint32_t seed)
{
    Pixels p = Pattern(kW, kH, seed);
    // Replaces each alpha byte with a value between 100 and 255, so none is transparent. As i
    // grows by 4 the term grows by 52, and the alphas cycle through 139, 191 and 243.
    for (size_t i = 3; i < p.size(); i += 4) p[i] = static_cast<uint8_t>(100 + (i * 13) % 156);
    return p;
}

class ImageEffectPixelTest : public GraphicsPixelTest {
protected:
    // Runs the effect into a fresh target and reads it back.
    Pixels Run(const std::function<int()>& effect, int w = kW, int h = kH)
    {
        // A new target for each run keeps one case's pixels out of the next. It has to be bound
        // before Begin and the effect, and is unbound again before it is read back.
        Ref<ITexture> target = Target(w, h);
        graphics->SetRenderTarget(target.Get());
        Post()->Begin(kWhole);
        EXPECT_EQ(effect(), 0);
        graphics->SetRenderTarget(nullptr);
        return Read(target.Get());
    }
    // Gives the tests access to GetBlock. The cast is unchecked, so it relies on the fixture's
    // Post() being a CPostEffect.
    CPostEffect* Effects() { return static_cast<CPostEffect*>(Post()); }
};

// The weights add up to 1, so a grey pixel keeps its value.
float Luma(const Colour& c) { return 0.299f * c.c[0] + 0.587f * c.c[1] + 0.114f * c.c[2]; }
// Rebuilds the pixel from its luma and the two chroma offsets, then mixes that tint with the
// original. Strength 0 keeps the pixel, 1 replaces its colour, and alpha passes through.
Colour Tinted(const Colour& c, float strength, float cb, float cr)
{
    const float y = Luma(c);
    // The tint is clamped before the mix; clamping only the result would differ for bright and
    // dark pixels. For y = 0.5, cb = 0.1 and cr = -0.2 the tint is about (0.220, 0.608, 0.677).
    const float tint[3] = {std::clamp(y + 1.402f * cr, 0.0f, 1.0f),
                           std::clamp(y - 0.344136f * cb - 0.714136f * cr, 0.0f, 1.0f),
                           std::clamp(y + 1.772f * cb, 0.0f, 1.0f)};
    Colour out = c;
    for (int i = 0; i < 3; ++i) out.c[i] = c.c[i] + (tint[i] - c.c[i]) * strength;
    return out;
}

// Each case pairs an effect with a function of one source pixel, so the reference needs no
// filtering and reads the picture by integer position.
TEST_F(ImageEffectPixelTest, ColourOperationsMatchCpuReferences)
{
    const Pixels picture = Picture(3);
    Ref<ITexture> source = TargetWith(picture, kW, kH);
    ITexture* s = source.Get();
    // In the order Tinted takes them: strength, then the cb and cr offsets.
    const float mono[3] = {0.75f, 0.1f, -0.2f};
    // The half negative expects flat grey whatever the picture holds, because c + (1 - 2c) * 0.5
    // is 0.5 for any c. The lambdas capture locals by reference and must run within this test.
    const struct {
        const char* name;
        std::function<int()> effect;
        std::function<Colour(const Colour&)> reference;
    } cases[] = {
        {"negative half", [&] { return Post()->NegaPosi(kRect, s, 0.5f); },
         [](const Colour& c) { return Colour{{0.5f, 0.5f, 0.5f, c.c[3]}}; }},
        {"negative", [&] { return Post()->NegaPosi(kRect, s, 1.0f); },
         [](const Colour& c) { return Colour{{1 - c.c[0], 1 - c.c[1], 1 - c.c[2], c.c[3]}}; }},
        {"monochrome", [&] { return Post()->Monochrome(kRect, s, mono); },
         [&](const Colour& c) { return Tinted(c, mono[0], mono[1], mono[2]); }},
        {"sepia", [&] { return Post()->Sepia(kRect, s, 0.6f); },
         [](const Colour& c) { return Tinted(c, 0.6f, -0.091f, 0.056f); }},
        {"levels", [&] { return Post()->ColorLevel(kRect, s, 0.2f, 0.8f, 2.0f); },
         [](const Colour& c) {
             Colour out = c;
             // Maps 0.2..0.8 onto 0..1 and raises it to 1 / 2.0: 0.35 becomes 0.25, then 0.5.
             // Clamping first keeps a negative base out of pow, which would return NaN.
             for (int i = 0; i < 3; ++i) out.c[i] = std::pow(std::clamp((c.c[i] - 0.2f) / 0.6f, 0.0f, 1.0f), 0.5f);
             return out;
         }},
        // A third of a turn of hue moves red to green, green to blue, blue to red.
        {"hue turn", [&] { return Post()->HSV(kRect, s, 120.0f, 1.0f, 1.0f, 0.0f); },
         [](const Colour& c) { return Colour{{c.c[2], c.c[0], c.c[1], c.c[3]}}; }},
        {"no saturation", [&] { return Post()->HSV(kRect, s, 0.0f, 0.0f, 0.5f, 0.1f); },
         [](const Colour& c) {
             // With saturation 0 all three colours equal the value, which is the largest channel,
             // scaled and then offset. A largest channel of 0.8 gives 0.8 * 0.5 + 0.1 = 0.5.
             const float v = std::max({c.c[0], c.c[1], c.c[2]}) * 0.5f + 0.1f;
             return Colour{{v, v, v, c.c[3]}};
         }},
    };
    for (const auto& c : cases) {
        const Pixels got = Run(c.effect);
        const Pixels want = Render(kW, kH, [&](float, float, int x, int y) { return c.reference(Texel(picture, kW, x, y)); });
        EXPECT_LE(MaxDifference(got, want), 2) << c.name;
    }
}

// Every reference here works out where a pixel reads from and samples the source there, so the
// edge mode matters as soon as that point leaves the picture.
TEST_F(ImageEffectPixelTest, DistortionsMoveTheLookup)
{
    const Pixels picture = Picture(4);
    Ref<ITexture> source = TargetWith(picture, kW, kH);
    ITexture* s = source.Get();
    // Horizontal offsets are multiplied by this to measure both axes in picture heights, which
    // keeps rings and lenses round, and are divided by it again before sampling.
    const float aspect = 2.0f;  // 16 × 8
    const float center[2] = {0.4f, 0.6f};
    const float phase = 0.25f, frequency = 3.0f, power = 0.5f, angle = 30.0f, radius = 0.5f, lensPower = 0.8f;
    const int wrap = 1, border = 0;
    // Here 0.5 * 128 / 8 / 16 = 0.5, a shift of up to half the picture height, enough to push
    // lookups past the edges.
    const float amplitude = power * 128.0f / kH / 16.0f;
    const float twoPi = 6.2831855f, waveFrequency = frequency * 0.049087387f * kH, wavePhase = phase * twoPi;
    auto ripple = [&](float u, float v, Edge edge) {
        const float dx = (u - center[0]) * aspect, dy = v - center[1];
        const float distance = std::sqrt(dx * dx + dy * dy);
        const float shift = std::sin(distance * waveFrequency - wavePhase) * amplitude;
        // At the exact centre there is no direction to shift in; the zero avoids dividing 0 by 0.
        const float nx = distance > 0 ? dx / distance : 0, ny = distance > 0 ? dy / distance : 0;
        return Sample(picture, kW, kH, center[0] + (dx + nx * shift) / aspect, center[1] + dy + ny * shift, edge);
    };
    const float radians = angle * 0.017453292f;
    // a is the direction lookups are shifted in, and b, perpendicular to it, the direction the
    // wave advances in. At 30 degrees they are about (0.866, 0.5) and (-0.5, 0.866).
    const float ax = std::cos(radians), ay = std::sin(radians), bx = -ay, by = ax;
    const struct {
        const char* name;
        std::function<int()> effect;
        std::function<Colour(float, float)> reference;
    } cases[] = {
        {"ripple, wrapped", [&] { return Post()->Ripple(kRect, s, center, &phase, &frequency, &power, &wrap); },
         [&](float u, float v) { return ripple(u, v, Edge::Wrap); }},
        {"ripple, border", [&] { return Post()->Ripple(kRect, s, center, &phase, &frequency, &power, &border); },
         [&](float u, float v) { return ripple(u, v, Edge::Border); }},
        {"raster", [&] { return Post()->Raster(kRect, s, &angle, &phase, &frequency, &power, &wrap); },
         [&](float u, float v) {
             // Pixels with the same position along b share one shift, so whole lines move
             // together.
             const float along = u * aspect * bx + v * by;
             const float shift = std::sin(along * waveFrequency - wavePhase) * amplitude;
             return Sample(picture, kW, kH, u + ax * shift / aspect, v + ay * shift, Edge::Wrap);
         }},
        {"lens", [&] { return Post()->Lens(kRect, s, center, &radius, &lensPower); },
         [&](float u, float v) {
             const float dx = (u - center[0]) * aspect, dy = v - center[1];
             const float r = std::sqrt(dx * dx + dy * dy) / radius;
             // The inner case equals 1 - lensPower * (1 - r)², so lookups are pulled towards the
             // centre: the scale is 0.2 at r = 0 and 0.8 at r = 0.5. It reaches 1 at the rim, so
             // the picture has no jump there.
             const float scale = r < 1 ? 1 + (r - 1) * lensPower * (1 - r) : 1;
             return Sample(picture, kW, kH, center[0] + dx * scale / aspect, center[1] + dy * scale, Edge::Clamp);
         }},
    };
    for (const auto& c : cases) {
        const Pixels got = Run(c.effect);
        const Pixels want = Render(kW, kH, [&](float u, float v, int, int) { return c.reference(u, v); });
        EXPECT_LE(MaxDifference(got, want), 3) << c.name;
    }
    // Without power the picture stays as it was.
    const float none = 0.0f;
    EXPECT_LE(MaxDifference(Run([&] { return Post()->Ripple(kRect, s, center, &phase, &frequency, &none, &wrap); }),
                            picture), 1);
}

TEST_F(ImageEffectPixelTest, BlursAlongALine)
{
    const Pixels picture = Picture(6);
    Ref<ITexture> source = TargetWith(picture, kW, kH);
    ITexture* s = source.Get();
    // The direction has length 5 and the reference uses 0.6 and 0.8, so the effect is expected to
    // normalise it; only the separate strength sets the blur length.
    const float center[2] = {0.3f, 0.7f}, direction[2] = {3.0f, 4.0f};
    const float texel[2] = {1.0f / kW, 1.0f / kH};
    // Averages 17 equally weighted samples from the start point to start + 16 steps, both ends
    // included.
    auto average = [&](float u0, float v0, float du, float dv) {
        Colour sum{{0, 0, 0, 0}};
        for (int i = 0; i <= 16; ++i) {
            const Colour c = Sample(picture, kW, kH, u0 + du * i, v0 + dv * i, Edge::Clamp);
            for (int k = 0; k < 4; ++k) sum.c[k] += c.c[k] / 17.0f;
        }
        return sum;
    };
    const Pixels radial = Run([&] { return Post()->RadialBlur(kRect, s, center, 0.5f); });
    EXPECT_LE(MaxDifference(radial, Render(kW, kH, [&](float u, float v, int, int) {
                  // Sixteen steps cover half the way to the centre. A pixel at u = 0.9 averages
                  // from 0.9 to 0.6, with the centre at 0.3.
                  return average(u, v, (center[0] - u) * 0.5f / 16, (center[1] - v) * 0.5f / 16);
              })), 2);
    const Pixels directional = Run([&] { return Post()->DirectionalBlur(kRect, s, direction, 3.0f); });
    // Half the blur's extent: 3 texels along (0.6, 0.8), which is 1.8 columns and 2.4 rows.
    const float sx = texel[0] * 3.0f * 0.6f, sy = texel[1] * 3.0f * 0.8f;
    EXPECT_LE(MaxDifference(directional, Render(kW, kH, [&](float u, float v, int, int) {
                  // Starts one half-extent before the pixel and ends one after it, so the ninth
                  // sample is the pixel itself.
                  return average(u - sx, v - sy, sx * 2 / 16, sy * 2 / 16);
              })), 2);
}

TEST_F(ImageEffectPixelTest, PageTurnShowsTheBackBehindTheFold)
{
    const Pixels front = Picture(7), back = Picture(8);
    Ref<ITexture> source = TargetWith(front, kW, kH), reverse = TargetWith(back, kW, kH);
    const Float4 shade{0.0f, 0.0f, 0.0f, 0.5f};
    const float move = 0.4f, radius = 0.2f;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const Pixels got = Run([&] { return Post()->Page(kRect, source.Get(), reverse.Get(), 1.0f, 0.0f, move, radius, shade, mode); });
        const Pixels want = Render(kW, kH, [&](float u, float v, int x, int y) {
            // The fold line stands at u = 0.4 and the curl is 0.2 wide. By pixel centres, columns
            // 0 to 5 show the back, 6 to 9 the shaded curl and 10 to 15 the flat front.
            const float past = u - move;
            if (past < 0) return Texel(back, kW, x, y);
            if (past >= radius) return Texel(front, kW, x, y);
            // Runs from 1 at the fold line down to 0 at the curl's far end, so both the shade and
            // the shifted lookup vanish where the flat page starts.
            const float depth = 1 - past / radius;
            // Only mode 1 bends the picture. Column 6 has past = 0.00625 and depth about 0.97, so
            // it reads near u = 0.594 instead of 0.406.
            Colour page = mode == 1 ? Sample(front, kW, kH, u + (radius - past) * depth, v, Edge::Clamp)
                                    : Texel(front, kW, x, y);
            // Multiplying is enough because the shade colour is black; another colour would need a
            // real mix. Alpha stays unshaded.
            for (int i = 0; i < 3; ++i) page.c[i] *= 1 - shade.w * depth;
            return page;
        });
        EXPECT_LE(MaxDifference(got, want), 2);
    }
    // Read after the loop, so it reflects the call with mode 1. The index counts floats: 6 is byte
    // 24.
    const float* block = reinterpret_cast<const float*>(Effects()->GetBlock(kBlockPage)->data());
    EXPECT_FLOAT_EQ(block[6], 1.0f);
}

TEST_F(ImageEffectPixelTest, BloomAddsAtMostTheLevelsItReads)
{
    const Pixels base = Picture(9);
    Ref<ITexture> source = TargetWith(base, kW, kH);
    std::vector<Ref<ITexture>> levels;
    std::vector<ITexture*> raw;
    // levels owns the textures and raw only borrows them, so levels has to outlive the draws.
    // Growth of the vector moves the references, not the textures, and the raw pointers stay
    // valid.
    for (int i = 0; i < 10; ++i) {
        levels.push_back(TargetWith(Solid(kW, kH, {4, 3, 2, 255}), kW, kH));
        raw.push_back(levels.back().Get());
    }
    // Ten levels asked for: the eight the shader reads are bound, no more.
    for (unsigned count : {0u, 3u, 10u}) {
        SCOPED_TRACE(count);
        const Pixels got = Run([&] { return Post()->Bloom(kRect, source.Get(), raw.data(), count); });
        // Three levels add (12, 9, 6) to the bytes and eight add (32, 24, 16). A ninth would add 4
        // more to red, beyond the tolerance of 1 unless red is already saturated.
        const float n = static_cast<float>(std::min(count, 8u));
        const Pixels want = Render(kW, kH, [&](float, float, int x, int y) {
            Colour c = Texel(base, kW, x, y);
            c.c[0] += n * 4 / 255.0f;
            c.c[1] += n * 3 / 255.0f;
            c.c[2] += n * 2 / 255.0f;
            return c;
        });
        EXPECT_LE(MaxDifference(got, want), 1);
    }
}

TEST_F(ImageEffectPixelTest, DepthOfFieldAndToneMapping)
{
    const Pixels picture = Picture(10);
    Ref<ITexture> source = TargetWith(picture, kW, kH);
    Ref<ITexture> sharp = TargetWith(Solid(kW, kH, {0, 0, 0, 255}), kW, kH);
    // Passed in place of sharp as the depth input: full red asks for the full blur, zero red for
    // none.
    Ref<ITexture> blurred = TargetWith(Solid(kW, kH, {255, 0, 0, 255}), kW, kH);
    EXPECT_LE(MaxDifference(Run([&] {
                  return Post()->DOFBlur(kRect, source.Get(), sharp.Get(), nullptr, nullptr, nullptr, 0, nullptr);
              }), picture), 1) << "depth 0 keeps the picture";
    for (int variant : {0, 1, 2}) {
        const Pixels got = Run([&] {
            return Post()->DOFBlur(kRect, source.Get(), blurred.Get(), nullptr, nullptr, nullptr, variant, nullptr);
        });
        const Pixels want = Render(kW, kH, [&](float, float, int x, int y) {
            Colour sum{{0, 0, 0, 0}};
            int n = 0;
            for (int j = -2; j <= 2; ++j)
                for (int i = -2; i <= 2; ++i) {
                    // Variant 0 averages the 5 × 5 square, 1 only the row and 2 only the column,
                    // so n ends at 25, 5 and 5.
                    if ((variant == 1 && j != 0) || (variant == 2 && i != 0)) continue;
                    // Clamped positions still count, so edge texels weigh more near the border: at
                    // x = 0 the offsets -2, -1 and 0 all read column 0.
                    const Colour c = Texel(picture, kW, std::clamp(x + i, 0, kW - 1), std::clamp(y + j, 0, kH - 1));
                    for (int k = 0; k < 4; ++k) sum.c[k] += c.c[k];
                    ++n;
                }
            for (int k = 0; k < 4; ++k) sum.c[k] /= static_cast<float>(n);
            return sum;
        });
        EXPECT_LE(MaxDifference(got, want), 1) << variant;
    }
    // The final pass scales by key / average luminance and compresses.
    Ref<ITexture> average = TargetWith(Solid(1, 1, {92, 92, 92, 255}), 1, 1);
    const Pixels mapped = Run([&] { return Post()->ToneMapping(kRect, source.Get(), 4, average.Get(), nullptr); });
    EXPECT_LE(MaxDifference(mapped, Render(kW, kH, [&](float, float, int x, int y) {
                  Colour c = Texel(picture, kW, x, y);
                  for (int i = 0; i < 3; ++i) {
                      // The average is 92 / 255, about 0.361, so colours are scaled by about
                      // 0.499. A full channel becomes 0.499 and then 0.499 / 1.499 = 0.333.
                      const float scaled = c.c[i] * 0.18f / (92 / 255.0f);
                      c.c[i] = scaled / (1 + scaled);
                  }
                  return c;
              })), 2);
}

TEST_F(ImageEffectPixelTest, MissingShaderSetsDrawNothing)
{
    const Pixels picture = Picture(11);
    Ref<ITexture> source = TargetWith(picture, kW, kH);
    // The target starts with a known colour instead of going through Run, so that any drawn pixel
    // shows. The comparison below is exact.
    const Pixels untouched = Solid(kW, kH, {7, 7, 7, 255});
    const std::function<int()> effects[] = {
        [&] { return Post()->DOFBlur(kRect, source.Get(), source.Get(), nullptr, nullptr, nullptr, 3, nullptr); },
        [&] { return Post()->ToneMapping(kRect, source.Get(), 5, nullptr, nullptr); },
        [&] { return Post()->Page(kRect, source.Get(), source.Get(), 1, 0, 0.5f, 0.1f, Float4{0, 0, 0, 0}, 2); },
    };
    for (const auto& effect : effects) {
        Ref<ITexture> target = TargetWith(untouched, kW, kH);
        graphics->SetRenderTarget(target.Get());
        Post()->Begin(kWhole);
        // A missing shader set is not reported as an error: the call still returns 0.
        EXPECT_EQ(effect(), 0);
        graphics->SetRenderTarget(nullptr);
        EXPECT_EQ(Read(target.Get()), untouched);
    }
    // A group of size 0 would pass without a check, as the inner loop then never runs.
    for (int group = 28; group <= 43; ++group)
        for (unsigned variant = 0; variant < static_cast<unsigned>(GetShaderGroupSize(group)); ++variant)
            EXPECT_NE(graphics->GetShader(group, variant), nullptr) << group << "/" << variant;
}

}  // namespace
