/*
 * Wraps an engine displacement map and an engine shade mask as render-target sprites, each with an
 * inner sprite that does the visible drawing. The engine object is made in create and the inner
 * sprite is then built around a texture; without them, drawing does nothing and getters return
 * null or zero. In a frame, update steps the inner sprite, prepareDraw prepares it before the base
 * class renders, and draw puts it out. The shade mask also copies the current target into the
 * inner sprite's texture just before drawing, so its result depends on what was drawn earlier.
 */
#include "sprite/SpriteDisplacementMap.h"

#include <algorithm>

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"

namespace Ostrel {

namespace {

// (0, 0, width, height) of the texture's allocated size.
void wholeTexture(Zelta::ITexture* texture, int rect[4])
{
    // A missing texture or size gives the empty rectangle 0, 0, 0, 0.
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    rect[0] = rect[1] = 0;
    rect[2] = size ? size[0] : 0;
    rect[3] = size ? size[1] : 0;
}

}  // namespace

CSpriteDisplacementMap::CSpriteDisplacementMap()
{
    // Mid-grey moves nothing.
    setClearColour(0x80, 0x80, 0x80, 0xFF);
}

CSpriteDisplacementMap::~CSpriteDisplacementMap()
{
    m_map.Reset();
    // m_inner is a raw pointer, so its reference has to be given back by hand.
    releaseAndClear(m_inner);
}

// Null until create has succeeded; setRenderTarget relies on this to know whether there is a map
// to resize.
Zelta::ITexture* CSpriteDisplacementMap::getTexture() { return m_map.Get() ? m_map->GetTexture() : nullptr; }

int CSpriteDisplacementMap::create(float first, float second)
{
    Zelta::IGraphics* graphics = appGraphics();
    if (!graphics) return -1;
    const float parameters[2] = {first, second};
    m_map = Zelta::Ref<Zelta::IDisplacementMap>::Adopt(graphics->CreateDisplacementMap(parameters));
    if (!m_map.Get()) return -1;
    // The inner sprite is built with the same rectangle, so both cover the full map texture.
    wholeTexture(m_map->GetTexture(), m_sourceRect);
    // A second create replaces the inner sprite rather than leaking it.
    releaseAndClear(m_inner);
    m_inner = new CSprite(m_map->GetTexture(), m_sourceRect);
    m_inner->create();
    m_inner->fade(0.75f, 0, 0);
    return 0;
}

int CSpriteDisplacementMap::prepareDraw()
{
    if (m_inner) m_inner->prepareDraw();
    return CSpriteRenderTarget::prepareDraw();
}

int CSpriteDisplacementMap::draw()
{
    if (m_inner) m_inner->draw();
    return 0;
}

int CSpriteDisplacementMap::update()
{
    if (m_inner) m_inner->update();
    return 0;
}

// Compares the map texture with the pixel size drawn into the new target and resizes on a
// difference or an unknown size. An 800 by 600 map given a 1280 by 720 target gets the source
// rectangle 0, 0, 1280, 720. The base class is told of the target in every case.
void CSpriteDisplacementMap::setRenderTarget(IRenderTarget* target)
{
    Zelta::ITexture* current = getTexture();
    if (current) {
        int wanted[2];
        drawnPixelSize(target, wanted);
        const int* have = current->GetTextureSize();
        if (!have || have[0] != wanted[0] || have[1] != wanted[1]) {
            m_sourceRect[2] = wanted[0];
            m_sourceRect[3] = wanted[1];
            m_map->Resize(wanted);
            markResized();
        }
    }
    CSpriteRenderTarget::setRenderTarget(target);
}

CSpriteShadeMask::CSpriteShadeMask() { setClearColour(0x00, 0x00, 0xFF, 0xFF); }

CSpriteShadeMask::~CSpriteShadeMask()
{
    m_mask.Reset();
    releaseAndClear(m_inner);
}

Zelta::ITexture* CSpriteShadeMask::getTexture() { return m_mask.Get() ? m_mask->GetTexture() : nullptr; }

int CSpriteShadeMask::create()
{
    Zelta::IGraphics* graphics = appGraphics();
    // Dropped first, so a create that fails leaves no old mask behind.
    m_mask.Reset();
    if (!graphics) return -1;
    m_mask = Zelta::Ref<Zelta::IShadeMask>::Adopt(graphics->CreateShadeMask());
    if (!m_mask.Get()) return -1;
    releaseAndClear(m_inner);
    int rect[4];
    wholeTexture(m_mask->GetTexture(), rect);
    // The copy has the mask's own width and height.
    if (Zelta::ITexture* copy = graphics->CreateRenderTarget(rect[2], rect[3], 2, 0, 0, 0)) {
        m_inner = new CSprite(copy, rect);
        m_inner->create();
        if (Zelta::ISprite2D* sprite = m_inner->getEngineSprite()) sprite->SetShadeMask(m_mask.Get());
        copy->Release();
    }
    // m_inner was cleared above, so it is null here only if the copy could not be made; the mask
    // then goes too, and no half-built pair remains.
    if (m_inner) return 0;
    m_mask.Reset();
    return -1;
}

int CSpriteShadeMask::prepareDraw()
{
    if (m_inner) m_inner->prepareDraw();
    return CSpriteRenderTarget::prepareDraw();
}

// The copy must come before the inner draw, which takes its picture from that texture.
int CSpriteShadeMask::draw()
{
    Zelta::IGraphics* graphics = appGraphics();
    if (!m_inner || !graphics) return 0;
    // What has been drawn so far comes back shaded.
    graphics->DrawTextureToTarget(graphics->GetRenderTarget(0), m_inner->getTexture(), 0);
    m_inner->draw();
    return 0;
}

int CSpriteShadeMask::update()
{
    // The inner sprite's shading power may be animated.
    if (m_inner) m_inner->update();
    return 0;
}

// The mask is attached to the inner sprite's engine sprite, so the shading calls are passed to the
// inner sprite and not handled by this one.
void CSpriteShadeMask::setShadingParameter(int level, float density)
{
    if (m_inner) m_inner->setShadingParameter(level, density);
}

void CSpriteShadeMask::setShadingPower(float power, uint32_t time, int curve)
{
    // A power of 1.5 starts a tween towards 1.0, and one of -0.2 towards 0.0.
    if (m_inner) m_inner->setShadingPower(std::clamp(power, 0.0f, 1.0f), time, curve);
}

int CSpriteShadeMask::getShadingLevel() { return m_inner ? m_inner->getShadingLevel() : 0; }

float CSpriteShadeMask::getShadingDensity() { return m_inner ? m_inner->getShadingDensity() : 0.0f; }

float CSpriteShadeMask::getShadingPower() { return m_inner ? m_inner->getShadingPower() : 0.0f; }

// The timer read and moved is that of the tween setShadingPower starts.
float CSpriteShadeMask::getShadingPowerTimer() { return m_inner ? m_inner->getShadingPowerTimer() : 0.0f; }

void CSpriteShadeMask::setShadingPowerTimer(float time)
{
    if (m_inner) m_inner->setShadingPowerTimer(time);
}

}  // namespace Ostrel
