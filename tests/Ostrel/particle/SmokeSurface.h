#pragma once

// The surface a smoke draws into when a script names it.

#include <string>

#include "app/Object.h"
#include "sprite/SpriteRenderTarget.h"

namespace OstrelTest {

// A named object that drives a surface over a texture, as a render-target
// script object does.
class SurfaceObject : public Ostrel::CTaskObject {
public:
    SurfaceObject(const std::string& name, Zelta::ITexture* texture)
        : CTaskObject(name), m_surface(new Ostrel::CSpriteRenderTarget(texture))
    {
    }
    ~SurfaceObject() override { m_surface->release(); }
    Ostrel::CFrame* getFrame() override { return m_surface; }
    Ostrel::CSpriteRenderTarget* getSurface() { return m_surface; }

private:
    Ostrel::CSpriteRenderTarget* m_surface;
};

}  // namespace OstrelTest
