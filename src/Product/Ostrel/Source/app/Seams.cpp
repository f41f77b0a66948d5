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

void initModelSubsetSetupTable() {}
void clearParticleCaches() {}

}  // namespace Ostrel
