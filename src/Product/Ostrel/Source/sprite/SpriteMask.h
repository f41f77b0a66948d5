#pragma once

// A sprite drawn into its engine mask's own target rather than a render
// target: other sprites sample that picture as their mask (setMask). Its
// picture is rendered again only when something about it changed.

#include "sprite/Sprite.h"

namespace Ostrel {

class CSpriteMask : public CSprite {
public:
    CSpriteMask(Zelta::ITexture* texture, const int sourceRect[4]);
    // Without a texture: a mask of that size.
    CSpriteMask(int width, int height);
    CSpriteMask(Zelta::IMovie* movie, const Zelta::Vector2D& position);
    ~CSpriteMask() override;

    int create() override;
    void setRenderTarget(IRenderTarget* target) override;
    int draw() override;
    int prepareDraw() override;
    bool isOnCamera(void*) override { return false; }
    void buildHitMask() override {}
    bool isCreated() override { return m_engineMask.Get() != nullptr; }
    bool isOver() override { return false; }
    int setPixelHitTest(int) override { return m_pixelHitTest; }

    Zelta::ISpriteMask* getEngineMask() const { return m_engineMask.Get(); }
    bool isMaskDirty() const { return m_maskDirty != 0; }

private:
    void startAsMask();

    Zelta::Ref<Zelta::ISpriteMask> m_engineMask;
    int32_t m_maskDirty = 1;
};

}  // namespace Ostrel
