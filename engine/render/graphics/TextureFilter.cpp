/*
 * Runs a chain of picture effects over a source texture and reports the result. Apply decides
 * whether work is needed, then sends the picture through the passes in a fixed order; a pass that
 * is switched off returns its input untouched. Active passes alternate between two work targets,
 * with output naming the one written last, so a result can be reused until a parameter or the
 * source changes. Shading is the one effect with several steps and extra temporary targets. The
 * filter counts its own references to textures, but output is only an alias of a work target.
 */
#include "render/graphics/TextureFilter.h"

#include <algorithm>
#include <cmath>

#include "Zelta/Texture.h"
#include "render/graphics/GraphicsObject.h"
#include "render/graphics/PostEffect.h"

namespace Zelta {

namespace {

// Samples a bell curve at the odd distances 1, 3 up to 15. The first weight starts at exp(-0.02),
// about 0.98, and the last at exp(-4.5), about 0.011. Dividing by twice the sum makes the eight
// add up to one half, so a kernel that uses each weight on both sides totals one.
struct BlurWeights {
    float w[8];
    BlurWeights()
    {
        float sum = 0;
        for (int i = 0; i < 8; ++i) {
            w[i] = std::exp(-static_cast<float>((2 * i + 1) * (2 * i + 1)) * 0.02f);
            sum += w[i];
        }
        for (float& v : w) v /= 2.0f * sum;
    }
};

const BlurWeights kBlurWeights;

// Takes the pointer by reference and clears it, so releasing the same field twice does no harm.
void ReleaseField(ITexture*& field)
{
    if (field) field->Release();
    field = nullptr;
}

}  // namespace

const float* GetShadingBlurWeights() { return kBlurWeights.w; }

// Turns the shading settings into one weight per blur level. With level 0, density 128 and power
// 1, e is 0.05625 * 128 * 9 = 64.8. The levels divide it by 36, 144, 576 and 2304, giving 1
// (capped), 0.45, 0.1125 and about 0.028. Enabled levels always form an unbroken run from the
// first.
ShadingLevels ComputeShadingLevels(int level, float density, float power, const unsigned levelSizes[4][2])
{
    ShadingLevels out{{0, 0, 0, 0}, {false, false, false, false}};
    float c = 0, b = 0;
    switch (level) {
    case 0: c = 3; b = 0.05625f; break;
    case 2: c = 5; b = 0.15625f; break;
    case 4: c = 10; b = 0.625f; break;
    default: return out;
    }
    const float e = b * density * power * c * c;
    const float counts[4] = {4, 16, 64, 256};
    for (int k = 0; k < 4; ++k) {
        // A level with no pixels is never drawn nor sampled, and neither is
        // any level below it (each is made from the one above).
        if (levelSizes && (levelSizes[k][0] == 0 || levelSizes[k][1] == 0)) break;
        const float n = counts[k] * c * c;
        const float weight = std::min(n, e) / n;
        // Stops once a level would add less than one step of an 8-bit channel. With density 8 in
        // the example above, e is 4.05 and the fourth weight, about 0.0018, falls below 1/255.
        // Written as a negated test, it also stops on a NaN.
        if (!(weight * (counts[k] - 1) / counts[k] >= 1.0f / 255.0f)) break;
        out.weights[k] = weight;
        out.enabled[k] = true;
    }
    return out;
}

void CTextureFilter::Hold(ITexture*& field, ITexture* texture)
{
    // The new reference is taken before the old one is dropped. In the other order, storing the
    // texture already held could destroy it.
    if (texture) texture->AddRef();
    if (field) field->Release();
    field = texture;
}

CTextureFilter::CTextureFilter(CGraphics* graphics) : m_graphics(graphics) { ListenToDeviceState(); }

CTextureFilter::~CTextureFilter()
{
    ReleaseTargets();
    ReleaseField(pageTexture);
}

// Drops the shade mask along with the targets but leaves the page texture, which the destructor
// releases separately.
void CTextureFilter::ReleaseTargets()
{
    ReleaseField(workA);
    ReleaseField(workB);
    ReleaseField(shadingTarget);
    ReleaseField(shadeMask);
    for (int k = 0; k < 4; ++k) {
        ReleaseField(levelsA[k]);
        ReleaseField(levelsB[k]);
    }
    output = nullptr;
}

bool CTextureFilter::IsNeutral() const
{
    // These tests must agree with the conditions of the passes below. An effect added there but
    // not here would never run on its own, because Apply returns early when this is true.
    return !(pageMove > 0) && !(ripplePower > 0 && rippleFrequency > 0) && !(rasterPower > 0 && rasterFrequency > 0) &&
           !(radialPower > 0) && !(directionalPower > 0) && !(shadingPower > 0) && !(negaPosiPower > 0) &&
           !(monochrome[0] > 0) && !(sepiaPower > 0) &&
           colourLevel[0] == 0 && colourLevel[1] == 1 && colourLevel[2] == 1 && hue == 0 && saturation == 0 &&
           brightness == 0 && glow == 0 && !(lensRadius > 0 && lensPower > 0);
}

int CTextureFilter::CreateWorkTargets(const int size[2])
{
    ReleaseField(workA);
    ReleaseField(workB);
    workA = m_graphics->CreateRenderTarget(size[0], size[1], 2, 0, 0, 0);
    workB = m_graphics->CreateRenderTarget(size[0], size[1], 2, 0, 0, 0);
    // The first pass therefore writes workB, since NextTarget moves to the other target before
    // returning it.
    output = workA;
    // Both targets or neither: one alone would leave a pass reading and writing the same texture.
    if (!workA || !workB) {
        ReleaseField(workA);
        ReleaseField(workB);
        output = nullptr;
        return -1;
    }
    return 0;
}

int CTextureFilter::Apply(ITexture* source, ITexture** out)
{
    // A mask's contents can change without the filter being told, so holding one forces a full
    // run, as a resize does.
    if (resized || shadeMask) {
        parametersChanged = 1;
        sourceChanged = 1;
        resized = 0;
    }
    // A pending rectangle is in texels and can be converted only once a source gives its size. On
    // a source 256 wide, an x of 64 becomes 0.25. Results are clamped to 0..1, and a zero-sized
    // side gives 0 instead of a division by zero.
    if (sourceRectPending && source) {
        const int* size = source->GetTextureSize();
        const float w = static_cast<float>(size[0]), h = static_cast<float>(size[1]);
        auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
        sourceRect[0] = unit(w > 0 ? sourceRect[0] / w : 0.0f);
        sourceRect[2] = unit(w > 0 ? sourceRect[2] / w : 0.0f);
        sourceRect[1] = unit(h > 0 ? sourceRect[1] / h : 0.0f);
        sourceRect[3] = unit(h > 0 ? sourceRect[3] / h : 0.0f);
        sourceRectPending = 0;
    }
    if (!parametersChanged && !output) {
        *out = nullptr;
        parametersChanged = sourceChanged = 0;
        return 0;
    }
    // With nothing to do the targets are given back, and the null result tells the caller to draw
    // the source itself.
    if (IsNeutral()) {
        parametersChanged = sourceChanged = 0;
        *out = nullptr;
        ReleaseTargets();
        return 0;
    }
    // The changed flags stay set here, so the work is done on a later call once both are present.
    if (!source || !m_graphics->GetPostEffect()) {
        *out = nullptr;
        return 0;
    }
    ITexture* previous = m_graphics->GetRenderTarget(0);
    // With no change since the last run, the earlier result is returned and no pass is drawn.
    ITexture* result = output;
    if (parametersChanged || sourceChanged) {
        if (!output) {
            if (CreateWorkTargets(source->GetTextureSize()) < 0) return 0;
            const unsigned char clear[4] = {0, 0, 0, 0};
            m_graphics->SetRenderTarget(workA);
            m_graphics->Clear(1, clear);
            m_graphics->SetRenderTarget(workB);
            m_graphics->Clear(1, clear);
        }
        // Each pass feeds the next, so the order is part of the look: lens distorts a picture
        // already blurred and coloured.
        result = source;
        result = ApplyPage(result);
        result = ApplyRipple(result);
        result = ApplyRaster(result);
        result = ApplyRadialBlur(result);
        result = ApplyDirectionalBlur(result);
        result = ApplyShading(result);
        result = ApplyNegaPosi(result);
        result = ApplyMonochrome(result);
        result = ApplySepia(result);
        result = ApplyColorLevel(result);
        result = ApplyHSV(result);
        result = ApplyLens(result);
        parametersChanged = sourceChanged = 0;
        // The passes bound their own targets: the caller's comes back.
        m_graphics->SetRenderTarget(previous);
    }
    *out = result;
    // Returns 1 only when some pass really produced a new picture; if each handed back its input,
    // result is still the source.
    return result && result != source ? 1 : 0;
}

void CTextureFilter::BeginDraw(ITexture* target, int rect[4])
{
    m_graphics->GetPostEffect()->Begin(sourceRect);
    m_graphics->SetRenderTarget(target);
    const int* size = target->GetTextureSize();
    rect[0] = 0;
    rect[1] = 0;
    rect[2] = size[0];
    rect[3] = size[1];
}

ITexture* CTextureFilter::NextTarget()
{
    // After the first pass the input is the current output, so switching to the other target keeps
    // a pass from sampling what it draws into.
    output = output == workA ? workB : workA;
    return output;
}

// Shared frame of the one-step effects. The target is switched only when the effect runs, so
// skipped effects do not disturb the alternation.
template <class Draw>
ITexture* CTextureFilter::SimplePass(bool runs, ITexture* input, Draw draw)
{
    if (!runs) return input;
    ITexture* target = NextTarget();
    int rect[4];
    BeginDraw(target, rect);
    draw(m_graphics->GetPostEffect(), rect, input);
    return target;
}

ITexture* CTextureFilter::ApplyPage(ITexture* input)
{
    return SimplePass(pageMove > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        const Float4 colour{pageBackColour[0], pageBackColour[1], pageBackColour[2], pageBackColour[3]};
        post->Page(rect, in, pageTexture ? pageTexture : in, pageDirection[0], pageDirection[1], pageMove, pageRadius,
                   colour, pageMode);
    });
}

ITexture* CTextureFilter::ApplyRipple(ITexture* input)
{
    return SimplePass(ripplePower > 0 && rippleFrequency > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        // Ripple power is scaled down for the shader, so 5 becomes 0.5; raster power is passed on
        // unscaled.
        const float power = ripplePower * 0.1f;
        post->Ripple(rect, in, rippleCenter, &ripplePhase, &rippleFrequency, &power, &wrap);
    });
}

ITexture* CTextureFilter::ApplyRaster(ITexture* input)
{
    return SimplePass(rasterPower > 0 && rasterFrequency > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->Raster(rect, in, &rasterRotate, &rasterPhase, &rasterFrequency, &rasterPower, &wrap);
    });
}

ITexture* CTextureFilter::ApplyRadialBlur(ITexture* input)
{
    return SimplePass(radialPower > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->RadialBlur(rect, in, radialCenter, radialPower);
    });
}

ITexture* CTextureFilter::ApplyDirectionalBlur(ITexture* input)
{
    return SimplePass(directionalPower > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->DirectionalBlur(rect, in, directionalDirection, directionalPower);
    });
}

ITexture* CTextureFilter::ApplyNegaPosi(ITexture* input)
{
    return SimplePass(negaPosiPower > 0, input,
                      [&](IPostEffect* post, const int* rect, ITexture* in) { post->NegaPosi(rect, in, negaPosiPower); });
}

ITexture* CTextureFilter::ApplyMonochrome(ITexture* input)
{
    return SimplePass(monochrome[0] > 0, input,
                      [&](IPostEffect* post, const int* rect, ITexture* in) { post->Monochrome(rect, in, monochrome); });
}

ITexture* CTextureFilter::ApplySepia(ITexture* input)
{
    return SimplePass(sepiaPower > 0, input,
                      [&](IPostEffect* post, const int* rect, ITexture* in) { post->Sepia(rect, in, sepiaPower); });
}

ITexture* CTextureFilter::ApplyColorLevel(ITexture* input)
{
    const bool runs = colourLevel[0] != 0 || colourLevel[1] != 1 || colourLevel[2] != 1;
    return SimplePass(runs, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->ColorLevel(rect, in, colourLevel[0], colourLevel[1], colourLevel[2]);
    });
}

ITexture* CTextureFilter::ApplyHSV(ITexture* input)
{
    const bool runs = hue != 0 || saturation != 0 || brightness != 0 || glow != 0;
    return SimplePass(runs, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->HSV(rect, in, hue, saturation, brightness, glow);
    });
}

ITexture* CTextureFilter::ApplyLens(ITexture* input)
{
    return SimplePass(lensRadius > 0 && lensPower > 0, input, [&](IPostEffect* post, const int* rect, ITexture* in) {
        post->Lens(rect, in, lensCenter, &lensRadius, &lensPower);
    });
}

// Builds a chain of ever smaller copies, blurs the full picture and each copy in two directions,
// and combines them by weight. When the main temporary target cannot be had, the input passes
// through unchanged.
ITexture* CTextureFilter::ApplyShading(ITexture* input)
{
    if (!(shadingPower > 0)) return input;
    const int* size = input->GetTextureSize();
    const unsigned width = static_cast<unsigned>(std::max(size[0], 0)), height = static_cast<unsigned>(std::max(size[1], 0));
    unsigned levelSizes[4][2];
    for (int k = 0; k < 4; ++k) {
        // Each level halves the one before: 640 by 480 gives 320 by 240 down to 40 by 30. A side
        // of 12 gives 6, 3, 1 and 0, so the last level is left out.
        levelSizes[k][0] = width >> (k + 1);
        levelSizes[k][1] = height >> (k + 1);
    }
    if (!shadingTarget) {
        shadingTarget = m_graphics->GetTemporaryRenderTarget(1, width, height, 2, 0, 0, 0);
        if (!shadingTarget) return input;
        for (int k = 0; k < 4; ++k) {
            // Levels of no pixels are left out: nothing can be made, drawn
            // or sampled at that size.
            if (levelSizes[k][0] == 0 || levelSizes[k][1] == 0) break;
            // The two targets of a level are equal in size and differ in index, which keeps them
            // separate textures under the temporary target keys.
            levelsA[k] = m_graphics->GetTemporaryRenderTarget(0, levelSizes[k][0], levelSizes[k][1], 2, 0, 0, 0);
            levelsB[k] = m_graphics->GetTemporaryRenderTarget(1, levelSizes[k][0], levelSizes[k][1], 2, 0, 0, 0);
        }
    }
    ShadingLevels levels = ComputeShadingLevels(shadingLevel, shadingDensity, shadingPower, levelSizes);
    for (int k = 0; k < 4; ++k) {
        // A level without both targets also takes out those below it, as they would be made from
        // it.
        if (!levelsA[k] || !levelsB[k]) {
            for (int j = k; j < 4; ++j) {
                levels.enabled[j] = false;
                levels.weights[j] = 0;
            }
            break;
        }
    }
    IPostEffect* post = m_graphics->GetPostEffect();
    const unsigned char zero[4] = {0, 0, 0, 0};
    m_graphics->FillTexture(shadingTarget, zero);
    for (int k = 0; k < 4; ++k) {
        if (!levels.enabled[k]) continue;
        m_graphics->FillTexture(levelsA[k], zero);
        m_graphics->FillTexture(levelsB[k], zero);
    }
    int rect[4];
    for (int k = 0; k < 4; ++k) {
        if (!levels.enabled[k]) break;
        BeginDraw(levelsA[k], rect);
        // The first level shrinks the input and the later ones shrink the level above, so this
        // loop has to run from large to small.
        post->DownSample(rect, k == 0 ? input : levelsA[k - 1], 4);
    }
    const float* weights = GetShadingBlurWeights();
    auto blur = [&](ITexture* target, ITexture* from, int direction) {
        BeginDraw(target, rect);
        if (shadeMask)
            post->GaussianBlurWithMask(rect, from, shadeMask, weights, direction, shadingPower);
        else
            post->GaussianBlur(rect, from, weights, direction, shadingPower);
    };
    ITexture* across = NextTarget();
    m_graphics->FillTexture(across, zero);
    blur(across, input, 0);
    for (int k = 3; k >= 0; --k)
        if (levels.enabled[k]) blur(levelsB[k], levelsA[k], 0);
    // This may be the very target the input came in on. It can be overwritten now because the
    // levels and the first blur have already read it.
    ITexture* down = NextTarget();
    blur(down, across, 1);
    // The second direction goes back from B to A, so the finished levels sit in levelsA, where the
    // combining step reads them.
    for (int k = 3; k >= 0; --k)
        if (levels.enabled[k]) blur(levelsA[k], levelsB[k], 1);
    BeginDraw(shadingTarget, rect);
    if (shadeMask)
        post->MultipleGaussianBlurCommitWithMask(rect, down, levelsA, levels.weights, 4, shadeMask);
    else
        post->MultipleGaussianBlurCommit(rect, down, levelsA, levels.weights, 4);
    // The combined picture is copied back into a work target because later passes and the cached
    // output deal only with those two.
    ITexture* result = NextTarget();
    BeginDraw(result, rect);
    post->Copy(rect, shadingTarget, 0, 1.0f);
    return result;
}

}  // namespace Zelta
