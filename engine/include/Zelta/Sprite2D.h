#pragma once

// Textured 2D batches: sprites, sprite masks, and the two screen-size
// targets a sprite reads (shade masks and displacement maps). The
// operations are called by position: their order is fixed.

#include <cstdint>

#include "Zelta/Primitive2D.h"

namespace Zelta {

class IShadeMask;

class ISprite2D : public virtual IPrimitive2D {
public:
    virtual void SetSecondTexture(ITexture* texture) = 0;
    // Nonzero: linear sampling; 0: point sampling.
    virtual void SetTextureFiltering(int filtering) = 0;
    using IPrimitive2D::AddQuad;
    using IPrimitive2D::AddQuadTransformed;
    virtual void AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2]) = 0;
    virtual void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                                    const float texCoords[4][2]) = 0;
    // Counts n quads without writing vertices; the stored count before the
    // call plus 4n.
    virtual unsigned ReserveQuads(int n) = 0;
    virtual void SetColorHue(float value) = 0;
    virtual void SetColorSaturation(float value) = 0;
    virtual void SetColorBrightness(float value) = 0;
    virtual void SetColorGlow(float value) = 0;
    virtual void SetColor(const float colour[4]) = 0;
    virtual void Invalidate() = 0;
    virtual void SetNegaposiPower(float power) = 0;
    virtual float GetNegaposiPower() = 0;
    virtual void SetMonochrome(const Vector3D* values) = 0;
    virtual const float* GetMonochrome() = 0;
    virtual void SetSepiaPower(float power) = 0;
    virtual float GetSepiaPower() = 0;
    virtual void SetShadingParameter(int level, float density) = 0;
    virtual void SetShadingPower(float power) = 0;
    virtual int GetShadingLevel() = 0;
    virtual float GetShadingDensity() = 0;
    virtual float GetShadingPower() = 0;
    virtual int SetColorLevel(const float* minimum, const float* maximum, const float* power) = 0;
    virtual float GetColorLevelMin() = 0;
    virtual float GetColorLevelMax() = 0;
    virtual float GetColorLevelPower() = 0;
    virtual void SetWrapOffset(float x, float y) = 0;
    virtual int SetTexture(ITexture* texture) = 0;
    virtual void SetDisplacementMap(IInterface* map) = 0;
    virtual void SetShadeMask(IShadeMask* mask) = 0;
    // Centres are in pixels of the sprite's texture: -1 without a texture.
    virtual int SetRadialBlurCenter(const float center[2]) = 0;
    virtual int SetRadialBlurPower(float power) = 0;
    virtual int SetDirectionalBlurDirection(const Vector2D* direction) = 0;
    virtual int SetDirectionalBlurPower(float power) = 0;
    virtual int SetRippleCenter(const float center[2]) = 0;
    virtual int SetRipplePower(float power) = 0;
    virtual int SetRipplePhase(float phase) = 0;
    virtual int SetRippleFrequency(float frequency) = 0;
    virtual int SetRasterRotate(const float* degrees) = 0;
    virtual int SetRasterPower(float power) = 0;
    virtual int SetRasterPhase(float phase) = 0;
    virtual int SetRasterFrequency(float frequency) = 0;
    virtual int SetLensCenter(const float center[2]) = 0;
    virtual int SetLensRadius(float radius) = 0;
    virtual int SetLensPower(float power) = 0;
    virtual int SetPageDirection(const Vector2D* direction) = 0;
    virtual int SetPageRadius(float radius) = 0;
    virtual int SetPageMove(float move) = 0;
    virtual int SetPageBackColor(float r, float g, float b, float a) = 0;
    virtual int SetPageTexture(ITexture* texture) = 0;
    virtual int SetPageMode(int mode) = 0;
    virtual void SetUVOffset(const float offset[2]) = 0;
    // x, y, width, height in texels of the sprite's texture.
    virtual void SetFilterSourceRect(const float rect[4]) = 0;

protected:
    ~ISprite2D() = default;
};

class ISpriteMask : public ISprite2D {
public:
    virtual void SetDiffuseOnly(int flag) = 0;
    virtual void SetInverseAlpha(int value) = 0;
    // 0, or -1 when no target of that size can be made (the mask then has
    // none).
    virtual int ResizeTarget(const int size[2]) = 0;

protected:
    ~ISpriteMask() = default;
};

// A screen-size render target a sprite's shading blur reads as its mask.
class IShadeMask : public IInterface {
public:
    virtual int Create() = 0;
    // No reference; null before Create.
    virtual ITexture* GetTexture() = 0;
    virtual int Resize(const int size[2]) = 0;

protected:
    ~IShadeMask() = default;
};

// A screen-size render target whose red and green move the texture lookups
// of the batches it is given to.
class IDisplacementMap : public IInterface {
public:
    virtual int Create() = 0;
    virtual ITexture* GetTexture() = 0;
    virtual int Resize(const int size[2]) = 0;

protected:
    ~IDisplacementMap() = default;
};

}  // namespace Zelta
