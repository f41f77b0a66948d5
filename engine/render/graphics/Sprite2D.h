/*
 * Batches textured quads and prepares the image they are drawn with. A sprite keeps its source
 * image and a texture filter side by side: FilterTexture runs the filter over the image and picks
 * the draw texture, and the effect getters read straight from the filter, so effect values have
 * one home. The mask variant reuses the same batch but renders into a target it owns, which is
 * handed out together with its camera flag and inverse alpha. Callers hold the wrappers at the
 * end, which pass calls on to the owned object and supply corner texture coordinates when none are
 * given.
 */
#pragma once

// Sprites: quad batches with texture coordinates, one image, an optional
// second texture and a picture-effect filter; sprite masks, which draw into
// a screen-size target of their own that masked batches sample; the shade
// mask; and the wrappers handed to callers.

#include <cstdint>

#include "Zelta/Sprite2D.h"
#include "render/graphics/Primitive2D.h"
#include "render/graphics/TextureFilter.h"

namespace Zelta {

// One sprite vertex: clip-space position, colour (R in the lowest byte) and
// texture coordinate.
struct SpriteVertex {
    float position[4];
    uint32_t colour;
    float texCoord[2];
};
// 16 bytes of position, 4 of colour and 8 of texture coordinate make 28. CSpriteMask compares the
// batch's stride with this size to tell textured vertices from plain ones, so a new or padded
// field must not slip in unnoticed.
static_assert(sizeof(SpriteVertex) == 28);

class CSprite2D : public CPrimitive2D {
public:
    CSprite2D(CGraphics* graphics, ITexture* texture, int filtering, int creationValue);
    ~CSprite2D() override;

    void Invalidate() override;
    int Draw(const Vector2D* offset, const float colour[4], const float* alpha) override;
    void PrepareStages() override;
    using CPrimitive2D::AddQuad;
    using CPrimitive2D::AddQuadTransformed;
    // The using lines above keep the base class overloads visible. Without them these two
    // declarations would hide the forms of the same name that take no texture coordinates.
    virtual void AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2]);
    virtual void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                                    const float texCoords[4][2]);
    virtual unsigned ReserveQuads(int n);
    virtual void SetSecondTexture(ITexture* texture);
    // Stores the choice and touches no device state; SetTextureSampler turns it into a sampler
    // later.
    virtual void SetTextureFiltering(int filtering) { m_filtering = filtering; }
    // Hue, saturation, brightness and glow share one filter pass. It runs as soon as one of the
    // four differs from zero, so negative values count too.
    virtual void SetColorHue(float value);
    virtual void SetColorSaturation(float value);
    virtual void SetColorBrightness(float value);
    virtual void SetColorGlow(float value);
    virtual void SetNegaposiPower(float power);
    // Reads the filter's field directly. The sprite keeps no second copy that could drift from
    // what the passes use.
    virtual float GetNegaposiPower() { return m_filter->negaPosiPower; }
    // The first component acts as the switch: the filter skips the monochrome pass unless it is
    // above zero, whatever the other components hold.
    virtual void SetMonochrome(const Vector3D* values);
    // Hands out the filter's own values, not a copy, so the pointer must not outlive the sprite
    // and later changes show through it.
    virtual const float* GetMonochrome() { return m_filter->monochrome; }
    virtual void SetSepiaPower(float power);
    virtual float GetSepiaPower() { return m_filter->sepiaPower; }
    // Blur levels exist for level values 0, 2 and 4. With another value ComputeShadingLevels
    // leaves all four levels disabled.
    virtual void SetShadingParameter(int level, float density);
    virtual void SetShadingPower(float power);
    virtual int GetShadingLevel() { return m_filter->shadingLevel; }
    // The filter holds density at 256 times the value given here, so a stored 128 reads back as
    // 0.5. ComputeShadingLevels works with the stored, larger number.
    virtual float GetShadingDensity() { return m_filter->shadingDensity / 256.0f; }
    virtual float GetShadingPower() { return m_filter->shadingPower; }
    virtual int SetColorLevel(const float* minimum, const float* maximum, const float* power);
    // The three slots are minimum, maximum and power in that order. The values 0, 1 and 1 leave
    // the picture alone, and the filter then skips the pass.
    virtual float GetColorLevelMin() { return m_filter->colourLevel[0]; }
    virtual float GetColorLevelMax() { return m_filter->colourLevel[1]; }
    virtual float GetColorLevelPower() { return m_filter->colourLevel[2]; }
    virtual void SetWrapOffset(float x, float y);
    virtual int SetTexture(ITexture* texture);
    // While the filter holds a shade mask it repeats its passes on each Apply instead of reusing
    // the last result, so a mask costs time even when no parameter changes.
    virtual void SetShadeMask(IShadeMask* mask);
    virtual int SetRadialBlurCenter(const float center[2]);
    virtual int SetRadialBlurPower(float power);
    virtual int SetDirectionalBlurDirection(const Vector2D* direction);
    virtual int SetDirectionalBlurPower(float power);
    virtual int SetRippleCenter(const float center[2]);
    // The ripple pass needs both power and frequency above zero; setting one of them alone changes
    // nothing in the picture. The raster pass follows the same rule.
    virtual int SetRipplePower(float power);
    virtual int SetRipplePhase(float phase);
    virtual int SetRippleFrequency(float frequency);
    virtual int SetRasterRotate(const float* degrees);
    virtual int SetRasterPower(float power);
    virtual int SetRasterPhase(float phase);
    virtual int SetRasterFrequency(float frequency);
    virtual int SetLensCenter(const float center[2]);
    // Radius and power must both be above zero for the lens pass to run.
    virtual int SetLensRadius(float radius);
    virtual int SetLensPower(float power);
    virtual int SetPageDirection(const Vector2D* direction);
    virtual int SetPageRadius(float radius);
    // A move of zero or less switches the whole page effect off, whatever the other page values
    // are.
    virtual int SetPageMove(float move);
    virtual int SetPageBackColor(float r, float g, float b, float a);
    // When the filter has no page texture, the page pass uses its own input picture in that place.
    virtual int SetPageTexture(ITexture* texture);
    virtual int SetPageMode(int mode);
    virtual void SetFilterSourceRect(const float rect[4]);

    CTextureFilter* GetFilter() const { return m_filter; }
    // The unfiltered source. Code that wants what is really put on the quads needs GetDrawTexture,
    // which can be the filter's result instead.
    ITexture* GetTexture() const { return m_texture.Get(); }
    ITexture* GetDrawTexture() const { return m_drawTexture; }
    // True while draws use the point-wrap or linear-wrap sampler.
    bool UsesWrap() const;
    int GetTextureFiltering() const { return m_filtering; }

protected:
    // Runs the filter over the texture: the draw texture becomes its result
    // when it gives one.
    void FilterTexture();
    // Sets the sampler of stage index from the filtering and wrap choice.
    void SetTextureSampler(int index);
    // Builds and stores one 28-byte quad.
    void AppendSpriteQuad(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                          const float texCoords[4][2]);
    // Converts a point in texels of the texture to texture coordinates and
    // stores it when it differs: -1 without a texture.
    int StoreCentre(float field[2], const float center[2]);

    // A plain pointer that holds no reference. When it is the filter's result, the filter owns
    // that target and may release it on a later run, so refresh it through FilterTexture rather
    // than relying on an old value.
    ITexture* m_drawTexture = nullptr;
    // Held by reference so the source outlives the caller's own use of it; the filter needs it
    // again whenever a parameter changes.
    Ref<ITexture> m_texture;
    Ref<ITexture> m_secondTexture;
    int m_filtering;
    int m_creationValue;
    float m_wrapOffset[2] = {0, 0};
    // The getters dereference this without a null test, so it must stay valid for the sprite's
    // whole life.
    CTextureFilter* m_filter;  // owned
};

// Plays two roles: a sprite batch that collects quads, and a mask source that answers with the
// target, camera flag and inverse alpha that masked drawing needs.
class CSpriteMask final : public CSprite2D, public CMaskSource {
public:
    CSpriteMask(CGraphics* graphics, ITexture* texture);

    int Initialize(const unsigned* quads) override;
    void PrepareStages() override;
    using CSprite2D::AddQuad;
    using CSprite2D::AddQuadTransformed;
    void AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2]) override;
    void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                            const float texCoords[4][2]) override;
    // Takes the place of Draw for callers: the exported wrapper routes its Draw here, while the
    // inherited Draw with its three arguments still exists on the object itself.
    int DrawMask();
    // Asks the target on each call instead of caching a pointer, so the answer follows a
    // ResizeTarget.
    ITexture* GetMaskTarget() override { return m_target.Get(); }
    int HasCamera() override { return m_camera ? 1 : 0; }
    // Kept as an int and widened here, so a value set as 1 is read as 1.0.
    float GetInverseAlpha() override { return static_cast<float>(m_inverseAlpha); }
    void SetDiffuseOnly(int flag);
    void SetInverseAlpha(int value) { m_inverseAlpha = value; }
    int ResizeTarget(const int size[2]) { return m_target.Resize(size); }

private:
    // Textured forms need the 28-byte vertices: a mask made without a
    // texture keeps 20-byte ones whatever texture it is given later.
    bool HasTexturedVertices() const { return m_texture && m_stride == static_cast<int>(sizeof(SpriteVertex)); }

    int m_inverseAlpha = 0;
    CScreenTarget m_target;
};

// A thin counted object around one screen target. Other code sees it through IShadeMask and
// samples the texture it returns.
class CShadeMask final : public CBaseObject, public IShadeMask {
public:
    // Construction just ties the target to the graphics object. Making it is left to Create, which
    // can report failure through its return value where a constructor could not.
    explicit CShadeMask(CGraphics* graphics) : m_target(graphics) {}
    ZELTA_FORWARD_REFCOUNT()
    int Create() override { return m_target.Create(); }
    ITexture* GetTexture() override { return m_target.Get(); }
    int Resize(const int size[2]) override { return m_target.Resize(size); }

private:
    CScreenTarget m_target;
};

// Every operation of a sprite interface, forwarded to the object the
// wrapper owns.
template <class Interface, class Object>
class CSpriteForwarder : public CBatchForwarder<Interface, Object> {
public:
    using CBatchForwarder<Interface, Object>::CBatchForwarder;
    using CBatchForwarder<Interface, Object>::m_object;

    // Reached without texture coordinates: the quad's corners take the
    // texture's corners.
    void AddQuad(const Vector4D positions[4], const uint32_t colours[4]) override
    {
        // The three-argument call picks the textured overload, so even plain quads reach the
        // object with texture coordinates. It is a virtual call, and for a mask it lands in the
        // mask's own override.
        m_object->AddQuad(positions, colours, kCorners);
    }
    void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4]) override
    {
        // Texture coordinates are passed next to the matrix as they are, so a plain transformed
        // quad still shows the whole image.
        m_object->AddQuadTransformed(matrix, positions, colours, kCorners);
    }
    void SetSecondTexture(ITexture* texture) override { m_object->SetSecondTexture(texture); }
    void SetTextureFiltering(int filtering) override { m_object->SetTextureFiltering(filtering); }
    void AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2]) override
    {
        m_object->AddQuad(positions, colours, texCoords);
    }
    void AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                            const float texCoords[4][2]) override
    {
        m_object->AddQuadTransformed(matrix, positions, colours, texCoords);
    }
    unsigned ReserveQuads(int n) override { return m_object->ReserveQuads(n); }
    void SetColorHue(float v) override { m_object->SetColorHue(v); }
    void SetColorSaturation(float v) override { m_object->SetColorSaturation(v); }
    void SetColorBrightness(float v) override { m_object->SetColorBrightness(v); }
    void SetColorGlow(float v) override { m_object->SetColorGlow(v); }
    void SetColor(const float colour[4]) override { m_object->SetColor(colour); }
    void Invalidate() override { m_object->Invalidate(); }
    void SetNegaposiPower(float v) override { m_object->SetNegaposiPower(v); }
    float GetNegaposiPower() override { return m_object->GetNegaposiPower(); }
    void SetMonochrome(const Vector3D* v) override { m_object->SetMonochrome(v); }
    const float* GetMonochrome() override { return m_object->GetMonochrome(); }
    void SetSepiaPower(float v) override { m_object->SetSepiaPower(v); }
    float GetSepiaPower() override { return m_object->GetSepiaPower(); }
    void SetShadingParameter(int level, float density) override { m_object->SetShadingParameter(level, density); }
    void SetShadingPower(float v) override { m_object->SetShadingPower(v); }
    int GetShadingLevel() override { return m_object->GetShadingLevel(); }
    float GetShadingDensity() override { return m_object->GetShadingDensity(); }
    float GetShadingPower() override { return m_object->GetShadingPower(); }
    int SetColorLevel(const float* minimum, const float* maximum, const float* power) override
    {
        return m_object->SetColorLevel(minimum, maximum, power);
    }
    float GetColorLevelMin() override { return m_object->GetColorLevelMin(); }
    float GetColorLevelMax() override { return m_object->GetColorLevelMax(); }
    float GetColorLevelPower() override { return m_object->GetColorLevelPower(); }
    void SetWrapOffset(float x, float y) override { m_object->SetWrapOffset(x, y); }
    int SetTexture(ITexture* texture) override { return m_object->SetTexture(texture); }
    void SetDisplacementMap(IInterface* map) override
    {
        // The cast yields null when the object is not a CDisplacementMap, so an object of another
        // kind arrives as null instead of being misread. Naming CPrimitive2D calls that class's
        // version directly, without virtual dispatch.
        m_object->CPrimitive2D::SetDisplacementMap(dynamic_cast<CDisplacementMap*>(map));
    }
    void SetShadeMask(IShadeMask* mask) override { m_object->SetShadeMask(mask); }
    int SetRadialBlurCenter(const float c[2]) override { return m_object->SetRadialBlurCenter(c); }
    int SetRadialBlurPower(float v) override { return m_object->SetRadialBlurPower(v); }
    int SetDirectionalBlurDirection(const Vector2D* d) override { return m_object->SetDirectionalBlurDirection(d); }
    int SetDirectionalBlurPower(float v) override { return m_object->SetDirectionalBlurPower(v); }
    int SetRippleCenter(const float c[2]) override { return m_object->SetRippleCenter(c); }
    int SetRipplePower(float v) override { return m_object->SetRipplePower(v); }
    int SetRipplePhase(float v) override { return m_object->SetRipplePhase(v); }
    int SetRippleFrequency(float v) override { return m_object->SetRippleFrequency(v); }
    int SetRasterRotate(const float* v) override { return m_object->SetRasterRotate(v); }
    int SetRasterPower(float v) override { return m_object->SetRasterPower(v); }
    int SetRasterPhase(float v) override { return m_object->SetRasterPhase(v); }
    int SetRasterFrequency(float v) override { return m_object->SetRasterFrequency(v); }
    int SetLensCenter(const float c[2]) override { return m_object->SetLensCenter(c); }
    int SetLensRadius(float v) override { return m_object->SetLensRadius(v); }
    int SetLensPower(float v) override { return m_object->SetLensPower(v); }
    int SetPageDirection(const Vector2D* d) override { return m_object->SetPageDirection(d); }
    int SetPageRadius(float v) override { return m_object->SetPageRadius(v); }
    int SetPageMove(float v) override { return m_object->SetPageMove(v); }
    int SetPageBackColor(float r, float g, float b, float a) override { return m_object->SetPageBackColor(r, g, b, a); }
    int SetPageTexture(ITexture* texture) override { return m_object->SetPageTexture(texture); }
    int SetPageMode(int mode) override { return m_object->SetPageMode(mode); }
    void SetUVOffset(const float offset[2]) override { m_object->SetUVOffset(offset); }
    void SetFilterSourceRect(const float rect[4]) override { m_object->SetFilterSourceRect(rect); }

protected:
    // Corner order is (0,0), (1,0), (0,1), (1,1), row by row and not around the edge. Positions
    // passed without coordinates must follow it: with the second and third swapped, the image
    // would be mirrored across its diagonal.
    static constexpr float kCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
};

// Adds nothing of its own: the forwarder already covers the interface, and the inherited
// constructors take the object to wrap.
class CSprite2D_Export final : public CSpriteForwarder<ISprite2D, CSprite2D> {
public:
    using CSpriteForwarder<ISprite2D, CSprite2D>::CSpriteForwarder;
};

// Adds the operations that only masks have and replaces Draw; the remaining calls behave as on a
// plain sprite wrapper.
class CSpriteMask_Export final : public CSpriteForwarder<ISpriteMask, CSpriteMask> {
public:
    using CSpriteForwarder<ISpriteMask, CSpriteMask>::CSpriteForwarder;
    // The mask draws into its own target: the three arguments do not apply.
    int Draw(const Vector2D*, const float*, const float*) override { return m_object->DrawMask(); }
    void SetDiffuseOnly(int flag) override { m_object->SetDiffuseOnly(flag); }
    void SetInverseAlpha(int value) override { m_object->SetInverseAlpha(value); }
    int ResizeTarget(const int size[2]) override { return m_object->ResizeTarget(size); }
};

}  // namespace Zelta
