#include "app/Seams.h"

#include <algorithm>

#include "Zelta/Texture.h"
#include "app/App.h"
#include "app/Task.h"

namespace Ostrel {

CSpriteRenderTarget::CSpriteRenderTarget()
{
    if (CTask* owner = getOwnerTask()) owner->addRenderTarget(this);
}

CSpriteRenderTarget::CSpriteRenderTarget(Zelta::ITexture* texture) : m_texture(texture)
{
    if (m_texture) m_texture->AddRef();
    if (CTask* owner = getOwnerTask()) owner->addRenderTarget(this);
}

CSpriteRenderTarget::~CSpriteRenderTarget()
{
    if (CTask* owner = getOwnerTask()) owner->removeRenderTarget(this);
    if (m_texture) m_texture->Release();
}

CSprite::CSprite(Zelta::ITexture* texture, const int* sourceRect, const Zelta::Vector2D& /*origin*/)
    : m_texture(texture)
{
    if (m_texture) m_texture->AddRef();
    if (sourceRect) std::copy(sourceRect, sourceRect + 4, m_sourceRect);
}

CSprite::~CSprite()
{
    if (m_texture) m_texture->Release();
}

void CSprite::setAlpha(float alpha)
{
    m_alpha = m_alphaFrom = m_alphaTo = alpha;
    m_alphaDuration = m_alphaElapsed = 0.0f;
}

void CSprite::animateAlpha(float from, float to, unsigned timeMs)
{
    m_alpha = m_alphaFrom = from;
    m_alphaTo = to;
    m_alphaDuration = static_cast<float>(timeMs);
    m_alphaElapsed = 0.0f;
    if (timeMs == 0) m_alpha = to;
}

int CSprite::update()
{
    if (m_alphaDuration <= 0.0f) return 0;
    const float step = CApp::instance ? CApp::instance->frameStep() : 0.0f;
    m_alphaElapsed = std::min(m_alphaElapsed + step, m_alphaDuration);
    m_alpha = m_alphaFrom + (m_alphaTo - m_alphaFrom) * (m_alphaElapsed / m_alphaDuration);
    if (m_alphaElapsed >= m_alphaDuration) m_alphaDuration = 0.0f;
    return 0;
}

void clearParticleCaches() {}

}  // namespace Ostrel
