#pragma once

// Thin stand-ins for the classes of the sprite, text, sound-group, particle,
// scene and model modules that the application's start-up, frame loop and
// render pass touch. Each keeps the name and the operations its module gives
// it; when a module lands, its real class replaces the one here (delete it
// from this header and Seams.cpp, include the module's header instead).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Zelta/Vector.h"
#include "app/Object.h"

namespace Zelta {
class ITexture;
}

namespace Ostrel {

// 3D scene of a render target (scene module).
class CScene : public CObject {
public:
    // Start-up switches the default pipeline off, so this builds nothing.
    void buildDefaultPipeline() {}
    // Self shadow, then drop shadow.
    void updateShadows() {}
};

// A render target the task draws into (sprite module). The default
// constructor makes a task's back buffer: no texture of its own, binding it
// binds the engine's screen target.
class CSpriteRenderTarget : public CRenderingTaskObject {
public:
    CSpriteRenderTarget();
    explicit CSpriteRenderTarget(Zelta::ITexture* texture);
    ~CSpriteRenderTarget() override;

    virtual int beginRender() { return 0; }
    virtual int endRender()
    {
        m_sceneRendered = false;
        return 0;
    }
    virtual int renderScene()
    {
        m_sceneRendered = true;
        return 0;
    }
    CScene* getScene() { return &m_scene; }
    Zelta::ITexture* getTexture() { return m_texture; }

    bool isDelayedRendering() const { return m_delayed; }
    void setDelayRendering(bool on) { m_delayed = on; }
    bool isRenderingOff() const { return m_renderingOff; }
    void setRenderingOff(bool on) { m_renderingOff = on; }
    bool isSceneRendered() const { return m_sceneRendered; }

private:
    Zelta::ITexture* m_texture = nullptr;
    CScene m_scene;
    bool m_delayed = false;
    bool m_renderingOff = false;
    bool m_sceneRendered = false;
};

// A sprite (sprite module). Here only what the application's full-screen
// fade sprite needs: its texture, its alpha and the fade over time.
class CSprite : public CRenderingTaskObject {
public:
    CSprite(Zelta::ITexture* texture, const int sourceRect[4], const Zelta::Vector2D& origin);
    ~CSprite() override;

    int create() { return 0; }
    Zelta::ITexture* getTexture() { return m_texture; }
    // x, y, width, height in texture pixels.
    const int* getSourceRect() const { return m_sourceRect; }

    // The alpha at once, or animated linearly over time milliseconds.
    void setAlpha(float alpha);
    void animateAlpha(float from, float to, unsigned timeMs);
    float getAlpha() const { return m_alpha; }
    void markGeometryDirty() { m_geometryDirty = true; }

    // Advances the fade by the application's frame step.
    int update() override;

private:
    Zelta::ITexture* m_texture = nullptr;
    int m_sourceRect[4] = {0, 0, 0, 0};
    float m_alpha = 1.0f;
    float m_alphaFrom = 1.0f;
    float m_alphaTo = 1.0f;
    float m_alphaDuration = 0.0f;
    float m_alphaElapsed = 0.0f;
    bool m_geometryDirty = true;
};

// Empties the two particle-definition caches (particle module).
void clearParticleCaches();

}  // namespace Ostrel
