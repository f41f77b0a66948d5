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

// The model subset set-up table (model module), built once by the
// application's initialisation.
void initModelSubsetSetupTable();
// Empties the two particle-definition caches (particle module).
void clearParticleCaches();

}  // namespace Ostrel
