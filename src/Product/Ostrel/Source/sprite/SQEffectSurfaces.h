#pragma once

// Script objects over the two effect surfaces. "SQDisplacementMap": objects
// draw into the map through setSurface, sprites read it through
// setDisplacementMap; the object itself draws nothing. "SQShadeMask":
// objects draw the mask's shape into it; where the object stands in the draw
// order, the picture drawn so far is shaded through the mask. Both hand
// their held sprite to everything that looks them up by name (getSurface,
// getFrame), and render it at their place in the order unless the task's
// pass over render targets already did in this frame.

#include "sprite/SQSpriteRenderTarget.h"
#include "sprite/SpriteDisplacementMap.h"

namespace Ostrel::Squirrel {

class SQDisplacementMap : public SQSpriteRenderTarget {
public:
    explicit SQDisplacementMap(const char* name) : SQSpriteRenderTarget(name) {}
    ~SQDisplacementMap() override;

    static void registerClass();

    int create(float first, float second);
    void setSurface(const char* name) override;

    CSpriteRenderTarget* getSurface() override { return m_map; }
    HeldSprite* heldSprite() override { return m_map; }
    CFrame* getFrame() override { return m_map; }
    int draw() override;

private:
    CSpriteDisplacementMap* m_map = nullptr;
};

class SQShadeMask : public SQSpriteRenderTarget {
public:
    explicit SQShadeMask(const char* name) : SQSpriteRenderTarget(name) {}
    ~SQShadeMask() override;

    static void registerClass();

    int create();
    // The held sprite's scale only; the class's scale, which every new
    // sprite takes, stays as it is.
    void setShadeTimeScale(float scale);

    CSpriteRenderTarget* getSurface() override { return m_shade; }
    HeldSprite* heldSprite() override { return m_shade; }
    CFrame* getFrame() override { return m_shade; }
    int update() override;
    int draw() override;

private:
    CSpriteShadeMask* m_shade = nullptr;
};

}  // namespace Ostrel::Squirrel
