/*
 * Lets scenes and sprites be drawn either to the screen or into a texture that is itself shown as
 * a sprite. A target enters itself with its owning task when built and leaves in the destructor.
 * Drawing is bracketed by beginRender(), which remembers the bound target and clears this one, and
 * endRender(), which puts the old one back. prepareDraw() restarts the render count and the scene
 * flag. Without a texture there is nothing to show, so draw() returns 0.
 */
#include "sprite/SpriteRenderTarget.h"

#include <algorithm>

#include "Zelta/Graphics.h"
#include "Zelta/Texture.h"
#include "app/AppServices.h"
#include "scene/Scene.h"
#include "app/Task.h"
#include "sprite/TextureWacher.h"

namespace Ostrel {

namespace {

void screenRect(int out[4])
{
    out[0] = out[1] = 0;
    out[2] = appScreenWidth();
    out[3] = appScreenHeight();
}

}  // namespace

CSpriteRenderTarget::CSpriteRenderTarget() : m_scene(std::make_unique<CScene>())
{
    int rect[4];
    screenRect(rect);
    m_scene->initialize(rect[0], rect[1], rect[2], rect[3]);
    registerWithOwner();
}

CSpriteRenderTarget::CSpriteRenderTarget(Zelta::ITexture* texture) : m_scene(std::make_unique<CScene>())
{
    const int* size = texture ? texture->GetTextureSize() : nullptr;
    const int rect[4] = {0, 0, size ? size[0] : 0, size ? size[1] : 0};
    m_texture = Zelta::Ref<Zelta::ITexture>::Share(texture);
    std::copy(rect, rect + 4, m_sourceRect);
    m_scene->initialize(rect[0], rect[1], rect[2], rect[3]);
    registerWithOwner();
    // A surface without a name is not entered with the watcher. The destructor makes the same
    // test, so that entries and removals pair up.
    const std::string name = textureName(texture);
    if (!name.empty())
        if (CTextureWacher* watcher = appWatcher()) watcher->addTexture(name);
    // A second target over a shared surface starts it afresh as well.
    const unsigned char transparent[4] = {0, 0, 0, 0};
    if (Zelta::IGraphics* graphics = appGraphics(); graphics && texture) graphics->FillTexture(texture, transparent);
}

CSpriteRenderTarget::~CSpriteRenderTarget()
{
    unregisterCallback();
    const std::string name = textureName(m_texture.Get());
    // Sprites that loaded the surface by name learn that it is gone.
    if (!name.empty())
        if (CTextureWacher* watcher = appWatcher()) watcher->deleteTexture(name);
    if (CTask* owner = getOwnerTask()) owner->removeRenderTarget(this);
    m_scene->releaseResources();
}

void CSpriteRenderTarget::registerWithOwner()
{
    if (CTask* owner = getOwnerTask()) owner->addRenderTarget(this);
}

void CSpriteRenderTarget::setClearColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    m_clearColour[0] = r;
    m_clearColour[1] = g;
    m_clearColour[2] = b;
    m_clearColour[3] = a;
}

int CSpriteRenderTarget::fillWithClearColour()
{
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::ITexture* texture = getTexture();
    if (!graphics || !texture) return 0;
    return graphics->FillTexture(texture, m_clearColour);
}

int CSpriteRenderTarget::beginRender()
{
    // A second begin before endRender() is refused: it would overwrite m_savedTarget with this
    // target, and the one to go back to would be lost.
    if (m_frozen || m_rendering) return -1;
    Zelta::IGraphics* graphics = appGraphics();
    if (!graphics) return -1;
    m_rendering = 1;
    m_savedTarget = graphics->GetRenderTarget(0);
    const int result = graphics->SetRenderTarget(getTexture());
    if (result >= 0) fillWithClearColour();
    return result;
}

int CSpriteRenderTarget::endRender()
{
    ++m_renderCount;
    m_rendering = 0;
    m_resized = 0;
    Zelta::IGraphics* graphics = appGraphics();
    Zelta::ITexture* saved = m_savedTarget;
    m_savedTarget = nullptr;
    return graphics ? graphics->SetRenderTarget(saved) : -1;
}

void CSpriteRenderTarget::updateSceneShadows()
{
    m_scene->updateShadows();
}

int CSpriteRenderTarget::renderScene()
{
    if (m_frozen) return -1;
    m_scene->render(getTexture());
    // Bound again after the scene's own rendering, so that what is drawn next lands in this
    // target.
    if (Zelta::IGraphics* graphics = appGraphics()) graphics->SetRenderTarget(getTexture());
    m_sceneRendered = 1;
    return 0;
}

void CSpriteRenderTarget::clear()
{
    fillWithClearColour();
    if (m_engineSprite.Get()) m_engineSprite->Invalidate();
}

int CSpriteRenderTarget::prepareDraw()
{
    // Reset ahead of the texture check, so that a screen target starts over as well.
    m_sceneRendered = 0;
    m_renderCount = 0;
    if (!m_texture.Get()) return 0;
    // Sample the newest contents when drawn.
    if (m_engineSprite.Get() && !m_frozen) m_engineSprite->Invalidate();
    return CSprite::prepareDraw();
}

int CSpriteRenderTarget::update()
{
    return m_engineSprite.Get() ? CSprite::update() : 0;
}

int CSpriteRenderTarget::draw()
{
    return m_texture.Get() ? CSprite::draw() : 0;
}

// For a screen target the rectangle is worked out at each call, so it follows a change of the
// screen's size. The pointer leads into this object, and the next call rewrites what it points to.
const int* CSpriteRenderTarget::getSourceRect() const
{
    if (m_texture.Get()) return m_sourceRect;
    screenRect(m_screenRect);
    return m_screenRect;
}

// Falls back to the screen's size when there is no target, no texture or no reported size, so out
// is filled on every path.
void drawnPixelSize(IRenderTarget* target, int out[2])
{
    Zelta::ITexture* texture = target ? target->getTexture() : nullptr;
    if (const int* size = texture ? texture->GetTextureSize() : nullptr) {
        out[0] = size[0];
        out[1] = size[1];
        return;
    }
    out[0] = appScreenWidth();
    out[1] = appScreenHeight();
}

}  // namespace Ostrel
