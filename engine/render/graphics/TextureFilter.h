#pragma once

// The picture-effect chain every sprite owns: twelve post-effect passes run
// over the sprite's texture through two work targets of the filter's own,
// rebuilt only when a parameter, the source or the screen size changed.
// The sprite's effect setters write the parameter fields directly.

#include "Zelta/DeviceStateListener.h"
#include "Zelta/Interface.h"

namespace Zelta {

class CGraphics;
class ITexture;

// How much each of the four pyramid levels adds to the shading blur, and
// whether it takes part at all.
struct ShadingLevels {
    float weights[4];
    bool enabled[4];
};
// level 0, 2 or 4 picks the kernel; levelSizes are the four levels' sizes
// (a level of zero width or height never takes part, nor do those below it).
ShadingLevels ComputeShadingLevels(int level, float density, float power, const unsigned levelSizes[4][2]);

// The eight Gaussian weights of the shading blurs.
const float* GetShadingBlurWeights();

class CTextureFilter final : public CBaseObject, public CGraphicsDeviceStateListener {
public:
    explicit CTextureFilter(CGraphics* graphics);
    ~CTextureFilter() override;

    // 1 when *out is a filtered texture to draw instead of source.
    int Apply(ITexture* source, ITexture** out);
    int CreateWorkTargets(const int size[2]);
    bool IsNeutral() const;

    ITexture* ApplyPage(ITexture* input);
    ITexture* ApplyRipple(ITexture* input);
    ITexture* ApplyRaster(ITexture* input);
    ITexture* ApplyRadialBlur(ITexture* input);
    ITexture* ApplyDirectionalBlur(ITexture* input);
    ITexture* ApplyShading(ITexture* input);
    ITexture* ApplyNegaPosi(ITexture* input);
    ITexture* ApplyMonochrome(ITexture* input);
    ITexture* ApplySepia(ITexture* input);
    ITexture* ApplyColorLevel(ITexture* input);
    ITexture* ApplyHSV(ITexture* input);
    ITexture* ApplyLens(ITexture* input);

    void OnResizeEnd() override { resized = 1; }

    // Replaces a counted texture field.
    static void Hold(ITexture*& field, ITexture* texture);

    int parametersChanged = 0;
    int sourceChanged = 0;
    int wrap = 0;
    int resized = 0;
    int sourceRectPending = 0;
    float sourceRect[4] = {0, 0, 1, 1};
    float negaPosiPower = 0;
    float monochrome[3] = {0, 0, 0};  // power, Cb, Cr
    float sepiaPower = 0;
    float shadingPower = 0;
    int shadingLevel = 0;
    float shadingDensity = 16.0f;
    ITexture* output = nullptr;
    ITexture* workA = nullptr;
    ITexture* workB = nullptr;
    ITexture* shadingTarget = nullptr;
    ITexture* shadeMask = nullptr;
    float colourLevel[3] = {0, 1, 1};  // minimum, maximum, power
    float hue = 0, saturation = 0, brightness = 0, glow = 0;
    float radialCenter[2] = {0, 0};
    float radialPower = 0;
    float directionalDirection[2] = {0, 0};
    float directionalPower = 0;
    float rippleCenter[2] = {0, 0};
    float ripplePhase = 0, rippleFrequency = 0, ripplePower = 0;
    float rasterRotate = 0, rasterPhase = 0, rasterFrequency = 0, rasterPower = 0;
    float lensRadius = 0;
    float lensPower = 0;
    float lensCenter[2] = {0.5f, 0.5f};
    float pageRadius = 0.3f;
    float pageMove = 0;
    float pageDirection[2] = {0, 1};
    float pageBackColour[4] = {1, 1, 1, 1};
    ITexture* pageTexture = nullptr;
    int pageMode = 0;
    ITexture* levelsA[4] = {};
    ITexture* levelsB[4] = {};

private:
    // Binds the other work target after Begin; null when there is none.
    ITexture* NextTarget();
    void ReleaseTargets();
    template <class Draw>
    ITexture* SimplePass(bool runs, ITexture* input, Draw draw);
    // Begin, bind target, and the target's whole rectangle.
    void BeginDraw(ITexture* target, int rect[4]);

    CGraphics* m_graphics;
};

}  // namespace Zelta
