#pragma once

// Render-target sprites whose target belongs to an engine effect object:
// a displacement map (sprites given it offset their texture lookups by what
// was drawn into it; cleared to mid-grey) and a shade mask (when drawn, the
// picture below is copied and drawn back shaded through the mask). Each owns
// an inner plain sprite that shows the result.

#include <utility>

#include "sprite/SpriteRenderTarget.h"

namespace Ostrel {

class CSpriteDisplacementMap : public CSpriteRenderTarget {
public:
    CSpriteDisplacementMap();
    ~CSpriteDisplacementMap() override;

    Zelta::ITexture* getTexture() override;
    int prepareDraw() override;
    int draw() override;
    int update() override;
    // Follows the size of the target it draws into.
    void setRenderTarget(IRenderTarget* target) override;
    using CSpriteRenderTarget::create;
    // The engine map, with its two parameters; 0 or -1.
    virtual int create(float first, float second);
    Zelta::IDisplacementMap* getDisplacementMap() const { return m_map.Get(); }
    CSprite* getInnerSprite() const { return m_inner; }

private:
    Zelta::Ref<Zelta::IDisplacementMap> m_map;
    CSprite* m_inner = nullptr;
};

class CSpriteShadeMask : public CSpriteRenderTarget {
public:
    CSpriteShadeMask();
    ~CSpriteShadeMask() override;

    Zelta::ITexture* getTexture() override;
    int prepareDraw() override;
    int draw() override;
    int update() override;
    int create() override;
    void setShadingParameter(int level, float density) override;
    void setShadingPower(float power, uint32_t time, int curve) override;
    int getShadingLevel() override;
    float getShadingDensity() override;
    float getShadingPower() override;
    float getShadingPowerTimer() override;
    void setShadingPowerTimer(float time) override;
    Zelta::IShadeMask* getShadeMask() const { return m_mask.Get(); }
    CSprite* getInnerSprite() const { return m_inner; }

private:
    Zelta::Ref<Zelta::IShadeMask> m_mask;
    CSprite* m_inner = nullptr;
};

}  // namespace Ostrel
