#pragma once

// A surface a task's drawing objects draw into, with the 3D scene its scene
// objects render through. The sprite module's render target is the one
// kind; the tasks, their render pass and the framework objects know it by
// this much, so the ground floor needs neither sprites nor scenes.

namespace Zelta {
class ITexture;
}  // namespace Zelta

namespace Ostrel {

class CRenderingTaskObject;
class CScene;

class IRenderTarget {
public:
    // The counted drawing object the target is.
    virtual int addRef() = 0;
    virtual int release() = 0;
    virtual CRenderingTaskObject* drawingObject() = 0;
    virtual int update() = 0;
    virtual int prepareDraw() = 0;

    // Null for the back buffer: it stands for the engine's screen target.
    virtual Zelta::ITexture* getTexture() = 0;
    virtual CScene* getScene() = 0;
    // -1 when frozen or already rendering; else binds the texture.
    virtual int beginRender() = 0;
    // Binds the target that was bound at beginRender again.
    virtual int endRender() = 0;
    // The scene's shadows from this frame's casters, before its entries.
    virtual void updateSceneShadows() = 0;
    // -1 when frozen; renders the scene into the texture once.
    virtual int renderScene() = 0;
    virtual bool isDelayedRendering() const = 0;
    virtual bool isRenderingOff() const = 0;
    virtual bool isSceneRendered() const = 0;
    virtual bool isResized() const = 0;

protected:
    ~IRenderTarget() = default;
};

}  // namespace Ostrel
