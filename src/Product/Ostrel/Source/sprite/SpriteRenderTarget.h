#pragma once

// A sprite whose texture is a render target: objects draw into it, and it
// draws like any sprite. A task's back buffer is one without a texture (it
// stands for the engine's screen target); named surfaces ("suf://" + name)
// are shared through the texture watcher. Each target holds the 3D scene its
// scene objects render through.

#include <cstdint>
#include <memory>

#include "app/RenderTarget.h"
#include "sprite/Sprite.h"

namespace Ostrel {

class CSpriteRenderTarget : public CSprite, public IRenderTarget {
public:
    // The target behind a task's or object's render target: every render
    // target is one of these.
    static CSpriteRenderTarget* of(IRenderTarget* target) { return static_cast<CSpriteRenderTarget*>(target); }

    // The task's back buffer: no texture, the screen's rectangle.
    CSpriteRenderTarget();
    // Over a render-target texture (one reference taken); a named texture
    // becomes a watched surface and is cleared to transparent black.
    explicit CSpriteRenderTarget(Zelta::ITexture* texture);
    ~CSpriteRenderTarget() override;

    int addRef() override { return CSprite::addRef(); }
    int release() override { return CSprite::release(); }
    CRenderingTaskObject* drawingObject() override { return this; }
    Zelta::ITexture* getTexture() override { return CSprite::getTexture(); }
    int update() override;
    int draw() override;
    int prepareDraw() override;
    const int* getSourceRect() const override;

    // -1 when frozen or already rendering; else the result of binding the
    // texture (the screen target without one), the texture cleared on
    // success.
    int beginRender() override;
    // Binds the target that was bound at beginRender again.
    int endRender() override;
    void updateSceneShadows() override;
    // -1 when frozen; renders the scene into the texture once.
    int renderScene() override;
    // Fills the texture with the clear colour.
    void clear();

    CScene* getScene() override { return m_scene.get(); }
    bool isDelayedRendering() const override { return m_delayed != 0; }
    void setDelayRendering(bool on) { m_delayed = on; }
    // Frozen: not rendered into, the texture keeps its contents.
    bool isRenderingOff() const override { return m_frozen != 0; }
    void setRenderingOff(bool on) { m_frozen = on; }
    bool isSceneRendered() const override { return m_sceneRendered != 0; }
    bool isRendering() const { return m_rendering != 0; }
    bool isResized() const override { return m_resized != 0; }
    int getRenderCount() const { return m_renderCount; }

protected:
    // Derived targets choose their clear colour (R, G, B, A bytes).
    void setClearColour(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
    void markResized() { m_resized = 1; }
    int fillWithClearColour();

private:
    void registerWithOwner();

    Zelta::ITexture* m_savedTarget = nullptr;
    int32_t m_rendering = 0;
    uint8_t m_clearColour[4] = {0, 0, 0, 0};
    int32_t m_sceneRendered = 0;
    int32_t m_delayed = 0;
    int32_t m_resized = 0;
    int32_t m_frozen = 0;
    int32_t m_renderCount = 0;
    // Owned here, declared apart, so that the modules drawing into a target
    // need not see the scene.
    std::unique_ptr<CScene> m_scene;
    mutable int m_screenRect[4] = {0, 0, 0, 0};
};

// The size in pixels of what is drawn into through `target`: the target's
// texture as it says (any int a side), else the screen's.
void drawnPixelSize(IRenderTarget* target, int out[2]);

}  // namespace Ostrel
