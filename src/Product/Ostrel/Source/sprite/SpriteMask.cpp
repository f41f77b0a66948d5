/*
 * Gives a sprite an engine-side picture of its own, drawn there instead of onto the screen. The
 * constructors only set the source and the blend mode; create() makes the engine object, and until
 * it succeeds draw() does nothing. That one object is also stored in the base class as its sprite
 * or its colour primitive, so inherited code can work on it. prepareDraw() turns a pending
 * transition change into m_maskDirty, which the next draw() uses up.
 */
#include "sprite/SpriteMask.h"

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "sprite/SpriteRenderTarget.h"

namespace Ostrel {

namespace {

// The mask's own target holds its picture and the afterimages' quads.
constexpr int kMaskQuads = 6;

}  // namespace

CSpriteMask::CSpriteMask(Zelta::ITexture* texture, const int sourceRect[4]) : CSprite(texture, sourceRect)
{
    startAsMask();
}

CSpriteMask::CSpriteMask(int width, int height)
{
    const int rect[4] = {0, 0, width, height};
    std::copy(rect, rect + 4, m_sourceRect);
    startAsMask();
}

CSpriteMask::CSpriteMask(Zelta::IMovie* movie, const Zelta::Vector2D& position) : CSprite(movie, position)
{
    startAsMask();
}

// The engine mask is held twice, by m_engineMask and by one of the base's references, so all of
// them are released before the base destructor runs.
CSpriteMask::~CSpriteMask()
{
    m_engineMask.Reset();
    m_engineSprite.Reset();
    m_colorPrimitive.Reset();
}

void CSpriteMask::startAsMask()
{
    // Masks replace what lies below rather than blend over it.
    m_blendMode = 0;
    if (Zelta::IPrimitive2D* target = primitive()) target->SetBlendMode(0);
}

int CSpriteMask::create()
{
    unregisterCallback();
    m_textureWatched = 0;
    m_engineMask.Reset();
    m_engineSprite.Reset();
    m_colorPrimitive.Reset();
    Zelta::IGraphics* graphics = appGraphics();
    if (!graphics) return -1;
    m_engineMask = Zelta::Ref<Zelta::ISpriteMask>::Adopt(graphics->CreateSpriteMask(m_texture.Get(), kMaskQuads));
    if (!m_engineMask.Get()) return -1;
    // With a texture the engine mask acts as a sprite, without one as a plain colour primitive;
    // only one of the two aliases is set.
    if (m_texture.Get()) m_engineSprite = Zelta::Ref<Zelta::ISprite2D>::Share(m_engineMask.Get());
    else m_colorPrimitive = Zelta::Ref<Zelta::IPrimitive2D>::Share(m_engineMask.Get());
    watchTexture();
    m_geometryDirty = 1;
    update();
    return 0;
}

void CSpriteMask::setRenderTarget(IRenderTarget* target)
{
    if (m_engineMask.Get()) {
        int targetSize[2];
        drawnPixelSize(target, targetSize);
        m_engineMask->ResizeTarget(targetSize);
    }
    CSprite::setRenderTarget(target);
}

int CSpriteMask::draw()
{
    if (!m_engineMask.Get()) return 0;
    // A hidden or fully faded mask is still drawn while a change is pending, so that its picture
    // does not stay out of date.
    const bool shown = m_visible && m_fade.now > 0.0f;
    if (m_maskDirty || m_geometryDirty || m_previousGeometryDirty || shown) {
        const Zelta::Vector2D origin(0.0f, 0.0f);
        const float one = 1.0f;
        m_engineMask->Draw(&origin, nullptr, &one);
    }
    m_maskDirty = 0;
    return 0;
}

int CSpriteMask::prepareDraw()
{
    if (m_transitionDirty && m_engineMask.Get()) {
        m_maskDirty = 1;
        m_engineMask->Invalidate();
    }
    return CSprite::prepareDraw();
}

}  // namespace Ostrel
