/*
 * Draws textured quads on top of the 2D quad batch and renders sprite masks into a target of their
 * own. The effect setters do no drawing: they store values in the sprite's texture filter and
 * raise its change flags. At draw time the current texture goes through FilterTexture, which picks
 * the texture to draw, and PrepareStages binds that choice, so it must be made before the batch is
 * drawn. Quads are stored beforehand with texture coordinates in 28-byte vertices. The mask
 * follows the same path but draws only when something may have changed, and puts the previous
 * render target back afterwards.
 */
#include "render/graphics/Sprite2D.h"

#include <cstring>

#include "Zelta/Matrix4x4.h"
#include "Zelta/Texture.h"
#include "Zelta/Vector.h"
#include "render/ShaderTable.h"
#include "render/graphics/GraphicsObject.h"

namespace Zelta {

namespace {

// Stores value when it differs from field (a NaN always differs) and tells
// whether it did.
template <class T>
bool StoreIfChanged(T& field, T value)
{
    if (!(field != value)) return false;
    field = value;
    return true;
}

// Powers compared to a thousandth: smaller steps are not changes.
bool ThousandthsDiffer(float a, float b)
{
    // Scales and truncates, so 0.5004 and 0.5009 both become 500 and count as equal. The upper
    // bound is the largest float below 2 to the 32nd, which keeps the conversion to unsigned
    // defined; a NaN fails both tests and becomes 0.
    auto thousandths = [](float v) {
        const float scaled = v * 1000.0f;
        // Negative and out-of-range values all count as 0.
        return scaled >= 0.0f && scaled < 4294967040.0f ? static_cast<unsigned>(scaled) : 0u;
    };
    return thousandths(a) != thousandths(b);
}

}  // namespace

// ---- sprite ----------------------------------------------------------------------

CSprite2D::CSprite2D(CGraphics* graphics, ITexture* texture, int filtering, int creationValue)
    : CPrimitive2D(graphics, texture ? Sprite2D : Primitive2D),
      m_texture(Ref<ITexture>::Share(texture)),
      m_filtering(filtering),
      m_creationValue(creationValue),
      m_filter(new CTextureFilter(graphics))
{
}

// The filter is held through a plain pointer created in the constructor, so its reference has to
// be given back by hand.
CSprite2D::~CSprite2D()
{
    m_texture.Reset();
    m_secondTexture.Reset();
    m_filter->Release();
}

// Marks both the batch and the filter as stale: the base flag is what DrawMask tests, while the
// two filter flags cover its settings and its source picture.
void CSprite2D::Invalidate()
{
    CPrimitive2D::Invalidate();
    m_filter->parametersChanged = 1;
    m_filter->sourceChanged = 1;
}

// A nonzero offset on either axis can push texture lookups past the edge, so clamping would smear
// the border. Exact comparison with 0 is intended: the smallest shift already selects wrapping.
bool CSprite2D::UsesWrap() const
{
    return m_wrapOffset[0] != 0 || m_uvOffset[0] != 0 || m_wrapOffset[1] != 0 || m_uvOffset[1] != 0;
}

// The sampler array is ordered point-clamp, point-wrap, linear-clamp, linear-wrap. Filtering on
// with a wrap offset gives 2 + 1 = 3, linear-wrap; filtering off without an offset gives 0,
// point-clamp.
void CSprite2D::SetTextureSampler(int index)
{
    const int wrap = UsesWrap() ? 1 : 0;
    m_graphics->SetSampler(index, m_samplers[(m_filtering ? 2 : 0) + wrap].Get());
}

// Replaces m_drawTexture only when the filter reports 1 and hands back a texture. Otherwise the
// value stays as it was, so callers must first set it to the unfiltered texture.
void CSprite2D::FilterTexture()
{
    const int wrap = UsesWrap() ? 1 : 0;
    // The offsets can change without any flag being raised, so a switch between clamping and
    // wrapping is detected here and forces the filter to take both its settings and its source as
    // new.
    if (wrap != m_filter->wrap) {
        m_filter->wrap = wrap;
        m_filter->parametersChanged = 1;
        m_filter->sourceChanged = 1;
    }
    ITexture* filtered = nullptr;
    if (m_filter->Apply(m_texture.Get(), &filtered) == 1 && filtered) m_drawTexture = filtered;
}

int CSprite2D::Draw(const Vector2D* offset, const float colour[4], const float* alpha)
{
    m_drawTexture = m_texture.Get();
    if (m_resized) Invalidate();
    if (m_texture) FilterTexture();
    // The vertex size decides, not the texture: coordinates exist only in 28-byte vertices. Flag 3
    // is a plain draw with the textured bit, 1 a plain draw without it.
    const bool textured = m_stride == static_cast<int>(sizeof(SpriteVertex));
    const int status = DrawBatch(textured ? 3 : 1, offset, colour, alpha);
    // Both stages are emptied even when the draw failed, so neither texture stays bound as a
    // shader input if it is later used as a render target.
    m_graphics->SetTexture(0, nullptr);
    m_graphics->SetTexture(1, nullptr);
    return status < 0 ? status : 0;
}

// Binds the texture chosen by the current draw, filtered or not, and the second texture beside it.
// Both stages get the same sampler choice.
void CSprite2D::PrepareStages()
{
    m_graphics->SetTexture(0, m_drawTexture);
    m_graphics->SetTexture(1, m_secondTexture.Get());
    m_graphics->UnbindShaders();
    m_graphics->SetDepthStencil(m_depth.Get());
    SetTextureSampler(0);
    SetTextureSampler(1);
}

// Builds the four vertices locally and copies them in one piece, so a quad is stored whole or not
// at all. Without positions or texture coordinates nothing is stored or flagged; missing colours
// mean opaque white.
void CSprite2D::AppendSpriteQuad(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                                 const float texCoords[4][2])
{
    if (!positions || !texCoords) return;
    SpriteVertex vertices[4];
    for (int i = 0; i < 4; ++i) {
        const float in[4] = {positions[i].x, positions[i].y, positions[i].z, positions[i].w};
        if (matrix) {
            for (int c = 0; c < 4; ++c) {
                float sum = 0;
                // The position is a row vector multiplied from the left, so translation sits in
                // row 3. With an identity matrix whose m[3][0] is 5, the point (2, 0, 0, 1) gets x
                // = 2 + 5 = 7.
                for (int r = 0; r < 4; ++r) sum += in[r] * matrix->m[r][c];
                vertices[i].position[c] = sum;
            }
        } else {
            std::memcpy(vertices[i].position, in, sizeof(in));
        }
        vertices[i].colour = colours ? colours[i] : 0xFFFFFFFFu;
        vertices[i].texCoord[0] = texCoords[i][0];
        vertices[i].texCoord[1] = texCoords[i][1];
    }
    m_quadsAdded = 1;
    // Only a batch of 28-byte vertices takes these; Reserve counts the
    // request even when the quad does not fit.
    if (!m_vertices || m_stride != static_cast<int>(sizeof(SpriteVertex))) return;
    if (void* out = m_vertices->Reserve(4)) std::memcpy(out, vertices, sizeof(vertices));
}

void CSprite2D::AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2])
{
    AppendSpriteQuad(nullptr, positions, colours, texCoords);
}

void CSprite2D::AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                                   const float texCoords[4][2])
{
    AppendSpriteQuad(matrix, positions, colours, texCoords);
}

// Returns the stored vertex count from before the call plus the requested vertices: with 8 stored
// and n = 3 the result is 8 + 12 = 20, whatever Reserve answers. The old count must be read before
// Reserve, which may move it. A negative n asks for 0.
unsigned CSprite2D::ReserveQuads(int n)
{
    const unsigned count = n > 0 ? 4u * static_cast<unsigned>(n) : 0u;
    if (!m_vertices) return count;
    const unsigned before = static_cast<unsigned>(m_vertices->storedCount);
    m_vertices->Reserve(count);
    return before + count;
}

void CSprite2D::SetSecondTexture(ITexture* texture) { m_secondTexture = Ref<ITexture>::Share(texture); }

// The result is combined with the flag by OR, here and in the setters below, so an unchanged value
// never cancels a change still waiting for the filter.
void CSprite2D::SetColorHue(float value) { m_filter->parametersChanged |= StoreIfChanged(m_filter->hue, value); }

void CSprite2D::SetColorSaturation(float value)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->saturation, value);
}

void CSprite2D::SetColorBrightness(float value)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->brightness, value);
}

void CSprite2D::SetColorGlow(float value)
{
    m_filter->glow = value;
    if (value != 0) m_filter->parametersChanged = 1;
}

// Compares with the last stored power, not the last one passed in, so slow fades still get
// through: from 0.5, a call with 0.5004 is ignored, but 0.5011 reaches 501 thousandths and is
// stored.
void CSprite2D::SetNegaposiPower(float power)
{
    if (!ThousandthsDiffer(m_filter->negaPosiPower, power)) return;
    m_filter->negaPosiPower = power;
    m_filter->parametersChanged = 1;
}

void CSprite2D::SetMonochrome(const Vector3D* values)
{
    if (!values) return;
    m_filter->monochrome[0] = values->x;
    m_filter->monochrome[1] = values->y;
    m_filter->monochrome[2] = values->z;
    m_filter->parametersChanged = 1;
}

void CSprite2D::SetSepiaPower(float power)
{
    if (!ThousandthsDiffer(m_filter->sepiaPower, power)) return;
    m_filter->sepiaPower = power;
    m_filter->parametersChanged = 1;
}

void CSprite2D::SetShadingParameter(int level, float density)
{
    m_filter->shadingLevel = level;
    // Stored scaled by 256, so a density of 0.5 is kept as 128.
    m_filter->shadingDensity = density * 256.0f;
    m_filter->parametersChanged = 1;
}

void CSprite2D::SetShadingPower(float power)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->shadingPower, power);
}

// The three values count as one setting, and any difference stores them all. If one pointer is
// null nothing changes, yet the result is still 0.
int CSprite2D::SetColorLevel(const float* minimum, const float* maximum, const float* power)
{
    if (!minimum || !maximum || !power) return 0;
    float* level = m_filter->colourLevel;
    if (level[0] != *minimum || level[1] != *maximum || level[2] != *power) {
        level[0] = *minimum;
        level[1] = *maximum;
        level[2] = *power;
        m_filter->parametersChanged = 1;
    }
    return 0;
}

// Raises no flag: the next draw reads the offsets, and FilterTexture notices if they switch the
// wrapping.
void CSprite2D::SetWrapOffset(float x, float y)
{
    m_wrapOffset[0] = x;
    m_wrapOffset[1] = y;
}

// The filter's earlier result belongs to the old texture, hence the invalidation. The vertex
// format, chosen in the constructor by whether a texture was given, is left as it is.
int CSprite2D::SetTexture(ITexture* texture)
{
    m_texture = Ref<ITexture>::Share(texture);
    Invalidate();
    return 0;
}

void CSprite2D::SetShadeMask(IShadeMask* mask)
{
    CTextureFilter::Hold(m_filter->shadeMask, mask ? mask->GetTexture() : nullptr);
}

// Turns a centre in texels into fractions of the texture size: (320, 120) on a 640 by 480 texture
// becomes (0.5, 0.25). A texture must therefore be set first, otherwise the result is -1. The
// fractions are not recomputed when the texture is replaced.
int CSprite2D::StoreCentre(float field[2], const float center[2])
{
    if (!m_texture || !center) return -1;
    const int* size = m_texture->GetTextureSize();
    const float stored[2] = {center[0] / static_cast<float>(size[0]), center[1] / static_cast<float>(size[1])};
    if (field[0] != stored[0] || field[1] != stored[1]) {
        field[0] = stored[0];
        field[1] = stored[1];
        m_filter->parametersChanged = 1;
    }
    return 0;
}

int CSprite2D::SetRadialBlurCenter(const float center[2]) { return StoreCentre(m_filter->radialCenter, center); }

int CSprite2D::SetRadialBlurPower(float power)
{
    // The scaled value is what is stored and compared: a power of 0.5 is kept as 5.
    m_filter->parametersChanged |= StoreIfChanged(m_filter->radialPower, power * 10.0f);
    return 0;
}

namespace {

// The caller's direction made unit length, as the filter stores it.
void StoreDirection(CTextureFilter* filter, float field[2], const Vector2D* direction)
{
    // Works on a copy, so the caller's vector stays untouched; (3, 4) is stored as about (0.6,
    // 0.8). Comparing after normalising means that a change of length alone does not count as a
    // new direction.
    if (!direction) return;
    Vector2D unit = *direction;
    unit.Normalize();
    if (field[0] != unit.x || field[1] != unit.y) {
        field[0] = unit.x;
        field[1] = unit.y;
        filter->parametersChanged = 1;
    }
}

}  // namespace

int CSprite2D::SetDirectionalBlurDirection(const Vector2D* direction)
{
    StoreDirection(m_filter, m_filter->directionalDirection, direction);
    return 0;
}

int CSprite2D::SetDirectionalBlurPower(float power)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->directionalPower, power * 3.0f);
    return 0;
}

int CSprite2D::SetRippleCenter(const float center[2]) { return StoreCentre(m_filter->rippleCenter, center); }

int CSprite2D::SetRipplePower(float power)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->ripplePower, power);
    return 0;
}

int CSprite2D::SetRipplePhase(float phase)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->ripplePhase, phase);
    return 0;
}

int CSprite2D::SetRippleFrequency(float frequency)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->rippleFrequency, frequency);
    return 0;
}

int CSprite2D::SetRasterRotate(const float* degrees)
{
    if (degrees) m_filter->parametersChanged |= StoreIfChanged(m_filter->rasterRotate, *degrees);
    return 0;
}

int CSprite2D::SetRasterPower(float power)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->rasterPower, power);
    return 0;
}

int CSprite2D::SetRasterPhase(float phase)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->rasterPhase, phase);
    return 0;
}

int CSprite2D::SetRasterFrequency(float frequency)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->rasterFrequency, frequency);
    return 0;
}

int CSprite2D::SetLensCenter(const float center[2]) { return StoreCentre(m_filter->lensCenter, center); }

int CSprite2D::SetLensRadius(float radius)
{
    if (!m_texture) return -1;
    const float height = static_cast<float>(m_texture->GetTextureSize()[1]);
    // Measured against the height alone: a radius of 120 on a texture 480 high is stored as 0.25.
    m_filter->parametersChanged |= StoreIfChanged(m_filter->lensRadius, radius / height);
    return 0;
}

int CSprite2D::SetLensPower(float power)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->lensPower, power);
    return 0;
}

int CSprite2D::SetPageDirection(const Vector2D* direction)
{
    StoreDirection(m_filter, m_filter->pageDirection, direction);
    return 0;
}

int CSprite2D::SetPageRadius(float radius)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->pageRadius, radius);
    return 0;
}

int CSprite2D::SetPageMove(float move)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->pageMove, move);
    return 0;
}

int CSprite2D::SetPageBackColor(float r, float g, float b, float a)
{
    float* colour = m_filter->pageBackColour;
    if (colour[0] != r || colour[1] != g || colour[2] != b || colour[3] != a) {
        colour[0] = r;
        colour[1] = g;
        colour[2] = b;
        colour[3] = a;
        m_filter->parametersChanged = 1;
    }
    return 0;
}

int CSprite2D::SetPageTexture(ITexture* texture)
{
    // Setting the same page texture again returns early, which spares the filter a needless
    // change.
    if (texture == m_filter->pageTexture) return 0;
    CTextureFilter::Hold(m_filter->pageTexture, texture);
    m_filter->parametersChanged = 1;
    return 0;
}

int CSprite2D::SetPageMode(int mode)
{
    m_filter->parametersChanged |= StoreIfChanged(m_filter->pageMode, mode);
    return 0;
}

// The rectangle is copied without comparing, so each call with a non-null pointer marks settings
// and source as changed, even for identical values.
void CSprite2D::SetFilterSourceRect(const float rect[4])
{
    if (!rect) return;
    std::memcpy(m_filter->sourceRect, rect, sizeof(m_filter->sourceRect));
    m_filter->sourceRectPending = 1;
    m_filter->parametersChanged = 1;
    m_filter->sourceChanged = 1;
}

// ---- mask ------------------------------------------------------------------------

CSpriteMask::CSpriteMask(CGraphics* graphics, ITexture* texture)
    : CSprite2D(graphics, texture, 0, 0), m_target(graphics)
{
}

// The batch comes first, and its failure ends the call before a target is made. A target that
// cannot be made is also reported as -1.
int CSpriteMask::Initialize(const unsigned* quads)
{
    if (CSprite2D::Initialize(quads) < 0) return -1;
    return m_target.Create();
}

// A mask without textured vertices stores the smaller untextured ones. The sprite version would
// drop such quads because of the vertex size, so they go to the plain batch and the texture
// coordinates are ignored.
void CSpriteMask::AddQuad(const Vector4D positions[4], const uint32_t colours[4], const float texCoords[4][2])
{
    if (HasTexturedVertices())
        CSprite2D::AddQuad(positions, colours, texCoords);
    else
        CPrimitive2D::AddQuad(positions, colours);
}

void CSpriteMask::AddQuadTransformed(const Matrix4x4* matrix, const Vector4D positions[4], const uint32_t colours[4],
                                     const float texCoords[4][2])
{
    if (HasTexturedVertices())
        CSprite2D::AddQuadTransformed(matrix, positions, colours, texCoords);
    else
        CPrimitive2D::AddQuadTransformed(matrix, positions, colours);
}

// SetWriteAlpha only stores the flag, so it goes first and the current mode is then set again with
// the flag in place.
void CSpriteMask::SetDiffuseOnly(int flag)
{
    SetWriteAlpha(flag);
    SetBlendMode(GetBlendMode());
}

// With a texture to draw, only stage 0 is set up; the sprite's second texture is not bound for
// masks. Without one the plain batch does the preparation.
void CSpriteMask::PrepareStages()
{
    if (m_drawTexture) {
        m_graphics->SetTexture(0, m_drawTexture);
        m_graphics->UnbindShaders();
        m_graphics->SetDepthStencil(m_depth.Get());
        SetTextureSampler(0);
        return;
    }
    CPrimitive2D::PrepareStages();
}

int CSpriteMask::DrawMask()
{
    m_drawTexture = m_texture.Get();
    if (m_texture) {
        // A displacement map or an outer mask can change its picture without this batch being
        // told, so the filter is made to start afresh each time.
        if (m_displacement || m_mask) Invalidate();
        FilterTexture();
    }
    // Without a target there is nothing of its own to draw into, and no
    // other target may take the mask's quads.
    ITexture* target = m_target.Get();
    if (!target) return 0;
    ITexture* previous = m_graphics->GetRenderTarget(0);
    const int clear = 1;
    const bool targetChanged = target->TakeChanged(&clear) != 0;
    // With no new quads, no invalidation, an unchanged target and no outside picture involved, the
    // target keeps its last contents and the draw is skipped. This exit comes before the render
    // target is switched, so nothing needs restoring.
    if (!m_quadsAdded && !m_invalidated && !targetChanged && !m_mask && !m_displacement) return 0;
    m_graphics->SetRenderTarget(target);
    // Pixels that no quad covers end up with alpha 0, while their colour is white.
    const unsigned char transparentWhite[4] = {255, 255, 255, 0};
    m_graphics->Clear(1, transparentWhite);
    const float opaque = 1.0f;
    // Flag 6 is the textured mask draw and 5 the untextured one. Textured needs both a texture and
    // vertices that carry coordinates.
    const bool textured = m_drawTexture && HasTexturedVertices();
    const int status = DrawBatch(textured ? 6 : 5, nullptr, nullptr, &opaque);
    m_graphics->SetTexture(0, nullptr);
    m_graphics->SetTexture(1, nullptr);
    // The caller's target comes back even after a failed draw, since the status is only examined
    // afterwards.
    m_graphics->SetRenderTarget(previous);
    return status < 0 ? status : 0;
}

}  // namespace Zelta
